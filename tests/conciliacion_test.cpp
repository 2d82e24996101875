/*
 * Checks that payments made at Pey reach the local database without a webhook, by running the
 * reconciler against a fake Pey server. A test usually creates a charge at the fake, inserts the
 * matching row with insertar, pays it through a /_control route, reconciles, and reads the outcome
 * back with SQL. The fake's request log is shared state: consultas reads and empties it, so each
 * check sees just the requests made since the last clearing. The final two tests make no direct
 * reconciling call and wait for a server timer, then for the whole program, to do the work.
 */
#include "cobros.hpp"

#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cliente_prueba.hpp"
#include "config.hpp"
#include "db.hpp"
#include "fixturas_prueba.hpp"
#include "pey.hpp"
#include "plataforma/http/http.hpp"
#include "state.hpp"

namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const std::string llave = "sk_prueba_conciliacion";

class ConciliacionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    estado = fixturas::estado_app(carpeta.ruta());
    // Replaces the client so that requests go to the fake, whose URL is known by now because
    // members are built before SetUp runs.
    estado.pey = pey::nuevo_cliente(falso.url(), llave);
    ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('taller-de-bicis', 'Taller', 'servicios')");
  }

  void ejecutar(const std::string& sql) {
    auto c = estado.db->tomar();
    c->exec(sql);
  }
  // Returns the first column of the first row as text, which is why counts are compared with
  // strings such as "5". The marker for no rows keeps a missing row apart from an empty value.
  std::string valor(const std::string& sql) {
    auto c = estado.db->tomar();
    SQLite::Statement s(*c, sql);
    return s.executeStep() ? s.getColumn(0).getString() : "<sin filas>";
  }

  json control(const std::string& ruta, const json& cuerpo = json()) { return falso.control(ruta, cuerpo); }
  // The API requests the fake received since the last call, "GET /ruta".
  std::vector<std::string> consultas() {
    std::vector<std::string> r;
    for (const auto& s : control("/_control/solicitudes")) r.push_back(s["metodo"].get<std::string>() + " " +
                                                                      s["ruta"].get<std::string>());
    // Clearing the log does not undo payments:
    // LaPasadaEligePorVentanaYNuncaPreguntaPorLoViejoOErroneo pays, clears, and still finds the
    // charge paid.
    control("/_control/limpiar", json::object());
    return r;
  }

  // A charge created at the fake; its Pey id.
  std::string crear_en_pey(const std::string& canal, std::int64_t monto_c = 15000) {
    // Each channel returns its id under its own field or call. A channel other than these three
    // would give an empty id, which the reconciler treats as nothing to ask about.
    pey::CobroPey c{monto_c, "Afinación", "1", std::nullopt, json::object(), 0};
    std::string id;
    if (canal == "qr") id = pey::crear_qr(*estado.pey, c)->id;
    if (canal == "pn") id = pey::crear_pn(*estado.pey, c, "5512345678")->transactionId;
    if (canal == "link") id = pey::crear_link(*estado.pey, c, "https://a", "https://b", "r")->id;
    // Drops the creation request from the log, so that later checks see only what the reconciler
    // asked.
    control("/_control/limpiar", json::object());
    return id;
  }

  // A charge row created `minutos` minutes before now (Mexico City time).
  cobros::Cobro insertar(const std::string& id, const std::string& canal, const std::string& pey_id,
                         int minutos = 1, const std::string& estado_cobro = "pendiente") {
    {
      // The inner block ends the statement and the connection handle before cargar_cobro goes to
      // the same database.
      auto c = estado.db->tomar();
      SQLite::Statement s(*c,
                          "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, pey_id, estado, "
                          "creado) VALUES (?, 'taller-de-bicis', ?, 15000, 15000, 'Afinación', ?, ?, "
                          "datetime(?, ?))");
      s.bind(1, id);
      s.bind(2, canal);
      s.bind(3, pey_id);
      s.bind(4, estado_cobro);
      // The base time is config::ahora(), not SQLite's 'now', which is UTC and would shift the age
      // by the zone offset. With 5 minutes the modifier is "-5 minutes", so 10:00:00 is stored as
      // 09:55:00.
      s.bind(5, config::ahora());
      s.bind(6, "-" + std::to_string(minutos) + " minutes");
      s.exec();
    }
    return **cobros::cargar_cobro(estado, id);
  }

  std::uint64_t conciliar(const cobros::Cobro& c) {
    auto r = cobros::conciliar_cobro(estado, c);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().mensaje);
    // The result is the number of newly recorded payments. 999 matches no count expected here, so
    // a failed call also fails the caller's comparison.
    return r.ok() ? *r : 999;
  }

  // Members are destroyed in reverse order, so estado goes before the folder and the fake that it
  // was built on.
  fixturas::PeyFalso falso{llave};
  fixturas::CarpetaTemporal carpeta;
  EstadoApp estado;
};

TEST_F(ConciliacionTest, CadaCanalPreguntaLoSuyoYRegistraLoPagado) {
  auto qr = insertar("QR", "qr", crear_en_pey("qr"));
  auto pn = insertar("PN", "pn", crear_en_pey("pn"));
  auto link = insertar("LINK", "link", crear_en_pey("link"));

  EXPECT_EQ(conciliar(qr), 0u);
  EXPECT_EQ(conciliar(pn), 0u);  // the notification is still PENDING at Pey
  EXPECT_EQ(conciliar(link), 0u);
  EXPECT_THAT(consultas(), ElementsAre("GET /transaction/codi/qr/" + qr.pey_id, "GET /transaction/" + pn.pey_id,
                                       "GET /payment-link/" + link.pey_id));

  control("/_control/pagar", {{"id", qr.pey_id}});
  // The amount is in pesos and becomes 2012.5 cents, stored as 2013 further down. Half to even
  // would have given 2012.
  control("/_control/pagar", {{"id", qr.pey_id}, {"monto", 20.125}});
  control("/_control/pagar", {{"id", pn.pey_id}});
  control("/_control/pagar", {{"id", link.pey_id}});
  control("/_control/pagar", {{"id", link.pey_id}});
  EXPECT_EQ(conciliar(qr), 2u);
  EXPECT_EQ(conciliar(pn), 1u);
  EXPECT_EQ(conciliar(link), 2u);
  // Asked again: all known already. A paid charge is still looked up.
  EXPECT_EQ(conciliar(qr), 0u);
  // The row is loaded again because the variable link still says 'pendiente', as it did when
  // inserted. This call therefore passes a charge whose state is 'pagado'.
  EXPECT_EQ(conciliar(*(*cobros::cargar_cobro(estado, "LINK"))), 0u);

  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos WHERE fuente = 'conciliacion'"), "5");
  // The ordered inner query fixes the order in which group_concat joins the amounts.
  EXPECT_EQ(valor("SELECT group_concat(monto_c) FROM (SELECT monto_c FROM pagos WHERE cobro_id = 'QR' ORDER BY id)"),
            "15000,2013");
  EXPECT_EQ(valor("SELECT group_concat(estado) FROM (SELECT estado FROM cobros ORDER BY id)"),
            "pagado,pagado,pagado");
  // Five payments on three charges leave three invoices, so a further payment on a charge does not
  // add another one.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM facturas"), "3");
  EXPECT_EQ(valor("SELECT mensaje FROM bitacora ORDER BY id LIMIT 1"),
            "💸 Pago CoDi recibido: $150.00 · Afinación (conciliación con pey)");
}

TEST_F(ConciliacionTest, SinPeyIdOEnErrorNoSePregunta) {
  auto sin_id = insertar("A", "qr", "");
  auto en_error = insertar("B", "qr", crear_en_pey("qr"), 1, "error");
  // Paying the charge at the fake gives the zero below its meaning: had the reconciler asked,
  // there would have been a payment to record.
  control("/_control/pagar", {{"id", en_error.pey_id}});
  control("/_control/limpiar", json::object());
  EXPECT_EQ(conciliar(sin_id), 0u);
  EXPECT_EQ(conciliar(en_error), 0u);
  EXPECT_TRUE(consultas().empty());
  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "0");
}

TEST_F(ConciliacionTest, FallasDePeySonElResultado) {
  auto qr = insertar("QR", "qr", crear_en_pey("qr"));
  control("/_control/fallar", {{"modo", "estado"}, {"status", 503}, {"tipo", "CAIDO"}, {"mensaje", "mantenimiento"}});
  auto r = cobros::conciliar_cobro(estado, qr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().mensaje, "pey 503 CAIDO: mantenimiento");

  // An answer that cannot be read is reported with the same opening words as a lost connection,
  // followed by what was being fetched. The rest of the message is left open.
  control("/_control/fallar", {{"modo", "ilegible"}});
  r = cobros::conciliar_cobro(estado, qr);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().mensaje, StartsWith("Sin conexión con pey: transacciones QR: "));

  control("/_control/limpiar", json::object());
  // The copy shares the database with estado, and only its client is replaced. With an empty key
  // the call fails before any request leaves, as the empty log shows.
  EstadoApp sin_llave = estado;
  sin_llave.pey = pey::nuevo_cliente(falso.url(), "");
  r = cobros::conciliar_cobro(sin_llave, qr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().mensaje, "Falta PEY_API_KEY en el servidor");
  EXPECT_TRUE(consultas().empty());
}

TEST_F(ConciliacionTest, LaPasadaEligePorVentanaYNuncaPreguntaPorLoViejoOErroneo) {
  // The ages sit around the two windows: 5 minutes is inside the short one, 21 is past it but
  // within the day, and 24 * 60 + 1 = 1441 is one minute past the day.
  auto reciente = insertar("RECIENTE", "qr", crear_en_pey("qr"), 5);
  auto tardio = insertar("TARDIO", "qr", crear_en_pey("qr"), 21);
  auto viejo = insertar("VIEJO", "qr", crear_en_pey("qr"), 24 * 60 + 1);
  auto erroneo = insertar("ERRONEO", "qr", crear_en_pey("qr"), 2, "error");
  for (const auto* c : {&reciente, &tardio, &viejo, &erroneo}) control("/_control/pagar", {{"id", c->pey_id}});
  control("/_control/limpiar", json::object());

  // Without a key nothing is selected or asked, but passes still count.
  EstadoApp sin_llave = estado;
  sin_llave.pey = pey::nuevo_cliente(falso.url(), "");
  for (std::uint64_t n = 1; n <= 15; ++n) cobros::conciliar_pasada(sin_llave, n);
  EXPECT_TRUE(consultas().empty());

  cobros::conciliar_pasada(estado, 1);
  EXPECT_THAT(consultas(), ElementsAre("GET /transaction/codi/qr/" + reciente.pey_id));
  EXPECT_EQ(valor("SELECT estado FROM cobros WHERE id = 'RECIENTE'"), "pagado");

  // Nothing is asked in passes 2 to 14: RECIENTE is already paid, and TARDIO is outside the short
  // window, so it has to wait for pass 15, when the day window is used.
  for (std::uint64_t n = 2; n <= 14; ++n) cobros::conciliar_pasada(estado, n);
  EXPECT_TRUE(consultas().empty());
  cobros::conciliar_pasada(estado, 15);
  EXPECT_THAT(consultas(), ElementsAre("GET /transaction/codi/qr/" + tardio.pey_id));
  // Pass 30 uses the day window again but finds no candidate: TARDIO is paid now, VIEJO is too old
  // and ERRONEO is in error.
  cobros::conciliar_pasada(estado, 30);
  EXPECT_TRUE(consultas().empty());
  EXPECT_EQ(valor("SELECT group_concat(id) FROM (SELECT id FROM cobros WHERE estado = 'pagado' ORDER BY id)"),
            "RECIENTE,TARDIO");
}

TEST_F(ConciliacionTest, LaPasadaTomaLosMasNuevosHastaSuLimite) {
  std::vector<std::string> ids;
  // The fake does not know these ids, so the charges stay pending and pass 45 can ask again about
  // those of pass 1. A higher i means an older row, which makes insertion order the expected
  // newest-first order.
  for (int i = 0; i < 45; ++i) {
    // Minutes 0..19 fall in the short window, the rest only in the day.
    auto c = insertar("C" + std::to_string(100 + i), "pn", "tx_inexistente_" + std::to_string(i),
                      i < 20 ? i : 30 + i);
    ids.push_back(c.pey_id);
  }
  cobros::conciliar_pasada(estado, 1);
  std::vector<std::string> esperadas;
  for (int i = 0; i < 15; ++i) esperadas.push_back("GET /transaction/" + ids[i]);
  EXPECT_EQ(consultas(), esperadas);

  // 45 is a multiple of 15, so the day window applies and all 45 rows qualify, of which the newest
  // 40 are asked. Pass 1 took 15 of the 20 rows in the short window.
  cobros::conciliar_pasada(estado, 45);
  esperadas.clear();
  for (int i = 0; i < 40; ++i) esperadas.push_back("GET /transaction/" + ids[i]);
  EXPECT_EQ(consultas(), esperadas);
}

TEST_F(ConciliacionTest, ElTemporizadorDelServidorConfirmaElPago) {
  auto qr = insertar("QR", "qr", crear_en_pey("qr"));
  control("/_control/pagar", {{"id", qr.pey_id}});
  auto compartido = std::make_shared<EstadoApp>(estado);
  {
    // The server lives in its own block, so it is gone before the final checks, and before
    // compartido, which its timer uses.
    http::Servidor servidor;
    cobros::conciliar_pendientes(compartido, servidor, std::chrono::milliseconds(150));
    // A few passes; a loaded machine may be slow to run them.
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (valor("SELECT estado FROM cobros") != "pagado" && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(valor("SELECT estado FROM cobros"), "pagado");
  EXPECT_EQ(valor("SELECT fuente FROM pagos"), "conciliacion");
}

// The real program starts the reconciler itself: a charge paid at Pey
// without any webhook is confirmed within two passes of 8 seconds.
TEST(ConciliacionPrograma, ElProgramaConciliaSolo) {
  // Declared before the program because the program's environment needs its URL, and so also
  // destroyed after it.
  fixturas::PeyFalso falso(llave);
  prueba::Programa::Opciones opciones;
  opciones.entorno = {{"PEY_BASE_URL", falso.url()}, {"PEY_API_KEY", llave}};
  prueba::Programa programa(opciones);
  auto cliente = pey::nuevo_cliente(falso.url(), llave);
  auto qr = pey::crear_qr(*cliente, pey::CobroPey{5000, "Llanta", "1", std::nullopt, json::object(), 0});
  ASSERT_TRUE(qr.ok());
  auto pagado =
      pey::enviar(*cliente, {pey::Peticion::Metodo::Post, falso.url() + "/_control/pagar", json{{"id", qr->id}}.dump()});
  ASSERT_TRUE(pagado.ok());

  // Opens the file of the running program as a second connection. Without the create flag, a
  // missing file raises an error instead of becoming an empty database.
  SQLite::Database base((programa.datos() / "brenvoli.db").string(), SQLite::OPEN_READWRITE);
  // The program writes to the same file, so a locked database is waited for, up to 5 seconds,
  // rather than failing at once.
  base.setBusyTimeout(5000);
  base.exec("INSERT OR IGNORE INTO orgs (id, nombre, giro) VALUES ('taller-de-bicis', 'Taller', 'servicios')");
  SQLite::Statement s(base,
                      "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, pey_id, creado) "
                      "VALUES ('E2E', 'taller-de-bicis', 'qr', 5000, 5000, 'Llanta', ?, ?)");
  s.bind(1, qr->id);
  s.bind(2, config::ahora());
  s.exec();

  // A new statement for each poll sees what the program has committed since, and ends its read
  // before the next sleep.
  auto estado = [&] {
    SQLite::Statement q(base, "SELECT estado FROM cobros WHERE id = 'E2E'");
    q.executeStep();
    return q.getColumn(0).getString();
  };
  // Two passes take 16 seconds, so 20 leaves some margin.
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (estado() != "pagado" && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(estado(), "pagado") << programa.salida();
  SQLite::Statement f(base, "SELECT folio FROM facturas WHERE cobro_id = 'E2E'");
  ASSERT_TRUE(f.executeStep());
  // The prefix matches the initials of the org id, taller-de-bicis, and the number is that of its
  // first invoice.
  EXPECT_EQ(f.getColumn(0).getString(), "TDB-000001");
}

}  // namespace
