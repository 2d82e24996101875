// The server refuses the browser's live stream for good (here every stream
// of the session is taken elsewhere, so it answers 429): every tab shows the
// connection lost, the tabs take turns to try again after a pause that grows,
// and once there is room again every tab is live.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/flujo_rechazado.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { get } from "node:http";
import { iniciar, test, erroresPropios, vigilar } from "./comun/arnes.mjs";

const ORG = "cocina-dona-chela";
const ESPERA = 30_000;

let a;

before(async () => {
  // A stream closed elsewhere gives its place back at its next keep-alive.
  a = await iniciar({ entorno: { BRENVOLI_LATIDO_SSE_S: "1" } });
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

function ultimoEstado(pestanas, estado) {
  return Promise.all(pestanas.map((p) => p.waitForFunction((e) => window.__sse[window.__sse.length - 1] === e, estado,
    { timeout: ESPERA, polling: 100 })));
}

test("un flujo rechazado para siempre pasa a otra pestaña tras una pausa que crece, y todas muestran el mismo estado", async () => {
  const entrada = await a.paginaAdmin();
  const cookie = (await a.contexto.cookies()).map((c) => c.name + "=" + c.value).join("; ");
  await entrada.close();
  const ocupados = [];
  for (let i = 0; i < 16; i++) ocupados.push(await abrirFuera(cookie));

  const intentos = [];
  let alIntento = () => {};
  a.contexto.on("response", (r) => {
    if (!new URL(r.url()).pathname.endsWith("/eventos")) return;
    intentos.push({ pagina: r.frame().page(), estado: r.status(), t: Date.now() });
    alIntento();
  });
  const esperarIntentos = (n) => new Promise((listo, falla) => {
    const plazo = setTimeout(() => falla(new Error(intentos.length + " intentos de " + n)), ESPERA);
    alIntento = () => { if (intentos.length >= n) { clearTimeout(plazo); listo(); } };
    alIntento();
  });
  const pestanas = [];
  for (let i = 0; i < 2; i++) {
    const p = await a.contexto.newPage();
    p.errores = vigilar(p);
    pestanas.push(p);
  }
  // Loaded together: on a busy machine a tab loaded after the first one's
  // pause would find no other tab in line, and the first would try again.
  await Promise.all(pestanas.map((p, i) => p.goto(a.base + "/o/" + ORG + ["", "/caja"][i])));
  await ultimoEstado(pestanas, "cerrado");

  // Refused twice: each time the other tab tries, the second pause longer.
  await esperarIntentos(2);
  for (const r of ocupados) r.destroy();
  await ultimoEstado(pestanas, "abierto");
  assert.equal(intentos.length, 3);
  assert.deepEqual(intentos.map((i) => i.estado), [429, 429, 200]);
  assert.notEqual(intentos[1].pagina, intentos[0].pagina);
  assert.notEqual(intentos[2].pagina, intentos[1].pagina);
  const [primera, segunda] = [intentos[1].t - intentos[0].t, intentos[2].t - intentos[1].t];
  assert.ok(primera >= 1000 && segunda >= primera + 1000, "pausas de " + primera + " y " + segunda + " ms");
  for (const p of pestanas) {
    assert.deepEqual(await p.evaluate(() => window.__sse), ["cerrado", "reconectando", "cerrado", "reconectando", "abierto"]);
    // The refusals themselves are logged by the browser, and expected.
    assert.deepEqual(erroresPropios(p.errores).filter((e) => !e.includes("status of 429")), [], p.url());
  }
});
