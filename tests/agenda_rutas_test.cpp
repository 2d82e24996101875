// The agenda's routes on the real server with the demo businesses and the
// fake Pey: booking, charging an advance, payment by signed webhook,
// completing and cancelling.
#include "modulos/agenda/agenda.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "demo.hpp"
#include "tests/cobros_prueba.hpp"

namespace {

using json = nlohmann::json;
using pruebas_cobros::Banco;
using pruebas_cobros::credencial;
using ::testing::HasSubstr;

const std::string kHospital(demo::id_hospital);
const std::string kGimnasio(demo::id_gimnasio);
// The published Standard Webhooks example secret.
const std::string kSecretoWebhook = "whgxl_GkQU2h4JPWokZwrDPK2CPUAMx9UaZoTo";

// One server and one database serve the whole suite, so bookings stay from test to test. Each test
// that books therefore uses dates of its own; reusing another's slot would make the outcome depend
// on the order they run in.
class AgendaRutas : public ::testing::Test {
 protected:
  // The webhook secret must be the one the fake Pey signs with later on. The short heartbeat lets
  // the test that listens to events learn quickly that its stream is open.
  static void SetUpTestSuite() { banco = new Banco({{"PEY_WEBHOOK_SECRET", kSecretoWebhook}, {"BRENVOLI_LATIDO_SSE_S", "1"}}); }
  static void TearDownTestSuite() {
    delete banco;
    banco = nullptr;
  }

  // The table name is joined into the SQL because SQLite cannot bind identifiers, so it must be a
  // literal from the test. A missing row throws, which points at the demo data instead of sending
  // a wrong id.
  static std::string id_de(const std::string& tabla, const std::string& org, const std::string& nombre) {
    auto b = banco->base();
    SQLite::Statement q(b, "SELECT id FROM " + tabla + " WHERE org_id = ? AND nombre = ?");
    q.bind(1, org);
    q.bind(2, nombre);
    if (!q.executeStep()) throw std::runtime_error("sin " + tabla + " " + nombre);
    return std::to_string(q.getColumn(0).getInt64());
  }
  static std::int64_t contar(const std::string& sql) { return banco->entero(sql); }

  // The booking form of the hospital with Dra. Villarreal, a general
  // consultation (30 min) and Juan Carlos, changed by `cambios`.
  static prueba::Pares forma_hospital(const prueba::Pares& cambios = {}) {
    // Changes only replace fields already present; an unknown key is silently ignored. The order
    // is relied on too: tests take the client's id from position 0 and the staff member's from
    // position 2.
    prueba::Pares f = {{"cliente_id", id_de("clientes", kHospital, "Juan Carlos López Torres")},
                       {"servicio_id", id_de("servicios", kHospital, "Consulta de medicina general")},
                       {"personal_id", id_de("personal", kHospital, "Dra. Mariana Villarreal Ortiz")},
                       {"fecha", "2031-03-05"},
                       {"hora", "10:00"},
                       {"sala", ""},
                       {"notas", ""}};
    for (const auto& [k, v] : cambios)
      for (auto& par : f)
        if (par.first == k) par.second = v;
    return f;
  }

  // `consulta` is appended after the csrf parameter, so it must start with "&". With `json` the
  // Accept header names application/json and the route answers with an object; without it, with a
  // redirect or a page.
  static prueba::RespuestaHttp reservar(const std::string& org, const prueba::Pares& forma,
                                        const std::string& consulta = "", bool json = false) {
    auto s = credencial();
    prueba::Sesion cliente(banco->programa().url());
    prueba::Pares encabezados = {{"Cookie", s.cookie}};
    if (json) encabezados.emplace_back("Accept", "text/html, application/json");
    return cliente.post_formulario("/o/" + org + "/agenda?csrf=" + s.csrf + consulta, forma, encabezados);
  }

  // Books and returns the new appointment's id (fails the test otherwise).
  static std::int64_t reservar_id(const prueba::Pares& forma) {
    // A function that returns a value cannot use ASSERT, so failures are recorded and the run goes
    // on. If the answer carries no id this returns 0, which is no appointment's id.
    auto r = reservar(kHospital, forma, "", true);
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    auto j = json::parse(r.cuerpo);
    EXPECT_EQ(j["ok"], true) << r.cuerpo;
    return j.value("id", std::int64_t{0});
  }

  // `accion` is the last part of the path, "completar" or "cancelar". As in reservar(), `consulta`
  // must start with "&".
  static prueba::RespuestaHttp cerrar(const std::string& org, std::int64_t id, const std::string& accion,
                                      const std::string& consulta = "") {
    auto s = credencial();
    prueba::Sesion cliente(banco->programa().url());
    return cliente.post("/o/" + org + "/agenda/" + std::to_string(id) + "/" + accion + "?csrf=" + s.csrf + consulta,
                        "", "application/x-www-form-urlencoded", {{"Cookie", s.cookie}});
  }

  // Parsing runs without exceptions: an answer that is not JSON becomes a discarded value, which
  // fails the caller's comparison instead of ending the test with a throw. Pass `respuesta` when
  // the HTTP status matters as well.
  static json cobrar(const std::string& org, std::int64_t id, const std::string& cuerpo,
                     prueba::RespuestaHttp* respuesta = nullptr) {
    auto r = banco->post_json(credencial(), "/o/" + org + "/agenda/" + std::to_string(id) + "/cobro", cuerpo);
    if (respuesta) *respuesta = r;
    return json::parse(r.cuerpo, nullptr, false);
  }

  static Banco* banco;
};
Banco* AgendaRutas::banco = nullptr;

TEST_F(AgendaRutas, RechazosEnSuOrdenConLasPalabrasDeCadaGiro) {
  const std::string yoga = id_de("servicios", kGimnasio, "Clase de yoga");
  const std::string coach = id_de("personal", kGimnasio, "Coach Valeria Ibarra Salas");
  const std::string socia = id_de("clientes", kGimnasio, "Andrea Castro Núñez");
  // Leaves out room and notes, so these cases also cover a form without the optional fields.
  const prueba::Pares gimnasio = {{"cliente_id", socia}, {"servicio_id", yoga}, {"personal_id", coach},
                                  {"fecha", "2031-03-05"}, {"hora", "09:00"}};
  auto gym = [&](const prueba::Pares& cambios) {
    prueba::Pares f = gimnasio;
    for (const auto& [k, v] : cambios)
      for (auto& par : f)
        if (par.first == k) par.second = v;
    return f;
  };
  // The table fixes the order of the checks. First the three ids must be integers: client,
  // service, staff. Then the client must exist, the service must exist and have a duration, and
  // the person must be on the team. Only then come the date and time, and last the end on the same
  // day. An id of -3 passes the first stage and fails as a client that does not exist.
  struct Caso {
    std::string org;
    prueba::Pares forma;
    std::string mensaje;
  };
  // Each case also carries the faults of later checks: only the first shows.
  const std::vector<Caso> casos = {
      {kHospital, forma_hospital({{"cliente_id", ""}, {"servicio_id", "x"}, {"fecha", "mal"}}),
       "Elige un paciente de la lista"},
      {kGimnasio, gym({{"cliente_id", ""}, {"hora", "9"}}), "Elige un socio de la lista"},
      {kHospital, forma_hospital({{"servicio_id", "1.5"}, {"personal_id", ""}}), "Elige un servicio de la lista"},
      {kHospital, forma_hospital({{"personal_id", "doctora"}}), "Elige a quién atiende de la lista"},
      {kHospital, forma_hospital({{"cliente_id", "-3"}, {"servicio_id", "999999"}}),
       "Ese paciente no existe en Hospital San Rafael"},
      {kHospital, forma_hospital({{"cliente_id", socia}}), "Ese paciente no existe en Hospital San Rafael"},
      {kHospital, forma_hospital({{"servicio_id", yoga}, {"personal_id", coach}}),
       "Ese servicio no existe o está inactivo"},
      {kHospital,
       forma_hospital({{"servicio_id", id_de("servicios", kHospital, "Día de hospitalización (habitación estándar)")},
                       {"personal_id", coach}}),
       "«Día de hospitalización (habitación estándar)» no se agenda: no tiene duración"},
      {kHospital, forma_hospital({{"personal_id", coach}, {"fecha", "x"}}), "Esa persona no forma parte del equipo"},
      {kHospital, forma_hospital({{"hora", "9:30"}}), "Escribe una fecha y hora válidas"},
      {kHospital, forma_hospital({{"fecha", "05/03/2031"}}), "Escribe una fecha y hora válidas"},
      {kHospital, forma_hospital({{"fecha", "2031-02-29"}}), "Escribe una fecha y hora válidas"},
      {kHospital, forma_hospital({{"fecha", "2031-03-05 "}, {"hora", "24:00"}}), "Escribe una fecha y hora válidas"},
      {kHospital, forma_hospital({{"fecha", "2031-03-05x"}}), "Escribe una fecha y hora válidas"},
      {kHospital,
       forma_hospital({{"servicio_id", id_de("servicios", kHospital, "Consulta de cardiología")}, {"hora", "23:15"}}),
       "La cita debe terminar el mismo día"},
      {kGimnasio, gym({{"hora", "23:00"}}), "La clase debe terminar el mismo día"},
  };
  // Both counts are taken before the cases and compared after them, to show that a refusal leaves
  // neither an appointment nor a log line.
  const auto citas = contar("SELECT COUNT(*) FROM citas");
  const auto lineas = contar("SELECT COUNT(*) FROM bitacora WHERE tipo = 'agenda'");
  for (const auto& c : casos) {
    // Each refusal is requested twice. The page gives 400 with the message escaped for HTML, while
    // the JSON form gives 200 and carries the failure in "ok".
    auto pagina = reservar(c.org, c.forma);
    EXPECT_EQ(pagina.estado, 400) << c.mensaje;
    EXPECT_THAT(pagina.cuerpo, HasSubstr(config::escapar_html(c.mensaje)));
    auto r = reservar(c.org, c.forma, "", true);
    EXPECT_EQ(r.estado, 200);
    // Compared as text: nlohmann's objects keep their keys sorted, so "error" comes before "ok" on
    // both sides.
    EXPECT_EQ(r.cuerpo, json({{"error", c.mensaje}, {"ok", false}}).dump());
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM citas"), citas);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM bitacora WHERE tipo = 'agenda'"), lineas);
}

TEST_F(AgendaRutas, ReservaGuardaLaFilaAvisaYRegresaAlDia) {
  // The stream's first heartbeat shows it is subscribed before the booking.
  std::atomic<bool> abierto{false};
  // The callback raises the flag on the first data of any kind and ends the reading once the
  // booking's message arrives. `abierto` is declared before the future on purpose: the destructor
  // of a future from std::async waits for its thread, so the flag outlives it even when an ASSERT
  // leaves the test early.
  auto eventos = std::async(std::launch::async, [&abierto] {
    auto s = credencial();
    return prueba::leer_flujo(banco->programa().url(), "/o/" + kHospital + "/eventos", {{"Cookie", s.cookie}},
                              [&abierto](const std::string& b) {
                                abierto = true;
                                return b.find("Nueva cita") != std::string::npos;
                              });
  });
  // Booking before the stream is open could lose the event. The wait polls every 20 ms and gives
  // up after ten seconds, so a server that never answers fails the ASSERT instead of hanging here.
  for (auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !abierto && std::chrono::steady_clock::now() < limite;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(abierto);

  // Eighty letters with spaces around them must be stored as sixty without them, and 400 letters
  // of notes as 300. The same request sends a padded time with seconds and a client id written "
  // +N", which are both accepted.
  const std::string sala_larga = "  " + std::string(80, 's') + " ";
  auto r = reservar(kHospital,
                    forma_hospital({{"fecha", "2031-03-06"}, {"hora", " 09:30:00 "}, {"sala", sala_larga},
                                    {"notas", std::string(400, 'n')}, {"cliente_id", " +" + forma_hospital()[0].second}}),
                    "&vista=semana");
  ASSERT_EQ(r.estado, 303) << r.cuerpo;
  // The redirect returns to the day booked, not to today, and keeps the week view.
  EXPECT_EQ(r.encabezado("location"), "/o/" + kHospital + "/agenda?dia=2031-03-06&vista=semana");

  auto b = banco->base();
  SQLite::Statement q(b,
                      "SELECT inicio, fin, sala, estado, monto_c, notas, cobro_id IS NULL FROM citas "
                      "WHERE org_id = ? AND inicio = '2031-03-06T09:30'");
  q.bind(1, kHospital);
  ASSERT_TRUE(q.executeStep());
  // The end is worked out from the service's 30 minutes: 09:30 gives 10:00, stored in the same
  // text form as the start.
  EXPECT_EQ(q.getColumn(1).getString(), "2031-03-06T10:00");
  EXPECT_EQ(q.getColumn(2).getString(), std::string(60, 's'));
  EXPECT_EQ(q.getColumn(3).getString(), "por_pagar");
  // Amounts are in cents, so this is $650.00, copied from the service into the appointment.
  EXPECT_EQ(q.getColumn(4).getInt64(), 65000);
  EXPECT_EQ(q.getColumn(5).getString(), std::string(300, 'n'));
  EXPECT_EQ(q.getColumn(6).getInt(), 1);

  // Blocks until the reader has seen the message. The event is compared as raw text, so the order
  // of its fields is checked too; the day is written 6/3, day first and without zeros.
  auto flujo = eventos.get();
  EXPECT_THAT(flujo.cuerpo,
              HasSubstr("\"tipo\":\"agenda\",\"mensaje\":\"\U0001F5D3\ufe0f Nueva cita por pagar: Juan Carlos López "
                        "Torres · Consulta de medicina general (6/3 09:30) con Dra. Mariana Villarreal Ortiz\","
                        "\"cobro_id\":null,\"monto_c\":65000"));

  // The page's script asks for JSON; "10:30 hrs" keeps its first five characters.
  auto j = reservar(kHospital, forma_hospital({{"fecha", "2031-03-06"}, {"hora", "10:30 hrs"}}), "&vista=dia", true);
  ASSERT_EQ(j.estado, 200);
  auto cuerpo = json::parse(j.cuerpo);
  // Exactly ok, id and url: a fourth field would fail here.
  EXPECT_EQ(cuerpo.size(), 3u);
  EXPECT_EQ(cuerpo["ok"], true);
  // The day view is the default, so "vista=dia" does not appear in the address, unlike
  // "vista=semana" above.
  EXPECT_EQ(cuerpo["url"], "/o/" + kHospital + "/agenda?dia=2031-03-06");
  EXPECT_EQ(banco->texto("SELECT inicio FROM citas WHERE id = ?", std::to_string(cuerpo["id"].get<std::int64_t>())),
            "2031-03-06T10:30");

  // The date is read with "%Y-%m-%d" as everywhere: a one-digit month and day too.
  auto corta = reservar(kHospital, forma_hospital({{"fecha", "2031-3-6"}, {"hora", "11:30"}}), "&vista=dia", true);
  ASSERT_EQ(corta.estado, 200) << corta.cuerpo;
  auto leida = json::parse(corta.cuerpo);
  // The short date comes back padded as 2031-03-06. Appointments are found by comparing their
  // start as text, so the stored form has to be uniform.
  EXPECT_EQ(leida["url"], "/o/" + kHospital + "/agenda?dia=2031-03-06");
  EXPECT_EQ(banco->texto("SELECT inicio FROM citas WHERE id = ?", std::to_string(leida["id"].get<std::int64_t>())),
            "2031-03-06T11:30");
}

TEST_F(AgendaRutas, ChoquesDePersonaYDeSala) {
  // The demo's 10:00-10:30 of today with Dra. Villarreal.
  const std::string hoy = config::hoy();
  // 10:15 to 10:45 overlaps the last quarter of an hour of the demo appointment. The message gives
  // the other appointment's hours and client, not those of the refused one.
  auto choque = reservar(kHospital, forma_hospital({{"fecha", hoy}, {"hora", "10:15"}}));
  EXPECT_EQ(choque.estado, 400);
  EXPECT_THAT(choque.cuerpo, HasSubstr("Dra. Mariana Villarreal Ortiz ya tiene una cita de 10:00 a 10:30 (Juan Carlos "
                                       "López Torres). Elige otro horario u otra persona."));
  // Starting at the other's end minute does not clash.
  EXPECT_EQ(reservar(kHospital, forma_hospital({{"fecha", hoy}, {"hora", "10:30"}})).estado, 303);

  // Rooms compare trimmed and with ASCII letters folded, shown as stored.
  const std::string garza = id_de("personal", kHospital, "Dr. Javier Garza Treviño");
  const std::string castillo = id_de("personal", kHospital, "Dr. Alejandro Castillo Méndez");
  const std::string dia = "2031-04-01";
  // Two bookings at 10:00, with different people and rooms, set the scene: Villarreal in "Sala 1"
  // and Castillo in "salón 2", both until 10:30.
  ASSERT_EQ(reservar(kHospital, forma_hospital({{"fecha", dia}, {"hora", "10:00"}, {"sala", "Sala 1"}})).estado, 303);
  ASSERT_EQ(reservar(kHospital, forma_hospital({{"fecha", dia}, {"hora", "10:00"}, {"sala", "salón 2"},
                                                {"personal_id", castillo}}))
                .estado,
            303);
  struct Caso {
    std::string personal, hora, sala;
    std::string mensaje;  // empty: accepted
  };
  const std::string hernandez = id_de("personal", kHospital, "Dra. Sofía Hernández Ruiz");
  const std::string villarreal = forma_hospital()[2].second;
  // The cases run in order and build on each other. The first is refused, so Garza is still free
  // at 10:15 for the second, whose blank room clashes with nobody. "SALÓN 2" is accepted beside
  // "salón 2" because Ó is not an ASCII letter and is not folded. The last starts exactly when
  // both the person and the room become free.
  const std::vector<Caso> casos = {
      {garza, "10:15", " sala 1 ",
       "«Sala 1» ya está ocupado de 10:00 a 10:30 (Juan Carlos López Torres). Elige otro horario u otro lugar."},
      {garza, "10:15", "   ", ""},
      {hernandez, "10:15", "SALÓN 2", ""},
      // Clashes by room with Villarreal (10:00) and by person with Garza (10:15): the person is named.
      {garza, "10:05", "Sala 1",
       "Dr. Javier Garza Treviño ya tiene una cita de 10:15 a 10:45 (Juan Carlos López Torres). Elige otro horario u "
       "otra persona."},
      {villarreal, "10:30", "Sala 1", ""},
  };
  for (const auto& c : casos) {
    auto r = reservar(kHospital, forma_hospital({{"fecha", dia}, {"hora", c.hora}, {"sala", c.sala},
                                                 {"personal_id", c.personal}}));
    if (c.mensaje.empty()) {
      EXPECT_EQ(r.estado, 303) << c.hora << c.sala << r.cuerpo;
    } else {
      EXPECT_EQ(r.estado, 400) << c.hora << c.sala;
      EXPECT_THAT(r.cuerpo, HasSubstr(config::escapar_html(c.mensaje))) << c.hora << c.sala;
    }
  }
}

TEST_F(AgendaRutas, DiezReservasSimultaneasDejanUnaFila) {
  const auto forma = forma_hospital({{"fecha", "2031-05-07"}, {"hora", "12:00"}});
  std::vector<std::future<int>> respuestas;
  // All ten send the same person and slot. Checking for a clash and inserting have to act as one
  // step; otherwise two requests could both find the slot free.
  for (int i = 0; i < 10; ++i)
    respuestas.push_back(std::async(std::launch::async, [&] { return static_cast<int>(reservar(kHospital, forma).estado); }));
  int aceptadas = 0;
  for (auto& r : respuestas) {
    const int estado = r.get();
    // Losers must get the ordinary clash refusal. Any other status, such as a 500 from a busy
    // database, is a failure even if only one row is left.
    EXPECT_TRUE(estado == 303 || estado == 400) << estado;
    aceptadas += estado == 303;
  }
  EXPECT_EQ(aceptadas, 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM citas WHERE inicio = '2031-05-07T12:00'"), 1);
}

TEST_F(AgendaRutas, AnticipoCobroEnCursoYPagoPorWebhook) {
  const auto id = reservar_id(forma_hospital({{"fecha", "2031-06-02"}, {"hora", "08:00"}}));
  ASSERT_GT(id, 0);

  // Zero, a negative amount and one cent above the price all fall outside the range, which runs
  // from 1 to 65000 cents. The refusal travels in the body, so the status is still 200.
  for (const std::string cuerpo : {R"({"canal":"qr","monto_c":0})", R"({"canal":"qr","monto_c":-5})",
                                   R"({"canal":"qr","monto_c":65001})"}) {
    prueba::RespuestaHttp r;
    EXPECT_EQ(cobrar(kHospital, id, cuerpo, &r),
              json({{"error", "El anticipo debe estar entre $0.01 y $650.00"}, {"ok", false}}))
        << cuerpo;
    EXPECT_EQ(r.estado, 200);
  }
  // The push channel needs a phone number, and a bad one is refused before a charge is made. No
  // amount is given, and the complaint is about the phone alone.
  EXPECT_EQ(cobrar(kHospital, id, R"({"canal":"pn","telefono":"55"})"),
            json({{"error", "El celular debe tener 10 dígitos"}, {"ok", false}}));

  // An advance of half the price: 32500 of 65000 cents.
  auto primero = cobrar(kHospital, id, R"({"canal":"qr","monto_c":32500})");
  ASSERT_EQ(primero["ok"], true) << primero;
  const std::string qr = primero["id"];
  EXPECT_EQ(primero, json({{"canal", "qr"}, {"existente", false}, {"id", qr}, {"link", ""}, {"ok", true},
                           {"url", "/o/" + kHospital + "/cobros/" + qr}}));
  auto fila = banco->cobro(qr);
  // The concept is shortened: the "de" of the service's name goes, and the client is reduced to
  // the first name and the initial of the next word.
  EXPECT_EQ(fila["concepto"], "Consulta medicina general · Juan C.");
  EXPECT_EQ(fila["origen_tipo"], "cita");
  EXPECT_EQ(fila["origen_id"], id);
  EXPECT_EQ(fila["monto_c"], 32500);
  // The link goes both ways: the charge names the appointment as its origin, and the appointment
  // holds the charge's id. The second one tells later requests that a charge is under way.
  EXPECT_EQ(banco->texto("SELECT cobro_id FROM citas WHERE id = ?", std::to_string(id)), qr);

  // While it waits, any other request gets it back, whatever its channel or amount.
  const auto cobros = banco->cuantos_cobros();
  // An unknown channel with a negative amount would be refused on a new charge, so the one waiting
  // is looked up before those fields are checked. A body written as an array is read too. This
  // answer has no "link" field, unlike that of a new charge.
  for (const std::string cuerpo : {R"({"canal":"pn"})", R"({"canal":"fax","monto_c":-1})", R"(["link"])"}) {
    EXPECT_EQ(cobrar(kHospital, id, cuerpo),
              json({{"canal", "qr"}, {"existente", true}, {"id", qr}, {"ok", true},
                    {"url", "/o/" + kHospital + "/cobros/" + qr}}))
        << cuerpo;
  }
  // Proves that those requests reused the charge and did not add rows.
  EXPECT_EQ(banco->cuantos_cobros(), cobros);

  // Asked for, a second charge is made and linked; the first stays payable.
  auto segundo = cobrar(kHospital, id, R"({"canal":"link","nuevo":true})");
  ASSERT_EQ(segundo["ok"], true) << segundo;
  EXPECT_EQ(segundo["existente"], false);
  EXPECT_THAT(segundo["link"].get<std::string>(), HasSubstr("http"));
  // The appointment now points to the second charge, although the first can still be paid. The
  // payment below depends on this state.
  EXPECT_EQ(banco->texto("SELECT cobro_id FROM citas WHERE id = ?", std::to_string(id)), segundo["id"]);
  EXPECT_EQ(banco->cobro(qr)["estado"], "pendiente");

  // Paying the first one at Pey, which signs its webhook, confirms the appointment.
  auto pago = banco->pey().control("/_control/pagar", {{"id", banco->cobro(qr)["pey_id"]},
                                                       {"webhook", banco->programa().url() + "/webhooks/pey"},
                                                       {"secreto", kSecretoWebhook}});
  // This is the status that the server itself gave to the webhook. The delivery is over by the
  // time the control call returns, so the rows can be read at once without waiting.
  ASSERT_EQ(pago["webhook_status"], 200) << pago;
  // The link moves back from the second charge to the first: the appointment ends up with the
  // charge that was really paid, not with the latest one made.
  EXPECT_EQ(banco->texto("SELECT estado || '|' || cobro_id FROM citas WHERE id = ?", std::to_string(id)),
            "confirmada|" + qr);
  EXPECT_EQ(banco->texto("SELECT mensaje FROM bitacora WHERE tipo = 'agenda' ORDER BY id DESC LIMIT 1"),
            "📅 Cita de Juan Carlos López Torres (2031-06-02 08:00) confirmada automáticamente al pagar");
  // Once confirmed, the request is refused outright, and the paid charge is not handed back as one
  // under way.
  EXPECT_EQ(cobrar(kHospital, id, R"({"canal":"qr"})"),
            json({{"error", "Esta cita ya está pagada y confirmada"}, {"ok", false}}));
}

TEST_F(AgendaRutas, CobroRechazadoYNoEncontrado) {
  const auto id = reservar_id(forma_hospital({{"fecha", "2031-06-03"}, {"hora", "08:00"}}));
  // Pey refusing the request is the creator's refusal: shown, nothing linked.
  banco->pey().fallar({{"modo", "estado"}, {"status", 400}, {"mensaje", "Cuenta no habilitada"}});
  prueba::RespuestaHttp r;
  auto j = cobrar(kHospital, id, R"({"canal":"qr"})", &r);
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(j["ok"], false) << j;
  EXPECT_FALSE(j["error"].get<std::string>().empty());
  // texto() gives "<null>" for a NULL column. With no link left behind, the failed attempt does
  // not count as a charge under way.
  EXPECT_EQ(banco->texto("SELECT cobro_id FROM citas WHERE id = ?", std::to_string(id)), "<null>");
  // The attempt is still kept as a row in state "error" that names its appointment, so the failure
  // can be traced.
  EXPECT_EQ(banco->entero("SELECT COUNT(*) FROM cobros WHERE origen_tipo = 'cita' AND estado = 'error' AND origen_id = ?",
                          std::to_string(id)),
            1);

  // Another business's appointment, a missing one, and a business without the agenda.
  banco->agregar_org("taqueria", "Taquería", true, "restaurante");
  // The four cases must give the very same answer, so a caller cannot tell an appointment of
  // another business from one that does not exist.
  for (const auto& [org, cita] : std::vector<std::pair<std::string, std::int64_t>>{
           {kGimnasio, id}, {kHospital, 987654}, {"taqueria", id}, {"no-existe", id}}) {
    auto k = cobrar(org, cita, R"({"canal":"qr"})", &r);
    EXPECT_EQ(r.estado, 404) << org;
    EXPECT_EQ(k, json({{"error", "No encontrado"}, {"ok", false}})) << org;
  }
  // Unreadable bodies never reach the handler.
  auto s = credencial();
  // A body needs its channel, and the amount must be a JSON integer: 12.5 and "500" are refused,
  // not rounded or converted. Only the 4xx range is checked, not the exact status.
  for (const std::string cuerpo : {"{}", "[]", R"({"canal":"qr","monto_c":12.5})", R"({"canal":"qr","monto_c":"500"})"}) {
    auto x = banco->post_json(s, "/o/" + kHospital + "/agenda/" + std::to_string(id) + "/cobro", cuerpo);
    EXPECT_GE(x.estado, 400) << cuerpo;
    EXPECT_LT(x.estado, 500) << cuerpo;
  }
  // An id that is not a number is a malformed request, so it gives 400, unlike the well-formed but
  // unknown 987654 above.
  auto mal = banco->post_json(s, "/o/" + kHospital + "/agenda/abc/cobro", R"({"canal":"qr"})");
  EXPECT_EQ(mal.estado, 400);
}

TEST_F(AgendaRutas, CompletarYCancelar) {
  const auto a = reservar_id(forma_hospital({{"fecha", "2026-12-14"}, {"hora", "10:30"}}));
  auto r = cerrar(kHospital, a, "completar", "&vista=semana");
  ASSERT_EQ(r.estado, 303) << r.cuerpo;
  // The date comes from the appointment itself, since the request carries only the view.
  EXPECT_EQ(r.encabezado("location"), "/o/" + kHospital + "/agenda?dia=2026-12-14&vista=semana");
  EXPECT_EQ(banco->texto("SELECT estado FROM citas WHERE id = ?", std::to_string(a)), "completada");
  EXPECT_EQ(banco->texto("SELECT mensaje FROM bitacora WHERE tipo = 'agenda' ORDER BY id DESC LIMIT 1"),
            "\u2714\ufe0f Cita completada: Juan Carlos López Torres · Consulta de medicina general (10:30)");
  // Both actions are refused once the appointment is closed, so a completed one cannot be
  // cancelled afterwards.
  for (const std::string accion : {"completar", "cancelar"}) {
    auto otra = cerrar(kHospital, a, accion);
    EXPECT_EQ(otra.estado, 400);
    EXPECT_THAT(otra.cuerpo, HasSubstr("Esta cita ya está completada"));
  }

  // A gym class: cancelled, the slot is free again.
  const prueba::Pares clase = {{"cliente_id", id_de("clientes", kGimnasio, "Héctor Delgado Ruiz")},
                               {"servicio_id", id_de("servicios", kGimnasio, "Clase de spinning")},
                               {"personal_id", id_de("personal", kGimnasio, "Coach Marco Tamez Flores")},
                               {"fecha", "2031-07-01"},
                               {"hora", "07:00"}};
  // The second identical booking must fail first. Without that, the booking after the cancellation
  // would not prove that the slot had been released.
  ASSERT_EQ(reservar(kGimnasio, clase).estado, 303);
  EXPECT_EQ(reservar(kGimnasio, clase).estado, 400);
  // Safe to look up by start time because at this point the slot holds a single row: the refused
  // booking wrote nothing.
  const auto b = banco->entero("SELECT id FROM citas WHERE org_id = ? AND inicio = '2031-07-01T07:00'", kGimnasio);
  r = cerrar(kGimnasio, b, "cancelar", "&vista=dia");
  ASSERT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/o/" + kGimnasio + "/agenda?dia=2031-07-01");
  EXPECT_EQ(banco->texto("SELECT mensaje FROM bitacora WHERE org_id = ? ORDER BY id DESC LIMIT 1", kGimnasio),
            "\u2716\ufe0f Clase cancelada: Héctor Delgado Ruiz · Clase de spinning (07:00)");
  // The wording follows the business: "clase" for the gym where the hospital's messages say
  // "cita".
  EXPECT_THAT(cerrar(kGimnasio, b, "completar").cuerpo, HasSubstr("Esta clase ya está cancelada"));
  EXPECT_EQ(reservar(kGimnasio, clase).estado, 303);

  // Another business's appointment is not found and nothing is written.
  const auto lineas = contar("SELECT COUNT(*) FROM bitacora");
  // The id is real but belongs to the gym, so asking through the hospital's address must not reach
  // it. Comparing the whole log's count shows that nothing was noted for either business.
  EXPECT_EQ(cerrar(kHospital, b, "cancelar").estado, 404);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM bitacora"), lineas);
}

TEST_F(AgendaRutas, CierresSimultaneosCambianYAnotanUnaVez) {
  const auto id = reservar_id(forma_hospital({{"fecha", "2031-08-08"}, {"hora", "09:00"}}));
  const auto lineas = contar("SELECT COUNT(*) FROM bitacora WHERE tipo = 'agenda'");
  std::vector<std::future<int>> respuestas;
  // Even numbers complete and odd ones cancel, four of each, so the race is between different
  // final states as well as equal ones. `i` is captured by value because the loop changes it while
  // the threads run.
  for (int i = 0; i < 8; ++i)
    respuestas.push_back(std::async(std::launch::async, [id, i] {
      return static_cast<int>(cerrar(kHospital, id, i % 2 ? "cancelar" : "completar").estado);
    }));
  int cambios = 0;
  for (auto& r : respuestas) {
    const int estado = r.get();
    EXPECT_TRUE(estado == 303 || estado == 400) << estado;
    cambios += estado == 303;
  }
  // Either action may win. What is fixed is that one request changes the state, the other seven
  // are told that it is already closed, and the log gains a single line.
  EXPECT_EQ(cambios, 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM bitacora WHERE tipo = 'agenda'"), lineas + 1);
}

TEST_F(AgendaRutas, PaginaDibujaLoEscritoComoTexto) {
  const std::string marcado = "<img src=x onerror=alert(1)>";
  // The same markup goes into the room and the notes. The notes also start with quotes and an
  // ampersand, the characters that could end an attribute or start an entity.
  ASSERT_EQ(reservar(kHospital, forma_hospital({{"fecha", "2031-09-09"}, {"hora", "11:00"}, {"sala", marcado},
                                                {"notas", "\"'&" + marcado}}))
                .estado,
            303);
  auto r = banco->get(credencial(), "/o/" + kHospital + "/agenda?dia=2031-09-09&vista=semana");
  ASSERT_EQ(r.estado, 200);
  EXPECT_THAT(r.cuerpo, HasSubstr("&lt;img src=x onerror=alert(1)&gt;"));
  // Finding the escaped form once is not enough, because the text may be drawn in several places.
  // The raw markup must not appear anywhere in the page.
  EXPECT_EQ(r.cuerpo.find(marcado), std::string::npos);
  EXPECT_THAT(r.cuerpo, HasSubstr("<title>Agenda de citas · Hospital San Rafael</title>"));
  // 9 September 2031 is a Tuesday, so the week shown runs from Monday the 8th to Sunday the 14th.
  EXPECT_THAT(r.cuerpo, HasSubstr("8 – 14 de septiembre de 2031"));
  // The element carries the view and day of this request, not those of today.
  EXPECT_THAT(r.cuerpo, HasSubstr("id=\"agenda-vivo\" data-vista=\"semana\" data-dia=\"2031-09-09\""));

  auto gym = banco->get(credencial(), "/o/" + kGimnasio + "/agenda?dia=2031-09-09");
  ASSERT_EQ(gym.estado, 200);
  // The same route changes its title and button with the kind of business: the gym has classes,
  // not appointments.
  EXPECT_THAT(gym.cuerpo, HasSubstr("Clases y entrenamientos"));
  EXPECT_THAT(gym.cuerpo, HasSubstr("Nueva clase"));

  // A business without the agenda, and a query that names a field twice.
  EXPECT_EQ(banco->get(credencial(), "/o/" + std::string(demo::id_restaurante) + "/agenda").estado, 404);
  EXPECT_EQ(banco->get(credencial(), "/o/" + kHospital + "/agenda?dia=2031-09-09&dia=2031-09-10").estado, 400);
}

}  // namespace
