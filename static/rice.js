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
  var redondear3 = function (v) { return Math.round(v * 1000) / 1000 + 0; };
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
      if (s && esNumero(s[p[1]])) t[p[0]][p[1]] = Math.round(redondear3(acotar(s[p[1]], ENTEROS[ruta])));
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
          t: Math.round(num(e.t, [16, 256], 48)), r: Math.round(num(e.r, [-180, 180], 0)),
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
          var ent = function (x, r, d) { return esNumero(x) ? Math.round(redondear3(acotar(x, r))) : d; };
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
      v = v < 0 ? -Math.round(-v) : Math.round(v);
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
        location.href = "/o/" + org + "?acomodar=1";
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

  // ---- start ----

  var local = leerLocal();
  if (local) {
    try { aplicar(local, { animar: false }); } catch (e) { actual = copia(servidor); }
  }

  function alEmpezar() {
    listo = true;
    reloj();
    setInterval(reloj, 7000);
    refrescar();
    if (document.documentElement.classList.contains("metamorfosis")) glitch();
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
    FIGURAS: FIGURAS.slice(),
    STICKERS: STICKERS.slice(),
  };
})();
