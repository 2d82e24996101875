/*
 * Checks how the web layer turns state, session and templates into HTML, and how its failures
 * become error pages. The Web fixture builds an EstadoApp by hand; its pagina helper renders one
 * page, checks status and content type, and returns the body, which the tests then search as plain
 * text. WebCarpeta adds a temporary folder of templates and rebuilds the environment from it, so
 * tests can use pages of their own. The Carga tests need no templates: they look up businesses and
 * their modules in an in-memory database.
 */
#include "web.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include "config.hpp"
#include "db.hpp"
#include "modulos/mod.hpp"
#include "pey.hpp"
#include "registro.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Lista = std::vector<std::string>;

// The org argument is for sessions tied to one business, such as an owner's; without it the
// session has no org. The csrf value is the one the frame test expects to find in the page's meta
// tag.
auth::Sesion sesion(auth::Rol rol, std::optional<std::string> org = std::nullopt) {
  auth::Sesion s;
  s.rol = rol;
  s.nonce = "n0nc3";
  s.csrf = "csrf-token-de-prueba_22";
  s.org = std::move(org);
  return s;
}

// The name carries angle brackets so that a page printing it shows whether it was escaped: id
// "cafe" gives "Negocio <cafe>", which must appear as "Negocio &lt;cafe&gt;".
filas::Org org_de(std::string id, std::string giro, std::string plugins = "") {
  filas::Org o;
  o.id = std::move(id);
  // Reads o.id and not id, because the parameter has already been moved from.
  o.nombre = "Negocio <" + o.id + ">";
  o.giro = std::move(giro);
  o.color = "#112233";
  o.plugins = std::move(plugins);
  o.modo_demo = 1;
  return o;
}

// The section between <nav class="nav" and </nav>.
std::string seccion_nav(const std::string& html) {
  // If the opening tag is absent, a is npos and the second search also yields npos, so the test
  // below covers both cases. The result is then an empty string, in which the link helpers find
  // nothing.
  auto a = html.find("<nav class=\"nav\"");
  auto b = html.find("</nav>", a);
  if (a == std::string::npos || b == std::string::npos) return {};
  return html.substr(a, b - a);
}

// Returns the targets in document order with duplicates kept, so comparing the list also checks
// the order of the menu. It matches just those anchors that have href as their first attribute.
std::vector<std::string> enlaces(const std::string& trozo) {
  std::vector<std::string> v;
  std::regex re("<a href=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(trozo.begin(), trozo.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back((*it)[1]);
  return v;
}

// Targets of the links marked as current. The class and aria-current attributes must both be
// there, in this order, and [^>]* keeps the match inside one tag so that the mark of a later link
// is not credited to an earlier one.
std::vector<std::string> marcados(const std::string& trozo) {
  std::vector<std::string> v;
  std::regex re("<a href=\"([^\"]*)\"[^>]* class=\"activo\" aria-current=\"page\"");
  for (auto it = std::sregex_iterator(trozo.begin(), trozo.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back((*it)[1]);
  return v;
}

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
int contar(const std::string& texto, const std::string& buscado) {
  int n = 0;
  for (auto p = texto.find(buscado); p != std::string::npos; p = texto.find(buscado, p + 1)) ++n;
  return n;
}

class Web : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable could be set in the shell that runs the tests; clearing it before the
    // environment is built keeps the result independent of that.
    unsetenv("ASSETS_DIR");
    auto cfg = std::make_shared<config::Config>();
    cfg->pey_webhook_secret = "whsec";
    // In cents. This is where the $1.50 expected by the demo notice and by the prueba.html page
    // comes from.
    cfg->tope_demo_c = 150;
    estado_.config = cfg;
    // The address is a loopback port, so no request could leave the machine. What the page tests
    // rely on is the key: a non-empty one gives the "pey en producción" label.
    estado_.pey = std::make_shared<pey::ClientePey>("http://127.0.0.1:1", "llave", nullptr);
    // The folder does not exist, yet the pages of this fixture must render, so they cannot depend
    // on template files found there.
    estado_.entorno = web::entorno("/no/existe");
  }

  // Uses EXPECT and not ASSERT because a fatal assertion can only return from a void function.
  // When rendering fails the failure is recorded and an empty string comes back, so the caller's
  // searches for expected text fail as well.
  std::string pagina(const auth::Sesion& s, const web::Pagina& p, const json& valores = json::object(),
                     std::string plantilla = "base.html") {
    auto r = web::render(estado_, sol_, s, p, plantilla, valores);
    EXPECT_TRUE(r) << (r ? "" : r.error().texto);
    if (!r) return {};
    EXPECT_EQ(r->estado, 200u);
    EXPECT_EQ(r->encabezado("content-type"), "text/html; charset=utf-8");
    return r->cuerpo;
  }

  EstadoApp estado_;
  http::Solicitud sol_;
};

// Renders one page per kind of business and compares the whole menu, not just single entries, so
// an added, dropped or reordered link fails the test.
TEST_F(Web, NavigationOfEachKindInOrderWithTheCurrentEntryMarked) {
  // rutas lists the expected path endings in menu order. The empty string stands for the
  // dashboard, whose link is the business root without a trailing slash.
  struct Caso {
    const char* giro;
    const char* actual;
    Lista rutas;
  } casos[] = {
      {"hospital", "agenda", {"", "agenda", "caja", "cargos", "egresos", "clientes", "facturas", "conectores"}},
      {"escuela", "cargos", {"", "cargos", "agenda", "caja", "egresos", "clientes", "facturas", "conectores"}},
      {"restaurante", "mesas", {"", "mesas", "inventario", "caja", "egresos", "facturas", "conectores"}},
      {"gimnasio", "tablero", {"", "cargos", "agenda", "caja", "clientes", "facturas", "conectores"}},
      {"servicios", "conectores", {"", "caja", "clientes", "facturas", "egresos", "conectores"}},
  };
  for (const auto& c : casos) {
    // The id differs from the kind ("n-hospital" against "hospital"), so a link or class built
    // from the wrong one of the two is noticed.
    auto org = org_de("n-" + std::string(c.giro), c.giro);
    auto html = pagina(sesion(auth::Rol::Jurado), {c.actual, &org});
    const auto& g = modulos::giro(c.giro);

    // For the hospital this builds "/o/n-hospital", "/o/n-hospital/agenda" and so on, then the
    // config and estilo links, which close the menu of each kind and are therefore not repeated in
    // the table.
    Lista esperados;
    for (const auto& r : c.rutas) esperados.push_back("/o/" + org.id + (r.empty() ? "" : "/" + r));
    esperados.push_back("/o/" + org.id + "/config");
    esperados.push_back("/o/" + org.id + "/estilo");
    auto nav = seccion_nav(html);
    EXPECT_EQ(enlaces(nav), esperados) << c.giro;

    // The dashboard is the exception: its module is called "tablero" but its link has no such
    // ending. The gimnasio row covers it.
    std::string actual = std::string(c.actual) == "tablero" ? "/o/" + org.id : "/o/" + org.id + "/" + c.actual;
    // Comparing with a list of one element also proves that no second entry is marked.
    EXPECT_EQ(marcados(nav), Lista{actual}) << c.giro;

    EXPECT_NE(html.find("class=\"con-org giro-" + std::string(c.giro) + "\""), std::string::npos) << c.giro;
    EXPECT_NE(html.find("--acento: " + std::string(g.color)), std::string::npos) << c.giro;
    EXPECT_NE(html.find("data-org=\"" + org.id + "\""), std::string::npos);
    EXPECT_NE(html.find(std::string(g.nombre)), std::string::npos);
    // The name must be escaped in the title too, where the raw brackets would otherwise be read as
    // markup.
    EXPECT_NE(html.find("<title>Brenvoli · Negocio &lt;" + org.id + "&gt;</title>"), std::string::npos);
    EXPECT_EQ(html.find("Mis negocios</span>"), std::string::npos);
  }
}

// The same business is seen first by its owner in demo mode and then by an administrator with demo
// mode off, which shows what depends on the role and what on the business.
TEST_F(Web, NavigationTooltipsAndSettingsLinks) {
  auto org = org_de("clinica", "hospital");
  auto html = pagina(sesion(auth::Rol::Dueno, "clinica"), {"config", &org});
  auto nav = seccion_nav(html);
  EXPECT_NE(nav.find("title=\"Citas que se confirman solas al pagar\""), std::string::npos);
  EXPECT_NE(nav.find("Agenda de citas"), std::string::npos);
  EXPECT_EQ(marcados(nav), Lista{"/o/clinica/config"});
  // An owner has no way back to the list of businesses.
  EXPECT_EQ(html.find("class=\"volver\""), std::string::npos);
  // The amount is tope_demo_c, 150 cents, formatted as pesos.
  EXPECT_NE(html.find("Modo demo · CoDi cobra $1.50"), std::string::npos);
  EXPECT_NE(html.find("href=\"/o/clinica/caja\""), std::string::npos);

  // The page holds a pointer to org, so changing the object and rendering again is enough to see
  // the new mode.
  org.modo_demo = 0;
  html = pagina(sesion(auth::Rol::Admin), {"estilo", &org});
  EXPECT_EQ(html.find("Modo demo"), std::string::npos);
  EXPECT_NE(html.find("class=\"volver\""), std::string::npos);
  EXPECT_EQ(marcados(seccion_nav(html)), Lista{"/o/clinica/estilo"});
}

// A null org selects the general frame: no data-org attribute, no con-org class and a default
// accent colour. Which links appear then depends on the role.
TEST_F(Web, PageWithoutBusinessShowsMisNegocios) {
  auto html = pagina(sesion(auth::Rol::Admin), {"inicio", nullptr});
  auto nav = seccion_nav(html);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(enlaces(nav), (Lista{"/", "/voz", "/accesos"}));
  EXPECT_EQ(marcados(nav), Lista{"/"});
  EXPECT_NE(nav.find("<span class=\"icono\" aria-hidden=\"true\">\U0001F399</span><span>Estudio de voz</span>"),
            std::string::npos);
  EXPECT_NE(nav.find("Mis negocios"), std::string::npos);
  EXPECT_EQ(html.find("data-org"), std::string::npos);
  EXPECT_EQ(html.find("con-org"), std::string::npos);
  EXPECT_NE(html.find("--acento: #4D7CFF"), std::string::npos);
  EXPECT_NE(html.find("<title>Brenvoli</title>"), std::string::npos);
  EXPECT_NE(html.find("Salir (admin)"), std::string::npos);

  html = pagina(sesion(auth::Rol::Jurado), {"voz", nullptr});
  nav = seccion_nav(html);
  // A juror gets just the home link. The current module is "voz", which has no entry in this menu,
  // so nothing may be marked; home is not used as a fallback.
  EXPECT_EQ(enlaces(nav), Lista{"/"});
  EXPECT_TRUE(marcados(nav).empty());
  EXPECT_NE(html.find("Salir (jurado)"), std::string::npos);

  // The same module does mark its link once the role is allowed to see it.
  html = pagina(sesion(auth::Rol::Admin), {"voz", nullptr});
  EXPECT_EQ(marcados(seccion_nav(html)), Lista{"/voz"});
}

TEST_F(Web, SessionReadinessAndAssetsInTheFrame) {
  auto html = pagina(sesion(auth::Rol::Jurado), {"inicio", nullptr});
  EXPECT_NE(html.find("<meta name=\"csrf\" content=\"csrf-token-de-prueba_22\">"), std::string::npos);
  EXPECT_NE(html.find("CoDi · pey en producción"), std::string::npos);
  EXPECT_NE(html.find("Webhooks firmados"), std::string::npos);

  std::smatch m;
  // Must be an ASSERT, because the captured version is used in the checks that follow. They demand
  // that the other assets carry the same number as the stylesheet.
  ASSERT_TRUE(std::regex_search(html, m, std::regex("/static/brenvoli\\.css\\?v=([0-9]+)\"")));
  std::string v = m[1];
  EXPECT_NE(html.find("/static/favicon.svg?v=" + v), std::string::npos);
  EXPECT_NE(html.find("<script src=\"/static/transformacion.js?v=" + v + "\"></script>"), std::string::npos);
  EXPECT_NE(html.find("<script src=\"/static/brenvoli.js?v=" + v + "\" defer></script>"), std::string::npos);
  EXPECT_NE(html.find("/static/pwa.js?v=" + v), std::string::npos);
  EXPECT_NE(html.find("id=\"avisos\""), std::string::npos);
  EXPECT_EQ(html.find("rice.css"), std::string::npos);  // no theme is current
  // Same process, same version.
  EXPECT_NE(pagina(sesion(auth::Rol::Admin), {"inicio", nullptr}).find("?v=" + v), std::string::npos);

  // Both readiness labels are worked out at render time from the current state: an empty key and
  // an empty webhook secret must change them without rebuilding the template environment.
  estado_.pey = std::make_shared<pey::ClientePey>("http://127.0.0.1:1", "", nullptr);
  // The config is copied, altered and put in place as a new object, so its other values, such as
  // the demo limit, stay as SetUp left them.
  auto cfg = std::make_shared<config::Config>(*estado_.config);
  cfg->pey_webhook_secret.clear();
  estado_.config = cfg;
  html = pagina(sesion(auth::Rol::Jurado), {"inicio", nullptr});
  EXPECT_NE(html.find("CoDi · pey sin llave"), std::string::npos);
  EXPECT_NE(html.find("Webhooks · conciliación activa"), std::string::npos);
}

// Follows one failure from render to the response. The detail belongs in the log and not in the
// page, and the two steps together must log it once, not once each.
TEST_F(Web, MissingTemplateIsInternalAnd500WithOneLogLine) {
  std::ostringstream salida;
  auto sumidero = std::make_shared<spdlog::sinks::ostream_sink_mt>(salida);
  auto logger = registro::log("brenvoli::web");
  // The sink writes to the local stream salida, so it has to come off the logger again before that
  // stream is destroyed.
  logger->sinks().push_back(sumidero);

  auto r = web::render(estado_, sol_, sesion(auth::Rol::Admin), {"inicio", nullptr}, "no-existe.html",
                       json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, web::ErrorWeb::Interno);
  EXPECT_TRUE(r.error().texto.starts_with("plantilla: ")) << r.error().texto;
  EXPECT_NE(r.error().texto.find("no-existe.html"), std::string::npos);

  // Copied before the error is moved into respuesta_error, since the text is needed below to count
  // the log lines.
  auto causa = r.error().texto;
  auto resp = web::respuesta_error(std::move(r).error());
  logger->sinks().pop_back();
  EXPECT_EQ(resp.estado, 500u);
  EXPECT_NE(resp.cuerpo.find("<h1>500</h1><p>Algo salió mal. Revisa la bitácora del servidor.</p>"),
            std::string::npos);
  // The visitor must not learn the template name that the error text contains.
  EXPECT_EQ(resp.cuerpo.find("no-existe"), std::string::npos);
  EXPECT_EQ(contar(salida.str(), causa), 1);
  EXPECT_NE(salida.str().find("error"), std::string::npos);
}

// The 404 body is compared in full, which pins the shared markup of the error pages. The table
// below then checks just the status and the heading with its message.
TEST_F(Web, ErrorPages) {
  auto r = web::respuesta_error(web::ErrorWeb::no_encontrado());
  EXPECT_EQ(r.estado, 404u);
  EXPECT_EQ(r.encabezado("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.cuerpo,
            "<!doctype html><html lang=es><meta charset=utf-8><meta name=viewport content='width=device-width'>"
            "<title>Brenvoli</title><link rel=stylesheet href=/static/brenvoli.css><body class=error-pag>"
            "<main class=tarjeta><h1>404</h1><p>No encontrado</p><p><a class=btn "
            "href='javascript:history.back()'>Regresar</a></p></main></body></html>");

  // Messages for a bad request are shown escaped, and an empty one leaves an empty paragraph. The
  // text of an internal error is replaced by a fixed sentence, so "<secreto>" must not show up
  // even in escaped form.
  struct Caso {
    web::ErrorWeb error;
    unsigned estado;
    std::string parrafo;
  } casos[] = {
      {web::ErrorWeb::prohibido(), 403, "<h1>403</h1><p>Sólo el dueño puede entrar aquí</p>"},
      {web::ErrorWeb::solicitud("Monto < 1 & \"x\""), 400, "<h1>400</h1><p>Monto &lt; 1 &amp; &quot;x&quot;</p>"},
      {web::ErrorWeb::solicitud(""), 400, "<h1>400</h1><p></p>"},
      {web::ErrorWeb::interno("<secreto>"), 500,
       "<h1>500</h1><p>Algo salió mal. Revisa la bitácora del servidor.</p>"},
  };
  for (auto& c : casos) {
    auto resp = web::respuesta_error(c.error);
    EXPECT_EQ(resp.estado, c.estado);
    EXPECT_NE(resp.cuerpo.find(c.parrafo), std::string::npos) << resp.cuerpo;
    EXPECT_EQ(resp.cuerpo.find("secreto"), std::string::npos);
  }
}

TEST(ErrorWeb, DebugText) {
  EXPECT_EQ(web::ErrorWeb::no_encontrado().depuracion(), "NoEncontrado");
  EXPECT_EQ(web::ErrorWeb::prohibido().depuracion(), "Prohibido");
  EXPECT_EQ(web::ErrorWeb::solicitud("abc").depuracion(), "Solicitud(\"abc\")");
  // The input holds a real quote, backslash, newline and tab. In the debug text each becomes a
  // two-character escape, so the result stays on one line.
  EXPECT_EQ(web::ErrorWeb::interno("a\"b\\c\nd\te").depuracion(), "Interno(\"a\\\"b\\\\c\\nd\\te\")");
}

// fecha takes the first 10 bytes and, if they split at "-" into three parts, joins them in reverse
// with "/": "2024-03-05" becomes "05/03/2024". With another number of parts the 10 bytes come back
// unchanged, as for "20-24-03-0". hora takes bytes 11 to 15. Text that is too short, or a cut
// through a multibyte character, gives an empty string. pesos reads cents and puts the minus
// before the dollar sign, so -5 is "-$0.05".
TEST_F(Web, Filters) {
  struct Caso {
    std::string fuente;
    json valor;
    std::string esperado;
  } casos[] = {
      {"{{ x|fecha }}", "2024-03-05", "05/03/2024"},
      {"{{ x|fecha }}", "2024-03-05 10:20:00", "05/03/2024"},
      {"{{ x|fecha }}", "2024-03", ""},
      {"{{ x|fecha }}", "05/03/2024", "05/03/2024"},
      {"{{ x|fecha }}", "20-24-03-05", "20-24-03-0"},
      {"{{ x|fecha }}", nullptr, ""},
      {"{{ x|fecha }}", "2024-03-0é", ""},  // byte 10 is inside a character
      {"{{ x|hora }}", "2024-03-05 10:20:00", "10:20"},
      {"{{ x|hora }}", "2024-03-05T10:20", "10:20"},
      {"{{ x|hora }}", "2024-03-05 10:2", ""},
      {"{{ x|hora }}", "2024-03-05 10:2é", ""},
      {"{{ x|pesos }}", 0, "$0.00"},
      {"{{ x|pesos }}", 123456, "$1,234.56"},
      {"{{ x|pesos }}", -5, "-$0.05"},
      {"{{ x|pesos }}", 250.0, "$2.50"},
  };
  for (const auto& c : casos) {
    json ctx = {{"x", c.valor}};
    auto r = estado_.entorno->render_texto(c.fuente, ctx, "f.html");
    ASSERT_TRUE(r) << c.fuente << " " << c.valor.dump() << ": " << r.error().mensaje();
    EXPECT_EQ(*r, c.esperado) << c.fuente << " " << c.valor.dump();
  }
  // A string, a boolean and a surplus argument must each make the rendering fail; none of them may
  // be quietly formatted as an amount.
  for (const char* fuente : {"{{ 'texto'|pesos }}", "{{ true|pesos }}", "{{ 1|pesos(2) }}"}) {
    EXPECT_FALSE(estado_.entorno->render_texto(fuente, json::object(), "f.html")) << fuente;
  }
  // QR markup is inserted unescaped in an escaping template; the others are escaped.
  auto qr = estado_.entorno->render_texto("{{ x|qr_svg }}", {{"x", "hola"}}, "f.html");
  ASSERT_TRUE(qr);
  EXPECT_EQ(*qr, config::qr_svg("hola"));
  // The text is exactly 10 bytes long and splits into "<b>", "&" and "x123". Reversed they are
  // joined with "/", and escaping comes after the filter, so the slashes stay while the other two
  // parts are escaped.
  EXPECT_EQ(estado_.entorno->render_texto("{{ x|fecha }}", {{"x", "<b>-&-x123"}}, "f.html").valor(),
            "x123/&amp;/&lt;b&gt;");
}

// The value is read with an empty context, so it must come from the environment itself. It may not
// lie in the future, and the 600 second margin leaves room for tests that ran earlier in the same
// process.
TEST_F(Web, VersionGlobalIsDecimalSeconds) {
  auto v = estado_.entorno->render_texto("{{ v }}", json::object()).valor();
  ASSERT_FALSE(v.empty());
  EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) << v;
  auto ahora = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::stoll(v), ahora);
  EXPECT_GT(std::stoll(v), ahora - 600);
}

// Disk mode with the project's templates plus a few of the test's own.
class WebCarpeta : public Web {
 protected:
  // The base SetUp runs first and its environment is then replaced. The new one is built last,
  // once the templates are written and ASSETS_DIR points at the folder.
  void SetUp() override {
    Web::SetUp();
    // The process id keeps test processes running at the same time apart. Removing the folder
    // first clears what an interrupted run with the same id may have left.
    raiz_ = fs::temp_directory_path() / ("web-test-" + std::to_string(::getpid()));
    fs::remove_all(raiz_);
    fs::create_directories(raiz_);
    fs::copy(fs::path(BRENVOLI_FUENTES) / "templates", raiz_ / "templates", fs::copy_options::recursive);
    // Fills the blocks of the base page and prints context values in paragraphs with short ids, so
    // a test can check one value with a single search.
    escribir("prueba.html",
             "{% extends \"base.html\" %}{% block titulo %}Caja{% endblock %}{% block clase_body %} extra"
             "{% endblock %}{% block contenido %}<p id=m>{{ modulo }}</p><p id=o>{{ org.id }}</p>"
             "<p id=g>{{ giros|length }}</p><p id=t>{{ tope_demo|pesos }}</p>{% endblock %}");
    // Prints sesion on purpose: on a public page the name must be unknown and come out empty.
    escribir("publica.html",
             "{% extends \"publico.html\" %}{% block titulo %}Entrar{% endblock %}{% block acento %}#FF5A7A"
             "{% endblock %}{% block contenido %}<p id=g>{{ giros|length }}</p><p id=u>{{ uno }}</p>"
             "<p id=s>{{ sesion }}</p>{% endblock %}");
    // These two fail at different stages: the first parses but cannot format a text as pesos, the
    // second cannot be parsed at all.
    escribir("roto.html", "{{ x|pesos }}");
    escribir("sintaxis.html", "{% if %}");
    setenv("ASSETS_DIR", raiz_.c_str(), 1);
    estado_.entorno = web::entorno(raiz_);
  }
  // The environment variable belongs to the whole process, so it must be cleared for the tests
  // that run afterwards.
  void TearDown() override {
    unsetenv("ASSETS_DIR");
    fs::remove_all(raiz_);
  }
  // Replaces a file of the same name. The stream is a temporary, so the file is flushed and closed
  // before the function returns. The templates folder must already exist.
  void escribir(const std::string& nombre, const std::string& texto) {
    std::ofstream(raiz_ / "templates" / nombre) << texto;
  }
  fs::path raiz_;
};

// The page is opened as "mesas" but passes its own modulo, "propio", which must win both in the
// page body and in the menu.
TEST_F(WebCarpeta, PageValuesWinOverTheBaseContext) {
  auto org = org_de("cafe", "restaurante");
  auto html = pagina(sesion(auth::Rol::Admin), {"mesas", &org}, {{"modulo", "propio"}}, "prueba.html");
  EXPECT_NE(html.find("<p id=m>propio</p>"), std::string::npos);
  EXPECT_NE(html.find("<p id=o>cafe</p>"), std::string::npos);
  EXPECT_NE(html.find("<p id=g>5</p>"), std::string::npos);
  EXPECT_NE(html.find("<p id=t>$1.50</p>"), std::string::npos);
  EXPECT_NE(html.find("<title>Caja · Negocio &lt;cafe&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("class=\"con-org giro-restaurante extra\""), std::string::npos);
  // The navigation follows the page's own modulo value.
  EXPECT_TRUE(marcados(seccion_nav(html)).empty());

  // A page may pass its own org.
  html = pagina(sesion(auth::Rol::Admin), {"mesas", &org}, {{"org", {{"id", "otro"}}}}, "prueba.html");
  EXPECT_NE(html.find("<p id=o>otro</p>"), std::string::npos);
}

// Here precedence is the reverse of render: the page passes giros as the text "no", which would
// have length 2, and the built-in list of five must still win.
TEST_F(WebCarpeta, PublicPagesSeeOnlyGirosAndTheirOwnValues) {
  auto r = web::render_publico(estado_, "publica.html", {{"giros", "no"}, {"uno", "<1>"}});
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->estado, 200u);
  EXPECT_EQ(r->encabezado("content-type"), "text/html; charset=utf-8");
  const auto& html = r->cuerpo;
  EXPECT_NE(html.find("<p id=g>5</p>"), std::string::npos);
  EXPECT_NE(html.find("<p id=u>&lt;1&gt;</p>"), std::string::npos);
  EXPECT_NE(html.find("<p id=s></p>"), std::string::npos);
  // The accent comes from the block that publica.html fills, as no business is there to supply a
  // colour.
  EXPECT_NE(html.find("<body class=\"publico\" style=\"--acento: #FF5A7A\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Entrar</title>"), std::string::npos);
  EXPECT_NE(html.find("<main id=\"contenido\">"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"theme-color\" content=\"#04050A\">"), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"manifest\" href=\"/manifest.webmanifest\">"), std::string::npos);
}

// Covers a filter that fails, a syntax error, a name that does not exist and a name with "..". The
// last one leads to a file that does exist in this folder, so it must be refused for its path.
TEST_F(WebCarpeta, RenderingFailuresAreInternal) {
  for (const char* plantilla : {"roto.html", "sintaxis.html", "no-hay.html", "../templates/base.html"}) {
    auto r = web::render_publico(estado_, plantilla, {{"x", "texto"}});
    ASSERT_FALSE(r) << plantilla;
    EXPECT_EQ(r.error().tipo, web::ErrorWeb::Interno);
    EXPECT_TRUE(r.error().texto.starts_with("plantilla: ")) << r.error().texto;
  }
}

TEST_F(WebCarpeta, FolderWithoutTemplatesFailsEveryPage) {
  fs::remove_all(raiz_ / "templates");
  // Building the environment from a folder without templates must itself succeed; the failure
  // appears when a page is rendered and ends as a 500 response.
  estado_.entorno = web::entorno(raiz_);
  auto r = web::render(estado_, sol_, sesion(auth::Rol::Admin), {"inicio", nullptr}, "base.html", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(web::respuesta_error(std::move(r).error()).estado, 500u);
}

// Business loading against a real (in-memory) database.
class Carga : public ::testing::Test {
 protected:
  // An in-memory SQLite database is lost when its last connection closes, so the pool is kept in a
  // member for the length of the test. The empty plugins field leaves the business with the
  // modules of its kind.
  void SetUp() override {
    auto pool = db::abrir_archivo(":memory:");
    ASSERT_TRUE(pool) << pool.error().mensaje;
    pool_ = *pool;
    auto c = pool_->tomar();
    c->exec("INSERT INTO orgs (id, nombre, giro, plugins) VALUES ('clinica', 'Clínica', 'hospital', '')");
  }
  std::shared_ptr<db::Pool> pool_;
};

TEST_F(Carga, ExactSlugAndModules) {
  auto org = web::cargar_org(*pool_, "clinica");
  ASSERT_TRUE(org);
  EXPECT_EQ(org->nombre, "Clínica");
  EXPECT_EQ(org->giro, "hospital");

  // The id is compared exactly: no folding of case, no trimming, and an empty id is simply not
  // found.
  for (const char* id : {"Clinica", "CLINICA", "clinica ", "", "nadie"}) {
    auto r = web::cargar_org(*pool_, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().tipo, web::ErrorWeb::NoEncontrado);
  }

  for (const char* m : {"tablero", "caja", "facturas", "conectores", "agenda"})
    EXPECT_TRUE(web::org_con_modulo(*pool_, "clinica", m)) << m;
  auto mapa = web::org_con_modulo(*pool_, "clinica", "mapa");
  ASSERT_FALSE(mapa);
  EXPECT_EQ(mapa.error().tipo, web::ErrorWeb::NoEncontrado);
  // An unknown business gives the same error as a module that is not enabled.
  EXPECT_EQ(web::org_con_modulo(*pool_, "nadie", "tablero").error().tipo, web::ErrorWeb::NoEncontrado);

  // A non-empty list replaces the modules of the kind and does not add to them: mapa becomes
  // available, while cargos, which a hospital has in its default menu, is now refused.
  pool_->tomar()->exec("UPDATE orgs SET plugins = 'agenda,mapa' WHERE id = 'clinica'");
  EXPECT_TRUE(web::org_con_modulo(*pool_, "clinica", "mapa"));
  EXPECT_FALSE(web::org_con_modulo(*pool_, "clinica", "cargos"));
}

// A file of 4096 "x" bytes lacks the SQLite header, so reading it as a database fails. That has to
// surface as an internal error and not as NoEncontrado, which would present a broken database as
// an unknown business.
TEST(CargaFallida, DatabaseFailureIsInternal) {
  auto archivo = fs::temp_directory_path() / ("no-es-base-" + std::to_string(::getpid()) + ".db");
  std::ofstream(archivo) << std::string(4096, 'x');
  db::Pool pool(db::Pool::Opciones{.archivo = archivo.string()});
  auto r = web::cargar_org(pool, "clinica");
  // Removed before the assertions, so the file does not stay behind if one of them ends the test.
  fs::remove(archivo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, web::ErrorWeb::Interno);
  EXPECT_FALSE(r.error().texto.empty());
}

}  // namespace
