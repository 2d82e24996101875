// The landing page left open, with motion allowed, in Chromium without a GPU:
// it draws no 3D scene (the processor would draw every frame), asks for no
// animation frames, repeats for ever no animation but the prompt's cursor,
// and types its prompt in short bursts between the names' cycle; where the
// hero's frames cannot keep up, it gives way to the still picture. What it
// costs the processor is measured alone by scripts/bench_reposo.sh.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/portada.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, test, vigilar, fingirGpu, contextoNuevo } from "./comun/arnes.mjs";
import { anotarTemporizadores, observar } from "./comun/reposo.mjs";

// One whole cycle of the names (3.6 s) and its typing.
const VENTANA = 4000;

let a;

before(async () => {
  a = await iniciar({ movimiento: true });
});

after(async () => {
  if (a) await a.detener();
});

test("la portada quieta sin GPU no pide cuadros, solo el cursor parpadea sin fin y su tecleo dura poco", async () => {
  const contexto = await contextoNuevo(a.navegador, { movimiento: true });
  await contexto.addInitScript(anotarTemporizadores);
  const portada = await contexto.newPage();
  const errores = vigilar(portada);
  const pedidos = [];
  portada.on("request", (r) => pedidos.push(new URL(r.url()).pathname));
  await portada.goto(a.base + "/");
  // The scene, when the page takes it, is fetched once the page is idle
  // (1.5 s at most), and the page is then left alone for a whole cycle.
  await portada.waitForLoadState("networkidle");
  await portada.waitForFunction(() => document.querySelector("[data-forma-nombre]").textContent !== "Hospital / Clínica",
    null, { timeout: 30_000 });
  const visto = await observar(portada, VENTANA);
  assert.deepEqual(pedidos.filter((p) => p.includes("hero3d") || p.includes("three")), []);
  assert.equal(await portada.locator(".escena:not(.en-3d)").count(), 1);
  assert.deepEqual([...visto.cuadros, ...visto.disparos.filter((d) => d.tipo === "cuadro").map((d) => d.origen)], []);
  assert.deepEqual(visto.animaciones.filter((x) => x.siempre).map((x) => x.nombre), ["parpadeo"]);
  // The names' cycle every 3.6 s and the clock every 20 s; the 28 ms
  // typing of one command ends within a second and a half.
  const cortos = visto.vidas.filter((v) => v.demora < 2000);
  assert.ok(cortos.length >= 1, "la portada no tecleó en un ciclo");
  assert.deepEqual(cortos.filter((v) => v.vida > 1500), []);
  assert.deepEqual(visto.vidas.filter((v) => v.demora >= 2000).map((v) => v.demora).sort((x, y) => x - y), [3600, 20000]);
  assert.deepEqual(errores, []);
  await contexto.close();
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
