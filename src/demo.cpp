/*
 * Fills an SQLite database with starting data: catalogues by kind of business, four complete demo
 * businesses and owner accounts. The private helpers let SQLite errors escape as exceptions, and
 * the public functions turn those into a Falla. An overload taking a pool goes through
 * en_transaccion, which commits only on success; one taking a database writes on the caller's
 * connection. The constant tables flow through org_en, which inserts a business and then its
 * catalogue, and sembrar_en adds people, module rows and log entries around it. Recipes find
 * services and supplies by name, so the tables must agree in spelling.
 */
#include "demo.hpp"

#include <array>
#include <utility>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "auth.hpp"
#include "config.hpp"
#include "escritorio.hpp"
#include "modulos/fechas.hpp"
#include "modulos/mod.hpp"
#include "registro.hpp"

namespace demo {
namespace {

using Catalogo = std::vector<EntradaCatalogo>;

// Built on the first call and shared afterwards, so the reference stays valid for the whole run.
// The names double as keys: recetas finds its dish by the exact nombre, so renaming an entry here
// needs the same change there.
const Catalogo& catalogo_restaurante() {
  static const Catalogo c = {
      {"Tacos al pastor (orden de 5)", "Platillos", 11500, 0},
      {"Enchiladas suizas", "Platillos", 14500, 0},
      {"Arrachera con guarnición", "Platillos", 26500, 0},
      {"Sopa de tortilla", "Entradas", 8500, 0},
      {"Guacamole con totopos", "Entradas", 9500, 0},
      {"Agua fresca de horchata", "Bebidas", 4500, 0},
      {"Café de olla", "Bebidas", 3800, 0},
      {"Flan napolitano", "Postres", 6500, 0},
  };
  return c;
}

const Catalogo& catalogo_hospital() {
  static const Catalogo c = {
      {"Consulta de medicina general", "Consultas", 65000, 30},
      {"Consulta de pediatría", "Consultas", 85000, 30},
      {"Consulta de cardiología", "Consultas", 120000, 45},
      {"Consulta de ginecología", "Consultas", 95000, 30},
      {"Ultrasonido abdominal", "Estudios", 140000, 30},
      {"Química sanguínea (laboratorio externo)", "Estudios", 48000, 15},
      {"Rayos X de tórax", "Estudios", 72000, 20},
      {"Curación y sutura", "Urgencias", 90000, 40},
      {"Día de hospitalización (habitación estándar)", "Hospitalización", 380000, 0},
  };
  return c;
}

const Catalogo& catalogo_gimnasio() {
  static const Catalogo c = {
      {"Membresía mensual", "Membresías", 69000, 0},
      {"Membresía anual", "Membresías", 690000, 0},
      {"Clase de spinning", "Clases", 12000, 50},
      {"Clase de yoga", "Clases", 12000, 60},
      {"Entrenamiento personal", "Clases", 35000, 60},
      {"Visita de un día", "Recepción", 9000, 0},
  };
  return c;
}

const Catalogo& catalogo_escuela() {
  static const Catalogo c = {
      {"Colegiatura mensual primaria", "Colegiaturas", 450000, 0},
      {"Colegiatura mensual secundaria", "Colegiaturas", 520000, 0},
      {"Inscripción ciclo 2026-2027", "Inscripciones", 300000, 0},
      {"Clase individual de matemáticas", "Clases individuales", 35000, 60},
      {"Clase individual de inglés", "Clases individuales", 38000, 60},
      {"Clase de piano", "Clases individuales", 42000, 45},
      {"Uniforme deportivo", "Tienda escolar", 65000, 0},
  };
  return c;
}

// The fallback of catalogo_giro, reached by an empty text or by different capitals such as
// "Hospital" as well as by "servicios" itself.
const Catalogo& catalogo_servicios() {
  static const Catalogo c = {
      {"Servicio estándar", "Servicios", 50000, 0},
      {"Servicio a domicilio", "Servicios", 80000, 0},
      {"Producto", "Mostrador", 15000, 0},
  };
  return c;
}

// The const char* fields hold literals, so the texts go to bind without the std::string copy that
// servicios_en makes for its views.
struct Insumo {
  const char* nombre;
  const char* unidad;
  double stock;
  double minimo;
  std::int64_t costo_c;
};

// The size is part of the type: a longer list does not compile, while a shorter one would leave
// entries at the end with null names, so change both together.
constexpr std::array<Insumo, 12> insumos = {{
    {"Carne al pastor", "kg", 12, 4, 18000},
    {"Arrachera", "kg", 6, 3, 38000},
    {"Pollo deshebrado", "kg", 8, 3, 12000},
    {"Tortilla de maíz", "kg", 15, 5, 2600},
    {"Aguacate", "kg", 3.5, 2, 6500},
    {"Queso", "kg", 4, 1.5, 15000},
    {"Crema", "l", 5, 2, 5500},
    {"Arroz", "kg", 10, 3, 2800},
    {"Horchata (base)", "l", 6, 2, 3000},
    {"Café molido", "kg", 2, 0.8, 22000},
    {"Leche", "l", 8, 3, 2600},
    {"Huevo", "pz", 60, 24, 300},
}};

// One supply of one dish. The link is by name because row ids exist only after the inserts;
// catalogo_en resolves both names for the business at hand.
struct LineaReceta {
  const char* platillo;
  const char* insumo;
  double cantidad;
};

// A dish with several supplies takes several lines, four for the soup. Each platillo must equal a
// nombre in catalogo_restaurante and each insumo one in insumos, accents included: a line without
// a match inserts nothing and raises no error.
constexpr std::array<LineaReceta, 20> recetas = {{
    {"Tacos al pastor (orden de 5)", "Carne al pastor", 0.15},
    {"Tacos al pastor (orden de 5)", "Tortilla de maíz", 0.12},
    {"Enchiladas suizas", "Pollo deshebrado", 0.12},
    {"Enchiladas suizas", "Tortilla de maíz", 0.1},
    {"Enchiladas suizas", "Queso", 0.05},
    {"Enchiladas suizas", "Crema", 0.06},
    {"Arrachera con guarnición", "Arrachera", 0.3},
    {"Arrachera con guarnición", "Arroz", 0.1},
    {"Arrachera con guarnición", "Aguacate", 0.06},
    {"Arrachera con guarnición", "Tortilla de maíz", 0.08},
    {"Sopa de tortilla", "Tortilla de maíz", 0.06},
    {"Sopa de tortilla", "Queso", 0.03},
    {"Sopa de tortilla", "Crema", 0.03},
    {"Sopa de tortilla", "Aguacate", 0.04},
    {"Guacamole con totopos", "Aguacate", 0.25},
    {"Guacamole con totopos", "Tortilla de maíz", 0.1},
    {"Agua fresca de horchata", "Horchata (base)", 0.4},
    {"Café de olla", "Café molido", 0.02},
    {"Flan napolitano", "Leche", 0.15},
    {"Flan napolitano", "Huevo", 2},
}};

// Seats in table order. The loop in catalogo_en runs over this array, so its length sets how many
// tables a restaurant gets.
constexpr std::array<int, 8> lugares_mesas = {2, 4, 4, 6, 4, 2, 8, 4};

Falla falla_de(const std::exception& e) { return Falla{e.what(), {}}; }

// The single integer of a COUNT query, with its parameters bound in order.
template <typename... P>
std::int64_t contar(SQLite::Database& base, const char* sql, const P&... parametros) {
  SQLite::Statement s(base, sql);
  // SQLite numbers parameters from 1, hence the increment before each bind; the comma fold runs
  // left to right, so the first argument goes to the first "?". With no parameters the fold is
  // empty and n stays unused.
  [[maybe_unused]] int n = 0;
  (s.bind(++n, parametros), ...);
  // A COUNT without GROUP BY yields exactly one row even for an empty table, so the result of the
  // step needs no check.
  s.executeStep();
  return s.getColumn(0).getInt64();
}

// The NOT EXISTS test sees rows inserted earlier in the same loop, so a name listed twice is added
// once. Only the name within the business is compared: a changed price leaves an existing row as
// it was, and a renamed entry comes in as a new service.
void servicios_en(SQLite::Database& base, const std::string& org_id, std::span<const EntradaCatalogo> lista) {
  SQLite::Statement servicio(base,
                             "INSERT INTO servicios (org_id, nombre, categoria, precio_c, duracion_min) "
                             "SELECT ?1, ?2, ?3, ?4, ?5 "
                             "WHERE NOT EXISTS (SELECT 1 FROM servicios WHERE org_id = ?1 AND nombre = ?2)");
  for (const auto& e : lista) {
    // SQLite takes new bindings only on a statement that has been reset after its last run; this
    // lets one prepared statement serve the whole list.
    servicio.reset();
    servicio.bind(1, org_id);
    // A string view need not end in a zero byte, so bind gets a std::string.
    servicio.bind(2, std::string(e.nombre));
    servicio.bind(3, std::string(e.categoria));
    servicio.bind(4, e.precio_c);
    servicio.bind(5, e.duracion_min);
    servicio.exec();
  }
}

// Services go in first because the recipe insert joins against them, and supplies before recipes
// for the same reason.
void catalogo_en(SQLite::Database& base, const std::string& org_id, const std::string& giro) {
  servicios_en(base, org_id, catalogo_giro(giro));
  if (giro != "restaurante") return;
  // One supply of any name is enough to stop here, which skips the recipes and tables too. The
  // table insert has no duplicate test of its own, so this check keeps a second call from adding
  // the tables again.
  if (contar(base, "SELECT COUNT(*) FROM insumos WHERE org_id = ?", org_id) > 0) return;

  SQLite::Statement insumo(base,
                           "INSERT INTO insumos (org_id, nombre, unidad, stock, minimo, costo_c) "
                           "VALUES (?, ?, ?, ?, ?, ?)");
  for (const auto& i : insumos) {
    insumo.reset();
    insumo.bind(1, org_id);
    insumo.bind(2, i.nombre);
    insumo.bind(3, i.unidad);
    insumo.bind(4, i.stock);
    insumo.bind(5, i.minimo);
    insumo.bind(6, i.costo_c);
    insumo.exec();
  }
  // The join turns both names into ids and ties the supply to the dish's own business, so equal
  // names elsewhere are not picked up. OR IGNORE passes over a row that would break a uniqueness
  // constraint instead of ending the run.
  SQLite::Statement receta(base,
                           "INSERT OR IGNORE INTO recetas (servicio_id, insumo_id, cantidad) "
                           "SELECT s.id, i.id, ?4 FROM servicios s JOIN insumos i ON i.org_id = s.org_id "
                           "WHERE s.org_id = ?1 AND s.nombre = ?2 AND i.nombre = ?3");
  for (const auto& r : recetas) {
    receta.reset();
    receta.bind(1, org_id);
    receta.bind(2, r.platillo);
    receta.bind(3, r.insumo);
    receta.bind(4, r.cantidad);
    receta.exec();
  }
  SQLite::Statement mesa(base, "INSERT INTO mesas (org_id, nombre, lugares) VALUES (?, ?, ?)");
  for (std::size_t n = 1; n <= lugares_mesas.size(); ++n) {
    mesa.reset();
    mesa.bind(1, org_id);
    // n counts from 1 for the names, so the seats are at n - 1: n = 1 gives "Mesa 1" with 2 seats,
    // n = 7 gives "Terraza" with 8, and the next one is "Mesa 8" with 4.
    mesa.bind(2, n == 7 ? std::string("Terraza") : "Mesa " + std::to_string(n));
    mesa.bind(3, lugares_mesas[n - 1]);
    mesa.exec();
  }
}

// Used by both sembrar_en and insertar_org. The business row precedes the catalogue, whose rows
// carry its id. If the catalogue throws, undoing the row already written is up to the surrounding
// transaction.
void org_en(SQLite::Database& base, const std::string& id, const std::string& nombre, const std::string& giro,
            const std::string& rfc, const std::string& razon_social) {
  SQLite::Statement s(base,
                      "INSERT INTO orgs (id, nombre, giro, rfc, razon_social, color, creado) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, id);
  s.bind(2, nombre);
  s.bind(3, giro);
  s.bind(4, rfc);
  s.bind(5, razon_social);
  s.bind(6, std::string(modulos::giro(giro).color));
  s.bind(7, config::ahora());
  s.exec();
  catalogo_en(base, id, giro);
}

// Unlike servicios_en, this does not look for existing rows: each entry is a new insert, so the
// caller decides when a list may be run.
void personal_en(SQLite::Database& base, const std::string& org_id, const std::vector<NuevoPersonal>& lista) {
  SQLite::Statement s(base,
                      "INSERT INTO personal (org_id, nombre, rol, especialidad, salario_c) VALUES (?, ?, ?, ?, ?)");
  for (const auto& p : lista) {
    s.reset();
    s.bind(1, org_id);
    s.bind(2, p.nombre);
    s.bind(3, p.rol);
    s.bind(4, p.especialidad);
    s.bind(5, p.salario_c);
    s.exec();
  }
}

// Also inserts without looking for existing rows. The demo data uses grupo differently by
// business: a class in the school, the payer in the hospital, the plan in the gym.
void clientes_en(SQLite::Database& base, const std::string& org_id, const std::vector<NuevoCliente>& lista) {
  SQLite::Statement s(base, "INSERT INTO clientes (org_id, nombre, tutor, grupo, beca_pct) VALUES (?, ?, ?, ?, ?)");
  for (const auto& c : lista) {
    s.reset();
    s.bind(1, org_id);
    s.bind(2, c.nombre);
    s.bind(3, c.tutor);
    s.bind(4, c.grupo);
    s.bind(5, c.beca_pct);
    s.exec();
  }
}

void bitacora_sistema(SQLite::Database& base, const std::string& org_id, const std::string& mensaje) {
  SQLite::Statement s(base, "INSERT INTO bitacora (org_id, ts, tipo, mensaje) VALUES (?, ?, 'sistema', ?)");
  s.bind(1, org_id);
  s.bind(2, config::ahora());
  s.bind(3, mensaje);
  s.exec();
}

// Expects a database without businesses, which sembrar checks beforehand. Within each business the
// order is the org row, then staff, then clients, as the later rows carry its id.
void sembrar_en(SQLite::Database& base, std::span<const SembrarDemo> modulos) {
  const std::string hoy = config::hoy();
  // All modules share this one reading of the date, so their rows agree even if the run crosses
  // midnight. With hoy = 2026-03-31, mes is 2026-03 and manana 2026-04-01; if hoy could not be
  // parsed, manana would fall back to hoy.
  const Dias dias{hoy, hoy.substr(0, 7), dia_siguiente(hoy).value_or(hoy)};

  const std::string hospital(id_hospital);
  org_en(base, hospital, "Hospital San Rafael", "hospital", "HSR850101AB1", "Hospital San Rafael, S.A. de C.V.");
  personal_en(base, hospital,
              {{"Dra. Mariana Villarreal Ortiz", "Médica", "Pediatría", 4800000},
               {"Dr. Javier Garza Treviño", "Médico", "Cardiología", 5600000},
               {"Dra. Sofía Hernández Ruiz", "Médica", "Medicina general", 3900000},
               {"Dr. Alejandro Castillo Méndez", "Médico", "Ginecología", 5200000},
               {"Lic. Patricia Ramos Leal", "Enfermería", "Hospitalización", 2100000},
               {"Ing. Ricardo Salinas Cantú", "Administración", "Facturación", 2400000}});
  clientes_en(base, hospital,
              {{"Juan Carlos López Torres", "", "Particular", 0},
               {"María Fernanda Reyes Cruz", "", "Seguro Protección Total (demo)", 0},
               {"Pedro Sánchez Morales", "", "Particular", 0},
               {"Ana Lucía Guerrero Paz", "", "Particular", 0},
               {"Roberto Jiménez Flores", "", "Seguro Salud Plena (demo)", 0}});

  const std::string escuela(id_escuela);
  org_en(base, escuela, "Colegio Nuevo Horizonte", "escuela", "CNH920815QW3", "Colegio Nuevo Horizonte, A.C.");
  personal_en(base, escuela,
              {{"Mtra. Laura Benítez Soto", "Docente", "Matemáticas", 1850000},
               {"Mtro. Daniel Ochoa Ríos", "Docente", "Inglés", 1790000},
               {"Mtra. Gabriela Fuentes Lara", "Docente", "Música", 1400000},
               {"Lic. Ernesto Medina Ponce", "Dirección", "Administración", 2900000}});
  clientes_en(base, escuela,
              {{"Sebastián Moreno Vargas", "Claudia Vargas Luna (mamá)", "3° Primaria A", 0},
               {"Valentina Ortega Silva", "Jorge Ortega Peña (papá)", "5° Primaria B", 25},
               {"Diego Navarro Campos", "Elena Campos Ruiz (mamá)", "1° Secundaria A", 0},
               {"Camila Herrera Ávila", "Raúl Herrera Solís (papá)", "2° Secundaria A", 50},
               {"Mateo Domínguez Rojas", "Lucía Rojas Mejía (mamá)", "6° Primaria A", 0},
               {"Regina Aguilar Montes", "Fernando Aguilar Cortés (papá)", "3° Secundaria B", 10}});

  const std::string restaurante(id_restaurante);
  org_en(base, restaurante, "Cocina Doña Chela", "restaurante", "CDC101120T45", "Cocina Doña Chela, S. de R.L.");
  personal_en(base, restaurante,
              {{"Rosa Martínez Díaz", "Mesera", "Salón", 950000},
               {"Luis Pérez Gómez", "Mesero", "Terraza", 950000},
               {"Chef Armando Robles Vega", "Cocina", "Chef", 2200000}});

  const std::string gimnasio(id_gimnasio);
  org_en(base, gimnasio, "Gimnasio Pulso", "gimnasio", "", "");
  personal_en(base, gimnasio,
              {{"Coach Valeria Ibarra Salas", "Entrenadora", "Spinning", 1200000},
               {"Coach Marco Tamez Flores", "Entrenador", "Fuerza", 1300000}});
  clientes_en(base, gimnasio,
              {{"Andrea Castro Núñez", "", "Plan mensual", 0},
               {"Héctor Delgado Ruiz", "", "Plan anual", 0},
               {"Paola Mendoza Rivas", "", "Plan mensual", 0}});

  // Runs after all four businesses exist, since the modules write rows for them. The order of the
  // span is kept, so a module can build on rows of an earlier one. An exception from a module ends
  // the seeding before anything is committed.
  for (auto sembrar_modulo : modulos) sembrar_modulo(base, dias);

  bitacora_sistema(base, hospital, "✨ Brenvoli tomó la forma de Hospital / Clínica");
  bitacora_sistema(base, escuela, "✨ Brenvoli tomó la forma de Escuela / Academia");
  bitacora_sistema(base, restaurante, "✨ Brenvoli tomó la forma de Restaurante / Cafetería");
  bitacora_sistema(base, gimnasio, "✨ Brenvoli tomó la forma de Gimnasio / Estudio");
}

// Cuts UTF-8 text to at most n characters without splitting one. Bytes of the form 10xxxxxx
// continue a character and are not counted; the loop stops at the first byte of character n + 1.
// For "año" and n = 2 it stops at "o", index 3, and returns the three bytes of "añ". A shorter
// text comes back whole.
std::string primeros(std::string_view t, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t vistos = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && vistos++ == n) break;
  }
  return std::string(t.substr(0, i));
}

// Gives the preferred name only; duenos_en makes it unique. The built-in table is searched first,
// so an entry in otros for one of those four ids has no effect.
std::string usuario_base(const std::string& org_id, std::span<const UsuarioFijo> otros) {
  static const UsuarioFijo fijos[] = {
      {id_hospital, "hospital"},
      {id_escuela, "colegio"},
      {id_restaurante, "cocina"},
      {id_gimnasio, "pulso"},
  };
  for (const auto& f : fijos)
    if (org_id == f.org_id) return std::string(f.usuario);
  for (const auto& f : otros)
    if (org_id == f.org_id) return std::string(f.usuario);
  return primeros(org_id, 24);
}

// Each account is inserted before the next name is chosen, so two ids with the same first 24
// characters still get different names. Businesses are taken in order of creado, which leaves the
// plain name to the earlier one.
void duenos_en(SQLite::Database& base, std::span<const UsuarioFijo> fijos) {
  std::vector<std::string> ids;
  {
    // The ids are collected first and the block closes the query, because the loop below inserts
    // into usuarios, the very table this query reads.
    SQLite::Statement s(base,
                        "SELECT id FROM orgs o WHERE NOT EXISTS "
                        "(SELECT 1 FROM usuarios u WHERE u.org_id = o.id) ORDER BY creado");
    while (s.executeStep()) ids.push_back(s.getColumn(0).getString());
  }
  for (const auto& id : ids) {
    const std::string base_usuario = usuario_base(id, fijos);
    std::string usuario = base_usuario;
    // The number is added to the base name, not to the last attempt: "pulso", then "pulso2", then
    // "pulso3".
    for (int n = 2; contar(base, "SELECT COUNT(*) FROM usuarios WHERE usuario = ?", usuario) > 0; ++n)
      usuario = base_usuario + std::to_string(n);
    const std::string clave = escritorio::generar_clave_dueno(primeros(base_usuario, 8));
    SQLite::Statement s(base,
                        "INSERT INTO usuarios (usuario, clave_hash, clave_demo, org_id, nombre, rol) "
                        "VALUES (?, ?, ?, ?, ?, 'dueno')");
    s.bind(1, usuario);
    s.bind(2, auth::hash_clave(clave));
    s.bind(3, clave);
    s.bind(4, id);
    s.bind(5, "Dueño de " + id);
    s.exec();
  }
}

// Runs `trabajo` on one borrowed connection inside one write transaction,
// taken at once so that concurrent writers queue on the busy time-out
// instead of failing on a lock upgrade.
template <typename F>
Hecho<Falla> en_transaccion(db::Pool& pool, F&& trabajo) {
  try {
    // Borrowing happens inside the try, so an SQLite error while starting the transaction also
    // comes back as a Falla. Other exception types pass on to the caller.
    auto conexion = pool.escribir();
    auto r = trabajo(*conexion);
    // Leaving before confirmar gives up everything trabajo wrote, so a failed result must be
    // returned here and not after it.
    if (!r) return r;
    conexion.confirmar();
    return Nada{};
  } catch (const SQLite::Exception& e) {
    return inesperado(falla_de(e));
  }
}

}  // namespace

// Returns a copy the caller may change. Its string views point at literals, so they stay valid
// after the vector is gone.
std::vector<EntradaCatalogo> catalogo_giro(std::string_view giro) {
  if (giro == "restaurante") return catalogo_restaurante();
  if (giro == "hospital") return catalogo_hospital();
  if (giro == "gimnasio") return catalogo_gimnasio();
  if (giro == "escuela") return catalogo_escuela();
  return catalogo_servicios();
}

Hecho<Falla> sembrar_catalogo(SQLite::Database& base, const std::string& org_id, const std::string& giro) {
  try {
    catalogo_en(base, org_id, giro);
    return Nada{};
  } catch (const SQLite::Exception& e) {
    return inesperado(falla_de(e));
  }
}

Hecho<Falla> sembrar_catalogo(db::Pool& pool, const std::string& org_id, const std::string& giro) {
  // The argument type selects the other overload, which has already turned exceptions into a
  // Falla; en_transaccion sees that result and skips the commit.
  return en_transaccion(pool, [&](SQLite::Database& base) { return sembrar_catalogo(base, org_id, giro); });
}

Hecho<Falla> sembrar(db::Pool& pool, std::span<const SembrarDemo> modulos) {
  bool escrito = false;
  auto r = en_transaccion(pool, [&](SQLite::Database& base) -> Hecho<Falla> {
    // Counted inside the write transaction, so two processes starting together cannot both find
    // the table empty. A single business of any origin is enough to skip the seeding.
    if (contar(base, "SELECT COUNT(*) FROM orgs") > 0) return Nada{};
    sembrar_en(base, modulos);
    escrito = true;
    return Nada{};
  });
  // Success alone does not mean rows were written, hence the flag; logging waits until the commit
  // has gone through.
  if (r && escrito) registro::log("brenvoli::demo")->info("datos demo sembrados");
  return r;
}

Hecho<Falla> crear_duenos(SQLite::Database& base, std::span<const UsuarioFijo> fijos) {
  try {
    duenos_en(base, fijos);
    return Nada{};
  } catch (const SQLite::Exception& e) {
    return inesperado(falla_de(e));
  }
}

Hecho<Falla> crear_duenos(db::Pool& pool, std::span<const UsuarioFijo> fijos) {
  // The span is captured by value but still refers to the caller's array, which is enough as the
  // lambda runs before this call returns.
  return en_transaccion(pool, [fijos](SQLite::Database& base) { return crear_duenos(base, fijos); });
}

// A Falla can follow successful inserts, for example when the catalogue fails after the org row.
// The caller's transaction decides whether they stay.
Hecho<Falla> insertar_org(SQLite::Database& base, const std::string& id, const std::string& nombre,
                          const std::string& giro, const std::string& rfc, const std::string& razon_social) {
  try {
    org_en(base, id, nombre, giro, rfc, razon_social);
    return Nada{};
  } catch (const SQLite::Exception& e) {
    return inesperado(falla_de(e));
  }
}

// Stops at the first entry that fails; the ones before it have already been inserted on the
// caller's connection.
Hecho<Falla> insertar_personal(SQLite::Database& base, const std::string& org_id,
                               const std::vector<NuevoPersonal>& lista) {
  try {
    personal_en(base, org_id, lista);
    return Nada{};
  } catch (const SQLite::Exception& e) {
    return inesperado(falla_de(e));
  }
}

Hecho<Falla> insertar_servicios(SQLite::Database& base, const std::string& org_id,
                                std::span<const EntradaCatalogo> lista) {
  try {
    servicios_en(base, org_id, lista);
    return Nada{};
  } catch (const SQLite::Exception& e) {
    return inesperado(falla_de(e));
  }
}

Hecho<Falla> insertar_cliente(SQLite::Database& base, const std::string& org_id,
                              const std::vector<NuevoCliente>& lista) {
  try {
    clientes_en(base, org_id, lista);
    return Nada{};
  } catch (const SQLite::Exception& e) {
    return inesperado(falla_de(e));
  }
}

// Counting in sys_days carries over months and leap years: 2026-02-28 plus 1 is 2026-03-01.
// Negative dias go back.
std::string fecha_mas(std::chrono::year_month_day fecha, int dias) {
  return modulos::texto_fecha(std::chrono::year_month_day{std::chrono::sys_days(fecha) + std::chrono::days(dias)});
}

std::optional<std::string> dia_siguiente(std::string_view fecha) {
  auto f = modulos::leer_fecha(fecha);
  if (!f) return std::nullopt;
  return fecha_mas(*f, 1);
}

}  // namespace demo
