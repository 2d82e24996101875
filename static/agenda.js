// The agenda page: appointment dialogs, booking (also by clicking a free
// spot of the grid), charging an advance, the list mode, and the live redraw
// of the page's live part when an appointment or payment event arrives.
// Everything the server sends is drawn by the template; this script only
// moves text between fields with textContent and value.
(function () {
  "use strict";

  var B = window.Brenvoli || {};
  var org = document.body.dataset.org || "";
  var nueva = document.getElementById("ag-nueva");
  var formaNueva = document.getElementById("ag-nueva-forma");
  var cobro = document.getElementById("ag-cobro");
  var formaCobro = document.getElementById("ag-cobro-forma");
  if (!nueva || !cobro) return;

  var ESCALA = 1.6;
  var REDIBUJO_MS = 450;
  var TRAS_CERRAR_MS = 50;

  function vivo() {
    return document.getElementById("agenda-vivo");
  }
  function dialogoAbierto() {
    return !!document.querySelector("dialog[open]");
  }
  function abrir(d) {
    if (!d.open) d.showModal();
  }
  function dos(n) {
    return (n < 10 ? "0" : "") + n;
  }
  function error(forma, texto) {
    var caja = forma.querySelector("[data-error]");
    if (!caja) return;
    caja.textContent = texto || "";
    caja.hidden = !texto;
  }

  // ---- live redraw ----

  var temporizador = null;
  var pendiente = false;

  function programar() {
    clearTimeout(temporizador);
    temporizador = setTimeout(redibujar, REDIBUJO_MS);
  }

  function estados() {
    var r = {};
    var nodos = document.querySelectorAll("#agenda-vivo [data-cita]");
    for (var i = 0; i < nodos.length; i++) r[nodos[i].dataset.cita] = nodos[i].dataset.estado;
    return r;
  }

  function redibujar() {
    temporizador = null;
    if (dialogoAbierto()) {
      pendiente = true;
      return;
    }
    pendiente = false;
    var antes = estados();
    B.pagina(location.href)
      .then(function (doc) {
        var nuevo = doc.getElementById("agenda-vivo");
        var actual = vivo();
        if (!nuevo || !actual) return;
        if (dialogoAbierto()) {
          pendiente = true;
          return;
        }
        if (actual.classList.contains("en-lista")) nuevo.classList.add("en-lista");
        actual.replaceWith(document.adoptNode(nuevo));
        marcarLista();
        var nodos = document.querySelectorAll("#agenda-vivo [data-cita]");
        for (var i = 0; i < nodos.length; i++) {
          var id = nodos[i].dataset.cita;
          if (id in antes && antes[id] !== nodos[i].dataset.estado) nodos[i].classList.add("recien");
        }
        document.dispatchEvent(new CustomEvent("agenda:redibujada"));
      })
      .catch(function () { /* the next event redraws */ });
  }

  document.addEventListener("brenvoli:evento", function (e) {
    var tipo = e.detail && e.detail.tipo;
    if (tipo === "agenda" || tipo === "pago" || tipo === "cobro") programar();
  });
  if (B.alReabrir) B.alReabrir(programar);

  // A redraw that waited for the dialogs runs just after the last one closes.
  document.addEventListener(
    "close",
    function (e) {
      if (e.target.tagName === "DIALOG" && pendiente && !dialogoAbierto()) {
        pendiente = false;
        clearTimeout(temporizador);
        temporizador = setTimeout(redibujar, TRAS_CERRAR_MS);
      }
    },
    true
  );

  // ---- list mode ----

  var CLAVE_LISTA = "ag-lista";
  function enLista() {
    try {
      return localStorage.getItem(CLAVE_LISTA) === "1";
    } catch (err) {
      return false;
    }
  }
  function marcarLista() {
    var v = vivo();
    if (!v) return;
    var activo = enLista();
    v.classList.toggle("en-lista", activo);
    var boton = v.querySelector("[data-lista]");
    if (boton) {
      boton.setAttribute("aria-pressed", activo ? "true" : "false");
      boton.classList.toggle("activo", activo);
    }
  }
  function alternarLista() {
    try {
      localStorage.setItem(CLAVE_LISTA, enLista() ? "0" : "1");
    } catch (err) { /* private mode: the toggle lasts for this page */ }
    marcarLista();
  }

  // ---- booking ----

  function resumen() {
    var linea = formaNueva.querySelector("[data-resumen]");
    var opcion = formaNueva.servicio_id.selectedOptions[0];
    var partes = (formaNueva.hora.value || "").split(":");
    var h = parseInt(partes[0], 10);
    var m = parseInt(partes[1], 10);
    linea.textContent = "";
    if (!opcion || isNaN(h)) return;
    var fin = h * 60 + (isNaN(m) ? 0 : m) + (parseInt(opcion.dataset.duracion, 10) || 0);
    var hora = document.createElement("strong");
    hora.textContent = dos(Math.floor(fin / 60)) + ":" + dos(fin % 60);
    var precio = document.createElement("strong");
    precio.textContent = opcion.dataset.precio || "";
    linea.append("Termina a las ", hora, " · ", precio, " por pagar con CoDi");
  }

  function abrirNueva(datos) {
    error(formaNueva, "");
    if (datos) {
      if (datos.personal && formaNueva.personal_id.querySelector('option[value="' + CSS.escape(datos.personal) + '"]'))
        formaNueva.personal_id.value = datos.personal;
      if (datos.fecha) formaNueva.fecha.value = datos.fecha;
      if (datos.hora) formaNueva.hora.value = datos.hora;
    }
    resumen();
    abrir(nueva);
    formaNueva.cliente_id.focus();
  }

  formaNueva.addEventListener("input", resumen);
  formaNueva.addEventListener("change", resumen);
  formaNueva.addEventListener("submit", function (e) {
    e.preventDefault();
    var boton = formaNueva.querySelector("[data-enviar]");
    boton.disabled = true;
    error(formaNueva, "");
    fetch(formaNueva.getAttribute("action"), {
      method: "POST",
      headers: {
        "Content-Type": "application/x-www-form-urlencoded",
        "X-CSRF": B.csrf || "",
        Accept: "application/json",
      },
      body: new URLSearchParams(new FormData(formaNueva)).toString(),
      credentials: "same-origin",
    })
      .then(function (r) {
        var tipo = r.headers.get("content-type") || "";
        if (tipo.indexOf("json") !== -1) return r.json();
        return { ok: false, error: "Error " + r.status };
      })
      .then(function (r) {
        if (r && r.ok) {
          location.href = r.url;
          return;
        }
        error(formaNueva, (r && r.error) || "No se pudo agendar");
      })
      .catch(function () {
        error(formaNueva, "No se pudo agendar");
      })
      .then(function () {
        boton.disabled = false;
      });
  });

  // ---- charging ----

  var cargo = { id: "", monto: 0, nuevo: false };

  function canal() {
    var el = formaCobro.querySelector('input[name="canal"]:checked');
    return el ? el.value : "qr";
  }
  function mostrarTelefono() {
    var pn = canal() === "pn";
    var campo = formaCobro.querySelector("[data-telefono]");
    campo.hidden = !pn;
    formaCobro.telefono.required = pn;
    if (pn) formaCobro.telefono.focus();
  }
  formaCobro.addEventListener("change", function (e) {
    if (e.target.name === "canal") mostrarTelefono();
  });

  function abrirCobro(boton) {
    cargo.id = boton.dataset.cobrar;
    cargo.monto = parseInt(boton.dataset.monto, 10) || 0;
    cargo.nuevo = boton.hasAttribute("data-nuevo");
    var pesos = B.pesos || function (c) { return "$" + (c / 100).toFixed(2); };
    formaCobro.querySelector("[data-concepto]").textContent = boton.dataset.concepto || "";
    formaCobro.querySelector("[data-total]").textContent = pesos(cargo.monto);
    formaCobro.querySelector("[data-mitad]").textContent = pesos(Math.ceil(cargo.monto / 2));
    formaCobro.querySelector("[data-montos]").hidden = cargo.monto < 2;
    formaCobro.querySelector('input[name="monto"][value="total"]').checked = true;
    error(formaCobro, "");
    var origen = boton.closest("dialog");
    if (origen && origen.open) origen.close();
    abrir(cobro);
    mostrarTelefono();
  }

  formaCobro.addEventListener("submit", function (e) {
    e.preventDefault();
    var ch = canal();
    var mitad = formaCobro.querySelector('input[name="monto"][value="mitad"]').checked;
    var telefono = "";
    if (ch === "pn") {
      telefono = (formaCobro.telefono.value || "").replace(/\D/g, "");
      var diez = telefono.length === 12 && telefono.indexOf("52") === 0 ? telefono.slice(2) : telefono;
      if (diez.length !== 10) {
        error(formaCobro, "El celular debe tener 10 dígitos.");
        return;
      }
    }
    var boton = formaCobro.querySelector("[data-enviar]");
    boton.disabled = true;
    boton.textContent = "Creando cobro…";
    error(formaCobro, "");
    var cuerpo = {
      canal: ch,
      telefono: telefono,
      monto_c: mitad && cargo.monto >= 2 ? Math.ceil(cargo.monto / 2) : cargo.monto,
      nuevo: cargo.nuevo,
    };
    B.post("/o/" + encodeURIComponent(org) + "/agenda/" + encodeURIComponent(cargo.id) + "/cobro", cuerpo)
      .then(function (r) {
        if (!r || r.ok !== true) {
          error(formaCobro, (r && r.error) || "No se pudo crear el cobro");
          return;
        }
        if (r.canal === "pn" && r.existente === false) {
          if (B.aviso) B.aviso("📲 Notificación CoDi enviada al celular. La cita se confirmará sola al pagarse.", "pago", 9000);
          cobro.close();
          formaCobro.telefono.value = "";
          programar();
          return;
        }
        location.href = r.url;
      })
      .catch(function () {
        error(formaCobro, "No se pudo crear el cobro");
      })
      .then(function () {
        boton.disabled = false;
        boton.textContent = "Cobrar con CoDi";
      });
  });

  // ---- clicks ----

  function reservarEnHueco(col, e) {
    var rejilla = col.closest(".ag-rejilla");
    var h0 = parseInt((rejilla && rejilla.dataset.h0) || "7", 10) || 0;
    var escala = parseFloat(rejilla && getComputedStyle(rejilla).getPropertyValue("--ppm"));
    if (!(escala > 0)) escala = ESCALA;
    var y = e.clientY - col.getBoundingClientRect().top;
    var minuto = Math.min(23 * 60 + 45, h0 * 60 + Math.floor(y / escala / 15) * 15);
    abrirNueva({
      personal: col.dataset.personal || "",
      fecha: col.dataset.fecha || "",
      hora: dos(Math.floor(minuto / 60)) + ":" + dos(minuto % 60),
    });
  }

  document.addEventListener("click", function (e) {
    var t = e.target;
    if (t.tagName === "DIALOG") {
      // A click on the backdrop lands on the dialog element itself, outside its box.
      var caja = t.getBoundingClientRect();
      if (e.clientX < caja.left || e.clientX > caja.right || e.clientY < caja.top || e.clientY > caja.bottom) t.close();
      return;
    }
    var el;
    if ((el = t.closest("[data-cerrar]"))) {
      var d = el.closest("dialog");
      if (d) d.close();
      return;
    }
    if ((el = t.closest("[data-cobrar]"))) return abrirCobro(el);
    if (t.closest("[data-nueva]")) return abrirNueva(null);
    if (t.closest("[data-lista]")) return alternarLista();
    var v = vivo();
    if (v && (el = t.closest("[data-cita]")) && v.contains(el)) {
      var dialogo = document.getElementById("cita-" + el.dataset.cita);
      if (dialogo) abrir(dialogo);
      return;
    }
    if (t.classList.contains("ag-col")) reservarEnHueco(t, e);
  });

  // A form that asks first is sent again once the answer is yes.
  var confirmados = new WeakSet();
  document.addEventListener(
    "submit",
    function (e) {
      var forma = e.target;
      var texto = forma.dataset && forma.dataset.confirmar;
      if (!texto || confirmados.delete(forma)) return;
      e.preventDefault();
      var boton = e.submitter;
      var nombres = { si: forma.dataset.si, no: forma.dataset.no, destruye: "destruye" in forma.dataset };
      window.Brenvoli.confirmar(texto, nombres).then(function (si) {
        if (!si) return;
        confirmados.add(forma);
        if (forma.requestSubmit) forma.requestSubmit(boton || undefined);
        else forma.submit();
      });
    },
    true
  );

  document.addEventListener("change", function (e) {
    if (e.target.matches && e.target.matches("input[data-auto]") && e.target.form) e.target.form.submit();
  });

  marcarLista();
})();
