#pragma once
// Text encoding and widths for the receipt: which single-byte WinAnsi code a
// character has in the standard fonts, which font slot a text goes to, and
// how wide a text is, so that the layout can right-align, centre and wrap
// without rendering anything.
#include <optional>
#include <string_view>

#include "facturacion/src/pdf/truetype.hpp"

namespace facturacion::pdf::invoice {

// Font slots of the receipt document.
inline constexpr int ranura_helvetica = 0;
inline constexpr int ranura_helvetica_negrita = 1;
inline constexpr int ranura_courier = 2;
inline constexpr int ranura_courier_negrita = 3;  // registered, never drawn with
inline constexpr int ranura_jp = 4;               // the embedded font, when given

// The WinAnsiEncoding (Windows-1252) byte of a character; nothing for
// characters outside it, the C1 controls U+0080..U+009F included.
std::optional<unsigned char> byte_winansi(char32_t punto);

// The advance of a WinAnsi code in thousandths of the font size for a
// standard slot (0 Helvetica, 1 Helvetica-Bold, 2 and 3 Courier; any other
// slot reads as 0). Controls are 0 wide; unassigned codes are as wide as the bullet.
int ancho_winansi(int ranura, unsigned char codigo);

// `preferida` when every character of the text has a WinAnsi code, else the
// embedded font's slot.
int fuente_para(std::string_view texto, int preferida);

// Width in points of a text drawn in a slot at a size. Slot 4 is measured
// from `fuente` (bytes of a TrueType/OpenType file); without them, or when
// they are no font, it is measured as Helvetica. Characters without a
// WinAnsi code add nothing in the standard fonts.
double ancho_texto(std::string_view texto, int ranura, double tamano, std::optional<std::string_view> fuente);
// The same with a font already read (null: none).
double ancho_texto(std::string_view texto, int ranura, double tamano, const FuenteTrueType* fuente);

}  // namespace facturacion::pdf::invoice
