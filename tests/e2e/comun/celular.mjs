// The phone sweep of the built-in styles (390×844), shared by its parts
// (tests/e2e/estilos_celular_<n>.mjs), which run side by side: part n of
// PARTES dresses the businesses in every PARTES-th style of the list (the
// factory style, then the twelve presets in their order) and checks every
// page of the businesses' modules, found by following their links: no
// sideways scroll, nothing off the screen or cut, no button label past its
// button, no error and no WCAG 2.1 AA violation by axe-core, and again no
// violation once the same page is widened to a desktop's 1280×800; the
// map's pins keep their signs in contrast at both sizes; the dashboard, the
// till and the tables board of one business also have no two items of the
// status bar on top of each other and «Cobrar con CoDi» on the first screen.
// Together the parts check every style on every page.
// With BRENVOLI_CAPTURAS=1, screenshots go to tests/e2e/salida/estilos-celular/.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, arrancarPeyFalso, test, captura, erroresPropios, vigilar, teselasFalsas } from "./arnes.mjs";
import { medirDesbordes, fallasDeDesbordes, revisarAxe, asentar, conAxe } from "./revisar.mjs";
import { forma, recorrer } from "./recorrer.mjs";

export const PARTES = 7;
export const ORG = "cocina-dona-chela";
export const TELEFONO = { width: 390, height: 844 };
const ESCRITORIO = { width: 1280, height: 800 };
const ESPERA = 30_000;

// The server with the fake Pey and the browser of one part, started before
// its tests and stopped after them; `entorno().a` is the harness once started.
export function entorno(llave) {
  const e = { a: null, pey: null };
  before(async () => {
    e.pey = await arrancarPeyFalso(llave);
    e.a = await iniciar({ entorno: { PEY_BASE_URL: e.pey.url, PEY_API_KEY: llave }, viewport: TELEFONO });
    await teselasFalsas(e.a.contexto);
    await conAxe(e.a.contexto);
  });
  after(async () => {
    if (e.a) await e.a.detener();
    if (e.pey) e.pey.hijo.kill("SIGTERM");
  });
  return e;
}

// `n` tabs of the administrator, signed in once for the whole file; the
// first is left on the list of businesses.
const firmados = new WeakSet();
export async function sesion(a, n) {
  const pestanas = [];
  for (let i = 0; i < n; i++) {
    if (!firmados.has(a)) {
      pestanas.push(await a.paginaAdmin());
      firmados.add(a);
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
async function enviar(a, csrf, ruta, cuerpo) {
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

// Signs of the map's pins whose colour does not reach a contrast of 4.5:1
// on their drop (axe leaves most of them unjudged: the drops overlap).
function signosIlegibles() {
  const lienzo = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
  const srgb = (color) => {
    lienzo.clearRect(0, 0, 1, 1);
    lienzo.fillStyle = color;
    lienzo.fillRect(0, 0, 1, 1);
    return [...lienzo.getImageData(0, 0, 1, 1).data].slice(0, 3);
  };
  const luz = (c) => c.map((v) => v / 255).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const fallas = [];
  for (const pin of document.querySelectorAll(".mp-pin")) {
    const signo = pin.querySelector(".mp-signo");
    const gota = pin.querySelector(".mp-gota");
    if (!signo || !gota || !signo.textContent.trim()) continue;
    const [a, b] = [luz(srgb(getComputedStyle(signo).color)), luz(srgb(getComputedStyle(gota).backgroundColor))];
    const contraste = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (contraste < 4.5) fallas.push(pin.className + " «" + signo.textContent + "» " + contraste.toFixed(2) + ":1");
  }
  return [...new Set(fallas)];
}

// The three pages a business lives on also get the status bar's checks;
// every page of the businesses' modules, found by following their links,
// the layout checks and axe.
const PRINCIPALES = ["", "/caja", "/mesas"].map((r) => "/o/" + ORG + r);

// The test of part `parte` (0 to PARTES − 1) of the sweep.
export function barrido(e, parte) {
  test("estilos de fábrica en el celular, parte " + (parte + 1) + " de " + PARTES +
    ": cada página de los módulos sin desbordes; tablero, caja y mesas legibles y con el cobro a la vista", async () => {
    const { a } = e;
    const pestanas = await sesion(a, 3);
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
      }
      await captura(p, join(salida, "estilos-celular", nombre + ruta.replace(/[^A-Za-z0-9_-]+/g, "_") + ".png"), { fullPage: true });
      // axe at both sizes, the same visit widened: a wide window lays some
      // pages out otherwise (a tile of the dashboard's mosaic that scrolls).
      const mapa = await p.evaluate(() => document.getElementById("mp-mapa") !== null);
      if (mapa) await p.waitForFunction(() => document.getElementById("mp-mapa").dataset.listo === "1", null, { timeout: ESPERA });
      for (const [tamano, medida] of [["", TELEFONO], [" @1280", ESCRITORIO]]) {
        if (medida !== TELEFONO) {
          // One frame lets the page's own resize handlers run; axe reads
          // the layout, which the browser brings up to date as it asks.
          await p.setViewportSize(medida);
          await p.evaluate(() => new Promise((listo) => requestAnimationFrame(() => listo())));
        }
        for (const v of await revisarAxe(p)) fallas.push(donde + "axe" + tamano + " " + v);
        if (mapa) for (const f of await p.evaluate(signosIlegibles)) fallas.push(donde + "signo de pin" + tamano + " " + f);
      }
      await p.setViewportSize(TELEFONO);
      for (const e of erroresPropios(p.errores)) fallas.push(donde + e);
      return fallas;
    };

    const fallas = [];
    const paginasVistas = new Set();
    const estilos = [null, ...presets].filter((_, i) => i % PARTES === parte);
    for (const p of estilos) {
      const nombre = p ? p.id : "fabrica";
      for (const negocio of negocios) {
        const estado = p ? await enviar(a, csrf, negocio + "/estilo", { tema: p.tema })
          : await enviar(a, csrf, negocio + "/estilo/restablecer", {});
        assert.equal(estado, 200, nombre + " " + negocio);
      }
      // The business's three pages first, so that they stand for their kinds.
      const r = await recorrer(pestanas, a.base, {
        semillas: [...PRINCIPALES, ...negocios], dentro: (ruta) => ruta.startsWith("/o/"), revisar: revisar(nombre),
      });
      fallas.push(...r.fallas);
      r.visitadas.forEach((v) => paginasVistas.add(forma(v)));
    }
    console.log("# " + estilos.map((p) => (p ? p.id : "fabrica")).join(", ") + ": " + paginasVistas.size +
      " clases de página en cada estilo: " + [...paginasVistas].sort().join(" "));
    assert.deepEqual(fallas, []);
  });
}
