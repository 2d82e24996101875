// A business's theme in a real browser: the dashboard drawn in the factory
// theme, a preset saved for the business with a repair, the very next page in
// its light scheme with the theme's own accent, and the reset back. No console
// error and no failed request along the way. Screenshots go to tests/e2e/salida/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/estilo.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, erroresPropios, test, captura } from "./comun/arnes.mjs";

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

const errores = (pagina) => erroresPropios(pagina.errores);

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
  await captura(pagina, join(salida, "estilo-papel.png"), { fullPage: true });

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

  assert.deepEqual(errores(pagina), []);
});

test("el navegador calcula el mismo CSS que el servidor, la paleta y el estilo de este navegador", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + ORG);
  const presets = await pagina.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  assert.equal(presets.length, 12);

  // The factory theme (no stored row) and each preset stored for the business.
  const temas = [null, ...presets];
  for (const p of temas) {
    if (p) {
      const r = await enviar(pagina, "/o/" + ORG + "/estilo", { tema: p.tema });
      assert.equal(r.estado, 200);
    }
    await pagina.reload();
    const comparado = await pagina.evaluate((tema) => {
      const servidor = { css: document.getElementById("rice").textContent, attrs: {} };
      for (const a of document.body.attributes) {
        if (a.name.startsWith("data-") && a.name !== "data-org" && a.name !== "data-modulo") servidor.attrs[a.name.slice(5)] = a.value;
      }
      const navegador = Rice.compilar(Rice.servidor());
      const desdePreset = tema ? Rice.compilar(Rice.sanear(tema)).css : navegador.css;
      return { servidor, navegador, desdePreset };
    }, p && p.tema);
    const nombre = p ? p.id : "fábrica";
    assert.equal(comparado.navegador.css, comparado.servidor.css, nombre);
    assert.deepEqual(comparado.navegador.attrs, comparado.servidor.attrs, nombre);
    assert.equal(comparado.desdePreset, comparado.servidor.css, nombre);
    if (p && (p.id === "fosforo" || p.id === "gran-travesia" || p.id === "neon-cdmx")) {
      await captura(pagina, join(salida, "estilo-" + p.id + ".png"), { fullPage: true });
    }
  }

  // Fósforo's bar shows, with the equaliser, which dances on a payment.
  const fosforo = presets.find((p) => p.id === "fosforo");
  assert.equal((await enviar(pagina, "/o/" + ORG + "/estilo", { tema: fosforo.tema })).estado, 200);
  await pagina.reload();
  assert.equal(await pagina.locator(".rice-barra").isVisible(), true);
  await pagina.evaluate(() => document.dispatchEvent(new CustomEvent("brenvoli:evento", { detail: { tipo: "pago" } })));
  await pagina.locator(".rice-barra .rb-eq.fiesta").waitFor();

  // Ctrl+K opens the palette and closes it; Ctrl+Alt+K does nothing.
  const paleta = pagina.locator("dialog.rice-paleta");
  await pagina.keyboard.press("Control+Alt+k");
  assert.equal(await paleta.count(), 0);
  await pagina.keyboard.press("Control+k");
  await paleta.waitFor({ state: "visible" });
  await pagina.keyboard.press("Control+k");
  await paleta.waitFor({ state: "hidden" });

  // A preset chosen in the palette is kept in this browser and survives a reload.
  await pagina.keyboard.press("Control+k");
  await pagina.keyboard.type("estilo papel");
  await pagina.locator("#rp-lista li", { hasText: "Papel" }).first().waitFor();
  await pagina.keyboard.press("Enter");
  await pagina.waitForFunction(() => document.body.dataset.esquema === "claro");
  await pagina.reload();
  assert.equal(await pagina.evaluate(() => document.body.dataset.esquema), "claro");
  assert.equal(await pagina.evaluate(() => JSON.parse(document.getElementById("rice-datos").textContent).base), "fosforo");
  await captura(pagina, join(salida, "estilo-local-papel.png"));
  await pagina.evaluate(() => Rice.quitarLocal());
  assert.equal(await pagina.evaluate(() => document.body.dataset.esquema), "oscuro");

  await enviar(pagina, "/o/" + ORG + "/estilo/restablecer", {});
  assert.deepEqual(errores(pagina), []);
});

test("el saneador del navegador redondea como el servidor, las mitades lejos del cero", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + ORG);
  const giros = [-7.5, -0.5, 7.5, -7.4995];
  const comparado = await pagina.evaluate(async (giros) => {
    const base = Rice.servidor().base;
    const tema = { base, sprites: { colocados: giros.map((r) => ({ s: "nota", r })) } };
    const csrf = document.querySelector('meta[name="csrf"]').content;
    const r = await fetch("/estilo/sanear", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-CSRF": csrf },
      body: JSON.stringify(tema),
    });
    const servidor = (await r.json()).tema.sprites.colocados.map((e) => e.r);
    return { servidor, navegador: Rice.sanear(tema).sprites.colocados.map((e) => e.r) };
  }, giros);
  assert.deepEqual(comparado.servidor, [-8, -1, 8, -8]);
  assert.deepEqual(comparado.navegador, comparado.servidor);
  assert.deepEqual(errores(pagina), []);
});
