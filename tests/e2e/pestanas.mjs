// Nine tabs of one business in one browser: each page loads at once, though a
// browser keeps only six connections to one server over HTTP/1.1, because the
// tabs share one live-event stream; every charge reaches every tab, also after
// the tab that held the stream has closed. A question left open in the tab
// that holds the stream silences no tab, and a holder whose script is stuck
// is replaced.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso \
//     node tests/e2e/pestanas.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, arrancarPeyFalso, test, esperarFlujo, erroresPropios, vigilar, anotarEventos } from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-pestanas";
const SECRETO_WEBHOOK = "whsec_" + Buffer.from("secreto-de-webhooks-de-las-pestanas-e2e").toString("base64");
const ORG = "cocina-dona-chela";
const RUTAS = ["", "/mesas", "/inventario", "/caja", "/egresos", "/facturas", "/conectores", "/config", "/estilo"];
const CARGA = 5_000;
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

async function cobrar(pagina, concepto) {
  const r = await pagina.evaluate((c) => Brenvoli.post("/o/" + Brenvoli.org + "/cobros", c),
    { canal: "qr", monto_c: 12000, concepto });
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.id;
}

function esperarCobro(pestanas, id, tipo = "cobro") {
  return Promise.all(pestanas.map((p) => p.waitForFunction(
    ([id, tipo]) => window.__eventos.some((e) => e.cobro_id === id && e.tipo === tipo), [id, tipo],
    // Polled by time: a page's frames may stop while another shows a box of the browser.
    { timeout: ESPERA, polling: 100 })));
}

// The customer pays the charge `id`: Pey's signed webhook reaches the server.
async function pagar(id) {
  const peyId = a.consultar("SELECT pey_id FROM cobros WHERE id = '" + id + "'");
  await pey.pagar(peyId, a.base + "/webhooks/pey", SECRETO_WEBHOOK);
}

// Tabs of the business at `rutas`, opened in order (the first holds the
// stream), each listening.
async function abrir(rutas) {
  const pestanas = [];
  for (const ruta of rutas) {
    const p = await a.contexto.newPage();
    p.errores = vigilar(p);
    await p.addInitScript(anotarEventos);
    const r = await p.goto(a.base + "/o/" + ORG + ruta, { timeout: CARGA });
    assert.equal(r.status(), 200, ruta);
    pestanas.push(p);
  }
  await Promise.all(pestanas.map((p) => esperarFlujo(p, { espera: ESPERA })));
  return pestanas;
}

function contarFlujos() {
  const flujos = [];
  const anotar = (r) => { if (new URL(r.url()).pathname.endsWith("/eventos")) flujos.push(r.url()); };
  a.contexto.on("request", anotar);
  flujos.dejar = () => a.contexto.off("request", anotar);
  return flujos;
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
  for (const p of resto) await p.close();
});

test("una pregunta abierta en la pestaña que tiene el flujo no calla a las demás", async () => {
  const pestanas = await abrir(["/estilo", "", "/caja"]);
  const [titular] = pestanas;
  const flujos = contarFlujos();
  const restablecer = [];
  titular.on("request", (r) => { if (r.url().includes("/restablecer")) restablecer.push(r.url()); });
  // The browser's own box would stop the tab's script: left unanswered.
  titular.on("dialog", () => {});
  // The browser's box would hold the click until answered: not awaited here.
  const clic = titular.click("#estilo-fabrica").catch((e) => e);
  const pregunta = titular.locator('dialog.pregunta[open][role="alertdialog"]');
  await Promise.race([titular.waitForEvent("dialog"), pregunta.waitFor()]);

  const id = await cobrar(pestanas[1], "Con la pregunta abierta");
  await pagar(id);
  await esperarCobro(pestanas, id, "pago");
  assert.equal(flujos.length, 0, "la misma pestaña siguió con el flujo: " + flujos.join(" "));

  assert.equal(await clic, undefined);
  // Answered from the keyboard: the question throws the style away, so the
  // focus starts on «Cancelar» and stays in the dialog; Escape answers no
  // and the style is kept.
  const enfocado = () => titular.evaluate(() => document.activeElement.textContent);
  assert.equal(await enfocado(), "Cancelar");
  await titular.keyboard.press("Tab");
  assert.equal(await enfocado(), "Aceptar");
  await titular.keyboard.press("Tab");
  assert.equal(await enfocado(), "Cancelar");
  await titular.keyboard.press("Escape");
  await pregunta.waitFor({ state: "detached" });
  assert.equal(await enfocado(), "Restablecer de fábrica");
  assert.deepEqual(restablecer, []);

  flujos.dejar();
  for (const p of pestanas) assert.deepEqual(erroresPropios(p.errores), [], p.url());
  for (const p of pestanas) await p.close();
});

test("si el guion de la pestaña que tiene el flujo se detiene, otra lo toma en segundos", async () => {
  const pestanas = await abrir(["", "/caja", "/mesas"]);
  const [titular, ...resto] = pestanas;
  const flujos = contarFlujos();
  // A box of the browser stops the holder's script, as a hung one would.
  titular.on("dialog", () => {});
  await titular.evaluate(() => { setTimeout(() => window.alert("detenida"), 0); });
  await titular.waitForEvent("dialog");
  const inicio = Date.now();
  await Promise.all(resto.map((p) => p.waitForFunction(() => {
    const caida = window.__sse.lastIndexOf("reconectando");
    return caida >= 0 && window.__sse.indexOf("abierto", caida) > caida;
  }, null, { timeout: ESPERA, polling: 100 })));
  const relevo = Date.now() - inicio;
  assert.ok(relevo < 10_000, "el relevo tardó " + relevo + " ms");
  // Opened again by the tab that took over (two that took it at the same
  // moment would each open one).
  assert.ok(flujos.length >= 1, flujos.join(" "));

  const id = await cobrar(resto[0], "Tras el relevo");
  await pagar(id);
  await esperarCobro(resto, id, "pago");
  flujos.dejar();
  for (const p of resto) assert.deepEqual(erroresPropios(p.errores), [], p.url());
  for (const p of pestanas) await p.close();
});
