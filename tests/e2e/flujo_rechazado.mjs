// The server refuses the browser's live stream for good (here every stream
// of the session is taken elsewhere, so it answers 429): every tab shows the
// connection lost once, the stream is tried again after a pause that grows
// (the pauses set short), and once there is room again every tab is live.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/flujo_rechazado.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { get } from "node:http";
import { iniciar, test, erroresPropios, vigilar } from "./comun/arnes.mjs";

const ORG = "cocina-dona-chela";
const ESPERA = 30_000;
// The first pause after a failure; each next one doubles.
const BASE = 300;

let a;

before(async () => {
  // A stream closed elsewhere gives its place back at its next keep-alive.
  a = await iniciar({ entorno: { BRENVOLI_LATIDO_SSE_S: "1" }, tiempos: { esperaBase: BASE, esperaTope: 16 * BASE } });
});

after(async () => {
  if (a) await a.detener();
});

// A stream of the session opened outside the browser, once the server answered.
function abrirFuera(cookie) {
  return new Promise((listo, falla) => {
    const url = new URL(a.base + "/o/" + ORG + "/eventos");
    const pedido = get({ host: url.hostname, port: url.port, path: url.pathname, headers: { Cookie: cookie } }, (r) => {
      assert.equal(r.statusCode, 200);
      listo(r);
    });
    pedido.on("error", falla);
  });
}

// An init script: the page notes when it opens each live stream.
function anotarFlujos() {
  const Real = window.EventSource;
  window.__abiertos = [];
  window.EventSource = class extends Real {
    constructor(url) {
      super(url);
      window.__abiertos.push(Date.now());
    }
  };
}

function ultimoEstado(pestanas, estado) {
  return Promise.all(pestanas.map((p) => p.waitForFunction((e) => window.__sse[window.__sse.length - 1] === e, estado,
    { timeout: ESPERA, polling: 100 })));
}

test("un flujo rechazado para siempre se intenta tras una pausa que crece, y todas las pestañas lo dicen una vez", async () => {
  const entrada = await a.paginaAdmin();
  const cookie = (await a.contexto.cookies()).map((c) => c.name + "=" + c.value).join("; ");
  await entrada.close();
  const ocupados = [];
  for (let i = 0; i < 16; i++) ocupados.push(await abrirFuera(cookie));

  const intentos = [];
  let alIntento = () => {};
  a.contexto.on("response", (r) => {
    if (!new URL(r.url()).pathname.endsWith("/eventos")) return;
    intentos.push({ estado: r.status() });
    alIntento();
  });
  const esperarIntentos = (n) => new Promise((listo, falla) => {
    const plazo = setTimeout(() => falla(new Error(intentos.length + " intentos de " + n)), ESPERA);
    alIntento = () => { if (intentos.length >= n) { clearTimeout(plazo); listo(); } };
    alIntento();
  });
  const pestanas = [];
  await a.contexto.addInitScript(anotarFlujos);
  for (let i = 0; i < 2; i++) {
    const p = await a.contexto.newPage();
    p.errores = vigilar(p);
    pestanas.push(p);
  }
  // The second tab comes once the first holds the refused stream: it joins
  // it and is told of the refusal, and only the holder tries again. (Loaded
  // together on a busy machine, both tabs could hold a stream for a moment,
  // each with its own pauses.)
  await pestanas[0].goto(a.base + "/o/" + ORG);
  await ultimoEstado([pestanas[0]], "cerrado");
  await pestanas[1].goto(a.base + "/o/" + ORG + "/caja");
  await ultimoEstado(pestanas, "cerrado");

  // Refused three times, each pause longer; room is given back at the
  // server's next keep-alive, so a try or two more may still be refused.
  await esperarIntentos(3);
  for (const r of ocupados) r.destroy();
  await ultimoEstado(pestanas, "abierto");
  const estados = intentos.map((i) => i.estado);
  assert.equal(estados[estados.length - 1], 200, estados.join());
  assert.ok(estados.slice(0, -1).every((e) => e === 429), estados.join());
  // A pause is never shorter than asked (a busy machine only makes it
  // longer), counted between the pages' own openings of a stream.
  const abiertos = (await Promise.all(pestanas.map((p) => p.evaluate(() => window.__abiertos)))).flat().sort((x, y) => x - y);
  assert.equal(abiertos.length, intentos.length);
  const pausas = abiertos.slice(1).map((t, i) => t - abiertos[i]);
  pausas.forEach((ms, i) => assert.ok(ms >= BASE * Math.min(2 ** i, 16), "pausas de " + pausas.join(", ") + " ms"));
  for (const p of pestanas) {
    assert.deepEqual(await p.evaluate(() => window.__sse), ["cerrado", "abierto"]);
    // The refusals themselves are logged by the browser, and expected.
    assert.deepEqual(erroresPropios(p.errores).filter((e) => !e.includes("status of 429")), [], p.url());
  }
});
