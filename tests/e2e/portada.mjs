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
  const suya = await segundosDeCpu(a.navegador);
  await portada.close();
  assert.deepEqual(errores, []);

  // A signed-in page in the same browser, measured the same way.
  const tablero = await a.paginaAdmin();
  await tablero.goto(a.base + "/o/cocina-dona-chela");
  await esperarFlujo(tablero);
  const delTablero = await segundosDeCpu(a.navegador);
  console.log("# segundos de CPU en 10 s: portada " + suya.toFixed(2) + ", tablero " + delTablero.toFixed(2));
  assert.ok(delTablero < LIMITE, "el tablero: " + delTablero.toFixed(2) + " s");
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
  await pagina.goto(a.base + "/");
  await pagina.locator(".escena.en-3d").waitFor({ timeout: 30_000 });
  await pagina.locator(".escena:not(.en-3d)").waitFor({ timeout: 30_000 });
  const nombre = await pagina.textContent("[data-forma-nombre]");
  await pagina.waitForFunction((n) => document.querySelector("[data-forma-nombre]").textContent !== n, nombre, { timeout: 30_000 });
  await contexto.close();
  assert.deepEqual(errores, []);
});
