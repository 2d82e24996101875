/*
 * Measures UTF-8 text for layout and decides whether the standard fonts can show it. Text is
 * decoded one character at a time; for a standard slot each character becomes a WinAnsi byte whose
 * advance is looked up in a table, and for the embedded slot the font itself supplies glyph and
 * advance. Advances are summed as integers or font units and scaled to points once at the end. The
 * tables are constant and nothing is kept between calls.
 */
#include "facturacion/src/pdf/invoice/metricas.hpp"

#include <array>
#include <cstdint>

#include "facturacion/src/pdf/utf8.hpp"

namespace facturacion::pdf::invoice {
namespace {

// Advances from the published AFM metrics of Helvetica and Helvetica-Bold,
// indexed by WinAnsi code, in thousandths of the font size.
constexpr std::array<std::uint16_t, 256> anchos_helvetica{
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // 0x00
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // 0x10
    278,  278,  355,  556,  556,  889,  667,  191,  333,  333,  389,  584,  278,  333,  278,  278,   // 0x20
    556,  556,  556,  556,  556,  556,  556,  556,  556,  556,  278,  278,  584,  584,  584,  556,   // 0x30
    1015, 667,  667,  722,  722,  667,  611,  778,  722,  278,  500,  667,  556,  833,  722,  778,   // 0x40
    667,  778,  722,  667,  611,  722,  667,  944,  667,  667,  611,  278,  278,  278,  469,  556,   // 0x50
    333,  556,  556,  500,  556,  556,  278,  556,  556,  222,  222,  500,  222,  833,  556,  556,   // 0x60
    556,  556,  333,  500,  278,  556,  500,  722,  500,  500,  500,  334,  260,  334,  584,  350,   // 0x70
    556,  350,  222,  556,  333,  1000, 556,  556,  333,  1000, 667,  333,  1000, 350,  611,  350,   // 0x80
    350,  222,  222,  333,  333,  350,  556,  1000, 333,  1000, 500,  333,  944,  350,  500,  667,   // 0x90
    278,  333,  556,  556,  556,  556,  260,  556,  333,  737,  370,  556,  584,  333,  737,  333,   // 0xA0
    400,  584,  333,  333,  333,  578,  537,  278,  333,  333,  365,  556,  834,  834,  834,  611,   // 0xB0
    667,  667,  667,  667,  667,  667,  1000, 722,  667,  667,  667,  667,  278,  278,  278,  278,   // 0xC0
    722,  722,  778,  778,  778,  778,  778,  584,  778,  722,  722,  722,  722,  667,  667,  611,   // 0xD0
    556,  556,  556,  556,  556,  556,  889,  500,  556,  556,  556,  556,  278,  278,  278,  278,   // 0xE0
    556,  556,  556,  556,  556,  556,  556,  584,  611,  556,  556,  556,  556,  500,  556,  500,   // 0xF0
};

// Some codes differ from the regular face, such as 333 against 278 at 0x21, so a text must be
// measured with the slot it is drawn in. The digits are 556 in both, which keeps columns of
// figures aligned.
constexpr std::array<std::uint16_t, 256> anchos_helvetica_negrita{
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // 0x00
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // 0x10
    278,  333,  474,  556,  556,  889,  722,  238,  333,  333,  389,  584,  278,  333,  278,  278,   // 0x20
    556,  556,  556,  556,  556,  556,  556,  556,  556,  556,  333,  333,  584,  584,  584,  611,   // 0x30
    975,  722,  722,  722,  722,  667,  611,  778,  722,  278,  556,  722,  611,  833,  722,  778,   // 0x40
    667,  778,  722,  667,  611,  722,  667,  944,  667,  667,  611,  333,  278,  333,  584,  556,   // 0x50
    333,  556,  611,  556,  611,  556,  333,  611,  611,  278,  278,  556,  278,  889,  611,  611,   // 0x60
    611,  611,  389,  556,  333,  611,  556,  778,  556,  556,  500,  389,  280,  389,  584,  350,   // 0x70
    556,  350,  278,  556,  500,  1000, 556,  556,  333,  1000, 667,  333,  1000, 350,  611,  350,   // 0x80
    350,  278,  278,  500,  500,  350,  556,  1000, 333,  1000, 556,  333,  944,  350,  500,  667,   // 0x90
    278,  333,  556,  556,  556,  556,  280,  556,  333,  737,  370,  556,  584,  333,  737,  333,   // 0xA0
    400,  584,  333,  333,  333,  611,  556,  278,  333,  333,  365,  556,  834,  834,  834,  611,   // 0xB0
    722,  722,  722,  722,  722,  722,  1000, 722,  667,  667,  667,  667,  278,  278,  278,  278,   // 0xC0
    722,  722,  778,  778,  778,  778,  778,  584,  778,  722,  722,  722,  722,  667,  667,  611,   // 0xD0
    556,  556,  556,  556,  556,  556,  889,  556,  556,  556,  556,  556,  278,  278,  278,  278,   // 0xE0
    611,  611,  611,  611,  611,  611,  611,  584,  611,  611,  611,  611,  611,  556,  611,  556,   // 0xF0
};

// Courier is monospaced: every glyph is 600, the controls 0.
constexpr std::array<std::uint16_t, 256> anchos_courier = [] {
  // The braces zero the whole table, so codes below 0x20 keep width 0 when the loop starts after
  // them.
  std::array<std::uint16_t, 256> t{};
  for (std::size_t i = 0x20; i < t.size(); ++i) t[i] = 600;
  return t;
}();

// The characters Windows-1252 puts at 0x80..0x9F; 0 marks the five unassigned codes.
constexpr std::array<char32_t, 32> zona_80{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

std::optional<unsigned char> byte_winansi(char32_t p) {
  // ASCII and U+00A0 to U+00FF have the same number in Windows-1252, so the code point is the
  // byte.
  if (p < 0x80 || (p >= 0xA0 && p <= 0xFF)) return static_cast<unsigned char>(p);
  for (std::size_t i = 0; i < zona_80.size(); ++i) {
    // The position in zona_80 gives the byte: U+2019 is at index 18, hence 0x92. Zeros are gaps
    // and must not match a character.
    if (zona_80[i] != 0 && zona_80[i] == p) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

int ancho_winansi(int ranura, unsigned char codigo) {
  switch (ranura) {
    case ranura_helvetica_negrita:
      return anchos_helvetica_negrita[codigo];
    case ranura_courier:
    case ranura_courier_negrita:
      return anchos_courier[codigo];
    default:
      return anchos_helvetica[codigo];
  }
}

// One character without a WinAnsi code moves the whole text to the embedded slot, since a text is
// drawn in a single font. Empty text keeps preferida. No font is passed in, so the answer does not
// tell whether one is available.
int fuente_para(std::string_view texto, int preferida) {
  for (std::size_t pos = 0; pos < texto.size();) {
    // The loop has no step of its own: siguiente_punto moves pos forward.
    if (!byte_winansi(siguiente_punto(texto, pos))) return ranura_jp;
  }
  return preferida;
}

double ancho_texto(std::string_view texto, int ranura, double tamano, const FuenteTrueType* fuente) {
  if (ranura == ranura_jp && fuente) {
    // A character the font has no glyph or advance for counts as half an em. Two of them at size
    // 10 measure 10 points, whatever the font's units.
    const double media = fuente->unidades_em() / 2.0;
    double suma = 0;
    for (std::size_t pos = 0; pos < texto.size();) {
      const auto g = fuente->glifo(siguiente_punto(texto, pos));
      const auto avance = g && *g < fuente->num_glifos() ? fuente->avance(*g) : std::nullopt;
      // A variable font's advance deltas are zero at its default instance, which
      // is the one drawn, so the plain advance is the measure.
      suma += avance ? *avance : media;
    }
    // Font units become points here. The division relies on unidades_em being at least 1, which
    // FuenteTrueType::leer ensures.
    return suma * tamano / fuente->unidades_em();
  }
  // The embedded slot arrives here when there is no font. It lies outside the standard range, so
  // it is measured as Helvetica, like an unknown slot.
  if (ranura < ranura_helvetica || ranura > ranura_courier_negrita) ranura = ranura_helvetica;
  long suma = 0;
  for (std::size_t pos = 0; pos < texto.size();) {
    if (auto b = byte_winansi(siguiente_punto(texto, pos))) suma += ancho_winansi(ranura, *b);
  }
  // The table is in thousandths of the size: "10" in Helvetica at 9 points is 1112 * 9 / 1000 =
  // 10.008.
  return static_cast<double>(suma) * tamano / 1000.0;
}

// Parses the font bytes on each call in the embedded slot. To measure many texts, read the font
// once and use the pointer overload.
double ancho_texto(std::string_view texto, int ranura, double tamano, std::optional<std::string_view> fuente) {
  if (ranura == ranura_jp && fuente) {
    // The parsed font lives only inside this if, which covers the whole measurement. Bytes that
    // fail to parse fall through to the measure without a font.
    if (auto leida = FuenteTrueType::leer(*fuente)) return ancho_texto(texto, ranura, tamano, &*leida);
  }
  // The cast selects the pointer overload; a call that resolved to this one again would recurse.
  return ancho_texto(texto, ranura, tamano, static_cast<const FuenteTrueType*>(nullptr));
}

}  // namespace facturacion::pdf::invoice
