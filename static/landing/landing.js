// The landing page in the browser: sections revealed while scrolling, the
// current section in the status bar, the clock, the typed command, the style
// preview, and the hero's 3D solid (or, without it, a cycle of shape names
// over the static picture).
(function () {
  "use strict";

  var FORMAS = [
    { id: "hospital", nombre: "Hospital / Clínica" },
    { id: "escuela", nombre: "Escuela / Academia" },
    { id: "restaurante", nombre: "Restaurante / Cafetería" },
    { id: "gimnasio", nombre: "Gimnasio / Estudio" },
    { id: "servicios", nombre: "Servicios a domicilio" },
  ];

  var quieto = !!(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);

  // The cache-busting value of this very script, passed on to the scene module.
  var version = (function () {
    var propio = document.currentScript;
    var src = (propio && propio.src) || "";
    if (!src) {
      var s = document.querySelector('script[src*="landing/landing.js"]');
      src = s ? s.src : "";
    }
    try {
      return new URL(src, location.href).searchParams.get("v") || "";
    } catch (e) {
      return "";
    }
  })();

  function revelar() {
    var els = document.querySelectorAll(".revela");
    if (!("IntersectionObserver" in window) || quieto) {
      for (var i = 0; i < els.length; i++) els[i].classList.add("visible");
      return;
    }
    document.documentElement.classList.add("js-revela");
    var obs = new IntersectionObserver(function (entradas) {
      entradas.forEach(function (e) {
        if (e.isIntersecting) {
          e.target.classList.add("visible");
          obs.unobserve(e.target);
        }
      });
    }, { threshold: 0.12, rootMargin: "0px 0px -8% 0px" });
    for (var j = 0; j < els.length; j++) obs.observe(els[j]);
  }

  function seccionActual() {
    if (!("IntersectionObserver" in window)) return;
    var enlaces = Array.prototype.slice.call(document.querySelectorAll(".be-espacios a"));
    var porId = {};
    enlaces.forEach(function (a) {
      var id = (a.getAttribute("href") || "").replace(/^#/, "");
      var s = id && document.getElementById(id);
      if (s) porId[id] = { enlace: a, seccion: s };
    });
    var obs = new IntersectionObserver(function (entradas) {
      entradas.forEach(function (e) {
        if (!e.isIntersecting) return;
        enlaces.forEach(function (a) {
          var es = a.getAttribute("href") === "#" + e.target.id;
          a.classList.toggle("actual", es);
          if (es) a.setAttribute("aria-current", "location");
          else a.removeAttribute("aria-current");
        });
      });
    }, { rootMargin: "-45% 0px -50% 0px" });
    Object.keys(porId).forEach(function (id) { obs.observe(porId[id].seccion); });
  }

  function reloj() {
    var relojes = document.querySelectorAll("[data-reloj]");
    if (!relojes.length) return;
    var formato = new Intl.DateTimeFormat("es-MX", { hour: "2-digit", minute: "2-digit", hour12: false });
    function poner() {
      var t = formato.format(new Date());
      for (var i = 0; i < relojes.length; i++) relojes[i].textContent = t;
    }
    poner();
    setInterval(poner, 20000);
  }

  var escribiendo = null;
  function teclear(el, texto) {
    if (escribiendo) clearInterval(escribiendo);
    escribiendo = null;
    if (quieto) {
      el.textContent = texto;
      return;
    }
    var n = 0;
    el.textContent = "";
    escribiendo = setInterval(function () {
      n++;
      el.textContent = texto.slice(0, n);
      if (n >= texto.length) {
        clearInterval(escribiendo);
        escribiendo = null;
      }
    }, 28);
  }

  function reiniciarAnimacion(el, clase) {
    el.classList.remove(clase);
    void el.offsetWidth;
    el.classList.add(clase);
  }

  function alCambiar(k) {
    var forma = FORMAS[((k % 5) + 5) % 5];
    var nombre = document.querySelector("[data-forma-nombre]");
    if (nombre) {
      nombre.textContent = forma.nombre;
      reiniciarAnimacion(nombre, "cambia");
    }
    var comando = document.querySelector("[data-comando]");
    if (comando) teclear(comando, "./tomar-forma --giro=" + forma.id);
    if (k % 5 === 4 && !quieto) {
      var estampa = document.querySelector(".estampa");
      if (estampa) reiniciarAnimacion(estampa, "pop");
    }
  }

  var ciclo = null;
  function cicloDeTexto() {
    if (quieto || ciclo) return;
    var k = 0;
    ciclo = setInterval(function () {
      k++;
      alCambiar(k);
    }, 3600);
  }

  // WebGL drawn by a graphics processor: a renderer in software (the browser
  // flags it as slow, or names itself so) would keep the processor busy for
  // as long as the page is open.
  function puedeWebGL() {
    try {
      var c = document.createElement("canvas");
      var opciones = { failIfMajorPerformanceCaveat: true };
      var gl = c.getContext("webgl2", opciones) || c.getContext("webgl", opciones);
      if (!gl) return false;
      var info = gl.getExtension("WEBGL_debug_renderer_info");
      var nombre = info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) : "";
      var soltar = gl.getExtension("WEBGL_lose_context");
      if (soltar) soltar.loseContext();
      return !/swiftshader|llvmpipe|softpipe|software|basic render/i.test(nombre);
    } catch (e) {
      return false;
    }
  }

  function escena() {
    var contenedor = document.querySelector("[data-escena]");
    if (!contenedor || quieto || !puedeWebGL() || !("IntersectionObserver" in window)) {
      cicloDeTexto();
      return;
    }
    var arrancar = function () {
      var lienzo = contenedor.querySelector("[data-lienzo]");
      import("/static/landing/hero3d.js" + (version ? "?v=" + encodeURIComponent(version) : ""))
        .then(function (m) {
          return m.iniciar(lienzo, {
            alCambiar: alCambiar,
            // Frames that cannot keep up: the still picture and the text cycle.
            alRendirse: function () {
              contenedor.classList.remove("en-3d");
              cicloDeTexto();
            },
          });
        })
        .then(function () { contenedor.classList.add("en-3d"); })
        .catch(function () {
          contenedor.classList.remove("en-3d");
          cicloDeTexto();
        });
    };
    if ("requestIdleCallback" in window) requestIdleCallback(arrancar, { timeout: 1500 });
    else setTimeout(arrancar, 300);
  }

  function probador() {
    var caja = document.querySelector("[data-probador]");
    var mesa = document.querySelector("[data-escritorio]");
    if (!caja || !mesa) return;
    caja.addEventListener("click", function (e) {
      var b = e.target.closest && e.target.closest("button");
      if (!b || !caja.contains(b)) return;
      var grupo = b.hasAttribute("data-acento") ? "data-acento" :
        b.hasAttribute("data-bordes") ? "data-bordes" :
        b.hasAttribute("data-fuente") ? "data-fuente" : null;
      if (!grupo) return;
      var hermanos = caja.querySelectorAll("button[" + grupo + "]");
      for (var i = 0; i < hermanos.length; i++) hermanos[i].setAttribute("aria-pressed", hermanos[i] === b ? "true" : "false");
      var valor = b.getAttribute(grupo);
      if (grupo === "data-acento") mesa.style.setProperty("--e-acento", valor);
      else if (grupo === "data-bordes") mesa.style.setProperty("--e-radio", valor);
      else mesa.style.setProperty("--e-fuente", valor === "mono" ? "var(--mono)" : "var(--fuente)");
    });
  }

  function iniciar() {
    revelar();
    seccionActual();
    reloj();
    escena();
    probador();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", iniciar);
  else iniciar();
})();
