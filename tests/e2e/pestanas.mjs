// Nine tabs of one business in one browser: each page loads at once, though a
// browser keeps only six connections to one server over HTTP/1.1, because the
// tabs share one live-event stream; every charge reaches every tab, also after
// the tab that held the stream has closed.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso \
//     node tests/e2e/pestanas.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, arrancarPeyFalso, test, esperarFlujo, erroresPropios, vigilar } from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-pestanas";
const ORG = "cocina-dona-chela";
const RUTAS = ["", "/mesas", "/inventario", "/caja", "/egresos", "/facturas", "/conectores", "/config", "/estilo"];
const CARGA = 5_000;
const ESPERA = 30_000;

let a, pey;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({ entorno: { PEY_BASE_URL: pey.url, PEY_API_KEY: LLAVE } });
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

function anotarEventos() {
  window.__eventos = [];
  document.addEventListener("brenvoli:evento", (e) => window.__eventos.push(e.detail));
}

async function cobrar(pagina, concepto) {
  const r = await pagina.evaluate((c) => Brenvoli.post("/o/" + Brenvoli.org + "/cobros", c),
    { canal: "qr", monto_c: 12000, concepto });
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.id;
}

function esperarCobro(pestanas, id) {
  return Promise.all(pestanas.map((p) =>
    p.waitForFunction((id) => window.__eventos.some((e) => e.cobro_id === id), id, { timeout: ESPERA })));
}

test("nueve pestañas de un negocio cargan y reciben cada cobro, también al cerrarse la que tenía el flujo", async () => {
  const flujos = [];
  a.contexto.on("request", (r) => { if (new URL(r.url()).pathname.endsWith("/eventos")) flujos.push(r.url()); });
  const primera = await a.paginaAdmin();
  const pestanas = [primera];
  for (let i = 1; i < RUTAS.length; i++) {
    const p = await a.contexto.newPage();
    p.errores = vigilar(p);
    pestanas.push(p);
  }
  for (const [i, p] of pestanas.entries()) {
    await p.addInitScript(anotarEventos);
    const r = await p.goto(a.base + "/o/" + ORG + RUTAS[i], { timeout: CARGA });
    assert.equal(r.status(), 200, RUTAS[i]);
  }
  await Promise.all(pestanas.map((p) => esperarFlujo(p, { espera: ESPERA })));
  assert.equal(flujos.length, 1, "un solo flujo para las nueve pestañas: " + flujos.join(" "));

  await esperarCobro(pestanas, await cobrar(primera, "Para las nueve"));

  // The first tab held the stream: another takes it over, and every tab
  // hears the connection drop and come back.
  await primera.close();
  const resto = pestanas.slice(1);
  await Promise.all(resto.map((p) => p.waitForFunction(() => {
    const caida = window.__sse.lastIndexOf("reconectando");
    return caida >= 0 && window.__sse.indexOf("abierto", caida) > caida;
  }, null, { timeout: ESPERA })));
  assert.equal(flujos.length, 2, flujos.join(" "));
  await esperarCobro(resto, await cobrar(resto[0], "Para las ocho"));

  for (const p of pestanas) assert.deepEqual(erroresPropios(p.errores), [], p.url());
});
