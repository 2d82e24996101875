// The connectors hub and its tool pages in a real browser: search and the
// interest star on the hub, then each tool page with one form filled and its
// answer drawn as text; no script errors.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { erroresPropios, iniciar, salida, test, captura } from "./comun/arnes.mjs";

const ESPERA = 30_000;
const ORG = "hospital-san-rafael";
let a, p;

before(async () => {
  a = await iniciar();
  p = await a.paginaAdmin();
});
after(async () => {
  await a?.detener();
});

test("el catálogo filtra y fija intereses", async () => {
  await p.goto(a.base + "/o/" + ORG + "/conectores", { timeout: ESPERA });
  await p.getByRole("button", { name: "Todas (26)" }).waitFor({ timeout: ESPERA });
  await p.fill("#cx-buscar", "credito");  // accent folding: matches «crédito»
  const visibles = await p.locator(".cx-tarjeta:visible").count();
  assert.ok(visibles > 0 && visibles < 26, "visibles: " + visibles);
  await p.fill("#cx-buscar", "zzzz");
  await p.getByText("Ningún conector coincide con tu búsqueda.").waitFor({ timeout: ESPERA });
  await p.fill("#cx-buscar", "");

  const kueski = p.locator('.cx-tarjeta[data-id="kueski-pay"]');
  await kueski.locator(".cx-estrella").click();
  await p.waitForFunction(() => document.querySelector(".cx-tarjeta").dataset.id === "kueski-pay", null, { timeout: ESPERA });
  assert.equal(await kueski.locator(".cx-estrella").getAttribute("aria-pressed"), "true");
  await p.reload();
  assert.equal(await p.locator(".cx-tarjeta").first().getAttribute("data-id"), "kueski-pay");
  await p.locator('.cx-tarjeta[data-id="kueski-pay"] .cx-estrella').click();
  await p.waitForFunction(
    () => document.querySelector('.cx-tarjeta[data-id="kueski-pay"] .cx-estrella').getAttribute("aria-pressed") === "false",
    null, { timeout: ESPERA });
  await captura(p, join(salida, "conectores.png"), { fullPage: false });
  assert.deepEqual(erroresPropios(p.errores), []);
});

async function herramienta(nombre) {
  await p.goto(a.base + "/o/" + ORG + "/conectores/h/" + nombre, { timeout: ESPERA });
}

test("cada herramienta dibuja su respuesta", async () => {
  await herramienta("referencias");
  const generar = p.locator('form[data-accion="generar"]');
  await generar.locator('select[name="algoritmo"]').selectOption("rf");
  await generar.locator('input[name="id"]').fill("539007547034");
  await generar.getByRole("button", { name: "Generar" }).click();
  await generar.getByText("RF18 5390 0754 7034").waitFor({ timeout: ESPERA });
  const validar = p.locator('form[data-accion="validar"]');
  await validar.locator('input[name="texto"]').fill("2345674");
  await validar.getByRole("button", { name: "Validar" }).click();
  await validar.getByText("¿Quisiste decir? 2345676").waitFor({ timeout: ESPERA });

  await herramienta("clabe");
  await p.fill('input[name="clabe"]', "<b>002</b> 010 07777777777 1");
  await p.getByRole("button", { name: "Validar" }).click();
  await p.getByText("✗ La CLABE sólo lleva dígitos.").waitFor({ timeout: ESPERA });
  await p.fill('input[name="clabe"]', "002 010 07777777777 1");
  await p.getByRole("button", { name: "Validar" }).click();
  await p.getByText("✓ CLABE válida de BANAMEX.").waitFor({ timeout: ESPERA });

  await herramienta("cep");
  await p.fill('input[name="clave"]', "mban01002612090001");
  await p.fill('input[name="emisor"]', "BBVA MEXICO");
  await p.fill('input[name="receptor"]', "");
  await p.fill('input[name="cuenta"]', "002 010 07777777777 1");
  await p.fill('input[name="monto"]', "850");
  await p.getByRole("button", { name: "Preparar consulta" }).click();
  await p.getByText("Abrir el CEP de Banxico ↗").waitFor({ timeout: ESPERA });
  await p.locator("code", { hasText: "MBAN01002612090001" }).waitFor({ timeout: ESPERA });
  await p.locator("code", { hasText: "BANAMEX" }).waitFor({ timeout: ESPERA });

  await herramienta("costos");
  await p.getByText("$24.36").waitFor({ timeout: ESPERA });  // drawn by the server for $500.00
  await p.fill('input[name="monto"]', "1.00");
  await p.getByRole("button", { name: "Comparar" }).click();
  await p.getByText("353.00 %").first().waitFor({ timeout: ESPERA });

  await herramienta("rep");
  await p.getByRole("heading", { name: "Pagos CoDi recibidos" }).waitFor({ timeout: ESPERA });
  await captura(p, join(salida, "conectores-rep.png"), { fullPage: false });
  assert.deepEqual(erroresPropios(p.errores), []);
});
