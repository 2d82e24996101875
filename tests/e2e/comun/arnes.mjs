// Shared set-up of the browser tests: the real executable in server mode on a
// free loopback port with a temporary data folder, headless Chromium, and a
// sign-in as the administrator (who may open every business) or as the owner of
// one business.
//
//   const a = await iniciar();            // in before()
//   const pagina = await a.paginaAdmin();  // signed in, errors collected in pagina.errores
//   const suya = await a.paginaDueno("hospital-san-rafael");  // an owner, in a browser context of its own
//   await a.detener();                     // in after()
//
// One browser per test file, one context per account. Pages run with reduced
// motion unless a test asks for movement (`movimiento: true`): the animated
// backgrounds keep a core busy per browser without a GPU. Screenshots are
// taken only when BRENVOLI_CAPTURAS=1 (`captura`), and of every open page
// when a test declared with this file's `test` fails.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { test as testNode } from "node:test";
import { chromium } from "playwright-core";

const aqui = dirname(fileURLToPath(import.meta.url));
export const raiz = resolve(aqui, "../../..");
export const salida = join(aqui, "..", "salida");
export const CLAVE = "clave-de-prueba-e2e";
export const ejecutable = resolve(raiz, process.env.BRENVOLI_EJECUTABLE || "build/brenvoli");
export const CAPTURAS = process.env.BRENVOLI_CAPTURAS === "1";

const SWITCHES = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// Browsers launched through this file, so that a failing test can show
// what each of their pages looked like.
const navegadores = new Set();

// Headless Debian Chromium with the switches this machine needs (its closed
// network refuses the background connections), plus `argumentos`, less
// those of playwright's own defaults named in `sinPredeterminados` (e.g.
// "--disable-back-forward-cache").
export async function lanzarNavegador(argumentos = [], { sinPredeterminados = [] } = {}) {
  const navegador = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [...SWITCHES, ...argumentos],
    ignoreDefaultArgs: sinPredeterminados,
  });
  navegadores.add(navegador);
  navegador.on("disconnected", () => navegadores.delete(navegador));
  return navegador;
}

// A context of `navegador` for one account; still unless `movimiento`. Each
// of its pages notes its live-event stream's states in window.__sse, from
// before any page script runs (see esperarFlujo). `tiempos` sets the pages'
// own waits (window.brenvoliTiempos, in milliseconds, read by the page
// scripts over their defaults), so that a test waits milliseconds where a
// shop waits seconds.
export async function contextoNuevo(navegador, { viewport = { width: 1280, height: 860 }, movimiento = false, tiempos = null } = {}) {
  const contexto = await navegador.newContext({ viewport, reducedMotion: movimiento ? "no-preference" : "reduce" });
  await contexto.addInitScript((t) => {
    window.__sse = [];
    document.addEventListener("brenvoli:sse", (e) => window.__sse.push(e.detail));
    if (t) window.brenvoliTiempos = t;
  }, tiempos);
  return contexto;
}

// An init script: the page notes every live event it is told of in
// window.__eventos.
export function anotarEventos() {
  window.__eventos = [];
  document.addEventListener("brenvoli:evento", (e) => window.__eventos.push(e.detail));
}

// Waits until the page's live-event stream has opened (`veces` times, to see
// it reopen), so that no event sent after this can be missed.
export async function esperarFlujo(pagina, { veces = 1, espera = 30_000 } = {}) {
  await pagina.waitForFunction((n) => window.__sse.filter((e) => e === "abierto").length >= n, veces, { timeout: espera });
}

// Stands in for the browser's EventSource so that a test can drop the
// connection as a network would (the page sees an error while the browser
// would retry) and let the browser's retry open a new one:
// `pagina.addInitScript(flujoCortable)`, then window.__flujo.cortar() and
// window.__flujo.reabrir() in the page.
export function flujoCortable() {
  const Real = window.EventSource;
  class Cortable {
    constructor(url) {
      this.url = url;
      this.oyentes = [];
      this.cortado = false;
      this.real = new Real(url);
      window.__flujo = this;
    }
    get readyState() { return this.cortado ? Real.CONNECTING : this.real.readyState; }
    addEventListener(tipo, fn) {
      this.oyentes.push([tipo, fn]);
      this.real.addEventListener(tipo, fn);
    }
    cortar() {
      this.real.close();
      this.cortado = true;
      for (const [tipo, fn] of this.oyentes) if (tipo === "error") fn(new Event("error"));
    }
    reabrir() {
      this.cortado = false;
      this.real = new Real(this.url);
      for (const [tipo, fn] of this.oyentes) this.real.addEventListener(tipo, fn);
    }
    close() { this.real.close(); }
  }
  Cortable.CONNECTING = Real.CONNECTING;
  Cortable.OPEN = Real.OPEN;
  Cortable.CLOSED = Real.CLOSED;
  window.EventSource = Cortable;
}

// Processor seconds that all of `navegador`'s processes (the browser, its
// renderers and the GPU process, where drawing without a GPU lands) spend
// during `ms` milliseconds, as the browser itself counts them.
export async function segundosDeCpu(navegador, ms = 10_000) {
  const cdp = await navegador.newBrowserCDPSession();
  const total = async () => (await cdp.send("SystemInfo.getProcessInfo")).processInfo.reduce((s, p) => s + p.cpuTime, 0);
  try {
    const antes = await total();
    await new Promise((r) => setTimeout(r, ms));
    return (await total()) - antes;
  } finally {
    await cdp.detach();
  }
}

// Makes `pagina`'s WebGL pass for one drawn by a graphics processor (this
// machine's is drawn in software), so that the landing page takes its 3D
// scene as on a device that has one.
export function fingirGpu(pagina) {
  return pagina.addInitScript(() => {
    const RENDERER = 0x9246;  // WEBGL_debug_renderer_info's UNMASKED_RENDERER_WEBGL
    for (const C of [window.WebGLRenderingContext, window.WebGL2RenderingContext]) {
      if (!C) continue;
      const leer = C.prototype.getParameter;
      C.prototype.getParameter = function (p) { return p === RENDERER ? "GPU de prueba" : leer.call(this, p); };
    }
    const contexto = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (tipo, opciones) {
      return contexto.call(this, tipo, opciones && { ...opciones, failIfMajorPerformanceCaveat: false });
    };
  });
}

// A screenshot to tests/e2e/salida/ when BRENVOLI_CAPTURAS=1; nothing otherwise.
// Answers the question the page asks in its own dialog (Brenvoli.confirmar):
// checks that it is one, announced as such, with `texto`, and presses its
// yes button `si` («Aceptar»), or its no button `no` («Cancelar») when
// `aceptar` is false.
export async function responder(pagina, texto, { aceptar = true, si = "Aceptar", no = "Cancelar" } = {}) {
  const dialogo = pagina.locator('dialog.pregunta[open][role="alertdialog"][aria-modal="true"]');
  await dialogo.waitFor();
  const etiqueta = await dialogo.getAttribute("aria-labelledby");
  assert.equal(await pagina.locator("#" + etiqueta).textContent(), texto);
  await dialogo.getByRole("button", { name: aceptar ? si : no, exact: true }).click();
  await dialogo.waitFor({ state: "detached" });
}

export async function captura(pagina, ruta, opciones = {}) {
  if (!CAPTURAS) return;
  await pagina.screenshot({ path: ruta.includes("/") ? ruta : join(salida, ruta), ...opciones });
}

// Every open page of this file's browsers, to salida/falla-<test>-<n>.png.
async function fotosDeFalla(nombre) {
  mkdirSync(salida, { recursive: true });
  const base = "falla-" + nombre.replace(/[^A-Za-z0-9_-]+/g, "_").slice(0, 60);
  let n = 0;
  for (const navegador of navegadores) {
    for (const contexto of navegador.contexts()) {
      for (const pagina of contexto.pages()) {
        try {
          await pagina.screenshot({ path: join(salida, base + "-" + ++n + ".png"), timeout: 5000 });
        } catch { /* a page that cannot be drawn any more shows nothing */ }
      }
    }
  }
  if (n) console.log("# capturas de la falla: " + join(salida, base) + "-*.png");
}

// node:test's test(), taking screenshots of the open pages when it fails.
export function test(nombre, ...resto) {
  const cuerpo = resto.pop();
  return testNode(nombre, ...resto, async (t) => {
    try {
      return await cuerpo(t);
    } catch (e) {
      await fotosDeFalla(nombre);
      throw e;
    }
  });
}

export function puertoLibre() {
  return new Promise((ok, mal) => {
    const s = createServer();
    s.unref();
    s.on("error", mal);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Collects console errors, uncaught exceptions and failed requests of a page.
export function vigilar(pagina) {
  const errores = [];
  pagina.on("console", (m) => {
    if (m.type() === "error") errores.push("console: " + m.text() + " @ " + JSON.stringify(m.location()));
  });
  pagina.on("pageerror", (e) => errores.push("pageerror: " + e.message));
  pagina.on("requestfailed", (r) => {
    const falla = r.failure();
    // A navigation that replaces a page cancels its pending requests.
    if (falla && !/ERR_ABORTED/.test(falla.errorText)) errores.push("requestfailed: " + r.url() + " " + falla.errorText);
  });
  return errores;
}

// A page's errors but one: a manifest fetch cut short by the test's next
// navigation is reported by the browser as a manifest syntax error.
export function erroresPropios(errores) {
  return errores.filter((e) => !/^console: Manifest: Line: 1, column: 1, Syntax error\./.test(e));
}

// A 1×1 grey PNG stands for every map tile: no request leaves the machine.
const TESELA = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCBd81ytgAAAABJRU5ErkJggg==", "base64");

// Answers the map's tile server from here; `alPedir` sees each tile asked.
export function teselasFalsas(contexto, alPedir = () => {}) {
  return contexto.route(/^https:\/\/tile\.openstreetmap\.org\//, (ruta) => {
    alPedir(ruta.request().url());
    return ruta.fulfill({ status: 200, contentType: "image/png", body: TESELA });
  });
}

// Starts the fake Pey built with the tests, accepting the key `llave`;
// resolves with the process, its address (it prints its port alone on its
// first line) and `pagar`, which has a customer pay the charge `peyId` and
// Pey post its webhook, signed with `secreto`, to `webhook`, checking that the
// server took it. The caller stops it with hijo.kill().
export function arrancarPeyFalso(llave) {
  const ruta = resolve(raiz, process.env.BRENVOLI_PEY_FALSO || join(dirname(ejecutable), "tests/pey_falso"));
  return new Promise((ok, mal) => {
    const hijo = spawn(ruta, ["--puerto", "0", "--llave", llave], { stdio: ["ignore", "pipe", "inherit"] });
    let leido = "";
    hijo.on("error", mal);
    hijo.on("exit", (c) => mal(new Error("pey_falso terminó con " + c)));
    hijo.stdout.on("data", (d) => {
      leido += d;
      const fin = leido.indexOf("\n");
      if (fin < 0) return;
      const url = "http://127.0.0.1:" + leido.slice(0, fin).trim();
      async function pagar(peyId, webhook, secreto) {
        const r = await fetch(url + "/_control/pagar", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ id: peyId, webhook, secreto }),
        });
        const pago = await r.json();
        assert.equal(pago.webhook_status, 200, JSON.stringify(pago));
        return pago;
      }
      ok({ hijo, url, pagar });
    });
  });
}

// True when process `pid` holds the socket listening on `puerto`. A free port
// handed to one test can be taken by another test's server before this one
// binds it; /salud would then answer from that other server.
export function escuchaElProceso(pid, puerto) {
  const inodos = new Set();
  for (const tabla of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let texto = "";
    try { texto = readFileSync(tabla, "utf8"); } catch { continue; }
    for (const linea of texto.split("\n").slice(1)) {
      const c = linea.trim().split(/\s+/);
      // c[1] local address:port in hex, c[3] the state (0A: listening), c[9] the inode.
      if (c.length > 9 && c[3] === "0A" && parseInt(c[1].split(":").pop(), 16) === puerto) inodos.add("socket:[" + c[9] + "]");
    }
  }
  if (!inodos.size) return false;
  let fds = [];
  try { fds = readdirSync("/proc/" + pid + "/fd"); } catch { return false; }
  return fds.some((fd) => {
    try { return inodos.has(readlinkSync("/proc/" + pid + "/fd/" + fd)); } catch { return false; }
  });
}

async function respondeSalud(base) {
  try {
    return (await fetch(base + "/salud")).ok;
  } catch {
    return false;  // not listening yet
  }
}

// Waits until `hijo` serves /salud on `puerto` (30 s at most). False when it
// ended because another process held the port (start it again elsewhere).
export async function esperarSalud(hijo, puerto, bitacora) {
  const base = "http://127.0.0.1:" + puerto;
  const limite = Date.now() + 30000;
  for (;;) {
    if (hijo.exitCode !== null) {
      if (await respondeSalud(base)) return false;
      throw new Error("el servidor terminó al arrancar:\n" + bitacora());
    }
    if ((await respondeSalud(base)) && escuchaElProceso(hijo.pid, puerto)) return true;
    if (Date.now() > limite) throw new Error("el servidor no respondió:\n" + bitacora());
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Starts the server (extra environment in `entorno`, or `entorno(port)` for
// values that name the port it listens on) and the browser.
// `argumentos` adds Chromium switches (a fake microphone, for one);
// `movimiento` lets the pages animate (a test of an animation).
// Signs `pagina` in through the sign-in form and waits until the server
// sends it on to `destino` (whatever waitForURL takes: an address, a pattern
// or a test).
export async function entrar(pagina, base, usuario, clave, destino, opciones = {}) {
  await pagina.goto(base + "/entrar");
  await pagina.fill('input[name="usuario"]', usuario);
  await pagina.fill('input[name="clave"]', clave);
  await Promise.all([pagina.waitForURL(destino, opciones), pagina.click('button[type="submit"]')]);
}

// New demo businesses named `nombres`, made from the signed-in `pagina`
// through the same form the home page posts.
export async function crearNegocios(pagina, nombres) {
  for (const nombre of nombres) {
    const estado = await pagina.evaluate(async (nombre) => {
      const csrf = document.querySelector('meta[name="csrf"]').content;
      const r = await fetch("/nueva?csrf=" + encodeURIComponent(csrf), {
        method: "POST", body: new URLSearchParams({ nombre, giro: "comercio" }), redirect: "manual",
      });
      return r.type === "opaqueredirect" ? 303 : r.status;
    }, nombre);
    assert.equal(estado, 303, nombre);
  }
}

export async function iniciar({ entorno = {}, viewport = { width: 1280, height: 860 }, argumentos = [], movimiento = false, tiempos = null } = {}) {
  mkdirSync(salida, { recursive: true });
  const carpeta = mkdtempSync(join(tmpdir(), "brenvoli-e2e-"));
  const datos = join(carpeta, "datos");
  mkdirSync(datos);
  const abriendo = lanzarNavegador(argumentos);
  let base, servidor, bitacora;
  const arrancar = async () => {
    for (let intento = 1; ; intento++) {
      const puerto = await puertoLibre();
      base = "http://127.0.0.1:" + puerto;
      bitacora = "";
      servidor = spawn(ejecutable, [], {
        env: {
          ...process.env,
          BRENVOLI_MODO: "servidor",
          PORT: String(puerto),
          DATA_DIR: datos,
          ADMIN_CLAVE: CLAVE,
          SESSION_SECRET: "e2e-secreto-de-sesion-de-al-menos-32-bytes",
          COOKIE_SECURE: "false",
          PUBLIC_URL: base,
          NO_COLOR: "1",
          ...(typeof entorno === "function" ? entorno(puerto) : entorno),
        },
        stdio: ["ignore", "pipe", "pipe"],
      });
      servidor.stdout.on("data", (d) => (bitacora += d));
      servidor.stderr.on("data", (d) => (bitacora += d));
      // Another test's server took the port first: again on another one.
      if ((await esperarSalud(servidor, puerto, () => bitacora)) || intento === 5) return;
    }
  };

  const [navegado, salud] = await Promise.allSettled([abriendo, arrancar()]);
  if (salud.status === "rejected" || navegado.status === "rejected") {
    if (navegado.status === "fulfilled") await navegado.value.close();
    servidor?.kill("SIGTERM");
    throw salud.reason || navegado.reason;
  }
  const navegador = navegado.value;
  // The administrator's pages share one context (one cookie); each owner
  // signs in from a context of its own.
  const contexto = await contextoNuevo(navegador, { viewport, movimiento, tiempos });

  return {
    base,
    datos,
    contexto,
    bitacora: () => bitacora,
    // What the sqlite3 shell prints for `sql` on the server's database.
    consultar: (sql) => execFileSync("sqlite3", [join(datos, "brenvoli.db"), sql], { encoding: "utf8" }).trim(),
    // A new page of the signed-in administrator; its errors in pagina.errores.
    async paginaAdmin() {
      const pagina = await contexto.newPage();
      pagina.errores = vigilar(pagina);
      await entrar(pagina, base, "admin", CLAVE, base + "/");
      return pagina;
    },
    // A new page signed in as the owner of business `org`, with the demo
    // password the server generated for it (read from its database).
    async paginaDueno(org) {
      const filas = execFileSync("sqlite3", ["-separator", "\t", join(datos, "brenvoli.db"),
        "SELECT org_id, usuario, clave_demo FROM usuarios WHERE rol = 'dueno' ORDER BY id"], { encoding: "utf8" });
      const fila = filas.split("\n").map((l) => l.split("\t")).find((c) => c[0] === org && c[2]);
      if (!fila) throw new Error("no hay dueño con clave demo para " + org);
      const propio = await contextoNuevo(navegador, { viewport, movimiento, tiempos });
      const pagina = await propio.newPage();
      pagina.errores = vigilar(pagina);
      await entrar(pagina, base, fila[1], fila[2], (u) => !u.pathname.startsWith("/entrar"));
      return pagina;
    },
    navegador,
    tiempos,
    async detener() {
      await navegador.close();
      servidor.kill("SIGTERM");
      rmSync(carpeta, { recursive: true, force: true });
    },
  };
}
