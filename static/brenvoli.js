// Browser helpers of the signed-in pages: JSON posts and form posts carrying
// the CSRF token, starting a charge, toasts, questions, and the live events
// of the businesses open in the browser.
// Pages reach them through the global `Brenvoli`.
(function () {
  "use strict";

  var meta = document.querySelector('meta[name="csrf"]');
  var csrf = (meta && meta.getAttribute("content")) || "";
  var org = (document.body && document.body.dataset.org) || undefined;

  function quieto() {
    return !!(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
  }

  function post(url, datos) {
    return fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-CSRF": csrf },
      body: JSON.stringify(datos || {}),
      credentials: "same-origin",
    }).then(function (r) {
      var tipo = r.headers.get("content-type") || "";
      if (tipo.indexOf("json") !== -1) return r.json();
      return { ok: r.ok, error: r.ok ? "" : "Error " + r.status };
    });
  }

  // The page at `url` as the server draws it now, parsed, so that a page
  // can redraw a part of itself in place; rejects when it cannot be had.
  function pagina(url) {
    return fetch(url, { credentials: "same-origin", headers: { Accept: "text/html" } })
      .then(function (r) {
        if (!r.ok) throw new Error("HTTP " + r.status);
        return r.text();
      })
      .then(function (html) { return new DOMParser().parseFromString(html, "text/html"); });
  }

  // Toasts. None takes a tap meant for the page: only its close control
  // takes the pointer (brenvoli.css). The live events of one charge (created,
  // paid, its receipt, what it paid) are told in one toast, a line each; and
  // only the newest few show, the others counted above them, so that a phone
  // keeps its screen.
  var LINEAS_POR_AVISO = 3;
  function avisosALaVista() {
    return window.matchMedia && window.matchMedia("(max-width: 520px)").matches ? 2 : 3;
  }

  // The charge of the live event being told: the stream's code hands a toast
  // only its text, just after announcing the event in the page.
  var cobroDelEvento = null;
  document.addEventListener("brenvoli:evento", function (e) {
    cobroDelEvento = (e.detail && e.detail.cobro_id) || null;
    Promise.resolve().then(function () { cobroDelEvento = null; });
  });

  function plegarAvisos(caja) {
    var vivos = [].slice.call(caja.querySelectorAll(".aviso:not(.sale)"));
    var ocultos = Math.max(0, vivos.length - avisosALaVista());
    vivos.forEach(function (el, i) { el.classList.toggle("plegado", i < ocultos); });
    var mas = caja.querySelector(".avisos-mas");
    if (!ocultos) {
      if (mas) mas.parentNode.removeChild(mas);
      return;
    }
    if (!mas) {
      mas = document.createElement("p");
      mas.className = "avisos-mas";
      caja.insertBefore(mas, caja.firstChild);
    }
    mas.textContent = "+" + ocultos + (ocultos === 1 ? " aviso más" : " avisos más");
  }

  function aviso(texto, tipo, ms) {
    tipo = tipo || "info";
    ms = ms || 6000;
    var caja = document.getElementById("avisos");
    if (!caja) return;
    var cobro = cobroDelEvento;
    var el = null;
    if (cobro) {
      el = [].filter.call(caja.querySelectorAll(".aviso:not(.sale)"), function (x) {
        return x.dataset.cobro === cobro;
      })[0] || null;
    }
    if (el) return el.sumar(texto, tipo, ms);

    el = document.createElement("div");
    el.className = "aviso";
    if (cobro) el.dataset.cobro = cobro;
    var cuerpo = document.createElement("div");
    cuerpo.className = "aviso-cuerpo";
    var cerrar = document.createElement("button");
    cerrar.type = "button";
    cerrar.className = "aviso-cerrar";
    cerrar.setAttribute("aria-label", "Cerrar aviso");
    cerrar.textContent = "×";
    var vida = document.createElement("span");
    vida.className = "vida";
    vida.setAttribute("aria-hidden", "true");
    el.appendChild(cuerpo);
    el.appendChild(cerrar);
    el.appendChild(vida);

    var ido = false;
    var temporizador = null;
    var fin = 0;
    function quitar() {
      if (el.parentNode) el.parentNode.removeChild(el);
      plegarAvisos(caja);
    }
    function salir() {
      if (ido) return;
      ido = true;
      clearTimeout(temporizador);
      el.classList.add("sale");
      plegarAvisos(caja);
      if (quieto()) return quitar();
      el.addEventListener("animationend", function (e) {
        if (e.target === el) quitar();
      });
      setTimeout(quitar, 600);
    }
    // A line more: a payment's colour and an error's alarm stay once given,
    // and the toast lives at least as long as its newest line asks.
    el.sumar = function (linea, suTipo, suMs) {
      var p = document.createElement("p");
      p.textContent = String(linea);
      cuerpo.appendChild(p);
      while (cuerpo.children.length > LINEAS_POR_AVISO) cuerpo.removeChild(cuerpo.firstChild);
      var antes = /\bt-(\S+)/.exec(el.className);
      var rango = { error: 3, pago: 2 };
      if (!antes || (rango[suTipo] || 1) >= (rango[antes[1]] || 1)) {
        if (antes) el.classList.remove(antes[0]);
        el.classList.add("t-" + suTipo);
      }
      if (el.classList.contains("t-error")) el.setAttribute("role", "alert");
      var ahora = Date.now();
      if (ahora + suMs > fin) {
        fin = ahora + suMs;
        clearTimeout(temporizador);
        temporizador = setTimeout(salir, suMs);
        vida.style.animation = "none";
        void vida.offsetWidth;
        vida.style.animation = "";
        vida.style.animationDuration = suMs + "ms";
      }
    };
    cerrar.addEventListener("click", salir);
    el.sumar(texto, tipo, ms);
    caja.appendChild(el);
    plegarAvisos(caja);
  }

  // Asks a yes-or-no question inside the page, in place of the browser's
  // own box, which stops every script of the tab while it waits: the tab
  // holding the live stream would relay nothing meanwhile. «Aceptar» (the
  // focused button, so Enter) answers yes; «Cancelar» or Escape answers no.
  // A question whose words would make those names ambiguous (whether to
  // cancel something) names each outcome instead: `nombres` { si, no }.
  // A question whose yes destroys or cancels (`nombres.destruye`) opens on
  // the answer that keeps, so that Enter pressed to dismiss what just
  // appeared keeps; the yes then takes a deliberate Tab or tap.
  // Where the page cannot show a modal dialog, the browser's box asks.
  var preguntas = 0;
  function confirmar(texto, nombres) {
    nombres = nombres || {};
    var d = document.createElement("dialog");
    if (typeof d.showModal !== "function") return Promise.resolve(window.confirm(texto));
    var id = "pregunta-" + ++preguntas;
    d.className = "pregunta";
    d.setAttribute("role", "alertdialog");
    d.setAttribute("aria-modal", "true");
    d.setAttribute("aria-labelledby", id);
    var p = document.createElement("p");
    p.id = id;
    p.textContent = String(texto);
    var botones = document.createElement("div");
    botones.className = "pregunta-botones";
    function boton(nombre, clase, valor) {
      var b = document.createElement("button");
      b.type = "button";
      b.className = "btn " + clase;
      b.textContent = nombre;
      b.addEventListener("click", function () { d.close(valor); });
      botones.appendChild(b);
      return b;
    }
    var no = boton(nombres.no || "Cancelar", "btn-fantasma", "no");
    var si = boton(nombres.si || "Aceptar", "btn-primario", "si");
    d.appendChild(p);
    d.appendChild(botones);
    // Keys answer the question and go no further: the page's own shortcuts
    // must not act behind it. Tab stays between its two buttons.
    function tecla(e) {
      e.stopPropagation();
      if (e.type !== "keydown" || e.key !== "Tab") return;
      e.preventDefault();
      (document.activeElement === si ? no : si).focus();
    }
    ["keydown", "keyup", "keypress"].forEach(function (t) { d.addEventListener(t, tecla); });
    var antes = document.activeElement;
    return new Promise(function (responder) {
      d.addEventListener("close", function () {
        if (d.parentNode) d.parentNode.removeChild(d);
        if (antes && antes.focus && document.contains(antes)) antes.focus();
        responder(d.returnValue === "si");
      });
      document.body.appendChild(d);
      d.showModal();
      (nombres.destruye ? no : si).focus();
    });
  }

  function cobrar(datos, opciones) {
    var abrir = !(opciones === false || (opciones && opciones.abrir === false));
    if (!org) return Promise.resolve();
    return post("/o/" + encodeURIComponent(org) + "/cobros", datos).then(function (r) {
      if (!r || r.ok !== true) {
        aviso((r && r.error) || "No se pudo crear el cobro", "error", 9000);
        return r;
      }
      if (r.canal === "pn") aviso("📲 Notificación CoDi enviada al celular", "pago");
      if (abrir && r.url) location.href = r.url;
      return r;
    });
  }

  var formatoPesos = new Intl.NumberFormat("es-MX", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  function pesos(centavos) {
    return "$" + formatoPesos.format(Number(centavos) / 100);
  }

  // Form posts carry no header of their own, so the token rides in the query.
  function firmarFormularios() {
    if (!csrf) return;
    var formas = document.querySelectorAll("form");
    for (var i = 0; i < formas.length; i++) {
      var f = formas[i];
      if ((f.getAttribute("method") || "").toLowerCase() !== "post") continue;
      var accion = f.getAttribute("action") || location.pathname;
      if (accion.indexOf("csrf=") !== -1) continue;
      f.setAttribute("action", accion + (accion.indexOf("?") !== -1 ? "&" : "?") + "csrf=" + encodeURIComponent(csrf));
    }
  }

  var TIPOS = ["cobro", "pago", "cargo", "agenda", "mapa", "mesa", "inventario", "factura", "egreso", "sistema"];

  // Pages that draw live data ask to be told when events may have passed them
  // by: when the stream comes back after a drop (events sent while it was
  // down are not replayed), when the page first joins a stream that was
  // not listening yet when the server drew it, and when the page comes back
  // with Back or Forward. They redraw once from the server.
  var alVolver = [];
  function alReabrir(fn) {
    alVolver.push(fn);
  }

  // Where this page was drawn: the server had sent `numero` live events (all
  // of them drawn in it) in its process `proceso` when it began to draw it,
  // as its answer's Server-Timing says (NaN when unknown: outside a secure
  // context the browser keeps it from the page). A page drawn again from the
  // browser's cache by Back or Forward is as old as that copy: unknown.
  function puntoDibujado() {
    var punto = { numero: NaN, proceso: "" };
    try {
      var nav = performance.getEntriesByType("navigation")[0];
      if (nav && nav.type === "back_forward") return punto;
      var marcas = (nav && nav.serverTiming) || [];
      for (var i = 0; i < marcas.length; i++) {
        if (marcas[i].name === "eventos") punto.numero = Number(marcas[i].description);
        if (marcas[i].name === "proceso") punto.proceso = String(marcas[i].description);
      }
    } catch (err) {
      // no timing entries: unknown
    }
    return punto;
  }

  // What a live chip («se actualizan solos») says in its place once the
  // page's live events have stopped, by the reason the server gave.
  var DETENIDO = {
    "": "sin avisos en vivo",
    prohibido: "sin avisos en vivo: tu sesión no puede ver este negocio",
    inexistente: "sin avisos en vivo: este negocio no existe",
  };
  function mostrarVivo(detalle, motivo) {
    var chips = document.querySelectorAll(".chip.vivo");
    for (var i = 0; i < chips.length; i++) {
      var chip = chips[i];
      if (chip.dataset.vivo === undefined) chip.dataset.vivo = chip.textContent;
      if (detalle === "abierto") {
        chip.textContent = chip.dataset.vivo;
        chip.classList.remove("detenido");
      } else if (detalle === "cerrado") {
        chip.textContent = DETENIDO[motivo] || DETENIDO[""];
        chip.classList.add("detenido");
      }
    }
  }

  // The page's side of the live connection (vivo.js tells it each state
  // once, each event once, and when to redraw).
  var vista = {
    estado: function (detalle, motivo) {
      document.dispatchEvent(new CustomEvent("brenvoli:sse", { detail: detalle }));
      mostrarVivo(detalle, motivo);
    },
    // A live event, raw: handed to the page when it is of its business.
    evento: function (tipo, datos) {
      var ev;
      try {
        ev = JSON.parse(datos);
      } catch (err) {
        return;
      }
      // A stream shared with other businesses' tabs carries theirs too.
      if (ev && ev.org_id !== undefined && ev.org_id !== org) return;
      document.dispatchEvent(new CustomEvent("brenvoli:evento", { detail: ev }));
      if (!ev || !ev.mensaje) return;
      if (tipo === "pago") aviso(ev.mensaje, "pago", 8000);
      else if (!document.body.classList.contains("silencio")) aviso(ev.mensaje, tipo, 4500);
    },
    redibujar: function () {
      alVolver.forEach(function (fn) { fn(); });
    },
  };

  // Opens a stream at `ruta` for `oyente` (vivo.js's): its first event (a
  // stream of several businesses), its events with their identity, and its
  // errors. `alAbrir`: for a stream of one business, which has no first
  // event. The returned handle closes it.
  function abrirFlujo(ruta, oyente, alAbrir) {
    var fuente = new EventSource(ruta);
    fuente.addEventListener("negocios", function (e) { oyente.negocios(e.data); });
    if (alAbrir) fuente.addEventListener("open", alAbrir);
    // The browser tries a dropped stream again by itself; a refused one it
    // closes, without showing why.
    fuente.addEventListener("error", function () { oyente.error(fuente.readyState === EventSource.CLOSED, ""); });
    TIPOS.forEach(function (tipo) {
      fuente.addEventListener(tipo, function (e) { oyente.evento(tipo, e.data, e.lastEventId || ""); });
    });
    return { cerrar: function () { fuente.close(); } };
  }

  function almacenUsable() {
    try {
      localStorage.setItem("brenvoli:prueba", "1");
      localStorage.removeItem("brenvoli:prueba");
      return true;
    } catch (err) {
      return false;
    }
  }

  // A short mark of this page's session, which its token follows: a tab
  // signed in anew says so to the others without telling them the token.
  function marcaDeSesion() {
    var h = 5381;
    for (var i = 0; i < csrf.length; i++) h = ((h * 33) ^ csrf.charCodeAt(i)) >>> 0;
    return h.toString(36);
  }

  // A browser opens few connections at once to one server over HTTP/1.1, and
  // a stream holds one for good, so all the tabs of the browser share one
  // stream of every business they show (vivo.js). Without a channel between
  // tabs or storage, each page opens its business's own.
  function escuchar() {
    var Vivo = window.BrenvoliVivo;
    if (!org || !window.EventSource || !Vivo) return;
    var dibujada = puntoDibujado();
    var origen = performance.timeOrigin || Date.now() - performance.now();
    if (!window.BroadcastChannel || !almacenUsable()) {
      var sola = new Vivo.Pagina(org, vista, dibujada, origen);
      var propio = "/o/" + encodeURIComponent(org) + "/eventos";
      abrirFlujo(propio, {
        negocios: function () {},
        evento: function (tipo, datos, eid) { sola.evento(tipo, datos, eid); },
        error: function (cerrado, motivo) { sola.estado(cerrado ? "cerrado" : "reconectando", motivo); },
      }, function () { sola.estado("abierto", "", false); });
      return;
    }

    var canal = null;
    var conexion = null;
    var temporizador = null;
    var temporizadorEn = Infinity;
    // A timer already set for the same instant stays: a message or an event
    // that leaves the next tick where it was must not set a shorter timer
    // again and again (a resting page would wake at each one).
    function programar() {
      var en = conexion.proximo();
      if (temporizador !== null && en === temporizadorEn) return;
      clearTimeout(temporizador);
      temporizador = null;
      temporizadorEn = en;
      if (en < Infinity) {
        temporizador = setTimeout(function () {
          temporizador = null;
          temporizadorEn = Infinity;
          tick();
        }, Math.max(0, en - Date.now()));
      }
    }
    // Each call into the connection, then its next tick set again.
    function paso(metodo) {
      return function () {
        conexion[metodo].apply(conexion, arguments);
        programar();
      };
    }
    function tras(fn) {
      return function () {
        fn.apply(null, arguments);
        if (conexion) programar();
      };
    }
    // A message reaching a page kept in the browser's back/forward cache
    // evicts it from there: the channel is closed while the page is away.
    var alMensaje = paso("alMensaje");
    function abrirCanal() {
      canal = new BroadcastChannel("brenvoli:eventos");
      canal.onmessage = function (e) { alMensaje(e.data); };
    }
    abrirCanal();
    conexion = new Vivo.Conexion({
      id: Math.random().toString(36).slice(2) + Date.now().toString(36),
      org: org,
      sesion: marcaDeSesion(),
      ahora: Date.now,
      almacen: {
        leer: function (k) { return localStorage.getItem(k); },
        escribir: function (k, v) { localStorage.setItem(k, v); },
        borrar: function (k) { localStorage.removeItem(k); },
      },
      enviar: function (m) {
        try {
          canal.postMessage(m);
        } catch (err) {
          // the channel closes with the page
        }
      },
      abrirFlujo: function (negocios, oyente) {
        return abrirFlujo("/eventos?negocios=" + negocios.map(encodeURIComponent).join(","), {
          negocios: tras(oyente.negocios), evento: tras(oyente.evento), error: tras(oyente.error),
        });
      },
      pagina: vista,
      dibujada: dibujada,
      origen: origen,
      tiempos: window.brenvoliTiempos,
    });
    var tick = paso("tick");
    addEventListener("storage", function (e) {
      if (e.key === Vivo.CLAVE || e.key === null) tick();
    });
    var irse = paso("alIrse");
    addEventListener("pagehide", function () {
      irse();
      canal.close();
    });
    var volver = paso("alVolver");
    addEventListener("pageshow", function (e) {
      // Back from the browser's history cache: events went by meanwhile.
      if (!e.persisted) return;
      abrirCanal();
      volver();
    });
    programar();
  }

  window.Brenvoli = {
    post: post, pagina: pagina, cobrar: cobrar, aviso: aviso, confirmar: confirmar, csrf: csrf, org: org, pesos: pesos,
    alReabrir: alReabrir,
  };

  firmarFormularios();
  escuchar();
})();
