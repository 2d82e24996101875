#pragma once
// Service-request map: requests with a location, assigned to technicians.
#include <string_view>

#include "db.hpp"
#include "modulos/modulo.hpp"
#include "plataforma/base/resultado.hpp"

namespace modulos::mapa {

// Fixed id of the demo field-services business.
inline constexpr std::string_view id_demo = "servicios-regio";

// Writes the demo field-services business (services, technicians, clients,
// eleven service requests, one event-log line) when its id is missing from
// orgs. One connection and one transaction of its own: all or nothing.
Hecho<Falla> sembrar_demo(db::Pool& pool);

const Descriptor& descriptor();

// Information log line of the map module saying the demo business `id` was
// written. Cannot fail.
void aviso_demo(std::string_view id);

}  // namespace modulos::mapa
