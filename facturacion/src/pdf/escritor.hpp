#pragma once
// A small PDF writer for one-page documents: PDF 1.3 header, the document
// title, one optional-content layer holding everything drawn, the standard
// Type 1 fonts in WinAnsiEncoding (not embedded) and TrueType fonts embedded
// as CID fonts addressed by glyph number. Drawing appends operators to the
// page's content; serialising builds every object in memory.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facturacion/src/pdf/truetype.hpp"
#include "plataforma/base/resultado.hpp"

namespace facturacion::pdf {

// Red, green and blue from 0 to 1.
struct Color {
  float rojo = 0, verde = 0, azul = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

struct Trazo {
  Color color;
  double ancho = 1;
};

class Documento {
 public:
  Documento(std::string titulo, double ancho, double alto, std::string capa);

  // A standard font ("Helvetica", "Courier-Bold" ...), WinAnsiEncoding; the
  // number names it in texto().
  int agregar_fuente_estandar(std::string nombre_base);
  // A TrueType font embedded when some text uses it. `bytes` stays shared and
  // read-only; error when they are not a font with TrueType outlines.
  Resultado<int, std::string> agregar_fuente_truetype(std::shared_ptr<const std::string> bytes);
  // The parsed font of a number given by agregar_fuente_truetype, else null.
  const FuenteTrueType* truetype(int fuente) const;

  void linea(double x1, double y1, double x2, double y2, Trazo trazo);
  // The closed path of the rectangle, filled and/or stroked; neither draws nothing.
  void rectangulo(double x, double y, double ancho, double alto, std::optional<Color> relleno,
                  std::optional<Trazo> trazo);
  // One text object at a baseline. For a standard font `bytes` are WinAnsi
  // codes; for a TrueType font they are big-endian glyph numbers, two bytes
  // each, and `unicode` says which characters each glyph shows (for copying
  // text out of the document).
  void texto(double x, double y, int fuente, double tamano, Color color, std::string_view bytes,
             const std::vector<std::pair<std::uint16_t, char32_t>>& unicode = {});

  // The whole file.
  Resultado<std::string, std::string> serializar() const;

 private:
  struct Fuente {
    std::string nombre_base;                      // standard fonts
    std::shared_ptr<const std::string> bytes;    // TrueType fonts
    std::shared_ptr<const FuenteTrueType> leida;  // views *bytes
    std::map<std::uint16_t, char32_t> glifos;    // used glyphs and what they show
    bool usada = false;
  };

  std::string titulo_;
  double ancho_, alto_;
  std::string capa_;
  std::vector<Fuente> fuentes_;
  std::string contenido_;
};

// A number as a PDF operand: at most four decimals, no exponent, no
// trailing zeros ("12.5", "-3", "0.0833").
std::string numero(double v);

}  // namespace facturacion::pdf
