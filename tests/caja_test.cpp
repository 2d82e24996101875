// The till on the real server: its page, and its form turned into charges.
#include "rutas.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cobros_prueba.hpp"

namespace {

using json = nlohmann::json;
using pruebas_cobros::Banco;
using pruebas_cobros::credencial;
using ::testing::HasSubstr;
using ::testing::Not;

// Counts matches that do not overlap, because each search resumes after the end of the last hit.
// pieza must not be empty: the search would then stay at the same place and the loop would not
// end.
std::size_t contar(const std::string& texto, const std::string& pieza) {
  std::size_t n = 0;
  for (auto i = texto.find(pieza); i != std::string::npos; i = texto.find(pieza, i + pieza.size())) ++n;
  return n;
}

// One server and one database serve the whole suite, so rows written by one test are still there
// in the next. Tests that need exact totals empty the table first or compare with a count taken at
// their start.
class Caja : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    banco = new Banco();
    // The tests expect demo behaviour from this business: the real amount is kept in monto_c while
    // monto_cobrado_c holds 1 centavo.
    banco->agregar_org("tienda", "Tienda Azul", true, "servicios");
    banco->agregar_org("otra", "Otra Tienda", false, "escuela");
    auto b = banco->base();
    // The ids are fixed so that tests can name them. 9002 has no phone, 9003 belongs to the other
    // business, and Zoe is inserted before Ana so that an order by name differs from the order of
    // insertion.
    b.exec(
        "INSERT INTO clientes (id, org_id, nombre, telefono) VALUES "
        "(9001, 'tienda', 'Zoe Ruiz', '5511112222'), (9002, 'tienda', 'Ana Paz', ''), "
        "(9003, 'otra', 'Beto Ajeno', '5599998888')");
    // A service of the other business, there only so that the page test can check that it stays
    // out of this till's catalogue.
    b.exec("INSERT INTO servicios (org_id, nombre, categoria, precio_c, activo) VALUES ('otra', 'Colegiatura', '', 300000, 1)");
  }
  static void TearDownTestSuite() {
    delete banco;
    banco = nullptr;
  }

  // Posts the till form; the charge's row when it answered 303, else null.
  json cobrar(const prueba::Pares& campos, prueba::RespuestaHttp* respuesta = nullptr) {
    auto r = banco->post_formulario(credencial(), "/o/tienda/caja", campos);
    // Copied before the status is looked at, so that a refused form can still be examined by the
    // caller.
    if (respuesta) *respuesta = r;
    if (r.estado != 303) return nullptr;
    std::string ubicacion = r.encabezado("location");
    const std::string prefijo = "/o/tienda/cobros/";
    // An EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(ubicacion.substr(0, prefijo.size()), prefijo);
    // What follows the prefix in the redirect is the charge's id, and the row is read back from
    // the database by it.
    return banco->cobro(ubicacion.substr(prefijo.size()));
  }

  static Banco* banco;
};
Banco* Caja::banco = nullptr;

TEST_F(Caja, FormularioCreaElCobroYLlevaASuPagina) {
  prueba::RespuestaHttp r;
  // The amount carries blanks, a peso sign and a thousands comma: \" $1,234.50 \" must end as
  // 123450 centavos. The empty client must be stored as null, and 10 minutes as 600 seconds.
  auto fila = cobrar({{"canal", "qr"}, {"monto", " $1,234.50 "}, {"concepto", "Pan dulce"}, {"cliente_id", ""},
                      {"expira_min", "10"}},
                     &r);
  // Fatal, because the lines below index the row and a null one has no fields to compare.
  ASSERT_FALSE(fila.is_null()) << r.estado << r.cuerpo;
  EXPECT_EQ(r.cuerpo, "");
  EXPECT_EQ(fila["monto_c"], 123450);
  EXPECT_EQ(fila["monto_cobrado_c"], 1);
  EXPECT_EQ(fila["concepto"], "Pan dulce");
  EXPECT_EQ(fila["expira_seg"], 600);
  EXPECT_EQ(fila["origen_tipo"], "caja");
  EXPECT_EQ(fila["cliente_id"], nullptr);
  EXPECT_EQ(fila["estado"], "pendiente");
}

TEST_F(Caja, MontoLibreSoloParaQr) {
  // The field libre counts by being present, even with an empty value. The amount's text is then
  // not read, so \"no es monto\" causes no refusal and the row gets 0 and the origin multipago.
  auto fila = cobrar({{"canal", "qr"}, {"monto", "no es monto"}, {"libre", ""}, {"concepto", "Propinas"}});
  ASSERT_FALSE(fila.is_null());
  EXPECT_EQ(fila["monto_c"], 0);
  EXPECT_EQ(fila["origen_tipo"], "multipago");

  // The other two channels need an amount: libre does not excuse the empty one, even with a valid
  // phone sent along.
  for (const std::string canal : {"pn", "link"}) {
    prueba::RespuestaHttp r;
    EXPECT_TRUE(cobrar({{"canal", canal}, {"monto", ""}, {"libre", "1"}, {"telefono", "5512345678"}}, &r).is_null());
    EXPECT_EQ(r.estado, 400) << canal;
    EXPECT_THAT(r.cuerpo, HasSubstr("Escribe un monto válido"));
  }
}

TEST_F(Caja, MontosInvalidosNoLleganAlCreador) {
  auto antes = banco->cuantos_cobros();
  // Clears the requests the fake Pey has recorded so far, so that the zero at the end of the test
  // speaks of this test alone.
  banco->pey().limpiar();
  // Covers an empty text, zero in two spellings, a fraction below one centavo, a negative, letters
  // and a second decimal point. All must give the same message.
  for (const std::string monto : {"", "0", "0.00", "0.001", "-5", "abc", "1.2.3"}) {
    prueba::RespuestaHttp r;
    EXPECT_TRUE(cobrar({{"canal", "qr"}, {"monto", monto}}, &r).is_null()) << monto;
    EXPECT_EQ(r.estado, 400) << monto;
    EXPECT_THAT(r.cuerpo, HasSubstr("Escribe un monto válido")) << monto;
  }
  // The creator's own refusals come back as the 400 page with their text.
  prueba::RespuestaHttp r;
  // The amount is valid here, so the refusal can only come from the channel, which is compared
  // with its case: \"QR\" is not \"qr\".
  EXPECT_TRUE(cobrar({{"canal", "QR"}, {"monto", "10"}}, &r).is_null());
  EXPECT_EQ(r.estado, 400);
  EXPECT_THAT(r.cuerpo, HasSubstr("Canal de cobro inválido"));
  EXPECT_EQ(banco->cuantos_cobros(), antes);
  EXPECT_EQ(banco->pey().solicitudes().size(), 0u);
}

TEST_F(Caja, ClienteVigenciaYCelularDelCliente) {
  // cliente_esperado is a json value so that one column can hold either a number or null.
  struct Caso {
    std::string cliente_id, expira_min;
    json cliente_esperado;
    std::int64_t expira_esperada;
  };
  // Both fields are read as whole integers or not at all. \"+7\" gives 7 and 1440 minutes give
  // 86400 seconds; \"7a\" and \" 2\" give no client; \"diez\" and \"1.5\" give 0 seconds. A sign
  // is accepted, so \"-5\" becomes -300.
  for (const auto& c : std::vector<Caso>{{"+7", "1440", 7, 86400},
                                         {"7a", "", nullptr, 0},
                                         {" 2", "diez", nullptr, 0},
                                         {"-3", "-5", -3, -300},
                                         {"9002", "1.5", 9002, 0}}) {
    SCOPED_TRACE(c.cliente_id + " / " + c.expira_min);
    auto fila = cobrar({{"canal", "qr"}, {"monto", "5"}, {"cliente_id", c.cliente_id}, {"expira_min", c.expira_min}});
    ASSERT_FALSE(fila.is_null());
    EXPECT_EQ(fila["cliente_id"], c.cliente_esperado);
    EXPECT_EQ(fila["expira_seg"], c.expira_esperada);
  }

  // A blank phone takes the chosen client's, only from this business.
  auto fila = cobrar({{"canal", "pn"}, {"monto", "5"}, {"telefono", " \u00a0 "}, {"cliente_id", "9001"}});
  ASSERT_FALSE(fila.is_null());
  EXPECT_EQ(fila["telefono"], "5511112222");
  EXPECT_EQ(fila["cliente_id"], 9001);
  // A typed phone wins over the client's stored one and loses its spaces: \"55 3333 4444\" is
  // saved as 5533334444.
  fila = cobrar({{"canal", "pn"}, {"monto", "5"}, {"telefono", "55 3333 4444"}, {"cliente_id", "9001"}});
  ASSERT_FALSE(fila.is_null());
  EXPECT_EQ(fila["telefono"], "5533334444");
  prueba::RespuestaHttp r;
  // Client 9003 does have a phone, but in the other business. It must not be borrowed, so the
  // phone stays empty and the ten-digit rule refuses the form.
  EXPECT_TRUE(cobrar({{"canal", "pn"}, {"monto", "5"}, {"telefono", ""}, {"cliente_id", "9003"}}, &r).is_null());
  EXPECT_EQ(r.estado, 400);
  EXPECT_THAT(r.cuerpo, HasSubstr("El celular debe tener 10 dígitos"));
}

TEST_F(Caja, CuerposIlegiblesYGuardia) {
  auto s = credencial();
  prueba::Sesion otro(banco->programa().url());
  // The bodies are written by hand to send what the form helper does not, so the token travels in
  // the query and the cookie in a header. A repeated field and a missing one both give 422, a JSON
  // body 415.
  auto doble = otro.post("/o/tienda/caja?csrf=" + s.csrf, "canal=qr&monto=1&canal=pn",
                         "application/x-www-form-urlencoded", {{"Cookie", s.cookie}});
  EXPECT_EQ(doble.estado, 422);
  auto sin_canal = otro.post("/o/tienda/caja?csrf=" + s.csrf, "monto=1", "application/x-www-form-urlencoded",
                             {{"Cookie", s.cookie}});
  EXPECT_EQ(sin_canal.estado, 422);
  auto json_ = otro.post("/o/tienda/caja?csrf=" + s.csrf, R"({"canal":"qr"})", "application/json", {{"Cookie", s.cookie}});
  EXPECT_EQ(json_.estado, 415);

  // The cookie is valid here and only the token is absent, which separates this 403 from the login
  // redirect below.
  auto sin_csrf = otro.post("/o/tienda/caja", "canal=qr&monto=1", "application/x-www-form-urlencoded",
                            {{"Cookie", s.cookie}});
  EXPECT_EQ(sin_csrf.estado, 403);
  auto sin_sesion = otro.get("/o/tienda/caja");
  EXPECT_EQ(sin_sesion.estado, 303);
  // The path asked for is percent-encoded into siguiente, with %2F for each slash, so that it
  // stays a single query value.
  EXPECT_EQ(sin_sesion.encabezado("location"), "/entrar?siguiente=%2Fo%2Ftienda%2Fcaja");
  // An owner's credential for \"otra\" opens a session but gives no entry to \"tienda\".
  EXPECT_EQ(banco->get(credencial(auth::Rol::Dueno, "otra"), "/o/tienda/caja").estado, 403);

  auto desconocido = banco->get(s, "/o/nadie/caja");
  EXPECT_EQ(desconocido.estado, 404);
  EXPECT_THAT(desconocido.cuerpo, HasSubstr("No encontrado"));
  EXPECT_EQ(banco->post_formulario(s, "/o/nadie/caja", {{"canal", "qr"}, {"monto", "1"}}).estado, 404);
}

TEST_F(Caja, PaginaConFormularioCatalogoYClientes) {
  auto b = banco->base();
  // The shortcut count below is exact, so services left by the seed or by another test have to go
  // first.
  b.exec("DELETE FROM servicios WHERE org_id = 'tienda'");
  // Twelve active services in two categories, and one inactive.
  for (int i = 1; i <= 12; ++i) {
    SQLite::Statement q(b, "INSERT INTO servicios (org_id, nombre, categoria, precio_c, activo) VALUES ('tienda', ?, ?, ?, 1)");
    // The zero padding makes the order of the names as text agree with the order of the numbers:
    // without it \"Servicio 10\" would come before \"Servicio 2\".
    q.bind(1, "Servicio " + std::string(i < 10 ? "0" : "") + std::to_string(i));
    q.bind(2, i % 2 ? "B" : "A");
    q.bind(3, i * 1000);
    q.exec();
  }
  b.exec("INSERT INTO servicios (org_id, nombre, categoria, precio_c, activo) VALUES ('tienda', 'Viejo', 'A', 1, 0)");

  auto r = banco->get(credencial(), "/o/tienda/caja");
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  const std::string& h = r.cuerpo;
  EXPECT_THAT(h, HasSubstr("<title>Caja CoDi · Tienda Azul</title>"));
  EXPECT_THAT(h, HasSubstr("Nuevo cobro CoDi"));
  EXPECT_THAT(h, HasSubstr("action=\"/o/tienda/caja"));
  EXPECT_THAT(h, HasSubstr("Modo demo: el concepto se registra por su monto real, pero CoDi cobra $0.01"));
  // Shortcuts: the first ten by category, then name (even numbers are category A).
  EXPECT_EQ(contar(h, "class=\"btn btn-chico btn-secundario atajo\""), 10u);
  // The example in the concept field is the first shortcut. Category A holds 02, 04, 06, 08, 10
  // and 12; four places remain for B, which take 01, 03, 05 and 07 and leave 09 and 11 out.
  EXPECT_THAT(h, HasSubstr("placeholder=\"Ej. Servicio 02\""));
  EXPECT_THAT(h, HasSubstr("Servicio 12 · $120.00"));
  EXPECT_THAT(h, HasSubstr("Servicio 07 · $70.00"));
  EXPECT_THAT(h, Not(HasSubstr("Servicio 09 ·")));
  EXPECT_THAT(h, Not(HasSubstr("Servicio 11 ·")));
  EXPECT_THAT(h, Not(HasSubstr("Viejo")));
  EXPECT_THAT(h, Not(HasSubstr("Colegiatura")));
  // Clients by name, only this business's.
  auto ana = h.find(">Ana Paz</option>"), zoe = h.find(">Zoe Ruiz</option>");
  EXPECT_NE(ana, std::string::npos);
  EXPECT_LT(ana, zoe);
  EXPECT_THAT(h, Not(HasSubstr("Beto Ajeno")));
  EXPECT_THAT(h, HasSubstr("<option value=\"\">Público en general</option>"));
}

TEST_F(Caja, ListaDeLosTreintaMasRecientes) {
  auto b = banco->base();
  // The empty-list text appears only when the business has no charges, and the count of rows
  // further down also needs a clean start.
  b.exec("DELETE FROM cobros WHERE org_id = 'tienda'");
  auto sin = banco->get(credencial(), "/o/tienda/caja");
  EXPECT_THAT(sin.cuerpo, HasSubstr("Sin cobros todavía."));

  // Two rows more than the list shows, one minute apart from 08:00 to 08:31, so that C00 and C01
  // are the ones that must drop off.
  for (int i = 0; i < 32; ++i) {
    SQLite::Statement q(b,
                        "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, estado, creado) "
                        "VALUES (?, 'tienda', ?, ?, 1, ?, ?, ?)");
    char id[32], creado[32];
    std::snprintf(id, sizeof id, "C%02d", i);
    std::snprintf(creado, sizeof creado, "2025-03-01 %02d:%02d:00", 8 + i / 60, i % 60);
    q.bind(1, id);
    // The channels rotate by i % 3: 31 is pn, 30 is qr and 29 is link. Those are the rows whose
    // text is checked below.
    q.bind(2, i % 3 == 0 ? "qr" : i % 3 == 1 ? "pn" : "link");
    // The newest row has amount 0, which the page shows as \"libre\". The others cost 1000 + i
    // centavos, so 29 reads $10.29 and 30 reads $10.30.
    q.bind(3, i == 31 ? 0 : 1000 + i);
    q.bind(4, "Concepto <" + std::to_string(i) + ">");
    q.bind(5, i == 30 ? "error" : "pendiente");
    q.bind(6, creado);
    q.exec();
  }
  // Dated after all the others: if the list did not filter by business, this charge would be at
  // its top.
  b.exec("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, creado) "
         "VALUES ('AJENO', 'otra', 'qr', 5, 5, 'Ajeno', '2025-03-02 00:00:00')");

  auto r = banco->get(credencial(), "/o/tienda/caja");
  ASSERT_EQ(r.estado, 200);
  const std::string& h = r.cuerpo;
  EXPECT_EQ(contar(h, "<tr data-cobro="), 30u);
  EXPECT_THAT(h, Not(HasSubstr("Sin cobros todavía.")));
  EXPECT_THAT(h, Not(HasSubstr("AJENO")));
  EXPECT_THAT(h, Not(HasSubstr("data-cobro=\"C00\"")));
  EXPECT_THAT(h, Not(HasSubstr("data-cobro=\"C01\"")));
  EXPECT_LT(h.find("data-cobro=\"C31\""), h.find("data-cobro=\"C30\""));
  // The newest row: time, linked and escaped concept, channel, free amount, state chip.
  EXPECT_THAT(h, HasSubstr("<tr data-cobro=\"C31\">\n<td class=\"mono\">08:31</td>\n"
                           "<td><a href=\"/o/tienda/cobros/C31\">Concepto &lt;31&gt;</a></td>\n"
                           "<td>Celular</td>\n<td class=\"num\">libre</td>\n"
                           "<td><span class=\"estado pendiente\">pendiente</span></td>"));
  EXPECT_THAT(h, HasSubstr("<td>Enlace</td>\n<td class=\"num\">$10.29</td>"));
  EXPECT_THAT(h, HasSubstr("<td>QR</td>\n<td class=\"num\">$10.30</td>\n<td><span class=\"estado error\">error</span>"));
}

TEST(CajaSinLlave, ElCobroFallidoSeGuardaYApareceEnLaLista) {
  // The setting is passed when the server is built, so this test needs one of its own instead of
  // the shared fixture.
  Banco banco(prueba::Pares{{"PEY_API_KEY", ""}});
  banco.agregar_org("tienda", "Tienda", false);
  auto s = credencial();
  auto r = banco.post_formulario(s, "/o/tienda/caja", {{"canal", "link"}, {"monto", "12"}, {"concepto", "Sin llave"}});
  EXPECT_EQ(r.estado, 400);
  EXPECT_THAT(r.cuerpo, HasSubstr("El servidor no tiene configurada la llave de pey."));
  // The form is refused with 400, yet the charge stays in the table with state error and the same
  // message, which lets the till's list show the failed attempt.
  auto fila = banco.cobro(banco.ultimo_cobro());
  EXPECT_EQ(fila["estado"], "error");
  EXPECT_EQ(fila["error"], "El servidor no tiene configurada la llave de pey.");

  auto pagina = banco.get(s, "/o/tienda/caja");
  EXPECT_THAT(pagina.cuerpo, HasSubstr("Sin llave</a>"));
  EXPECT_THAT(pagina.cuerpo, HasSubstr("<span class=\"estado error\">error</span>"));
}

}  // namespace
