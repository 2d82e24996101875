// The tabs' shared live connection (static/vivo.js) on a fake clock: who
// holds the stream, what each page is told, and that each event reaches each
// page once. Run with `node --test tests/js/`.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { Mundo, CORTOS, repetidos, vivo } = require("./mundo.js");

const A = "cocina";
const B = "tienda";

// Every tab of `org` heard each of `ids` exactly once.
function cadaUnoUnaVez(pestanas, ids) {
  for (const p of pestanas) {
    assert.deepEqual(repetidos(p.eventos), [], p.id + " oyó repetidos: " + p.eventos);
    for (const id of ids) assert.ok(p.eventos.includes(id), p.id + " no oyó " + id + ": " + p.eventos);
  }
}

test("pestañas que abren juntas eligen una titular y un solo flujo, también con el almacén retrasado", () => {
  const casos = [
    { pestanas: 2, retrasoAlmacen: 0 },
    { pestanas: 3, retrasoAlmacen: 10 },
    { pestanas: 8, retrasoAlmacen: 0 },
    // Slower than the read-back: several tabs believe they hold it at first.
    { pestanas: 8, retrasoAlmacen: 60 },
    { pestanas: 3, retrasoAlmacen: 200 },
  ];
  for (const c of casos) {
    const caso = JSON.stringify(c);
    const m = new Mundo({ retrasoAlmacen: c.retrasoAlmacen });
    const orgs = [A, B, "mercado", "hotel"];
    const todas = [];
    for (let i = 0; i < c.pestanas; i++) todas.push(m.pestana(orgs[i % orgs.length]));
    const tardo = m.hasta(() => todas.every((p) => p.estados.includes("abierto")), 5000);
    assert.ok(tardo < 400, caso + ": tardó " + tardo);
    m.avanzar(2000);
    assert.equal(m.titulares().length, 1, caso);
    assert.equal(m.maxVivos, 1, caso + ": flujos a la vez");
    const ids = [m.emitir(A), m.emitir(B)];
    m.avanzar(50);
    cadaUnoUnaVez(todas.filter((p) => p.org === A), [ids[0]]);
    cadaUnoUnaVez(todas.filter((p) => p.org === B), [ids[1]]);
  }
});

test("recargar todas las pestañas a la vez deja el negocio sin flujo un momento y nunca con dos", () => {
  for (const retrasoAlmacen of [0, 60]) {
    const m = new Mundo({ retrasoAlmacen });
    let pestanas = [A, B, A, B, "mercado", "hotel", A, B].map((o) => m.pestana(o));
    m.hasta(() => pestanas.every((p) => p.estados.includes("abierto")), 5000);
    m.avanzar(1000);
    const antes = m.maxVivos;
    // Each page goes and its new copy loads, one after the other within a few ms.
    const nuevas = [];
    for (const p of pestanas) {
      m.cerrar(p);
      m.avanzar(2);
      nuevas.push(m.pestana(p.org));
    }
    m.maxVivos = 0;
    const sinFlujo = m.hasta(() => m.vivos().length === 1, 5000);
    assert.ok(sinFlujo < 400, "sin flujo " + sinFlujo + " ms");
    assert.equal(antes, 1);
    const ids = [];
    for (let i = 0; i < 10; i++) {
      ids.push(m.emitir(i % 2 ? B : A));
      m.avanzar(100);
    }
    assert.ok(m.maxVivos <= 1, "flujos a la vez: " + m.maxVivos);
    pestanas = nuevas;
    cadaUnoUnaVez(pestanas.filter((p) => p.org === A), ids.filter((_, i) => i % 2 === 0));
    cadaUnoUnaVez(pestanas.filter((p) => p.org === B), ids.filter((_, i) => i % 2 === 1));
  }
});

test("una titular detenida más que su plazo, al volver, no retransmite lo que su flujo guardó", () => {
  const m = new Mundo();
  const uno = m.pestana(A);
  m.hasta(() => uno.estados.includes("abierto"));
  const dos = m.pestana(A);
  m.hasta(() => dos.estados.includes("abierto"));
  assert.equal(m.titulares()[0], uno);

  uno.pausada = true; // an alert(), a busy main thread
  const mientras = [m.emitir(A), m.emitir(A)];
  m.hasta(() => dos.c.estado === vivo.ESTADOS.TITULAR && m.vivos().some((f) => f.pestana === dos), 5000);
  const despues = [m.emitir(A), m.emitir(A)];
  m.avanzar(20);
  const enviadosAntes = uno.enviados.length;
  uno.pausada = false; // its stream hands it what it kept meanwhile
  m.avanzar(CORTOS.plazo * 2);

  const relevados = uno.enviados.slice(enviadosAntes).filter((x) => x.clase === "evento");
  assert.deepEqual(relevados, [], "la titular vieja retransmitió");
  assert.equal(m.titulares().length, 1);
  assert.equal(m.titulares()[0], dos);
  // What went by while nobody relayed is drawn again; the rest heard once.
  for (const p of [uno, dos]) {
    assert.deepEqual(repetidos(p.eventos), [], p.id + ": " + p.eventos);
    assert.ok(p.redibujos >= 1, p.id + " no redibujó");
    for (const id of despues) assert.ok(p.eventos.includes(id), p.id + " no oyó " + id);
  }
  assert.ok(!dos.eventos.includes(mientras[0]));
});

test("dos pestañas que leen cada una su propio arrendamiento lo resuelven en un paso", () => {
  const m = new Mundo({ retrasoAlmacen: 1000 });
  const uno = m.pestana(A);
  const dos = m.pestana(B);
  // Each reads its own write back (the other's reaches it a second later):
  // both would hold, but the first word of either over the channel settles it.
  m.avanzar(CORTOS.confirmar + 5);
  assert.equal(m.titulares().length, 1);
  m.avanzar(3000);
  assert.equal(m.titulares().length, 1);
  assert.equal(m.maxVivos, 1);
  const id = m.emitir(A);
  const otro = m.emitir(B);
  m.avanzar(20);
  cadaUnoUnaVez([uno], [id]);
  cadaUnoUnaVez([dos], [otro]);
});

test("otra pestaña releva a la titular que se va o se cae, y las páginas redibujan lo que pasó entretanto", () => {
  for (const caida of [false, true]) {
    const m = new Mundo();
    const uno = m.pestana(A);
    const dos = m.pestana(A);
    const tres = m.pestana(B);
    m.hasta(() => [uno, dos, tres].every((p) => p.estados.includes("abierto")));
    m.avanzar(500);
    const titular = m.titulares()[0];
    const resto = [uno, dos, tres].filter((p) => p !== titular);
    const redibujos = resto.map((p) => p.redibujos);
    m.cerrar(titular, { caida });
    m.avanzar(1);
    m.emitir(A); // nobody relays it: the pages redraw once the new stream opens
    const tardo = m.hasta(() => m.vivos().length === 1);
    const plazo = caida ? CORTOS.silencio + CORTOS.relevo + CORTOS.confirmar + 100 : CORTOS.confirmar + CORTOS.reunir + 20;
    assert.ok(tardo <= plazo, "relevo a los " + tardo + " ms");
    m.avanzar(50);
    resto.forEach((p, i) => assert.equal(p.redibujos, redibujos[i] + 1, p.id + (caida ? " tras la caída" : "")));
    const id = m.emitir(titular.org);
    m.avanzar(20);
    cadaUnoUnaVez(resto.filter((p) => p.org === titular.org), [id]);
    // A fallen tab of another business leaves the stream's set at the next census but one.
    if (titular.org === B) m.hasta(() => m.vivos().length === 1 && !m.vivos()[0].lista.includes(B), CORTOS.olvido * 3);
  }
});

// The sign-in: every waiting refused stream opens at once, on the real waits.
test("tras un rechazo, entrar o abrir un negocio permitido abre el flujo al momento, con los tiempos reales", () => {
  const casos = [
    // «Salir»: every tab is refused; 75 s later the owner signs in.
    { nombre: "salir y entrar", antes: null, despues: { marca: "s2", orgs: [A] }, viejas: [B, "mercado"], nueva: A, sesionNueva: "s2" },
    // «Salir» in one of two tabs of the business, then in again: the set is the same, the session not.
    { nombre: "salir y entrar junto a otra pestaña del negocio", antes: null, despues: { marca: "s2", orgs: [A] }, viejas: [A], nueva: A, sesionNueva: "s2" },
    // A stale tab of a business the session may not see, then a tab of the session's own.
    { nombre: "pestaña vieja y nueva permitida", antes: { marca: "s1", orgs: [A] }, despues: { marca: "s1", orgs: [A] }, viejas: [B], nueva: A, sesionNueva: "s1" },
  ];
  for (const c of casos) {
    const m = new Mundo({ tiempos: vivo.TIEMPOS });
    m.sesion = c.antes;
    const viejas = c.viejas.map((o) => m.pestana(o, { sesion: "s1" }));
    m.avanzar(75_000);
    assert.equal(m.vivos().length, 0, c.nombre);
    m.sesion = c.despues;
    const nueva = m.pestana(c.nueva, { sesion: c.sesionNueva });
    const tardo = m.hasta(() => nueva.estados.includes("abierto"), 120_000);
    assert.ok(tardo < 1000, c.nombre + ": el flujo abrió a los " + tardo + " ms");
    const id = m.emitir(A);
    m.avanzar(20);
    cadaUnoUnaVez([nueva], [id]);
    for (const v of viejas) assert.deepEqual(v.eventos, v.org === A ? [id] : [], c.nombre);
  }
});

test("una pestaña rechazada que queda sola sigue diciendo por qué, una vez, y calla mientras nada cambia", () => {
  const m = new Mundo();
  m.sesion = { marca: "s1", orgs: [A] };
  const vieja = m.pestana(B);
  const propia = m.pestana(A);
  m.hasta(() => vieja.estados.includes("cerrado:prohibido") && propia.estados.includes("abierto"));
  // Alone, its set is refused whole, with no reason in the browser's stream.
  m.cerrar(propia);
  m.avanzar(10 * CORTOS.esperaTope);
  assert.deepEqual(vieja.estados, ["cerrado:prohibido"]);
  const pedidos = m.flujos.filter((f) => f.lista.join() === B).length;
  assert.ok(pedidos >= 2 && pedidos <= 12, "pedidos: " + pedidos);
  // A payment of the business it may see: the new tab hears it at once.
  const otra = m.pestana(A);
  assert.ok(m.hasta(() => otra.estados.includes("abierto")) < 100);
});

test("un flujo que falla espera cada vez más, hasta un tope; la página lo oye una vez", () => {
  const m = new Mundo();
  const p = m.pestana(A);
  m.hasta(() => p.estados.includes("abierto"));
  // The server answers every new stream with an error that is not a refusal (429, 500).
  m.abrirFlujo = function (pe, lista, oyente) {
    const f = { pestana: pe, lista, vivo: false, abierto: true, oyente, servidos: [], t: m.t };
    m.flujos.push(f);
    m.luego(m.latencia, pe, () => { if (f.abierto) oyente.error(true, ""); });
    return { cerrar: () => { f.abierto = false; } };
  };
  m.vivos()[0].vivo = false;
  p.c.alError(true, "");
  m.avanzar(30_000);
  const horas = m.flujos.slice(1).map((f) => f.t);
  const esperas = horas.slice(1).map((t, i) => t - horas[i] - m.latencia);
  assert.deepEqual(esperas.slice(0, 5), [200, 400, 800, 1600, 3200]);
  assert.ok(esperas.slice(5).every((e) => e === CORTOS.esperaTope), JSON.stringify(esperas));
  assert.deepEqual(p.estados, ["abierto", "cerrado"]);
  // A business that comes asks for its stream at once, whatever the pause.
  const otra = m.pestana(B);
  m.avanzar(CORTOS.reunir + 5);
  assert.deepEqual(m.flujos[m.flujos.length - 1].lista, [A, B]);
  assert.ok(m.t - m.flujos[m.flujos.length - 1].t < 50);
  assert.ok(otra);
});

test("una página que vuelve de la caché del navegador redibuja una vez, aunque el flujo siga igual", () => {
  // The till comes back beside the dashboard holding the stream, or holding it itself.
  for (const primera of ["tablero", "caja"]) {
    const m = new Mundo();
    const orden = primera === "tablero" ? ["tablero", "caja"] : ["caja", "tablero"];
    const pestanas = {};
    for (const nombre of orden) {
      pestanas[nombre] = m.pestana(A);
      m.hasta(() => pestanas[nombre].estados.includes("abierto"));
    }
    const caja = pestanas.caja;
    assert.equal(m.titulares()[0], pestanas[primera]);
    const redibujos = caja.redibujos;
    caja.c.alIrse(); // into the back/forward cache
    m.avanzar(100);
    const id = m.emitir(A);
    m.avanzar(100);
    caja.c.alVolver();
    m.hasta(() => caja.redibujos > redibujos, 5000);
    m.avanzar(CORTOS.dejar * 2);
    assert.equal(caja.redibujos, redibujos + 1, primera);
    assert.ok(!caja.eventos.includes(id));
    const otro = m.emitir(A);
    m.avanzar(20);
    cadaUnoUnaVez([caja], [otro]);
  }
});

test("al unirse, una página sabe si pudo perder eventos, también tras reiniciarse el servidor", () => {
  // [what the page was drawn at, the stream's first event] -> redraws on joining
  const casos = [
    { nombre: "nada después", dibujada: { numero: 5, proceso: "p1" }, proceso: "p1", ultimo: 4, redibuja: false },
    { nombre: "uno después", dibujada: { numero: 5, proceso: "p1" }, proceso: "p1", ultimo: 5, redibuja: true },
    { nombre: "otro proceso, número menor", dibujada: { numero: 5, proceso: "p1" }, proceso: "p2", ultimo: 1, redibuja: true },
    { nombre: "otro proceso, ninguno aún", dibujada: { numero: 5, proceso: "p1" }, proceso: "p2", ultimo: undefined, redibuja: true },
    { nombre: "punto desconocido", dibujada: { numero: NaN, proceso: "" }, proceso: "p1", ultimo: undefined, redibuja: true },
    { nombre: "sin eventos", dibujada: { numero: 0, proceso: "p1" }, proceso: "p1", ultimo: undefined, redibuja: false },
  ];
  for (const c of casos) {
    const m = new Mundo();
    m.proceso = c.proceso;
    if (c.ultimo !== undefined) {
      m.numerados = c.ultimo;
      m.emitir(A);
    }
    const p = m.pestana(A, { dibujada: c.dibujada });
    m.hasta(() => p.estados.includes("abierto"));
    assert.equal(p.redibujos, c.redibuja ? 1 : 0, c.nombre);
  }

  // A page joined before the restart redraws when the stream comes back.
  const m = new Mundo();
  const p = m.pestana(A);
  m.hasta(() => p.estados.includes("abierto"));
  m.reiniciar("p2");
  const id = m.emitir(A); // while the browser reconnects
  m.hasta(() => p.estados.filter((e) => e === "abierto").length === 2);
  assert.equal(p.redibujos, 1);
  assert.ok(!p.eventos.includes(id));
});

test("una página no oye dos veces el mismo evento", () => {
  const vistos = [];
  const pagina = new vivo.Pagina(A, { estado() {}, evento: (t, d) => vistos.push(d), redibujar() {} }, { numero: 0 }, 0);
  for (const [tipo, datos, eid] of [["pago", "1", "p.1"], ["pago", "1", "p.1"], ["pago", "2", "p.2"], ["pago", "1", "q.1"], ["pago", "3", ""], ["pago", "3", ""]]) {
    pagina.evento(tipo, datos, eid);
  }
  // Without an identity (an older server) nothing can be told apart.
  assert.deepEqual(vistos, ["1", "2", "1", "3", "3"]);
});
