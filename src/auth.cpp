/*
 * Issues and checks signed session tokens, hashes passwords and decides whether a request may go
 * on. A token carries role, expiry, nonce and business in readable form plus an HMAC over them, so
 * crear_token and verificar_sesion need no stored session, only the same secret. A request goes
 * through extraer_sesion: cookie, token, confinement to its business, then the CSRF token and
 * Origin for methods other than GET, HEAD and OPTIONS; exigir_admin adds the role. The CSRF token
 * is derived from the nonce under that secret. What stays between calls is the fetched HMAC
 * algorithm and one keyed context per thread.
 */
#include "auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <arpa/inet.h>


#include <array>
#include <chrono>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config.hpp"
#include "errores.hpp"
#include "plataforma/base/utf8.hpp"

namespace auth {
namespace {

constexpr std::string_view kAlfabetoB64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kAlfanumericos =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `n` characters drawn uniformly from the 62 letters and digits. Bytes of 248
// and above are thrown away so that every character is equally likely.
std::string aleatorio_alfanumerico(std::size_t n) {
  std::string s;
  s.reserve(n);
  std::array<unsigned char, 64> lote{};
  while (s.size() < n) {
    // Without random bytes the process stops, since a predictable nonce or salt would be worse
    // than no answer.
    if (RAND_bytes(lote.data(), static_cast<int>(lote.size())) != 1) std::abort();
    for (unsigned char b : lote) {
      // 248 is 4 * 62, so each remainder comes from exactly four byte values: 0, 62, 124 and 186
      // all give 'A', and 247 gives the last character, '9'.
      if (b >= 248) continue;
      s.push_back(kAlfanumericos[b % 62]);
      if (s.size() == n) break;
    }
  }
  return s;
}

// Bytes are compared as unsigned, so those from 0x80 up are refused instead of looking negative.
// Empty text passes.
bool visible_o_tab(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::string_view recortar_ascii(std::string_view s) {
  const auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
  return s;
}

// 64 lowercase hex digits. clave_coincide compares them as text with the stored hash, so the
// letter case is part of the stored format.
std::string hex_sha256(std::string_view texto) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
  unsigned int n = 0;
  if (EVP_Digest(texto.data(), texto.size(), d.data(), &n, EVP_sha256(), nullptr) != 1) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    s.push_back(kHex[d[i] >> 4]);
    s.push_back(kHex[d[i] & 0xF]);
  }
  return s;
}

// Empty pieces are kept and there is always at least one: "a||b" gives "a", "" and "b". The pieces
// are views into `s`, which must outlive them.
std::vector<std::string_view> partir(std::string_view s, char sep) {
  std::vector<std::string_view> piezas;
  while (true) {
    auto p = s.find(sep);
    piezas.push_back(s.substr(0, p));
    if (p == std::string_view::npos) break;
    s.remove_prefix(p + 1);
  }
  return piezas;
}

std::int64_t ahora_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool iguales_sin_mayusculas_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A header value that is present and made of visible ASCII and tabs.
std::optional<std::string_view> encabezado_legible(const http::Solicitud& sol, std::string_view nombre) {
  if (!sol.tiene_encabezado(nombre)) return std::nullopt;
  std::string_view v = sol.encabezado(nombre);
  if (!visible_o_tab(v)) return std::nullopt;
  return v;
}

bool es_direccion_ip(std::string_view texto) {
  // INET6_ADDRSTRLEN counts the final NUL, so longer text cannot be an address and is dropped
  // before it is copied for inet_pton.
  if (texto.size() >= INET6_ADDRSTRLEN) return false;
  std::string t(texto);
  unsigned char b[16];
  return inet_pton(AF_INET, t.c_str(), b) == 1 || inet_pton(AF_INET6, t.c_str(), b) == 1;
}

// Loopback, private and link-local addresses: where a proxy of our own sits.
bool direccion_interna(std::string_view texto) {
  std::string t(texto);
  unsigned char b[16];
  if (inet_pton(AF_INET, t.c_str(), b) == 1) {
    // The mask keeps the high half of the second byte, so 172.16 to 172.31 match (31 is 0x1F,
    // masked to 16) and 172.32 does not (0x20, masked to 32).
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  if (inet_pton(AF_INET6, t.c_str(), b) == 1) {
    static const unsigned char kMapeada[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, kMapeada, 12) == 0) {
      char v4[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, b + 12, v4, sizeof v4) == nullptr) return false;
      return direccion_interna(v4);
    }
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(b, kLoopback, 16) == 0) return true;
    // The unique local range fc00::/7, then link-local fe80::/10, which runs from fe80 to febf.
    return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
  }
  return false;
}

http::Respuesta rechazo_csrf() { return http::Respuesta::texto(403, "Solicitud rechazada (CSRF)"); }

http::Respuesta prohibido() { return web::respuesta_error(web::ErrorWeb::prohibido()); }

}  // namespace

// These words are the first field of a token. verificar_sesion compares with the same literals, so
// a change must be made in both, and it ends the sessions already issued with the old word.
std::string_view texto_rol(Rol rol) {
  switch (rol) {
    case Rol::Admin: return "admin";
    case Rol::Jurado: return "jurado";
    case Rol::Dueno: return "dueno";
  }
  return "admin";
}

std::string base64url(std::string_view bytes) {
  std::string s;
  // The exact length without "=" padding: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  s.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // The step through unsigned char stops sign extension: a byte such as 0xFF would otherwise fill
  // the upper bits and spoil its neighbours in `v`.
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    s.push_back(kAlfabetoB64[(v >> 18) & 63]);
    s.push_back(kAlfabetoB64[(v >> 12) & 63]);
    s.push_back(kAlfabetoB64[(v >> 6) & 63]);
    s.push_back(kAlfabetoB64[v & 63]);
  }
  std::size_t resto = bytes.size() - i;
  // The missing low bits are zeros, as desde_base64url demands: "M" (0x4D) gives the values 19 and
  // 16, that is "TQ".
  if (resto == 1) {
    std::uint32_t v = b(i) << 16;
    s.push_back(kAlfabetoB64[(v >> 18) & 63]);
    s.push_back(kAlfabetoB64[(v >> 12) & 63]);
  } else if (resto == 2) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    s.push_back(kAlfabetoB64[(v >> 18) & 63]);
    s.push_back(kAlfabetoB64[(v >> 12) & 63]);
    s.push_back(kAlfabetoB64[(v >> 6) & 63]);
  }
  return s;
}

std::optional<std::string> desde_base64url(std::string_view texto) {
  const auto valor = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // A single character left over holds six bits, too few for a byte. Padding is refused too, since
  // "=" has no value in the table.
  if (texto.size() % 4 == 1) return std::nullopt;
  std::string salida;
  salida.reserve(texto.size() * 3 / 4);
  std::uint32_t acumulado = 0;
  int bits = 0;
  for (char c : texto) {
    int v = valor(c);
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of the unsigned accumulator harmlessly, as at most 12 are pending.
    // "TQ" gives 19 * 64 + 16 = 1232; shifted right by 4 it is 77, "M", and the four bits left are
    // zero. "TR" would leave a 1 and be refused.
    acumulado = (acumulado << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      salida.push_back(static_cast<char>((acumulado >> bits) & 0xFF));
    }
  }
  // Leftover bits carry no data and must be zero, or the same bytes would have
  // several accepted spellings.
  if (bits > 0 && (acumulado & ((1u << bits) - 1)) != 0) return std::nullopt;
  return salida;
}

bool iguales_tiempo_constante(std::string_view a, std::string_view b) {
  // Only the contents are compared in constant time; a difference in length shows at once. The
  // lengths compared here are no secret, being fixed by the formats.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// Every request checks two signatures under the same secret. OpenSSL's
// one-shot HMAC looks the algorithm up and sets the key up again each time;
// each thread keeps one keyed context instead and starts it over per text.
class Hmac {
 public:
  ~Hmac() { EVP_MAC_CTX_free(ctx_); }

  // Returns a context ready for the text of one signature. It stays owned by this object, and the
  // next call restarts or replaces it, so a caller must finish with it first.
  EVP_MAC_CTX* para(std::string_view secreto) {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) std::abort();
    // The null test matters on the first call: an empty secret equals the initial `llave_`, and
    // without it a context that does not exist would be restarted.
    if (ctx_ != nullptr && secreto == llave_) {
      if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) std::abort();  // same key
      return ctx_;
    }
    EVP_MAC_CTX_free(ctx_);
    ctx_ = EVP_MAC_CTX_new(mac);
    if (ctx_ == nullptr) std::abort();
    char digesto[] = "SHA256";
    // A length of 0 lets OpenSSL measure the string itself. The digest is set only here; a restart
    // with the same key keeps it.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digesto, 0), OSSL_PARAM_construct_end()};
    // OpenSSL wants a non-null key pointer even for an empty key.
    static const unsigned char kVacia = 0;
    const auto* llave = secreto.empty() ? &kVacia : reinterpret_cast<const unsigned char*>(secreto.data());
    if (EVP_MAC_init(ctx_, llave, secreto.size(), params) != 1) std::abort();
    // Recorded only once the context holds the key, and as a copy, because the caller's view may
    // not last until the next call.
    llave_.assign(secreto);
    return ctx_;
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
  std::string llave_;
};

}  // namespace

std::string firmar(std::string_view secreto, std::string_view texto) {
  // One context per thread, so signing needs no lock. The 32 bytes of the HMAC come out as 43
  // base64url characters.
  thread_local Hmac hmac;
  EVP_MAC_CTX* ctx = hmac.para(secreto);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  std::size_t n = 0;
  if (EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(texto.data()), texto.size()) != 1 ||
      EVP_MAC_final(ctx, mac.data(), &n, mac.size()) != 1)
    std::abort();
  return base64url(std::string_view(reinterpret_cast<const char*>(mac.data()), n));
}

namespace {
std::string csrf_de(std::string_view secreto, std::string_view nonce) {
  // The prefix keeps these texts apart from token payloads, which start with a role word, so the
  // two kinds of signature never cover the same text. The 22 characters kept carry 132 bits.
  std::string texto = "csrf|";
  texto += nonce;
  return firmar(secreto, texto).substr(0, 22);
}
}  // namespace

std::string crear_token(std::string_view secreto, Rol rol, const std::optional<std::string>& org,
                        std::int64_t ahora) {
  // The layout is role|expiry|nonce|org, with nothing after the last bar when there is no
  // business. The nonce is letters and digits, so it cannot add a bar; `org` must not contain one,
  // because verificar_sesion takes just the fourth piece.
  std::string carga;
  carga += texto_rol(rol);
  carga += '|';
  carga += std::to_string(ahora + kDuracionSesion);
  carga += '|';
  carga += aleatorio_alfanumerico(16);
  carga += '|';
  if (org) carga += *org;
  return base64url(carga) + "." + firmar(secreto, carga);
}

std::optional<Sesion> verificar_sesion(std::string_view secreto, std::string_view token,
                                       std::int64_t ahora) {
  auto punto = token.find('.');
  if (punto == std::string_view::npos) return std::nullopt;
  auto carga = desde_base64url(token.substr(0, punto));
  if (!carga || !utf8::valido(*carga)) return std::nullopt;
  // The signature covers the decoded payload and is checked before any field is read, so what
  // follows works on text signed under this secret.
  if (!iguales_tiempo_constante(firmar(secreto, *carga), token.substr(punto + 1))) return std::nullopt;

  auto piezas = partir(*carga, '|');
  if (piezas.size() < 3) return std::nullopt;
  auto expira = config::entero_decimal(piezas[1]);
  if (!expira) return std::nullopt;
  std::optional<std::string> org;
  if (piezas.size() >= 4 && !piezas[3].empty()) org = std::string(piezas[3]);
  // The expiry second itself still counts as valid.
  if (*expira < ahora) return std::nullopt;

  Sesion s;
  if (piezas[0] == "admin") {
    s.rol = Rol::Admin;
  } else if (piezas[0] == "jurado") {
    s.rol = Rol::Jurado;
  } else if (piezas[0] == "dueno") {
    s.rol = Rol::Dueno;
  } else {
    return std::nullopt;
  }
  // An owner without a business would slip past the confinement in extraer_sesion, which acts only
  // when `org` is present.
  if (s.rol == Rol::Dueno && !org) return std::nullopt;
  s.nonce = std::string(piezas[2]);
  s.csrf = csrf_de(secreto, s.nonce);
  s.org = std::move(org);
  return s;
}

std::optional<std::string> leer_cookie_sesion(std::span<const std::string_view> cookies) {
  for (std::string_view valor : cookies) {
    if (!visible_o_tab(valor)) continue;
    for (std::string_view pieza : partir(valor, ';')) {
      pieza = recortar_ascii(pieza);
      auto igual = pieza.find('=');
      if (igual == std::string_view::npos) continue;
      // The name must match exactly and the first match wins, even with an empty value. Cutting at
      // the first "=" leaves later ones in the value.
      if (pieza.substr(0, igual) == kNombreCookie) return std::string(pieza.substr(igual + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string> leer_cookie_sesion(const http::Solicitud& sol) {
  std::vector<std::string_view> cookies;
  // A request may carry several Cookie headers, with the name in any letter case; they are
  // searched in order.
  for (const auto& [nombre, valor] : sol.encabezados)
    if (iguales_sin_mayusculas_ascii(nombre, "cookie")) cookies.push_back(valor);
  return leer_cookie_sesion(cookies);
}

std::string cookie_sesion(std::string_view token, bool segura) {
  std::string s(kNombreCookie);
  s += '=';
  s += token;
  s += "; Path=/; HttpOnly; SameSite=Lax; Max-Age=";
  // The same duration as in crear_token, so the browser drops the cookie about when the token
  // expires.
  s += std::to_string(kDuracionSesion);
  if (segura) s += "; Secure";
  return s;
}

std::string cookie_borrada() {
  // Appended rather than `std::string(kNombreCookie) + "..."`, on which g++ 12
  // at -O2 reports a copy out of bounds that is not there (-Warray-bounds).
  std::string s(kNombreCookie);
  // Name and path match those of cookie_sesion, so the browser replaces that cookie, and Max-Age=0
  // removes it at once.
  s += "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
  return s;
}

std::string hash_clave(std::string_view clave) {
  std::string sal = aleatorio_alfanumerico(12);
  std::string texto = sal;
  texto += ':';
  texto += clave;
  // The stored form is sha256$salt$hash, the hash being taken over "salt:password". The salt has
  // no "$", so clave_coincide can split it back.
  return "sha256$" + sal + "$" + hex_sha256(texto);
}

bool clave_coincide(std::string_view hash_guardado, std::string_view clave) {
  auto piezas = partir(hash_guardado, '$');
  // A stored value in any other form matches no password.
  if (piezas.size() < 3 || piezas[0] != "sha256") return false;
  std::string texto(piezas[1]);
  texto += ':';
  texto += clave;
  return iguales_tiempo_constante(hex_sha256(texto), piezas[2]);
}

bool usuario_valido(std::string_view usuario) {
  if (usuario.size() < 3 || usuario.size() > 24) return false;
  for (char c : usuario) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool destino_local(std::string_view destino) {
  if (destino.empty() || destino.front() != '/') return false;
  // Browsers read "//host", and "/\host" alike, as an address on another site.
  if (destino.size() > 1 && (destino[1] == '/' || destino[1] == '\\')) return false;
  // Browsers drop tabs and line breaks inside an address, so "/", a tab and "/host" would turn
  // into "//host" after the check above.
  for (unsigned char c : destino)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool origen_permitido(std::string_view origen, std::string_view public_url,
                      std::optional<std::string_view> host, bool modo_local) {
  if (origen == public_url) return true;
  auto sep = origen.find("://");
  // This also refuses the Origin "null", which browsers send for opaque origins.
  if (sep == std::string_view::npos) return false;
  std::string_view esquema = origen.substr(0, sep);
  std::string autoridad(origen.substr(sep + 3));
  if (autoridad.empty()) return false;
  // An Origin is a scheme, host and optional port. Anything with a path, query or user part is not
  // one.
  if (autoridad.find_first_of("/?#@\\") != std::string::npos) return false;
  for (char& c : autoridad)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view a = autoridad;
  std::string_view anfitrion;
  if (a.front() == '[') {
    // "[::1]:8080" has its "]" at position 4, so three characters are taken from position 1:
    // "::1". The port is ignored for the loopback names.
    anfitrion = a.substr(1, a.find(']') == std::string_view::npos ? std::string_view::npos : a.find(']') - 1);
  } else {
    anfitrion = a.substr(0, a.find(':'));
  }
  if (esquema == "http" && (anfitrion == "localhost" || anfitrion == "127.0.0.1" || anfitrion == "::1")) return true;
  // Here the whole authority must equal the Host header, port included.
  if (modo_local && (esquema == "http" || esquema == "https") && host && iguales_sin_mayusculas_ascii(*host, a))
    return true;
  return false;
}

std::string clave_cliente(const http::Solicitud& sol, bool modo_local) {
  const std::string& par = sol.direccion_par;
  if (modo_local) return par.empty() ? "local" : par;
  // The header is read only when the peer is internal or unknown; a client connecting directly
  // could write anything in it to change its key.
  if (par.empty() || direccion_interna(par)) {
    // Only an address counts: any other text would let one client pick
    // endless keys of any size.
    if (auto cf = encabezado_legible(sol, "cf-connecting-ip"); cf && es_direccion_ip(*cf)) return std::string(*cf);
  }
  return par.empty() ? "local" : par;
}

Resultado<Sesion, http::Respuesta> extraer_sesion(const http::Solicitud& sol, const EstadoApp& estado) {
  const config::Config& cfg = *estado.config;
  std::optional<Sesion> sesion;
  // A missing, altered or expired token all end the same way, at the login page.
  if (auto token = leer_cookie_sesion(sol)) sesion = verificar_sesion(cfg.session_secret, *token, ahora_unix());
  if (!sesion) {
    std::string destino = sol.ruta.empty() ? std::string("/") : sol.ruta;
    if (!sol.ruta.empty() && !sol.consulta.empty()) destino += "?" + sol.consulta;
    // Encoded as one component, so that the "?" and "&" of the destination stay inside
    // `siguiente`.
    return inesperado(http::Respuesta::redirigir("/entrar?siguiente=" + codificar_componente(destino)));
  }

  if (sesion->org) {
    std::string_view ruta = sol.ruta;
    if (ruta.starts_with("/o/")) {
      std::string_view resto = ruta.substr(3);
      // The whole segment is compared, not a prefix: a session for "7" opens /o/7/x but not /o/70.
      if (resto.substr(0, resto.find('/')) != *sesion->org) return inesperado(prohibido());
    }
    if (ruta.starts_with("/voz") || ruta.starts_with("/accesos") || ruta == "/nueva") return inesperado(prohibido());
  }

  // These methods skip the CSRF check, so their handlers must not change anything.
  if (sol.metodo == http::Metodo::Get || sol.metodo == http::Metodo::Head || sol.metodo == http::Metodo::Options)
    return std::move(*sesion);

  std::string_view token_encabezado = encabezado_legible(sol, "x-csrf").value_or(std::string_view());
  bool token_consulta = false;
  if (!sol.consulta.empty()) {
    const std::string buscado = "csrf=" + sesion->csrf;
    std::string_view resto = sol.consulta;
    while (true) {
      auto amp = resto.find('&');
      // Each query piece is compared whole with "csrf=" and the token, wherever it stands. No
      // decoding is needed, as base64url characters need no escaping.
      if (iguales_tiempo_constante(resto.substr(0, amp), buscado)) token_consulta = true;
      if (amp == std::string_view::npos) break;
      resto.remove_prefix(amp + 1);
    }
  }
  bool origen_ok = true;
  // Without a readable Origin the token decides alone.
  if (auto origen = encabezado_legible(sol, "origin"))
    origen_ok = origen_permitido(*origen, cfg.public_url, encabezado_legible(sol, "host"), cfg.modo_local);
  const bool token_ok = iguales_tiempo_constante(token_encabezado, sesion->csrf) || token_consulta;
  if (origen_ok && token_ok) return std::move(*sesion);
  return inesperado(rechazo_csrf());
}

Resultado<Sesion, http::Respuesta> exigir_admin(const http::Solicitud& sol, const EstadoApp& estado) {
  auto s = extraer_sesion(sol, estado);
  // Refusals from extraer_sesion pass through unchanged, so a visitor without a session goes to
  // the login page, while a valid session of another role is forbidden.
  if (!s) return s;
  if (s->rol != Rol::Admin) return inesperado(prohibido());
  return s;
}

}  // namespace auth
