// What a page does by itself while nobody touches it, seen from inside the
// page and exact under any load: the animations it runs, the animation frames
// it asks for and the timers that fire. What that costs the processor is a
// benchmark's figure (bench/reposo.mjs), which neighbours would inflate here.
//
//   await pagina.addInitScript(anotarTemporizadores);  // before the page's scripts
//   const hechos = await observar(pagina, 600);          // what fired in 600 ms

// An init script: notes in window.__reloj every timer the page sets (its
// delay, when it was set and cleared) and every callback fired, timers' and
// animation frames', so that a test can tell a loop from a single wake-up.
// The originals stay in window.__reloj for the test's own waits.
export function anotarTemporizadores() {
  const reloj = {
    setTimeout: window.setTimeout.bind(window),
    clearTimeout: window.clearTimeout.bind(window),
    setInterval: window.setInterval.bind(window),
    clearInterval: window.clearInterval.bind(window),
    requestAnimationFrame: window.requestAnimationFrame.bind(window),
    cancelAnimationFrame: window.cancelAnimationFrame.bind(window),
    // id → { tipo, demora, desde, hasta, origen }; cleared ones are kept
    // until the next reset.
    vivos: new Map(),
    cuadros: new Map(),
    disparos: [],
  };
  window.__reloj = reloj;
  // The first lines of the stack that are not this file's: which script set it.
  const origen = () => (new Error().stack || "").split("\n").slice(3, 5).map((l) => l.trim()).join(" ← ");
  const anotar = (tipo, id, demora) => {
    reloj.disparos.push({ tipo, demora, t: performance.now(), origen: reloj.vivos.get(tipo + id)?.origen });
    if (reloj.disparos.length > 10_000) reloj.disparos.splice(0, 5_000);
  };
  window.setTimeout = function (fn, demora = 0, ...args) {
    const id = reloj.setTimeout(function () {
      anotar("timeout", id, demora);
      const t = reloj.vivos.get("timeout" + id);
      if (t) t.hasta = performance.now();
      return typeof fn === "function" ? fn.apply(this, args) : undefined;
    }, demora);
    reloj.vivos.set("timeout" + id, { tipo: "timeout", demora: Number(demora) || 0, desde: performance.now(), hasta: null, origen: origen() });
    return id;
  };
  window.setInterval = function (fn, demora = 0, ...args) {
    const id = reloj.setInterval(function () {
      anotar("interval", id, demora);
      return typeof fn === "function" ? fn.apply(this, args) : undefined;
    }, demora);
    reloj.vivos.set("interval" + id, { tipo: "interval", demora: Number(demora) || 0, desde: performance.now(), hasta: null, origen: origen() });
    return id;
  };
  const quitar = (tipo) => (id) => {
    const t = reloj.vivos.get(tipo + id);
    if (t && t.hasta === null) t.hasta = performance.now();
  };
  const quitarTimeout = quitar("timeout");
  const quitarInterval = quitar("interval");
  window.clearTimeout = (id) => { quitarTimeout(id); reloj.clearTimeout(id); };
  window.clearInterval = (id) => { quitarInterval(id); reloj.clearInterval(id); };
  window.requestAnimationFrame = function (fn) {
    const id = reloj.requestAnimationFrame((t) => {
      reloj.cuadros.delete(id);
      anotar("cuadro", id, 0);
      fn(t);
    });
    reloj.cuadros.set(id, origen());
    return id;
  };
  window.cancelAnimationFrame = (id) => { reloj.cuadros.delete(id); reloj.cancelAnimationFrame(id); };
}

// Forgets what fired so far, lets the page alone for `ms` milliseconds (a
// window of observation: nothing is awaited in it) and tells what happened
// meanwhile: `disparos`, each callback fired (tipo "timeout", "interval" or
// "cuadro", its delay and the script that set it); `intervalos`, the
// repeating timers still set at the end; `pendientes`, the single timers
// still to fire; `vidas`, how long each repeating
// timer set then or before lived (until cleared, or until the end); `cuadros`, the animation frames
// still asked for; `animaciones`, the animations running then (name or
// property, the element, whether they repeat for ever).
export async function observar(pagina, ms) {
  return pagina.evaluate(async (ms) => {
    const reloj = window.__reloj;
    reloj.disparos = [];
    for (const [id, t] of reloj.vivos) if (t.hasta !== null) reloj.vivos.delete(id);
    const desde = performance.now();
    await new Promise((listo) => reloj.setTimeout(listo, ms));
    const disparos = reloj.disparos.filter((d) => d.t >= desde).map(({ tipo, demora, origen }) => ({ tipo, demora, origen }));
    const fin = performance.now();
    const todos = [...reloj.vivos.values()].filter((t) => t.tipo === "interval");
    const intervalos = todos.filter((t) => t.hasta === null).map(({ demora, origen }) => ({ demora, origen }));
    const vidas = todos.map(({ demora, desde, hasta, origen }) => ({ demora, vida: (hasta ?? fin) - desde, origen }));
    const pendientes = [...reloj.vivos.values()].filter((t) => t.tipo === "timeout" && t.hasta === null)
      .map(({ demora, origen }) => ({ demora, origen }));
    return { disparos, intervalos, pendientes, vidas, cuadros: [...reloj.cuadros.values()], animaciones: animacionesEnCurso() };

    function animacionesEnCurso() {
      return document.getAnimations().filter((a) => a.playState === "running").map((a) => {
        const el = a.effect && a.effect.target;
        const pseudo = a.effect && a.effect.pseudoElement ? a.effect.pseudoElement : "";
        return {
          nombre: a.animationName || a.transitionProperty || a.id || "?",
          elemento: el ? el.tagName.toLowerCase() + (el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : "") + pseudo : "",
          siempre: a.effect ? a.effect.getComputedTiming().iterations === Infinity : false,
        };
      });
    }
  }, ms);
}

// The faults of a page at rest in what `observar` saw: an animation still
// running, an animation frame asked for or fired, a repeating timer set to
// fire more often than every `cada` milliseconds, and a chain of single
// timers that fast (one that fired twice, or fired and is set again). A
// single timer firing once (a notice closing) is no fault; a chain slower
// than the window of observation may go unseen, repeating timers and
// animation frames are seen whatever their pace.
export function faltasDeReposo({ disparos, intervalos, pendientes, cuadros, animaciones }, cada = 2000) {
  const faltas = [];
  for (const a of animaciones) faltas.push("animación " + a.nombre + " en " + a.elemento);
  for (const c of cuadros) faltas.push("cuadro pedido por " + c);
  const sueltos = new Map();
  for (const d of disparos) {
    if (d.tipo === "cuadro") faltas.push("cuadro disparado por " + d.origen);
    else if (d.tipo === "interval" && d.demora < cada) faltas.push("interval de " + d.demora + " ms disparado por " + d.origen);
    else if (d.tipo === "timeout" && d.demora < cada) sueltos.set(d.origen, (sueltos.get(d.origen) || 0) + 1);
  }
  for (const p of pendientes) if (p.demora < cada && sueltos.has(p.origen)) sueltos.set(p.origen, sueltos.get(p.origen) + 1);
  for (const [origen, n] of sueltos) if (n > 1) faltas.push("cadena de timeouts cortos de " + origen);
  for (const i of intervalos) if (i.demora < cada) faltas.push("interval de " + i.demora + " ms puesto por " + i.origen);
  // One line per distinct fault: a loop fires many times.
  return [...new Set(faltas)];
}
