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
      si.focus();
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

  // Pages that draw live data ask to be told when the stream comes back after
  // a drop: events sent while it was down are not replayed, so they redraw
  // once from the server.
  var alVolver = [];
  function alReabrir(fn) {
    alVolver.push(fn);
  }

  // The live connection's state as this page last heard it.
  var caido = false;
  var ultimo = "";
  function estado(detalle) {
    ultimo = detalle;
    document.dispatchEvent(new CustomEvent("brenvoli:sse", { detail: detalle }));
    if (detalle !== "abierto") {
      caido = true;
      return;
    }
    if (!caido) return;
    caido = false;
    alVolver.forEach(function (fn) { fn(); });
  }

  function evento(tipo, datos) {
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
  }

  // Opens a stream at `ruta`, handing its states and raw events on; the
  // source is returned so that it can be closed.
  function abrirFlujo(ruta, alEstado, alEvento) {
    var fuente = new EventSource(ruta);
    fuente.addEventListener("open", function () { alEstado("abierto"); });
    fuente.addEventListener("error", function () {
      alEstado(fuente.readyState === EventSource.CLOSED ? "cerrado" : "reconectando");
    });
    TIPOS.forEach(function (tipo) {
      fuente.addEventListener(tipo, function (e) { alEvento(tipo, e.data); });
    });
    return fuente;
  }

  // A browser opens few connections at once to one server over HTTP/1.1, and
  // a stream holds one for good, so all the tabs of the browser share one
  // stream of every business they show. The tab holding the lock opens it
  // and relays its states and events over a channel; each tab keeps the
  // events of its own business. Every tab keeps the list of open tabs and
  // their businesses, so whichever holds the lock knows what to ask for: the
  // stream is opened again when a business comes or goes, and the pages of
  // the businesses it carried redraw once it is back.
  //
  // A holder whose script is held up relays nothing: a tab that hears
  // nothing from it for a while asks, and, with no answer, takes the lock
  // from it. A stream that the server ends for good (a business or the
  // session refused, every place taken) is tried again by the next tab in
  // line, after a pause that grows with each failure in a row.
  var NOMBRE = "brenvoli:eventos";
  var SILENCIO = 2500; // with nothing from the holder for this long, ask it
  var SIN_RESPUESTA = 1500 + Math.floor(Math.random() * 1000); // then take over
  function pausa(fallos) {
    return Math.min(60000, 1000 * Math.pow(2, Math.min(fallos, 6)));
  }

  function compartir() {
    var canal = new BroadcastChannel(NOMBRE);
    var yo = Math.random().toString(36).slice(2) + Date.now().toString(36);
    var pestanas = {}; // id of each open tab -> its business
    pestanas[yo] = org;
    var titular = false;
    var rendido = false; // the holder's stream failed: it waits, then lets go
    var fallos = 0; // failures in a row, as the holders have told
    var fuente = null;
    var negociosFlujo = []; // the businesses of the stream now open
    var reabrir = null;
    var reabrirEn = 0;
    var soltar = null;
    var pedido = null; // this tab's latest lock request
    var ultimaSenal = Date.now();
    var preguntaEn = 0;
    var vigia = null;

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

    // What the holder says, heard in its own tab as in the others. A drop
    // names the businesses it takes away: a tab whose business was not
    // among them lost nothing.
    function oir(m) {
      if (m.fallos !== undefined) fallos = m.fallos;
      if (m.estado && (!m.para || m.para.indexOf(org) !== -1)) estado(m.estado);
    }
    function difundir(m) {
      m.titular = true;
      enviar(m);
      oir(m);
    }

    function cerrarFuente() {
      if (fuente) fuente.close();
      fuente = null;
      negociosFlujo = [];
    }

    function abrir() {
      clearTimeout(reabrir);
      reabrir = null;
      if (!titular || rendido) return;
      var lista = negocios();
      if (fuente && lista.join(",") === negociosFlujo.join(",")) return;
      if (fuente) difundir({ estado: "reconectando", para: negociosFlujo });
      cerrarFuente();
      negociosFlujo = lista;
      var mia = (fuente = abrirFlujo(
        "/eventos?negocios=" + lista.map(encodeURIComponent).join(","),
        function (detalle) {
          if (fuente !== mia) return;
          if (detalle === "abierto") return difundir({ estado: detalle, fallos: 0 });
          if (detalle !== "cerrado") return difundir({ estado: detalle });
          cerrarFuente();
          rendido = true;
          difundir({ estado: detalle, fallos: fallos + 1 });
          setTimeout(function () { if (soltar) soltar(); }, pausa(fallos));
        },
        function (tipo, datos) {
          if (fuente !== mia) return;
          enviar({ titular: true, tipo: tipo, datos: datos });
          evento(tipo, datos);
        }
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

    canal.onmessage = function (e) {
      var m = e.data || {};
      if (m.titular) {
        ultimaSenal = Date.now();
        preguntaEn = 0;
      }
      if (m.hola) {
        var nuevo = pestanas[m.hola] === undefined;
        pestanas[m.hola] = m.org;
        if (!titular) return;
        enviar({ titular: true, a: m.hola, pestanas: pestanas, estado: ultimo, para: negociosFlujo, fallos: fallos });
        if (nuevo) programarReapertura(150);
      } else if (m.adios) {
        delete pestanas[m.adios];
        programarReapertura(3000);
      } else if (m.pregunta) {
        pestanas[m.pregunta] = m.org;
        if (titular) enviar({ titular: true });
      } else if (m.a) {
        // The holder's answer to this tab's arrival.
        if (m.a !== yo) return;
        Object.keys(m.pestanas).forEach(function (id) { pestanas[id] = m.pestanas[id]; });
        pestanas[yo] = org;
        fallos = m.fallos;
        if (m.estado && (m.estado === "cerrado" || m.para.indexOf(org) !== -1)) estado(m.estado);
      } else if (m.tipo) {
        evento(m.tipo, m.datos);
      } else if (m.titular) {
        oir(m);
      }
    };

    // Held until the page goes, another tab takes the lock from this one,
    // or its stream fails for good. Taking over, the stream was down
    // meanwhile: every tab hears so, and redraws once the new one opens.
    function tomar(relevo) {
      titular = true;
      rendido = false;
      clearInterval(vigia);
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
      cerrarFuente();
      seguir();
    }
    // A request of the lock; a holder whose lock is taken from it hears it
    // here, as the rejection of its request.
    function pedir(opciones, relevo) {
      var este = {};
      pedido = este;
      return navigator.locks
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
        enviar({ pregunta: yo, org: org });
      } else if (ahora - preguntaEn >= SIN_RESPUESTA) {
        clearInterval(vigia);
        seguir.control.abort();
        pedir({ steal: true }, true);
      }
    }

    addEventListener("pagehide", function () { enviar({ adios: yo }); });
    addEventListener("pageshow", function (e) {
      if (e.persisted) enviar({ hola: yo, org: org });
    });

    enviar({ hola: yo, org: org });
    var primero = {};
    pedido = primero;
    return navigator.locks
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

  function escuchar() {
    if (!org || !window.EventSource) return;
    var propio = "/o/" + encodeURIComponent(org) + "/eventos";
    if (!window.BroadcastChannel || !navigator.locks) return abrirFlujo(propio, estado, evento);
    compartir().catch(function () { abrirFlujo(propio, estado, evento); });
  }

  window.Brenvoli = {
    post: post, pagina: pagina, cobrar: cobrar, aviso: aviso, confirmar: confirmar, csrf: csrf, org: org, pesos: pesos,
    alReabrir: alReabrir,
  };

  firmarFormularios();
  escuchar();
})();
