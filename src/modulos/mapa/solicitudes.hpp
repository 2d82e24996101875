#pragma once
// Service requests as the map reads them: the record, the one query behind
// it, the loaders of the whole map and of one request, the fields derived
// from each row, the state labels and the JSON failure reply of every map
// endpoint. Nothing here writes to the database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db.hpp"
#include "plataforma/http/http.hpp"
#include "web.hpp"

namespace modulos::mapa {

// One request, fields in the order of its JSON and template forms.
struct SolicitudServicio {
  std::int64_t id = 0;
  std::string titulo;
  std::string descripcion;
  std::string direccion;
  std::optional<double> lat;
  std::optional<double> lng;
  std::string prioridad;
  std::string estado;
  std::string programada;
  std::int64_t monto_c = 0;
  bool pagada = false;
  std::optional<std::int64_t> cliente_id;
  std::optional<std::string> cliente;
  std::optional<std::int64_t> personal_id;
  std::optional<std::string> personal;
  std::optional<std::int64_t> servicio_id;
  std::optional<std::string> servicio;
  std::optional<std::string> cobro_id;
  std::optional<std::string> cobro_estado;
  std::optional<std::string> cobro_canal;
  std::string creado;
  // Derived by completar_solicitud; never stored.
  std::string colonia;
  std::string concepto;
  bool cobro_pendiente = false;

  // The 24 fields under their names, keys in ascending order; absent ones as null.
  nlohmann::json escribir() const;
};

struct KpisMapa {
  std::int64_t abiertas = 0;
  std::int64_t urgentes = 0;
  std::int64_t en_camino = 0;
  std::int64_t cobradas_hoy = 0;
  std::int64_t cobrado_hoy_c = 0;
  std::int64_t por_cobrar = 0;
  std::int64_t por_cobrar_c = 0;
};

// An active staff member who can take requests.
struct Tecnico {
  std::int64_t id = 0;
  std::string nombre;
  std::string especialidad;
};

// Everything the map page and its feed show.
struct DatosMapa {
  bool ok = true;
  std::string hoy;           // "%Y-%m-%d", Mexico City
  std::string semana_hasta;  // hoy + 7 days
  std::vector<SolicitudServicio> solicitudes;
  KpisMapa kpis;
  std::vector<Tecnico> personal;

  // {hoy, kpis, ok, personal, semana_hasta, solicitudes}, every object's keys ascending.
  nlohmann::json escribir() const;
};

// The shared selection of requests with their client, technician, service
// and charge; each user appends its own WHERE and ORDER BY. The charge is the
// one stored in cobro_id, else the newest of the request that is not in
// state error.
extern const char* const CONSULTA_SOLICITUDES;

// Every request of the business (open urgent ones first, then by state, by
// planned time with the unplanned last, by id), the key figures and the
// active staff by name. Three statements without a transaction around them.
web::ResultadoWeb<DatosMapa> cargar_kpis(db::Pool& pool, std::string_view org_id);
// The same with an explicit today, for tests of the date-bound figures.
web::ResultadoWeb<DatosMapa> cargar_kpis(db::Pool& pool, std::string_view org_id, const std::string& hoy);

// One request of the business; NoEncontrado when it has none with that id.
web::ResultadoWeb<SolicitudServicio> cargar_solicitud(db::Pool& pool, std::string_view org_id, std::int64_t id);

// The rows of a statement that selects CONSULTA_SOLICITUDES, each read and
// completed. Interno (with the database's text) when a column does not read;
// SQLite errors are thrown for the caller.
web::ResultadoWeb<std::vector<SolicitudServicio>> leer_solicitudes(SQLite::Statement& consulta);

// Fills colonia, concepto (at most 40 characters) and cobro_pendiente.
SolicitudServicio completar_solicitud(SolicitudServicio s);

// The neighbourhood of an address: the first comma-separated part that
// starts with "col. ", "colonia ", "fracc. ", "fraccionamiento " or "barrio "
// (any letter case), without that prefix; "" when none does.
std::string extraer_colonia(std::string_view direccion);

// Words split at runs of Unicode white space, joined by one space, cut to
// `maximo` characters (code points).
std::string limpiar_texto(std::string_view texto, std::size_t maximo);

// "nueva", "asignada", "en camino", "atendida", "cancelada"; "desconocida" otherwise.
std::string_view etiqueta_estado(std::string_view estado);

// True for nueva, asignada and en_camino.
bool estado_abierto(std::string_view estado);

// The failure reply of the map's JSON endpoints: {"error", "ok": false} with
// 404 "No encontrado", 403 "Sin permiso", 200 and the user's message, or 500
// "Error interno. Intenta de nuevo." (the cause goes to the log only).
http::Respuesta error_json(const web::ErrorWeb& error);

// A success reply: 200 with the object as given (its keys already ascending).
http::Respuesta ok_json(const nlohmann::json& valor);

}  // namespace modulos::mapa
