// No page misses a payment between being drawn and joining the live stream,
// nor shows an older state after a refresh: a till reloaded while it held
// the stream, the first till of a business the stream did not carry yet, a
// till whose refresh is held while a listed charge is paid, and a dashboard
// whose refresh is held while the stream reopens for another business's
// tab. Each payment is made at the worst moment, by holding the request
// that would carry it.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso node tests/e2e/vivo_paginas.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, arrancarPeyFalso, test, esperarFlujo, erroresPropios, vigilar, anotarEventos } from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-vivo-paginas";
const SECRETO = "whsec_" + Buffer.from("secreto-de-webhooks-de-vivo-paginas-e2e").toString("base64");
const ORG = "cocina-dona-chela";
const OTRO = "hospital-san-rafael";
const ESPERA = 15_000;

let pey, a;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({ entorno: { PEY_API_KEY: LLAVE, PEY_BASE_URL: pey.url, PEY_WEBHOOK_SECRET: SECRETO } });
  await a.contexto.addInitScript(anotarEventos);
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

// A QR charge of the business made from `pagina`: its id.
async function cobrar(pagina, concepto) {
  const r = await pagina.evaluate(({ org, concepto }) =>
    Brenvoli.post("/o/" + org + "/cobros", { canal: "qr", monto_c: 23400, concepto }), { org: ORG, concepto });
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.id;
}

// The customer pays the charge `id`: Pey's signed webhook reaches the server.
async function pagar(id) {
  const peyId = a.consultar("SELECT pey_id FROM cobros WHERE id = '" + id + "'");
  await pey.pagar(peyId, a.base + "/webhooks/pey", SECRETO);
  assert.equal(a.consultar("SELECT estado FROM cobros WHERE id = '" + id + "'"), "pagado");
}

// Holds the browser's next live-stream request that `cumple` accepts until
// `antes` has run: what `antes` does happens after the page was drawn and
// before the stream it joins listens. Resolves once the request went on.
async function alPedirFlujo(cumple, antes) {
  let listo;
  const hecho = new Promise((r) => (listo = r));
  const patron = /\/eventos(\?|$)/;
  let usado = false;
  const manejar = async (ruta) => {
    if (usado || !cumple(new URL(ruta.request().url()))) return ruta.continue();
    usado = true;
    await antes();
    await ruta.continue();
    listo();
  };
  await a.contexto.route(patron, manejar);
  return hecho.then(() => a.contexto.unroute(patron, manejar));
}

async function abrir(ruta) {
  const p = await a.contexto.newPage();
  p.errores = vigilar(p);
  const r = await p.goto(a.base + ruta);
  assert.equal(r.status(), 200, ruta);
  return p;
}

const chip = (caja, id) => caja.locator(`#caja-cobros tr[data-cobro="${id}"] .estado`);

test("un pago justo al cargar la caja se ve pagado: la que tenía el flujo recargada, y la primera de su negocio", async () => {
  const entrada = await a.paginaAdmin();
  await entrada.close();

  // The only tab, so it holds the stream: reloaded, it opens it again.
  const caja = await abrir("/o/" + ORG + "/caja");
  await esperarFlujo(caja);
  const recargada = await cobrar(caja, "Pagado al recargar");
  const pedido = alPedirFlujo(() => true, () => pagar(recargada));
  await caja.reload();
  await pedido;
  await chip(caja, recargada).and(caja.locator(".pagado")).waitFor({ timeout: ESPERA });

  // Another business's tab holds the stream; the first till of this one
  // makes it open again with this business.
  await caja.close();
  const ajena = await abrir("/o/" + OTRO);
  await esperarFlujo(ajena);
  const primera = await cobrar(ajena, "Pagado al abrir");
  const pedido2 = alPedirFlujo((u) => (u.searchParams.get("negocios") || "").split(",").includes(ORG), () => pagar(primera));
  const nueva = await abrir("/o/" + ORG + "/caja");
  await pedido2;
  await chip(nueva, primera).and(nueva.locator(".pagado")).waitFor({ timeout: ESPERA });

  for (const p of [nueva, ajena]) assert.deepEqual(erroresPropios(p.errores), [], p.url());
  for (const p of [nueva, ajena]) await p.close();
});

test("un pago durante un refresco retenido de la caja sigue pagado tras el cambio", async () => {
  const tablero = await abrir("/o/" + ORG);
  await esperarFlujo(tablero);
  const listado = await cobrar(tablero, "Listado en la caja");
  const caja = await abrir("/o/" + ORG + "/caja");
  await esperarFlujo(caja);
  await chip(caja, listado).and(caja.locator(":not(.pagado)")).waitFor();

  // A payment of a charge the list does not show makes the till bring the
  // list again; that answer is held while the listed charge is paid.
  const ajeno = await cobrar(tablero, "No listado");
  let soltar;
  const retenido = new Promise((r) => (soltar = r));
  let retenida = null;
  await caja.route((u) => u.pathname === "/o/" + ORG + "/caja", async (ruta) => {
    if (ruta.request().resourceType() !== "fetch" || retenida) return ruta.continue();
    retenida = await ruta.fetch();
    soltar();
    await pagar(listado);
    await chip(caja, listado).and(caja.locator(".pagado")).waitFor({ timeout: ESPERA });
    await ruta.fulfill({ response: retenida });
  });
  await pagar(ajeno);
  await retenido;
  // The held list, drawn before the payment, has been swapped in.
  await caja.locator(`#caja-cobros tr[data-cobro="${ajeno}"]`).waitFor({ timeout: ESPERA });
  assert.equal(await chip(caja, listado).textContent(), "pagado");
  assert.equal(await chip(caja, listado).getAttribute("class"), "estado pagado");

  for (const p of [caja, tablero]) assert.deepEqual(erroresPropios(p.errores), [], p.url());
  for (const p of [caja, tablero]) await p.close();
});

test("pagos mientras el tablero trae sus cifras y mientras el flujo se reabre por otro negocio llegan a sus cifras", async () => {
  const tablero = await abrir("/o/" + ORG);
  await esperarFlujo(tablero);
  const hoy = tablero.locator('#kpis [data-kpi="hoy"]');
  const [antes, despues] = [await cobrar(tablero, "Antes del hueco"), await cobrar(tablero, "En el hueco")];
  // Settled: the charges' own events may redraw the figures.
  await tablero.waitForFunction((id) => window.__eventos.some((e) => e.cobro_id === id), despues);
  const inicial = await hoy.textContent();

  // The first payment makes the dashboard bring its figures again; that
  // answer, drawn before the second payment, is held until the stream has
  // reopened for another business's tab, the second payment made meanwhile.
  let soltar, retenida;
  const suelta = new Promise((r) => (soltar = r));
  const traida = new Promise((r) => (retenida = r));
  let usada = false;
  await tablero.route((u) => u.pathname === "/o/" + ORG, async (ruta) => {
    if (ruta.request().resourceType() !== "fetch" || usada) return ruta.continue();
    usada = true;
    const respuesta = await ruta.fetch();
    retenida();
    await suelta;
    await ruta.fulfill({ response: respuesta });
  });
  await pagar(antes);
  await traida;
  const reabre = alPedirFlujo((u) => (u.searchParams.get("negocios") || "").split(",").includes(OTRO), () => pagar(despues));
  const ajena = await abrir("/o/" + OTRO);
  await reabre;
  await esperarFlujo(tablero, { veces: 2 });
  soltar();

  const pesos = (t) => Math.round(Number(t.replace(/[^0-9.]/g, "")) * 100);
  await tablero.waitForFunction(([el, meta]) => Math.round(Number(el.textContent.replace(/[^0-9.]/g, "")) * 100) === meta,
    [await hoy.elementHandle(), pesos(inicial) + 2 * 23400], { timeout: ESPERA });
  assert.equal(await tablero.evaluate((id) => window.__eventos.some((e) => e.tipo === "pago" && e.cobro_id === id), despues), false,
    "el segundo pago debía caer en el hueco del flujo");

  for (const p of [tablero, ajena]) assert.deepEqual(erroresPropios(p.errores), [], p.url());
  for (const p of [tablero, ajena]) await p.close();
});
