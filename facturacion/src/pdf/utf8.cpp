/*
 * Converts between UTF-8 bytes and code points, and trims white space by character rather than by
 * byte. One strict decoder does the reading: it moves the caller's position forward by at least
 * one byte whatever it finds, so the loops that split or trim a text end even on malformed input.
 * The encoder goes the other way, appending to a string the caller owns. Nothing is kept between
 * calls.
 */
#include "facturacion/src/pdf/utf8.hpp"

namespace facturacion::pdf {

// `pos` must be below texto.size(), since the lead byte is read unchecked. A rejected sequence
// costs one byte, so a truncated E2 82 reads as two U+FFFD.
char32_t siguiente_punto(std::string_view texto, std::size_t& pos) {
  constexpr char32_t reemplazo = 0xFFFD;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(texto[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t largo;
  char32_t punto;
  char32_t minimo;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    largo = 2, punto = b0 & 0x1F, minimo = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 80 AF carries only 0x2F, below this minimum of 0x800, so the check after the loop rejects
    // it.
    largo = 3, punto = b0 & 0x0F, minimo = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    largo = 4, punto = b0 & 0x07, minimo = 0x10000;
  } else {
    ++pos;
    return reemplazo;
  }
  if (pos + largo > texto.size()) {
    ++pos;
    return reemplazo;
  }
  for (std::size_t i = 1; i < largo; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return reemplazo;
    }
    punto = (punto << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (punto < minimo || punto > 0x10FFFF || (punto >= 0xD800 && punto <= 0xDFFF)) {
    ++pos;
    return reemplazo;
  }
  pos += largo;
  return punto;
}

std::vector<char32_t> puntos(std::string_view texto) {
  std::vector<char32_t> salida;
  salida.reserve(texto.size());
  for (std::size_t pos = 0; pos < texto.size();) salida.push_back(siguiente_punto(texto, pos));
  return salida;
}

// 0xE9 gives C3 A9: its top bits, 3, go into the lead byte and its low six, 0x29, into the next.
void agregar_utf8(std::string& destino, char32_t p) {
  if (p < 0x80) {
    destino += static_cast<char>(p);
  } else if (p < 0x800) {
    destino += static_cast<char>(0xC0 | (p >> 6));
    destino += static_cast<char>(0x80 | (p & 0x3F));
  } else if (p < 0x10000) {
    destino += static_cast<char>(0xE0 | (p >> 12));
    destino += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
    destino += static_cast<char>(0x80 | (p & 0x3F));
  } else {
    destino += static_cast<char>(0xF0 | (p >> 18));
    destino += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
    destino += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
    destino += static_cast<char>(0x80 | (p & 0x3F));
  }
}

bool es_espacio(char32_t p) {
  return (p >= 0x09 && p <= 0x0D) || p == 0x20 || p == 0x85 || p == 0xA0 || p == 0x1680 ||
         (p >= 0x2000 && p <= 0x200A) || p == 0x2028 || p == 0x2029 || p == 0x202F || p == 0x205F ||
         p == 0x3000;
}

std::string_view recortar(std::string_view texto) {
  std::size_t inicio = 0;
  std::size_t fin_contenido = 0;  // end of the last non-space character
  bool visto = false;
  for (std::size_t pos = 0; pos < texto.size();) {
    const std::size_t antes = pos;
    const char32_t p = siguiente_punto(texto, pos);
    if (es_espacio(p)) continue;
    if (!visto) inicio = antes, visto = true;
    fin_contenido = pos;
  }
  // An empty view at the end of `texto`, so it still points into the caller's buffer.
  if (!visto) return texto.substr(texto.size());
  return texto.substr(inicio, fin_contenido - inicio);
}

}  // namespace facturacion::pdf
