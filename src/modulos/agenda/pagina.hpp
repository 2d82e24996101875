#pragma once
// The agenda page: one day with a column per staff member, or one week with
// a column per day, drawn on an hour grid, with its key figures, the list by
// day, and what the page's dialogs need. Reads only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "filas.hpp"
#include "modulos/agenda/calendario.hpp"
#include "modulos/agenda/citas.hpp"
#include "modulos/agenda/cuerpos.hpp"
#include "plataforma/http/http.hpp"
#include "state.hpp"
#include "web.hpp"

namespace db {
class Pool;
}

namespace modulos::agenda {

// Which day and range a request shows.
struct Vista {
  Fecha dia;
  bool semana = false;
  Fecha desde;  // first day of the range
  Fecha hasta;  // first day after it
};

// The chosen day is `q.dia` trimmed when it is a date, else `hoy`; the week
// view only for `vista` exactly "semana".
Vista elegir_vista(const cuerpos::AgendaQ& q, Fecha hoy);

// What the page reads from the database for a range.
struct DatosAgenda {
  std::vector<Cita> citas;  // by inicio, then id; every state
  std::int64_t cobrado_c = 0;
  std::vector<Personal> personal;  // active, by id
  std::vector<ClienteAgenda> clientes;
  std::vector<filas::Servicio> servicios;  // active, with a duration
  std::vector<std::string> salas;
};

web::ResultadoWeb<DatosAgenda> leer_agenda(db::Pool& pool, std::string_view org_id, const Vista& vista);

// The page values of template "agenda.html". `ahora` is "%Y-%m-%d %H:%M:%S".
nlohmann::ordered_json valores_agenda(const filas::Org& org, const Vista& vista, DatosAgenda datos, Fecha hoy,
                                      std::string_view ahora);

// The whole page for the current time in Mexico City.
web::ResultadoWeb<http::Respuesta> armar_agenda(const EstadoApp& estado, const http::Solicitud& sol,
                                                const auth::Sesion& sesion, const filas::Org& org,
                                                const cuerpos::AgendaQ& q);

}  // namespace modulos::agenda
