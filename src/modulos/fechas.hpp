#pragma once
// Calendar dates ("%Y-%m-%d") and billing periods ("%Y-%m") as typed in forms.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace modulos {

// The one reader of the pattern "%Y-%m-%d": a four-digit year, then a month
// and a day of one or two digits each ("2025-3-7" is 7 March 2025), naming a
// day that exists; nothing for any other text (no blanks, signs or extra bytes).
std::optional<std::chrono::year_month_day> leer_fecha(std::string_view texto);

// "%Y-%m-%dT%H:%M" read the same way, the hour and the minute also of one or
// two digits each.
struct FechaHora {
  std::chrono::year_month_day fecha;
  int hora = 0, minuto = 0;
};
std::optional<FechaHora> leer_fecha_hora(std::string_view texto);

// "YYYY-MM-DD", month and day always with two digits.
std::string texto_fecha(std::chrono::year_month_day fecha);

// A "%Y-%m-%d" date written in exactly ten characters, so "YYYY-MM-DD"
// naming a day that exists (2024-02-29 yes, 2023-02-29 no, 2024-3-07 no).
bool fecha_valida(std::string_view texto);

// Exactly "YYYY-MM" with a month from 01 to 12.
bool periodo_valido(std::string_view texto);

// "2024-03" -> "marzo 2024"; a text without a month in bytes 6 and 7 comes back unchanged.
std::string periodo_texto(std::string_view texto);

}  // namespace modulos
