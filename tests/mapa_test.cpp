// The service-request map: the derived fields, the feed, creating, assigning,
// moving and charging requests, called through the program's router over a
// fresh database with the demo field-services business.
#include "modulos/mapa/solicitudes.hpp"

#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "config.hpp"
#include "fixturas_prueba.hpp"
#include "modulos/mapa/mapa.hpp"
#include "modulos/mapa/recorrido.hpp"
#include "modulos/mapa/rutas.hpp"
#include "pey.hpp"
#include "principal.hpp"
#include "state.hpp"
#include "web.hpp"

namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace mapa = modulos::mapa;

// The same constant goes into the config as session_secret and into fixturas::credencial for the
// cookies. If the two ever differed, the signed-in requests of these tests would no longer match
// the key the router holds.
const std::string kSecreto(40, 's');
const std::string kLlave = "llave-mapa";
// Shared by the config and by the fake Pey server in MapaCobro. The webhook the fake signs is
// accepted with 200 only while both sides hold the same value.
const std::string kSecretoWebhook = "whsec_" + std::string("c2ApztO2pr3iVB17NLSpt23act7wXQoodPWnFP==");
const std::string kDemo(mapa::id_demo);

// ---- Derived fields ----

TEST(MapaTexto, Colonia) {
  // The expected values pin the rule: a label in either case, full or abbreviated with a dot, then
  // a space, then the name up to the next comma or the end. "Col Centro" lacks the dot and
  // "col.Centro" lacks the space, so that row gives an empty colonia.
  struct Caso {
    std::string direccion, colonia;
  };
  for (const auto& c : std::vector<Caso>{
           {"Calle 5 12, Colonia Las Palmas, Centro", "Las Palmas"},
           {"Av. Norte 3, FRACC. Los Pinos", "Los Pinos"},
           {"Calle 5 12, Col. Centro", "Centro"},
           {"Barrio  San Juan , Monterrey", "San Juan"},
           {"Privada 2, fraccionamiento Valle Alto, Apodaca", "Valle Alto"},
           {"Col Centro, col.Centro", ""},
           {"Calle sin colonia 10", ""},
           {"", ""},
       })
    EXPECT_EQ(mapa::extraer_colonia(c.direccion), c.colonia) << c.direccion;
}

TEST(MapaTexto, LimpiarTexto) {
  // Runs of white space, line breaks included, shrink to one space and the ends are trimmed before
  // the length limit applies.
  EXPECT_EQ(mapa::limpiar_texto("  Revisar   minisplit\n sala ", 120), "Revisar minisplit sala");
  EXPECT_EQ(mapa::limpiar_texto("a\u00A0\u2003b\tc\u3000", 10), "a b c");  // Unicode white space
  // Text made only of white space becomes empty, which is what lets creation refuse a title such
  // as " \n\t " as not written.
  EXPECT_EQ(mapa::limpiar_texto(" \n\t ", 10), "");
  // The limit counts characters, not bytes. Each ñ takes two bytes in UTF-8, so a cut at three
  // bytes would split the second letter.
  EXPECT_EQ(mapa::limpiar_texto("ñññññ", 3), "ñññ");
  // The cut is the last step and nothing is trimmed after it: the first three characters of "ab
  // cd" are "ab " and the final space stays.
  EXPECT_EQ(mapa::limpiar_texto("ab cd", 3), "ab ");
}

TEST(MapaTexto, Concepto) {
  // A concept is the work, then " · " and the place. The work is the service without its
  // parenthesis, or else the title; the place is the colonia, or else the client shortened to the
  // first word and the next initial, as in "Ana M.". With neither place the separator is dropped
  // too.
  struct Caso {
    std::string nombre;
    std::optional<std::string> servicio, cliente;
    std::string titulo, direccion, concepto;
  };
  // Sixty characters overflow the 40 that a concept may have. With a place, that place is cut to
  // 18 characters and the work gets what remains: 19 + 3 for the separator + 18 = 40. Without a
  // place the work takes all 40.
  const std::string largo(60, 'x');
  for (const auto& c : std::vector<Caso>{
           {"servicio y cliente", "Mantenimiento (incluye material)", "Ana María López", "T", "Calle 1", "Mantenimiento · Ana M."},
           {"sin lugar", "Mantenimiento (incluye material)", std::nullopt, "T", "", "Mantenimiento"},
           {"nada", std::nullopt, std::nullopt, "", "", ""},
           {"colonia gana al cliente", std::nullopt, "Ana López", "Fuga de agua", "Calle 1, Col. Centro", "Fuga de agua · Centro"},
           {"cliente de una palabra", std::nullopt, "Farmacia", "Fuga", "", "Fuga · Farmacia"},
           {"primera palabra con punto", std::nullopt, "Dr. Pérez", "Fuga", "", "Fuga · Dr."},
           {"lugar largo", std::nullopt, std::nullopt, largo, "Col. Residencial Anáhuac Sector", std::string(19, 'x') + " · Residencial Anáhua"},
           {"trabajo largo sin lugar", std::nullopt, std::nullopt, largo, "", std::string(40, 'x')},
       }) {
    mapa::SolicitudServicio s;
    s.titulo = c.titulo;
    s.servicio = c.servicio;
    s.cliente = c.cliente;
    s.direccion = c.direccion;
    // The derived fields come back in a new value, so each case reads the result r and not the
    // request s it filled in.
    auto r = mapa::completar_solicitud(s);
    EXPECT_EQ(r.concepto, c.concepto) << c.nombre;
  }
}

TEST(MapaTexto, CobroPendienteSoloSinPagar) {
  mapa::SolicitudServicio s;
  // Two conditions must hold together: the charge state is "pendiente" and the request is unpaid.
  // The steps below break one at a time, with pagada set back to false before the state changes,
  // so each refusal has a single cause.
  s.cobro_estado = "pendiente";
  EXPECT_TRUE(mapa::completar_solicitud(s).cobro_pendiente);
  s.pagada = true;
  EXPECT_FALSE(mapa::completar_solicitud(s).cobro_pendiente);
  s.pagada = false;
  s.cobro_estado = "expirado";
  EXPECT_FALSE(mapa::completar_solicitud(s).cobro_pendiente);
}

TEST(MapaTexto, FechaHoraProgramada) {
  EXPECT_EQ(mapa::leer_fecha_hora("2025-03-07T09:05"), "2025-03-07T09:05");
  // Single-digit parts are accepted but come back padded to two digits. A fixed width matters
  // because the value is kept as text, and text dates sort by time only when every part has the
  // same length.
  EXPECT_EQ(mapa::leer_fecha_hora("2025-3-7T9:5"), "2025-03-07T09:05");
  // Each value breaks one rule: no time, a space in place of the T, a day February lacks, hour 24,
  // minute 60, a two-digit year, a zone suffix, and nothing at all.
  for (const char* malo : {"2025-03-07", "2025-03-07 09:05", "2025-02-30T10:00", "2025-03-07T24:00", "2025-03-07T10:60",
                           "25-03-07T10:00", "2025-03-07T10:00Z", ""})
    EXPECT_FALSE(mapa::leer_fecha_hora(malo)) << malo;
}

TEST(MapaTexto, ErrorJson) {
  // A refusal the user can correct travels as status 200 with ok false, so the page must look at
  // ok and not at the status. The internal case keeps its detail, "disco lleno", out of the body
  // and answers a general sentence.
  struct Caso {
    web::ErrorWeb error;
    unsigned estado;
    std::string cuerpo;
  };
  for (const auto& c : std::vector<Caso>{
           {web::ErrorWeb::no_encontrado(), 404, R"({"error":"No encontrado","ok":false})"},
           {web::ErrorWeb::prohibido(), 403, R"({"error":"Sin permiso","ok":false})"},
           {web::ErrorWeb::solicitud("Elige un técnico"), 200, R"({"error":"Elige un técnico","ok":false})"},
           {web::ErrorWeb::interno("disco lleno"), 500, R"({"error":"Error interno. Intenta de nuevo.","ok":false})"},
       }) {
    auto r = mapa::error_json(c.error);
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(r.cuerpo, c.cuerpo);
    EXPECT_EQ(r.encabezado("content-type"), "application/json");
  }
}

// ---- Through the router ----

class Mapa : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops the variable from this process, so a value set on the machine running the tests cannot
    // reach code that reads the environment.
    unsetenv("ASSETS_DIR");
    auto cfg = std::make_shared<config::Config>();
    cfg->session_secret = kSecreto;
    cfg->public_url = "http://localhost:8080";
    cfg->assets_dir = "/no/existe";
    cfg->pey_api_key = kLlave;
    cfg->pey_webhook_secret = kSecretoWebhook;
    estado_ = std::make_shared<EstadoApp>(fixturas::estado_app(carpeta_.ruta(), cfg));
    estado_->entorno = web::entorno("/no/existe");
    // The clock handed to Limites reads reloj_ through this, so its time stands still unless a
    // test changes the field. The lambda must not be called after the fixture is gone.
    estado_->limites = std::make_shared<state::Limites>([this] { return reloj_; });
    // Nothing in these tests listens on this port, so the plain Mapa tests do not charge.
    // MapaCobro swaps in a client aimed at its fake server.
    estado_->pey = pey::nuevo_cliente("http://127.0.0.1:1", kLlave);
    // Must run before the inserts below, since one of them adds a person to the demo business. A
    // failed ASSERT here ends SetUp, and GoogleTest then skips the test body.
    ASSERT_TRUE(mapa::sembrar_demo(*estado_->db).ok());
    // Two contrasting businesses: tienda exists but does not list the mapa plugin, and otra lists
    // it but is not the demo. They let the tests tell "module off" from "belongs to someone else".
    ejecutar(
        "INSERT INTO orgs (id, nombre, giro, plugins) VALUES ('tienda', 'Tienda', 'hospital', 'clientes'), "
        "('otra', 'Otra Casa', 'servicios', 'mapa')");
    // Two technicians that must not be assigned in the demo business: 9001 works for another
    // business and 9002 is its own but inactive.
    ejecutar(
        "INSERT INTO personal (id, org_id, nombre, rol, activo) VALUES (9001, 'otra', 'Ajeno Uno', 'Técnico', 1), "
        "(9002, '" + kDemo + "', 'Inactivo Dos', 'Técnico', 0)");
    // A client of another business, used to check that creation refuses ids from outside the demo.
    ejecutar("INSERT INTO clientes (id, org_id, nombre) VALUES (9101, 'otra', 'Cliente Ajeno')");
    // Built last, once the state it receives is filled in. It shares estado_ by pointer, so a test
    // that changes the database or the state afterwards is seen by later requests.
    enrutador_ = principal::enrutador(estado_);
  }

  // The connection is held by c until the function returns, so nothing is kept between calls. One
  // call may carry several rows, and a failing statement throws and fails the test.
  void ejecutar(const std::string& sql) {
    auto c = estado_->db->tomar();
    c->exec(sql);
  }
  // Reads the first column of the first row as text, whatever its type. "<sin filas>" and "<null>"
  // keep an absent row and a NULL apart from an empty string, which tests compare directly.
  std::string valor(const std::string& sql) {
    auto c = estado_->db->tomar();
    SQLite::Statement s(*c, sql);
    if (!s.executeStep()) return "<sin filas>";
    return s.getColumn(0).isNull() ? "<null>" : s.getColumn(0).getString();
  }
  // A marker such as "<null>" is not a number, so std::stoll throws and the test fails instead of
  // going on with a made-up zero. A SUM over no rows would end that way.
  std::int64_t entero(const std::string& sql) { return std::stoll(valor(sql)); }
  // The title is pasted into the SQL, so it must have no single quote and should match one
  // request; with several matches the first row is taken.
  std::int64_t id_de(const std::string& titulo) {
    return entero("SELECT id FROM solicitudes WHERE titulo = '" + titulo + "'");
  }
  std::int64_t tecnico(const std::string& nombre) {
    return entero("SELECT id FROM personal WHERE nombre = '" + nombre + "'");
  }
  std::vector<std::string> bitacora_mapa() {
    auto c = estado_->db->tomar();
    // Ordered by id, so the lines come back in the order they were written and ElementsAre can
    // check the sequence. Entries of other types are filtered out.
    SQLite::Statement s(*c, "SELECT mensaje FROM bitacora WHERE tipo = 'mapa' ORDER BY id");
    std::vector<std::string> r;
    while (s.executeStep()) r.push_back(s.getColumn(0).getString());
    return r;
  }

  // Calls the router in process, without a socket. The admin account is used when cuenta is null.
  // The helper makes no GoogleTest checks itself and builds a fresh request each time, which is
  // why the concurrency test can call it from several threads.
  http::Respuesta pedir(http::Metodo metodo, const std::string& ruta, const std::string& cuerpo = "",
                        const fixturas::Credencial* cuenta = nullptr, const std::string& tipo = "application/json") {
    const fixturas::Credencial& c = cuenta ? *cuenta : admin_;
    http::Solicitud sol;
    sol.metodo = metodo;
    auto q = ruta.find('?');
    // Without a '?', find gives npos and substr(0, npos) keeps the whole path. The query is passed
    // on still percent-encoded, so decoding is left to the router and can be tested with %20 and
    // %2B.
    sol.ruta = ruta.substr(0, q);
    if (q != std::string::npos) sol.consulta = ruta.substr(q + 1);
    sol.encabezados.emplace_back("Cookie", c.cookie);
    if (metodo == http::Metodo::Post) {
      // Only POST carries the CSRF value, the content type and a body. The value must come from
      // the same credential as the cookie, so both are read from c.
      sol.encabezados.emplace_back("x-csrf", c.csrf);
      sol.encabezados.emplace_back("Content-Type", tipo);
      sol.poner_cuerpo(cuerpo);
    }
    return enrutador_->despachar(sol);
  }
  json get_json(const std::string& ruta) {
    auto r = pedir(http::Metodo::Get, ruta);
    EXPECT_EQ(r.encabezado("content-type"), "application/json") << ruta << " " << r.estado << " " << r.cuerpo;
    // The last argument turns parse exceptions off: a body that is not JSON yields a discarded
    // value, and the checks of the caller fail instead of the test stopping with an exception.
    return json::parse(r.cuerpo, nullptr, false);
  }
  // The default is 200 for refusals too, because a business rule that says no answers 200 with ok
  // false. Only cases such as an unknown request pass another status.
  json post_json(const std::string& ruta, const json& cuerpo, unsigned estado_esperado = 200) {
    auto r = pedir(http::Metodo::Post, ruta, cuerpo.dump());
    EXPECT_EQ(r.estado, estado_esperado) << ruta << " " << r.cuerpo;
    return json::parse(r.cuerpo, nullptr, false);
  }
  std::string mapa_de(std::int64_t id, const std::string& accion) {
    return "/o/" + kDemo + "/mapa/" + std::to_string(id) + "/" + accion;
  }

  // Declared first so that it is destroyed last: the state and its database live in this folder
  // and must be released before the folder goes.
  fixturas::CarpetaTemporal carpeta_;
  std::shared_ptr<EstadoApp> estado_;
  std::shared_ptr<const http::Enrutador> enrutador_;
  std::int64_t reloj_ = 1'700'000'000;
  // Signed with kSecreto, the value SetUp puts in the config. It is the account pedir uses unless
  // a test passes another one.
  const fixturas::Credencial admin_ = fixturas::credencial(kSecreto, auth::Rol::Admin);
};

TEST_F(Mapa, ElFeedDelNegocioDemoListaSusOnceSolicitudesEnOrden) {
  auto d = get_json("/o/" + kDemo + "/mapa/datos");
  ASSERT_TRUE(d.is_object());
  std::vector<std::string> claves;
  for (auto it = d.begin(); it != d.end(); ++it) claves.push_back(it.key());
  // nlohmann's default object iterates in key order, so this list is sorted and exact: a key added
  // to or removed from the feed fails here.
  EXPECT_THAT(claves, ElementsAre("hoy", "kpis", "ok", "personal", "semana_hasta", "solicitudes"));
  EXPECT_EQ(d["ok"], true);
  EXPECT_EQ(d["hoy"], config::hoy());

  std::vector<std::string> titulos;
  for (const auto& s : d["solicitudes"]) titulos.push_back(s["titulo"]);
  EXPECT_THAT(titulos, ElementsAre("Minisplit de recámara no enfría", "Goteras en azotea después de la lluvia",
                                   "Instalación de 4 cámaras de seguridad", "Instalar minisplit 1.5 ton en oficina",
                                   "Revisar fuga de agua del minisplit", "Impermeabilizar azotea de 45 m²",
                                   "Revisión de impermeabilizante (garantía)", "Cableado de red para 3 equipos",
                                   "Mantenimiento preventivo de 2 minisplits", "El wifi no llega a la planta alta",
                                   "Cámara de cochera sin imagen"));

  // The raw text keeps the keys in ascending order, and every request has all 24.
  const std::string crudo = pedir(http::Metodo::Get, "/o/" + kDemo + "/mapa/datos").cuerpo;
  // A parsed object is sorted whatever order the text had, so the order of the keys can only be
  // checked on the raw body.
  EXPECT_NE(crudo.find(R"({"cliente":"Familia Garza Leal","cliente_id":)"), std::string::npos);
  for (const auto& s : d["solicitudes"]) {
    std::vector<std::string> k;
    for (auto it = s.begin(); it != s.end(); ++it) k.push_back(it.key());
    EXPECT_THAT(k, ElementsAre("cliente", "cliente_id", "cobro_canal", "cobro_estado", "cobro_id", "cobro_pendiente",
                               "colonia", "concepto", "creado", "descripcion", "direccion", "estado", "id", "lat", "lng",
                               "monto_c", "pagada", "personal", "personal_id", "prioridad", "programada", "servicio",
                               "servicio_id", "titulo"));
  }
  const json& primera = d["solicitudes"][0];
  EXPECT_EQ(primera["colonia"], "Contry");
  // The service names the work although the request has a title of its own, and the colonia names
  // the place although it has a client. This is the rule of the Concepto test seen through the
  // feed.
  EXPECT_EQ(primera["concepto"], "Recarga de gas refrigerante · Contry");
  EXPECT_EQ(primera["personal"], "Jorge Treviño Garza");
  // A request without a charge still carries the key with null, so the page can read the same 24
  // keys in every entry.
  EXPECT_EQ(primera["cobro_id"], nullptr);
  EXPECT_EQ(primera["cobro_pendiente"], false);
  EXPECT_EQ(primera["lat"], 25.6352);

  const std::string org = "org_id = '" + kDemo + "'";
  // The expected figures are counted again with separate SQL. Open means nueva, asignada or
  // en_camino; to be collected means atendida and unpaid. The two figures for today are zero
  // because the demo starts without charges.
  json esperados = {
      {"abiertas", entero("SELECT COUNT(*) FROM solicitudes WHERE " + org + " AND estado IN ('nueva','asignada','en_camino')")},
      {"urgentes", entero("SELECT COUNT(*) FROM solicitudes WHERE " + org +
                          " AND estado IN ('nueva','asignada','en_camino') AND prioridad = 'urgente'")},
      {"en_camino", entero("SELECT COUNT(*) FROM solicitudes WHERE " + org + " AND estado = 'en_camino'")},
      {"cobradas_hoy", 0},
      {"cobrado_hoy_c", 0},
      {"por_cobrar", entero("SELECT COUNT(*) FROM solicitudes WHERE " + org + " AND estado = 'atendida' AND pagada = 0")},
      {"por_cobrar_c", entero("SELECT SUM(monto_c) FROM solicitudes WHERE " + org + " AND estado = 'atendida' AND pagada = 0")},
  };
  EXPECT_EQ(d["kpis"], esperados);
  // A fixed number next to the computed ones: if the seed or the list of states changed, feed and
  // query could still agree with each other, but not with 8.
  EXPECT_EQ(esperados["abiertas"], 8);

  std::vector<std::string> equipo;
  for (const auto& t : d["personal"]) equipo.push_back(t["nombre"]);
  // Inactivo Dos belongs to this business too, yet is absent, since the feed lists active staff
  // only.
  EXPECT_THAT(equipo, ElementsAre("Jorge Treviño Garza", "Karla Elizondo Cavazos", "Ramiro Villanueva Lozano"));
}

TEST_F(Mapa, SinModuloSinSesionYOtroDuenoNoVenElFeed) {
  // The business exists but has the module off, and the answer is the same 404 as for one that
  // does not exist.
  auto r = pedir(http::Metodo::Get, "/o/tienda/mapa/datos");
  EXPECT_EQ(r.estado, 404);
  EXPECT_EQ(r.cuerpo, R"({"error":"No encontrado","ok":false})");
  EXPECT_EQ(pedir(http::Metodo::Get, "/o/no-existe/mapa/datos").estado, 404);
  // Every JSON route answers an unknown business as JSON, after its body is read.
  auto p = pedir(http::Metodo::Post, "/o/tienda/mapa/1/estado", R"({"estado":"atendida"})");
  EXPECT_EQ(p.estado, 404);
  EXPECT_EQ(p.cuerpo, R"({"error":"No encontrado","ok":false})");
  // The body is checked before the business: with estado absent the answer is 422 even though
  // tienda has no map, while the well-formed body above got 404.
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/tienda/mapa/1/estado", "{}").estado, 422);
  // An id that is not a number is refused with 400 while the path is read, so the unknown state in
  // the body is not reached.
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/" + kDemo + "/mapa/abc/estado", R"({"estado":"x"})").estado, 400);

  // Built by hand because pedir always adds a cookie.
  http::Solicitud anonima;
  anonima.ruta = "/o/" + kDemo + "/mapa/datos";
  auto fuera = enrutador_->despachar(anonima);
  EXPECT_EQ(fuera.estado, 303);
  // Only the first seven characters, the length of "/entrar", are compared, so the redirect may
  // carry more after the path.
  EXPECT_EQ(fuera.encabezado("location").substr(0, 7), "/entrar");
  // Signed out, a broken body still gets the guard's redirect.
  http::Solicitud rota;
  rota.metodo = http::Metodo::Post;
  rota.ruta = "/o/" + kDemo + "/mapa";
  rota.encabezados.emplace_back("Content-Type", "application/json");
  rota.poner_cuerpo("{roto");
  EXPECT_EQ(enrutador_->despachar(rota).estado, 303);

  // A valid session of the owner of another business. The answer is 403, not the redirect given to
  // a visitor without a session.
  auto dueno = fixturas::credencial(kSecreto, auth::Rol::Dueno, "otra");
  auto ajeno = pedir(http::Metodo::Get, "/o/" + kDemo + "/mapa/datos", "", &dueno);
  EXPECT_EQ(ajeno.estado, 403);
  // The word occurs in several demo titles, so its absence shows that the refusal carries none of
  // the feed.
  EXPECT_EQ(ajeno.cuerpo.find("Minisplit"), std::string::npos);
}

TEST_F(Mapa, CifrasYOrdenEnCasosLimite) {
  // Rows for a business with no requests of its own, so the figures below come from these six
  // alone. Request 103 is attended and unpaid with amount 0, and 106 is paid by two charges.
  ejecutar(
      "INSERT INTO solicitudes (id, org_id, titulo, prioridad, estado, programada, monto_c, pagada, cobro_id) VALUES "
      "(101, 'otra', 'en camino normal', 'normal', 'en_camino', '', 0, 0, NULL), "
      "(102, 'otra', 'nueva urgente', 'urgente', 'nueva', '', 0, 0, NULL), "
      "(103, 'otra', 'atendida urgente', 'urgente', 'atendida', '', 0, 0, 'C-ERR'), "
      "(104, 'otra', 'asignada sin hora', 'normal', 'asignada', '', 500, 0, NULL), "
      "(105, 'otra', 'asignada con hora', 'normal', 'asignada', '2025-01-01T10:00', 700, 0, NULL), "
      "(106, 'otra', 'pagada dos veces', 'normal', 'atendida', '', 900, 1, NULL)");
  // The payment times sit at the edges of 2026-12-28: C-P2 is paid in its last second and C-AYER
  // in the last second of the day before, so only C-P1 and C-P2 count for that day.
  ejecutar(
      "INSERT INTO cobros (id, org_id, canal, concepto, monto_c, monto_cobrado_c, estado, origen_tipo, origen_id, creado, pagado_en) VALUES "
      "('C-ERR', 'otra', 'qr', 'x', 100, 100, 'error', 'solicitud', 103, '2025-01-01 09:00:00', NULL), "
      "('C-E2', 'otra', 'qr', 'x', 100, 100, 'error', 'solicitud', 104, '2025-01-02 09:00:00', NULL), "
      "('C-P1', 'otra', 'qr', 'x', 400, 400, 'pagado', 'solicitud', 106, '2025-01-02 09:00:00', '2026-12-28 08:00:00'), "
      "('C-P2', 'otra', 'pn', 'x', 500, 500, 'pagado', 'solicitud', 106, '2025-01-02 10:00:00', '2026-12-28 23:59:59'), "
      "('C-AYER', 'otra', 'qr', 'x', 50, 50, 'pagado', 'solicitud', 105, '2025-01-01 10:00:00', '2026-12-27 23:59:59')");
  // Called directly with a chosen day, since the route uses the current one. The last days of
  // December also make the week cross into a new year.
  auto d = mapa::cargar_kpis(*estado_->db, "otra", "2026-12-28");
  ASSERT_TRUE(d.ok());
  std::vector<std::int64_t> ids;
  for (const auto& s : d->solicitudes) ids.push_back(s.id);
  // Open and urgent comes first (102), then on the way (101), then assigned with a time before
  // assigned without one (105, 104), and attended last. Urgency does not lift 103 above open work
  // because it is already attended.
  EXPECT_THAT(ids, ElementsAre(102, 101, 105, 104, 103, 106));
  // The week ends seven days after the given day: 28 December plus 7 is 4 January of the next
  // year.
  EXPECT_EQ(d->semana_hasta, "2027-01-04");
  // Requests are counted once but charges are added up: 106 was paid twice that day, so the count
  // is 1 and the amount 400 + 500 = 900.
  EXPECT_EQ(d->kpis.cobradas_hoy, 1);
  EXPECT_EQ(d->kpis.cobrado_hoy_c, 900);
  EXPECT_EQ(d->kpis.por_cobrar, 1);  // the attended, unpaid request of amount 0
  EXPECT_EQ(d->kpis.por_cobrar_c, 0);
  // Only 102 counts; 103 is urgent as well but attended, and this figure covers open requests.
  EXPECT_EQ(d->kpis.urgentes, 1);
  // A stored charge shows even in state error; a request whose only charge failed shows none.
  EXPECT_EQ(d->solicitudes[4].cobro_estado, "error");
  // Index 3 is request 104. Its charge C-E2 failed and is not stored in the request's own
  // cobro_id, so it is left out, unlike C-ERR, which 103 does store.
  EXPECT_EQ(d->solicitudes[3].cobro_id, std::nullopt);
  EXPECT_EQ(d->personal.size(), 1u);

  auto vacio = mapa::cargar_kpis(*estado_->db, "tienda", "2026-12-28");
  // The loader does not check the module itself, so tienda gets an empty result here and a 404
  // through the route. Sums over no rows must come out as 0, not null.
  ASSERT_TRUE(vacio.ok());
  EXPECT_EQ(vacio->escribir()["kpis"], json({{"abiertas", 0}, {"cobradas_hoy", 0}, {"cobrado_hoy_c", 0}, {"en_camino", 0},
                                             {"por_cobrar", 0}, {"por_cobrar_c", 0}, {"urgentes", 0}}));
  EXPECT_TRUE(vacio->solicitudes.empty());

  // Request 101 exists, but in otra. The lookup takes business and id together, so an id from
  // elsewhere is reported as not found.
  EXPECT_EQ(mapa::cargar_solicitud(*estado_->db, kDemo, 101).error().tipo, web::ErrorWeb::NoEncontrado);
}

// ---- Creating ----

TEST_F(Mapa, CrearConClienteNuevoGuardaTextosLimpiosYUnaLinea) {
  const std::int64_t karla = tecnico("Karla Elizondo Cavazos");
  // Nearly every field arrives untidy: extra spaces, a line break in the title, a money sign and
  // comma in the amount, seconds in the time. The columns read below show what each one is stored
  // as.
  auto r = post_json("/o/" + kDemo + "/mapa", {{"titulo", "  Fuga   de\nagua "},
                                               {"cliente_nuevo", "  Farmacia   Centro "},
                                               {"lat", 25.67},
                                               {"lng", -100.31},
                                               {"prioridad", " urgente "},
                                               {"direccion", " Calle 5  12,  Col. Las Palmas "},
                                               {"personal_id", karla},
                                               {"monto", "$1,200.50"},
                                               {"programada", "2025-03-07T09:05:30"},
                                               {"descripcion", "  línea uno\n  línea dos  "}});
  ASSERT_EQ(r["ok"], true) << r;
  const std::int64_t id = r["id"];
  // The reply holds only id and ok; the page gets the rest of the request from the feed.
  EXPECT_EQ(r.size(), 2u);
  auto columna = [&](const std::string& c) { return valor("SELECT " + c + " FROM solicitudes WHERE id = " + std::to_string(id)); };
  EXPECT_EQ(columna("titulo"), "Fuga de agua");
  // The state is not sent: naming a technician makes the new request asignada, and without one it
  // starts as nueva.
  EXPECT_EQ(columna("estado"), "asignada");
  EXPECT_EQ(columna("prioridad"), "urgente");
  EXPECT_EQ(columna("direccion"), "Calle 5 12, Col. Las Palmas");
  // Unlike the title, the description is trimmed only at its ends; the line break and the indent
  // inside are the user's layout and are kept.
  EXPECT_EQ(columna("descripcion"), "línea uno\n  línea dos");
  EXPECT_EQ(columna("programada"), "2025-03-07T09:05");
  // Money is stored as whole cents: "$1,200.50" loses the sign and the comma and becomes 120050.
  EXPECT_EQ(columna("monto_c"), "120050");
  EXPECT_EQ(columna("pagada"), "0");
  EXPECT_EQ(columna("cobro_id"), "<null>");
  // The typed name is cleaned and saved as a new client linked to the request, with a note telling
  // where the record came from.
  EXPECT_EQ(valor("SELECT nombre || '|' || notas FROM clientes WHERE id = (SELECT cliente_id FROM solicitudes WHERE id = " +
                  std::to_string(id) + ")"),
            "Farmacia Centro|Alta desde el mapa de solicitudes");
  // One line for the whole operation, though a client was also added. The log uses the client's
  // full name, while the concept of the feed would shorten it; URGENTE, the colonia and the
  // technician appear only when there is something to show.
  EXPECT_THAT(bitacora_mapa(),
              ElementsAre("📍 Nueva solicitud URGENTE: Fuga de agua · Farmacia Centro (Las Palmas) → Karla Elizondo Cavazos"));
}

TEST_F(Mapa, CrearAceptaLimitesYRellenaDesdeElServicio) {
  ejecutar("INSERT INTO servicios (id, org_id, nombre, precio_c, activo) VALUES (9201, '" + kDemo +
           "', 'Revisión', 45000, 1), (9202, '" + kDemo + "', 'Vieja', 100, 0)");
  ejecutar("INSERT INTO clientes (id, org_id, nombre) VALUES (9102, '" + kDemo + "', 'Cliente Propio')");
  // columnas is an SQL expression, so one text comparison can cover several columns at once. In
  // the first case "nuevanormal090.0-180.0" reads as nueva, normal, no time, amount 0, latitude
  // 90.0 and longitude -180.0, with both limits accepted.
  struct Caso {
    std::string nombre;
    json cuerpo;
    std::string columnas, esperado;
  };
  const std::string titulo130(130, 't');
  const std::string cliente90(90, 'c');
  // 499 + 1 + 100 = 600 characters, placed so that the line break is number 500. The stored length
  // of 500 shows that the break is kept, so the text is not trimmed again after the cut.
  const std::string notas600 = std::string(499, 'n') + "\n" + std::string(100, 'm');
  for (const auto& c : std::vector<Caso>{
           {"mínimo", {{"titulo", "a"}, {"lat", 90}, {"lng", -180}}, "estado||prioridad||programada||monto_c||lat||lng",
            "nuevanormal090.0-180.0"},
           {"precio del servicio", {{"titulo", "a"}, {"lat", 1}, {"lng", 1}, {"servicio_id", 9201}}, "monto_c||servicio_id",
            "450009201"},
           {"monto tecleado gana", {{"titulo", "a"}, {"lat", 1}, {"lng", 1}, {"servicio_id", 9201}, {"monto", "$1,200.50"}},
            "monto_c", "120050"},
           {"monto máximo", {{"titulo", "a"}, {"lat", 1}, {"lng", 1}, {"monto", "1000000"}}, "monto_c", "100000000"},
           {"recortes", {{"titulo", titulo130}, {"lat", 1}, {"lng", 1}, {"descripcion", notas600}},
            "length(titulo)||'/'||length(descripcion)", "120/500"},
           {"cliente existente gana al nuevo", {{"titulo", "a"}, {"lat", 1}, {"lng", 1}, {"cliente_id", 9102}, {"cliente_nuevo", "Otro"}},
            "cliente_id", "9102"},
           {"cliente nuevo largo", {{"titulo", "a"}, {"lat", 1}, {"lng", 1}, {"cliente_nuevo", cliente90}},
            "(SELECT length(nombre) FROM clientes WHERE id = cliente_id)", "80"},
       }) {
    // The cases share one database, so the row is found by the id in the reply and not by title,
    // which several of them repeat.
    auto r = post_json("/o/" + kDemo + "/mapa", c.cuerpo);
    ASSERT_EQ(r["ok"], true) << c.nombre << " " << r;
    EXPECT_EQ(valor("SELECT " + c.columnas + " FROM solicitudes WHERE id = " + std::to_string(r["id"].get<std::int64_t>())),
              c.esperado)
        << c.nombre;
  }
  // With cliente_id given, the typed name is ignored altogether: no spare client may be left
  // behind.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM clientes WHERE nombre = 'Otro'"), 0);
}

TEST_F(Mapa, CrearRechazaCadaProblemaSinEscribirNada) {
  ejecutar("INSERT INTO servicios (id, org_id, nombre, precio_c, activo) VALUES (9202, '" + kDemo + "', 'Vieja', 100, 0)");
  // Valid except for what each case changes. It always names a new client, so every refusal also
  // checks that the client was not inserted before the problem was found.
  const json base = {{"titulo", "Fuga"}, {"lat", 25.0}, {"lng", -100.0}, {"cliente_nuevo", "No Debe Quedar"}};
  // Copies base and lays the extra keys over it, so each case has one wrong value and its message
  // has one cause.
  auto con = [&](json extra) {
    json c = base;
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return c;
  };
  json sin_lng = base;
  sin_lng.erase("lng");
  // Two problems at once: no longitude and a latitude out of range. The expected message is the
  // one about marking the place, so an incomplete location is reported before any range.
  sin_lng["lat"] = 95;
  struct Caso {
    json cuerpo;
    std::string mensaje;
  };
  for (const auto& c : std::vector<Caso>{
           {con({{"titulo", " \n\t "}}), "Escribe un título para la solicitud"},
           {sin_lng, "Marca la ubicación: haz clic en el mapa donde está el cliente"},
           {con({{"lat", 90.0001}}), "La latitud debe estar entre -90 y 90"},
           {con({{"lng", -180.5}}), "La longitud debe estar entre -180 y 180"},
           {con({{"prioridad", "Urgente"}}), "Prioridad inválida (baja, normal o urgente)"},
           {con({{"servicio_id", 9202}}), "Ese servicio no existe o está inactivo"},
           {con({{"monto", "abc"}}), "Escribe un monto válido, por ejemplo 950.00"},
           {con({{"monto", "-50"}}), "Escribe un monto válido, por ejemplo 950.00"},
           {con({{"monto", "1000000.01"}}), "Monto fuera de rango (máximo $1,000,000)"},
           {con({{"personal_id", 9001}}), "Ese técnico no forma parte del equipo"},
           {con({{"personal_id", 9002}}), "Ese técnico no forma parte del equipo"},
           {con({{"programada", "2025-03-07"}}), "Escribe una fecha y hora programadas válidas"},
           {con({{"programada", "2025-03-07 09:05"}}), "Escribe una fecha y hora programadas válidas"},
           {con({{"cliente_id", 9101}}), "Ese cliente no existe en Servicios Técnicos Regio"},
       }) {
    // These refusals use status 200, the default of post_json. The out-of-range values sit just
    // past the accepted limits: 90.0001 where 90 is valid, and one cent over 1000000.
    auto r = post_json("/o/" + kDemo + "/mapa", c.cuerpo);
    EXPECT_EQ(r, json({{"error", c.mensaje}, {"ok", false}})) << c.cuerpo;
  }
  // Eleven is the number of demo requests and SetUp adds none, so any row written by a refused
  // creation would show.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM solicitudes"), 11);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM clientes WHERE nombre = 'No Debe Quedar'"), 0);
  EXPECT_TRUE(bitacora_mapa().empty());
  // Bodies that do not fit never reach the handler.
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/" + kDemo + "/mapa", R"({"titulo":null,"lat":1,"lng":1})").estado, 422);
  // 3.0 is a number but not an integer, and the id field does not round it: the body is refused
  // with 422, like the null title above. A form body fails earlier, on its content type, with 415.
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/" + kDemo + "/mapa", R"({"titulo":"a","cliente_id":3.0})").estado, 422);
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/" + kDemo + "/mapa", "titulo=a", nullptr, "application/x-www-form-urlencoded").estado,
            415);
}

TEST_F(Mapa, CrearSinTecnicoNiMontoNoLlevaMontoEnElEvento) {
  // The subscription has to come before the request, since the event is read from this receiver
  // afterwards.
  auto receptor = estado_->eventos->suscribir();
  auto r = post_json("/o/" + kDemo + "/mapa", {{"titulo", "Revisar"}, {"lat", 1}, {"lng", 1}, {"direccion", "Calle 3"}});
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(valor("SELECT estado FROM solicitudes WHERE id = " + std::to_string(r["id"].get<std::int64_t>())), "nueva");
  auto lote = receptor->tomar();
  ASSERT_EQ(lote.eventos.size(), 1u);
  // "Calle 3" has no colonia, and there is no client or technician, so the message ends with the
  // title and has no empty parentheses or arrow.
  EXPECT_EQ(lote.eventos[0].mensaje, "📍 Nueva solicitud: Revisar");
  EXPECT_EQ(lote.eventos[0].tipo, "mapa");
  // An absent amount, not a zero: the request has no price, and the event must not show one.
  EXPECT_EQ(lote.eventos[0].monto_c, std::nullopt);
}

// ---- State changes and assignment ----

TEST_F(Mapa, TablaDeEstados) {
  const std::int64_t jorge = tecnico("Jorge Treviño Garza");
  const std::vector<std::string> estados = {"nueva", "asignada", "en_camino", "atendida", "cancelada"};
  // The messages use these labels and not the stored codes. They differ only for en_camino, which
  // is shown with a space.
  const std::map<std::string, std::string> etiqueta = {{"nueva", "nueva"},         {"asignada", "asignada"},
                                                       {"en_camino", "en camino"}, {"atendida", "atendida"},
                                                       {"cancelada", "cancelada"}};
  // Expected answer for (current, requested) with a technician: "" = allowed.
  auto esperado = [&](const std::string& de, const std::string& a, bool tecnico, bool pagada) -> std::string {
    // The order of these checks is part of the contract, because one request can break several
    // rules and only the first is reported. A closed request without a technician, for example, is
    // told that it is closed.
    if (de == a) return "La solicitud ya está " + etiqueta.at(de);
    if (de == "atendida" || de == "cancelada") return "La solicitud ya está " + etiqueta.at(de) + " y no cambia de estado";
    // Cancelling needs no technician. Going back to nueva is exempt as well, so that it gets the
    // message about the forbidden step instead.
    if (a != "cancelada" && a != "nueva" && !tecnico) return "Primero asigna un técnico";
    // What remains open may move forward and may skip a step: nueva can go straight to en_camino,
    // but atendida needs asignada or en_camino first. No state leads back to nueva.
    const bool permitido = (a == "asignada" && de == "nueva") || (a == "en_camino" && de != "en_camino") ||
                           (a == "atendida" && de != "nueva") || a == "cancelada";
    // Being paid blocks cancelling only; every other step gives the same answer for paid and
    // unpaid requests.
    if (a == "cancelada" && pagada) return "Esta solicitud ya se pagó por CoDi; no se puede cancelar";
    if (!permitido) return "No se puede pasar de «" + etiqueta.at(de) + "» a «" + etiqueta.at(a) + "»";
    return "";
  };
  int n = 0;
  // All combinations: 2 × 2 × 5 × 5 = 100 requests, each with its own row, so no case starts from
  // a state that another one left.
  for (bool con_tecnico : {true, false}) {
    for (bool pagada : {false, true}) {
      for (const auto& de : estados) {
        for (const auto& a : estados) {
          // Numbers 5000 to 5099, away from the demo rows. Number 5000 is the pair nueva to nueva
          // with a technician, which is refused and so stays as it was for the checks after the
          // loop.
          const std::int64_t id = 5000 + n++;
          ejecutar("INSERT INTO solicitudes (id, org_id, titulo, estado, personal_id, pagada, monto_c) VALUES (" +
                   std::to_string(id) + ", '" + kDemo + "', 'Caso', '" + de + "', " +
                   (con_tecnico ? std::to_string(jorge) : "NULL") + ", " + (pagada ? "1" : "0") + ", 0)");
          auto r = post_json(mapa_de(id, "estado"), {{"estado", a}});
          const std::string mensaje = esperado(de, a, con_tecnico, pagada);
          const std::string caso = de + " -> " + a + (con_tecnico ? " con técnico" : " sin técnico") + (pagada ? " pagada" : "");
          if (mensaje.empty()) {
            EXPECT_EQ(r, json({{"estado", a}, {"id", id}, {"ok", true}})) << caso;
            // The reply alone is not enough: the row is read back to see that an allowed change
            // was stored and, in the other branch, that a refused one left the state alone.
            EXPECT_EQ(valor("SELECT estado FROM solicitudes WHERE id = " + std::to_string(id)), a) << caso;
          } else {
            EXPECT_EQ(r, json({{"error", mensaje}, {"ok", false}})) << caso;
            EXPECT_EQ(valor("SELECT estado FROM solicitudes WHERE id = " + std::to_string(id)), de) << caso;
          }
        }
      }
    }
  }
  // State names are matched in lower case only, but spaces around them are dropped, as the
  // accepted " en_camino " below shows.
  EXPECT_EQ(post_json(mapa_de(5000, "estado"), {{"estado", "EN_CAMINO"}}),
            json({{"error", "Estado desconocido"}, {"ok", false}}));
  EXPECT_EQ(post_json(mapa_de(5000, "estado"), {{"estado", " en_camino "}})["ok"], true);
  // The request is looked up before the state is judged: an unknown id with an unknown state gives
  // 404, not the message about the state.
  EXPECT_EQ(post_json(mapa_de(999999, "estado"), {{"estado", "zzz"}}, 404), json({{"error", "No encontrado"}, {"ok", false}}));
  // A request of another business is not found either.
  ejecutar("INSERT INTO solicitudes (id, org_id, titulo) VALUES (7777, 'otra', 'Ajena')");
  EXPECT_EQ(post_json(mapa_de(7777, "estado"), {{"estado", "cancelada"}}, 404)["error"], "No encontrado");
}

TEST_F(Mapa, TextosDeLosCambiosDeEstado) {
  const std::int64_t jorge = tecnico("Jorge Treviño Garza");
  // The rows differ in what decides the amount in the attended message: 6001 is unpaid with a
  // price, 6002 has no price, 6003 is already paid. Only the first may say "por cobrar".
  ejecutar("INSERT INTO solicitudes (id, org_id, titulo, estado, personal_id, cliente_id, monto_c, pagada) VALUES "
           "(6001, '" + kDemo + "', 'Fuga', 'asignada', " + std::to_string(jorge) +
           ", (SELECT id FROM clientes WHERE nombre = 'Familia Garza Leal'), 120050, 0), "
           "(6002, '" + kDemo + "', 'Sin monto', 'en_camino', " + std::to_string(jorge) + ", NULL, 0, 0), "
           "(6003, '" + kDemo + "', 'Pagada', 'en_camino', " + std::to_string(jorge) + ", NULL, 5000, 1), "
           "(6004, '" + kDemo + "', 'Sola', 'nueva', NULL, NULL, 0, 0)");
  // The order of these calls is the order expected in the log. 6001 has to leave before it is
  // attended to give both of its lines.
  ASSERT_EQ(post_json(mapa_de(6001, "estado"), {{"estado", "en_camino"}})["ok"], true);
  ASSERT_EQ(post_json(mapa_de(6001, "estado"), {{"estado", "atendida"}})["ok"], true);
  ASSERT_EQ(post_json(mapa_de(6002, "estado"), {{"estado", "atendida"}})["ok"], true);
  ASSERT_EQ(post_json(mapa_de(6003, "estado"), {{"estado", "atendida"}})["ok"], true);
  ASSERT_EQ(post_json(mapa_de(6004, "estado"), {{"estado", "cancelada"}})["ok"], true);
  EXPECT_THAT(bitacora_mapa(),
              ElementsAre("🚐 Jorge Treviño Garza va en camino: Fuga · Familia Garza Leal",
                          "✔️ Solicitud atendida por Jorge Treviño Garza: Fuga · Familia Garza Leal · por cobrar $1,200.50",
                          "✔️ Solicitud atendida por Jorge Treviño Garza: Sin monto",
                          "✔️ Solicitud atendida por Jorge Treviño Garza: Pagada", "✖️ Solicitud cancelada: Sola"));
}

TEST_F(Mapa, OchoCambiosSimultaneosDanUnExitoYUnaLinea) {
  // Starts as asignada with a technician, so en_camino is valid for whichever call gets there
  // first.
  const std::int64_t id = id_de("Revisar fuga de agua del minisplit");
  std::vector<std::future<json>> futuros;
  for (int i = 0; i < 8; ++i)
    futuros.push_back(std::async(std::launch::async, [&] {
      // The lambda holds id and the fixture by reference. That is sound because every future is
      // awaited below, and a future from std::async also waits for its task when destroyed.
      auto r = pedir(http::Metodo::Post, mapa_de(id, "estado"), R"({"estado":"en_camino"})");
      return json::parse(r.cuerpo, nullptr, false);
    }));
  int exitos = 0;
  for (auto& f : futuros) {
    auto r = f.get();
    if (r["ok"] == true) {
      ++exitos;
    } else {
      // The loser's message depends on when it read the row: before the winner wrote, it finds
      // that the state changed under it; afterwards, it finds the request already on the way. Both
      // are valid outcomes.
      EXPECT_TRUE(r["error"] == "La solicitud cambió mientras tanto; recarga el mapa" ||
                  r["error"].get<std::string>().starts_with("La solicitud ya está") ||
                  r["error"].get<std::string>().starts_with("No se puede pasar"))
          << r;
    }
  }
  // Exactly one call may win, and only the winner logs. Reading the state and then writing it
  // without checking that it is still the same could let two calls through.
  EXPECT_EQ(exitos, 1);
  EXPECT_EQ(bitacora_mapa().size(), 1u);
}

TEST_F(Mapa, Asignar) {
  const std::int64_t jorge = tecnico("Jorge Treviño Garza"), karla = tecnico("Karla Elizondo Cavazos");
  const std::int64_t nueva = id_de("Goteras en azotea después de la lluvia");
  const std::int64_t en_camino = id_de("Minisplit de recámara no enfría");
  const std::int64_t atendida = id_de("El wifi no llega a la planta alta");
  struct Caso {
    std::int64_t id;
    json cuerpo;
    json respuesta;
  };
  auto error = [](const std::string& m) { return json({{"error", m}, {"ok", false}}); };
  // The cases run in order on the same rows. The refusals come first and must leave them
  // untouched, since the last two cases assign those same requests. An absent technician and a
  // null one get the same message.
  for (const auto& c : std::vector<Caso>{
           {nueva, json::object(), error("Elige un técnico")},
           {nueva, {{"personal_id", nullptr}}, error("Elige un técnico")},
           {nueva, {{"personal_id", 9002}}, error("Ese técnico no forma parte del equipo")},
           {nueva, {{"personal_id", 9001}}, error("Ese técnico no forma parte del equipo")},
           {atendida, {{"personal_id", jorge}}, error("La solicitud ya está atendida")},
           {en_camino, {{"personal_id", jorge}}, error("Jorge Treviño Garza ya tiene esta solicitud")},
           {nueva, {{"personal_id", karla}}, {{"id", nueva}, {"ok", true}}},
           {en_camino, {{"personal_id", karla}}, {{"id", en_camino}, {"ok", true}}},
       })
    EXPECT_EQ(post_json(mapa_de(c.id, "asignar"), c.cuerpo), c.respuesta) << c.cuerpo;
  // Assigning moves a nueva request to asignada. The one already on the way only changes hands and
  // keeps en_camino, so reassigning never moves a request back.
  EXPECT_EQ(valor("SELECT estado || '|' || personal_id FROM solicitudes WHERE id = " + std::to_string(nueva)),
            "asignada|" + std::to_string(karla));
  EXPECT_EQ(valor("SELECT estado || '|' || personal_id FROM solicitudes WHERE id = " + std::to_string(en_camino)),
            "en_camino|" + std::to_string(karla));
  // The wording follows from whether the request already had a technician: Goteras had none, while
  // Minisplit was Jorge's.
  EXPECT_THAT(bitacora_mapa(),
              ElementsAre("🧰 Solicitud asignada a Karla Elizondo Cavazos: Goteras en azotea después de la lluvia",
                          "🧰 Solicitud reasignada a Karla Elizondo Cavazos: Minisplit de recámara no enfría"));
  EXPECT_EQ(post_json(mapa_de(424242, "asignar"), {{"personal_id", karla}}, 404)["error"], "No encontrado");
}

// ---- The day route ----

TEST(MapaRecorrido, DistanciasYRedondeo) {
  // One degree of latitude on a sphere of 6371 km.
  EXPECT_NEAR(mapa::distancia_km(25.0, -100.0, 26.0, -100.0), 111.19, 0.01);
  EXPECT_DOUBLE_EQ(mapa::distancia_km(25.6, -100.3, 25.6, -100.3), 0.0);
  EXPECT_NEAR(mapa::distancia_km(0, 0, 0, 180), 20015.09, 0.01);  // antipodes: asin of at most 1
  EXPECT_DOUBLE_EQ(mapa::redondear_km(1.04), 1.0);
  EXPECT_DOUBLE_EQ(mapa::redondear_km(2.08), 2.1);
  // 0.25 is exact in binary, so this is a true half and shows the rounding direction; 0.2 would
  // mean halves going to the even digit.
  EXPECT_DOUBLE_EQ(mapa::redondear_km(0.25), 0.3);  // halves away from zero
}

TEST_F(Mapa, RutaDelDiaPorVecinoMasCercano) {
  const std::int64_t karla = tecnico("Karla Elizondo Cavazos"), jorge = tecnico("Jorge Treviño Garza");
  const std::string k = std::to_string(karla), j = std::to_string(jorge);
  // C (11:00) is nearer to A than B is; D ties with C seen from A but is planned later.
  ejecutar("DELETE FROM solicitudes");
  // A to D belong in the route, attended C included. The others each fail one condition: 5 has no
  // longitude, 6 is cancelled, 7 is another day, 8 another technician, and 9 has no time. Request
  // 5 is the earliest but cannot be the start without a position.
  ejecutar("INSERT INTO solicitudes (id, org_id, titulo, estado, personal_id, programada, lat, lng) VALUES "
           "(1, '" + kDemo + "', 'A', 'asignada', " + k + ", '2025-03-07T09:00', 25.0, -100.0), "
           "(2, '" + kDemo + "', 'B', 'asignada', " + k + ", '2025-03-07T10:00', 25.1, -100.0), "
           "(3, '" + kDemo + "', 'C', 'atendida', " + k + ", '2025-03-07T11:00', 25.0, -100.05), "
           "(4, '" + kDemo + "', 'D', 'asignada', " + k + ", '2025-03-07T12:00', 25.0, -99.95), "
           "(5, '" + kDemo + "', 'sin lng', 'asignada', " + k + ", '2025-03-07T08:00', 25.0, NULL), "
           "(6, '" + kDemo + "', 'cancelada', 'cancelada', " + k + ", '2025-03-07T09:30', 25.0, -100.0), "
           "(7, '" + kDemo + "', 'otro día', 'asignada', " + k + ", '2025-03-08T09:00', 25.0, -100.0), "
           "(8, '" + kDemo + "', 'otro técnico', 'asignada', " + j + ", '2025-03-07T09:00', 25.0, -100.0), "
           "(9, '" + kDemo + "', 'sin hora', 'asignada', " + k + ", '', 25.0, -100.0)");
  // The day is sent without padding and comes back as 2025-03-07, so the loose form must be
  // normalized before it is compared with the stored times.
  auto r = get_json("/o/" + kDemo + "/mapa/ruta?personal_id=" + k + "&dia=2025-3-7");
  ASSERT_EQ(r["ok"], true) << r;
  std::vector<std::string> claves;
  for (auto it = r.begin(); it != r.end(); ++it) claves.push_back(it.key());
  EXPECT_THAT(claves, ElementsAre("dia", "km", "ok", "paradas", "personal_id", "sin_ubicacion", "tecnico"));
  EXPECT_EQ(r["dia"], "2025-03-07");
  EXPECT_EQ(r["personal_id"], karla);
  EXPECT_EQ(r["tecnico"], "Karla Elizondo Cavazos");
  // Only request 5 is counted here: it meets every other condition and lacks just its position.
  // The rows left out for other reasons are not mentioned.
  EXPECT_EQ(r["sin_ubicacion"], 1);
  std::vector<std::string> orden;
  std::vector<double> kms;
  for (const auto& p : r["paradas"]) {
    orden.push_back(p["solicitud"]["titulo"]);
    kms.push_back(p["km"]);
    EXPECT_EQ(p["orden"], static_cast<std::int64_t>(orden.size()));
  }
  // The route starts at the earliest stop, A. C and D are both about 5.0 km away and the earlier
  // time picks C; from C, D is about 10.1 km away and B about 12.2, so B comes last though planned
  // second.
  EXPECT_THAT(orden, ElementsAre("A", "C", "D", "B"));
  const double ac = mapa::distancia_km(25.0, -100.0, 25.0, -100.05);
  const double cd = mapa::distancia_km(25.0, -100.05, 25.0, -99.95);
  const double db = mapa::distancia_km(25.0, -99.95, 25.1, -100.0);
  // Each distance is measured from the stop before, so the first is 0.
  EXPECT_THAT(kms, ElementsAre(0.0, mapa::redondear_km(ac), mapa::redondear_km(cd), mapa::redondear_km(db)));
  // The total is rounded once, from the exact legs. Adding up the rounded ones could drift by a
  // tenth or more on a long route.
  EXPECT_EQ(r["km"], mapa::redondear_km(ac + cd + db));
  EXPECT_EQ(r["paradas"][0]["solicitud"]["concepto"], "A");

  // The technician id is read leniently at the edges, with spaces and a leading plus allowed, but
  // must be a whole number: a trailing letter or a plus alone is refused. Someone from another
  // business is not found.
  struct Caso {
    std::string consulta;
    unsigned estado;
    std::string error;  // empty: ok
  };
  for (const auto& c : std::vector<Caso>{
           {"personal_id=%20" + k + "%20&dia=2025-03-07", 200, ""},
           {"personal_id=%2B" + k + "&dia=2025-03-07", 200, ""},
           {"personal_id=" + k + "a", 200, "Elige un técnico"},
           {"personal_id=%2B", 200, "Elige un técnico"},
           {"", 200, "Elige un técnico"},
           {"personal_id=9001", 404, "No encontrado"},
           {"personal_id=9002&dia=2025-03-07", 200, ""},  // an inactive technician still gets a route
       }) {
    auto rr = pedir(http::Metodo::Get, "/o/" + kDemo + "/mapa/ruta?" + c.consulta);
    EXPECT_EQ(rr.estado, c.estado) << c.consulta;
    auto v = json::parse(rr.cuerpo, nullptr, false);
    if (c.error.empty())
      EXPECT_EQ(v["ok"], true) << c.consulta << v;
    else
      EXPECT_EQ(v["error"], c.error) << c.consulta;
  }
  // A day that is empty or cannot be read falls back to today instead of giving an error. The
  // stops are all dated March 2025, so today's route is empty with a distance of 0.
  for (const std::string dia : {"", "mañana", "2025-02-30"}) {
    auto v = get_json("/o/" + kDemo + "/mapa/ruta?personal_id=" + k + "&dia=" + dia);
    EXPECT_EQ(v["dia"], config::hoy()) << dia;
    EXPECT_EQ(v["paradas"], json::array());
    EXPECT_EQ(v["km"], 0);
  }
  // A key given twice is refused with 400 instead of one of the values being picked.
  EXPECT_EQ(pedir(http::Metodo::Get, "/o/" + kDemo + "/mapa/ruta?dia=1&dia=2").estado, 400);
}

// ---- The page ----

TEST_F(Mapa, LaPaginaIncrustaLosDatosSinRomperse) {
  // The title closes a script element and opens another, and the page embeds titles both as markup
  // and inside a script element, so each place needs its own escaping.
  const std::string malo = "</script><script>alert(1)</script>";
  ASSERT_EQ(post_json("/o/" + kDemo + "/mapa", {{"titulo", malo}, {"lat", 25.6}, {"lng", -100.3}, {"descripcion", "<b>x</b>"}})["ok"], true);
  auto r = pedir(http::Metodo::Get, "/o/" + kDemo + "/mapa");
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  const std::string& html = r.cuerpo;
  EXPECT_EQ(html.find("<script>alert(1)"), std::string::npos);
  EXPECT_EQ(html.find("<b>x</b>"), std::string::npos);
  // The embedded data reads back whole, the title unchanged.
  const std::string abre = "<script type=\"application/json\" id=\"mp-datos\">";
  auto i = html.find(abre);
  ASSERT_NE(i, std::string::npos);
  i += abre.size();
  // Reads up to the first closing tag, as a browser does. If the title's own tag were written as
  // is, the text would end there and fail to parse.
  auto d = json::parse(html.substr(i, html.find("</script>", i) - i), nullptr, false);
  ASSERT_FALSE(d.is_discarded());
  // The eleven demo requests and the one just created.
  EXPECT_EQ(d["solicitudes"].size(), 12u);
  bool hallado = false;
  for (const auto& s : d["solicitudes"]) hallado = hallado || s["titulo"] == malo;
  EXPECT_TRUE(hallado);
  // Pieces from different parts of the page: a figure, the scripts, the suggested time of today at
  // 10:00, the map's centre, a client, and a service with its price in cents shown as pesos.
  for (const std::string& pieza : std::vector<std::string>{"data-kpi=\"abiertas\"", "/static/vendor/leaflet/leaflet.js", "/static/mapa.js",
                                  "data-sugerida=\"" + config::hoy() + "T10:00\"", "value=\"" + config::hoy() + "\"",
                                  "data-lat=\"25.6866\"", "data-lng=\"-100.3161\"", "Familia Garza Leal",
                                  "Mantenimiento de minisplit · $950.00"})
    EXPECT_NE(html.find(pieza), std::string::npos) << pieza;
  // The demo has staff, so the button is active; the business without staff below must show the
  // opposite.
  EXPECT_EQ(html.find("data-mp-trazar disabled"), std::string::npos);

  // A business without staff, clients or services still renders, with the route button off.
  ejecutar("INSERT INTO orgs (id, nombre, giro, plugins) VALUES ('vacia', 'Vacía', 'servicios', 'mapa')");
  auto vacia = pedir(http::Metodo::Get, "/o/vacia/mapa");
  ASSERT_EQ(vacia.estado, 200);
  EXPECT_NE(vacia.cuerpo.find("data-mp-trazar disabled"), std::string::npos);
  EXPECT_EQ(pedir(http::Metodo::Get, "/o/tienda/mapa").estado, 404);
}

// ---- Charging ----

class MapaCobro : public Mapa {
 protected:
  void SetUp() override {
    Mapa::SetUp();
    // The router was already built in Mapa::SetUp. The swap works because it shares estado_ and
    // the client is looked up there when a request arrives.
    estado_->pey = pey::nuevo_cliente(falso_.url(), kLlave);
    // Port 0 lets the system choose a free one, so the real number is known only after listening
    // and the webhook address is built last.
    ASSERT_TRUE(servidor_.escuchar("127.0.0.1", 0).ok());
    servidor_.iniciar(enrutador_);
    url_webhook_ = "http://127.0.0.1:" + std::to_string(servidor_.puerto()) + "/webhooks/pey";
  }

  fixturas::PeyFalso falso_{kLlave, kSecretoWebhook};
  // A real server is needed here because the fake Pey sends its webhook over HTTP, while the other
  // calls enter the router directly. As a member of the derived class it is destroyed before the
  // state its handlers use.
  http::Servidor servidor_;
  std::string url_webhook_;
};

TEST_F(MapaCobro, CobrarDevuelveElPendienteYElPagoMarcaLaSolicitud) {
  const std::int64_t id = id_de("Revisar fuga de agua del minisplit");
  const std::string cobro = mapa_de(id, "cobro");

  auto primero = post_json(cobro, {{"canal", "qr"}});
  ASSERT_EQ(primero["ok"], true) << primero;
  const std::string qr = primero["id"];
  // link is an empty string for a QR charge but null in a refusal, so the two kinds of answer
  // differ in more than ok.
  EXPECT_EQ(primero, json({{"canal", "qr"}, {"error", ""}, {"existente", false}, {"id", qr}, {"link", ""}, {"ok", true},
                           {"url", "/o/" + kDemo + "/cobros/" + qr}}));
  // The body gave no amount, so the request's own price, 35000 cents, is charged. The origin
  // columns tie the charge to the request, and the payment finds its way back through them.
  EXPECT_EQ(valor("SELECT origen_tipo || '|' || origen_id || '|' || monto_c || '|' || concepto || '|' || estado FROM cobros "
                  "WHERE id = '" + qr + "'"),
            "solicitud|" + std::to_string(id) + "|35000|Visita de diagnóstico · Linda Vista|pendiente");
  EXPECT_EQ(valor("SELECT cobro_id FROM solicitudes WHERE id = " + std::to_string(id)), qr);

  // Asked again without `nuevo`, the waiting charge comes back whatever the body says.
  auto otra_vez = post_json(cobro, {{"canal", "pn"}, {"telefono", "1"}, {"monto_c", 5}});
  // The telephone "1" would be refused for a new pn charge. It is not examined, because the
  // waiting charge is returned first; its channel stays qr and no second row is added.
  EXPECT_EQ(otra_vez["existente"], true);
  EXPECT_EQ(otra_vez["id"], qr);
  EXPECT_EQ(otra_vez["canal"], "qr");
  EXPECT_EQ(entero("SELECT COUNT(*) FROM cobros"), 1);

  // nuevo skips the waiting charge, and the amount given replaces the one stored in the request.
  // The request then points at this newer charge.
  auto enlace = post_json(cobro, {{"canal", "link"}, {"nuevo", true}, {"monto_c", 150000}});
  ASSERT_EQ(enlace["ok"], true) << enlace;
  EXPECT_EQ(enlace["existente"], false);
  EXPECT_NE(enlace["link"], "");
  EXPECT_EQ(valor("SELECT monto_c || '|' || cobro_id FROM solicitudes WHERE id = " + std::to_string(id)),
            "150000|" + enlace["id"].get<std::string>());

  // The first charge is paid: the fake Pey posts its signed webhook to the server.
  const std::string pey_id = valor("SELECT pey_id FROM cobros WHERE id = '" + qr + "'");
  // Pays the older QR charge while the request points at the link one, so the payment must be
  // matched by its own charge and not by the request's current cobro_id.
  auto pago = falso_.control("/_control/pagar", {{"id", pey_id}, {"webhook", url_webhook_}});
  ASSERT_EQ(pago["webhook_status"], 200) << pago;
  // The payment marks the request as paid and points it back at the charge that was paid. The
  // state stays asignada: being paid does not mean the work is done.
  EXPECT_EQ(valor("SELECT pagada || '|' || cobro_id || '|' || estado FROM solicitudes WHERE id = " + std::to_string(id)),
            "1|" + qr + "|asignada");
  EXPECT_THAT(bitacora_mapa(), ElementsAre("📍 Solicitud pagada por CoDi: Visita de diagnóstico · Linda Vista"));
  auto d = get_json("/o/" + kDemo + "/mapa/datos");
  EXPECT_EQ(d["kpis"]["cobradas_hoy"], 1);
  // The 35000 really paid, not the 150000 the request now has as its amount.
  EXPECT_EQ(d["kpis"]["cobrado_hoy_c"], 35000);

  const json pagada = {{"canal", nullptr}, {"error", "Esta solicitud ya está pagada por CoDi"}, {"link", nullptr},
                       {"ok", false}, {"url", nullptr}};
  EXPECT_EQ(post_json(cobro, {{"canal", "qr"}}), pagada);
  // Being paid is checked before anything else, so nuevo cannot start a second charge on a paid
  // request.
  EXPECT_EQ(post_json(cobro, {{"canal", "qr"}, {"nuevo", true}}), pagada);
  EXPECT_EQ(post_json(mapa_de(id, "estado"), {{"estado", "cancelada"}}),
            json({{"error", "Esta solicitud ya se pagó por CoDi; no se puede cancelar"}, {"ok", false}}));
  // A paid request can no longer be cancelled, but the technician can still finish it.
  EXPECT_EQ(post_json(mapa_de(id, "estado"), {{"estado", "atendida"}})["ok"], true);
}

TEST_F(MapaCobro, RechazosDelCobro) {
  const std::int64_t cancelada = id_de("Cámara de cochera sin imagen");
  const std::int64_t sin_monto = id_de("Revisión de impermeabilizante (garantía)");
  const std::int64_t con_monto = id_de("Instalar minisplit 1.5 ton en oficina");
  auto rechazo = [](const std::string& m) {
    return json({{"canal", nullptr}, {"error", m}, {"link", nullptr}, {"ok", false}, {"url", nullptr}});
  };
  struct Caso {
    std::int64_t id;
    json cuerpo;
    std::string mensaje;
  };
  // An amount sent as 0 or below is refused even though the request has a price: it does not fall
  // back to the stored one. The cancelled request is refused although nuevo is set.
  for (const auto& c : std::vector<Caso>{
           {cancelada, {{"canal", "qr"}, {"nuevo", true}}, "La solicitud está cancelada"},
           {sin_monto, {{"canal", "qr"}}, "Captura el monto a cobrar"},
           {con_monto, {{"canal", "qr"}, {"monto_c", 0}}, "Captura el monto a cobrar"},
           {con_monto, {{"canal", "qr"}, {"monto_c", -100}}, "Captura el monto a cobrar"},
           {con_monto, {{"canal", "efectivo"}}, "Canal de cobro inválido"},
           {con_monto, {{"canal", "pn"}, {"telefono", "123"}}, "El celular debe tener 10 dígitos"},
       })
    EXPECT_EQ(post_json(mapa_de(c.id, "cobro"), c.cuerpo), rechazo(c.mensaje)) << c.cuerpo;
  // Every refusal comes before a charge is stored, so the table is still empty.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM cobros"), 0);
  // No canal at all, and a 1 where a boolean belongs: both bodies fail to fit the expected fields
  // and get 422, unlike an unknown channel, which is a refusal with a message.
  EXPECT_EQ(pedir(http::Metodo::Post, mapa_de(con_monto, "cobro"), R"({"telefono":""})").estado, 422);
  EXPECT_EQ(pedir(http::Metodo::Post, mapa_de(con_monto, "cobro"), R"({"canal":"qr","nuevo":1})").estado, 422);
  EXPECT_EQ(post_json(mapa_de(999999, "cobro"), {{"canal", "qr"}}, 404), json({{"error", "No encontrado"}, {"ok", false}}));

  // A pn charge with a twelve-digit phone, while the request keeps a pending QR charge.
  auto qr = post_json(mapa_de(con_monto, "cobro"), {{"canal", "qr"}});
  // The twelve digits are stored as ten, without the leading 52. The new charge does not cancel
  // the older one: the QR stays pendiente and can still be paid.
  auto pn = post_json(mapa_de(con_monto, "cobro"), {{"canal", "pn"}, {"telefono", "525512345678"}, {"nuevo", true}});
  ASSERT_EQ(pn["ok"], true) << pn;
  EXPECT_EQ(pn["canal"], "pn");
  EXPECT_EQ(valor("SELECT estado FROM cobros WHERE id = '" + qr["id"].get<std::string>() + "'"), "pendiente");
  EXPECT_EQ(valor("SELECT telefono FROM cobros WHERE id = '" + pn["id"].get<std::string>() + "'"), "5512345678");
}

}  // namespace
