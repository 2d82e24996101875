#!/usr/bin/env bash
# Produces fonts/NotoSansJP-Regular-subset.ttf, the TrueType font the receipt
# PDF uses for text the standard PDF fonts cannot encode (Japanese names and
# concepts). It takes the static Noto Sans JP Regular (TrueType outlines) from
# its npm package and keeps Latin, punctuation, kana, full-width forms and the
# JIS X 0208 level-1 kanji, without hinting or layout tables.
#
# Needs the network (npm registry) and Debian's python3-fonttools, so the
# result is committed and a build never runs this; run it only to refresh the
# font, then review and commit fonts/.
set -euo pipefail
cd "$(dirname "$0")/.."

PAQUETE=@expo-google-fonts/noto-sans-jp
VERSION=0.4.3

# Debian's module lives with the system interpreter, which may not be the first python3 on PATH.
python=
for candidato in python3 /usr/bin/python3; do
  if "$candidato" -c 'import fontTools' 2>/dev/null; then python=$candidato; break; fi
done
if [[ -z $python ]]; then
  echo "falta fontTools: apt-get install python3-fonttools" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent --ignore-scripts "$PAQUETE@$VERSION" >nombre)
tar -xzf "$tmp/$(cat "$tmp/nombre")" -C "$tmp"
origen=$tmp/package/400Regular/NotoSansJP_400Regular.ttf

mkdir -p fonts
"$python" - "$origen" fonts/NotoSansJP-Regular-subset.ttf <<'PY'
import sys
from fontTools import subset
from fontTools.ttLib import TTFont

origen, destino = sys.argv[1:3]
puntos = set()
for a, b in [(0x20, 0x7E), (0xA0, 0x17F), (0x2000, 0x206F), (0x20AC, 0x20AC), (0x3000, 0x30FF),
             (0xFF00, 0xFFEF)]:
    puntos.update(range(a, b + 1))
# JIS X 0208 level-1 kanji: rows 16 to 47 of the EUC-JP table.
for fila in range(0xB0, 0xD0):
    for celda in range(0xA1, 0xFF):
        try:
            puntos.add(ord(bytes([fila, celda]).decode('euc_jp')))
        except UnicodeDecodeError:
            pass

opciones = subset.Options()
opciones.layout_features = []
opciones.hinting = False
opciones.drop_tables += ['BASE', 'GDEF', 'GPOS', 'GSUB', 'STAT', 'vhea', 'vmtx', 'gasp', 'DSIG']
opciones.name_IDs = ['*']
fuente = TTFont(origen, recalcTimestamp=False)  # same input, same bytes
assert 'glyf' in fuente, 'se esperaban contornos TrueType'
recorte = subset.Subsetter(opciones)
recorte.populate(unicodes=puntos)
recorte.subset(fuente)
fuente.save(destino)
print(f'{destino}: {len(fuente.getGlyphOrder())} glifos')
PY
cp "$tmp/package/LICENSE_FONT" fonts/OFL-NotoSansJP.txt
echo "Fuente del recibo colocada en fonts/ ($PAQUETE@$VERSION)"
