// What every page must satisfy in the browser tests that sweep pages: nothing
// off the side of the screen or cut, no button label past its button, and no
// WCAG 2.1 AA violation by axe-core.
import { createRequire } from "node:module";

const axeRuta = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

// Elements that run past the sides of the window without a scrolling box of
// their own to reach them, and boxes that cut their own content sideways.
// Decorative layers (aria-hidden) and visually hidden text are left out.
export function medirDesbordes() {
  const ancho = document.documentElement.clientWidth;
  const describir = (el) => {
    let d = el.tagName.toLowerCase();
    if (el.id) d += "#" + el.id;
    if (typeof el.className === "string" && el.className.trim()) d += "." + el.className.trim().split(/\s+/).join(".");
    const texto = (el.textContent || "").trim().replace(/\s+/g, " ").slice(0, 40);
    return texto ? d + " «" + texto + "»" : d;
  };
  const ofrecido = (el) => getComputedStyle(el).textOverflow === "ellipsis" &&
    (el.closest("[title]")?.title || "").includes(el.textContent.trim());
  const fuera = [];
  const cortados = [];
  const ignorado = (el) => el.closest('[aria-hidden="true"], .solo-lector, .saltar, svg, canvas, script, style, template, noscript');
  for (const el of document.body.querySelectorAll("*")) {
    if (ignorado(el)) continue;
    const estilo = getComputedStyle(el);
    if (estilo.display === "none" || estilo.visibility === "hidden" || estilo.display === "contents") continue;
    const caja = el.getBoundingClientRect();
    if (caja.width === 0 || caja.height === 0) continue;
    if (caja.right > ancho + 1 || caja.left < -1) {
      // Inside a box that scrolls sideways it can be reached; axe checks
      // that such a box can be scrolled with the keyboard. Inside a box that
      // clips it on screen (a map's tiles) it is not off the screen.
      let p = el.parentElement;
      let alcanzable = false;
      while (p && p !== document.body) {
        const o = getComputedStyle(p).overflowX;
        if (o === "auto" || o === "scroll") { alcanzable = true; break; }
        if (o === "hidden" || o === "clip") {
          const c = p.getBoundingClientRect();
          if (c.left >= -1 && c.right <= ancho + 1) { alcanzable = true; break; }
        }
        p = p.parentElement;
      }
      if (!alcanzable && estilo.position !== "fixed") fuera.push(describir(el) + " [" + Math.round(caja.left) + ", " + Math.round(caja.right) + "]");
    }
    // A box that clips sideways cuts text when a line of it runs past the
    // box's edges (decorations that overflow on purpose are not text).
    // Shortened on purpose with an ellipsis while a title offers the whole
    // text is not cutting it, nor is a map's viewport cropping the markers
    // at its edge (they come into view as the map moves).
    const corta = (estilo.overflowX === "hidden" || estilo.overflowX === "clip") && !el.matches(".leaflet-container");
    if (corta && !ofrecido(el) && el.scrollWidth > el.clientWidth + 1) {
      const recorrido = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      const rango = document.createRange();
      for (let n = recorrido.nextNode(); n; n = recorrido.nextNode()) {
        if (!n.textContent.trim() || ignorado(n.parentElement) || ofrecido(n.parentElement)) continue;
        rango.selectNodeContents(n);
        const r = rango.getBoundingClientRect();
        if (r.width > 0 && (r.right > caja.right + 1 || r.left < caja.left - 1)) {
          cortados.push(describir(el) + " «" + n.textContent.trim().slice(0, 40) + "» (" + Math.round(r.width) + " px en " + Math.round(caja.width) + ")");
          break;
        }
      }
    }
  }
  // Button labels running past their button's borders, whether the button
  // clips them or not (shortened with an ellipsis under a title is fine).
  const botones = [];
  for (const el of document.body.querySelectorAll('.btn, button, input[type="submit"], input[type="button"]')) {
    if (ignorado(el)) continue;
    const estilo = getComputedStyle(el);
    if (estilo.display === "none" || estilo.visibility === "hidden") continue;
    const caja = el.getBoundingClientRect();
    if (caja.width === 0 || caja.height === 0) continue;
    if (el.tagName === "INPUT") {
      if (el.scrollWidth > el.clientWidth + 1) botones.push(describir(el) + " «" + el.value + "»");
      continue;
    }
    const izquierda = caja.left + parseFloat(estilo.borderLeftWidth) - 1;
    const derecha = caja.right - parseFloat(estilo.borderRightWidth) + 1;
    const recorrido = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const rango = document.createRange();
    for (let n = recorrido.nextNode(); n; n = recorrido.nextNode()) {
      if (!n.textContent.trim() || ignorado(n.parentElement) || ofrecido(n.parentElement)) continue;
      rango.selectNodeContents(n);
      const sale = [...rango.getClientRects()].find((r) => r.width > 0 && (r.right > derecha || r.left < izquierda));
      if (sale) {
        botones.push(describir(el) + " (" + Math.round(sale.left - caja.left) + "–" + Math.round(sale.right - caja.left) +
          " px en " + Math.round(caja.width) + ")");
        break;
      }
    }
  }
  // Boxes that scroll sideways: fine on a phone, not on a desktop screen.
  const deslizan = [];
  for (const el of document.body.querySelectorAll("*")) {
    if (ignorado(el)) continue;
    const o = getComputedStyle(el).overflowX;
    if ((o === "auto" || o === "scroll") && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
      deslizan.push(describir(el) + " (" + el.scrollWidth + " > " + el.clientWidth + ")");
    }
  }
  return {
    deslizan: deslizan.slice(0, 8),
    documento: document.documentElement.scrollWidth,
    ancho,
    fuera: fuera.slice(0, 8),
    cortados: cortados.slice(0, 8),
    botones: botones.slice(0, 8),
  };
}

// Every page of `contexto` gets axe-core as it loads, for a sweep that runs
// it on every page: half a second less a page than adding it afterwards.
export function conAxe(contexto) {
  return contexto.addInitScript({ path: axeRuta });
}

// Only the violations are asked for: axe then spends nothing on describing
// what passed.
export async function revisarAxe(pagina) {
  if (!(await pagina.evaluate(() => typeof window.axe === "object"))) await pagina.addScriptTag({ path: axeRuta });
  const r = await pagina.evaluate(() =>
    window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] }, resultTypes: ["violations"] }));
  return r.violations.map((v) => v.id + " (" + v.impact + "): " + v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(" | "));
}

// The page as painted: fonts in and two frames drawn.
export async function asentar(pagina) {
  await pagina.evaluate(() => document.fonts.ready.then(() =>
    new Promise((listo) => requestAnimationFrame(() => requestAnimationFrame(() => listo(true))))));
}

// What medirDesbordes found that a page must not show, one line each, after
// `donde` (sideways scrolling boxes are judged by the caller).
export function fallasDeDesbordes(d, donde) {
  return [
    ...(d.documento > d.ancho ? [donde + "la página mide " + d.documento + " px de ancho"] : []),
    ...d.fuera.map((f) => donde + "fuera de la pantalla " + f),
    ...d.cortados.map((c) => donde + "contenido cortado " + c),
    ...d.botones.map((b) => donde + "etiqueta fuera de su botón " + b),
  ];
}
