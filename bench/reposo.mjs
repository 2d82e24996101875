// What an idle page costs: for the public landing page and for the
// restaurant's dashboard in every built-in style, the processor seconds that
// headless Chromium without a GPU (every frame drawn by the processor) spends
// in 10 s, awake and at rest, against the goal of 2. One page open at a time,
// in a browser of its own; the figures are worth something only on a machine
// doing nothing else (scripts/bench_reposo.sh).
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node bench/reposo.mjs [--segundos S]
//
// Awake is the page once loaded, nobody touching it, with its rest put off
// for an hour; at rest is the same page once its own delay (4 s) has passed.
// The goal is for the page at rest; the awake figure is shown beside it.
// The landing page has no rest: awake is its first window after loading, at
// rest the next one.
import { cpus, loadavg } from "node:os";
import { iniciar, contextoNuevo, esperarFlujo, segundosDeCpu } from "../tests/e2e/comun/arnes.mjs";

const OBJETIVO = 2;
const ORG = "cocina-dona-chela";

function argumento(nombre, porDefecto) {
  const i = process.argv.indexOf("--" + nombre);
  return i > 0 && process.argv[i + 1] !== undefined ? Number(process.argv[i + 1]) : porDefecto;
}
const VENTANA = argumento("segundos", 10) * 1000;
const ASENTAR = 2000;
const porDiez = (s) => (s * 10_000) / VENTANA;

const a = await iniciar({ movimiento: true });
try {
  console.log("máquina: " + cpus().length + " núcleos, carga " + loadavg().map((x) => x.toFixed(2)).join(" ") +
    "; ventanas de " + VENTANA / 1000 + " s, cifras por 10 s");
  console.log("segundos de CPU del navegador cada 10 s (objetivo: menos de " + OBJETIVO + "):");
  console.log("  " + "página".padEnd(28) + "despierta".padStart(10) + "en reposo".padStart(11));
  const fila = (nombre, despierta, reposo) => {
    // The goal is the page left alone; awake is shown beside it.
    const marca = reposo < OBJETIVO ? "" : "  ← en reposo, sobre el objetivo";
    console.log("  " + nombre.padEnd(28) + despierta.toFixed(2).padStart(10) + reposo.toFixed(2).padStart(11) + marca);
  };

  // The landing page, as a visitor.
  {
    const contexto = await contextoNuevo(a.navegador, { movimiento: true });
    const pagina = await contexto.newPage();
    await pagina.goto(a.base + "/");
    await pagina.waitForLoadState("networkidle");
    const despierta = porDiez(await segundosDeCpu(a.navegador, VENTANA));
    const reposo = porDiez(await segundosDeCpu(a.navegador, VENTANA));
    await contexto.close();
    fila("portada", despierta, reposo);
  }

  // The dashboard in each style, set through the same route the editor uses.
  const admin = await a.paginaAdmin();
  await admin.goto(a.base + "/o/" + ORG);
  const presets = await admin.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  const csrf = await admin.evaluate(() => Brenvoli.csrf);
  await admin.close();
  // Each page in a context of its own with the administrator's session:
  // signing in again for each would meet the sign-in rate limit.
  const sesion = await a.contexto.cookies();
  const abrir = async (tiempos) => {
    const contexto = await contextoNuevo(a.navegador, { movimiento: true, tiempos });
    await contexto.addCookies(sesion);
    const pagina = await contexto.newPage();
    await pagina.goto(a.base + "/o/" + ORG);
    await esperarFlujo(pagina);
    // The live stream keeps a request open, so the network is never idle:
    // the page's first drawing and fetches are given a moment instead.
    await pagina.waitForLoadState("load");
    await new Promise((listo) => setTimeout(listo, ASENTAR));
    return { contexto, pagina };
  };
  for (const p of presets) {
    const r = await a.contexto.request.post(a.base + "/o/" + ORG + "/estilo", { headers: { "X-CSRF": csrf }, data: { tema: p.tema } });
    if (r.status() !== 200) throw new Error(p.id + ": el estilo no se guardó (" + r.status() + ")");
    let { contexto, pagina } = await abrir({ reposo: 3_600_000 });
    const despierta = porDiez(await segundosDeCpu(a.navegador, VENTANA));
    await contexto.close();
    ({ contexto, pagina } = await abrir(null));
    await pagina.waitForFunction(() => !document.getElementById("rice-datos") ||
      document.documentElement.classList.contains("rice-reposo"), null, { timeout: 60_000 });
    const reposo = porDiez(await segundosDeCpu(a.navegador, VENTANA));
    await contexto.close();
    fila("tablero " + p.id, despierta, reposo);
  }
} finally {
  await a.detener();
}
