// Page transitions: a wave of hexagonal scales that covers or reveals the
// window (or one element), same-document view transitions, animated counters,
// and the arrival of a page that was announced with a metamorphosis. Loaded
// in the head without defer, so that a cover is in place before first paint.
// Every animation is skipped when the visitor asks for reduced motion.
(function () {
  "use strict";

  var CLAVE = "brenvoli:metamorfosis";

  function quieto() {
    return !!(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
  }

  function suave(t) {
    return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2;
  }

  function hexARgb(h) {
    h = h.replace("#", "");
    if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
    var n = parseInt(h.slice(0, 6), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }

  function rgbAHex(texto) {
    var m = /rgba?\(\s*(\d+)[ ,]+(\d+)[ ,]+(\d+)/.exec(texto || "");
    if (!m) return null;
    return "#" + [m[1], m[2], m[3]].map(function (x) {
      return ("0" + Number(x).toString(16)).slice(-2);
    }).join("");
  }

  function esHex(t) {
    return /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(t);
  }

  // The business's accent: the body's --acento when it is written as a hex
  // colour, else what the browser computes for it.
  function acento() {
    var body = document.body;
    if (!body) return "#4D7CFF";
    var propio = (body.style.getPropertyValue("--acento") || "").trim();
    if (esHex(propio)) return propio;
    var calculado = (getComputedStyle(body).getPropertyValue("--acento") || "").trim();
    if (esHex(calculado)) return calculado;
    if (calculado) {
      var sonda = document.createElement("span");
      sonda.style.color = calculado;
      body.appendChild(sonda);
      var rgb = rgbAHex(getComputedStyle(sonda).color);
      body.removeChild(sonda);
      if (rgb) return rgb;
    }
    return "#4D7CFF";
  }

  function mezclar(a, b, t) {
    return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
  }

  // Colour at position t (0..1) along a list of colours.
  function enPaleta(colores, t) {
    if (colores.length === 1) return colores[0];
    var x = Math.max(0, Math.min(1, t)) * (colores.length - 1);
    var i = Math.min(colores.length - 2, Math.floor(x));
    return mezclar(colores[i], colores[i + 1], x - i);
  }

  function css(c) {
    return "rgb(" + Math.round(c[0]) + "," + Math.round(c[1]) + "," + Math.round(c[2]) + ")";
  }

  function hexagono(ctx, x, y, r) {
    ctx.beginPath();
    for (var k = 0; k < 6; k++) {
      var a = Math.PI / 180 * (60 * k - 90);
      var px = x + r * Math.cos(a), py = y + r * Math.sin(a);
      if (k === 0) ctx.moveTo(px, py);
      else ctx.lineTo(px, py);
    }
    ctx.closePath();
    ctx.fill();
  }

  // The scale wave on one canvas of size ancho x alto (CSS pixels).
  function onda(lienzo, ancho, alto, o) {
    var dpr = Math.min(window.devicePixelRatio || 1, 2);
    lienzo.width = Math.max(1, Math.round(ancho * dpr));
    lienzo.height = Math.max(1, Math.round(alto * dpr));
    var ctx = lienzo.getContext("2d");
    if (!ctx) return Promise.resolve();
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);

    var paleta = (o.paleta && o.paleta.length ? o.paleta : ["#4D7CFF", acento(), "#D4163C"]).map(hexARgb);
    var cubierta = hexARgb(o.cubierta);
    var r = o.r, dur = o.dur, azar = o.azar;
    var dx = Math.sqrt(3) * r, dy = 1.5 * r;
    var ox = o.origen.x * ancho, oy = o.origen.y * alto;
    var celdas = [];
    var dmax = 1;
    var filas = Math.ceil(alto / dy) + 2, columnas = Math.ceil(ancho / dx) + 2;
    for (var f = -1; f < filas; f++) {
      for (var c = -1; c < columnas; c++) {
        var x = c * dx + (f & 1 ? dx / 2 : 0), y = f * dy;
        var d = Math.hypot(x - ox, y - oy);
        if (d > dmax) dmax = d;
        celdas.push({ x: x, y: y, d: d, ruido: Math.random() });
      }
    }
    var vida = 0.45 * dur;
    for (var i = 0; i < celdas.length; i++) {
      var cel = celdas[i];
      cel.inicio = ((1 - azar) * cel.d / dmax + azar * cel.ruido) * 0.55 * dur;
    }
    var revela = o.modo !== "cubre";

    function pintar(ms) {
      ctx.clearRect(0, 0, ancho, alto);
      for (var i = 0; i < celdas.length; i++) {
        var cel = celdas[i];
        var t = (ms - cel.inicio) / vida;
        var escala, color;
        if (revela) {
          if (t <= 0) {
            escala = 1.04;
            color = cubierta;
          } else if (t >= 1) {
            continue;
          } else {
            escala = 1.04 * (1 - suave(t));
            color = t < 0.15 ? mezclar(cubierta, paleta[0], t / 0.15) : enPaleta(paleta, (t - 0.15) / 0.85);
          }
        } else {
          if (t <= 0) continue;
          if (t >= 1) {
            escala = 1.04;
            color = cubierta;
          } else {
            escala = 1.04 * suave(t);
            color = t < 0.85 ? enPaleta(paleta, t / 0.85) : mezclar(paleta[paleta.length - 1], cubierta, (t - 0.85) / 0.15);
          }
        }
        ctx.fillStyle = css(color);
        hexagono(ctx, cel.x, cel.y, r * escala);
      }
    }

    return new Promise(function (resolver) {
      var inicio = performance.now();
      pintar(0);
      function cuadro(ahora) {
        var ms = ahora - inicio;
        pintar(ms);
        if (o.alProgreso) {
          try { o.alProgreso(Math.min(1, ms / dur)); } catch (e) { /* the page's own callback */ }
        }
        if (ms < dur + 40) requestAnimationFrame(cuadro);
        else resolver();
      }
      requestAnimationFrame(cuadro);
    });
  }

  function punto(p, x, y) {
    return p && typeof p.x === "number" && typeof p.y === "number" ? p : { x: x, y: y };
  }

  function metamorfosis(opciones) {
    var o = opciones || {};
    if (quieto()) return Promise.resolve();
    var modo = o.modo || "revela";
    var lienzo = document.createElement("canvas");
    lienzo.className = "metamorfosis-lienzo";
    lienzo.setAttribute("aria-hidden", "true");
    (document.body || document.documentElement).appendChild(lienzo);
    var ancho = window.innerWidth, alto = window.innerHeight;
    var r = Math.max(18, Math.min(30, ancho / 60));
    return onda(lienzo, ancho, alto, {
      modo: modo, origen: punto(o.origen, 0.5, 0.4), dur: o.dur || 1500, paleta: o.paleta,
      cubierta: "#04050A", r: r, azar: 0.25, alProgreso: o.alProgreso,
    }).then(function () {
      if (modo !== "cubre" && lienzo.parentNode) lienzo.parentNode.removeChild(lienzo);
    });
  }

  function escamas(elemento, opciones) {
    var o = opciones || {};
    function quitar() {
      var viejos = elemento.querySelectorAll(":scope > canvas.escamas-lienzo");
      for (var i = 0; i < viejos.length; i++) viejos[i].parentNode.removeChild(viejos[i]);
    }
    if (!elemento) return Promise.resolve({ quitar: function () {} });
    quitar();
    if (quieto()) return Promise.resolve({ quitar: quitar });
    var lienzo = document.createElement("canvas");
    lienzo.className = "escamas-lienzo";
    lienzo.setAttribute("aria-hidden", "true");
    elemento.appendChild(lienzo);
    var caja = elemento.getBoundingClientRect();
    return onda(lienzo, caja.width, caja.height, {
      modo: o.modo || "revela", origen: punto(o.origen, 0.5, 0.5), dur: o.dur || 900, paleta: o.paleta,
      cubierta: o.cubierta || "#0E1428", r: o.r || 12, azar: typeof o.azar === "number" ? o.azar : 0.45,
    }).then(function () {
      return { quitar: quitar };
    });
  }

  function transicion(fn) {
    if (document.startViewTransition && !quieto()) {
      try {
        var t = document.startViewTransition(fn);
        // A newer transition skips this one (the update still runs); that is
        // not an error worth an unhandled rejection.
        if (t && t.ready) t.ready.catch(function () {});
        if (t && t.finished) t.finished.catch(function () {});
        return;
      } catch (e) { /* the browser refused: run it directly */ }
    }
    fn();
  }

  // "-$1,234.50" -> {signo, pesos, valor, decimales}; null for anything else.
  function leerNumero(texto) {
    var m = /^\s*(-)?(\$ ?)?(\d{1,3}(?:,\d{3})*|\d+)(?:\.(\d+))?\s*$/.exec(texto == null ? "" : String(texto));
    if (!m) return null;
    var valor = Number(m[3].replace(/,/g, "") + (m[4] ? "." + m[4] : ""));
    return { negativo: !!m[1], pesos: !!m[2], valor: m[1] ? -valor : valor, decimales: m[4] ? m[4].length : 0 };
  }

  function contar(el, desde, hacia, dur) {
    if (!el) return;
    var final = hacia != null ? String(hacia) : el.textContent;
    var fin = leerNumero(final);
    if (!fin || quieto()) {
      el.textContent = final;
      return;
    }
    var ini = leerNumero(desde);
    var de = ini ? ini.valor : 0;
    if (de === fin.valor) {
      el.textContent = final;
      return;
    }
    dur = dur || 900;
    var kpi = el.closest ? el.closest(".kpi") : null;
    if (kpi) kpi.classList.add("contando");
    var formato = new Intl.NumberFormat("es-MX", {
      minimumFractionDigits: fin.decimales, maximumFractionDigits: fin.decimales,
    });
    var inicio = performance.now();
    function escribir(v) {
      el.textContent = (v < 0 ? "-" : "") + (fin.pesos ? "$" : "") + formato.format(Math.abs(v));
    }
    function cuadro(ahora) {
      var t = Math.min(1, (ahora - inicio) / dur);
      if (t < 1) {
        escribir(de + (fin.valor - de) * (1 - Math.pow(1 - t, 3)));
        requestAnimationFrame(cuadro);
      } else {
        el.textContent = final;
        if (kpi) kpi.classList.remove("contando");
      }
    }
    escribir(de);
    requestAnimationFrame(cuadro);
  }

  function marcar(p) {
    try {
      sessionStorage.setItem(CLAVE, JSON.stringify(punto(p, 0.5, 0.4)));
    } catch (e) { /* storage blocked: the next page just arrives plainly */ }
  }

  function origenDe(evento, el) {
    if (evento && typeof evento.clientX === "number" && (evento.clientX || evento.clientY) && window.innerWidth) {
      return { x: evento.clientX / window.innerWidth, y: evento.clientY / window.innerHeight };
    }
    if (el && el.getBoundingClientRect && window.innerWidth) {
      var c = el.getBoundingClientRect();
      return { x: (c.left + c.width / 2) / window.innerWidth, y: (c.top + c.height / 2) / window.innerHeight };
    }
    return { x: 0.5, y: 0.4 };
  }

  window.Transformacion = {
    metamorfosis: metamorfosis, escamas: escamas, transicion: transicion, contar: contar,
    marcar: marcar, origenDe: origenDe, quieto: quieto,
  };

  // ---- arriving with a transformation ----
  var llegada = null;
  try {
    var guardada = sessionStorage.getItem(CLAVE);
    if (guardada) {
      sessionStorage.removeItem(CLAVE);
      llegada = punto(JSON.parse(guardada), 0.5, 0.4);
    }
  } catch (e) { /* unreadable storage: no arrival */ }
  var params = new URLSearchParams(location.search);
  if (!llegada && params.has("nuevo")) llegada = { x: 0.5, y: 0.35 };
  if (llegada && quieto()) llegada = null;
  if (llegada) {
    document.documentElement.classList.add("metamorfosis", "pre-forma");
    // The scale wave replaces the browser's own cross-page transition.
    window.addEventListener("pagereveal", function (e) {
      if (e.viewTransition) e.viewTransition.skipTransition();
    });
  }

  function alCargar() {
    if (llegada) {
      var raiz = document.documentElement;
      var logo = document.querySelector(".marca-logo");
      if (logo) logo.classList.add("muta");
      metamorfosis({
        modo: "revela", origen: llegada, dur: 1600,
        alProgreso: function (p) {
          if (p > 0.3) raiz.classList.remove("pre-forma");
        },
      }).then(function () {
        raiz.classList.remove("pre-forma");
        setTimeout(function () {
          if (logo) logo.classList.remove("muta");
        }, 400);
      });
      if (params.has("nuevo") && history.replaceState) {
        params.delete("nuevo");
        var q = params.toString();
        history.replaceState(history.state, "", location.pathname + (q ? "?" + q : "") + location.hash);
      }
    }

    var cifras = document.querySelectorAll(".kpi strong");
    for (var i = 0; i < cifras.length; i++) contar(cifras[i]);

    document.addEventListener("click", function (e) {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey) return;
      var enlace = e.target && e.target.closest ? e.target.closest("a.org-tarjeta, a[data-metamorfosis]") : null;
      if (enlace) marcar(origenDe(e, enlace));
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", alCargar);
  else alCargar();
})();
