// The live connection of the browser's tabs: one stream of live events shared
// by every tab, held by one of them and relayed to the others. It is a state
// machine that never reads the clock, timers, storage, channels or streams
// itself: brenvoli.js hands it the browser's (`ahora`, `almacen`, `enviar`,
// `abrirFlujo`) and steps it with calls (`tick`, `alMensaje`, the stream's
// calls, `alIrse`, `alVolver`), setting its next `tick` at `proximo()`; the
// tests under tests/js hand it fakes. Loaded by the pages before brenvoli.js
// (global `BrenvoliVivo`) and by Node (`require`).
(function (raiz, fabrica) {
  var vivo = fabrica();
  if (typeof module === "object" && module.exports) module.exports = vivo;
  else raiz.BrenvoliVivo = vivo;
})(this, function () {
  "use strict";

  // Every wait of the live connection, in milliseconds; a page overrides them
  // through window.brenvoliTiempos (the browser tests wait milliseconds).
  var TIEMPOS = {
    plazo: 10000, // a lease nobody renews is free after this: long beside the renewal, a busy machine delays timers by seconds
    renovar: 3000, // the holder renews its lease this often: with the census, so that a resting page wakes once per round
    confirmar: 150, // a tab that wrote the lease reads it back after this: when two write at once the last write stands
    silencio: 2500, // with nothing from the holder for this long, a tab asks it
    relevo: 2000, // and with no answer this long after, takes the lease from it
    censo: 3000, // the holder asks who is there this often
    olvido: 12000, // a tab not heard from for this long, a census missed, is gone
    reunir: 150, // a business that comes is asked for this soon
    dejar: 3000, // one that goes is dropped this late: a tab moving to another page of its business makes no one redraw
    esperaBase: 1000, // a failed stream is tried again after this, doubled at each failure in a row
    esperaTope: 60000, // up to this; a set the server refused waits this long, unless the session or the set changes
  };
  function tiempos(dados) {
    var t = {};
    Object.keys(TIEMPOS).forEach(function (k) {
      t[k] = dados && typeof dados[k] === "number" && dados[k] >= 0 ? dados[k] : TIEMPOS[k];
    });
    return t;
  }
  function pausa(t, fallos) {
    return Math.min(t.esperaTope, t.esperaBase * Math.pow(2, Math.min(fallos, 16)));
  }

  // The messages between tabs, by `clase`, each with its builder. The
  // holder's carry `titular` (its id) and `gen` (its lease's generation): a
  // tab hears from them that the holder is there, and of two holders the
  // one with the older lease, or at the same generation the greater id,
  // lets go (see gana).
  function deTitular(c, m) {
    m.titular = c.id;
    m.gen = c.gen;
    return m;
  }
  var MENSAJES = {
    // a tab opens or comes back: the holder answers «bienvenida»
    hola: function (c) { return { clase: "hola", id: c.id, org: c.org, sesion: c.sesion }; },
    // a tab answers the holder's «censo»
    presente: function (c) { return { clase: "presente", id: c.id, org: c.org, sesion: c.sesion }; },
    // a tab that heard nothing from the holder for a while
    pregunta: function (c) { return { clase: "pregunta", id: c.id, org: c.org, sesion: c.sesion }; },
    // a tab goes
    adios: function (c) { return { clase: "adios", id: c.id }; },
    // a holder let its lease go: the tabs waiting in line try at once
    libre: function (c) { return { clase: "libre", id: c.id }; },
    // to the tab `a` that opened: every tab, the stream as it stands
    bienvenida: function (c, a) {
      return deTitular(c, {
        clase: "bienvenida", a: a, pestanas: c.pestanas, estado: c.flujo.estado, servidos: c.flujo.servidos,
        motivos: c.flujo.motivos, numeros: c.flujo.numeros, proceso: c.flujo.proceso, ultimos: c.ultimos, fallos: c.fallos,
      });
    },
    // the stream's state; `para`: the businesses it concerns (none: all);
    // `motivos`: business -> why refused; `numeros`, `proceso`: what the
    // stream's first event said of the events before it listened
    estado: function (c, d) {
      return deTitular(c, { clase: "estado", estado: d.estado, para: d.para, motivos: d.motivos, numeros: d.numeros, proceso: d.proceso, fallos: c.fallos });
    },
    // a live event; `eid`: its identity as the server gave it
    evento: function (c, d) { return deTitular(c, { clase: "evento", tipo: d.tipo, datos: d.datos, org: d.org, eid: d.eid }); },
    // the holder asks every tab to answer «presente»
    censo: function (c) { return deTitular(c, { clase: "censo" }); },
    // the holder is there (its answer to «pregunta»)
    senal: function (c) { return deTitular(c, { clase: "senal" }); },
  };

  // The states of a tab.
  var ESTADOS = {
    ESPERA: "espera", // another tab holds the stream, or may: this one listens and watches
    PREGUNTA: "pregunta", // the holder went silent: this tab asked it and waits for an answer
    PIDE: "pide", // this tab wrote the lease and reads it back at `confirmarEn`
    TITULAR: "titular", // this tab holds the lease and the stream (`flujo` says how it stands)
    FUERA: "fuera", // the page went (it may come back from the browser's cache)
  };

  var CLAVE = "brenvoli:eventos:titular";

  // What one page makes of its business's live connection: each state told
  // once, each event dispatched once, and one redraw whenever events may
  // have passed it by. `dibujada`: {numero, proceso}, where the server stood
  // when it drew the page (numero NaN: unknown); `origen`: when the page was
  // asked for, on the clock of the connection.
  //   pagina.estado(detalle, motivo)  the state to show: "abierto", "reconectando", "cerrado"
  //   pagina.evento(tipo, datos)      a live event of this page's business, raw
  //   pagina.redibujar()             events may have passed the page by
  function Pagina(org, pagina, dibujada, origen) {
    this.org = org;
    this.p = pagina;
    this.dibujada = dibujada || { numero: NaN, proceso: "" };
    this.origen = origen || 0;
    this.dicho = ""; // the state and reason last told
    this.caido = true; // not joined yet, or dropped since
    this.unido = false; // it has been open once
    this.vistos = {}; // identities of the events dispatched
    this.orden = [];
  }
  // Whether a first join whose stream numbers this business's last event
  // before it listened as `numero`, in the server process `proceso`, can have
  // missed nothing; `ultimo`: when an event of it was last relayed.
  Pagina.prototype.alDia = function (numero, proceso, ultimo) {
    var d = this.dibujada;
    if (!(d.numero >= 0)) return false;
    // Numbers of another process (the server restarted) say nothing of this page.
    if (d.proceso && proceso && d.proceso !== proceso) return false;
    return !(numero >= d.numero) && !((ultimo || 0) >= this.origen);
  };
  Pagina.prototype.estado = function (detalle, motivo, alDia) {
    var clave = detalle + "|" + (motivo || "");
    if (clave === this.dicho) return;
    this.dicho = clave;
    this.p.estado(detalle, motivo || "");
    if (detalle !== "abierto") {
      this.caido = true;
      return;
    }
    if (!this.caido) return;
    this.caido = false;
    var primera = !this.unido;
    this.unido = true;
    if (primera && alDia) return;
    this.p.redibujar();
  };
  Pagina.prototype.evento = function (tipo, datos, eid) {
    if (eid) {
      if (this.vistos[eid]) return;
      this.vistos[eid] = true;
      this.orden.push(eid);
      if (this.orden.length > 1000) delete this.vistos[this.orden.shift()];
    }
    this.p.evento(tipo, datos);
  };
  // Back from the browser's cache: events went by meanwhile, whatever it was
  // last told, so the next «abierto» it hears (its join) redraws it.
  Pagina.prototype.volver = function () {
    this.dicho = "";
    this.caido = true;
    this.unido = true;
  };

  // One tab's part in the shared connection. `d`:
  //   id, org, sesion        this tab, its business, its session (any text that changes with it)
  //   ahora()                milliseconds
  //   almacen                {leer(clave), escribir(clave, texto), borrar(clave)}
  //   enviar(m)              to every other tab
  //   abrirFlujo(negocios, oyente) -> {cerrar()}: the stream of those businesses;
  //                          oyente.negocios(datos) its first event, oyente.evento(tipo, datos, eid),
  //                          oyente.error(cerrado, motivo) (cerrado: ended for good; motivo: why the
  //                          server refused the whole set, "prohibido" or "inexistente", when known; "")
  //   pagina, dibujada, origen   see Pagina
  //   tiempos                over TIEMPOS
  function Conexion(d) {
    this.d = d;
    this.t = tiempos(d.tiempos);
    this.id = d.id;
    this.org = d.org;
    this.sesion = d.sesion || "";
    this.pagina = new Pagina(d.org, d.pagina, d.dibujada, d.origen);
    this.estado = ESTADOS.ESPERA;
    this.pestanas = {}; // id of each open tab -> its business
    this.vistas = {}; // id -> when it was last heard
    this.pestanas[this.id] = this.org;
    this.ultimos = {}; // business -> when an event of it was last relayed
    this.fallos = 0; // failures of the stream in a row, as the holders told
    this.ultimaSenal = d.ahora();
    this.preguntaEn = 0;
    this.confirmarEn = 0;
    this.oyoTitular = false; // this tab heard a holder once: taking over, it takes over a stream
    this.rechazados = {}; // business -> why the server refused it, as the stream's first events said
    this.gen = 0; // the generation of the lease this tab wrote last
    this.limpiarTitular();
    this.saludar();
  }
  var C = Conexion.prototype;

  // A tab arriving says hello: that is its question to the holder, who
  // answers at once; a lease nobody answers for (its tab went while taking
  // it) is taken after `relevo`, not after a silence.
  C.saludar = function () {
    this.estado = ESTADOS.PREGUNTA;
    this.preguntaEn = this.d.ahora();
    this.enviar(MENSAJES.hola(this));
    this.tick();
  };

  C.enviar = function (m) {
    this.d.enviar(m);
  };
  C.limpiarTitular = function () {
    if (this.fuente) this.fuente.cerrar();
    this.fuente = null;
    this.negociosFlujo = []; // the businesses asked of the stream open now
    this.flujo = { estado: "", servidos: [], motivos: {}, numeros: {}, proceso: "" };
    this.reabrirEn = 0;
    this.reintentarEn = 0;
    this.rechazo = null; // {lista, sesiones}: the set the server refused, and under which sessions
    this.renovadoEn = 0;
    this.censoEn = 0;
    this.censoAnterior = 0;
  };

  // ---- the lease ----
  C.leerLease = function () {
    try {
      return JSON.parse(this.d.almacen.leer(CLAVE)) || null;
    } catch (err) {
      return null;
    }
  };
  C.escribirLease = function () {
    this.d.almacen.escribir(CLAVE, JSON.stringify({ id: this.id, hasta: this.d.ahora() + this.t.plazo, gen: this.gen }));
    this.renovadoEn = this.d.ahora();
  };
  // Nobody's, or nobody renewed it in time.
  C.leaseLibre = function () {
    var r = this.leerLease();
    return !r || !(r.hasta > this.d.ahora());
  };
  // Whether the holder of message `m` wins over this tab's own claim. When
  // two tabs write the lease at once, each may read its own write back
  // (storage reaches the other tabs late): the channel settles it, alike in
  // both tabs, with no second look at the storage.
  C.gana = function (m) {
    var suya = m.gen || 0;
    if (suya !== this.gen) return suya > this.gen;
    return m.titular < this.id;
  };
  // Whether this holder still holds its lease, renewing it: false when
  // another tab took it (this one's script was held up meanwhile). A lease
  // written by a tab that lost to this one in the same election is this
  // one's.
  C.sigueTitular = function () {
    var r = this.leerLease();
    if (r && r.id !== this.id && this.gana({ titular: r.id, gen: r.gen })) return false;
    this.escribirLease();
    return true;
  };

  // ---- the one transition ----
  // Every change of this tab's state goes through here.
  C.pasar = function (nuevo) {
    var antes = this.estado;
    this.estado = nuevo;
    var ahora = this.d.ahora();
    switch (nuevo) {
      case ESTADOS.ESPERA:
        if (antes === ESTADOS.TITULAR) this.limpiarTitular();
        this.ultimaSenal = ahora;
        this.preguntaEn = 0;
        return;
      case ESTADOS.PREGUNTA:
        this.preguntaEn = ahora;
        this.enviar(MENSAJES.pregunta(this));
        return;
      case ESTADOS.PIDE:
        var previo = this.leerLease();
        this.gen = ((previo && previo.gen) || 0) + 1;
        this.escribirLease();
        this.confirmarEn = ahora + this.t.confirmar;
        return;
      case ESTADOS.TITULAR:
        this.limpiarTitular();
        this.renovadoEn = ahora;
        this.censoEn = ahora + this.t.censo;
        // Taking over, the stream was down meanwhile: every tab hears so,
        // and redraws once the new one opens.
        if (this.oyoTitular || this.pagina.dicho) this.difundir({ estado: "reconectando" });
        this.oyoTitular = true;
        this.enviar(MENSAJES.censo(this));
        this.reabrirEn = ahora + this.t.reunir;
        return;
      case ESTADOS.FUERA:
        if (antes === ESTADOS.TITULAR || antes === ESTADOS.PIDE) {
          this.limpiarTitular();
          var r = this.leerLease();
          if (r && r.id === this.id) this.d.almacen.borrar(CLAVE);
          this.enviar(MENSAJES.libre(this));
        }
        this.enviar(MENSAJES.adios(this));
        return;
    }
  };

  // The time of the next thing this tab has to do by itself.
  C.proximo = function () {
    var t = this.t;
    switch (this.estado) {
      case ESTADOS.ESPERA:
        return this.ultimaSenal + t.silencio;
      case ESTADOS.PREGUNTA:
        return this.preguntaEn + t.relevo;
      case ESTADOS.PIDE:
        return this.confirmarEn;
      case ESTADOS.TITULAR:
        // The lease is renewed at the census's tick (it lasts longer than a
        // round): a renewal made early, before relaying an event, must not
        // set a tick of its own just beside the census's, or a resting page
        // would wake twice a round.
        return Math.min(this.censoEn, this.reabrirEn || Infinity, this.reintentarEn || Infinity);
      default:
        return Infinity;
    }
  };

  C.tick = function () {
    var ahora = this.d.ahora();
    var t = this.t;
    switch (this.estado) {
      case ESTADOS.ESPERA:
        if (this.leaseLibre()) return this.pasar(ESTADOS.PIDE);
        if (ahora - this.ultimaSenal >= t.silencio) this.pasar(ESTADOS.PREGUNTA);
        return;
      case ESTADOS.PREGUNTA:
        if (this.leaseLibre()) return this.pasar(ESTADOS.PIDE);
        if (ahora - this.preguntaEn >= t.relevo) this.pasar(ESTADOS.PIDE);
        return;
      case ESTADOS.PIDE:
        if (ahora < this.confirmarEn) return;
        var r = this.leerLease();
        return this.pasar(r && r.id === this.id ? ESTADOS.TITULAR : ESTADOS.ESPERA);
      case ESTADOS.TITULAR:
        if (ahora >= this.renovadoEn + t.renovar && !this.sigueTitular()) return this.pasar(ESTADOS.ESPERA);
        if (ahora >= this.censoEn) this.censar();
        if (this.reabrirEn && ahora >= this.reabrirEn) this.abrir();
        else if (this.reintentarEn && ahora >= this.reintentarEn) this.abrir(true);
        return;
    }
  };

  // ---- the holder ----
  C.negocios = function () {
    var vistos = {};
    var p = this.pestanas;
    Object.keys(p).forEach(function (id) { vistos[p[id]] = true; });
    return Object.keys(vistos).sort();
  };
  C.anotar = function (id, org) {
    var nuevo = this.pestanas[id] === undefined;
    this.pestanas[id] = org;
    this.vistas[id] = this.d.ahora();
    return nuevo;
  };
  // The stream's state, heard in the holder's own tab as in the others. A
  // drop names the businesses it takes away: a tab whose business was not
  // among them lost nothing.
  C.oir = function (m) {
    if (m.fallos !== undefined) this.fallos = m.fallos;
    this.recordar(m);
    if (m.para && m.para.indexOf(this.org) === -1) return;
    var alDia = !!m.numeros && this.pagina.alDia(m.numeros[this.org], m.proceso, this.ultimos[this.org]);
    this.pagina.estado(m.estado, m.motivos && m.motivos[this.org], alDia);
  };
  // Why each business was refused, kept until a stream serves it: a set the
  // server refuses whole says no reason (a browser's stream does not show
  // the answer), and its tabs keep saying the one they had.
  C.recordar = function (m) {
    var yo = this;
    if (m.estado === "abierto") (m.para || []).forEach(function (o) { delete yo.rechazados[o]; });
    Object.keys(m.motivos || {}).forEach(function (o) { yo.rechazados[o] = m.motivos[o]; });
  };
  C.difundir = function (d) {
    var m = MENSAJES.estado(this, d);
    this.enviar(m);
    this.oir(m);
  };
  C.programarReapertura = function (ms) {
    if (this.estado !== ESTADOS.TITULAR) return;
    var en = this.d.ahora() + ms;
    if (!this.reabrirEn || en < this.reabrirEn) this.reabrirEn = en;
  };
  // The set asked for changed, or the session: a refused or failed stream
  // need not wait for its pause.
  C.cambio = function (sesion) {
    if (this.estado !== ESTADOS.TITULAR || !this.rechazo) return;
    if (sesion === undefined || this.rechazo.sesiones.indexOf(sesion) !== -1) return;
    this.rechazo = null;
    this.reintentarEn = 0;
    this.programarReapertura(0);
  };

  // Opens the stream of every tab's business, unless the one open asks for
  // them already; `reintento`: the pause after a failure is over.
  C.abrir = function (reintento) {
    this.reabrirEn = 0;
    var lista = this.negocios();
    var clave = lista.join(",");
    if (this.fuente && clave === this.negociosFlujo.join(",")) return;
    // Only the failing set itself waits.
    if (!reintento && this.reintentarEn && this.rechazo && this.rechazo.lista === clave && this.d.ahora() < this.reintentarEn) return;
    this.reintentarEn = 0;
    if (this.fuente) this.difundir({ estado: "reconectando", para: this.flujo.servidos });
    if (this.fuente) this.fuente.cerrar();
    this.negociosFlujo = lista;
    this.flujo = { estado: "reconectando", servidos: [], motivos: {}, numeros: {}, proceso: "" };
    var yo = this;
    var fuente = { cerrar: function () {} };
    var vigente = function () { return yo.fuente === fuente; };
    this.fuente = fuente;
    var real = this.d.abrirFlujo(lista, {
      negocios: function (datos) { if (vigente()) yo.alNegocios(datos); },
      evento: function (tipo, datos, eid) { if (vigente()) yo.alEvento(tipo, datos, eid); },
      error: function (cerrado, motivo) { if (vigente()) yo.alError(cerrado, motivo); },
    });
    fuente.cerrar = function () { real.cerrar(); };
  };

  C.alNegocios = function (datos) {
    var dicho = {};
    try {
      dicho = JSON.parse(datos) || {};
    } catch (err) {
      // served as asked
    }
    this.fallos = 0;
    this.rechazo = null;
    this.flujo = {
      estado: "abierto", servidos: dicho.servidos || this.negociosFlujo, motivos: dicho.rechazados || {},
      numeros: dicho.ultimos || {}, proceso: dicho.proceso || "",
    };
    this.difundir({ estado: "abierto", para: this.flujo.servidos, numeros: this.flujo.numeros, proceso: this.flujo.proceso });
    var rechazados = Object.keys(this.flujo.motivos);
    if (rechazados.length) this.difundir({ estado: "cerrado", para: rechazados, motivos: this.flujo.motivos });
  };

  // A live event from this holder's stream: relayed only while this tab
  // still holds the lease (its script may have been held up while another
  // took it, and its stream kept what came meanwhile).
  C.alEvento = function (tipo, datos, eid) {
    if (!this.sigueTitular()) return this.pasar(ESTADOS.ESPERA);
    var ev;
    try {
      ev = JSON.parse(datos);
    } catch (err) {
      return;
    }
    if (!ev) return;
    var org = ev.org_id;
    this.ultimos[org] = this.d.ahora();
    this.enviar(MENSAJES.evento(this, { tipo: tipo, datos: datos, org: org, eid: eid }));
    if (org === undefined || org === this.org) this.pagina.evento(tipo, datos, eid);
  };

  // The stream dropped: the browser tries it again by itself unless it
  // ended for good. Ended for good, it waits; a set the server refused waits
  // its longest, quietly, unless the session or the set changes.
  C.alError = function (cerrado, motivo) {
    if (!cerrado) {
      this.flujo.estado = "reconectando";
      return this.difundir({ estado: "reconectando" });
    }
    var lista = this.negociosFlujo;
    this.fuente.cerrar();
    this.fuente = null;
    this.negociosFlujo = [];
    var espera = pausa(this.t, this.fallos);
    this.fallos += 1;
    // Refused whole: for a reason given now, or every business for the one
    // it was refused for before.
    var motivos = {};
    var yo = this;
    lista.forEach(function (o) { if (motivo || yo.rechazados[o]) motivos[o] = motivo || yo.rechazados[o]; });
    if (lista.length && Object.keys(motivos).length === lista.length) espera = this.t.esperaTope;
    this.rechazo = { lista: lista.join(","), sesiones: [this.sesion].concat(this.sesionesDe()) };
    this.reintentarEn = this.d.ahora() + espera;
    this.flujo = { estado: "cerrado", servidos: [], motivos: motivos, numeros: {}, proceso: "" };
    // Told once: each page tells its own what changed, so a quiet retry of
    // the same refusal says nothing new.
    this.difundir({ estado: "cerrado", motivos: motivos });
  };
  C.sesionesDe = function () {
    var s = this.sesiones || {};
    return Object.keys(s).map(function (id) { return s[id]; });
  };

  // Tabs that answered neither the last census nor anything else for a
  // while are gone. Counted from the census before, so that a holder whose
  // own timers the browser slows down drops nobody for its own delay.
  C.censar = function () {
    var ahora = this.d.ahora();
    var yo = this;
    var idas = Object.keys(this.pestanas).filter(function (id) {
      var visto = yo.vistas[id] || 0;
      return id !== yo.id && visto < yo.censoAnterior && ahora - visto > yo.t.olvido;
    });
    idas.forEach(function (id) {
      delete yo.pestanas[id];
      delete yo.vistas[id];
    });
    this.censoAnterior = ahora;
    this.censoEn = ahora + this.t.censo;
    this.enviar(MENSAJES.censo(this));
    if (idas.length) this.programarReapertura(this.t.reunir);
  };

  // ---- messages from other tabs ----
  C.alMensaje = function (m) {
    if (!m || this.estado === ESTADOS.FUERA) return;
    if (m.titular && m.titular !== this.id) {
      this.ultimaSenal = this.d.ahora();
      this.oyoTitular = true;
      if (this.estado === ESTADOS.PREGUNTA) this.pasar(ESTADOS.ESPERA);
      // Two holders, or a holder and a tab about to be one: one step settles it.
      if ((this.estado === ESTADOS.TITULAR || this.estado === ESTADOS.PIDE) && this.gana(m)) this.pasar(ESTADOS.ESPERA);
    }
    var titular = this.estado === ESTADOS.TITULAR;
    switch (m.clase) {
      case "hola":
        var nuevo = this.anotar(m.id, m.org);
        this.notarSesion(m);
        if (!titular) return;
        this.enviar(MENSAJES.bienvenida(this, m.id));
        if (nuevo) this.programarReapertura(this.t.reunir);
        return this.cambio(m.sesion);
      case "presente":
      case "pregunta":
        if (this.anotar(m.id, m.org)) this.programarReapertura(this.t.reunir);
        this.notarSesion(m);
        if (m.clase === "pregunta" && titular) this.enviar(MENSAJES.senal(this));
        return this.cambio(m.sesion);
      case "adios":
        delete this.pestanas[m.id];
        delete this.vistas[m.id];
        if (this.sesiones) delete this.sesiones[m.id];
        return this.programarReapertura(this.t.dejar);
      case "libre":
        if ((this.estado === ESTADOS.ESPERA || this.estado === ESTADOS.PREGUNTA) && this.leaseLibre()) this.pasar(ESTADOS.PIDE);
        return;
      case "bienvenida":
        if (m.a === this.id) this.bienvenida(m);
        return;
      case "estado":
        if (!titular) this.oir(m);
        return;
      case "evento":
        if (titular) return;
        this.ultimos[m.org] = this.d.ahora();
        if (m.org === undefined || m.org === this.org) this.pagina.evento(m.tipo, m.datos, m.eid);
        return;
      case "censo":
        return this.enviar(MENSAJES.presente(this));
      case "senal":
        return;
    }
  };
  C.notarSesion = function (m) {
    if (m.sesion === undefined) return;
    this.sesiones = this.sesiones || {};
    this.sesiones[m.id] = m.sesion;
  };

  // What this tab makes of the holder's answer to its arrival.
  C.bienvenida = function (m) {
    var yo = this;
    Object.keys(m.pestanas || {}).forEach(function (id) { yo.anotar(id, m.pestanas[id]); });
    this.pestanas[this.id] = this.org;
    Object.keys(m.ultimos || {}).forEach(function (o) { yo.ultimos[o] = Math.max(yo.ultimos[o] || 0, m.ultimos[o]); });
    Object.keys(m.motivos || {}).forEach(function (o) { yo.rechazados[o] = m.motivos[o]; });
    this.fallos = m.fallos || 0;
    var servido = (m.servidos || []).indexOf(this.org) !== -1;
    if (m.motivos && m.motivos[this.org]) return this.pagina.estado("cerrado", m.motivos[this.org]);
    if (m.estado === "cerrado") return this.pagina.estado("cerrado");
    if (!servido || !m.estado) return; // its business comes with the next opening
    this.pagina.estado(m.estado, "", m.estado === "abierto" && this.pagina.alDia((m.numeros || {})[this.org], m.proceso, this.ultimos[this.org]));
  };

  // ---- the page ----
  C.alIrse = function () {
    if (this.estado !== ESTADOS.FUERA) this.pasar(ESTADOS.FUERA);
  };
  // Back from the browser's cache: it redraws, and joins again.
  C.alVolver = function () {
    if (this.estado !== ESTADOS.FUERA) return;
    this.pagina.volver();
    this.pestanas = {};
    this.vistas = {};
    this.pestanas[this.id] = this.org;
    this.saludar();
  };

  return { Conexion: Conexion, Pagina: Pagina, ESTADOS: ESTADOS, MENSAJES: MENSAJES, TIEMPOS: TIEMPOS, tiempos: tiempos, pausa: pausa, CLAVE: CLAVE };
});
