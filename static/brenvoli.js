// Browser helpers of the signed-in pages: JSON posts and form posts carrying
// the CSRF token, starting a charge, toasts, and the business's live events.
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

  function aviso(texto, tipo, ms) {
    tipo = tipo || "info";
    ms = ms || 6000;
    var caja = document.getElementById("avisos");
    if (!caja) return;
    var el = document.createElement("div");
    el.className = "aviso t-" + tipo;
    if (tipo === "error") el.setAttribute("role", "alert");
    var cuerpo = document.createElement("span");
    cuerpo.textContent = String(texto);
    var vida = document.createElement("span");
    vida.className = "vida";
    vida.setAttribute("aria-hidden", "true");
    vida.style.animationDuration = ms + "ms";
    el.appendChild(cuerpo);
    el.appendChild(vida);
    caja.appendChild(el);

    var ido = false;
    function quitar() {
      if (el.parentNode) el.parentNode.removeChild(el);
    }
    function salir() {
      if (ido) return;
      ido = true;
      clearTimeout(temporizador);
      if (quieto()) return quitar();
      el.classList.add("sale");
      el.addEventListener("animationend", function (e) {
        if (e.target === el) quitar();
      });
      setTimeout(quitar, 600);
    }
    var temporizador = setTimeout(salir, ms);
    el.addEventListener("click", salir);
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
    document.dispatchEvent(new CustomEvent("brenvoli:evento", { detail: ev }));
    if (!ev || !ev.mensaje) return;
    if (tipo === "pago") aviso(ev.mensaje, "pago", 8000);
    else if (!document.body.classList.contains("silencio")) aviso(ev.mensaje, tipo, 4500);
  }

  // Opens the business's stream, handing its states and raw events on.
  function abrirFlujo(alEstado, alEvento) {
    var fuente = new EventSource("/o/" + encodeURIComponent(org) + "/eventos");
    fuente.addEventListener("open", function () { alEstado("abierto"); });
    fuente.addEventListener("error", function () {
      alEstado(fuente.readyState === EventSource.CLOSED ? "cerrado" : "reconectando");
    });
    TIPOS.forEach(function (tipo) {
      fuente.addEventListener(tipo, function (e) { alEvento(tipo, e.data); });
    });
  }

  // A browser opens few connections at once to one server over HTTP/1.1, and
  // a stream holds one for good: a stream per tab leaves the seventh tab
  // waiting. So the tabs of a business share one. The tab holding the lock
  // named after the business opens it and relays its states and events over
  // a channel of the same name; when that tab goes, the lock passes to a
  // waiting tab, which opens the stream again. A tab that joins asks the
  // holder for the state it missed.
  function compartir() {
    var nombre = "brenvoli:eventos:" + org;
    var canal = new BroadcastChannel(nombre);
    var titular = false;
    canal.onmessage = function (m) {
      var d = m.data || {};
      if (d.pregunta) {
        if (titular && ultimo) canal.postMessage({ estado: ultimo });
      } else if (d.estado) {
        estado(d.estado);
      } else if (d.tipo) {
        evento(d.tipo, d.datos);
      }
    };
    function difundirEstado(detalle) {
      canal.postMessage({ estado: detalle });
      estado(detalle);
    }
    function difundirEvento(tipo, datos) {
      canal.postMessage({ tipo: tipo, datos: datos });
      evento(tipo, datos);
    }
    // Held until the page goes. Taking over from a tab that went, the
    // stream was down meanwhile: every tab hears so, and redraws once the
    // new one opens.
    function tomar(relevo) {
      titular = true;
      if (relevo) difundirEstado("reconectando");
      abrirFlujo(difundirEstado, difundirEvento);
      return new Promise(function () {});
    }
    return navigator.locks.request(nombre, { ifAvailable: true }, function (candado) {
      if (candado) return tomar(false);
      canal.postMessage({ pregunta: true });
      return navigator.locks.request(nombre, function () { return tomar(true); });
    });
  }

  function escuchar() {
    if (!org || !window.EventSource) return;
    if (!window.BroadcastChannel || !navigator.locks) return abrirFlujo(estado, evento);
    compartir().catch(function () { abrirFlujo(estado, evento); });
  }

  window.Brenvoli = { post: post, cobrar: cobrar, aviso: aviso, csrf: csrf, org: org, pesos: pesos, alReabrir: alReabrir };

  firmarFormularios();
  escuchar();
})();
