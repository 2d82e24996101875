// The browser side of a business theme. The server already drew the page in
// it (<style id="rice"> and the body's data-* attributes); this reads the
// theme the page carries so later scripts can work with it.
(function () {
  "use strict";
  var datos = document.getElementById("rice-datos");
  if (!datos) return;
  var tema;
  try {
    tema = JSON.parse(datos.textContent);
  } catch (e) {
    return;
  }
  if (!tema || typeof tema !== "object" || !tema.colores) return;
  var copia = function (t) { return JSON.parse(JSON.stringify(t)); };
  window.Rice = {
    actual: function () { return copia(tema); },
    servidor: function () { return copia(tema); },
  };
})();
