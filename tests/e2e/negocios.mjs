// Eight businesses open in one browser as the administrator, one tab each:
// every page loads at once and a request from any of them answers, though a
// browser keeps only six connections to one server over HTTP/1.1, because
// the tabs share one live-event stream that carries the events of every
// business open; each payment reaches the tab of its own business, and no
// other.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso \
//     node tests/e2e/negocios.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, arrancarPeyFalso, test, esperarFlujo, erroresPropios, vigilar, anotarEventos, crearNegocios } from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-negocios";
const SECRETO_WEBHOOK = "whsec_" + Buffer.from("secreto-de-webhooks-de-los-negocios-e2e").toString("base64");
const NUEVOS = ["Taquería El Güero", "Estética Lupita", "Ferretería La Tuerca"];
const CARGA = 5_000;
const RESPUESTA = 5_000;
const ESPERA = 30_000;

let a, pey;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({ entorno: { PEY_BASE_URL: pey.url, PEY_API_KEY: LLAVE, PEY_WEBHOOK_SECRET: SECRETO_WEBHOOK } });
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

async function pagar(cobro) {
  const peyId = a.consultar("SELECT pey_id FROM cobros WHERE id = '" + cobro + "'");
  await pey.pagar(peyId, a.base + "/webhooks/pey", SECRETO_WEBHOOK);
}

test("ocho negocios, una pestaña cada uno: cargan, responden y cada pago llega a la pestaña de su negocio", async () => {
  const inicio = await a.paginaAdmin();
  await crearNegocios(inicio, NUEVOS);
  await inicio.close();
  const negocios = a.consultar("SELECT id FROM orgs ORDER BY id").split("\n");
  assert.equal(negocios.length, 8, negocios.join(" "));

  const flujos = [];
  a.contexto.on("request", (r) => { if (new URL(r.url()).pathname.endsWith("/eventos")) flujos.push(r.url()); });
  const pestanas = [];
  for (const org of negocios) {
    const p = await a.contexto.newPage();
    p.errores = vigilar(p);
    await p.addInitScript(anotarEventos);
    const r = await p.goto(a.base + "/o/" + org, { timeout: CARGA });
    assert.equal(r.status(), 200, org);
    pestanas.push(p);
  }
  await Promise.all(pestanas.map((p) => esperarFlujo(p, { espera: ESPERA })));
  // One stream for the browser, named by its businesses, never one per business.
  for (const url of flujos) assert.equal(new URL(url).pathname, "/eventos", url);

  // A charge in each business, from its own tab: each answers at once.
  const cobros = [];
  for (const p of pestanas) {
    const { r, ms } = await p.evaluate(async () => {
      const t = performance.now();
      const r = await Brenvoli.post("/o/" + Brenvoli.org + "/cobros", { canal: "qr", monto_c: 15000, concepto: "Pago de " + Brenvoli.org });
      return { r, ms: performance.now() - t };
    });
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.ok(ms < RESPUESTA, "el cobro tardó " + Math.round(ms) + " ms");
    cobros.push(r.id);
  }
  for (const id of cobros) await pagar(id);
  await Promise.all(pestanas.map((p, i) => p.waitForFunction(
    (id) => window.__eventos.some((e) => e.tipo === "pago" && e.cobro_id === id), cobros[i], { timeout: ESPERA })));
  for (const [i, p] of pestanas.entries()) {
    const ajenos = await p.evaluate((org) => window.__eventos.filter((e) => e.org_id !== org).length, negocios[i]);
    assert.equal(ajenos, 0, negocios[i]);
    assert.deepEqual(erroresPropios(p.errores), [], p.url());
  }
});
