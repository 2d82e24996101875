#pragma once
// Character-level text helpers of the map: limits there count Unicode
// characters (code points), not bytes, and white space is Unicode's.
// Bytes that are not UTF-8 count as one character each and come out as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace modulos::mapa::texto {

// The pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string> palabras(std::string_view texto);
// The first `n` characters.
std::string primeros(std::string_view texto, std::size_t n);
std::size_t caracteres(std::string_view texto);
// Without Unicode white space at the end.
std::string sin_blancos_finales(std::string_view texto);
// Whether `texto` begins with the ASCII `prefijo`, ignoring ASCII letter case.
bool empieza_sin_mayusculas(std::string_view texto, std::string_view prefijo);

}  // namespace modulos::mapa::texto
