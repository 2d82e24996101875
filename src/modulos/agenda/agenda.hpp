#pragma once
// Appointments of staff and rooms, booked without overlaps, charged by CoDi
// and confirmed when they are paid; the agenda page with its day and week views.
#include <string_view>
#include <vector>

#include "acceso.hpp"
#include "modulos/modulo.hpp"
#include "plataforma/http/http.hpp"
#include "web.hpp"

namespace modulos::agenda {

const Descriptor& descriptor();

// The agenda's routes under /o/{org}/agenda, each behind the session guard
// and the business with the "agenda" module. Each reads its path, query and
// body before the business is loaded.
std::vector<acceso::Ruta> rutas();

// 303 to the agenda page of `dia`, in the week view when `vista` is exactly
// "semana". The values go in unchanged: callers pass a business slug and a
// date they have read from the database.
http::Respuesta volver_a_agenda(std::string_view org, std::string_view dia, std::string_view vista);

// The agenda's JSON failure: {"error","ok":false}; 404 for NoEncontrado,
// 200 with the message for Solicitud, 200 with a generic text (the cause
// logged) for everything else.
http::Respuesta error_json(web::ErrorWeb error);

}  // namespace modulos::agenda
