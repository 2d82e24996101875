// The style editor driven by a business owner: typed colours and their
// refusal, the contrast list, bar modules, stickers (the limit of 30 and
// dragging past the edges), importing through the sanitising route, applying
// to the business; then the dashboard mosaic arranged, saved and shown again
// after a reload. Screenshots at phone and desktop sizes go to tests/e2e/salida/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/estilo_editor.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { iniciar, salida, erroresPropios, test, captura, responder } from "./comun/arnes.mjs";

const ORG = "hospital-san-rafael";
const ESCRITORIO = { width: 1280, height: 800 };
const TELEFONO = { width: 390, height: 844 };
let a;

before(async () => {
  a = await iniciar({ viewport: ESCRITORIO });
});

after(async () => {
  await a?.detener();
});

const errores = (pagina) => erroresPropios(pagina.errores);

const borrador = (pagina) => pagina.evaluate(() => Rice.actual());

async function pestana(pagina, nombre) {
  await pagina.getByRole("tab", { name: nombre }).click();
}

// Types a colour into its #RRGGBB field and leaves the field.
async function color(pagina, clave, valor) {
  const campo = pagina.locator(`[data-hex="colores.${clave}"]`);
  await campo.fill(valor);
  await campo.press("Tab");
}

async function aviso(pagina, texto) {
  await pagina.locator("#avisos .aviso", { hasText: texto }).first().waitFor();
}

async function sinDesbordeLateral(pagina) {
  const ancho = await pagina.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(ancho <= 0, "la página se desborda " + ancho + " px a lo ancho");
}

test("el dueño edita colores, contraste, barra, stickers e importa y aplica un estilo", async () => {
  const pagina = await a.paginaDueno(ORG);
  await pagina.goto(a.base + "/o/" + ORG + "/estilo");
  assert.equal(await pagina.textContent("#estilo-base"), "base: Brenvoli");
  assert.equal(await pagina.isHidden("#estilo-sucio"), true);

  // A short colour is widened, upper-cased and moves the picker; a word is
  // refused and the field shows the draft's colour again.
  await color(pagina, "acento", "#abc");
  assert.equal(await pagina.inputValue('[data-hex="colores.acento"]'), "#AABBCC");
  assert.equal(await pagina.inputValue('input[type="color"][data-ruta="colores.acento"]'), "#aabbcc");
  assert.equal((await borrador(pagina)).colores.acento, "#AABBCC");
  assert.match(await pagina.textContent("style#rice"), /--rice-acento:#AABBCC;/);
  assert.equal(await pagina.isVisible("#estilo-sucio"), true);
  await color(pagina, "acento", "rojo");
  await aviso(pagina, "Color inválido: usa #RRGGBB");
  assert.equal(await pagina.inputValue('[data-hex="colores.acento"]'), "#AABBCC");
  assert.equal((await borrador(pagina)).colores.acento, "#AABBCC");

  // Contrast: a black-and-white palette passes all nine pairs and the list
  // carries no label; success and warning drawn in black fail two.
  if (await pagina.isChecked('[data-ruta="colores.acento_giro"]')) await pagina.uncheck('[data-ruta="colores.acento_giro"]');
  for (const [k, v] of [["fondo", "#000000"], ["panel", "#000000"], ["panel2", "#000000"], ["texto", "#FFFFFF"],
    ["tenue", "#FFFFFF"], ["acento", "#4D7CFF"], ["ok", "#00FF00"], ["aviso", "#FFFF00"], ["mal", "#FF5555"]]) {
    await color(pagina, k, v);
  }
  assert.equal(await pagina.locator("#estilo-contraste li").count(), 9);
  assert.equal(await pagina.locator("#estilo-contraste li.mal").count(), 0);
  assert.equal(await pagina.getAttribute("#estilo-contraste", "aria-label"), null);
  await color(pagina, "ok", "#000000");
  await color(pagina, "aviso", "#000000");
  assert.equal(await pagina.getAttribute("#estilo-contraste", "aria-label"), "2 combinaciones con contraste bajo");
  assert.equal(await pagina.getAttribute("#estilo-contraste li.mal >> nth=0", "title"), "Contraste bajo: mínimo 4.5:1");
  assert.match(await pagina.textContent("#estilo-contraste"), /Acento sobre panel \(íconos, foco\) \(mín\. 3:1\)/);
  await color(pagina, "ok", "#00FF00");
  await color(pagina, "aviso", "#FFFF00");

  // The clock placed on the right while there is no status bar: the bar
  // comes back on top and the clock leaves the other zones.
  await pestana(pagina, "Menú y barra");
  await pagina.selectOption('[data-ruta="distribucion.barra"]', "no");
  await pagina.selectOption('[data-barra-mod="reloj"]', "der");
  assert.equal(await pagina.inputValue('[data-ruta="distribucion.barra"]'), "arriba");
  const barra = (await borrador(pagina)).distribucion;
  assert.deepEqual([barra.barra_izq.includes("reloj"), barra.barra_centro.includes("reloj"), barra.barra_der.at(-1)],
    [false, false, "reloj"]);
  await pagina.locator('.rice-barra [data-zona="der"] [data-mod="reloj"]').waitFor();

  // One sticker dragged past the bottom-right corner, then past the top-left one.
  await pestana(pagina, "Mascota y stickers");
  await pagina.click('[data-agregar="estrella"]');
  await aviso(pagina, "Sticker pegado: arrástralo a donde quieras");
  assert.equal(await pagina.isChecked("#estilo-mover"), true);
  const sticker = pagina.locator('.rice-stickers .rice-sticker[data-i="0"]');
  let caja = await sticker.boundingBox();
  await pagina.mouse.move(caja.x + caja.width / 2, caja.y + caja.height / 2);
  await pagina.mouse.down();
  await pagina.mouse.move(ESCRITORIO.width + 60, ESCRITORIO.height + 60, { steps: 6 });
  await pagina.mouse.up();
  await pagina.waitForFunction(() => Rice.actual().sprites.colocados[0].x === 100);
  assert.deepEqual((({ x, y }) => ({ x, y }))((await borrador(pagina)).sprites.colocados[0]), { x: 100, y: 100 });
  caja = await sticker.boundingBox();
  await pagina.mouse.move(caja.x + caja.width / 4, caja.y + caja.height / 4);
  await pagina.mouse.down();
  await pagina.mouse.move(-60, -60, { steps: 6 });
  await pagina.mouse.up();
  await pagina.waitForFunction(() => Rice.actual().sprites.colocados[0].x === 0);
  assert.deepEqual((({ x, y }) => ({ x, y }))((await borrador(pagina)).sprites.colocados[0]), { x: 0, y: 0 });

  // The keyboard: "+" grows it by 8, and the list shows the new size.
  await sticker.focus();
  await pagina.keyboard.press("+");
  await pagina.waitForFunction(() => Rice.actual().sprites.colocados[0].t === 64);
  assert.equal(await pagina.inputValue('#estilo-colocados [data-campo="t"]'), "64");

  // Thirty stickers fit; the thirty-first is refused.
  await pagina.click("#estilo-quitar-stickers");
  const moneda = pagina.locator('[data-agregar="moneda"]');
  for (let i = 0; i < 30; i++) await moneda.dispatchEvent("click");
  assert.equal((await borrador(pagina)).sprites.colocados.length, 30);
  await moneda.dispatchEvent("click");
  await aviso(pagina, "Máximo 30 stickers");
  assert.equal((await borrador(pagina)).sprites.colocados.length, 30);
  assert.equal(await pagina.locator(".rice-stickers .rice-sticker").count(), 30);
  await captura(pagina, join(salida, "estilo-editor-stickers.png"));
  await pagina.click("#estilo-quitar-stickers");
  await pagina.uncheck("#estilo-mover");

  // Importing: a file's `tema` member is all that is sent; a plain theme file
  // goes whole; text that is not JSON never leaves the page.
  await pestana(pagina, "Archivo");
  const enviado = async (contenido) => {
    const [peticion] = await Promise.all([
      pagina.waitForRequest((r) => r.url().endsWith("/estilo/sanear")),
      pagina.setInputFiles("#estilo-archivo", { name: "mio.json", mimeType: "application/json", buffer: Buffer.from(contenido) }),
    ]);
    return JSON.parse(peticion.postData());
  };
  const envuelto = { tema: { base: "papel", nombre: "Importado", forma: { radio: 99 } }, exportado: "2026-01-01" };
  assert.deepEqual(await enviado(JSON.stringify(envuelto)), { tema: envuelto.tema });
  await pagina.waitForFunction(() => document.getElementById("estilo-estado").textContent.startsWith("Importado"));
  assert.equal(await pagina.textContent("#estilo-estado"), "Importado «Importado» con 1 ajuste(s). Aplícalo para conservarlo.");
  assert.equal(await pagina.textContent("#estilo-avisos"), "forma.radio: fuera de rango (0–28); se ajustó");
  assert.equal(await pagina.textContent("#estilo-base"), "base: Papel");
  assert.equal(await pagina.getAttribute('[data-preset="papel"]', "aria-pressed"), "true");
  const plano = { base: "riso", nombre: "Plano <b>" };
  assert.deepEqual(await enviado(JSON.stringify(plano)), { tema: plano });
  await pagina.waitForFunction(() => document.getElementById("estilo-estado").textContent === "Importado «Plano b». Aplícalo para conservarlo.");
  // The download is the draft being edited, indented, with a final line break.
  const [descarga] = await Promise.all([pagina.waitForEvent("download"), pagina.click("#estilo-exportar")]);
  assert.equal(descarga.suggestedFilename(), "brenvoli.estilo.json");
  const archivo = readFileSync(await descarga.path(), "utf8");
  assert.ok(archivo.startsWith('{\n  "estilo": 1,\n  "nombre": "Plano b",\n') && archivo.endsWith("}\n"), archivo.slice(0, 80));
  assert.deepEqual(JSON.parse(archivo), await borrador(pagina));
  await pagina.fill("#estilo-pegar", "{no es json");
  await pagina.click("#estilo-importar");
  await aviso(pagina, "JSON inválido");
  assert.equal(await pagina.textContent("#estilo-avisos"), "El archivo no es JSON válido.");

  // Applying stores the draft for the business; the next load shows it.
  await pagina.click("#estilo-negocio");
  await aviso(pagina, "Estilo aplicado a todo el negocio ✦");
  assert.equal(await pagina.textContent("#estilo-estado"), "Listo: «Plano b» es el estilo de todo el negocio.");
  assert.equal(await pagina.isHidden("#estilo-sucio"), true);
  await pagina.reload();
  const guardado = await pagina.evaluate(() => JSON.parse(document.getElementById("rice-datos").textContent));
  assert.deepEqual([guardado.base, guardado.nombre], ["riso", "Plano b"]);
  assert.equal(await pagina.textContent("#estilo-estado"), "Este negocio tiene un estilo propio.");

  await captura(pagina, join(salida, "estilo-editor-1280.png"), { fullPage: true });
  await sinDesbordeLateral(pagina);
  await pagina.setViewportSize(TELEFONO);
  await sinDesbordeLateral(pagina);
  await captura(pagina, join(salida, "estilo-editor-390.png"), { fullPage: true });

  // Back to the factory theme for the next test.
  await pagina.setViewportSize(ESCRITORIO);
  await pagina.click("#estilo-fabrica");
  await responder(pagina, "¿Volver al estilo de fábrica (Brenvoli) para todo el negocio?");
  await pagina.waitForFunction(() => document.getElementById("estilo-estado").textContent === "Este negocio usa el estilo de fábrica.");
  assert.deepEqual(errores(pagina), []);
});

test("el dueño acomoda el tablero en mosaico, lo guarda y lo ve al recargar", async () => {
  const pagina = await a.paginaDueno(ORG);
  // Without the mosaic the dashboard keeps its ordinary layout.
  await pagina.goto(a.base + "/o/" + ORG);
  await pagina.waitForFunction(() => document.querySelector(".rice-stickers"));
  assert.equal(await pagina.locator(".rice-mosaico").count(), 0);
  await pagina.goto(a.base + "/o/" + ORG + "/estilo");
  await pestana(pagina, "Tablero");
  await pagina.click("text=Acomodar fichas en el tablero");

  // The dashboard drops the query and starts arranging, from the factory places.
  await pagina.locator(".rice-acomodar").waitFor();
  assert.equal(new URL(pagina.url()).search, "");
  const cajas = () => pagina.evaluate(() => {
    const r = {};
    document.querySelectorAll(".rice-mosaico [data-ficha]").forEach((el) => {
      const b = el.getBoundingClientRect();
      r[el.dataset.ficha] = { x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.width) };
    });
    return r;
  });
  let c = await cajas();
  assert.deepEqual(Object.keys(c).sort(), ["bitacora", "codi", "kpi-0", "kpi-1", "kpi-2", "kpi-3", "modulos", "semana"]);
  assert.ok(c["kpi-0"].y === c["kpi-3"].y && c["kpi-0"].x < c["kpi-1"].x && c["kpi-2"].x < c["kpi-3"].x, JSON.stringify(c));
  assert.ok(c.bitacora.y > c["kpi-0"].y && c.bitacora.x === c["kpi-0"].x, JSON.stringify(c));
  assert.equal(await pagina.evaluate(() => document.activeElement.dataset.ficha), "kpi-0");
  await captura(pagina, join(salida, "estilo-mosaico-acomodando-1280.png"));

  // Alt+arrows move the focused tile and announce where it is.
  await pagina.locator('[data-ficha="kpi-0"]').focus();
  await pagina.keyboard.press("Alt+ArrowDown");
  assert.equal(await pagina.textContent(".rice-acomodar-vivo"), "kpi-0: columna 1, fila 2, 3 de ancho por 3 de alto");
  await pagina.click("text=Posiciones de fábrica");

  // The modules' tile dragged to the top: it stays there and pushes the rest down.
  c = await cajas();
  const modulos = pagina.locator('[data-ficha="modulos"]');
  await modulos.scrollIntoViewIfNeeded();
  const caja = await modulos.boundingBox();
  await pagina.mouse.move(caja.x + 40, caja.y + 20);
  await pagina.mouse.down();
  await pagina.mouse.move(caja.x + 40, caja.y - 4000, { steps: 8 });
  await pagina.mouse.up();
  c = await cajas();
  assert.ok(c.modulos.y < c["kpi-0"].y && c["kpi-0"].y < c.bitacora.y, JSON.stringify(c));

  await pagina.click("text=Guardar para el negocio");
  await aviso(pagina, "Tablero acomodado para todo el negocio");
  assert.equal(await pagina.locator(".rice-acomodar").count(), 0);
  const exportado = await pagina.evaluate((o) => fetch("/o/" + o + "/estilo/exportar").then((r) => r.json()), ORG);
  assert.equal(exportado.tablero.mosaico, true);
  assert.deepEqual(exportado.tablero.fichas.modulos, { x: 0, y: 0, w: 12, h: 6 });
  assert.equal(exportado.tablero.fichas["kpi-0"].y, 6);

  await pagina.reload();
  await pagina.locator(".rice-mosaico.activo").waitFor();
  c = await cajas();
  assert.ok(c.modulos.y < c["kpi-0"].y && c["kpi-0"].y < c.bitacora.y, JSON.stringify(c));
  assert.equal(await pagina.locator(".rice-mosaico [data-ficha] .rice-asa").count(), 0);
  await sinDesbordeLateral(pagina);
  await captura(pagina, join(salida, "estilo-mosaico-1280.png"), { fullPage: true });

  // Factory places kept in this browser only: the business keeps its own.
  await pagina.evaluate(() => Rice.acomodar(true));
  await pagina.click("text=Posiciones de fábrica");
  await pagina.click("text=Sólo en este navegador");
  await aviso(pagina, "Tablero acomodado en este navegador");
  assert.equal(await pagina.locator(".rice-acomodar").count(), 0);
  assert.deepEqual(await pagina.evaluate(() => Rice.local().tablero.fichas.modulos), { x: 0, y: 16, w: 12, h: 6 });
  c = await cajas();
  assert.ok(c["kpi-0"].y < c.modulos.y, JSON.stringify(c));
  await pagina.evaluate(() => Rice.quitarLocal());
  c = await cajas();
  assert.ok(c.modulos.y < c["kpi-0"].y, JSON.stringify(c));
  await pagina.setViewportSize(TELEFONO);
  await sinDesbordeLateral(pagina);
  c = await cajas();
  assert.ok(c.modulos.y < c["kpi-0"].y && c["kpi-0"].y < c["kpi-1"].y && c["kpi-3"].y < c.bitacora.y, JSON.stringify(c));
  await captura(pagina, join(salida, "estilo-mosaico-390.png"), { fullPage: true });
  assert.deepEqual(errores(pagina), []);
});

test("una imagen subida como fondo se borra del borrador con su imagen; la mascota y los stickers del tablero", async () => {
  const pagina = await a.paginaDueno(ORG);
  await pagina.goto(a.base + "/o/" + ORG + "/estilo");
  await pestana(pagina, "Efectos y fondo");
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
  await pagina.setInputFiles('[data-subir="fondo"]', { name: "fondo <i>.png", mimeType: "image/png", buffer: png });
  await aviso(pagina, "Imagen lista en tu paquete de sprites");
  const subida = (await borrador(pagina)).fondo;
  assert.match(subida.imagen, new RegExp("^/o/" + ORG + "/estilo/img/[0-9A-Z]{26}$"));
  assert.equal(subida.patron, "imagen");
  const id = subida.imagen.split("/").pop();
  assert.equal(await pagina.inputValue("#estilo-fondo-imagen"), subida.imagen);
  assert.equal(await pagina.textContent(`#estilo-imagenes [data-imagen="${id}"] span`), "fondo i.png");
  assert.equal(await pagina.locator(`#estilo-figura option[value="u:${id}"]`).textContent(), "Propia: fondo i.png");

  // Pasted as a sticker and chosen as the mascot, then deleted: the draft
  // loses all three uses and the page every control of the image.
  await pestana(pagina, "Mascota y stickers");
  await pagina.click(`[data-agregar="u:${id}"]`);
  await pagina.selectOption("#estilo-figura", "u:" + id);
  await pagina.click(`[data-borrar="${id}"]`);
  await responder(pagina, "¿Borrar esta imagen del paquete del negocio?");
  await pagina.waitForFunction((i) => !document.querySelector(`[data-imagen="${i}"]`), id);
  const tras = await borrador(pagina);
  assert.deepEqual([tras.fondo.imagen, tras.fondo.patron, tras.sprites.figura, tras.sprites.colocados.length],
    ["", "ninguno", "zabi", 0]);
  assert.equal(await pagina.locator(`[data-agregar="u:${id}"], option[value$="${id}"]`).count(), 0);
  await pagina.click("#estilo-descartar");

  // A walking mascot with reduced motion stands in its left corner, beside the
  // side menu, on its first still frame; a payment makes it speak. A sticker of
  // the dashboard layer shows on the dashboard only.
  await pagina.emulateMedia({ reducedMotion: "reduce" });
  await pagina.evaluate(() => {
    const t = Rice.actual();
    t.sprites.mascota = "pasea";
    t.sprites.figura = "gaviota";
    t.sprites.esquina = "abajo-izquierda";
    t.sprites.colocados = [{ s: "nopal", x: 10, y: 10, t: 48, r: 0, capa: "tablero", anim: "late" }];
    Rice.guardarLocal(t);
  });
  const mascota = pagina.locator("button.rice-mascota");
  await pagina.waitForFunction(() => document.querySelector(".rice-mascota use")?.getAttribute("href") === "#sp-gaviota-0");
  assert.equal(await mascota.getAttribute("aria-label"), "Mascota Gaviota (decorativa): tócala");
  const lateral = (await borrador(pagina)).distribucion.ancho_lateral;
  assert.equal(await mascota.evaluate((b) => b.style.getPropertyValue("--mx")), lateral + 18 + "px");
  assert.equal(await pagina.locator(".rice-sticker").count(), 0);
  await pagina.evaluate(() => document.dispatchEvent(new CustomEvent("brenvoli:evento", { detail: { tipo: "pago" } })));
  assert.equal(await pagina.textContent(".rice-mascota .rice-burbuja"), "¡Pago CoDi! ✓");
  await pagina.goto(a.base + "/o/" + ORG);
  await pagina.locator('.rice-stickers-tablero .rice-sticker[data-anim="late"]').waitFor();
  assert.equal(await pagina.locator(".rice-stickers .rice-sticker").count(), 0);
  await pagina.evaluate(() => Rice.quitarLocal());
  assert.equal(await pagina.locator(".rice-mascota, .rice-sticker").count(), 0);
  assert.deepEqual(errores(pagina), []);
});
