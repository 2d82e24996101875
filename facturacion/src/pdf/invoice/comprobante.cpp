/*
 * Draws a payment receipt from top to bottom and returns it as PDF bytes. generar_pdf opens a
 * canvas with nuevo_documento, hands it to dibujar, and dibujar ends by giving it up to guardar,
 * so a canvas serves one receipt. Variable texts are wrapped by measured width before their
 * backgrounds are painted, because line counts set the heights and each section starts from the
 * bottom of the one above. Fonts are addressed by slot, and a text must be wrapped, aligned and
 * drawn with the same slot and size. leer_fecha_hora and cargar_recursos prepare input for callers
 * and touch no canvas.
 */
#include "facturacion/src/pdf/invoice/comprobante.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "facturacion/src/pdf/utf8.hpp"

namespace facturacion::pdf::invoice {
namespace {

// Page and palette.
constexpr double ancho_pagina = 612;
constexpr double alto_pagina = 792;
const Color blanco{1, 1, 1};

struct Paleta {
  Color tinta = color_hex("#070A16");
  Color azul = color_hex("#2F5BFF");
  Color rojo = color_hex("#D4163C");
  Color palido = color_hex("#F5F7FF");
  Color rosa = color_hex("#FF6B81");
  Color verde = color_hex("#13784A");
  Color gris_claro = color_hex("#D5DAEA");
  Color azul_oscuro = color_hex("#121A36");
  Color gris = color_hex("#545D7A");
};

// The local static is built on the first call, and the language makes that thread-safe, so
// receipts drawn in parallel share one read-only palette.
const Paleta& paleta() {
  static const Paleta p;
  return p;
}

// The index is the slot number: nuevo_documento registers these in order, so reordering them would
// change the font every slot draws with.
const char* const nombres_estandar[] = {"Helvetica", "Helvetica-Bold", "Courier", "Courier-Bold"};

// Only the embedded font is measured from its parsed file; for the other slots ancho_texto
// receives null.
const FuenteTrueType* fuente_para_medir(const Lienzo& l, int ranura) {
  return ranura == ranura_jp ? l.fuente_leida() : nullptr;
}

double ancho(const Lienzo& l, std::string_view t, int ranura, double tamano) {
  return ancho_texto(t, ranura, tamano, fuente_para_medir(l, ranura));
}

// Returns -1 for a character that is not a hex digit, which canal turns into a channel of 0.
int digito_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One channel: two hex digits, or "+" and one digit.
float canal(std::string_view par) {
  // The view must hold two bytes, which color_hex ensures by slicing exactly six. "D4" gives 13 *
  // 16 + 4 = 212, so 212 / 255 = 0.831; "+F" gives 15 / 255.
  int valor;
  if (par[0] == '+') {
    valor = digito_hex(par[1]);
  } else {
    const int alto = digito_hex(par[0]);
    const int bajo = digito_hex(par[1]);
    valor = alto < 0 || bajo < 0 ? -1 : alto * 16 + bajo;
  }
  return valor < 0 ? 0.0f : static_cast<float>(valor) / 255.0f;
}

// Pads to at least two digits and does not cut longer values: 5 gives "05", 123 gives "123".
std::string dos_digitos(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Day first and without seconds: 2024-05-01 13:07:00 prints as "01/05/2024 13:07". No date gives
// an empty string, so that line of the band stays empty.
std::string fecha_texto(const std::optional<FechaHora>& f) {
  if (!f) return "";
  char anio[16];
  std::snprintf(anio, sizeof anio, "%04d", f->anio);
  return dos_digitos(f->dia) + "/" + dos_digitos(f->mes) + "/" + anio + " " + dos_digitos(f->hora) + ":" +
         dos_digitos(f->minuto);
}

// Returns its own copy, with the chosen text unchanged: surrounding spaces are not trimmed.
std::string o_bien(std::string_view texto, std::string_view si_en_blanco) {
  return std::string(en_blanco(texto) ? si_en_blanco : texto);
}

// Takes the canvas by reference but moves it out at the end, so the caller must not use it
// afterwards.
Resultado<std::string, std::string> dibujar(Lienzo& l, const DatosComprobante& d) {
  const Paleta& p = paleta();
  const std::string marca = o_bien(d.nombre_comercial, "Brenvoli");
  const std::string fecha = fecha_texto(d.fecha);
  // The slot is chosen from the whole text once and then used for both wrapping and drawing; a
  // different slot at either step would make the measured widths wrong.
  const int ranura_marca = fuente_para(marca, ranura_helvetica_negrita);
  const std::string concepto = o_bien(d.concepto, "Servicio");
  const int ranura_concepto = fuente_para(concepto, ranura_helvetica);
  const std::string metodo = d.metodo_pago.empty() ? "—" : capitalizar(d.metodo_pago);
  const std::string total = pesos(d.total);

  // Band: grows by 22 per brand line at its bottom; its top stays 16 mm below the page top.
  const auto lineas_marca = envolver(l, marca, ranura_marca, 20, 283.81);
  // envolver returns at least one line, so n is 1 or more. With one line t is 35, the band is 63
  // high, yb is 683.65 and c is 732.65; with two lines the band is 85 high and yb drops to 661.65.
  const double n = static_cast<double>(lineas_marca.size());
  const double t = 22 * n + 13;
  const double alto_banda = std::max(t, 26.0) + 28;
  const double yb = 746.65 - alto_banda;
  const double c = 732.65 - (alto_banda - 28 - t) / 2;
  // Later operators paint over earlier ones, so the band goes first and its rules, side bar and
  // texts follow.
  rectangulo(l, 59.39, yb, 493.23, alto_banda, p.tinta, std::nullopt);
  linea(l, 59.39, yb, 365.19, yb, p.azul, 3);
  linea(l, 365.19, yb, 552.61, yb, p.rojo, 3);
  rectangulo(l, 59.39, yb, 4, alto_banda, p.azul, std::nullopt);
  for (std::size_t k = 0; k < lineas_marca.size(); ++k) {
    // Baselines step down by 22, the same amount each line adds to the band height. With one line
    // the brand sits at 715.45 and the subtitle below it at 700.47.
    texto(l, 73.39, c - 17.2 - 22 * static_cast<double>(k), lineas_marca[k], ranura_marca, 20, blanco);
  }
  texto(l, 73.39, c - 22 * n - 10.18, "Comprobante de pago \u00A0·\u00A0 CFDI-ready", ranura_helvetica, 9, p.palido);
  // Keeps folio and date centred as a pair while the band grows: y_folio is 717.83 for a 63 high
  // band and 706.83 for an 85 high one.
  const double y_folio = 732.65 - (alto_banda - 54) / 2 - 10.32;
  texto_derecha(l, 538.61, y_folio, "FOLIO " + d.folio, ranura_helvetica_negrita, 12, p.rosa);
  texto_derecha(l, 538.61, y_folio - 13, fecha, ranura_helvetica, 8, p.palido);

  // Party boxes side by side; the taller decides where the table starts.
  const double h1 = bloque_parte(l, 67.89, yb - 13, "VENDEDOR (EMISOR)", d.emisor, p.azul);
  const double h2 = bloque_parte(l, 312.00, yb - 13, "COMPRADOR (RECEPTOR)", d.receptor, p.verde);

  // With a one-line brand and two boxes of 86, the table top is 683.65 - 13 - 86 - 15 = 569.65.
  const double yt = yb - 13 - std::max(h1, h2) - 15;
  // 274.80 is the concept column, from 67.89 to 362.69, less 10 of padding on each side. Changing
  // a column rule means changing this width and the text positions with it.
  const auto lineas_concepto = envolver(l, concepto, ranura_concepto, 10, 274.80);
  // One concept line makes a row of 31 and two make 44; everything below moves down by the
  // difference.
  const double fila = 13 * static_cast<double>(lineas_concepto.size()) + 18;
  const double yh = yt - 31;
  const double yr = yh - fila;
  rectangulo(l, 67.89, yh, 476.22, 31, p.tinta, std::nullopt);
  rectangulo(l, 67.89, yr, 476.22, fila, blanco, std::nullopt);
  texto(l, 77.89, yt - 18.125, "CONCEPTO", ranura_helvetica, 7.5, blanco);
  texto_centrado(l, 410.88, yt - 18.125, "MÉTODO DE PAGO", ranura_helvetica, 7.5, blanco);
  texto_derecha(l, 534.11, yt - 18.125, "IMPORTE", ranura_helvetica, 7.5, blanco);
  for (std::size_t k = 0; k < lineas_concepto.size(); ++k) {
    texto(l, 77.89, yh - 19.18 - 13 * static_cast<double>(k), lineas_concepto[k], ranura_concepto, 10, p.tinta);
  }
  // 410.88 is the midpoint of the column rules at 362.69 and 459.07. Method and amount are centred
  // on the row height, however many lines the concept takes.
  texto_centrado(l, 410.88, yh - fila / 2 - 3.5, metodo, ranura_helvetica, 10, p.tinta);
  texto_derecha(l, 534.11, yh - fila / 2 - 3.5, total, ranura_helvetica, 10, p.tinta);
  linea(l, 67.89, yh, 544.11, yh, p.gris_claro, 0.4);
  linea(l, 362.69, yt, 362.69, yr, p.gris_claro, 0.4);
  linea(l, 459.07, yt, 459.07, yr, p.gris_claro, 0.4);
  rectangulo(l, 67.89, yr, 476.22, fila + 31, std::nullopt, Trazo{p.gris_claro, 0.6});
  rectangulo(l, 67.89, yr - 29, 476.22, 29, p.azul_oscuro, std::nullopt);
  texto_derecha(l, 449.07, yr - 18.66, "TOTAL (MXN)", ranura_helvetica_negrita, 10, blanco);
  texto_derecha(l, 534.11, yr - 18.66, total, ranura_helvetica_negrita, 13, blanco);

  // From here y is a cursor that moves down. The total bar ends at yr - 29, so this leaves a gap
  // of 10, and the optional parts below take up space only when they are printed.
  double y = yr - 39;
  if (!en_blanco(d.importe_letra)) {
    // Moves from the top of the section to the first baseline; each line then moves y by 12, so
    // the cursor ends below the last one.
    y -= 11.18;
    for (const auto& renglon :
         envolver(l, "IMPORTE CON LETRA: " + d.importe_letra, ranura_helvetica_negrita, 8.5, 476.22)) {
      texto(l, 67.89, y, renglon, ranura_helvetica_negrita, 8.5, p.tinta);
      y -= 12;
    }
    y -= 2;
  }
  if (!en_blanco(d.referencia)) {
    texto(l, 67.89, y - 11.18, "Referencia de pago CoDi: " + d.referencia, ranura_courier, 8, p.gris);
    y -= 16;
  }
  y -= 6;
  linea(l, 51.02, y, 560.98, y, p.gris_claro, 0.6);
  const auto nota = envolver(l,
                             "Comprobante interno emitido por " + marca +
                                 ". Documento con formato CFDI-ready: incluye los datos fiscales necesarios para su "
                                 "posterior timbrado ante el SAT a través de un PAC. Este comprobante por sí solo no "
                                 "constituye un CFDI timbrado.",
                             ranura_helvetica, 8, 509.95);
  // Remembers the baseline of the last note line, because the footer hangs 17 below it wherever
  // the wrapping ends.
  double ultima = y;
  for (std::size_t k = 0; k < nota.size(); ++k) {
    ultima = y - 17.78 - 13 * static_cast<double>(k);
    texto(l, 51.02, ultima, nota[k], ranura_helvetica, 8, p.gris);
  }
  texto(l, 51.02, ultima - 17, "brenvoli:~$ factura --folio " + d.folio + " --estado PAGADA --via codi",
        ranura_courier, 8, p.verde);
  return guardar(std::move(l));
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool es_bisiesto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

}  // namespace

// The pointer refers to a font held by the document, so it must not outlive this canvas.
const FuenteTrueType* Lienzo::fuente_leida() const {
  return fuentes[ranura_jp] ? documento.truetype(*fuentes[ranura_jp]) : nullptr;
}

// The length test comes first, so the fixed positions read afterwards always exist.
std::optional<FechaHora> leer_fecha_hora(std::string_view s) {
  // YYYY-MM-DD HH:MM:SS
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  // Accepts digits only, so signs and spaces fail and no value is negative; that is why hour,
  // minute and second need only an upper limit. At most four digits are read, so the sum cannot
  // overflow.
  const auto numero = [&](std::size_t inicio, std::size_t largo, int& salida) {
    salida = 0;
    for (std::size_t i = inicio; i < inicio + largo; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      salida = salida * 10 + (s[i] - '0');
    }
    return true;
  };
  FechaHora f;
  if (!numero(0, 4, f.anio) || !numero(5, 2, f.mes) || !numero(8, 2, f.dia) || !numero(11, 2, f.hora) ||
      !numero(14, 2, f.minuto) || !numero(17, 2, f.segundo)) {
    return std::nullopt;
  }
  static constexpr int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.mes < 1 || f.mes > 12 || f.dia < 1) return std::nullopt;
  // The month was checked just above, which keeps the index inside the table. 2024-02-29 passes
  // because February gets 29 days, while 2023-02-29 is refused.
  const int dias_mes = dias[f.mes - 1] + (f.mes == 2 && es_bisiesto(f.anio) ? 1 : 0);
  if (f.dia > dias_mes || f.hora > 23 || f.minuto > 59 || f.segundo > 59) return std::nullopt;
  return f;
}

Resultado<Lienzo, std::string> nuevo_documento(std::string titulo, double ancho, double alto,
                                               std::shared_ptr<const std::string> fuente) {
  // The slots start empty, so slot 4 stays empty when no font bytes are given.
  Lienzo l{pdf::Documento(std::move(titulo), ancho, alto, "main"), {}, nullptr};
  for (int ranura = 0; ranura < 4; ++ranura) {
    l.fuentes[ranura] = l.documento.agregar_fuente_estandar(nombres_estandar[ranura]);
  }
  if (fuente) {
    auto numero = l.documento.agregar_fuente_truetype(fuente);
    // generar_pdf recognises a bad font by this exact prefix; changing the text here without
    // changing it there would turn its fallback into an error.
    if (!numero) return inesperado("pdf jp font: " + numero.error());
    l.fuentes[ranura_jp] = *numero;
    // Moved only now because the registration above still needed the pointer; the canvas then
    // shares ownership of the bytes.
    l.fuente_bytes = std::move(fuente);
  }
  return l;
}

// Moving into a local ends the canvas here: its fonts and content are released on return, whether
// or not serialising worked.
Resultado<std::string, std::string> guardar(Lienzo&& lienzo) {
  Lienzo l = std::move(lienzo);
  auto bytes = l.documento.serializar();
  if (!bytes) return inesperado("pdf save: " + bytes.error());
  return std::move(bytes).valor();
}

void linea(Lienzo& l, double x1, double y1, double x2, double y2, Color color, double ancho) {
  l.documento.linea(x1, y1, x2, y2, Trazo{color, ancho});
}

void rectangulo(Lienzo& l, double x, double y, double ancho, double alto, std::optional<Color> relleno,
                std::optional<Trazo> trazo) {
  l.documento.rectangulo(x, y, ancho, alto, relleno, trazo);
}

void texto(Lienzo& l, double x, double y, std::string_view t, int ranura, double tamano, Color color) {
  // The range is tested before the array is indexed. The fallback relies on the Helvetica slot
  // being filled, as nuevo_documento does, since its number is dereferenced below without another
  // check.
  if (ranura < 0 || ranura >= static_cast<int>(l.fuentes.size()) || !l.fuentes[ranura]) ranura = ranura_helvetica;
  std::string bytes;
  std::vector<std::pair<std::uint16_t, char32_t>> unicode;
  const FuenteTrueType* tt = ranura == ranura_jp ? l.fuente_leida() : nullptr;
  // siguiente_punto advances pos itself, so skipping a character with continue still moves
  // forward.
  for (std::size_t pos = 0; pos < t.size();) {
    const char32_t punto = siguiente_punto(t, pos);
    if (tt) {
      const auto g = tt->glifo(punto);
      if (!g || *g >= tt->num_glifos()) continue;
      // Glyph numbers go high byte first, as Documento::texto expects: 0x0123 becomes 0x01 then
      // 0x23. The pair added to unicode is what lets the text be copied out of the PDF.
      bytes += static_cast<char>(*g >> 8);
      bytes += static_cast<char>(*g & 0xFF);
      unicode.emplace_back(*g, punto);
    } else {
      bytes += static_cast<char>(byte_winansi(punto).value_or('?'));
    }
  }
  l.documento.texto(x, y, *l.fuentes[ranura], tamano, color, bytes, unicode);
}

// x is the right edge: a text 40 wide at 534.11 starts at 494.11.
void texto_derecha(Lienzo& l, double x, double y, std::string_view t, int ranura, double tamano, Color color) {
  texto(l, x - ancho(l, t, ranura, tamano), y, t, ranura, tamano, color);
}

// x is the middle: a text 40 wide at 410.88 starts at 390.88.
void texto_centrado(Lienzo& l, double x, double y, std::string_view t, int ranura, double tamano, Color color) {
  texto(l, x - ancho(l, t, ranura, tamano) / 2, y, t, ranura, tamano, color);
}

// Builds one line at a time in actual and closes it when the next word no longer fits. Any run of
// white space between words becomes one space. Empty text gives one empty line, and "a\n" gives
// "a" and an empty line.
std::vector<std::string> envolver(const Lienzo& l, std::string_view t, int ranura, double tamano,
                                  double ancho_maximo) {
  // Measures the whole candidate line, joining spaces included; a line exactly as wide as the
  // limit fits.
  const auto cabe = [&](std::string_view s) { return ancho(l, s, ranura, tamano) <= ancho_maximo; };
  std::vector<std::string> lineas;
  std::size_t inicio_parrafo = 0;
  while (true) {
    const std::size_t fin = t.find('\n', inicio_parrafo);
    const std::string_view parrafo =
        t.substr(inicio_parrafo, fin == std::string_view::npos ? std::string_view::npos : fin - inicio_parrafo);
    std::string actual;
    std::size_t pos = 0;
    while (pos < parrafo.size()) {
      // The next run between white space.
      std::size_t antes = pos;
      // White space is skipped here; otherwise pos is already past the first character, so the
      // word found below is never empty.
      if (es_espacio(siguiente_punto(parrafo, pos))) continue;
      std::size_t fin_palabra = pos;
      while (pos < parrafo.size()) {
        const std::size_t aqui = pos;
        if (es_espacio(siguiente_punto(parrafo, pos))) {
          // Steps back to the white space so the outer loop consumes it, leaving fin_palabra at
          // the end of the last word character.
          pos = aqui;
          break;
        }
        fin_palabra = pos;
      }
      const std::string_view palabra = parrafo.substr(antes, fin_palabra - antes);
      std::string candidata = actual.empty() ? std::string(palabra) : actual + " " + std::string(palabra);
      if (cabe(candidata)) {
        actual = std::move(candidata);
        continue;
      }
      if (!actual.empty()) lineas.push_back(std::move(actual));
      // A moved-from string has no guaranteed content, so it is emptied before being used again.
      actual.clear();
      if (cabe(palabra)) {
        actual = palabra;
        continue;
      }
      // Cuts between whole characters, never inside a multi-byte one. The remainder stays in
      // actual, so the next word can continue on the same line.
      for (std::size_t p = 0; p < palabra.size();) {
        const std::size_t inicio_caracter = p;
        siguiente_punto(palabra, p);
        const std::string_view caracter = palabra.substr(inicio_caracter, p - inicio_caracter);
        std::string tentativa = actual + std::string(caracter);
        // An empty line accepts its first character even when that alone is too wide; without
        // this, empty lines would be pushed before it.
        if (!actual.empty() && !cabe(tentativa)) {
          lineas.push_back(std::move(actual));
          actual = caracter;
        } else {
          actual = std::move(tentativa);
        }
      }
    }
    // Runs once per paragraph even when actual is empty, which preserves blank lines and
    // guarantees a non-empty result.
    lineas.push_back(std::move(actual));
    if (fin == std::string_view::npos) break;
    inicio_parrafo = fin + 1;
  }
  return lineas;
}

// Four blocks of one line measure 24, 19, 19 and 24, a box of 86. The first and last take 8 on
// their outer side, and a lone block takes 8 on both.
std::vector<double> alturas_bloques(const std::vector<Bloque>& bloques) {
  std::vector<double> alturas;
  for (std::size_t i = 0; i < bloques.size(); ++i) {
    const double arriba = i == 0 ? 8 : 3;
    const double abajo = i + 1 == bloques.size() ? 8 : 3;
    alturas.push_back(13 * static_cast<double>(bloques[i].lineas.size()) + arriba + abajo);
  }
  return alturas;
}

// Wraps and measures everything before drawing, because the background needs the full height and
// must be painted under the texts.
double bloque_parte(Lienzo& l, double x, double ya, std::string_view titulo, const ParteComprobante& parte,
                    Color acento) {
  const Paleta& p = paleta();
  constexpr double ancho_caja = 226.77;
  // The box width less 10 on each side, matching the x + 10 used when drawing.
  constexpr double ancho_texto_caja = 206.77;
  const std::string nombre = o_bien(parte.nombre, "—");
  const int ranura_nombre = fuente_para(nombre, ranura_helvetica);
  const std::string rfc = en_blanco(parte.rfc) ? "RFC: (no proporcionado)" : "RFC: " + parte.rfc;
  const std::string email = o_bien(parte.email, "—");
  const std::vector<Bloque> bloques{
      {{std::string(titulo)}, 9, ranura_helvetica_negrita, acento},
      {envolver(l, nombre, ranura_nombre, 10, ancho_texto_caja), 10, ranura_nombre, p.tinta},
      {envolver(l, rfc, ranura_helvetica, 8, ancho_texto_caja), 8, ranura_helvetica, p.gris},
      {envolver(l, email, ranura_helvetica, 8, ancho_texto_caja), 8, ranura_helvetica, p.gris},
  };
  const auto alturas = alturas_bloques(bloques);
  double h = 0;
  for (double a : alturas) h += a;
  rectangulo(l, x, ya - h, ancho_caja, h, p.palido, Trazo{p.gris_claro, 0.6});
  linea(l, x, ya, x + ancho_caja, ya, acento, 2.2);
  double arriba = ya;
  for (std::size_t i = 0; i < bloques.size(); ++i) {
    const Bloque& b = bloques[i];
    // Must equal the top padding used in alturas_bloques, or the texts would drift from the
    // heights reserved for them.
    const double relleno = i == 0 ? 8 : 3;
    // The last term raises smaller text within its 13 high line: 0.9 for size 10 and 1.5 for size
    // 8.
    const double base = arriba - relleno - 11.18 + (13 - b.tamano) * 0.3;
    for (std::size_t k = 0; k < b.lineas.size(); ++k) {
      texto(l, x + 10, base - 13 * static_cast<double>(k), b.lineas[k], b.ranura, b.tamano, b.color);
    }
    arriba -= alturas[i];
  }
  return h;
}

// "#D4163C" gives 212, 22 and 60 over 255, about 0.83, 0.09 and 0.24.
Color color_hex(std::string_view s) {
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6) return Color{0, 0, 0};
  return Color{canal(s.substr(0, 2)), canal(s.substr(2, 2)), canal(s.substr(4, 2))};
}

std::string capitalizar(std::string_view s) {
  if (s.empty()) return "";
  std::size_t pos = 0;
  const char32_t primero = siguiente_punto(s, pos);
  // A malformed first byte is kept as it is rather than turned into U+FFFD.
  if (primero == 0xFFFD && s.substr(0, pos) != "\xEF\xBF\xBD") return std::string(s);
  // One character takes up to two UTF-16 units. The macro that fills this array checks neither the
  // space nor the code point.
  UChar origen[2];
  int32_t largo_origen = 0;
  U16_APPEND_UNSAFE(origen, largo_origen, static_cast<UChar32>(primero));
  UChar mayuscula[8];
  UErrorCode error = U_ZERO_ERROR;
  // The empty locale selects ICU's root rules, so the result does not depend on the machine's
  // language: "i" becomes "I" even under a Turkish setting.
  const int32_t largo = u_strToUpper(mayuscula, 8, origen, largo_origen, "", &error);
  std::string salida;
  if (U_FAILURE(error)) {
    // If the conversion fails, the first character keeps its original bytes and the text is still
    // returned whole.
    salida = s.substr(0, pos);
  } else {
    for (int32_t i = 0; i < largo;) {
      UChar32 punto;
      U16_NEXT(mayuscula, i, largo, punto);
      agregar_utf8(salida, static_cast<char32_t>(punto));
    }
  }
  salida += s.substr(pos);
  return salida;
}

Resultado<std::string, std::string> generar_pdf(const DatosComprobante& datos, const RecursosPdf& recursos) {
  const std::string titulo = "Factura " + datos.folio;
  auto lienzo = nuevo_documento(titulo, ancho_pagina, alto_pagina, recursos.fuente_jp);
  // A damaged font file must not stop every receipt: draw as if it were missing.
  if (!lienzo && recursos.fuente_jp && lienzo.error().rfind("pdf jp font: ", 0) == 0) {
    // The second attempt passes no font, so it cannot fail for the same reason; text meant for
    // slot 4 then goes through the Helvetica fallback in texto.
    lienzo = nuevo_documento(titulo, ancho_pagina, alto_pagina, nullptr);
  }
  if (!lienzo) return inesperado(std::move(lienzo).error());
  return dibujar(*lienzo, datos);
}

// Each early return hands back an empty resource, which generar_pdf accepts as having no font.
RecursosPdf cargar_recursos(const std::filesystem::path& assets_dir) {
  RecursosPdf r;
  std::ifstream archivo(assets_dir / "fonts" / "NotoSansJP-Regular-subset.ttf", std::ios::binary);
  if (!archivo) return r;
  std::ostringstream contenido;
  contenido << archivo.rdbuf();
  // A folder opens on some systems but reads nothing: that is no font either.
  if (!archivo.good() && !archivo.eof()) return r;
  std::string bytes = std::move(contenido).str();
  // An empty file counts as no font, sparing each receipt a failed parse and a second attempt.
  if (bytes.empty()) return r;
  // The bytes become constant and shared, so many receipts can use one copy without reading the
  // file again.
  r.fuente_jp = std::make_shared<const std::string>(std::move(bytes));
  return r;
}

}  // namespace facturacion::pdf::invoice
