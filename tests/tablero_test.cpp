// The dashboard: its figures from SQL, the card-fee savings, the event log,
// the week's bars and the page, through the program's router.
#include "rutas.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <SQLiteCpp/Statement.h>

#include "auth.hpp"
#include "config.hpp"
#include "db.hpp"
#include "fixturas_prueba.hpp"
#include "pey.hpp"
#include "principal.hpp"
#include "state.hpp"
#include "web.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

// Signs the test cookies and is also the configured session secret; with two different values the
// router would not accept the sessions made here.
const std::string kSecreto(40, 'k');

// Fixture that builds new application state before each test and reaches it three ways: direct SQL
// through ejecutar and pagado, the figures as JSON through valores, and the drawn page through
// pagina and pagina_con. Tests fill the tables first, then look at the other two.
class Tablero : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ASSETS_DIR");
    auto cfg = std::make_shared<config::Config>();
    cfg->session_secret = kSecreto;
    cfg->assets_dir = "/no/existe";
    estado_ = std::make_shared<EstadoApp>(fixturas::estado_app({}, cfg));
    estado_->entorno = web::entorno("/no/existe");
    estado_->limites = std::make_shared<state::Limites>();
    estado_->pey = pey::nuevo_cliente("http://127.0.0.1:1", "");
    // taller is the business under test; otro is there so that rows leaking from another business
    // would show up in the sums.
    ejecutar(
        "INSERT INTO orgs (id, nombre, giro) VALUES ('taller', 'Taller', 'servicios'), ('otro', 'Otro', 'hospital');"
        "INSERT INTO clientes (id, org_id, nombre) VALUES (1, 'taller', 'Ana'), (2, 'otro', 'Beto')");
  }

  // Runs one or several statements separated by semicolons. SQLiteCpp throws on an SQL error, so a
  // bad fixture row stops the test instead of leaving a table short.
  void ejecutar(const std::string& sql) {
    auto c = estado_->db->tomar();
    c->exec(sql);
  }

  // A paid charge of `monto_c` with one payment per transaction id, all at `cuando`.
  void pagado(const std::string& id, const std::string& org, std::int64_t monto_c, const std::string& cuando,
              std::vector<std::string> transacciones = {}) {
    if (transacciones.empty()) transacciones.push_back("tx-" + id);
    ejecutar("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, estado, pagado_en, creado) "
             "VALUES ('" + id + "', '" + org + "', 'qr', " + std::to_string(monto_c) + ", " +
             std::to_string(monto_c) + ", 'x', 'pagado', '" + cuando + "', '" + cuando + "')");
    // Each payment repeats the charge's full amount: a charge of 50000 with two transactions has
    // payments adding up to 100000, which tells sums over charges from sums over payments.
    for (const auto& t : transacciones)
      ejecutar("INSERT INTO pagos (cobro_id, transaction_id, monto_c, fuente, pagado_en) VALUES ('" + id + "', '" + t +
               "', " + std::to_string(monto_c) + ", 'webhook', '" + cuando + "')");
  }

  // Takes the day as an argument, so a test can fix it, while the page goes by the clock. An error
  // is recorded as a failure and yields a null Json.
  Json valores(const std::string& org, const std::string& hoy) {
    auto v = rutas::valores_tablero(*estado_, org, hoy);
    EXPECT_TRUE(v.ok()) << (v ? "" : v.error().texto);
    return v ? *v : Json();
  }

  // Signs a new credential on each call. Tests that compare whole pages use pagina_con with one
  // cookie instead, as the page carries the session's own token.
  http::Respuesta pagina(const std::string& ruta, auth::Rol rol = auth::Rol::Admin,
                         std::optional<std::string> org = std::nullopt) {
    return pagina_con(ruta, fixturas::credencial(kSecreto, rol, std::move(org)).cookie);
  }

  http::Respuesta pagina_con(const std::string& ruta, const std::string& cookie) {
    if (!enrutador_) enrutador_ = principal::enrutador(estado_);
    http::Solicitud sol;
    sol.ruta = ruta;
    sol.encabezados.emplace_back("Cookie", cookie);
    return enrutador_->despachar(sol);
  }

  std::shared_ptr<EstadoApp> estado_;
  std::shared_ptr<const http::Enrutador> enrutador_;
};

// The four cards' big figures, in order.
std::vector<std::string> cifras(const std::string& html) {
  std::vector<std::string> v;
  // The [^<]* parts keep the match inside each element, and only the text of the strong element is
  // captured. The expression needs a name because the iterator keeps a pointer to it.
  std::regex re("<div class=\"tarjeta kpi\"><small>[^<]*</small><strong[^>]*>([^<]*)</strong>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back((*it)[1]);
  return v;
}

// Bar heights in page order. Only whole percentages match, so an unrounded 12.5% would drop out
// and leave the list short.
std::vector<std::string> alturas(const std::string& html) {
  std::vector<std::string> v;
  std::regex re("class=\"barra-col\" style=\"height: ([0-9]+)%\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back((*it)[1]);
  return v;
}

TEST_F(Tablero, NegocioSinActividad) {
  auto r = pagina("/o/taller");
  ASSERT_EQ(r.estado, 200u);
  EXPECT_THAT(r.cuerpo, HasSubstr("<title>Tablero · Taller</title>"));
  EXPECT_EQ(cifras(r.cuerpo), (std::vector<std::string>{"$0.00", "$0.00", "$0.00", "$0.00"}));
  EXPECT_THAT(r.cuerpo, HasSubstr("<span>0 pagos confirmados</span>"));
  EXPECT_THAT(r.cuerpo, HasSubstr("<span>Una terminal cobraría ≈4.87% con IVA; CoDi, $0.</span>"));
  EXPECT_THAT(r.cuerpo, HasSubstr("<span>0 cobros CoDi en espera</span>"));
  EXPECT_THAT(r.cuerpo, HasSubstr("Aún no hay movimientos. Crea un cobro CoDi y míralo aparecer aquí."));
  EXPECT_THAT(r.cuerpo, HasSubstr("Las barras aparecen con el primer pago CoDi confirmado."));
  EXPECT_THAT(r.cuerpo, HasSubstr("Así usa CoDi Taller"));
  // Every module but the dashboard itself gets a tile.
  EXPECT_THAT(r.cuerpo, HasSubstr("class=\"modulo-tarjeta\" href=\"/o/taller/caja\""));
  EXPECT_THAT(r.cuerpo, Not(HasSubstr("class=\"modulo-tarjeta\" href=\"/o/taller/\"")));
  // The dashboard is the current module.
  EXPECT_THAT(r.cuerpo, HasSubstr("<a href=\"/o/taller\" title=\"Ingresos en vivo y bitácora\" class=\"activo\""));
}

TEST_F(Tablero, UnPagoDeQuinientosHoy) {
  pagado("C1", "taller", 50000, config::ahora());
  auto r = pagina("/o/taller");
  ASSERT_EQ(r.estado, 200u);
  // The fee on 50000 centavos is 2436, or 4.872 % of the charge, hence $24.36 here and 4.87 % in
  // the note.
  EXPECT_EQ(cifras(r.cuerpo), (std::vector<std::string>{"$500.00", "$500.00", "$24.36", "$0.00"}));
  EXPECT_THAT(r.cuerpo, HasSubstr("<span>1 pago confirmado</span>"));
  EXPECT_THAT(r.cuerpo, HasSubstr("≈4.87% con IVA"));
  EXPECT_EQ(alturas(r.cuerpo), std::vector<std::string>{"100"});
  const std::string hoy = config::hoy();
  EXPECT_THAT(r.cuerpo, HasSubstr("<span class=\"barra-dia\">" + hoy.substr(8, 2) + "/" + hoy.substr(5, 2) + "</span>"));
}

TEST_F(Tablero, CifrasDelMesYAhorro) {
  // Two transactions on one charge: its amount once, its payments twice.
  pagado("A", "taller", 50000, "2025-01-20 09:00:00", {"tx-a1", "tx-a2"});
  // One second before February: it counts for that day and for January, while F, one second later,
  // belongs to February.
  pagado("B", "taller", 10000, "2025-01-31 23:59:59");
  // A free-amount charge has no card fee to compare with.
  pagado("L", "taller", 0, "2025-01-10 12:00:00");
  pagado("F", "taller", 70000, "2025-02-01 00:00:00");
  pagado("X", "otro", 99900, "2025-01-31 12:00:00");
  // Charges inserted without estado count as waiting whatever their date or channel, so P1 and P2
  // make two. What is owed includes the surcharge and ignores the due date: 10000 + 500 + 8000 =
  // 18500, without the paid 7000 or the other business's 9999.
  ejecutar(
      "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, creado) VALUES "
      "('P1', 'taller', 'qr', 100, 100, 'x', '2024-01-01 00:00:00'), "
      "('P2', 'taller', 'pn', 100, 100, 'x', '2025-01-31 00:00:00'), "
      "('P3', 'otro', 'qr', 100, 100, 'x', '2025-01-31 00:00:00');"
      "INSERT INTO cargos (org_id, cliente_id, concepto, monto_c, recargo_c, vence, estado) VALUES "
      "('taller', 1, 'Enero', 10000, 500, '2025-01-10', 'pendiente'), "
      "('taller', 1, 'Dic', 8000, 0, '2024-12-10', 'pendiente'), "
      "('taller', 1, 'Nov', 7000, 0, '2024-11-10', 'pagado'), "
      "('otro', 2, 'Enero', 9999, 0, '2025-01-10', 'pendiente')");

  auto enero = valores("taller", "2025-01-31");
  // ordered_json keeps insertion order, so comparing the dump fixes the order of the keys too. A
  // adds 50000 once and B adds 10000, giving 60000, while tx-a1, tx-a2, B and L make four
  // payments.
  EXPECT_EQ(enero["k"].dump(),
            R"({"cobrado_hoy":10000,"cobrado_mes":60000,"pagos_mes":4,"pendientes":2,"por_cobrar":18500})");
  // The saving is worked out per payment and then added: 2436 for each of A's two, 766 for B,
  // nothing for L. The amounts fit 4.176 % plus 348 centavos, rounded, as in 417.6 + 348 = 765.6
  // for B, so one calculation on the month's total would differ.
  EXPECT_EQ(enero["ahorro_c"], 2436 + 2436 + 766);
  EXPECT_EQ(enero["pct_tarjeta"], "4.87");

  // 23:59:59 of the last day belonged to January; 00:00 of February does not.
  auto febrero = valores("taller", "2025-02-01");
  EXPECT_EQ(febrero["k"].dump(),
            R"({"cobrado_hoy":70000,"cobrado_mes":70000,"pagos_mes":1,"pendientes":2,"por_cobrar":18500})");
  EXPECT_EQ(febrero["ahorro_c"], 3271);
}

// The window is today and the six days before it: for 2025-03-10 it opens at 2025-03-04 00:00:00,
// the very moment of D6.
TEST_F(Tablero, SemanaDeSieteDiasConBarrasALaMayor) {
  pagado("HOY1", "taller", 30000, "2025-03-10 08:00:00");
  pagado("HOY2", "taller", 10000, "2025-03-10 18:30:00");
  pagado("D2", "taller", 10000, "2025-03-08 12:00:00");
  pagado("D6", "taller", 5000, "2025-03-04 00:00:00");
  pagado("D7", "taller", 99999, "2025-03-03 23:59:59");  // seven days ago: outside
  pagado("AJ", "otro", 12345, "2025-03-09 12:00:00");
  ejecutar(
      "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, creado) VALUES "
      "('PEND', 'taller', 'qr', 100, 100, 'x', '2025-03-09 00:00:00')");
  auto v = valores("taller", "2025-03-10");
  // Days come oldest first, and a day with no paid charge is left out rather than listed as zero.
  // March 9 has just a pending charge and another business's payment, so it is missing.
  EXPECT_EQ(v["semana"].dump(), R"([["2025-03-04",5000],["2025-03-08",10000],["2025-03-10",40000]])");
}

TEST_F(Tablero, AlturasRedondeadasEnLaPagina) {
  // Heights relative to the largest day: 1/8 is 12.5 %, shown as 13.
  ejecutar("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, estado, pagado_en, creado) "
           "VALUES ('A', 'taller', 'qr', 800, 800, 'x', 'pagado', datetime('" + config::ahora() + "', '-2 days'), ''),"
           "('B', 'taller', 'qr', 100, 100, 'x', 'pagado', datetime('" + config::ahora() + "', '-1 days'), ''),"
           "('C', 'taller', 'qr', 300, 300, 'x', 'pagado', '" + config::ahora() + "', '')");
  // These charges have no rows in pagos and an empty creado, so the bars have to come from the
  // charge's amount and pagado_en. The oldest day is the largest; 300/800 is 37.5 %, shown as 38.
  auto r = pagina("/o/taller");
  EXPECT_EQ(alturas(r.cuerpo), (std::vector<std::string>{"100", "13", "38"}));
}

TEST_F(Tablero, BitacoraDeLasVeinticincoMasRecientes) {
  for (int i = 1; i <= 30; ++i)
    ejecutar("INSERT INTO bitacora (org_id, tipo, mensaje, ts) VALUES ('taller', '" +
             std::string(i % 2 ? "pago" : "cobro") + "', 'línea " + std::to_string(i) + " <b>', '2025-03-10 09:" +
             (i < 10 ? "0" : "") + std::to_string(i) + ":00')");
  // Newer than the other thirty, so it would come first if the log were not limited to the
  // business.
  ejecutar("INSERT INTO bitacora (org_id, tipo, mensaje, ts) VALUES ('otro', 'pago', 'ajena', '2025-03-10 10:00:00')");
  auto v = valores("taller", "2025-03-10");
  ASSERT_EQ(v["bitacora"].size(), 25u);
  EXPECT_EQ(v["bitacora"][0].dump(), R"({"id":30,"ts":"2025-03-10 09:30:00","tipo":"cobro","mensaje":"línea 30 <b>"})");
  EXPECT_EQ(v["bitacora"][24]["id"], 6);

  auto r = pagina("/o/taller").cuerpo;
  // The JSON keeps the message as stored and the page escapes it while drawing, so the b tag shows
  // as text.
  EXPECT_THAT(r, HasSubstr("<li class=\"t-pago\"><time>09:29</time><span>línea 29 &lt;b&gt;</span></li>"));
  EXPECT_THAT(r, Not(HasSubstr("línea 5 ")));
  EXPECT_THAT(r, Not(HasSubstr("ajena")));
  EXPECT_THAT(r, Not(HasSubstr("Aún no hay movimientos")));
}

// The month's figures are kept between visits: they must follow each event
// of the business, and the page around them stays each session's own.
TEST_F(Tablero, CifrasGuardadasSiguenLosEventosYCadaSesion) {
  // One credential serves both visits, since a new one would put another token in the page and
  // break the byte comparison below.
  const auto admin = fixturas::credencial(kSecreto, auth::Rol::Admin);
  const auto dueno = fixturas::credencial(kSecreto, auth::Rol::Dueno, "taller");
  auto antes = pagina_con("/o/taller", admin.cookie);
  EXPECT_EQ(cifras(antes.cuerpo)[0], "$0.00");
  EXPECT_EQ(pagina_con("/o/taller", admin.cookie).cuerpo, antes.cuerpo);

  // A payment is recorded with its line in the business's log, which is
  // announced once written.
  pagado("C1", "taller", 12345, config::ahora());
  // Has to follow the insert: direct SQL announces nothing, and an event sent before it would let
  // a visit in between keep figures without the payment.
  state::registrar_bitacora(*estado_, "taller", "pago", "Pago recibido", std::string("C1"), 12345);
  EXPECT_EQ(cifras(pagina_con("/o/taller", admin.cookie).cuerpo)[0], "$123.45");
  ejecutar("UPDATE orgs SET nombre = 'Taller Norte' WHERE id = 'taller'");
  EXPECT_THAT(pagina_con("/o/taller", admin.cookie).cuerpo, HasSubstr("<title>Tablero · Taller Norte</title>"));

  for (const auto* c : {&admin, &dueno}) {
    auto r = pagina_con("/o/taller", c->cookie).cuerpo;
    EXPECT_THAT(r, HasSubstr("<meta name=\"csrf\" content=\"" + c->csrf + "\">"));
    EXPECT_THAT(r, Not(HasSubstr((c == &admin ? dueno : admin).csrf)));
  }
  // Access is checked on every visit, kept figures or not.
  EXPECT_EQ(pagina_con("/o/otro", dueno.cookie).estado, 403u);
}

// Whatever is kept, each visitor gets, byte for byte, the page drawn from
// the database there and then: first visit or not, before and after events.
TEST_F(Tablero, PaginaConCifrasGuardadasIgualALaDibujadaDeNuevo) {
  const std::string ahora = config::ahora();
  pagado("H1", "taller", 45000, ahora, {"tx-h1", "tx-h2"});
  pagado("M1", "taller", 1999, ahora.substr(0, 8) + "01 00:00:00");
  ejecutar("INSERT INTO cargos (org_id, cliente_id, concepto, monto_c, recargo_c, vence) VALUES "
           "('taller', 1, 'Marzo', 10000, 500, '2025-03-10')");
  state::registrar_bitacora(*estado_, "taller", "cobro", "Cobro <creado> & listo");
  // Two sessions of one role share the drawn page but not their tokens.
  const std::vector<std::string> cookies = {fixturas::credencial(kSecreto, auth::Rol::Admin).cookie,
                                            fixturas::credencial(kSecreto, auth::Rol::Dueno, "taller").cookie,
                                            fixturas::credencial(kSecreto, auth::Rol::Jurado).cookie,
                                            fixturas::credencial(kSecreto, auth::Rol::Admin).cookie};
  const auto guardadas = estado_->cifras;
  // For each cookie, draws the page twice with the store of kept figures and once without it, and
  // wants the same bytes. The first visit may have to fill the store and the second may find it
  // filled; guardadas holds it meanwhile.
  auto comparar = [&](const std::string& cuando) {
    for (const auto& cookie : cookies) {
      estado_->cifras = guardadas;
      auto primera = pagina_con("/o/taller", cookie);
      auto segunda = pagina_con("/o/taller", cookie);
      estado_->cifras = nullptr;
      auto nueva = pagina_con("/o/taller", cookie);
      ASSERT_EQ(nueva.estado, 200u) << cuando;
      EXPECT_EQ(primera.cuerpo, nueva.cuerpo) << cuando;
      EXPECT_EQ(segunda.cuerpo, nueva.cuerpo) << cuando;
    }
    // The store has to be back before the next event is recorded, or that event would have no kept
    // figures to affect.
    estado_->cifras = guardadas;
  };
  comparar("al empezar");
  pagado("H2", "taller", 300, ahora);
  state::registrar_bitacora(*estado_, "taller", "pago", "Pago de $3.00");
  comparar("tras un pago");
  state::registrar_bitacora(*estado_, "otro", "pago", "Pago ajeno");
  comparar("tras un evento de otro negocio");
  // Neither a saved theme nor a renamed business is an event of the log.
  ejecutar(R"(INSERT INTO estilos (org_id, json) VALUES ('taller', '{"base":"papel"}'))");
  comparar("tras guardar un tema");
  ejecutar("UPDATE orgs SET nombre = 'Taller Sur' WHERE id = 'taller'");
  comparar("tras renombrar el negocio");
}

// Payment times compared as ranges (which an index serves) count exactly
// what comparing their first characters counted, at every edge.
TEST_F(Tablero, RangosDeFechaCuentanLoQueSusPrefijos) {
  // Besides the edges of days and months, strings where a range could part from a prefix: 2025-03x
  // sorts after 2025-03-31 23:59:59 yet starts with the month, and 2025-03-10T08:00 sorts after
  // 2025-03-10 23:59:59 yet starts with the day.
  const char* momentos[] = {"2025-03-01 00:00:00", "2025-03-31 23:59:59", "2025-02-28 23:59:59",
                            "2025-04-01 00:00:00", "2025-03",             "2025-03x",
                            "2025-3-05 10:00:00",  "2025-03-10",          "2025-03-10 23:59:59",
                            "2025-03-1",           "2025-03-11 00:00:00", "2025-03-09 23:59:59",
                            "",                    "2025-03-10T08:00"};
  int n = 0;
  for (const char* m : momentos) {
    const std::string id = "R" + std::to_string(n++);
    // n has already moved on, so R0 is 1001 and R13 is 1014. No two amounts match, so swapping one
    // row for another changes the sum.
    pagado(id, "taller", 1000 + n, m);
  }
  // Paid but with no payment time given. Its creado must not be used instead, or the sums would be
  // 700 over.
  ejecutar("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, estado, creado) VALUES "
           "('SIN', 'taller', 'qr', 700, 700, 'x', 'pagado', '2025-03-10')");
  for (const std::string hoy : {"2025-03-10", "2025-03-01", "2025-03-31", "2025-04-01"}) {
    auto v = valores("taller", hoy);
    auto c = estado_->db->tomar();
    SQLite::Statement q(*c,
                        "SELECT "
                        "(SELECT COALESCE(SUM(monto_c), 0) FROM cobros "
                        "  WHERE org_id = ?1 AND estado = 'pagado' AND substr(pagado_en, 1, 10) = ?2), "
                        "(SELECT COALESCE(SUM(monto_c), 0) FROM cobros "
                        "  WHERE org_id = ?1 AND estado = 'pagado' AND substr(pagado_en, 1, 7) = ?3), "
                        "(SELECT COUNT(*) FROM pagos p JOIN cobros c ON c.id = p.cobro_id "
                        "  WHERE c.org_id = ?1 AND substr(p.pagado_en, 1, 7) = ?3)");
    q.bind(1, "taller");
    q.bind(2, hoy);
    q.bind(3, hoy.substr(0, 7));
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(v["k"]["cobrado_hoy"], q.getColumn(0).getInt64()) << hoy;
    EXPECT_EQ(v["k"]["cobrado_mes"], q.getColumn(1).getInt64()) << hoy;
    EXPECT_EQ(v["k"]["pagos_mes"], q.getColumn(2).getInt64()) << hoy;
    // Keeps the comparison from passing on zeros: March has ten payments and April has one.
    EXPECT_GT(v["k"]["pagos_mes"], 0) << hoy;
  }
}

TEST_F(Tablero, NegocioDesconocidoYDuenoAjeno) {
  EXPECT_EQ(pagina("/o/nadie").estado, 404u);
  EXPECT_EQ(pagina("/o/otro", auth::Rol::Dueno, "taller").estado, 403u);
  EXPECT_EQ(pagina("/o/taller", auth::Rol::Dueno, "taller").estado, 200u);
  // Built by hand because the page helpers always add a Cookie header.
  http::Solicitud sin_sesion;
  sin_sesion.ruta = "/o/taller";
  EXPECT_EQ(principal::enrutador(estado_)->despachar(sin_sesion).estado, 303u);
}

}  // namespace
