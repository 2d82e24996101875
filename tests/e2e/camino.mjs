// The road of one charge in a real browser, from the till to the receipt:
// the real executable with a fresh data folder and the fake Pey behind it,
// driven through headless Chromium. Once in server mode, where the fake Pey
// posts its signed webhook, and once in local mode, where no webhook comes
// and the reconciler finds the payment. Screenshots go to tests/e2e/salida/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso \
//     node tests/e2e/camino.mjs
//
// BRENVOLI_PEY_FALSO defaults to tests/pey_falso beside the executable;
// CHROMIUM (default /usr/bin/chromium) names the browser.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  arrancarPeyFalso, captura, contextoNuevo, ejecutable, entrar, esperarFlujo, esperarSalud, lanzarNavegador, puertoLibre, salida, test,
} from "./comun/arnes.mjs";


const LLAVE = "llave-e2e-camino";
const SECRETO_WEBHOOK = "whsec_" + Buffer.from("secreto-de-webhooks-del-camino-e2e").toString("base64");
const NEGOCIO = "Hospital San Rafael";

// A loaded two-core machine is slow: every wait is on a condition, with room.
const ESPERA_PAGINA = 30_000;
const ESPERA_VIVO = 45_000;
// Local mode reconciles every 300 ms here: a few passes on a busy machine.
const ESPERA_CONCILIACION = 30_000;

let carpeta, peyFalso, peyUrl, navegador;
const procesos = [];

// A child process whose output is kept for failure messages.
function lanzar(programa, args, env) {
  const hijo = spawn(programa, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const registro = { hijo, texto: "" };
  hijo.stdout.on("data", (d) => (registro.texto += d));
  hijo.stderr.on("data", (d) => (registro.texto += d));
  procesos.push(hijo);
  return registro;
}

async function esperarServidor(url, registro) {
  if (!(await esperarSalud(registro.hijo, Number(new URL(url).port), () => registro.texto))) {
    throw new Error("otro proceso tomó el puerto de " + url + ":\n" + registro.texto);
  }
}

// How many times the server has asked the fake Pey about this QR code's
// transactions (the reconciler's question).
async function consultasDelQr(peyId) {
  const r = await fetch(peyUrl + "/_control/solicitudes");
  const lista = await r.json();
  return lista.filter((q) => q.metodo === "GET" && q.ruta.endsWith("/transaction/codi/qr/" + peyId)).length;
}

async function controlPey(ruta, cuerpo) {
  const r = await fetch(peyUrl + ruta, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(cuerpo),
  });
  const datos = await r.json();
  assert.equal(r.status, 200, "control del Pey falso " + ruta + ": " + JSON.stringify(datos));
  return datos;
}

// Console errors, uncaught exceptions and failed requests of every page of a
// context, opened by the test or by a link.
function vigilarContexto(contexto) {
  const errores = [];
  contexto.on("page", (pagina) => {
    const donde = () => pagina.url();
    pagina.on("console", (m) => {
      if (m.type() === "error") errores.push(donde() + " console: " + m.text() + " @ " + JSON.stringify(m.location()));
    });
    pagina.on("pageerror", (e) => errores.push(donde() + " pageerror: " + e.message));
    pagina.on("requestfailed", (q) => {
      const falla = q.failure();
      // Leaving or closing a page cancels its pending requests and its event stream.
      if (falla && !/ERR_ABORTED/.test(falla.errorText)) errores.push(donde() + " requestfailed: " + q.url() + " " + falla.errorText);
    });
  });
  return errores;
}

// The page in front, as the person at the counter would see it: a page in a
// background tab does not paint its transitions.
async function foto(pagina, nombre) {
  await pagina.bringToFront();
  await pagina.waitForFunction(() => new Promise((listo) => requestAnimationFrame(() => requestAnimationFrame(() => listo(true)))));
  await captura(pagina, join(salida, "camino-" + nombre + ".png"));
}

// Marks a page so that a later check can tell it was never reloaded or left.
async function marcar(pagina) {
  await pagina.evaluate(() => { window.__sinRecargar = "camino"; });
}
async function sigueSinRecargar(pagina, quien) {
  assert.equal(await pagina.evaluate(() => window.__sinRecargar), "camino", quien + " se recargó o cambió de página");
}

// The dashboard's figures as shown on the page.
function cifrasTablero(pagina) {
  return pagina.locator("#kpis .kpi strong").allTextContents();
}


// Everything before the payment: sign in, open the demo business, charge
// $150.00 by QR at the till, open the customer screen. Returns the pages and
// the charge.
async function cobrarEnCaja(contexto, base, clave, prefijo) {
  const tablero = await contexto.newPage();
  await entrar(tablero, base, "admin", clave, base + "/", { timeout: ESPERA_PAGINA });
  await foto(tablero, prefijo + "01-negocios");
  await Promise.all([
    tablero.waitForURL(/\/o\/[^/]+$/, { timeout: ESPERA_PAGINA }),
    tablero.locator("a.org-tarjeta", { hasText: NEGOCIO }).first().click(),
  ]);
  const org = new URL(tablero.url()).pathname.split("/")[2];
  assert.match(await tablero.locator(".cabecera-nombre").innerText(), new RegExp(NEGOCIO));
  await esperarFlujo(tablero, { espera: ESPERA_PAGINA });
  await foto(tablero, prefijo + "02-tablero");

  // The till: a QR charge of $150.00.
  const caja = await contexto.newPage();
  await caja.goto(base + "/o/" + org + "/caja");
  assert.equal(await caja.locator('input[name="canal"][value="qr"]').isChecked(), true);
  await caja.fill('input[name="concepto"]', "Consulta general e2e");
  await caja.fill('input[name="monto"]', "150.00");
  await foto(caja, prefijo + "03-caja");
  await Promise.all([
    caja.waitForURL(/\/o\/[^/]+\/cobros\/[0-9A-Z]{26}$/, { timeout: ESPERA_PAGINA }),
    caja.click("#caja-enviar"),
  ]);
  const cobroPagina = caja;
  const id = new URL(cobroPagina.url()).pathname.split("/").pop();
  await cobroPagina.waitForSelector("#cobro .cobro-qr svg", { timeout: ESPERA_PAGINA });
  assert.equal(await cobroPagina.getAttribute("#cobro", "data-estado"), "pendiente");
  assert.equal((await cobroPagina.locator("#cobro .monto-grande").textContent()).trim(), "$150.00");
  const peyId = (await cobroPagina.locator("#cobro-detalle dt:text-is('ID en pey') + dd").textContent()).trim();
  assert.match(peyId, /\S/);
  assert.notEqual(peyId, "—");
  await esperarFlujo(cobroPagina, { espera: ESPERA_PAGINA });
  await foto(cobroPagina, prefijo + "04-cobro");

  // The customer screen, opened from the charge page's own button.
  const [pantalla] = await Promise.all([
    contexto.waitForEvent("page", { timeout: ESPERA_PAGINA }),
    cobroPagina.click("text=Mostrar al cliente"),
  ]);
  await pantalla.waitForLoadState("load");
  assert.equal(new URL(pantalla.url()).pathname, "/pantalla/" + id);
  await pantalla.waitForSelector("#pantalla-qr svg", { timeout: ESPERA_PAGINA });
  assert.equal(await pantalla.getAttribute("#pantalla", "data-estado"), "pendiente");
  await esperarFlujo(pantalla, { espera: ESPERA_PAGINA });
  await foto(pantalla, prefijo + "05-pantalla");

  // The till again: the new charge waits in its list.
  const lista = await contexto.newPage();
  await lista.goto(base + "/o/" + org + "/caja");
  const fila = lista.locator(`#caja-cobros tr[data-cobro="${id}"]`);
  assert.equal(await fila.locator(".estado").textContent(), "pendiente");
  await esperarFlujo(lista, { espera: ESPERA_PAGINA });
  await foto(lista, prefijo + "06-caja-pendiente");

  // The dashboard has logged the new charge live.
  await tablero.locator("#bitacora li.t-cobro").first().waitFor({ timeout: ESPERA_VIVO });

  for (const p of [tablero, cobroPagina, pantalla, lista]) await marcar(p);
  const kpisAntes = await cifrasTablero(tablero);
  return { org, id, peyId, tablero, cobroPagina, pantalla, lista, kpisAntes };
}

// Everything after the payment: each open page turns paid by itself; the
// receipt is listed and downloads as a PDF.
async function verPagado(contexto, base, road, espera, via, prefijo) {
  const { org, id, tablero, cobroPagina, pantalla, lista, kpisAntes } = road;

  await lista.locator(`#caja-cobros tr[data-cobro="${id}"] .estado.pagado`).waitFor({ timeout: espera });
  assert.equal(await lista.locator(`#caja-cobros tr[data-cobro="${id}"] .estado`).textContent(), "pagado");
  await foto(lista, prefijo + "07-caja-pagado");

  await cobroPagina.locator("#cobro.es-pagado").waitFor({ timeout: espera });
  await cobroPagina.locator("#cobro .sello").waitFor({ state: "visible", timeout: ESPERA_PAGINA });
  await cobroPagina.waitForFunction(() => document.getElementById("cobro-chip")?.textContent === "pagado", null,
    { timeout: ESPERA_PAGINA });
  // The receipt's folio arrives on the page as a link.
  const enlaceFolio = cobroPagina.locator("#cobro-comprobante a");
  await enlaceFolio.waitFor({ timeout: ESPERA_VIVO });
  const folio = (await enlaceFolio.textContent()).trim();
  assert.match(folio, /\S/);
  await foto(cobroPagina, prefijo + "08-cobro-pagado");

  await pantalla.locator("#pantalla.es-pagado").waitFor({ timeout: espera });
  await pantalla.locator(".pantalla-pagado .sello").waitFor({ state: "visible", timeout: ESPERA_PAGINA });
  assert.equal(await pantalla.locator("#pantalla-qr").isVisible(), false);
  await foto(pantalla, prefijo + "09-pantalla-pagado");

  const pago = tablero.locator("#bitacora li.t-pago", { hasText: via });
  await pago.first().waitFor({ timeout: espera });
  assert.match(await pago.first().innerText(), /Pago CoDi recibido: \$[\d,]+\.\d\d · Consulta general e2e/);
  await tablero.locator("#bitacora li.t-factura", { hasText: folio }).first().waitFor({ timeout: ESPERA_VIVO });
  // The figures are refreshed in place to what a fresh load of the page shows.
  const fresco = await (await contexto.request.get(base + "/o/" + org)).text();
  const esperadas = [...fresco.matchAll(/<div class="tarjeta kpi"><small>[^<]*<\/small><strong[^>]*>([^<]*)<\/strong>/g)]
    .map((m) => m[1]);
  assert.equal(esperadas.length, kpisAntes.length);
  assert.notDeepEqual(esperadas, kpisAntes);
  await tablero.waitForFunction((e) => JSON.stringify([...document.querySelectorAll("#kpis .kpi strong")]
    .map((s) => s.textContent)) === JSON.stringify(e), esperadas, { timeout: ESPERA_VIVO });
  await foto(tablero, prefijo + "10-tablero-pago");

  for (const [p, quien] of [[tablero, "el tablero"], [cobroPagina, "la página del cobro"],
    [pantalla, "la pantalla del cliente"], [lista, "la caja"]]) await sigueSinRecargar(p, quien);

  // The receipts list, reached from the business's navigation.
  await Promise.all([
    tablero.waitForURL(base + "/o/" + org + "/facturas", { timeout: ESPERA_PAGINA }),
    tablero.click(`.lateral nav a[href="/o/${org}/facturas"]`),
  ]);
  const filaFactura = tablero.locator(`#facturas-tabla tr[data-folio="${folio}"]`);
  await filaFactura.waitFor({ timeout: ESPERA_PAGINA });
  assert.match(await filaFactura.innerText(), /Consulta general e2e/);
  // The total counts up to the sum of the listed receipts.
  await tablero.waitForFunction(() => {
    let suma = 0;
    for (const f of document.querySelectorAll("#facturas-tabla tr[data-folio]"))
      suma += Math.round(Number(f.dataset.importe.replace(/[$,]/g, "")) * 100);
    return document.querySelector(".facturas-resumen .kpi strong").textContent === Brenvoli.pesos(suma);
  }, null, { timeout: ESPERA_PAGINA });
  await filaFactura.hover();
  await tablero.locator("#vp-carta.volteada").waitFor({ timeout: ESPERA_PAGINA });
  await foto(tablero, prefijo + "11-facturas");

  // Its PDF link opens the receipt.
  const href = await filaFactura.locator("a").getAttribute("href");
  assert.equal(href, `/o/${org}/facturas/${folio}.pdf`);
  const pdf = await contexto.request.get(base + href);
  assert.equal(pdf.status(), 200);
  assert.equal(pdf.headers()["content-type"], "application/pdf");
  const cuerpo = await pdf.body();
  assert.equal(cuerpo.subarray(0, 5).toString("latin1"), "%PDF-");
  assert.ok(cuerpo.length > 1000, "PDF de " + cuerpo.length + " bytes");
  assert.match(cuerpo.subarray(cuerpo.length - 64).toString("latin1"), /%%EOF\s*$/);
}

before(async () => {
  mkdirSync(salida, { recursive: true });
  carpeta = mkdtempSync(join(tmpdir(), "brenvoli-camino-"));
  ({ hijo: peyFalso, url: peyUrl } = await arrancarPeyFalso(LLAVE));
  procesos.push(peyFalso);
  navegador = await lanzarNavegador();
});

after(async () => {
  if (navegador) await navegador.close();
  for (const p of procesos) if (p.exitCode === null) p.kill("SIGTERM");
  if (carpeta) rmSync(carpeta, { recursive: true, force: true });
});

function entornoBase() {
  const env = { ...process.env, PEY_API_KEY: LLAVE, PEY_BASE_URL: peyUrl, NO_COLOR: "1" };
  for (const n of ["BRENVOLI_MODO", "DATA_DIR", "PORT", "PUBLIC_URL", "ADMIN_CLAVE", "SESSION_SECRET",
    "PEY_WEBHOOK_SECRET", "BRENVOLI_LOG", "CONCILIACION_MS"]) delete env[n];
  return env;
}

test("modo servidor: de la caja al comprobante, con el webhook firmado de pey", async () => {
  const datos = join(carpeta, "servidor");
  mkdirSync(datos);
  const puerto = await puertoLibre();
  const base = "http://127.0.0.1:" + puerto;
  const clave = "clave-admin-camino-e2e";
  const servidor = lanzar(ejecutable, [], {
    ...entornoBase(),
    BRENVOLI_MODO: "servidor",
    PORT: String(puerto),
    DATA_DIR: datos,
    ADMIN_CLAVE: clave,
    SESSION_SECRET: "secreto-de-sesion-del-camino-e2e-0123456789",
    PEY_WEBHOOK_SECRET: SECRETO_WEBHOOK,
    COOKIE_SECURE: "false",
    PUBLIC_URL: base,
    CONCILIACION_MS: "3600000",
  });
  await esperarServidor(base, servidor);

  const contexto = await contextoNuevo(navegador);
  const errores = vigilarContexto(contexto);
  try {
    const road = await cobrarEnCaja(contexto, base, clave, "servidor-");
    // Pey: the customer paid; its signed webhook reaches the server.
    const pagado = await controlPey("/_control/pagar", {
      id: road.peyId, webhook: base + "/webhooks/pey", secreto: SECRETO_WEBHOOK,
    });
    assert.equal(pagado.webhook_status, 200, JSON.stringify(pagado));
    await verPagado(contexto, base, road, ESPERA_VIVO, "webhook firmado", "servidor-");
    // The reconciler's first pass is an hour away: the webhook found the payment.
    assert.equal(await consultasDelQr(road.peyId), 0);
    assert.deepEqual(errores, []);
  } catch (e) {
    e.message += "\n--- servidor ---\n" + servidor.texto.slice(-4000);
    throw e;
  } finally {
    await contexto.close();
    servidor.hijo.kill("SIGTERM");
  }
});

test("modo local: sin webhook, la conciliación confirma el pago", async () => {
  const datos = join(carpeta, "local");
  const puerto = await puertoLibre();
  const base = "http://127.0.0.1:" + puerto;
  const local = lanzar(ejecutable, ["--local", "--datos", datos, "--puerto", String(puerto), "--sin-navegador"],
    { ...entornoBase(), CONCILIACION_MS: "300" });
  await esperarServidor(base, local);
  // The administrator's password generated at the first start.
  const secretos = readFileSync(join(datos, "secretos.env"), "utf8");
  const clave = /^ADMIN_CLAVE=(.+)$/m.exec(secretos)?.[1]?.trim();
  assert.ok(clave, "sin ADMIN_CLAVE en secretos.env");
  assert.match(local.texto, new RegExp("http://127\\.0\\.0\\.1:" + puerto + "/entrar"));

  const contexto = await contextoNuevo(navegador);
  const errores = vigilarContexto(contexto);
  try {
    const road = await cobrarEnCaja(contexto, base, clave, "local-");
    // Pey: the customer paid, and nobody tells the server.
    const pagado = await controlPey("/_control/pagar", { id: road.peyId });
    assert.equal(pagado.webhook_status, undefined);
    await verPagado(contexto, base, road, ESPERA_CONCILIACION, "conciliación con pey", "local-");
    assert.deepEqual(errores, []);
  } catch (e) {
    e.message += "\n--- servidor local ---\n" + local.texto.slice(-4000);
    throw e;
  } finally {
    await contexto.close();
    local.hijo.kill("SIGTERM");
  }
});
