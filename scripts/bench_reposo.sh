#!/usr/bin/env bash
# Builds Brenvoli and prints what idle pages cost the browser (bench/reposo.mjs):
# the landing page and the dashboard in every built-in style, awake and at
# rest, in processor seconds per 10 s of headless Chromium without a GPU,
# against the goal of 2. Run it with nothing else busy on the machine: the
# figures count every process of the browser, and a neighbour's load makes
# them larger (three to five times, seen beside the browser tests).
# Arguments go to the program: --segundos S (each window, 10 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/preparar.sh

BUILD_DIR=${BUILD_DIR:-build}
export BRENVOLI_EJECUTABLE=${BRENVOLI_EJECUTABLE:-$BUILD_DIR/brenvoli}
export CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
exec node bench/reposo.mjs "$@"
