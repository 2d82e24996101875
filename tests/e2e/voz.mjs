// The voice studio in a browser with a fake microphone that plays a WAV made
// here: the administrator records one phrase and sees its take listed with
// its levels.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { iniciar, salida, test, captura, responder } from "./comun/arnes.mjs";

// Three seconds of a 440 Hz tone at half scale, 48 kHz mono 16-bit.
function tono() {
  const n = 48000 * 3;
  const b = Buffer.alloc(44 + 2 * n);
  b.write("RIFF", 0); b.writeUInt32LE(36 + 2 * n, 4); b.write("WAVE", 8);
  b.write("fmt ", 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(48000, 24); b.writeUInt32LE(96000, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write("data", 36); b.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(16000 * Math.sin((2 * Math.PI * 440 * i) / 48000)), 44 + 2 * i);
  return b;
}

let a, carpeta;
before(async () => {
  carpeta = mkdtempSync(join(tmpdir(), "brenvoli-voz-"));
  const wav = join(carpeta, "tono.wav");
  writeFileSync(wav, tono());
  a = await iniciar({ argumentos: ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
    "--use-file-for-fake-audio-capture=" + wav, "--autoplay-policy=no-user-gesture-required"] });
});
after(async () => {
  await a?.detener();
  if (carpeta) rmSync(carpeta, { recursive: true, force: true });
});

// Holds the page's 900 ms timers (its move to the next phrase after a saved
// take) until window.__soltarAvances(), so that a test decides when it comes.
function retenerAvances() {
  const poner = window.setTimeout;
  const retenidos = [];
  window.setTimeout = (f, ms, ...resto) => (ms === 900 ? retenidos.push(f) : poner(f, ms, ...resto));
  window.__soltarAvances = () => retenidos.splice(0).forEach((f) => f());
}

test("el administrador graba una frase y la ve en la lista", async () => {
  const pagina = await a.paginaAdmin();
  await pagina.addInitScript(retenerAvances);
  await pagina.goto(a.base + "/voz");
  await pagina.waitForFunction(() => document.getElementById("voz-num").textContent.startsWith("Frase 1 de 47"));
  await pagina.click("#voz-activar");
  await pagina.waitForFunction(() => document.getElementById("voz-activar").textContent.includes("Micrófono activo"));
  await pagina.waitForFunction(() => document.getElementById("voz-db").textContent.includes("dBFS ("));
  await pagina.keyboard.press("Space");
  await pagina.waitForSelector("#voz-prompter.grabando");
  await pagina.waitForSelector("#voz-tiempo.lista");
  await pagina.keyboard.press("Space");
  // The page moves on to the next phrase soon after: read the status in the
  // same call that sees it saved.
  const estado = await (await pagina.waitForFunction(() => {
    const texto = document.getElementById("voz-estado").textContent;
    return /Guardada/.test(texto) && texto;
  })).jsonValue();
  assert.match(estado, /pico -?\d+\.\d dB/);
  const item = pagina.locator('#voz-lista button[data-frase="f01"]');
  assert.match(await item.textContent(), /✓ f01/);
  assert.match(await item.textContent(), /\d+\.\d s/);
  assert.equal(await pagina.textContent("#voz-cuenta-frases"), "1");
  await captura(pagina, join(salida, "voz-escritorio.png"), { fullPage: true });

  const manifiesto = await (await pagina.request.get(a.base + "/voz/manifiesto.json")).json();
  assert.equal(manifiesto.muestras.length, 1);
  assert.equal(manifiesto.muestras[0].frase_id, "f01");
  assert.ok(manifiesto.muestras[0].duracion_s >= 0.6);
  assert.ok(manifiesto.muestras[0].pico_dbfs > -30 && manifiesto.muestras[0].pico_dbfs <= 0);

  // A phrase picked before the move to the next one comes stays picked.
  await item.click();
  await pagina.evaluate(() => window.__soltarAvances());
  assert.match(await pagina.textContent("#voz-num"), /^Frase 1 de 47/);

  // Deleting the take asks in the page; Escape keeps it and gives the focus
  // back to the control that asked, the studio's keys do nothing behind the
  // question.
  for (const [como, abrir, control] of [
    ["«Borrar»", () => pagina.click("#voz-borrar"), "#voz-borrar"],
    ["Supr en la lista", () => pagina.keyboard.press("Delete"), '#voz-lista button[data-frase="f01"]'],
  ]) {
    if (control !== "#voz-borrar") await item.focus();
    await abrir();
    await pagina.locator("dialog.pregunta[open]").waitFor();
    await pagina.keyboard.press("Escape");
    await pagina.locator("dialog.pregunta").waitFor({ state: "detached" });
    assert.equal(await pagina.evaluate((c) => document.activeElement === document.querySelector(c), control), true,
      como + ": el foco no volvió a " + control);
  }
  await item.focus();
  await pagina.keyboard.press("Delete");
  await pagina.locator("dialog.pregunta[open]").waitFor();
  await pagina.keyboard.press("ArrowRight");
  assert.match(await pagina.textContent("#voz-num"), /^Frase 1 de 47/);
  await responder(pagina, "¿Borrar la toma de f01?");
  await pagina.waitForFunction(() => document.getElementById("voz-estado").textContent.includes("Toma borrada."));
  const despues = await (await pagina.request.get(a.base + "/voz/manifiesto.json")).json();
  assert.equal(despues.muestras.length, 0);
  assert.deepEqual(pagina.errores, []);
});
