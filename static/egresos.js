// Outgoing-payments page: the month filter, the two dialogs (paid with its
// tracking key, CLABE) and a reload after another page changes a payment.
(function () {
  "use strict";

  function iniciar() {
    var org = document.body.dataset.org || "";
    var meta = document.querySelector('meta[name="csrf"]');
    var csrf = (meta && meta.getAttribute("content")) || "";
    var base = "/o/" + encodeURIComponent(org) + "/egresos/";

    var filtro = document.getElementById("eg-filtro");
    if (filtro) {
      var mes = filtro.querySelector('input[name="mes"]');
      mes.addEventListener("change", function () {
        if (mes.value) filtro.submit();
      });
    }

    function abrir(dialogo, accion, boton, campo) {
      var forma = dialogo.querySelector("form");
      forma.action = base + encodeURIComponent(accion.id) + "/" + accion.que + "?csrf=" + encodeURIComponent(csrf);
      var nombre = dialogo.querySelector("[data-eg-beneficiario]");
      if (nombre) nombre.textContent = boton.dataset.beneficiario || "";
      var monto = dialogo.querySelector("[data-eg-monto]");
      if (monto) monto.textContent = boton.dataset.monto || "";
      var entrada = forma.querySelector('input[name="' + campo + '"]');
      entrada.value = "";
      dialogo.showModal();
      entrada.focus();
    }

    document.addEventListener("click", function (e) {
      var el = e.target.closest("[data-eg-cerrar], [data-eg-pagado], [data-eg-clabe]");
      if (!el) return;
      if (el.hasAttribute("data-eg-cerrar")) {
        var d = el.closest("dialog");
        if (d) d.close();
      } else if (el.hasAttribute("data-eg-pagado")) {
        abrir(document.getElementById("eg-dlg-pagado"), { id: el.dataset.egPagado, que: "pagado" }, el, "referencia");
      } else {
        abrir(document.getElementById("eg-dlg-clabe"), { id: el.dataset.egClabe, que: "clabe" }, el, "clabe");
      }
    });

    var espera = null;
    document.addEventListener("brenvoli:evento", function (e) {
      var ev = e.detail || {};
      if (ev.tipo !== "egreso" || document.querySelector("dialog[open]")) return;
      clearTimeout(espera);
      espera = setTimeout(function () {
        location.reload();
      }, 1500);
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", iniciar);
  else iniciar();
})();
