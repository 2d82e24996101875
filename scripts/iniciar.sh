#!/usr/bin/env bash
# Builds the program alone (not the tests) and starts it in local mode with
# its demo businesses.
# Extra arguments go to the program (for example --red or --sin-navegador).
set -euo pipefail
cd "$(dirname "$0")/.."
SOLO_PROGRAMA=1 bash scripts/preparar.sh
exec "${BUILD_DIR:-build}/brenvoli" "$@"
