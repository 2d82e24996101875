// Every built-in style left alone on the restaurant's dashboard, with motion
// allowed: once the page rests nothing moves by itself (no animation runs, no
// animation frame is asked for, no timer fires more often than every 2 s),
// and a key, the pointer or a payment wakes it. What an idle page costs the
// processor is measured alone by scripts/bench_reposo.sh; here the pages rest
// after 300 ms instead of 4 s, but for one page that keeps the real delay.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso node tests/e2e/estilos_reposo.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, arrancarPeyFalso, contextoNuevo, test, esperarFlujo, erroresPropios, entrar, CLAVE } from "./comun/arnes.mjs";
import { anotarTemporizadores, observar, faltasDeReposo } from "./comun/reposo.mjs";

const ORG = "cocina-dona-chela";
const LLAVE = "llave-e2e-reposo";
const SECRETO = "whsec_" + Buffer.from("secreto-de-webhooks-del-reposo-e2e").toString("base64");
const REPOSO = 300;
// Long beside the heartbeat (140 ms awake) and the rest delay above, short
// beside the clock (7 s at rest) and the live census (3 s).
const VENTANA = 1000;
const ESPERA = 30_000;

let pey, a;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({
    movimiento: true,
    tiempos: { reposo: REPOSO },
    entorno: { PEY_API_KEY: LLAVE, PEY_BASE_URL: pey.url, PEY_WEBHOOK_SECRET: SECRETO },
  });
  await a.contexto.addInitScript(anotarTemporizadores);
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

const enReposo = () => document.documentElement.classList.contains("rice-reposo");

// Waits for the page to rest and for the animations that end by themselves
// (an entrance, a transition) to end; those that repeat for ever are left
// for `observar` to find.
async function esperarReposo(pagina) {
  await pagina.waitForFunction(() => document.documentElement.classList.contains("rice-reposo") &&
    !document.getAnimations().some((x) => x.playState === "running" && x.effect &&
      x.effect.getComputedTiming().iterations !== Infinity), null, { timeout: ESPERA, polling: 100 });
}

async function ponerEstilo(pagina, tema) {
  const csrf = await pagina.evaluate(() => Brenvoli.csrf);
  const r = await a.contexto.request.post(a.base + "/o/" + ORG + "/estilo", { headers: { "X-CSRF": csrf }, data: { tema } });
  assert.equal(r.status(), 200);
}

test("cada estilo de fábrica en reposo en el tablero no anima nada ni despierta la página más de cada 2 s", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + ORG);
  const presets = await pagina.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  assert.equal(presets.length, 12);
  const fallas = [];
  for (const p of presets) {
    await ponerEstilo(pagina, p.tema);
    pagina.errores.length = 0;
    await pagina.goto(a.base + "/o/" + ORG);
    await esperarFlujo(pagina);
    assert.equal(await pagina.locator("#rice-datos").count(), 1, p.id);
    await esperarReposo(pagina);
    for (const f of faltasDeReposo(await observar(pagina, VENTANA))) fallas.push(p.id + ": " + f);
    for (const e of erroresPropios(pagina.errores)) fallas.push(p.id + ": " + e);
  }
  await pagina.close();
  assert.deepEqual(fallas, []);
});

// An init script: notes each time the page wakes (window.__despertares):
// when, the animations that repeat for ever running then, and when it rested
// again, so that a wake of 300 ms is seen whole however late the test looks.
function anotarDespertares() {
  window.__despertares = [];
  document.addEventListener("DOMContentLoaded", () => {
    const raiz = document.documentElement;
    let quieta = raiz.classList.contains("rice-reposo");
    new MutationObserver(() => {
      const ahora = raiz.classList.contains("rice-reposo");
      if (ahora === quieta) return;
      quieta = ahora;
      const t = performance.now();
      if (ahora) {
        const ultimo = window.__despertares.at(-1);
        if (ultimo) ultimo.hasta = t;
        return;
      }
      window.__despertares.push({
        desde: t, hasta: null,
        animaciones: document.getAnimations().filter((x) => x.playState === "running" && x.effect &&
          x.effect.getComputedTiming().iterations === Infinity).map((x) => x.animationName),
      });
    }).observe(raiz, { attributes: true, attributeFilter: ["class"] });
  });
}

test("una tecla, el puntero o un pago despiertan el tablero en reposo, que vuelve a descansar", async () => {
  await a.contexto.addInitScript(anotarDespertares);
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + ORG);
  // The showcase with the equalizer, the fog and floating stickers: awake,
  // it always has something moving.
  const presets = await pagina.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  await ponerEstilo(pagina, presets.find((p) => p.id === "diva-digital").tema);
  await pagina.goto(a.base + "/o/" + ORG);
  await esperarFlujo(pagina);

  const despiertos = {
    tecla: () => pagina.keyboard.press("Shift"),
    puntero: () => pagina.mouse.move(300 + Math.random() * 200, 300),
    pago: async () => {
      const cobro = await pagina.evaluate((org) =>
        Brenvoli.post("/o/" + org + "/cobros", { canal: "qr", monto_c: 12300, concepto: "Reposo" }), ORG);
      assert.equal(cobro.ok, true, JSON.stringify(cobro));
      const otra = await a.contexto.newPage();
      await otra.goto(a.base + cobro.url);
      const peyId = (await otra.locator("#cobro-detalle dt:text-is('ID en pey') + dd").textContent()).trim();
      await otra.close();
      await esperarReposo(pagina);
      const antes = await pagina.evaluate(() => window.__despertares.length);
      // The mascot's bubble says so for a few seconds.
      const burbuja = pagina.locator(".rice-burbuja", { hasText: "¡Pago CoDi! ✓" }).waitFor({ timeout: ESPERA });
      await pey.pagar(peyId, a.base + "/webhooks/pey", SECRETO);
      await burbuja;
      return antes;
    },
  };
  for (const [como, despertar] of Object.entries(despiertos)) {
    await esperarReposo(pagina);
    let antes = await pagina.evaluate(() => window.__despertares.length);
    antes = (await despertar()) ?? antes;
    // Awake, the heartbeat beats and the equalizer plays; then the page
    // rests again by itself.
    await pagina.waitForFunction((n) => window.__despertares.length > n && window.__despertares.at(-1).hasta !== null,
      antes, { timeout: ESPERA });
    const { despierto, latidos } = await pagina.evaluate(() => {
      const d = window.__despertares.at(-1);
      return {
        despierto: d,
        latidos: window.__reloj.disparos.filter((x) => x.tipo === "interval" && x.demora === 140 && x.t >= d.desde && x.t <= d.hasta).length,
      };
    });
    assert.ok(latidos > 0, como + ": sin latidos despierto " + JSON.stringify(despierto));
    assert.ok(despierto.animaciones.includes("rb-eq"), como + ": " + JSON.stringify(despierto));
    await esperarReposo(pagina);
    assert.deepEqual(faltasDeReposo(await observar(pagina, VENTANA)), [], como);
  }
  assert.deepEqual(erroresPropios(pagina.errores), []);
  await pagina.close();
});

test("con su espera de fábrica el tablero descansa 4 s después de abrirse, no antes", async () => {
  const contexto = await contextoNuevo(a.navegador, { movimiento: true });
  await contexto.addInitScript(() => {
    document.addEventListener("DOMContentLoaded", () => {
      new MutationObserver(() => {
        if (document.documentElement.classList.contains("rice-reposo") && !window.__reposoEn) window.__reposoEn = performance.now();
      }).observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    });
  });
  const pagina = await contexto.newPage();
  await entrar(pagina, a.base, "admin", CLAVE, a.base + "/");
  await pagina.goto(a.base + "/o/" + ORG);
  await pagina.waitForFunction(() => window.__reposoEn, null, { timeout: ESPERA });
  const { listo, reposo } = await pagina.evaluate(() => ({
    listo: performance.getEntriesByType("navigation")[0].domInteractive, reposo: window.__reposoEn,
  }));
  assert.ok(reposo - listo >= 4000 - 20, "descansó " + Math.round(reposo - listo) + " ms después de abrirse");
  await contexto.close();
});
