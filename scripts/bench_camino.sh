#!/usr/bin/env bash
# Builds Brenvoli and runs the benchmark of a charge's road (bench/camino.cpp)
# against nginx serving a small file on this same machine. nginx is installed
# with apt-get when missing; without it the comparison is skipped.
# Arguments go to the program: --clientes N --rondas N --conexiones N --segundos S ...
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/preparar.sh

if ! command -v nginx >/dev/null 2>&1 && [[ ! -x /usr/sbin/nginx ]]; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nginx; }; then
    echo "nginx no se pudo instalar: el banco corre sin la comparación" >&2
  fi
fi

BUILD_DIR=${BUILD_DIR:-build}
exec "$BUILD_DIR/bench/bench_camino" "$@"
