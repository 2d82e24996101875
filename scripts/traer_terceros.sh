#!/usr/bin/env bash
# Fetches the third-party browser files (map library, 3D library, fonts) from
# the npm registry at pinned versions and places them under static/vendor/.
# The placed files are committed, so a build never needs the network; run this
# only to refresh them, then review and commit the result.
set -euo pipefail
cd "$(dirname "$0")/.."

LEAFLET=1.9.4
THREE=0.187.0        # three.js r187
ESBUILD=0.28.2       # only to join three's two module files into one
JETBRAINS=5.3.1      # @fontsource/jetbrains-mono
PLEX=5.3.2           # @fontsource/ibm-plex-mono
GROTESK=5.3.1        # @fontsource-variable/space-grotesk

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Unpacks one registry package into $tmp/<dir> without running any of its scripts.
traer() {
  local paquete=$1 dir=$2
  mkdir -p "$tmp/$dir"
  (cd "$tmp" && npm pack --silent --ignore-scripts "$paquete" >"$dir.nombre")
  tar -xzf "$tmp/$(cat "$tmp/$dir.nombre")" -C "$tmp/$dir" --strip-components=1
}

traer "leaflet@$LEAFLET" leaflet
traer "three@$THREE" three
traer "@fontsource/jetbrains-mono@$JETBRAINS" jetbrains
traer "@fontsource/ibm-plex-mono@$PLEX" plex
traer "@fontsource-variable/space-grotesk@$GROTESK" grotesk

destino=static/vendor
rm -rf "$destino/leaflet" "$destino/three" "$destino/fonts"
mkdir -p "$destino/leaflet/images" "$destino/three" "$destino/fonts"

# Leaflet: script, style sheet, marker and layer images, licence.
cp "$tmp/leaflet/dist/leaflet.js" "$tmp/leaflet/dist/leaflet.css" "$destino/leaflet/"
for img in layers-2x.png layers.png marker-icon-2x.png marker-icon.png marker-shadow.png; do
  cp "$tmp/leaflet/dist/images/$img" "$destino/leaflet/images/"
done
cp "$tmp/leaflet/LICENSE" "$destino/leaflet/LICENSE"

# three.js ships its build as two ES modules (core + the rest); the pages load a
# single file, so join them into one minified module. esbuild keeps the licence
# comments at the end of the file.
(cd "$tmp" && npm install --silent --no-save --ignore-scripts --prefix "$tmp/eb" "esbuild@$ESBUILD" >/dev/null)
# esbuild's binary comes from a platform package; its own install script is
# skipped, so call the platform binary directly.
esbuild_bin=$(find "$tmp/eb/node_modules/@esbuild" -type f -path '*/bin/esbuild' | head -1)
"$esbuild_bin" "$tmp/three/build/three.module.js" --bundle --format=esm --minify \
  --legal-comments=eof --log-level=warning --outfile="$destino/three/three.module.min.js"
cp "$tmp/three/LICENSE" "$destino/three/LICENSE"
printf 'three.js r%s (npm three@%s), build/three.module.js y build/three.core.js unidos en un solo módulo ES minificado.\n' \
  "${THREE#0.}" "$THREE" | sed 's/r\([0-9]*\)\.0 /r\1 /' >"$destino/three/VERSION.txt"

# Fonts: WOFF2 files of the latin subsets, renamed as the pages expect.
f=$tmp/jetbrains/files
cp "$f/jetbrains-mono-latin-400-normal.woff2" "$destino/fonts/JetBrainsMono-Regular.woff2"
cp "$f/jetbrains-mono-latin-700-normal.woff2" "$destino/fonts/JetBrainsMono-Bold.woff2"
f=$tmp/plex/files
cp "$f/ibm-plex-mono-latin-400-normal.woff2" "$destino/fonts/IBMPlexMono-Regular-Latin1.woff2"
cp "$f/ibm-plex-mono-latin-700-normal.woff2" "$destino/fonts/IBMPlexMono-Bold-Latin1.woff2"
cp "$tmp/grotesk/files/space-grotesk-latin-wght-normal.woff2" "$destino/fonts/SpaceGrotesk-wght.woff2"
cp "$tmp/jetbrains/LICENSE" "$destino/fonts/OFL-JetBrainsMono.txt"
cp "$tmp/plex/LICENSE" "$destino/fonts/OFL-IBMPlexMono.txt"
cp "$tmp/grotesk/LICENSE" "$destino/fonts/OFL-SpaceGrotesk.txt"

cat >"$destino/fonts/LEEME.txt" <<EOF
Tipografías servidas al navegador
=================================

Todas se distribuyen bajo la SIL Open Font License 1.1 (texto completo en
los archivos OFL-*.txt de esta carpeta). Se tomaron de los paquetes npm de
Fontsource, subconjunto latino (cubre Latin-1: acentos, ñ, ¿ y ¡):

- JetBrainsMono-Regular.woff2, JetBrainsMono-Bold.woff2
  JetBrains Mono, pesos 400 y 700 (@fontsource/jetbrains-mono $JETBRAINS).
- IBMPlexMono-Regular-Latin1.woff2, IBMPlexMono-Bold-Latin1.woff2
  IBM Plex Mono, pesos 400 y 700 (@fontsource/ibm-plex-mono $PLEX).
- SpaceGrotesk-wght.woff2
  Space Grotesk, peso variable 300 a 700 (@fontsource-variable/space-grotesk $GROTESK).

Los nombres de archivo son los que usan las hojas de estilo; para
actualizarlas se corre scripts/traer_terceros.sh.
EOF

echo "Archivos de terceros colocados en $destino"
