#pragma once
// The map's route table, under /o/{org}/mapa.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acceso.hpp"

namespace modulos::mapa {

// Every route of the map, in registration order.
std::vector<acceso::Ruta> rutas();

// "YYYY-MM-DDTHH:MM" (one- or two-digit month, day, hour and minute) as a
// valid date and time of day, written back with two-digit fields; nothing
// for any other text.
std::optional<std::string> leer_fecha_hora(std::string_view texto);

}  // namespace modulos::mapa
