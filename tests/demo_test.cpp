/*
 * Checks the demo data seeding against a real SQLite database created in a temporary folder for
 * each test. Tests either run the whole startup through arrancar or call single steps such as
 * sembrar, crear_duenos and sembrar_catalogo, then read the tables back with plain SQL. Besides
 * the exact rows, they check that seeding can be repeated without duplicates, fills in what is
 * absent, keeps what an owner already had, and leaves nothing behind when it fails halfway. The
 * final test covers the date helpers and needs no database.
 */
#include "demo.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "auth.hpp"
#include "config.hpp"
#include "db.hpp"
#include "fixturas_prueba.hpp"
#include "modulos/fechas.hpp"
#include "modulos/mapa/mapa.hpp"
#include "modulos/registro.hpp"

namespace {

// Tables counted by cuentas, which joins these names into its SQL because a table name cannot be a
// bound parameter. A table added here also needs an entry in the expected map, since the two maps
// are compared whole.
const std::vector<std::string> kTablas = {"orgs",    "usuarios", "servicios", "personal",    "clientes",
                                          "citas",   "cargos",   "egresos",   "insumos",     "recetas",
                                          "mesas",   "solicitudes", "bitacora"};

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and database and none sees rows left by another.
class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = db::abrir_base(carpeta_.ruta());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use pool_
    // without checking it.
    ASSERT_TRUE(p.ok()) << (p.ok() ? "" : p.error().mensaje);
    pool_ = *p;
  }

  // Returns the first column of the first row as an integer, for counts and single values.
  // Parameters are bound as text, with SQLite positions starting at 1. The statement is declared
  // after the connection, so it is destroyed first and is finished before the connection is let
  // go.
  std::int64_t uno(const std::string& sql, const std::vector<std::string>& parametros = {}) {
    auto c = pool_->tomar();
    SQLite::Statement s(*c, sql);
    for (std::size_t i = 0; i < parametros.size(); ++i) s.bind(static_cast<int>(i + 1), parametros[i]);
    EXPECT_TRUE(s.executeStep()) << sql;
    return s.getColumn(0).getInt64();
  }
  // Reads a whole result as text so that it can be compared with literal tables. A null column
  // becomes the word NULL, which keeps it apart from an empty string; integers and reals arrive in
  // SQLite's own text form.
  std::vector<std::vector<std::string>> filas(const std::string& sql, const std::vector<std::string>& parametros = {}) {
    auto c = pool_->tomar();
    SQLite::Statement s(*c, sql);
    for (std::size_t i = 0; i < parametros.size(); ++i) s.bind(static_cast<int>(i + 1), parametros[i]);
    std::vector<std::vector<std::string>> r;
    while (s.executeStep()) {
      std::vector<std::string> fila;
      for (int i = 0; i < s.getColumnCount(); ++i)
        fila.push_back(s.getColumn(i).isNull() ? "NULL" : s.getColumn(i).getString());
      r.push_back(fila);
    }
    return r;
  }
  // Runs SQL that returns no rows and takes no parameters, to prepare or disturb the data between
  // seeding steps.
  void ejecutar(const std::string& sql) {
    auto c = pool_->tomar();
    c->exec(sql);
  }
  std::map<std::string, std::int64_t> cuentas() {
    std::map<std::string, std::int64_t> r;
    for (const auto& t : kTablas) r[t] = uno("SELECT COUNT(*) FROM " + t);
    return r;
  }
  // Runs the full demo startup. A failed ASSERT inside a helper returns only from the helper, so
  // the calling test goes on and its own checks fail too.
  void arrancar() {
    auto r = modulos::sembrar_demo(*pool_);
    ASSERT_TRUE(r.ok()) << r.error().mensaje;
  }
  // Creates one business with empty last two arguments. The insertion also seeds the catalogue of
  // its giro, which the catalogue tests below rely on.
  void org(const std::string& id, const std::string& giro) {
    auto c = pool_->tomar();
    auto r = demo::insertar_org(*c, id, "Negocio " + id, giro, "", "");
    ASSERT_TRUE(r.ok()) << r.error().mensaje;
  }

  fixturas::CarpetaTemporal carpeta_;
  std::shared_ptr<db::Pool> pool_;  // closed before the folder goes
};

TEST_F(Demo, PrimerArranqueSiembraElMundoYElSegundoNoCambiaNada) {
  arrancar();
  // The totals are sums over the five businesses: 41 services are 9 + 7 + 8 + 6 + 11, and the 9
  // charges are six for the school, one for the hospital and two for the gym. A change to one
  // business's data must be carried over here.
  const std::map<std::string, std::int64_t> esperado = {
      {"orgs", 5},     {"usuarios", 5}, {"servicios", 41}, {"personal", 18},    {"clientes", 21},
      {"citas", 8},    {"cargos", 9},   {"egresos", 5},    {"insumos", 12},     {"recetas", 20},
      {"mesas", 8},    {"solicitudes", 11}, {"bitacora", 5}};
  EXPECT_EQ(cuentas(), esperado);
  // Saved before the second startup, because equal counts alone would not reveal that an owner's
  // password had been replaced.
  const auto claves = filas("SELECT usuario, clave_demo FROM usuarios ORDER BY id");

  arrancar();
  EXPECT_EQ(cuentas(), esperado);
  EXPECT_EQ(filas("SELECT usuario, clave_demo FROM usuarios ORDER BY id"), claves);

  // Every business is a demo with its kind's modules, except field services.
  EXPECT_EQ(filas("SELECT giro, modo_demo, plugins, perfil FROM orgs ORDER BY giro"),
            (std::vector<std::vector<std::string>>{{"escuela", "1", "", "{}"},
                                                    {"gimnasio", "1", "", "{}"},
                                                    {"hospital", "1", "", "{}"},
                                                    {"restaurante", "1", "", "{}"},
                                                    {"servicios", "1", "mapa,agenda,cargos,clientes,egresos", "{}"}}));
  // Sorted by giro like the query above, so the colours belong to escuela, gimnasio, hospital,
  // restaurante and servicios in that order.
  EXPECT_EQ(filas("SELECT color FROM orgs ORDER BY giro"),
            (std::vector<std::vector<std::string>>{{"#E86BD0"}, {"#9A6BFF"}, {"#5CC8FF"}, {"#FF5A7A"}, {"#4D7CFF"}}));
  EXPECT_EQ(uno("SELECT COUNT(*) FROM orgs WHERE length(rfc) = 12"), 4);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM bitacora WHERE tipo = 'sistema' AND mensaje LIKE '✨ Brenvoli tomó la forma de %'"),
            5);
  // Splits the 41 services by business, so a surplus in one cannot hide a shortage in another. The
  // servicios demo has 11, while a plain business of that giro gets the 3 general ones, as
  // CatalogoPorGiro shows.
  for (const auto& [servicios, giro] : std::vector<std::pair<int, std::string>>{
           {9, "hospital"}, {7, "escuela"}, {8, "restaurante"}, {6, "gimnasio"}, {11, "servicios"}})
    EXPECT_EQ(uno("SELECT COUNT(*) FROM servicios s JOIN orgs o ON o.id = s.org_id WHERE o.giro = ?", {giro}),
              servicios)
        << giro;
}

TEST_F(Demo, CargosCitasYEgresos) {
  arrancar();
  // Expected dates are built from the current day, because the seeded rows are dated relative to
  // it.
  const std::string hoy = config::hoy();
  // The first seven characters of the date are its year and month, which serve as the billing
  // period and as the start of the due date.
  const std::string mes = hoy.substr(0, 7);
  const std::string manana = *demo::dia_siguiente(hoy);

  // School fees fall due on the 10th of the current month, even when that day has already passed.
  // Sorting by id also fixes the order in which the rows were inserted.
  EXPECT_EQ(filas("SELECT c.monto_c, c.vence, c.periodo, c.concepto FROM cargos c WHERE c.org_id = ? ORDER BY c.id",
                  {std::string(demo::id_escuela)}),
            (std::vector<std::vector<std::string>>{
                {"450000", mes + "-10", mes, "Colegiatura " + mes + " · 3° Primaria A"},
                {"337500", mes + "-10", mes, "Colegiatura " + mes + " · 5° Primaria B"},
                {"520000", mes + "-10", mes, "Colegiatura " + mes + " · 1° Secundaria A"},
                {"260000", mes + "-10", mes, "Colegiatura " + mes + " · 2° Secundaria A"},
                {"450000", mes + "-10", mes, "Colegiatura " + mes + " · 6° Primaria A"},
                {"468000", mes + "-10", mes, "Colegiatura " + mes + " · 3° Secundaria B"}}));
  // The hospital's bill goes to its second patient; the gym charges monthly plans only.
  EXPECT_EQ(filas("SELECT k.concepto, k.monto_c, k.vence, c.grupo FROM cargos k JOIN clientes c ON c.id = k.cliente_id "
                  "WHERE k.org_id = ?",
                  {std::string(demo::id_hospital)}),
            (std::vector<std::vector<std::string>>{
                {"Hospitalización 2 días + estudios", "856000", hoy, "Seguro Protección Total (demo)"}}));
  EXPECT_EQ(filas("SELECT k.concepto, k.monto_c, c.grupo FROM cargos k JOIN clientes c ON c.id = k.cliente_id "
                  "WHERE k.org_id = ? ORDER BY k.id",
                  {std::string(demo::id_gimnasio)}),
            (std::vector<std::vector<std::string>>{{"Membresía " + mes, "69000", "Plan mensual"},
                                                    {"Membresía " + mes, "69000", "Plan mensual"}}));

  // The inner joins check the links as well: an appointment whose service or staff member did not
  // exist would drop out and the comparison would fail. Three appointments are today and five
  // tomorrow, and each end time is written out in full, such as 11:00 to 11:45.
  EXPECT_EQ(filas("SELECT c.inicio, c.fin, c.sala, c.estado, c.monto_c, s.nombre, p.especialidad FROM citas c "
                  "JOIN servicios s ON s.id = c.servicio_id JOIN personal p ON p.id = c.personal_id "
                  "ORDER BY c.id"),
            (std::vector<std::vector<std::string>>{
                {hoy + "T10:00", hoy + "T10:30", "Consultorio 3", "por_pagar", "85000", "Consulta de pediatría",
                 "Pediatría"},
                {hoy + "T11:00", hoy + "T11:45", "Consultorio 1", "por_pagar", "120000", "Consulta de cardiología",
                 "Cardiología"},
                {hoy + "T12:30", hoy + "T13:00", "Consultorio 2", "confirmada", "65000",
                 "Consulta de medicina general", "Medicina general"},
                {manana + "T09:00", manana + "T09:30", "Consultorio 4", "por_pagar", "95000", "Consulta de ginecología",
                 "Ginecología"},
                {manana + "T16:00", manana + "T16:30", "Imagenología", "por_pagar", "140000", "Ultrasonido abdominal",
                 "Pediatría"},
                {manana + "T16:00", manana + "T17:00", "Salón 2", "por_pagar", "35000",
                 "Clase individual de matemáticas", "Matemáticas"},
                {manana + "T17:00", manana + "T18:00", "Salón 2", "por_pagar", "38000", "Clase individual de inglés",
                 "Inglés"},
                {manana + "T18:00", manana + "T18:45", "Salón 2", "por_pagar", "42000", "Clase de piano", "Música"}}));

  // All five are dated today and still scheduled, so none of the demo expenses starts out as paid.
  EXPECT_EQ(filas("SELECT tipo, concepto, monto_c, fecha, estado FROM egresos ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"servicio_externo", "Estudios de laboratorio de la semana", "1845000", hoy, "programado"},
                {"servicio_externo", "Tomografías subrogadas", "2260000", hoy, "programado"},
                {"transferencia", "Transferencia a cuenta de reserva", "5000000", hoy, "programado"},
                {"proveedor", "Material de curación", "932000", hoy, "programado"},
                {"proveedor", "Compra semanal de carne", "1250000", hoy, "programado"}}));
  EXPECT_EQ(uno("SELECT COUNT(*) FROM egresos WHERE beneficiario LIKE '% (demo)'"), 4);
}

TEST_F(Demo, SolicitudesDelMapa) {
  arrancar();
  const std::string id(modulos::mapa::id_demo);
  const std::string hoy = config::hoy();
  // Parsed once so that the expected days can be moved with fecha_mas, which takes a date and not
  // its text.
  auto f = *modulos::leer_fecha(hoy);
  // Left joins keep requests that have no technician or service, and ifnull marks the gap with the
  // word NULL. The last column is the result of the LIKE, 1 when the address ends as expected.
  const auto s = filas(
      "SELECT s.titulo, ifnull(c.nombre, 'NULL'), ifnull(p.especialidad, 'NULL'), ifnull(v.nombre, 'NULL'), "
      "s.prioridad, s.estado, s.programada, s.monto_c, s.lat, s.lng, s.direccion LIKE '%, N.L.' "
      "FROM solicitudes s LEFT JOIN clientes c ON c.id = s.cliente_id LEFT JOIN personal p ON p.id = s.personal_id "
      "LEFT JOIN servicios v ON v.id = s.servicio_id WHERE s.org_id = ? ORDER BY s.id",
      {id});
  // Fatal on purpose, since the checks below index up to s[10].
  ASSERT_EQ(s.size(), 11u);
  EXPECT_EQ(s[0], (std::vector<std::string>{"Minisplit de recámara no enfría", "Familia Garza Leal",
                                            "Aire acondicionado", "Recarga de gas refrigerante", "urgente",
                                            "en_camino", hoy + "T09:30", "120000", "25.6352", "-100.2785", "1"}));
  // No technician for 7 and 9, no service for 11, no time for 7, yesterday for 10.
  EXPECT_EQ(s[6][2], "NULL");
  EXPECT_EQ(s[6][6], "");
  EXPECT_EQ(s[8][2], "NULL");
  EXPECT_EQ(s[8][6], demo::fecha_mas(f, 1) + "T10:00");
  EXPECT_EQ(s[9][6], demo::fecha_mas(f, -1) + "T12:00");
  EXPECT_EQ(s[9][5], "cancelada");
  EXPECT_EQ(s[10][3], "NULL");
  EXPECT_EQ(s[10][7], "0");
  EXPECT_EQ(s[10][2], "Impermeabilización");
  // Whatever else is left open, a request needs a client and an address in the expected form.
  for (const auto& fila : s) {
    EXPECT_NE(fila[1], "NULL") << fila[0];
    EXPECT_EQ(fila[10], "1") << fila[0];
  }
  EXPECT_EQ(uno("SELECT COUNT(*) FROM solicitudes WHERE creado = '' OR creado IS NULL"), 0);
}

// With a business already present, startup adds only the map demo and not the other four. The
// existing business still receives an owner, named after its id, so there are two users for two
// businesses.
TEST_F(Demo, ConUnNegocioYaCreadoSoloFaltaElDelMapa) {
  org("mi-tiendita", "servicios");
  arrancar();
  EXPECT_EQ(uno("SELECT COUNT(*) FROM orgs"), 2);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM usuarios"), 2);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM solicitudes"), 11);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM usuarios WHERE usuario = 'mi-tiendita'"), 1);
}

TEST_F(Demo, DuenosConNombreOcupadoYIdLargo) {
  // The random part has four and two characters from a set without i, l, o, 0 and 1.
  const std::regex clave_hospital("hospital-[a-hjkmnp-z2-9]{4}-[a-hjkmnp-z2-9]{2}");
  // Only the businesses are created here, without owners, which leaves room to occupy user names
  // before crear_duenos runs.
  ASSERT_TRUE(demo::sembrar(*pool_).ok());
  // Someone else already holds "hospital" and "hospital2".
  ejecutar("INSERT INTO orgs (id, nombre, giro, creado) VALUES ('otro', 'Otro', 'servicios', '2000-01-01 00:00:00')");
  // These two rows also give "otro" its own users, which is checked again at the end.
  ejecutar("INSERT INTO usuarios (usuario, clave_hash, org_id) VALUES ('hospital', 'x', 'otro'), "
           "('hospital2', 'x', 'otro')");
  const std::string largo = "negocio-con-un-id-de-treinta-c";  // 30 characters
  ASSERT_EQ(largo.size(), 30u);
  org(largo, "gimnasio");
  ASSERT_TRUE(demo::crear_duenos(*pool_).ok());

  auto h = filas("SELECT usuario, clave_demo, clave_hash, nombre, rol FROM usuarios WHERE org_id = ?",
                 {std::string(demo::id_hospital)});
  ASSERT_EQ(h.size(), 1u);
  // The base name and the one ending in 2 are taken, so numbering goes on to 3.
  EXPECT_EQ(h[0][0], "hospital3");
  EXPECT_TRUE(std::regex_match(h[0][1], clave_hospital)) << h[0][1];
  // The readable demo password and the stored hash must belong together, or nobody could sign in
  // with the password shown.
  EXPECT_TRUE(auth::clave_coincide(h[0][2], h[0][1]));
  EXPECT_EQ(h[0][3], "Dueño de " + std::string(demo::id_hospital));
  EXPECT_EQ(h[0][4], "dueno");

  auto l = filas("SELECT usuario, clave_demo FROM usuarios WHERE org_id = ?", {largo});
  ASSERT_EQ(l.size(), 1u);
  // User names are cut to 24 characters. The password starts with the first 8 of the id, and its
  // length is 8 + 1 + 4 + 1 + 2 = 16.
  EXPECT_EQ(l[0][0], largo.substr(0, 24));
  EXPECT_TRUE(l[0][1].starts_with(largo.substr(0, 8) + "-")) << l[0][1];
  EXPECT_EQ(l[0][1].size(), 16u);

  // The business that already had users gets none.
  EXPECT_EQ(uno("SELECT COUNT(*) FROM usuarios WHERE org_id = 'otro'"), 2);
  // Two users inserted by hand, one owner for each of the four demo businesses made by sembrar,
  // and one for the long id.
  EXPECT_EQ(uno("SELECT COUNT(*) FROM usuarios"), 2 + 4 + 1);
  for (const auto& f : filas("SELECT usuario FROM usuarios WHERE org_id != 'otro'"))
    EXPECT_TRUE(std::regex_match(f[0], std::regex("[a-z0-9-]{1,24}"))) << f[0];
}

TEST_F(Demo, CatalogoPorGiro) {
  struct Caso {
    std::string giro;
    int servicios, insumos, recetas, mesas;
  };
  // The giro must match exactly: "Restaurante" with a capital and an empty text both fall back to
  // the three general services. Only the restaurant brings supplies, recipes and tables.
  const std::vector<Caso> casos = {{"hospital", 9, 0, 0, 0},    {"escuela", 7, 0, 0, 0},
                                   {"gimnasio", 6, 0, 0, 0},    {"restaurante", 8, 12, 20, 8},
                                   {"servicios", 3, 0, 0, 0},   {"Restaurante", 3, 0, 0, 0},
                                   {"", 3, 0, 0, 0}};
  int n = 0;
  for (const auto& c : casos) {
    const std::string id = "org-" + std::to_string(n++);
    org(id, c.giro);
    // A second call adds nothing.
    ASSERT_TRUE(demo::sembrar_catalogo(*pool_, id, c.giro).ok());
    EXPECT_EQ(uno("SELECT COUNT(*) FROM servicios WHERE org_id = ?", {id}), c.servicios) << c.giro;
    EXPECT_EQ(uno("SELECT COUNT(*) FROM insumos WHERE org_id = ?", {id}), c.insumos) << c.giro;
    // Recipes are counted through their service, which carries the business id.
    EXPECT_EQ(uno("SELECT COUNT(*) FROM recetas r JOIN servicios s ON s.id = r.servicio_id WHERE s.org_id = ?", {id}),
              c.recetas)
        << c.giro;
    EXPECT_EQ(uno("SELECT COUNT(*) FROM mesas WHERE org_id = ?", {id}), c.mesas) << c.giro;
  }
  // No filter by business is needed, because only one of the cases creates tables.
  EXPECT_EQ(filas("SELECT nombre, lugares FROM mesas ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"Mesa 1", "2"}, {"Mesa 2", "4"}, {"Mesa 3", "4"},
                                                    {"Mesa 4", "6"}, {"Mesa 5", "4"}, {"Mesa 6", "2"},
                                                    {"Terraza", "8"}, {"Mesa 8", "4"}}));
  // The quantity comes back as a real number, hence "2.0" and not "2".
  EXPECT_EQ(filas("SELECT r.cantidad FROM recetas r JOIN servicios s ON s.id = r.servicio_id "
                  "JOIN insumos i ON i.id = r.insumo_id WHERE s.nombre = 'Flan napolitano' AND i.nombre = 'Huevo'"),
            (std::vector<std::vector<std::string>>{{"2.0"}}));
}

TEST_F(Demo, CambioDeGiroARestauranteCompletaSinDuplicar) {
  org("fonda", "servicios");
  // The owner already sells a "Producto" and a dish of the menu under its own price.
  ejecutar("INSERT INTO servicios (org_id, nombre, categoria, precio_c) VALUES ('fonda', 'Café de olla', 'X', 1)");
  ASSERT_TRUE(demo::sembrar_catalogo(*pool_, "fonda", "restaurante").ok());
  // Three general services from the first giro, the owner's own dish, and seven of the eight menu
  // dishes, since the eighth is recognised by its name.
  EXPECT_EQ(uno("SELECT COUNT(*) FROM servicios WHERE org_id = 'fonda'"), 3 + 1 + 7);
  // The owner's price stays at 1; seeding does not overwrite an existing service.
  EXPECT_EQ(uno("SELECT precio_c FROM servicios WHERE org_id = 'fonda' AND nombre = 'Café de olla'"), 1);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM insumos WHERE org_id = 'fonda'"), 12);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM recetas"), 20);

  // With supplies already there, only missing menu services come back.
  ejecutar("DELETE FROM recetas WHERE servicio_id IN (SELECT id FROM servicios WHERE nombre = 'Flan napolitano')");
  ejecutar("DELETE FROM servicios WHERE nombre = 'Flan napolitano'");
  ASSERT_TRUE(demo::sembrar_catalogo(*pool_, "fonda", "restaurante").ok());
  EXPECT_EQ(uno("SELECT COUNT(*) FROM servicios WHERE org_id = 'fonda'"), 11);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM insumos WHERE org_id = 'fonda'"), 12);
  // The dish returns but its two recipe rows do not, 20 - 2 = 18, because recipes are not rebuilt
  // once the business has supplies.
  EXPECT_EQ(uno("SELECT COUNT(*) FROM recetas"), 18);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM mesas WHERE org_id = 'fonda'"), 8);
}

TEST_F(Demo, FallaAMitadNoDejaNadaYElSiguienteArranqueCompleta) {
  // A trigger makes the last event-log line fail, after everything else was written.
  ejecutar("CREATE TRIGGER romper BEFORE INSERT ON bitacora WHEN NEW.org_id = 'gimnasio-pulso' "
           "BEGIN SELECT RAISE(ABORT, 'falla de prueba'); END");
  auto r = demo::sembrar(*pool_);
  ASSERT_FALSE(r.ok());
  // SQLite's own message must reach the caller, which also proves that the trigger caused the
  // failure and not something earlier.
  EXPECT_NE(r.error().mensaje.find("falla de prueba"), std::string::npos);
  // Zero rows show that the seeding is a single transaction. Businesses left behind would make the
  // next startup treat the demo as already present and add only the map one.
  EXPECT_EQ(uno("SELECT COUNT(*) FROM orgs"), 0);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM servicios"), 0);
  ejecutar("DROP TRIGGER romper");
  arrancar();
  EXPECT_EQ(uno("SELECT COUNT(*) FROM orgs"), 5);
  EXPECT_EQ(uno("SELECT COUNT(*) FROM citas"), 8);
}

TEST(Fechas, DiaSiguienteYDesplazamientos) {
  // Covers a leap day, the end of February in a common year, and the change of year.
  EXPECT_EQ(demo::dia_siguiente("2024-02-28"), "2024-02-29");
  EXPECT_EQ(demo::dia_siguiente("2023-02-28"), "2023-03-01");
  EXPECT_EQ(demo::dia_siguiente("2025-12-31"), "2026-01-01");
  // Month and day may come without a leading zero, but the result is padded.
  EXPECT_EQ(demo::dia_siguiente("2025-1-1"), "2025-01-02");
  // Anything that is not a complete, existing date gives nullopt, including a trailing space,
  // slashes and February 30.
  for (std::string malo : {"", "2025-02-30", "2025-1-", "2025/01/01", "2025-01-01 ", "abcd-ef-gh", "2025-13-01"})
    EXPECT_EQ(demo::dia_siguiente(malo), std::nullopt) << malo;
  // A negative shift crosses the month boundary backwards; 2026 is not a leap year, so the day is
  // 28.
  EXPECT_EQ(demo::fecha_mas(*modulos::leer_fecha("2026-03-01"), -1), "2026-02-28");
}

}  // namespace
