#pragma once
// Row types that several pages share, read from a result row by column name,
// and their page values for the templates (one key per field, in order).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "plataforma/base/resultado.hpp"

namespace SQLite {
class Statement;
}

namespace filas {

// Reads the columns of the current row of a statement by name, whatever
// their position. The first failure (a missing column, a value of another
// kind, text that is not UTF-8) is kept and every later read returns the
// empty value, so a reader reads all its fields and checks once at the end.
// NULL reads as "" or 0, or as absent in the optional forms.
class Lector {
 public:
  explicit Lector(const SQLite::Statement& fila);

  std::string texto(const char* columna);
  std::int64_t entero(const char* columna);
  double real(const char* columna);  // accepts integers too
  std::optional<std::string> texto_opcional(const char* columna);
  std::optional<std::int64_t> entero_opcional(const char* columna);
  std::optional<double> real_opcional(const char* columna);

  bool ok() const { return error_.empty(); }
  // Names the column, e.g. "falta la columna perfil".
  const std::string& error() const { return error_; }

  // `valor` when every read succeeded, else the first error.
  template <typename T>
  Resultado<T, std::string> fin(T valor) const {
    if (!ok()) return inesperado(error_);
    return valor;
  }

 private:
  int indice(const char* columna);
  const SQLite::Statement& fila_;
  std::string error_;
  int siguiente_ = 0;  // where the next column is looked for first
};

// One row of orgs ("SELECT * FROM orgs ...").
struct Org {
  std::string id;
  std::string nombre;
  std::string giro;
  std::string rfc;
  std::string razon_social;
  std::string color;
  std::string clabe;
  std::string pey_bank_account_id;
  std::string pey_bank_status;
  std::int64_t modo_demo = 0;
  std::string creado;
  std::string plugins;
  std::string perfil;

  static Resultado<Org, std::string> leer(const SQLite::Statement& fila);
  nlohmann::ordered_json escribir() const;
};

// One business on the start page, with its two figures for a given day.
struct OrgResumen {
  std::string id;
  std::string nombre;
  std::string giro;
  std::string color;
  std::int64_t cobrado_hoy = 0;
  std::int64_t pendientes = 0;

  static Resultado<OrgResumen, std::string> leer(const SQLite::Statement& fila);
  nlohmann::ordered_json escribir() const;
};

// One user account, with its business when it has one.
struct Acceso {
  std::string usuario;
  std::string clave_demo;
  std::optional<std::string> org_id;
  std::optional<std::string> org_nombre;
  std::optional<std::string> giro;
  std::optional<std::string> plugins;

  static Resultado<Acceso, std::string> leer(const SQLite::Statement& fila);
  nlohmann::ordered_json escribir() const;
};

// One event-log line.
struct Bitacora {
  std::int64_t id = 0;
  std::string ts;
  std::string tipo;
  std::string mensaje;

  static Resultado<Bitacora, std::string> leer(const SQLite::Statement& fila);
  nlohmann::ordered_json escribir() const;
};

struct Cliente {
  std::int64_t id = 0;
  std::string nombre;
  std::string telefono;
  std::string email;
  std::string rfc;
  std::string tutor;
  std::string grupo;
  std::int64_t beca_pct = 0;
  std::string notas;

  static Resultado<Cliente, std::string> leer(const SQLite::Statement& fila);
  nlohmann::ordered_json escribir() const;
};

// An active catalogue entry.
struct Servicio {
  std::int64_t id = 0;
  std::string nombre;
  std::string categoria;
  std::int64_t precio_c = 0;
  std::int64_t duracion_min = 0;

  static Resultado<Servicio, std::string> leer(const SQLite::Statement& fila);
  nlohmann::ordered_json escribir() const;
};

// An (id, name) pair for short pick lists.
struct IdNombre {
  std::int64_t id = 0;
  std::string nombre;

  static Resultado<IdNombre, std::string> leer(const SQLite::Statement& fila);
  nlohmann::ordered_json escribir() const;
};

// Every row of `consulta` (already bound) read as T, or the first error.
template <typename T>
Resultado<std::vector<T>, std::string> leer_todas(SQLite::Statement& consulta);

// A list of page values.
template <typename T>
nlohmann::ordered_json escribir_lista(const std::vector<T>& filas);

}  // namespace filas
