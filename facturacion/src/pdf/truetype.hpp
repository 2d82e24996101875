#pragma once
// Reading a TrueType/OpenType font file for the receipt: the character map,
// glyph advances and the figures a PDF font descriptor needs, plus a reduced
// copy of the file that keeps only the outlines a document uses.
//
// The font file comes from the assets folder, i.e. from outside: every read is
// checked against the buffer, so a truncated or hostile file gives an error or
// "no glyph", never a read past its end.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "plataforma/base/resultado.hpp"

namespace facturacion::pdf {

class FuenteTrueType {
 public:
  // Reads the first face of `datos` (a font collection gives its first face).
  // Needs the tables 'head', 'hhea' and 'maxp'; 'cmap' and 'hmtx' may be
  // missing (then no character has a glyph, or every advance is unknown).
  // Keeps a view of `datos`, which must outlive the object.
  static Resultado<FuenteTrueType, std::string> leer(std::string_view datos);
  // A temporary string would leave the view dangling.
  static Resultado<FuenteTrueType, std::string> leer(std::string&& datos) = delete;

  // unitsPerEm, where 0 reads as 1.
  std::uint16_t unidades_em() const { return unidades_em_; }
  std::uint16_t num_glifos() const { return num_glifos_; }

  // The glyph of a character from 'cmap'; nothing when the map has none
  // (glyph 0 included, the "missing glyph").
  std::optional<std::uint16_t> glifo(char32_t punto) const;
  // The horizontal advance of a glyph below num_glifos(), in font units;
  // nothing without a readable 'hmtx' entry.
  std::optional<std::uint16_t> avance(std::uint16_t glifo) const;

  // Whether the file has TrueType outlines ('glyf' with a valid 'loca'),
  // which is what a PDF embeds as FontFile2.
  bool tiene_contornos() const { return contornos_; }

  // Figures for the PDF font descriptor, in font units.
  struct Medidas {
    std::int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // 'head' box
    std::int16_t ascendente = 0, descendente = 0;              // 'hhea'
    std::int16_t altura_mayusculas = 0;                        // 'OS/2' v2+, else the ascent
  };
  const Medidas& medidas() const { return medidas_; }

  // PostScript name ('name' id 6) reduced to letters, digits, '-' and '_';
  // empty when there is none.
  const std::string& nombre_postscript() const { return nombre_; }

  // A TrueType file with the same glyph numbering and metrics in which only
  // `glifos` (and the parts of composite glyphs among them) keep their
  // outlines. Needs tiene_contornos(). The character map is left out: a PDF
  // addresses the glyphs by number.
  Resultado<std::string, std::string> subconjunto(const std::set<std::uint16_t>& glifos) const;

 private:
  struct Tabla {
    std::size_t inicio = 0;
    std::size_t largo = 0;
    bool presente = false;
  };

  std::string_view datos_;
  Tabla head_, hhea_, maxp_, cmap_, hmtx_, loca_, glyf_, cvt_, fpgm_, prep_, os2_, name_;
  std::uint16_t unidades_em_ = 1;
  std::uint16_t num_glifos_ = 0;
  std::uint16_t num_metricas_h_ = 0;  // numberOfHMetrics, 0 when 'hmtx' is unusable
  bool loca_larga_ = false;
  bool contornos_ = false;
  // The chosen character map subtable (format 4 or 12): offset and length in datos_.
  std::size_t mapa_inicio_ = 0;
  std::size_t mapa_largo_ = 0;
  std::uint16_t mapa_formato_ = 0;
  Medidas medidas_;
  std::string nombre_;

  std::optional<std::pair<std::size_t, std::size_t>> rango_glifo(std::uint16_t glifo) const;
  void elegir_mapa();
  void leer_nombre();
};

}  // namespace facturacion::pdf
