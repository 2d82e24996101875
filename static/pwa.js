// Installable app: registers the service worker where browsers allow one and
// drives the install buttons ([data-instalar]) and the iOS hint
// ([data-instalar-ios]).
(function () {
  "use strict";

  var seguro = location.protocol === "https:" ||
    location.hostname === "localhost" || location.hostname === "127.0.0.1";
  if ("serviceWorker" in navigator && seguro) {
    window.addEventListener("load", function () {
      navigator.serviceWorker.register("/sw.js", { scope: "/" }).catch(function () {});
    });
  }

  var guardado = null;

  function mostrar(selector, visible) {
    var els = document.querySelectorAll(selector);
    for (var i = 0; i < els.length; i++) els[i].hidden = !visible;
  }

  window.addEventListener("beforeinstallprompt", function (e) {
    e.preventDefault();
    guardado = e;
    mostrar("[data-instalar]", true);
  });

  document.addEventListener("click", function (e) {
    if (!guardado || !e.target || !e.target.closest) return;
    if (!e.target.closest("[data-instalar]")) return;
    var aviso = guardado;
    aviso.prompt();
    Promise.resolve(aviso.userChoice).catch(function () {}).then(function () {
      guardado = null;
      mostrar("[data-instalar]", false);
    });
  });

  window.addEventListener("appinstalled", function () {
    guardado = null;
    mostrar("[data-instalar]", false);
    mostrar("[data-instalar-ios]", false);
  });

  document.addEventListener("DOMContentLoaded", function () {
    var ua = navigator.userAgent.toLowerCase();
    var ios = /iphone|ipad|ipod/.test(ua) ||
      (navigator.platform === "MacIntel" && navigator.maxTouchPoints > 1);
    var instalada = (window.matchMedia && window.matchMedia("(display-mode: standalone)").matches) ||
      navigator.standalone === true;
    if (ios && !instalada) mostrar("[data-instalar-ios]", true);
  });
})();
