// Part 4 of the phone sweep of every built-in style over every module page
// (tests/e2e/comun/celular.mjs says what it checks; the parts run side by
// side), and the customer screen's waiting pulse, which keeps its text
// readable at every moment of it.
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso \
//     node tests/e2e/estilos_celular_4.mjs
import assert from "node:assert/strict";
import { test, erroresPropios } from "./comun/arnes.mjs";
import { asentar, revisarAxe } from "./comun/revisar.mjs";
import { entorno, barrido, sesion, ORG } from "./comun/celular.mjs";

const e = entorno("llave-e2e-estilos-celular-4");
barrido(e, 3);

test("la pantalla del cliente late sin perder contraste en ningún momento", async () => {
  const [pagina] = await sesion(e.a, 1);
  await pagina.emulateMedia({ reducedMotion: "no-preference" });
  await pagina.goto(e.a.base + "/o/" + ORG);
  const cobro = await pagina.evaluate((org) =>
    Brenvoli.post("/o/" + org + "/cobros", { canal: "qr", monto_c: 15000, concepto: "Comida del día" }), ORG);
  assert.equal(cobro.ok, true, JSON.stringify(cobro));
  await pagina.goto(e.a.base + "/pantalla/" + cobro.id);
  await pagina.getByText("Esperando tu pago").waitFor();
  // The pulse stopped at several points of its cycle, each checked as drawn:
  // axe, and the words themselves (axe leaves some faded text unjudged)
  // keep their colour, whole.
  const tinta = () => {
    let opacidad = 1;
    const texto = document.querySelector(".pantalla-espera");
    for (let e = texto; e; e = e.parentElement) opacidad *= Number(getComputedStyle(e).opacity);
    return { color: getComputedStyle(texto).color, opacidad };
  };
  const quieta = await pagina.evaluate(tinta);
  assert.equal(quieta.opacidad, 1);
  for (const parte of [0, 0.25, 0.5, 0.75]) {
    const n = await pagina.evaluate((parte) => {
      const latidos = document.getAnimations().filter((x) => x.animationName === "latido");
      for (const x of latidos) {
        x.pause();
        x.currentTime = parte * x.effect.getComputedTiming().duration;
      }
      return latidos.length;
    }, parte);
    assert.ok(n > 0, "la pantalla no late");
    await asentar(pagina);
    assert.deepEqual(await pagina.evaluate(tinta), quieta, "en el " + parte * 100 + " % del latido");
    assert.deepEqual(await revisarAxe(pagina), [], "en el " + parte * 100 + " % del latido");
  }
  await pagina.close();
  assert.deepEqual(erroresPropios(pagina.errores), []);
});
