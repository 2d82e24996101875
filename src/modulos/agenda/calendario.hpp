#pragma once
// The agenda's calendar helpers: Spanish names of days and weeks, the Monday
// of a week, minutes of the day of a slot, lanes of overlapping appointments,
// initials and hour marks. Pure functions; none fails.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "modulos/agenda/citas.hpp"
#include "modulos/fechas.hpp"

namespace modulos::agenda {

using Fecha = std::chrono::year_month_day;

// Dates are read with "%Y-%m-%d" and written "YYYY-MM-DD" as everywhere else.
using modulos::leer_fecha;
using modulos::texto_fecha;

Fecha mas_dias(Fecha fecha, int dias);

// Monday 0 … Sunday 6.
unsigned dia_semana(Fecha fecha);
Fecha lunes_de(Fecha fecha);

// "Lunes 14 de diciembre".
std::string nombre_dia(Fecha fecha);
// The seven days from `inicio`: "14 – 20 de diciembre de 2026",
// "28 de diciembre – 3 de enero de 2027".
std::string nombre_semana(Fecha inicio);
// "Lun", "Mar" … by weekday number; the month's name by number 1 to 12.
std::string_view abreviatura_dia(unsigned dia);
std::string_view nombre_mes(unsigned mes);

// Hour × 60 + minute of a slot text "YYYY-MM-DDTHH:MM"; a part that is
// missing, cut inside a character or not a number counts 0.
std::int16_t minutos(std::string_view ranura);

// Sets carril and carriles of the appointments of one grid column, given in
// start order: overlapping ones (transitively) share a cluster and take the
// first lane free at their start. The order is kept.
void asignar_carriles(std::vector<Cita>& citas);

// Up to `cuantas` upper-case initials of a name, skipping titles ending in ".".
std::string iniciales(std::string_view nombre, std::size_t cuantas);

// One mark of the hour ruler: {top: minutes below the grid's first hour, etiqueta: "07:00"}.
nlohmann::ordered_json marca_hora(std::int64_t hora, std::int64_t primera);

}  // namespace modulos::agenda
