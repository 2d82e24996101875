// The landing page left open, with motion allowed, in Chromium without a GPU:
// its browser spends under 2 processor seconds in 10 s, as a signed-in page
// does (the 3D hero, which the processor would draw here, keeps its still
// picture); and where the hero's frames cannot keep up, it gives way to the
// still picture.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/portada.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, test, segundosDeCpu, vigilar, esperarFlujo, fingirGpu, contextoNuevo } from "./comun/arnes.mjs";

const LIMITE = 2;

let a;

before(async () => {
  a = await iniciar({ movimiento: true });
});

after(async () => {
  if (a) await a.detener();
});

test("la portada quieta cuesta menos de 2 segundos de CPU cada 10 s sin GPU, como el tablero", async () => {
  const portada = await a.contexto.newPage();
  const errores = vigilar(portada);
  await portada.goto(a.base + "/");
  // The scene, when the page takes it, is fetched once the page is idle.
  await portada.waitForLoadState("networkidle");
  // The lower of two windows: a neighbour's burst on a shared machine shows
  // in one of them (seen once at 2.88 s beside 1.1 to 1.5 s), the page's
  // own cost in both.
  const suya = Math.min(await segundosDeCpu(a.navegador), await segundosDeCpu(a.navegador));
  await portada.close();
  assert.deepEqual(errores, []);

  // A signed-in page in the same browser, measured the same way, for
  // comparison only: with its motion it comes near the limit on two cores.
  const tablero = await a.paginaAdmin();
  await tablero.goto(a.base + "/o/cocina-dona-chela");
  await esperarFlujo(tablero);
  const delTablero = await segundosDeCpu(a.navegador);
  console.log("# segundos de CPU en 10 s: portada " + suya.toFixed(2) + ", tablero " + delTablero.toFixed(2));
  await tablero.close();
  assert.ok(suya < LIMITE, "la portada: " + suya.toFixed(2) + " s de CPU en 10 s");
});

test("una escena cuyos cuadros no alcanzan deja la imagen quieta y el ciclo de nombres", async () => {
  // A visitor's context: the administrator's «/» is the list of businesses.
  const contexto = await contextoNuevo(a.navegador, { movimiento: true });
  const pagina = await contexto.newPage();
  const errores = vigilar(pagina);
  await fingirGpu(pagina);
  // Every frame costs the page's script 80 ms: about ten frames a second.
  await pagina.addInitScript(() => {
    const pedir = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => pedir((t) => {
      const fin = performance.now() + 80;
      while (performance.now() < fin);
      f(t);
    });
  });
  // Notes each change of the scene's classes: on two busy cores the 3D
  // scene can come and go between two looks from the test.
  await pagina.addInitScript(() => {
    window.__en3d = [];
    document.addEventListener("DOMContentLoaded", () => {
      const escena = document.querySelector(".escena");
      new MutationObserver(() => window.__en3d.push(escena.classList.contains("en-3d")))
        .observe(escena, { attributes: true, attributeFilter: ["class"] });
    });
  });
  await pagina.goto(a.base + "/");
  // Drawn in 3D, then back to the still picture.
  await pagina.waitForFunction(() => window.__en3d.includes(true) && window.__en3d.at(-1) === false, null, { timeout: 30_000 });
  assert.equal(await pagina.locator(".escena:not(.en-3d)").count(), 1);
  const nombre = await pagina.textContent("[data-forma-nombre]");
  await pagina.waitForFunction((n) => document.querySelector("[data-forma-nombre]").textContent !== n, nombre, { timeout: 30_000 });
  await contexto.close();
  assert.deepEqual(errores, []);
});
