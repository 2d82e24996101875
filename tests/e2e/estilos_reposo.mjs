// Every built-in style left idle on the restaurant's dashboard, with motion
// allowed, in Chromium without a GPU: its browser spends under 2 processor
// seconds in 10 s, as the landing page's test measures it. The looks that
// move (the film grain, the fog, the equalizer, the mascot) must not keep a
// core busy while nobody touches the page.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/estilos_reposo.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, test, segundosDeCpu, esperarFlujo, erroresPropios } from "./comun/arnes.mjs";

const ORG = "cocina-dona-chela";
const LIMITE = 2;
// A few seconds per style keep the whole test short; the figure is scaled
// to 10 s.
const VENTANA = 3000;

let a;

before(async () => {
  a = await iniciar({ movimiento: true });
});

after(async () => {
  if (a) await a.detener();
});

test("cada estilo de fábrica quieto en el tablero cuesta menos de 2 segundos de CPU cada 10 s sin GPU", async () => {
  // One tab for every style: a closed tab's renderer would spend its
  // ending in the next style's window.
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + ORG);
  const presets = await pagina.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  const csrf = await pagina.evaluate(() => Brenvoli.csrf);
  assert.equal(presets.length, 12);
  const cifras = [];
  const fallas = [];
  for (const p of presets) {
    const r = await a.contexto.request.post(a.base + "/o/" + ORG + "/estilo", { headers: { "X-CSRF": csrf }, data: { tema: p.tema } });
    assert.equal(r.status(), 200, p.id);
    pagina.errores.length = 0;
    await pagina.goto(a.base + "/o/" + ORG);
    await esperarFlujo(pagina);
    // Left alone, the page rests after a few seconds (its style's script
    // marks it); a page without a style's script has nothing to rest.
    await pagina.waitForFunction(() => !document.getElementById("rice-datos") ||
      document.documentElement.classList.contains("rice-reposo"), null, { timeout: 30_000 });
    const medir = async () => (await segundosDeCpu(a.navegador, VENTANA)) * 10_000 / VENTANA;
    // The lowest of up to three windows: a neighbour's burst on a shared
    // machine shows in one of them, the page's own cost in each.
    let cpu = await medir();
    for (let i = 0; i < 2 && cpu >= LIMITE; i++) cpu = Math.min(cpu, await medir());
    cifras.push(p.id + " " + cpu.toFixed(2));
    if (cpu >= LIMITE) fallas.push(p.id + ": " + cpu.toFixed(2) + " s de CPU en 10 s");
    for (const e of erroresPropios(pagina.errores)) fallas.push(p.id + ": " + e);
  }
  await pagina.close();
  console.log("# segundos de CPU en 10 s: " + cifras.join(", "));
  assert.deepEqual(fallas, []);
});
