/*
 * Checks the shared helpers for money, phones, HTML, text, QR drawings and Mexico City time, the
 * date functions, and the settings read from the environment. Most tests walk a table of inputs
 * and expected results, with the edge cases as rows of the table. QR drawings are parsed back into
 * a set of dark modules before being compared. The settings tests share a fixture that clears the
 * relevant variables and captures the log; they set a variable and then load the configuration
 * again, since each load reads the environment anew.
 */
#include "config.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modulos/fechas.hpp"

namespace {

// The extremes of a 64-bit count of centavos. The tests use them to prove that formatting and
// parsing hold up to the last value instead of overflowing.
constexpr std::int64_t maximo64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minimo64 = std::numeric_limits<std::int64_t>::min();

// ---- Money -----------------------------------------------------------------

TEST(Pesos, FormatoConSignoYMiles) {
  // The sign goes before the currency symbol. The last row matters because the lowest value has no
  // positive counterpart in 64 bits, so a formatter that simply negated it would overflow.
  const std::pair<std::int64_t, const char*> casos[] = {
      {0, "$0.00"},
      {5, "$0.05"},
      {-1, "-$0.01"},
      {99, "$0.99"},
      {100, "$1.00"},
      {-105, "-$1.05"},
      {99999, "$999.99"},
      {100000, "$1,000.00"},
      {123456789, "$1,234,567.89"},
      {100000000, "$1,000,000.00"},
      {maximo64, "$92,233,720,368,547,758.07"},
      {minimo64, "-$92,233,720,368,547,758.08"},
  };
  for (const auto& [centavos, texto] : casos) EXPECT_EQ(config::pesos(centavos), texto) << centavos;
}

TEST(Centavos, LeeMontosEscritosPorPersonas) {
  // Ties between two centavos go to the even one: 0.005 is half a centavo and gives 0, 0.015 is
  // 1.5 and gives 2, 0.125 is 12.5 and gives 12. Commas are dropped wherever they stand, so "12,5"
  // is 125 pesos. Negative amounts are refused, though "-0" counts as zero. Numbers too large for
  // 64 bits give no value rather than a wrapped one.
  const std::pair<const char*, std::optional<std::int64_t>> casos[] = {
      {"$1,234.56", 123456},
      {" 7 ", 700},
      {"\t7\n", 700},
      {"\xE3\x80\x80" "7\xC2\xA0", 700},  // ideographic space, no-break space
      {"12,5", 12500},
      {"1 000", 100000},
      {"0.005", 0},
      {"0.015", 2},
      {"0.125", 12},
      {"0.135", 14},
      {"1e2", 10000},
      {"1.5E-2", 2},
      {".5", 50},
      {"+3", 300},
      {"1_000", 100000},
      {"0", 0},
      {"-0", 0},
      {"92233720368547758.07", maximo64},
      {"92233720368547758.08", std::nullopt},
      {"79228162514264337593543950336", std::nullopt},
      {"-3", std::nullopt},
      {"-0.01", std::nullopt},
      {"abc", std::nullopt},
      {"$", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12 pesos", std::nullopt},
      {"\xC2\xA0" "1\xC2\xA0" "2", std::nullopt},  // an inner no-break space is not removed
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(config::centavos(texto), esperado) << texto;
}

TEST(Centavos, DecimalDeCentavos) {
  // The conversion places the point two digits from the right and keeps the sign, even for the
  // lowest 64-bit value. Going back to centavos must return the number it started from.
  EXPECT_EQ(config::decimal_de_centavos(100).texto(), "1.00");
  EXPECT_EQ(config::decimal_de_centavos(-5).texto(), "-0.05");
  EXPECT_EQ(config::decimal_de_centavos(minimo64).texto(), "-92233720368547758.08");
  EXPECT_EQ(config::decimal_de_centavos(123456).a_centavos(Redondeo::MitadPar), 123456);
}

// ---- Phones and HTML -------------------------------------------------------

TEST(Telefono, Normaliza) {
  // Everything except ASCII digits is removed first and the count decides the rest. Ten digits are
  // kept as they are, even when they begin with 52. Twelve digits beginning with 52 lose that
  // country code, so 528112345678 becomes 8112345678. Other lengths, and twelve digits with
  // another prefix, are refused.
  const std::pair<const char*, std::optional<std::string>> casos[] = {
      {"+52 (81) 1234-5678", "8112345678"},
      {"811-234-5678", "8112345678"},
      {"5212345678", "5212345678"},
      {"521234567890", "1234567890"},
      {"tel. 81 1234 5678", "8112345678"},
      {"\xD9\xA1" "8112345678", "8112345678"},  // an Arabic-Indic digit is dropped
      {"5281123456789", std::nullopt},
      {"81123456789", std::nullopt},
      {"1234", std::nullopt},
      {"", std::nullopt},
      {"441234567890", std::nullopt},
  };
  for (const auto& [texto, esperado] : casos) {
    EXPECT_EQ(config::normalizar_telefono(texto), esperado) << texto;
  }
}

TEST(EscaparHtml, ReemplazaLosCincoCaracteres) {
  // The ampersands produced by the other replacements must not be escaped again, or "<" would come
  // out as "&amp;lt;". Characters outside ASCII pass through unchanged.
  EXPECT_EQ(config::escapar_html("a<b & 'c' \"d\" > é"),
            "a&lt;b &amp; &#39;c&#39; &quot;d&quot; &gt; é");
  // Text that is already escaped gets escaped once more: the function does not try to recognize
  // entities, so callers should apply it exactly once.
  EXPECT_EQ(config::escapar_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(config::escapar_html(""), "");
}

TEST(Texto, EnteroDecimalCompleto) {
  // The whole text must be a number, with no spaces, decimals or exponent. One sign and leading
  // zeros are allowed. Both 64-bit limits are accepted and the next value beyond each is refused.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> casos = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(config::entero_decimal(texto), esperado) << texto;
}

TEST(Texto, RecortaEspaciosUnicodeYPasaAMinusculas) {
  // Trimming follows the Unicode White_Space property and touches just the ends, so the space
  // inside "Ana Luz" stays.
  const std::vector<std::pair<std::string, std::string>> recortes = {
      {"  ana\t\n", "ana"},
      {"\xC2\xA0\xE3\x80\x80" "Ana Luz\xE2\x80\xA8", "Ana Luz"},  // NBSP, ideographic space, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                        // zero-width space is not White_Space
      {" \xFF ", "\xFF"},                                             // a malformed byte stops each side
      {" \t ", ""},
  };
  for (const auto& [texto, esperado] : recortes) EXPECT_EQ(config::recortar_unicode(texto), esperado) << texto;
  EXPECT_EQ(config::minusculas_unicode("ÁRBOL Ñandú ΣΑ"), "árbol ñandú σα");
  // Raising to capitals can change the number of characters: ß becomes SS. Code that uses the
  // result must not assume the length is the same.
  EXPECT_EQ(config::mayusculas_unicode("straße ñandú σα"), "STRASSE ÑANDÚ ΣΑ");
}

// ---- QR --------------------------------------------------------------------

struct Dibujo {
  // The side of the whole drawing, with the quiet zone included.
  int tam = 0;
  // The side of one module. It stays 0 until the first module is read, and the later ones must
  // have the same size.
  int lado = 0;
  std::set<std::pair<int, int>> oscuros;  // (x, y) of each module drawn
};

// Reads back the drawing and checks every subpath has the agreed form. The
// data of a large code runs to hundreds of kilobytes: read it by hand.
Dibujo leer_svg(const std::string& svg) {
  Dibujo d;
  const std::string marca = "<path fill=\"#0B0B14\" d=\"";
  const std::string cierre = "\"/></svg>";
  auto pos = svg.find(marca);
  std::smatch m;
  // If the path marker is missing the header is left empty, so the test below fails cleanly
  // without using an invalid position.
  std::string cabecera = svg.substr(0, pos == std::string::npos ? 0 : pos);
  // The back reference \1 repeats the captured width, which forces width, height, viewBox and
  // background to agree and the drawing to be square.
  std::regex forma(
      "<\\?xml version=\"1\\.0\" standalone=\"yes\"\\?><svg xmlns=\"http://www\\.w3\\.org/2000/"
      "svg\" version=\"1\\.1\" width=\"(\\d+)\" height=\"\\1\" viewBox=\"0 0 \\1 \\1\" "
      "shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"\\1\" height=\"\\1\" "
      "fill=\"#FFFFFF\"/>");
  if (pos == std::string::npos || !std::regex_match(cabecera, m, forma) || !svg.ends_with(cierre)) {
    ADD_FAILURE() << "forma inesperada: " << svg.substr(0, 300);
    return d;
  }
  d.tam = std::stoi(m[1]);
  std::string datos = svg.substr(pos + marca.size(), svg.size() - pos - marca.size() - cierre.size());
  std::size_t i = 0;
  // Reads a run of digits and moves the position past it. It returns -1 when there is none, which
  // the caller's comparisons with zero turn into a failure.
  auto numero = [&] {
    std::size_t inicio = i;
    while (i < datos.size() && datos[i] >= '0' && datos[i] <= '9') ++i;
    return i > inicio ? std::stoi(datos.substr(inicio, i - inicio)) : -1;
  };
  // Consumes a character even if it is the wrong one. That does no harm because the caller stops
  // at the first mismatch.
  auto letra = [&](char c) { return i < datos.size() && datos[i++] == c; };
  while (i < datos.size()) {
    int x = -1, y = -1, h = -1, v = -1, x2 = -1, y2 = -1;
    // The order of the terms is the order of the text, since && evaluates from left to right. "M36
    // 36h9v9H36V36" gives the start 36, 36, the sides 9 and 9, and the return to 36, 36.
    bool bien = letra('M') && (x = numero()) >= 0 && letra(' ') && (y = numero()) >= 0 &&
                letra('h') && (h = numero()) > 0 && letra('v') && (v = numero()) > 0 &&
                letra('H') && (x2 = numero()) >= 0 && letra('V') && (y2 = numero()) >= 0;
    // A module must be a square, end on the coordinates where it began and be the same size as the
    // ones before it.
    if (!bien || h != v || x2 != x || y2 != y || (d.lado != 0 && d.lado != h)) {
      ADD_FAILURE() << "subruta con otra forma cerca de " << datos.substr(i > 40 ? i - 40 : 0, 80);
      return d;
    }
    d.lado = h;
    d.oscuros.insert({x, y});
  }
  return d;
}

TEST(QrSvg, CodigoVersionUno) {
  // A version 1 code has 21 modules a side. With four light modules on each edge that is 29, and
  // at 9 units each the drawing measures 261.
  std::string svg = config::qr_svg("hola");
  const std::string inicio =
      "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
      "version=\"1.1\" width=\"261\" height=\"261\" viewBox=\"0 0 261 261\" "
      "shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"261\" height=\"261\" "
      "fill=\"#FFFFFF\"/><path fill=\"#0B0B14\" d=\"";
  EXPECT_TRUE(svg.starts_with(inicio)) << svg.substr(0, inicio.size());
  EXPECT_TRUE(svg.ends_with("\"/></svg>"));

  Dibujo d = leer_svg(svg);
  EXPECT_EQ(d.tam, 261);
  EXPECT_EQ(d.lado, 9);
  // 21 modules inside a quiet zone of 4: everything drawn lies within it.
  for (auto [x, y] : d.oscuros) {
    // The quiet zone takes 4 × 9 = 36 units, so modules lie on multiples of 9 from 36 up to, but
    // not including, 225.
    EXPECT_TRUE(x % 9 == 0 && y % 9 == 0 && x >= 36 && y >= 36 && x < 36 + 21 * 9 &&
                y < 36 + 21 * 9)
        << x << "," << y;
  }
  // The three finder patterns: outer ring dark, the ring inside it light.
  for (auto [cx, cy] : {std::pair{0, 0}, std::pair{14, 0}, std::pair{0, 14}}) {
    // The pair is the corner of each finder pattern in modules; 14 is 21 minus the pattern's 7.
    // The loop walks the top and left edges of the outer ring.
    for (int i = 0; i < 7; ++i) {
      EXPECT_TRUE(d.oscuros.count({(4 + cx + i) * 9, (4 + cy) * 9}));
      EXPECT_TRUE(d.oscuros.count({(4 + cx) * 9, (4 + cy + i) * 9}));
    }
    // One step in diagonally lies on the light ring, and three steps in is the dark centre. For
    // the right-hand pattern the centre is at (7 + 14) × 9 = 189 across and 63 down.
    EXPECT_FALSE(d.oscuros.count({(5 + cx) * 9, (5 + cy) * 9}));
    EXPECT_TRUE(d.oscuros.count({(7 + cx) * 9, (7 + cy) * 9}));
  }
  // Row order: top row first, left to right.
  std::string datos = svg.substr(svg.find(" d=\"") + 4);
  // The expected text also fixes the order of the subpaths, which the set built by the reader
  // cannot show.
  EXPECT_TRUE(datos.starts_with("M36 36h9v9H36V36M45 36h9v9H45V36"));
}

TEST(QrSvg, VersionSegunElModoQueEligeElCodificador) {
  struct Caso {
    std::string texto;
    int tam;  // s × (n + 8)
  };
  // A version has 17 + 4v modules a side. The encoder picks the most compact mode for the text: 34
  // digits still fit version 1, while one more needs version 2, with 25 + 8 = 33 modules of 8
  // units. The limits are those of error correction level M. The last row passes its length
  // explicitly because a plain C string would end at the NUL.
  const Caso casos[] = {
      {"", 261},                                     // version 1
      {"1234567890123456789012345678901234", 261},   // 34 digits fit version 1 as numbers
      {"12345678901234567890123456789012345", 264},  // version 2: 33 × 8
      {"HTTPS://EJEMPLO.MX/PAGO", 264},              // 23 alphanumerics: version 2
      {"https://ejemplo.mx/pago/abcdef", 296},       // 30 bytes: version 3, 37 × 8
      {std::string(2331, 'a'), 370},                 // version 40: 185 × 2
      {std::string("a\0b", 3), 261},                 // a NUL byte is encoded too
  };
  for (const auto& c : casos) {
    Dibujo d = leer_svg(config::qr_svg(c.texto));
    EXPECT_EQ(d.tam, c.tam) << c.texto.substr(0, 40);
  }
  // One byte more than version 40 can hold gives an empty string, not an exception, so callers can
  // test for it.
  EXPECT_EQ(config::qr_svg(std::string(2332, 'a')), "");
}

// ---- Mexico City time ------------------------------------------------------

TEST(Hora, CiudadDeMexicoConSusCambiosDeHorario) {
  // The rows sit on both sides of each change of offset. In April 2015 one second takes the clock
  // from 01:59:59 to 03:00:00, and in October it goes back to 01:00:00, so two different instants
  // can have the same text. In 1922 the offset moves from -6:36:36 to -7:00 and the clock falls
  // back 23 minutes and 24 seconds.
  const std::pair<std::int64_t, const char*> casos[] = {
      {0, "1969-12-31 18:00:00"},
      // Daylight saving began on 2015-04-05 at 02:00 local time...
      {1428220799, "2015-04-05 01:59:59"},
      {1428220800, "2015-04-05 03:00:00"},
      {1435725000, "2015-06-30 23:30:00"},
      // ...and ended on 2015-10-25 at 02:00, repeating the hour from 01:00.
      {1445756399, "2015-10-25 01:59:59"},
      {1445756400, "2015-10-25 01:00:00"},
      // Between 00:00 and 06:00 UTC it is still the previous day.
      {1741327199, "2025-03-06 23:59:59"},
      {1741327200, "2025-03-07 00:00:00"},
      // No daylight saving after 2022.
      {1909137600, "2030-07-01 06:00:00"},
      // Local mean time before 1922.
      {-1514739601, "1922-01-01 00:23:23"},
      {-1514739600, "1922-01-01 00:00:00"},
      {-2000000000, "1906-08-16 13:50:04"},
  };
  for (const auto& [segundos, texto] : casos) {
    EXPECT_EQ(config::fecha_hora_texto(segundos), texto) << segundos;
  }
}

TEST(Hora, NoDependeDeLaZonaDelSistema) {
  const char* antes = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer returned by getenv. Afterwards the
  // pointer serves just to tell whether the variable had been set.
  std::string guardado = antes ? antes : "";
  setenv("TZ", "Asia/Tokyo", 1);
  // Makes the C library take in the new zone. Without it the test could pass even if the helper
  // used local time.
  tzset();
  // In Tokyo this instant is already 14:59:59 on the 7th, so any use of the system zone would
  // show.
  EXPECT_EQ(config::fecha_hora_texto(1741327199), "2025-03-06 23:59:59");
  if (antes) {
    setenv("TZ", guardado.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Hora, FueraDelCalendarioDaLaHoraActual) {
  using namespace std::chrono;
  // The last representable second in local time: whole days up to the end of the largest year,
  // 86399 seconds within that day, and 21600 more because local time is six hours behind UTC.
  const std::int64_t ultimo =
      sys_days{year::max() / December / 31}.time_since_epoch().count() * 86400 + 86399 + 21600;
  EXPECT_EQ(config::fecha_hora_texto(ultimo), "32767-12-31 23:59:59");
  // Outside the calendar the function answers with the current time. Since the clock may turn over
  // in between, the result is compared with readings taken just before and just after.
  for (std::int64_t segundos : {ultimo + 1, maximo64, minimo64}) {
    std::string antes = config::ahora();
    std::string texto = config::fecha_hora_texto(segundos);
    std::string despues = config::ahora();
    EXPECT_TRUE(texto == antes || texto == despues) << segundos << " dio " << texto;
  }
}

TEST(Hora, AhoraYHoy) {
  std::string antes = config::ahora();
  std::string hoy = config::hoy();
  // The clock config reads; std::time may lag it by a tick at a second's turn.
  std::int64_t reloj = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  std::string despues = config::ahora();
  EXPECT_TRUE(std::regex_match(antes, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
  // Midnight may pass between the calls, so the date may match either reading.
  EXPECT_TRUE(hoy == antes.substr(0, 10) || hoy == despues.substr(0, 10));
  std::string por_segundos = config::fecha_hora_texto(reloj);
  // The texts have fixed width with the largest unit first, so comparing them as strings compares
  // the times.
  EXPECT_TRUE(antes <= por_segundos && por_segundos <= despues);
}

// ---- Dates and periods -----------------------------------------------------

TEST(Fechas, LectorDelPatronDeFecha) {
  // The lenient reader takes a month or day of one or two digits but wants exactly four for the
  // year. Writing the date back pads it with zeros.
  const std::pair<const char*, const char*> leidas[] = {
      {"2025-03-07", "2025-03-07"}, {"2025-3-7", "2025-03-07"}, {"2025-12-1", "2025-12-01"},
      {"2024-2-29", "2024-02-29"},  {"0000-1-1", "0000-01-01"},
  };
  for (const auto& [texto, fecha] : leidas) {
    auto f = modulos::leer_fecha(texto);
    // Stops here on failure, because the next line dereferences the result.
    ASSERT_TRUE(f) << texto;
    EXPECT_EQ(modulos::texto_fecha(*f), fecha) << texto;
  }
  // Signs, spaces, other separators and trailing text are refused. So are well-formed dates that
  // do not exist, such as February 30.
  for (const char* malo : {"2025-3-", "2025--7", "25-3-7", "02025-3-7", "2025-003-7", "2025-3-007", "2025-2-30",
                           "2025-13-1", "2025-0-1", " 2025-3-7", "2025-3-7 ", "+2025-3-7", "2025-+3-7", "2025/3/7",
                           "2025-3-7T00:00", ""})
    EXPECT_FALSE(modulos::leer_fecha(malo)) << malo;
}

TEST(Fechas, FechaYPeriodoValidos) {
  // Stricter than the reader above: ten characters with both zeros in place, so "2025-1-01" fails
  // here although the reader accepts that shape. Leap years count: February 29 exists in 2024 and
  // not in 2023. Year 0000 is accepted.
  const std::pair<const char*, bool> fechas[] = {
      {"2024-02-29", true},  {"2023-02-29", false}, {"2025-12-31", true},
      {"2025-04-31", false}, {"2025-13-01", false}, {"2025-00-10", false},
      {"2025-01-00", false}, {"2025-1-01", false},  {"2025-01-1", false},
      {"2025-01-011", false}, {"2025/01/01", false}, {"+025-01-01", false},
      {"2025-01-01 ", false}, {"", false},          {"0000-01-01", true},
  };
  for (const auto& [texto, valida] : fechas) EXPECT_EQ(modulos::fecha_valida(texto), valida) << texto;

  // A period has exactly seven characters and a month from 01 to 12; a full date is not a period.
  const std::pair<const char*, bool> periodos[] = {
      {"2024-12", true}, {"2024-01", true}, {"2024-13", false}, {"2024-00", false},
      {"2024-1", false}, {"2024-12-01", false}, {"2024_12", false}, {"", false},
  };
  for (const auto& [texto, valido] : periodos) {
    EXPECT_EQ(modulos::periodo_valido(texto), valido) << texto;
  }
}

TEST(Fechas, PeriodoTexto) {
  // The function cuts by position and does not validate: four bytes for the year, one skipped, two
  // for the month. That is why "abcd/07" becomes "julio abcd" and a full date loses its day. If
  // the month is not between 1 and 12 or the text is too short, the input comes back unchanged.
  const std::pair<const char*, const char*> casos[] = {
      {"2024-03", "marzo 2024"},       {"2024-01", "enero 2024"},
      {"2024-12", "diciembre 2024"},   {"2024-09", "septiembre 2024"},
      {"2024-+3", "marzo 2024"},       {"2024-03-15", "marzo 2024"},
      {"abcd/07", "julio abcd"},       {"2024-13", "2024-13"},
      {"2024-00", "2024-00"},          {"2024-3", "2024-3"},
      {"2024--3", "2024--3"},          {"", ""},
      // A cut inside a character would give broken text.
      {"abc\xC3\xA9" "03", "abc\xC3\xA9" "03"},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(modulos::periodo_texto(texto), esperado) << texto;
}

// ---- Configuration from the environment ------------------------------------

const char* const variables[] = {
    "PEY_API_KEY", "PEY_WEBHOOK_SECRET", "PEY_BASE_URL", "PUBLIC_URL",    "DATA_DIR",
    "ASSETS_DIR",  "DESCARGAS_DIR",      "SESSION_SECRET", "DEMO_USUARIO", "DEMO_CLAVE",
    "ADMIN_CLAVE", "TOPE_DEMO",          "LIMITE_PN_DIA", "LIMITE_COBROS_HORA", "PORT",
    "COOKIE_SECURE", "BRENVOLI_MODO",    "CONCILIACION_MS", "PRUEBA_ENTORNO"};

// Gives each test an environment without the listed variables and a logger that keeps its lines in
// memory. Both the environment and the logger registry belong to the whole process, so tests using
// this fixture must not run at the same time in one process. A new setting that these tests touch
// has to be added to the list above, or its value will leak in from outside and between tests.
class Entorno : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : variables) {
      // The value is copied into the map before the variable is removed, because the pointer
      // belongs to the environment.
      if (const char* valor = std::getenv(v)) guardadas_[v] = valor;
      unsetenv(v);
    }
    // Keeps the last 16 lines, enough for the few warnings a test counts. Older ones would be
    // discarded.
    sumidero_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // Registering a name that already exists makes spdlog throw, so any earlier logger has to go
    // first.
    spdlog::drop("brenvoli");
    spdlog::register_logger(std::make_shared<spdlog::logger>("brenvoli", sumidero_));
  }
  void TearDown() override {
    spdlog::drop("brenvoli");
    // Clears first and restores afterwards, so a variable that a test set but that was not there
    // before does not survive.
    for (const char* v : variables) unsetenv(v);
    for (const auto& [v, valor] : guardadas_) setenv(v.c_str(), valor.c_str(), 1);
  }
  static void poner(const char* nombre, const std::string& valor) {
    setenv(nombre, valor.c_str(), 1);
  }
  // The lines are formatted, so they include the level name as well as the message.
  std::vector<std::string> avisos() { return sumidero_->last_formatted(); }

  // Holds just the variables that were set before the test; one that was absent is left absent on
  // restoring.
  std::map<std::string, std::string> guardadas_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sumidero_;
};

// Unset, blank and malformed UTF-8 values all give the default. Anything else is returned exactly
// as written, including the spaces around it.
TEST_F(Entorno, EntornoO) {
  EXPECT_EQ(config::entorno_o("PRUEBA_ENTORNO", "def"), "def");
  const std::pair<const char*, const char*> casos[] = {
      {"", "def"},
      {"   ", "def"},
      {"\t\n", "def"},
      {"\xE3\x80\x80\xC2\xA0", "def"},    // ideographic and no-break spaces
      {"\xFF" "abc", "def"},              // not UTF-8
      {"\xED\xA0\x80", "def"},            // an encoded surrogate
      {" x ", " x "},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},   // zero-width space is not White_Space
      {"valor", "valor"},
  };
  for (const auto& [valor, esperado] : casos) {
    poner("PRUEBA_ENTORNO", valor);
    EXPECT_EQ(config::entorno_o("PRUEBA_ENTORNO", "def"), esperado) << valor;
  }
}

TEST_F(Entorno, ValoresPredeterminados) {
  config::Config c = config::desde_entorno();
  EXPECT_EQ(c.pey_api_key, "");
  EXPECT_EQ(c.pey_webhook_secret, "");
  EXPECT_FALSE(c.pey_base_url.empty());
  EXPECT_TRUE(c.pey_base_url.starts_with("https://"));
  EXPECT_FALSE(c.pey_base_url.ends_with("/"));
  EXPECT_EQ(c.public_url, "http://localhost:8080");
  EXPECT_EQ(c.data_dir, std::filesystem::path("./data"));
  // Checks the real file system: the assets folder chosen by default must contain "static", so the
  // outcome depends on where the tests are run.
  EXPECT_TRUE(std::filesystem::exists(c.assets_dir / "static"));
  EXPECT_EQ(c.descargas_dir, c.assets_dir / "descargas");
  // With no secret configured one is generated, and this is its length.
  EXPECT_EQ(c.session_secret.size(), 32u);
  EXPECT_EQ(c.demo_usuario, "jurado");
  EXPECT_EQ(c.demo_clave, "");
  EXPECT_EQ(c.admin_clave, "");
  EXPECT_EQ(c.tope_demo_c, 1);
  EXPECT_EQ(c.limite_pn_dia, 60);
  EXPECT_EQ(c.limite_cobros_hora, 40);
  EXPECT_EQ(c.port, 8080);
  EXPECT_TRUE(c.cookie_secure);
  EXPECT_FALSE(c.modo_local);
}

TEST_F(Entorno, TextosYRutas) {
  // The API key keeps its surrounding spaces, unlike the two addresses below, which lose their
  // trailing slashes, even when there are two.
  poner("PEY_API_KEY", " clave ");
  poner("PUBLIC_URL", "https://caja.ejemplo.mx//");
  poner("PEY_BASE_URL", "https://pey.ejemplo/api/v2/");
  poner("DATA_DIR", "/var/lib/brenvoli");
  poner("ASSETS_DIR", "/opt/brenvoli");
  poner("DEMO_USUARIO", "admin");
  config::Config c = config::desde_entorno();
  EXPECT_EQ(c.pey_api_key, " clave ");
  EXPECT_EQ(c.public_url, "https://caja.ejemplo.mx");
  EXPECT_EQ(c.pey_base_url, "https://pey.ejemplo/api/v2");
  EXPECT_EQ(c.data_dir, std::filesystem::path("/var/lib/brenvoli"));
  // Nothing sets the downloads folder here, so it follows the assets folder just configured.
  EXPECT_EQ(c.descargas_dir, std::filesystem::path("/opt/brenvoli/descargas"));
  EXPECT_EQ(c.demo_usuario, "admin");

  // A value made of spaces counts as not set, and the derived or default value returns.
  poner("PUBLIC_URL", "   ");
  poner("DESCARGAS_DIR", "  ");
  EXPECT_EQ(config::desde_entorno().public_url, "http://localhost:8080");
  EXPECT_EQ(config::desde_entorno().descargas_dir, std::filesystem::path("/opt/brenvoli/descargas"));
  poner("DESCARGAS_DIR", " x ");
  EXPECT_EQ(config::desde_entorno().descargas_dir, std::filesystem::path(" x "));
}

TEST_F(Entorno, NumerosYBanderas) {
  // The number must fill the whole text and fit in 16 bits; otherwise the port falls back to 8080.
  // Zero, a plus sign and leading zeros are accepted, but spaces are not trimmed.
  const std::pair<const char*, std::uint16_t> puertos[] = {
      {"9000", 9000}, {"+9000", 9000}, {"0", 0},       {"065535", 65535}, {" 9000", 8080},
      {"65536", 8080}, {"-1", 8080},  {"abc", 8080}, {"+", 8080},       {"9000 ", 8080}};
  for (const auto& [texto, puerto] : puertos) {
    poner("PORT", texto);
    EXPECT_EQ(config::desde_entorno().port, puerto) << texto;
  }
  // Limits may be negative and reach the lowest 64-bit value. Text that is not a whole number, or
  // is out of range, gives the default.
  const std::pair<const char*, std::int64_t> limites[] = {
      {"-5", -5}, {"+7", 7}, {" 70", 60}, {"1e3", 60}, {"-", 60}, {"9223372036854775808", 60},
      {"-9223372036854775808", minimo64}};
  for (const auto& [texto, limite] : limites) {
    poner("LIMITE_PN_DIA", texto);
    poner("LIMITE_COBROS_HORA", texto);
    config::Config c = config::desde_entorno();
    EXPECT_EQ(c.limite_pn_dia, limite) << texto;
    // Both variables get the same text but have different defaults. In the table 60 stands for a
    // rejected text, so the hourly limit is then expected to be 40. A valid row of "60" would
    // break this shortcut.
    EXPECT_EQ(c.limite_cobros_hora, limite == 60 ? 40 : limite) << texto;
  }
  // The cap is written in pesos and read like any other amount, so symbols and commas are fine and
  // 2.5 is 250 centavos. A refused amount gives the default of one centavo, while an explicit 0 is
  // respected.
  const std::pair<const char*, std::int64_t> topes[] = {
      {"$1,000.50", 100050}, {"-1", 1}, {"abc", 1}, {"0", 0}, {"2.5", 250}};
  for (const auto& [texto, tope] : topes) {
    poner("TOPE_DEMO", texto);
    EXPECT_EQ(config::desde_entorno().tope_demo_c, tope) << texto;
  }
  // The shortest interval accepted is 100 ms. A smaller one is not raised to the minimum but
  // replaced by the default, so 99 gives 8000.
  const std::pair<const char*, std::int64_t> intervalos[] = {
      {"", 8000}, {"500", 500}, {"100", 100}, {"99", 8000}, {"0", 8000}, {"-500", 8000}, {"1s", 8000}};
  for (const auto& [texto, ms] : intervalos) {
    poner("CONCILIACION_MS", texto);
    EXPECT_EQ(config::desde_entorno().intervalo_conciliacion.count(), ms) << texto;
  }
  // Just the exact text "false" turns the flag off. Other spellings leave it on, so a typing
  // mistake does not weaken the cookies.
  const std::pair<const char*, bool> cookies[] = {
      {"false", false}, {"FALSE", true}, {"false ", true}, {"0", true}, {"no", true}};
  for (const auto& [texto, segura] : cookies) {
    poner("COOKIE_SECURE", texto);
    EXPECT_EQ(config::desde_entorno().cookie_secure, segura) << texto;
  }
  // Here capitals do not matter, but spaces do: " local" is not the local mode.
  const std::pair<const char*, bool> modos[] = {
      {"local", true}, {"LOCAL", true}, {"LoCaL", true}, {" local", false}, {"servidor", false}};
  for (const auto& [texto, local] : modos) {
    poner("BRENVOLI_MODO", texto);
    EXPECT_EQ(config::desde_entorno().modo_local, local) << texto;
  }
}

TEST_F(Entorno, SecretoDeSesion) {
  const std::string aviso =
      "SESSION_SECRET ausente o corto: se genera uno aleatorio (las sesiones no sobreviven "
      "reinicios)";
  // Counts the warnings captured since the test began, so the expected totals accumulate: 2 after
  // two loads, 3 after the short secret, and still 3 at the end.
  auto avisos_con_texto = [&] {
    int n = 0;
    for (const auto& linea : avisos()) {
      if (linea.find(aviso) != std::string::npos && linea.find("warning") != std::string::npos) ++n;
    }
    return n;
  };

  std::string a = config::desde_entorno().session_secret;
  std::string b = config::desde_entorno().session_secret;
  EXPECT_EQ(a.size(), 32u);
  // Each load draws a new secret, so sessions signed with one would not match another. Loading the
  // configuration twice in one process is not the same as sharing it.
  EXPECT_NE(a, b);
  EXPECT_EQ(avisos_con_texto(), 2);

  // One character below the minimum. The short secret is replaced, not padded, and the warning is
  // logged again.
  poner("SESSION_SECRET", std::string(31, 's'));
  std::string corto = config::desde_entorno().session_secret;
  EXPECT_EQ(corto.size(), 32u);
  EXPECT_NE(corto, std::string(31, 's'));
  EXPECT_EQ(avisos_con_texto(), 3);

  // The length is measured in bytes: 16 letters ñ take two bytes each and reach the 32 required,
  // so the value is kept as given.
  const std::string largos[] = {std::string(32, 's'),
                                [] {
                                  std::string s;
                                  for (int i = 0; i < 16; ++i) s += "\xC3\xB1";  // ñ
                                  return s;
                                }()};
  for (const auto& valor : largos) {
    poner("SESSION_SECRET", valor);
    EXPECT_EQ(config::desde_entorno().session_secret, valor);
  }
  EXPECT_EQ(avisos_con_texto(), 3);
}

}  // namespace
