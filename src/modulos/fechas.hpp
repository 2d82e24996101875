#pragma once
// Calendar dates ("%Y-%m-%d") and billing periods ("%Y-%m") as typed in forms.
#include <string>
#include <string_view>

namespace modulos {

// Exactly "YYYY-MM-DD" naming a day that exists (2024-02-29 yes, 2023-02-29 no).
bool fecha_valida(std::string_view texto);

// Exactly "YYYY-MM" with a month from 01 to 12.
bool periodo_valido(std::string_view texto);

// "2024-03" -> "marzo 2024"; a text without a month in bytes 6 and 7 comes back unchanged.
std::string periodo_texto(std::string_view texto);

}  // namespace modulos
