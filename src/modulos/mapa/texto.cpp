/*
 * Decodes UTF-8 into code points, counts, cuts or splits those, and encodes the result again, so a
 * cut never falls inside a character. Text that passes through puntos and utf8 comes back as valid
 * UTF-8 even if it was not when it came in. The prefix test alone works on the bytes as they are.
 */
#include "modulos/mapa/texto.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace modulos::mapa::texto {
namespace {

std::u32string puntos(std::string_view texto) {
  std::u32string r;
  r.reserve(texto.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(texto.data());
  const auto largo = static_cast<std::int32_t>(texto.size());
  std::int32_t i = 0;
  while (i < largo) {
    UChar32 c;
    U8_NEXT(s, i, largo, c);
    // U8_NEXT gives a negative value for malformed input but still moves i forward, so the loop
    // ends.
    r.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return r;
}

std::string utf8(std::u32string_view p) {
  std::string r;
  r.reserve(p.size());
  for (char32_t c : p) {
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    // This macro checks neither space nor value: the buffer holds the longest encoding, and puntos
    // yields only valid code points.
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    r.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return r;
}

bool blanco(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace

std::vector<std::string> palabras(std::string_view texto) {
  std::vector<std::string> r;
  const auto p = puntos(texto);
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && blanco(p[i])) ++i;
    const std::size_t inicio = i;
    while (i < p.size() && !blanco(p[i])) ++i;
    if (i > inicio) r.push_back(utf8(std::u32string_view(p).substr(inicio, i - inicio)));
  }
  return r;
}

std::string primeros(std::string_view texto, std::size_t n) {
  const auto p = puntos(texto);
  // substr stops at the end, so an n beyond the length returns the whole text.
  return utf8(std::u32string_view(p).substr(0, n));
}

std::size_t caracteres(std::string_view texto) { return puntos(texto).size(); }

std::string sin_blancos_finales(std::string_view texto) {
  auto p = puntos(texto);
  while (!p.empty() && blanco(p.back())) p.pop_back();
  return utf8(p);
}

// Only texto is lowered, so prefijo must be given in lower case or its letters never match.
bool empieza_sin_mayusculas(std::string_view texto, std::string_view prefijo) {
  if (texto.size() < prefijo.size()) return false;
  for (std::size_t i = 0; i < prefijo.size(); ++i) {
    char c = texto[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefijo[i]) return false;
  }
  return true;
}

}  // namespace modulos::mapa::texto
