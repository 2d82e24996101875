// The setup wizard: answers and profile, the recommendation with its reasons,
// the business id, and over HTTP the recommendation route, the creation with
// its refusals and the ready page.
#include "modulos/asistente/asistente.hpp"

#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "modulos/asistente/opciones.hpp"
#include "tests/cliente_prueba.hpp"
#include "tests/fixturas_prueba.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Bad text is recorded as a failure but does not stop the test: empty answers are returned
// instead, so the assertions after it still run on a valid object.
cuerpos::Respuestas respuestas(const std::string& texto) {
  auto r = asistente::desde_json(texto);
  EXPECT_TRUE(r) << texto;
  return r ? *r : cuerpos::Respuestas{};
}

// ---- answers ----

TEST(Respuestas, YesNoTextsAndProfileRoundTrip) {
  // The reading has three outcomes besides refusal: yes, no and not answered. Blank text is the
  // third one, and the last accepted case shows that a Unicode wide space (U+2003) counts as blank
  // just like an ordinary one.
  struct Caso {
    std::string texto;
    std::optional<bool> leido;
  } aceptados[] = {{" Sí ", true}, {"SI", true}, {"On", true}, {"TRUE", true}, {"1", true}, {"yes", true},
                   {"No", false},  {"OFF", false}, {"false", false}, {"0", false}, {"", std::nullopt},
                   {"\xE2\x80\x83 ", std::nullopt}};
  // The result is nested: the assertion on r only says the text was understood, while *r is the
  // optional answer. An empty text therefore passes the assertion and still compares equal to
  // nullopt.
  for (const auto& c : aceptados) {
    auto r = asistente::leer_si_no(c.texto);
    ASSERT_TRUE(r) << c.texto;
    EXPECT_EQ(*r, c.leido) << c.texto;
  }
  // Only whole words count, so a trailing period, a first letter alone or another number is
  // refused. The last one is "si" followed by a combining accent: it looks like "sí" on screen but
  // has other bytes, and it is not composed before the comparison.
  for (std::string malo : {"sí.", "nop", "s", "y", "verdadero", "2", "si\xCC\x81"}) {
    auto r = asistente::leer_si_no(malo);
    ASSERT_FALSE(r) << malo;
    EXPECT_EQ(r.error(), "se esperaba sí o no");
  }

  // One answer of each kind: true stays true, the number 0 becomes false and the text "sí" becomes
  // true. Questions left out come back as null, and the unknown key "color" is dropped without an
  // error.
  auto r = respuestas(
      R"({"nombre":"Café Luna","giro":"restaurante","reservas":true,"mensualidades":0,"mesas":"sí","cobro":"mostrador","tamano":"equipo","color":"x"})");
  const std::string perfil = asistente::perfil(r);
  EXPECT_EQ(perfil,
            R"({"nombre":"Café Luna","giro":"restaurante","reservas":true,"mensualidades":false,"domicilio":null,"mesas":true,"insumos":null,"nomina":null,"directorio":null,"rieles":null,"cobro":"mostrador","tamano":"equipo"})");
  // The profile text is a fixed point: its keys have a set order and its nulls read back as
  // unanswered, so parsing it and writing it again gives the same bytes.
  EXPECT_EQ(asistente::perfil(respuestas(perfil)), perfil);
  EXPECT_EQ(asistente::perfil(respuestas("{}")),
            R"({"nombre":"","giro":"","reservas":null,"mensualidades":null,"domicilio":null,"mesas":null,"insumos":null,"nomina":null,"directorio":null,"rieles":null,"cobro":"","tamano":""})");
  cuerpos::Respuestas raro;
  raro.nombre = std::string("a\"b\\c\n\x01", 7);
  EXPECT_THAT(asistente::perfil(raro), HasSubstr(R"("nombre":"a\"b\\c\n\u0001")"));

  // Values that do not fit are refused whole.
  for (std::string malo : {R"({"reservas":1.0})", R"({"reservas":[]})", R"({"nombre":null})",
                           R"({"nombre":"a","nombre":"b"})", R"({"giro":"escuela"} x)"})
    EXPECT_FALSE(asistente::desde_json(malo)) << malo;
  // Any whole number other than zero is a yes, even a negative one, whereas 1.0 in the list above
  // is refused for being a decimal.
  EXPECT_EQ(respuestas(R"({"reservas":-3})").reservas, true);
}

// ---- recommendation ----

std::vector<std::string> claves(const asistente::Recomendacion& r) { return r.plugins; }

TEST(Recomendacion, ModulesChannelsAndReasons) {
  // With only the kind answered, the list mixes the modules that come with every choice (tablero,
  // caja, conectores, facturas) with the defaults of a hospital. The order is that of the
  // catalogue, not that of importance.
  auto hospital = asistente::recomendar(respuestas(R"({"giro":"hospital"})"));
  EXPECT_EQ(claves(hospital), (std::vector<std::string>{"tablero", "agenda", "cargos", "caja", "egresos", "conectores",
                                                          "clientes", "facturas"}));
  EXPECT_EQ(hospital.canales, (std::vector<std::string>{"qr", "pn", "link"}));
  EXPECT_FALSE(hospital.rieles);
  EXPECT_EQ(*hospital.razon("agenda"),
            "Elegimos Agenda de citas porque es parte de la forma Hospital / Clínica: citas que se confirman solas al "
            "pagar.");

  // The same defaults as the hospital except egresos, so a change to one kind's list shows up here
  // without touching the other.
  auto gimnasio = asistente::recomendar(respuestas(R"({"giro":"gimnasio"})"));
  EXPECT_EQ(claves(gimnasio), (std::vector<std::string>{"tablero", "agenda", "cargos", "caja", "conectores",
                                                          "clientes", "facturas"}));
  // "otro" is servicios, and home visits have no kind default.
  EXPECT_EQ(claves(asistente::recomendar(respuestas(R"({"giro":"otro"})"))),
            (std::vector<std::string>{"tablero", "caja", "egresos", "conectores", "clientes", "facturas"}));
  // Kinds are compared with their exact case, so "Hospital" is unknown here and falls back to
  // servicios. The creation route is stricter and answers 400 to the same text.
  EXPECT_EQ(asistente::recomendar(respuestas(R"({"giro":"Hospital"})")).giro->id, "servicios");

  // The reason cites the answer that caused the choice, and its wording follows the kind: a
  // restaurant's customers are "comensales" in both texts checked here.
  auto restaurante = asistente::recomendar(respuestas(R"({"giro":"restaurante","mensualidades":"si"})"));
  EXPECT_EQ(*restaurante.razon("cargos"),
            "Elegimos Cuentas por cobrar porque cobras mensualidades o a plazos: el día de corte llega un aviso CoDi "
            "al celular de cada comensal y el pago se concilia solo.");
  // Nobody asked for the directory in these answers. Charging monthly fees brings it in, because a
  // charge needs a person to send it to, and the reason says so.
  EXPECT_EQ(*restaurante.razon("clientes"),
            "Elegimos Directorio porque cada cargo necesita a quién cobrarle: ahí viven tus comensales y su celular "
            "para el aviso CoDi.");
  // An explicit no to the directory wins over that dependency. The module is then left out, and
  // asking for its reason gives a null pointer, so callers must check before dereferencing.
  EXPECT_EQ(asistente::recomendar(respuestas(R"({"giro":"escuela","mensualidades":true,"directorio":false})"))
                .razon("clientes"),
            nullptr);

  // Answers move the list away from the kind's defaults: visits add mapa, the no to nomina removes
  // the egresos that servicios would have, and charging at a distance leaves out the qr channel.
  // The directory stays because the kind brings it.
  auto servicios = asistente::recomendar(respuestas(
      R"({"giro":"servicios","domicilio":"si","nomina":"no","cobro":"distancia","rieles":"si"})"));
  EXPECT_EQ(claves(servicios),
            (std::vector<std::string>{"tablero", "mapa", "caja", "conectores", "clientes", "facturas"}));
  EXPECT_EQ(servicios.canales, (std::vector<std::string>{"pn", "link"}));
  const std::vector<std::string> esperadas = {
      "Tablero siempre viene: ves cada pago CoDi entrar en vivo, sin recargar.",
      "Elegimos Mapa de solicitudes porque vas a domicilio: cada visita queda en el mapa con su cobro CoDi.",
      "Caja CoDi con notificación al celular y enlace de pago: cobras a distancia sin que nadie tenga que venir.",
      "Fijamos Conectores de pago porque te interesan otros rieles: SPEI, referencias bancarias y CFDI conviven con "
      "CoDi en el mismo tablero.",
      "Elegimos Directorio porque es parte de la forma Servicios / Comercio: personas a quienes cobras.",
      "Comprobantes siempre viene: cada pago CoDi emite su comprobante CFDI-ready en automático."};
  // One reason for each chosen module, in the order of the module list. The size is asserted first
  // because the loop indexes both vectors with the same number.
  ASSERT_EQ(servicios.razones.size(), esperadas.size());
  for (std::size_t i = 0; i < esperadas.size(); ++i) EXPECT_EQ(servicios.razones[i].second, esperadas[i]) << i;
  // The options cover the whole catalogue of 11, chosen or not, so the indexes below are catalogue
  // positions and differ from those in servicios.plugins. Adding or moving a module in the
  // catalogue changes them.
  auto opciones = modulos::opciones_recomendadas(*servicios.giro, servicios);
  ASSERT_EQ(opciones.size(), 11u);
  EXPECT_EQ(opciones[8]["id"], "conectores");
  EXPECT_EQ(opciones[8]["fijado"], true);
  EXPECT_EQ(opciones[2]["id"], "agenda");
  EXPECT_EQ(opciones[2]["recomendado"], false);
  // A module that is not recommended has no reason of its own, so its description fills that
  // place.
  EXPECT_EQ(opciones[2]["razon"], opciones[2]["descripcion"]);

  // The way of charging is also compared with exact case. "Mostrador" matches nothing and is
  // treated as no preference, which leaves all three channels and the text meant for both ways of
  // charging.
  auto mayuscula = asistente::recomendar(respuestas(R"({"cobro":"Mostrador"})"));
  EXPECT_EQ(mayuscula.canales.size(), 3u);
  EXPECT_THAT(*mayuscula.razon("caja"), HasSubstr("lista para ambos mundos"));
}

TEST(Recomendacion, VisitorListsAndManualReasons) {
  // The visitor's list is cleaned in one go: the second "mesas", the capitalised "Agenda" and the
  // unknown "xyz" disappear, the four fixed modules are added, and everything is put in catalogue
  // order, so mesas comes before inventario although it was asked for later.
  EXPECT_EQ(asistente::plugins_elegidos({"inventario", "mesas", "mesas", "Agenda", "xyz"}),
            (std::vector<std::string>{"tablero", "mesas", "inventario", "caja", "conectores", "facturas"}));
  EXPECT_EQ(asistente::plugins_elegidos({}), (std::vector<std::string>{"tablero", "caja", "conectores", "facturas"}));

  const auto& hospital = modulos::giro("hospital");
  auto rec = asistente::recomendar(respuestas(R"({"giro":"hospital"})"));
  // The map is not among the hospital's recommendations, so its reason says the visitor switched
  // it on and reuses the module's description. A module that was recommended keeps its original
  // reason, as the agenda shows.
  EXPECT_EQ(asistente::razon_manual(hospital, rec, "mapa"),
            "Lo encendiste tú en la revisión: pedidos, visitas y servicios a domicilio en el mapa, cada uno con su "
            "cobro CoDi.");
  EXPECT_EQ(asistente::razon_manual(hospital, rec, "agenda"), *rec.razon("agenda"));
  // Of the five modules given, the three left out (tablero, caja, facturas) are ones a business
  // has anyway. Conectores is also added to every list, yet it is still named.
  EXPECT_EQ(asistente::titulos_elegidos({"tablero", "agenda", "caja", "conectores", "facturas"}, hospital),
            (std::vector<std::string>{"Agenda de citas", "Conectores de pago"}));
  // The first letter may take more than one byte: Ñ is two in UTF-8, so lowering only the first
  // byte would break the text. An empty string has no first letter and comes back empty.
  EXPECT_EQ(asistente::minuscula_inicial("Ñandú"), "ñandú");
  EXPECT_EQ(asistente::minuscula_inicial(""), "");

  auto lista = modulos::opciones_lista(modulos::navegacion(hospital, "tablero,mapa"), hospital, rec);
  ASSERT_FALSE(lista.empty());
  EXPECT_EQ(lista[0].id, "tablero");
  EXPECT_TRUE(lista[0].base);
}

// ---- business id, origin, just-created cookie ----

TEST(Creacion, BusinessIdsOriginsAndJustCreatedCookie) {
  // Accented letters such as é, ñ and Ü become plain ones, but ê is not among them and acts as a
  // separator, hence "cr-pes-co". Runs of other characters become a single dash with none at the
  // ends, and a name with nothing usable gets "negocio".
  struct Caso {
    std::string nombre, slug;
  } casos[] = {{"Café Luna", "cafe-luna"}, {"  Niño ", "nino"}, {"Crêpes & Co.", "cr-pes-co"},
               {"¡¿…!?", "negocio"},       {"Ωμέγα Кафе", "negocio"}, {"ÜBER Ñandú", "uber-nandu"}};
  for (const auto& c : casos) EXPECT_EQ(asistente::slug_de_nombre(c.nombre), c.slug) << c.nombre;
  // The 39 letters put the dash in the 40th place, so a cut right after it would end the id on the
  // dash.
  const std::string largo = asistente::slug_de_nombre(std::string(39, 'b') + " c" + std::string(39, 'd'));
  EXPECT_EQ(largo, std::string(39, 'b'));  // the cut never leaves a trailing dash

  // The limit counts the characters kept, not the ones read: the dot is skipped and the eighth
  // letter is the z, so nothing of "-2024" is reached.
  EXPECT_EQ(asistente::primeros_alfanumericos("ana.lopez-2024", 8), "analopez");
  EXPECT_EQ(asistente::primeros_alfanumericos("._-", 8), "");

  // A request without an Origin is accepted, since clients other than browsers often send none.
  // Otherwise it must be plain http on this machine, with or without a port, or exactly the public
  // address.
  const std::string publica = "https://brenvoli.example.mx";
  for (std::optional<std::string_view> bien :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"http://localhost:8080"},
        std::optional<std::string_view>{"http://127.0.0.1"}, std::optional<std::string_view>{publica}})
    EXPECT_TRUE(asistente::origen_aceptado(bien, publica)) << bien.value_or("(sin)");
  // Each text comes close to an accepted one: a longer host name, https on this machine, a colon
  // without a port, a port above 65535, and a path after the port. Comparing only the beginning
  // would let several through.
  for (std::string_view mal : {"http://localhost.evil.example", "https://localhost", "null", "http://localhost:",
                               "http://localhost:99999", "http://127.0.0.1:80/x", "https://brenvoli.example.mx.evil"})
    EXPECT_FALSE(asistente::origen_aceptado(mal, publica)) << mal;

  const std::string secreto = "secreto-de-prueba-0123456789-0123456789";
  const auto valor = asistente::valor_recien(secreto, "cafe-luna", 1000);
  // The id is read out of the value without the secret, so by itself it proves nothing;
  // recien_valido has to confirm it before anything private is shown.
  EXPECT_EQ(asistente::org_de_recien(valor), "cafe-luna");
  // Issued at second 1000 with a life of 900, the value is still good at 1900, its last second.
  EXPECT_TRUE(asistente::recien_valido(secreto, valor, "cafe-luna", 1900));
  EXPECT_FALSE(asistente::recien_valido(secreto, valor, "cafe-luna", 1901));  // older than 900 s
  EXPECT_FALSE(asistente::recien_valido(secreto, valor, "otra", 1000));
  EXPECT_FALSE(asistente::recien_valido("otro-secreto-0123456789-0123456789", valor, "cafe-luna", 1000));
  EXPECT_FALSE(asistente::recien_valido(secreto, "cafe-luna", "cafe-luna", 1000));
  // This one has the right shape: id, time and 43 characters, the length of a SHA-256 signature in
  // Base64url. Only the comparison of the signature itself can turn it down.
  EXPECT_FALSE(asistente::recien_valido(secreto, "cafe-luna.1000." + std::string(43, 'A'), "cafe-luna", 1000));
}

// ---- over HTTP ----

const std::string kSecreto = "secreto-de-sesion-para-pruebas-asistente-0123";

// The session cookie of a signed-in browser.
std::string fixturas_credencial(auth::Rol rol, std::optional<std::string> org) {
  // The running server gets the same secret in its environment, so a cookie signed here is
  // accepted there without going through the login.
  return fixturas::credencial(kSecreto, rol, std::move(org)).cookie;
}

// One server is started for the whole suite, so its database and its request counters carry over
// from test to test. That is why each test uses its own business names, user names and client
// addresses, and compares counts with a starting value.
class Asistente : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prueba::Programa::Opciones o;
    // The public address is the Origin that creation accepts, and DEMO_USUARIO is what makes
    // "jurado" a reserved name. Secure is switched off because cookies marked so are not meant to
    // travel over plain http, which these tests use.
    o.entorno = {{"SESSION_SECRET", kSecreto}, {"PUBLIC_URL", "https://brenvoli.example.mx"},
                 {"DEMO_USUARIO", "Jurado"}, {"COOKIE_SECURE", "false"}, {"BRENVOLI_LOG", "warn"}};
    programa_ = new prueba::Programa(o);
  }
  static void TearDownTestSuite() {
    delete programa_;
    programa_ = nullptr;
  }

  SQLite::Database base() {
    // A second connection to the file the server is using. The timeout makes a query wait up to
    // five seconds for a lock instead of failing as soon as the server is writing.
    SQLite::Database b((programa_->datos() / "brenvoli.db").string(), SQLite::OPEN_READWRITE);
    b.setBusyTimeout(5000);
    return b;
  }
  // The parameter is bound only if the query has a place for it, since binding one that does not
  // exist throws. The step's result needs no check because a COUNT gives a row even when nothing
  // matches.
  std::int64_t cuenta(const std::string& sql, const std::string& p = "") {
    auto b = base();
    SQLite::Statement q(b, sql);
    if (q.getBindParameterCount() > 0) q.bind(1, p);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }
  // An empty text stands for a missing row as well as for an empty or NULL column, so a comparison
  // with "" covers all three.
  std::string texto(const std::string& sql, const std::string& p) {
    auto b = base();
    SQLite::Statement q(b, sql);
    q.bind(1, p);
    return q.executeStep() ? q.getColumn(0).getString() : "";
  }
  // A creation from its own client key, so each test has its own allowance.
  prueba::RespuestaHttp crear(prueba::Sesion& s, const json& cuerpo, const std::string& cliente,
                              prueba::Pares extra = {}) {
    // The server believes this header because the test connects from loopback; from an address on
    // the open network it would be ignored and all tests would share one allowance.
    extra.emplace_back("cf-connecting-ip", cliente);
    return s.post_json("/crear", cuerpo.dump(), extra);
  }
  // The base object is taken by value, so the changes replace or add top-level keys in a copy and
  // leave the caller's object as it was.
  static json con(json base, const json& cambios) {
    base.update(cambios);
    return base;
  }
  // The least that creation accepts. With "generar" true no password is needed, so a case about
  // passwords has to override that key.
  static json solicitud(const std::string& nombre, const std::string& usuario) {
    return {{"nombre", nombre}, {"giro", "restaurante"}, {"usuario", usuario}, {"generar", true}};
  }

  static prueba::Programa* programa_;
};

prueba::Programa* Asistente::programa_ = nullptr;

TEST_F(Asistente, RecommendationRouteReadsAnswersThenCounts) {
  prueba::Sesion s(programa_->url());
  auto r = s.post_json("/crear/recomendacion",
                       R"({"giro":"servicios","domicilio":"si","nomina":"no","cobro":"distancia","rieles":"si"})");
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  auto j = json::parse(r.cuerpo);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["elegidos"], json({"tablero", "mapa", "caja", "conectores", "clientes", "facturas"}));
  EXPECT_EQ(j["canales"], json({"pn", "link"}));
  EXPECT_EQ(j["giro"]["nombre"], "Servicios / Comercio");
  EXPECT_EQ(j["plugins"].size(), 11u);
  EXPECT_EQ(r.cuerpo.find("{\"canales\""), 0u);  // free JSON: keys in ascending order

  // Three different refusals: 422 when the JSON is readable but an answer does not fit, 415 for
  // another content type and 400 for broken JSON.
  auto nop = s.post_json("/crear/recomendacion", R"({"mesas":"nop"})");
  EXPECT_EQ(nop.estado, 422);
  EXPECT_THAT(nop.cuerpo, HasSubstr("se esperaba sí o no"));
  EXPECT_EQ(s.post("/crear/recomendacion", "{}", "text/plain").estado, 415);
  EXPECT_EQ(s.post_json("/crear/recomendacion", "{").estado, 400);

  // 120 per client key in ten minutes; bad bodies before them did not count.
  const prueba::Pares cliente = {{"cf-connecting-ip", "10.9.9.9"}};
  // If these three counted, the 118th good request below would already get 429 instead of 200.
  for (int i = 0; i < 3; ++i) s.post_json("/crear/recomendacion", "{", cliente);
  for (int i = 0; i < 120; ++i) ASSERT_EQ(s.post_json("/crear/recomendacion", "{}", cliente).estado, 200) << i;
  auto lleno = s.post_json("/crear/recomendacion", "{}", cliente);
  EXPECT_EQ(lleno.estado, 429);
  EXPECT_EQ(json::parse(lleno.cuerpo)["error"], "Demasiadas consultas; espera un momento.");
}

TEST_F(Asistente, RefusalsWriteNothing) {
  prueba::Sesion s(programa_->url());
  // Counted before the requests, because businesses made by other tests may already be in the
  // shared database.
  const auto negocios = cuenta("SELECT COUNT(*) FROM orgs");
  const auto usuarios = cuenta("SELECT COUNT(*) FROM usuarios");
  // An empty campo means the refusal belongs to no input of the form, as with the trap or the
  // origin. Each case changes one thing in an otherwise valid request, so the expected message can
  // only come from that change.
  struct Caso {
    std::string que;
    json cuerpo;
    prueba::Pares extra;
    long estado;
    std::string campo, error;
  } casos[] = {
      {"trampa", con(solicitud("Trampa", "trampa"), {{"sitio_web", "x"}}), {}, 400, "", "Solicitud rechazada"},
      {"origen falso", solicitud("Origen", "origen"), {{"Origin", "http://localhost.evil.example"}}, 403, "",
       "Origen no permitido"},
      {"origen https", solicitud("Origen", "origen"), {{"Origin", "https://localhost"}}, 403, "", "Origen no permitido"},
      {"origen null", solicitud("Origen", "origen"), {{"Origin", "null"}}, 403, "", "Origen no permitido"},
      {"sin nombre", solicitud("   ", "vacio"), {}, 400, "nombre", "Escribe el nombre de tu negocio (máximo 80 letras)."},
      {"nombre largo", solicitud(std::string(81, 'n'), "largo"), {}, 400, "nombre",
       "Escribe el nombre de tu negocio (máximo 80 letras)."},
      {"giro", con(solicitud("Giro", "giro"), {{"giro", "Hospital"}}), {}, 400, "giro",
       "Elige a qué se dedica tu negocio."},
      {"usuario corto", solicitud("Corto", "ab"), {}, 400, "usuario",
       "El usuario debe tener de 3 a 24 caracteres: letras minúsculas, números, punto, guion o guion bajo."},
      {"admin", solicitud("Admin", "ADMIN"), {}, 400, "usuario", "Ese usuario está reservado; prueba otro."},
      {"jurado", solicitud("Jurado", " Jurado "), {}, 400, "usuario", "Ese usuario está reservado; prueba otro."},
      {"clave corta", con(solicitud("Clave", "clave"), {{"generar", false}, {"clave", "1234567"}}), {}, 400,
       "clave", "La clave debe tener al menos 8 caracteres (o deja que la generemos por ti)."},
      {"sin generar ni clave", con(solicitud("Clave", "clave"), {{"generar", nullptr}}), {}, 400, "clave",
       "La clave debe tener al menos 8 caracteres (o deja que la generemos por ti)."},
      {"clave larga", con(solicitud("Clave", "clave"), {{"generar", false}, {"clave", std::string(129, 'x')}}),
       {}, 400, "clave", "La clave es demasiado larga."},
  };
  // The 13 cases share a client address although only five creations are allowed from one. Each
  // still gets its own status and not 429, so refused requests do not use up the allowance.
  for (const auto& c : casos) {
    auto r = crear(s, c.cuerpo, "10.1.1.1", c.extra);
    EXPECT_EQ(r.estado, c.estado) << c.que << ": " << r.cuerpo;
    auto j = json::parse(r.cuerpo, nullptr, false);
    // The defaults are picked to fail: a missing "ok" reads as true and a missing "campo" as "?",
    // so the keys must really be in the answer, even when campo is empty.
    EXPECT_EQ(j.value("ok", true), false) << c.que;
    EXPECT_EQ(j.value("campo", "?"), c.campo) << c.que;
    EXPECT_EQ(j.value("error", ""), c.error) << c.que;
    EXPECT_TRUE(r.encabezados_de("set-cookie").empty()) << c.que;
  }
  // Unlike the recommendation route, which answers 415 to text/plain, creation answers 400 with
  // its own message when it cannot read the body, whatever the content type says.
  auto plano = s.post("/crear", R"({"nombre":"x"})", "text/json", {{"cf-connecting-ip", "10.1.1.1"}});
  EXPECT_EQ(plano.estado, 400);
  EXPECT_THAT(json::parse(plano.cuerpo)["error"].get<std::string>(), HasSubstr("No entendimos las respuestas: "));
  auto texto_plano = s.post("/crear", "nombre=x", "text/plain", {{"cf-connecting-ip", "10.1.1.1"}});
  EXPECT_EQ(texto_plano.estado, 400);
  EXPECT_THAT(texto_plano.cuerpo, HasSubstr("No entendimos las respuestas: "));

  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM orgs"), negocios);
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM usuarios"), usuarios);
}

TEST_F(Asistente, CreatesTheBusinessSignsInAndShowsThePasswordOnce) {
  prueba::Sesion s(programa_->url());
  // The input is untidy on purpose: spaces around the names, capitals in the user, yes as text and
  // as a boolean, and the modules as one comma-separated text. The trap field holds only spaces,
  // which counts as empty.
  auto r = crear(s,
                 {{"nombre", " Café Luna "}, {"giro", "restaurante"}, {"reservas", "sí"}, {"mesas", true},
                  {"cobro", "mostrador"}, {"tamano", "equipo"}, {"plugins", "mesas, agenda"},
                  {"usuario", " Ana.Lopez "}, {"generar", true}, {"sitio_web", "  "}},
                 "10.2.2.2", {{"Origin", "https://brenvoli.example.mx"}});
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  auto j = json::parse(r.cuerpo);
  EXPECT_EQ(j, json({{"ok", true}, {"url", "/crear/listo/cafe-luna"}, {"org", "cafe-luna"}, {"usuario", "ana.lopez"}}));
  auto cookies = r.encabezados_de("set-cookie");
  // The session comes first and the just-created cookie second. The latter is sent back only under
  // /crear/listo and lasts 900 seconds, the same life that recien_valido gives its signed value.
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_THAT(cookies[0], HasSubstr("brenvoli_sesion="));
  EXPECT_THAT(cookies[1], HasSubstr("; Path=/crear/listo; HttpOnly; SameSite=Lax; Max-Age=900"));

  // The visitor's two modules replace the recommendation, the fixed four are added and catalogue
  // order puts agenda before mesas. The final 1 is the demo mode of a new business.
  EXPECT_EQ(texto("SELECT nombre || '|' || giro || '|' || plugins || '|' || modo_demo FROM orgs WHERE id = ?",
                  "cafe-luna"),
            "Café Luna|restaurante|tablero,agenda,mesas,caja,conectores,facturas|1");
  EXPECT_EQ(texto("SELECT perfil FROM orgs WHERE id = ?", "cafe-luna"),
            R"({"nombre":"Café Luna","giro":"restaurante","reservas":true,"mensualidades":null,"domicilio":null,"mesas":true,"insumos":null,"nomina":null,"directorio":null,"rieles":null,"cobro":"mostrador","tamano":"equipo"})");
  const std::string clave = texto("SELECT clave_demo FROM usuarios WHERE usuario = ?", "ana.lopez");
  // The password starts with the first eight letters or digits of the user name, so "ana.lopez"
  // gives "analopez". Two random groups follow, drawn from lower-case letters and the digits 2 to
  // 9, without 0 and 1.
  EXPECT_THAT(clave, ::testing::MatchesRegex("analopez-[a-z2-9]{4}-[a-z2-9]{2}"));
  EXPECT_EQ(texto("SELECT org_id || '|' || rol || '|' || nombre FROM usuarios WHERE usuario = ?", "ana.lopez"),
            "cafe-luna|dueno|Dueño de Café Luna");
  // Creation also fills in the services of the new business and leaves exactly one welcome note in
  // its log.
  EXPECT_GT(cuenta("SELECT COUNT(*) FROM servicios WHERE org_id = ?", "cafe-luna"), 0);
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM bitacora WHERE org_id = ? AND mensaje LIKE '✨ Brenvoli tomó tu forma: %'",
                   "cafe-luna"),
            1);

  // The creating browser: the password once, then never again.
  auto listo = s.get("/crear/listo/cafe-luna");
  ASSERT_EQ(listo.estado, 200) << listo.cuerpo;
  // The page holds a password in clear, so the browser is told not to keep a copy that the back
  // button or the cache could show later.
  EXPECT_EQ(listo.encabezado("cache-control"), "no-store");
  EXPECT_THAT(listo.cuerpo, HasSubstr(clave));
  EXPECT_THAT(listo.cuerpo, HasSubstr("rev-copiar"));
  // Clearing the cookie during the first visit is what makes the password appear once: the second
  // request from the same browser still has its session but no longer this proof.
  EXPECT_THAT(listo.encabezados_de("set-cookie").at(0), HasSubstr("brenvoli_recien=; Path=/crear/listo"));
  auto otra_vez = s.get("/crear/listo/cafe-luna");
  EXPECT_THAT(otra_vez.cuerpo, Not(HasSubstr(clave)));
  EXPECT_THAT(otra_vez.cuerpo, HasSubstr("la que elegiste"));

  // The same name again gets the next id; a taken user name is refused.
  auto segunda = crear(s, solicitud("Café Luna", "luna2"), "10.2.2.3");
  EXPECT_EQ(json::parse(segunda.cuerpo)["org"], "cafe-luna-2");
  auto repetido = crear(s, solicitud("Otra", "ana.lopez"), "10.2.2.3");
  EXPECT_EQ(repetido.estado, 400);
  EXPECT_EQ(json::parse(repetido.cuerpo)["error"], "Ese usuario ya existe; prueba otro.");
}

TEST_F(Asistente, ReadyPageAccessAndForgedCookies) {
  prueba::Sesion s(programa_->url());
  ASSERT_EQ(crear(s, con(solicitud("Sol Mayor", "solmayor"), {{"generar", false}, {"clave", "ñññññññññ"}}),
                  "10.3.3.3")
                .estado,
            200);
  // A chosen password is never stored in clear.
  EXPECT_EQ(texto("SELECT clave_demo FROM usuarios WHERE usuario = ?", "solmayor"), "");
  // This business has a generated password, which is kept in clear, so there is a text to look for
  // in the page below.
  ASSERT_EQ(crear(s, solicitud("Luna Nueva", "lunanueva"), "10.3.3.4").estado, 200);
  const std::string clave = texto("SELECT clave_demo FROM usuarios WHERE usuario = ?", "lunanueva");

  auto admin = fixturas_credencial(auth::Rol::Admin, std::nullopt);
  // A new browser without cookies of its own, so each request carries just what its Cookie header
  // says.
  prueba::Sesion a(programa_->url());
  // A hand-made cookie with the plain id (or a forged signature) shows nothing.
  for (const std::string& falsa : std::vector<std::string>{"luna-nueva", "luna-nueva.9999999999.x", asistente::valor_recien("otro-secreto", "luna-nueva", 1)}) {
    // The administrator may open the page, so the answer is 200 with the user name. The password
    // needs the signed cookie as well, and being an administrator does not replace it.
    auto r = a.get("/crear/listo/luna-nueva", {{"Cookie", admin + "; brenvoli_recien=" + falsa}});
    ASSERT_EQ(r.estado, 200) << falsa;
    EXPECT_THAT(r.cuerpo, Not(HasSubstr(clave))) << falsa;
    EXPECT_THAT(r.cuerpo, HasSubstr("lunanueva")) << falsa;
  }
  // Access first: an owner of another business gets 403 even for one that does not exist.
  auto dueno = fixturas_credencial(auth::Rol::Dueno, std::string("sol-mayor"));
  EXPECT_EQ(a.get("/crear/listo/luna-nueva", {{"Cookie", dueno}}).estado, 403);
  // Answering 404 here would tell an owner which ids are taken. The administrator, who may see
  // every business, does get the 404.
  EXPECT_EQ(a.get("/crear/listo/no-existe", {{"Cookie", dueno}}).estado, 403);
  EXPECT_EQ(a.get("/crear/listo/no-existe", {{"Cookie", admin}}).estado, 404);
  // With no session the answer is a redirect, not a refusal, even for a business that exists.
  EXPECT_EQ(a.get("/crear/listo/sol-mayor").estado, 303);
}

TEST_F(Asistente, PlainFormCreatesAndAnswersWithPages) {
  prueba::Sesion s(programa_->url());
  // The route used with JSON above also takes an ordinary form and then answers for a browser
  // without scripts: a redirect on success and an HTML page on refusal.
  auto r = s.post_formulario("/crear",
                             {{"nombre", "Taller Norte"}, {"giro", "otro"}, {"domicilio", "si"}, {"usuario", "tallern"},
                              {"generar", "si"}, {"sitio_web", ""}},
                             {{"cf-connecting-ip", "10.4.4.4"}});
  ASSERT_EQ(r.estado, 303) << r.cuerpo;
  EXPECT_EQ(r.encabezado("location"), "/crear/listo/taller-norte");
  // No modules were sent, so the recommendation is stored, with mapa added by the yes to visits.
  // The kind is saved as servicios, while the profile keeps the "otro" that the visitor chose.
  EXPECT_EQ(texto("SELECT giro || '|' || plugins FROM orgs WHERE id = ?", "taller-norte"),
            "servicios|tablero,mapa,caja,egresos,conectores,clientes,facturas");
  EXPECT_THAT(texto("SELECT perfil FROM orgs WHERE id = ?", "taller-norte"), HasSubstr(R"("giro":"otro")"));

  auto mal = s.post_formulario("/crear", {{"nombre", ""}, {"usuario", "x"}}, {{"cf-connecting-ip", "10.4.4.4"}});
  EXPECT_EQ(mal.estado, 400);
  EXPECT_THAT(mal.cuerpo, HasSubstr("Escribe el nombre de tu negocio"));
  auto prohibido = s.post_formulario("/crear", {{"nombre", "x"}},
                                     {{"cf-connecting-ip", "10.4.4.4"}, {"Origin", "null"}});
  EXPECT_EQ(prohibido.estado, 403);

  // Five creations per client key in an hour; the sixth is refused.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(crear(s, solicitud("Limite " + std::to_string(i), "limite" + std::to_string(i)), "10.4.4.4").estado, 200)
        << i;
  // Taller Norte was the first creation and the loop made four more, which fills the five. The 400
  // and the 403 in between did not count, or the loop would have failed before its end.
  auto sexto = crear(s, solicitud("Limite 9", "limite9"), "10.4.4.4");
  EXPECT_EQ(sexto.estado, 429);
  EXPECT_EQ(json::parse(sexto.cuerpo)["error"],
            "Ya se crearon varios Brenvoli desde aquí; intenta de nuevo en una hora.");
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM usuarios WHERE usuario = ?", "limite9"), 0);
}

TEST_F(Asistente, WizardPageCarriesItsData) {
  prueba::Sesion s(programa_->url());
  auto r = s.get("/crear");
  ASSERT_EQ(r.estado, 200);
  // The markers are searched as plain text anywhere in the page, so renaming the id, the button
  // text or the class breaks this test even if the wizard still works.
  EXPECT_THAT(r.cuerpo, HasSubstr("id=\"asistente-datos\""));
  EXPECT_THAT(r.cuerpo, HasSubstr("Crear mi Brenvoli"));
  EXPECT_THAT(r.cuerpo, HasSubstr("asis-trampa"));
}

}  // namespace
