// The shop's network address over plain http: the page is no secure context,
// so the browser has no Web Locks, and the tabs still share one live stream.
// Eight businesses open, one tab each: every page loads at once and a
// request from any of them answers, though a browser keeps only six
// connections to one server over HTTP/1.1; each payment reaches the tab of
// its own business. When the tab holding the stream closes, or its script is
// held up, another takes it over and the payments still reach every tab.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso node tests/e2e/vivo_red.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { iniciar, arrancarPeyFalso, test, esperarFlujo, erroresPropios, vigilar, anotarEventos, entrar, CLAVE, crearNegocios } from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-vivo-red";
const SECRETO = "whsec_" + Buffer.from("secreto-de-webhooks-de-vivo-red-e2e").toString("base64");
// A name of the shop's network, as a phone or a second computer reaches the
// server: the browser resolves it to this machine.
const TIENDA = "caja.tienda.lan";
const NUEVOS = ["Taquería El Güero", "Estética Lupita", "Ferretería La Tuerca"];
const CARGA = 5_000;
const RESPUESTA = 5_000;
const ESPERA = 30_000;

let a, pey, base;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({
    entorno: (puerto) => ({
      PEY_BASE_URL: pey.url, PEY_API_KEY: LLAVE, PEY_WEBHOOK_SECRET: SECRETO, PUBLIC_URL: "http://" + TIENDA + ":" + puerto,
    }),
    argumentos: ["--host-resolver-rules=MAP " + TIENDA + " 127.0.0.1"],
  });
  base = a.base.replace("127.0.0.1", TIENDA);
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

test("ocho negocios en la dirección de la red sin https: cargan, responden y cada pago llega a su pestaña", async () => {
  const inicio = await a.contexto.newPage();
  inicio.errores = vigilar(inicio);
  await entrar(inicio, base, "admin", CLAVE, base + "/");
  assert.deepEqual(await inicio.evaluate(() => [window.isSecureContext, !!navigator.locks]), [false, false]);
  await crearNegocios(inicio, NUEVOS);
  await inicio.close();
  const negocios = a.consultar("SELECT id FROM orgs ORDER BY id").split("\n");
  assert.equal(negocios.length, 8, negocios.join(" "));

  const flujos = [];
  a.contexto.on("request", (r) => {
    if (new URL(r.url()).pathname.endsWith("/eventos")) flujos.push({ url: r.url(), pagina: r.frame().page() });
  });
  const pestanas = [];
  for (const org of negocios) {
    const p = await a.contexto.newPage();
    p.errores = vigilar(p);
    await p.addInitScript(anotarEventos);
    const r = await p.goto(base + "/o/" + org, { timeout: CARGA });
    assert.equal(r.status(), 200, org);
    pestanas.push(p);
  }
  await Promise.all(pestanas.map((p) => esperarFlujo(p, { espera: ESPERA })));
  // The shared stream, never one per business.
  for (const { url } of flujos) assert.equal(new URL(url).pathname, "/eventos", url);

  const cobros = [];
  for (const p of pestanas) {
    const { r, ms } = await p.evaluate(async () => {
      const t = performance.now();
      const r = await Brenvoli.post("/o/" + Brenvoli.org + "/cobros", { canal: "qr", monto_c: 15000, concepto: "Pago de " + Brenvoli.org });
      return { r, ms: performance.now() - t };
    });
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.ok(ms < RESPUESTA, "el cobro tardó " + Math.round(ms) + " ms");
    cobros.push(r.id);
  }
  for (const id of cobros) {
    const peyId = a.consultar("SELECT pey_id FROM cobros WHERE id = '" + id + "'");
    await pey.pagar(peyId, a.base + "/webhooks/pey", SECRETO);
  }
  await Promise.all(pestanas.map((p, i) => p.waitForFunction(
    (id) => window.__eventos.some((e) => e.tipo === "pago" && e.cobro_id === id), cobros[i], { timeout: ESPERA })));
  // The holder goes, then the next one's script is held up: each time
  // another tab takes over and the payments still arrive.
  const pagar = async (p) => {
    const r = await p.evaluate(() => Brenvoli.post("/o/" + Brenvoli.org + "/cobros", { canal: "qr", monto_c: 5000, concepto: "Relevo" }));
    assert.equal(r.ok, true, JSON.stringify(r));
    await pey.pagar(a.consultar("SELECT pey_id FROM cobros WHERE id = '" + r.id + "'"), a.base + "/webhooks/pey", SECRETO);
    return r.id;
  };
  const reabierto = (resto) => Promise.all(resto.map((p) => p.waitForFunction(() => {
    const caida = window.__sse.lastIndexOf("reconectando");
    return caida >= 0 && window.__sse.indexOf("abierto", caida) > caida;
  }, null, { timeout: ESPERA, polling: 100 })));
  let vivas = pestanas.slice();
  for (const como of ["cierra", "detiene"]) {
    const titular = flujos[flujos.length - 1].pagina;
    vivas = vivas.filter((p) => p !== titular);
    await Promise.all(vivas.map((p) => p.evaluate(() => { window.__sse = []; })));
    if (como === "cierra") {
      await titular.close();
    } else {
      titular.on("dialog", () => {});
      await titular.evaluate(() => { setTimeout(() => window.alert("detenida"), 0); });
      await titular.waitForEvent("dialog");
    }
    await reabierto(vivas);
    const id = await pagar(vivas[0]);
    await vivas[0].waitForFunction((id) => window.__eventos.some((e) => e.tipo === "pago" && e.cobro_id === id), id,
      { timeout: ESPERA });
  }

  for (const [i, p] of pestanas.entries()) {
    if (!vivas.includes(p)) continue;
    const ajenos = await p.evaluate((org) => window.__eventos.filter((e) => e.org_id !== org).length, negocios[i]);
    assert.equal(ajenos, 0, negocios[i]);
    assert.deepEqual(erroresPropios(p.errores), [], p.url());
  }
});
