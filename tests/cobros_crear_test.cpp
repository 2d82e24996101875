// Charge creation through POST /o/{org}/cobros on the real server, with the
// fake Pey behind it: what is stored, what reaches Pey, what is refused.
#include "cobros.hpp"

#include <array>
#include <chrono>
#include <future>
#include <limits>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rutas.hpp"
#include "tests/cobros_prueba.hpp"
#include "ulid.hpp"

namespace {

using json = nlohmann::json;
using pruebas_cobros::Banco;
using pruebas_cobros::credencial;
using pruebas_cobros::duracion_get;
using pruebas_cobros::mas_rapida_de_tres;
using ::testing::StartsWith;

// Refusals by the business rules also come back as 200 with "ok" false, so both outcomes pass
// through here. The status and type checks do not stop the test, and the non-throwing parse yields
// a discarded value on bad JSON, so the caller's own comparisons still run and fail.
json leer(const prueba::RespuestaHttp& r) {
  EXPECT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(r.encabezado("content-type"), "application/json");
  return json::parse(r.cuerpo, nullptr, false);
}

// ---- Pieces without a server ----

TEST(Ulid, FormaYOrdenPorTiempo) {
  // A ULID is 48 bits of time followed by 80 random bits, hence the ten bytes. Twenty-six base-32
  // characters hold 130 bits for 128 of data, so the first character cannot exceed 7: all ones
  // gives a 7 followed by Zs, not 26 Zs.
  std::array<unsigned char, 10> ceros{}, unos{};
  unos.fill(0xFF);
  EXPECT_EQ(ulid::codificar(0, ceros), "00000000000000000000000000");
  EXPECT_EQ(ulid::codificar(0xFFFFFFFFFFFFull, unos), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  // 1469918176385 ms is 01ARYZ6S41 in every ULID implementation.
  EXPECT_THAT(ulid::codificar(1469918176385ull, ceros), StartsWith("01ARYZ6S41"));

  std::string a = ulid::nuevo(), b = ulid::nuevo();
  EXPECT_TRUE(ulid::valido(a)) << a;
  EXPECT_NE(a, b);
  // A leading 8 would need a 129th bit, so this is refused although its characters all belong to
  // the alphabet.
  EXPECT_FALSE(ulid::valido("8ZZZZZZZZZZZZZZZZZZZZZZZZZ"));
  EXPECT_FALSE(ulid::valido("01arYZ6S41000000000000000I"));
}

TEST(ValidarCelular, DiezDigitosOElMensaje) {
  EXPECT_EQ(cobros::validar_celular(std::string("5512345678")).valor(), "5512345678");
  // A missing number takes the same path as a malformed one and gets the same message. The check
  // on ok() must be fatal, because the next line reads the error.
  auto no = cobros::validar_celular(std::nullopt);
  ASSERT_FALSE(no.ok());
  EXPECT_EQ(no.error(), "El celular debe tener 10 dígitos");
}

// ---- Over HTTP ----

class CrearCobro : public ::testing::Test {
 protected:
  // One server and one database serve all the tests of this fixture, and charge rows pile up from
  // one test to the next. Tests therefore compare counts with one taken beforehand, or look a row
  // up by id, instead of expecting absolute totals.
  static void SetUpTestSuite() {
    banco = new Banco();
    banco->agregar_org("demo", "Consultorio Demo", true);
    banco->agregar_org("real", "Farmacia Real", false, "servicios", "cta_77", "ACTIVE");
    // Amounts are in cents. Receivable 9012 belongs to "real" and asks $1,000,000.00; 9013 and
    // 9014 belong to "demo" and ask $5,200.00 and $1,000.00 plus a $100.00 surcharge. The origin
    // tests depend on these owners and sums, so changing a row here changes what they prove.
    banco->ejecutar(
        "INSERT INTO clientes (id, org_id, nombre) VALUES (9007, 'real', 'Ana'), (9008, 'demo', 'Luis');"
        "INSERT INTO cargos (id, org_id, cliente_id, concepto, monto_c, vence) VALUES "
        "(9012, 'real', 9007, 'Mensualidad', 100000000, '2026-01-10'), "
        "(9013, 'demo', 9008, 'Cuenta de hospital', 520000, '2026-01-10');"
        "INSERT INTO cargos (id, org_id, cliente_id, concepto, monto_c, recargo_c, vence) VALUES "
        "(9014, 'demo', 9008, 'Colegiatura vencida', 100000, 10000, '2026-01-10')");
  }
  static void TearDownTestSuite() {
    delete banco;
    banco = nullptr;
  }
  // Only the fake's request log is emptied, not the database. That is what lets a test read
  // solicitudes()[0] as its own first call and expect an exact number of calls.
  void SetUp() override { banco->pey().limpiar(); }

  // A fresh session per call keeps the per-session hourly limit out of the way.
  json cobrar(const std::string& org, const json& cuerpo) {
    return leer(banco->post_json(credencial(), "/o/" + org + "/cobros", cuerpo.dump()));
  }

  // Static because the suite's set-up and tear-down run without a fixture object. It is valid only
  // between those two calls.
  static Banco* banco;
};
Banco* CrearCobro::banco = nullptr;

TEST_F(CrearCobro, QrEnNegocioDemoGuardaElMontoRealYEnviaElTope) {
  // Must be read before the charge is made: the reference number expected below is one more than
  // the rows already in the table, counted across businesses.
  auto antes = banco->cuantos_cobros();
  auto r = cobrar("demo", {{"canal", "qr"}, {"monto_c", 15000}, {"concepto", "  Consulta general "}});
  ASSERT_EQ(r["ok"], true) << r;
  std::string id = r["id"];
  EXPECT_TRUE(ulid::valido(id)) << id;
  // Comparing whole dumps also catches a member that should not be there. Member order does not
  // matter on either side, since nlohmann::json keeps object keys sorted.
  EXPECT_EQ(r.dump(), json({{"canal", "qr"}, {"id", id}, {"link", ""}, {"ok", true},
                             {"url", "/o/demo/cobros/" + id}})
                          .dump());

  auto fila = banco->cobro(id);
  EXPECT_EQ(fila["monto_c"], 15000);
  // In demo mode two amounts are kept: the 15000 cents that were asked for, and the single cent
  // that Pey is told to collect, which goes out as 0.01.
  EXPECT_EQ(fila["monto_cobrado_c"], 1);
  EXPECT_EQ(fila["concepto"], "Consulta general");
  EXPECT_EQ(fila["estado"], "pendiente");
  EXPECT_EQ(fila["origen_tipo"], "caja");
  EXPECT_EQ(fila["origen_id"], nullptr);
  EXPECT_EQ(fila["cliente_id"], nullptr);
  EXPECT_EQ(fila["telefono"], "");
  EXPECT_EQ(fila["error"], "");
  EXPECT_EQ(fila["num_ref"], std::to_string(antes + 1));
  EXPECT_THAT(fila["pey_id"].get<std::string>(), StartsWith("qr_"));
  EXPECT_THAT(fila["qr_string"].get<std::string>(), StartsWith("PEYFALSO|"));
  EXPECT_EQ(fila["link_url"], "");

  auto pedidos = banco->pey().solicitudes();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["ruta"], "/codi/qr");
  EXPECT_EQ(pedidos[0]["autorizacion"], "Bearer " + pruebas_cobros::kLlave);
  // Members in byte order; the demo cap sends one cent; an empty origin stays empty in the metadata.
  EXPECT_EQ(pedidos[0]["cuerpo"], R"({"amount":0.01,"concept":"Consulta general","expiration":0,)"
                                  R"("metadata":{"brenvoli_cobro":")" + id +
                                      R"(","org":"demo","origen":""},"numRef":")" + std::to_string(antes + 1) +
                                      R"("})");

  auto b = banco->base();
  SQLite::Statement q(b, "SELECT tipo, mensaje FROM bitacora WHERE org_id = 'demo' ORDER BY id DESC LIMIT 1");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "cobro");
  // The log line shows the amount asked for, 15000 cents as $150.00, and not the capped cent.
  EXPECT_EQ(q.getColumn(1).getString(), "Cobro por QR CoDi creado: $150.00 · Consulta general");
}

TEST_F(CrearCobro, NegocioRealConCuentaActivaSinTopeConVigenciaYOrigen) {
  // 100000000 cents is the highest amount accepted, and exactly what receivable 9012 asks, so this
  // passes both limits at their edge. The phone is sent on purpose, to see it dropped for a QR.
  auto r = cobrar("real", {{"canal", "qr"}, {"monto_c", 100000000}, {"concepto", " \t "}, {"telefono", "5512345678"},
                           {"cliente_id", 7}, {"origen_tipo", "cargo"}, {"origen_id", 9012}});
  ASSERT_EQ(r["ok"], true) << r;
  auto fila = banco->cobro(r["id"]);
  EXPECT_EQ(fila["monto_cobrado_c"], 100000000);
  EXPECT_EQ(fila["concepto"], "Farmacia Real");  // blank concept: the business's name
  EXPECT_EQ(fila["telefono"], "");                // only pn keeps a phone
  // The customer is stored as the body gave it, even though receivable 9012 belongs to customer
  // 9007.
  EXPECT_EQ(fila["cliente_id"], 7);
  EXPECT_EQ(fila["origen_tipo"], "cargo");
  EXPECT_EQ(fila["origen_id"], 9012);

  // The log is not cleared between the two charges of this test, so index 0 is this one and index
  // 1, further down, is the free-amount QR. Cents become pesos on the way out: 100000000 is sent
  // as 1000000.0.
  auto cuerpo = json::parse(banco->pey().solicitudes()[0]["cuerpo"].get<std::string>());
  EXPECT_EQ(cuerpo["amount"], 1000000.0);
  EXPECT_EQ(cuerpo["bankAccountId"], "cta_77");
  EXPECT_EQ(cuerpo["concept"], "Farmacia Real");
  EXPECT_EQ(cuerpo["metadata"]["origen"], "cargo");

  // A free-amount QR: nothing capped, 0.0 sent, even in demo mode.
  r = cobrar("demo", {{"canal", "qr"}, {"monto_c", 0}, {"concepto", "Propinas"}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(banco->cobro(r["id"])["monto_cobrado_c"], 0);
  EXPECT_EQ(json::parse(banco->pey().solicitudes()[1]["cuerpo"].get<std::string>())["amount"], 0.0);
}

TEST_F(CrearCobro, NotificacionNormalizaElCelularYPideSeisMinutos) {
  auto r = cobrar("demo", {{"canal", "pn"}, {"monto_c", 2500}, {"concepto", "Receta"}, {"telefono", "+52 55 1234 5678"}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["canal"], "pn");
  EXPECT_EQ(r["link"], "");
  auto fila = banco->cobro(r["id"]);
  // The +52 prefix and the spaces are removed before storing, and the same ten digits go to Pey.
  // Another twelve-digit number, 445512345678, is refused in the rejected-input test, so the last
  // ten digits are not simply taken.
  EXPECT_EQ(fila["telefono"], "5512345678");
  EXPECT_THAT(fila["pey_id"].get<std::string>(), StartsWith("tx_"));
  EXPECT_EQ(fila["codi_folio"].get<std::string>().size(), 20u);
  EXPECT_EQ(fila["qr_string"], "");

  auto pedidos = banco->pey().solicitudes();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["ruta"], "/codi/pn");
  auto cuerpo = json::parse(pedidos[0]["cuerpo"].get<std::string>());
  EXPECT_EQ(cuerpo["phoneNumber"], "5512345678");
  // 360 seconds is the six minutes in the test's name. The QR request above sends 0 in this member
  // instead.
  EXPECT_EQ(cuerpo["expiration"], 360);
  EXPECT_EQ(cuerpo["amount"], 0.01);
}

TEST_F(CrearCobro, EnlaceLlevaLasDireccionesPublicasYNadaMas) {
  auto r = cobrar("demo", {{"canal", "link"}, {"monto_c", 9900}, {"concepto", "Paquete"}});
  ASSERT_EQ(r["ok"], true) << r;
  std::string id = r["id"];
  auto fila = banco->cobro(id);
  // The address is the one the fake Pey returned, so it starts with the fake's own URL. The reply
  // must hand back the same text that was stored.
  EXPECT_THAT(fila["link_url"].get<std::string>(), StartsWith(banco->pey().url() + "/pagar/pl_"));
  EXPECT_EQ(r["link"], fila["link_url"]);
  EXPECT_THAT(fila["pey_id"].get<std::string>(), StartsWith("pl_"));

  auto pedidos = banco->pey().solicitudes();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["ruta"], "/payment-link/create");
  // Compared as text, so an added or renamed member fails the test; a link carries no concept,
  // reference number or expiration. The charge's id appears three times, which means it has to
  // exist before Pey is called. Both return addresses are built on the configured public URL, not
  // on the address the test connects to.
  EXPECT_EQ(pedidos[0]["cuerpo"], R"({"amount":0.01,"backUrl":"https://caja.example.mx/o/demo",)"
                                  R"("clientReferenceId":")" + id +
                                      R"(","metadata":{"brenvoli_cobro":")" + id +
                                      R"(","org":"demo","origen":""},"successUrl":"https://caja.example.mx/pagado/)" +
                                      id + R"("})");
}

TEST_F(CrearCobro, CadaFallaDePeyGuardaElCobroEnErrorYResponde) {
  struct Caso {
    json falla;
    std::string mensaje;
  };
  // A 400 or 401 passes Pey's own type and message through to the user. A 429 replaces them with a
  // fixed text, and an unreadable answer is reported like no answer at all.
  const std::vector<Caso> casos = {
      {{{"modo", "estado"}, {"status", 400}, {"tipo", "INVALID_AMOUNT"}, {"mensaje", "monto inválido"}},
       "pey rechazó el cobro (INVALID_AMOUNT): monto inválido"},
      {{{"modo", "estado"}, {"status", 401}, {"tipo", "UNAUTHORIZED"}, {"mensaje", "llave"}},
       "pey rechazó el cobro (UNAUTHORIZED): llave"},
      {{{"modo", "estado"}, {"status", 429}, {"tipo", "RATE"}, {"mensaje", "x"}},
       "pey alcanzó el límite de llamadas del periodo. Espera un momento."},
      {{{"modo", "ilegible"}}, "No hubo respuesta de pey. Intenta de nuevo en unos segundos."},
  };
  for (const std::string canal : {"qr", "pn", "link"}) {
    for (const auto& caso : casos) {
      SCOPED_TRACE(canal + " " + caso.falla.dump());
      // Armed again before each charge, since it applies to the next call only. Left outside the
      // loop, the later combinations of channel and failure would succeed.
      banco->pey().fallar(caso.falla);
      auto bitacora = banco->entero("SELECT COUNT(*) FROM bitacora");
      // The phone goes with all three channels because pn would otherwise be refused before
      // reaching Pey; the other two do not need it.
      auto r = cobrar("demo", {{"canal", canal}, {"monto_c", 500}, {"concepto", "Falla"}, {"telefono", "5512345678"}});
      EXPECT_EQ(r.dump(), json({{"error", caso.mensaje}, {"ok", false}}).dump());

      // The error reply carries no id, so the row is found as the newest one in the table.
      auto fila = banco->cobro(banco->ultimo_cobro());
      EXPECT_EQ(fila["canal"], canal);
      EXPECT_EQ(fila["estado"], "error");
      EXPECT_EQ(fila["error"], caso.mensaje);
      EXPECT_EQ(fila["monto_c"], 500);
      // These columns must hold empty text, not NULL: the row helper turns NULL into a JSON null,
      // which does not equal "".
      for (const char* col : {"pey_id", "codi_folio", "qr_string", "link_url"}) EXPECT_EQ(fila[col], "") << col;
      EXPECT_EQ(banco->entero("SELECT COUNT(*) FROM bitacora"), bitacora) << "sin línea de bitácora";
    }
  }
}

TEST_F(CrearCobro, EntradaRechazadaNoGuardaNiLlamaAPey) {
  struct Caso {
    json cuerpo;
    std::string mensaje;
  };
  // Channel names are case-sensitive. 100000001 is one cent over the limit accepted elsewhere, and
  // the smallest 64-bit integer has no positive counterpart, so a range check that negated it
  // would overflow. The phones have 9, 11 and 12 digits, the last with a prefix other than 52.
  const std::vector<Caso> casos = {
      {{{"canal", "QR"}, {"monto_c", 100}}, "Canal de cobro inválido"},
      {{{"canal", "Link"}, {"monto_c", 100}}, "Canal de cobro inválido"},
      {{{"canal", ""}, {"monto_c", 100}}, "Canal de cobro inválido"},
      {{{"canal", "qr"}, {"monto_c", 100000001}}, "Monto fuera de rango (máximo $1,000,000)"},
      {{{"canal", "qr"}, {"monto_c", -1}}, "Monto fuera de rango (máximo $1,000,000)"},
      {{{"canal", "link"}, {"monto_c", std::numeric_limits<std::int64_t>::min()}},
       "Monto fuera de rango (máximo $1,000,000)"},
      {{{"canal", "pn"}, {"monto_c", 0}, {"telefono", "5512345678"}}, "Sólo el QR admite monto libre"},
      {{{"canal", "link"}, {"monto_c", 0}}, "Sólo el QR admite monto libre"},
      {{{"canal", "pn"}, {"monto_c", 100}, {"telefono", "55 1234 567"}}, "El celular debe tener 10 dígitos"},
      {{{"canal", "pn"}, {"monto_c", 100}, {"telefono", "55123456789"}}, "El celular debe tener 10 dígitos"},
      {{{"canal", "pn"}, {"monto_c", 100}, {"telefono", "445512345678"}}, "El celular debe tener 10 dígitos"},
      {{{"canal", "pn"}, {"monto_c", 100}}, "El celular debe tener 10 dígitos"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.cuerpo.dump());
    json cuerpo = caso.cuerpo;
    // Added to a copy, because the table is const and the same concept suits all its cases.
    cuerpo["concepto"] = "x";
    auto antes = banco->cuantos_cobros();
    auto r = cobrar("demo", cuerpo);
    EXPECT_EQ(r.dump(), json({{"error", caso.mensaje}, {"ok", false}}).dump());
    EXPECT_EQ(banco->cuantos_cobros(), antes);
  }
  // A concept is bounded in characters (two bytes each here).
  std::string concepto;
  // 201 characters is one more than the limit named in the message.
  for (int i = 0; i < 201; ++i) concepto += "é";
  auto r = cobrar("demo", {{"canal", "qr"}, {"monto_c", 100}, {"concepto", concepto}});
  EXPECT_EQ(r.dump(), json({{"error", "El concepto admite a lo más 200 caracteres"}, {"ok", false}}).dump());
  // Nothing clears the log inside this test, so one check at the end covers all the refusals
  // above.
  EXPECT_EQ(banco->pey().solicitudes().size(), 0u);
}

// The origin comes from the client: a cheap charge naming a large
// receivable would settle it when paid. Only a row of a known kind, in this
// business, whose amount the charge covers, is accepted.
TEST_F(CrearCobro, OrigenQueNoCuadraSeRechaza) {
  const std::string no_existe = "El origen del cobro no existe en este negocio";
  const std::string no_cubre = "El monto no cubre lo que pide el origen del cobro ($5,200.00)";
  struct Caso {
    json cuerpo;
    std::string mensaje;
  };
  // 519999 is one cent short of receivable 9013, and a free amount of 0 covers nothing. For 9014
  // the base of 100000 is not enough, as the surcharge brings it to 110000. Receivable 9012 exists
  // but in another business, and gets the same reply as the id 999. A known kind with a wrong id
  // and an unknown kind get different messages.
  const std::vector<Caso> casos = {
      {{{"canal", "qr"}, {"monto_c", 1}, {"origen_tipo", "cargo"}, {"origen_id", 9013}}, no_cubre},
      {{{"canal", "link"}, {"monto_c", 519999}, {"origen_tipo", "cargo"}, {"origen_id", 9013}}, no_cubre},
      {{{"canal", "qr"}, {"monto_c", 0}, {"origen_tipo", "cargo"}, {"origen_id", 9013}}, no_cubre},
      // A surcharge is part of what the receivable asks.
      {{{"canal", "qr"}, {"monto_c", 100000}, {"origen_tipo", "cargo"}, {"origen_id", 9014}},
       "El monto no cubre lo que pide el origen del cobro ($1,100.00)"},
      {{{"canal", "qr"}, {"monto_c", 520000}, {"origen_tipo", "cargo"}, {"origen_id", 9012}}, no_existe},
      {{{"canal", "qr"}, {"monto_c", 520000}, {"origen_tipo", "cargo"}, {"origen_id", 999}}, no_existe},
      {{{"canal", "qr"}, {"monto_c", 520000}, {"origen_tipo", "cargo"}}, no_existe},
      {{{"canal", "qr"}, {"monto_c", 520000}, {"origen_tipo", "cita"}, {"origen_id", 9013}}, no_existe},
      {{{"canal", "qr"}, {"monto_c", 520000}, {"origen_tipo", "CARGO"}, {"origen_id", 9013}},
       "Origen de cobro desconocido"},
      {{{"canal", "qr"}, {"monto_c", 520000}, {"origen_tipo", "factura"}, {"origen_id", 9013}},
       "Origen de cobro desconocido"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.cuerpo.dump());
    auto antes = banco->cuantos_cobros();
    auto r = cobrar("demo", caso.cuerpo);
    EXPECT_EQ(r.dump(), json({{"error", caso.mensaje}, {"ok", false}}).dump());
    EXPECT_EQ(banco->cuantos_cobros(), antes);
  }
  EXPECT_EQ(banco->pey().solicitudes().size(), 0u);

  // The whole amount, or the till's own kinds with any id, pass.
  const std::vector<json> aceptados = {
      {{"canal", "qr"}, {"monto_c", 520000}, {"origen_tipo", "cargo"}, {"origen_id", 9013}},
      {{"canal", "qr"}, {"monto_c", 1}, {"origen_tipo", "caja"}, {"origen_id", 9013}},
      {{"canal", "qr"}, {"monto_c", 0}, {"origen_tipo", "multipago"}},
  };
  for (const json& cuerpo : aceptados) {
    auto r = cobrar("demo", cuerpo);
    // The cent charged as "caja" passes with id 9013 because that kind does not tie the id to a
    // receivable. None of these bodies has a concept, so that member is optional.
    EXPECT_EQ(r["ok"], true) << cuerpo << r;
  }
  // Creating a charge for the full amount must not settle the receivable. The comparison is done
  // in SQL so that the integer helper can read it as 1 or 0.
  EXPECT_EQ(banco->entero("SELECT estado = 'pendiente' FROM cargos WHERE id = 9013"), 1);
}

TEST_F(CrearCobro, NegocioDesconocidoYCuerposIlegibles) {
  auto s = credencial();
  // An admin session gets past the guard, so the refusal comes from looking up the business. It is
  // reported as a generic error in a 200 reply, which is why it can go through leer.
  auto r = banco->post_json(s, "/o/nadie/cobros", R"({"canal":"qr","monto_c":100,"concepto":"x"})");
  EXPECT_EQ(leer(r).dump(), R"({"error":"Error interno","ok":false})");

  // Refused by the body reader before anything else happens.
  EXPECT_EQ(banco->post_json(s, "/o/demo/cobros", "{no es json").estado, 400);
  // Text that is not JSON gives 400; JSON of the wrong shape gives 422. The three shapes tried are
  // a missing amount, a repeated member and a fractional number of cents.
  EXPECT_EQ(banco->post_json(s, "/o/demo/cobros", R"({"canal":"qr","concepto":"x"})").estado, 422);
  EXPECT_EQ(banco->post_json(s, "/o/demo/cobros", R"({"canal":"qr","canal":"pn","monto_c":1,"concepto":"x"})").estado,
            422);
  EXPECT_EQ(banco->post_json(s, "/o/demo/cobros", R"({"canal":"qr","monto_c":1.5,"concepto":"x"})").estado, 422);
  // The bench's own helper posts as JSON, so a separate client is used. It carries a valid cookie
  // and token, which leaves the content type as the only thing to refuse.
  prueba::Sesion otro(banco->programa().url());
  auto texto = otro.post("/o/demo/cobros", R"({"canal":"qr","monto_c":1,"concepto":"x"})", "text/plain",
                         {{"Cookie", s.cookie}, {"x-csrf", s.csrf}});
  EXPECT_EQ(texto.estado, 415);
  EXPECT_EQ(banco->pey().solicitudes().size(), 0u);
}

TEST_F(CrearCobro, GuardiaDeSesionYCsrf) {
  prueba::Sesion otro(banco->programa().url());
  const std::string cuerpo = R"({"canal":"qr","monto_c":100,"concepto":"x"})";
  // Without a session the answer is a redirect to the sign-in page, with the requested path
  // percent-encoded in the query so that its slashes stay inside the parameter.
  auto sin = otro.post_json("/o/demo/cobros", cuerpo);
  EXPECT_EQ(sin.estado, 303);
  EXPECT_EQ(sin.encabezado("location"), "/entrar?siguiente=%2Fo%2Fdemo%2Fcobros");

  auto s = credencial();
  auto sin_token = otro.post_json("/o/demo/cobros", cuerpo, {{"Cookie", s.cookie}});
  EXPECT_EQ(sin_token.estado, 403);
  EXPECT_EQ(sin_token.cuerpo, "Solicitud rechazada (CSRF)");

  // This session and its token are valid, but it is an owner's session bound to "real"; the 403
  // comes from asking for another business.
  auto dueno = credencial(auth::Rol::Dueno, "real");
  EXPECT_EQ(banco->post_json(dueno, "/o/demo/cobros", cuerpo).estado, 403);
  EXPECT_EQ(banco->pey().solicitudes().size(), 0u);
}

// ---- Rate limits: a server of their own, with small limits ----

TEST(LimitesDeCobro, HoraDiaYNotificaciones) {
  // The limits come from the server's environment and the counts live across requests, so this
  // test needs a server that no other test has charged on.
  Banco banco({{"LIMITE_COBROS_HORA", "2"}, {"LIMITE_PN_DIA", "1"}});
  banco.agregar_org("demo", "Demo", true);
  // Takes the session as a parameter, unlike the fixture's helper, because the hourly limit is
  // counted per session and the test has to decide which slots are used up.
  auto cobrar = [&](const pruebas_cobros::Credencial& s, const std::string& canal) {
    auto r = leer(banco.post_json(s, "/o/demo/cobros",
                                  json({{"canal", canal}, {"monto_c", 100}, {"concepto", "x"}, {"telefono", "5512345678"}})
                                      .dump()));
    return r["ok"] == true ? std::string("ok") : r.value("error", std::string("?"));
  };
  const std::string hora = "Límite de cobros por hora alcanzado en esta sesión (protección de la demo).";
  const std::string dia = "Se alcanzó el límite diario de cobros de la demo.";
  const std::string pn = "Se alcanzó el límite diario de notificaciones CoDi de la demo.";

  auto a = credencial();
  EXPECT_EQ(cobrar(a, "qr"), "ok");
  EXPECT_EQ(cobrar(a, "link"), "ok");
  // The hourly check comes first, so a refusal here does not add to the installation's total,
  // which stays at 2.
  EXPECT_EQ(cobrar(a, "qr"), hora);  // installation total: 2

  auto b = credencial();
  EXPECT_EQ(cobrar(b, "pn"), "ok");
  EXPECT_EQ(cobrar(b, "pn"), pn);     // passed the daily check: total 4
  EXPECT_EQ(cobrar(b, "link"), hora);  // the refused notification used the session's slot

  EXPECT_EQ(cobrar(credencial(), "qr"), "ok");  // total 5
  // Five attempts were counted but only four became charges: two from the first session, one
  // notification from the second and one QR from the third. The notification refused by the daily
  // limit left no row and made no call to Pey.
  EXPECT_EQ(banco.cuantos_cobros(), 4);
  EXPECT_EQ(banco.pey().solicitudes().size(), 4u);

  // Refused notifications count toward the installation's 600 a day.
  for (int total = 5; total < 600; total += 2) {
    auto s = credencial();
    // Each session has two hourly slots, so each pass spends a new session on two refusals and
    // moves the total by 2. Starting at 5, the last pass begins at 599 and sends just one, ending
    // at exactly 600; a second there would get the installation's message instead.
    ASSERT_EQ(cobrar(s, "pn"), pn);
    if (total + 1 < 600) {
      ASSERT_EQ(cobrar(s, "pn"), pn);
    }
  }
  auto z = credencial();
  EXPECT_EQ(cobrar(z, "qr"), dia);
  EXPECT_EQ(cobrar(z, "link"), dia);
  EXPECT_EQ(cobrar(z, "qr"), hora);  // both daily refusals used the session's slots
  EXPECT_EQ(banco.cuantos_cobros(), 4);
  EXPECT_EQ(banco.pey().solicitudes().size(), 4u);
}

// ---- A hung Pey holds only the requests that call it ----

// 64 charge creations wait on a Pey that does not answer; health checks and
// the dashboard, which never call Pey, must not queue behind them.
TEST(PeyColgado, LoDemasSigueRespondiendo) {
  Banco banco;
  banco.agregar_org("demo", "Demo", true);
  // The hang has to hold for all 64 calls, so no single-use count is given as in the next test.
  banco.pey().fallar({{"modo", "colgar"}, {"veces", 0}, {"segundos", 4}});
  constexpr int kColgados = 64;
  std::vector<std::thread> hilos;
  for (int i = 0; i < kColgados; ++i) {
    hilos.emplace_back([&] {
      prueba::Sesion cliente(banco.programa().url());
      // A new session per thread keeps the creations from being refused by the hourly limit before
      // they reach Pey.
      auto s = credencial();
      cliente.post_json("/o/demo/cobros", R"({"canal":"qr","monto_c":100,"concepto":"x"})",
                        {{"Cookie", s.cookie}, {"x-csrf", s.csrf}});
    });
  }
  // Every creation has reached Pey and waits there.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The fake lists a request while still holding its answer, so polling the list shows when all
  // are waiting. The deadline keeps a server that lets fewer through from hanging the test.
  while (banco.pey().solicitudes().size() < static_cast<std::size_t>(kColgados) &&
         std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(banco.pey().solicitudes().size(), static_cast<std::size_t>(kColgados));

  prueba::Sesion cliente(banco.programa().url());
  const auto admin = credencial();
  // A queue behind Pey would delay every try by seconds.
  EXPECT_LT(mas_rapida_de_tres(cliente, "/salud"), std::chrono::milliseconds(50));
  EXPECT_LT(mas_rapida_de_tres(cliente, "/o/demo", {{"Cookie", admin.cookie}}), std::chrono::milliseconds(50));
  // The threads use the bench by reference, so they must end before it is destroyed; destroying a
  // std::thread that is still joinable also ends the program.
  for (auto& h : hilos) h.join();
}

// Twelve clicks on «Cobrar» for one receivable: the first waits on Pey, the
// others for its turn on the receivable. Neither wait keeps the server from
// answering the rest, and once Pey answers the clicks that waited are given
// the charge that was made. Each sample is one request: a server held up
// until Pey ends its wait would answer the next ones at once again.
TEST(PeyColgado, EsperarElTurnoDeUnOrigenNoDetieneAlServidor) {
  Banco banco;
  banco.agregar_org("demo", "Demo", true);
  banco.agregar_org("otra", "Otra", true);
  banco.ejecutar(
      "INSERT INTO clientes (id, org_id, nombre) VALUES (9007, 'demo', 'Ana');"
      "INSERT INTO cargos (id, org_id, cliente_id, concepto, monto_c, vence) VALUES "
      "(9012, 'demo', 9007, 'Estudio', 5000, '2026-01-10')");
  // Only the first call hangs, a little longer than the samples are taken.
  banco.pey().fallar({{"modo", "colgar"}, {"veces", 1}, {"segundos", 9}});
  const auto admin = credencial();
  std::vector<std::future<prueba::RespuestaHttp>> clics;
  for (int i = 0; i < 12; ++i) {
    // The launch policy is explicit because the default may defer the call until get(), and then
    // the clicks would run one after another instead of at once.
    clics.push_back(std::async(std::launch::async, [&] {
      prueba::Sesion cliente(banco.programa().url());
      return cliente.post_json("/o/demo/cargos/9012/cobro", R"({"canal":"qr"})",
                               {{"Cookie", admin.cookie}, {"x-csrf", admin.csrf}});
    }));
  }
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Sampling starts only once the first click is known to be held by Pey.
  while (banco.pey().solicitudes().empty() && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(banco.pey().solicitudes().empty());

  prueba::Sesion cliente(banco.programa().url());
  // The worst sample counts here, not the best of three, so that a single stall shows up. Eight
  // seconds of sampling fit inside the nine-second hang.
  auto peor_salud = std::chrono::steady_clock::duration::zero(), peor_pagina = peor_salud;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < fin) {
    peor_salud = std::max(peor_salud, duracion_get(cliente, "/salud"));
    peor_pagina = std::max(peor_pagina, duracion_get(cliente, "/o/otra", {{"Cookie", admin.cookie}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(peor_salud, std::chrono::seconds(1));
  EXPECT_LT(peor_pagina, std::chrono::seconds(1));

  // The hung call ends in its error, the next click makes the charge and the
  // other ten are handed it.
  std::set<std::string> ids;
  int nuevos = 0, existentes = 0;
  for (auto& clic : clics) {
    const auto r = clic.get();
    ASSERT_EQ(r.estado, 200) << r.cuerpo;
    // Being const, this value may only be indexed by members that exist, so successful replies
    // have to include "existente" whether it is true or false.
    const auto j = json::parse(r.cuerpo);
    if (j["ok"] != true) continue;
    ids.insert(j["id"].get<std::string>());
    // The conditional picks one of the two counters and the increment applies to that one.
    ++(j["existente"] == true ? existentes : nuevos);
  }
  // The twelve clicks add up as one that failed with the hung call, one that made the charge and
  // ten that were handed it, all with the same id.
  EXPECT_EQ(nuevos, 1);
  EXPECT_EQ(existentes, 10);
  EXPECT_EQ(ids.size(), 1u);
  // Two charges asked for; the reconciler may have asked about them meanwhile.
  int creados = 0;
  // Counts only QR creations, adding 1 for each matching path: the hung call and the one that
  // succeeded.
  for (const auto& pedido : banco.pey().solicitudes()) creados += pedido["ruta"] == "/codi/qr";
  EXPECT_EQ(creados, 2);
}

// ---- Without a key, and with Pey out of reach ----

TEST(PeyAusente, SinLlaveYSinConexionGuardanElCobroEnError) {
  struct Caso {
    prueba::Pares entorno;
    std::string mensaje;
  };
  const std::vector<Caso> casos = {
      {{{"PEY_API_KEY", ""}}, "El servidor no tiene configurada la llave de pey."},
      {{{"PEY_BASE_URL", "http://127.0.0.1:" + std::to_string(prueba::puerto_libre())}},
       "No hubo respuesta de pey. Intenta de nuevo en unos segundos."},
  };
  for (const auto& caso : casos) {
    // A new server for each case, since the key and Pey's address are given through its
    // environment at start.
    Banco banco(caso.entorno);
    banco.agregar_org("demo", "Demo", true);
    auto bitacora = banco.entero("SELECT COUNT(*) FROM bitacora");
    for (const std::string canal : {"qr", "pn", "link"}) {
      SCOPED_TRACE(caso.mensaje + " " + canal);
      auto r = leer(banco.post_json(credencial(), "/o/demo/cobros",
                                    json({{"canal", canal}, {"monto_c", 100}, {"concepto", "x"},
                                          {"telefono", "5512345678"}})
                                        .dump()));
      EXPECT_EQ(r.dump(), json({{"error", caso.mensaje}, {"ok", false}}).dump());
      // The charge is stored even though Pey was not reached, and the row keeps the same message
      // the user saw.
      auto fila = banco.cobro(banco.ultimo_cobro());
      EXPECT_EQ(fila["estado"], "error");
      EXPECT_EQ(fila["error"], caso.mensaje);
    }
    EXPECT_EQ(banco.entero("SELECT COUNT(*) FROM bitacora"), bitacora);
    EXPECT_EQ(banco.pey().solicitudes().size(), 0u);
  }
}

}  // namespace
