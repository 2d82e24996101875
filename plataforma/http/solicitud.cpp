/*
 * Looks up and changes the parts of an HTTP request and response, and converts the text forms they
 * travel in: method names, percent escapes, form pairs and cookies. Header names are compared
 * without regard to ASCII case in both classes. The response setters check name and value before
 * storing, while con_cuerpo and eventos append fixed names directly. A response carries a body
 * text, a file or an event source, and quitar_cuerpo_para_head drops whichever it finds. Forms are
 * split into pieces first and decoded piece by piece, so escaped separators survive.
 */
#include "plataforma/http/http.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

#include <boost/url/pct_string_view.hpp>
#include <spdlog/spdlog.h>

#include "plataforma/base/utf8.hpp"
#include "plataforma/http/interno.hpp"

namespace http {

namespace interno {

std::shared_ptr<spdlog::logger> registro() {
  // Looked up each time (only failures log): the program registers its
  // loggers at start-up and may replace them.
  if (auto propio = spdlog::get("brenvoli::http")) return propio;
  // The clone shares the default logger's sinks but is not registered, so a logger registered
  // later under this name is still picked up by the next call.
  return spdlog::default_logger()->clone("brenvoli::http");
}

namespace {
// ASCII only and independent of the locale; bytes above 0x7F pass through unchanged.
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Gives -1 for a character that is not a hexadecimal digit, which callers test before combining
// two digits.
int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Strips spaces and tabs only, not line breaks. The result points into s, so the text behind s
// must outlive it.
std::string_view recortar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iguales_sin_mayusculas(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (minuscula(a[i]) != minuscula(b[i])) return false;
  }
  return true;
}

bool es_token(std::string_view s) {
  if (s.empty()) return false;
  constexpr std::string_view extras = "!#$%&'*+-.^_`|~";
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extras.find(c) != std::string_view::npos;
  });
}

// The length 3 is given explicitly because a view built from the bare literal would stop at the
// NUL and leave it out of the forbidden set.
bool valor_encabezado_valido(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Malformed or cut-off escapes are copied as they stand: "%41%4" gives "A%4". The result is raw
// bytes and may not be valid UTF-8; decodificar_pieza repairs that afterwards.
std::string decodificar_porcentaje(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int alto = valor_hex(s[i + 1]);
      int bajo = valor_hex(s[i + 2]);
      if (alto >= 0 && bajo >= 0) {
        r.push_back(static_cast<char>(alto * 16 + bajo));
        // Skips the two digits; the loop's own increment skips the '%'.
        i += 2;
        continue;
      }
    }
    r.push_back(s[i]);
  }
  return r;
}

}  // namespace interno

namespace {

std::string_view recortar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view nombre_metodo(Metodo m) {
  switch (m) {
    case Metodo::Get: return "GET";
    case Metodo::Head: return "HEAD";
    case Metodo::Post: return "POST";
    case Metodo::Put: return "PUT";
    case Metodo::Delete: return "DELETE";
    case Metodo::Patch: return "PATCH";
    case Metodo::Options: return "OPTIONS";
    case Metodo::Otro: break;
  }
  return "OTRO";
}

Metodo metodo_de_texto(std::string_view t) {
  constexpr std::array<Metodo, 7> todos = {Metodo::Get,    Metodo::Head,  Metodo::Post,
                                           Metodo::Put,    Metodo::Delete, Metodo::Patch,
                                           Metodo::Options};
  for (Metodo m : todos) {
    if (nombre_metodo(m) == t) return m;
  }
  return Metodo::Otro;
}

// ---- Solicitud

std::string_view Solicitud::encabezado(std::string_view nombre) const {
  // The first match wins. A missing header and an empty one both give an empty view;
  // tiene_encabezado tells them apart.
  for (const auto& [n, v] : encabezados) {
    if (interno::iguales_sin_mayusculas(n, nombre)) return v;
  }
  return {};
}

bool Solicitud::tiene_encabezado(std::string_view nombre) const {
  return std::any_of(encabezados.begin(), encabezados.end(),
                     [&](const auto& e) { return interno::iguales_sin_mayusculas(e.first, nombre); });
}

std::optional<std::string> Solicitud::parametro(std::string_view nombre) const {
  for (const auto& [n, v] : parametros_) {
    if (n == nombre) return v;
  }
  return std::nullopt;
}

// The whole text must be a decimal number that fits: "12" and "+12" give 12, while "", "12a" and
// out-of-range values give nullopt, the same as a missing parameter. from_chars does not accept a
// leading '+', hence its removal.
std::optional<std::int64_t> Solicitud::parametro_entero(std::string_view nombre) const {
  auto texto = parametro(nombre);
  if (!texto) return std::nullopt;
  std::string_view t = *texto;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// Replaces the first parameter of that name in place, keeping its position, or appends a new one.
void Solicitud::poner_parametro(std::string nombre, std::string valor) {
  for (auto& [n, v] : parametros_) {
    if (n == nombre) {
      v = std::move(valor);
      return;
    }
  }
  parametros_.emplace_back(std::move(nombre), std::move(valor));
}

// Goes through the cookie headers in order and returns the first match. With "a=1; b=x=y", asking
// for b gives "x=y", since only the first '=' separates name from value.
std::optional<std::string> Solicitud::cookie(std::string_view nombre) const {
  for (const auto& [n, v] : encabezados) {
    if (!interno::iguales_sin_mayusculas(n, "cookie")) continue;
    std::string_view resto = v;
    while (!resto.empty()) {
      auto fin = resto.find(';');
      std::string_view par = resto.substr(0, fin);
      // Must advance before the continue below, or a piece without '=' would be examined forever.
      resto = fin == std::string_view::npos ? std::string_view{} : resto.substr(fin + 1);
      auto igual = par.find('=');
      if (igual == std::string_view::npos) continue;
      if (recortar(par.substr(0, igual)) == nombre) return std::string(recortar(par.substr(igual + 1)));
    }
  }
  return std::nullopt;
}

// ---- Respuesta

Respuesta Respuesta::vacia(unsigned estado) {
  Respuesta r;
  r.estado = estado;
  return r;
}

namespace {

Respuesta con_cuerpo(unsigned estado, std::string_view tipo, std::string cuerpo) {
  Respuesta r;
  r.estado = estado;
  r.encabezados.emplace_back("content-type", std::string(tipo));
  r.cuerpo = std::move(cuerpo);
  return r;
}

}  // namespace

Respuesta Respuesta::texto(unsigned estado, std::string texto) {
  return con_cuerpo(estado, "text/plain; charset=utf-8", std::move(texto));
}

Respuesta Respuesta::html(unsigned estado, std::string html) {
  return con_cuerpo(estado, "text/html; charset=utf-8", std::move(html));
}

Respuesta Respuesta::json(unsigned estado, std::string json) {
  return con_cuerpo(estado, "application/json", std::move(json));
}

// A location with a line break or NUL is refused by poner_encabezado, and the redirect then goes
// to "/" so that it still has a location.
Respuesta Respuesta::redirigir(std::string_view ubicacion, unsigned estado) {
  Respuesta r;
  r.estado = estado;
  if (!r.poner_encabezado("location", ubicacion)) r.poner_encabezado("location", "/");
  return r;
}

Respuesta Respuesta::eventos(std::shared_ptr<FuenteEventos> fuente, std::chrono::seconds latido) {
  Respuesta r;
  r.estado = 200;
  r.encabezados.emplace_back("content-type", "text/event-stream");
  r.encabezados.emplace_back("cache-control", "no-cache");
  r.fuente_ = std::move(fuente);
  // A zero or negative interval is replaced by 15 seconds.
  r.latido_ = latido.count() > 0 ? latido : std::chrono::seconds(15);
  return r;
}

bool Respuesta::poner_encabezado(std::string_view nombre, std::string_view valor) {
  // Checked before removing, so a refused call leaves the existing header untouched.
  if (!interno::es_token(nombre) || !interno::valor_encabezado_valido(valor)) return false;
  quitar_encabezado(nombre);
  encabezados.emplace_back(std::string(nombre), std::string(valor));
  return true;
}

// Unlike poner_encabezado, keeps headers already present under the same name, for those that may
// repeat, such as set-cookie.
bool Respuesta::agregar_encabezado(std::string_view nombre, std::string_view valor) {
  if (!interno::es_token(nombre) || !interno::valor_encabezado_valido(valor)) return false;
  encabezados.emplace_back(std::string(nombre), std::string(valor));
  return true;
}

void Respuesta::quitar_encabezado(std::string_view nombre) {
  std::erase_if(encabezados, [&](const auto& e) { return interno::iguales_sin_mayusculas(e.first, nombre); });
}

std::string_view Respuesta::encabezado(std::string_view nombre) const {
  for (const auto& [n, v] : encabezados) {
    if (interno::iguales_sin_mayusculas(n, nombre)) return v;
  }
  return {};
}

void Respuesta::quitar_cuerpo_para_head() {
  if (fuente_) {
    // A HEAD of a stream announces it and ends at once.
    fuente_->cerrar();
    fuente_.reset();
    return;
  }
  if (archivo_) {
    // The length is kept apart because a HEAD response reports the size of the content it does not
    // send.
    largo_sin_cuerpo_ = archivo_largo_;
    archivo_.reset();
    return;
  }
  // Must be read before clear, which would make it zero.
  largo_sin_cuerpo_ = cuerpo.size();
  cuerpo.clear();
}

Respuesta respuesta_cuerpo_excedido() {
  return Respuesta::texto(413, "Failed to buffer the request body: length limit exceeded");
}

// ---- Forms and queries

namespace {

// Boost.URL decodes a piece whose escapes are all well formed; any other
// piece is decoded leniently, keeping the malformed escapes.
std::string decodificar_pieza(std::string_view pieza) {
  std::string con_espacios(pieza);
  // Has to come before percent decoding: "a+b%2B" becomes "a b+", whereas the reverse order would
  // also turn the decoded plus into a space.
  std::replace(con_espacios.begin(), con_espacios.end(), '+', ' ');
  auto valida = boost::urls::make_pct_string_view(con_espacios);
  std::string r = valida ? valida->decode() : interno::decodificar_porcentaje(con_espacios);
  return utf8::con_reemplazo(r);
}

}  // namespace

// "a=1&&b&c=%26" gives (a, 1), (b, empty) and (c, &): empty pieces are skipped, and a piece
// without '=' gets an empty value. Repeated names are kept in order.
std::vector<std::pair<std::string, std::string>> decodificar_formulario(std::string_view texto) {
  std::vector<std::pair<std::string, std::string>> pares;
  while (!texto.empty()) {
    auto amp = texto.find('&');
    std::string_view pieza = texto.substr(0, amp);
    texto = amp == std::string_view::npos ? std::string_view{} : texto.substr(amp + 1);
    if (pieza.empty()) continue;
    auto igual = pieza.find('=');
    if (igual == std::string_view::npos) {
      pares.emplace_back(decodificar_pieza(pieza), std::string());
    } else {
      pares.emplace_back(decodificar_pieza(pieza.substr(0, igual)), decodificar_pieza(pieza.substr(igual + 1)));
    }
  }
  return pares;
}

std::string codificar_componente(std::string_view texto) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(texto.size());
  // The unsigned type matters: a negative char would make the shift below index outside kHex. Each
  // byte is escaped alone, so "ñ" in UTF-8 becomes "%C3%B1", and a space becomes "%20", not '+'.
  for (unsigned char c : texto) {
    bool libre = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (libre) {
      r.push_back(static_cast<char>(c));
    } else {
      r.push_back('%');
      r.push_back(kHex[c >> 4]);
      r.push_back(kHex[c & 0xF]);
    }
  }
  return r;
}

}  // namespace http
