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
  // down are not replayed), and when the page first joins a stream that was
  // not listening yet when the server drew it. They redraw once from the
  // server.
  var alVolver = [];
  function alReabrir(fn) {
    alVolver.push(fn);
  }

  // Where this page was drawn: the server had sent `dibujada` live events
  // (all of them drawn in it) when it began to draw it, as its answer's
  // Server-Timing says (NaN when unknown: outside a secure context the
  // browser keeps it from the page); and an event the browser heard before
  // `origen`, when it asked for the page, is drawn in it too.
  function puntoDibujado() {
    try {
      var nav = performance.getEntriesByType("navigation")[0];
      var marcas = (nav && nav.serverTiming) || [];
      for (var i = 0; i < marcas.length; i++) if (marcas[i].name === "eventos") return Number(marcas[i].description);
    } catch (err) {
      // no timing entries: unknown
    }
    return NaN;
  }
  var dibujada = puntoDibujado();
  var origen = performance.timeOrigin || Date.now() - performance.now();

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

  // The live connection's state as this page last heard it. `motivo`: why
  // the server refused this page's business, if it did. `alDia`: a first
  // join that cannot have missed anything.
  var caido = true; // not joined yet, or dropped since
  var unido = false; // it has been open once
  var dicho = ""; // the state and reason last told to the page
  function estado(detalle, motivo, alDia) {
    // A tab arriving while the holder announces a state hears it twice (in
    // the announcement and in its welcome): the page is told once.
    var clave = detalle + "|" + (motivo || "");
    if (clave === dicho) return;
    dicho = clave;
    document.dispatchEvent(new CustomEvent("brenvoli:sse", { detail: detalle }));
    mostrarVivo(detalle, motivo);
    if (detalle !== "abierto") {
      caido = true;
      return;
    }
    if (!caido) return;
    caido = false;
    var primera = !unido;
    unido = true;
    if (primera && alDia) return;
    alVolver.forEach(function (fn) { fn(); });
  }

  // Hands a live event to the page when it is of its business; the parsed
  // event (null when unreadable).
  function evento(tipo, datos) {
    var ev;
    try {
      ev = JSON.parse(datos);
    } catch (err) {
      return null;
    }
    // A stream shared with other businesses' tabs carries theirs too.
    if (ev && ev.org_id !== undefined && ev.org_id !== org) return ev;
    document.dispatchEvent(new CustomEvent("brenvoli:evento", { detail: ev }));
    if (!ev || !ev.mensaje) return ev;
    if (tipo === "pago") aviso(ev.mensaje, "pago", 8000);
    else if (!document.body.classList.contains("silencio")) aviso(ev.mensaje, tipo, 4500);
    return ev;
  }

  // Opens a stream at `ruta`, handing its states and raw events on; the
  // source is returned so that it can be closed. A stream of several
  // businesses counts as open once its first event has said which it serves
  // (`alNegocios`).
  function abrirFlujo(ruta, alEstado, alEvento, alNegocios) {
    var fuente = new EventSource(ruta);
    if (alNegocios) fuente.addEventListener("negocios", function (e) { alNegocios(e.data); });
    else fuente.addEventListener("open", function () { alEstado("abierto"); });
    fuente.addEventListener("error", function () {
      alEstado(fuente.readyState === EventSource.CLOSED ? "cerrado" : "reconectando");
    });
    TIPOS.forEach(function (tipo) {
      fuente.addEventListener(tipo, function (e) { alEvento(tipo, e.data); });
    });
    return fuente;
  }

  // Web Locks exist only in a secure context (https, localhost): at the
  // shop's own address over plain http the tabs share the stream's lock as a
  // lease in storage, through as much of navigator.locks.request as the
  // sharing uses. The holder renews its lease every second; a lease nobody
  // renews (a tab gone without a word, or one whose script is held up) is
  // free a few seconds later, and a holder that finds its lease taken hears
  // AbortError, as when a Web Lock is stolen. When two tabs write at once the
  // last write stands, so each reads its lease back before it counts as held.
  function candadoDeAlmacen() {
    var CLAVE = "brenvoli:eventos:titular";
    var PLAZO = 8000; // long beside the renewal: a busy machine delays timers by seconds
    var RENOVAR = 1000;
    var CONFIRMAR = 150;
    var REINTENTAR = 500;
    var libres = new BroadcastChannel("brenvoli:eventos:candado");
    var despertar = [];
    function avisar() {
      despertar.slice().forEach(function (fn) { fn(); });
    }
    libres.onmessage = avisar;
    addEventListener("storage", function (e) {
      if (e.key === CLAVE || e.key === null) avisar();
    });
    function leer() {
      try {
        return JSON.parse(localStorage.getItem(CLAVE)) || null;
      } catch (err) {
        return null;
      }
    }
    function escribir(id) {
      localStorage.setItem(CLAVE, JSON.stringify({ id: id, hasta: Date.now() + PLAZO }));
    }
    function abortado() {
      return new DOMException("El candado se perdió", "AbortError");
    }
    // The page goes: its lease is given back at once.
    var soltarActual = null;
    addEventListener("pagehide", function () {
      if (soltarActual) soltarActual();
    });

    function request(nombre, opciones, fn) {
      var id = Math.random().toString(36).slice(2) + Date.now().toString(36);
      return new Promise(function (resolver, rechazar) {
        var resuelto = false;
        var espera = null;
        var renovacion = null;
        function esperar() {
          despertar.push(intentar);
          clearTimeout(espera);
          espera = setTimeout(intentar, REINTENTAR);
        }
        function dejarDeEsperar() {
          var i = despertar.indexOf(intentar);
          if (i >= 0) despertar.splice(i, 1);
          clearTimeout(espera);
        }
        function intentar() {
          if (resuelto) return;
          dejarDeEsperar();
          var r = leer();
          if (!opciones.steal && r && r.id !== id && r.hasta > Date.now()) {
            if (opciones.ifAvailable) return conceder(false);
            return esperar();
          }
          escribir(id);
          espera = setTimeout(function () {
            if (resuelto) return;
            var otra = leer();
            if (otra && otra.id === id) return conceder(true);
            if (opciones.ifAvailable) return conceder(false);
            esperar();
          }, CONFIRMAR);
        }
        function soltar() {
          clearInterval(renovacion);
          if (soltarActual === soltar) soltarActual = null;
          var r = leer();
          if (r && r.id === id) localStorage.removeItem(CLAVE);
          libres.postMessage("libre");
        }
        function conceder(tiene) {
          resuelto = true;
          dejarDeEsperar();
          if (!tiene) {
            Promise.resolve().then(function () { return fn(null); }).then(resolver, rechazar);
            return;
          }
          var perdido = false;
          soltarActual = soltar;
          renovacion = setInterval(function () {
            var r = leer();
            if (r && r.id === id) return escribir(id);
            perdido = true;
            clearInterval(renovacion);
            if (soltarActual === soltar) soltarActual = null;
            rechazar(abortado());
          }, RENOVAR);
          Promise.resolve()
            .then(function () { return fn({ name: nombre }); })
            .then(
              function (v) {
                if (perdido) return;
                soltar();
                resolver(v);
              },
              function (e) {
                if (perdido) return;
                soltar();
                rechazar(e);
              }
            );
        }
        if (opciones.signal) {
          opciones.signal.addEventListener("abort", function () {
            if (resuelto) return;
            resuelto = true;
            dejarDeEsperar();
            rechazar(abortado());
          });
        }
        intentar();
      });
    }
    return { request: request };
  }

  // A browser opens few connections at once to one server over HTTP/1.1, and
  // a stream holds one for good, so all the tabs of the browser share one
  // stream of every business they show. The tab holding the lock opens it
  // and relays its states and events over a channel; each tab keeps the
  // events of its own business. Every tab keeps the list of open tabs and
  // their businesses, so whichever holds the lock knows what to ask for: the
  // stream is opened again when a business comes or goes, and the pages of
  // the businesses it carried redraw once it is back. The holder asks every
  // few seconds who is still there, so that a tab that went without a word
  // (its renderer crashed, the browser discarded it) leaves the list.
  //
  // The server serves the businesses the session may see and says which it
  // refused; the tabs of those show why, the others stay live.
  //
  // A holder whose script is held up relays nothing: a tab that hears
  // nothing from it for a while asks, and, with no answer, takes the lock
  // from it. A stream that the server ends for good (the session refused for
  // every business, every place taken) is tried again by the next tab in
  // line, after a pause that grows with each failure in a row.
  //
  // The messages over the channel, by `clase` (the holder's carry `titular`):
  //   hola        a tab opens: {id, org}; the holder answers «bienvenida»
  //   presente    a tab answers the holder's «censo»: {id, org}
  //   pregunta    a tab that heard nothing from the holder for a while: {id, org}
  //   adios       a tab goes: {id}
  //   bienvenida  to a tab that opened: {a, pestanas, estado, servidos, motivos, numeros, ultimos, fallos}
  //   estado      the stream's state: {estado, para?, motivos?, numeros?, fallos?}; no `para`: every tab
  //   evento      a live event: {tipo, datos, org}
  //   censo       the holder asks every tab to answer «presente»
  //   senal       the holder is there (its answer to «pregunta»)
  var NOMBRE = "brenvoli:eventos";
  var SILENCIO = 2500; // with nothing from the holder for this long, ask it
  var SIN_RESPUESTA = 1500 + Math.floor(Math.random() * 1000); // then take over
  var CENSO = 3000; // the holder asks who is there this often
  var OLVIDO = 12000; // a tab not heard from for this long, a census missed, is gone
  function pausa(fallos) {
    return Math.min(60000, 1000 * Math.pow(2, Math.min(fallos, 6)));
  }

  function compartir(candados) {
    var canal = new BroadcastChannel(NOMBRE);
    var yo = Math.random().toString(36).slice(2) + Date.now().toString(36);
    var pestanas = {}; // id of each open tab -> its business
    var vistas = {}; // id of each open tab -> when it was last heard
    pestanas[yo] = org;
    var ultimos = {}; // business -> when an event of it was last relayed (the browser's clock)
    var titular = false;
    var rendido = false; // the holder's stream failed: it waits, then lets go
    var fallos = 0; // failures in a row, as the holders have told
    var fuente = null;
    var negociosFlujo = []; // the businesses asked of the stream now open
    // What the holder's stream serves, as its first event said; `numeros`:
    // business -> the number of its last event before the stream listened.
    var flujo = { estado: "", servidos: [], motivos: {}, numeros: {} };
    var reabrir = null;
    var reabrirEn = 0;
    var soltar = null;
    var pedido = null; // this tab's latest lock request
    var ultimaSenal = Date.now();
    var preguntaEn = 0;
    var vigia = null;
    var censo = null;
    var censoAnterior = 0;

    function negocios() {
      var vistos = {};
      Object.keys(pestanas).forEach(function (id) { vistos[pestanas[id]] = true; });
      return Object.keys(vistos).sort();
    }
    function enviar(m) {
      try {
        canal.postMessage(m);
      } catch (err) {
        // the channel closes with the page
      }
    }
    // A tab heard from; true when it is new to the list.
    function anotar(id, suOrg) {
      var nuevo = pestanas[id] === undefined;
      pestanas[id] = suOrg;
      vistas[id] = Date.now();
      return nuevo;
    }

    // Whether this page, joining a stream that numbers its business's last
    // event before it listened as `numero`, has every event: none of its
    // business came after the page was drawn, neither before the stream
    // listened nor relayed since.
    function alDia(numero) {
      return dibujada >= 0 && !(numero >= dibujada) && !((ultimos[org] || 0) >= origen);
    }

    // The stream's state, heard in the holder's own tab as in the others. A
    // drop names the businesses it takes away: a tab whose business was not
    // among them lost nothing.
    function oir(m) {
      if (m.fallos !== undefined) fallos = m.fallos;
      if (m.para && m.para.indexOf(org) === -1) return;
      estado(m.estado, m.motivos && m.motivos[org], !!m.numeros && alDia(m.numeros[org]));
    }
    function difundir(m) {
      m.clase = "estado";
      m.titular = true;
      enviar(m);
      oir(m);
    }

    function cerrarFuente() {
      if (fuente) fuente.close();
      fuente = null;
      negociosFlujo = [];
    }

    function alNegocios(mia, datos) {
      if (fuente !== mia) return;
      var dicho = {};
      try {
        dicho = JSON.parse(datos) || {};
      } catch (err) {
        // served as asked
      }
      flujo = { estado: "abierto", servidos: dicho.servidos || negociosFlujo, motivos: dicho.rechazados || {}, numeros: dicho.ultimos || {} };
      difundir({ estado: "abierto", fallos: 0, para: flujo.servidos, numeros: flujo.numeros });
      var rechazados = Object.keys(flujo.motivos);
      if (rechazados.length) difundir({ estado: "cerrado", para: rechazados, motivos: flujo.motivos });
    }

    function abrir() {
      clearTimeout(reabrir);
      reabrir = null;
      if (!titular || rendido) return;
      var lista = negocios();
      if (fuente && lista.join(",") === negociosFlujo.join(",")) return;
      if (fuente) difundir({ estado: "reconectando", para: flujo.servidos });
      cerrarFuente();
      negociosFlujo = lista;
      flujo = { estado: "reconectando", servidos: [], motivos: {}, numeros: {} };
      var mia = (fuente = abrirFlujo(
        "/eventos?negocios=" + lista.map(encodeURIComponent).join(","),
        function (detalle) {
          if (fuente !== mia) return;
          flujo.estado = detalle;
          if (detalle !== "cerrado") return difundir({ estado: detalle });
          cerrarFuente();
          rendido = true;
          difundir({ estado: detalle, fallos: fallos + 1 });
          setTimeout(function () { if (soltar) soltar(); }, pausa(fallos));
        },
        function (tipo, datos) {
          if (fuente !== mia) return;
          var ev = evento(tipo, datos);
          if (!ev) return;
          ultimos[ev.org_id] = Date.now();
          enviar({ clase: "evento", titular: true, tipo: tipo, datos: datos, org: ev.org_id });
        },
        function (datos) { alNegocios(mia, datos); }
      ));
    }
    // A business that comes is asked for at once; one that goes is dropped
    // a little later, so that a tab moving to another page of its business
    // does not make every tab redraw.
    function programarReapertura(ms) {
      if (!titular) return;
      var en = Date.now() + ms;
      if (reabrir && reabrirEn <= en) return;
      clearTimeout(reabrir);
      reabrirEn = en;
      reabrir = setTimeout(abrir, ms);
    }

    // Tabs that answered neither the last census nor anything else for a
    // while are gone. Counted from the census before, so that a holder whose
    // own timers the browser slows down drops nobody for its own delay.
    function censar() {
      var ahora = Date.now();
      var idas = Object.keys(pestanas).filter(function (id) {
        var visto = vistas[id] || 0;
        return id !== yo && visto < censoAnterior && ahora - visto > OLVIDO;
      });
      idas.forEach(function (id) {
        delete pestanas[id];
        delete vistas[id];
      });
      censoAnterior = ahora;
      enviar({ clase: "censo", titular: true });
      if (idas.length) programarReapertura(150);
    }

    // What this tab makes of the holder's answer to its arrival.
    function bienvenida(m) {
      Object.keys(m.pestanas).forEach(function (id) { anotar(id, m.pestanas[id]); });
      pestanas[yo] = org;
      Object.keys(m.ultimos || {}).forEach(function (o) { ultimos[o] = Math.max(ultimos[o] || 0, m.ultimos[o]); });
      fallos = m.fallos;
      var servido = m.servidos.indexOf(org) !== -1;
      if (m.motivos[org]) return estado("cerrado", m.motivos[org]);
      if (m.estado === "cerrado") return estado("cerrado");
      if (!servido || !m.estado) return; // its business comes with the next opening
      estado(m.estado, "", m.estado === "abierto" && alDia(m.numeros[org]));
    }

    canal.onmessage = function (e) {
      var m = e.data || {};
      if (m.titular) {
        ultimaSenal = Date.now();
        preguntaEn = 0;
      }
      switch (m.clase) {
        case "hola":
          var nuevo = anotar(m.id, m.org);
          if (!titular) return;
          enviar({
            clase: "bienvenida", titular: true, a: m.id, pestanas: pestanas, estado: flujo.estado,
            servidos: flujo.servidos, motivos: flujo.motivos, numeros: flujo.numeros, ultimos: ultimos, fallos: fallos,
          });
          if (nuevo) programarReapertura(150);
          return;
        case "presente":
        case "pregunta":
          if (anotar(m.id, m.org)) programarReapertura(150);
          if (m.clase === "pregunta" && titular) enviar({ clase: "senal", titular: true });
          return;
        case "adios":
          delete pestanas[m.id];
          delete vistas[m.id];
          programarReapertura(3000);
          return;
        case "bienvenida":
          if (m.a === yo) bienvenida(m);
          return;
        case "estado":
          oir(m);
          return;
        case "evento":
          ultimos[m.org] = Date.now();
          evento(m.tipo, m.datos);
          return;
        case "censo":
          enviar({ clase: "presente", id: yo, org: org });
          return;
      }
    };

    // Held until the page goes, another tab takes the lock from this one,
    // or its stream fails for good. Taking over, the stream was down
    // meanwhile: every tab hears so, and redraws once the new one opens.
    function tomar(relevo) {
      titular = true;
      rendido = false;
      clearInterval(vigia);
      clearInterval(censo);
      censoAnterior = 0;
      censo = setInterval(censar, CENSO);
      if (relevo) {
        difundir({ estado: "reconectando" });
        programarReapertura(150);
      } else {
        abrir();
      }
      return new Promise(function (listo) {
        soltar = function () {
          soltar = null;
          titular = false;
          rendido = false;
          clearInterval(censo);
          cerrarFuente();
          listo();
          seguir();
        };
      });
    }
    // The lock went to another tab while this one was held up.
    function dejar() {
      titular = false;
      rendido = false;
      soltar = null;
      clearTimeout(reabrir);
      reabrir = null;
      clearInterval(censo);
      cerrarFuente();
      seguir();
    }
    // A request of the lock; a holder whose lock is taken from it hears it
    // here, as the rejection of its request.
    function pedir(opciones, relevo) {
      var este = {};
      pedido = este;
      return candados
        .request(NOMBRE, opciones, function (candado) {
          return candado ? tomar(relevo) : null;
        })
        .catch(function (err) {
          if (pedido !== este || !titular) return;
          if (err && err.name === "AbortError") dejar();
        });
    }

    // Waits in line for the lock, watching the holder meanwhile.
    function seguir() {
      ultimaSenal = Date.now();
      preguntaEn = 0;
      var control = new AbortController();
      pedir({ signal: control.signal }, true);
      seguir.control = control;
      clearInterval(vigia);
      vigia = setInterval(vigilar, 500);
    }
    function vigilar() {
      if (titular) return;
      var ahora = Date.now();
      if (!preguntaEn) {
        if (ahora - ultimaSenal < SILENCIO) return;
        preguntaEn = ahora;
        enviar({ clase: "pregunta", id: yo, org: org });
      } else if (ahora - preguntaEn >= SIN_RESPUESTA) {
        clearInterval(vigia);
        seguir.control.abort();
        pedir({ steal: true }, true);
      }
    }

    addEventListener("pagehide", function () { enviar({ clase: "adios", id: yo }); });
    addEventListener("pageshow", function (e) {
      if (!e.persisted) return;
      // Back from the browser's history cache: events went by meanwhile.
      caido = true;
      enviar({ clase: "hola", id: yo, org: org });
    });

    enviar({ clase: "hola", id: yo, org: org });
    var primero = {};
    pedido = primero;
    return candados
      .request(NOMBRE, { ifAvailable: true }, function (candado) {
        if (candado) return tomar(false);
        seguir();
        return null;
      })
      .catch(function (err) {
        if (pedido === primero && titular && err && err.name === "AbortError") return dejar();
        if (titular) return;
        throw err;
      });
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

  function escuchar() {
    if (!org || !window.EventSource) return;
    var propio = "/o/" + encodeURIComponent(org) + "/eventos";
    var candados = window.BroadcastChannel && (navigator.locks || (almacenUsable() && candadoDeAlmacen()));
    if (!candados) return abrirFlujo(propio, estado, evento);
    compartir(candados).catch(function () { abrirFlujo(propio, estado, evento); });
  }

  window.Brenvoli = {
    post: post, pagina: pagina, cobrar: cobrar, aviso: aviso, confirmar: confirmar, csrf: csrf, org: org, pesos: pesos,
    alReabrir: alReabrir,
  };

  firmarFormularios();
  escuchar();
})();
