#pragma once
// Core business pages: handlers of the dashboard, the till, charges, clients,
// settings, the accounts list, live events and the health route.
#include <string>
#include <string_view>

#include "plataforma/http/http.hpp"

struct EstadoApp;

namespace rutas {

// GET /salud: 200 "ok"; touches nothing else.
http::Respuesta salud(EstadoApp& estado, const http::Solicitud& solicitud);

// ---- Back office: clients, settings, the CLABE account, new business, accounts ----

// GET /o/{org}/clientes: the clients page (404 without the clientes module).
http::Respuesta clientes(EstadoApp& estado, const http::Solicitud& solicitud);
// POST /o/{org}/clientes (ClienteForm): 303 to /o/{org}/clientes, or the 400 page.
http::Respuesta clientes_crear(EstadoApp& estado, const http::Solicitud& solicitud);
// GET /o/{org}/config: the settings page.
http::Respuesta config(EstadoApp& estado, const http::Solicitud& solicitud);
// POST /o/{org}/config (ConfigForm): 303 to /o/{org}; a change of kind seeds its catalogue.
http::Respuesta config_guardar(EstadoApp& estado, const http::Solicitud& solicitud);
// POST /o/{org}/config/clabe (ClabeConfigForm, administrator only): registers
// the account at Pey; 303 to /o/{org}/config, or the 400 page with Pey's failure.
http::Respuesta clabe(EstadoApp& estado, const http::Solicitud& solicitud);
// POST /o/{org}/config/clabe/estado: stores the account's status as Pey reports it.
http::Respuesta clabe_estado(EstadoApp& estado, const http::Solicitud& solicitud);
// POST /nueva (NuevaOrgForm): a new demo business; 303 to /o/{id}?nuevo=1.
http::Respuesta nueva(EstadoApp& estado, const http::Solicitud& solicitud);
// GET /accesos (administrator only): every account with its business, no passwords.
http::Respuesta accesos(EstadoApp& estado, const http::Solicitud& solicitud);

// The base id of a new business from its name: lower case, the Spanish
// accented vowels and "ñ" folded, every other character but ASCII letters and
// digits a separator, single "-" between pieces, at most 40 characters;
// "negocio" when nothing is left.
std::string slug_negocio(std::string_view nombre);

// ---- end of the back office ----

}  // namespace rutas
