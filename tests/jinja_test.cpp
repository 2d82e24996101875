/*
 * Checks a Jinja template engine from outside, through whole templates rendered by a
 * jinja::Entorno and compared with exact text or with an error's type, template and line. One
 * group replays a corpus on disk. The others build small templates in memory, handed to the engine
 * by a loader that also counts its calls. Contexts are JSON values, in which a string can carry a
 * mark that exempts it from HTML escaping. Tests share only the helpers at the top, and each
 * builds its own environment, so registered filters and compiled templates do not pass from one
 * test to another.
 */
#include "plataforma/jinja/jinja.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using jinja::ordered_json;

#ifdef BRENVOLI_FUENTES
const fs::path CORPUS = fs::path(BRENVOLI_FUENTES) / "tests" / "jinja_corpus";
#else
// Resolved against the working directory, so without BRENVOLI_FUENTES the tests must run from the
// directory that holds tests/.
const fs::path CORPUS = fs::path("tests") / "jinja_corpus";
#endif

// Reads a whole file, or gives nullopt if it can't be opened. The corpus test relies on that
// difference: an absent expected output selects the error branch, while an empty file is a valid
// empty output. Binary mode keeps line endings untouched for the byte comparison.
std::optional<std::string> leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// {"$seguro": "text"} in a corpus context is text marked safe by the program.
ordered_json con_seguros(const ordered_json& j) {
  if (j.is_object()) {
    // The size check keeps an object that has other keys besides "$seguro" as ordinary data. A
    // lone "$seguro" whose value is not a string makes get throw.
    if (j.size() == 1 && j.contains("$seguro")) return jinja::seguro(j["$seguro"].get<std::string>());
    ordered_json r = ordered_json::object();
    // Rebuilds the object in its original key order, since ordered_json keeps insertion order and
    // templates that loop over a dict would show a change.
    for (auto it = j.begin(); it != j.end(); ++it) r[it.key()] = con_seguros(it.value());
    return r;
  }
  if (j.is_array()) {
    ordered_json r = ordered_json::array();
    for (const auto& x : j) r.push_back(con_seguros(x));
    return r;
  }
  return j;
}

// A loader over a map of sources that counts its calls.
struct Fuentes {
  // std::less<> lets find take the string_view directly, without building a std::string.
  std::map<std::string, std::string, std::less<>> textos;
  // Shared by pointer so that the loader's copy and the test read the same counter, and atomic
  // because the concurrency test may load from several threads.
  std::shared_ptr<std::atomic<int>> llamadas = std::make_shared<std::atomic<int>>(0);

  // Copies textos at the time of the call: templates added to the map afterwards are not seen by a
  // loader already handed out. The counter goes up for names that are not found too.
  jinja::Cargador cargador() const {
    return [t = textos, n = llamadas](std::string_view nombre) -> std::optional<std::string> {
      ++*n;
      auto it = t.find(nombre);
      if (it == t.end()) return std::nullopt;
      return it->second;
    };
  }
};

// Turns a failure into "ERROR: ..." text so that a comparison shows the engine's message instead
// of reading a value that isn't there. The default name ends in .txt, which leaves autoescaping
// off; tests that need escaping pass an .html name.
std::string render(const jinja::Entorno& e, std::string_view fuente, const ordered_json& ctx = ordered_json::object(),
                   std::string_view nombre = "prueba.txt") {
  auto r = e.render_texto(fuente, ctx, nombre);
  if (!r) return "ERROR: " + r.error().mensaje();
  return *r;
}

// ------------------------------------------------------------------ corpus

// Every case of the corpus renders byte for byte as Python's Jinja2 rendered
// it (tests/jinja_corpus/generar.py wrote the expected outputs), and the
// cases Jinja2 refuses fail here too.
TEST(JinjaCorpus, IgualQueJinja2) {
  jinja::Entorno entorno;
  entorno.poner_cargador([](std::string_view nombre) { return leer(CORPUS / "plantillas" / std::string(nombre)); });
  int casos = 0;
  // Contexts drive the loop, so a template without one, such as a base or a partial, is not a case
  // of its own and is reached only through the loader.
  for (const auto& archivo : fs::directory_iterator(CORPUS / "contextos")) {
    std::string caso = archivo.path().stem().string();
    std::string plantilla;
    // Pairs files by stem, because the template's extension varies and decides whether output is
    // escaped: x.json goes with x.html or x.txt.
    for (const auto& p : fs::directory_iterator(CORPUS / "plantillas"))
      if (p.path().stem().string() == caso) plantilla = p.path().filename().string();
    ASSERT_FALSE(plantilla.empty()) << caso;
    auto contexto = con_seguros(ordered_json::parse(*leer(archivo.path())));
    auto r = entorno.render(plantilla, contexto);
    ++casos;
    if (auto esperado = leer(CORPUS / "esperado" / plantilla)) {
      ASSERT_TRUE(r.ok()) << plantilla << ": " << r.error().mensaje();
      EXPECT_EQ(*r, *esperado) << plantilla;
    } else {
      // A case must have either an expected output or an .error marker, so a forgotten expectation
      // fails instead of passing as a refusal.
      ASSERT_TRUE(leer(CORPUS / "esperado" / (plantilla + ".error"))) << plantilla << " sin salida esperada";
      EXPECT_FALSE(r.ok()) << plantilla << " debía fallar y dio:\n" << *r;
    }
  }
  // Keeps an empty or badly trimmed corpus directory from passing without checking anything.
  EXPECT_GE(casos, 40);
}

// ------------------------------------------------------------------ errors

TEST(JinjaErrores, NombranPlantillaYLinea) {
  struct Caso {
    std::string fuente;
    std::string prefijo;
    jinja::TipoError tipo;
  };
  const Caso casos[] = {
      {"a\n{{ 1 + 'x' }}", "pag.html:2: operación no válida: ", jinja::TipoError::Operacion},
      {"{% for x in y %}\n\n{% endif %}", "pag.html:3: error de sintaxis: ", jinja::TipoError::Sintaxis},
      {"{% if x %}\nsin cerrar", "pag.html:2: error de sintaxis: ", jinja::TipoError::Sintaxis},
      {"\n\n{{ x|no_existe }}", "pag.html:3: error de sintaxis: ", jinja::TipoError::Sintaxis},
      {"{#\n\n#}{{ falta.algo }}", "pag.html:3: valor indefinido: 'falta' no está definido", jinja::TipoError::Indefinido},
      {"{{ m.a.b }}", "pag.html:1: valor indefinido: 'dict' no tiene el atributo 'a'", jinja::TipoError::Indefinido},
      {"{{ 'a\nb' }}\n{{ 1 // 0 }}", "pag.html:3: operación no válida: división entre cero", jinja::TipoError::Operacion},
      {"{{ 'sin cerrar }}", "pag.html:1: error de sintaxis: ", jinja::TipoError::Sintaxis},
      {"x\n{% include 'nada.html' %}", "pag.html:2: plantilla no encontrada: 'nada.html'", jinja::TipoError::NoEncontrada},
      {"{{ 1 +\n\n 'x' }}", "pag.html:1: operación no válida", jinja::TipoError::Operacion},
  };
  jinja::Entorno e;
  for (const auto& c : casos) {
    // No loader is set here, and the include case must still report a template not found. The
    // empty m makes m.a undefined, so the failure comes from asking that for b.
    auto r = e.render_texto(c.fuente, {{"m", ordered_json::object()}}, "pag.html");
    ASSERT_FALSE(r.ok()) << c.fuente;
    // Compares only as many characters as the prefix has, leaving the detail of syntax messages
    // free to change.
    EXPECT_EQ(r.error().mensaje().substr(0, c.prefijo.size()), c.prefijo) << c.fuente << " -> " << r.error().mensaje();
    EXPECT_EQ(r.error().tipo, c.tipo) << c.fuente;
  }
}

TEST(JinjaErrores, EnPlantillasIncluidasYHeredadas) {
  Fuentes f;
  f.textos["base.html"] = "<html>\n{% block cuerpo %}{% endblock %}\n{% include '_p.html' %}";
  f.textos["_p.html"] = "uno\ndos\n{{ x.y }}";
  f.textos["hija.html"] = "{% extends 'base.html' %}\n\n{% block cuerpo %}\n{{ 1 < 'a' }}{% endblock %}";
  f.textos["hija_ok.html"] = "{% extends 'base.html' %}{% block cuerpo %}ok{% endblock %}";
  f.textos["mala.html"] = "{% extends 'base.html' %}\n{% block cuerpo %}{% for %}{% endblock %}";
  jinja::Entorno e;
  e.poner_cargador(f.cargador());

  auto r = e.render("hija.html", ordered_json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plantilla, "hija.html");
  EXPECT_EQ(r.error().linea, 4);

  r = e.render("hija_ok.html", ordered_json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().mensaje(), "_p.html:3: valor indefinido: 'x' no está definido");

  r = e.render("mala.html", ordered_json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo, jinja::TipoError::Sintaxis);
  EXPECT_EQ(r.error().plantilla, "mala.html");
  EXPECT_EQ(r.error().linea, 2);

  r = e.render("no_hay.html", ordered_json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo, jinja::TipoError::NoEncontrada);
  // With no source there is no line, so the message goes straight from the name to the error.
  EXPECT_EQ(r.error().mensaje(), "no_hay.html: plantilla no encontrada: 'no_hay.html'");

  EXPECT_FALSE(e.cargar("no_hay.html").ok());
  EXPECT_EQ(e.cargar("mala.html").error().tipo, jinja::TipoError::Sintaxis);
  // cargar compiles without rendering: base.html loads well although rendering it with an empty
  // context would fail in its include.
  EXPECT_TRUE(e.cargar("base.html").ok());
}

// A template that includes or extends itself fails instead of exhausting the
// stack.
TEST(JinjaErrores, RecursionLimitada) {
  Fuentes f;
  f.textos["bucle.txt"] = "x{% include 'bucle.txt' %}";
  // a.txt and b.txt extend each other, so the cycle is caught even when no template names itself.
  f.textos["a.txt"] = "{% extends 'b.txt' %}";
  f.textos["b.txt"] = "{% extends 'a.txt' %}";
  jinja::Entorno e;
  e.poner_cargador(f.cargador());
  for (const char* nombre : {"bucle.txt", "a.txt"}) {
    auto r = e.render(nombre, ordered_json::object());
    ASSERT_FALSE(r.ok()) << nombre;
    EXPECT_EQ(r.error().tipo, jinja::TipoError::Limite) << r.error().mensaje();
  }
}

// ------------------------------------------------------------------ custom code

TEST(JinjaPropios, FiltrosPruebasYGlobales) {
  jinja::Entorno e;
  e.agregar_global("v", "1700000000");
  e.agregar_global("sitio", "global");
  // Works on whole cents: 123456 gives 1234 and 56, and 5 gives 0 and 5, where the added "0" makes
  // $0.05 instead of $0.5.
  e.agregar_filtro("pesos", [](const ordered_json& v, std::span<const ordered_json>) -> Resultado<ordered_json, std::string> {
    auto c = jinja::como_entero(v);
    if (!c) return inesperado(std::string("se esperaba un entero"));
    return ordered_json("$" + std::to_string(*c / 100) + "." + (*c % 100 < 10 ? "0" : "") + std::to_string(*c % 100));
  });
  e.agregar_filtro("negrita", [](const ordered_json& v, std::span<const ordered_json>) -> Resultado<ordered_json, std::string> {
    // Escapes the value before marking the result as safe. Without the mark autoescaping would
    // escape the <b> tags as well, and without escapar the name's own angle brackets would reach
    // the page.
    return jinja::seguro("<b>" + jinja::escapar(jinja::como_texto(v)) + "</b>");
  });
  e.agregar_filtro("describir", [](const ordered_json& v, std::span<const ordered_json> a) -> Resultado<ordered_json, std::string> {
    // Undefined needs its own check because como_texto gives an empty string for it, while none is
    // a real value that prints as None.
    std::string r = jinja::es_indefinido(v) ? "indefinido" : jinja::como_texto(v);
    for (const auto& x : a) r += "," + jinja::como_texto(x);
    return ordered_json(r);
  });
  e.agregar_filtro("revienta", [](const ordered_json& v, std::span<const ordered_json>) -> Resultado<ordered_json, std::string> {
    return v.at("no_hay");  // nlohmann throws: reported as a filter error
  });
  // Shares its name with a built-in filter, and the registered one must win.
  e.agregar_filtro("upper", [](const ordered_json&, std::span<const ordered_json>) -> Resultado<ordered_json, std::string> {
    return ordered_json("propio");
  });
  // A test written as "10 is par_de 5" gets 5 in a, the same as with parentheses. 10 % 5 is 0, so
  // True; 10 % 3 is 1, so False.
  e.agregar_prueba("par_de", [](const ordered_json& v, std::span<const ordered_json> a) -> Resultado<bool, std::string> {
    if (a.size() != 1) return inesperado(std::string("un argumento"));
    return jinja::como_entero(v).value_or(1) % jinja::como_entero(a[0]).value_or(1) == 0;
  });

  ordered_json ctx = {{"monto", 123456}, {"sitio", "contexto"}, {"nombre", "<Ana>"}};
  EXPECT_EQ(render(e, "{{ monto|pesos }} {{ 5|pesos }}", ctx), "$1234.56 $0.05");
  // sitio is both a global and a context key, and the context wins.
  EXPECT_EQ(render(e, "{{ v }} {{ sitio }}", ctx), "1700000000 contexto");
  EXPECT_EQ(render(e, "{{ nombre|negrita }}", ctx, "p.html"), "<b>&lt;Ana&gt;</b>");
  EXPECT_EQ(render(e, "{{ falta|describir }} {{ none|describir(1, 'a') }}"), "indefinido None,1,a");
  EXPECT_EQ(render(e, "{{ 'x'|upper }}"), "propio");
  EXPECT_EQ(render(e, "{{ 10 is par_de 5 }} {{ 10 is par_de(3) }}"), "True False");

  auto r = e.render_texto("\n{{ 'texto'|pesos }}", ctx, "p.html");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo, jinja::TipoError::Filtro);
  EXPECT_EQ(r.error().mensaje(), "p.html:2: error de filtro: pesos: se esperaba un entero");
  // Callbacks receive positional arguments only, so a named argument must be refused rather than
  // dropped.
  r = e.render_texto("{{ monto|pesos(x=1) }}", ctx);
  EXPECT_FALSE(r.ok());
  r = e.render_texto("{{ monto|revienta }}", ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo, jinja::TipoError::Filtro);
  // An error returned by a custom test is reported with the same type as a filter's.
  r = e.render_texto("{{ 3 is par_de }}", ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo, jinja::TipoError::Filtro);
}

// ------------------------------------------------------------------ values

TEST(JinjaValores, SeguroSobreviveEnEstructuras) {
  ordered_json s = jinja::seguro("<svg/>");
  EXPECT_TRUE(jinja::es_seguro(s));
  EXPECT_FALSE(jinja::es_seguro(ordered_json("<svg/>")));
  // Being a binary JSON value is not enough to count as safe text.
  EXPECT_FALSE(jinja::es_seguro(ordered_json::binary({1, 2})));
  ordered_json ctx = {{"rice", {{"css", s}, {"attrs", jinja::seguro(" data-x=\"1\"")}}},
                      {"lista", ordered_json::array({s, "<svg/>"})}};
  ordered_json copia = ctx;  // what callers do with contexts
  EXPECT_TRUE(jinja::es_seguro(copia["rice"]["css"]));
  jinja::Entorno e;
  // lista holds the same text twice, marked and plain, and only the plain one comes out escaped.
  EXPECT_EQ(render(e, "<body{{ rice.attrs }}>{{ rice.css }}{{ lista[0] }}{{ lista[1] }}", copia, "p.html"),
            "<body data-x=\"1\"><svg/><svg/>&lt;svg/&gt;");
  EXPECT_EQ(jinja::como_texto(s), "<svg/>");
}

TEST(JinjaValores, TextoYEnteroComoJinja) {
  // Text follows Python's forms: True, None, 1.0 with its decimal, 1e+16. A string is bare at the
  // top level but quoted inside a list or dict, with double quotes when it contains an apostrophe.
  const std::pair<ordered_json, std::string> textos[] = {
      {1, "1"}, {-7, "-7"}, {2.5, "2.5"}, {1.0, "1.0"}, {1e16, "1e+16"}, {0.1, "0.1"}, {true, "True"},
      {false, "False"}, {nullptr, "None"}, {"ñ", "ñ"}, {ordered_json::array({1, "a'"}), "[1, \"a'\"]"},
      {{{"a", nullptr}}, "{'a': None}"}, {jinja::indefinido(), ""}, {18446744073709551615ull, "18446744073709551615"},
  };
  for (const auto& [v, t] : textos) EXPECT_EQ(jinja::como_texto(v), t) << v.dump();

  EXPECT_EQ(jinja::como_entero(42), 42);
  // A float converts only if it is whole, so -3.0 passes and 2.5 does not. Numeric strings and
  // booleans are refused, as is 18446744073709551615, which como_texto still prints in full.
  EXPECT_EQ(jinja::como_entero(-3.0), -3);
  EXPECT_EQ(jinja::como_entero(2.5), std::nullopt);
  EXPECT_EQ(jinja::como_entero("42"), std::nullopt);
  EXPECT_EQ(jinja::como_entero(true), std::nullopt);
  EXPECT_EQ(jinja::como_entero(nullptr), std::nullopt);
  EXPECT_EQ(jinja::como_entero(18446744073709551615ull), std::nullopt);
  EXPECT_EQ(jinja::escapar("<a href=\"x\">'&'</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(JinjaValores, AutoescapeSegunNombre) {
  jinja::Entorno e;
  ordered_json ctx = {{"x", "<&>"}};
  EXPECT_EQ(render(e, "{{ x }}", ctx, "a.html"), "&lt;&amp;&gt;");
  EXPECT_EQ(render(e, "{{ x }}", ctx, "a.txt"), "<&>");
  // Only the last extension counts, so a.html.txt is not escaped.
  EXPECT_EQ(render(e, "{{ x }}", ctx, "a.html.txt"), "<&>");
  EXPECT_EQ(render(e, "{{ x }}", ctx, "a.svg"), "<&>");
}

// ------------------------------------------------------------------ environment

TEST(JinjaEntorno, CompilaUnaVezYNoGuardaFaltantes) {
  Fuentes f;
  f.textos["a.txt"] = "{% include 'b.txt' %}{% include 'b.txt' %}";
  f.textos["b.txt"] = "b";
  jinja::Entorno e;
  e.poner_cargador(f.cargador());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*e.render("a.txt", ordered_json::object()), "bb");
  // Three renders with two includes each cost two loads, one per template.
  EXPECT_EQ(f.llamadas->load(), 2);
  EXPECT_FALSE(e.render("c.txt", ordered_json::object()).ok());
  EXPECT_FALSE(e.render("c.txt", ordered_json::object()).ok());
  // Each failed lookup asks the loader again, adding two calls, so a template that appears later
  // can be found.
  EXPECT_EQ(f.llamadas->load(), 4);
}

TEST(JinjaEntorno, CapasDeContexto) {
  jinja::Entorno e;
  Fuentes f;
  f.textos["p.txt"] = "{{ modulo }} {{ org }} {{ giros|length }} {{ solo_pagina }}";
  e.poner_cargador(f.cargador());
  ordered_json base = {{"modulo", "base"}, {"org", nullptr}, {"giros", {1, 2}}};
  ordered_json pagina = {{"modulo", "caja"}, {"solo_pagina", 1}};
  // The first layer that has the key wins. modulo comes from pagina, and org from base, where null
  // counts as a defined value and prints None. The array holds pointers, so both objects must
  // outlive the call.
  const ordered_json* capas[] = {&pagina, &base};
  EXPECT_EQ(*e.render_capas("p.txt", capas), "caja None 2 1");
  const ordered_json* al_reves[] = {&base, &pagina};
  EXPECT_EQ(*e.render_capas("p.txt", al_reves), "base None 2 1");
}

// Many threads render the same templates at once, including their first
// compilation, and all get the single-threaded output.
TEST(JinjaEntorno, RenderConcurrente) {
  Fuentes f;
  f.textos["base.html"] = "<h1>{% block t %}{% endblock %}</h1>{% for i in items %}{% include '_i.html' %}{% endfor %}";
  f.textos["_i.html"] = "<li>{{ i.n|upper }} {{ i.p|round(1) }}</li>";
  f.textos["hija.html"] = "{% extends 'base.html' %}{% block t %}{{ titulo }}{% endblock %}";
  ordered_json ctx = {{"titulo", "Tí<tulo>"}, {"items", ordered_json::array()}};
  for (int i = 0; i < 50; ++i) ctx["items"].push_back({{"n", "ñ" + std::to_string(i)}, {"p", i * 1.25}});

  // A separate environment gives the expected text, so e still has nothing compiled when the
  // threads start and they compete for the first compilation.
  jinja::Entorno referencia;
  referencia.poner_cargador(f.cargador());
  std::string esperado = *referencia.render("hija.html", ctx);

  jinja::Entorno e;
  e.poner_cargador(f.cargador());
  std::atomic<int> malos{0};
  std::vector<std::thread> hilos;
  for (int t = 0; t < 8; ++t)
    hilos.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        auto r = e.render("hija.html", ctx);
        // Threads only count mismatches, and the assertion waits until all have joined.
        if (!r || *r != esperado) ++malos;
      }
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(malos.load(), 0);
  // Checks the reference itself, since equal but wrong outputs would otherwise pass. The first
  // item has n "ñ0" and p 0 * 1.25, which gives Ñ0 and 0.0, so upper must handle letters beyond
  // ASCII.
  EXPECT_NE(esperado.find("<h1>Tí&lt;tulo&gt;</h1><li>Ñ0 0.0</li>"), std::string::npos) << esperado;
}

}  // namespace
