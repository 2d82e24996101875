// Every built-in style on a phone (390×844): the dashboard, the till and the
// tables board of one business dressed in each preset and in the factory
// style have no sideways scroll, no two items of the status bar on top of
// each other, «Cobrar con CoDi» on the first screen and no WCAG 2.1 AA
// violation by axe-core; and the customer screen's waiting pulse keeps its
// text readable at every moment of it.
// With BRENVOLI_CAPTURAS=1, screenshots go to tests/e2e/salida/estilos-celular/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso \
//     node tests/e2e/estilos_celular.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, arrancarPeyFalso, test, captura, erroresPropios } from "./comun/arnes.mjs";
import { medirDesbordes, revisarAxe, asentar } from "./comun/revisar.mjs";

const LLAVE = "llave-e2e-estilos-celular";
const ORG = "cocina-dona-chela";
const TELEFONO = { width: 390, height: 844 };
const ESPERA = 30_000;

let a, pey;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({ entorno: { PEY_BASE_URL: pey.url, PEY_API_KEY: LLAVE }, viewport: TELEFONO });
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

function enviar(pagina, ruta, cuerpo) {
  return pagina.evaluate(async ([ruta, cuerpo]) => {
    const r = await fetch(ruta, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-CSRF": Brenvoli.csrf },
      body: JSON.stringify(cuerpo),
    });
    return r.status;
  }, [ruta, cuerpo]);
}

// Items of the status bar whose boxes cross, and items cut by the screen.
function encimados() {
  const barra = document.querySelector(".rice-barra");
  if (!barra || !barra.getClientRects().length) return [];
  const piezas = [...barra.querySelectorAll(".rb-zona > *")].filter((e) => e.getClientRects().length &&
    getComputedStyle(e).visibility !== "hidden");
  const cajas = piezas.map((e) => [e, e.getBoundingClientRect()]).filter(([, c]) => c.width > 0 && c.height > 0);
  const nombre = (e) => e.className + " «" + e.textContent.trim().replace(/\s+/g, " ").slice(0, 24) + "»";
  const fallas = [];
  for (let i = 0; i < cajas.length; i++) {
    const [e, c] = cajas[i];
    if (c.left < -1 || c.right > innerWidth + 1) fallas.push(nombre(e) + " sale de la pantalla");
    for (let j = i + 1; j < cajas.length; j++) {
      const d = cajas[j][1];
      if (c.left < d.right - 1 && d.left < c.right - 1 && c.top < d.bottom - 1 && d.top < c.bottom - 1)
        fallas.push(nombre(e) + " encima de " + nombre(cajas[j][0]));
    }
  }
  return fallas;
}

test("cada estilo de fábrica en el celular: tablero, caja y mesas sin desbordes, legibles y con el cobro a la vista", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + ORG);
  const presets = await pagina.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  assert.equal(presets.length, 12);
  const fallas = [];
  for (const p of [null, ...presets]) {
    const nombre = p ? p.id : "fabrica";
    const estado = p ? await enviar(pagina, "/o/" + ORG + "/estilo", { tema: p.tema })
      : await enviar(pagina, "/o/" + ORG + "/estilo/restablecer", {});
    assert.equal(estado, 200, nombre);
    for (const ruta of ["", "/caja", "/mesas"]) {
      const donde = nombre + " " + (ruta || "/") + ": ";
      pagina.errores.length = 0;
      await pagina.goto(a.base + "/o/" + ORG + ruta, { timeout: ESPERA });
      await asentar(pagina);
      const d = await pagina.evaluate(medirDesbordes);
      if (d.documento > d.ancho) fallas.push(donde + "la página mide " + d.documento + " px de ancho");
      for (const f of d.fuera) fallas.push(donde + "fuera de la pantalla " + f);
      for (const c of d.cortados) fallas.push(donde + "contenido cortado " + c);
      for (const f of await pagina.evaluate(encimados)) fallas.push(donde + "barra: " + f);
      if (!ruta) {
        const cobrar = await pagina.locator(".cabecera a.btn-primario", { hasText: "Cobrar con CoDi" }).boundingBox();
        if (!cobrar || cobrar.y + cobrar.height > TELEFONO.height) fallas.push(donde + "«Cobrar con CoDi» fuera de la primera pantalla (" + (cobrar && Math.round(cobrar.y)) + ")");
      }
      for (const v of await revisarAxe(pagina)) fallas.push(donde + "axe " + v);
      for (const e of erroresPropios(pagina.errores)) fallas.push(donde + e);
      await captura(pagina, join(salida, "estilos-celular", nombre + (ruta.replace("/", "-") || "-tablero") + ".png"), { fullPage: true });
    }
  }
  assert.deepEqual(fallas, []);
});

test("la pantalla del cliente late sin perder contraste en ningún momento", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.emulateMedia({ reducedMotion: "no-preference" });
  await pagina.goto(a.base + "/o/" + ORG);
  const cobro = await pagina.evaluate((org) =>
    Brenvoli.post("/o/" + org + "/cobros", { canal: "qr", monto_c: 15000, concepto: "Comida del día" }), ORG);
  assert.equal(cobro.ok, true, JSON.stringify(cobro));
  await pagina.goto(a.base + "/pantalla/" + cobro.id);
  await pagina.getByText("Esperando tu pago").waitFor();
  // The pulse stopped at several points of its cycle, each checked as drawn:
  // axe, and the words themselves (axe leaves some faded text unjudged)
  // keep their colour, whole.
  const tinta = () => {
    let opacidad = 1;
    const texto = document.querySelector(".pantalla-espera");
    for (let e = texto; e; e = e.parentElement) opacidad *= Number(getComputedStyle(e).opacity);
    return { color: getComputedStyle(texto).color, opacidad };
  };
  const quieta = await pagina.evaluate(tinta);
  assert.equal(quieta.opacidad, 1);
  for (const parte of [0, 0.25, 0.5, 0.75]) {
    const n = await pagina.evaluate((parte) => {
      const latidos = document.getAnimations().filter((x) => x.animationName === "latido");
      for (const x of latidos) {
        x.pause();
        x.currentTime = parte * x.effect.getComputedTiming().duration;
      }
      return latidos.length;
    }, parte);
    assert.ok(n > 0, "la pantalla no late");
    await asentar(pagina);
    assert.deepEqual(await pagina.evaluate(tinta), quieta, "en el " + parte * 100 + " % del latido");
    assert.deepEqual(await revisarAxe(pagina), [], "en el " + parte * 100 + " % del latido");
  }
  await pagina.close();
  assert.deepEqual(erroresPropios(pagina.errores), []);
});
