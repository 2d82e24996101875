// Part 5 of the phone sweep of every built-in style over every module page
// (tests/e2e/comun/celular.mjs says what it checks; the parts run side by
// side).
//
//   BRENVOLI_EJECUTABLE=build/brenvoli BRENVOLI_PEY_FALSO=build/tests/pey_falso \
//     node tests/e2e/estilos_celular_5.mjs
import { entorno, barrido } from "./comun/celular.mjs";

const e = entorno("llave-e2e-estilos-celular-5");
barrido(e, 4);
