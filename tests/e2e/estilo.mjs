// A business's theme in a real browser: the dashboard drawn in the factory
// theme, a preset saved for the business with a repair, the very next page in
// its light scheme with the theme's own accent, and the reset back. No console
// error and no failed request along the way. Screenshots go to tests/e2e/salida/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/estilo.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida } from "./comun/arnes.mjs";

const ORG = "hospital-san-rafael";
let a;

before(async () => {
  a = await iniciar();
});

after(async () => {
  await a?.detener();
});

// What the page shows of its theme.
function leerTema(pagina) {
  return pagina.evaluate(() => {
    const raiz = getComputedStyle(document.documentElement);
    const cuerpo = getComputedStyle(document.body);
    const barra = document.querySelector(".rice-barra");
    return {
      esquema: raiz.colorScheme,
      atributo: document.body.dataset.esquema,
      acento: cuerpo.getPropertyValue("--acento").trim(),
      sobreAcento: cuerpo.getPropertyValue("--sobre-acento").trim(),
      radio: cuerpo.getPropertyValue("--radio").trim(),
      fondo: cuerpo.backgroundColor,
      barraVisible: !!barra && barra.getClientRects().length > 0,
      datos: JSON.parse(document.getElementById("rice-datos").textContent).base,
    };
  });
}

// POSTs JSON from the page, as the editor does, with the session's token.
function enviar(pagina, ruta, cuerpo) {
  return pagina.evaluate(async ([ruta, cuerpo]) => {
    const csrf = document.querySelector('meta[name="csrf"]').content;
    const r = await fetch(ruta, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-CSRF": csrf },
      body: JSON.stringify(cuerpo),
    });
    return { estado: r.status, json: await r.json() };
  }, [ruta, cuerpo]);
}

test("un estilo guardado viste la siguiente página del negocio y se restablece", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + ORG);
  const fabrica = await leerTema(pagina);
  assert.deepEqual(fabrica, {
    esquema: "dark", atributo: "oscuro", acento: fabrica.acento, sobreAcento: "#04050A", radio: "16px",
    fondo: "rgb(4, 5, 10)", barraVisible: false, datos: "brenvoli",
  });

  const guardado = await enviar(pagina, "/o/" + ORG + "/estilo",
    { tema: { base: "papel", forma: { radio: 99 }, colores: { acento: "#00ff00" } } });
  assert.equal(guardado.estado, 200);
  assert.deepEqual(guardado.json.avisos, ["forma.radio: fuera de rango (0–28); se ajustó"]);

  await pagina.reload();
  assert.deepEqual(await leerTema(pagina), {
    esquema: "light", atributo: "claro", acento: "#00FF00", sobreAcento: "#1F1D1A", radio: "28px",
    fondo: "rgb(244, 241, 234)", barraVisible: false, datos: "papel",
  });
  await pagina.screenshot({ path: join(salida, "estilo-papel.png"), fullPage: true });

  // Another page of the same business wears it too; another business does not.
  await pagina.goto(a.base + "/o/" + ORG + "/caja");
  assert.equal((await leerTema(pagina)).datos, "papel");
  await pagina.goto(a.base + "/o/colegio-nuevo-horizonte");
  assert.equal((await leerTema(pagina)).esquema, "dark");

  await pagina.goto(a.base + "/o/" + ORG);
  const restablecido = await enviar(pagina, "/o/" + ORG + "/estilo/restablecer", {});
  assert.equal(restablecido.estado, 200);
  await pagina.reload();
  assert.deepEqual(await leerTema(pagina), fabrica);

  assert.deepEqual(pagina.errores, []);
});
