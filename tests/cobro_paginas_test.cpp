// The charge page, its status and manual reconcile, the customer screen and
// the paid page, called through the program's router.
#include "rutas.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "cobros.hpp"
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

// The config and every credential use this same value, so the sessions signed by `cuenta` are
// accepted by the router under test.
const std::string kSecreto(40, 'k');

using Cuenta = fixturas::Credencial;

// Holds one state per test, two businesses and a clock moved by hand. Tests write rows straight
// into the database and then send requests through the router, which is built at the first request
// so that a test can still swap parts of `estado_` before it.
class CobroPaginas : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops a value inherited from the shell, so the run does not depend on the machine's
    // environment.
    unsetenv("ASSETS_DIR");
    auto cfg = std::make_shared<config::Config>();
    cfg->session_secret = kSecreto;
    cfg->public_url = "http://localhost:8080";
    cfg->assets_dir = "/no/existe";
    cfg->tope_demo_c = 100;
    estado_ = std::make_shared<EstadoApp>(fixturas::estado_app({}, cfg));
    estado_->entorno = web::entorno("/no/existe");
    // The limiter reads `reloj_` through `this` at each call, so adding to the member moves its
    // time without sleeping. The limiter must therefore not be used after the fixture is gone.
    estado_->limites = std::make_shared<state::Limites>([this] { return reloj_; });
    // Nothing useful answers at this address and the key is empty, so a test that forgets to set
    // up a fake cannot reach the real service.
    estado_->pey = pey::nuevo_cliente("http://127.0.0.1:1", "");
    // The angle brackets in the first name make missing HTML escaping show up in the page tests.
    // The two colours differ on purpose: the paid page replaces the first one and keeps the second
    // as it is.
    ejecutar(
        "INSERT INTO orgs (id, nombre, giro, color) VALUES ('taller', 'Taller <Uno>', 'servicios', '#7C5CFF'), "
        "('otro', 'Otro', 'hospital', '#123456')");
  }

  void construir() { enrutador_ = principal::enrutador(estado_); }

  // Runs the text as it is, with no parameters, so callers must quote their own values.
  void ejecutar(const std::string& sql) {
    auto c = estado_->db->tomar();
    c->exec(sql);
  }

  // A charge with the given columns; the rest take their defaults.
  void cobro(const std::string& id, const std::string& org, const std::string& columnas = "",
             const std::string& valores = "") {
    // The extra text is spliced right behind the fixed lists, so both arguments must start with a
    // comma and name the same number of items, as in ", pey_id" with ", 'qr_1'". Canal and amounts
    // are already in the fixed list; a test that needs others changes them with an UPDATE
    // afterwards.
    ejecutar("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, creado" + columnas +
             ") VALUES ('" + id + "', '" + org + "', 'qr', 50000, 50000, 'Afinación', '2025-03-01 10:00:00'" +
             valores + ")");
  }

  // Leave `org` out for roles not tied to one business. Two calls with the same role give separate
  // sessions, which the reconcile limit test relies on.
  static Cuenta cuenta(auth::Rol rol, std::optional<std::string> org = std::nullopt) {
    return fixturas::credencial(kSecreto, rol, std::move(org));
  }

  // A null `cuenta` sends the request with no cookie, as a visitor without a session.
  http::Respuesta pedir(http::Metodo metodo, const std::string& ruta, const Cuenta* cuenta) {
    if (!enrutador_) construir();
    http::Solicitud sol;
    sol.metodo = metodo;
    sol.ruta = ruta;
    if (cuenta) {
      sol.encabezados.emplace_back("Cookie", cuenta->cookie);
      // Only a POST carries the token header. A test of a missing token has to build its own
      // request.
      if (metodo == http::Metodo::Post) sol.encabezados.emplace_back("x-csrf", cuenta->csrf);
    }
    return enrutador_->despachar(sol);
  }
  http::Respuesta get(const std::string& ruta, const Cuenta& c) { return pedir(http::Metodo::Get, ruta, &c); }
  http::Respuesta post(const std::string& ruta, const Cuenta& c) { return pedir(http::Metodo::Post, ruta, &c); }

  std::shared_ptr<EstadoApp> estado_;
  std::shared_ptr<const http::Enrutador> enrutador_;
  // Seconds, starting at an arbitrary fixed moment. Only the limiter is given this clock; the
  // charge dates in the rows are independent of it.
  std::int64_t reloj_ = 1'700'000'000;
  const Cuenta admin_ = cuenta(auth::Rol::Admin);
};

// The receipt number `n` of the business "taller".
std::string folio(int n) {
  // Pads to six digits: 1 gives "000001" after the prefix. `n` must have at most six digits, since
  // the subtraction is unsigned and would wrap to a huge length.
  std::string digitos = std::to_string(n);
  return facturas::prefijo_folio("taller") + "-" + std::string(6 - digitos.size(), '0') + digitos;
}

// Comparing whole bodies against this proves that a foreign charge and a missing one cannot be
// told apart.
std::string no_encontrado() { return web::respuesta_error(web::ErrorWeb::no_encontrado()).cuerpo; }

TEST_F(CobroPaginas, EstadoAntesYDespuesDelPago) {
  cobro("C1", "taller", ", pey_id", ", 'qr_1'");
  auto antes = get("/o/taller/cobros/C1/estado", admin_);
  EXPECT_EQ(antes.estado, 200u);
  EXPECT_EQ(antes.encabezado("content-type"), "application/json");
  // Compared as exact text, so the key order counts, and the unpaid fields must be present as null
  // rather than left out.
  EXPECT_EQ(antes.cuerpo, R"({"estado":"pendiente","folio":null,"pagado_en":null})");

  cobros::AvisoPago aviso;
  // Same id as the row's `pey_id`; this is what ties the notice to charge C1.
  aviso.pey_id = "qr_1";
  aviso.canal = "qr";
  aviso.transaction_id = "tx_1";
  aviso.monto_c = 50000;
  // The instant is 16:00:00 UTC, six hours ahead of the local time that the status must report.
  aviso.fecha_pago = 1'740'844'800;  // 2025-03-01 10:00:00 in Mexico City
  auto r = cobros::marcar_pagado(*estado_, aviso, "webhook");
  // Two checks: the call did not fail, and the bool inside it is true. Both are asserts because
  // the second status request means nothing without a recorded payment.
  ASSERT_TRUE(r.ok()) << r.error().mensaje;
  ASSERT_TRUE(*r);

  auto despues = get("/o/taller/cobros/C1/estado", admin_);
  EXPECT_EQ(despues.estado, 200u);
  EXPECT_EQ(despues.cuerpo, R"({"estado":"pagado","folio":")" + folio(1) + R"(","pagado_en":"2025-03-01 10:00:00"})");
}

TEST_F(CobroPaginas, ElFolioEsElDelComprobanteMasReciente) {
  // Marked as paid by SQL, without `marcar_pagado`, so no receipt exists yet. This is the state in
  // which the page says the receipt is being issued.
  cobro("C1", "taller", ", estado, pagado_en", ", 'pagado', '2025-03-01 10:00:00'");
  auto sin_folio = get("/o/taller/cobros/C1/estado", admin_);
  EXPECT_EQ(sin_folio.cuerpo, R"({"estado":"pagado","folio":null,"pagado_en":"2025-03-01 10:00:00"})");
  EXPECT_THAT(get("/o/taller/cobros/C1", admin_).cuerpo, HasSubstr("Emitiendo comprobante…"));

  // The higher number goes in first. Expecting 000003 shows that the latest inserted receipt wins,
  // not the one with the greatest folio.
  ejecutar(
      "INSERT INTO facturas (org_id, folio, cobro_id, concepto, monto_c) VALUES "
      "('taller', 'TAL-000007', 'C1', 'x', 1), ('taller', 'TAL-000003', 'C1', 'x', 1)");
  EXPECT_THAT(get("/o/taller/cobros/C1/estado", admin_).cuerpo, HasSubstr(R"("folio":"TAL-000003")"));
  auto pagina = get("/o/taller/cobros/C1", admin_).cuerpo;
  EXPECT_THAT(pagina, HasSubstr(R"(Comprobante <a href="/o/taller/facturas/TAL-000003.pdf">TAL-000003</a> emitido)"));
  EXPECT_THAT(pagina, Not(HasSubstr("Emitiendo comprobante…")));
}

TEST_F(CobroPaginas, UnCobroAjenoEsComoUnoQueNoExiste) {
  cobro("AJENO", "otro");
  const auto duenio = cuenta(auth::Rol::Dueno, "taller");
  // Two accounts, two ids and three routes make twelve requests, all with the same answer. The
  // admin may see both businesses, so its 404 comes from the charge not matching the business in
  // the path, not from a lack of permission.
  for (const Cuenta* c : {&admin_, &duenio}) {
    for (const std::string id : {"AJENO", "NO-EXISTE"}) {
      for (auto [metodo, ruta] : std::vector<std::pair<http::Metodo, std::string>>{
               {http::Metodo::Get, "/o/taller/cobros/" + id},
               {http::Metodo::Get, "/o/taller/cobros/" + id + "/estado"},
               {http::Metodo::Post, "/o/taller/cobros/" + id + "/conciliar"},
           }) {
        auto r = pedir(metodo, ruta, c);
        EXPECT_EQ(r.estado, 404u) << ruta;
        EXPECT_EQ(r.cuerpo, no_encontrado()) << ruta;
        EXPECT_EQ(r.encabezado("content-type"), "text/html; charset=utf-8") << ruta;
      }
    }
  }
  // The status and reconcile routes do not load the business: an unknown
  // business still answers the same 404.
  EXPECT_EQ(get("/o/nadie/cobros/AJENO/estado", admin_).estado, 404u);
  // The page itself 404s on an unknown business before looking at the charge.
  EXPECT_EQ(get("/o/nadie/cobros/AJENO", admin_).estado, 404u);
  // An owner is kept out of another business by the guard.
  EXPECT_EQ(get("/o/otro/cobros/AJENO", duenio).estado, 403u);
  // The same row answers 200 under its own business, which shows that the 404s above are due to
  // the path and not to a bad row.
  EXPECT_EQ(get("/o/otro/cobros/AJENO/estado", admin_).estado, 200u);
}

TEST_F(CobroPaginas, SinSesionVaAlLoginYSinTokenSeRechaza) {
  cobro("C1", "taller");
  for (const std::string ruta : {"/o/taller/cobros/C1", "/o/taller/cobros/C1/estado", "/pantalla/C1"}) {
    auto r = pedir(http::Metodo::Get, ruta, nullptr);
    EXPECT_EQ(r.estado, 303u) << ruta;
    EXPECT_THAT(r.encabezado("location"), HasSubstr("/entrar?siguiente=")) << ruta;
  }
  // Built by hand because `pedir` adds the token to each POST that has an account. The session is
  // valid here, so only the missing header can cause the 403.
  http::Solicitud sin_token;
  sin_token.metodo = http::Metodo::Post;
  sin_token.ruta = "/o/taller/cobros/C1/conciliar";
  sin_token.encabezados.emplace_back("Cookie", std::string(auth::kNombreCookie) + "=" + admin_.token);
  // The direct dispatch below skips `pedir`, which would otherwise build the router on demand.
  construir();
  auto r = enrutador_->despachar(sin_token);
  EXPECT_EQ(r.estado, 403u);
  EXPECT_EQ(r.cuerpo, "Solicitud rechazada (CSRF)");
}

TEST_F(CobroPaginas, TreintaConciliacionesPorMinutoYSesion) {
  // No Pey id: each reconcile answers 0 without asking Pey.
  for (int i = 0; i < 31; ++i) cobro("K" + std::to_string(i), "taller");
  // Each request goes to a different charge, so the limit reached afterwards can only belong to
  // the session. The clock stands still, and all thirty fall in the same second.
  for (int i = 0; i < 30; ++i) {
    auto r = post("/o/taller/cobros/K" + std::to_string(i) + "/conciliar", admin_);
    ASSERT_EQ(r.estado, 200u);
    ASSERT_EQ(r.cuerpo, R"({"nuevos":0,"ok":true})") << i;
  }
  // At 59 seconds the thirty requests still count, so the next one is refused. The refusal is a
  // 200 with "ok" false, not an HTTP error.
  reloj_ += 59;
  auto refusada = post("/o/taller/cobros/K30/conciliar", admin_);
  EXPECT_EQ(refusada.estado, 200u);
  EXPECT_EQ(refusada.cuerpo, R"({"error":"Espera unos segundos","ok":false})");

  // Another session has its own count.
  const auto otra = cuenta(auth::Rol::Admin);
  EXPECT_EQ(post("/o/taller/cobros/K30/conciliar", otra).cuerpo, R"({"nuevos":0,"ok":true})");

  // A foreign charge is 404 before it counts.
  cobro("AJENO", "otro");
  // `admin_` is still over its limit at this point. If the limit were checked before the charge,
  // this would return the waiting message instead of 404.
  EXPECT_EQ(post("/o/taller/cobros/AJENO/conciliar", admin_).estado, 404u);

  // Completes the 60 seconds, after which the same session may reconcile again.
  reloj_ += 1;
  EXPECT_EQ(post("/o/taller/cobros/K30/conciliar", admin_).cuerpo, R"({"nuevos":0,"ok":true})");
}

TEST_F(CobroPaginas, UnaFallaDePeySeMuestraComoError) {
  // A Pey id but no API key: the client refuses without sending anything.
  cobro("C1", "taller", ", pey_id", ", 'qr_1'");
  auto r = post("/o/taller/cobros/C1/conciliar", admin_);
  EXPECT_EQ(r.estado, 200u);
  auto j = nlohmann::json::parse(r.cuerpo);
  // Only "ok" and "error" may be present: a failed query must not report a count in "nuevos". The
  // message is checked just for not being empty, since its wording belongs to the client.
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j["ok"], false);
  EXPECT_FALSE(j["error"].get<std::string>().empty());
  // A charge in error is not asked about.
  cobro("C2", "taller", ", pey_id, estado", ", 'qr_2', 'error'");
  // C2 has a Pey id and the same client without a key, so asking would fail as C1 did. The "ok"
  // answer proves that its state stopped the query.
  EXPECT_EQ(post("/o/taller/cobros/C2/conciliar", admin_).cuerpo, R"({"nuevos":0,"ok":true})");
}

TEST_F(CobroPaginas, PaginaDelCobroSegunCanalYEstado) {
  cobro("QR", "taller", ", pey_id, qr_string", ", 'qr_1', 'https://codi/qr'");
  auto qr = get("/o/taller/cobros/QR", admin_);
  ASSERT_EQ(qr.estado, 200u);
  EXPECT_THAT(qr.cuerpo, HasSubstr("<title>Cobro Afinación · Taller &lt;Uno&gt;</title>"));
  EXPECT_THAT(qr.cuerpo, HasSubstr("Escanea con la app de tu banco (CoDi)"));
  EXPECT_THAT(qr.cuerpo, HasSubstr("<svg xmlns"));
  EXPECT_THAT(qr.cuerpo, HasSubstr("Esperando el pago… pey nos avisará al instante"));
  EXPECT_THAT(qr.cuerpo, HasSubstr("href=\"/pantalla/QR\""));
  EXPECT_THAT(qr.cuerpo, HasSubstr("↻ Consultar a pey ahora"));
  // No payments recorded, so the whole section is left out instead of showing an empty table.
  EXPECT_THAT(qr.cuerpo, Not(HasSubstr("Pagos recibidos")));
  EXPECT_THAT(qr.cuerpo, HasSubstr("data-cobro=\"QR\" data-estado=\"pendiente\""));

  // The brackets in the stored message check that it is escaped. An errored charge offers no code,
  // no customer screen and no reconcile button.
  cobro("ERR", "taller", ", estado, error", ", 'error', 'pey no respondió <a tiempo>'");
  auto err = get("/o/taller/cobros/ERR", admin_).cuerpo;
  EXPECT_THAT(err, HasSubstr("pey no respondió &lt;a tiempo&gt;"));
  EXPECT_THAT(err, Not(HasSubstr("<svg xmlns")));
  EXPECT_THAT(err, Not(HasSubstr("/pantalla/ERR")));
  EXPECT_THAT(err, Not(HasSubstr("Consultar a pey ahora")));

  cobro("PN", "taller", ", telefono, codi_folio", ", '5512345678', '98765432109876543210'");
  ejecutar("UPDATE cobros SET canal = 'pn' WHERE id = 'PN'");
  auto pn = get("/o/taller/cobros/PN", admin_).cuerpo;
  EXPECT_THAT(pn, HasSubstr("Cel. ******5678 · folio CoDi 98765432109876543210"));
  // Only the last four digits may leave the server, so the full number must not appear anywhere in
  // the page, attributes included.
  EXPECT_THAT(pn, Not(HasSubstr("5512345678")));
  EXPECT_THAT(pn, Not(HasSubstr("/pantalla/PN")));

  cobro("LIBRE", "taller");
  // An amount of zero means that the payer types it, so the page shows text in place of a price.
  ejecutar("UPDATE cobros SET monto_c = 0, monto_cobrado_c = 0 WHERE id = 'LIBRE'");
  auto libre = get("/o/taller/cobros/LIBRE", admin_).cuerpo;
  EXPECT_THAT(libre, HasSubstr("Monto libre"));
  EXPECT_THAT(libre, HasSubstr("lo escribe quien paga"));

  cobro("DEMO", "taller");
  // Asked 50000 and charged 100, in cents, so the page shows $500.00 and $1.00. The difference
  // between the two is what brings up the demo mark.
  ejecutar("UPDATE cobros SET monto_cobrado_c = 100 WHERE id = 'DEMO'");
  auto demo = get("/o/taller/cobros/DEMO", admin_).cuerpo;
  EXPECT_THAT(demo, HasSubstr("$500.00"));
  EXPECT_THAT(demo, HasSubstr("$1.00 <span class=\"chip aviso\">modo demo</span>"));
}

TEST_F(CobroPaginas, CobroPagadoConSusPagos) {
  cobro("C1", "taller", ", estado, pagado_en, origen_tipo", ", 'pagado', '2025-03-01 10:05:00', 'multipago'");
  // The earlier payment has the later id in the alphabet, so sorting by transaction id would give
  // the opposite order. The two add up to the 50000 of the charge.
  ejecutar(
      "INSERT INTO pagos (cobro_id, transaction_id, monto_c, fuente, pagado_en) VALUES "
      "('C1', 'tx_b', 20000, 'webhook', '2025-03-01 10:05:00'), "
      "('C1', 'tx_a', 30000, 'conciliacion', '2025-03-01 10:07:00')");
  auto r = get("/o/taller/cobros/C1", admin_).cuerpo;
  EXPECT_THAT(r, HasSubstr("class=\"tarjeta cobro-tarjeta es-pagado\""));
  EXPECT_THAT(r, HasSubstr("Pagos recibidos"));
  auto b = r.find("tx_b"), a = r.find("tx_a");
  // `npos` is the largest possible position, so without these asserts a missing second id would
  // pass the comparison below.
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(b, a);  // oldest first
  EXPECT_THAT(r, HasSubstr("webhook firmado</td><td class=\"num\">$200.00"));
  EXPECT_THAT(r, HasSubstr("conciliación</td><td class=\"num\">$300.00"));
  EXPECT_THAT(r, HasSubstr("01/03/2025 10:05"));
  EXPECT_THAT(r, HasSubstr("QR multipago"));
  EXPECT_THAT(r, Not(HasSubstr("Consultar a pey ahora")));
}

TEST_F(CobroPaginas, EnlacesDePagoSoloHttpYEscapados) {
  // `es_enlace` tells whether the address may become an href. The upper-case scheme must count as
  // http, and the last case is a valid https link whose quotes try to open a new attribute.
  struct Caso {
    std::string url;
    bool es_enlace;
  } casos[] = {
      {"https://pey.test/p/1?a=1&b=2", true},
      {"HTTP://pey.test/p/2", true},
      {"javascript:alert(1)", false},
      {"data:text/html,hola", false},
      {"https://x\" onmouseover=\"alert(1)", true},
  };
  int n = 0;
  for (const auto& caso : casos) {
    const std::string id = "L" + std::to_string(n++);
    cobro(id, "taller", ", link_url", ", '" + caso.url + "'");
    ejecutar("UPDATE cobros SET canal = 'link' WHERE id = '" + id + "'");
    auto r = get("/o/taller/cobros/" + id, admin_).cuerpo;
    // Escaped with the template engine's own function, so that the search matches what the page
    // prints. The text must appear in every case, but as an href only when the scheme is allowed.
    const std::string escapado = jinja::escapar(caso.url);
    EXPECT_THAT(r, HasSubstr(escapado)) << caso.url;
    EXPECT_EQ(r.find("href=\"" + escapado + "\"") != std::string::npos, caso.es_enlace) << caso.url;
    EXPECT_THAT(r, Not(HasSubstr("href=\"javascript:")));
    EXPECT_THAT(r, Not(HasSubstr("href=\"data:")));
    EXPECT_THAT(r, Not(HasSubstr("\" onmouseover=\"")));
    EXPECT_THAT(r, HasSubstr("Enlace de pago de pey"));
    EXPECT_THAT(r, HasSubstr("Copiar enlace"));
  }
  // The WhatsApp text carries the business, the concept and the link, encoded.
  auto r = get("/o/taller/cobros/L0", admin_).cuerpo;
  // The raw values are percent-encoded, not their HTML-escaped form: the ampersand of the link
  // becomes %26, and "<Uno>" becomes %3CUno%3E.
  EXPECT_THAT(r, HasSubstr("https://wa.me/?text=Hola%2C%20aqu%C3%AD%20tu%20enlace%20de%20pago%20de%20Taller%20%3CUno%3E%20"
                           "%28Afinaci%C3%B3n%29%3A%20https%3A%2F%2Fpey.test%2Fp%2F1%3Fa%3D1%26b%3D2"));
}

TEST_F(CobroPaginas, PantallaDelCliente) {
  // The path of this screen names no business, so the page has to take it, and the right to see
  // it, from the charge itself.
  cobro("C1", "otro", ", qr_string", ", 'codi-payload'");
  auto r = get("/pantalla/C1", admin_);
  ASSERT_EQ(r.estado, 200u);
  EXPECT_THAT(r.cuerpo, HasSubstr("<title>Paga con CoDi · Otro</title>"));
  EXPECT_THAT(r.cuerpo, HasSubstr("pantalla-completa silencio"));
  EXPECT_THAT(r.cuerpo, HasSubstr("data-org=\"otro\""));
  EXPECT_THAT(r.cuerpo, HasSubstr("class=\"pantalla\" id=\"pantalla\" data-cobro=\"C1\" data-estado=\"pendiente\""));
  EXPECT_THAT(r.cuerpo, HasSubstr("aria-label=\"Código QR CoDi para pagar\"><?xml"));
  EXPECT_THAT(r.cuerpo, HasSubstr("$500.00"));
  EXPECT_THAT(r.cuerpo, HasSubstr("Esperando tu pago"));

  // An owner sees only its own business's charges; another one's is 404.
  EXPECT_EQ(get("/pantalla/C1", cuenta(auth::Rol::Dueno, "otro")).estado, 200u);
  auto ajena = get("/pantalla/C1", cuenta(auth::Rol::Dueno, "taller"));
  EXPECT_EQ(ajena.estado, 404u);
  EXPECT_EQ(ajena.cuerpo, no_encontrado());
  EXPECT_EQ(get("/pantalla/NADA", admin_).estado, 404u);
  EXPECT_EQ(get("/pantalla/C1", cuenta(auth::Rol::Jurado)).estado, 200u);

  // Paid and free amount: opens on the seal, "Monto libre", total "Pagado".
  cobro("C2", "otro", ", estado", ", 'pagado'");
  // `monto_c` stays at 50000, so the free-amount text on this screen must come from
  // `monto_cobrado_c` alone.
  ejecutar("UPDATE cobros SET monto_cobrado_c = 0 WHERE id = 'C2'");
  auto pagado = get("/pantalla/C2", admin_).cuerpo;
  EXPECT_THAT(pagado, HasSubstr("class=\"pantalla es-pagado\""));
  EXPECT_THAT(pagado, HasSubstr("Monto libre"));
  EXPECT_THAT(pagado, HasSubstr("<dt>Total</dt><dd class=\"num\">Pagado</dd>"));
  EXPECT_THAT(pagado, HasSubstr("Otro · Comprobante CoDi"));

  // A charge Pey never created has no code to scan: the screen says so.
  cobro("C3", "otro", ", estado, error", ", 'error', 'El servidor no tiene configurada la llave de pey.'");
  auto error = get("/pantalla/C3", admin_).cuerpo;
  EXPECT_THAT(error, HasSubstr("data-estado=\"error\""));
  EXPECT_THAT(error, HasSubstr("No se pudo crear este cobro"));
  // The waiting, scanning and paid texts must all be missing from the HTML itself, not merely
  // hidden by style.
  for (const char* ausente : {"pantalla-qr", "Escanea y autoriza", "Esperando tu pago", "Pago recibido"})
    EXPECT_THAT(error, Not(HasSubstr(ausente))) << ausente;
}

TEST_F(CobroPaginas, PaginaPublicaDePagado) {
  cobro("C1", "taller");
  cobro("C2", "taller", ", estado", ", 'pagado'");
  cobro("C3", "otro", ", estado", ", 'error'");
  // Sent without a session: whoever has paid has no account here, so the page must not redirect to
  // the login.
  auto pendiente = pedir(http::Metodo::Get, "/pagado/C1", nullptr);
  ASSERT_EQ(pendiente.estado, 200u);
  EXPECT_THAT(pendiente.cuerpo, HasSubstr("<title>Pago recibido · Taller &lt;Uno&gt;</title>"));
  EXPECT_THAT(pendiente.cuerpo, HasSubstr("Confirmando con tu banco…"));
  EXPECT_THAT(pendiente.cuerpo,
              HasSubstr("Tu pago para <strong>Taller &lt;Uno&gt;</strong> por <em>Afinación</em> se está confirmando "
                        "con tu banco vía CoDi."));
  // The schema's default colour shows as its newer counterpart.
  EXPECT_THAT(pendiente.cuerpo, HasSubstr("--acento: #9A6BFF"));

  auto pagado = pedir(http::Metodo::Get, "/pagado/C2", nullptr).cuerpo;
  EXPECT_THAT(pagado, HasSubstr("✓ PAGADO"));
  EXPECT_THAT(pagado, HasSubstr("por <em>Afinación</em> ya está confirmado."));
  EXPECT_THAT(pagado, Not(HasSubstr("Confirmando con tu banco")));

  // A charge that was never created neither waits for the bank nor thanks.
  auto error = pedir(http::Metodo::Get, "/pagado/C3", nullptr).cuerpo;
  EXPECT_THAT(error, HasSubstr("<title>Cobro no creado · Otro</title>"));
  EXPECT_THAT(error, HasSubstr("<h1>No se pudo crear este cobro</h1>"));
  EXPECT_THAT(error, Not(HasSubstr("Pago recibido")));
  EXPECT_THAT(error, Not(HasSubstr("Confirmando con tu banco")));
  EXPECT_THAT(error, Not(HasSubstr("¡Gracias!")));
  EXPECT_THAT(error, HasSubstr("--acento: #123456"));

  // An unknown id gives 404 even to a visitor without a session, where the private routes would
  // redirect with 303.
  EXPECT_EQ(pedir(http::Metodo::Get, "/pagado/NADA", nullptr).estado, 404u);
}

// ---- Against the fake Pey ----

TEST_F(CobroPaginas, ConciliarManualEncuentraElPagoUnaSolaVez) {
  fixturas::PeyFalso falso("llave-prueba");
  // Replaces the unreachable client from `SetUp`, with the same key that the fake was given. It is
  // done before the first request, while the router is still unbuilt.
  estado_->pey = pey::nuevo_cliente(falso.url(), "llave-prueba");

  pey::CobroPey pedido;
  pedido.monto_c = 50000;
  pedido.concepto = "Afinación";
  pedido.num_ref = "1";
  // The charge must exist in the fake first, because its id is what the row stores and what the
  // reconcile asks about.
  auto qr = pey::crear_qr(*estado_->pey, pedido);
  ASSERT_TRUE(qr.ok());
  const std::string id = "QRFALSO";
  cobro(id, "taller", ", pey_id", ", '" + qr->id + "'");
  const std::string base = "/o/taller/cobros/" + id;

  // Pey knows the charge but nobody has paid it, so the query succeeds with nothing new.
  EXPECT_EQ(post(base + "/conciliar", admin_).cuerpo, R"({"nuevos":0,"ok":true})");

  auto pago = falso.control("/_control/pagar", {{"id", qr->id}});
  ASSERT_EQ(pago["ok"], true) << pago.dump();

  // The first reconcile after the payment records it. The second sees the same payment again and
  // must count 0, or one payment would be stored twice.
  EXPECT_EQ(post(base + "/conciliar", admin_).cuerpo, R"({"nuevos":1,"ok":true})");
  EXPECT_EQ(post(base + "/conciliar", admin_).cuerpo, R"({"nuevos":0,"ok":true})");

  auto estado = nlohmann::json::parse(get(base + "/estado", admin_).cuerpo);
  EXPECT_EQ(estado["estado"], "pagado");
  // The status shows the latest receipt, so a second one issued by the repeated reconcile would
  // appear here as number 2.
  EXPECT_EQ(estado["folio"], folio(1));
  // The fake sets the time of payment, so only its type can be checked.
  EXPECT_TRUE(estado["pagado_en"].is_string());

  auto pagina = get(base, admin_).cuerpo;
  EXPECT_THAT(pagina, HasSubstr("es-pagado"));
  EXPECT_THAT(pagina, HasSubstr("conciliación</td><td class=\"num\">$500.00"));
  EXPECT_THAT(pagina, HasSubstr("/o/taller/facturas/" + folio(1) + ".pdf"));
}

}  // namespace
