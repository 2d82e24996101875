/*
 * Builds a one-page PDF in memory. Fonts are registered first and then named by index; the drawing
 * methods append operators to one content string, and texto also records which glyphs were used.
 * serializar turns all this into numbered objects, embedding a subset of each TrueType font that
 * was drawn with and placing the drawing in a single layer. Objetos keeps the object bodies and,
 * at the end, joins them with the table of byte positions that PDF readers need.
 */
#include "facturacion/src/pdf/escritor.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "facturacion/src/pdf/utf8.hpp"

namespace facturacion::pdf {
namespace {

// Appends exactly four digits, highest first, so 0xE9 becomes 00E9. The fixed width matters
// because the digits are joined without separators.
void hex16(std::string& s, std::uint16_t v) {
  static constexpr char digitos[] = "0123456789ABCDEF";
  for (int desplazamiento = 12; desplazamiento >= 0; desplazamiento -= 4) s += digitos[(v >> desplazamiento) & 0xF];
}

// UTF-16BE digits of a character (a surrogate pair above the BMP).
void hex_utf16(std::string& s, char32_t p) {
  if (p >= 0x10000) {
    // For U+1F600 the rest is 0xF600: its upper bits give D83D and its lower ten bits DE00.
    p -= 0x10000;
    hex16(s, static_cast<std::uint16_t>(0xD800 + (p >> 10)));
    hex16(s, static_cast<std::uint16_t>(0xDC00 + (p & 0x3FF)));
  } else {
    hex16(s, static_cast<std::uint16_t>(p));
  }
}

// Text strings outside the content (the title) as UTF-16BE with a byte order mark.
std::string cadena_texto(std::string_view utf8) {
  std::string s = "<FEFF";
  for (char32_t p : puntos(utf8)) hex_utf16(s, p);
  return s + ">";
}

// String form for the standard fonts. Parentheses and backslashes are escaped because they delimit
// or escape text in PDF, and bytes outside printable ASCII become three octal digits: 0xE9 is
// written as \351.
std::string cadena_literal(std::string_view bytes) {
  std::string s = "(";
  for (char c : bytes) {
    // char may be signed, so without this step bytes from 0x80 up would turn negative in the
    // comparison and in the octal form.
    const auto b = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '\\') {
      s += '\\';
      s += c;
    } else if (b < 0x20 || b >= 0x7F) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", b);
      s += octal;
    } else {
      s += c;
    }
  }
  return s + ")";
}

// String form for embedded fonts, whose text is made of two-byte glyph codes: the bytes 00 2A
// become <002A>.
std::string cadena_hex(std::string_view bytes) {
  static constexpr char digitos[] = "0123456789ABCDEF";
  std::string s = "<";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    s += digitos[b >> 4];
    s += digitos[b & 0xF];
  }
  return s + ">";
}

// Gives only the three operands; the caller adds RG for strokes or rg for fills.
std::string color_operandos(const Color& c) {
  return numero(c.rojo) + " " + numero(c.verde) + " " + numero(c.azul);
}

// Six capital letters that mark a font file as a subset, derived from the
// glyphs it keeps so that equal documents are equal bytes.
std::string etiqueta_subconjunto(const std::map<std::uint16_t, char32_t>& glifos) {
  std::uint64_t h = 1469598103934665603ull;
  // The map is walked in glyph order, so the order in which the text was drawn does not change the
  // tag.
  for (const auto& [g, p] : glifos) {
    h = (h ^ g) * 1099511628211ull;
    h = (h ^ p) * 1099511628211ull;
  }
  std::string s;
  // Each letter takes the hash shifted by 8 more bits, modulo 26, so 0 gives A and 25 gives Z.
  for (int i = 0; i < 6; ++i) s += static_cast<char>('A' + (h >> (8 * i)) % 26);
  return s;
}

// Holds the bodies of the PDF objects. Numbers start at 1 and object n sits at index n - 1;
// nothing is removed, so a number stays valid once given out.
class Objetos {
 public:
  // Gives out a number before its body is known, so that other objects can refer to it. The body
  // has to be set with poner before archivo is called.
  int reservar() {
    cuerpos_.emplace_back();
    return static_cast<int>(cuerpos_.size());
  }
  void poner(int numero_objeto, std::string cuerpo) { cuerpos_[numero_objeto - 1] = std::move(cuerpo); }
  int agregar(std::string cuerpo) {
    cuerpos_.push_back(std::move(cuerpo));
    return static_cast<int>(cuerpos_.size());
  }
  // /Length counts the data alone, not the line break added before endstream.
  static std::string flujo(std::string_view diccionario_extra, std::string_view datos) {
    std::string s = "<< /Length " + std::to_string(datos.size());
    if (!diccionario_extra.empty()) s += " " + std::string(diccionario_extra);
    s += " >>\nstream\n";
    s += datos;
    s += "\nendstream";
    return s;
  }

  // Notes the position of each object just before appending it. The table needs exact byte
  // offsets, so nothing may be inserted earlier in the text afterwards.
  std::string archivo(int catalogo, int info) const {
    // The binary comment tells transfer tools that the file holds binary data.
    std::string salida = "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> posiciones;
    for (std::size_t i = 0; i < cuerpos_.size(); ++i) {
      posiciones.push_back(salida.size());
      salida += std::to_string(i + 1) + " 0 obj\n" + cuerpos_[i] + "\nendobj\n";
    }
    const std::size_t xref = salida.size();
    // The table has one entry more than there are objects, since entry 0 is the head of the list
    // of free objects.
    salida += "xref\n0 " + std::to_string(cuerpos_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t p : posiciones) {
      // A table entry must be exactly 20 bytes, including the space before the line break; the
      // 21st is for the terminator.
      char entrada[21];
      std::snprintf(entrada, sizeof entrada, "%010zu 00000 n \n", p);
      salida += entrada;
    }
    salida += "trailer\n<< /Size " + std::to_string(cuerpos_.size() + 1) + " /Root " + std::to_string(catalogo) +
              " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return salida;
  }

 private:
  std::vector<std::string> cuerpos_;
};

std::string referencia(int n) { return std::to_string(n) + " 0 R"; }

}  // namespace

// Writes a number as PDF accepts it: without an exponent, with at most four decimals and a point
// whatever the locale. 12.5 gives 12.5, 3.0 gives 3, and -0.00001 rounds to -0 and then becomes 0.
// Values that are not finite or do not fit the buffer give 0.
std::string numero(double v) {
  if (!std::isfinite(v)) return "0";
  char buf[64];
  auto [fin, error] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  if (error != std::errc{}) return "0";
  std::string s(buf, fin);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

Documento::Documento(std::string titulo, double ancho, double alto, std::string capa)
    : titulo_(std::move(titulo)), ancho_(ancho), alto_(alto), capa_(std::move(capa)) {}

// The returned index is what texto expects, and it also names the font in the page (/F0, /F1). A
// font with empty `leida` is treated as a standard one.
int Documento::agregar_fuente_estandar(std::string nombre_base) {
  Fuente f;
  f.nombre_base = std::move(nombre_base);
  fuentes_.push_back(std::move(f));
  return static_cast<int>(fuentes_.size()) - 1;
}

// Fails on a null pointer, on data that cannot be parsed and on fonts without TrueType outlines,
// which the /FontFile2 embedding needs. The parse uses the bytes before the pointer moves into the
// entry, which then shares ownership of them.
Resultado<int, std::string> Documento::agregar_fuente_truetype(std::shared_ptr<const std::string> bytes) {
  if (!bytes) return inesperado(std::string("sin datos de fuente"));
  auto leida = FuenteTrueType::leer(*bytes);
  if (!leida) return inesperado(std::move(leida).error());
  if (!leida->tiene_contornos()) return inesperado(std::string("la fuente no tiene contornos TrueType"));
  Fuente f;
  f.bytes = std::move(bytes);
  f.leida = std::make_shared<const FuenteTrueType>(std::move(leida).valor());
  fuentes_.push_back(std::move(f));
  return static_cast<int>(fuentes_.size()) - 1;
}

// Null for an index out of range and also for a standard font.
const FuenteTrueType* Documento::truetype(int fuente) const {
  if (fuente < 0 || static_cast<std::size_t>(fuente) >= fuentes_.size()) return nullptr;
  return fuentes_[fuente].leida.get();
}

// Coordinates go to the page unchanged, so with PDF's default axes the origin is the bottom left
// corner and y grows upwards.
void Documento::linea(double x1, double y1, double x2, double y2, Trazo trazo) {
  contenido_ += color_operandos(trazo.color) + " RG\n" + numero(trazo.ancho) + " w\n" + numero(x1) + " " +
                numero(y1) + " m\n" + numero(x2) + " " + numero(y2) + " l\nS\n";
}

void Documento::rectangulo(double x, double y, double ancho, double alto, std::optional<Color> relleno,
                           std::optional<Trazo> trazo) {
  if (!relleno && !trazo) return;
  // Colours and line width are set before the path begins, because PDF does not allow those
  // operators between building a path and painting it.
  if (relleno) contenido_ += color_operandos(*relleno) + " rg\n";
  if (trazo) contenido_ += color_operandos(trazo->color) + " RG\n" + numero(trazo->ancho) + " w\n";
  contenido_ += numero(x) + " " + numero(y) + " m\n" + numero(x + ancho) + " " + numero(y) + " l\n" +
                numero(x + ancho) + " " + numero(y + alto) + " l\n" + numero(x) + " " + numero(y + alto) + " l\nh\n";
  // B fills and strokes, f only fills and S only strokes.
  contenido_ += relleno && trazo ? "B\n" : relleno ? "f\n" : "S\n";
}

// `bytes` must already be in the encoding of the font: WinAnsi for a standard one, two-byte glyph
// numbers for an embedded one. `unicode` pairs each glyph with its character; glyphs left out of
// it are not requested for the subset.
void Documento::texto(double x, double y, int fuente, double tamano, Color color, std::string_view bytes,
                      const std::vector<std::pair<std::uint16_t, char32_t>>& unicode) {
  // An unknown index falls back to the first font, so at least one must be registered before any
  // text is drawn.
  if (fuente < 0 || static_cast<std::size_t>(fuente) >= fuentes_.size()) fuente = 0;
  Fuente& f = fuentes_[fuente];
  f.usada = true;
  // emplace keeps the first character recorded for a glyph and ignores later ones.
  for (const auto& [g, p] : unicode) f.glifos.emplace(g, p);
  contenido_ += "BT\n" + color_operandos(color) + " rg\n/F" + std::to_string(fuente) + " " + numero(tamano) +
                " Tf\n" + numero(x) + " " + numero(y) + " Td\n" +
                (f.leida ? cadena_hex(bytes) : cadena_literal(bytes)) + " Tj\nET\n";
}

// Leaves the document unchanged and fails only if a font subset cannot be made.
Resultado<std::string, std::string> Documento::serializar() const {
  Objetos o;
  // These three refer to one another and to later objects, so their numbers are reserved now and
  // their bodies are set at the end.
  const int catalogo = o.reservar();
  const int paginas = o.reservar();
  const int pagina = o.reservar();
  const int capa = o.agregar("<< /Type /OCG /Name " + cadena_texto(capa_) + " >>");
  const int info = o.agregar("<< /Title " + cadena_texto(titulo_) + " /Producer (Brenvoli) >>");

  std::string recursos_fuentes;
  for (std::size_t i = 0; i < fuentes_.size(); ++i) {
    const Fuente& f = fuentes_[i];
    int objeto;
    if (!f.leida) {
      objeto = o.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /" + f.nombre_base +
                         " /Encoding /WinAnsiEncoding >>");
    } else {
      // An embedded font nobody drew with stays out of the file.
      if (!f.usada) continue;
      const FuenteTrueType& tt = *f.leida;
      // Sorted and without duplicates; used both for the subset and for the list of widths.
      std::set<std::uint16_t> glifos;
      for (const auto& [g, p] : f.glifos) glifos.insert(g);
      auto archivo = tt.subconjunto(glifos);
      if (!archivo) return inesperado(std::move(archivo).error());
      // PDF gives font measures in thousandths of an em: with 2048 units per em, 1024 units become
      // 500.
      const double escala = 1000.0 / tt.unidades_em();
      const auto& m = tt.medidas();
      const std::string nombre =
          etiqueta_subconjunto(f.glifos) + "+" + (tt.nombre_postscript().empty() ? "Fuente" : tt.nombre_postscript());

      // The objects of a font are added from the inside out, because each one needs the number of
      // the one before: file, descriptor, CID font, character map and finally the composite font.
      const int fichero = o.agregar(Objetos::flujo("/Length1 " + std::to_string(archivo->size()), *archivo));
      const int descriptor = o.agregar(
          "<< /Type /FontDescriptor /FontName /" + nombre + " /Flags 4 /FontBBox [" + numero(m.x_min * escala) +
          " " + numero(m.y_min * escala) + " " + numero(m.x_max * escala) + " " + numero(m.y_max * escala) +
          "] /ItalicAngle 0 /Ascent " + numero(m.ascendente * escala) + " /Descent " +
          numero(m.descendente * escala) + " /CapHeight " + numero(m.altura_mayusculas * escala) +
          " /StemV 80 /FontFile2 " + referencia(fichero) + " >>");
      std::string anchos = "[";
      for (auto g : glifos) {
        const auto avance = tt.avance(g);
        // Each item reads "42 [500]", the glyph number and its width. A glyph without a known
        // advance gets 500.
        anchos += " " + std::to_string(g) + " [" + numero(avance ? *avance * escala : 500) + "]";
      }
      anchos += " ]";
      const int cid = o.agregar("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + nombre +
                                " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                                " /FontDescriptor " +
                                referencia(descriptor) + " /DW 1000 /W " + anchos + " /CIDToGIDMap /Identity >>");
      // This map leads from glyph codes back to characters, so that text can be searched and
      // copied from the PDF.
      std::string cmap =
          "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
          "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
      std::vector<std::pair<std::uint16_t, char32_t>> pares(f.glifos.begin(), f.glifos.end());
      // A bfchar block may hold at most 100 entries, so 250 pairs are written as blocks of 100,
      // 100 and 50.
      for (std::size_t inicio = 0; inicio < pares.size(); inicio += 100) {
        const std::size_t fin = std::min(pares.size(), inicio + 100);
        cmap += std::to_string(fin - inicio) + " beginbfchar\n";
        for (std::size_t k = inicio; k < fin; ++k) {
          cmap += "<";
          hex16(cmap, pares[k].first);
          cmap += "> <";
          hex_utf16(cmap, pares[k].second);
          cmap += ">\n";
        }
        cmap += "endbfchar\n";
      }
      cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
      const int unicode = o.agregar(Objetos::flujo("", cmap));
      objeto = o.agregar("<< /Type /Font /Subtype /Type0 /BaseFont /" + nombre +
                         " /Encoding /Identity-H /DescendantFonts [" + referencia(cid) + "] /ToUnicode " +
                         referencia(unicode) + " >>");
    }
    // Uses the position in `fuentes_`, the same index texto wrote, so skipping an unused font does
    // not shift the names of the others.
    recursos_fuentes += " /F" + std::to_string(i) + " " + referencia(objeto);
  }

  // Everything drawn belongs to the one layer.
  const int contenido = o.agregar(Objetos::flujo("", "/OC /L0 BDC\n" + contenido_ + "EMC"));
  // /ON makes the layer visible when the file is opened, and /Order lists it in the reader's layer
  // panel.
  o.poner(catalogo, "<< /Type /Catalog /Pages " + referencia(paginas) + " /OCProperties << /OCGs [" +
                        referencia(capa) + "] /D << /Order [" + referencia(capa) + "] /ON [" + referencia(capa) +
                        "] >> >> >>");
  o.poner(paginas, "<< /Type /Pages /Kids [" + referencia(pagina) + "] /Count 1 >>");
  // /Properties links the name L0 used in the content to the layer object; without it the marked
  // content would belong to no layer.
  o.poner(pagina, "<< /Type /Page /Parent " + referencia(paginas) + " /MediaBox [0 0 " + numero(ancho_) + " " +
                      numero(alto_) + "] /Resources << /ProcSet [/PDF /Text] /Font <<" + recursos_fuentes +
                      " >> /Properties << /L0 " + referencia(capa) + " >> >> /Contents " + referencia(contenido) +
                      " >>");
  return o.archivo(catalogo, info);
}

}  // namespace facturacion::pdf
