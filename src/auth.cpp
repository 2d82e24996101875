#include "auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <vector>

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
    if (RAND_bytes(lote.data(), static_cast<int>(lote.size())) != 1) std::abort();
    for (unsigned char b : lote) {
      if (b >= 248) continue;
      s.push_back(kAlfanumericos[b % 62]);
      if (s.size() == n) break;
    }
  }
  return s;
}

// Equal length first, then every byte without an early exit.
bool iguales_tiempo_constante(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool utf8_valido(std::string_view s) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t largo;
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      largo = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      largo = 3;
      if (c == 0xE0) min2 = 0xA0;       // overlong
      if (c == 0xED) max2 = 0x9F;       // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      largo = 4;
      if (c == 0xF0) min2 = 0x90;       // overlong
      if (c == 0xF4) max2 = 0x8F;       // above U+10FFFF
    } else {
      return false;
    }
    if (i + largo > s.size()) return false;
    if (byte(i + 1) < min2 || byte(i + 1) > max2) return false;
    for (std::size_t k = 2; k < largo; ++k)
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
    i += largo;
  }
  return true;
}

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

// Decimal signed 64-bit with at most one leading sign and at least one digit.
std::optional<std::int64_t> entero_firmado(std::string_view s) {
  bool negativo = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negativo = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse the magnitude as unsigned so that the minimum value fits.
  std::uint64_t magnitud = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitud);
  if (ec != std::errc{} || fin != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negativo) {
    if (magnitud > kMax + 1) return std::nullopt;
    return magnitud == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitud);
  }
  if (magnitud > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitud);
}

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

}  // namespace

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
  s.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    s.push_back(kAlfabetoB64[(v >> 18) & 63]);
    s.push_back(kAlfabetoB64[(v >> 12) & 63]);
    s.push_back(kAlfabetoB64[(v >> 6) & 63]);
    s.push_back(kAlfabetoB64[v & 63]);
  }
  std::size_t resto = bytes.size() - i;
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
  if (texto.size() % 4 == 1) return std::nullopt;
  std::string salida;
  salida.reserve(texto.size() * 3 / 4);
  std::uint32_t acumulado = 0;
  int bits = 0;
  for (char c : texto) {
    int v = valor(c);
    if (v < 0) return std::nullopt;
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

std::string firmar(std::string_view secreto, std::string_view texto) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int n = 0;
  // OpenSSL wants a non-null key pointer even for an empty key.
  static const unsigned char kVacia = 0;
  const void* llave = secreto.empty() ? static_cast<const void*>(&kVacia) : secreto.data();
  if (HMAC(EVP_sha256(), llave, static_cast<int>(secreto.size()),
           reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), mac.data(), &n) == nullptr)
    std::abort();
  return base64url(std::string_view(reinterpret_cast<const char*>(mac.data()), n));
}

namespace {
std::string csrf_de(std::string_view secreto, std::string_view nonce) {
  std::string texto = "csrf|";
  texto += nonce;
  return firmar(secreto, texto).substr(0, 22);
}
}  // namespace

std::string crear_token(std::string_view secreto, Rol rol, const std::optional<std::string>& org,
                        std::int64_t ahora) {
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
  if (!carga || !utf8_valido(*carga)) return std::nullopt;
  if (!iguales_tiempo_constante(firmar(secreto, *carga), token.substr(punto + 1))) return std::nullopt;

  auto piezas = partir(*carga, '|');
  if (piezas.size() < 3) return std::nullopt;
  auto expira = entero_firmado(piezas[1]);
  if (!expira) return std::nullopt;
  std::optional<std::string> org;
  if (piezas.size() >= 4 && !piezas[3].empty()) org = std::string(piezas[3]);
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
      if (pieza.substr(0, igual) == kNombreCookie) return std::string(pieza.substr(igual + 1));
    }
  }
  return std::nullopt;
}

std::string cookie_sesion(std::string_view token, bool segura) {
  std::string s(kNombreCookie);
  s += '=';
  s += token;
  s += "; Path=/; HttpOnly; SameSite=Lax; Max-Age=";
  s += std::to_string(kDuracionSesion);
  if (segura) s += "; Secure";
  return s;
}

std::string cookie_borrada() {
  return std::string(kNombreCookie) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
}

std::string hash_clave(std::string_view clave) {
  std::string sal = aleatorio_alfanumerico(12);
  std::string texto = sal;
  texto += ':';
  texto += clave;
  return "sha256$" + sal + "$" + hex_sha256(texto);
}

bool clave_coincide(std::string_view hash_guardado, std::string_view clave) {
  auto piezas = partir(hash_guardado, '$');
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

}  // namespace auth
