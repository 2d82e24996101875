// The browser side of a business theme. The server already drew the page in
// it (<style id="rice"> and the body's data-* attributes, from the JSON in
// #rice-datos); this script repeats the server's sanitiser and CSS recipe so a
// theme can be previewed or kept in this browser only, and runs the status
// bar, the clock, the live indicator, window decorations, the launcher and
// the Ctrl+K palette. A change of the recipe is made here and on the server.
(function () {
  "use strict";
  var datos = document.getElementById("rice-datos");
  if (!datos) return;
  var servidor;
  try {
    servidor = JSON.parse(datos.textContent);
  } catch (e) {
    return;
  }
  if (!servidor || typeof servidor !== "object" || !servidor.colores) return;

  var CLAVE_LOCAL = "brenvoli:estilo";
  // The cache-busting value of this script's own address, for the sprite sheet.
  var V = (function () {
    try {
      return new URL(document.currentScript.src).searchParams.get("v") || "";
    } catch (e) {
      return "";
    }
  })();
  var FUENTES = {
    "sistema": '"Segoe UI Variable Text", "Segoe UI", system-ui, -apple-system, "Helvetica Neue", Arial, sans-serif',
    "sistema-display": '"Bahnschrift", "Segoe UI Variable Display", "Segoe UI", system-ui, -apple-system, sans-serif',
    "sistema-mono": '"Cascadia Code", "SFMono-Regular", Consolas, monospace',
    "jetbrains": '"JetBrains Mono", "Cascadia Code", Consolas, monospace',
    "plex": '"IBM Plex Mono", "Cascadia Code", Consolas, monospace',
    "grotesk": '"Space Grotesk", "Segoe UI", system-ui, sans-serif',
    "serif": 'Georgia, "Times New Roman", serif',
    "losa": 'Rockwell, "Roboto Slab", "Courier New", Georgia, serif',
  };
  var STICKERS = ["zabi", "onda", "gaviota", "estrella", "corazon", "rayo", "moneda", "qr", "nota", "nota2", "sinte",
    "ola", "timon", "bandera", "brujula", "cofre", "nopal", "chispa", "calavera"];
  var FIGURAS = ["zabi", "onda", "gaviota"];
  var NOMBRES_FIGURAS = { zabi: "Zabí, la masa", onda: "Onda de voz", gaviota: "Gaviota" };
  var COLORES = ["fondo", "fondo2", "panel", "panel2", "borde", "campo", "texto", "tenue", "acento", "acento2",
    "acento3", "ok", "aviso", "mal"];
  var MODULOS_BARRA = ["espacios", "reloj", "negocio", "pey", "vivo", "ecualizador", "mascota", "tema"];
  var OPCIONES = {
    "tipografia.texto": Object.keys(FUENTES), "tipografia.titulos": Object.keys(FUENTES),
    "tipografia.mono": Object.keys(FUENTES),
    "forma.borde_estilo": ["solido", "discontinuo", "punteado", "ascii"],
    "forma.sombra": ["suave", "dura", "ninguna"],
    "distribucion.lateral": ["izquierda", "derecha", "arriba", "abajo", "oculta"],
    "distribucion.barra": ["no", "arriba", "abajo"],
    "distribucion.decoracion": ["ninguna", "titulo", "ascii", "cartel"],
    "distribucion.densidad": ["compacta", "normal", "amplia"],
    "efectos.movimiento": ["normal", "reducido"],
    "fondo.patron": ["escamas", "ninguno", "puntos", "rejilla", "topo", "trama", "escenario", "mapa", "imagen"],
    "fondo.tinta": ["acento", "acento2", "acento3", "texto", "tenue"],
    "sprites.mascota": ["no", "quieta", "pasea"],
    "sprites.esquina": ["abajo-derecha", "abajo-izquierda", "arriba-derecha", "arriba-izquierda"],
    "sprites.cursor": ["sistema", "pixel", "timon"],
  };
  var NUMEROS = {
    "tipografia.escala": [0.85, 1.25], "efectos.grano": [0, 1], "efectos.lineas": [0, 1], "efectos.vineta": [0, 1],
    "efectos.jitter": [0, 3], "efectos.opacidad": [0.3, 1], "fondo.opacidad": [0, 1],
  };
  var ENTEROS = {
    "forma.radio": [0, 28], "forma.borde": [0, 4], "distribucion.ancho_lateral": [200, 340],
    "distribucion.hueco": [0, 40], "distribucion.relleno": [8, 36], "efectos.desenfoque": [0, 30],
  };
  var BOOLEANOS = ["colores.acento_giro", "efectos.cinta", "efectos.glitch", "efectos.niebla", "tablero.mosaico",
    "tablero.neofetch"];

  var copia = function (t) { return JSON.parse(JSON.stringify(t)); };
  var esObjeto = function (v) { return v !== null && typeof v === "object" && !Array.isArray(v); };
  var esNumero = function (v) { return typeof v === "number" && isFinite(v); };
  var idImagen = function (s) { return typeof s === "string" && /^[0-9A-Z]{26}$/.test(s); };
  var refImagen = function (s) { return typeof s === "string" && s.slice(0, 2) === "u:" && idImagen(s.slice(2)); };
  // Halves away from zero, as the server rounds (Math.round takes -7.5 to -7).
  var redondear = function (v) { return (v < 0 ? -Math.round(-v) : Math.round(v)) + 0; };
  var redondear3 = function (v) { return redondear(v * 1000) / 1000 + 0; };
  var acotar = function (v, r) { return Math.min(Math.max(v, r[0]), r[1]); };

  function colorValido(v) {
    if (typeof v !== "string") return null;
    var t = v.trim();
    var m = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(t);
    if (!m) return null;
    var h = m[1].toUpperCase();
    if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
    return "#" + h;
  }

  function imagenValida(s) {
    if (typeof s !== "string") return false;
    if (s === "") return true;
    if (s.slice(0, 8) === "/static/") {
      var r = s.slice(8);
      return /\.(png|jpg|jpeg|gif|webp|svg)$/.test(r.toLowerCase()) && r.indexOf("..") < 0 && /^[A-Za-z0-9\-._/]*$/.test(r);
    }
    if (s.slice(0, 3) === "/o/") {
      var p = s.slice(3).split("/");
      return p.length === 4 && /^[a-z0-9-]+$/.test(p[0]) && p[1] === "estilo" && p[2] === "img" && idImagen(p[3]);
    }
    var prefijos = ["data:image/png;base64,", "data:image/jpeg;base64,", "data:image/gif;base64,", "data:image/webp;base64,"];
    for (var i = 0; i < prefijos.length; i++) {
      if (s.slice(0, prefijos[i].length) !== prefijos[i]) continue;
      return s.length > prefijos[i].length && s.length <= 900000 && /^[A-Za-z0-9+/=]*$/.test(s.slice(prefijos[i].length));
    }
    return false;
  }

  function limpiarNombre(s) {
    var r = "";
    var n = 0;
    for (var c of s) {
      if (n >= 40) break;
      if (/[\p{Alphabetic}\p{N}]/u.test(c) || " -_.,·'!¡¿?()#+&".indexOf(c) >= 0) {
        r += c;
        n++;
      }
    }
    return r.trim();
  }

  // The browser copy of the sanitiser: no warnings, a bad value keeps the base's.
  function sanear(entrada, base) {
    var t = copia(base || servidor);
    if (!esObjeto(entrada)) return t;
    if (typeof entrada.base === "string" && /^[a-z0-9-]{1,30}$/.test(entrada.base)) t.base = entrada.base;
    if (typeof entrada.nombre === "string") {
      var n = limpiarNombre(entrada.nombre);
      if (n) t.nombre = n;
    }
    var seccion = function (k) { return esObjeto(entrada[k]) ? entrada[k] : null; };
    var col = seccion("colores");
    if (col) COLORES.forEach(function (k) { var c = colorValido(col[k]); if (c) t.colores[k] = c; });
    BOOLEANOS.forEach(function (ruta) {
      var p = ruta.split("."), s = seccion(p[0]);
      if (s && typeof s[p[1]] === "boolean") t[p[0]][p[1]] = s[p[1]];
    });
    Object.keys(OPCIONES).forEach(function (ruta) {
      var p = ruta.split("."), s = seccion(p[0]);
      if (s && OPCIONES[ruta].indexOf(s[p[1]]) >= 0) t[p[0]][p[1]] = s[p[1]];
    });
    Object.keys(NUMEROS).forEach(function (ruta) {
      var p = ruta.split("."), s = seccion(p[0]);
      if (s && esNumero(s[p[1]])) t[p[0]][p[1]] = redondear3(acotar(s[p[1]], NUMEROS[ruta]));
    });
    Object.keys(ENTEROS).forEach(function (ruta) {
      var p = ruta.split("."), s = seccion(p[0]);
      if (s && esNumero(s[p[1]])) t[p[0]][p[1]] = redondear(redondear3(acotar(s[p[1]], ENTEROS[ruta])));
    });
    var dis = seccion("distribucion");
    var colocados = [];
    ["barra_izq", "barra_centro", "barra_der"].forEach(function (k) {
      var lista = dis && Array.isArray(dis[k]) ? dis[k] : t.distribucion[k];
      t.distribucion[k] = lista.filter(function (id) {
        if (typeof id !== "string" || MODULOS_BARRA.indexOf(id) < 0 || colocados.indexOf(id) >= 0) return false;
        colocados.push(id);
        return true;
      });
    });
    var fon = seccion("fondo");
    if (fon && "imagen" in fon) t.fondo.imagen = imagenValida(fon.imagen) ? fon.imagen : "";
    if (t.fondo.patron === "imagen" && !t.fondo.imagen) t.fondo.patron = "ninguno";
    var spr = seccion("sprites");
    if (spr && (FIGURAS.indexOf(spr.figura) >= 0 || refImagen(spr.figura))) t.sprites.figura = spr.figura;
    if (spr && Array.isArray(spr.colocados)) {
      t.sprites.colocados = spr.colocados.slice(0, 30).filter(function (e) {
        return esObjeto(e) && (STICKERS.indexOf(e.s) >= 0 || refImagen(e.s));
      }).map(function (e) {
        var num = function (v, r, d) { return esNumero(v) ? redondear3(acotar(v, r)) : d; };
        return {
          s: e.s, x: num(e.x, [0, 100], 50), y: num(e.y, [0, 100], 50),
          t: redondear(num(e.t, [16, 256], 48)), r: redondear(num(e.r, [-180, 180], 0)),
          capa: ["pantalla", "tablero"].indexOf(e.capa) >= 0 ? e.capa : "pantalla",
          anim: ["no", "flota", "gira", "late"].indexOf(e.anim) >= 0 ? e.anim : "no",
        };
      });
    }
    var tab = seccion("tablero");
    if (tab && esObjeto(tab.fichas)) {
      var fichas = {};
      Object.keys(tab.fichas).filter(function (k) { return /^[a-z0-9-]{1,24}$/.test(k); }).slice(0, 24)
        .forEach(function (k) {
          var v = esObjeto(tab.fichas[k]) ? tab.fichas[k] : {};
          var ent = function (x, r, d) { return esNumero(x) ? redondear(redondear3(acotar(x, r))) : d; };
          var w = ent(v.w, [1, 12], 4);
          fichas[k] = { x: Math.min(ent(v.x, [0, 11], 0), 12 - w), y: ent(v.y, [0, 80], 0), w: w, h: ent(v.h, [1, 24], 3) };
        });
      t.tablero.fichas = fichas;
    }
    t.estilo = (base || servidor).estilo;
    return t;
  }

  // ---- the CSS recipe (same texts as the server's) ----

  function hex(c) {
    var s = String(c).replace(/^#+/, "").replace(/^\+/, "");
    if (!/^[0-9a-fA-F]{1,8}$/.test(s)) return [0, 0, 0];
    var v = parseInt(s, 16);
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
  }
  function lineal(c) {
    var s = c / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  }
  function lum(c) {
    var x = hex(c);
    return 0.2126 * lineal(x[0]) + 0.7152 * lineal(x[1]) + 0.0722 * lineal(x[2]);
  }
  function contraste(a, b) {
    var la = lum(a), lb = lum(b);
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  }
  function mezcla(a, b, t) {
    var x = hex(a), y = hex(b);
    return "#" + [0, 1, 2].map(function (i) {
      var v = x[i] + (y[i] - x[i]) * t;
      v = redondear(v);
      return Math.min(255, Math.max(0, v)).toString(16).toUpperCase().padStart(2, "0");
    }).join("");
  }
  function sobreAcento(c) {
    if (c.acento_giro) {
      var oscuro = lum(c.texto) > lum(c.fondo) ? c.fondo : c.texto;
      return contraste(oscuro, "#4D7CFF") >= 4.5 ? oscuro : "#04050A";
    }
    if (contraste(c.fondo, c.acento) >= 4.5) return c.fondo;
    if (contraste(c.texto, c.acento) >= 4.5) return c.texto;
    var mejor = c.fondo, k = contraste(c.fondo, c.acento);
    [c.texto, "#000000", "#FFFFFF"].forEach(function (x) {
      var kx = contraste(x, c.acento);
      if (kx > k) { mejor = x; k = kx; }
    });
    return mejor;
  }
  var num = function (v) { return String(v + 0); };
  var ASCII = [[3, 0, 2, 8], [0, 3, 8, 2], [19, 0, 2, 8], [16, 3, 8, 2], [3, 16, 2, 8], [0, 19, 8, 2], [19, 16, 2, 8],
    [16, 19, 8, 2], [9, 3, 6, 2], [9, 19, 6, 2], [3, 9, 2, 6], [19, 9, 2, 6]];

  function compilar(t) {
    var c = t.colores, lf = lum(c.fondo), lt = lum(c.texto), claro = lf > 0.4;
    var sombra;
    if (t.forma.sombra === "dura") {
      var n = t.forma.borde >= 2 ? t.forma.borde * 3 : 3;
      sombra = n + "px " + n + "px 0 " + c.borde;
    } else if (t.forma.sombra === "ninguna") {
      sombra = "none";
    } else {
      sombra = claro ? "0 10px 30px rgba(40, 30, 10, .14), 0 1px 2px rgba(40, 30, 10, .08)"
        : "0 12px 40px rgba(0, 0, 0, .45), 0 0 0 1px rgba(255, 255, 255, .02) inset";
    }
    var tintas = { texto: "var(--texto)", tenue: "var(--tenue)", acento2: "var(--carmesi)", acento3: "var(--azul)" };
    var ascii = "url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='24' height='24'%3E%3Cg fill='%23" +
      c.borde.replace(/^#+/, "") + "'%3E" + ASCII.map(function (q) {
        return "%3Crect x='" + q[0] + "' y='" + q[1] + "' width='" + q[2] + "' height='" + q[3] + "'/%3E";
      }).join("") + "%3C/g%3E%3C/svg%3E\")";
    var d = [
      ["--fondo", c.fondo], ["--fondo-2", c.fondo2], ["--panel", c.panel], ["--panel-2", c.panel2],
      ["--borde", c.borde], ["--borde-campo", c.campo], ["--texto", c.texto], ["--tenue", c.tenue],
      ["--azul-400", c.acento], ["--azul", c.acento3], ["--carmesi", c.acento2],
      ["--azul-200", mezcla(c.acento, c.texto, 0.55)], ["--carmesi-200", mezcla(c.acento2, c.texto, 0.5)],
      ["--carmesi-400", mezcla(c.acento2, c.texto, 0.22)], ["--azul-700", mezcla(c.acento3, c.fondo, 0.35)],
      ["--azul-900", mezcla(c.acento3, c.fondo, 0.75)], ["--carmesi-800", mezcla(c.acento2, c.fondo, 0.5)],
      ["--ok", c.ok], ["--aviso", c.aviso], ["--mal", c.mal],
      ["--negro", lf < lt ? c.fondo : c.texto], ["--blanco", lf < lt ? c.texto : c.fondo], ["--foco", c.texto],
      ["--rice-acento", c.acento], ["--sobre-acento", sobreAcento(c)],
      ["--radio", t.forma.radio + "px"], ["--radio-chico", Math.round(t.forma.radio * 0.625) + "px"],
      ["--sombra", sombra],
      ["--fuente", FUENTES[t.tipografia.texto] || FUENTES.sistema],
      ["--display", FUENTES[t.tipografia.titulos] || FUENTES.sistema],
      ["--mono", FUENTES[t.tipografia.mono] || FUENTES.sistema],
      ["--rice-escala", num(t.tipografia.escala)], ["--rice-borde", t.forma.borde + "px"],
      ["--rice-hueco", t.distribucion.hueco + "px"], ["--rice-relleno", t.distribucion.relleno + "px"],
      ["--rice-ancho-lateral", t.distribucion.ancho_lateral + "px"],
      ["--rice-alfa", Math.round(t.efectos.opacidad * 100) + "%"],
      ["--rice-alfa2", Math.round(Math.max(t.efectos.opacidad * 100 - 12, 0)) + "%"],
      ["--rice-blur", t.efectos.desenfoque + "px"], ["--rice-grano", num(t.efectos.grano)],
      ["--rice-lineas", num(t.efectos.lineas)], ["--rice-vineta", num(t.efectos.vineta)],
      ["--rice-jitter", num(t.efectos.jitter)], ["--rice-fondo-op", num(t.fondo.opacidad)],
      ["--rice-tinta", tintas[t.fondo.tinta] || "var(--acento)"],
      ["--rice-imagen", t.fondo.imagen ? 'url("' + t.fondo.imagen + '")' : "none"],
      ["--rice-ascii", ascii], ["color-scheme", claro ? "light" : "dark"],
    ];
    var css = ":root{" + d.map(function (x) { return x[0] + ":" + x[1] + ";"; }).join("") + "}";
    css = css.split("</").join("<\\/");
    var sn = function (b) { return b ? "si" : "no"; };
    var fx = ["grano", "lineas", "vineta", "jitter"].filter(function (k) { return t.efectos[k] > 0; }).join(" ");
    var attrs = {
      "rice": "1", "rice-base": t.base, "lado": t.distribucion.lateral, "barra": t.distribucion.barra,
      "deco": t.distribucion.decoracion, "borde": t.forma.borde_estilo, "densidad": t.distribucion.densidad,
      "patron": t.fondo.patron, "acento": c.acento_giro ? "giro" : "tema", "niebla": sn(t.efectos.niebla),
      "cinta": sn(t.efectos.cinta), "glitch": sn(t.efectos.glitch), "movimiento": t.efectos.movimiento,
      "cursor": t.sprites.cursor, "mascota": t.sprites.mascota, "mosaico": sn(t.tablero.mosaico),
      "esquema": claro ? "claro" : "oscuro", "vidrio": t.efectos.desenfoque > 0 ? "si" : "no", "fx": fx,
    };
    return { css: css, attrs: attrs };
  }

  // ---- applying, the local theme ----

  var actual = copia(servidor);
  var listo = false;

  // A processor drawing without a GPU blurs a frosted card's backdrop again
  // and again, even on a still page: there the glass stays translucent but
  // unblurred (rice.css). Asked once per browser, of its WebGL renderer.
  (function () {
    var CLAVE = "brenvoli:gpu";
    var sin = null;
    try { sin = localStorage.getItem(CLAVE); } catch (e) { /* no storage */ }
    if (sin === null) {
      var nombre = "";
      try {
        var gl = document.createElement("canvas").getContext("webgl");
        var info = gl && gl.getExtension("WEBGL_debug_renderer_info");
        nombre = gl ? (info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) : "?") : "";
        var perder = gl && gl.getExtension("WEBGL_lose_context");
        if (perder) perder.loseContext();
      } catch (e) { nombre = ""; }
      sin = !nombre || /swiftshader|llvmpipe|softpipe|software|basic render/i.test(nombre) ? "no" : "si";
      try { localStorage.setItem(CLAVE, sin); } catch (e) { /* asked again next time */ }
    }
    if (sin === "no") document.documentElement.classList.add("rice-sin-gpu");
  })();

  function movimientoReducido() {
    return actual.efectos.movimiento === "reducido" ||
      (window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
  }

  function glitch() {
    if (!actual.efectos.glitch || movimientoReducido()) return;
    var raiz = document.documentElement;
    raiz.classList.remove("rice-glitch");
    void raiz.offsetWidth;
    raiz.classList.add("rice-glitch");
    setTimeout(function () { raiz.classList.remove("rice-glitch"); }, 520);
  }

  function aplicar(tema, opciones) {
    var animar = !opciones || opciones.animar !== false;
    actual = sanear(tema, servidor);
    var r = compilar(actual);
    var estilo = document.getElementById("rice");
    if (estilo) estilo.textContent = r.css;
    Object.keys(r.attrs).forEach(function (k) { document.body.setAttribute("data-" + k, r.attrs[k]); });
    if (listo) {
      refrescar();
      if (animar) glitch();
    }
    document.dispatchEvent(new CustomEvent("rice:aplicado", { detail: copia(actual) }));
    return copia(actual);
  }

  function leerLocal() {
    try {
      var v = JSON.parse(localStorage.getItem(CLAVE_LOCAL));
      return v && esObjeto(v.tema) ? v.tema : null;
    } catch (e) {
      return null;
    }
  }

  function aviso(texto, tipo, ms) {
    if (window.Brenvoli && Brenvoli.aviso) Brenvoli.aviso(texto, tipo, ms);
  }

  function guardarLocal(tema) {
    var limpio = sanear(tema, servidor);
    try {
      localStorage.setItem(CLAVE_LOCAL, JSON.stringify({ tema: limpio, ts: Date.now() }));
    } catch (e) {
      aviso("No cupo en este navegador (¿imagen muy pesada?)", "error");
      return null;
    }
    var r = aplicar(limpio);
    document.dispatchEvent(new CustomEvent("rice:local", { detail: copia(r) }));
    return r;
  }

  function quitarLocal() {
    try { localStorage.removeItem(CLAVE_LOCAL); } catch (e) { /* no storage */ }
    aplicar(servidor);
    document.dispatchEvent(new CustomEvent("rice:local", { detail: null }));
  }

  // ---- page parts ----

  function barra() {
    var nav = document.querySelector(".rice-barra");
    var reserva = document.querySelector(".rb-reserva");
    if (!nav || !reserva) return;
    var mods = {};
    document.querySelectorAll(".rice-barra [data-mod], .rb-reserva [data-mod]").forEach(function (el) {
      mods[el.getAttribute("data-mod")] = el;
    });
    var usados = {};
    [["izq", actual.distribucion.barra_izq], ["centro", actual.distribucion.barra_centro],
      ["der", actual.distribucion.barra_der]].forEach(function (z) {
      var zona = nav.querySelector('[data-zona="' + z[0] + '"]');
      if (!zona) return;
      z[1].forEach(function (id) {
        if (mods[id]) { zona.appendChild(mods[id]); usados[id] = true; }
      });
    });
    Object.keys(mods).forEach(function (id) { if (!usados[id]) reserva.appendChild(mods[id]); });
    document.querySelectorAll(".rb-tema-nombre, [data-neo='tema']").forEach(function (el) {
      el.textContent = actual.nombre;
    });
  }

  function titulo(tarjeta) {
    var t = tarjeta.querySelector("h2, h3, small");
    var texto = t ? t.textContent : tarjeta.getAttribute("aria-label") || "ventana";
    return texto.replace(/\s+/g, " ").trim().slice(0, 48);
  }

  function recompensa(titulo) {
    var h = 0;
    for (var i = 0; i < titulo.length; i++) h = (h * 31 + titulo.charCodeAt(i)) % 4294967296;
    return "$" + ((h % 90) + 10).toLocaleString("es-MX") + ",000";
  }

  function decoraciones() {
    var deco = actual.distribucion.decoracion;
    if (deco === "ninguna" && !actual.efectos.cinta) return;
    var n = 0;
    document.querySelectorAll(".contenido .tarjeta").forEach(function (tarjeta) {
      n++;
      if (tarjeta.closest("dialog, .cobro-qr, .recibo")) return;
      var nombre = titulo(tarjeta);
      if (deco !== "ninguna" && !tarjeta.querySelector(":scope > .rice-deco")) {
        var bar = document.createElement("div");
        bar.className = "rice-deco";
        var cartel = document.createElement("span");
        cartel.className = "rd-cartel";
        cartel.setAttribute("aria-hidden", "true");
        cartel.textContent = "SE BUSCA";
        var tt = document.createElement("span");
        tt.className = "rd-titulo";
        tt.textContent = n + ":" + nombre.toLowerCase();
        tt.title = tt.textContent;  // whole, where a narrow card shortens it
        var relleno = document.createElement("span");
        relleno.className = "rd-relleno";
        var min = document.createElement("button");
        min.type = "button";
        min.textContent = "[_]";
        min.setAttribute("data-rd", "min");
        min.setAttribute("aria-expanded", "true");
        min.setAttribute("aria-label", "Minimizar «" + nombre + "»");
        var max = document.createElement("button");
        max.type = "button";
        max.textContent = "[□]";
        max.setAttribute("data-rd", "max");
        max.setAttribute("aria-pressed", "false");
        max.setAttribute("aria-label", "Maximizar «" + nombre + "»");
        bar.append(cartel, tt, relleno, min, max);
        tarjeta.prepend(bar);
        var pie = document.createElement("div");
        pie.className = "rd-pie";
        pie.setAttribute("aria-hidden", "true");
        var monto = tarjeta.querySelector(".kpi strong, .monto-grande");
        pie.textContent = "Recompensa " + (monto ? monto.textContent.trim() : recompensa(nombre)) + " · pago vía CoDi";
        tarjeta.append(pie);
      }
      if (actual.efectos.cinta && !tarjeta.querySelector(":scope > .rice-cinta")) {
        var cinta = document.createElement("span");
        cinta.className = "rice-cinta";
        tarjeta.prepend(cinta);
      }
    });
  }

  function refrescar() {
    barra();
    decoraciones();
    stickers();
    mascotaRefrescar();
    tablero();
  }

  function reloj() {
    var texto = new Date().toLocaleString("es-MX", {
      timeZone: "America/Mexico_City", weekday: "short", day: "numeric", month: "short",
      hour: "2-digit", minute: "2-digit", hour12: false,
    });
    document.querySelectorAll(".rb-reloj").forEach(function (el) { el.textContent = texto; });
  }

  // ---- the palette ----

  var presetsLista = null;
  function presets() {
    if (presetsLista) return presetsLista;
    presetsLista = fetch("/estilo/presets.json", { headers: { Accept: "application/json" } })
      .then(function (r) { return r.ok ? r.json() : []; })
      .catch(function () { return []; });
    return presetsLista;
  }

  var paleta = null, entrada = null, lista = null, comandos = [], vistos = [], elegido = 0;

  function plano(s) {
    return s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
  }

  function cambio(f) {
    return function () {
      var t = copia(actual);
      f(t);
      guardarLocal(t);
    };
  }

  function armarComandos(lista_presets) {
    var c = [];
    var org = document.body.getAttribute("data-org") || "";
    lista_presets.forEach(function (p) {
      c.push({ tipo: "estilo", texto: p.nombre, desc: p.descripcion, muestra: p.muestra, hacer: function () {
        var t = copia(p.tema);
        t.nombre = p.nombre;
        guardarLocal(t);
        aviso("Estilo «" + p.nombre + "» en este navegador · Ctrl+K → «usar el del negocio» para volver", "ok", 5000);
      } });
    });
    c.push({ tipo: "estilo", texto: "Usar el del negocio", desc: "quitar el estilo de este navegador", hacer: function () {
      quitarLocal();
      aviso("Volviste al estilo del negocio", "ok", 3000);
    } });
    if (org) {
      c.push({ tipo: "abrir", texto: "Editor de estilo", desc: "personalizar colores, barra, sprites…", hacer: function () {
        location.href = "/o/" + org + "/estilo";
      } });
      c.push({ tipo: "tablero", texto: "Acomodar fichas", desc: "mover y redimensionar el tablero", hacer: function () {
        acomodar(true);
      } });
    }
    document.querySelectorAll(".lateral .nav a").forEach(function (a) {
      c.push({ tipo: "ir", texto: a.textContent.replace(/\s+/g, " ").trim(), desc: a.title || "", hacer: function () {
        location.href = a.href;
      } });
    });
    [["lateral izquierdo", "izquierda"], ["lateral derecho", "derecha"], ["barra superior", "arriba"],
      ["dock abajo", "abajo"], ["oculto con lanzador", "oculta"]].forEach(function (x) {
      c.push({ tipo: "menú", texto: x[0], hacer: cambio(function (t) { t.distribucion.lateral = x[1]; }) });
    });
    [["barra de estado arriba", "arriba"], ["barra de estado abajo", "abajo"], ["sin barra de estado", "no"]]
      .forEach(function (x) {
        c.push({ tipo: "barra", texto: x[0], hacer: cambio(function (t) { t.distribucion.barra = x[1]; }) });
      });
    [["ventanas limpias", "ninguna"], ["títulos de ventana (tiling)", "titulo"], ["marcos ASCII", "ascii"],
      ["carteles de «Se busca»", "cartel"]].forEach(function (x) {
      c.push({ tipo: "ventanas", texto: x[0], hacer: cambio(function (t) { t.distribucion.decoracion = x[1]; }) });
    });
    c.push({ tipo: "efecto", texto: "grano de película", desc: "encender / apagar", hacer: cambio(function (t) {
      t.efectos.grano = t.efectos.grano > 0 ? 0 : 0.3;
    }) });
    c.push({ tipo: "efecto", texto: "scanlines CRT", desc: "encender / apagar", hacer: cambio(function (t) {
      t.efectos.lineas = t.efectos.lineas > 0 ? 0 : 0.4;
      if (t.efectos.lineas > 0) t.efectos.vineta = Math.max(t.efectos.vineta, 0.4);
    }) });
    c.push({ tipo: "efecto", texto: "glitch al cambiar de forma", desc: "encender / apagar", hacer: cambio(function (t) {
      t.efectos.glitch = !t.efectos.glitch;
    }) });
    [["que pasee", "pasea"], ["quieta en su esquina", "quieta"], ["ocultar", "no"]].forEach(function (x) {
      c.push({ tipo: "mascota", texto: x[0], hacer: cambio(function (t) { t.sprites.mascota = x[1]; }) });
    });
    FIGURAS.forEach(function (f) {
      c.push({ tipo: "mascota", texto: "figura: " + NOMBRES_FIGURAS[f], hacer: cambio(function (t) {
        t.sprites.figura = f;
        if (t.sprites.mascota === "no") t.sprites.mascota = "pasea";
      }) });
    });
    return c;
  }

  function pintarLista() {
    var palabras = plano(entrada.value).split(/\s+/).filter(Boolean);
    vistos = comandos.filter(function (c) {
      var texto = plano([c.tipo, c.texto, c.desc || ""].join(" "));
      return palabras.every(function (p) { return texto.indexOf(p) >= 0; });
    }).slice(0, 60);
    if (elegido >= vistos.length) elegido = 0;
    lista.textContent = "";
    vistos.forEach(function (c, i) {
      var li = document.createElement("li");
      li.setAttribute("role", "option");
      li.id = "rp-op-" + i;
      li.setAttribute("aria-selected", i === elegido ? "true" : "false");
      var tipo = document.createElement("span");
      tipo.className = "rp-tipo";
      tipo.textContent = c.tipo;
      var texto = document.createElement("span");
      texto.className = "rp-texto";
      texto.textContent = c.texto + (c.desc ? " — " + c.desc : "");
      li.append(tipo, texto);
      if (c.muestra) {
        var m = document.createElement("span");
        m.className = "rp-muestra";
        c.muestra.forEach(function (col) {
          var i2 = document.createElement("i");
          i2.style.background = col;
          m.append(i2);
        });
        li.append(m);
      }
      li.addEventListener("click", function () { elegido = i; ejecutar(); });
      lista.append(li);
    });
    entrada.setAttribute("aria-activedescendant", vistos.length ? "rp-op-" + elegido : "");
  }

  function ejecutar() {
    var c = vistos[elegido];
    cerrarPaleta();
    if (c) c.hacer();
  }

  function crearPaleta() {
    paleta = document.createElement("dialog");
    paleta.className = "rice-paleta";
    paleta.setAttribute("aria-label", "Paleta de comandos");
    var cab = document.createElement("div");
    cab.className = "rp-cabeza";
    var signo = document.createElement("span");
    signo.textContent = "❯";
    signo.setAttribute("aria-hidden", "true");
    entrada = document.createElement("input");
    entrada.setAttribute("role", "combobox");
    entrada.setAttribute("aria-label", "Escribe un comando o un estilo");
    entrada.setAttribute("aria-controls", "rp-lista");
    entrada.setAttribute("aria-expanded", "true");
    entrada.placeholder = "estilo, ir, efecto, mascota…";
    entrada.spellcheck = false;
    entrada.autocomplete = "off";
    cab.append(signo, entrada);
    lista = document.createElement("ul");
    lista.id = "rp-lista";
    lista.setAttribute("role", "listbox");
    lista.setAttribute("aria-label", "Comandos");
    var pie = document.createElement("p");
    pie.className = "rp-pie";
    pie.textContent = "↑↓ elegir · Enter aplicar · Esc cerrar · los estilos se prueban sólo en este navegador";
    paleta.append(cab, lista, pie);
    document.body.append(paleta);
    entrada.addEventListener("input", function () { elegido = 0; pintarLista(); });
    entrada.addEventListener("keydown", function (e) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        if (!vistos.length) return;
        elegido = (elegido + (e.key === "ArrowDown" ? 1 : vistos.length - 1)) % vistos.length;
        pintarLista();
      } else if (e.key === "Enter") {
        e.preventDefault();
        ejecutar();
      }
    });
    paleta.addEventListener("click", function (e) { if (e.target === paleta) cerrarPaleta(); });
  }

  function abrirPaleta(texto) {
    if (!paleta) crearPaleta();
    entrada.value = texto || "";
    elegido = 0;
    comandos = armarComandos([]);
    pintarLista();
    if (!paleta.open) paleta.showModal();
    entrada.focus();
    presets().then(function (p) {
      comandos = armarComandos(p);
      if (paleta.open) pintarLista();
    });
  }

  function cerrarPaleta() {
    if (paleta && paleta.open) paleta.close();
  }

  // ---- sprites: the sheet, stickers and the mascot ----

  var SVGNS = "http://www.w3.org/2000/svg";
  var FIGURAS_DATOS = {
    zabi: {
      nombre: "Zabí", quieta: ["zabi-0", "zabi-0", "zabi-1", "zabi-1"], parpadeo: "zabi-parpadeo",
      paso: ["zabi-paso-0", "zabi-paso-1"], forma: ["zabi-1", "zabi-hex", "zabi-estrella", "zabi-estrella", "zabi-hex", "zabi-0"],
    },
    onda: {
      nombre: "Onda", quieta: ["onda-0", "onda-1", "onda-2", "onda-1"], parpadeo: "onda-parpadeo",
      paso: ["onda-0", "onda-2"], forma: ["onda-1", "onda-2", "onda-0", "onda-2", "onda-1", "onda-0"],
    },
    gaviota: {
      nombre: "Gaviota", quieta: ["gaviota-0", "gaviota-0", "gaviota-0", "gaviota-1"], parpadeo: "gaviota-1",
      paso: ["gaviota-0", "gaviota-1"],
      forma: ["gaviota-vuelo-0", "gaviota-vuelo-1", "gaviota-vuelo-0", "gaviota-vuelo-1", "gaviota-0"],
    },
  };
  var FRASES_MASCOTA = ["¡Cobra sin comisión!", "CoDi: $0 por transacción", "¿Ya probaste Ctrl+K?", "Cambio de forma… ✦",
    "sudo cobrar --ya", "Mi estilo, mis reglas", "Arrástrame a otro estilo"];

  function cargarHoja() {
    fetch("/static/sprites/rice-sprites.svg?v=" + encodeURIComponent(V))
      .then(function (r) { return r.ok ? r.text() : ""; })
      .then(function (texto) {
        if (texto.trim().slice(0, 4) !== "<svg" || document.getElementById("rice-hoja")) return;
        var hoja = document.createElement("div");
        hoja.id = "rice-hoja";
        hoja.setAttribute("aria-hidden", "true");
        // Kept out of sight rather than display:none, which would stop the
        // symbols' gradients from painting.
        hoja.style.cssText = "position:absolute;width:0;height:0;overflow:hidden";
        hoja.innerHTML = texto; // our own static file, never text a user typed
        document.body.prepend(hoja);
      })
      .catch(function () { /* no sheet: the sprites stay empty */ });
  }

  function simbolo(id) {
    return FIGURAS_DATOS[id] ? FIGURAS_DATOS[id].quieta[0] : id;
  }

  function crearSprite(id) {
    if (typeof id === "string" && id.slice(0, 2) === "u:") {
      var img = document.createElement("img");
      img.alt = "";
      img.decoding = "async";
      img.draggable = false;
      img.addEventListener("error", function () { img.hidden = true; });
      var org = document.body.getAttribute("data-org") || "";
      if (org) img.src = "/o/" + encodeURIComponent(org) + "/estilo/img/" + encodeURIComponent(id.slice(2));
      else img.hidden = true;
      return img;
    }
    var svg = document.createElementNS(SVGNS, "svg");
    svg.setAttribute("width", "16");
    svg.setAttribute("height", "16");
    svg.setAttribute("viewBox", "0 0 16 16");
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("focusable", "false");
    var uso = document.createElementNS(SVGNS, "use");
    uso.setAttribute("href", "#sp-" + simbolo(id));
    svg.appendChild(uso);
    return svg;
  }

  // Stickers. While editing is on, `alCambiarStickers` receives every change
  // as a whole new list; the page applies it, which redraws the layers.
  var alCambiarStickers = null;

  function capasStickers() {
    var pantalla = document.querySelector("body > .rice-stickers");
    if (!pantalla) {
      pantalla = document.createElement("div");
      pantalla.className = "rice-stickers";
      document.body.append(pantalla);
    }
    var tablero = null;
    var contenido = document.getElementById("contenido");
    if (contenido && esTablero()) {
      tablero = contenido.querySelector(":scope > .rice-stickers-tablero");
      if (!tablero) {
        tablero = document.createElement("div");
        tablero.className = "rice-stickers-tablero";
        contenido.append(tablero);
      }
    }
    return { pantalla: pantalla, tablero: tablero };
  }

  function stickers() {
    var capas = capasStickers();
    var editando = !!alCambiarStickers;
    [capas.pantalla, capas.tablero].forEach(function (capa) {
      if (!capa) return;
      capa.textContent = "";
      capa.classList.toggle("editando", editando);
      if (editando) capa.removeAttribute("aria-hidden");
      else capa.setAttribute("aria-hidden", "true");
    });
    actual.sprites.colocados.forEach(function (s, i) {
      var capa = s.capa === "tablero" ? capas.tablero : capas.pantalla;
      if (!capa) return;
      var el = document.createElement("div");
      el.className = "rice-sticker";
      el.setAttribute("data-i", String(i));
      el.setAttribute("data-anim", s.anim);
      el.style.setProperty("--x", String(s.x));
      el.style.setProperty("--y", String(s.y));
      el.style.setProperty("--t", String(s.t));
      el.style.setProperty("--r", String(s.r));
      el.append(crearSprite(s.s));
      if (editando) {
        el.tabIndex = 0;
        el.setAttribute("role", "button");
        el.setAttribute("aria-label", "Sticker " + s.s + ": flechas para mover, + y − para el tamaño, R para girar, Supr para quitar");
        el.addEventListener("pointerdown", arrastrarSticker);
        el.addEventListener("keydown", teclaSticker);
      }
      capa.append(el);
    });
  }

  // `cambio` null removes the sticker.
  function cambiarSticker(i, cambio) {
    var lista = copia(actual.sprites.colocados);
    if (!alCambiarStickers || i < 0 || i >= lista.length) return;
    if (cambio === null) lista.splice(i, 1);
    else Object.keys(cambio).forEach(function (k) { lista[i][k] = cambio[k]; });
    alCambiarStickers(lista);
  }

  function arrastrarSticker(e) {
    if (e.button !== 0) return;
    var el = e.currentTarget, capa = el.parentNode, i = Number(el.getAttribute("data-i"));
    e.preventDefault();
    el.focus({ preventScroll: true });
    el.setPointerCapture(e.pointerId);
    var pos = null;
    function mover(ev) {
      var r = capa.getBoundingClientRect();
      if (!r.width || !r.height) return;
      pos = {
        x: Math.min(100, Math.max(0, (ev.clientX - r.left) / r.width * 100)),
        y: Math.min(100, Math.max(0, (ev.clientY - r.top) / r.height * 100)),
      };
      el.style.setProperty("--x", String(pos.x));
      el.style.setProperty("--y", String(pos.y));
    }
    function soltar() {
      el.removeEventListener("pointermove", mover);
      el.removeEventListener("pointerup", soltar);
      el.removeEventListener("pointercancel", soltar);
      if (pos) cambiarSticker(i, { x: Math.round(pos.x * 10) / 10, y: Math.round(pos.y * 10) / 10 });
    }
    el.addEventListener("pointermove", mover);
    el.addEventListener("pointerup", soltar);
    el.addEventListener("pointercancel", soltar);
  }

  function teclaSticker(e) {
    var i = Number(e.currentTarget.getAttribute("data-i"));
    var s = actual.sprites.colocados[i];
    if (!s || e.ctrlKey || e.metaKey || e.altKey) return;
    var paso = e.shiftKey ? 5 : 1;
    var cambio;
    switch (e.key) {
      case "ArrowLeft": cambio = { x: s.x - paso }; break;
      case "ArrowRight": cambio = { x: s.x + paso }; break;
      case "ArrowUp": cambio = { y: s.y - paso }; break;
      case "ArrowDown": cambio = { y: s.y + paso }; break;
      case "+": case "=": cambio = { t: s.t + 8 }; break;
      case "-": cambio = { t: s.t - 8 }; break;
      case "r": cambio = { r: s.r + 15 }; break;
      case "R": cambio = { r: s.r - 15 }; break;
      case "Delete": case "Backspace": cambio = null; break;
      default: return;
    }
    e.preventDefault();
    cambiarSticker(i, cambio);
    requestAnimationFrame(function () {
      var otro = document.querySelector('.rice-sticker[data-i="' + i + '"]');
      if (otro) otro.focus();
    });
  }

  function stickersEditar(si, alCambiar) {
    alCambiarStickers = si && typeof alCambiar === "function" ? alCambiar : null;
    stickers();
  }

  // The mascot: its element, figure, position and the frame counters.
  var mascota = { el: null, figura: null, x: 0, dir: -1, pausa: 0, forma: -1, tic: 0 };

  function cuadro(frame) {
    var uso = mascota.el && mascota.el.querySelector("use");
    if (uso) uso.setAttribute("href", "#sp-" + frame);
  }

  function colocarMascota() {
    var b = mascota.el;
    if (!b) return;
    var esquina = actual.sprites.esquina, quieta = actual.sprites.mascota === "quieta";
    b.classList.toggle("arriba", quieta && esquina.indexOf("arriba") === 0);
    if (quieta || movimientoReducido()) {
      var izquierda = /izquierda$/.test(esquina);
      mascota.x = izquierda ? 18 : window.innerWidth - 74;
      if (izquierda && actual.distribucion.lateral === "izquierda" && window.innerWidth > 860) {
        mascota.x = actual.distribucion.ancho_lateral + 18;
      }
    }
    b.style.setProperty("--mx", Math.round(mascota.x) + "px");
  }

  function mascotaRefrescar() {
    var figura = actual.sprites.figura;
    document.querySelectorAll(".rb-mini").forEach(function (el) {
      el.textContent = "";
      el.append(crearSprite(figura));
    });
    if (actual.sprites.mascota === "no") {
      if (mascota.el) mascota.el.remove();
      mascota.el = null;
      mascota.figura = null;
      return;
    }
    if (!mascota.el || mascota.figura !== figura) {
      if (mascota.el) mascota.el.remove();
      var b = document.createElement("button");
      b.type = "button";
      b.className = "rice-mascota";
      var nombre = FIGURAS_DATOS[figura] ? FIGURAS_DATOS[figura].nombre : "propia";
      b.setAttribute("aria-label", "Mascota " + nombre + " (decorativa): tócala");
      b.append(crearSprite(figura));
      b.addEventListener("click", function () {
        celebrar(FRASES_MASCOTA[Math.floor(Math.random() * FRASES_MASCOTA.length)]);
      });
      document.body.append(b);
      mascota.el = b;
      mascota.figura = figura;
      mascota.x = 0.8 * window.innerWidth;
      mascota.dir = -1;
      mascota.pausa = 0;
      mascota.forma = -1;
    }
    colocarMascota();
  }

  // What a tap may be meant for: the mascot lets it through to these.
  var CONTROLES = "a[href], button, input, select, textarea, label, summary, [role=button], [role=link], " +
    "[role=checkbox], [role=tab], [role=option], [role=menuitem], [tabindex]:not([tabindex=\"-1\"]), [contenteditable], [onclick], [draggable=true]";

  // The mascot takes no pointer events (rice.css): a click on its box that
  // reached no control is a tap on the mascot. Its own button's click (the
  // keyboard) is handled by its listener.
  function tocarMascota(e) {
    var b = mascota.el;
    if (!b || e.button !== 0 || b.contains(e.target)) return;
    var c = b.getBoundingClientRect();
    if (e.clientX < c.left || e.clientX >= c.right || e.clientY < c.top || e.clientY >= c.bottom) return;
    if (e.target.closest && e.target.closest(CONTROLES)) return;
    b.click();
  }

  function celebrar(texto) {
    var b = mascota.el;
    if (!b) return;
    var vieja = b.querySelector(".rice-burbuja");
    if (vieja) vieja.remove();
    var burbuja = document.createElement("span");
    burbuja.className = "rice-burbuja";
    burbuja.textContent = texto;
    b.append(burbuja);
    setTimeout(function () { burbuja.remove(); }, 2600);
    if (movimientoReducido()) return;
    if (FIGURAS_DATOS[mascota.figura]) mascota.forma = 0;
    mascota.pausa = 8;
    b.classList.remove("salta");
    void b.offsetWidth;
    b.classList.add("salta");
  }

  // A page nobody touches rests after a few seconds: the decorations that
  // move by themselves stop (rice.css) and so does the mascot, since without
  // a GPU the processor draws each of their frames. A touch, a key, the
  // pointer or a payment wakes them. A test may shorten the delay
  // (window.brenvoliTiempos, set before the page's scripts run).
  var REPOSO_MS = (window.brenvoliTiempos && window.brenvoliTiempos.reposo) || 4000;
  var reposo = { hasta: 0, temporizador: null, latidos: null };
  function despertar() {
    var ahora = Date.now();
    // The pointer moves many times a second: the timer is set again at most
    // every quarter second.
    if (ahora < reposo.hasta - REPOSO_MS + 250) return;
    reposo.hasta = ahora + REPOSO_MS;
    if (enReposo() || !reposo.latidos) latir(true);
    document.documentElement.classList.remove("rice-reposo");
    clearTimeout(reposo.temporizador);
    reposo.temporizador = setTimeout(function () {
      document.documentElement.classList.add("rice-reposo");
      latir(false);
    }, REPOSO_MS);
  }
  // Awake, the heartbeat moves the mascot seven times a second; at rest it
  // only keeps the clock, every 50 beats as when awake: a timer that wakes
  // the page that often costs the processor even when it draws nothing.
  function latir(despierto) {
    clearInterval(reposo.latidos);
    reposo.latidos = despierto ? setInterval(latido, 140) : setInterval(reloj, 50 * 140);
  }
  function enReposo() {
    return document.documentElement.classList.contains("rice-reposo");
  }

  // Every 140 ms: the clock now and then, the mini mascot and the mascot.
  function latido() {
    var tic = ++mascota.tic;
    if (tic % 50 === 0) reloj();
    if (document.hidden || enReposo()) return;
    var reducido = movimientoReducido();
    var fig = FIGURAS_DATOS[actual.sprites.figura];
    if (fig && !reducido && tic % 3 === 0) {
      var mini = fig.quieta[(tic / 3) % fig.quieta.length];
      document.querySelectorAll(".rb-mini use").forEach(function (u) { u.setAttribute("href", "#sp-" + mini); });
    }
    if (!mascota.el || !fig) return;
    if (reducido) {
      cuadro(fig.quieta[0]);
      return;
    }
    if (mascota.forma >= 0) {
      cuadro(fig.forma[mascota.forma]);
      mascota.forma = mascota.forma + 1 < fig.forma.length ? mascota.forma + 1 : -1;
      return;
    }
    if (actual.sprites.mascota === "pasea" && mascota.pausa <= 0) {
      var max = window.innerWidth - 70;
      mascota.x += 5 * mascota.dir;
      if (mascota.x < 10 || mascota.x > max) {
        mascota.dir = -mascota.dir;
        mascota.x = Math.min(max, Math.max(10, mascota.x));
      }
      mascota.el.classList.toggle("izq", mascota.dir < 0);
      mascota.el.style.setProperty("--mx", Math.round(mascota.x) + "px");
      cuadro(fig.paso[tic % fig.paso.length]);
      if (Math.random() < 0.015) mascota.pausa = 20 + Math.floor(Math.random() * 40);
      return;
    }
    if (mascota.pausa > 0) mascota.pausa--;
    if (Math.random() < 0.03) cuadro(fig.parpadeo);
    else if (Math.random() < 0.004) mascota.forma = 0;
    else if (tic % 3 === 0) cuadro(fig.quieta[(tic / 3) % fig.quieta.length]);
  }

  // ---- the dashboard mosaic ----

  var FICHAS_FABRICA = {
    "kpi-0": { x: 0, y: 0, w: 3, h: 3 }, "kpi-1": { x: 3, y: 0, w: 3, h: 3 }, "kpi-2": { x: 6, y: 0, w: 3, h: 3 },
    "kpi-3": { x: 9, y: 0, w: 3, h: 3 }, "neofetch": { x: 7, y: 3, w: 5, h: 7 }, "bitacora": { x: 0, y: 3, w: 7, h: 13 },
    "codi": { x: 7, y: 3, w: 5, h: 6 }, "semana": { x: 7, y: 9, w: 5, h: 6 }, "modulos": { x: 0, y: 16, w: 12, h: 6 },
  };
  var FICHA_OTRA = { x: 0, y: 40, w: 12, h: 6 };
  var mosaico = null, acomodando = false, posiciones = {}, barraAcomodar = null;

  function esTablero() {
    return document.body.getAttribute("data-modulo") === "tablero";
  }

  function fichas() {
    return mosaico ? Array.prototype.slice.call(mosaico.querySelectorAll("[data-ficha]")) : [];
  }

  function prepararMosaico() {
    if (mosaico) return mosaico;
    var kpis = document.getElementById("kpis");
    if (!kpis || !kpis.parentNode) return null;
    mosaico = document.createElement("div");
    mosaico.className = "rice-mosaico";
    kpis.parentNode.insertBefore(mosaico, kpis);
    var siguientes = [];
    for (var n = mosaico.nextElementSibling; n; n = n.nextElementSibling) siguientes.push(n);
    siguientes.forEach(function (el) {
      if (/^(SCRIPT|TEMPLATE|DIALOG)$/.test(el.tagName) || el.classList.contains("rice-stickers-tablero")) return;
      mosaico.append(el);
    });
    Array.prototype.forEach.call(kpis.children, function (c, i) {
      if (!c.hasAttribute("data-ficha")) c.setAttribute("data-ficha", "kpi-" + i);
    });
    kpis.classList.add("rice-envoltura");
    var otras = 0;
    // Grids and stacks only group tiles: inside the mosaic they step aside
    // (display: contents) and their cards become the tiles.
    function recorrer(el) {
      if (el === kpis) return;
      if (el.matches(".rejilla, .rejilla-2, .rejilla-3, .pila")) {
        el.classList.add("rice-envoltura");
        Array.prototype.forEach.call(el.children, recorrer);
        return;
      }
      if (el.hasAttribute("data-ficha")) return;
      var id;
      if (el.id === "bitacora" || el.querySelector("#bitacora")) id = "bitacora";
      else if (el.id === "semana" || el.querySelector("#semana")) id = "semana";
      else if (el.querySelector(".lista-codi")) id = "codi";
      else if (el.querySelector(".giros")) id = "modulos";
      else id = "ficha-" + otras++;
      el.setAttribute("data-ficha", id);
    }
    Array.prototype.forEach.call(mosaico.children, recorrer);
    return mosaico;
  }

  function neofetch() {
    var plantilla = document.getElementById("rice-neofetch");
    if (!plantilla) return;
    var existente = document.querySelector('#contenido [data-ficha="neofetch"]');
    if (!actual.tablero.neofetch) {
      if (existente) existente.remove();
      delete posiciones.neofetch;
      return;
    }
    if (existente) return;
    var modelo = plantilla.content.querySelector('[data-ficha="neofetch"]');
    if (!modelo) return;
    var tarjeta = modelo.cloneNode(true);
    var hoy = document.querySelector('[data-kpi="hoy"]');
    var neoHoy = tarjeta.querySelector('[data-neo="hoy"]');
    if (hoy && neoHoy) neoHoy.textContent = hoy.textContent;
    var neoTema = tarjeta.querySelector('[data-neo="tema"]');
    if (neoTema) neoTema.textContent = actual.nombre;
    if (mosaico) {
      mosaico.append(tarjeta);
    } else {
      var kpis = document.getElementById("kpis");
      if (kpis) kpis.after(tarjeta);
    }
  }

  function solapan(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }

  // Floats every tile up as far as it goes, pushing down what it lands on;
  // `fija` (a tile id, or null) stays where it was put and is placed first.
  function compactar(fija) {
    var orden = Object.keys(posiciones).map(function (id, i) { return { id: id, i: i }; });
    orden.sort(function (a, b) {
      if (a.id === fija) return -1;
      if (b.id === fija) return 1;
      var p = posiciones[a.id], q = posiciones[b.id];
      return p.y - q.y || p.x - q.x || a.i - b.i;
    });
    var puestas = [];
    var choca = function (p) { return puestas.some(function (q) { return solapan(p, q); }); };
    orden.forEach(function (o) {
      var p = posiciones[o.id];
      if (o.id !== fija) {
        while (p.y > 0) {
          p.y--;
          if (choca(p)) { p.y++; break; }
        }
      }
      while (choca(p)) p.y++;
      puestas.push(p);
    });
  }

  function pintarPosiciones() {
    fichas().forEach(function (el) {
      var p = posiciones[el.getAttribute("data-ficha")];
      if (!p) return;
      el.style.setProperty("--fx", String(p.x + 1));
      el.style.setProperty("--fy", String(p.y + 1));
      el.style.setProperty("--fw", String(p.w));
      el.style.setProperty("--fh", String(p.h));
      el.style.setProperty("--fo", String(p.y * 12 + p.x));
    });
  }

  function posicionesDeFabrica() {
    posiciones = {};
    fichas().forEach(function (el) {
      var id = el.getAttribute("data-ficha");
      posiciones[id] = copia(FICHAS_FABRICA[id] || FICHA_OTRA);
    });
    compactar(null);
  }

  function posicionesDelTema() {
    posiciones = {};
    fichas().forEach(function (el) {
      var id = el.getAttribute("data-ficha");
      posiciones[id] = copia(actual.tablero.fichas[id] || FICHAS_FABRICA[id] || FICHA_OTRA);
    });
    compactar(null);
  }

  function tablero() {
    if (!esTablero()) return;
    var activo = actual.tablero.mosaico || acomodando;
    if (activo) prepararMosaico();
    neofetch();
    if (!mosaico) return;
    mosaico.classList.toggle("activo", activo);
    if (!acomodando) {
      posicionesDelTema();
      pintarPosiciones();
    } else {
      fichas().forEach(function (el) {
        var id = el.getAttribute("data-ficha");
        if (!posiciones[id]) posiciones[id] = copia(FICHAS_FABRICA[id] || FICHA_OTRA);
      });
      pintarPosiciones();
    }
  }

  function acotarEntero(v, min, max) {
    return Math.min(max, Math.max(min, v));
  }

  function arrastrarFicha(e) {
    if (e.button !== 0 || !acomodando) return;
    var el = e.currentTarget, id = el.getAttribute("data-ficha"), p = posiciones[id];
    if (!p) return;
    var inicio = copia(p);
    var redimensionar = e.target.classList && e.target.classList.contains("rice-asa");
    var hueco = parseFloat(getComputedStyle(mosaico).columnGap) || 0;
    var columna = (mosaico.getBoundingClientRect().width - 11 * hueco) / 12 + hueco;
    var fila = Math.max(1, (el.getBoundingClientRect().height + hueco) / p.h);
    var x0 = e.clientX, y0 = e.clientY;
    e.preventDefault();
    el.focus({ preventScroll: true });
    el.setPointerCapture(e.pointerId);
    function mover(ev) {
      var dx = Math.round((ev.clientX - x0) / columna), dy = Math.round((ev.clientY - y0) / fila);
      if (redimensionar) {
        p.w = acotarEntero(inicio.w + dx, 1, 12 - p.x);
        p.h = acotarEntero(inicio.h + dy, 1, 24);
      } else {
        p.x = acotarEntero(inicio.x + dx, 0, 12 - p.w);
        p.y = acotarEntero(inicio.y + dy, 0, 80);
      }
      pintarPosiciones();
    }
    function soltar() {
      el.removeEventListener("pointermove", mover);
      el.removeEventListener("pointerup", soltar);
      el.removeEventListener("pointercancel", soltar);
      compactar(id);
      pintarPosiciones();
    }
    el.addEventListener("pointermove", mover);
    el.addEventListener("pointerup", soltar);
    el.addEventListener("pointercancel", soltar);
  }

  function anunciar(texto) {
    var vivo = barraAcomodar && barraAcomodar.querySelector(".rice-acomodar-vivo");
    if (vivo) vivo.textContent = texto;
  }

  function teclaFicha(e) {
    if (!e.altKey || !acomodando) return;
    var d = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[e.key];
    if (!d) return;
    e.preventDefault();
    var id = e.currentTarget.getAttribute("data-ficha"), p = posiciones[id];
    if (!p) return;
    if (e.shiftKey) {
      p.w = acotarEntero(p.w + d[0], 1, 12 - p.x);
      p.h = acotarEntero(p.h + d[1], 1, 24);
    } else {
      p.x = acotarEntero(p.x + d[0], 0, 12 - p.w);
      p.y = Math.max(0, p.y + d[1]);
    }
    compactar(id);
    pintarPosiciones();
    anunciar(id + ": columna " + (p.x + 1) + ", fila " + (p.y + 1) + ", " + p.w + " de ancho por " + p.h + " de alto");
  }

  function boton(texto, accion) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "btn btn-chico btn-secundario";
    b.textContent = texto;
    b.addEventListener("click", accion);
    return b;
  }

  function guardarFichasNegocio(e) {
    var b = e.currentTarget;
    var org = document.body.getAttribute("data-org") || "";
    if (!org || !window.Brenvoli) return;
    var fichasGuardadas = copia(posiciones);
    var t = copia(servidor);
    t.tablero.mosaico = true;
    t.tablero.fichas = fichasGuardadas;
    b.disabled = true;
    Brenvoli.post("/o/" + encodeURIComponent(org) + "/estilo", { tema: t }).then(function (r) {
      b.disabled = false;
      if (!r || r.ok !== true) {
        aviso((r && r.error) || "No se pudo guardar", "error");
        return;
      }
      servidor = sanear(r.tema, servidor);
      var loc = leerLocal();
      acomodar(false);
      if (loc) {
        loc.tablero = loc.tablero || {};
        loc.tablero.mosaico = true;
        loc.tablero.fichas = fichasGuardadas;
        guardarLocal(loc);
      } else {
        aplicar(servidor, { animar: false });
      }
      aviso("Tablero acomodado para todo el negocio", "pago");
    }).catch(function () {
      b.disabled = false;
      aviso("No se pudo guardar", "error");
    });
  }

  function guardarFichasNavegador() {
    var t = copia(actual);
    t.tablero.mosaico = true;
    t.tablero.fichas = copia(posiciones);
    // A browser that refuses to keep it leaves the arranging open (its notice
    // comes from guardarLocal).
    if (!guardarLocal(t)) return;
    acomodar(false);
    aviso("Tablero acomodado en este navegador", "pago");
  }

  function acomodar(si) {
    if (si) {
      if (!esTablero()) {
        var org = document.body.getAttribute("data-org") || "";
        if (org) location.href = "/o/" + encodeURIComponent(org) + "?acomodar=1";
        return;
      }
      if (acomodando || !prepararMosaico()) return;
      acomodando = true;
      neofetch();
      posicionesDelTema();
      mosaico.classList.add("activo", "editando");
      fichas().forEach(function (el) {
        if (!el.hasAttribute("tabindex")) {
          el.tabIndex = 0;
          el.setAttribute("data-tab-puesto", "");
        }
        if (!el.hasAttribute("role")) {
          el.setAttribute("role", "group");
          el.setAttribute("data-rol-puesto", "");
        }
        el.setAttribute("aria-roledescription", "ficha movible");
        var etiqueta = document.createElement("span");
        etiqueta.className = "rice-ficha-etq";
        etiqueta.textContent = el.getAttribute("data-ficha");
        var asa = document.createElement("span");
        asa.className = "rice-asa";
        asa.setAttribute("aria-hidden", "true");
        el.append(etiqueta, asa);
        el.addEventListener("pointerdown", arrastrarFicha);
        el.addEventListener("keydown", teclaFicha);
      });
      pintarPosiciones();
      barraAcomodar = document.createElement("div");
      barraAcomodar.className = "rice-acomodar";
      barraAcomodar.setAttribute("role", "toolbar");
      barraAcomodar.setAttribute("aria-label", "Acomodar el tablero");
      var ayuda = document.createElement("p");
      ayuda.innerHTML = "✥ <strong>Acomodando el tablero.</strong> Arrastra las fichas (la esquina cambia el tamaño) o " +
        "enfócalas y usa <kbd>Alt</kbd>+<kbd>flechas</kbd>; con <kbd>Shift</kbd> cambias el tamaño.";
      var vivo = document.createElement("p");
      vivo.className = "rice-acomodar-vivo solo-lector";
      vivo.setAttribute("aria-live", "polite");
      var negocio = boton("Guardar para el negocio", guardarFichasNegocio);
      negocio.className = "btn btn-chico btn-primario";
      barraAcomodar.append(ayuda, negocio, boton("Sólo en este navegador", guardarFichasNavegador),
        boton("Posiciones de fábrica", function () { posicionesDeFabrica(); pintarPosiciones(); }),
        boton("Listo", function () { acomodar(false); }), vivo);
      mosaico.parentNode.insertBefore(barraAcomodar, mosaico);
      var primera = fichas()[0];
      if (primera) primera.focus();
      return;
    }
    if (!acomodando) return;
    acomodando = false;
    if (mosaico) mosaico.classList.remove("editando");
    fichas().forEach(function (el) {
      // A tile that scrolls keeps its own place in the Tab order (the system card).
      if (el.hasAttribute("data-tab-puesto")) {
        el.removeAttribute("tabindex");
        el.removeAttribute("data-tab-puesto");
      }
      el.removeAttribute("aria-roledescription");
      if (el.hasAttribute("data-rol-puesto")) {
        el.removeAttribute("role");
        el.removeAttribute("data-rol-puesto");
      }
      el.querySelectorAll(":scope > .rice-asa, :scope > .rice-ficha-etq").forEach(function (x) { x.remove(); });
      el.removeEventListener("pointerdown", arrastrarFicha);
      el.removeEventListener("keydown", teclaFicha);
    });
    if (barraAcomodar) barraAcomodar.remove();
    barraAcomodar = null;
    tablero();
  }

  // ---- start ----

  var local = leerLocal();
  if (local) {
    try { aplicar(local, { animar: false }); } catch (e) { actual = copia(servidor); }
  }

  function alEmpezar() {
    listo = true;
    reloj();
    despertar();
    ["pointerdown", "pointermove", "keydown", "wheel", "scroll", "touchstart", "focusin"].forEach(function (t) {
      window.addEventListener(t, despertar, { capture: true, passive: true });
    });
    refrescar();
    cargarHoja();
    window.addEventListener("resize", colocarMascota);
    document.addEventListener("click", tocarMascota);
    // Where the menu is a bar across the page, its height is what the page's
    // scroll padding keeps clear (rice.css).
    var lateral = document.querySelector(".lateral");
    if (lateral && window.ResizeObserver) {
      new ResizeObserver(function () {
        document.documentElement.style.setProperty("--rice-menu-alto", lateral.offsetHeight + "px");
      }).observe(lateral);
    }
    if (document.documentElement.classList.contains("metamorfosis")) glitch();
    if (esTablero() && new URLSearchParams(location.search).has("acomodar")) {
      history.replaceState(history.state, "", location.pathname + location.hash);
      acomodar(true);
    }
    if (window.Transformacion) {
      ["metamorfosis", "escamas"].forEach(function (k) {
        var original = Transformacion[k];
        if (typeof original !== "function") return;
        Transformacion[k] = function () { glitch(); return original.apply(this, arguments); };
      });
    }
    document.addEventListener("click", function (e) {
      var rd = e.target.closest && e.target.closest("[data-rd]");
      if (rd) {
        var t = rd.closest(".tarjeta");
        if (rd.getAttribute("data-rd") === "min") {
          var min = t.classList.toggle("rice-min");
          rd.setAttribute("aria-expanded", min ? "false" : "true");
        } else {
          var max = t.classList.toggle("rice-max");
          rd.setAttribute("aria-pressed", max ? "true" : "false");
          if (max) rd.focus();
        }
        return;
      }
      var lanzador = document.querySelector(".rice-lanzador");
      if (lanzador && e.target.closest && e.target.closest(".rice-lanzador")) {
        var abierto = document.body.classList.toggle("rice-lanzador-abierto");
        lanzador.setAttribute("aria-expanded", abierto ? "true" : "false");
        if (abierto) {
          var primero = document.querySelector(".lateral .nav a");
          if (primero) primero.focus();
        }
        return;
      }
      if (e.target.closest && e.target.closest(".rb-tema")) {
        abrirPaleta("estilo ");
        return;
      }
      if (document.body.classList.contains("rice-lanzador-abierto") && !(e.target.closest && e.target.closest(".lateral"))) {
        document.body.classList.remove("rice-lanzador-abierto");
        if (lanzador) lanzador.setAttribute("aria-expanded", "false");
      }
    });
    document.addEventListener("keydown", function (e) {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "k" || e.key === "K")) {
        e.preventDefault();
        if (paleta && paleta.open) cerrarPaleta();
        else abrirPaleta("");
        return;
      }
      if (e.key === "Escape") {
        document.querySelectorAll(".tarjeta.rice-max").forEach(function (t) {
          t.classList.remove("rice-max");
          var b = t.querySelector("[data-rd='max']");
          if (b) b.setAttribute("aria-pressed", "false");
        });
        if (document.body.classList.contains("rice-lanzador-abierto")) {
          document.body.classList.remove("rice-lanzador-abierto");
          var l = document.querySelector(".rice-lanzador");
          if (l) { l.setAttribute("aria-expanded", "false"); l.focus(); }
        }
      }
    });
    document.addEventListener("brenvoli:sse", function (e) {
      var textos = { abierto: "en vivo", reconectando: "reconectando…", cerrado: "sin conexión" };
      document.querySelectorAll(".rb-vivo").forEach(function (el) {
        el.setAttribute("data-estado", e.detail);
        var t = el.querySelector(".rb-vivo-txt");
        if (t) t.textContent = textos[e.detail] || e.detail;
      });
    });
    document.addEventListener("brenvoli:evento", function (e) {
      document.querySelectorAll(".rb-vivo").forEach(function (el) {
        el.classList.remove("destello");
        void el.offsetWidth;
        el.classList.add("destello");
      });
      if (e.detail && e.detail.tipo === "pago") {
        despertar();
        celebrar("¡Pago CoDi! ✓");
        document.querySelectorAll(".rb-eq").forEach(function (el) {
          el.classList.add("fiesta");
          setTimeout(function () { el.classList.remove("fiesta"); }, 3000);
        });
      }
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", alEmpezar);
  else alEmpezar();

  window.Rice = {
    actual: function () { return copia(actual); },
    servidor: function () { return copia(servidor); },
    local: leerLocal,
    fijarServidor: function (t) { servidor = sanear(t, servidor); },
    aplicar: aplicar,
    sanear: sanear,
    compilar: compilar,
    guardarLocal: guardarLocal,
    quitarLocal: quitarLocal,
    contraste: contraste,
    mezcla: mezcla,
    hex: hex,
    lum: lum,
    sobreAcento: sobreAcento,
    presets: presets,
    abrirPaleta: abrirPaleta,
    glitch: glitch,
    acomodar: acomodar,
    stickersEditar: stickersEditar,
    crearSprite: crearSprite,
    simbolo: simbolo,
    FIGURAS: copia(FIGURAS_DATOS),
    STICKERS: STICKERS.slice(),
  };
})();
