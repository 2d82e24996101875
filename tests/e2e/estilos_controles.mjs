// The controls of every built-in style are what a tap reaches: each card's
// «Minimizar «…»» and «Maximizar «…»» lie above its decorations, on a desktop
// and on a touch phone, and the buttons of the page's question stand at
// least 44 px tall on a touch screen. Every control of the dashboard's cards,
// reached with Tab, is seen whole: not under a fixed bar or a decoration.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/estilos_controles.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, test, entrar, vigilar, erroresPropios, CLAVE } from "./comun/arnes.mjs";

const ORG = "cocina-dona-chela";
const TELEFONO = { width: 390, height: 844 };

let a, presets, csrf;

before(async () => {
  // A laptop's screen: the dashboard's lower cards reach its bottom edge.
  a = await iniciar({ viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (a) await a.detener();
});

// A touch phone of the administrator, signed in.
async function celular() {
  const telefono = await a.navegador.newContext({ viewport: TELEFONO, hasTouch: true, isMobile: true, reducedMotion: "reduce" });
  const p = await telefono.newPage();
  p.errores = vigilar(p);
  await entrar(p, a.base, "admin", CLAVE, a.base + "/");
  return p;
}

async function vestir(p) {
  if (!presets) {
    presets = await p.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
    csrf = await p.evaluate(() => Brenvoli.csrf);
  }
}

async function ponerEstilo(pagina, tema, nombre) {
  const r = await pagina.context().request.post(a.base + "/o/" + ORG + "/estilo", { headers: { "X-CSRF": csrf }, data: { tema } });
  assert.equal(r.status(), 200, nombre);
}

// The card buttons of the page that a tap at their centre would not reach,
// each scrolled into view first, and how many there are.
async function tapados(pagina) {
  return pagina.evaluate(async () => {
    const fallas = [];
    const botones = [...document.querySelectorAll(".tarjeta > .rice-deco button")].filter((b) => b.getClientRects().length);
    for (const b of botones) {
      b.scrollIntoView({ block: "center", inline: "center" });
      await new Promise((listo) => requestAnimationFrame(() => listo()));
      const c = b.getBoundingClientRect();
      const encima = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
      if (!encima || !b.contains(encima)) {
        const quien = encima ? encima.tagName.toLowerCase() + "." + String(encima.className).replace(/\s+/g, ".") : "nada";
        fallas.push(b.getAttribute("aria-label") + " bajo " + quien);
      }
    }
    return { fallas, cuantos: botones.length };
  });
}

// Moves the focus with Tab, from the top of the page, through every control
// of the dashboard's cards, and gives each one that was not the element at
// its own centre once focused (under a bar or a decoration), and how many
// the focus met of how many there are.
async function tapadosAlEnfocar(pagina) {
  const total = await pagina.evaluate(() => {
    const enTarjeta = [...document.querySelectorAll("#contenido .tarjeta :is(a[href], button, input, select, textarea, [tabindex]), #contenido .tarjeta[tabindex]")]
      .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length && getComputedStyle(e).visibility !== "hidden");
    // The Tab starts from the control just before the first card's, so as
    // not to walk the menu; the page stays at its top.
    const todos = [...document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")]
      .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length && getComputedStyle(e).visibility !== "hidden");
    const antes = todos[todos.indexOf(enTarjeta[0]) - 1];
    if (antes) antes.focus({ preventScroll: true });
    else document.activeElement?.blur();
    window.scrollTo(0, 0);
    return enTarjeta.length;
  });
  const fallas = [];
  let cuantos = 0;
  for (let i = 0; cuantos < total && i < total + 40; i++) {
    await pagina.keyboard.press("Tab");
    const r = await pagina.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return { fin: true };
      if (!e.closest("#contenido .tarjeta")) return {};
      const c = e.getBoundingClientRect();
      const encima = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
      if (encima && e.contains(encima)) return { bien: true };
      const nombre = (x) => x.tagName.toLowerCase() + "." + String(x.className).trim().replace(/\s+/g, ".");
      return { mal: nombre(e) + " «" + (e.getAttribute("aria-label") || e.textContent.trim().slice(0, 30)) + "» a " +
        Math.round(c.top) + " px bajo " + (encima ? nombre(encima) : "nada") };
    });
    if (r.fin) break;
    if (r.bien || r.mal) cuantos++;
    if (r.mal) fallas.push(r.mal);
  }
  if (cuantos < total) fallas.push("el foco pasó por " + cuantos + " de " + total + " controles de las tarjetas");
  return fallas;
}

test("en cada estilo de fábrica los botones de cada tarjeta son lo que alcanza un toque o el Tab, en el escritorio y en el celular, y los de la pregunta miden 44 px en la pantalla táctil", async () => {
  const escritorio = await a.paginaAdmin();
  const telefono = await celular();
  await vestir(escritorio);
  const fallas = [];
  let conDecoracion = 0;
  for (const p of presets) {
    await ponerEstilo(escritorio, p.tema, p.id);
    for (const [donde, pagina] of [["escritorio", escritorio], ["celular", telefono]]) {
      await pagina.goto(a.base + "/o/" + ORG);
      for (const f of await tapadosAlEnfocar(pagina)) fallas.push(p.id + " " + donde + ", con Tab: " + f);
      const { fallas: suyas, cuantos } = await tapados(pagina);
      for (const f of suyas) fallas.push(p.id + " " + donde + ": " + f);
      if (donde === "celular") {
        // The page's question: its buttons a finger's size.
        const altos = await pagina.evaluate(() => {
          Brenvoli.confirmar("¿Seguir?");
          const d = document.querySelector("dialog.pregunta[open]");
          const r = [...d.querySelectorAll("button")].map((b) => [b.textContent, Math.round(b.getBoundingClientRect().height)]);
          d.close("no");
          return r;
        });
        for (const [nombre, alto] of altos) if (alto < 44) fallas.push(p.id + " celular: «" + nombre + "» de la pregunta mide " + alto + " px");
      }
      if (!cuantos) continue;
      if (donde === "celular") conDecoracion++;
      // A real tap on the first figure's «Minimizar» folds the card, another unfolds it.
      if (donde !== "celular" || suyas.length) continue;
      const boton = pagina.locator(".kpi > .rice-deco [data-rd='min']").first();
      const tarjeta = pagina.locator(".kpi:has(> .rice-deco)").first();
      await boton.tap();
      if (!(await tarjeta.evaluate((t) => t.classList.contains("rice-min")))) fallas.push(p.id + " celular: el toque en «Minimizar» no pliega la ficha");
      await boton.tap();
      if (await tarjeta.evaluate((t) => t.classList.contains("rice-min"))) fallas.push(p.id + " celular: el segundo toque no la despliega");
    }
  }
  // A menu laid across the top or the bottom of a wide window, beside the
  // status bar, covers the page as the bar does.
  const porNombre = Object.fromEntries(presets.map((p) => [p.id, p]));
  for (const [id, lateral] of [["brasa", "arriba"], ["fosforo", "abajo"]]) {
    const tema = structuredClone(porNombre[id].tema);
    tema.distribucion.lateral = lateral;
    await ponerEstilo(escritorio, tema, id + " con el menú " + lateral);
    await escritorio.goto(a.base + "/o/" + ORG);
    for (const f of await tapadosAlEnfocar(escritorio)) fallas.push(id + " con el menú " + lateral + ", con Tab: " + f);
  }
  assert.deepEqual(fallas, []);
  // The styles that dress cards with a title bar: every one of them was tried.
  assert.equal(conDecoracion, 8);
  assert.deepEqual(erroresPropios(escritorio.errores), []);
  assert.deepEqual(erroresPropios(telefono.errores), []);
  await telefono.context().close();
  await escritorio.close();
});
