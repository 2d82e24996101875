// Back office: clients, business settings, the CLABE account at Pey, new
// demo businesses and the accounts list, driven over HTTP against the real
// program with the fake Pey behind it.
#include "rutas.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "tests/cliente_prueba.hpp"
#include "tests/cobros_prueba.hpp"

namespace {

using nlohmann::json;

// ---- the base id of a new business ----

TEST(SlugNegocio, NormalisesNames) {
  // Accents of Spanish letters are dropped, each run of other characters becomes one dash, and
  // dashes at either end go before the length cut. When nothing is left the result is `negocio`.
  // In `Straße Çà` the ß splits the word and the last two letters vanish as a trailing separator,
  // giving `stra-e`.
  struct Caso {
    std::string nombre, slug;
  } casos[] = {
      {"Café La Ñora", "cafe-la-nora"},
      {"  Clínica   Dental  ", "clinica-dental"},
      {"ÚLTIMA Pingüino", "ultima-pinguino"},
      {"¡¿...!? — ·", "negocio"},
      {"", "negocio"},
      {"Taller #7 / Norte", "taller-7-norte"},
      {"Straße Çà", "stra-e"},          // letters outside the Spanish set are separators
      {"日本料理 Sushi", "sushi"},
  };
  for (const auto& c : casos) EXPECT_EQ(rutas::slug_negocio(c.nombre), c.slug) << c.nombre;

  EXPECT_EQ(rutas::slug_negocio(std::string(60, 'a')), std::string(40, 'a'));
  // The cut may leave a trailing dash.
  EXPECT_EQ(rutas::slug_negocio(std::string(39, 'b') + " c"), std::string(39, 'b') + "-");
}

// ---- the program and the fake Pey ----

using pruebas_cobros::Credencial;
using pruebas_cobros::credencial;

// The program pointed at a fake Pey (or with no key at all).
class Oficina : public pruebas_cobros::Banco {
 public:
  // entorno is static because it runs before the base class, and so this object, has been built.
  explicit Oficina(bool con_llave = true) : Banco(entorno(con_llave)) {}

  // A business with its kind, name and RFC, created on a fixed date.
  void agregar_org(const std::string& id, const std::string& giro, const std::string& nombre = "Negocio",
                   const std::string& rfc = "") {
    // Writes the row alone instead of going through /nueva, so the business starts with no
    // services and no events; tests below count from zero on that. Columns not named here take the
    // table's defaults.
    auto b = base();
    SQLite::Statement q(b, "INSERT INTO orgs (id, nombre, giro, rfc, creado) VALUES (?, ?, ?, ?, '2025-01-01 00:00:00')");
    q.bind(1, id);
    q.bind(2, nombre);
    q.bind(3, giro);
    q.bind(4, rfc);
    q.exec();
  }

  prueba::RespuestaHttp post(const Credencial& c, const std::string& ruta, const prueba::Pares& campos) {
    return post_formulario(c, ruta, campos);
  }

 private:
  static prueba::Pares entorno(bool con_llave) {
    prueba::Pares e = {{"PUBLIC_URL", "https://oficina.example.mx"}, {"DEMO_USUARIO", "jurado-demo"}};
    if (!con_llave) e.emplace_back("PEY_API_KEY", "");
    return e;
  }
};

// Starts the program once for the whole suite, so the tests of this fixture share one instance,
// its database and its fake Pey. Tests therefore work on businesses of their own, clear the
// recorded Pey requests before counting them, and compare totals with an earlier reading.
class OficinaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oficina_ = new Oficina(); }
  static void TearDownTestSuite() {
    delete oficina_;
    oficina_ = nullptr;
  }
  Oficina& o() { return *oficina_; }

  // A business of its own for each test, so tests do not see each other's rows.
  std::string org(const std::string& giro, const std::string& nombre = "Negocio", const std::string& rfc = "") {
    // Takes the test's name and a counter that runs across the whole suite, so a second business
    // in one test gets another id. If ClientStoredNormalised ran first, its id would be
    // `clientstorednormalised-1`.
    std::string id = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                     std::to_string(++contador_);
    // The cast matters because tolower is undefined for a negative char.
    for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    o().agregar_org(id, giro, nombre, rfc);
    return id;
  }

  // GoogleTest builds a new fixture object for each test, so these logins are renewed too and the
  // per-session limit on new businesses starts afresh.
  Credencial admin_ = credencial(auth::Rol::Admin);
  Credencial jurado_ = credencial(auth::Rol::Jurado);

 private:
  static inline Oficina* oficina_ = nullptr;
  static inline int contador_ = 0;
};

// ---- clients ----

TEST_F(OficinaTest, ClientStoredNormalised) {
  auto id = org("hospital");
  // Texts arrive with stray blanks and lower case. The phone has twelve digits once its signs are
  // removed, and the leading 52 goes too, leaving 5512345678; a scholarship of 150 is capped at
  // 100.
  auto r = o().post(admin_, "/o/" + id + "/clientes",
                    {{"nombre", "  Ana  "},
                     {"telefono", "+52 (55) 1234-5678"},
                     {"rfc", " abcd010101xy1 "},
                     {"email", "  ana@example.mx "},
                     {"grupo", " Plan A "},
                     {"beca_pct", "150"}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/clientes");

  auto b = o().base();
  SQLite::Statement q(b, "SELECT nombre, telefono, rfc, email, grupo, beca_pct, tutor, notas FROM clientes WHERE org_id = ?");
  q.bind(1, id);
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "Ana");
  EXPECT_EQ(q.getColumn(1).getString(), "5512345678");
  EXPECT_EQ(q.getColumn(2).getString(), "ABCD010101XY1");
  EXPECT_EQ(q.getColumn(3).getString(), "ana@example.mx");
  EXPECT_EQ(q.getColumn(4).getString(), "Plan A");
  EXPECT_EQ(q.getColumn(5).getInt64(), 100);
  // The tutor was not in the form and must be stored as empty text, not NULL; a plain text
  // comparison would not tell the two apart.
  EXPECT_FALSE(q.getColumn(6).isNull());
  EXPECT_EQ(q.getColumn(6).getString(), "");
  EXPECT_EQ(q.getColumn(7).getString(), "");
  // A second step without a row proves that one post made one client.
  EXPECT_FALSE(q.executeStep());
}

TEST_F(OficinaTest, ClientPhoneAndScholarshipRules) {
  auto id = org("escuela");
  // A bad scholarship does not refuse the form: it becomes 0, as do `1.5` and a number too large
  // to hold, which is not capped the way 150 is. A plus sign, leading zeros and outer blanks are
  // accepted. A blank phone is allowed and stored empty.
  struct Caso {
    std::string telefono, beca, telefono_guardado;
    std::int64_t beca_guardada;
  } casos[] = {
      {"55 1234 5678", "-5", "5512345678", 0},
      {"   ", "+20", "", 20},
      {"", "007", "", 7},
      {"525512345678", "1.5", "5512345678", 0},
      {"", "abc", "", 0},
      {"", "+", "", 0},
      {"", "", "", 0},
      {"", "99999999999999999999", "", 0},
      {"", " 42 ", "", 42},
  };
  for (const auto& c : casos) {
    // Each case needs the table empty for this business, because the queries below do not say
    // which row they want.
    o().ejecutar("DELETE FROM clientes WHERE org_id = '" + id + "'");
    auto r = o().post(admin_, "/o/" + id + "/clientes",
                      {{"nombre", "Beto"}, {"telefono", c.telefono}, {"beca_pct", c.beca}});
    ASSERT_EQ(r.estado, 303) << c.beca;
    EXPECT_EQ(o().texto("SELECT telefono FROM clientes WHERE org_id = ?", id), c.telefono_guardado) << c.telefono;
    EXPECT_EQ(o().entero("SELECT beca_pct FROM clientes WHERE org_id = ?", id), c.beca_guardada) << c.beca;
  }
}

TEST_F(OficinaTest, ClientRefusalsStoreNothing) {
  auto id = org("hospital");
  // The name is checked first, even when the phone is wrong too.
  auto r = o().post(admin_, "/o/" + id + "/clientes", {{"nombre", " \t "}, {"telefono", "123"}});
  EXPECT_EQ(r.estado, 400);
  EXPECT_NE(r.cuerpo.find("El nombre es obligatorio"), std::string::npos) << r.cuerpo;

  // Seven digits, so the name passes and the phone check is the one that answers.
  r = o().post(admin_, "/o/" + id + "/clientes", {{"nombre", "Ana"}, {"telefono", "555 1234"}});
  EXPECT_EQ(r.estado, 400);
  EXPECT_NE(r.cuerpo.find("El celular debe tener 10 dígitos"), std::string::npos) << r.cuerpo;

  // Without the required field the body never reaches the handler.
  r = o().post(admin_, "/o/" + id + "/clientes", {{"telefono", "5512345678"}});
  EXPECT_GE(r.estado, 400);
  EXPECT_LT(r.estado, 500);

  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM clientes WHERE org_id = ?", id), 0);
  EXPECT_EQ(o().post(admin_, "/o/no-existe/clientes", {{"nombre", "Ana"}}).estado, 404);
}

// Stored texts are bounded; limits count characters, not bytes.
TEST_F(OficinaTest, TextosDemasiadoLargosSeRechazan) {
  auto id = org("hospital");
  std::string ene;
  // One character past the limit of 120, and 242 bytes in UTF-8; the 120 accepted at the end are
  // what tells the two ways of counting apart.
  for (int i = 0; i < 121; ++i) ene += "ñ";
  // Past every text limit of these forms, inside what a form may carry.
  const std::string largo(1'000, 'a');
  struct Caso {
    std::string ruta;
    prueba::Pares campos;
    std::string mensaje;
  };
  // The RFC case is one past its limit: four letters, six digits and four more characters make 14.
  const std::vector<Caso> casos = {
      {"/clientes", {{"nombre", ene}}, "El nombre admite a lo más 120 caracteres"},
      {"/clientes", {{"nombre", largo}}, "El nombre admite a lo más 120 caracteres"},
      {"/clientes", {{"nombre", "Ana"}, {"email", largo}}, "El correo admite a lo más 254 caracteres"},
      {"/clientes", {{"nombre", "Ana"}, {"tutor", largo}}, "El tutor admite a lo más 120 caracteres"},
      {"/clientes", {{"nombre", "Ana"}, {"grupo", largo}}, "El grupo admite a lo más 120 caracteres"},
      {"/clientes", {{"nombre", "Ana"}, {"rfc", "ABCD010101AB12"}}, "El RFC admite a lo más 13 caracteres"},
      {"/config", {{"nombre", largo}}, "El nombre admite a lo más 80 caracteres"},
      {"/config", {{"nombre", "Sol"}, {"razon_social", largo}}, "La razón social admite a lo más 200 caracteres"},
  };
  const std::string antes = o().texto("SELECT nombre || razon_social FROM orgs WHERE id = ?", id);
  for (const auto& c : casos) {
    auto r = o().post(admin_, "/o/" + id + c.ruta, c.campos);
    EXPECT_EQ(r.estado, 400) << c.mensaje;
    EXPECT_NE(r.cuerpo.find(c.mensaje), std::string::npos) << c.mensaje;
  }
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM clientes WHERE org_id = ?", id), 0);
  EXPECT_EQ(o().texto("SELECT nombre || razon_social FROM orgs WHERE id = ?", id), antes);

  // At the limit: accepted.
  std::string justo;
  // 240 bytes, so a limit counted in bytes would refuse this name.
  for (int i = 0; i < 120; ++i) justo += "ñ";
  EXPECT_EQ(o().post(admin_, "/o/" + id + "/clientes", {{"nombre", justo}}).estado, 303);
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM clientes WHERE org_id = ?", id), 1);
}

TEST_F(OficinaTest, ClientsPageAndModuleCheck) {
  auto id = org("escuela");
  auto r = o().get(admin_, "/o/" + id + "/clientes");
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_NE(r.cuerpo.find("0 registros"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("Sin registros."), std::string::npos);

  o().post(admin_, "/o/" + id + "/clientes", {{"nombre", "Luisa <b>"}, {"tutor", "Marta"}, {"beca_pct", "25"}});
  r = o().get(admin_, "/o/" + id + "/clientes");
  ASSERT_EQ(r.estado, 200);
  // The `<` after the word rules out the plural, so one row must read in the singular.
  EXPECT_NE(r.cuerpo.find("1 registro<"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("Luisa &lt;b&gt;"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("25%"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("Sin registros."), std::string::npos);

  // A restaurant has no clients module: the page is not found, the form still adds.
  auto resto = org("restaurante");
  EXPECT_EQ(o().get(admin_, "/o/" + resto + "/clientes").estado, 404);
  EXPECT_EQ(o().post(admin_, "/o/" + resto + "/clientes", {{"nombre", "Comensal"}}).estado, 303);
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM clientes WHERE org_id = ?", resto), 1);
}

// ---- business settings ----

TEST_F(OficinaTest, SettingsDemoModeFollowsTheRole) {
  auto id = org("hospital");
  // modo_demo works like a checkbox: left out it means off, sent as `x` it means on. That choice
  // counts only for the administrator; the posts by the other two roles below leave it out and
  // still end with 1.
  auto r = o().post(admin_, "/o/" + id + "/config", {{"nombre", "  Clínica Sol "}, {"rfc", " abc010101ab1 "}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/o/" + id);
  EXPECT_EQ(o().entero("SELECT modo_demo FROM orgs WHERE id = ?", id), 0);
  EXPECT_EQ(o().texto("SELECT nombre FROM orgs WHERE id = ?", id), "Clínica Sol");
  EXPECT_EQ(o().texto("SELECT rfc FROM orgs WHERE id = ?", id), "ABC010101AB1");
  EXPECT_EQ(o().texto("SELECT giro FROM orgs WHERE id = ?", id), "hospital");
  EXPECT_EQ(o().texto("SELECT color FROM orgs WHERE id = ?", id), "#5CC8FF");

  o().post(admin_, "/o/" + id + "/config", {{"nombre", "Clínica Sol"}, {"modo_demo", "x"}});
  EXPECT_EQ(o().entero("SELECT modo_demo FROM orgs WHERE id = ?", id), 1);

  // Puts the flag back to 0, so the 1 read afterwards can only come from the jurado's post.
  o().ejecutar("UPDATE orgs SET modo_demo = 0 WHERE id = '" + id + "'");
  r = o().post(jurado_, "/o/" + id + "/config", {{"nombre", "Clínica Sol"}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(o().entero("SELECT modo_demo FROM orgs WHERE id = ?", id), 1);

  auto dueno = credencial(auth::Rol::Dueno, id);
  o().ejecutar("UPDATE orgs SET modo_demo = 0 WHERE id = '" + id + "'");
  EXPECT_EQ(o().post(dueno, "/o/" + id + "/config", {{"nombre", "Clínica Sol"}}).estado, 303);
  EXPECT_EQ(o().entero("SELECT modo_demo FROM orgs WHERE id = ?", id), 1);

  // A blank name is stored blank.
  o().post(admin_, "/o/" + id + "/config", {{"nombre", "   "}});
  EXPECT_EQ(o().texto("SELECT nombre FROM orgs WHERE id = ?", id), "");
}

TEST_F(OficinaTest, SettingsChangeOfKindSeedsAndAnnouncesOnce) {
  auto id = org("escuela");
  auto servicios = [&] { return o().entero("SELECT COUNT(*) FROM servicios WHERE org_id = ?", id); };
  auto eventos = [&] {
    return o().entero("SELECT COUNT(*) FROM bitacora WHERE org_id = ? AND tipo = 'sistema'", id);
  };

  // Same kind, empty kind: nothing seeded, no event, colour re-applied.
  o().ejecutar("UPDATE orgs SET color = '#000000' WHERE id = '" + id + "'");
  o().post(admin_, "/o/" + id + "/config", {{"nombre", "Colegio"}, {"giro", "escuela"}});
  o().post(admin_, "/o/" + id + "/config", {{"nombre", "Colegio"}, {"giro", ""}});
  EXPECT_EQ(o().texto("SELECT giro FROM orgs WHERE id = ?", id), "escuela");
  EXPECT_EQ(o().texto("SELECT color FROM orgs WHERE id = ?", id), "#E86BD0");
  // agregar_org seeded nothing, so zero means the two posts did not seed either.
  EXPECT_EQ(servicios(), 0);
  EXPECT_EQ(eventos(), 0);

  auto r = o().post(admin_, "/o/" + id + "/config", {{"nombre", "Colegio"}, {"giro", "restaurante"}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(o().texto("SELECT giro FROM orgs WHERE id = ?", id), "restaurante");
  auto tras_restaurante = servicios();
  EXPECT_GT(tras_restaurante, 0);
  // Newest entry first, so this reads the event of the change just made.
  EXPECT_EQ(o().texto("SELECT mensaje FROM bitacora WHERE org_id = ? ORDER BY id DESC", id),
            "✨ Brenvoli cambió de forma: ahora es Restaurante / Cafetería");

  // Back to school adds the school's services; nothing is removed.
  o().post(admin_, "/o/" + id + "/config", {{"nombre", "Colegio"}, {"giro", "escuela"}});
  EXPECT_GT(servicios(), tras_restaurante);
  auto tras_escuela = servicios();
  // Both kinds have been seeded by now, so going there and back must add no duplicates.
  o().post(admin_, "/o/" + id + "/config", {{"nombre", "Colegio"}, {"giro", "restaurante"}});
  o().post(admin_, "/o/" + id + "/config", {{"nombre", "Colegio"}, {"giro", "escuela"}});
  EXPECT_EQ(servicios(), tras_escuela);

  // An unknown key (here a case variant) is the field-services kind.
  o().post(admin_, "/o/" + id + "/config", {{"nombre", "Colegio"}, {"giro", "Escuela"}});
  // The key is matched by exact case, and the stored value is the fallback's own key rather than
  // the text sent.
  EXPECT_EQ(o().texto("SELECT giro FROM orgs WHERE id = ?", id), "servicios");
  EXPECT_EQ(o().texto("SELECT color FROM orgs WHERE id = ?", id), "#4D7CFF");
  EXPECT_EQ(o().texto("SELECT mensaje FROM bitacora WHERE org_id = ? ORDER BY id DESC", id),
            "✨ Brenvoli cambió de forma: ahora es Servicios / Comercio");
}

TEST_F(OficinaTest, SettingsPageShowsRoleDependentParts) {
  auto id = org("gimnasio", "Pulso");
  o().ejecutar("UPDATE orgs SET clabe = '012345678901234567', pey_bank_account_id = 'ba_x', "
               "pey_bank_status = 'PROCESSING' WHERE id = '" + id + "'");
  auto r = o().get(admin_, "/o/" + id + "/config");
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  // Only the last four of the 18 digits may appear; the next check searches for the whole number.
  EXPECT_NE(r.cuerpo.find("CLABE ****4567"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("012345678901234567"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("chip-PROCESSING"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("Registrar en pey"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("https://oficina.example.mx/webhooks/pey"), std::string::npos);
  // This phrase must be missing here and present below: the page picks its text by role.
  EXPECT_EQ(r.cuerpo.find("sólo el dueño puede apagarlo"), std::string::npos);

  r = o().get(jurado_, "/o/" + id + "/config");
  ASSERT_EQ(r.estado, 200);
  EXPECT_EQ(r.cuerpo.find("Registrar en pey"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("Sólo el dueño puede registrar cuentas bancarias."), std::string::npos);
  EXPECT_NE(r.cuerpo.find("sólo el dueño puede apagarlo"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("Consultar estado en pey"), std::string::npos);

  EXPECT_EQ(o().get(admin_, "/o/no-existe/config").estado, 404);
}

// ---- the CLABE account at Pey ----

TEST_F(OficinaTest, ClabeRegistrationSendsTheBodyAndLogsOnlyTheLastFour) {
  // The name is longer than an alias may be. The first 40 characters are sent, counted as
  // characters and not bytes: they take 43 bytes because í, Ñ and ú use two each, and the cut
  // leaves a trailing space.
  auto id = org("hospital", "Clínica Dental Ñandú de la Colonia Roma Norte Sur", "ABCD010101XY1");
  // The fake may still hold requests from earlier tests, which would upset the count of one below.
  o().pey().limpiar();

  auto r = o().post(admin_, "/o/" + id + "/config/clabe",
                    {{"clabe", "0123-4567 8901 2345 67"}, {"titular", "  Juana Pérez  "}});
  ASSERT_EQ(r.estado, 303) << r.cuerpo;
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/config");

  auto pedidos = o().pey().solicitudes();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["metodo"], "POST");
  EXPECT_EQ(pedidos[0]["ruta"], "/bank-account");
  // Compared as raw text, so key order and spacing are fixed as well as values. The CLABE has lost
  // its dash and blanks, the holder's name its outer blanks.
  EXPECT_EQ(pedidos[0]["cuerpo"].get<std::string>(),
            R"({"alias":"Clínica Dental Ñandú de la Colonia Roma ","clabe":"012345678901234567",)"
            R"("entity":"PERSON","name":"Juana Pérez","taxId":"ABCD010101XY1"})");

  std::string cuenta = o().texto("SELECT pey_bank_account_id FROM orgs WHERE id = ?", id);
  EXPECT_FALSE(cuenta.empty());
  EXPECT_EQ(o().texto("SELECT clabe FROM orgs WHERE id = ?", id), "012345678901234567");
  EXPECT_EQ(o().texto("SELECT pey_bank_status FROM orgs WHERE id = ?", id), "PENDING");
  // Joins every event of the business, so this also shows that there is just one and that the full
  // CLABE is not in it.
  EXPECT_EQ(o().texto("SELECT group_concat(mensaje, '|') FROM bitacora WHERE org_id = ?", id),
            "🏦 CLABE ****4567 registrada en pey (PENDING)");

  // A legal person; an RFC that is not 12 or 13 bytes (Ñ takes two) is left out.
  o().ejecutar("UPDATE orgs SET rfc = 'ÑBCD010101XY1' WHERE id = '" + id + "'");
  o().pey().limpiar();
  r = o().post(admin_, "/o/" + id + "/config/clabe",
               {{"clabe", "999999999999999999"}, {"titular", "Razón SA"}, {"persona_moral", "on"}});
  ASSERT_EQ(r.estado, 303);
  auto cuerpo = json::parse(o().pey().solicitudes()[0]["cuerpo"].get<std::string>());
  EXPECT_EQ(cuerpo["entity"], "BUSINESS");
  EXPECT_FALSE(cuerpo.contains("taxId"));
  // Registering again replaces the stored account with the new one.
  EXPECT_NE(o().texto("SELECT pey_bank_account_id FROM orgs WHERE id = ?", id), cuenta);
}

TEST_F(OficinaTest, ClabeRefusals) {
  auto id = org("hospital");
  o().pey().limpiar();

  // Only the administrator registers accounts.
  auto r = o().post(jurado_, "/o/" + id + "/config/clabe", {{"clabe", "012345678901234567"}, {"titular", "J"}});
  EXPECT_EQ(r.estado, 403);
  // The owner is refused even for the business that the login belongs to.
  EXPECT_EQ(o().post(credencial(auth::Rol::Dueno, id), "/o/" + id + "/config/clabe",
                     {{"clabe", "012345678901234567"}, {"titular", "J"}})
                .estado,
            403);

  // Seventeen digits, nineteen and none: both sides of the required length, and an entry that
  // holds no number.
  for (std::string clabe : {"01234567890123456", "0123456789012345678", "abc"}) {
    r = o().post(admin_, "/o/" + id + "/config/clabe", {{"clabe", clabe}, {"titular", "J"}});
    EXPECT_EQ(r.estado, 400) << clabe;
    EXPECT_NE(r.cuerpo.find("La CLABE debe tener 18 dígitos"), std::string::npos);
  }
  // Checked before any failure is set up: role and length errors must stop the request before Pey
  // is called.
  EXPECT_TRUE(o().pey().solicitudes().empty());

  // Pey's refusal is shown and nothing is stored.
  o().pey().fallar({{"modo", "estado"}, {"status", 422}, {"tipo", "INVALID_CLABE"}, {"mensaje", "CLABE inválida"}});
  r = o().post(admin_, "/o/" + id + "/config/clabe", {{"clabe", "012345678901234567"}, {"titular", "J"}});
  EXPECT_EQ(r.estado, 400);
  EXPECT_NE(r.cuerpo.find("pey 422 INVALID_CLABE: CLABE inválida"), std::string::npos) << r.cuerpo;

  // An unreadable reply is a connection failure with its cause.
  o().pey().fallar({{"modo", "ilegible"}});
  r = o().post(admin_, "/o/" + id + "/config/clabe", {{"clabe", "012345678901234567"}, {"titular", "J"}});
  EXPECT_EQ(r.estado, 400);
  // Matches only up to the colon; the wording of the cause after it is not fixed here.
  EXPECT_NE(r.cuerpo.find("Sin conexión con pey: cuenta: "), std::string::npos) << r.cuerpo;

  // Two bars with nothing around them mean that all three columns are still empty.
  EXPECT_EQ(o().texto("SELECT clabe || '|' || pey_bank_account_id || '|' || pey_bank_status FROM orgs WHERE id = ?", id),
            "||");
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM bitacora WHERE org_id = ?", id), 0);
}

TEST_F(OficinaTest, ClabeStatusQueryStoresWhatPeyReports) {
  auto id = org("hospital");
  o().pey().limpiar();

  // Without an account the button only goes back.
  auto r = o().post(jurado_, "/o/" + id + "/config/clabe/estado", {});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/config");
  EXPECT_TRUE(o().pey().solicitudes().empty());

  ASSERT_EQ(o().post(admin_, "/o/" + id + "/config/clabe", {{"clabe", "012345678901234567"}, {"titular", "J"}}).estado,
            303);
  std::string cuenta = o().texto("SELECT pey_bank_account_id FROM orgs WHERE id = ?", id);

  // Sets the status the fake will report for this account; nothing changes in the database until
  // the status route asks for it.
  o().pey().cuenta(cuenta, "ERROR");
  r = o().post(jurado_, "/o/" + id + "/config/clabe/estado", {});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(o().texto("SELECT pey_bank_status FROM orgs WHERE id = ?", id), "ERROR");

  o().pey().cuenta(cuenta, "ACTIVE");
  // Done after the status is set: clearing drops recorded requests, while the account must still
  // answer ACTIVE.
  o().pey().limpiar();
  r = o().post(admin_, "/o/" + id + "/config/clabe/estado", {});
  EXPECT_EQ(r.estado, 303);
  auto pedidos = o().pey().solicitudes();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["metodo"], "GET");
  EXPECT_EQ(pedidos[0]["ruta"], "/bank-account/" + cuenta);
  EXPECT_EQ(o().texto("SELECT pey_bank_status FROM orgs WHERE id = ?", id), "ACTIVE");
  EXPECT_EQ(o().texto("SELECT clabe FROM orgs WHERE id = ?", id), "012345678901234567");
  // Only the registration wrote to the event log.
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM bitacora WHERE org_id = ?", id), 1);

  // The next QR charge names the account.
  o().pey().limpiar();
  // The account id stored at registration has to reach a different route, the QR charge, as
  // bankAccountId.
  r = o().post(admin_, "/o/" + id + "/caja", {{"canal", "qr"}, {"monto", "10"}, {"concepto", "Consulta"}});
  EXPECT_EQ(r.estado, 303) << r.cuerpo;
  pedidos = o().pey().solicitudes();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["ruta"], "/codi/qr");
  EXPECT_EQ(json::parse(pedidos[0]["cuerpo"].get<std::string>())["bankAccountId"], cuenta);

  // A failed query stores nothing.
  o().pey().fallar({{"modo", "estado"}, {"status", 500}});
  // The stored ACTIVE must survive, since an error from Pey says nothing about the account.
  r = o().post(admin_, "/o/" + id + "/config/clabe/estado", {});
  EXPECT_EQ(r.estado, 400);
  EXPECT_EQ(o().texto("SELECT pey_bank_status FROM orgs WHERE id = ?", id), "ACTIVE");
}

// Runs a program of its own, because the key is part of the environment given at start-up and the
// shared one has a key.
TEST(OficinaSinLlave, ClabeRoutesNeedTheKey) {
  Oficina sin_llave(false);
  sin_llave.agregar_org("tienda", "servicios");
  auto admin = credencial(auth::Rol::Admin);
  auto r = sin_llave.post(admin, "/o/tienda/config/clabe", {{"clabe", "012345678901234567"}, {"titular", "J"}});
  EXPECT_EQ(r.estado, 400);
  EXPECT_NE(r.cuerpo.find("Falta PEY_API_KEY en el servidor"), std::string::npos);

  // An account is planted because without one the route may just go back, as in the test above,
  // and the missing key would go unnoticed.
  sin_llave.ejecutar("UPDATE orgs SET pey_bank_account_id = 'ba_1', pey_bank_status = 'PENDING' WHERE id = 'tienda'");
  r = sin_llave.post(admin, "/o/tienda/config/clabe/estado", {});
  EXPECT_EQ(r.estado, 400);
  EXPECT_NE(r.cuerpo.find("Falta PEY_API_KEY en el servidor"), std::string::npos);
  // The CLABE from the refused registration was not stored and the planted status is unchanged.
  EXPECT_EQ(sin_llave.texto("SELECT clabe || '|' || pey_bank_status FROM orgs WHERE id = 'tienda'"), "|PENDING");
  EXPECT_TRUE(sin_llave.pey().solicitudes().empty());
}

// ---- new demo business ----

TEST_F(OficinaTest, NewBusinessIdsSeedingOwnerAndEvent) {
  // Blanks around the name are dropped. Repeats of a name get `-2` and `-3`, whichever login asks,
  // and an unknown kind such as `nada` falls back to servicios. The plain id needs a database
  // where no earlier test used this name.
  auto r = o().post(admin_, "/nueva", {{"nombre", "  Café La Ñora "}, {"giro", "restaurante"}});
  ASSERT_EQ(r.estado, 303) << r.cuerpo;
  EXPECT_EQ(r.encabezado("location"), "/o/cafe-la-nora?nuevo=1");
  r = o().post(jurado_, "/nueva", {{"nombre", "Café La Ñora"}, {"giro", "restaurante"}});
  EXPECT_EQ(r.encabezado("location"), "/o/cafe-la-nora-2?nuevo=1");
  r = o().post(admin_, "/nueva", {{"nombre", "Café La Ñora"}, {"giro", "nada"}});
  EXPECT_EQ(r.encabezado("location"), "/o/cafe-la-nora-3?nuevo=1");

  // New businesses begin in demo mode, even when the administrator creates them.
  EXPECT_EQ(o().texto("SELECT nombre || '|' || giro || '|' || color || '|' || modo_demo FROM orgs WHERE id = ?",
                      "cafe-la-nora"),
            "Café La Ñora|restaurante|#FF5A7A|1");
  EXPECT_EQ(o().texto("SELECT giro FROM orgs WHERE id = ?", "cafe-la-nora-3"), "servicios");
  EXPECT_GT(o().entero("SELECT COUNT(*) FROM servicios WHERE org_id = ?", "cafe-la-nora"), 0);
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM usuarios WHERE org_id = ? AND rol = 'dueno'", "cafe-la-nora"), 1);
  EXPECT_EQ(o().texto("SELECT mensaje FROM bitacora WHERE org_id = ?", "cafe-la-nora"),
            "✨ Brenvoli tomó la forma de Restaurante / Cafetería");

  // No usable character is left, so the fallback id is used; it carries no suffix as long as no
  // other test has created `negocio`.
  r = o().post(admin_, "/nueva", {{"nombre", "?!¿¡ ..."}, {"giro", "gimnasio"}});
  EXPECT_EQ(r.encabezado("location"), "/o/negocio?nuevo=1");
}

// An owner that cannot be written leaves no business without one behind.
TEST_F(OficinaTest, NewBusinessIsAllOrNothing) {
  // Makes every insert into usuarios fail, so the creation cannot be completed and whatever it had
  // written has to be undone.
  o().ejecutar("CREATE TRIGGER sin_duenos BEFORE INSERT ON usuarios BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  auto antes = o().entero("SELECT COUNT(*) FROM orgs");
  auto servicios = o().entero("SELECT COUNT(*) FROM servicios");
  auto r = o().post(admin_, "/nueva", {{"nombre", "Fonda Trunca"}, {"giro", "restaurante"}});
  // EXPECT rather than ASSERT from here to the DROP: leaving early would keep the trigger in the
  // shared database and break later tests.
  EXPECT_EQ(r.estado, 500);
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM orgs"), antes);
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM servicios"), servicios);
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM bitacora WHERE org_id = 'fonda-trunca'"), 0);

  o().ejecutar("DROP TRIGGER sin_duenos");
  // The same name now gets the id without a suffix, which shows that the failed attempt left no
  // row holding it.
  r = o().post(admin_, "/nueva", {{"nombre", "Fonda Trunca"}, {"giro", "restaurante"}});
  EXPECT_EQ(r.encabezado("location"), "/o/fonda-trunca?nuevo=1");
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM usuarios WHERE org_id = 'fonda-trunca'"), 1);
}

TEST_F(OficinaTest, NewBusinessNameLimitsAndRateLimit) {
  auto sesion = credencial(auth::Rol::Admin);  // a fresh nonce of its own
  auto antes = o().entero("SELECT COUNT(*) FROM orgs");
  // Blank, 81 letters, and 81 characters with one accented, which is 82 bytes; the limit is 80.
  for (std::string nombre : {std::string("   "), std::string(81, 'x'), std::string(40, 'x') + "ñ" + std::string(40, 'x')}) {
    auto r = o().post(sesion, "/nueva", {{"nombre", nombre}, {"giro", "hospital"}});
    EXPECT_EQ(r.estado, 400);
    EXPECT_NE(r.cuerpo.find("Escribe el nombre del negocio"), std::string::npos);
  }
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM orgs"), antes);

  // 80 characters, accented ones counting once; refusals above did not count.
  std::string ochenta;
  // 40 pairs make 80 characters but 160 bytes.
  for (int i = 0; i < 40; ++i) ochenta += "ñé";
  // Uses up the session's ten creations: the long name first, then `Límite 1` to `Límite 9`. Had
  // the three refusals counted, the eighth of these would fail.
  for (int i = 0; i < 10; ++i) {
    auto r = o().post(sesion, "/nueva", {{"nombre", i == 0 ? ochenta : "Límite " + std::to_string(i)}, {"giro", "hospital"}});
    EXPECT_EQ(r.estado, 303) << i << r.cuerpo;
  }
  auto r = o().post(sesion, "/nueva", {{"nombre", "Once"}, {"giro", "hospital"}});
  EXPECT_EQ(r.estado, 400);
  EXPECT_NE(r.cuerpo.find("Demasiados negocios nuevos en esta sesión"), std::string::npos);
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM orgs"), antes + 10);
  // Another login may go on.
  EXPECT_EQ(o().post(credencial(auth::Rol::Admin), "/nueva", {{"nombre", "Once"}, {"giro", "hospital"}}).estado, 303);

  // Owners cannot create businesses.
  auto id = org("hospital");
  EXPECT_EQ(o().post(credencial(auth::Rol::Dueno, id), "/nueva", {{"nombre", "Otro"}, {"giro", "hospital"}}).estado,
            403);
  EXPECT_EQ(o().entero("SELECT COUNT(*) FROM orgs WHERE id = 'otro'"), 0);
}

// ---- accounts list ----

TEST_F(OficinaTest, AccountsListForTheAdministratorWithoutPasswords) {
  // Created through /nueva and not with org(), because only that route makes the user and password
  // this test looks for.
  ASSERT_EQ(o().post(admin_, "/nueva", {{"nombre", "Lista De Accesos"}, {"giro", "escuela"}}).estado, 303);
  // Gives the business a module list of its own; the page is expected to mark such a case `a la
  // medida`.
  o().ejecutar("UPDATE orgs SET plugins = 'caja,clientes' WHERE id = 'lista-de-accesos'");
  std::string usuario = o().texto("SELECT usuario FROM usuarios WHERE org_id = 'lista-de-accesos'");
  std::string clave = o().texto("SELECT clave_demo FROM usuarios WHERE org_id = 'lista-de-accesos'");
  ASSERT_FALSE(usuario.empty());
  // An empty or very short password would make the search below meaningless: an empty text is
  // found in every page and a short one could turn up by chance.
  ASSERT_GE(clave.size(), 6u);

  auto r = o().get(admin_, "/accesos");
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_NE(r.cuerpo.find(usuario), std::string::npos);
  EXPECT_NE(r.cuerpo.find("jurado-demo"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("a la medida"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("href=\"/o/lista-de-accesos\""), std::string::npos);
  EXPECT_NE(r.cuerpo.find("https://oficina.example.mx/entrar"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find(clave), std::string::npos);

  // Neither the jurado nor an owner listed on the page may open it.
  EXPECT_EQ(o().get(jurado_, "/accesos").estado, 403);
  EXPECT_EQ(o().get(credencial(auth::Rol::Dueno, "lista-de-accesos"), "/accesos").estado, 403);
}

}  // namespace
