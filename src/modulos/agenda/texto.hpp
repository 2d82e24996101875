#pragma once
// Character-level text helpers of the agenda: its limits count Unicode
// scalar values, not bytes, and its words split at Unicode white space.
// A malformed byte counts as one character that is not white space.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace modulos::agenda::texto {

// The words of `s`, split at runs of Unicode white space.
std::vector<std::string_view> palabras(std::string_view s);

std::size_t caracteres(std::string_view s);

// The first `n` characters (all of `s` when it has fewer).
std::string_view primeros(std::string_view s, std::size_t n);

// `s` without Unicode white space at its end.
std::string_view sin_blancos_al_final(std::string_view s);

// The first character of `s` ("" for an empty text).
std::string_view primer_caracter(std::string_view s);

// Bytes [desde, hasta) of `s`, or "" when `s` is shorter or either cut falls
// inside a multi-byte character.
std::string_view bytes(std::string_view s, std::size_t desde, std::size_t hasta);

}  // namespace modulos::agenda::texto
