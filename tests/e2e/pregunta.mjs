// The question a page asks in its own dialog (Brenvoli.confirmar), in every
// built-in style: announced and readable (axe finds nothing on the page with
// it open), answered by pointer and by keyboard, and the page behind it keeps
// running meanwhile.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/pregunta.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, test, erroresPropios } from "./comun/arnes.mjs";
import { revisarAxe, asentar } from "./comun/revisar.mjs";

const ORG = "cocina-dona-chela";
const TEXTO = "El cobro actual dejará de usarse para esta mesa. ¿Modificar la cuenta?";

let a;

before(async () => {
  a = await iniciar({});
});

after(async () => {
  if (a) await a.detener();
});

// Asks (with confirmar's `nombres`), answers with `responder` once the
// dialog is open, and gives the answer and what the page's timers did
// meanwhile.
async function preguntar(pagina, responder, nombres) {
  const respuesta = pagina.evaluate(([texto, nombres]) => {
    window.__latidos = 0;
    const reloj = setInterval(() => window.__latidos++, 20);
    return Brenvoli.confirmar(texto, nombres).then((si) => { clearInterval(reloj); return si; });
  }, [TEXTO, nombres]);
  const dialogo = pagina.locator('dialog.pregunta[open][role="alertdialog"][aria-modal="true"]');
  await dialogo.waitFor();
  await pagina.waitForFunction(() => window.__latidos >= 3, null, { polling: 50 });
  await responder(dialogo);
  const si = await respuesta;
  assert.equal(await dialogo.count(), 0);
  return si;
}

test("la pregunta de la página se lee en cada estilo y responde al puntero y al teclado", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + ORG + "/caja");
  const presets = await pagina.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  const csrf = await pagina.evaluate(() => Brenvoli.csrf);
  const fallas = [];
  for (const p of presets) {
    const r = await a.contexto.request.post(a.base + "/o/" + ORG + "/estilo", { headers: { "X-CSRF": csrf }, data: { tema: p.tema } });
    assert.equal(r.status(), 200, p.id);
    await pagina.goto(a.base + "/o/" + ORG + "/caja");
    await preguntar(pagina, async (dialogo) => {
      const etiqueta = await dialogo.getAttribute("aria-labelledby");
      assert.equal(await pagina.locator("#" + etiqueta).textContent(), TEXTO);
      await asentar(pagina);
      for (const v of await revisarAxe(pagina)) fallas.push(p.id + ": " + v);
      await dialogo.getByRole("button", { name: "Cancelar", exact: true }).click();
    });
  }
  assert.deepEqual(fallas, []);

  // Pointer and keys: «Aceptar» and Enter say yes; «Cancelar», Escape, and
  // Enter once Tab has moved to «Cancelar» say no. A question whose yes
  // destroys opens on its no: there Enter says no, and Tab then Enter yes.
  const casos = [
    ["clic en Aceptar", (d) => d.getByRole("button", { name: "Aceptar", exact: true }).click(), true],
    ["clic en Cancelar", (d) => d.getByRole("button", { name: "Cancelar", exact: true }).click(), false],
    ["Enter", () => pagina.keyboard.press("Enter"), true],
    ["Escape", () => pagina.keyboard.press("Escape"), false],
    ["Tab y Enter", async () => { await pagina.keyboard.press("Tab"); await pagina.keyboard.press("Enter"); }, false],
    ["Tab, Tab y Enter", async () => {
      await pagina.keyboard.press("Tab");
      await pagina.keyboard.press("Tab");
      await pagina.keyboard.press("Enter");
    }, true],
    ["Enter, si destruye", () => pagina.keyboard.press("Enter"), false, { destruye: true }],
    ["Escape, si destruye", () => pagina.keyboard.press("Escape"), false, { destruye: true }],
    ["Tab y Enter, si destruye", async () => { await pagina.keyboard.press("Tab"); await pagina.keyboard.press("Enter"); }, true, { destruye: true }],
  ];
  for (const [nombre, responder, esperado, nombres] of casos) assert.equal(await preguntar(pagina, responder, nombres), esperado, nombre);
  assert.deepEqual(erroresPropios(pagina.errores), []);
});
