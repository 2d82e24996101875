/*
 * Checks the router, the request and response helpers, the form decoder, byte ranges and the
 * multipart reader without opening a socket. Requests are built in memory and handed straight to
 * the router or to a response builder, and the tests then compare status, body and headers. The
 * routing tests rely on handlers that echo their own name and the parameters they got, so the body
 * alone tells which route matched and how its values were decoded. Most tests are tables of input
 * and exact expected output, which makes message texts and header spellings part of what is fixed
 * here.
 */
#include "plataforma/http/http.hpp"

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using http::Metodo;
using http::Respuesta;
using http::Solicitud;

// The path goes in exactly as given, with no decoding, clean-up or splitting at a question mark.
// That lets a test send "//o/x/caja" or "/o/a%2Fb/caja" and see what the router does with the raw
// text.
Solicitud pedir(Metodo m, std::string ruta, http::Encabezados encabezados = {}) {
  Solicitud s;
  s.metodo = m;
  s.ruta = std::move(ruta);
  s.encabezados = std::move(encabezados);
  return s;
}

// Each handler answers its own name and the parameters it received.
http::Manejador eco(std::string nombre, std::vector<std::string> params = {}) {
  // Both values are captured by copy because the router keeps the handler long after this function
  // has returned.
  return [nombre, params](const Solicitud& s) {
    std::string texto = nombre;
    // A parameter the router did not set shows up as "<nada>" in the body, so the test fails with
    // a readable difference. With org set to x, the handler named "tablero" answers
    // "tablero|org=x".
    for (const auto& p : params) texto += "|" + p + "=" + s.parametro(p).value_or("<nada>");
    return Respuesta::texto(200, texto);
  };
}

// Returned by value, so a test can add routes or limits to its own copy. The 404 and 405 cases
// depend on what is absent here: adding a POST on /o/{org}, for example, would break the case that
// expects 405 for it.
http::Enrutador enrutador_de_prueba() {
  http::Enrutador e;
  e.agregar(Metodo::Get, "/", eco("inicio"));
  e.agregar(Metodo::Get, "/salud", eco("salud"));
  e.agregar(Metodo::Get, "/o/{org}", eco("tablero", {"org"}));
  e.agregar(Metodo::Get, "/o/{org}/caja", eco("caja", {"org"}));
  e.agregar(Metodo::Post, "/o/{org}/caja", eco("caja_cobrar", {"org"}));
  // The i64 mark makes the router check the value before the handler runs, but the handler still
  // receives the decoded text and not a number: "+4" arrives as "+4".
  e.agregar(Metodo::Get, "/o/{org}/cobros/{id:i64}", eco("cobro", {"org", "id"}));
  e.agregar(Metodo::Get, "/o/{org}/mesas/plano", eco("plano", {"org"}));
  e.agregar(Metodo::Get, "/o/{org}/mesas/{mesa_id}", eco("mesa", {"org", "mesa_id"}));
  // This route and the next one overlap on purpose. For /a/b/d the literal "b" is tried first and
  // has no "d" below it, so the match has to step back and take {x} with the value b.
  e.agregar(Metodo::Get, "/a/b/c", eco("abc"));
  e.agregar(Metodo::Get, "/a/{x}/d", eco("axd", {"x"}));
  return e;
}

// One request and the exact answer expected for it. The body is compared in full, so an empty text
// means that the body must be empty, not that it goes unchecked.
struct Caso {
  Metodo metodo;
  std::string ruta;
  unsigned estado;
  std::string cuerpo;
};

// Literals are compared with the raw path and decoding comes after the match. So
// /o/x/mesas/%70lano misses the literal "plano" and lands on {mesa_id}, whose value then decodes
// to "plano". Integer checks run on the decoded value: %31 passes as 1, while %20 fails and the
// message quotes a blank. The largest accepted integer is 9223372036854775807; one more gives 400,
// not 404, because the route itself did match.
TEST(Enrutador, EmparejaSobreLaRutaCrudaSinNormalizar) {
  const auto e = enrutador_de_prueba();
  const std::vector<Caso> casos = {
      {Metodo::Get, "/", 200, "inicio"},
      {Metodo::Get, "/salud", 200, "salud"},
      {Metodo::Get, "/o/x", 200, "tablero|org=x"},
      {Metodo::Get, "/o/x/caja", 200, "caja|org=x"},
      {Metodo::Post, "/o/x/caja", 200, "caja_cobrar|org=x"},
      // Only parameter values are decoded, "+" included as itself.
      {Metodo::Get, "/o/caf%C3%A9/caja", 200, "caja|org=café"},
      {Metodo::Get, "/o/a%2Fb/caja", 200, "caja|org=a/b"},
      {Metodo::Get, "/o/a+b/caja", 200, "caja|org=a+b"},
      {Metodo::Get, "/o/%zz/caja", 200, "caja|org=%zz"},
      // Literal segments win over a parameter at the same position.
      {Metodo::Get, "/o/x/mesas/plano", 200, "plano|org=x"},
      {Metodo::Get, "/o/x/mesas/7", 200, "mesa|org=x|mesa_id=7"},
      {Metodo::Get, "/o/x/mesas/plano%20", 200, "mesa|org=x|mesa_id=plano "},
      {Metodo::Get, "/o/x/mesas/%70lano", 200, "mesa|org=x|mesa_id=plano"},
      // A literal branch that dead-ends gives way to the parameter branch.
      {Metodo::Get, "/a/b/c", 200, "abc"},
      {Metodo::Get, "/a/b/d", 200, "axd|x=b"},
      // Integer parameters.
      {Metodo::Get, "/o/x/cobros/12", 200, "cobro|org=x|id=12"},
      {Metodo::Get, "/o/x/cobros/-3", 200, "cobro|org=x|id=-3"},
      {Metodo::Get, "/o/x/cobros/+4", 200, "cobro|org=x|id=+4"},
      {Metodo::Get, "/o/x/cobros/9223372036854775807", 200, "cobro|org=x|id=9223372036854775807"},
      {Metodo::Get, "/o/x/cobros/%31", 200, "cobro|org=x|id=1"},
      {Metodo::Get, "/o/x/cobros/abc", 400, "Invalid URL: Cannot parse `abc` to a `i64`"},
      {Metodo::Get, "/o/x/cobros/9223372036854775808", 400,
       "Invalid URL: Cannot parse `9223372036854775808` to a `i64`"},
      {Metodo::Get, "/o/x/cobros/1.5", 400, "Invalid URL: Cannot parse `1.5` to a `i64`"},
      {Metodo::Get, "/o/x/cobros/-", 400, "Invalid URL: Cannot parse `-` to a `i64`"},
      {Metodo::Get, "/o/x/cobros/%20", 400, "Invalid URL: Cannot parse ` ` to a `i64`"},
      // Decoded values must be UTF-8.
      {Metodo::Get, "/o/%FF/caja", 400, "Invalid URL: Invalid UTF-8 in `org`"},
      // No normalisation: these never reach /o/{org} handlers.
      {Metodo::Get, "/o/x/", 404, ""},
      {Metodo::Get, "/o/x/caja/", 404, ""},
      {Metodo::Get, "//o/x/caja", 404, ""},
      {Metodo::Get, "/%6F/x/caja", 404, ""},
      {Metodo::Get, "/o/x/../x/caja", 404, ""},
      {Metodo::Get, "/o/./x/caja", 404, ""},
      {Metodo::Get, "/o//caja", 404, ""},
      {Metodo::Get, "/O/x", 404, ""},
      {Metodo::Get, "/salud/", 404, ""},
      {Metodo::Get, "", 404, ""},
      {Metodo::Get, "/nada", 404, ""},
      // Known path, other method.
      {Metodo::Put, "/salud", 405, ""},
      {Metodo::Post, "/o/x", 405, ""},
      {Metodo::Otro, "/salud", 405, ""},
  };
  for (const auto& c : casos) {
    // A new request is built for each case because dispatching leaves data in it, such as the
    // values stored by a previous layer.
    auto s = pedir(c.metodo, c.ruta);
    auto r = e.despachar(s);
    EXPECT_EQ(r.estado, c.estado) << http::nombre_metodo(c.metodo) << " " << c.ruta;
    EXPECT_EQ(r.cuerpo, c.cuerpo) << http::nombre_metodo(c.metodo) << " " << c.ruta;
  }
}

// The Allow value is compared as one text, so the order and the commas without spaces matter. HEAD
// is listed wherever GET exists, although no HEAD route was registered.
TEST(Enrutador, MetodoNoPermitidoNombraLosMetodosDeLaRuta) {
  const auto e = enrutador_de_prueba();
  const std::vector<std::pair<std::pair<Metodo, std::string>, std::string>> casos = {
      {{Metodo::Put, "/salud"}, "GET,HEAD"},
      {{Metodo::Delete, "/o/x/caja"}, "GET,HEAD,POST"},
      // The literal route owns the path even if a parameter route has the method.
      {{Metodo::Post, "/o/x/mesas/plano"}, "GET,HEAD"},
  };
  for (const auto& [peticion, permitidos] : casos) {
    auto s = pedir(peticion.first, peticion.second);
    auto r = e.despachar(s);
    EXPECT_EQ(r.estado, 405u) << peticion.second;
    EXPECT_EQ(r.encabezado("allow"), permitidos) << peticion.second;
  }
}

// A HEAD without a handler of its own must look like the GET answer in status and headers, with
// the body gone.
TEST(Enrutador, HeadUsaElManejadorGetSinCuerpo) {
  const auto e = enrutador_de_prueba();
  auto get = pedir(Metodo::Get, "/salud");
  auto head = pedir(Metodo::Head, "/salud");
  auto rg = e.despachar(get);
  auto rh = e.despachar(head);
  EXPECT_EQ(rh.estado, rg.estado);
  EXPECT_EQ(rh.encabezados, rg.encabezados);
  EXPECT_EQ(rh.cuerpo, "");
  // The length of the dropped body is kept apart so that it can still be announced: "salud" gives
  // 5 here while the body is empty.
  EXPECT_EQ(rh.largo_sin_cuerpo(), std::optional<std::uint64_t>(rg.cuerpo.size()));

  // A route with its own HEAD handler keeps it.
  http::Enrutador propio;
  // The two handlers answer with different statuses, 200 and 204, so the status shows which one
  // ran.
  propio.agregar(Metodo::Get, "/x", eco("get"));
  propio.agregar(Metodo::Head, "/x", [](const Solicitud&) { return Respuesta::vacia(204); });
  auto s = pedir(Metodo::Head, "/x");
  EXPECT_EQ(propio.despachar(s).estado, 204u);
}

// The router has the last word on these three headers. What a handler set under the same name, in
// whatever letter case and however often, must end up as a single header with the router's value.
TEST(Enrutador, EncabezadosDeSeguridadEnTodaRespuestaYReemplazanLosDelManejador) {
  auto e = enrutador_de_prueba();
  e.agregar(Metodo::Get, "/propios", [](const Solicitud&) {
    auto r = Respuesta::html(200, "<p>");
    r.poner_encabezado("X-Frame-Options", "SAMEORIGIN");
    // Appending twice leaves two headers of the same name, so replacing just the first one found
    // would not pass the count below.
    r.agregar_encabezado("x-content-type-options", "otro");
    r.agregar_encabezado("x-content-type-options", "y otro");
    r.poner_encabezado("Referrer-Policy", "unsafe-url");
    return r;
  });
  // The return type has to be written out: a body that only throws would be deduced as void and
  // would not fit a handler that returns a response.
  e.agregar(Metodo::Get, "/explota", [](const Solicitud&) -> Respuesta { throw std::runtime_error("falla"); });
  e.montar("/static", [](const Solicitud&) { return Respuesta::vacia(404); });

  // These paths end in different ways: a handler that sets its own values, a plain one, no route
  // (404), a bad integer (400), an exception (500) and a mount. The headers must be present in all
  // of them.
  for (std::string ruta : {"/propios", "/salud", "/nada", "/o/x/cobros/z", "/explota", "/static/x"}) {
    auto s = pedir(Metodo::Get, ruta);
    auto r = e.despachar(s);
    // Counts the headers with this name and checks the value of each one found. The name must be
    // passed in lower case, since only the response's side is lowered before comparing.
    auto cuenta = [&](std::string_view nombre, std::string_view valor) {
      int n = 0;
      for (const auto& [k, v] : r.encabezados) {
        // The sizes are compared first because std::equal reads as many characters from the second
        // name as the first one has. The cast to unsigned char is needed since std::tolower is
        // undefined for negative values.
        if (k.size() == nombre.size() && std::equal(k.begin(), k.end(), nombre.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
          ++n;
          EXPECT_EQ(v, valor) << ruta;
        }
      }
      return n;
    };
    EXPECT_EQ(cuenta("x-content-type-options", "nosniff"), 1) << ruta;
    EXPECT_EQ(cuenta("referrer-policy", "same-origin"), 1) << ruta;
    EXPECT_EQ(cuenta("x-frame-options", "DENY"), 1) << ruta;
  }
  auto s = pedir(Metodo::Get, "/explota");
  EXPECT_EQ(e.despachar(s).estado, 500u);
}

// The previous layer runs for routed paths and for paths that end in 404, but not for mounts. A
// handler under a mount therefore can't count on values that the layer stores.
TEST(Enrutador, CapaPreviaCorreAntesDeRutasY404PeroNoEnMontajes) {
  auto e = enrutador_de_prueba();
  struct Marca {
    std::string ruta;
  };
  int llamadas = 0;
  e.capa_previa([&](const Solicitud& s) {
    ++llamadas;
    // Values are stored by type, so the handler finds this one by asking for the same type, and
    // gets a null pointer if the layer did not run.
    s.poner(Marca{s.ruta});
  });
  e.agregar(Metodo::Get, "/marca", [](const Solicitud& s) {
    const auto* m = s.obtener<Marca>();
    return Respuesta::texto(200, m ? m->ruta : "sin marca");
  });
  e.montar("/static", [](const Solicitud& s) {
    return Respuesta::texto(200, s.obtener<Marca>() ? "con marca" : "sin marca");
  });

  auto s1 = pedir(Metodo::Get, "/marca");
  EXPECT_EQ(e.despachar(s1).cuerpo, "/marca");
  auto s2 = pedir(Metodo::Get, "/no/existe");
  EXPECT_EQ(e.despachar(s2).estado, 404u);
  // The mark is read from the request after dispatch, which proves that the layer ran although no
  // handler did.
  EXPECT_NE(s2.obtener<Marca>(), nullptr);
  EXPECT_EQ(llamadas, 2);
  auto s3 = pedir(Metodo::Get, "/static/app.css");
  EXPECT_EQ(e.despachar(s3).cuerpo, "sin marca");
  EXPECT_EQ(llamadas, 2);
}

// A mount matches on whole segments, so /staticx is a route of its own and not the mount with "x"
// left over. The rest is decoded but not resolved: "..%2Fsecreto" reaches the handler as
// "../secreto", and a handler that opens files has to refuse it itself.
TEST(Enrutador, MontajeEntregaElRestoDecodificadoSoloParaGetYHead) {
  http::Enrutador e;
  // The dereference relies on the mount setting "*" every time, even when nothing follows the
  // prefix; /static and /static/ both give an empty text.
  e.montar("/static", [](const Solicitud& s) { return Respuesta::texto(200, "[" + *s.parametro("*") + "]"); });
  e.agregar(Metodo::Get, "/staticx", eco("otra"));
  const std::vector<Caso> casos = {
      {Metodo::Get, "/static/app.css", 200, "[app.css]"},
      {Metodo::Get, "/static/iconos/a%20b.svg", 200, "[iconos/a b.svg]"},
      {Metodo::Get, "/static/..%2Fsecreto", 200, "[../secreto]"},
      {Metodo::Get, "/static", 200, "[]"},
      {Metodo::Get, "/static/", 200, "[]"},
      {Metodo::Get, "/staticx", 200, "otra"},
      {Metodo::Head, "/static/app.css", 200, ""},
      {Metodo::Post, "/static/app.css", 405, ""},
  };
  for (const auto& c : casos) {
    auto s = pedir(c.metodo, c.ruta);
    auto r = e.despachar(s);
    EXPECT_EQ(r.estado, c.estado) << c.ruta;
    EXPECT_EQ(r.cuerpo, c.cuerpo) << c.ruta;
  }
}

// Both routers begin with /o/{org}, so merging has to join the two branches at that parameter and
// not just place them side by side. The i64 check travels with the route: "q" still gives 400
// after the merge.
TEST(Enrutador, FusionarTraeLasRutasDelOtro) {
  http::Enrutador a;
  a.agregar(Metodo::Get, "/o/{org}", eco("tablero", {"org"}));
  http::Enrutador b;
  b.agregar(Metodo::Get, "/o/{org}/mapa", eco("mapa", {"org"}));
  b.agregar(Metodo::Post, "/o/{org}/mapa/{id:i64}/cobro", eco("cobro", {"org", "id"}));
  a.fusionar(std::move(b));
  auto s1 = pedir(Metodo::Get, "/o/x/mapa");
  EXPECT_EQ(a.despachar(s1).cuerpo, "mapa|org=x");
  auto s2 = pedir(Metodo::Post, "/o/x/mapa/3/cobro");
  EXPECT_EQ(a.despachar(s2).cuerpo, "cobro|org=x|id=3");
  auto s3 = pedir(Metodo::Post, "/o/x/mapa/q/cobro");
  EXPECT_EQ(a.despachar(s3).estado, 400u);
}

// Limits are looked up for the path as sent, before any handler runs: by the
// route the path reaches, whatever its parameters.
TEST(Enrutador, LimiteDeCuerpoPorRuta) {
  http::Enrutador e = enrutador_de_prueba();
  e.limitar_cuerpo("/o/{org}/caja", 4096);
  e.limitar_cuerpo("/o/{org}/mesas/plano", 100);
  e.limitar_cuerpo("/o/{org}/mesas/{mesa_id}", 200);
  e.limitar_cuerpo("/a/{x}/d", 300);
  e.limitar_cuerpo("/o/{org}/caja", 1000);  // another method's route on the path: the larger stays
  // 2 to the power 40 lies above the server's limit, so the lookup below must return
  // http::limite_cuerpo instead.
  e.limitar_cuerpo("/salud", std::uint64_t{1} << 40);  // never past the server's limit
  http::Enrutador modulo;
  modulo.agregar(Metodo::Post, "/o/{org}/estilo", eco("estilo"));
  modulo.limitar_cuerpo("/o/{org}/estilo", 1 << 20);
  // The limit set on the module has to come along with its route; /o/x/estilo is expected to give
  // 1048576 afterwards.
  e.fusionar(std::move(modulo));
  e.montar("/static", eco("estatico"));

  const std::vector<std::pair<std::string, std::uint64_t>> casos = {
      {"/o/uno/caja", 4096},
      {"/o/otro%20negocio/caja", 4096},
      {"/o/x/mesas/plano", 100},  // the literal wins, as in routing
      {"/o/x/mesas/7", 200},
      {"/a/b/d", 300},  // reached by backtracking past /a/b/c
      {"/o/x/estilo", 1 << 20},
      {"/salud", http::limite_cuerpo},
      {"/o/x", http::limite_cuerpo},  // no limit of its own
      {"/no/existe", http::limite_cuerpo},
      {"/static/a.css", http::limite_cuerpo},
  };
  for (const auto& [ruta, limite] : casos) EXPECT_EQ(e.limite_cuerpo(ruta), limite) << ruta;

  // With no path given, this changes the fallback, also for unknown paths and mounts. The path
  // /o/x/caja/ gets 16384 and not 4096, because the final slash makes it a different path that
  // reaches no route.
  e.limitar_cuerpo(16 * 1024);  // every path without its own
  for (const auto& ruta : {"/o/x", "/no/existe", "/static/a.css", "/o/x/caja/"})
    EXPECT_EQ(e.limite_cuerpo(ruta), 16u * 1024) << ruta;
  EXPECT_EQ(e.limite_cuerpo("/o/x/caja"), 4096u);
}

using EnrutadorMuerte = ::testing::Test;

// A repeated method and path stops the process instead of letting one handler silently replace the
// other. The statement runs in a child process, which dies in place of the test, and its error
// output must contain the given text.
TEST(EnrutadorMuerte, RutaRepetidaDetieneElProceso) {
  EXPECT_DEATH(
      {
        http::Enrutador e;
        e.agregar(Metodo::Get, "/o/{org}/caja", eco("a"));
        e.agregar(Metodo::Get, "/o/{org}/caja", eco("b"));
      },
      "ruta repetida");
  // Each router is valid by itself here; the clash appears only when they are merged, so the merge
  // has to make the same check.
  EXPECT_DEATH(
      {
        http::Enrutador a;
        a.agregar(Metodo::Post, "/crear", eco("a"));
        http::Enrutador b;
        b.agregar(Metodo::Post, "/crear", eco("b"));
        a.fusionar(std::move(b));
      },
      "ruta repetida");
}

// A position in the path can have just one parameter. {org} and {id} clash although the rest of
// their routes differs.
TEST(EnrutadorMuerte, DosNombresDeParametroEnLaMismaPosicionDetienenElProceso) {
  EXPECT_DEATH(
      {
        http::Enrutador e;
        e.agregar(Metodo::Get, "/o/{org}/caja", eco("a"));
        e.agregar(Metodo::Get, "/o/{id}/mapa", eco("b"));
      },
      "dos parámetros");
  // The same name with another type clashes as well, even across methods, so {id} and {id:i64}
  // cannot share a position.
  EXPECT_DEATH(
      {
        http::Enrutador e;
        e.agregar(Metodo::Get, "/c/{id}", eco("a"));
        e.agregar(Metodo::Post, "/c/{id:i64}", eco("b"));
      },
      "dos parámetros");
}

// ---- Requests and responses

TEST(Solicitud, EncabezadosSinMayusculasYCookies) {
  // Cookies are gathered from both headers, whose names differ in case. Each pair is split at its
  // first equals sign, so "abc.def=" keeps its ending, and blanks around name and value are
  // dropped. Quotes stay in the value, a piece without an equals sign is no cookie, and unlike
  // header names, cookie names depend on case.
  auto s = pedir(Metodo::Get, "/",
                 {{"Host", "x"},
                  {"Cookie", "a=1; brenvoli_sesion=abc.def=; b = 2 "},
                  {"cookie", "c=3;sinvalor;d=\"q\""}});
  EXPECT_EQ(s.encabezado("HOST"), "x");
  EXPECT_EQ(s.encabezado("falta"), "");
  EXPECT_TRUE(s.tiene_encabezado("cookie"));
  EXPECT_EQ(s.cookie("brenvoli_sesion"), "abc.def=");
  EXPECT_EQ(s.cookie("b"), "2");
  EXPECT_EQ(s.cookie("c"), "3");
  EXPECT_EQ(s.cookie("d"), "\"q\"");
  EXPECT_EQ(s.cookie("sinvalor"), std::nullopt);
  EXPECT_EQ(s.cookie("A"), std::nullopt);
}

// A line break in a value would let it start a header of its own, so the setter returns false and
// stores nothing. Names with a blank or a colon are refused too.
TEST(Respuesta, EncabezadosConSaltoDeLineaSeRechazan) {
  auto r = Respuesta::texto(200, "x");
  EXPECT_FALSE(r.poner_encabezado("x-a", "uno\r\nSet-Cookie: robo=1"));
  EXPECT_FALSE(r.agregar_encabezado("x-a", "uno\ndos"));
  EXPECT_FALSE(r.agregar_encabezado("x a", "v"));
  EXPECT_FALSE(r.agregar_encabezado("x-a:", "v"));
  EXPECT_EQ(r.encabezado("x-a"), "");
  EXPECT_TRUE(r.poner_encabezado("X-A", "uno"));
  EXPECT_TRUE(r.poner_encabezado("x-a", "dos"));
  EXPECT_EQ(r.encabezado("x-a"), "dos");
  // The two are the content type that the text builder set and one x-a: the second call replaced
  // the first despite the different case.
  EXPECT_EQ(r.encabezados.size(), 2u);

  auto ir = Respuesta::redirigir("/o/x?msg=1");
  EXPECT_EQ(ir.estado, 303u);
  EXPECT_EQ(ir.encabezado("location"), "/o/x?msg=1");
  // A target with a line break can't go into the header, and the redirect falls back to "/".
  EXPECT_EQ(Respuesta::redirigir("/a\r\nb").encabezado("location"), "/");
  EXPECT_EQ(Respuesta::texto(200, "").encabezado("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Respuesta::html(200, "").encabezado("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(Respuesta::json(200, std::string("{}")).encabezado("content-type"), "application/json");
  auto grande = http::respuesta_cuerpo_excedido();
  EXPECT_EQ(grande.estado, 413u);
  EXPECT_EQ(grande.cuerpo, "Failed to buffer the request body: length limit exceeded");
}

TEST(Formulario, DecodificaParesEnOrden) {
  using Pares = std::vector<std::pair<std::string, std::string>>;
  // Pieces are split at "&" and then at the first "=", empty pieces are skipped, and names may be
  // empty or repeated. A broken escape stays as written. The bytes EF BF BD are the replacement
  // character: in %ED%A0%80, A0 can't follow ED, so each of the three bytes is replaced alone,
  // while the cut-off F0 9F 98 gives one. The expected text before "A" is split in two literals
  // because "\xBDA" would be read as one escape.
  const std::vector<std::pair<std::string, Pares>> casos = {
      {"", Pares{}},
      {"a=1&b=dos+tres", Pares{{"a", "1"}, {"b", "dos tres"}}},
      {"nombre=Caf%C3%A9&x=%2B1", Pares{{"nombre", "Café"}, {"x", "+1"}}},
      {"libre", Pares{{"libre", ""}}},
      {"libre=", Pares{{"libre", ""}}},
      {"a=1&&b=2&", Pares{{"a", "1"}, {"b", "2"}}},
      {"a=1=2", Pares{{"a", "1=2"}}},
      {"=x", Pares{{"", "x"}}},
      {"a=1&a=2", Pares{{"a", "1"}, {"a", "2"}}},
      {"a%20b=c", Pares{{"a b", "c"}}},
      {"q=a|b{c}", Pares{{"q", "a|b{c}"}}},
      {"n=José", Pares{{"n", "José"}}},
      {"a=%FF", Pares{{"a", "\xEF\xBF\xBD"}}},
      // A cut-off sequence is one replacement, as browsers decode; a lead
      // byte whose next byte can never follow it is one on its own.
      {"a=%E2%82A", Pares{{"a", "\xEF\xBF\xBD" "A"}}},
      {"a=%F0%9F%98", Pares{{"a", "\xEF\xBF\xBD"}}},
      {"a=%ED%A0%80", Pares{{"a", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"a=100%&b=%zz%41", Pares{{"a", "100%"}, {"b", "%zzA"}}},
      {"a=%4", Pares{{"a", "%4"}}},
  };
  for (const auto& [texto, esperado] : casos) {
    EXPECT_EQ(http::decodificar_formulario(texto), esperado) << texto;
  }
}

TEST(Formulario, CodificarComponenteSoloDejaLosNoReservados) {
  EXPECT_EQ(http::codificar_componente("AZaz09-._~"), "AZaz09-._~");
  // A blank is written as %20 and a plus as %2B, since the form decoder turns a bare "+" into a
  // blank.
  EXPECT_EQ(http::codificar_componente("/o/x y?a=1&b=+%"), "%2Fo%2Fx%20y%3Fa%3D1%26b%3D%2B%25");
  EXPECT_EQ(http::codificar_componente("Café\n"), "Caf%C3%A9%0A");
  // The length is given because a plain literal would end at its zero byte and the text would come
  // out empty.
  EXPECT_EQ(http::codificar_componente(std::string("\0\xFF", 2)), "%00%FF");
  // What the encoder writes the form decoder reads back unchanged.
  const std::string texto = "a b+c&d=é/ü?#%";
  EXPECT_EQ(http::decodificar_formulario("k=" + http::codificar_componente(texto)),
            (std::vector<std::pair<std::string, std::string>>{{"k", texto}}));
}

// ---- Ranges

struct CasoRango {
  // Empty means that the request carries no Range header at all.
  std::string rango;
  unsigned estado;
  std::string cuerpo;
  // Empty means that the header must be absent, as looking up a missing header gives an empty
  // text.
  std::string content_range;
};

// Both ends of a range are inclusive and counted from 0. With 10 bytes, "-3" means the last three,
// 10 - 3 = 7, so 7 to 9, and an end past the content is cut to 9. A start at or beyond 10 and a
// suffix of zero give 416. A range that can't be read, runs backwards or lists several parts is
// ignored and gives 200; so does a start too large for 64 bits.
TEST(Contenido, RangosDeBytes) {
  const std::string datos = "0123456789";
  const std::vector<CasoRango> casos = {
      {"", 200, datos, ""},
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-20", 206, datos, "bytes 0-9/10"},
      {"bytes=3-100", 206, "3456789", "bytes 3-9/10"},
      {"BYTES=1-1", 206, "1", "bytes 1-1/10"},
      {"bytes= 2-4 ", 206, "234", "bytes 2-4/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=10-20", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      // Ignored: the whole content.
      {"bytes=5-2", 200, datos, ""},
      {"bytes=0-1,4-5", 200, datos, ""},
      {"items=0-1", 200, datos, ""},
      {"bytes=abc", 200, datos, ""},
      {"bytes=-", 200, datos, ""},
      {"bytes=+1-2", 200, datos, ""},
      {"bytes=99999999999999999999-", 200, datos, ""},
  };
  for (const auto& c : casos) {
    http::Encabezados enc;
    if (!c.rango.empty()) enc.emplace_back("Range", c.rango);
    auto s = pedir(Metodo::Get, "/x", enc);
    auto r = Respuesta::contenido(s, datos, "text/plain", "public, max-age=60");
    EXPECT_EQ(r.estado, c.estado) << c.rango;
    EXPECT_EQ(r.cuerpo, c.cuerpo) << c.rango;
    EXPECT_EQ(r.encabezado("content-range"), c.content_range) << c.rango;
    if (c.estado != 416) {
      EXPECT_EQ(r.encabezado("accept-ranges"), "bytes") << c.rango;
      EXPECT_EQ(r.encabezado("content-type"), "text/plain") << c.rango;
      EXPECT_EQ(r.encabezado("cache-control"), "public, max-age=60") << c.rango;
    }
  }
  // Empty content has no satisfiable range; other methods ignore Range.
  auto vacia = pedir(Metodo::Get, "/x", {{"Range", "bytes=0-"}});
  EXPECT_EQ(Respuesta::contenido(vacia, "", "text/plain").estado, 416u);
  auto post = pedir(Metodo::Post, "/x", {{"Range", "bytes=0-1"}});
  EXPECT_EQ(Respuesta::contenido(post, datos, "text/plain").estado, 200u);
  // An If-Range that does not validate gives the whole content.
  auto if_range = pedir(Metodo::Get, "/x", {{"Range", "bytes=0-1"}, {"If-Range", "\"etiqueta\""}});
  EXPECT_EQ(Respuesta::contenido(if_range, datos, "text/plain").estado, 200u);
}

// Gives each test a folder of its own holding one file of ten bytes, and removes it afterwards.
class ArchivoTemporal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // from sharing or deleting each other's folder.
    carpeta_ = std::filesystem::temp_directory_path() /
               ("http-prueba-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(carpeta_ / "sub");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test reads the file.
    std::ofstream(carpeta_ / "sub" / "hola.css", std::ios::binary) << "abcdefghij";
  }
  void TearDown() override { std::filesystem::remove_all(carpeta_); }
  std::filesystem::path carpeta_;
};

// A file answer carries an open file with a start and a length. For bytes 2-4 that is start 2 and
// length 4 - 2 + 1 = 3.
TEST_F(ArchivoTemporal, ArchivoConRangoFechaYErrores) {
  auto ruta = carpeta_ / "sub" / "hola.css";
  auto s = pedir(Metodo::Get, "/x", {{"Range", "bytes=2-4"}});
  auto r = Respuesta::archivo(s, ruta, "text/css", "public, max-age=300");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->estado, 206u);
  EXPECT_EQ(r->encabezado("content-range"), "bytes 2-4/10");
  EXPECT_EQ(r->archivo_desde(), 2u);
  EXPECT_EQ(r->archivo_largo(), 3u);
  ASSERT_NE(r->archivo_abierto(), nullptr);
  // The date is sent back just as received in If-Modified-Since and If-Range, so the test does not
  // depend on the file's time or on the clock.
  std::string modificado(r->encabezado("last-modified"));
  EXPECT_THAT(modificado, ::testing::EndsWith(" GMT"));

  auto condicional = pedir(Metodo::Get, "/x", {{"If-Modified-Since", modificado}});
  auto r304 = Respuesta::archivo(condicional, ruta, "text/css");
  ASSERT_TRUE(r304.ok());
  EXPECT_EQ(r304->estado, 304u);
  // A 304 has no body, so no file may be left attached to it.
  EXPECT_EQ(r304->archivo_abierto(), nullptr);

  auto valido = pedir(Metodo::Get, "/x", {{"Range", "bytes=-2"}, {"If-Range", modificado}});
  EXPECT_EQ(Respuesta::archivo(valido, ruta, "text/css")->estado, 206u);

  auto simple = pedir(Metodo::Get, "/x");
  // A missing file and a folder come back as an error and not as a finished response, which leaves
  // the choice of status to the caller.
  EXPECT_FALSE(Respuesta::archivo(simple, carpeta_ / "falta.txt", "text/plain").ok());
  EXPECT_FALSE(Respuesta::archivo(simple, carpeta_ / "sub", "text/plain").ok());
}

TEST_F(ArchivoTemporal, ServirCarpeta) {
  auto s = pedir(Metodo::Get, "/x");
  auto r = http::servir_carpeta(s, carpeta_, "sub/hola.css");
  EXPECT_EQ(r.estado, 200u);
  EXPECT_EQ(r.encabezado("content-type"), "text/css");
  EXPECT_EQ(r.archivo_largo(), 10u);
  // The last path would lead to a file that exists inside the folder and still gives 404: a ".."
  // is refused by its presence, not by where it ends up.
  for (std::string ruta : {"sub", "falta.css", "../sub/hola.css", "sub/../../etc/passwd", "sub/../sub/hola.css"}) {
    auto no = http::servir_carpeta(s, carpeta_, ruta);
    EXPECT_EQ(no.estado, 404u) << ruta;
    EXPECT_EQ(no.cuerpo, "") << ruta;
  }
  EXPECT_EQ(http::tipo_mime("a/b.JS"), "text/javascript");
  EXPECT_EQ(http::tipo_mime("LICENSE"), "application/octet-stream");
  EXPECT_EQ(http::tipo_mime("x.webmanifest"), "application/manifest+json");
}

// ---- Multipart

Solicitud multipart(std::string tipo, std::string cuerpo, bool excedido = false) {
  auto s = pedir(Metodo::Post, "/subir", {{"Content-Type", std::move(tipo)}});
  // The flag marks a body that went over the limit, so a test can have that state without building
  // a large body.
  s.poner_cuerpo(std::move(cuerpo), excedido);
  return s;
}

TEST(Multipart, LeePartesEnOrden) {
  // The text before the first boundary is skipped. The line break ahead of a boundary belongs to
  // the boundary, so the first part is "hola" without it. The second part holds "--Xy", which
  // starts like the boundary but is not one, and must stay in the data.
  std::string cuerpo =
      "preambulo\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"frase\"\r\n\r\n"
      "hola\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"archivo\"; filename=\"fo\\\"to.png\"\r\n"
      "Content-Type: image/png\r\n\r\n"
      "\x89PNG\r\n--Xy\r\n"
      "--XyZ--\r\n";
  auto s = multipart("multipart/form-data; boundary=XyZ", cuerpo);
  auto lector = http::LectorMultipart::abrir(s);
  ASSERT_TRUE(lector.ok());
  auto p1 = lector->siguiente();
  // Reading has three outcomes: an error, a part, or success without a part, which marks the end.
  // Both levels must be checked before the part is used.
  ASSERT_TRUE(p1.ok() && p1->has_value());
  EXPECT_EQ((*p1)->nombre, "frase");
  EXPECT_EQ((*p1)->datos, "hola");
  EXPECT_EQ((*p1)->nombre_archivo, std::nullopt);
  auto p2 = lector->siguiente();
  ASSERT_TRUE(p2.ok() && p2->has_value());
  EXPECT_EQ((*p2)->nombre, "archivo");
  EXPECT_EQ((*p2)->nombre_archivo, "fo\"to.png");
  EXPECT_EQ((*p2)->tipo, "image/png");
  EXPECT_EQ((*p2)->datos, "\x89PNG\r\n--Xy");
  auto fin = lector->siguiente();
  ASSERT_TRUE(fin.ok());
  EXPECT_FALSE(fin->has_value());
}

TEST(Multipart, Errores) {
  // Without a usable boundary the reader can't be opened. An empty one, an unclosed quote and
  // another content type all give the same error.
  for (std::string tipo : {"multipart/form-data", "multipart/form-data; boundary=", "application/json",
                           "multipart/form-data; boundary=\"sin cierre"}) {
    auto s = multipart(tipo, "");
    auto l = http::LectorMultipart::abrir(s);
    ASSERT_FALSE(l.ok()) << tipo;
    EXPECT_EQ(l.error(), http::ErrorMultipart::SinFrontera) << tipo;
  }
  EXPECT_EQ(http::texto_error(http::ErrorMultipart::SinFrontera),
            "Invalid `boundary` for `multipart/form-data` request");
  EXPECT_EQ(http::texto_error(http::ErrorMultipart::Ilegible), "Error parsing `multipart/form-data` request");

  auto grande = multipart("multipart/form-data; boundary=b", "", true);
  // The boundary is valid here and the body is empty, so the error can come only from the flag.
  EXPECT_EQ(http::LectorMultipart::abrir(grande).error(), http::ErrorMultipart::Excedido);

  // The part before the damage is still read; the damage is reported after it.
  auto danado = multipart("multipart/form-data; boundary=b",
                          "--b\r\nContent-Disposition: form-data; name=\"archivo\"\r\n\r\nX\r\n--b\r\nsin fin");
  auto l = http::LectorMultipart::abrir(danado);
  ASSERT_TRUE(l.ok());
  auto p = l->siguiente();
  ASSERT_TRUE(p.ok() && p->has_value());
  EXPECT_EQ((*p)->datos, "X");
  auto mal = l->siguiente();
  ASSERT_FALSE(mal.ok());
  EXPECT_EQ(mal.error(), http::ErrorMultipart::Ilegible);

  // Opening succeeds with all of these, as it does not report damage in the body; the first read
  // does. The last body is well formed up to its closing boundary but its part has no
  // Content-Disposition, so it has no name.
  for (std::string cuerpo : {"", "basura", "--b\r\nsin encabezados", "--b\r\nX-Otro: 1\r\n\r\nz\r\n--b--"}) {
    auto s = multipart("multipart/form-data; boundary=b", cuerpo);
    auto lector = http::LectorMultipart::abrir(s);
    ASSERT_TRUE(lector.ok());
    auto r = lector->siguiente();
    EXPECT_FALSE(r.ok()) << cuerpo;
  }
}

}  // namespace
