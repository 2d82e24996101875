#pragma once
// What the agenda's forms do: book an appointment, charge its advance, and
// complete or cancel it. Each takes the business its route has loaded and
// fails with the message the user sees (ErrorWeb::Solicitud) or another
// ErrorWeb; the routes turn either into a page, a redirect or JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "filas.hpp"
#include "modulos/agenda/cuerpos.hpp"
#include "state.hpp"
#include "web.hpp"

namespace modulos::agenda {

// The integer written in `texto` (surrounding white space allowed, an
// optional sign, digits, within 64 bits), else "Elige {etiqueta} de la lista".
web::ResultadoWeb<std::int64_t> id_de_lista(std::string_view texto, std::string_view etiqueta);

struct Reserva {
  std::int64_t id = 0;
  std::string dia;  // the start's date, "YYYY-MM-DD"
};

// Books one appointment in state por_pagar for the chosen client, service
// and staff member, the same day, when neither the staff member nor the room
// is busy. The overlap check and the insert share one write transaction, so
// two racing bookings of one slot cannot both succeed. Writes its event-log
// line (with the price) after the commit.
web::ResultadoWeb<Reserva> reservar(const EstadoApp& estado, const filas::Org& org, const cuerpos::NuevaCita& forma);

// Creates a CoDi charge of the appointment's advance (origin "cita"), or
// hands back the one still waiting unless `nuevo` asks for another. The
// reply object: canal, existente, id, [link,] ok, url (keys in byte order).
web::ResultadoWeb<nlohmann::json> cobrar(const EstadoApp& estado, const auth::Sesion& sesion,
                                         const filas::Org& org, std::int64_t id, const cuerpos::CobroCita& cuerpo);

// Closes an open appointment as `nuevo` ("completada" or "cancelada") and
// returns its day. One closed meanwhile by another request is refused like
// one that was already closed, and logs nothing.
web::ResultadoWeb<std::string> cambiar_estado_cita(const EstadoApp& estado, const filas::Org& org, std::int64_t id,
                                                   std::string_view nuevo);

}  // namespace modulos::agenda
