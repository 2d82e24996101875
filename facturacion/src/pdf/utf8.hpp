#pragma once
// UTF-8 text as the PDF code sees it: a sequence of code points. Receipt
// texts come from the database and forms, so malformed bytes are possible;
// each one reads as U+FFFD and decoding never fails.
#include <string>
#include <string_view>
#include <vector>

namespace facturacion::pdf {

// Decodes one code point at `pos` and advances it past the bytes used
// (one byte for a malformed sequence, which reads as U+FFFD).
char32_t siguiente_punto(std::string_view texto, std::size_t& pos);

std::vector<char32_t> puntos(std::string_view texto);

void agregar_utf8(std::string& destino, char32_t punto);

// Unicode White_Space (tabs, line breaks, spaces, no-break spaces, ideographic space ...).
bool es_espacio(char32_t punto);

// Without white space at either end.
std::string_view recortar(std::string_view texto);

// Empty, or white space only.
inline bool en_blanco(std::string_view texto) { return recortar(texto).empty(); }

}  // namespace facturacion::pdf
