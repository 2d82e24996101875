/*
 * Cuts and measures UTF-8 text by whole characters, so that no result ends in the middle of one.
 * The scanning functions all step through siguiente, which decodes one character and gives its
 * length in bytes. Results are views into the caller's text and stay valid only as long as it
 * does.
 */
#include "modulos/agenda/texto.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace modulos::agenda::texto {
namespace {

// Length in bytes of the character at `i`, and whether it is white space.
std::size_t siguiente(std::string_view s, std::size_t i, bool* blanco) {
  auto pos = static_cast<std::int32_t>(i);
  const auto largo = static_cast<std::int32_t>(s.size());
  UChar32 c;
  // Needs `i` below the size. It moves `pos` past at least one byte, which is what makes the
  // callers' loops end. Malformed bytes give a negative `c` and count as a character that is not
  // blank.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, largo, c);
  if (blanco) *blanco = c >= 0 && u_isUWhiteSpace(c);
  return static_cast<std::size_t>(pos) - i;
}

bool es_continuacion(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Runs of white space separate words and never yield empty ones: " ana  ruiz" gives "ana" and
// "ruiz". `inicio` is npos while between words.
std::vector<std::string_view> palabras(std::string_view s) {
  std::vector<std::string_view> r;
  std::size_t inicio = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    bool blanco = false;
    const std::size_t n = siguiente(s, i, &blanco);
    if (blanco && inicio != std::string_view::npos) {
      r.push_back(s.substr(inicio, i - inicio));
      inicio = std::string_view::npos;
    } else if (!blanco && inicio == std::string_view::npos) {
      inicio = i;
    }
    i += n;
  }
  // The last word has no blank after it to close it.
  if (inicio != std::string_view::npos) r.push_back(s.substr(inicio));
  return r;
}

// Counts code points, not bytes: a precomposed "ñ" is one, though it takes two bytes.
std::size_t caracteres(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += siguiente(s, i, nullptr);
  return n;
}

std::string_view primeros(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t vistos = 0; i < s.size() && vistos < n; ++vistos) i += siguiente(s, i, nullptr);
  return s.substr(0, i);
}

// Scans forwards, moving `fin` only past characters that are not blank. Leading blanks stay, and
// all-blank text gives an empty view.
std::string_view sin_blancos_al_final(std::string_view s) {
  std::size_t fin = 0;
  for (std::size_t i = 0; i < s.size();) {
    bool blanco = false;
    i += siguiente(s, i, &blanco);
    if (!blanco) fin = i;
  }
  return s.substr(0, fin);
}

std::string_view primer_caracter(std::string_view s) { return primeros(s, 1); }

// Byte offsets, `hasta` excluded. A reversed range, one past the end, or one that splits a
// character gives an empty view: in "año", with a two-byte ñ, 0 to 3 is "añ", but 0 to 2 is empty.
std::string_view bytes(std::string_view s, std::size_t desde, std::size_t hasta) {
  if (desde > hasta || s.size() < hasta) return {};
  auto limite = [&](std::size_t i) { return i == s.size() || !es_continuacion(static_cast<unsigned char>(s[i])); };
  if (!limite(desde) || !limite(hasta)) return {};
  return s.substr(desde, hasta - desde);
}

}  // namespace modulos::agenda::texto
