// The receivables page in a real browser: the demo school selects two
// pupils, sends them as one batch of push notifications to a test phone, one
// parent pays at the fake Pey (signed webhook) and the row turns paid without
// a reload. Screenshots go to tests/e2e/salida/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso node tests/e2e/cargos.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, arrancarPeyFalso, test, captura, esperarFlujo } from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-cargos";
const SECRETO = "whsec_" + Buffer.from("secreto-de-webhooks-de-cargos-e2e").toString("base64");
const ESCUELA = "colegio-nuevo-horizonte";
const ESPERA = 30_000;

let pey, peyUrl, a;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  peyUrl = pey.url;
  a = await iniciar({ entorno: { PEY_API_KEY: LLAVE, PEY_BASE_URL: peyUrl, PEY_WEBHOOK_SECRET: SECRETO } });
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

test("cobro masivo a dos alumnos; el pago de uno se ve sin recargar", async () => {
  const pagina = await a.paginaAdmin();
  try {
    await pagina.goto(a.base + "/o/" + ESCUELA + "/cargos");
    await esperarFlujo(pagina, { espera: ESPERA });
    // Marks this document: a reload would lose it.
    await pagina.evaluate(() => { window.__sinRecargar = true; });

    const cajas = pagina.locator("#cg-tabla .cg-sel");
    assert.ok((await cajas.count()) >= 2, "la escuela demo no tiene dos colegiaturas pendientes");
    await cajas.nth(0).check();
    await cajas.nth(1).check();
    await pagina.locator("#cg-seleccion").waitFor({ state: "visible" });
    assert.equal(await pagina.textContent("#cg-sel-cuenta"), "2");
    const ids = await cajas.evaluateAll((l) => l.slice(0, 2).map((c) => c.value));
    await captura(pagina, join(salida, "cargos-01-seleccion.png"));

    await pagina.click("#cg-masivo-abrir");
    const dialogo = pagina.locator("#cg-dlg-masivo");
    await dialogo.waitFor({ state: "visible" });
    assert.equal((await pagina.textContent("#cg-m-enviar")).trim(), "Enviar 2 notificación(es)");
    assert.equal(await pagina.locator("#cg-m-lista li").count(), 2);
    await dialogo.locator('input[name="telefono"]').fill("55 1234 5678");
    await pagina.click("#cg-m-enviar");
    await pagina.waitForFunction(
      () => /^2 de 2 notificación\(es\) enviadas\./.test(document.getElementById("cg-m-resumen").textContent),
      null, { timeout: ESPERA });
    assert.equal(await pagina.locator("#cg-m-lista li.ok").count(), 2);
    await captura(pagina, join(salida, "cargos-02-lote.png"));

    // The first pupil's parent pays: find its charge's Pey id on the charge page.
    const primero = ids[0];
    const url = await pagina.locator(`#cg-m-lista li[data-id="${primero}"] a`).getAttribute("href");
    assert.match(url, new RegExp("^/o/" + ESCUELA + "/cobros/[0-9A-Z]{26}$"));
    const cobro = await a.contexto.newPage();
    await cobro.goto(a.base + url);
    const peyId = (await cobro.locator("#cobro-detalle dt:text-is('ID en pey') + dd").textContent()).trim();
    await cobro.close();
    assert.match(peyId, /\S/);
    await pagina.click("#cg-dlg-masivo [data-cerrar]");

    await pey.pagar(peyId, a.base + "/webhooks/pey", SECRETO);

    await pagina.locator(`#cg-tabla tr[data-id="${primero}"][data-estado="pagado"]`).waitFor({ timeout: ESPERA });
    const fila = pagina.locator(`#cg-tabla tr[data-id="${primero}"]`);
    assert.match(await fila.locator(".estado").textContent(), /Pagado/);
    assert.match(await fila.locator("a.chip").textContent(), /Notificación · pagado/);
    assert.equal(await pagina.getAttribute(`#cg-tabla tr[data-id="${ids[1]}"]`, "data-estado"), "pendiente");
    assert.equal(await pagina.evaluate(() => window.__sinRecargar), true);
    await captura(pagina, join(salida, "cargos-03-pagado.png"));
    assert.deepEqual(pagina.errores, []);
  } catch (e) {
    e.message += "\n--- servidor ---\n" + a.bitacora().slice(-4000);
    throw e;
  }
});
