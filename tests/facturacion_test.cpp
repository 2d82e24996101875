/*
 * Exercises the receipt generator from its smallest helpers up to finished PDFs, then feeds its
 * TrueType reader truncated, corrupted and hand-built fonts. The page tests start from one sample
 * record, alter a copy, generate the PDF and parse its uncompressed content stream back into a
 * list of drawn texts with font, size and position. Expected coordinates are literal points, so a
 * change to the layout constants has to be matched here. Tests needing Japanese text share one
 * copy of the font, loaded on first use. The damaged-font tests often discard results: what counts
 * there is that no lookup crashes and that a receipt still comes out.
 */
#include "facturacion/src/pdf/invoice/comprobante.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "facturacion/src/pdf/invoice/letra.hpp"
#include "facturacion/src/pdf/invoice/metricas.hpp"
#include "facturacion/src/pdf/invoice/monto.hpp"
#include "facturacion/src/pdf/truetype.hpp"
#include "facturacion/src/pdf/utf8.hpp"

namespace {

using namespace facturacion::pdf::invoice;
using facturacion::pdf::FuenteTrueType;

// BRENVOLI_FUENTES has to be defined by the build as a path. The font is looked up in its "fonts"
// folder, and the resource loader is given this same root.
const std::filesystem::path raiz = BRENVOLI_FUENTES;

// The lambda runs once, on the first call; later calls share the same string. The static keeps a
// reference for the whole run, so views into the bytes outlast the returned pointer. If the file
// can't be opened the result is an empty string, not an error.
std::shared_ptr<const std::string> fuente_jp() {
  static const auto bytes = [] {
    std::ifstream f(raiz / "fonts" / "NotoSansJP-Regular-subset.ttf", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return std::make_shared<const std::string>(std::move(s).str());
  }();
  return bytes;
}

// Amount from a decimal text such as "-1234.56" or "1.005".
Monto monto(std::string_view texto) {
  // Digits pile up in the mantissa and each one after the point raises the scale: "1.005" becomes
  // 1005 with scale 3. Anything other than '-' and '.' is taken as a digit and nothing guards
  // against overflow, so tests at the 64-bit limits build their Monto directly.
  Monto m;
  bool negativo = false;
  bool punto = false;
  for (char c : texto) {
    if (c == '-') {
      negativo = true;
    } else if (c == '.') {
      punto = true;
    } else {
      m.mantisa = m.mantisa * 10 + (c - '0');
      if (punto) ++m.escala;
    }
  }
  // The sign is applied last, so the digits add up as a positive number. It lives in the mantissa,
  // which is how "-0.05" stays negative: mantissa -5, scale 2.
  if (negativo) m.mantisa = -m.mantisa;
  return m;
}

// ---------------------------------------------------------------- amount in words

TEST(ImporteConLetra, TablaDePesosYOtrasMonedas) {
  struct Caso {
    const char* monto;
    const char* codigo;
    const char* esperado;
  };
  // Ties go up here: 1.005 is 100.5 cents and reads 01/100, unlike pesos(), which takes 0.125 to
  // 0.12. 0.995 carries into a whole peso. The sign is dropped, codes are trimmed and matched in
  // any case, and "DE" appears when the figure ends in whole millions. An unknown code is printed
  // as given with no suffix, so an empty one leaves two spaces.
  const Caso casos[] = {
      {"0", "MXN", "CERO PESOS 00/100 M.N."},
      {"0.50", "MXN", "CERO PESOS 50/100 M.N."},
      {"1", "MXN", "UN PESO 00/100 M.N."},
      {"1.01", "MXN", "UN PESO 01/100 M.N."},
      {"21", "MXN", "VEINTIÚN PESOS 00/100 M.N."},
      {"31", "MXN", "TREINTA Y UN PESOS 00/100 M.N."},
      {"100", "MXN", "CIEN PESOS 00/100 M.N."},
      {"101", "MXN", "CIENTO UN PESOS 00/100 M.N."},
      {"500", "MXN", "QUINIENTOS PESOS 00/100 M.N."},
      {"1001", "MXN", "MIL UN PESOS 00/100 M.N."},
      {"21000", "MXN", "VEINTIÚN MIL PESOS 00/100 M.N."},
      {"100000", "MXN", "CIEN MIL PESOS 00/100 M.N."},
      {"1000000", "MXN", "UN MILLÓN DE PESOS 00/100 M.N."},
      {"2000000", "MXN", "DOS MILLONES DE PESOS 00/100 M.N."},
      {"2500000", "MXN", "DOS MILLONES QUINIENTOS MIL PESOS 00/100 M.N."},
      {"2000000000", "MXN", "DOS MIL MILLONES DE PESOS 00/100 M.N."},
      {"1234.56", "MXN", "MIL DOSCIENTOS TREINTA Y CUATRO PESOS 56/100 M.N."},
      {"-15.5", "MXN", "QUINCE PESOS 50/100 M.N."},
      {"1.005", "MXN", "UN PESO 01/100 M.N."},
      {"0.995", "MXN", "UN PESO 00/100 M.N."},
      {"1", "  usd ", "UN DÓLAR 00/100 USD"},
      {"2", "CAD", "DOS DÓLARES CANADIENSES 00/100 CAD"},
      {"1", "eur", "UN EURO 00/100 EUR"},
      {"3", "GBP", "TRES LIBRAS 00/100 GBP"},
      {"1000000", "JPY", "UN MILLÓN DE YENES 00/100 JPY"},
      {"0.99", "MXN", "CERO PESOS 99/100 M.N."},
      {"3", "BTC", "TRES BTC 00/100"},
      {"3", "", "TRES  00/100"},
      {"3", "MXNX", "TRES MXNX 00/100"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(importe_con_letra(monto(c.monto), c.codigo), c.esperado) << c.monto << " " << c.codigo;
  }
}

// The magnitude of INT64_MIN is 9223372036854775808, one more than INT64_MAX, so it can't be
// obtained by negating inside a signed 64-bit integer. A scale of 60 would likewise need a divisor
// of 10^60, which no 64-bit type holds.
TEST(ImporteConLetra, ExtremosDelEnteroDe64Bits) {
  // The smallest cents value still has a magnitude; nothing overflows.
  const std::string minimo = importe_con_letra(Monto{INT64_MIN, 2}, "MXN");
  // The 32 bytes compared are plain ASCII, so the cut can't fall inside an accented letter.
  EXPECT_EQ(minimo.substr(0, 32), "NOVENTA Y DOS MIL DOSCIENTOS TRE") << minimo;
  EXPECT_TRUE(minimo.ends_with(" SETECIENTOS CINCUENTA Y OCHO PESOS 08/100 M.N.")) << minimo;
  // This figure contains 9,223,372,036,854 millions, and that count has millions of its own, so
  // the words open with the nested group "NUEVE MILLONES".
  const std::string maximo = importe_con_letra(Monto{INT64_MAX, 0}, "USD");
  EXPECT_TRUE(maximo.starts_with("NUEVE MILLONES DOSCIENTOS VEINTITRÉS MIL")) << maximo;
  EXPECT_TRUE(maximo.ends_with(" OCHOCIENTOS SIETE DÓLARES 00/100 USD")) << maximo;
  // So many decimals that the amount is below half a cent.
  EXPECT_EQ(importe_con_letra(Monto{5, 60}, "MXN"), "CERO PESOS 00/100 M.N.");
}

// A thousands group of one is a bare "MIL", while a millions group of one is "UN MILLÓN". The
// count of millions is spelled by the same rules as any other number, which is why 10^12 gives "UN
// MILLÓN MILLONES".
TEST(ImporteConLetra, GruposYMillonesAnidados) {
  EXPECT_EQ(palabras_999(235), "DOSCIENTOS TREINTA Y CINCO");
  EXPECT_EQ(palabras_999(999), "NOVECIENTOS NOVENTA Y NUEVE");
  EXPECT_EQ(palabras_999(110), "CIENTO DIEZ");
  EXPECT_EQ(palabras_999(40), "CUARENTA");
  EXPECT_EQ(palabras(1'001'001), "UN MILLÓN MIL UN");
  EXPECT_EQ(palabras(21'021'021), "VEINTIÚN MILLONES VEINTIÚN MIL VEINTIÚN");
  EXPECT_EQ(palabras(1'000'000'000'000), "UN MILLÓN MILLONES");
}

// ---------------------------------------------------------------- money text

TEST(FormatoMonto, RedondeaAlParYAgrupaMiles) {
  struct Caso {
    Monto monto;
    const char* esperado;
  };
  const Caso casos[] = {
      {monto("1234567.5"), "$1,234,567.50"}, {monto("0"), "$0.00"},         {monto("-0.05"), "$-0.05"},
      {monto("-5"), "$-5.00"},              {monto("0.125"), "$0.12"},      {monto("0.135"), "$0.14"},
      {monto("-1234567.05"), "$-1,234,567.05"}, {monto("999.995"), "$1,000.00"}, {monto("100"), "$100.00"},
      {Monto{INT64_MIN, 2}, "$-92,233,720,368,547,758.08"},
  };
  for (const auto& c : casos) EXPECT_EQ(pesos(c.monto), c.esperado) << c.esperado;
  // The same rounding and grouping, without the currency sign.
  EXPECT_EQ(formato_monto(monto("1234.5")), "1,234.50");
}

// ---------------------------------------------------------------- encoding and metrics

TEST(Metricas, CodigosWinAnsi) {
  // Each pair is a code point and its expected byte, with -1 standing for "no byte". Above 0x7F
  // the byte can differ from the code point: the euro sign is U+20AC but 0x80. U+0081 and U+0090
  // have no byte, though tab and 0x7F map to themselves.
  const std::pair<char32_t, int> casos[] = {
      {U'A', 0x41}, {U'\t', 0x09},  {U'ñ', 0xF1},    {U'¿', 0xBF},    {U'é', 0xE9},    {U'\u00A0', 0xA0},
      {U'€', 0x80}, {U'—', 0x97},   {U'\u2019', 0x92}, {U'Ÿ', 0x9F},  {U'ƒ', 0x83},    {U'™', 0x99},
      {U'ž', 0x9E}, {U'\x7F', 0x7F}, {U'\u0081', -1}, {U'\u0090', -1}, {U'あ', -1},     {U'Ā', -1},
  };
  for (auto [punto, esperado] : casos) {
    const auto b = byte_winansi(punto);
    EXPECT_EQ(b ? int(*b) : -1, esperado) << std::hex << std::uint32_t(punto);
  }
}

TEST(Metricas, AnchosDeLasFuentesEstandar) {
  // Widths are in thousandths of an em, so 667 at 10 pt measures 6.67 pt.
  EXPECT_EQ(ancho_winansi(ranura_helvetica, ' '), 278);
  EXPECT_EQ(ancho_winansi(ranura_helvetica, 'A'), 667);
  EXPECT_EQ(ancho_winansi(ranura_helvetica_negrita, 'A'), 722);
  EXPECT_EQ(ancho_winansi(ranura_helvetica, 0x80), 556);  // euro
  EXPECT_EQ(ancho_winansi(ranura_helvetica, 0x97), 1000);  // em dash
  EXPECT_EQ(ancho_winansi(ranura_helvetica, '\t'), 0);
  // Codes with no character still need a width: 350 in both Helvetica slots, and the fixed 600 in
  // Courier. 0x7F belongs to this group although byte_winansi accepts it.
  for (int sin_asignar : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_EQ(ancho_winansi(ranura_helvetica, sin_asignar), 350);
    EXPECT_EQ(ancho_winansi(ranura_helvetica_negrita, sin_asignar), 350);
    EXPECT_EQ(ancho_winansi(ranura_courier, sin_asignar), 600);
  }
  EXPECT_EQ(ancho_winansi(ranura_courier_negrita, 'W'), 600);

  // "Año ¿Qué?" in Helvetica: A ñ o space ¿ Q u é ?
  const double esperado = (667 + 556 + 556 + 278 + 611 + 778 + 556 + 556 + 556) * 10 / 1000.0;
  // The widths add up to 5114 thousandths, or 51.14 pt at 10 pt. Each accented letter counts once
  // although it takes two bytes in UTF-8.
  EXPECT_DOUBLE_EQ(ancho_texto("Año ¿Qué?", ranura_helvetica, 10, std::nullopt), esperado);
  EXPECT_DOUBLE_EQ(ancho_texto("abc", ranura_courier_negrita, 8, std::nullopt), 3 * 600 * 8 / 1000.0);
  // Without a font, slot 4 is Helvetica, where a Japanese character adds nothing.
  EXPECT_DOUBLE_EQ(ancho_texto("Aあい", ranura_jp, 10, std::nullopt), 6.67);
  // Bytes that can't be read as a font are treated like no font at all: the "A" counts 6.67 and
  // the kana nothing.
  EXPECT_DOUBLE_EQ(ancho_texto("Aあ", ranura_jp, 10, std::string_view("no es fuente")), 6.67);
}

TEST(Metricas, AnchosDeLaFuenteIncrustada) {
  // The view stays valid after the temporary pointer is gone because the static inside fuente_jp()
  // still owns the string.
  const std::string_view bytes = *fuente_jp();
  // Kana and kanji are one em wide in this font; a character the subset lacks
  // (an emoji) counts half an em.
  EXPECT_DOUBLE_EQ(ancho_texto("あ山", ranura_jp, 10, bytes), 20);
  // Half an em at 10 pt is 5 pt.
  EXPECT_DOUBLE_EQ(ancho_texto("\U0001F600", ranura_jp, 10, bytes), 5);
  EXPECT_GT(ancho_texto("A", ranura_jp, 10, bytes), 0);
  // Slot 4 measures Latin letters with the embedded font too.
  EXPECT_NE(ancho_texto("Hola", ranura_jp, 10, bytes), ancho_texto("Hola", ranura_helvetica, 10, std::nullopt));
}

// The choice is made for the whole text: if all its characters have a WinAnsi byte the requested
// slot is kept, and a single one without moves everything to the Japanese slot. An empty string
// has nothing to object to and keeps its slot.
TEST(Metricas, FuenteParaElTexto) {
  EXPECT_EQ(fuente_para("Año de la Ñandú ¿sí? €", ranura_helvetica_negrita), ranura_helvetica_negrita);
  EXPECT_EQ(fuente_para("", ranura_helvetica), ranura_helvetica);
  EXPECT_EQ(fuente_para("Café 東京", ranura_helvetica), ranura_jp);
  EXPECT_EQ(fuente_para("\xFF", ranura_helvetica), ranura_jp);  // malformed UTF-8 has no code
}

// ---------------------------------------------------------------- small helpers

TEST(Ayudantes, ColorHex) {
  // The components are floats built from fractions such as 47/255, so they are compared with a
  // tolerance and not for equality.
  const auto cerca = [](Color a, Color b) {
    return std::abs(a.rojo - b.rojo) < 1e-6 && std::abs(a.verde - b.verde) < 1e-6 && std::abs(a.azul - b.azul) < 1e-6;
  };
  const Color azul{47 / 255.0f, 91 / 255.0f, 1};
  EXPECT_TRUE(cerca(color_hex("#2F5BFF"), azul));
  EXPECT_TRUE(cerca(color_hex("##2f5bff"), azul));
  EXPECT_TRUE(cerca(color_hex("2F5BFF"), azul));
  // Five or seven digits make the whole colour black; there is no partial reading and no error.
  EXPECT_TRUE(cerca(color_hex("#2F5BF"), Color{0, 0, 0}));
  EXPECT_TRUE(cerca(color_hex("#2F5BFF0"), Color{0, 0, 0}));
  // Pairs are parsed one by one and a sign is accepted inside a pair, so "+F" is 15. In the next
  // case "ZZ" counts 0 and spoils only the red component, leaving blue at full.
  EXPECT_TRUE(cerca(color_hex("+F0000"), Color{15 / 255.0f, 0, 0}));
  EXPECT_TRUE(cerca(color_hex("ZZ00FF"), Color{0, 0, 1}));
  // The length is counted in bytes: "é" takes two, so with four zeros the text passes as six. In
  // the next case the pair made of "F" and half of "é" counts 0, not 15, so a pair that is only
  // partly digits is dropped whole.
  EXPECT_TRUE(cerca(color_hex("\xC3\xA9" "0000"), Color{0, 0, 0}));  // "é" is no digit pair
  EXPECT_TRUE(cerca(color_hex("F\xC3\xA9" "000"), Color{0, 0, 0}));  // a pair splitting "é"
}

// Only the first character changes and the rest keeps its case, so "coDi" becomes "CoDi". The
// result can be longer than the input, as with "ß" turning into "SS". Text that begins with a
// malformed byte comes back untouched.
TEST(Ayudantes, Capitalizar) {
  EXPECT_EQ(capitalizar("coDi (transferencia SPEI)"), "CoDi (transferencia SPEI)");
  EXPECT_EQ(capitalizar("ñandú"), "Ñandú");
  EXPECT_EQ(capitalizar("ßa"), "SSa");
  EXPECT_EQ(capitalizar(""), "");
  EXPECT_EQ(capitalizar("1a"), "1a");
  EXPECT_EQ(capitalizar("\xFF" "abc"), "\xFF" "abc");
}

// The form must match exactly, seconds included and with nothing after them, and the date must
// exist in the calendar: 29 February is accepted in 2024, a leap year, and refused in 2023.
TEST(Ayudantes, LeerFechaHora) {
  const auto f = leer_fecha_hora("2024-02-29 23:59:58");
  // Must be an ASSERT: the checks below dereference the optional.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->anio, 2024);
  EXPECT_EQ(f->mes, 2);
  EXPECT_EQ(f->dia, 29);
  EXPECT_EQ(f->minuto, 59);
  for (const char* malo : {"2023-02-29 10:00:00", "2024-13-01 10:00:00", "2024-05-01T10:00:00", "2024-05-01 24:00:00",
                           "2024-05-01 10:00", "2024-05-01 10:00:00 ", "", "fecha"}) {
    EXPECT_FALSE(leer_fecha_hora(malo)) << malo;
  }
}

// ---------------------------------------------------------------- wrapping

class Envolver : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so no canvas is shared between tests. The
  // null pointer means no Japanese font is embedded.
  Lienzo lienzo = std::move(nuevo_documento("t", 612, 792, nullptr)).valor();
  // Widths are in points; with the default slot a width of 60 holds ten characters.
  std::vector<std::string> en(std::string_view t, double ancho, int ranura = ranura_courier) {
    return envolver(lienzo, t, ranura, 10, ancho);  // Courier at 10 pt: 6 pt per character
  }
};

TEST_F(Envolver, PalabrasParrafosYPalabrasLargas) {
  using V = std::vector<std::string>;
  // Empty or blank text still gives one empty line, never an empty list.
  EXPECT_EQ(en("", 60), V{""});
  EXPECT_EQ(en("   ", 60), V{""});
  EXPECT_EQ(en("uno dos tres", 60), (V{"uno dos", "tres"}));     // "uno dos" is 42 pt, + " tres" 72
  EXPECT_EQ(en("uno   \t dos", 60), V{"uno dos"});               // runs of white space collapse
  EXPECT_EQ(en("uno\n\ndos\n", 60), (V{"uno", "", "dos", ""}));  // every "\n" starts a paragraph
  // A word longer than the line is cut where the line is full: 26 letters at ten per line give 10,
  // 10 and 6. In the next case "ab" is closed first, and the long word starts on a line of its own
  // instead of filling up the rest.
  EXPECT_EQ(en("abcdefghijklmnopqrstuvwxyz", 60), (V{"abcdefghij", "klmnopqrst", "uvwxyz"}));
  EXPECT_EQ(en("ab abcdefghijkl", 60), (V{"ab", "abcdefghij", "kl"}));
  EXPECT_EQ(en("exactamen", 54), V{"exactamen"});  // 54 pt fits 54 pt
  // A character wider than the line stays on a line of its own.
  EXPECT_EQ(en("abc", 3), (V{"a", "b", "c"}));
  // Width goes by characters, not bytes: "ñandú" is seven bytes but five characters, exactly the
  // 30 pt allowed.
  EXPECT_EQ(en("ñandú ñu", 30), (V{"ñandú", "ñu"}));
}

TEST_F(Envolver, AlturasDeBloques) {
  // The block that closes the list is 5 taller: the third and fourth blocks have the same shape
  // but measure 19 and 24, and the first measures 24 here but 29 when it stands alone below.
  const std::vector<Bloque> bloques{{{"a"}, 9, 1, {}}, {{"b", "c"}, 10, 0, {}}, {{"d"}, 8, 0, {}}, {{"e"}, 8, 0, {}}};
  EXPECT_EQ(alturas_bloques(bloques), (std::vector<double>{24, 32, 19, 24}));
  EXPECT_EQ(alturas_bloques({{{"a"}, 9, 1, {}}}), std::vector<double>{29});
}

// ---------------------------------------------------------------- the PDF file

// What the page draws, read back from the content stream of our own writer.
struct Dibujado {
  // One entry per Tj operator. The coordinates are the operands of the latest Td, which are page
  // positions only as long as each text object does a single Td from its origin.
  struct Texto {
    double x = 0, y = 0;
    std::string fuente;
    double tamano = 0;
    std::string bytes;  // literal strings unescaped; hex strings decoded
    bool hex = false;
  };
  std::string pdf;
  std::string contenido;
  std::vector<Texto> textos;

  // Cuts out what is drawn inside the optional-content layer and reads it line by line. This
  // relies on the stream being uncompressed, on one operator per line, and on no drawn text
  // containing "EMC", because the first one found ends the section.
  explicit Dibujado(std::string bytes) : pdf(std::move(bytes)) {
    const auto ini = pdf.find("/OC /L0 BDC\n");
    const auto fin = pdf.find("EMC", ini);
    // Without the markers the lists stay empty. That lets dibujar() pass an empty string after a
    // failed generation; searches then find nothing.
    if (ini == std::string::npos || fin == std::string::npos) return;
    contenido = pdf.substr(ini, fin - ini);
    std::istringstream lineas(contenido);
    std::string l;
    // Declared outside the loop so that font and size carry over to later texts until another Tf
    // replaces them, as they do in the PDF text state.
    Texto t;
    while (std::getline(lineas, l)) {
      std::smatch m;
      if (std::regex_match(l, m, std::regex(R"(/(F\d) (\S+) Tf)"))) {
        t.fuente = m[1], t.tamano = std::stod(m[2]);
      } else if (std::regex_match(l, m, std::regex(R"((\S+) (\S+) Td)"))) {
        t.x = std::stod(m[1]), t.y = std::stod(m[2]);
      } else if (l.size() > 4 && l.ends_with(" Tj")) {
        // Drops the opening bracket and the four closing characters: "(abc) Tj" is 8 long, so 3
        // characters are kept from position 1. The length test in the condition keeps the
        // subtraction from wrapping below zero.
        const std::string s = l.substr(1, l.size() - 5);
        t.bytes.clear();
        t.hex = l[0] == '<';
        if (t.hex) {
          // Two hex digits make one byte, so a two-byte glyph number comes back as two characters,
          // high byte first.
          for (std::size_t i = 0; i + 1 < s.size(); i += 2) t.bytes += char(std::stoi(s.substr(i, 2), nullptr, 16));
        } else {
          for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\\') {
              t.bytes += s[i];
            } else if (std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
              // An octal escape has three digits: "\227" is 151, or 0x97, the em dash. Skipping
              // three leaves the loop's own increment to step past the last digit.
              t.bytes += char(std::stoi(s.substr(i + 1, 3), nullptr, 8));
              i += 3;
            } else {
              // Any other escaped character stands for itself, which restores brackets and
              // backslashes.
              t.bytes += s[++i];
            }
          }
        }
        textos.push_back(t);
      }
    }
  }

  // The drawn text equal to `bytes` (or beginning with them), or null.
  const Texto* texto(std::string_view bytes, bool prefijo = false) const {
    // The first match in drawing order wins. The pointer leads into `textos`, so it is valid only
    // while this object lives.
    for (const auto& t : textos) {
      if (t.bytes == bytes || (prefijo && t.bytes.starts_with(bytes))) return &t;
    }
    return nullptr;
  }
  // A plain text search: the numbers must be written as the PDF writer prints them, and the
  // operators must come in the same order and on the same lines.
  bool tiene(std::string_view operadores) const { return contenido.find(operadores) != std::string::npos; }
};

// The base record that the page tests copy and alter. The total is 123456 cents, $1,234.56, and
// the words are computed from that same total, so a test that changes one has to change the other
// as well.
DatosComprobante ejemplo() {
  DatosComprobante d;
  d.folio = "BRV-000123";
  d.nombre_comercial = "Clínica Santa Fe";
  d.receptor = {"María Pérez", "maria@example.com", "PEPM800101AB1"};
  d.emisor = {"Clínica Santa Fe SA de CV", "", "CSF010101AB1"};
  d.concepto = "Consulta general";
  d.metodo_pago = "CoDi (transferencia SPEI)";
  d.total = Monto::de_centavos(123456);
  d.importe_letra = importe_con_letra(d.total, "MXN");
  d.referencia = "QR123-TX456";
  d.fecha = leer_fecha_hora("2024-05-01 13:07:00");
  return d;
}

// With no font given, the receipt is made without an embedded one. A failure is recorded with
// EXPECT because gtest's ASSERT macros can't be used in a function that returns a value; the
// caller then gets a Dibujado with no texts.
Dibujado dibujar(const DatosComprobante& d, std::shared_ptr<const std::string> fuente = nullptr) {
  auto pdf = generar_pdf(d, RecursosPdf{std::move(fuente)});
  EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error());
  return Dibujado(pdf ? *pdf : std::string());
}

// Turns a UTF-8 literal into the one-byte codes that the standard fonts are drawn with, so it can
// be compared with Texto::bytes: "é" goes from C3 A9 to E9. A character without a code becomes
// "?".
std::string latin1(std::string_view utf8) {
  std::string s;
  for (char32_t p : facturacion::pdf::puntos(utf8)) s += char(byte_winansi(p).value_or('?'));
  return s;
}

// Checks the file's own structure: header, every cross-reference offset, the
// trailer and the end marker.
void comprobar_estructura(const std::string& pdf) {
  // An rfind limited to position 0 is a "starts with" check. A failed ASSERT leaves this helper
  // only; the calling test carries on.
  ASSERT_EQ(pdf.rfind("%PDF-1.3\n", 0), 0u);
  ASSERT_TRUE(pdf.ends_with("%%EOF\n"));
  // The last "startxref" is the one that counts. The 10 skips the keyword and its line break, and
  // stoul stops at the end of the number.
  const auto inicio_xref = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
  ASSERT_EQ(pdf.compare(inicio_xref, 5, "xref\n"), 0);
  std::istringstream xref(pdf.substr(inicio_xref + 5));
  // The section header reads "0 N", where N includes entry 0, the head of the free list. The
  // objects are therefore numbered 1 to N-1, and N must equal /Size in the trailer.
  int primero = 0, cuantos = 0;
  xref >> primero >> cuantos;
  ASSERT_EQ(primero, 0);
  std::string desplazamiento, generacion, uso;
  xref >> desplazamiento >> generacion >> uso;
  EXPECT_EQ(uso, "f");
  for (int i = 1; i < cuantos; ++i) {
    xref >> desplazamiento >> generacion >> uso;
    ASSERT_EQ(uso, "n");
    // The offset must land exactly on the object's own header, so a shift of one byte anywhere
    // before it is noticed.
    const std::string cabecera = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(std::stoul(desplazamiento), cabecera.size(), cabecera), 0) << "objeto " << i;
  }
  EXPECT_NE(pdf.find("trailer\n<< /Size " + std::to_string(cuantos) + " /Root "), std::string::npos);
  // Every stream's /Length is its exact size.
  const std::regex flujo(R"(<< /Length (\d+)[^>]*>>\nstream\n)");
  // `datos` is the first byte after "stream" and its line break; adding /Length must lead straight
  // to "endstream". The pattern matches dictionaries that open with /Length and have no ">" before
  // their end.
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), flujo); it != std::sregex_iterator(); ++it) {
    const std::size_t datos = it->position() + it->length();
    EXPECT_EQ(pdf.compare(datos + std::stoul((*it)[1]), 10, "\nendstream"), 0);
  }
}

TEST(ReciboPdf, PaginaTituloCapaYFuentesEstandar) {
  const Dibujado d = dibujar(ejemplo());
  comprobar_estructura(d.pdf);
  EXPECT_NE(d.pdf.find("/MediaBox [0 0 612 792]"), std::string::npos);
  EXPECT_NE(d.pdf.find("/Count 1 "), std::string::npos);
  // Title "Factura BRV-000123" and layer "main" as UTF-16BE text strings.
  std::string titulo = "<FEFF";
  // The title is ASCII, so each UTF-16 unit is the character's code in four hex digits: "F"
  // becomes 0046. The buffer has room for those four and the terminator.
  for (char c : std::string("Factura BRV-000123")) {
    char b[5];
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned char>(c));
    titulo += b;
  }
  EXPECT_NE(d.pdf.find("/Title " + titulo + ">"), std::string::npos);
  EXPECT_NE(d.pdf.find("/Type /OCG /Name <FEFF006D00610069006E>"), std::string::npos);
  EXPECT_NE(d.pdf.find("/OCProperties"), std::string::npos);
  for (const char* f : {"Helvetica", "Helvetica-Bold", "Courier", "Courier-Bold"}) {
    EXPECT_NE(d.pdf.find("/Subtype /Type1 /BaseFont /" + std::string(f) + " /Encoding /WinAnsiEncoding"),
              std::string::npos)
        << f;
  }
  // Nothing embedded without an embedded-font text.
  EXPECT_EQ(d.pdf.find("FontFile"), std::string::npos);
  EXPECT_EQ(d.pdf.find("Type0"), std::string::npos);
}

TEST(ReciboPdf, PosicionesDelEjemploCompleto) {
  const Dibujado d = dibujar(ejemplo());
  struct Esperado {
    std::string texto;
    double x, y;
    const char* fuente;
    double tamano;
  };
  // Right-aligned texts are expected at the right edge minus their measured width, and the payment
  // method at its column centre, 410.88, minus half its width. Y grows upwards from the bottom of
  // the page, so lower lines have smaller values.
  const double ancho_folio = ancho_texto("FOLIO BRV-000123", ranura_helvetica_negrita, 12, std::nullopt);
  const Esperado esperados[] = {
      {latin1("Clínica Santa Fe"), 73.39, 715.45, "F1", 20},
      {latin1("Comprobante de pago \u00A0·\u00A0 CFDI-ready"), 73.39, 700.47, "F0", 9},
      {"FOLIO BRV-000123", 538.61 - ancho_folio, 717.83, "F1", 12},
      {"01/05/2024 13:07", 538.61 - ancho_texto("01/05/2024 13:07", 0, 8, std::nullopt), 704.83, "F0", 8},
      {"VENDEDOR (EMISOR)", 77.89, 670.65 - 8 - 11.18 + 4 * 0.3, "F1", 9},
      {"COMPRADOR (RECEPTOR)", 322, 670.65 - 8 - 11.18 + 4 * 0.3, "F1", 9},
      {latin1("María Pérez"), 322, 670.65 - 24 - 3 - 11.18 + 3 * 0.3, "F0", 10},
      {"CONCEPTO", 77.89, 551.525, "F0", 7.5},
      {"Consulta general", 77.89, 519.47, "F0", 10},
      {"CoDi (transferencia SPEI)", 410.88 - ancho_texto("CoDi (transferencia SPEI)", 0, 10, std::nullopt) / 2,
       519.65, "F0", 10},
      {"TOTAL (MXN)", 449.07 - ancho_texto("TOTAL (MXN)", 1, 10, std::nullopt), 488.99, "F1", 10},
      {"IMPORTE CON LETRA: MIL DOSCIENTOS TREINTA Y CUATRO PESOS 56/100 M.N.", 67.89, 457.47, "F1", 8.5},
      {"Referencia de pago CoDi: QR123-TX456", 67.89, 432.29, "F2", 8},
      {"brenvoli:~$ factura --folio BRV-000123 --estado PAGADA --via codi", 51.02, 403.69 - 13 - 17, "F2", 8},
  };
  for (const auto& e : esperados) {
    const auto* t = d.texto(e.texto);
    // An ASSERT, because the pointer is used right after. Since texto() returns the first match, a
    // listed text must not be drawn earlier in another place.
    ASSERT_NE(t, nullptr) << e.texto;
    EXPECT_NEAR(t->x, e.x, 1e-3) << e.texto;
    EXPECT_NEAR(t->y, e.y, 1e-3) << e.texto;
    EXPECT_EQ(t->fuente, e.fuente) << e.texto;
    EXPECT_EQ(t->tamano, e.tamano) << e.texto;
  }
  // Two amount texts: the table cell and the total bar.
  int totales = 0;
  for (const auto& t : d.textos) {
    if (t.bytes == "$1,234.56") {
      ++totales;
      // The size tells the two amounts apart: 13 pt is the total bar, level with "TOTAL (MXN)" at
      // 488.99; the other is the table cell, on the line of the payment method at 519.65.
      EXPECT_NEAR(t.y, t.tamano == 13 ? 488.99 : 519.65, 1e-3);
    }
  }
  EXPECT_EQ(totales, 2);
  // The legal note wraps in two lines here, the first at 403.69.
  const auto* nota = d.texto(latin1("Comprobante interno emitido por Clínica Santa Fe. Documento"), true);
  ASSERT_NE(nota, nullptr);
  EXPECT_NEAR(nota->y, 403.69, 1e-3);
  EXPECT_NEAR(d.texto(latin1("timbrado ante el SAT a través de un PAC."), true)->y, 390.69, 1e-3);
  // Band, rules, boxes, table and separator geometry.
  for (const char* op : {"0.0275 0.0392 0.0863 rg\n59.39 683.65 m\n552.62 683.65 l\n552.62 746.65 l",
                         "3 w\n59.39 683.65 m\n365.19 683.65 l\nS", "3 w\n365.19 683.65 m\n552.61 683.65 l\nS",
                         "67.89 584.65 m\n294.66 584.65 l", "2.2 w\n67.89 670.65 m\n294.66 670.65 l\nS",
                         "67.89 538.65 m\n544.11 538.65 l\n544.11 569.65 l", "0.4 w\n362.69 569.65 m\n362.69 507.65 l",
                         "0.6 w\n67.89 507.65 m\n544.11 507.65 l\n544.11 569.65 l\n67.89 569.65 l\nh\nS",
                         "67.89 478.65 m\n544.11 478.65 l\n544.11 507.65 l", "0.6 w\n51.02 421.47 m\n560.98 421.47 l\nS"}) {
    EXPECT_TRUE(d.tiene(op)) << op;
  }
}

// Blank text counts as missing, whether it is empty or just spaces and tabs. The brand and the
// concept have fallback words, the tax ID a notice, and the other fields a dash; the amount in
// words and the reference leave no line behind.
TEST(ReciboPdf, TextosDeRespaldoYCasosVacios) {
  DatosComprobante datos = ejemplo();
  datos.nombre_comercial = "  \t";
  datos.concepto = " ";
  datos.metodo_pago = "";
  datos.emisor = {"", "", ""};
  datos.referencia = "  ";
  datos.importe_letra = "";
  datos.fecha.reset();
  const Dibujado d = dibujar(datos);
  EXPECT_NE(d.texto("Brenvoli"), nullptr);
  EXPECT_NE(d.texto("Servicio"), nullptr);
  EXPECT_NE(d.texto("RFC: (no proporcionado)"), nullptr);
  int rayas = 0;
  // 0x97 is the WinAnsi byte of the em dash, and the comparison adds 1 for each text that consists
  // of nothing else.
  for (const auto& t : d.textos) rayas += t.bytes == "\x97";
  EXPECT_EQ(rayas, 3);  // the method, the seller's name and e-mail
  // An absent date is still an (empty) text object at its place.
  bool fecha_vacia = false;
  // An empty text has no width, so right alignment leaves it exactly on the edge, 538.61.
  for (const auto& t : d.textos) fecha_vacia |= t.bytes.empty() && std::abs(t.y - 704.83) < 1e-3 && t.x == 538.61;
  EXPECT_TRUE(fecha_vacia);
  // No words and no reference: the separator sits 39 + 6 below the total bar.
  EXPECT_TRUE(d.tiene("51.02 462.65 m\n560.98 462.65 l"));
  for (const auto& t : d.textos) {
    EXPECT_EQ(t.bytes.find("Referencia"), std::string::npos);
    EXPECT_EQ(t.bytes.find("IMPORTE CON"), std::string::npos);
  }
  EXPECT_NE(d.texto("Comprobante interno emitido por Brenvoli. Documento", true), nullptr);
}

// The second brand line adds 22 pt. The subtitle drops from 700.47 to 678.47 and the band's lower
// edge from 683.65 to 661.65, while the folio, being centred, drops half as much, from 717.83 to
// 706.83. Below the band the shifts add up: 22 from the brand and 26 from the seller's name move
// the top of the table 48 pt, from 569.65 to 521.65.
TEST(ReciboPdf, MarcaEnDosLineasAgrandaLaBandaHaciaAbajo) {
  DatosComprobante datos = ejemplo();
  datos.nombre_comercial = "Hospital Regional de Especialidades del Norte";
  datos.emisor.nombre = std::string(60, 'M');  // three lines in the seller box
  const Dibujado d = dibujar(datos);
  const auto* primera = d.texto("Hospital Regional de");
  const auto* segunda = d.texto("Especialidades del Norte");
  ASSERT_NE(primera, nullptr);
  ASSERT_NE(segunda, nullptr);
  EXPECT_NEAR(primera->y, 715.45, 1e-3);  // the first line keeps its place
  EXPECT_NEAR(segunda->y, 693.45, 1e-3);
  EXPECT_NEAR(d.texto(latin1("Comprobante de pago \u00A0·\u00A0 CFDI-ready"))->y, 678.47, 1e-3);
  EXPECT_NEAR(d.texto("FOLIO BRV-000123")->y, 706.83, 1e-3);  // centred in the taller band
  EXPECT_NEAR(d.texto("01/05/2024 13:07")->y, 693.83, 1e-3);
  EXPECT_TRUE(d.tiene("59.39 661.65 m\n552.62 661.65 l\n552.62 746.65 l"));
  // The seller box is 26 taller (two more name lines); the table starts 15 below it.
  EXPECT_TRUE(d.tiene("67.89 536.65 m\n294.66 536.65 l"));
  EXPECT_TRUE(d.tiene("0.4 w\n362.69 521.65 m"));
}

TEST(ReciboPdf, TextoJaponesConYSinLaFuente) {
  DatosComprobante datos = ejemplo();
  datos.nombre_comercial = "東京ラーメン";
  datos.concepto = "ラーメン定食 x2";
  datos.receptor.nombre = "山田 Café";
  const auto fuente = fuente_jp();
  // fuente_jp() gives an empty string when the file is missing, so the test stops here instead of
  // failing later on glyphs that can't be found.
  ASSERT_GT(fuente->size(), 10000u);
  const Dibujado con = dibujar(datos, fuente);
  comprobar_estructura(con.pdf);
  for (const char* parte : {"/Subtype /Type0", "/Encoding /Identity-H", "/Subtype /CIDFontType2",
                            "/CIDToGIDMap /Identity", "/FontFile2 ", "/ToUnicode ", "+NotoSansJP-Regular"}) {
    EXPECT_NE(con.pdf.find(parte), std::string::npos) << parte;
  }
  // Only the glyphs drawn are embedded, not the whole megabyte.
  EXPECT_LT(con.pdf.size(), 200'000u);
  const FuenteTrueType leida = FuenteTrueType::leer(*fuente).valor();
  // Builds what the page holds under Identity-H: each glyph's number as two bytes, high byte
  // first. The numbers come from the full font and still match because the subset keeps its
  // numbering. A character without a glyph adds nothing.
  const auto ids = [&](std::u32string_view t) {
    std::string s;
    for (char32_t p : t) {
      if (auto g = leida.glifo(p)) s += char(*g >> 8), s += char(*g & 0xFF);
    }
    return s;
  };
  const auto* marca = con.texto(ids(U"東京ラーメン"));
  ASSERT_NE(marca, nullptr);
  EXPECT_TRUE(marca->hex);
  EXPECT_EQ(marca->fuente, "F4");
  EXPECT_NEAR(marca->y, 715.45, 1e-3);
  // A mixed name goes wholly to the embedded font, Latin letters included.
  EXPECT_NE(con.texto(ids(U"山田 Café")), nullptr);
  EXPECT_NE(con.texto(ids(U"ラーメン定食 x2")), nullptr);
  // The legal note is always Helvetica: the name there prints as "?".
  EXPECT_NE(con.texto("Comprobante interno emitido por ??????. Documento", true), nullptr);

  // Without the font the same names print as "?" in Helvetica.
  const Dibujado sin = dibujar(datos);
  const auto* sin_fuente = sin.texto("??????");
  ASSERT_NE(sin_fuente, nullptr);
  // F0 and not F1, the bold slot of the sample's brand: the text was sent to the Japanese slot,
  // and without a font that slot falls back to regular Helvetica.
  EXPECT_EQ(sin_fuente->fuente, "F0");
  EXPECT_EQ(sin.pdf.find("FontFile2"), std::string::npos);
}

// The same damaged bytes meet two policies: creating a document directly reports an error with the
// "pdf jp font: " prefix, while generar_pdf() goes on without the font and prints each character
// as "?".
TEST(ReciboPdf, FuenteDanadaSeDejaDeLado) {
  auto danada = std::make_shared<const std::string>(fuente_jp()->substr(0, 4000));
  auto lienzo = nuevo_documento("t", 612, 792, danada);
  ASSERT_FALSE(lienzo);
  EXPECT_EQ(lienzo.error().rfind("pdf jp font: ", 0), 0u) << lienzo.error();

  DatosComprobante datos = ejemplo();
  datos.nombre_comercial = "東京";
  const Dibujado d = dibujar(datos, danada);
  comprobar_estructura(d.pdf);
  EXPECT_NE(d.texto("??"), nullptr);
  EXPECT_EQ(d.pdf.find("FontFile2"), std::string::npos);
}

// A font that can't be loaded shows up as a null pointer, not as an error. The checks are EXPECTs,
// so the folder is removed even if one fails.
TEST(ReciboPdf, CargarRecursos) {
  EXPECT_TRUE(cargar_recursos(raiz).fuente_jp);
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto tmp = std::filesystem::temp_directory_path() / ("facturacion_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp / "fonts" / "NotoSansJP-Regular-subset.ttf");  // a folder, not a file
  EXPECT_FALSE(cargar_recursos(tmp).fuente_jp);
  EXPECT_FALSE(cargar_recursos(tmp / "no-existe").fuente_jp);
  std::filesystem::remove_all(tmp);
}

// The outside tools, when the machine has them, agree that the file is sound.
TEST(ReciboPdf, HerramientasExternas) {
  if (std::system("command -v qpdf >/dev/null 2>&1 && command -v pdftotext >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "qpdf o poppler-utils no instalados";
  }
  DatosComprobante datos = ejemplo();
  datos.concepto = "ラーメン定食";
  auto pdf = generar_pdf(datos, RecursosPdf{fuente_jp()});
  ASSERT_TRUE(pdf);
  const auto ruta = std::filesystem::temp_directory_path() / ("recibo_" + std::to_string(::getpid()) + ".pdf");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tools open it.
  std::ofstream(ruta, std::ios::binary) << *pdf;
  EXPECT_EQ(std::system(("qpdf --check " + ruta.string() + " >/dev/null 2>&1").c_str()), 0);
  const auto texto = ruta.string() + ".txt";
  ASSERT_EQ(std::system(("pdftotext -enc UTF-8 " + ruta.string() + " " + texto).c_str()), 0);
  std::ifstream f(texto);
  std::stringstream s;
  s << f.rdbuf();
  // The Japanese concept is stored as glyph numbers, so it can be found here only if the font's
  // /ToUnicode map leads back to the characters.
  for (const char* parte : {"Clínica Santa Fe", "FOLIO BRV-000123", "VENDEDOR (EMISOR)", "ラーメン定食", "$1,234.56",
                            "IMPORTE CON LETRA: MIL DOSCIENTOS TREINTA Y CUATRO PESOS 56/100 M.N."}) {
    EXPECT_NE(s.str().find(parte), std::string::npos) << parte;
  }
  std::filesystem::remove(ruta);
  std::filesystem::remove(texto);
}

// ---------------------------------------------------------------- the font reader under attack

// Every query a drawing makes, on whatever the reader accepted.
void usar_toda(const FuenteTrueType& f) {
  // Mixes characters that a Japanese font has with others it may lack, up to the last code point,
  // 0x10FFFF. The results are discarded because a damaged font may give any answer; the reads
  // themselves are what is being exercised.
  for (char32_t p : {U'A', U'é', U'あ', U'山', U'\uFFFF', U'\U0001F600', char32_t(0x10FFFF)}) {
    if (auto g = f.glifo(p)) (void)f.avance(*g);
  }
  // Steps through the 16-bit glyph numbers and a little beyond, where the cast wraps back to small
  // values.
  for (std::uint32_t g = 0; g < 70000; g += 97) (void)f.avance(static_cast<std::uint16_t>(g));
  if (f.tiene_contornos()) {
    // The set goes up to 65535, so the subsetter is also asked for glyphs that the font may not
    // have.
    std::set<std::uint16_t> glifos{1, 2, 3, 100, 2000, 65535};
    (void)f.subconjunto(glifos);
  }
}

TEST(LectorTrueType, LeeLaFuenteReal) {
  auto f = FuenteTrueType::leer(*fuente_jp());
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->unidades_em(), 1000);
  EXPECT_GT(f->num_glifos(), 3000);
  EXPECT_TRUE(f->tiene_contornos());
  EXPECT_EQ(f->nombre_postscript(), "NotoSansJP-Regular");
  ASSERT_TRUE(f->glifo(U'あ'));
  EXPECT_EQ(f->avance(*f->glifo(U'あ')), 1000);
  EXPECT_FALSE(f->glifo(U'\U0001F600'));
  // The subset keeps numbering and is itself a readable font.
  auto sub = f->subconjunto({*f->glifo(U'あ')});
  ASSERT_TRUE(sub);
  auto releida = FuenteTrueType::leer(*sub);
  ASSERT_TRUE(releida) << releida.error();
  // Same glyph count after subsetting: the glyphs left out still hold their places, so numbers
  // already written on a page stay valid. That is also why the original's number can be used on
  // the reread font below.
  EXPECT_EQ(releida->num_glifos(), f->num_glifos());
  EXPECT_EQ(releida->avance(*f->glifo(U'あ')), 1000);
  EXPECT_LT(sub->size(), 60'000u);
}

TEST(LectorTrueType, ArchivosTruncadosNoSeLeenDeMas) {
  const std::string& completa = *fuente_jp();
  // Every prefix of the table directory, then prefixes through the whole file.
  std::vector<std::size_t> largos;
  for (std::size_t n = 0; n < 600; ++n) largos.push_back(n);
  // From 600 on, each length is a quarter longer than the last plus 13 (600, 763, 966 and so on),
  // so the whole file is covered in few steps.
  for (std::size_t n = 600; n < completa.size(); n = n * 5 / 4 + 13) largos.push_back(n);
  for (std::size_t n : largos) {
    // A copy of exactly n bytes, so a read past the end shows under a sanitizer.
    const std::string trozo = completa.substr(0, n);
    auto f = FuenteTrueType::leer(trozo);
    // A shortened file may still be accepted; in that case all its queries have to hold up too.
    if (f) usar_toda(*f);
    auto lienzo = nuevo_documento("t", 612, 792, std::make_shared<const std::string>(trozo));
    if (!lienzo) {
      EXPECT_EQ(lienzo.error().rfind("pdf jp font: ", 0), 0u);
    }
  }
}

TEST(LectorTrueType, ArchivosCorrompidosNoRompenNada) {
  const std::string& completa = *fuente_jp();
  // Where the damage goes: the header and table directory, whose offsets
  // steer every later read, or the start of a table the reader walks.
  std::vector<std::pair<std::size_t, std::size_t>> zonas{{0, 400}};
  // Font numbers are big-endian. The cast to unsigned char comes first because a byte of 0x80 or
  // more could otherwise be sign-extended and spill over the higher bits.
  const auto leer32 = [&](std::size_t p) {
    return std::uint32_t(static_cast<unsigned char>(completa[p])) << 24 |
           std::uint32_t(static_cast<unsigned char>(completa[p + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(completa[p + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(completa[p + 3]));
  };
  const std::size_t tablas = static_cast<unsigned char>(completa[4]) << 8 | static_cast<unsigned char>(completa[5]);
  for (std::size_t i = 0; i < tablas; ++i) {
    // Directory records start at byte 12 and take 16 bytes each: tag, checksum, offset at +8 and
    // length at +12.
    const std::string etiqueta = completa.substr(12 + 16 * i, 4);
    if (etiqueta == "cmap" || etiqueta == "head" || etiqueta == "hhea" || etiqueta == "hmtx" ||
        etiqueta == "loca" || etiqueta == "maxp" || etiqueta == "name" || etiqueta == "OS/2") {
      // At most the first 2048 bytes of a table are targeted, so in a large one the changes fall
      // near its start.
      zonas.emplace_back(leer32(12 + 16 * i + 8), std::min<std::size_t>(leer32(12 + 16 * i + 12), 2048));
    }
  }
  // The directory zone plus the eight tables named above. If the font lacked one of them, its
  // damage would otherwise be skipped without notice.
  ASSERT_EQ(zonas.size(), 9u);
  // The fixed seed makes mt19937 yield the same sequence on each run, so a failing round can be
  // repeated from its number.
  std::mt19937 azar(20240501);
  DatosComprobante datos = ejemplo();
  datos.nombre_comercial = "東京ラーメン";
  for (int vuelta = 0; vuelta < 600; ++vuelta) {
    std::string mala = completa;
    // Rounds take the zones in turn, and each round changes between one and six bytes.
    const auto [inicio, largo] = zonas[vuelta % zonas.size()];
    for (int i = 0, cambios = 1 + vuelta % 6; i < cambios; ++i) {
      // The right side of an assignment is evaluated first since C++17, so the new byte takes the
      // first draw and its position the second. Splitting this line the other way round would
      // change all the damage that follows.
      mala[inicio + azar() % largo] = static_cast<char>(azar());
    }
    if (auto leida = FuenteTrueType::leer(mala)) usar_toda(*leida);
    // A complete receipt is generated on one round in 25, which makes 24 of the 600.
    if (vuelta % 25 == 0) {
      // Whatever the damage, a receipt comes out.
      EXPECT_TRUE(generar_pdf(datos, RecursosPdf{std::make_shared<const std::string>(mala)})) << vuelta;
    }
  }
}

// A font built by hand, with tables that point wherever a hostile file wants.
class FuenteHostil : public ::testing::Test {
 protected:
  struct Tabla {
    std::string etiqueta;
    std::string datos;
  };
  // Only the yes or no leaves this function, so a temporary from armar() can be passed without
  // anything referring to it later.
  static bool se_lee(const std::string& bytes) { return FuenteTrueType::leer(bytes).ok(); }
  // Appends the low 16 bits, high byte first; higher bits are lost in the conversion to char. u32
  // relies on this order by sending its upper half first.
  static void u16(std::string& s, std::uint32_t v) { s += char(v >> 8), s += char(v & 0xFF); }
  static void u32(std::string& s, std::uint32_t v) { u16(s, v >> 16), u16(s, v & 0xFFFF); }

  // The 54 bytes of a 'head' table, zero apart from two fields: units per em at byte 18, where
  // 0x03E8 is 1000, and the 'loca' format at byte 50, where 0 means 16-bit and 1 means 32-bit
  // offsets.
  static std::string head(std::uint16_t formato_loca = 0) {
    std::string h(54, '\0');
    h[18] = 0x03, h[19] = char(0xE8);  // 1000 units per em
    h[51] = char(formato_loca);
    return h;
  }
  // 36 bytes whose last two hold the number of full entries in 'hmtx'.
  static std::string hhea(std::uint16_t metricas) {
    std::string h(36, '\0');
    h[34] = char(metricas >> 8), h[35] = char(metricas & 0xFF);
    return h;
  }
  // The short six-byte form, with the glyph count in bytes 4 and 5.
  static std::string maxp(std::uint16_t glifos) {
    std::string m(6, '\0');
    m[4] = char(glifos >> 8), m[5] = char(glifos & 0xFF);
    return m;
  }
  // An sfnt file; `desplazamientos` may replace a table's offset and length.
  static std::string armar(const std::vector<Tabla>& tablas,
                           std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> desplazamientos = {}) {
    // Writes the 12-byte header, one 16-byte record per table, then the data back to back without
    // padding. With head, hhea and maxp the data starts at 12 + 48 = 60, so they lie at 60, 114
    // and 150. Search fields and checksums stay zero.
    std::string s;
    u32(s, 0x00010000);
    u16(s, static_cast<std::uint32_t>(tablas.size()));
    u16(s, 0), u16(s, 0), u16(s, 0);
    std::uint32_t pos = 12 + 16 * static_cast<std::uint32_t>(tablas.size());
    for (const auto& t : tablas) {
      s += t.etiqueta;
      u32(s, 0);
      auto otro = desplazamientos.find(t.etiqueta);
      u32(s, otro != desplazamientos.end() ? otro->second.first : pos);
      u32(s, otro != desplazamientos.end() ? otro->second.second : static_cast<std::uint32_t>(t.datos.size()));
      // Moves on by the table's real size even when its record was replaced, so the other tables
      // keep correct offsets and one lie can be tested at a time.
      pos += static_cast<std::uint32_t>(t.datos.size());
    }
    for (const auto& t : tablas) s += t.datos;
    return s;
  }
};

TEST_F(FuenteHostil, TablasFueraDelArchivoOFaltantes) {
  const std::vector<Tabla> minima{{"head", head()}, {"hhea", hhea(0)}, {"maxp", maxp(1)}};
  const std::string valida = armar(minima);
  // The unaltered font has to be accepted, otherwise the refusals below would prove nothing.
  EXPECT_TRUE(FuenteTrueType::leer(valida));
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so a bounds check that added offset and length
  // that way would let it pass. The next case wraps as well: 20 + 0xFFFFFFFF gives 19.
  EXPECT_FALSE(se_lee(armar(minima, {{"head", {0xFFFFFFF0u, 0x20}}})));
  EXPECT_FALSE(se_lee(armar(minima, {{"maxp", {20, 0xFFFFFFFFu}}})));
  EXPECT_FALSE(se_lee(armar({{"head", head()}, {"maxp", maxp(1)}})));
  // Twenty bytes are enough for units per em but end well before the 'loca' format at byte 50.
  EXPECT_FALSE(se_lee(armar({{"head", std::string(20, '\0')}, {"hhea", hhea(0)}, {"maxp", maxp(1)}})));
  // A directory announcing more tables than the file holds.
  std::string corta = armar(minima);
  // Changes the high byte of the table count, so 3 becomes 0xFF03, or 65283 records.
  corta[4] = char(0xFF);
  EXPECT_FALSE(se_lee(corta));
  // A collection whose first face lies beyond the end.
  std::string coleccion = "ttcf";
  u32(coleccion, 0x00010000), u32(coleccion, 1), u32(coleccion, 0x7FFFFFF0);
  EXPECT_FALSE(se_lee(coleccion));
  // No 'hmtx': every character half an em; without 'cmap' no character has a glyph.
  auto f = FuenteTrueType::leer(valida);
  EXPECT_FALSE(f->glifo(U'A'));
  EXPECT_FALSE(f->avance(0));
  EXPECT_FALSE(f->tiene_contornos());
  // Two characters at half an em each, at 10 pt: 2 × 5 = 10.
  EXPECT_DOUBLE_EQ(ancho_texto("AB", ranura_jp, 10, &*f), 10);
}

TEST_F(FuenteHostil, MapasDeCaracteresConCuentasEnormes) {
  // Format 4 claiming 32767 segments in a 24-byte subtable.
  std::string f4;
  // The fourth value is twice the segment count, so 0xFFFE claims 32767. These 8 bytes and the 16
  // of filler are all there is, although the length field says 65535.
  u16(f4, 4), u16(f4, 0xFFFF), u16(f4, 0), u16(f4, 0xFFFE);
  f4 += std::string(16, '\x41');
  // Format 12 claiming four billion groups.
  std::string f12;
  u16(f12, 12), u16(f12, 0), u32(f12, 0xFFFFFFFF), u32(f12, 0), u32(f12, 0xFFFFFFFF);
  // One real group follows the huge count. It maps "A" to glyph 5, which is past the three glyphs
  // that 'maxp' announces below.
  u32(f12, 0x41), u32(f12, 0x41), u32(f12, 5);
  for (const std::string& sub : {f4, f12}) {
    std::string cmap;
    u16(cmap, 0), u16(cmap, 2);
    // The subtable starts at byte 20, after the 4-byte header and two 8-byte records. Format 4
    // goes under encoding 1 and format 12 under encoding 10, the usual places for each.
    u16(cmap, 3), u16(cmap, sub == f4 ? 1 : 10), u32(cmap, 20);
    u16(cmap, 3), u16(cmap, 1), u32(cmap, 0xFFFFFF00);  // a record pointing far away
    cmap += sub;
    const std::string bytes = armar({{"cmap", cmap}, {"head", head()}, {"hhea", hhea(1)}, {"maxp", maxp(3)}});
    auto f = FuenteTrueType::leer(bytes);
    ASSERT_TRUE(f);
    // Which glyphs come back is left open; the loop covers "A", the one character with a group of
    // its own in the format 12 table.
    for (char32_t p = 0; p < 0x200; ++p) (void)f->glifo(p);
    (void)f->glifo(0x10FFFF);
  }
  // Format 4 whose glyph-array offsets point past the subtable.
  std::string f4r;
  // One segment from 0x20 to 0xFFFF in a 24-byte subtable. Its range offset sits at byte 22, so
  // for "A" the glyph would be read at 22 + 0xFFF0 + 2 × 33 = 65608, far past the end. The lookup
  // has to answer "no glyph".
  u16(f4r, 4), u16(f4r, 24), u16(f4r, 0), u16(f4r, 2), u16(f4r, 0), u16(f4r, 0), u16(f4r, 0);
  u16(f4r, 0xFFFF);  // end
  u16(f4r, 0);       // pad
  u16(f4r, 0x20);    // start
  u16(f4r, 0);       // delta
  u16(f4r, 0xFFF0);  // range offset
  std::string cmap;
  u16(cmap, 0), u16(cmap, 1), u16(cmap, 3), u16(cmap, 1), u32(cmap, 12);
  cmap += f4r;
  const std::string bytes = armar({{"cmap", cmap}, {"head", head()}, {"hhea", hhea(1)}, {"maxp", maxp(3)}});
  auto f = FuenteTrueType::leer(bytes);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->glifo(U'A'));
  EXPECT_FALSE(f->glifo(U'\uFFFF'));
}

TEST_F(FuenteHostil, GlifosCompuestosQueSeCitanASiMismosYLocaDesbordada) {
  // Glyph 1 is a composite of itself and of glyph 2 (a cycle); glyph 2's loca
  // entry points beyond 'glyf'. `recorte` cuts glyph 1 short inside its list.
  const auto fuente = [](std::uint32_t recorte) {
    std::string glifo1;
    u16(glifo1, 0xFFFF);  // numberOfContours -1: composite
    glifo1 += std::string(8, '\0');
    u16(glifo1, 0x0020 | 0x0001), u16(glifo1, 1), u32(glifo1, 0);  // more components, word args
    u16(glifo1, 0x0000), u16(glifo1, 2), u16(glifo1, 0);
    const auto fin1 = static_cast<std::uint32_t>(glifo1.size()) - recorte;
    std::string loca;
    // Three glyphs need four offsets, each glyph ending where the next begins: glyph 0 is bytes 0
    // to 4, glyph 1 runs up to 4 + fin1, and glyph 2 claims to reach 0x7FFFFFFF.
    u32(loca, 0), u32(loca, 4), u32(loca, 4 + fin1), u32(loca, 0x7FFFFFFF);
    std::string hmtx;
    u16(hmtx, 500), u16(hmtx, 0);
    return armar({{"glyf", std::string(4, '\0') + glifo1},
                  {"head", head(1)},
                  {"hhea", hhea(1)},
                  {"hmtx", hmtx},
                  {"loca", loca},
                  {"maxp", maxp(3)}});
  };
  // Leaves 24, 21, 17 or 15 bytes of glyph 1: whole, cut inside the second component's glyph
  // number, and twice inside the first component's arguments.
  for (std::uint32_t recorte : {0u, 3u, 7u, 9u}) {
    const std::string bytes = fuente(recorte);
    auto f = FuenteTrueType::leer(bytes);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->tiene_contornos());
    EXPECT_EQ(f->avance(2), 500);  // past numberOfHMetrics: the last advance
    EXPECT_FALSE(f->avance(3));    // past numGlyphs
    // Asks for both troublesome glyphs. Following components must come to an end although glyph 1
    // names itself, and the result must still be a readable font.
    auto sub = f->subconjunto({1, 2});
    ASSERT_TRUE(sub);
    EXPECT_TRUE(FuenteTrueType::leer(*sub));
  }
}

}  // namespace
