// The outgoing-payments page in a real browser: program a payment with the
// entry form, add its CLABE and mark it paid through the two dialogs; every
// text drawn as text and no script errors.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, test, captura } from "./comun/arnes.mjs";

const ESPERA = 30_000;
let a;

before(async () => {
  a = await iniciar();
});
after(async () => {
  await a?.detener();
});

test("programar, agregar CLABE y marcar pagado", async () => {
  const p = await a.paginaAdmin();
  const org = "hospital-san-rafael";
  await p.goto(a.base + "/o/" + org + "/egresos", { timeout: ESPERA });
  await p.locator("summary", { hasText: "Programar transferencia" }).click();
  await p.selectOption('select[name="tipo"]', "proveedor");
  await p.fill('input[name="beneficiario"]', "Proveedor <i>E2E</i>");
  await p.fill('input[name="monto"]', "1,234.50");
  await p.fill('input[name="concepto"]', "Gasas");
  await Promise.all([p.waitForURL(/hecho=nuevo/, { timeout: ESPERA }), p.click('button:has-text("Programar pago")')]);
  await p.getByText("✓ Egreso programado.").waitFor({ timeout: ESPERA });

  const fila = p.locator("tr", { hasText: "Proveedor <i>E2E</i>" });
  await fila.getByText("Falta CLABE").waitFor({ timeout: ESPERA });
  await fila.getByRole("button", { name: "Agregar CLABE" }).click();
  const dClabe = p.locator("#eg-dlg-clabe");
  assert.equal(await dClabe.locator("[data-eg-beneficiario]").textContent(), "Proveedor <i>E2E</i>");
  await dClabe.locator('input[name="clabe"]').fill("002 010 07777777777 1");
  await Promise.all([p.waitForURL(/hecho=clabe/, { timeout: ESPERA }), dClabe.getByRole("button", { name: "Guardar CLABE" }).click()]);
  await fila.getByText("Banamex · •••• 7771").waitFor({ timeout: ESPERA });

  await fila.getByRole("button", { name: "Marcar pagado" }).click();
  const dPago = p.locator("#eg-dlg-pagado");
  assert.equal(await dPago.locator("[data-eg-monto]").textContent(), "$1,234.50");
  await dPago.locator('input[name="referencia"]').fill("mban01002612100001");
  await Promise.all([p.waitForURL(/hecho=pagado/, { timeout: ESPERA }), dPago.getByRole("button", { name: "Marcar pagado" }).click()]);
  await fila.getByText("MBAN01002612100001").waitFor({ timeout: ESPERA });
  await captura(p, join(salida, "egresos.png"), { fullPage: true });
  assert.deepEqual(p.errores, []);
});
