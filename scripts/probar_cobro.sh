#!/usr/bin/env bash
# Try a charge from start to paid without a Pey account: starts the fake Pey
# kept with the tests and Brenvoli in local mode wired to it, with demo data in
# a folder of its own, and prints how to pay a charge there. A try-out aid: no
# real money moves, and the fake forgets everything when it stops.
# Extra arguments go to the program (for example --sin-navegador).
set -euo pipefail
cd "$(dirname "$0")/.."
SOLO_PROGRAMA=1 bash scripts/preparar.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake --build "$BUILD_DIR" --target pey_falso

llave=llave-de-prueba-local
datos=${DATOS_PRUEBA:-${XDG_DATA_HOME:-$HOME/.local/share}/brenvoli-prueba-cobro}
tmp=$(mktemp -d)
pey_pid=""
terminar() {
  [[ -n $pey_pid ]] && kill "$pey_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap terminar EXIT

# The fake prints its port alone on its first line.
"$BUILD_DIR/tests/pey_falso" --puerto 0 --llave "$llave" >"$tmp/puerto" &
pey_pid=$!
for _ in $(seq 100); do
  [[ -s $tmp/puerto ]] && break
  kill -0 "$pey_pid" 2>/dev/null || { echo "El Pey falso no arrancó." >&2; exit 1; }
  sleep 0.1
done
puerto=$(head -n1 "$tmp/puerto")
[[ -n $puerto ]] || { echo "El Pey falso no dijo su puerto." >&2; exit 1; }
pey="http://127.0.0.1:$puerto"

cat <<TEXTO

Pey falso en $pey (sólo en este equipo; no mueve dinero).
Para ver un cobro pagado:
  1. Entra con las cuentas que se muestran abajo, abre un negocio y cobra en «Caja» con QR.
  2. En la página del cobro, «ID en pey» dice su identificador (qr_1 para el primero).
  3. Págalo en el Pey falso con:
       curl -s -X POST $pey/_control/pagar -H 'Content-Type: application/json' -d '{"id":"qr_1"}'
     La conciliación lo encuentra en su siguiente pasada (o al momento con «Consultar a pey
     ahora» en la página del cobro) y el cobro cambia a pagado.
Datos de esta prueba: $datos (bórrala para empezar de cero).

TEXTO

PEY_BASE_URL=$pey PEY_API_KEY=$llave "$BUILD_DIR/brenvoli" --datos "$datos" "$@"
