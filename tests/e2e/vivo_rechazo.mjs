// The browser's one live stream cut off by no stale or crashed tab: the owner
// of the restaurant signs in beside the administrator's tabs of businesses
// the owner may not see, and the owner's tabs get their payments while those
// tabs say why they hear nothing; signed out and refused for a while, the
// first page signed in again hears at once; a tab of another business
// crashes without its goodbye, and it leaves the stream's set while the
// others go on.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso node tests/e2e/vivo_rechazo.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import {
  iniciar, arrancarPeyFalso, test, esperarFlujo, erroresPropios, vigilar, anotarEventos, contextoNuevo, entrar, CLAVE,
} from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-vivo-rechazo";
const SECRETO = "whsec_" + Buffer.from("secreto-de-webhooks-de-vivo-rechazo-e2e").toString("base64");
const ORG = "cocina-dona-chela";
const ESPERA = 30_000;

let pey, a, ajenos;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({ entorno: { PEY_API_KEY: LLAVE, PEY_BASE_URL: pey.url, PEY_WEBHOOK_SECRET: SECRETO } });
  ajenos = a.consultar("SELECT id FROM orgs WHERE id <> '" + ORG + "' ORDER BY id LIMIT 2").split("\n");
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

// A charge of the restaurant made from `pagina`, paid by the customer; its id.
async function cobrarYPagar(pagina, concepto) {
  const r = await pagina.evaluate(({ org, concepto }) =>
    Brenvoli.post("/o/" + org + "/cobros", { canal: "qr", monto_c: 9900, concepto }), { org: ORG, concepto });
  assert.equal(r.ok, true, JSON.stringify(r));
  const peyId = a.consultar("SELECT pey_id FROM cobros WHERE id = '" + r.id + "'");
  await pey.pagar(peyId, a.base + "/webhooks/pey", SECRETO);
  return r.id;
}

function esperarPago(pestanas, id) {
  return Promise.all(pestanas.map((p) => p.waitForFunction(
    (id) => window.__eventos.some((e) => e.tipo === "pago" && e.cobro_id === id), id, { timeout: ESPERA, polling: 100 })));
}

async function abrir(contexto, ruta) {
  const p = await contexto.newPage();
  p.errores = vigilar(p);
  const r = await p.goto(a.base + ruta);
  assert.equal(r.status(), 200, ruta);
  return p;
}

const chipVivo = (p) => p.locator(".chip.vivo").textContent();

test("el dueño entra junto a pestañas viejas de negocios que no ve, y sus pestañas reciben los pagos", async () => {
  await a.contexto.addInitScript(anotarEventos);
  const inicio = await a.paginaAdmin();
  await inicio.goto(a.base + "/o/" + ORG);
  const viejas = [];
  for (const org of ajenos) viejas.push(await abrir(a.contexto, "/o/" + org));
  await Promise.all([inicio, ...viejas].map((p) => esperarFlujo(p)));

  // The owner signs in on this browser from the restaurant's tab; the
  // administrator's other tabs stay open.
  const [usuario, clave] = a.consultar(
    "SELECT usuario || char(9) || clave_demo FROM usuarios WHERE rol = 'dueno' AND org_id = '" + ORG + "' ORDER BY id LIMIT 1").split("\t");
  await entrar(inicio, a.base, usuario, clave, (u) => u.pathname === "/o/" + ORG);
  const caja = await abrir(a.contexto, "/o/" + ORG + "/caja");
  await Promise.all([inicio, caja].map((p) => esperarFlujo(p, { espera: ESPERA })));

  const id = await cobrarYPagar(caja, "Con pestañas viejas abiertas");
  await esperarPago([inicio, caja], id);
  for (const p of viejas) {
    await p.locator(".chip.vivo.detenido").waitFor({ timeout: ESPERA });
    assert.equal(await chipVivo(p), "sin avisos en vivo: tu sesión no puede ver este negocio", p.url());
    assert.equal(await p.evaluate(() => window.__sse[window.__sse.length - 1]), "cerrado", p.url());
    assert.equal(await p.evaluate(() => window.__eventos.filter((e) => e.tipo === "pago").length), 0, p.url());
  }
  assert.equal(await chipVivo(caja), "se actualizan solos");
  assert.equal(await chipVivo(inicio), "escuchando pey");

  for (const p of [inicio, caja]) assert.deepEqual(erroresPropios(p.errores), [], p.url());
  for (const p of [inicio, caja, ...viejas]) await p.close();
});

test("tras salir y esperar, la caja del dueño que entra oye el pago al momento", async () => {
  // The pauses after refusals set short, so that they reach their longest
  // soon; a page signed in anew must not wait for them.
  const contexto = await contextoNuevo(a.navegador, { tiempos: { esperaBase: 100, esperaTope: 4000, dejar: 300 } });
  await contexto.addInitScript(anotarEventos);
  let rechazos = 0;
  let alRechazo = () => {};
  contexto.on("response", (r) => {
    if (new URL(r.url()).pathname !== "/eventos" || r.status() === 200) return;
    rechazos += 1;
    alRechazo();
  });
  const inicio = await contexto.newPage();
  inicio.errores = vigilar(inicio);
  await entrar(inicio, a.base, "admin", CLAVE, a.base + "/");
  await inicio.goto(a.base + "/o/" + ORG);
  const viejas = [];
  for (const org of ajenos) viejas.push(await abrir(contexto, "/o/" + org));
  await Promise.all([inicio, ...viejas].map((p) => esperarFlujo(p)));

  // «Salir» in the restaurant's tab; the other tabs' stream is refused, again and again.
  await inicio.goto(a.base + "/salir");
  await new Promise((listo) => {
    alRechazo = () => { if (rechazos >= 5) listo(); };
    alRechazo();
  });
  const [usuario, clave] = a.consultar(
    "SELECT usuario || char(9) || clave_demo FROM usuarios WHERE rol = 'dueno' AND org_id = '" + ORG + "' ORDER BY id LIMIT 1").split("\t");
  await entrar(inicio, a.base, usuario, clave, (u) => u.pathname === "/o/" + ORG);
  const abierta = Date.now();
  const caja = await abrir(contexto, "/o/" + ORG + "/caja");
  const id = await cobrarYPagar(caja, "Recién entrado");
  await caja.locator(`#caja-cobros tr[data-cobro="${id}"] .estado.pagado`).waitFor({ timeout: ESPERA });
  const tardo = Date.now() - abierta;
  // The next retry after five refusals would come 32 s later: a payment seen
  // well before it was not waiting for it, even on a busy machine.
  assert.ok(tardo < 15_000, "la caja mostró el pago a los " + tardo + " ms");

  for (const p of [inicio, caja]) assert.deepEqual(erroresPropios(p.errores), [], p.url());
  await contexto.close();
});

test("una pestaña de otro negocio se cae sin despedirse: deja el flujo y las demás siguen recibiendo", async () => {
  const contexto = await contextoNuevo(a.navegador);
  await contexto.addInitScript(anotarEventos);
  const flujos = [];
  contexto.on("request", (r) => {
    const url = new URL(r.url());
    if (url.pathname === "/eventos") flujos.push(url.searchParams.get("negocios").split(","));
  });
  const tablero = await contexto.newPage();
  tablero.errores = vigilar(tablero);
  await entrar(tablero, a.base, "admin", CLAVE, a.base + "/");
  await tablero.goto(a.base + "/o/" + ORG);
  const caja = await abrir(contexto, "/o/" + ORG + "/caja");
  const ajena = await abrir(contexto, "/o/" + ajenos[0]);
  await Promise.all([tablero, caja, ajena].map((p) => esperarFlujo(p)));
  assert.ok(flujos[flujos.length - 1].includes(ajenos[0]), JSON.stringify(flujos));

  // Its renderer dies: no goodbye reaches the other tabs.
  const abiertos = () => tablero.evaluate(() => window.__sse.filter((e) => e === "abierto").length);
  const antes = await abiertos();
  const cdp = await contexto.newCDPSession(ajena);
  const caida = ajena.waitForEvent("crash");
  cdp.send("Page.crash").catch(() => {});
  await caida;
  const desde = Date.now();
  const pedidos = flujos.length;
  await tablero.waitForFunction((n) => window.__sse.filter((e) => e === "abierto").length > n, antes,
    { timeout: 30_000, polling: 200 });
  const tardo = Date.now() - desde;
  assert.ok(flujos.length > pedidos && !flujos[flujos.length - 1].includes(ajenos[0]), JSON.stringify(flujos));
  assert.deepEqual(flujos[flujos.length - 1], [ORG]);
  assert.ok(tardo < 25_000, "la pestaña caída dejó el flujo a los " + tardo + " ms");

  await esperarPago([tablero, caja], await cobrarYPagar(caja, "Tras la caída"));
  for (const p of [tablero, caja]) assert.deepEqual(erroresPropios(p.errores), [], p.url());
  await contexto.close();
});
