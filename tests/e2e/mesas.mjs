// The restaurant tables in a real browser: a table opened from another
// browser shows up on the open board by itself, the order page redraws its
// ticket from the reply of every dish change, and a bill split in three QR
// parts paid at the fake Pey frees its table on the open board. Screenshots
// go to tests/e2e/salida/.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { iniciar, salida, vigilar, CLAVE, arrancarPeyFalso, test, captura, contextoNuevo, entrar, esperarFlujo, responder } from "./comun/arnes.mjs";

const ORG = "cocina-dona-chela";
const LLAVE = "llave-e2e-mesas";
const SECRETO = "whsec_" + Buffer.from("secreto-de-webhooks-de-mesas-e2e").toString("base64");
let a, pey, peyUrl;

const pagarEnPey = (peyId) => pey.pagar(peyId, a.base + "/webhooks/pey", SECRETO);

before(async () => {
  pey = await arrancarPeyFalso(LLAVE);
  peyUrl = pey.url;
  a = await iniciar({
    entorno: { PEY_API_KEY: LLAVE, PEY_BASE_URL: peyUrl, PEY_WEBHOOK_SECRET: SECRETO, TOPE_DEMO: "100000" },
  });
});

after(async () => {
  if (a) await a.detener();
  if (pey) pey.hijo.kill("SIGTERM");
});

async function paginaDeAdmin(contexto) {
  const pagina = await contexto.newPage();
  pagina.errores = vigilar(pagina);
  await entrar(pagina, a.base, "admin", CLAVE, a.base + "/");
  await pagina.waitForLoadState("networkidle");
  return pagina;
}

// Opens `mesa` from the board without a waiter and adds one order of
// enchiladas ($145.00), as a waiter does.
async function abrirConEnchiladas(mesero, mesa) {
  await mesero.goto(a.base + "/o/" + ORG + "/mesas");
  const ruta = await mesero.locator('.mesa-tarjeta[data-nombre="' + mesa + '"]').getAttribute("href");
  await mesero.goto(a.base + ruta);
  await Promise.all([mesero.waitForURL(a.base + ruta), mesero.getByRole("button", { name: "Sin asignar" }).click()]);
  await mesero.locator(".plato", { hasText: "Enchiladas suizas" }).click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$145.00");
}

// Asks the whole bill of the page's order by QR at `pct` %; the server's answer.
function pedirCuenta(mesero, pct) {
  return mesero.evaluate(async (pct) => {
    const id = JSON.parse(document.getElementById("cuenta-datos").textContent).id;
    const org = document.getElementById("comanda").dataset.org;
    return Brenvoli.post("/o/" + org + "/mesas/comandas/" + id + "/cobro", { canal: "qr", propina_pct: pct });
  }, pct);
}

test("una mesa abierta en otro navegador aparece sola en el tablero y la comanda se redibuja con cada respuesta", async () => {
  const tablero = await a.paginaAdmin();
  // The start page's manifest is fetched after load; leaving before it
  // arrives would cut it short.
  await tablero.waitForLoadState("networkidle");
  await tablero.goto(a.base + "/o/" + ORG + "/mesas");
  await esperarFlujo(tablero);
  const tarjeta = tablero.locator('.mesa-tarjeta[data-nombre="Mesa 2"]');
  assert.equal(await tarjeta.getAttribute("data-estado"), "libre");
  const ruta = await tarjeta.getAttribute("href");
  await captura(tablero, join(salida, "mesas-tablero.png"));

  const mesero = await paginaDeAdmin(await contextoNuevo(a.navegador));
  await mesero.goto(a.base + ruta);
  await Promise.all([
    mesero.waitForURL(a.base + ruta),
    mesero.getByRole("button", { name: "Rosa Martínez Díaz" }).click(),
  ]);
  // The open event reached the board; it reloads its plan without a click.
  // Its own poll comes every 20 s: within 10 s only the event can have done
  // it, and a loaded machine still has room.
  await tablero.waitForSelector('.mesa-tarjeta[data-nombre="Mesa 2"][data-estado="abierta"]', { timeout: 10000 });
  assert.match(await tablero.locator('.mesa-tarjeta[data-nombre="Mesa 2"]').innerText(), /Rosa Martínez Díaz/);
  await captura(tablero, join(salida, "mesas-tablero-abierta.png"));

  const tacos = mesero.locator(".plato", { hasText: "Tacos al pastor" });
  await tacos.click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$115.00");
  await tacos.click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$230.00");
  const linea = mesero.locator("#ticket-lineas li").first();
  assert.match(await linea.innerText(), /2\s*\+?\s*Tacos al pastor/);
  await linea.getByRole("button", { name: /Agregar/ }).click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$345.00");
  await linea.getByRole("button", { name: /Quitar/ }).click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$230.00");
  // The default tip of an open order is 10 %.
  assert.equal(await mesero.locator("#suma-total").innerText(), "$253.00");
  const guacamole = mesero.locator(".plato", { hasText: "Guacamole" });
  for (let i = 0; i < 7; i++) await guacamole.click();
  await mesero.waitForSelector("#ticket-avisos li");
  assert.equal(await mesero.locator("#ticket-avisos li").innerText(), "Stock bajo de Aguacate: quedan 1.75 kg.");
  assert.equal(await guacamole.locator(".stock").innerText(), "Quedan 7");
  await captura(mesero, join(salida, "mesas-comanda.png"), { fullPage: true });

  assert.deepEqual(tablero.errores, []);
  assert.deepEqual(mesero.errores, []);
});

test("una cuenta dividida en tres QR, pagados en pey, libera la mesa en el tablero sin recargar", async () => {
  const mesero = await a.paginaAdmin();
  await mesero.waitForLoadState("networkidle");
  await abrirConEnchiladas(mesero, "Mesa 5");
  await mesero.locator(".plato", { hasText: "Enchiladas suizas" }).click();
  await mesero.waitForFunction(() => document.getElementById("suma-subtotal").textContent === "$290.00");
  await mesero.getByRole("button", { name: "15 %" }).click();
  await mesero.fill("#dividir-partes", "3");
  assert.equal(await mesero.locator("#dividir-vista").innerText(), "3 QR de $111.16 (el último de $111.18)");
  await mesero.click("#dividir");
  await mesero.waitForSelector("#partes li >> nth=2");
  assert.equal(await mesero.locator("#ticket-estado").innerText(), "Por cobrar");
  await captura(mesero, join(salida, "mesas-dividida.png"), { fullPage: true });
  const cobros = await mesero.locator("#partes a").evaluateAll((as) => as.map((x) => x.getAttribute("href").split("/").pop()));

  const tablero = await a.paginaAdmin();
  // The start page's manifest is fetched after load; leaving before it
  // arrives would cut it short.
  await tablero.waitForLoadState("networkidle");
  await tablero.goto(a.base + "/o/" + ORG + "/mesas");
  await esperarFlujo(tablero);
  const tarjeta = '.mesa-tarjeta[data-nombre="Mesa 5"]';
  assert.equal(await tablero.locator(tarjeta).getAttribute("data-estado"), "por_cobrar");
  // The celebration lasts a few seconds: note it when it appears.
  await tablero.evaluate(() => {
    new MutationObserver(() => {
      if (document.querySelector(".mesa-fiesta")) window.__fiesta = document.querySelector(".mesa-fiesta").textContent;
    }).observe(document.getElementById("plano"), { childList: true, subtree: true });
  });

  // Each part's charge page names its id at Pey, where the customer pays it.
  for (const id of cobros) {
    const pagina = await (await tablero.request.get(a.base + "/o/" + ORG + "/cobros/" + id)).text();
    const peyId = /ID en pey<\/dt><dd class="mono">([^<]+)<\/dd>/.exec(pagina)[1];
    await pagarEnPey(peyId);
  }

  await tablero.waitForSelector(tarjeta + '[data-estado="libre"]', { timeout: 15000 });
  await tablero.waitForFunction(() => window.__fiesta);
  assert.match(await tablero.evaluate(() => window.__fiesta), /¡Pagada con CoDi!\$333\.50Mesa liberada/);
  await captura(tablero, join(salida, "mesas-pagada.png"));
  // The web manifest's parse error some runs show comes from the shared page
  // head, not from these pages.
  const propios = (errores) => errores.filter((e) => !/manifest\.webmanifest/.test(e));
  assert.deepEqual(propios(tablero.errores), []);
  assert.deepEqual(propios(mesero.errores), []);
});

test("una cuenta saldada por un QR viejo más chico no muestra nada por pagar", async () => {
  const mesero = await a.paginaAdmin();
  await mesero.waitForLoadState("networkidle");
  await abrirConEnchiladas(mesero, "Mesa 6");

  // The bill asked at 10 %, then at 15 %; the diner pays the first QR.
  const pedir = (pct) => pedirCuenta(mesero, pct);
  const viejo = await pedir(10);
  assert.equal(viejo.ok, true, JSON.stringify(viejo));
  assert.equal((await pedir(15)).ok, true);
  await mesero.reload();  // the page now shows the order's own 15 %
  const pagina = await (await mesero.request.get(a.base + viejo.url)).text();
  await pagarEnPey(/ID en pey<\/dt><dd class="mono">([^<]+)<\/dd>/.exec(pagina)[1]);

  // The open page redraws from the payment's event, then leaves for the board.
  const vista = await (
    await mesero.waitForFunction(() => {
      const $ = (id) => document.getElementById(id).textContent;
      return $("ticket-estado") === "Pagada" && [$("suma-recibido"), $("suma-por-pagar")];
    })
  ).jsonValue();
  assert.deepEqual(vista, ["$159.50", "$0.00"]);
});

test("«Modificar cuenta» pregunta en la página: «Cancelar» deja la cuenta pedida y «Aceptar» la reabre", async () => {
  const mesero = await a.paginaAdmin();
  await abrirConEnchiladas(mesero, "Terraza");
  const pedido = await pedirCuenta(mesero, 0);
  assert.equal(pedido.ok, true, JSON.stringify(pedido));
  await mesero.reload();
  const estado = mesero.locator("#ticket-estado");
  await mesero.waitForFunction(() => document.getElementById("ticket-estado").textContent === "Por cobrar");

  const pregunta = "El cobro actual dejará de usarse para esta mesa. ¿Modificar la cuenta?";
  await mesero.locator("#modificar").click();
  await responder(mesero, pregunta, { aceptar: false });
  assert.equal(await estado.textContent(), "Por cobrar");
  await mesero.locator("#modificar").click();
  await responder(mesero, pregunta);
  await mesero.waitForFunction(() => document.getElementById("ticket-estado").textContent === "Comiendo");
  assert.equal(await mesero.locator("#modificar").isHidden(), true);
  await mesero.close();
  assert.deepEqual(mesero.errores, []);
});

// The controls in view whose centre a tap would not reach: something else
// (a toast) lies on it. The toasts' own close controls are theirs.
function controlesTapados() {
  const CONTROLES = "a[href], button, input, select, textarea, summary, [role=button], [tabindex]:not([tabindex='-1'])";
  const fallas = [];
  for (const c of document.querySelectorAll(CONTROLES)) {
    if (c.closest("#avisos") || !c.getClientRects().length || getComputedStyle(c).visibility === "hidden") continue;
    const r = c.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    if (r.width < 1 || r.height < 1 || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
    const encima = document.elementFromPoint(x, y);
    if (encima && !c.contains(encima) && encima.closest("#avisos"))
      fallas.push((c.getAttribute("aria-label") || c.textContent.trim().replace(/\s+/g, " ").slice(0, 30) || c.id) + " bajo un aviso");
  }
  return fallas;
}

test("tras dos pagos en la página de una mesa, ningún control queda bajo un aviso, en el escritorio y en el celular", async () => {
  const casos = [
    ["escritorio", "Mesa 3", { viewport: { width: 1280, height: 860 } }],
    ["celular", "Mesa 4", { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true }],
  ];
  for (const [donde, mesa, opciones] of casos) {
    const contexto = await a.navegador.newContext({ ...opciones, reducedMotion: "reduce" });
    await contexto.addInitScript(() => {
      window.__sse = [];
      document.addEventListener("brenvoli:sse", (e) => window.__sse.push(e.detail));
    });
    const mesero = await paginaDeAdmin(contexto);
    await abrirConEnchiladas(mesero, mesa);
    await esperarFlujo(mesero);

    // Two payments elsewhere in the business, each created, paid and receipted.
    for (const monto of [12000, 13000]) {
      const cobro = await mesero.evaluate((c) => Brenvoli.post("/o/" + c.org + "/cobros", { canal: "qr", monto_c: c.monto, concepto: "Para llevar" }),
        { org: ORG, monto });
      assert.equal(cobro.ok, true, JSON.stringify(cobro));
      const pagina = await (await mesero.request.get(a.base + cobro.url)).text();
      await pagarEnPey(/ID en pey<\/dt><dd class="mono">([^<]+)<\/dd>/.exec(pagina)[1]);
    }
    await mesero.waitForFunction(() => (document.getElementById("avisos").textContent.match(/Comprobante/g) || []).length >= 2);
    // Where the page's own actions sit: its top, then its bill and «Dividir en QR» at the foot of the screen.
    const fallas = [];
    for (const lugar of ["arriba", "dividir"]) {
      if (lugar === "dividir") await mesero.locator("#dividir").evaluate((b) => b.scrollIntoView({ block: "end" }));
      for (const f of await mesero.evaluate(controlesTapados)) fallas.push(donde + " " + lugar + ": " + f);
    }
    const vistos = await mesero.locator("#avisos .aviso:visible").count();
    await captura(mesero, join(salida, "mesas-avisos-" + donde + ".png"));
    await contexto.close();
    assert.deepEqual(fallas, []);
    // One toast per payment, and none folded away on either screen.
    assert.equal(vistos, 2, donde);
    assert.deepEqual(mesero.errores.filter((e) => !/manifest\.webmanifest/.test(e)), []);
  }
});

test("el tablero de mesas cabe en un celular, con una cuenta «Por cobrar»", async () => {
  const mesero = await a.paginaAdmin();
  await abrirConEnchiladas(mesero, "Mesa 1");
  const pedido = await pedirCuenta(mesero, 0);
  assert.equal(pedido.ok, true, JSON.stringify(pedido));
  await mesero.close();

  const contexto = await a.navegador.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, reducedMotion: "reduce" });
  const telefono = await paginaDeAdmin(contexto);
  await telefono.goto(a.base + "/o/" + ORG + "/mesas");
  await telefono.locator('.mesa-tarjeta[data-nombre="Mesa 1"][data-estado="por_cobrar"]').waitFor();
  const medida = await telefono.evaluate(() => ({
    ancho: document.documentElement.scrollWidth,
    pantalla: innerWidth,
    // Each state chip inside its own card.
    fuera: [...document.querySelectorAll(".mesa-tarjeta")].flatMap((t) => {
      const c = t.getBoundingClientRect(), chip = t.querySelector(".mesa-chip").getBoundingClientRect();
      return chip.left < c.left - 0.5 || chip.right > c.right + 0.5 ? [t.dataset.nombre + ": " + t.querySelector(".mesa-chip").textContent] : [];
    }),
  }));
  await contexto.close();
  assert.deepEqual(medida, { ancho: 390, pantalla: 390, fuera: [] });
});
