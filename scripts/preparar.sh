#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing) and
# configures the build folder. Safe to run again. Builds everything, or only
# the program when SOLO_PROGRAMA=1 (what the run script needs).
set -euo pipefail
cd "$(dirname "$0")/.."

paquetes=(g++ cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3 libcurl4-openssl-dev libssl-dev
  libqrencode-dev libicu-dev libspdlog-dev libgtest-dev libgmock-dev libbrotli-dev zlib1g-dev
  python3 python3-jinja2 tzdata)
# Browser tests (tests/e2e): Debian's Chromium, a colour emoji font so that
# screenshots show what people see, and node only when absent; xmllint for the
# REP draft test. The run script needs none of them and sets SOLO_PROGRAMA=1.
con_navegador=$([[ ${SOLO_PROGRAMA:-0} == 1 ]] && echo 0 || echo 1)
if ((con_navegador)); then
  paquetes+=(chromium fonts-noto-color-emoji libxml2-utils)
  command -v node >/dev/null 2>&1 || paquetes+=(nodejs npm)
fi
faltan=()
for p in "${paquetes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltan+=("$p")
done
if ((${#faltan[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi

# The browser tests' npm packages, again whenever package.json names one that
# is not installed.
if ((con_navegador)) && ! (cd tests/e2e && node -e '
  const fs = require("fs");
  const deps = Object.keys(JSON.parse(fs.readFileSync("package.json")).dependencies || {});
  process.exit(deps.every((d) => fs.existsSync("node_modules/" + d + "/package.json")) ? 0 : 1);'); then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
fi

BUILD_DIR=${BUILD_DIR:-build}
if [[ ! -f $BUILD_DIR/build.ninja ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
objetivo=()
[[ ${SOLO_PROGRAMA:-0} == 1 ]] && objetivo=(--target brenvoli)
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${objetivo[@]}"
