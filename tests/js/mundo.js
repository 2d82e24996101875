// A browser's tabs and the server around static/vivo.js, on a clock of its
// own: the tabs' shared storage (each write seen by the other tabs `retraso`
// ms later, as between renderers), the channel between tabs, and the server's
// live streams. Everything happens when the test advances the clock, which
// jumps from one thing due to the next; a paused tab (its script held up)
// receives nothing and ticks nothing until it resumes, then gets what
// waited.
"use strict";
const vivo = require("../../static/vivo.js");

// Short waits, in the proportions of the real ones.
const CORTOS = {
  plazo: 800, renovar: 100, confirmar: 30, silencio: 250, relevo: 200, censo: 300, olvido: 1200,
  reunir: 15, dejar: 300, esperaBase: 100, esperaTope: 6000,
};

class Mundo {
  constructor({ tiempos = CORTOS, retrasoAlmacen = 0, retrasoCanal = 1, latencia = 5 } = {}) {
    this.t = 1_000_000;
    this.tiempos = tiempos;
    this.retrasoAlmacen = retrasoAlmacen;
    this.retrasoCanal = retrasoCanal;
    this.latencia = latencia;
    this.escrituras = []; // {t, de, clave, valor}, in order
    this.cola = []; // {en, pestana, fn}: what happens later, in order
    this.pestanas = [];
    this.siguiente = 0;
    // The server: its process, the numbers of its events, the session of the
    // browser's cookie (null: signed out; `orgs` null: every business).
    this.proceso = "p1";
    this.numerados = 0;
    this.ultimos = {};
    this.sesion = { marca: "s1", orgs: null };
    this.flujos = []; // every stream ever opened: {pestana, lista, vivo, servidos}
    this.maxVivos = 0;
  }

  ahora() { return this.t; }
  luego(ms, pestana, fn) { this.cola.push({ en: this.t + ms, pestana, fn }); }

  // ---- tabs ----
  pestana(org, { sesion = this.sesion ? this.sesion.marca : "", dibujada, origen } = {}) {
    const mundo = this;
    const p = {
      id: "t" + ++this.siguiente, org, pausada: false, viva: true,
      estados: [], eventos: [], redibujos: 0, enviados: [],
    };
    p.dibujada = dibujada || { numero: this.numerados, proceso: this.proceso };
    const d = {
      id: p.id, org, sesion, tiempos: this.tiempos,
      ahora: () => mundo.t,
      almacen: {
        leer: (k) => mundo.leer(p, k),
        escribir: (k, v) => mundo.escrituras.push({ t: mundo.t, de: p, clave: k, valor: v }),
        borrar: (k) => mundo.escrituras.push({ t: mundo.t, de: p, clave: k, valor: null }),
      },
      enviar: (m) => {
        p.enviados.push(m);
        const copia = JSON.parse(JSON.stringify(m));
        for (const otra of mundo.pestanas) {
          if (otra !== p) mundo.luego(mundo.retrasoCanal, otra, () => otra.c.alMensaje(copia));
        }
      },
      abrirFlujo: (lista, oyente) => mundo.abrirFlujo(p, lista, oyente),
      pagina: {
        estado: (detalle, motivo) => p.estados.push(motivo ? detalle + ":" + motivo : detalle),
        evento: (tipo, datos) => p.eventos.push(JSON.parse(datos).n),
        redibujar: () => { p.redibujos += 1; },
      },
      dibujada: p.dibujada,
      origen: origen === undefined ? this.t : origen,
    };
    this.pestanas.push(p);
    p.c = new vivo.Conexion(d);
    return p;
  }
  leer(p, clave) {
    for (let i = this.escrituras.length - 1; i >= 0; i--) {
      const e = this.escrituras[i];
      if (e.clave === clave && (e.de === p || e.t + this.retrasoAlmacen <= this.t)) return e.valor;
    }
    return null;
  }
  titulares() { return this.pestanas.filter((p) => p.viva && p.c.estado === vivo.ESTADOS.TITULAR); }
  vivos() { return this.flujos.filter((f) => f.vivo); }
  // The tab goes as a page does (its goodbye said), or, `caida`, without a word.
  cerrar(p, { caida = false } = {}) {
    if (!caida) p.c.alIrse();
    p.viva = false;
    for (const f of this.flujos) if (f.pestana === p) f.vivo = false;
  }

  // ---- the server ----
  permitido(org) { return !!this.sesion && (!this.sesion.orgs || this.sesion.orgs.includes(org)); }
  abrirFlujo(p, lista, oyente) {
    const f = { pestana: p, lista: lista.slice(), vivo: false, abierto: true, oyente, servidos: [] };
    this.flujos.push(f);
    this.luego(this.latencia, p, () => {
      if (!f.abierto) return;
      const servidos = lista.filter((o) => this.permitido(o));
      if (!servidos.length) {
        f.abierto = false;
        // 403, 404 or a sign-in page: the browser's stream says only that it ended.
        return oyente.error(true, "");
      }
      this.unir(f, servidos);
    });
    return { cerrar: () => { f.abierto = false; f.vivo = false; } };
  }
  unir(f, servidos) {
    f.vivo = true;
    f.servidos = servidos;
    this.maxVivos = Math.max(this.maxVivos, this.vivos().length);
    const rechazados = {};
    for (const o of f.lista) if (!servidos.includes(o)) rechazados[o] = "prohibido";
    const ultimos = {};
    for (const o of servidos) if (this.ultimos[o] !== undefined) ultimos[o] = this.ultimos[o];
    f.oyente.negocios(JSON.stringify({ servidos, rechazados, ultimos, proceso: this.proceso }));
  }
  // A live event of `org`; its number.
  emitir(org, tipo = "pago") {
    const n = this.numerados++;
    this.ultimos[org] = n;
    const eid = this.proceso + "." + n;
    const datos = JSON.stringify({ org_id: org, tipo, mensaje: "evento " + eid, n: eid });
    for (const f of this.vivos()) {
      if (f.servidos.includes(org)) this.luego(1, f.pestana, () => { if (f.abierto) f.oyente.evento(tipo, datos, eid); });
    }
    return eid;
  }
  // The server restarts: its streams drop, the browser reconnects them by itself.
  reiniciar(proceso) {
    this.proceso = proceso;
    this.numerados = 0;
    this.ultimos = {};
    for (const f of this.vivos()) {
      f.vivo = false;
      this.luego(1, f.pestana, () => { if (f.abierto) f.oyente.error(false, ""); });
      this.luego(50, f.pestana, () => { if (f.abierto) this.unir(f, f.lista.filter((o) => this.permitido(o))); });
    }
  }

  // ---- the clock ----
  // To the next moment anything happens (at least a millisecond on), no
  // further than `limite`.
  paso(limite = Infinity) {
    let siguiente = limite;
    for (const x of this.cola) if (!x.pestana.pausada && x.en < siguiente) siguiente = x.en;
    for (const p of this.pestanas) if (p.viva && !p.pausada) siguiente = Math.min(siguiente, p.c.proximo());
    this.t = Math.max(this.t + 1, siguiente);
    const listos = [];
    this.cola = this.cola.filter((x) => {
      if (x.en > this.t || x.pestana.pausada) return true;
      listos.push(x);
      return false;
    });
    for (const x of listos) if (x.pestana.viva) x.fn();
    for (const p of this.pestanas) {
      if (p.viva && !p.pausada && p.c.proximo() <= this.t) p.c.tick();
    }
  }
  avanzar(ms) {
    const fin = this.t + ms;
    while (this.t < fin) this.paso(fin);
  }
  // Advances until `cond()` holds; how long it took, or throws past `max`.
  hasta(cond, max = 60_000) {
    const desde = this.t;
    while (!cond()) {
      if (this.t - desde > max) throw new Error("no pasó en " + max + " ms");
      this.paso(desde + max + 1);
    }
    return this.t - desde;
  }
}

// Each id in `lista` at most once.
function repetidos(lista) {
  return lista.filter((x, i) => lista.indexOf(x) !== i);
}

module.exports = { Mundo, CORTOS, repetidos, vivo };
