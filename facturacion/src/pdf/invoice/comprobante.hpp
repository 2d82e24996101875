#pragma once
// The receipt of one CoDi payment ("Comprobante de pago") as a one-page PDF
// drawn in memory: a dark band with the business, folio and date, the seller
// and buyer boxes, a one-row table, the total bar, the amount in words, the
// CoDi reference, a legal note and a footer line. Every position is fixed or
// follows from how many lines the variable texts wrap into.
//
// Synchronous and stateless: callers run generar_pdf on a blocking pool.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facturacion/src/pdf/escritor.hpp"
#include "facturacion/src/pdf/invoice/metricas.hpp"
#include "facturacion/src/pdf/invoice/monto.hpp"
#include "plataforma/base/resultado.hpp"

namespace facturacion::pdf::invoice {

using pdf::Color;
using pdf::Trazo;

// A date and time without zone.
struct FechaHora {
  int anio = 1970, mes = 1, dia = 1, hora = 0, minuto = 0, segundo = 0;
};

// Exactly "%Y-%m-%d %H:%M:%S" of a real date ("2024-05-01 13:07:00");
// nothing for any other text.
std::optional<FechaHora> leer_fecha_hora(std::string_view texto);

// One party of the receipt.
struct ParteComprobante {
  std::string nombre;
  std::string email;
  std::string rfc;  // Mexican tax id
};

// Everything one receipt shows.
struct DatosComprobante {
  std::string folio;
  std::string nombre_comercial;
  ParteComprobante receptor;
  ParteComprobante emisor;
  std::string concepto;
  std::string metodo_pago;
  std::string importe_letra;
  std::string referencia;
  Monto total;
  std::optional<FechaHora> fecha;
};

// Optional files the drawing may use.
struct RecursosPdf {
  // A TrueType font for text the standard fonts cannot encode; shared, read-only.
  std::shared_ptr<const std::string> fuente_jp;
};

// The drawing context of one document: the writer with its page and layer,
// which document font each slot uses (empty: not registered) and the
// embedded font's bytes.
struct Lienzo {
  pdf::Documento documento;
  std::array<std::optional<int>, 5> fuentes;
  std::shared_ptr<const std::string> fuente_bytes;

  // The embedded font as read, when slot 4 is registered.
  const FuenteTrueType* fuente_leida() const;
};

// One text block of a party box.
struct Bloque {
  std::vector<std::string> lineas;
  double tamano = 10;
  int ranura = ranura_helvetica;
  Color color;
};

// The receipt as PDF bytes, or "pdf font: ...", "pdf save: ...". A font in
// `recursos` that cannot be read is left aside: the receipt is drawn with the
// standard fonts alone, as when there is no font.
Resultado<std::string, std::string> generar_pdf(const DatosComprobante& datos, const RecursosPdf& recursos);

// Reads "fonts/NotoSansJP-Regular-subset.ttf" under the assets folder; any
// failure to read it leaves the font absent, silently.
RecursosPdf cargar_recursos(const std::filesystem::path& assets_dir);

// A one-page document with slots 0..3 (Helvetica, Helvetica-Bold, Courier,
// Courier-Bold) and slot 4 when font bytes are given; "pdf jp font: ..."
// when those bytes are not a TrueType font.
Resultado<Lienzo, std::string> nuevo_documento(std::string titulo, double ancho, double alto,
                                               std::shared_ptr<const std::string> fuente);
// The serialised document, or "pdf save: ...".
Resultado<std::string, std::string> guardar(Lienzo&& lienzo);

// Drawing primitives on the one page (points, origin bottom-left).
void linea(Lienzo& l, double x1, double y1, double x2, double y2, Color color, double ancho);
void rectangulo(Lienzo& l, double x, double y, double ancho, double alto, std::optional<Color> relleno,
                std::optional<Trazo> trazo);
// A text with its baseline starting at (x, y). An unregistered slot draws in
// Helvetica; outside slot 4, characters without a WinAnsi code print "?";
// in slot 4, characters the font lacks are left out.
void texto(Lienzo& l, double x, double y, std::string_view t, int ranura, double tamano, Color color);
void texto_derecha(Lienzo& l, double x, double y, std::string_view t, int ranura, double tamano, Color color);
void texto_centrado(Lienzo& l, double x, double y, std::string_view t, int ranura, double tamano, Color color);

// Greedy wrapping by measured width: paragraphs at "\n", words at white
// space, a word wider than the line broken by characters. Never empty.
std::vector<std::string> envolver(const Lienzo& l, std::string_view t, int ranura, double tamano,
                                  double ancho_maximo);

// Heights of the blocks of a party box: 13 per line plus paddings (8 outside, 3 between).
std::vector<double> alturas_bloques(const std::vector<Bloque>& bloques);
// Draws a party box with its top edge at `ya`; returns its height.
double bloque_parte(Lienzo& l, double x, double ya, std::string_view titulo, const ParteComprobante& parte,
                    Color acento);

// "#RRGGBB" (any number of leading "#"); black unless six bytes remain, a
// channel that is not hexadecimal reads 0.
Color color_hex(std::string_view texto);

// The first character in Unicode upper case ("ß" gives "SS"), the rest unchanged.
std::string capitalizar(std::string_view texto);

}  // namespace facturacion::pdf::invoice
