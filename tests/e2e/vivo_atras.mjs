// A page brought back with Back shows the business as it is now: the till,
// beside the dashboard that holds the live stream, goes to another page
// while its charge is paid, and Back brings it again, restored from the
// browser's back/forward cache (which playwright turns off unless asked) or,
// with that cache off, drawn again.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso node tests/e2e/vivo_atras.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import {
  iniciar, arrancarPeyFalso, test, esperarFlujo, erroresPropios, vigilar, anotarEventos, lanzarNavegador, contextoNuevo,
  entrar, CLAVE,
} from "./comun/arnes.mjs";

const LLAVE = "llave-e2e-vivo-atras";
const SECRETO = "whsec_" + Buffer.from("secreto-de-webhooks-de-vivo-atras-e2e").toString("base64");
const ORG = "cocina-dona-chela";
// Back must show the payment this soon, far less than any wait of the live
// connection's.
const PRONTO = 5_000;

let pey, a;

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  a = await iniciar({ entorno: { PEY_API_KEY: LLAVE, PEY_BASE_URL: pey.url, PEY_WEBHOOK_SECRET: SECRETO } });
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

// An init script: the page notes whether it came back from the back/forward cache.
function anotarVuelta() {
  window.__restaurada = false;
  addEventListener("pageshow", (e) => { if (e.persisted) window.__restaurada = true; });
}

for (const conCache of [true, false]) {
  const nombre = conCache ? "de la caché de ida y vuelta" : "dibujada de nuevo";
  test("la caja traída con Atrás muestra pagado el cobro pagado mientras no estaba, " + nombre, async () => {
    const navegador = conCache ? await lanzarNavegador([], { sinPredeterminados: ["--disable-back-forward-cache"] }) : a.navegador;
    const contexto = await contextoNuevo(navegador);
    try {
      await contexto.addInitScript(anotarEventos);
      await contexto.addInitScript(anotarVuelta);
      const tablero = await contexto.newPage();
      tablero.errores = vigilar(tablero);
      await entrar(tablero, a.base, "admin", CLAVE, a.base + "/");
      await tablero.goto(a.base + "/o/" + ORG);
      await esperarFlujo(tablero);
      const r = await tablero.evaluate((org) => Brenvoli.post("/o/" + org + "/cobros", { canal: "qr", monto_c: 4500, concepto: "Mientras no estaba" }), ORG);
      assert.equal(r.ok, true, JSON.stringify(r));

      // The till lists the charge unpaid; the dashboard holds the stream.
      const caja = await contexto.newPage();
      caja.errores = vigilar(caja);
      await caja.goto(a.base + "/o/" + ORG + "/caja");
      await esperarFlujo(caja);
      const fila = caja.locator(`#caja-cobros tr[data-cobro="${r.id}"] .estado`);
      await fila.and(caja.locator(":not(.pagado)")).waitFor();

      await caja.goto(a.base + "/o/" + ORG + "/estilo");
      await pey.pagar(a.consultar("SELECT pey_id FROM cobros WHERE id = '" + r.id + "'"), a.base + "/webhooks/pey", SECRETO);
      await tablero.waitForFunction((id) => window.__eventos.some((e) => e.tipo === "pago" && e.cobro_id === id), r.id);
      // A page restored from that cache fires no load event.
      await caja.goBack({ waitUntil: "commit" });
      await fila.and(caja.locator(".pagado")).waitFor({ timeout: PRONTO });
      assert.equal(await caja.evaluate(() => window.__restaurada), conCache);

      for (const p of [tablero, caja]) assert.deepEqual(erroresPropios(p.errores), [], p.url());
    } finally {
      await contexto.close();
      if (conCache) await navegador.close();
    }
  });
}
