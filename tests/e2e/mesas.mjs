// The restaurant tables in a real browser: a table opened from another
// browser shows up on the open board by itself, and the order page redraws
// its ticket from the reply of every dish change. Screenshots go to
// tests/e2e/salida/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { iniciar, salida, vigilar, CLAVE } from "./comun/arnes.mjs";

const ORG = "cocina-dona-chela";
let a, otro;

// Records the live-event connection's states before any script runs.
const ESCUCHA = `window.__sse = []; document.addEventListener("brenvoli:sse", (e) => window.__sse.push(e.detail));`;

before(async () => {
  a = await iniciar();
  otro = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run"],
  });
});

after(async () => {
  if (otro) await otro.close();
  if (a) await a.detener();
});

async function entrar(contexto) {
  const pagina = await contexto.newPage();
  pagina.errores = vigilar(pagina);
  await pagina.goto(a.base + "/entrar");
  await pagina.fill('input[name="usuario"]', "admin");
  await pagina.fill('input[name="clave"]', CLAVE);
  await Promise.all([pagina.waitForURL(a.base + "/"), pagina.click('button[type="submit"]')]);
  return pagina;
}

test("una mesa abierta en otro navegador aparece sola en el tablero y la comanda se redibuja con cada respuesta", async () => {
  const tablero = await a.paginaAdmin();
  await tablero.addInitScript(ESCUCHA);
  await tablero.goto(a.base + "/o/" + ORG + "/mesas");
  await tablero.waitForFunction(() => window.__sse.includes("abierto"));
  const tarjeta = tablero.locator('.mesa-tarjeta[data-nombre="Mesa 2"]');
  assert.equal(await tarjeta.getAttribute("data-estado"), "libre");
  const ruta = await tarjeta.getAttribute("href");
  await tablero.screenshot({ path: join(salida, "mesas-tablero.png") });

  const mesero = await entrar(await otro.newContext({ viewport: { width: 1280, height: 860 } }));
  await mesero.goto(a.base + ruta);
  await Promise.all([
    mesero.waitForURL(a.base + ruta),
    mesero.getByRole("button", { name: "Rosa Martínez Díaz" }).click(),
  ]);
  // The open event reached the board; it reloads its plan without a click.
  await tablero.waitForSelector('.mesa-tarjeta[data-nombre="Mesa 2"][data-estado="abierta"]', { timeout: 1000 });
  assert.match(await tablero.locator('.mesa-tarjeta[data-nombre="Mesa 2"]').innerText(), /Rosa Martínez Díaz/);
  await tablero.screenshot({ path: join(salida, "mesas-tablero-abierta.png") });

  const tacos = mesero.locator(".plato", { hasText: "Tacos al pastor" });
  await tacos.click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$115.00");
  await tacos.click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$230.00");
  const linea = mesero.locator("#ticket-lineas li").first();
  assert.match(await linea.innerText(), /2\s*\+?\s*Tacos al pastor/);
  await linea.getByRole("button", { name: /Agregar/ }).click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$345.00");
  await linea.getByRole("button", { name: /Quitar/ }).click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$230.00");
  // The default tip of an open order is 10 %.
  assert.equal(await mesero.locator("#suma-total").innerText(), "$253.00");
  const guacamole = mesero.locator(".plato", { hasText: "Guacamole" });
  for (let i = 0; i < 7; i++) await guacamole.click();
  await mesero.waitForSelector("#ticket-avisos li");
  assert.equal(await mesero.locator("#ticket-avisos li").innerText(), "Stock bajo de Aguacate: quedan 1.75 kg.");
  assert.equal(await guacamole.locator(".stock").innerText(), "Quedan 7");
  await mesero.screenshot({ path: join(salida, "mesas-comanda.png"), fullPage: true });

  assert.deepEqual(tablero.errores, []);
  assert.deepEqual(mesero.errores, []);
});
