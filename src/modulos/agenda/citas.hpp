#pragma once
// Appointments as the agenda reads them: the record, the one query behind
// every read, the fields derived from each row, the catalogue rows the page
// lists, and the agenda's wording per business kind. Nothing here writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plataforma/base/resultado.hpp"
#include "web.hpp"

namespace SQLite {
class Statement;
}
namespace db {
class Pool;
}

namespace modulos::agenda {

// One appointment with its client, staff member, service and charge.
struct Cita {
  std::int64_t id = 0;
  std::int64_t cliente_id = 0;
  std::string cliente;
  std::optional<std::int64_t> personal_id;
  std::optional<std::string> personal;  // absent when there is none or the row is gone
  std::int64_t servicio_id = 0;
  std::string servicio;
  std::string inicio;  // "YYYY-MM-DDTHH:MM"
  std::string fin;
  std::string sala;
  std::string estado;  // por_pagar, confirmada, completada, cancelada
  std::int64_t monto_c = 0;
  // The stored charge, else the newest one of the appointment not in error.
  std::optional<std::string> cobro_id;
  std::optional<std::string> cobro_estado;
  std::optional<std::string> cobro_canal;
  std::string notas;
  // Layout on the page's grid, in minutes and lanes; 0 as read.
  std::int64_t top = 0;
  std::int64_t alto = 0;
  std::int64_t carril = 0;
  std::int64_t carriles = 0;
  // Filled by completar_cita.
  std::string concepto;  // at most 40 characters
  bool pendiente = false;

  // From one row of CONSULTA_CITAS, by column name; the derived fields stay
  // empty. A NULL where a value is needed fails, naming the column.
  static Resultado<Cita, std::string> leer(const SQLite::Statement& fila);
  // The page value: the 22 fields by name, in order; absent ones as null.
  nlohmann::ordered_json escribir() const;
};

// The agenda's words for a business kind.
struct VocabularioAgenda {
  std::string_view cita;
  std::string_view citas;
  std::string_view sala;
  std::string_view sala_ejemplo;

  nlohmann::ordered_json escribir() const;
};

// By the kind's id: "gimnasio" and "escuela" book classes, every other kind appointments.
const VocabularioAgenda& vocabulario(std::string_view giro_id);

// An active staff member, a client to choose and a bookable service, as the page lists them.
struct Personal {
  std::int64_t id = 0;
  std::string nombre, rol, especialidad;
  static Resultado<Personal, std::string> leer(const SQLite::Statement& fila);
  nlohmann::ordered_json escribir() const;
};

struct ClienteAgenda {
  std::int64_t id = 0;
  std::string nombre, grupo;
  static Resultado<ClienteAgenda, std::string> leer(const SQLite::Statement& fila);
  nlohmann::ordered_json escribir() const;
};

// The appointments query without selection or order; each user appends its own.
extern const std::string_view CONSULTA_CITAS;

// The appointment `id` of business `org_id` through completar_cita;
// NoEncontrado also for another business's appointment or one whose client
// or service row is gone; Interno with the database's text.
web::ResultadoWeb<Cita> cargar_citas(db::Pool& pool, std::string_view org_id, std::int64_t id);

// Fills `concepto` (the charge concept: service and short client name) and
// `pendiente` (waiting for a CoDi charge to be paid).
Cita completar_cita(Cita cita);

// The text with its first character in Unicode upper case ('ß' gives "SS").
std::string capitalizar(std::string_view texto);

}  // namespace modulos::agenda
