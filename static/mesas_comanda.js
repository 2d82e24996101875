// A table's order page: dishes in and out one change at a time, the ticket
// drawn from the order's data and redrawn from every reply, the tip, asking
// for the bill or splitting it, and the live reload while the bill waits.
(function () {
  "use strict";

  var raiz = document.getElementById("comanda");
  var datos = document.getElementById("cuenta-datos");
  if (!raiz || !datos) return;
  var org = raiz.dataset.org;
  var nombreMesa = raiz.dataset.mesa;
  var cuenta = JSON.parse(datos.textContent);
  var base = "/o/" + encodeURIComponent(org) + "/mesas/comandas/" + cuenta.id;
  var $ = function (id) { return document.getElementById(id); };

  var propina = cuenta.estado === "abierta" && !cuenta.cobro_id && cuenta.propina_pct === 0 ? 10 : cuenta.propina_pct;
  var cerrando = false;

  function el(etiqueta, clase, texto) {
    var e = document.createElement(etiqueta);
    if (clase) e.className = clase;
    if (texto !== undefined) e.textContent = texto;
    return e;
  }

  function propinaDe(subtotal) { return Math.floor((subtotal * propina) / 100 + 0.5); }

  var ETIQUETAS = { abierta: "Comiendo", por_cobrar: "Por cobrar", pagada: "Pagada", cancelada: "Liberada" };

  function pintar() {
    var abierta = cuenta.estado === "abierta";
    $("ticket-estado").textContent = ETIQUETAS[cuenta.estado] || cuenta.estado;
    $("ticket-mesero").textContent = cuenta.mesero ? "Atiende " + cuenta.mesero : "Sin mesero asignado";
    var lista = $("ticket-lineas");
    lista.textContent = "";
    cuenta.items.forEach(function (i) {
      var li = el("li");
      var cant = el("span", "ticket-cant");
      if (abierta) {
        var menos = el("button", "", "−");
        menos.type = "button";
        menos.setAttribute("aria-label", "Quitar una " + i.nombre);
        menos.addEventListener("click", function () { cambiar(i.servicio_id, -1); });
        cant.appendChild(menos);
      }
      cant.appendChild(el("strong", "", String(i.cantidad)));
      if (abierta) {
        var mas = el("button", "", "+");
        mas.type = "button";
        mas.setAttribute("aria-label", "Agregar una " + i.nombre);
        mas.addEventListener("click", function () { cambiar(i.servicio_id, 1); });
        cant.appendChild(mas);
      }
      li.appendChild(cant);
      li.appendChild(el("span", "", i.nombre));
      li.appendChild(el("span", "num", Brenvoli.pesos(i.importe_c)));
      lista.appendChild(li);
    });
    $("ticket-vacio").hidden = cuenta.items.length > 0;

    var tip = propinaDe(cuenta.subtotal_c);
    $("suma-subtotal").textContent = Brenvoli.pesos(cuenta.subtotal_c);
    $("suma-propina").textContent = Brenvoli.pesos(tip);
    $("suma-total").textContent = Brenvoli.pesos(cuenta.subtotal_c + tip);
    // Money already in (a paid part, an earlier charge): a new charge asks only the rest.
    var recibido = cuenta.recibido_c || 0;
    document.querySelectorAll(".suma-saldo").forEach(function (s) { s.hidden = recibido <= 0; });
    $("suma-recibido").textContent = Brenvoli.pesos(recibido);
    $("suma-por-pagar").textContent = Brenvoli.pesos(porPagar());
    document.querySelectorAll("[data-propina]").forEach(function (b) {
      b.setAttribute("aria-pressed", String(Number(b.dataset.propina) === propina));
    });
    pintarDivision();

    document.querySelectorAll("[data-stock-de]").forEach(function (s) {
      var n = cuenta.disponibles[s.dataset.stockDe];
      s.textContent = "";
      s.classList.remove("agotado");
      if (n === undefined) return;
      if (n <= 0) {
        s.textContent = "Sin stock";
        s.classList.add("agotado");
      } else if (n <= 8) {
        s.textContent = "Quedan " + n;
      }
    });

    var partes = $("partes");
    partes.textContent = "";
    cuenta.partes.forEach(function (p) {
      var li = el("li");
      var a = el("a", "", "Parte " + p.parte + " · " + Brenvoli.pesos(p.monto_c));
      a.href = "/pantalla/" + encodeURIComponent(p.cobro_id);
      a.target = "_blank";
      li.appendChild(a);
      li.appendChild(el("span", p.estado === "pagado" ? "parte-pagado" : "tenue", p.estado === "pagado" ? "Pagada" : p.estado));
      partes.appendChild(li);
    });

    var activa = cuenta.estado === "abierta" || cuenta.estado === "por_cobrar";
    $("cobrar-bloque").hidden = !activa;
    $("modificar").hidden = cuenta.estado !== "por_cobrar";
    $("liberar").hidden = !(abierta && cuenta.num_items === 0);
  }

  // What the bill still asks: the server's figure at the order's own tip
  // (nothing once settled, whatever older charge settled it); at another
  // chosen tip, that bill less the money in.
  function porPagar() {
    if (cuenta.estado !== "abierta" && cuenta.estado !== "por_cobrar") return 0;
    if (propina === cuenta.propina_pct) return cuenta.por_pagar_c;
    return Math.max(0, cuenta.subtotal_c + propinaDe(cuenta.subtotal_c) - (cuenta.recibido_c || 0));
  }

  function pintarDivision() {
    var n = Math.min(10, Math.max(2, Number($("dividir-partes").value) || 2));
    var total = porPagar();
    var parte = Math.floor(total / n);
    var ultima = parte + (total - parte * n);
    $("dividir-vista").textContent = n + " QR de " + Brenvoli.pesos(parte) +
      (ultima !== parte ? " (el último de " + Brenvoli.pesos(ultima) + ")" : "");
  }

  function mostrarAvisos(avisos) {
    var caja = $("ticket-avisos");
    caja.textContent = "";
    (avisos || []).forEach(function (a) {
      caja.appendChild(el("li", "", a));
      Brenvoli.aviso(a, "inventario", 9000);
    });
  }

  function tomar(r) {
    if (r && r.cuenta) {
      cuenta = r.cuenta;
      pintar();
      vigilarPago();
    }
  }

  // One change at a time: each waits for the reply of the one before.
  var cola = Promise.resolve();
  function cambiar(servicio, delta) {
    if (cuenta.estado !== "abierta") {
      Brenvoli.aviso("La cuenta ya se pidió: toca «Modificar cuenta» para agregar platillos", "error", 7000);
      return;
    }
    cola = cola.then(function () {
      return Brenvoli.post(base + "/items", { servicio_id: servicio, delta: delta }).then(function (r) {
        if (!r || r.ok !== true) {
          Brenvoli.aviso((r && r.error) || "No se pudo actualizar la cuenta", "error", 7000);
          return;
        }
        tomar(r);
        mostrarAvisos(r.avisos);
      }, function () {
        Brenvoli.aviso("No se pudo actualizar la cuenta", "error", 7000);
      });
    });
  }

  document.querySelectorAll(".plato").forEach(function (b) {
    b.addEventListener("click", function () { cambiar(Number(b.dataset.id), 1); });
  });

  $("menu-buscar").addEventListener("input", function (e) {
    var q = e.target.value.trim().toLowerCase();
    document.querySelectorAll(".menu-grupo").forEach(function (g) {
      var visibles = 0;
      g.querySelectorAll(".plato").forEach(function (p) {
        var ver = !q || p.dataset.nombre.toLowerCase().indexOf(q) !== -1;
        p.hidden = !ver;
        if (ver) visibles++;
      });
      g.hidden = visibles === 0;
    });
  });

  document.querySelectorAll("[data-propina]").forEach(function (b) {
    b.addEventListener("click", function () {
      propina = Number(b.dataset.propina);
      pintar();
    });
  });
  $("dividir-partes").addEventListener("input", pintarDivision);

  document.querySelectorAll("[data-canal]").forEach(function (b) {
    b.addEventListener("click", function () {
      var canal = b.dataset.canal;
      var telefono = "";
      if (canal === "pn") {
        telefono = $("cobro-telefono").value;
        if (telefono.replace(/\D/g, "").length < 10) {
          Brenvoli.aviso("Escribe un celular de 10 dígitos", "error", 7000);
          return;
        }
      }
      // Opened at the click, so the browser allows the new tab.
      var pestana = null;
      if (canal === "qr") {
        pestana = window.open("", "_blank");
        if (pestana) pestana.document.body.textContent = "Generando QR CoDi…";
      }
      Brenvoli.post(base + "/cobro", { canal: canal, telefono: telefono, propina_pct: propina }).then(function (r) {
        if (!r || r.ok !== true) {
          if (pestana) pestana.close();
          Brenvoli.aviso((r && r.error) || "No se pudo crear el cobro", "error", 9000);
          return;
        }
        tomar(r);
        if (canal === "qr" && pestana) pestana.location.href = r.pantalla;
        if (canal === "pn") Brenvoli.aviso("📲 Notificación CoDi enviada al celular", "pago");
        if (canal === "link" && r.link) {
          var caja = $("cobro-link");
          caja.hidden = false;
          caja.textContent = r.link;
          if (navigator.clipboard) navigator.clipboard.writeText(r.link).then(function () {
            Brenvoli.aviso("Enlace de pago copiado", "info");
          }, function () { /* shown on the page anyway */ });
        }
      });
    });
  });

  $("dividir").addEventListener("click", function () {
    var partes = Math.min(10, Math.max(2, Number($("dividir-partes").value) || 2));
    Brenvoli.post(base + "/dividir", { partes: partes, propina_pct: propina }).then(function (r) {
      if (!r || r.ok !== true) {
        Brenvoli.aviso((r && r.error) || "No se pudo dividir la cuenta", "error", 9000);
        return;
      }
      tomar(r);
    });
  });

  $("modificar").addEventListener("click", function () {
    Brenvoli.confirmar("El cobro actual dejará de usarse para esta mesa. ¿Modificar la cuenta?").then(function (si) {
      if (!si) return;
      Brenvoli.post(base + "/editar", {}).then(function (r) {
        if (!r || r.ok !== true) {
          Brenvoli.aviso((r && r.error) || "No se pudo modificar la cuenta", "error", 7000);
          return;
        }
        tomar(r);
      });
    });
  });

  $("liberar").addEventListener("click", function () {
    Brenvoli.post(base + "/cancelar", {}).then(function (r) {
      if (r && r.url) {
        location.href = r.url;
        return;
      }
      if (!r || r.ok !== true) Brenvoli.aviso((r && r.error) || "No se pudo liberar la mesa", "error", 7000);
    });
  });

  function recargar() {
    fetch(base, { credentials: "same-origin" })
      .then(function (r) {
        if (!r.ok) throw new Error("Error " + r.status);
        return r.json();
      })
      .then(tomar)
      .catch(function () { /* the ticket stays as it was */ });
  }

  var intervalo = null;
  function vigilarPago() {
    if (cuenta.estado === "pagada" && !cerrando) {
      cerrando = true;
      Brenvoli.aviso(nombreMesa + ": cuenta pagada con CoDi. Mesa liberada.", "pago", 8000);
      setTimeout(function () { location.href = "/o/" + encodeURIComponent(org) + "/mesas"; }, 6000);
    }
    var esperando = cuenta.estado === "por_cobrar";
    if (esperando && !intervalo) intervalo = setInterval(recargar, 8000);
    if (!esperando && intervalo) {
      clearInterval(intervalo);
      intervalo = null;
    }
  }

  var espera = null;
  document.addEventListener("brenvoli:evento", function (e) {
    var tipo = e.detail && e.detail.tipo;
    if (tipo !== "pago" && tipo !== "mesa" && tipo !== "inventario" && tipo !== "cobro") return;
    clearTimeout(espera);
    espera = setTimeout(recargar, 250);
  });
  Brenvoli.alReabrir(recargar);

  pintar();
  vigilarPago();
})();
