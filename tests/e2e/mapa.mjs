// The service-request map in a real browser, with the map tiles answered
// locally: the demo requests drawn as markers and listed, charging one from
// its popup, its pin turning paid without a reload when the fake Pey's signed
// webhook reports the payment, and a hostile title shown as text.
// Screenshots at desktop and phone sizes go to tests/e2e/salida/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/mapa.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, teselasFalsas, arrancarPeyFalso, test, captura, responder } from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-mapa";
const SECRETO_WEBHOOK = "whsec_" + Buffer.from("secreto-de-webhooks-del-mapa-e2e").toString("base64");
const NEGOCIO = "servicios-regio";
const ESPERA = 30_000;

let a, pey, teselas = 0;

async function foto(pagina, nombre, { entera = false } = {}) {
  await pagina.waitForFunction(() => new Promise((listo) => requestAnimationFrame(() => requestAnimationFrame(() => listo(true)))));
  await captura(pagina, join(salida, "mapa-" + nombre + ".png"), { fullPage: entera });
}

async function abrirMapa(pagina, consulta = "") {
  await pagina.goto(a.base + "/o/" + NEGOCIO + "/mapa" + consulta);
  await pagina.waitForFunction(() => document.getElementById("mp-mapa").dataset.listo === "1");
}

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({
    entorno: { PEY_API_KEY: LLAVE, PEY_BASE_URL: pey.url, PEY_WEBHOOK_SECRET: SECRETO_WEBHOOK },
  });
  await teselasFalsas(a.contexto, () => teselas++);
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

test("mapa: marcadores de la demo, cobro desde el popup y el pin pagado en vivo", async () => {
  const pagina = await a.paginaAdmin();
  await abrirMapa(pagina);
  // Every demo request has a position; the default filter leaves out the cancelled one.
  await pagina.locator(".leaflet-marker-icon.mp-icono").nth(9).waitFor();
  assert.equal(await pagina.locator(".leaflet-marker-icon.mp-icono").count(), 10);
  assert.equal(await pagina.locator("#mp-cuenta").textContent(), "10 de 11 solicitudes");
  assert.equal(await pagina.locator("#mp-lista .mp-item").count(), 10);
  // The page's own count-up of key figures ends on the value.
  await pagina.waitForFunction(() => document.querySelector('[data-kpi="abiertas"]').textContent === "8");
  await pagina.locator(".leaflet-tile-loaded").first().waitFor();
  assert.ok(teselas > 0, "no se pidió ninguna tesela");
  await foto(pagina, "escritorio", { entera: true });

  // The list focuses a request and opens its popup; its charge goes to the charge's page.
  const titulo = "Revisar fuga de agua del minisplit";
  await pagina.locator("#mp-lista .mp-item", { hasText: titulo }).click();
  const popup = pagina.locator(".leaflet-popup", { hasText: titulo });
  await popup.waitFor({ timeout: ESPERA });
  await foto(pagina, "popup");
  await popup.getByRole("button", { name: "⌁ Cobrar con CoDi" }).click();
  const cobro = pagina.locator("#mp-cobro");
  await cobro.waitFor({ state: "visible" });
  assert.equal(await cobro.locator('input[name="monto"]').inputValue(), "350.00");
  await Promise.all([pagina.waitForURL(/\/cobros\/[0-9A-Z]{26}$/), cobro.locator("[data-mp-cobrar]").click()]);
  const peyId = (await pagina.locator("#cobro-detalle dt:text-is('ID en pey') + dd").textContent()).trim();
  assert.match(peyId, /\S/);

  // Back on the map, Pey reports the payment: the pin turns paid without a reload.
  await abrirMapa(pagina);
  await pagina.evaluate(() => { window.sinRecargar = true; });
  const pin = pagina.locator('.leaflet-marker-icon[title="' + titulo + '"] .mp-pin');
  await pin.waitFor();
  assert.equal(await pin.locator(".mp-chip").textContent(), "CoDi…");
  const pagado = await controlPey("/_control/pagar", { id: peyId, webhook: a.base + "/webhooks/pey", secreto: SECRETO_WEBHOOK });
  assert.equal(pagado.webhook_status, 200, JSON.stringify(pagado));
  await pagina.locator('.leaflet-marker-icon[title="' + titulo + '"] .mp-pin.pagada').waitFor({ timeout: ESPERA });
  assert.equal(await pin.locator(".mp-chip").textContent(), "CoDi ✓");
  assert.equal(await pagina.evaluate(() => window.sinRecargar), true);
  await pagina.waitForFunction(() => document.querySelector('[data-kpi="cobrado_hoy_c"]').textContent === "$350.00");
  assert.equal(await pagina.locator('[data-kpi="cobradas_hoy"]').textContent(), "1");
  await foto(pagina, "pagada");

  // A day route of the demo's first technician.
  await pagina.locator('[data-mp-pestana="ruta"]').click();
  await pagina.locator("[data-mp-trazar]").click();
  await pagina.locator("#mp-ruta ol li").first().waitFor({ timeout: ESPERA });
  await foto(pagina, "ruta");

  await pagina.close();
  assert.deepEqual(pagina.errores, []);
});

test("mapa: un título hostil no rompe la página ni se ejecuta", async () => {
  const pagina = await a.paginaAdmin();
  let alertas = 0;
  pagina.on("dialog", (d) => { alertas++; d.dismiss(); });
  await abrirMapa(pagina);
  const malo = "</script><script>alert(1)</script>";
  const r = await pagina.evaluate((t) => Brenvoli.post("/o/servicios-regio/mapa",
    { titulo: t, lat: 25.70, lng: -100.30, descripcion: "<img src=x onerror=alert(2)>" }), malo);
  assert.equal(r.ok, true, JSON.stringify(r));
  await abrirMapa(pagina, "?solicitud=" + r.id);
  const item = pagina.locator("#mp-lista .mp-item", { hasText: malo });
  await item.waitFor();
  const popup = pagina.locator(".leaflet-popup", { hasText: malo });
  await popup.waitFor({ timeout: ESPERA });
  assert.equal(await popup.locator("p").first().textContent(), "<img src=x onerror=alert(2)>");
  assert.equal(await pagina.locator("#mp-lista .mp-item").count(), 11);

  // Cancelling it asks in the page, the title shown as text; once
  // cancelled it leaves the list of open requests.
  // Its buttons name what each does; Escape and Enter keep it, and Escape
  // gives the focus back to the popup's button.
  const cancelar = popup.getByRole("button", { name: "Cancelar", exact: true });
  await cancelar.click();
  await pagina.locator("dialog.pregunta[open]").waitFor();
  await pagina.keyboard.press("Escape");
  await pagina.locator("dialog.pregunta").waitFor({ state: "detached" });
  assert.equal(await cancelar.evaluate((b) => b === document.activeElement), true, "el foco no volvió al botón del popup");
  // It opens on the answer that keeps: Enter pressed at once keeps it too.
  await cancelar.click();
  await pagina.locator("dialog.pregunta[open]").waitFor();
  assert.equal(await pagina.evaluate(() => document.activeElement.textContent), "No, conservar");
  await pagina.keyboard.press("Enter");
  await pagina.locator("dialog.pregunta").waitFor({ state: "detached" });
  assert.equal(await pagina.locator("#mp-lista .mp-item").count(), 11);
  await cancelar.click();
  await responder(pagina, "¿Cancelar «" + malo + "»?", { si: "Sí, cancelar", no: "No, conservar" });
  await item.waitFor({ state: "detached", timeout: ESPERA });
  assert.equal(await pagina.locator("#mp-lista .mp-item").count(), 10);
  assert.equal(alertas, 0);
  await pagina.close();
  assert.deepEqual(pagina.errores, []);
});

test("mapa en el celular: mapa y lista sin salirse de la pantalla", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.setViewportSize({ width: 390, height: 844 });
  await abrirMapa(pagina);
  await pagina.locator(".leaflet-marker-icon.mp-icono").first().waitFor();
  const ancho = await pagina.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(ancho <= 390, "la página se sale de la pantalla: " + ancho);
  await foto(pagina, "celular", { entera: true });
  await pagina.locator("[data-mp-nueva]").click();
  await pagina.locator("#mp-nueva").waitFor({ state: "visible" });
  await foto(pagina, "celular-nueva");
  await pagina.close();
  assert.deepEqual(pagina.errores, []);
});

async function controlPey(ruta, cuerpo) {
  const r = await fetch(pey.url + ruta, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(cuerpo),
  });
  const datos = await r.json();
  assert.equal(r.status, 200, "control del Pey falso " + ruta + ": " + JSON.stringify(datos));
  return datos;
}
