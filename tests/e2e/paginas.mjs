// Every page the program serves, as a visitor, a business owner and the
// administrator, on a phone (390×844) and a desktop (1280×800): nothing runs
// off the side of the screen or is cut, no button label runs past its
// button, axe-core finds no WCAG 2.1 AA violation (checked on the phone), and
// no page logs an error or loses a request. Pages are found by following the
// links each page offers (the businesses' navigation, their lists, the public
// pages), so module pages join the sweep as they land.
// Also measures what the landing page moves over the network.
// With BRENVOLI_CAPTURAS=1, screenshots go to tests/e2e/salida/paginas/.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso \
//     node tests/e2e/paginas.mjs
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { medirDesbordes, fallasDeDesbordes, revisarAxe, asentar } from "./comun/revisar.mjs";
import { recorrer } from "./comun/recorrer.mjs";
import { CLAVE, contextoNuevo, entrar, iniciar, salida, teselasFalsas, vigilar, arrancarPeyFalso, test, captura, fingirGpu } from "./comun/arnes.mjs";

const fotos = join(salida, "paginas");
const LLAVE = "llave-e2e-paginas";
const TAMANOS = [
  { nombre: "telefono", width: 390, height: 844 },
  { nombre: "escritorio", width: 1280, height: 800 },
];
// A loaded two-core machine is slow: waits are on conditions, with room.
const ESPERA = 30_000;

let a, peyFalso, peyUrl, descargas;

before(async () => {
  rmSync(fotos, { recursive: true, force: true });
  mkdirSync(fotos, { recursive: true });
  descargas = mkdtempSync(join(tmpdir(), "brenvoli-e2e-descargas-"));
  for (const nombre of ["brenvoli-linux-x64", "brenvoli-linux-arm64", "brenvoli-windows-x64.exe", "brenvoli-android.apk", "notas-de-la-version.txt"]) {
    writeFileSync(join(descargas, nombre), Buffer.alloc(4096, 1));
  }
  ({ hijo: peyFalso, url: peyUrl } = await arrancarPeyFalso(LLAVE));
  a = await iniciar({
    entorno: { PEY_BASE_URL: peyUrl, PEY_API_KEY: LLAVE, DESCARGAS_DIR: descargas },
    viewport: { width: 1280, height: 800 },
  });
  await teselasFalsas(a.contexto);
});

after(async () => {
  if (a) await a.detener();
  if (peyFalso) peyFalso.kill("SIGTERM");
  if (descargas) rmSync(descargas, { recursive: true, force: true });
});

// ---- What one page must satisfy ----

function nombreFoto(rol, ruta, tamano) {
  const limpio = ruta.replace(/^\/+/, "").replace(/[^A-Za-z0-9_-]+/g, "_") || "portada";
  return join(fotos, rol + "-" + limpio + "-" + tamano + ".png");
}

// Visits one address at both sizes and returns what went wrong, one line each.
// A section whose module is not built yet answers 404 (or 405 while only its
// other methods are): it is listed apart.
async function revisarPagina(pagina, rol, ruta, ausentes) {
  const fallas = [];
  const previa = await pagina.request.get(a.base + ruta, { timeout: ESPERA });
  if (previa.status() === 404 || previa.status() === 405) {
    ausentes.add(ruta);
    return fallas;
  }
  if (previa.status() !== 200) return [ruta + ": estado " + previa.status()];
  if (!(previa.headers()["content-type"] || "").startsWith("text/html")) return fallas;
  for (const t of TAMANOS) {
    await pagina.setViewportSize({ width: t.width, height: t.height });
    pagina.errores.length = 0;
    const r = await pagina.goto(a.base + ruta, { waitUntil: "load", timeout: ESPERA });
    if (!r || r.status() !== 200) {
      fallas.push(ruta + " @" + t.width + ": estado " + (r && r.status()));
      continue;
    }
    await asentar(pagina);
    const d = await pagina.evaluate(medirDesbordes);
    fallas.push(...fallasDeDesbordes(d, ruta + " @" + t.width + ": "));
    if (t.width >= 1280) for (const c of d.deslizan) fallas.push(ruta + " @" + t.width + ": hay que desplazar de lado " + c);
    // axe once per page kind, at the first size; the layout rules at both.
    if (t === TAMANOS[0]) for (const v of await revisarAxe(pagina)) fallas.push(ruta + " @" + t.width + ": axe " + v);
    await captura(pagina, nombreFoto(rol, ruta, t.nombre), { fullPage: true });
    for (const e of pagina.errores) fallas.push(ruta + " @" + t.width + ": " + e);
  }
  return fallas;
}

// One value read straight from the server's database (the owners' demo
// passwords, a charge that never reached Pey).
function sql(consulta) {
  return execFileSync("sqlite3", [join(a.datos, "brenvoli.db"), consulta]).toString().trim();
}

// Tabs of one account: in `contexto`, or in a new one (its tiles answered here).
async function pestanas(n, contexto) {
  if (!contexto) {
    contexto = await contextoNuevo(a.navegador, { viewport: { width: 1280, height: 800 } });
    await teselasFalsas(contexto);
  }
  const paginas = [];
  for (let i = 0; i < n; i++) {
    const pagina = await contexto.newPage();
    pagina.errores = vigilar(pagina);
    paginas.push(pagina);
  }
  return paginas;
}

// A charge of the business made as its till does; the fake Pey fails the
// creation when `fallar` is set, which leaves a charge in state "error".
async function cobrar(pagina, org, fallar) {
  if (fallar) {
    const r = await fetch(peyUrl + "/_control/fallar", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ modo: "estado", veces: 1, status: 500 }),
    });
    assert.equal(r.status, 200);
  }
  const c = await pagina.evaluate((org) =>
    Brenvoli.post("/o/" + encodeURIComponent(org) + "/cobros", { canal: "qr", monto_c: 15000, concepto: "Consulta de prueba" }), org);
  return c;
}

test("la portada se carga comprimida: lo que mueve por la red, medido", async () => {
  const pagina = await a.contexto.newPage();
  const errores = vigilar(pagina);
  const cdp = await a.contexto.newCDPSession(pagina);
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  await cdp.send("Network.setBypassServiceWorker", { bypass: true });
  let total = 0;
  const codificacion = new Map();
  cdp.on("Network.responseReceived", (e) => {
    const h = Object.fromEntries(Object.entries(e.response.headers).map(([k, v]) => [k.toLowerCase(), v]));
    codificacion.set(new URL(e.response.url).pathname, h["content-encoding"] || "");
  });
  cdp.on("Network.loadingFinished", (e) => { total += e.encodedDataLength; });
  // The scene is what is measured: it loads only where motion is welcome,
  // and where a graphics processor draws it.
  await pagina.emulateMedia({ reducedMotion: "no-preference" });
  await fingirGpu(pagina);
  await pagina.goto(a.base + "/", { waitUntil: "load" });
  // The 3D scene loads its library after the page: wait for it.
  await pagina.waitForFunction(() => performance.getEntriesByType("resource").some((r) => r.name.includes("three.module")), null, { timeout: ESPERA });
  await pagina.waitForLoadState("networkidle");
  console.log("# portada: " + Math.round(total / 1024) + " KiB transferidos en total");
  assert.match(codificacion.get("/static/vendor/three/three.module.min.js") || "", /^(br|gzip)$/);
  assert.ok(total < 400 * 1024, "la portada movió " + total + " bytes");
  assert.deepEqual(errores, []);

  // What the browser decoded is the file itself, in either coding.
  const ruta = a.base + "/static/vendor/three/three.module.min.js";
  const plano = await (await fetch(ruta, { headers: { "Accept-Encoding": "identity" } })).text();
  for (const cod of ["gzip", "br"]) {
    const r = await fetch(ruta, { headers: { "Accept-Encoding": cod } });
    assert.equal(r.headers.get("content-encoding"), cod);
    assert.equal(r.headers.get("vary"), "Accept-Encoding");
    assert.equal(await r.text(), plano, cod);
  }
  await pagina.close();
});

test("cada página, como visitante, dueño y administrador, a 390 y 1280 px", async () => {
  const ausentes = new Set();
  const [pagina, ...otrasAdmin] = await pestanas(3, a.contexto);

  // Administrator: every business, and one charge of each kind to reach the
  // charge pages (pending, and one Pey refused to create).
  await entrar(pagina, a.base, "admin", CLAVE, a.base + "/", { timeout: ESPERA });
  const negocios = await pagina.evaluate(() => [...document.querySelectorAll("a.org-tarjeta")].map((e) => new URL(e.href).pathname));
  assert.ok(negocios.length >= 4, JSON.stringify(negocios));
  const org = negocios[0].split("/")[2];
  const pendiente = await cobrar(pagina, org, false);
  assert.equal(pendiente.ok, true, JSON.stringify(pendiente));
  const fallido = await cobrar(pagina, org, true);
  assert.notEqual(fallido.ok, true, JSON.stringify(fallido));
  const fallidoId = sql("SELECT id FROM cobros WHERE estado = 'error' ORDER BY creado DESC LIMIT 1");
  assert.ok(fallidoId, "no quedó el cobro fallido");
  const cobros = [pendiente.id, fallidoId];
  const extra = cobros.flatMap((id) => ["/o/" + org + "/cobros/" + id, "/pantalla/" + id, "/pagado/" + id]);

  // An owner: its own business's pages, each seen as the owner sees it.
  const cuenta = sql("SELECT usuario || '|' || clave_demo FROM usuarios WHERE rol = 'dueno' AND org_id = '" +
    org.replace(/[^A-Za-z0-9_-]/g, "") + "' LIMIT 1");
  const [usuario, clave] = cuenta.split("|");
  assert.ok(usuario && clave, "sin cuenta de dueño para " + org);
  const delDueno = await pestanas(2);
  await entrar(delDueno[0], a.base, usuario, clave, new RegExp("/o/" + org + "$"), { timeout: ESPERA });

  // The three accounts' sweeps run side by side, each in its own context.
  const [admin, dueno, visitante] = await Promise.all([
    recorrer([pagina, ...otrasAdmin], a.base, { semillas: ["/", "/accesos", ...negocios], dentro: (r) => r !== "/entrar",
      revisar: (p, r) => revisarPagina(p, "admin", r, ausentes), propias: extra }),
    recorrer(delDueno, a.base, { semillas: ["/o/" + org], dentro: (r) => r.startsWith("/o/" + org),
      revisar: (p, r) => revisarPagina(p, "dueno", r, ausentes) }),
    // Visitor: the public pages and what they link to.
    recorrer(await pestanas(1), a.base, { semillas: ["/", "/entrar", "/descargas", "/sin-conexion"], dentro: (r) => !r.startsWith("/o/"),
      revisar: (p, r) => revisarPagina(p, "visitante", r, ausentes), propias: cobros.map((id) => "/pagado/" + id) }),
  ]);

  console.log("# visitadas: admin " + admin.visitadas.length + ", dueño " + dueno.visitadas.length +
    ", visitante " + visitante.visitadas.length);
  for (const r of [...admin.visitadas, ...dueno.visitadas, ...visitante.visitadas]) console.log("#   " + r);
  console.log("# sin construir (404/405): " + [...ausentes].join(" "));
  assert.deepEqual([...admin.fallas, ...dueno.fallas, ...visitante.fallas], []);
});
