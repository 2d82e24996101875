// Shared set-up of the browser tests: the real executable in server mode on a
// free loopback port with a temporary data folder, headless Chromium, and a
// sign-in as the administrator (who may open every business) or as the owner of
// one business.
//
//   const a = await iniciar();            // in before()
//   const pagina = await a.paginaAdmin();  // signed in, errors collected in pagina.errores
//   const suya = await a.paginaDueno("hospital-san-rafael");  // an owner, in a browser context of its own
//   await a.detener();                     // in after()
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const aqui = dirname(fileURLToPath(import.meta.url));
export const raiz = resolve(aqui, "../../..");
export const salida = join(aqui, "..", "salida");
export const CLAVE = "clave-de-prueba-e2e";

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
// resolves with the process and its address (it prints its port alone on its
// first line). The caller stops it with hijo.kill().
export function arrancarPeyFalso(llave) {
  const ejecutable = resolve(raiz, process.env.BRENVOLI_EJECUTABLE || "build/brenvoli");
  const ruta = resolve(raiz, process.env.BRENVOLI_PEY_FALSO || join(dirname(ejecutable), "tests/pey_falso"));
  return new Promise((ok, mal) => {
    const hijo = spawn(ruta, ["--puerto", "0", "--llave", llave], { stdio: ["ignore", "pipe", "inherit"] });
    let leido = "";
    hijo.on("error", mal);
    hijo.on("exit", (c) => mal(new Error("pey_falso terminó con " + c)));
    hijo.stdout.on("data", (d) => {
      leido += d;
      const fin = leido.indexOf("\n");
      if (fin >= 0) ok({ hijo, url: "http://127.0.0.1:" + leido.slice(0, fin).trim() });
    });
  });
}

// Starts the server (extra environment in `entorno`) and the browser.
// `argumentos` adds Chromium switches (a fake microphone, for one).
export async function iniciar({ entorno = {}, viewport = { width: 1280, height: 860 }, argumentos = [] } = {}) {
  mkdirSync(salida, { recursive: true });
  const carpeta = mkdtempSync(join(tmpdir(), "brenvoli-e2e-"));
  const datos = join(carpeta, "datos");
  mkdirSync(datos);
  const puerto = await puertoLibre();
  const base = "http://127.0.0.1:" + puerto;
  const ejecutable = resolve(raiz, process.env.BRENVOLI_EJECUTABLE || "build/brenvoli");
  let bitacora = "";
  const servidor = spawn(ejecutable, [], {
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
      ...entorno,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  servidor.stdout.on("data", (d) => (bitacora += d));
  servidor.stderr.on("data", (d) => (bitacora += d));

  const limite = Date.now() + 30000;
  for (;;) {
    try {
      if ((await fetch(base + "/salud")).ok) break;
    } catch { /* not listening yet */ }
    if (Date.now() > limite) throw new Error("el servidor no respondió:\n" + bitacora);
    await new Promise((r) => setTimeout(r, 100));
  }

  const contexto = await chromium.launchPersistentContext(join(carpeta, "perfil"), {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    viewport,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      ...argumentos,
    ],
  });

  // Owners sign in from contexts of their own, so the administrator's pages
  // keep their cookie; the browser for them starts on the first owner page.
  let navegadorDuenos = null;

  return {
    base,
    datos,
    contexto,
    bitacora: () => bitacora,
    // A new page of the signed-in administrator; its errors in pagina.errores.
    async paginaAdmin() {
      const pagina = await contexto.newPage();
      pagina.errores = vigilar(pagina);
      await pagina.goto(base + "/entrar");
      await pagina.fill('input[name="usuario"]', "admin");
      await pagina.fill('input[name="clave"]', CLAVE);
      await Promise.all([pagina.waitForURL(base + "/"), pagina.click('button[type="submit"]')]);
      return pagina;
    },
    // A new page signed in as the owner of business `org`, with the demo
    // password the server generated for it (read from its database).
    async paginaDueno(org) {
      const filas = execFileSync("sqlite3", ["-separator", "\t", join(datos, "brenvoli.db"),
        "SELECT org_id, usuario, clave_demo FROM usuarios WHERE rol = 'dueno' ORDER BY id"], { encoding: "utf8" });
      const fila = filas.split("\n").map((l) => l.split("\t")).find((c) => c[0] === org && c[2]);
      if (!fila) throw new Error("no hay dueño con clave demo para " + org);
      if (!navegadorDuenos) {
        navegadorDuenos = await chromium.launch({
          executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
          headless: true,
          args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", ...argumentos],
        });
      }
      const propio = await navegadorDuenos.newContext({ viewport });
      const pagina = await propio.newPage();
      pagina.errores = vigilar(pagina);
      await pagina.goto(base + "/entrar");
      await pagina.fill('input[name="usuario"]', fila[1]);
      await pagina.fill('input[name="clave"]', fila[2]);
      await Promise.all([
        pagina.waitForURL((u) => !u.pathname.startsWith("/entrar")),
        pagina.click('button[type="submit"]'),
      ]);
      return pagina;
    },
    async detener() {
      await navegadorDuenos?.close();
      await contexto.close();
      servidor.kill("SIGTERM");
      rmSync(carpeta, { recursive: true, force: true });
    },
  };
}
