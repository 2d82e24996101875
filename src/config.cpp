/*
 * Builds the program's settings from environment variables and supplies the conversions for time,
 * money, phones, HTML, Unicode text and QR images. A variable that is unset, blank or not valid
 * UTF-8 counts as absent, and a number that cannot be read takes its default, so loading the
 * settings does not stop on a bad value. Dates and times pass through one conversion to Mexico
 * City time before they are formatted. The parsers return an empty optional for input they reject,
 * leaving the fallback to the caller. The functions keep no state between calls.
 */
#include "config.hpp"

#include <openssl/rand.h>
#include <qrencode.h>
#include <spdlog/spdlog.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>

#include "zona_mexico.hpp"

namespace config {

namespace {

// ---- Environment -----------------------------------------------------------

// Valid UTF-8 with at least one character outside Unicode White_Space.
bool texto_util(std::string_view s) {
  bool algo = false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto largo = static_cast<std::int32_t>(s.size());
  // ICU indexes with 32-bit integers, so a longer text is refused before its truncated length
  // could be used.
  if (static_cast<std::size_t>(largo) != s.size()) return false;
  std::int32_t i = 0;
  while (i < largo) {
    UChar32 c;
    U8_NEXT(p, i, largo, c);
    // U8_NEXT reports a malformed sequence as a negative code point; one is enough to reject the
    // whole text.
    if (c < 0) return false;
    if (!u_isUWhiteSpace(c)) algo = true;
  }
  return algo;
}

// The value is copied because the pointer from getenv may stop being valid when the environment
// changes.
std::optional<std::string> variable(const char* nombre) {
  const char* valor = std::getenv(nombre);
  if (valor == nullptr || !texto_util(valor)) return std::nullopt;
  return std::string(valor);
}

std::string sin_barras_finales(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Whole text: an optional sign (only "+" when `con_menos` is false), then digits.
template <typename T>
std::optional<T> entero_exacto(std::string_view s, bool con_menos) {
  // The sign is split off because from_chars rejects a leading "+". Thus "+15" gives 15, while
  // "-", "1 5" and an empty text give nothing.
  std::string_view cuerpo = s;
  bool negativo = false;
  if (!cuerpo.empty() && (cuerpo[0] == '+' || (con_menos && cuerpo[0] == '-'))) {
    negativo = cuerpo[0] == '-';
    cuerpo.remove_prefix(1);
  }
  if (cuerpo.empty()) return std::nullopt;
  for (char c : cuerpo) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes the minus sign itself; keep it in front of the digits.
  std::string texto = negativo ? "-" + std::string(cuerpo) : std::string(cuerpo);
  T valor{};
  auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  // Also rejects a value outside the range of T: "70000" is all digits but does not fit a 16-bit
  // port.
  if (error != std::errc() || fin != texto.data() + texto.size()) return std::nullopt;
  return valor;
}

// Folds ASCII letters only; other bytes must match exactly. That is enough for the fixed words it
// is compared with.
bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto bajar = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (bajar(a[i]) != bajar(b[i])) return false;
  }
  return true;
}

std::string secreto_aleatorio() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without a usable random generator every session could be forged.
    spdlog::critical("el generador aleatorio del sistema no respondió");
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// spdlog::get returns null until a logger with that name is registered, so a warning issued before
// then goes to the default logger.
std::shared_ptr<spdlog::logger> registro_principal() {
  auto registro = spdlog::get("brenvoli");
  return registro ? registro : spdlog::default_logger();
}

// ---- Mexico City time ------------------------------------------------------

struct Momento {
  std::chrono::year_month_day fecha;
  std::chrono::hh_mm_ss<std::chrono::seconds> hora;
};

constexpr std::int64_t segundos_dia = 86400;
// The limits are those of std::chrono::year, from -32767 to 32767, in seconds since 1970. Outside
// them the calendar types could not represent the date.
constexpr std::int64_t primer_segundo =
    std::chrono::sys_days{std::chrono::year::min() / std::chrono::January / 1}
        .time_since_epoch()
        .count() *
    segundos_dia;
// The last day counts through 23:59:59, hence one more day minus one second.
constexpr std::int64_t ultimo_segundo =
    std::chrono::sys_days{std::chrono::year::max() / std::chrono::December / 31}
            .time_since_epoch()
            .count() *
        segundos_dia +
    segundos_dia - 1;

std::optional<Momento> momento_mexico(std::int64_t utc) {
  // The offset is under a day; this guard keeps the sum below from overflowing.
  if (utc < primer_segundo - segundos_dia || utc > ultimo_segundo + segundos_dia) {
    return std::nullopt;
  }
  std::int64_t local = utc + zona_mexico::desfase_en(utc);
  // The first guard allows a day of slack on each side, so the exact limits are checked again once
  // the offset has been applied.
  if (local < primer_segundo || local > ultimo_segundo) return std::nullopt;
  std::int64_t dias = local / segundos_dia;
  std::int64_t resto = local % segundos_dia;
  // Division truncates toward zero, so times before 1970 need correcting. For local = -1, dias is
  // 0 and resto is -1; they become -1 and 86399, which is 1969-12-31 23:59:59.
  if (resto < 0) {
    resto += segundos_dia;
    --dias;
  }
  return Momento{std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{dias}}},
                 std::chrono::hh_mm_ss<std::chrono::seconds>{std::chrono::seconds{resto}}};
}

// Keeps the last two digits: 7 gives "07" and 123 gives "23".
std::string dos_digitos(unsigned n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

std::string texto_fecha(const std::chrono::year_month_day& f) {
  int anio = static_cast<int>(f.year());
  // The sign is set apart so that the padding falls between it and the digits: year 33 gives
  // "0033" and year -5 gives "-0005". With four digits, the dates of years 0 to 9999 sort as text
  // in calendar order.
  std::string cifras = std::to_string(anio < 0 ? -anio : anio);
  if (cifras.size() < 4) cifras.insert(0, 4 - cifras.size(), '0');
  return (anio < 0 ? "-" : "") + cifras + "-" + dos_digitos(static_cast<unsigned>(f.month())) +
         "-" + dos_digitos(static_cast<unsigned>(f.day()));
}

std::string texto_fecha_hora(const Momento& m) {
  return texto_fecha(m.fecha) + " " + dos_digitos(static_cast<unsigned>(m.hora.hours().count())) +
         ":" + dos_digitos(static_cast<unsigned>(m.hora.minutes().count())) + ":" +
         dos_digitos(static_cast<unsigned>(m.hora.seconds().count()));
}

Momento momento_actual() {
  auto ahora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The system clock is always inside the calendar's range.
  return *momento_mexico(ahora.time_since_epoch().count());
}

// ---- QR --------------------------------------------------------------------

struct LiberarQr {
  // Lets unique_ptr release the code with the library's own function, on every way out of qr_svg.
  void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

// ---- Environment -----------------------------------------------------------

std::string entorno_o(const char* nombre, std::string_view predeterminado) {
  // A variable set to spaces also yields the default, so a setting cannot be blanked that way.
  return variable(nombre).value_or(std::string(predeterminado));
}

Config desde_entorno() {
  Config c;
  c.pey_api_key = entorno_o("PEY_API_KEY", "");
  c.pey_webhook_secret = entorno_o("PEY_WEBHOOK_SECRET", "");
  c.pey_base_url = sin_barras_finales(entorno_o("PEY_BASE_URL", "https://api.pey.mx/v1"));
  c.public_url = sin_barras_finales(entorno_o("PUBLIC_URL", "http://localhost:8080"));
  c.data_dir = entorno_o("DATA_DIR", "./data");
  // Run from the source root, which holds templates/, static/, fonts/ and descargas/.
  c.assets_dir = entorno_o("ASSETS_DIR", ".");
  // The default hangs from assets_dir, which therefore has to be set first.
  auto descargas = variable("DESCARGAS_DIR");
  c.descargas_dir = descargas ? std::filesystem::path(*descargas) : c.assets_dir / "descargas";

  std::string secreto = entorno_o("SESSION_SECRET", "");
  // The length is counted in bytes. A secret of 31 bytes is discarded and replaced, not padded.
  if (secreto.size() >= 32) {
    c.session_secret = std::move(secreto);
  } else {
    registro_principal()->warn(
        "SESSION_SECRET ausente o corto: se genera uno aleatorio (las sesiones no sobreviven "
        "reinicios)");
    c.session_secret = secreto_aleatorio();
  }

  c.demo_usuario = entorno_o("DEMO_USUARIO", "jurado");
  c.demo_clave = entorno_o("DEMO_CLAVE", "");
  c.admin_clave = entorno_o("ADMIN_CLAVE", "");
  // "0.01" pesos is 1 cent, the same value used when the text is not an amount or is negative.
  c.tope_demo_c = centavos(entorno_o("TOPE_DEMO", "0.01")).value_or(1);
  // Zero and negative numbers are valid integers here and are kept; the default replaces only text
  // that does not parse or does not fit 64 bits.
  c.limite_pn_dia = entero_decimal(entorno_o("LIMITE_PN_DIA", "60")).value_or(60);
  c.limite_cobros_hora =
      entero_decimal(entorno_o("LIMITE_COBROS_HORA", "40")).value_or(40);
  // "70000" or "-1" falls back to 8080, but "0" is accepted as it stands.
  c.port = entero_exacto<std::uint16_t>(entorno_o("PORT", "8080"), false).value_or(8080);
  // Below 100 ms a pass would follow the last one without a pause.
  if (auto ms = entero_decimal(entorno_o("CONCILIACION_MS", "")); ms && *ms >= 100)
    c.intervalo_conciliacion = std::chrono::milliseconds(*ms);
  // Only the exact text "false" turns this off; "False" or "0" leaves it on.
  c.cookie_secure = entorno_o("COOKIE_SECURE", "true") != "false";
  c.modo_local = igual_sin_mayusculas(entorno_o("BRENVOLI_MODO", ""), "local");
  return c;
}

// ---- Time ------------------------------------------------------------------

std::string ahora() { return texto_fecha_hora(momento_actual()); }

std::string hoy() { return texto_fecha(momento_actual().fecha); }

// A time outside the calendar's range gives the current time, so the result is a valid date in any
// case.
std::string fecha_hora_texto(std::int64_t segundos) {
  auto m = momento_mexico(segundos);
  return m ? texto_fecha_hora(*m) : ahora();
}

// ---- Money -----------------------------------------------------------------

std::string pesos(std::int64_t centavos) {
  bool negativo = centavos < 0;
  // The magnitude is negated as unsigned because the lowest 64-bit value has no positive
  // counterpart.
  std::uint64_t magnitud = negativo ? ~static_cast<std::uint64_t>(centavos) + 1
                                    : static_cast<std::uint64_t>(centavos);
  std::string enteros = std::to_string(magnitud / 100);
  std::string agrupado;
  for (std::size_t i = 0; i < enteros.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 123456789 cents has
    // "1234567" as its whole part and becomes "$1,234,567.89". A negative amount puts its sign
    // before the symbol, so -5 gives "-$0.05".
    if (i > 0 && (enteros.size() - i) % 3 == 0) agrupado.push_back(',');
    agrupado.push_back(enteros[i]);
  }
  return (negativo ? "-$" : "$") + agrupado + "." + dos_digitos(magnitud % 100);
}

// Commas are taken as thousands separators and dropped: "$1,234.50" gives 123450, but "12,50"
// reads as 1250 pesos. Unicode white space is trimmed at the ends, while inside the text plain
// spaces alone are removed. Half cents round to even, so "0.125" gives 12.
std::optional<std::int64_t> centavos(std::string_view texto) {
  std::string limpio;
  for (char c : recortar_unicode(texto)) {
    if (c != ' ' && c != '$' && c != ',') limpio.push_back(c);
  }
  if (limpio.empty()) return std::nullopt;
  auto numero = Decimal::leer(limpio);
  if (!numero || numero->es_negativo()) return std::nullopt;
  return numero->a_centavos(Redondeo::MitadPar);
}

Decimal decimal_de_centavos(std::int64_t centavos) { return Decimal(centavos, 2); }

// ---- Phones and HTML -------------------------------------------------------

std::optional<std::string> normalizar_telefono(std::string_view texto) {
  // Everything but ASCII digits is ignored, so the digits of an extension count too and make the
  // number too long. Twelve digits starting with 52 lose that prefix; any other length but ten is
  // refused.
  std::string digitos;
  for (char c : texto) {
    if (c >= '0' && c <= '9') digitos.push_back(c);
  }
  if (digitos.size() == 12 && digitos.starts_with("52")) return digitos.substr(2);
  if (digitos.size() == 10) return digitos;
  return std::nullopt;
}

std::string escapar_html(std::string_view texto) {
  // Works in a single pass, so the ampersands it adds are not escaped again.
  std::string r;
  r.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      default: r.push_back(c);
    }
  }
  return r;
}

// ---- Text ------------------------------------------------------------------

std::optional<std::int64_t> entero_decimal(std::string_view s) { return entero_exacto<std::int64_t>(s, true); }

// The result points into the caller's text, so it must not outlive it.
std::string_view recortar_unicode(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto largo = static_cast<std::int32_t>(s.size());
  std::int32_t inicio = 0;
  while (inicio < largo) {
    std::int32_t i = inicio;
    UChar32 c;
    U8_NEXT(p, i, largo, c);
    // A malformed byte stops the trimming and stays in the result, like any visible character.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    inicio = i;
  }
  std::int32_t fin = largo;
  while (fin > inicio) {
    std::int32_t i = fin;
    // The backward step is bounded by inicio, so it cannot pass the part already trimmed; a text
    // of white space alone ends up empty.
    UChar32 c;
    U8_PREV(p, inicio, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    fin = i;
  }
  return s.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(fin - inicio));
}

// The root locale keeps the result the same on any machine, where Turkish rules would change the
// letter "I". Malformed bytes become replacement characters, and the length in bytes may change.
std::string minusculas_unicode(std::string_view s) {
  std::string r;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(r);
  return r;
}

std::string mayusculas_unicode(std::string_view s) {
  std::string r;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(r);
  return r;
}

// ---- QR --------------------------------------------------------------------

std::string qr_svg(std::string_view texto) {
  std::unique_ptr<QRcode, LiberarQr> qr;
  if (texto.empty()) {
    // The string entry points refuse empty data, which is still a valid code.
    if (QRinput* entrada = QRinput_new2(0, QR_ECLEVEL_M)) {
      qr.reset(QRcode_encodeInput(entrada));
      QRinput_free(entrada);
    }
  } else if (texto.find('\0') == std::string_view::npos) {
    // The encoder splits the text into numeric, alphanumeric and byte segments.
    qr.reset(QRcode_encodeString(std::string(texto).c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  } else if (texto.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    // A NUL byte would end the C string early: encode every byte as bytes.
    qr.reset(QRcode_encodeData(static_cast<int>(texto.size()),
                               reinterpret_cast<const unsigned char*>(texto.data()), 0,
                               QR_ECLEVEL_M));
  }
  // No code means that the library failed or the text exceeds a QR code's capacity; the caller
  // sees an empty string.
  if (!qr) return "";

  const int n = qr->width;
  // Adds a blank margin of four modules on each side, the quiet zone that readers need.
  const int modulos_total = n + 8;
  // Rounds up to whole pixels per module so that the image is at least 260 wide: 21 modules plus 8
  // make 29, which gives 9 pixels each and a width of 261.
  const int s = std::max(1, (260 + modulos_total - 1) / modulos_total);
  const std::string tam = std::to_string(s * modulos_total);
  const std::string lado = std::to_string(s);

  std::string svg =
      "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
      "version=\"1.1\" width=\"" + tam + "\" height=\"" + tam + "\" viewBox=\"0 0 " + tam + " " +
      tam + "\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"" + tam +
      "\" height=\"" + tam + "\" fill=\"#FFFFFF\"/><path fill=\"#0B0B14\" d=\"";
  for (int fila = 0; fila < n; ++fila) {
    for (int col = 0; col < n; ++col) {
      // The lowest bit tells whether the module is dark; the others carry details of the encoding.
      // Light modules are left to the white background.
      if ((qr->data[fila * n + col] & 1) == 0) continue;
      std::string x = std::to_string((col + 4) * s);
      std::string y = std::to_string((fila + 4) * s);
      // Draws one closed square per dark module. With 9-pixel modules the top left one is "M36
      // 36h9v9H36V36".
      svg += "M" + x + " " + y + "h" + lado + "v" + lado + "H" + x + "V" + y;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace config
