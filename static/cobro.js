// The charge page: reveals the QR code, notice or link, watches the charge's
// status (polling and live events) and turns into the paid stamp by itself;
// manual reconcile and copying the payment link.
(function () {
  "use strict";
  var tarjeta = document.getElementById("cobro");
  if (!tarjeta) return;
  var id = tarjeta.getAttribute("data-cobro");
  var inicial = tarjeta.getAttribute("data-estado");
  var org = (window.Brenvoli && window.Brenvoli.org) || document.body.getAttribute("data-org");
  var base = "/o/" + encodeURIComponent(org) + "/cobros/" + encodeURIComponent(id);
  var bloque = document.getElementById("cobro-bloque");
  var pagado = inicial === "pagado";
  var T = window.Transformacion;

  function aviso(texto, tipo) {
    if (window.Brenvoli && window.Brenvoli.aviso) window.Brenvoli.aviso(texto, tipo);
  }

  function enTransicion(cambio) {
    if (T && typeof T.transicion === "function") T.transicion(cambio);
    else cambio();
  }

  function escamas(elemento, opciones) {
    if (!elemento || !T || typeof T.escamas !== "function") return Promise.resolve(null);
    try {
      return Promise.resolve(T.escamas(elemento, opciones)).catch(function () { return null; });
    } catch (e) {
      return Promise.resolve(null);
    }
  }

  function quitar(efecto) {
    if (efecto && typeof efecto.quitar === "function") efecto.quitar();
  }

  function postear(url) {
    if (window.Brenvoli && typeof window.Brenvoli.post === "function") return window.Brenvoli.post(url, {});
    var meta = document.querySelector('meta[name="csrf"]');
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-CSRF": meta ? meta.content : "" },
      body: "{}"
    }).then(function (r) { return r.json(); });
  }

  // "2025-01-02 10:00:00" as the server writes it: 02/01/2025 10:00.
  function fechaHora(texto) {
    if (typeof texto !== "string" || texto.length < 16) return "";
    return texto.slice(8, 10) + "/" + texto.slice(5, 7) + "/" + texto.slice(0, 4) + " " + texto.slice(11, 16);
  }

  function ponerComprobante(folio) {
    var linea = document.getElementById("cobro-comprobante");
    if (!linea || !folio) return;
    var enlace = document.createElement("a");
    enlace.href = "/o/" + encodeURIComponent(org) + "/facturas/" + encodeURIComponent(folio) + ".pdf";
    enlace.textContent = folio;
    linea.textContent = "";
    linea.appendChild(document.createTextNode("Comprobante "));
    linea.appendChild(enlace);
    linea.appendChild(document.createTextNode(" emitido"));
  }

  // The detail card of the page as the server shows it now.
  function refrescarDetalle() {
    window.Brenvoli.pagina(location.pathname)
      .then(function (doc) {
        var nuevo = doc.getElementById("cobro-detalle");
        var actual = document.getElementById("cobro-detalle");
        if (!nuevo || !actual) throw new Error("sin detalle");
        enTransicion(function () { actual.innerHTML = nuevo.innerHTML; });
      })
      .catch(function () { location.reload(); });
  }

  function alPagar(estado) {
    if (pagado) return;
    pagado = true;
    var chip = document.getElementById("cobro-chip");
    if (chip) {
      chip.textContent = "pagado";
      chip.className = "estado pagado";
    }
    var cuando = document.getElementById("cobro-pagado-en");
    if (cuando && estado.pagado_en) cuando.textContent = fechaHora(estado.pagado_en);
    escamas(bloque, {
      modo: "cubre", dur: 650, r: 10,
      paleta: ["#4D7CFF", "#D4163C", "#2EDB8F"], cubierta: "#2EDB8F"
    }).then(function (efecto) {
      enTransicion(function () {
        tarjeta.classList.add("es-pagado");
        tarjeta.setAttribute("data-estado", "pagado");
        quitar(efecto);
      });
      // Timed from the stamp's transition, not from the payment: on a slow
      // machine the effect runs long, and a second transition started before
      // the first one is ready skips it with an uncaught rejection.
      setTimeout(refrescarDetalle, 1400);
    });
  }

  function revisar() {
    fetch(base + "/estado", { credentials: "same-origin", headers: { Accept: "application/json" } })
      .then(function (r) { return r.ok ? r.json() : null; })
      .then(function (estado) {
        if (!estado) return;
        // A receipt written after the payment arrives with a later reply.
        if (estado.folio) ponerComprobante(estado.folio);
        if (estado.estado === "pagado") alPagar(estado);
      })
      .catch(function () {});
  }

  if (inicial === "pendiente") {
    escamas(bloque, { modo: "revela", dur: 1100, r: 10, cubierta: "#0E1428" });
    setInterval(revisar, 5000);
  }

  document.addEventListener("brenvoli:evento", function (e) {
    var evento = e.detail || {};
    if (evento.cobro_id === id) setTimeout(revisar, 300);
  });

  // Delegated: the detail card's buttons are replaced after a payment.
  document.addEventListener("click", function (e) {
    var boton = e.target.closest ? e.target.closest("[data-accion]") : null;
    if (!boton) return;
    var accion = boton.getAttribute("data-accion");
    if (accion === "conciliar") {
      boton.disabled = true;
      postear(base + "/conciliar")
        .then(function (r) {
          if (r && r.ok) aviso(r.nuevos > 0 ? "Pago encontrado en pey" : "pey aún no reporta el pago", "info");
          else aviso((r && r.error) || "Error", "error");
        })
        .catch(function () { aviso("Error", "error"); })
        .then(function () {
          boton.disabled = false;
          revisar();
        });
    } else if (accion === "copiar") {
      var enlace = tarjeta.getAttribute("data-link") || "";
      if (!navigator.clipboard) return;
      navigator.clipboard.writeText(enlace).then(function () { aviso("Enlace copiado", "ok"); }, function () {});
    }
  });
})();
