// The restaurant inventory in a real browser: a purchase with a new cost, a
// waste entry, two physical counts and the suggested purchase received in one
// click, through the page's own forms; a second open page reloads itself on
// each stock event; a crafted notice shows as text; the page fits a phone.
// Screenshots go to tests/e2e/salida/.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, vigilar, test, captura, esperarFlujo } from "./comun/arnes.mjs";

const ORG = "cocina-dona-chela";
const ESPERA = 30_000;
let a;

before(async () => {
  a = await iniciar({ viewport: { width: 1280, height: 800 } });
});
after(async () => {
  await a?.detener();
});

// The web manifest's parse error some runs show comes from the shared page
// head, not from this page.
const propios = (errores) => errores.filter((e) => !/manifest\.webmanifest/.test(e));

async function enviar(p, forma, boton) {
  await Promise.all([p.waitForURL(/\/inventario\?(msg|error)=/, { timeout: ESPERA }), forma.getByRole("button", { name: boton }).click()]);
  return (await p.locator(".alerta").first().innerText()).trim();
}

test("compra, merma, conteos y el pedido sugerido desde la página", async () => {
  const p = await a.paginaAdmin();
  await p.waitForLoadState("networkidle");
  const pagina = a.base + "/o/" + ORG + "/inventario";
  await p.goto(pagina, { timeout: ESPERA });
  await p.getByText("✓ Todos los insumos están arriba de su mínimo.").waitFor({ timeout: ESPERA });

  // A second page on the inventory, listening, reloads itself on every stock event.
  const otra = await a.contexto.newPage();
  otra.errores = vigilar(otra);
  await otra.goto(pagina, { timeout: ESPERA });
  await esperarFlujo(otra);
  await otra.evaluate(() => (window.__antes = true));

  const entrada = p.locator('form[action*="/inventario/entrada"]');
  await entrada.locator('select[name="insumo_id"]').selectOption({ label: "Arroz (kg)" });
  await entrada.locator('input[name="cantidad"]').fill("2,5");
  await entrada.locator('input[name="costo"]').fill("$42.50");
  assert.equal(await enviar(p, entrada, "Registrar entrada"), "✓ Entrada registrada: +2.5 kg de Arroz");
  const primero = p.locator(".inv-movs li").first();
  assert.match(await primero.innerText(), /Arroz[\s\S]*compra[\s\S]*\+2\.5 kg/);
  assert.match(await p.locator("tr", { hasText: "Arroz" }).first().innerText(), /\$42\.50\/kg/);

  // The other page reloaded itself (a fresh document) and lists the entry.
  await otra.waitForFunction(() => !window.__antes && document.querySelector(".inv-movs li"), null, { timeout: ESPERA });
  assert.match(await otra.locator(".inv-movs li").first().innerText(), /Arroz/);

  const salida_ = p.locator('form[action*="/inventario/salida"]');
  const etiqueta = p.locator("#inv-cantidad-etiqueta");
  assert.equal(await etiqueta.innerText(), "Cantidad perdida");
  await salida_.locator('select[name="insumo_id"]').selectOption({ label: "Queso · hay 4 kg" });
  await salida_.locator('input[name="cantidad"]').fill("0.5");
  assert.equal(await enviar(p, salida_, "Registrar"), "✓ Merma registrada");
  assert.match(await p.locator(".inv-movs li").first().innerText(), /Queso[\s\S]*merma[\s\S]*-0\.5 kg/);

  for (const [insumo, contado] of [["Carne al pastor · hay 12 kg", "1"], ["Tortilla de maíz · hay 15 kg", "0.5"]]) {
    await salida_.getByLabel(/Conteo físico/).check();
    assert.equal(await etiqueta.innerText(), "Stock contado");
    await salida_.locator('select[name="insumo_id"]').selectOption({ label: insumo });
    await salida_.locator('input[name="cantidad"]').fill(contado);
    assert.equal(await enviar(p, salida_, "Registrar"), "✓ Conteo físico registrado");
  }
  // A wrong quantity comes back as an error, and nothing moves.
  await salida_.locator('select[name="insumo_id"]').selectOption({ label: "Arroz · hay 12.5 kg" });
  await salida_.locator('input[name="cantidad"]').fill("1.000,5");
  assert.equal(await enviar(p, salida_, "Registrar"), "Escribe una cantidad mayor a cero");

  const compras = p.locator("section", { has: p.locator("#inv-compras") });
  const filas = await compras.locator("tbody tr").allInnerTexts();
  assert.equal(filas.length, 2, filas.join(" | "));
  assert.match(filas[0], /Carne al pastor\s+1 kg\s+7 kg\s+\$1,260\.00/);
  assert.match(filas[1], /Tortilla de maíz\s+0\.5 kg\s+9\.5 kg\s+\$247\.00/);
  assert.match(await compras.locator("tfoot").innerText(), /Total estimado\s+\$1,507\.00/i);
  // The page's own count-up of key figures ends on the value.
  await p.waitForFunction(() => [...document.querySelectorAll(".kpi")]
    .some((k) => /Insumos en alerta/.test(k.textContent) && k.querySelector("strong").textContent === "2"));
  await captura(p, join(salida, "inventario-1280.png"), { fullPage: true });

  assert.equal(
    await enviar(p, compras, "📦 Recibir pedido completo"),
    "✓ Pedido recibido: 2 insumos repuestos ($1,507.00)",
  );
  await p.getByText("✓ Todos los insumos están arriba de su mínimo.").waitFor({ timeout: ESPERA });
  assert.match(await p.locator("tr", { hasText: "Carne al pastor" }).first().innerText(), /8 kg/);

  // The phone size: no sideways scroll.
  await p.setViewportSize({ width: 390, height: 844 });
  await p.goto(pagina, { timeout: ESPERA });
  assert.ok(await p.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth));
  await captura(p, join(salida, "inventario-390.png"), { fullPage: true });

  assert.deepEqual(propios(p.errores), []);
  assert.deepEqual(propios(otra.errores), []);
  await otra.close();
});

test("un aviso armado en el enlace se muestra como texto", async () => {
  const p = await a.paginaAdmin();
  await p.waitForLoadState("networkidle");
  await p.goto(a.base + "/o/" + ORG + "/inventario?msg=" + encodeURIComponent("<b>x</b>") +
    "&error=" + encodeURIComponent('<img src=x onerror="window.__xss=1">'), { timeout: ESPERA });
  assert.equal(await p.locator(".alerta.ok").innerText(), "✓ <b>x</b>");
  assert.equal(await p.locator(".alerta.ok b").count(), 0);
  assert.equal(await p.locator(".alerta.error img").count(), 0);
  assert.equal(await p.evaluate(() => window.__xss), undefined);
  assert.deepEqual(propios(p.errores), []);
});
