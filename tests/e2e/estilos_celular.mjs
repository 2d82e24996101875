// Every built-in style on a phone (390×844): every page of the businesses'
// modules, found by following their links, dressed in each preset and in the
// factory style, has no sideways scroll, nothing off the screen or cut, no
// button label past its button and no error; the dashboard, the till and the
// tables board of one business also have no two items of the status bar on
// top of each other, «Cobrar con CoDi» on the first screen and no WCAG 2.1 AA
// violation by axe-core; and the customer screen's waiting pulse keeps its
// text readable at every moment of it.
// With BRENVOLI_CAPTURAS=1, screenshots go to tests/e2e/salida/estilos-celular/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso \
//     node tests/e2e/estilos_celular.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, arrancarPeyFalso, test, captura, erroresPropios, vigilar, teselasFalsas } from "./comun/arnes.mjs";
import { medirDesbordes, fallasDeDesbordes, revisarAxe, asentar } from "./comun/revisar.mjs";
import { forma, recorrer } from "./comun/recorrer.mjs";

const LLAVE = "llave-e2e-estilos-celular";
const ORG = "cocina-dona-chela";
const TELEFONO = { width: 390, height: 844 };
const ESPERA = 30_000;

let a, pey;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({ entorno: { PEY_BASE_URL: pey.url, PEY_API_KEY: LLAVE }, viewport: TELEFONO });
  await teselasFalsas(a.contexto);
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

// `n` tabs of the administrator, signed in once for the whole file; the
// first is left on the list of businesses.
let firmado = false;
async function sesion(n) {
  const pestanas = [];
  for (let i = 0; i < n; i++) {
    if (!firmado) {
      pestanas.push(await a.paginaAdmin());
      firmado = true;
      continue;
    }
    const p = await a.contexto.newPage();
    p.errores = vigilar(p);
    if (!i) await p.goto(a.base + "/");
    pestanas.push(p);
  }
  return pestanas;
}

// A JSON post of the signed-in administrator, whatever page its tabs show.
async function enviar(csrf, ruta, cuerpo) {
  const r = await a.contexto.request.post(a.base + ruta, { headers: { "X-CSRF": csrf }, data: cuerpo });
  return r.status();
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

// The three pages a business lives on also get axe and the status bar's
// checks; every other page of the businesses' modules, found by following
// their links, the layout checks.
const PRINCIPALES = ["", "/caja", "/mesas"].map((r) => "/o/" + ORG + r);

test("cada estilo de fábrica en el celular: cada página de los módulos sin desbordes; tablero, caja y mesas legibles y con el cobro a la vista", async () => {
  const pestanas = await sesion(3);
  const [pagina] = pestanas;
  const negocios = await pagina.evaluate(() => [...document.querySelectorAll("a.org-tarjeta")].map((e) => new URL(e.href).pathname));
  assert.ok(negocios.includes("/o/" + ORG), JSON.stringify(negocios));
  await pagina.goto(a.base + "/o/" + ORG);
  const presets = await pagina.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  assert.equal(presets.length, 12);
  const csrf = await pagina.evaluate(() => Brenvoli.csrf);

  const revisar = (nombre) => async (p, ruta) => {
    const donde = nombre + " " + ruta + ": ";
    const fallas = [];
    p.errores.length = 0;
    const r = await p.goto(a.base + ruta, { timeout: ESPERA });
    if (!r || r.status() !== 200) return [donde + "estado " + (r && r.status())];
    if (!(r.headers()["content-type"] || "").startsWith("text/html")) return [];
    await asentar(p);
    fallas.push(...fallasDeDesbordes(await p.evaluate(medirDesbordes), donde));
    if (PRINCIPALES.includes(ruta)) {
      for (const f of await p.evaluate(encimados)) fallas.push(donde + "barra: " + f);
      if (ruta === PRINCIPALES[0]) {
        const cobrar = await p.locator(".cabecera a.btn-primario", { hasText: "Cobrar con CoDi" }).boundingBox();
        if (!cobrar || cobrar.y + cobrar.height > TELEFONO.height) fallas.push(donde + "«Cobrar con CoDi» fuera de la primera pantalla (" + (cobrar && Math.round(cobrar.y)) + ")");
      }
      for (const v of await revisarAxe(p)) fallas.push(donde + "axe " + v);
    }
    for (const e of erroresPropios(p.errores)) fallas.push(donde + e);
    await captura(p, join(salida, "estilos-celular", nombre + ruta.replace(/[^A-Za-z0-9_-]+/g, "_") + ".png"), { fullPage: true });
    return fallas;
  };

  const fallas = [];
  const paginasVistas = new Set();
  for (const p of [null, ...presets]) {
    const nombre = p ? p.id : "fabrica";
    for (const negocio of negocios) {
      const estado = p ? await enviar(csrf, negocio + "/estilo", { tema: p.tema })
        : await enviar(csrf, negocio + "/estilo/restablecer", {});
      assert.equal(estado, 200, nombre + " " + negocio);
    }
    // The business's three pages first, so that they stand for their kinds.
    const r = await recorrer(pestanas, a.base, {
      semillas: [...PRINCIPALES, ...negocios], dentro: (ruta) => ruta.startsWith("/o/"), revisar: revisar(nombre),
    });
    fallas.push(...r.fallas);
    r.visitadas.forEach((v) => paginasVistas.add(forma(v)));
  }
  console.log("# " + paginasVistas.size + " clases de página en cada estilo: " + [...paginasVistas].sort().join(" "));
  assert.deepEqual(fallas, []);
});

test("la pantalla del cliente late sin perder contraste en ningún momento", async () => {
  const [pagina] = await sesion(1);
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
