// The theme of a business through the program's router: the theme layer in
// front of its pages, the pages it dresses, and the style routes that save,
// reset and check a theme.
#include "modulos/estilo/estilo.hpp"
#include "modulos/estilo/imagenes.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "config.hpp"
#include "db.hpp"
#include "estilos.hpp"
#include "fixturas_prueba.hpp"
#include "pey.hpp"
#include "principal.hpp"
#include "state.hpp"
#include "web.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using Lista = std::vector<std::string>;

// Given both to the program's configuration and to the test credentials. The two must agree for
// the sessions made here to be accepted.
const std::string kSecreto(40, 'k');
const std::string kJson = "application/json";

// Drives the router inside the test process, with no socket: a test builds a request, dispatches
// it and then looks at the reply, the database or the event channel. GoogleTest makes a new
// fixture for each test, so state and router are built afresh.
class Estilo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a value from the shell that runs the tests from having a say in which assets directory
    // is used.
    unsetenv("ASSETS_DIR");
    auto cfg = std::make_shared<config::Config>();
    cfg->session_secret = kSecreto;
    cfg->assets_dir = "/no/existe";
    estado_ = std::make_shared<EstadoApp>(fixturas::estado_app({}, cfg));
    estado_->entorno = web::entorno("/no/existe");
    estado_->limites = std::make_shared<state::Limites>();
    // Points at port 1 of the local machine, so that nothing here reaches an outside service.
    estado_->pey = pey::nuevo_cliente("http://127.0.0.1:1", "");
    ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('taller', 'Taller', 'servicios'), ('otro', 'Otro', 'hospital')");
    // Comes last, so the router is built on a state whose templates, limits and client are already
    // in place.
    enrutador_ = principal::enrutador(estado_);
  }

  void ejecutar(const std::string& sql) {
    auto c = estado_->db->tomar();
    c->exec(sql);
  }

  // Gives the stored text as it is, without passing it through the theme code, so a test can tell
  // an untouched row from one saved again. An absent row gives nullopt, not an empty string.
  std::optional<std::string> guardado(const std::string& org) {
    auto c = estado_->db->tomar();
    SQLite::Statement q(*c, "SELECT json FROM estilos WHERE org_id = ?");
    q.bind(1, org);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  }

  int lineas_bitacora(const std::string& org) {
    auto c = estado_->db->tomar();
    SQLite::Statement q(*c, "SELECT COUNT(*) FROM bitacora WHERE org_id = ?");
    q.bind(1, org);
    // The result of the step needs no check: COUNT(*) gives one row even when nothing matches.
    q.executeStep();
    return q.getColumn(0).getInt();
  }

  // A null `quien` sends the request with no session at all. Body and content type matter for POST
  // alone, and an empty `tipo` leaves the header out, which is not the same as sending a wrong
  // one.
  http::Respuesta pedir(http::Metodo metodo, const std::string& ruta, const fixturas::Credencial* quien,
                        std::string cuerpo = {}, std::string tipo = kJson) {
    http::Solicitud sol;
    sol.metodo = metodo;
    sol.ruta = ruta;
    if (quien) {
      sol.encabezados.emplace_back("Cookie", quien->cookie);
      sol.encabezados.emplace_back("x-csrf", quien->csrf);
    }
    if (metodo == http::Metodo::Post) {
      if (!tipo.empty()) sol.encabezados.emplace_back("Content-Type", tipo);
      sol.poner_cuerpo(std::move(cuerpo));
    }
    // Goes through the whole router, so session, permission and csrf checks take part as well as
    // the handler.
    return enrutador_->despachar(sol);
  }

  http::Respuesta pagina(const std::string& ruta, const fixturas::Credencial& quien) {
    return pedir(http::Metodo::Get, ruta, &quien);
  }

  fixturas::Credencial admin_ = fixturas::credencial(kSecreto, auth::Rol::Admin);
  // Tied to "taller" alone, while the admin has no business of its own. Tests use the admin to
  // reach "otro", or to show that a refusal has nothing to do with permissions.
  fixturas::Credencial dueno_ = fixturas::credencial(kSecreto, auth::Rol::Dueno, "taller");
  // The tests and the router work on the same state, so rows written by `ejecutar` are seen by the
  // next request, and its writes by `guardado`.
  std::shared_ptr<EstadoApp> estado_;
  std::shared_ptr<const http::Enrutador> enrutador_;
};

// The text of the page's style element.
std::string estilo_de(const std::string& html) {
  auto i = html.find("<style id=\"rice\">");
  // A readable marker instead of an empty string, so that a failed comparison shows the element
  // was missing rather than empty.
  if (i == std::string::npos) return "(sin estilo)";
  // 17 is the length of the opening tag searched for above, so the text starts right after it.
  i += 17;
  return html.substr(i, html.find("</style>", i) - i);
}

// An unknown business still gets the factory theme, whose base is "brenvoli". Its event stream,
// its image files, an empty id and paths outside `/o/` get none.
TEST_F(Estilo, TheLayerThemesBusinessPathsOnly) {
  ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('demo', 'Demo', 'escuela')");
  ejecutar(R"(INSERT INTO estilos (org_id, json) VALUES ('demo', '{"base":"papel"}'))");
  struct Caso {
    const char* ruta;
    const char* base;  // nullptr: no theme
  } casos[] = {
      {"/o/demo", "papel"},
      {"/o/demo/caja", "papel"},
      {"/o/demo/estilo/imagenes", "papel"},
      {"/o/no-existe", "brenvoli"},
      {"/o/demo/eventos", nullptr},
      {"/o/demo/estilo/img/01HZX3Q4W5E6R7T8Y9U0P1A2S3", nullptr},
      {"/o//caja", nullptr},
      {"/o/", nullptr},
      {"/entrar", nullptr},
      {"", nullptr},
  };
  for (const auto& c : casos) {
    http::Solicitud sol;
    sol.ruta = c.ruta;
    // Calls the layer directly instead of going through the router, so the result depends on the
    // path alone and not on a route, a session or a page existing for it.
    estilos::capa_tema(*estado_, sol);
    const estilos::Tema* t = estilos::tema_actual(sol);
    if (!c.base) {
      EXPECT_EQ(t, nullptr) << c.ruta;
      // The two readers must agree: where there is no current theme, the context given to the
      // pages is null too.
      EXPECT_TRUE(estilos::contexto_tema(sol).is_null()) << c.ruta;
    } else {
      // ASSERT, not EXPECT, because the next line dereferences the pointer.
      ASSERT_NE(t, nullptr) << c.ruta;
      EXPECT_EQ(t->base, c.base) << c.ruta;
    }
  }
}

TEST_F(Estilo, StoredThemesAreSanitisedAgainOrIgnored) {
  // Written by SQL to get past the checks made on saving: one theme with a value out of range and
  // one text that isn't JSON.
  ejecutar(R"(INSERT INTO estilos (org_id, json) VALUES ('taller', '{"forma":{"radio":99}}'), ('otro', '{no es json'))");
  auto taller = estilos::tema_guardado(*estado_->db, "taller");
  ASSERT_TRUE(taller);
  // The radius runs from 0 to 28, so the stored 99 is brought down to 28 on reading; the row
  // itself isn't trusted to be in range.
  EXPECT_EQ(taller->forma.radio, 28);
  // Unreadable text gives the same empty result as a business with no row, and the page then falls
  // back to the factory theme, as checked below.
  EXPECT_FALSE(estilos::tema_guardado(*estado_->db, "otro"));
  EXPECT_FALSE(estilos::tema_guardado(*estado_->db, "nadie"));

  EXPECT_THAT(estilo_de(pagina("/o/taller", admin_).cuerpo), HasSubstr("--radio:28px;"));
  EXPECT_EQ(estilo_de(pagina("/o/otro", admin_).cuerpo), estilos::generar_css(estilos::tema_fabrica()).css);
}

TEST_F(Estilo, ThePageCarriesTheThemeAndTheStatusBar) {
  // Sets the three zones of the bar and nothing else: one module on the left, an empty centre and
  // one on the right. The name and base found on the page further down are filled in from the
  // factory theme.
  ejecutar(R"(INSERT INTO estilos (org_id, json) VALUES ('taller',
      '{"distribucion":{"barra_izq":["espacios"],"barra_centro":[],"barra_der":["tema"]}}'))");
  const std::string html = pagina("/o/taller/clientes", dueno_).cuerpo;
  EXPECT_THAT(html, HasSubstr("<link rel=\"stylesheet\" href=\"/static/rice.css?v="));
  EXPECT_THAT(html, HasSubstr(" data-org=\"taller\" data-rice=\"1\" data-rice-base=\"brenvoli\" data-lado=\"izquierda\""));
  EXPECT_THAT(html, HasSubstr(" data-fx=\"\" data-modulo=\"clientes\">"));
  EXPECT_THAT(html, HasSubstr("<script type=\"application/json\" id=\"rice-datos\">{\"estilo\":1,\"nombre\":\"Brenvoli\""));
  EXPECT_THAT(html, HasSubstr("<script src=\"/static/rice.js?v="));

  // Zones in order, then the reserve with every other module in catalogue order.
  std::vector<std::string> modulos;
  for (auto i = html.find(" data-mod=\""); i != std::string::npos; i = html.find(" data-mod=\"", i + 1)) {
    // 11 is the length of the attribute text searched for, up to and including its opening quote,
    // so `ini` is where the module's name begins.
    auto ini = i + 11;
    modulos.push_back(html.substr(ini, html.find('"', ini) - ini));
  }
  // The first two are the ones the theme placed; the other six were named in no zone and come from
  // the reserve. A change in the catalogue or its order changes this list.
  EXPECT_EQ(modulos, (Lista{"espacios", "tema", "reloj", "negocio", "pey", "vivo", "ecualizador", "mascota"}));
  // A zone with no modules is still written out, empty, so it remains on the page.
  EXPECT_THAT(html, HasSubstr("<div class=\"rb-zona rb-centro\" data-zona=\"centro\"></div>"));
  EXPECT_THAT(html, HasSubstr("<a href=\"/o/taller/clientes\" class=\"activo\" aria-current=\"page\"><b>"));
  EXPECT_THAT(html, HasSubstr("<a href=\"/o/taller/estilo\"><b>✦</b> Estilo</a>"));

  // Pages outside a business carry none of it.
  const std::string inicio = pagina("/", admin_).cuerpo;
  EXPECT_THAT(inicio, Not(HasSubstr("rice-datos")));
  EXPECT_THAT(inicio, Not(HasSubstr("data-rice")));
}

TEST_F(Estilo, AThemeNameIsTextOnThePage) {
  // The name filter lets no "<" through; the page must not rely on it.
  estilos::Tema t = estilos::tema_fabrica();
  t.nombre = "Mi <tema> & \"yo\"";
  http::Solicitud sol;
  sol.ruta = "/o/taller";
  // Puts the theme straight on the request, past the saving route and its name filter, so the
  // characters really reach the templates.
  estilos::poner_tema_actual(sol, t);
  auto org = web::cargar_org(*estado_->db, "taller");
  ASSERT_TRUE(org);
  auth::Sesion sesion;
  sesion.rol = auth::Rol::Admin;
  // Renders the base template by itself with an empty context. The page keeps a pointer to the
  // business, so `org` has to live through the call.
  auto r = web::render(*estado_, sol, sesion, web::Pagina{"tablero", &*org}, "base.html", nlohmann::ordered_json::object());
  ASSERT_TRUE(r);
  const std::string& html = r->cuerpo;
  EXPECT_THAT(html, HasSubstr("<span class=\"rb-tema-nombre\">Mi &lt;tema&gt; &amp; &#34;yo&#34;</span>"));
  EXPECT_THAT(html, HasSubstr("<dd data-neo=\"tema\">Mi &lt;tema&gt; &amp; &#34;yo&#34;</dd>"));
  EXPECT_THAT(html, HasSubstr(R"("nombre":"Mi \u003ctema\u003e \u0026 \"yo\"")"));
  EXPECT_THAT(html, Not(HasSubstr("<tema>")));
}

TEST_F(Estilo, SavingPapelWithRepairsShowsOnTheVeryNextDashboard) {
  const std::string fabrica = estilos::generar_css(estilos::tema_fabrica()).css;
  // Prime the dashboard's page cache with the factory theme.
  ASSERT_EQ(estilo_de(pagina("/o/taller", dueno_).cuerpo), fabrica);
  // The same request again: now the page can come from the cache the first one filled, and it must
  // be identical.
  ASSERT_EQ(estilo_de(pagina("/o/taller", dueno_).cuerpo), fabrica);

  // Holds two things to repair: a radius above the limit and an accent in lower case. The reply
  // warns about the radius alone; the colour is put in capitals without a notice.
  auto r = pedir(http::Metodo::Post, "/o/taller/estilo", &dueno_,
                 R"({"tema":{"base":"papel","forma":{"radio":99},"colores":{"acento":"#00ff00"}}})");
  ASSERT_EQ(r.estado, 200u) << r.cuerpo;
  auto respuesta = json::parse(r.cuerpo);
  EXPECT_EQ(respuesta["avisos"], json::array({"forma.radio: fuera de rango (0\u201328); se ajustó"}));
  EXPECT_EQ(respuesta["ok"], true);
  // Checked on the raw text because parsing would hide the order of the keys.
  EXPECT_TRUE(r.cuerpo.starts_with(R"({"avisos":[)"));
  EXPECT_THAT(r.cuerpo, HasSubstr(R"("ok":true,"tema":{"base":"papel","colores":{"acento":"#00FF00",)"));

  // Picks Papel by its position, so a preset added before it or a new order of the list would make
  // this expectation use another theme.
  estilos::Tema esperado = estilos::presets()[5].tema;
  esperado.forma.radio = 28;
  esperado.colores.acento = "#00FF00";
  // What gets stored is the repaired theme in full, in compact form, not the short body that was
  // sent.
  EXPECT_EQ(guardado("taller"), estilos::compacto(esperado));
  EXPECT_EQ(lineas_bitacora("taller"), 1);

  // The first request after saving. A page left in the cache from before would still show the
  // factory colours here.
  const std::string css = estilo_de(pagina("/o/taller", dueno_).cuerpo);
  EXPECT_EQ(css, estilos::generar_css(esperado).css);
  EXPECT_THAT(css, HasSubstr("--radio:28px;"));
  EXPECT_THAT(css, HasSubstr("color-scheme:light;"));
  // Papel's dark ink is what reads on the light green accent.
  EXPECT_THAT(css, HasSubstr("--rice-acento:#00FF00;--sobre-acento:#1F1D1A;"));
  EXPECT_THAT(pagina("/o/taller", dueno_).cuerpo, HasSubstr(" data-acento=\"tema\""));
  // Saving touches one business: the other keeps the factory theme.
  EXPECT_EQ(estilo_de(pagina("/o/otro", admin_).cuerpo), fabrica);

  // Reset: no row, no event line, the factory theme in the reply and on the next page.
  auto b = pedir(http::Metodo::Post, "/o/taller/estilo/restablecer", &dueno_);
  ASSERT_EQ(b.estado, 200u);
  EXPECT_EQ(b.cuerpo, R"({"ok":true,"tema":)" + estilos::valor(estilos::tema_fabrica()).dump() + "}");
  EXPECT_FALSE(guardado("taller"));
  // Still the one line from the save, so the reset added none.
  EXPECT_EQ(lineas_bitacora("taller"), 1);
  EXPECT_EQ(estilo_de(pagina("/o/taller", dueno_).cuerpo), fabrica);
}

TEST_F(Estilo, SavingWritesOneRowAndOneLinePerSave) {
  auto jurado = fixturas::credencial(kSecreto, auth::Rol::Jurado);
  // Subscribes before the first save, so both events are there to be collected afterwards.
  auto receptor = estado_->eventos->suscribir();
  // A theme that is not an object is still accepted: the factory theme is saved in its place,
  // which is why the first event below names Brenvoli. It also shows that this role may save.
  ASSERT_EQ(pedir(http::Metodo::Post, "/o/otro/estilo", &jurado, R"({"tema":5})").estado, 200u);
  // The body may also be an array whose first element is the theme. It is read without a notice,
  // unlike in `/estilo/sanear`, where an array counts as the theme itself and is replaced.
  auto r = pedir(http::Metodo::Post, "/o/otro/estilo", &admin_, R"([{"nombre":"Segundo","base":"riso"}])");
  ASSERT_EQ(r.estado, 200u);
  EXPECT_EQ(json::parse(r.cuerpo)["avisos"], json::array());
  EXPECT_EQ(json::parse(*guardado("otro"))["nombre"], "Segundo");
  // Two saves leave two lines in the log but, as the last check shows, a single row in the table:
  // the second save replaced the first theme.
  EXPECT_EQ(lineas_bitacora("otro"), 2);
  auto lote = receptor->tomar();
  ASSERT_EQ(lote.eventos.size(), 2u);
  EXPECT_EQ(lote.eventos[0].mensaje, "✦ Nuevo estilo para todo el negocio: Brenvoli");
  EXPECT_EQ(lote.eventos[1].tipo, "sistema");
  EXPECT_EQ(lote.eventos[1].mensaje, "✦ Nuevo estilo para todo el negocio: Segundo");

  auto c = estado_->db->tomar();
  EXPECT_EQ(c->execAndGet("SELECT COUNT(*) FROM estilos").getInt(), 1);
}

TEST_F(Estilo, RefusalsStoreNothing) {
  auto ajeno = fixturas::credencial(kSecreto, auth::Rol::Dueno, "otro");
  // Each case breaks one thing and expects its own status. Broken JSON gives 400, while valid JSON
  // without "tema" gives 422; a missing session is sent elsewhere with 303, and a session of
  // another business gets 403.
  struct Caso {
    const char* nombre;
    const char* ruta;
    const fixturas::Credencial* quien;
    std::string cuerpo, tipo;
    unsigned estado;
  } casos[] = {
      {"sin sesión", "/o/taller/estilo", nullptr, R"({"tema":{}})", kJson, 303},
      {"dueño de otro negocio", "/o/taller/estilo", &ajeno, R"({"tema":{}})", kJson, 403},
      {"sin tipo JSON", "/o/taller/estilo", &dueno_, R"({"tema":{}})", "text/plain", 415},
      {"no es JSON", "/o/taller/estilo", &dueno_, R"({"tema":)", kJson, 400},
      {"sin tema", "/o/taller/estilo", &dueno_, R"({"otro":{}})", kJson, 422},
      {"negocio inexistente", "/o/nadie/estilo", &admin_, R"({"tema":{}})", kJson, 404},
      {"restablecer ajeno", "/o/taller/estilo/restablecer", &ajeno, "", "", 403},
  };
  // Stored beforehand so that a reset or a save that slipped through would show.
  ejecutar(R"(INSERT INTO estilos (org_id, json) VALUES ('taller', '{"base":"riso"}'))");
  for (const auto& c : casos) {
    auto r = pedir(http::Metodo::Post, c.ruta, c.quien, c.cuerpo, c.tipo);
    EXPECT_EQ(r.estado, c.estado) << c.nombre << ": " << r.cuerpo;
  }
  // Compared as raw text: even saving the same theme again would replace this short form with the
  // full one.
  EXPECT_EQ(guardado("taller"), R"({"base":"riso"})");
  EXPECT_EQ(lineas_bitacora("taller"), 0);

  auto sin_csrf = fixturas::credencial(kSecreto, auth::Rol::Admin);
  // The cookie remains that of a valid admin; the csrf value alone is wrong, so the 403 comes from
  // that check.
  sin_csrf.csrf = "otro";
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/taller/estilo/restablecer", &sin_csrf).estado, 403u);
  EXPECT_TRUE(guardado("taller"));
}

TEST_F(Estilo, TheWriteRuleRefusesASessionOfAnotherBusiness) {
  // The guard stops such a session first; the handlers hold the rule themselves.
  http::Solicitud sol;
  filas::Org org;
  org.id = "taller";
  auth::Sesion sesion;
  sesion.rol = auth::Rol::Dueno;
  // The context is built by hand with a session of "otro" on the business "taller", a pair that
  // doesn't get as far as the handlers through the router.
  sesion.org = "otro";
  acceso::Contexto ctx{*estado_, sol, sesion, org};
  // Both handlers have already run when the loop body starts, since the list is built first. They
  // must give the same refusal, and neither may store anything.
  for (auto r : {modulos::estilo::guardar(ctx, cuerpos::Guardar{json::object()}), modulos::estilo::restablecer(ctx)}) {
    EXPECT_EQ(r.estado, 403u);
    EXPECT_EQ(r.cuerpo, R"({"error":"No puedes cambiar el estilo de este negocio","ok":false})");
    EXPECT_EQ(r.encabezado("content-type"), "application/json");
  }
  EXPECT_FALSE(guardado("taller"));
}

TEST_F(Estilo, PresetsAndSanitiserForTheBrowser) {
  // Without a session even a JSON route answers with a redirect to the login page, not with a JSON
  // error.
  auto sin_sesion = pedir(http::Metodo::Get, "/estilo/presets.json", nullptr);
  EXPECT_EQ(sin_sesion.estado, 303u);
  EXPECT_THAT(sin_sesion.encabezado("location"), HasSubstr("/entrar"));

  auto p = pedir(http::Metodo::Get, "/estilo/presets.json", &dueno_);
  ASSERT_EQ(p.estado, 200u);
  EXPECT_EQ(p.encabezado("content-type"), "application/json");
  EXPECT_EQ(p.encabezado("cache-control"), "private, max-age=300");
  EXPECT_EQ(p.cuerpo, estilos::vistas_presets_json());

  // The theme may come under "tema" or as the whole body. One sent as text isn't parsed a second
  // time: it counts as not being an object and gives the factory theme, whose radius is 16.
  struct Caso {
    const char* nombre;
    const char* cuerpo;
    Lista avisos;
    std::int64_t radio;
  } casos[] = {
      {"tema dentro", R"({"tema":{"forma":{"radio":99}}})", {"forma.radio: fuera de rango (0\u201328); se ajustó"}, 28},
      {"tema suelto", R"({"forma":{"radio":3}})", {}, 3},
      {"tema como texto", R"({"tema":"{\"forma\":{}}"})", {"estilo: no es un objeto JSON; se usó Brenvoli"}, 16},
      {"arreglo", R"([1,2])", {"estilo: no es un objeto JSON; se usó Brenvoli"}, 16},
  };
  for (const auto& c : casos) {
    auto r = pedir(http::Metodo::Post, "/estilo/sanear", &dueno_, c.cuerpo);
    ASSERT_EQ(r.estado, 200u) << c.nombre;
    auto j = json::parse(r.cuerpo);
    EXPECT_EQ(j["avisos"].get<Lista>(), c.avisos) << c.nombre;
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["tema"]["forma"]["radio"], c.radio) << c.nombre;
    EXPECT_EQ(j["tema"]["base"], "brenvoli") << c.nombre;
  }
  // A body that can't be parsed is refused, unlike JSON of the wrong shape, which is repaired and
  // reported in `avisos`.
  EXPECT_EQ(pedir(http::Metodo::Post, "/estilo/sanear", &dueno_, "{", kJson).estado, 400u);
  // This route only answers with the repaired theme; nothing is saved by asking.
  EXPECT_FALSE(guardado("taller"));
}

}  // namespace

// ---- theme images ----

namespace imagenes_prueba {

// The lengths are given because the second piece begins with NUL bytes: built from the literal
// alone, the string would end before its first character. Only the beginning looks like a PNG, and
// the rest is plain text.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\rIHDR", 8) + "datos-de-prueba";

// Without `archivo` the part is a plain field with no file name. An empty `archivo` is another
// case, since it writes an empty file name.
struct Parte {
  std::string nombre;
  std::optional<std::string> archivo;
  std::string datos;
};

// Writes the body by hand, with CRLF line ends and a blank line between a part's headers and its
// data. The boundary is fixed here and must stay equal to the one in `kTipo`.
std::string multipart(const std::vector<Parte>& partes) {
  std::string c;
  for (const auto& p : partes) {
    c += "--XyZ\r\nContent-Disposition: form-data; name=\"" + p.nombre + "\"";
    if (p.archivo) c += "; filename=\"" + *p.archivo + "\"";
    // Parts of every kind claim the same neutral type, so an image type in a reply can't have been
    // copied from this header.
    c += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.datos + "\r\n";
  }
  return c + "--XyZ--\r\n";
}

const std::string kTipo = "multipart/form-data; boundary=XyZ";

}  // namespace imagenes_prueba

using imagenes_prueba::kPng;
using imagenes_prueba::multipart;

TEST_F(Estilo, AnImageIsStoredWithACleanNameAndServedAsUploaded) {
  // Three parts, of which one counts: the field with another name is passed over, the first
  // "archivo" is stored and the second is ignored. The brackets in the file name are dropped, so
  // "logo [1].png" becomes "logo 1.png".
  auto r = pedir(http::Metodo::Post, "/o/taller/estilo/imagenes", &dueno_,
                 multipart({{"otro", std::nullopt, "x"}, {"archivo", "logo [1].png", kPng}, {"archivo", "b.png", kPng}}),
                 imagenes_prueba::kTipo);
  ASSERT_EQ(r.estado, 200u) << r.cuerpo;
  auto j = json::parse(r.cuerpo);
  const std::string id = j["id"];
  EXPECT_EQ(r.cuerpo, R"({"id":")" + id + R"(","mime":"image/png","nombre":"logo 1.png","ok":true,"url":"/o/taller/estilo/img/)" +
                          id + R"("})");

  auto lista = pedir(http::Metodo::Get, "/o/taller/estilo/imagenes", &dueno_);
  // One entry only, which confirms that the second file wasn't stored. `tam` is the size of the
  // file's data, not of the request.
  EXPECT_EQ(lista.cuerpo, R"({"imagenes":[{"id":")" + id + R"(","mime":"image/png","nombre":"logo 1.png","tam":)" +
                              std::to_string(kPng.size()) + R"(}],"ok":true})");

  auto s = pedir(http::Metodo::Get, "/o/taller/estilo/img/" + id, &dueno_);
  ASSERT_EQ(s.estado, 200u);
  EXPECT_EQ(s.cuerpo, kPng);
  // Makes sure there are enough headers before they are read by position; their order is part of
  // what is checked.
  ASSERT_GE(s.encabezados.size(), 4u);
  EXPECT_EQ(s.encabezados[0], (std::pair<std::string, std::string>{"Content-Type", "image/png"}));
  EXPECT_EQ(s.encabezados[1],
            (std::pair<std::string, std::string>{"Cache-Control", "private, max-age=31536000, immutable"}));
  EXPECT_EQ(s.encabezados[2], (std::pair<std::string, std::string>{
                                  "Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}));
  EXPECT_EQ(s.encabezados[3], (std::pair<std::string, std::string>{"Content-Disposition", "inline"}));

  // Only the business's own image, by an id of the right form, is served.
  ejecutar("INSERT INTO estilo_imagenes (id, org_id, nombre, mime, tam, datos) VALUES "
           "('01J00000000000000000000000', 'otro', 'x', 'image/png', 1, x'00')");
  // The stored id with its last character turned to lower case, to show that the form of an id is
  // strict.
  std::string minuscula = id;
  minuscula.back() = 'a';
  // In turn: an image of another business, a lower-case letter, one character too few, one too
  // many, and two paths with encoded dots or slashes.
  for (const std::string& ruta : std::vector<std::string>{"/o/taller/estilo/img/01J00000000000000000000000", "/o/taller/estilo/img/" + minuscula,
                                 "/o/taller/estilo/img/" + id.substr(1), "/o/taller/estilo/img/" + id + "0",
                                 "/o/taller/estilo/img/..%2F..%2F" + id.substr(6), "/o/taller/estilo/img/%2E%2E"}) {
    // Asked as admin, who may enter any business, so the 404 comes from the id and not from a
    // permission.
    EXPECT_EQ(pedir(http::Metodo::Get, ruta, &admin_).estado, 404u) << ruta;
  }

  // Deleting: another id answers ok all the same; the image goes.
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/taller/estilo/imagenes/NADA/borrar", &dueno_).cuerpo, R"({"ok":true})");
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/taller/estilo/imagenes/" + id + "/borrar", &dueno_).cuerpo, R"({"ok":true})");
  EXPECT_EQ(pedir(http::Metodo::Get, "/o/taller/estilo/img/" + id, &dueno_).estado, 404u);
  EXPECT_EQ(pedir(http::Metodo::Get, "/o/taller/estilo/imagenes", &dueno_).cuerpo, R"({"imagenes":[],"ok":true})");
}

TEST_F(Estilo, UploadRefusalsStoreNothing) {
  auto subir = [&](const std::string& cuerpo, const std::string& tipo = imagenes_prueba::kTipo) {
    return pedir(http::Metodo::Post, "/o/taller/estilo/imagenes", &dueno_, cuerpo, tipo);
  };
  const std::string tipo_malo = R"({"error":"Sólo PNG, GIF, JPG, WebP o SVG sin scripts","ok":false})";
  // Sits on the edges on purpose: seven bytes fall one short of the PNG signature, and the large
  // file is one byte over the limit of 1,500,000. An upload without a boundary is answered in
  // plain text, the other refusals in JSON.
  struct Caso {
    const char* nombre;
    std::string cuerpo, tipo;
    unsigned estado;
    std::string respuesta;
  } casos[] = {
      {"sin frontera", "x", "multipart/form-data", 400, "Invalid `boundary` for `multipart/form-data` request"},
      {"sin archivo", multipart({{"otro", "a.png", kPng}}), imagenes_prueba::kTipo, 400,
       R"({"error":"Falta el archivo","ok":false})"},
      {"vacío", multipart({{"archivo", "a.png", ""}}), imagenes_prueba::kTipo, 415, tipo_malo},
      {"firma corta", multipart({{"archivo", "a.png", kPng.substr(0, 7)}}), imagenes_prueba::kTipo, 415, tipo_malo},
      {"svg con script", multipart({{"archivo", "a.svg", "<svg><script>alert(1)</script></svg>"}}),
       imagenes_prueba::kTipo, 415, tipo_malo},
      {"demasiado grande", multipart({{"archivo", "a.png", kPng + std::string(1'500'001 - kPng.size(), 'x')}}),
       imagenes_prueba::kTipo, 413, R"({"error":"La imagen pesa más de 1.5 MB","ok":false})"},
  };
  for (const auto& c : casos) {
    auto r = subir(c.cuerpo, c.tipo);
    EXPECT_EQ(r.estado, c.estado) << c.nombre;
    EXPECT_EQ(r.cuerpo, c.respuesta) << c.nombre;
  }
  // Returns text so that it serves both the counts and the joined name and size below. The
  // connection is held only inside the call, not during the uploads that follow.
  auto contar = [&](const std::string& sql) {
    auto c = estado_->db->tomar();
    return c->execAndGet(sql).getString();
  };
  EXPECT_EQ(contar("SELECT COUNT(*) FROM estilo_imagenes"), "0");

  // Exactly 1,500,000 bytes is fine; a name of punctuation only is stored as "imagen".
  auto justo = subir(multipart({{"archivo", "[#]", kPng + std::string(1'500'000 - kPng.size(), 'x')}}));
  ASSERT_EQ(justo.estado, 200u) << justo.cuerpo;
  // The reply gives the cleaned name, which is empty here, while the row gets the substitute
  // "imagen". The two differ only when cleaning leaves nothing.
  EXPECT_EQ(json::parse(justo.cuerpo)["nombre"], "");
  EXPECT_EQ(contar("SELECT nombre || ' ' || tam FROM estilo_imagenes"), "imagen 1500000");

  auto ajeno = fixturas::credencial(kSecreto, auth::Rol::Dueno, "otro");
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/taller/estilo/imagenes", &ajeno, multipart({{"archivo", "a.png", kPng}}),
                  imagenes_prueba::kTipo)
                .estado,
            403u);
  // Still the one image from the upload at the exact limit, so the refused one left no row.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM estilo_imagenes"), "1");
}

TEST_F(Estilo, UploadLimitsPerBusiness) {
  // Forty stored images: the next is refused even within the hourly allowance.
  for (int i = 0; i < 40; ++i)
    ejecutar("INSERT INTO estilo_imagenes (id, org_id, nombre, mime, tam, datos) VALUES ('01J0000000000000000000" +
             std::string(i < 10 ? "000" : "00") + std::to_string(i) + "', 'otro', 'x', 'image/png', 1, x'00')");
  auto lleno = pedir(http::Metodo::Post, "/o/otro/estilo/imagenes", &admin_, multipart({{"archivo", "a.png", kPng}}),
                     imagenes_prueba::kTipo);
  EXPECT_EQ(lleno.estado, 400u);
  EXPECT_EQ(lleno.cuerpo, R"({"error":"Llegaste al máximo de 40 imágenes; borra alguna primero","ok":false})");

  // Thirty admitted uploads in the hour, refused or not, and the 31st waits.
  for (int i = 0; i < 29; ++i)
    ASSERT_EQ(pedir(http::Metodo::Post, "/o/taller/estilo/imagenes", &dueno_, multipart({{"archivo", "a.png", kPng}}),
                    imagenes_prueba::kTipo)
                  .estado,
              200u);
  // The thirtieth upload is refused for its type, yet it uses up a place: the next one, a good
  // image, already gets 429.
  EXPECT_EQ(pedir(http::Metodo::Post, "/o/taller/estilo/imagenes", &dueno_, multipart({{"archivo", "a.txt", "hola"}}),
                  imagenes_prueba::kTipo)
                .estado,
            415u);
  auto espera = pedir(http::Metodo::Post, "/o/taller/estilo/imagenes", &dueno_, multipart({{"archivo", "a.png", kPng}}),
                      imagenes_prueba::kTipo);
  EXPECT_EQ(espera.estado, 429u);
  EXPECT_EQ(espera.cuerpo, R"({"error":"Demasiadas imágenes en una hora; intenta más tarde","ok":false})");
  auto c = estado_->db->tomar();
  // Neither the wrong type nor the upload over the allowance left a row.
  EXPECT_EQ(c->execAndGet("SELECT COUNT(*) FROM estilo_imagenes WHERE org_id = 'taller'").getInt(), 29);
}

// Calls the functions directly, with neither router nor database, hence TEST without the fixture.
TEST(EstiloImagenes, TypesFromTheBytesAndSafeSvg) {
  using modulos::estilo::tipo_imagen;
  // Several cases come in pairs around an edge. "GIF8" is too short to be a GIF, and the WebP
  // marker needs at least one byte after it. For SVG a byte order mark is accepted only at the
  // very start, the root must be a lower-case `svg`, and invalid UTF-8 is refused.
  struct Caso {
    std::string datos;
    std::optional<std::string_view> tipo;
  } casos[] = {
      {kPng, "image/png"},
      {"GIF89a", "image/gif"},
      {"GIF8", std::nullopt},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"RIFF\x01\x02\x03\x04WEBPV", "image/webp"},
      {"RIFF\x01\x02\x03\x04WEBP", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF \n<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"4\" data-onda=\"1\"/></svg>",
       "image/svg+xml"},
      {"<?xml version=\"1.0\"?><svg><meta/><base/></svg>", "image/svg+xml"},
      {"<!-- hecho a mano --><svg/>", "image/svg+xml"},
      {" \xEF\xBB\xBF<svg/>", std::nullopt},
      {"<SVG></SVG>", std::nullopt},
      {"<g><svg/>", std::nullopt},
      {"<svg>\xFF</svg>", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(tipo_imagen(c.datos), c.tipo) << c.datos;

  // The same forbidden pieces in different spellings: a slash or a closing quote instead of a
  // space before the event attribute, mixed case, white space before "=", and a prefix or a
  // closing tag around the element name. A check that looks for exact text would miss several of
  // them.
  const std::vector<std::string> inseguros = {
      "<svg onload=\"x()\">",       "<svg/onload=x()>",          "<svg x='1'onclick ='y'>",
      "<svg\tONMOUSEOVER\n=x>",     "<svg><ScRiPt>",             "<svg><x:script>",
      "<svg></svg:script>",         "<svg><h:meta/>",            "<svg><a xlink:href='x'>",
      "<svg><A>x</A>",              "<svg style='x:url(y)'>",    "<svg><foreignObject>",
      "<!DOCTYPE svg [<!ENTITY x 'y'>]><svg>", "<svg><use/>",    "<svg><p:use\n/>",
      "<svg><set attributeName='href' to='javascript:x'/>",
  };
  for (const auto& s : inseguros) EXPECT_FALSE(modulos::estilo::svg_seguro(s)) << s;
  // Near misses that must be let through: "data-onda" has "on" in the middle of a name, "on=1" is
  // text between tags, and "/on" has no value. An unprefixed `meta` is accepted, though `h:meta`
  // above is not.
  for (const std::string s : {"<svg data-onda=\"1\"><meta/><base/><title>icon</title></svg>", "<svg>on=1</svg>",
                              "<svg x=\"1\" /on>"})
    EXPECT_TRUE(modulos::estilo::svg_seguro(s)) << s;

  // Parentheses, "#" and the long dash are dropped while accented letters stay. The spaces on both
  // sides of the dash are kept, which is why two stand together before "niño".
  EXPECT_EQ(modulos::estilo::limpiar_nombre_archivo("Mi logo (final) #2 — niño_ñ.PNG"), "Mi logo final 2  niño_ñ.PNG");
  // A name of 70 characters is cut to the first 60.
  EXPECT_EQ(modulos::estilo::limpiar_nombre_archivo(std::string(70, 'a')), std::string(60, 'a'));
}

// ---- editor page and export ----

TEST_F(Estilo, TheEditorPageAndTheExport) {
  // Only the first charge should count for today's figure: the second is still pending and the
  // third was paid in 2020. Amounts are in cents, so 12000 appears below as "$120.00 · 1 pago".
  ejecutar("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, estado, pagado_en, creado) VALUES "
           "('A', 'taller', 'qr', 12000, 12000, 'x', 'pagado', '" + config::ahora() + "', ''),"
           "('B', 'taller', 'qr', 500, 500, 'x', 'pendiente', '" + config::ahora() + "', ''),"
           "('C', 'taller', 'qr', 700, 700, 'x', 'pagado', '2020-01-01 10:00:00', '')");
  auto r = pagina("/o/taller/estilo", dueno_);
  ASSERT_EQ(r.estado, 200u);
  const std::string& html = r.cuerpo;
  const std::string fabrica = estilos::json_para_pagina(estilos::tema_fabrica());
  EXPECT_THAT(html, HasSubstr("<script type=\"application/json\" id=\"estilo-datos\">{\"tema\":" + fabrica +
                              ",\"presets\":[{\"id\":\"brenvoli\""));
  // `propio` tells the page whether the business has a saved theme. It is false here and turns
  // true after the save below, along with the sentence shown to the user.
  EXPECT_THAT(html, HasSubstr("]}],\"puede\":true,\"org\":\"taller\",\"propio\":false}</script>"));
  EXPECT_THAT(html, HasSubstr("Este negocio usa el estilo de fábrica."));
  EXPECT_THAT(html, HasSubstr("Aplicar a todo el negocio"));
  EXPECT_THAT(html, HasSubstr("<option value=\"plex\">IBM Plex Mono</option>"));
  EXPECT_THAT(html, HasSubstr("data-agregar=\"calavera\" title=\"Calaverita\" aria-label=\"Pegar Calaverita\">"));
  EXPECT_THAT(html, HasSubstr("<dd data-neo=\"hoy\">$120.00 · 1 pago</dd>"));
  EXPECT_THAT(html, HasSubstr("«SE BUSCA»"));
  EXPECT_THAT(html, HasSubstr("<a href=\"/o/taller/estilo\" title=\"Colores, tipografía y forma de tu Brenvoli\" class=\"activo\""));

  auto e = pedir(http::Metodo::Get, "/o/taller/estilo/exportar", &dueno_);
  ASSERT_EQ(e.estado, 200u);
  EXPECT_EQ(e.encabezado("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(e.encabezado("content-disposition"), "attachment; filename=\"brenvoli.estilo.json\"");
  // With nothing saved, the export still gives a complete file: the factory theme in its indented
  // form.
  EXPECT_EQ(e.cuerpo, estilos::bonito(estilos::tema_fabrica()));

  // A saved theme is what the page and the export show; a name's "&" stays
  // script-safe.
  ASSERT_EQ(pedir(http::Metodo::Post, "/o/taller/estilo", &dueno_, R"({"tema":{"base":"riso","nombre":"Tacos & Co"}})").estado,
            200u);
  const std::string propio = pagina("/o/taller/estilo", dueno_).cuerpo;
  EXPECT_THAT(propio, HasSubstr("{\"tema\":{\"estilo\":1,\"nombre\":\"Tacos \\u0026 Co\",\"base\":\"riso\""));
  EXPECT_THAT(propio, HasSubstr("\"propio\":true}</script>"));
  EXPECT_THAT(propio, HasSubstr("Este negocio tiene un estilo propio."));
  EXPECT_TRUE(pedir(http::Metodo::Get, "/o/taller/estilo/exportar", &admin_).cuerpo.starts_with(
      "{\n  \"estilo\": 1,\n  \"nombre\": \"Tacos & Co\",\n  \"base\": \"riso\",\n"));

  // Asked as admin, so an unknown business is answered with 404 and not with a refusal for lack of
  // permission.
  EXPECT_EQ(pagina("/o/nadie/estilo", admin_).estado, 404u);
  EXPECT_EQ(pagina("/o/nadie/estilo/exportar", admin_).estado, 404u);
}
