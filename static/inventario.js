// The inventory page: the quantity label follows the kind of stock-out, and
// the page reloads itself on stock and table events while nobody is typing.
(function () {
  "use strict";

  var etiqueta = document.getElementById("inv-cantidad-etiqueta");
  document.querySelectorAll('#inv-salida-forma input[name="tipo"]').forEach(function (r) {
    r.addEventListener("change", function () {
      etiqueta.textContent = r.value === "ajuste" && r.checked ? "Stock contado" : "Cantidad perdida";
    });
  });

  var espera = null;
  document.addEventListener("brenvoli:evento", function (e) {
    var tipo = e.detail && e.detail.tipo;
    if (tipo !== "inventario" && tipo !== "mesa") return;
    clearTimeout(espera);
    espera = setTimeout(function () {
      var foco = document.activeElement && document.activeElement.tagName;
      if (foco === "INPUT" || foco === "SELECT") return;
      location.replace(location.pathname);
    }, 1500);
  });
})();
