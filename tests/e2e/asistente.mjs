// The setup wizard in a browser: a visitor answers by keyboard and mouse,
// reviews, creates the business, sees the generated password once on the
// ready page and reaches the new business's dashboard signed in.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, vigilar, test, captura } from "./comun/arnes.mjs";
import { medirDesbordes, asentar } from "./comun/revisar.mjs";

let a;
before(async () => { a = await iniciar(); });
after(async () => { await a?.detener(); });

async function enPaso(pagina, texto) {
  await pagina.waitForFunction((t) => document.getElementById("asis-paso").textContent === t, texto);
}

test("un visitante crea su Brenvoli con el asistente", async () => {
  const pagina = await a.contexto.newPage();
  // The final reveal animates and can be skipped: this test watches it.
  await pagina.emulateMedia({ reducedMotion: "no-preference" });
  const errores = vigilar(pagina);
  await pagina.goto(a.base + "/crear");
  await pagina.click("text=Empezar →");

  await enPaso(pagina, "1 de 11");
  await pagina.fill('input[name="nombre"]', "  Café <b>Luna</b> ");
  await pagina.keyboard.press("Enter");

  await enPaso(pagina, "2 de 11");
  await pagina.keyboard.press("3");  // Restaurante / Cafetería
  await enPaso(pagina, "3 de 12");
  assert.equal(await pagina.locator("#asis-forma .asis-chip.quizas").count() > 0, true);
  await pagina.keyboard.press("1");  // reservations: yes
  await enPaso(pagina, "4 de 12");
  await pagina.click('.asis-carta[data-num="2"]');  // monthly fees: no, by mouse
  await enPaso(pagina, "5 de 12");
  await pagina.keyboard.press("ArrowRight");  // arrows move among the cards
  await pagina.keyboard.press("ArrowRight");
  await pagina.keyboard.press("ArrowRight");
  assert.equal(await pagina.evaluate(() => document.activeElement.dataset.num), "1");  // wrapped around
  await pagina.keyboard.press("Escape");  // back to the previous question, still answered
  await enPaso(pagina, "4 de 12");
  assert.equal(await pagina.getAttribute('.asis-carta[data-num="2"]', "aria-pressed"), "true");
  await pagina.keyboard.press("2");
  await enPaso(pagina, "5 de 12");
  for (const [tecla, paso] of [["3", "6 de 12"], ["1", "7 de 12"], ["1", "8 de 12"], ["2", "9 de 12"], ["3", "10 de 12"],
    ["1", "11 de 12"], ["2", "12 de 12"]]) {
    await pagina.keyboard.press(tecla);
    await enPaso(pagina, paso);
  }
  await pagina.keyboard.press("1");  // other rails: yes

  await pagina.waitForSelector(".asis-revision");
  const titulo = await pagina.textContent(".asis-revision h1");
  assert.equal(titulo, "Ésta es la forma que elegimos para Café <b>Luna</b>");  // typed text stays text
  assert.equal(await pagina.getAttribute('.asis-interruptor[data-modulo="mesas"]', "aria-checked"), "true");
  assert.match(await pagina.textContent('.asis-interruptor[data-modulo="conectores"]'), /📌 Lo pediste/);
  await pagina.click('.asis-interruptor[data-modulo="agenda"]');
  assert.equal(await pagina.getAttribute('.asis-interruptor[data-modulo="agenda"]', "aria-checked"), "false");
  assert.equal(await pagina.inputValue('input[name="usuario"]'), "cafe-b-luna-b");
  await pagina.fill('input[name="usuario"]', "Luna Dueña");
  assert.equal(await pagina.inputValue('input[name="usuario"]'), "luna-dueña");
  await pagina.fill('input[name="usuario"]', "lu");
  await pagina.click("text=✨ Crear mi Brenvoli");
  assert.match(await pagina.textContent(".asis-acceso .asis-error"), /de 3 a 24 caracteres/);
  await pagina.fill('input[name="usuario"]', "luna.duena");
  await captura(pagina, join(salida, "asistente-revision-escritorio.png"), { fullPage: true });
  await pagina.setViewportSize({ width: 390, height: 844 });
  await captura(pagina, join(salida, "asistente-revision-telefono.png"), { fullPage: true });
  await pagina.setViewportSize({ width: 1280, height: 860 });

  await Promise.all([pagina.waitForURL(/\/crear\/listo\/cafe-b-luna-b$/), pagina.click("text=✨ Crear mi Brenvoli")]);
  await pagina.click("#rev-saltar");
  await pagina.waitForSelector('#revelacion[data-fase="3"]');
  const clave = await pagina.textContent("#rev-clave");
  assert.match(clave, /^lunaduen-[a-z2-9]{4}-[a-z2-9]{2}$/);
  assert.equal(await pagina.textContent("#rev-usuario"), "luna.duena");
  assert.equal(await pagina.locator(".rev-pieza").count() > 0, true);
  await captura(pagina, join(salida, "asistente-listo-escritorio.png"), { fullPage: true });

  // Once only: a reload no longer shows it.
  await pagina.reload();
  await pagina.click("#rev-saltar");
  assert.equal(await pagina.locator("#rev-clave").count(), 0);
  await pagina.setViewportSize({ width: 390, height: 844 });
  await captura(pagina, join(salida, "asistente-listo-telefono.png"), { fullPage: true });
  await pagina.setViewportSize({ width: 1280, height: 860 });

  await Promise.all([pagina.waitForURL(/\/o\/cafe-b-luna-b/), pagina.click("#rev-entrar")]);
  await pagina.waitForSelector("body[data-org='cafe-b-luna-b']");
  assert.deepEqual(errores, []);
});

test("sin animaciones el final de la revelación se ve de inmediato", async () => {
  const pagina = await a.contexto.newPage();
  const errores = vigilar(pagina);
  await pagina.emulateMedia({ reducedMotion: "reduce" });
  await pagina.goto(a.base + "/crear");
  await pagina.evaluate(() => sessionStorage.setItem("brenvoli-asistente", JSON.stringify({
    r: { nombre: "Taller Sur", giro: "servicios", reservas: null, mensualidades: null, domicilio: true, mesas: null,
      insumos: null, nomina: null, directorio: null, rieles: null, cobro: "ambos", tamano: "solo" },
    paso: "pensando",
  })));
  await pagina.reload();
  // A stored thinking step reopens the last visible question.
  await enPaso(pagina, "12 de 12");
  await pagina.keyboard.press("2");
  await pagina.waitForSelector(".asis-revision");
  await pagina.uncheck('input[name="generar"]');
  await pagina.fill('input[name="usuario"]', "tallersur");
  await pagina.fill('input[name="clave"]', "una-clave-larga");
  await Promise.all([pagina.waitForURL(/\/crear\/listo\/taller-sur$/), pagina.click("text=✨ Crear mi Brenvoli")]);
  assert.equal(await pagina.getAttribute("#revelacion", "data-fase"), "3");
  assert.match(await pagina.textContent("#rev-final"), /la que elegiste/);

  // On a phone the pieces are tiles, each whole, none over another nor off the screen.
  await pagina.setViewportSize({ width: 390, height: 844 });
  await asentar(pagina);
  const piezas = await pagina.evaluate(() => [...document.querySelectorAll(".rev-pieza, .rev-nucleo")].map((e) => {
    const c = e.getBoundingClientRect();
    return { texto: e.textContent.trim(), izq: c.left, der: c.right, arriba: c.top, abajo: c.bottom, corta: e.scrollWidth > e.clientWidth + 1 };
  }));
  assert.ok(piezas.length > 2, JSON.stringify(piezas));
  for (const [i, p] of piezas.entries()) {
    assert.ok(p.izq >= 0 && p.der <= 390 && !p.corta, "fuera o cortada: " + JSON.stringify(p));
    for (const q of piezas.slice(i + 1)) {
      const encima = p.izq < q.der - 1 && q.izq < p.der - 1 && p.arriba < q.abajo - 1 && q.arriba < p.abajo - 1;
      assert.ok(!encima, p.texto + " encima de " + q.texto);
    }
  }
  const d = await pagina.evaluate(medirDesbordes);
  assert.deepEqual([d.documento, d.fuera, d.cortados], [390, [], []]);
  await captura(pagina, join(salida, "asistente-listo-telefono.png"), { fullPage: true });
  assert.deepEqual(errores, []);
});
