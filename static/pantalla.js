// The customer screen: reveals the QR code, then checks the charge's status
// every few seconds and on its live events, and turns into the paid seal once.
(function () {
  "use strict";
  var pantalla = document.getElementById("pantalla");
  // A charge that was never created has nothing to wait for.
  if (!pantalla || pantalla.getAttribute("data-estado") === "error") return;
  var id = pantalla.getAttribute("data-cobro");
  var org = (window.Brenvoli && window.Brenvoli.org) || document.body.getAttribute("data-org");
  var url = "/o/" + encodeURIComponent(org) + "/cobros/" + encodeURIComponent(id) + "/estado";
  var qr = document.getElementById("pantalla-qr");
  var T = window.Transformacion;
  // Set from the first positive check on: later checks change nothing.
  var cambiado = pantalla.getAttribute("data-estado") === "pagado";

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

  function mostrarPagado() {
    if (cambiado) return;
    cambiado = true;
    escamas(qr, {
      modo: "cubre", dur: 800, r: 14,
      paleta: ["#4D7CFF", "#D4163C", "#2EDB8F"], cubierta: "#2EDB8F"
    }).then(function (efecto) {
      var paso = function () {
        pantalla.classList.add("es-pagado");
        quitar(efecto);
      };
      if (T && typeof T.transicion === "function") T.transicion(paso);
      else paso();
    });
  }

  function revisar() {
    fetch(url, { credentials: "same-origin", headers: { Accept: "application/json" } })
      .then(function (r) { return r.ok ? r.json() : null; })
      .then(function (estado) {
        if (estado && estado.estado === "pagado") mostrarPagado();
      })
      .catch(function () {});
  }

  if (!cambiado) escamas(qr, { modo: "revela", dur: 1400, r: 14, cubierta: "#04050A" });
  setInterval(revisar, 4000);
  document.addEventListener("brenvoli:evento", function (e) {
    var evento = e.detail || {};
    if (evento.cobro_id && evento.cobro_id === id) revisar();
  });
})();
