#pragma once
// UTF-8 checks shared by every layer (header-only: the HTTP layer, the
// business code and the libraries all need them and share no library).
// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Bytes of the well-formed sequence starting at s[i] (1 to 4), or 0 when it
// is not one; then `*subparte` (when given) receives the length of its
// longest prefix that could still begin a sequence (at least 1), the unit
// that browsers replace by one U+FFFD.
inline std::size_t secuencia(std::string_view s, std::size_t i, std::size_t* subparte = nullptr) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t largo = 0;
  unsigned char min2 = 0x80, max2 = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    largo = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    largo = 3;
    if (c == 0xE0) min2 = 0xA0;  // overlong
    if (c == 0xED) max2 = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    largo = 4;
    if (c == 0xF0) min2 = 0x90;  // overlong
    if (c == 0xF4) max2 = 0x8F;  // past U+10FFFF
  }
  std::size_t bien = largo == 0 ? 0 : 1;
  while (bien > 0 && bien < largo && i + bien < s.size()) {
    const unsigned char d = b(i + bien);
    const unsigned char lo = bien == 1 ? min2 : 0x80, hi = bien == 1 ? max2 : 0xBF;
    if (d < lo || d > hi) break;
    ++bien;
  }
  if (largo != 0 && bien == largo) return largo;
  if (subparte != nullptr) *subparte = bien == 0 ? 1 : bien;
  return 0;
}

// Characters (code points) of `s`; each byte of a malformed sequence counts
// as one, as it is shown replaced.
inline std::size_t caracteres(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const std::size_t largo = secuencia(s, i);
    i += largo == 0 ? 1 : largo;
  }
  return n;
}

inline bool valido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = secuencia(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each maximal invalid subpart becomes one U+FFFD, as browsers decode.
inline std::string con_reemplazo(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t subparte = 1;
    const std::size_t n = secuencia(s, i, &subparte);
    if (n > 0) {
      r.append(s.substr(i, n));
      i += n;
    } else {
      r += "\xEF\xBF\xBD";
      i += subparte;
    }
  }
  return r;
}

}  // namespace utf8
