// Browser tests: the real executable in server mode on a loopback port, driven
// through headless Chromium. Screenshots go to tests/e2e/salida/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli node tests/e2e/navegador.mjs
//
// CHROMIUM (default /usr/bin/chromium) names the browser.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CLAVE, captura, entrar, iniciar, salida, test, vigilar } from "./comun/arnes.mjs";

let a, carpeta, base, contexto;

before(async () => {
  carpeta = mkdtempSync(join(tmpdir(), "brenvoli-e2e-descargas-"));
  writeFileSync(join(carpeta, "brenvoli-linux-x64"), Buffer.alloc(70000, 7));
  // These tests look at the landing scene and the counters moving.
  a = await iniciar({ entorno: { DESCARGAS_DIR: carpeta }, movimiento: true });
  ({ base, contexto } = a);
});

after(async () => {
  await a?.detener();
  if (carpeta) rmSync(carpeta, { recursive: true, force: true });
});

test("la portada carga sin errores, es pública y muestra la estimación de tarjeta", async () => {
  const pagina = await contexto.newPage();
  const errores = vigilar(pagina);
  const r = await pagina.goto(base + "/");
  assert.equal(r.status(), 200);
  assert.equal(r.headers()["x-brenvoli-publico"], "1");
  await pagina.waitForLoadState("networkidle");
  assert.match(await pagina.locator(".panel-tarjeta .nota").innerText(), /3\.6 % \+ \$3\.00 \+ IVA ≈ 4\.87 %/);
  assert.equal(await pagina.locator(".panel-tarjeta .mal dd").innerText(), "− $24.36");
  // The scene either runs or leaves the static picture; either way the
  // caption names a business kind and every section shows once scrolled.
  await pagina.waitForFunction(() => /\S/.test(document.querySelector("[data-forma-nombre]").innerText) &&
    /^\d{2}:\d{2}$/.test(document.querySelector("[data-reloj]").innerText));
  await captura(pagina, join(salida, "portada.png"));
  // Bring each hidden section into view until every one has been revealed.
  await pagina.evaluate(async () => {
    const limite = Date.now() + 20000;
    let oculto;
    while ((oculto = document.querySelector(".revela:not(.visible)")) && Date.now() < limite) {
      oculto.scrollIntoView({ block: "center" });
      await new Promise((r) => setTimeout(r, 100));
    }
  });
  assert.equal(await pagina.locator(".revela:not(.visible)").count(), 0);
  await captura(pagina, join(salida, "portada-completa.png"), { fullPage: true });
  assert.deepEqual(errores, []);
  await pagina.close();
});

test("con movimiento reducido no se carga la escena y todo se ve de inmediato", async () => {
  const pagina = await contexto.newPage();
  await pagina.emulateMedia({ reducedMotion: "reduce" });
  const pedidos = [];
  pagina.on("request", (q) => pedidos.push(q.url()));
  const errores = vigilar(pagina);
  await pagina.goto(base + "/");
  // Nothing more is asked once the network has been idle for a while.
  await pagina.waitForLoadState("networkidle");
  assert.equal(pedidos.some((u) => u.includes("hero3d.js") || u.includes("three.module")), false);
  assert.equal(await pagina.locator(".revela:not(.visible)").count(), 0);
  assert.equal(await pagina.locator("[data-comando]").innerText(), "./tomar-forma --giro=hospital");
  assert.equal(await pagina.locator("[data-forma-nombre]").innerText(), "Hospital / Clínica");
  assert.deepEqual(errores, []);
  await pagina.close();
});

test("descargas: lista con el SHA-256 del archivo y páginas de la app instalable", async () => {
  const pagina = await contexto.newPage();
  const errores = vigilar(pagina);
  const r = await pagina.goto(base + "/descargas");
  assert.equal(r.status(), 200);
  assert.equal(r.headers()["x-brenvoli-publico"], "1");
  const esperado = createHash("sha256").update(Buffer.alloc(70000, 7)).digest("hex");
  assert.equal(await pagina.locator("#linux .digesto").innerText(), esperado);
  assert.equal(await pagina.locator("#windows .proximamente").count(), 1);
  await captura(pagina, join(salida, "descargas.png"), { fullPage: true });
  const offline = await pagina.goto(base + "/sin-conexion");
  assert.equal(offline.headers()["x-brenvoli-publico"], "1");
  assert.equal(await pagina.locator("h1").innerText(), "Sin conexión");
  await captura(pagina, join(salida, "sin-conexion.png"));
  assert.deepEqual(errores, []);
  await pagina.close();
});

test("el trabajador de servicio sirve las páginas públicas sin red", async () => {
  const pagina = await contexto.newPage();
  await pagina.goto(base + "/");
  await pagina.evaluate(() => navigator.serviceWorker.ready.then(() => true));
  // Once the worker controls the page, a public page visited online is kept.
  await pagina.reload();
  await pagina.waitForFunction(() => !!navigator.serviceWorker.controller);
  await pagina.goto(base + "/descargas");
  // The copy is stored without delaying the answer: wait until it is there.
  await pagina.waitForFunction(async () => {
    for (const nombre of await caches.keys()) {
      if (nombre.startsWith("brenvoli-paginas-") && (await (await caches.open(nombre)).match("/descargas"))) return true;
    }
    return false;
  });
  await contexto.setOffline(true);
  try {
    await pagina.goto(base + "/descargas");
    assert.match(await pagina.title(), /Descargas/);
    await pagina.goto(base + "/o/no-visitada");
    assert.equal(await pagina.locator("h1").innerText(), "Sin conexión");
  } finally {
    await contexto.setOffline(false);
  }
  await pagina.close();
});

test("sesión del administrador: página de inicio, avisos y formularios con el token CSRF", async () => {
  const pagina = await contexto.newPage();
  const errores = vigilar(pagina);
  await entrar(pagina, base, "admin", CLAVE, base + "/");
  // Requests the service worker makes are not routed: drop the worker so the
  // next load of the page comes straight from the network.
  await pagina.evaluate(async () => {
    for (const r of await navigator.serviceWorker.getRegistrations()) await r.unregister();
  });
  // Extra forms added to the start page before brenvoli.js runs, to see how
  // it signs each kind of form.
  await pagina.route(base + "/", async (ruta) => {
    const r = await ruta.fetch();
    let html = await r.text();
    html = html.replace('<div id="avisos"',
      '<form id="f-mayus" method="POST" action="/o/x/clientes?a=1"></form>' +
      '<form id="f-firmada" method="post" action="/algo?csrf=ya"></form>' +
      '<form id="f-sin-accion" method="post"></form>' +
      '<form id="f-get" method="get" action="/buscar"></form>' +
      '<div id="avisos"');
    await ruta.fulfill({ response: r, body: html });
  });
  await pagina.goto(base + "/");
  await pagina.waitForLoadState("networkidle");
  assert.equal(await pagina.title(), "Mis negocios");
  assert.ok((await pagina.locator("a.org-tarjeta").count()) >= 4);

  const csrf = await pagina.getAttribute('meta[name="csrf"]', "content");
  assert.ok(csrf && csrf.length > 10);
  const enc = encodeURIComponent(csrf);
  const accion = (id) => pagina.getAttribute("#" + id, "action");
  assert.equal(await accion("f-mayus"), "/o/x/clientes?a=1&csrf=" + enc);
  assert.equal(await accion("f-firmada"), "/algo?csrf=ya");
  assert.equal(await accion("f-sin-accion"), "/?csrf=" + enc);
  assert.equal(await accion("f-get"), "/buscar");
  assert.equal(await accion("forma-nueva"), "/nueva?csrf=" + enc);

  assert.deepEqual(errores, []);
  const js = await pagina.evaluate(async () => ({
    csrf: Brenvoli.csrf,
    pesos: Brenvoli.pesos(123450),
    noJson: await Brenvoli.post("/salud", { a: 1 }),
  }));
  assert.equal(js.csrf, csrf);
  assert.equal(js.pesos, "$1,234.50");
  assert.deepEqual(js.noJson, { ok: false, error: "Error 405" });
  errores.length = 0;  // the browser logs that deliberate 405

  // Toast: text is never markup; it leaves by its close control.
  await pagina.evaluate(() => Brenvoli.aviso("<b>hola</b>", "error", 60000));
  const aviso = pagina.locator("#avisos .aviso.t-error");
  assert.equal(await aviso.getAttribute("role"), "alert");
  assert.equal(await aviso.locator("b").count(), 0);
  assert.match(await aviso.innerText(), /<b>hola<\/b>/);
  await captura(pagina, join(salida, "inicio.png"), { fullPage: true });
  await aviso.getByRole("button", { name: "Cerrar aviso" }).click();
  await aviso.waitFor({ state: "detached", timeout: 2000 });

  // Counter ends on the server's exact text; a percentage is not animated.
  const cuentas = await pagina.evaluate(async () => {
    const a = document.createElement("strong");
    const b = document.createElement("strong");
    a.textContent = "$1,234.50";
    b.textContent = "12 %";
    document.body.append(a, b);
    Transformacion.contar(a, null, null, 200);
    Transformacion.contar(b, null, null, 200);
    const medio = a.textContent;
    const limite = Date.now() + 10000;
    while (a.textContent !== "$1,234.50" && Date.now() < limite) await new Promise((r) => setTimeout(r, 50));
    return { medio, fin: a.textContent, pct: b.textContent };
  });
  assert.match(cuentas.medio, /^\$\d[\d,]*\.\d\d$/);
  assert.equal(cuentas.fin, "$1,234.50");
  assert.equal(cuentas.pct, "12 %");

  // Reduced motion: no canvas, counters jump to their text, metamorphosis resolves at once.
  await pagina.emulateMedia({ reducedMotion: "reduce" });
  const quieto = await pagina.evaluate(async () => {
    const t0 = performance.now();
    await Transformacion.metamorfosis({ modo: "cubre", dur: 5000 });
    const el = document.createElement("strong");
    el.textContent = "$9.99";
    document.body.append(el);
    Transformacion.contar(el, "$1.00");
    return { ms: performance.now() - t0, lienzos: document.querySelectorAll("canvas").length, texto: el.textContent };
  });
  assert.ok(quieto.ms < 1000, JSON.stringify(quieto));
  assert.equal(quieto.lienzos, 0);
  assert.equal(quieto.texto, "$9.99");
  await pagina.emulateMedia({ reducedMotion: "no-preference" });

  // The quick form: the post carries the token in its query and the guard admits it.
  await pagina.unroute(base + "/");
  await pagina.goto(base + "/");
  await pagina.fill('#forma-nueva input[name="nombre"]', "Clínica de prueba e2e");
  await pagina.click('.giro-opcion[data-giro="gimnasio"]');
  assert.equal(await pagina.inputValue("#giro-elegido"), "gimnasio");
  const [peticion] = await Promise.all([
    pagina.waitForRequest((q) => q.method() === "POST" && new URL(q.url()).pathname === "/nueva"),
    pagina.click('#forma-nueva button[type="submit"]'),
  ]);
  assert.equal(new URL(peticion.url()).searchParams.get("csrf"), csrf);
  const respuesta = await peticion.response();
  // Admitted by the guard and handled: the new business's page follows.
  assert.equal(respuesta.status(), 303);
  assert.match(respuesta.headers()["location"] || "", /^\/o\//);
  await pagina.waitForLoadState("networkidle");
  await captura(pagina, join(salida, "despues-de-nueva.png"));
  assert.deepEqual(errores, []);
  await pagina.close();
});
