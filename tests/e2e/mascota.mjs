// The walking mascot of the built-in styles on a phone (390×844): wherever it
// stands over a control of a module page (table cards, the dishes of an
// order, the till's fields), what is under every point of that control is the
// control, never the mascot; a tap on a dish under it adds the dish, and a tap
// on it where nothing else is still wakes it.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso node tests/e2e/mascota.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, test, erroresPropios } from "./comun/arnes.mjs";

const ORG = "cocina-dona-chela";
const TELEFONO = { width: 390, height: 844 };
const PASEAN = ["diva-digital", "malvavisco", "gran-travesia"];
const ESPERA = 30_000;

let a;

before(async () => {
  a = await iniciar({ viewport: TELEFONO, movimiento: true });
});

after(async () => {
  if (a) await a.detener();
});

// Runs in the page: the mascot, held still, is put at every place of its
// strip across the screen while the page scrolls from top to bottom; at each
// place, every point (4 px apart) of every control it covers is looked up.
// Returns the number of points looked up and, for each control with a point
// that reached the mascot instead of it, the first such point.
function sobreControles() {
  const m = document.querySelector(".rice-mascota");
  if (!m) return { muestras: 0, fallas: ["no hay mascota"] };
  m.style.setProperty("transition", "none", "important");
  m.style.setProperty("animation", "none", "important");
  const CONTROLES = "a[href], button, input:not([type=hidden]), select, textarea, [role=button]";
  const nombre = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === "string" ? "." + e.className.trim().split(/\s+/).join(".") : "") +
    " «" + (e.textContent || e.getAttribute("name") || "").trim().replace(/\s+/g, " ").slice(0, 30) + "»";
  const fallas = [];
  const vistos = new Set();
  let muestras = 0;
  const raiz = document.scrollingElement;
  for (let y = 0; ; y += 56) {
    scrollTo({ top: y, behavior: "instant" });
    m.style.setProperty("left", "0px", "important");
    const franja = m.getBoundingClientRect();
    const cerca = [...document.querySelectorAll(CONTROLES)].filter((e) => !m.contains(e))
      .map((e) => [e, e.getBoundingClientRect()])
      .filter(([, r]) => r.width > 0 && r.height > 0 && r.bottom > franja.top && r.top < franja.bottom);
    const ultima = innerWidth - franja.width;
    for (let x = 0; x <= ultima; x = x < ultima ? Math.min(x + 28, ultima) : ultima + 1) {
      m.style.setProperty("left", x + "px", "important");
      const c = m.getBoundingClientRect();
      for (const [e, r] of cerca) {
        const izq = Math.max(r.left, c.left, 0), der = Math.min(r.right, c.right, innerWidth);
        const arr = Math.max(r.top, c.top, 0), aba = Math.min(r.bottom, c.bottom, innerHeight);
        if (der - izq < 1 || aba - arr < 1) continue;
        let tapada = null;
        for (let px = izq + 0.5; px < der && !tapada; px += 4) {
          for (let py = arr + 0.5; py < aba; py += 4) {
            muestras++;
            const h = document.elementFromPoint(px, py);
            if (h && m.contains(h)) {
              tapada = "(" + Math.round(px) + ", " + Math.round(py) + ")";
              break;
            }
          }
        }
        if (tapada && !vistos.has(e)) {
          vistos.add(e);
          fallas.push(nombre(e) + " tapado en " + tapada + " con la página en " + y);
        }
      }
    }
    if (y + innerHeight >= raiz.scrollHeight) break;
  }
  m.style.removeProperty("left");
  return { muestras, fallas };
}

// Puts the held-still mascot right over `selector`'s element; the point in
// the middle of both.
function ponerEncima(selector) {
  const m = document.querySelector(".rice-mascota");
  const e = document.querySelector(selector);
  e.scrollIntoView({ block: "center", behavior: "instant" });
  const r = e.getBoundingClientRect();
  for (const [p, v] of [["transition", "none"], ["animation", "none"], ["left", r.left + "px"], ["top", r.top + "px"], ["bottom", "auto"]])
    m.style.setProperty(p, v, "important");
  const c = m.getBoundingClientRect();
  return { x: (Math.max(r.left, c.left) + Math.min(r.right, c.right)) / 2, y: (Math.max(r.top, c.top) + Math.min(r.bottom, c.bottom)) / 2 };
}

test("la mascota que pasea no tapa ningún control en el celular; un toque sobre ella llega al control", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.goto(a.base + "/o/" + ORG);
  const presets = await pagina.evaluate(() => fetch("/estilo/presets.json").then((r) => r.json()));
  const csrf = await pagina.evaluate(() => Brenvoli.csrf);

  // A table opened with one waiter: its order page shows the dishes.
  await pagina.goto(a.base + "/o/" + ORG + "/mesas");
  const ruta = await pagina.locator('.mesa-tarjeta[data-estado="libre"]').first().getAttribute("href");
  await pagina.goto(a.base + ruta);
  await Promise.all([pagina.waitForURL(a.base + ruta), pagina.locator('button[name="mesero_id"]').first().click()]);
  await pagina.locator(".plato").first().waitFor();
  const paginas = ["/o/" + ORG + "/mesas", ruta, "/o/" + ORG + "/caja"];

  const fallas = [];
  for (const id of PASEAN) {
    const preset = presets.find((p) => p.id === id);
    assert.ok(preset, id);
    assert.equal(preset.tema.sprites.mascota, "pasea", id);
    const r = await a.contexto.request.post(a.base + "/o/" + ORG + "/estilo", { headers: { "X-CSRF": csrf }, data: { tema: preset.tema } });
    assert.equal(r.status(), 200, id);
    for (const p of paginas) {
      await pagina.goto(a.base + p);
      await pagina.locator(".rice-mascota").waitFor({ state: "attached", timeout: ESPERA });
      const { muestras, fallas: f } = await pagina.evaluate(sobreControles);
      assert.ok(muestras > 0, id + " " + p + ": la mascota no pasó sobre ningún control");
      fallas.push(...f.map((x) => id + " " + p + ": " + x));
    }
  }
  assert.deepEqual(fallas, []);

  // A tap on a dish under the mascot adds the dish and leaves the mascot quiet.
  await pagina.goto(a.base + ruta);
  await pagina.locator(".rice-mascota").waitFor({ state: "attached" });
  const subtotal = await pagina.textContent("#suma-subtotal");
  const punto = await pagina.evaluate(ponerEncima, '.plato[data-nombre="Guacamole con totopos"]');
  await pagina.mouse.click(punto.x, punto.y);
  await pagina.waitForFunction((s) => document.getElementById("suma-subtotal").textContent !== s, subtotal, { timeout: ESPERA });
  assert.match(await pagina.locator("#ticket-lineas").innerText(), /Guacamole con totopos/);
  assert.equal(await pagina.locator(".rice-mascota .rice-burbuja").count(), 0);
  // Where nothing else is (the page's title), a tap wakes it.
  const vacio = await pagina.evaluate(ponerEncima, "h1");
  await pagina.mouse.click(vacio.x, vacio.y);
  await pagina.locator(".rice-mascota .rice-burbuja").waitFor({ timeout: ESPERA });
  assert.deepEqual(erroresPropios(pagina.errores), []);
});
