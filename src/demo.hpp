#pragma once
// The demonstration world: four demo businesses (hospital, school,
// restaurant, gym) with their data, the catalogue each business kind starts
// with, and owner accounts for businesses that have none. Every function adds
// only what is missing, so it is safe to call at every start.
//
// Functions taking a db::Pool borrow one connection for their whole run and
// write inside one transaction of their own: a run cut short leaves nothing
// behind and the next start tries again. Those taking a SQLite::Database
// write on the caller's connection (inside the caller's transaction, if any).
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "db.hpp"
#include "plataforma/base/resultado.hpp"

namespace demo {

// Ids of the four demo businesses (the field-services one is in modulos::mapa).
inline constexpr std::string_view id_hospital = "hospital-san-rafael";
inline constexpr std::string_view id_escuela = "colegio-nuevo-horizonte";
inline constexpr std::string_view id_restaurante = "cocina-dona-chela";
inline constexpr std::string_view id_gimnasio = "gimnasio-pulso";

struct EntradaCatalogo {
  std::string_view nombre;
  std::string_view categoria;
  std::int64_t precio_c;
  std::int64_t duracion_min;  // 0: not booked by time
};

// The services a business of kind `giro` starts with; any key other than the
// five exact kinds gives the "servicios" list.
std::vector<EntradaCatalogo> catalogo_giro(std::string_view giro);

// Adds the catalogue services the business lacks (by exact name) and, for a
// "restaurante" without supplies, its supplies, recipes and tables.
Hecho<Falla> sembrar_catalogo(db::Pool& pool, const std::string& org_id, const std::string& giro);
Hecho<Falla> sembrar_catalogo(SQLite::Database& base, const std::string& org_id, const std::string& giro);

// The dates the demo data is laid out around (Mexico City).
struct Dias {
  std::string hoy;     // "YYYY-MM-DD"
  std::string mes;     // "YYYY-MM"
  std::string manana;  // the day after hoy
};

// A module's rows in the four demo businesses, written on the seeding's
// connection inside its transaction; SQLite errors are thrown.
using SembrarDemo = void (*)(SQLite::Database& base, const Dias& dias);

// The four demo businesses with their staff, clients and catalogues, then
// the rows of each module in the order given, all in one transaction; only
// when no business exists at all.
Hecho<Falla> sembrar(db::Pool& pool, std::span<const SembrarDemo> modulos = {});

// A demo business whose owner has a fixed user name.
struct UsuarioFijo {
  std::string_view org_id;
  std::string_view usuario;
};

// An owner account (rol "dueno", generated password kept in clave_demo) for
// every business without any user. The four demo businesses and those of
// `fijos` get their fixed user names, every other one its id's first 24
// characters; a taken name gets a number.
Hecho<Falla> crear_duenos(db::Pool& pool, std::span<const UsuarioFijo> fijos = {});
Hecho<Falla> crear_duenos(SQLite::Database& base, std::span<const UsuarioFijo> fijos = {});

// Building blocks of the seeding, on the caller's connection.
Hecho<Falla> insertar_org(SQLite::Database& base, const std::string& id, const std::string& nombre,
                          const std::string& giro, const std::string& rfc, const std::string& razon_social);

struct NuevoPersonal {
  std::string nombre;
  std::string rol;
  std::string especialidad;
  std::int64_t salario_c;
};
Hecho<Falla> insertar_personal(SQLite::Database& base, const std::string& org_id,
                               const std::vector<NuevoPersonal>& lista);

// Adds the services of `lista` that the business has by no such name.
Hecho<Falla> insertar_servicios(SQLite::Database& base, const std::string& org_id,
                                std::span<const EntradaCatalogo> lista);

struct NuevoCliente {
  std::string nombre;
  std::string tutor;
  std::string grupo;
  std::int64_t beca_pct;
};
Hecho<Falla> insertar_cliente(SQLite::Database& base, const std::string& org_id,
                              const std::vector<NuevoCliente>& lista);

// The date `dias` days after `fecha`, as "%Y-%m-%d".
std::string fecha_mas(std::chrono::year_month_day fecha, int dias);
// The day after a "%Y-%m-%d" text; nullopt when the text is not such a date.
std::optional<std::string> dia_siguiente(std::string_view fecha);

}  // namespace demo
