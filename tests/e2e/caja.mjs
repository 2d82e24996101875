// The till while a cashier types: a charge made elsewhere is paid, the list of
// recent charges shows it paid, and the form keeps what was typed (the page is
// not reloaded); a payment made while the live stream was down shows once it
// is back.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso node tests/e2e/caja.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, arrancarPeyFalso, test, esperarFlujo, flujoCortable, erroresPropios } from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-caja";
const SECRETO = "whsec_" + Buffer.from("secreto-de-webhooks-de-la-caja-e2e").toString("base64");
const ORG = "cocina-dona-chela";
const ESPERA = 30_000;

let pey, a;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({ entorno: { PEY_API_KEY: LLAVE, PEY_BASE_URL: pey.url, PEY_WEBHOOK_SECRET: SECRETO } });
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

// A QR charge of $345.00 made from another tab of the business: its id, and
// its id at Pey.
async function crearCobro(concepto) {
  const otra = await a.contexto.newPage();
  await otra.goto(a.base + "/o/" + ORG);
  const cobro = await otra.evaluate(({ org, concepto }) =>
    Brenvoli.post("/o/" + org + "/cobros", { canal: "qr", monto_c: 34500, concepto }), { org: ORG, concepto });
  assert.equal(cobro.ok, true, JSON.stringify(cobro));
  await otra.goto(a.base + cobro.url);
  const peyId = (await otra.locator("#cobro-detalle dt:text-is('ID en pey') + dd").textContent()).trim();
  assert.match(peyId, /\S/);
  await otra.close();
  return { id: cobro.id, peyId };
}

const pagar = (peyId) => pey.pagar(peyId, a.base + "/webhooks/pey", SECRETO);

test("un pago de un cobro que la caja no lista la actualiza sin borrar lo que se escribe", async () => {
  const caja = await a.paginaAdmin();
  await caja.goto(a.base + "/o/" + ORG + "/caja");
  await esperarFlujo(caja, { espera: ESPERA });
  // Marks this document: a reload would lose it.
  await caja.evaluate(() => { window.__sinRecargar = true; });
  await caja.fill('#caja-forma input[name="concepto"]', "Pastel de tres leches");
  await caja.fill('#caja-forma input[name="monto"]', "1,250.00");

  // Another tab charges a table's part; the till's list was drawn before it.
  const cobro = await crearCobro("Mesa 4 · parte 1");
  assert.equal(await caja.locator(`#caja-cobros tr[data-cobro="${cobro.id}"]`).count(), 0);
  await pagar(cobro.peyId);

  const fila = caja.locator(`#caja-cobros tr[data-cobro="${cobro.id}"]`);
  await fila.locator(".estado.pagado").waitFor({ timeout: ESPERA });
  assert.equal(await fila.locator("td").nth(1).innerText(), "Mesa 4 · parte 1");
  assert.equal(await caja.evaluate(() => window.__sinRecargar), true, "la caja se recargó");
  assert.equal(await caja.inputValue('#caja-forma input[name="concepto"]'), "Pastel de tres leches");
  assert.equal(await caja.inputValue('#caja-forma input[name="monto"]'), "1,250.00");
  assert.deepEqual(erroresPropios(caja.errores), []);
  await caja.close();
});

test("un pago hecho con el flujo caído se ve en la caja al reabrirse, sin borrar lo que se escribe", async () => {
  const caja = await a.paginaAdmin();
  await caja.addInitScript(flujoCortable);
  const cobro = await crearCobro("Mesa 7 · parte 2");
  await caja.goto(a.base + "/o/" + ORG + "/caja");
  const fila = caja.locator(`#caja-cobros tr[data-cobro="${cobro.id}"]`);
  await fila.locator(".estado:not(.pagado)").waitFor({ timeout: ESPERA });
  await esperarFlujo(caja, { espera: ESPERA });
  await caja.evaluate(() => { window.__sinRecargar = true; });
  await caja.fill('#caja-forma input[name="concepto"]', "Café de olla");

  // The connection drops; the payment's event goes out while nobody listens.
  await caja.evaluate(() => window.__flujo.cortar());
  await pagar(cobro.peyId);
  assert.equal(await fila.locator(".estado.pagado").count(), 0);
  await caja.evaluate(() => window.__flujo.reabrir());
  await fila.locator(".estado.pagado").waitFor({ timeout: ESPERA });
  assert.equal(await caja.evaluate(() => window.__sinRecargar), true, "la caja se recargó");
  assert.equal(await caja.inputValue('#caja-forma input[name="concepto"]'), "Café de olla");
  assert.deepEqual(erroresPropios(caja.errores), []);
  await caja.close();
});
