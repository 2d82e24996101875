#pragma once
// Core business pages: handlers of the dashboard, the till, charges, clients,
// settings, the accounts list, live events and the health route.
#include "plataforma/http/http.hpp"

struct EstadoApp;

namespace rutas {

// GET /salud: 200 "ok"; touches nothing else.
http::Respuesta salud(EstadoApp& estado, const http::Solicitud& solicitud);

}  // namespace rutas
