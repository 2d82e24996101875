// The agenda in a real browser: booking by clicking a free spot of the grid,
// the new appointment drawn in its staff member's column, charging its
// advance by CoDi QR, and the appointment redrawn as confirmed, without a
// reload, when the fake Pey's signed webhook reports the payment.
// Screenshots at desktop and phone sizes go to tests/e2e/salida/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/agenda.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, arrancarPeyFalso, test, captura, esperarFlujo, flujoCortable, vigilar, responder, entrar, CLAVE } from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-agenda";
const SECRETO_WEBHOOK = "whsec_" + Buffer.from("secreto-de-webhooks-de-la-agenda-e2e").toString("base64");
const HOSPITAL = "hospital-san-rafael";
const DIA = "2031-03-05";
const ESPERA = 30_000;

let a, pey;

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

// A modal dialog is drawn over the viewport, so a page with one open is shot as the screen shows it.
async function foto(pagina, nombre, { entera = true } = {}) {
  await pagina.waitForFunction(() => new Promise((listo) => requestAnimationFrame(() => requestAnimationFrame(() => listo(true)))));
  await captura(pagina, join(salida, "agenda-" + nombre + ".png"), { fullPage: entera });
}

// Charges half of appointment `id` (its block `bloque`, half = `mitad`) by
// QR from its dialog; on the charge's page, returns its id at Pey.
async function cobrarMitad(pagina, bloque, id, mitad) {
  await bloque.click();
  await pagina.locator("#cita-" + id).waitFor({ state: "visible" });
  await pagina.locator("#cita-" + id + " [data-cobrar]").click();
  const cobro = pagina.locator("#ag-cobro");
  await cobro.waitFor({ state: "visible" });
  assert.equal(await cobro.locator("[data-mitad]").textContent(), mitad);
  await cobro.locator('input[name="monto"][value="mitad"]').check();
  await Promise.all([pagina.waitForURL(/\/cobros\/[0-9A-Z]{26}$/), cobro.locator("[data-enviar]").click()]);
  const peyId = (await pagina.locator("#cobro-detalle dt:text-is('ID en pey') + dd").textContent()).trim();
  assert.match(peyId, /\S/);
  return peyId;
}

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({
    entorno: { PEY_API_KEY: LLAVE, PEY_BASE_URL: pey.url, PEY_WEBHOOK_SECRET: SECRETO_WEBHOOK },
  });
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

test("agenda: reservar con un clic, cobrar el anticipo y ver la cita confirmada en vivo", async () => {
  const pagina = await a.paginaAdmin();
  const agenda = a.base + "/o/" + HOSPITAL + "/agenda?dia=" + DIA + "&vista=dia";
  await pagina.goto(agenda);
  await foto(pagina, "escritorio-vacia");

  // A click 100 px below the top of Dr. Garza's column, on a grid that starts at 07:00, is 08:00.
  const garza = await pagina.locator(".ag-col-cabeza", { hasText: "Dr. Javier Garza Treviño" }).count();
  assert.equal(garza, 1);
  const indice = await pagina.evaluate(() =>
    [...document.querySelectorAll(".ag-col-cabeza")].findIndex((c) => c.textContent.includes("Dr. Javier Garza")));
  const col = pagina.locator(".ag-col").nth(indice);
  const personal = await col.getAttribute("data-personal");
  assert.match(personal, /^\d+$/);
  await col.scrollIntoViewIfNeeded();
  const caja = await col.boundingBox();
  await pagina.mouse.click(caja.x + 30, caja.y + 100);
  const dialogo = pagina.locator("#ag-nueva");
  await dialogo.waitFor({ state: "visible" });
  assert.equal(await dialogo.locator('input[name="hora"]').inputValue(), "08:00");
  assert.equal(await dialogo.locator('input[name="fecha"]').inputValue(), DIA);
  assert.equal(await dialogo.locator('select[name="personal_id"]').inputValue(), personal);
  await dialogo.locator('select[name="cliente_id"]').selectOption({ label: "Pedro Sánchez Morales · Particular" });
  await dialogo.locator('select[name="servicio_id"]').selectOption({ label: "Consulta de cardiología · 45 min · $1,200.00" });
  await pagina.waitForFunction(() => document.querySelector("#ag-nueva [data-resumen]").textContent ===
    "Termina a las 08:45 · $1,200.00 por pagar con CoDi");
  await foto(pagina, "escritorio-nueva", { entera: false });
  await Promise.all([
    pagina.waitForURL(a.base + "/o/" + HOSPITAL + "/agenda?dia=" + DIA),
    dialogo.locator("[data-enviar]").click(),
  ]);

  // Drawn in Dr. Garza's column, waiting for payment.
  const bloque = pagina.locator('.ag-col[data-personal="' + personal + '"] .ag-cita', { hasText: "Pedro Sánchez Morales" });
  await bloque.waitFor({ state: "visible", timeout: ESPERA });
  assert.equal(await bloque.getAttribute("data-estado"), "por_pagar");
  assert.match(await bloque.textContent(), /08:00–08:45/);
  const id = await bloque.getAttribute("data-cita");
  await foto(pagina, "escritorio-reservada");

  // Its advance by QR: the charge's page opens.
  const peyId = await cobrarMitad(pagina, bloque, id, "$600.00");

  // Back on the agenda, Pey reports the payment: the block turns confirmed without a reload.
  await pagina.goto(a.base + "/o/" + HOSPITAL + "/agenda?dia=" + DIA);
  await pagina.evaluate(() => { window.sinRecargar = true; });
  await pagina.locator('.ag-cita[data-cita="' + id + '"][data-estado="por_pagar"]').waitFor();
  // Paid only once the page listens, or its event could pass unseen.
  await esperarFlujo(pagina, { espera: ESPERA });
  const pagado = await controlPey("/_control/pagar", {
    id: peyId, webhook: a.base + "/webhooks/pey", secreto: SECRETO_WEBHOOK,
  });
  assert.equal(pagado.webhook_status, 200, JSON.stringify(pagado));
  const confirmado = pagina.locator('.ag-col .ag-cita[data-cita="' + id + '"][data-estado="confirmada"]');
  await confirmado.waitFor({ timeout: ESPERA });
  assert.equal(await pagina.evaluate(() => window.sinRecargar), true);
  assert.match(await confirmado.getAttribute("class"), /\brecien\b/);
  assert.match(await confirmado.textContent(), /CoDi ✓/);
  await foto(pagina, "escritorio-confirmada");

  // The week view draws it in its day's column.
  await pagina.goto(a.base + "/o/" + HOSPITAL + "/agenda?dia=" + DIA + "&vista=semana");
  await pagina.locator('.ag-col[data-fecha="' + DIA + '"] .ag-cita[data-cita="' + id + '"]').waitFor();
  assert.equal(await pagina.locator(".ag-col").count(), 7);
  await foto(pagina, "escritorio-semana");

  await pagina.close();
  assert.deepEqual(pagina.errores, []);
});

test("agenda: los eventos que llegan con un diálogo abierto se dibujan una vez al cerrarlo", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + HOSPITAL + "/agenda?dia=" + DIA);
  await pagina.evaluate(() => {
    window.redibujos = 0;
    window.conDialogo = 0;
    document.addEventListener("agenda:redibujada", () => {
      window.redibujos++;
      if (document.querySelector("dialog[open]")) window.conDialogo++;
    });
  });
  await pagina.locator("[data-nueva]").first().click();
  await pagina.locator("#ag-nueva").waitFor({ state: "visible" });

  // Two bookings made elsewhere while the dialog is open.
  const respuestas = await pagina.evaluate(async ({ org, dia }) => {
    const forma = document.getElementById("ag-nueva-forma");
    const valor = (nombre, i) => forma.querySelectorAll('select[name="' + nombre + '"] option[value]:not([value=""])')[i].value;
    const r = [];
    for (const [hora, i] of [["15:00", 0], ["15:00", 1]]) {
      const cuerpo = new URLSearchParams({
        cliente_id: valor("cliente_id", i), servicio_id: valor("servicio_id", 0), personal_id: valor("personal_id", i),
        fecha: dia, hora, sala: "", notas: "",
      });
      const q = await fetch("/o/" + org + "/agenda?csrf=" + encodeURIComponent(Brenvoli.csrf), {
        method: "POST",
        headers: { "Content-Type": "application/x-www-form-urlencoded", Accept: "application/json" },
        body: cuerpo.toString(),
      });
      r.push(await q.json());
    }
    return r;
  }, { org: HOSPITAL, dia: DIA });
  for (const r of respuestas) assert.equal(r.ok, true, JSON.stringify(r));
  await pagina.waitForFunction(() =>
    [...document.querySelectorAll("#avisos .aviso")].filter((x) => x.textContent.includes("Nueva cita por pagar")).length >= 2);
  assert.equal(await pagina.evaluate(() => window.redibujos), 0);

  await pagina.locator("#ag-nueva [data-cerrar]").first().click();
  for (const r of respuestas) await pagina.locator('.ag-col .ag-cita[data-cita="' + r.id + '"]').waitFor({ timeout: ESPERA });
  assert.equal(await pagina.evaluate(() => window.redibujos), 1);
  assert.equal(await pagina.evaluate(() => window.conDialogo), 0);

  // Cancelling one asks first, in the page, over its dialog, naming each
  // outcome: Enter and «No, conservar» keep it, «Sí, cancelar» sends the form.
  const cita = respuestas[0].id;
  await pagina.locator('.ag-col .ag-cita[data-cita="' + cita + '"]').click();
  const forma = pagina.locator("#cita-" + cita + " form[data-confirmar]");
  await forma.waitFor({ state: "visible" });
  const pregunta = await forma.getAttribute("data-confirmar");
  assert.match(pregunta, /^¿Cancelar la .+\?$/);
  // It opens on the answer that keeps: Enter pressed at once keeps the appointment.
  await forma.locator("button").click();
  const dialogo = pagina.locator("dialog.pregunta[open]");
  await dialogo.waitFor();
  assert.equal(await pagina.evaluate(() => document.activeElement.textContent), "No, conservar");
  await pagina.keyboard.press("Enter");
  await dialogo.waitFor({ state: "detached" });
  assert.equal(await forma.isVisible(), true);
  await forma.locator("button").click();
  const botones = { si: "Sí, cancelar", no: "No, conservar" };
  await responder(pagina, pregunta, { aceptar: false, ...botones });
  assert.equal(await forma.isVisible(), true);
  await forma.locator("button").click();
  await responder(pagina, pregunta, botones);
  await pagina.locator('.ag-cita[data-cita="' + cita + '"][data-estado="cancelada"]').waitFor({ timeout: ESPERA });
  await pagina.close();
  assert.deepEqual(pagina.errores, []);
});

test("agenda: un pago hecho con el flujo caído se ve al reabrirse en cada pestaña, sin recargar", async () => {
  const pagina = await a.paginaAdmin();
  const agenda = a.base + "/o/" + HOSPITAL + "/agenda?dia=" + DIA;
  await pagina.goto(agenda);
  const id = await pagina.evaluate(async ({ org, dia }) => {
    const forma = document.getElementById("ag-nueva-forma");
    const valor = (nombre) => forma.querySelector('select[name="' + nombre + '"] option[value]:not([value=""])').value;
    const cardiologia = [...forma.querySelectorAll('select[name="servicio_id"] option')]
      .find((o) => o.textContent.startsWith("Consulta de cardiología")).value;
    const cuerpo = new URLSearchParams({
      cliente_id: valor("cliente_id"), servicio_id: cardiologia, personal_id: valor("personal_id"),
      fecha: dia, hora: "11:00", sala: "", notas: "",
    });
    const q = await fetch("/o/" + org + "/agenda?csrf=" + encodeURIComponent(Brenvoli.csrf), {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded", Accept: "application/json" },
      body: cuerpo.toString(),
    });
    return (await q.json()).id;
  }, { org: HOSPITAL, dia: DIA });
  assert.ok(id, "la cita no se creó");
  await pagina.goto(agenda);
  const bloque = pagina.locator('.ag-col .ag-cita[data-cita="' + id + '"]');
  const peyId = await cobrarMitad(pagina, bloque, id, "$600.00");

  await pagina.addInitScript(flujoCortable);
  await pagina.goto(agenda);
  await pagina.evaluate(() => { window.sinRecargar = true; });
  await pagina.locator('.ag-cita[data-cita="' + id + '"][data-estado="por_pagar"]').waitFor();
  await esperarFlujo(pagina, { espera: ESPERA });
  // A second tab shares the first one's stream, and its fall.
  const otra = await a.contexto.newPage();
  otra.errores = vigilar(otra);
  await otra.goto(agenda);
  await otra.evaluate(() => { window.sinRecargar = true; });
  await esperarFlujo(otra, { espera: ESPERA });
  // The connection drops; the payment's event goes out while nobody listens.
  await pagina.evaluate(() => window.__flujo.cortar());
  const pagado = await controlPey("/_control/pagar", {
    id: peyId, webhook: a.base + "/webhooks/pey", secreto: SECRETO_WEBHOOK,
  });
  assert.equal(pagado.webhook_status, 200, JSON.stringify(pagado));
  assert.equal(await pagina.locator('.ag-cita[data-cita="' + id + '"][data-estado="por_pagar"]').count(), 1);
  await pagina.evaluate(() => window.__flujo.reabrir());
  await esperarFlujo(pagina, { veces: 2, espera: ESPERA });
  for (const p of [pagina, otra]) {
    await p.locator('.ag-col .ag-cita[data-cita="' + id + '"][data-estado="confirmada"]').waitFor({ timeout: ESPERA });
    assert.equal(await p.evaluate(() => window.sinRecargar), true);
    await p.close();
    assert.deepEqual(p.errores, []);
  }
});

test("agenda en el celular: la lista en lugar de la cuadrícula", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.setViewportSize({ width: 390, height: 844 });
  await pagina.goto(a.base + "/o/" + HOSPITAL + "/agenda?dia=" + DIA);
  await pagina.locator(".ag-lista .ag-fila", { hasText: "Pedro Sánchez Morales" }).waitFor({ timeout: ESPERA });
  assert.equal(await pagina.locator(".ag-calendario").isVisible(), false);
  const ancho = await pagina.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(ancho <= 390, "la página se sale de la pantalla: " + ancho);
  await foto(pagina, "celular");
  await pagina.locator(".ag-lista .ag-fila", { hasText: "Pedro Sánchez Morales" }).click();
  await pagina.locator("dialog.ag-dialogo[open]").waitFor();
  await foto(pagina, "celular-dialogo", { entera: false });
  await pagina.close();
  assert.deepEqual(pagina.errores, []);
});

test("agenda en un celular táctil: en cada estilo el diálogo que abre un toque queda en la pantalla y «Cobrar anticipo con CoDi» responde al toque", async () => {
  const contexto = await a.navegador.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, reducedMotion: "reduce" });
  const pagina = await contexto.newPage();
  pagina.errores = vigilar(pagina);
  await entrar(pagina, a.base, "admin", CLAVE, a.base + "/");
  const agenda = a.base + "/o/" + HOSPITAL + "/agenda";
  await pagina.goto(agenda);
  const presets = await pagina.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  const csrf = await pagina.evaluate(() => Brenvoli.csrf);
  // Where an open dialog lies, and how wide the page is.
  const medir = (id) => pagina.evaluate((id) => {
    const c = document.getElementById(id).getBoundingClientRect();
    return { ancho: document.documentElement.scrollWidth, dentro: c.left >= 0 && c.top >= 0 && c.right <= innerWidth && c.bottom <= innerHeight && innerWidth === 390 };
  }, id);
  const fallas = [];
  // The page widened now and then, after the first tap on a page just
  // drawn: every style is a fresh try.
  for (const p of presets) {
    const r = await contexto.request.post(a.base + "/o/" + HOSPITAL + "/estilo", { headers: { "X-CSRF": csrf }, data: { tema: p.tema } });
    assert.equal(r.status(), 200, p.id);
    await pagina.goto(agenda);
    await pagina.locator(".ag-lista .ag-fila", { hasText: /por pagar/i }).first().tap();
    const cita = pagina.locator("dialog.ag-dialogo[open]");
    await cita.waitFor();
    const id = await cita.getAttribute("id");
    const primero = await medir(id);
    if (primero.ancho !== 390 || !primero.dentro) fallas.push(p.id + " " + id + ": " + JSON.stringify(primero));
    const cobrar = cita.locator("[data-cobrar]");
    if (!(await cobrar.isVisible()) || (await cobrar.boundingBox()).y + 20 > 844) {
      fallas.push(p.id + ": «Cobrar anticipo con CoDi» fuera de la pantalla");
      continue;
    }
    await cobrar.tap();
    await pagina.locator("#ag-cobro[open]").waitFor();
    const segundo = await medir("ag-cobro");
    if (segundo.ancho !== 390 || !segundo.dentro) fallas.push(p.id + " ag-cobro: " + JSON.stringify(segundo));
  }
  await contexto.close();
  assert.deepEqual(fallas, []);
  assert.deepEqual(pagina.errores, []);
});
