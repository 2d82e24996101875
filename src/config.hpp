#pragma once
// Configuration read once from the environment, and the small shared helpers
// for time, money, phones, HTML and QR codes that every module uses.
// Everything here is safe to call from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "decimal.hpp"

namespace config {

// Shared read-only for the life of the process (inside EstadoApp).
struct Config {
  std::string pey_api_key;         // empty: no key configured
  std::string pey_webhook_secret;  // empty: webhooks are refused
  std::string pey_base_url;        // without trailing "/"
  std::string public_url;          // without trailing "/"
  std::filesystem::path data_dir;
  std::filesystem::path assets_dir;
  std::filesystem::path descargas_dir;
  std::string session_secret;  // raw bytes, at least 32
  std::string demo_usuario;
  std::string demo_clave;
  std::string admin_clave;
  std::int64_t tope_demo_c = 1;
  std::int64_t limite_pn_dia = 60;
  std::int64_t limite_cobros_hora = 40;
  std::uint16_t port = 8080;
  // Between reconciliation passes; tests shorten it (CONCILIACION_MS).
  std::chrono::milliseconds intervalo_conciliacion{8000};
  bool cookie_secure = true;
  bool modo_local = false;
};

// Reads every variable once; never fails (each unreadable value takes its default).
Config desde_entorno();

// The variable's value exactly as set, or `predeterminado` when it is unset,
// not valid UTF-8, or only white space.
std::string entorno_o(const char* nombre, std::string_view predeterminado);

// Mexico City wall-clock time, "%Y-%m-%d %H:%M:%S" and "%Y-%m-%d".
std::string ahora();
std::string hoy();
// The instant `segundos` after the Unix epoch in Mexico City time; ahora() when
// the instant is outside the representable calendar.
std::string fecha_hora_texto(std::int64_t segundos);

// "$1,234.56", "-$1.05".
std::string pesos(std::int64_t centavos);
// Typed money ("$1,234.56", "1e2", " 7 ") to cents; nullopt for negative,
// non-numeric or too large text. Half cents round to the even cent.
std::optional<std::int64_t> centavos(std::string_view texto);
Decimal decimal_de_centavos(std::int64_t centavos);

// Ten-digit Mexican number, dropping a leading 52 of twelve digits.
std::optional<std::string> normalizar_telefono(std::string_view texto);

std::string escapar_html(std::string_view texto);

// A whole decimal integer: an optional "+" or "-", then ASCII digits only,
// within 64 bits; anything else (blanks, a lone sign, overflow) gives nullopt.
std::optional<std::int64_t> entero_decimal(std::string_view texto);

// `texto` without Unicode White_Space at either end; a malformed UTF-8 byte
// stops the trim on its side.
std::string_view recortar_unicode(std::string_view texto);
// Full Unicode lower case under the root locale ("Ñ" -> "ñ", "İ" -> "i̇").
std::string minusculas_unicode(std::string_view texto);
// Full Unicode upper case under the root locale ("ß" -> "SS", "é" -> "É").
std::string mayusculas_unicode(std::string_view texto);

// SVG markup of the QR code of `texto` (level M), empty when it does not fit.
std::string qr_svg(std::string_view texto);

}  // namespace config
