#!/usr/bin/env bash
# Draws the installable app's PNG icons from the two SVG sources in
# static/iconos (rsvg-convert, Debian package librsvg2-bin). The PNGs are
# committed; run this again only after changing an SVG.
#   brenvoli.svg          -> icono-192.png, icono-512.png (transparent)
#   brenvoli-maskable.svg -> maskable-192.png, maskable-512.png,
#                            apple-touch-icon.png (opaque, full bleed)
set -euo pipefail
cd "$(dirname "$0")/../static/iconos"
command -v rsvg-convert >/dev/null || { echo "falta rsvg-convert: apt-get install librsvg2-bin" >&2; exit 1; }
for t in 192 512; do
  rsvg-convert -w "$t" -h "$t" brenvoli.svg -o "icono-$t.png"
  rsvg-convert -w "$t" -h "$t" brenvoli-maskable.svg -o "maskable-$t.png"
done
rsvg-convert -w 180 -h 180 brenvoli-maskable.svg -o apple-touch-icon.png
