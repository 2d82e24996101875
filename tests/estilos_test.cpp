// The style engine as a library: the theme's written forms, the sanitiser,
// the factory theme and presets, and the CSS generated from a theme.
#include "estilos.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixturas_prueba.hpp"

namespace {

using estilos::Tema;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Lista = std::vector<std::string>;

// Returns a reference into the storage behind presets(), not a copy. That storage has to outlive
// the call, which the address check at the end of the round-trip test supports. An unknown id
// throws, so a mistyped name fails the calling test instead of comparing against some other theme.
const estilos::Preset& preset(std::string_view id) {
  for (const auto& p : estilos::presets())
    if (p.id == id) return p;
  throw std::runtime_error("sin preset " + std::string(id));
}

// ---- written forms ----

TEST(EstilosForma, FactoryThemeInItsFourForms) {
  const Tema t = estilos::tema_fabrica();
  // Comparing text rather than parsed JSON pins what parsing would hide: the order of the keys,
  // the lack of spaces, and how numbers are written. Floating fields keep a decimal part even when
  // whole ("escala":1.0, "grano":0.0), while integer fields such as "radio":16 have none.
  EXPECT_EQ(estilos::compacto(t),
            R"({"estilo":1,"nombre":"Brenvoli","base":"brenvoli","colores":{"fondo":"#04050A","fondo2":"#0A0E1C",)"
            R"("panel":"#0E1428","panel2":"#151D3A","borde":"#26325E","campo":"#56679E","texto":"#F5F7FF",)"
            R"("tenue":"#A6B0D4","acento":"#4D7CFF","acento2":"#D4163C","acento3":"#2346E8","ok":"#2EDB8F",)"
            R"("aviso":"#FFC24B","mal":"#FF6A3D","acento_giro":true},"tipografia":{"texto":"sistema",)"
            R"("titulos":"sistema-display","mono":"sistema-mono","escala":1.0},"forma":{"radio":16,"borde":1,)"
            R"("borde_estilo":"solido","sombra":"suave"},"distribucion":{"lateral":"izquierda","ancho_lateral":260,)"
            R"("barra":"no","barra_izq":["espacios"],"barra_centro":["reloj"],"barra_der":["negocio","pey","vivo",)"
            R"("tema"],"decoracion":"ninguna","hueco":16,"relleno":20,"densidad":"normal"},"efectos":{"grano":0.0,)"
            R"("lineas":0.0,"vineta":0.0,"jitter":0.0,"cinta":false,"opacidad":0.9,"desenfoque":0,"glitch":false,)"
            R"("niebla":true,"movimiento":"normal"},"fondo":{"patron":"escamas","opacidad":0.16,"imagen":"",)"
            R"("tinta":"acento"},"sprites":{"mascota":"no","figura":"zabi","esquina":"abajo-derecha",)"
            R"("cursor":"sistema","colocados":[]},"tablero":{"mosaico":false,"neofetch":false,"fichas":{}}})");

  // The pretty form uses two spaces per level, keeps an empty array or object on one line, and
  // ends at the last brace with no newline. These details matter because the showcase example
  // files are compared with this output byte for byte further down.
  const std::string bonito = estilos::bonito(t);
  EXPECT_TRUE(bonito.starts_with("{\n  \"estilo\": 1,\n  \"nombre\": \"Brenvoli\",\n  \"base\": \"brenvoli\",\n"
                                 "  \"colores\": {\n    \"fondo\": \"#04050A\",\n"));
  EXPECT_THAT(bonito, HasSubstr("\n    \"colocados\": []\n"));
  EXPECT_THAT(bonito, HasSubstr("\n    \"fichas\": {}\n"));
  EXPECT_TRUE(bonito.ends_with("\n  }\n}"));

  // The value form sorts keys at every level.
  const std::string v = estilos::valor(t).dump();
  // The sorting is by byte value, which is why "acento2" and "acento3" come before "acento_giro":
  // the digits have lower codes than the underscore.
  EXPECT_TRUE(v.starts_with(R"({"base":"brenvoli","colores":{"acento":"#4D7CFF","acento2":"#D4163C",)"
                            R"("acento3":"#2346E8","acento_giro":true,"aviso":"#FFC24B","borde")"))
      << v;
  std::vector<std::string> claves;
  // The value is held in a named variable because items() only refers to the object it is called
  // on. Calling it directly on the temporary returned by valor() inside the range-for would leave
  // the loop reading a destroyed object under the lifetime rules before C++23.
  const json como_valor = estilos::valor(t);
  for (const auto& [k, _] : como_valor.items()) claves.push_back(k);
  EXPECT_EQ(claves, (Lista{"base", "colores", "distribucion", "efectos", "estilo", "fondo", "forma", "nombre", "sprites",
                           "tablero", "tipografia"}));
  // Parsing into this json type sorts the keys, so the two forms may differ in order and still
  // have to agree in every key and value.
  EXPECT_EQ(json::parse(estilos::compacto(t)), estilos::valor(t));
}

TEST(EstilosForma, StickersTilesAndScriptSafety) {
  auto s = estilos::sanear(json::parse(R"({"nombre":"a</script>&b",
      "sprites":{"colocados":[{"s":"nota","x":97.5,"y":22,"t":36,"r":8,"capa":"pantalla","anim":"flota"}]},
      "tablero":{"fichas":{"b":{},"a-1":{},"a":{}}}})"),
                           estilos::tema_fabrica());
  ASSERT_TRUE(s.avisos.empty());
  const std::string c = estilos::compacto(s.tema);
  // The sticker was sent with "y":22 and comes back as 22.0, while "t" and "r" stay whole.
  // Positions are therefore floating values, and size and rotation are integers.
  EXPECT_THAT(c, HasSubstr(R"("colocados":[{"s":"nota","x":97.5,"y":22.0,"t":36,"r":8,"capa":"pantalla","anim":"flota"}])"));
  // Empty tile objects are filled in with x 0, y 0, w 4 and h 3. The tiles come out in key order,
  // so "a" precedes "a-1" and "b" although the document listed them the other way round.
  EXPECT_THAT(c, HasSubstr(R"("fichas":{"a":{"x":0,"y":0,"w":4,"h":3},"a-1":{"x":0,"y":0,"w":4,"h":3},"b":)"));
  EXPECT_THAT(estilos::valor(s.tema).dump(),
              HasSubstr(R"([{"anim":"flota","capa":"pantalla","r":8,"s":"nota","t":36,"x":97.5,"y":22.0}])"));

  // The name filter keeps none of < / > but the sticker text is left as is:
  // check the escapes with a name that keeps them.
  Tema t = estilos::tema_fabrica();
  t.nombre = "</script><b>&\u2028\u2029";
  EXPECT_THAT(estilos::compacto(t), HasSubstr(R"("nombre":"</script><b>&)"));
  // The assigned name holds the real U+2028 and U+2029 characters, since it is an ordinary
  // literal. This expectation is a raw literal, so it asks for the six-character backslash
  // sequences in the output. Escaping "<" keeps a "</script>" inside a name from ending the script
  // element that carries the JSON.
  EXPECT_THAT(estilos::json_para_pagina(t),
              HasSubstr(R"("nombre":"\u003c/script\u003e\u003cb\u003e\u0026\u2028\u2029")"));
  // The escapes change only the spelling: a JSON parser reads the page form back to the same
  // values.
  EXPECT_EQ(json::parse(estilos::json_para_pagina(t)), estilos::valor(t));
}

// ---- sanitiser ----

struct CasoSaneo {
  const char* nombre;
  std::string entrada;
  // Left null when the input must leave the factory theme as it was, whether because it was
  // ignored or because it was rejected.
  std::function<void(Tema&)> cambio;  // applied to the factory theme
  // The exact warnings in the order they are raised. An empty list also asserts that the input was
  // dropped or accepted silently.
  Lista avisos;
};

TEST(EstilosSaneo, FieldRulesOneByOne) {
  const std::string rango_radio = "forma.radio: fuera de rango (0\u201328); se ajustó";
  const std::string color_malo = "color inválido (usa #RRGGBB); se dejó el anterior";
  // One message serves both for an address that is not allowed and for a value that is not a
  // string. In both cases the image ends up empty, which for the factory theme means no change.
  const std::string imagen_mala =
      "fondo.imagen: sólo imágenes del mismo sitio o data:image en base64; se quitó";
  const std::string id = "01HZX3Q4W5E6R7T8Y9U0P1A2S3";
  // Some rows depend on the order of steps. A radius of 12.4996 is first rounded to three
  // decimals, 12.5, and then to a whole number, 13; rounding once would give 12. The colour "
  // #a1f\t" is trimmed, its digits doubled and put in capitals, giving #AA11FF. A section of the
  // wrong type is skipped without a warning, whereas a wrong type in a single field usually raises
  // one and keeps the previous value.
  const std::vector<CasoSaneo> casos = {
      {"vacío", "{}", nullptr, {}},
      {"estilo ignorado", R"({"estilo":7})", nullptr, {}},
      {"sección que no es objeto", R"({"colores":"rojo","forma":[1]})", nullptr, {}},
      {"color nulo", R"({"colores":{"fondo":null}})", nullptr, {"colores.fondo: " + color_malo}},
      {"color corto con blancos", R"({"colores":{"fondo":" #a1f\t"}})", [](Tema& t) { t.colores.fondo = "#AA11FF"; }, {}},
      {"colores rechazados", R"({"colores":{"fondo":"#aabbccdd","panel":"aabbcc","texto":"#ab","tenue":"#GGGGGG"}})",
       nullptr,
       {"colores.fondo: " + color_malo, "colores.panel: " + color_malo, "colores.texto: " + color_malo,
        "colores.tenue: " + color_malo}},
      {"acento_giro", R"({"colores":{"acento_giro":false}})", [](Tema& t) { t.colores.acento_giro = false; }, {}},
      {"radio alto", R"({"forma":{"radio":40}})", [](Tema& t) { t.forma.radio = 28; }, {rango_radio}},
      {"radio como texto", R"({"forma":{"radio":"12"}})", nullptr, {"forma.radio: se esperaba un número"}},
      {"radio redondeado dos veces", R"({"forma":{"radio":12.4996}})", [](Tema& t) { t.forma.radio = 13; }, {}},
      {"escala alta", R"({"tipografia":{"escala":2}})", [](Tema& t) { t.tipografia.escala = 1.25; },
       {"tipografia.escala: fuera de rango (0.85\u20131.25); se ajustó"}},
      {"escala a tres decimales", R"({"tipografia":{"escala":1.23456}})",
       [](Tema& t) { t.tipografia.escala = 1.235; }, {}},
      {"opacidad baja", R"({"efectos":{"opacidad":0.1}})", [](Tema& t) { t.efectos.opacidad = 0.3; },
       {"efectos.opacidad: fuera de rango (0.3\u20131); se ajustó"}},
      {"fuente con mayúscula", R"({"tipografia":{"texto":"Plex","mono":"plex"}})",
       [](Tema& t) { t.tipografia.mono = "plex"; },
       {"tipografia.texto: opción desconocida; válidas: sistema, sistema-display, sistema-mono, jetbrains, plex, "
        "grotesk, serif, losa"}},
      {"booleano como texto", R"({"efectos":{"cinta":"si"}})", nullptr,
       {"efectos.cinta: se esperaba verdadero/falso"}},
      {"barras con repetidos", R"({"distribucion":{"barra_izq":["reloj","reloj",5,"radio"],"barra_centro":[],
         "barra_der":["reloj","tema"]}})",
       [](Tema& t) {
         // A module may sit in one bar only, and the left bar claims first. It takes "reloj" once,
         // so the right bar loses its own "reloj" and keeps "tema". The repeat, the number 5 and
         // the unknown "radio" are all dropped, yet together they raise a single warning.
         t.distribucion.barra_izq = {"reloj"};
         t.distribucion.barra_centro = {};
         t.distribucion.barra_der = {"tema"};
       },
       {"distribucion.barra_izq: módulo de barra desconocido"}},
      {"barra que no es lista", R"({"distribucion":{"barra_centro":"reloj"}})",
       [](Tema& t) { t.distribucion.barra_centro = {}; }, {"distribucion.barra_centro: se esperaba una lista"}},
      {"barra ausente pierde lo ya colocado", R"({"distribucion":{"barra_izq":["reloj","negocio"]}})",
       [](Tema& t) {
         // Bars missing from the document keep the base's modules, minus those already placed. The
         // factory centre bar holds just "reloj" and becomes empty, and the right bar loses
         // "negocio" but keeps the order of the rest.
         t.distribucion.barra_izq = {"reloj", "negocio"};
         t.distribucion.barra_centro = {};
         t.distribucion.barra_der = {"pey", "vivo", "tema"};
       },
       {}},
      {"imagen /static en mayúsculas", R"({"fondo":{"imagen":"/static/sprites/Fondo.PNG","patron":"imagen"}})",
       [](Tema& t) {
         // The "imagen" pattern survives only with an image to show. The later row with an empty
         // image turns the same pattern into "ninguno", without a warning.
         t.fondo.imagen = "/static/sprites/Fondo.PNG";
         t.fondo.patron = "imagen";
       },
       {}},
      {"imagen de un negocio", R"({"fondo":{"imagen":"/o/mi-negocio-2/estilo/img/)" + id + R"("}})",
       [id](Tema& t) { t.fondo.imagen = "/o/mi-negocio-2/estilo/img/" + id; }, {}},
      {"imagen sin imagen pasa a ninguno", R"({"fondo":{"patron":"imagen","imagen":""}})",
       [](Tema& t) { t.fondo.patron = "ninguno"; }, {}},
      {"imagen de otro sitio", R"({"fondo":{"imagen":"https://ejemplo.mx/a.png"}})", nullptr, {imagen_mala}},
      {"imagen que no es texto", R"({"fondo":{"imagen":5}})", nullptr, {imagen_mala}},
      {"figura subida", R"({"sprites":{"figura":"u:)" + id + R"("}})",
       [id](Tema& t) { t.sprites.figura = "u:" + id; }, {}},
      {"figura desconocida", R"({"sprites":{"figura":"perro"}})", nullptr, {"sprites.figura: mascota desconocida"}},
      {"stickers que no son lista", R"({"sprites":{"colocados":{}}})", nullptr,
       {"sprites.colocados: se esperaba una lista"}},
      {"sticker fuera de rango", R"({"sprites":{"colocados":[{"s":"qr","t":300,"r":-200.4}]}})",
       [](Tema& t) { t.sprites.colocados = {estilos::Sticker{"qr", 50, 50, 256, -180, "pantalla", "no"}}; },
       {"sprites.colocados.t: fuera de rango (16\u2013256); se ajustó",
        "sprites.colocados.r: fuera de rango (-180\u2013180); se ajustó"}},
      {"fichas que no son objeto", R"({"tablero":{"fichas":[]}})", nullptr,
       {"tablero.fichas: se esperaba un objeto"}},
      {"fichas: clave mala, x bajada, valor no objeto",
       R"({"tablero":{"fichas":{"Kpi":{"w":2},"kpi-0":{"x":11,"w":4},"semana":7}}})",
       [](Tema& t) {
         // The key "Kpi" has a capital and is dropped silently. For "kpi-0", x 11 plus width 4
         // would reach 15 on a grid of 12 columns, so x is lowered to 8 and the width is kept. The
         // value 7 is not an object, but its key is good, so the tile stays with the default place
         // and size.
         t.tablero.fichas = {{"kpi-0", estilos::Ficha{8, 0, 4, 3}}, {"semana", estilos::Ficha{0, 0, 4, 3}}};
       },
       {}},
  };
  for (const auto& c : casos) {
    auto s = estilos::sanear(json::parse(c.entrada), estilos::tema_fabrica());
    Tema esperado = estilos::tema_fabrica();
    // The check is needed because calling an empty std::function throws std::bad_function_call.
    if (c.cambio) c.cambio(esperado);
    EXPECT_EQ(estilos::compacto(s.tema), estilos::compacto(esperado)) << c.nombre;
    EXPECT_EQ(s.avisos, c.avisos) << c.nombre;
  }
}

TEST(EstilosSaneo, BackgroundImageForms) {
  const std::string id = "01HZX3Q4W5E6R7T8Y9U0P1A2S3";
  const std::string png = "data:image/png;base64,";
  // The last entry is exactly 900,000 bytes long. The limit covers the whole string, so the prefix
  // length is subtracted before the padding is added.
  const std::vector<std::string> aceptadas = {
      "", "/static/a/b_c-1.webp", "/static/x.JPEG", "/o/n/estilo/img/" + id, png + "iVBORw0K+/==",
      "data:image/webp;base64,AAAA", png + std::string(900'000 - png.size(), 'A'),
  };
  // Many entries are one step away from an accepted form: an id of the right length, 26, but in
  // lower case; a data URL with nothing after the comma; one of 900,001 bytes.
  // "//ejemplo.mx/a.png" starts with a slash like a local path, but a browser reads it as another
  // host.
  const std::vector<std::string> rechazadas = {
      "/static/../secreto.png", "/static/a b.png", "/static/a.bmp", "/static/a.png?x", "/static/",
      "/o/n/estilo/img/" + id + "/", "/o/n/estilo/img/" + std::string(26, 'a'), "/o/N/estilo/img/" + id,
      "/o/n_1/estilo/img/" + id, "/o//estilo/img/" + id, "/o/n/estilo/imagen/" + id, png,
      png + std::string(900'001 - png.size(), 'A'), png + "AA AA", "data:image/svg+xml;base64,PHN2Zz4=",
      "https://ejemplo.mx/a.png", "//ejemplo.mx/a.png", "javascript:alert(1)", "url(x)",
  };
  for (const auto& a : aceptadas) {
    auto s = estilos::sanear(json{{"fondo", {{"imagen", a}}}}, estilos::tema_fabrica());
    // The failure message shows at most 60 bytes, since one input is 900,000 bytes long.
    EXPECT_EQ(s.tema.fondo.imagen, a) << a.substr(0, 60);
    EXPECT_TRUE(s.avisos.empty()) << a.substr(0, 60);
  }
  // The base theme needs an image of its own here. With the factory theme, whose image is empty,
  // the test could not tell clearing the field from keeping the previous value. A refused image
  // clears it.
  Tema con_imagen = estilos::tema_fabrica();
  con_imagen.fondo.imagen = "/static/antes.png";
  for (const auto& r : rechazadas) {
    auto s = estilos::sanear(json{{"fondo", {{"imagen", r}}}}, con_imagen);
    EXPECT_EQ(s.tema.fondo.imagen, "") << r.substr(0, 60);
    EXPECT_EQ(s.avisos.size(), 1u) << r.substr(0, 60);
  }
}

TEST(EstilosSaneo, NameFilter) {
  // Removed characters leave nothing behind, so the two spaces around the first emoji end up side
  // by side. Trimming also happens after the cut to 40: 39 letters, three spaces and a "b" are cut
  // to 39 letters and one space, and that last space then goes too.
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"  Mi 🎉 tienda—azul  ", "Mi  tiendaazul"},
      {"Café «Niño» 東京 ١٢٣ ½", "Café Niño 東京 ١٢٣ ½"},
      {"(#1+2) ¡Sí! ¿Qué? l'été · a_b-c.d,e", "(#1+2) ¡Sí! ¿Qué? l'été · a_b-c.d,e"},
      {std::string(50, 'a'), std::string(40, 'a')},
      {std::string(39, 'a') + "   b", std::string(39, 'a')},
      {"<b>Hola</b>", "bHolab"},
      {"🎉🎉", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(estilos::limpiar_nombre(c.entrada), c.esperado) << c.entrada;

  // A name with nothing left after filtering is treated like one that is not a string: the base
  // theme's name stays, so a theme does not end up nameless.
  EXPECT_EQ(estilos::sanear(json{{"nombre", "🎉"}}, estilos::tema_fabrica()).tema.nombre, "Brenvoli");
  EXPECT_EQ(estilos::sanear(json{{"nombre", 5}}, estilos::tema_fabrica()).tema.nombre, "Brenvoli");
  EXPECT_EQ(estilos::sanear(json{{"nombre", " Azul "}}, estilos::tema_fabrica()).tema.nombre, "Azul");
}

TEST(EstilosSaneo, HostileDocumentKeepsOnlyWhitelistedValues) {
  auto s = estilos::sanear(json::parse(R"({
      "nombre": "<img src=x onerror=alert(1)>",
      "colores": {"acento": "#fff;}</style><script>alert(1)</script>", "texto": "red"},
      "tipografia": {"texto": "x\"; } body{background:url(//mal)}"},
      "forma": {"radio": -1e308, "borde": 1e308},
      "distribucion": {"lateral": "<script>", "barra_izq": ["<b>"]},
      "efectos": {"grano": "NaN", "jitter": 99},
      "fondo": {"imagen": "/static/a.png\");}body{background:url(//mal.mx/x.png"},
      "sprites": {"colocados": [{"s": "<svg onload=alert(1)>"}, {"s": "qr", "capa": "<i>"}]},
      "tablero": {"fichas": {"<x>": {"w": 3}}}
  })"),
                           estilos::tema_fabrica());
  Tema esperado = estilos::tema_fabrica();
  // Only the characters "<", "=" and ">" are removed; the letters and parentheses around them pass
  // the filter.
  esperado.nombre = "img srcx onerroralert(1)";
  esperado.forma.radio = 0;
  esperado.forma.borde = 4;
  esperado.efectos.jitter = 3;
  // A list that was given replaces the base's even when none of its modules is known, so the left
  // bar ends up empty instead of going back to "espacios".
  esperado.distribucion.barra_izq = {};
  // Of the two stickers, the one with an unknown "s" is removed whole. The other has only a bad
  // "capa", which falls back to "pantalla", and its missing fields take the defaults: centre 50,
  // 50, size 48, no rotation.
  esperado.sprites.colocados = {estilos::Sticker{"qr", 50, 50, 48, 0, "pantalla", "no"}};
  EXPECT_EQ(s.tema, esperado);
  // Warnings follow the sanitiser's own field order, not the document's: "texto" is reported
  // before "acento", and the left bar before "lateral". Reordering the checks in the sanitiser
  // would break this list. The tile with the bad key and the filtered name add no entry.
  EXPECT_EQ(s.avisos,
            (Lista{"colores.texto: color inválido (usa #RRGGBB); se dejó el anterior",
                   "colores.acento: color inválido (usa #RRGGBB); se dejó el anterior",
                   "tipografia.texto: opción desconocida; válidas: sistema, sistema-display, sistema-mono, jetbrains, "
                   "plex, grotesk, serif, losa",
                   "forma.radio: fuera de rango (0\u201328); se ajustó", "forma.borde: fuera de rango (0\u20134); se ajustó",
                   "distribucion.barra_izq: módulo de barra desconocido",
                   "distribucion.lateral: opción desconocida; válidas: izquierda, derecha, arriba, abajo, oculta",
                   "efectos.grano: se esperaba un número", "efectos.jitter: fuera de rango (0\u20133); se ajustó",
                   "fondo.imagen: sólo imágenes del mismo sitio o data:image en base64; se quitó",
                   "sprites.colocados: sticker desconocido; se quitó",
                   "sprites.colocados.capa: opción desconocida; válidas: pantalla, tablero"}));
  auto css = estilos::generar_css(s.tema);
  EXPECT_THAT(css.css + css.attrs, Not(HasSubstr("<")));
}

TEST(EstilosSaneo, WarningsStopAtFortyButRepairsGoOn) {
  // 14 colours, 3 fonts, 4 shape fields, 10 layout fields, 10 effects, 4
  // background fields, the figure and one tile: 47 bad fields.
  json malo = json::parse(R"({
    "colores": {"fondo":1,"fondo2":1,"panel":1,"panel2":1,"borde":1,"campo":1,"texto":1,"tenue":1,"acento":1,
                "acento2":1,"acento3":1,"ok":1,"aviso":1,"mal":1},
    "tipografia": {"texto":1,"titulos":1,"mono":1},
    "forma": {"radio":"x","borde":"x","borde_estilo":1,"sombra":1},
    "distribucion": {"barra_izq":1,"barra_centro":1,"barra_der":1,"lateral":1,"ancho_lateral":"x","barra":1,
                     "decoracion":1,"hueco":"x","relleno":"x","densidad":1},
    "efectos": {"grano":"x","lineas":"x","vineta":"x","jitter":"x","cinta":1,"opacidad":"x","desenfoque":"x",
                "glitch":1,"niebla":1,"movimiento":1},
    "fondo": {"imagen":1,"patron":1,"opacidad":"x","tinta":1},
    "sprites": {"figura":1},
    "tablero": {"fichas": {"a": {"w": 99}}}
  })");
  auto s = estilos::sanear(malo, estilos::tema_fabrica());
  ASSERT_EQ(s.avisos.size(), 40u);
  EXPECT_EQ(s.avisos.front(), "colores.fondo: color inválido (usa #RRGGBB); se dejó el anterior");
  // The 40th warning can be counted out: colours, fonts, shape and layout give 14 + 3 + 4 + 10 =
  // 31, and "niebla" is the ninth effect. The bad "movimiento" right after it is the first to go
  // unreported.
  EXPECT_EQ(s.avisos.back(), "efectos.niebla: se esperaba verdadero/falso");
  EXPECT_EQ(s.tema.tablero.fichas.at("a").w, 12);  // repaired past the cap

  malo["base"] = "no-existe";
  auto b = estilos::sanear_con_base(malo);
  // The warning about the base is put in front of the sanitiser's own list and does not count
  // towards its limit, hence 40 + 1.
  ASSERT_EQ(b.avisos.size(), 41u);
  EXPECT_EQ(b.avisos.front(), "base: preset desconocido; se partió de Brenvoli");
  EXPECT_EQ(b.tema.base, "brenvoli");
}

TEST(EstilosSaneo, StickersAndTilesAreBounded) {
  json colocados = json::array();
  // The braces build an object because every inner pair starts with a string. The value of x
  // records the position in the list, so the checks below can tell which stickers were kept.
  for (int i = 0; i < 35; ++i) colocados.push_back({{"s", i == 3 || i == 20 ? "perro" : "nopal"}, {"x", i}});
  auto s = estilos::sanear(json{{"sprites", {{"colocados", colocados}}}}, estilos::tema_fabrica());
  // The limit of 30 applies to the entries read, before the unknown ones are removed. Positions 0
  // to 29 are read and 3 and 20 are dropped, leaving 28 with the last at x 29. Counting only good
  // stickers would have kept 30 and ended at x 31.
  EXPECT_EQ(s.tema.sprites.colocados.size(), 28u);
  EXPECT_EQ(s.tema.sprites.colocados.back().x, 29);
  EXPECT_EQ(s.avisos, (Lista{"sprites.colocados: máximo 30 stickers; se ignoraron los demás",
                             "sprites.colocados: sticker desconocido; se quitó",
                             "sprites.colocados: sticker desconocido; se quitó"}));

  json fichas = json::object();
  // Starting at 100 gives every key three digits, so text order and numeric order agree. The 24
  // tiles kept are the first ones by key, f100 to f123.
  for (int i = 0; i < 30; ++i) fichas["f" + std::to_string(100 + i)] = {{"y", i}};
  auto t = estilos::sanear(json{{"tablero", {{"fichas", fichas}}}}, estilos::tema_fabrica());
  ASSERT_EQ(t.tema.tablero.fichas.size(), 24u);
  EXPECT_EQ(t.tema.tablero.fichas.begin()->first, "f100");
  EXPECT_EQ(t.tema.tablero.fichas.rbegin()->first, "f123");
}

TEST(EstilosSaneo, BaseChoice) {
  auto no_objeto = estilos::sanear_con_base(json::array({1}));
  EXPECT_EQ(no_objeto.tema, estilos::tema_fabrica());
  EXPECT_EQ(no_objeto.avisos, Lista{"estilo: no es un objeto JSON; se usó Brenvoli"});
  EXPECT_EQ(estilos::sanear_con_base(json("texto")).avisos, Lista{"estilo: no es un objeto JSON; se usó Brenvoli"});

  // A base that is not a string falls back to the factory theme without a word, unlike an unknown
  // preset name, which is reported.
  auto numero = estilos::sanear_con_base(json{{"base", 3}});
  EXPECT_EQ(numero.tema, estilos::tema_fabrica());
  EXPECT_TRUE(numero.avisos.empty());

  // The named preset is loaded first and the document is applied over it, so the radius is clamped
  // to 28 while everything else stays as "papel" has it.
  auto papel = estilos::sanear_con_base(json{{"base", "papel"}, {"forma", {{"radio", 99}}}});
  Tema esperado = preset("papel").tema;
  esperado.forma.radio = 28;
  EXPECT_EQ(papel.tema, esperado);
  EXPECT_EQ(papel.avisos, Lista{"forma.radio: fuera de rango (0\u201328); se ajustó"});
}

// ---- presets ----

TEST(EstilosPresets, TheTwelveInOrderEachRoundTrips) {
  const auto lista = estilos::presets();
  std::vector<std::string> ids;
  for (const auto& p : lista) ids.emplace_back(p.id);
  EXPECT_EQ(ids, (Lista{"brenvoli", "brasa", "fiordo", "medianoche", "malvavisco", "papel", "fosforo", "neon-cdmx",
                        "riso", "contraste", "diva-digital", "gran-travesia"}));
  EXPECT_EQ(lista[0].tema, estilos::tema_fabrica());
  for (const auto& p : lista) {
    const std::string id(p.id);
    EXPECT_EQ(p.vitrina, id == "diva-digital" || id == "gran-travesia") << id;
    EXPECT_EQ(p.tema.base, id);
    EXPECT_EQ(p.tema.nombre, p.nombre) << id;
    EXPECT_EQ(p.tema.colores.acento_giro, id == "brenvoli") << id;
    // Stored, read back and sanitised again, a preset's theme is unchanged.
    auto otra_vez = estilos::sanear_con_base(json::parse(estilos::compacto(p.tema)));
    // The stored text names its own preset as the base and also carries every field, so reading it
    // back must neither change a value nor raise a warning. A preset with a value outside the
    // sanitiser's rules would fail here.
    EXPECT_EQ(otra_vez.tema, p.tema) << id;
    EXPECT_TRUE(otra_vez.avisos.empty()) << id;
    EXPECT_EQ(estilos::generar_css(p.tema).css.find("</"), std::string::npos);
  }
  // The copy made above is a view of the same storage, so equal addresses show that later calls do
  // not rebuild the list. The references handed out by preset() depend on that.
  EXPECT_EQ(&estilos::presets()[0], &lista[0]);  // built once
}

TEST(EstilosPresets, ValuesThatPartialDocumentsLeaveOrReplace) {
  const Tema fabrica = estilos::tema_fabrica();
  EXPECT_EQ(preset("papel").tema.distribucion, fabrica.distribucion);
  EXPECT_EQ(preset("papel").tema.sprites, fabrica.sprites);
  EXPECT_EQ(preset("contraste").tema.tablero, fabrica.tablero);
  EXPECT_EQ(preset("malvavisco").tema.efectos, fabrica.efectos);
  // Same modules as the factory's right bar in another order: a list in a preset replaces the
  // inherited one and is not merged with it.
  EXPECT_EQ(preset("medianoche").tema.distribucion.barra_der, (Lista{"vivo", "pey", "negocio", "tema"}));
  EXPECT_EQ(preset("fosforo").tema.distribucion.barra_centro, Lista{"ecualizador"});
  // Inheritance also works field by field inside a section. This colour and the background opacity
  // of 0.16 below are both the factory's values.
  EXPECT_EQ(preset("neon-cdmx").tema.colores.mal, "#FF6A3D");
  EXPECT_EQ(preset("neon-cdmx").tema.fondo.opacidad, 0.16);
  EXPECT_EQ(preset("riso").tema.sprites.colocados,
            (std::vector<estilos::Sticker>{{"estrella", 96, 14, 40, 12, "pantalla", "no"}}));
  EXPECT_EQ(preset("contraste").tema.efectos.movimiento, "reducido");
  // A swatch is five colours in a fixed order: fondo, panel, texto, acento and acento2.
  EXPECT_EQ(estilos::muestra(preset("brasa").tema), (Lista{"#282828", "#32302F", "#EBDBB2", "#FABD2F", "#FB4934"}));
  EXPECT_EQ(estilos::muestra(preset("contraste").tema), (Lista{"#000000", "#000000", "#FFFFFF", "#FFD400", "#00E5FF"}));
}

TEST(EstilosPresets, ShowcaseDocumentsAreTheExampleFiles) {
  const std::filesystem::path ejemplos = std::filesystem::path(BRENVOLI_FUENTES) / "static/rice/ejemplos";
  // The same text lives in the example file and in the constant, and must match to the byte. A
  // change to a showcase theme has to be made in both places and stay in the exact form that
  // bonito() writes.
  EXPECT_EQ(fixturas::leer(ejemplos / "diva-digital.estilo.json"), estilos::kDivaDigital);
  EXPECT_EQ(fixturas::leer(ejemplos / "gran-travesia.estilo.json"), estilos::kGranTravesia);
  // Each is exactly its preset's theme in the pretty form.
  EXPECT_EQ(estilos::bonito(preset("diva-digital").tema), estilos::kDivaDigital);
  EXPECT_EQ(estilos::bonito(preset("gran-travesia").tema), estilos::kGranTravesia);
}

TEST(EstilosPresets, PresetViews) {
  auto vistas = json::parse(estilos::vistas_presets_json());
  ASSERT_EQ(vistas.size(), 12u);
  const std::string texto = estilos::vistas_presets_json();
  // Checked as text because parsing would sort the keys and hide their order.
  EXPECT_TRUE(texto.starts_with(R"([{"id":"brenvoli","nombre":"Brenvoli","descripcion":"La identidad de fábrica: )"));
  EXPECT_THAT(texto, HasSubstr(R"(,"vitrina":false,"tema":{"estilo":1,"nombre":"Brenvoli","base":"brenvoli",)"));
  EXPECT_THAT(texto, HasSubstr(R"(},"muestra":["#04050A","#0E1428","#F5F7FF","#4D7CFF","#D4163C"]},{"id":"brasa")"));
  auto tarjetas = estilos::lista_presets();
  ASSERT_EQ(tarjetas.size(), 12u);
  // A card has the fields of a preset view except "tema", and goes straight from "vitrina" to
  // "muestra".
  EXPECT_EQ(tarjetas[11].dump(),
            R"({"id":"gran-travesia","nombre":"Gran Travesía","descripcion":"Vitrina: aventura pirata en pergamino, )"
            R"(mapa del tesoro y carteles de «SE BUSCA».","vitrina":true,"muestra":["#E6D3A3","#F5E9CC","#2A1B0C",)"
            R"("#12355B","#A6321F"]})");
}

// ---- CSS ----

TEST(EstilosCss, FactoryThemeDeclarationsAndAttributes) {
  auto css = estilos::generar_css(estilos::tema_fabrica());
  // Several values are derived. --azul-700 agrees with #2346E8 mixed 0.35 of the way to #04050A:
  // the red channel is 35 × 0.65 + 4 × 0.35 = 24.15, which rounds to 24, or 18 in hexadecimal.
  // --rice-alfa is the opacity as a percentage, and --rice-alfa2 is 12 points below it.
  EXPECT_EQ(css.css,
            ":root{--fondo:#04050A;--fondo-2:#0A0E1C;--panel:#0E1428;--panel-2:#151D3A;--borde:#26325E;"
            "--borde-campo:#56679E;--texto:#F5F7FF;--tenue:#A6B0D4;--azul-400:#4D7CFF;--azul:#2346E8;"
            "--carmesi:#D4163C;--azul-200:#A9C0FF;--carmesi-200:#E5879E;--carmesi-400:#DB4867;--azul-700:#182F9A;"
            "--azul-900:#0C1542;--carmesi-800:#6C0E23;--ok:#2EDB8F;--aviso:#FFC24B;--mal:#FF6A3D;--negro:#04050A;"
            "--blanco:#F5F7FF;--foco:#F5F7FF;--rice-acento:#4D7CFF;--sobre-acento:#04050A;--radio:16px;"
            "--radio-chico:10px;--sombra:0 12px 40px rgba(0, 0, 0, .45), 0 0 0 1px rgba(255, 255, 255, .02) inset;"
            "--fuente:\"Segoe UI Variable Text\", \"Segoe UI\", system-ui, -apple-system, \"Helvetica Neue\", Arial, "
            "sans-serif;--display:\"Bahnschrift\", \"Segoe UI Variable Display\", \"Segoe UI\", system-ui, "
            "-apple-system, sans-serif;--mono:\"Cascadia Code\", \"SFMono-Regular\", Consolas, monospace;"
            "--rice-escala:1;--rice-borde:1px;--rice-hueco:16px;--rice-relleno:20px;--rice-ancho-lateral:260px;"
            "--rice-alfa:90%;--rice-alfa2:78%;--rice-blur:0px;--rice-grano:0;--rice-lineas:0;--rice-vineta:0;"
            "--rice-jitter:0;--rice-fondo-op:0.16;--rice-tinta:var(--acento);--rice-imagen:none;"
            "--rice-ascii:url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='24' "
            "height='24'%3E%3Cg fill='%2326325E'%3E%3Crect x='3' y='0' width='2' height='8'/%3E%3Crect x='0' y='3' "
            "width='8' height='2'/%3E%3Crect x='19' y='0' width='2' height='8'/%3E%3Crect x='16' y='3' width='8' "
            "height='2'/%3E%3Crect x='3' y='16' width='2' height='8'/%3E%3Crect x='0' y='19' width='8' "
            "height='2'/%3E%3Crect x='19' y='16' width='2' height='8'/%3E%3Crect x='16' y='19' width='8' "
            "height='2'/%3E%3Crect x='9' y='3' width='6' height='2'/%3E%3Crect x='9' y='19' width='6' "
            "height='2'/%3E%3Crect x='3' y='9' width='2' height='6'/%3E%3Crect x='19' y='9' width='2' "
            "height='6'/%3E%3C/g%3E%3C/svg%3E\");color-scheme:dark;}");
  // The text begins with a space, so it can be appended directly after a tag name. With every
  // effect at zero, data-fx is present but empty.
  EXPECT_EQ(css.attrs,
            " data-rice=\"1\" data-rice-base=\"brenvoli\" data-lado=\"izquierda\" data-barra=\"no\" "
            "data-deco=\"ninguna\" data-borde=\"solido\" data-densidad=\"normal\" data-patron=\"escamas\" "
            "data-acento=\"giro\" data-niebla=\"si\" data-cinta=\"no\" data-glitch=\"no\" data-movimiento=\"normal\" "
            "data-cursor=\"sistema\" data-mascota=\"no\" data-mosaico=\"no\" data-esquema=\"oscuro\" "
            "data-vidrio=\"no\" data-fx=\"\"");
  for (const auto& p : estilos::presets()) {
    auto c = estilos::generar_css(p.tema).css;
    // Each declaration ends in one semicolon, so this counts declarations and requires every
    // preset to produce the full set. It holds only while no value contains a semicolon; the
    // embedded SVG avoids one by having a comma right after its media type.
    EXPECT_EQ(std::count(c.begin(), c.end(), ';'), 48) << p.id;
  }
}

TEST(EstilosCss, ColourArithmetic) {
  // The ratio is the lighter luminance plus 0.05 over the darker plus 0.05: 1.05 / 0.05 = 21 for
  // white and black, and 1 for equal colours. The order of the arguments does not matter.
  EXPECT_DOUBLE_EQ(estilos::contraste("#FFFFFF", "#000000"), 21.0);
  EXPECT_DOUBLE_EQ(estilos::contraste("#4D7CFF", "#4D7CFF"), 1.0);
  EXPECT_NEAR(estilos::contraste("#04050A", "#4D7CFF"), 5.47, 0.005);
  EXPECT_DOUBLE_EQ(estilos::contraste("#04050A", "#4D7CFF"), estilos::contraste("#4D7CFF", "#04050A"));
  struct Mezcla {
    const char *a, *b;
    double t;
    const char* esperado;
  } mezclas[] = {{"#000000", "#FFFFFF", 0.5, "#808080"},  {"#000000", "#FFFFFF", 0.55, "#8C8C8C"},
                 {"#000000", "#FFFFFF", 0.22, "#383838"}, {"#FFFFFF", "#000000", 0.35, "#A6A6A6"},
                 {"#FFFFFF", "#000000", 0.75, "#404040"}};
  // The third argument is how far to move from the first colour to the second, and each channel is
  // rounded to the nearest whole number. Halfway from black to white is 127.5, which goes up to
  // 128, written 80; at 0.35 from white to black it is 165.75, which gives 166, or A6.
  for (const auto& m : mezclas) EXPECT_EQ(estilos::mezclar(m.a, m.b, m.t), m.esperado) << m.a << " " << m.t;
  // Unreadable colours count as black; leading "#"s and a "+" are read past.
  struct Lectura {
    const char* texto;
    double r, g, b;
  } lecturas[] = {{"##0A0B0C", 10, 11, 12}, {"+ff", 0, 0, 255}, {"", 0, 0, 0},
                  {"#GG0000", 0, 0, 0},     {"#1FFFFFFFF", 0, 0, 0}, {"#FFFFFFFF", 255, 255, 255}};
  for (const auto& l : lecturas) {
    auto c = estilos::rgb(l.texto);
    // The digits are read as one number and the low 24 bits give the channels. "+ff" is therefore
    // 255 in blue alone, and "#FFFFFFFF" still fits in 32 bits and reads as white, while the nine
    // digits of "#1FFFFFFFF" do not fit and give black.
    EXPECT_EQ(std::vector<double>({c.r, c.g, c.b}), std::vector<double>({l.r, l.g, l.b})) << l.texto;
  }
}

// The value of one declaration in the CSS text.
std::string declaracion(const std::string& css, const std::string& nombre) {
  // The colon keeps "--borde" from matching "--borde-campo". The first match wins, and the value
  // runs up to the next semicolon, so this cannot return a whole value that contains one, such as
  // a base64 data URL.
  auto i = css.find(nombre + ":");
  if (i == std::string::npos) return "(falta)";
  i += nombre.size() + 1;
  return css.substr(i, css.find(';', i) - i);
}

std::string atributo(const std::string& attrs, const std::string& nombre) {
  // Searching for the leading space and "data-" anchors the name at its start, so "base" would not
  // be found inside data-rice-base.
  auto i = attrs.find(" data-" + nombre + "=\"");
  if (i == std::string::npos) return "(falta)";
  // The 8 is the six characters of " data-" plus the equals sign and the opening quote.
  i += nombre.size() + 8;
  return attrs.substr(i, attrs.find('"', i) - i);
}

TEST(EstilosCss, DeclarationsFollowTheTheme) {
  struct Caso {
    const char* nombre;
    std::function<void(Tema&)> cambio;
    std::vector<std::pair<std::string, std::string>> css;    // property, value
    std::vector<std::pair<std::string, std::string>> attrs;  // attribute, value
  } casos[] = {
      {"sobre-acento: ni fondo ni texto alcanzan, gana el negro",
       [](Tema& t) {
         // Against the accent #777777 the background reaches a contrast of about 3.9 and the text
         // about 2.8, while pure black reaches about 4.7 and is chosen. The background is also
         // lighter than the text, so --negro and --blanco swap their sources and the scheme turns
         // light.
         t.colores.fondo = "#F0F0F0";
         t.colores.texto = "#333333";
         t.colores.acento = "#777777";
         t.colores.acento_giro = false;
       },
       {{"--sobre-acento", "#000000"}, {"--negro", "#333333"}, {"--blanco", "#F0F0F0"}, {"color-scheme", "light"},
        {"--sombra", "0 10px 30px rgba(40, 30, 10, .14), 0 1px 2px rgba(40, 30, 10, .08)"}},
       {{"esquema", "claro"}, {"acento", "tema"}}},
      {"sobre-acento del giro: el oscuro no alcanza",
       [](Tema& t) {
         // The result is neither of the two theme colours set here: the background #303030 has a
         // contrast of only about 3.5 with the accent, so the fixed dark #04050A is used.
         t.colores.fondo = "#303030";
         t.colores.texto = "#FFFFFF";
       },
       {{"--sobre-acento", "#04050A"}},
       {{"acento", "giro"}}},
      {"sobre-acento: el fondo basta",
       [](Tema& t) {
         t.colores.acento_giro = false;
         t.colores.acento = "#FFD400";
         t.colores.fondo = "#000000";
       },
       {{"--sobre-acento", "#000000"}},
       {}},
      {"misma luminancia", [](Tema& t) { t.colores.texto = t.colores.fondo = "#777777"; },
       {{"--negro", "#777777"}, {"--sobre-acento", "#04050A"}},
       {}},
      {"radio 4 y opacidad 0.3",
       [](Tema& t) {
         // The small radius is rounded to whole pixels. The second opacity again sits 12 points
         // under the first, 30 and 18, and does so at the top of the range too, 100 and 88.
         t.forma.radio = 4;
         t.efectos.opacidad = 0.3;
       },
       {{"--radio", "4px"}, {"--radio-chico", "3px"}, {"--rice-alfa", "30%"}, {"--rice-alfa2", "18%"}},
       {}},
      {"radio 0 y opacidad 1",
       [](Tema& t) {
         t.forma.radio = 0;
         t.efectos.opacidad = 1;
       },
       {{"--radio", "0px"}, {"--radio-chico", "0px"}, {"--rice-alfa", "100%"}, {"--rice-alfa2", "88%"}},
       {}},
      {"sombra dura de borde 0", [](Tema& t) {
         // The hard shadow's offset grows with the border, 12px for a border of 4, but a border of
         // 0 still gets 3px, so the shadow does not vanish. Its colour is the theme's border
         // colour.
         t.forma.sombra = "dura";
         t.forma.borde = 0;
       },
       {{"--sombra", "3px 3px 0 #26325E"}, {"--rice-borde", "0px"}},
       {}},
      {"sombra dura de borde 4", [](Tema& t) {
         t.forma.sombra = "dura";
         t.forma.borde = 4;
       },
       {{"--sombra", "12px 12px 0 #26325E"}},
       {}},
      {"sin sombra", [](Tema& t) { t.forma.sombra = "ninguna"; }, {{"--sombra", "none"}}, {}},
      {"efectos y vidrio",
       [](Tema& t) {
         // data-fx names only the effects above zero, so the untouched lines and jitter do not
         // appear. A blur of a single pixel is enough to turn data-vidrio on.
         t.efectos.grano = 0.06;
         t.efectos.vineta = 0.35;
         t.efectos.desenfoque = 1;
         t.tipografia.escala = 0.95;
       },
       {{"--rice-grano", "0.06"}, {"--rice-vineta", "0.35"}, {"--rice-escala", "0.95"}, {"--rice-blur", "1px"}},
       {{"fx", "grano vineta"}, {"vidrio", "si"}}},
      {"tintas y fuentes",
       [](Tema& t) {
         // A tint is written as a reference to another property, and acento3 is published as
         // --azul. An unknown font key gets the system text stack, so the declaration still has a
         // value.
         t.fondo.tinta = "acento3";
         t.tipografia.mono = "no-existe";
         t.tipografia.titulos = "losa";
       },
       {{"--rice-tinta", "var(--azul)"},
        {"--mono", "\"Segoe UI Variable Text\", \"Segoe UI\", system-ui, -apple-system, \"Helvetica Neue\", Arial, "
                   "sans-serif"},
        {"--display", "Rockwell, \"Roboto Slab\", \"Courier New\", Georgia, serif"}},
       {}},
      {"imagen subida",
       [](Tema& t) {
         t.fondo.imagen = "/o/n/estilo/img/01HZX3Q4W5E6R7T8Y9U0P1A2S3";
         t.fondo.patron = "imagen";
       },
       {{"--rice-imagen", "url(\"/o/n/estilo/img/01HZX3Q4W5E6R7T8Y9U0P1A2S3\")"}},
       {{"patron", "imagen"}}},
      // The generator trusts the sanitiser for ranges, not for markup.
      {"texto que cerraría el estilo",
       [](Tema& t) {
         // These values are set directly, without passing through sanear(). A "</" in the CSS
         // becomes "<\/", which a CSS string reads as the same text but which no longer closes the
         // style element. In attributes, "&" and the double quote become entities.
         t.fondo.imagen = "a</style><script>";
         t.base = "a&b\"c";
       },
       {{"--rice-imagen", "url(\"a<\\/style><script>\")"}},
       {{"rice-base", "a&amp;b&quot;c"}}},
  };
  for (const auto& c : casos) {
    Tema t = estilos::tema_fabrica();
    c.cambio(t);
    auto g = estilos::generar_css(t);
    // Only the properties a case lists are compared; the rest of the generated text is covered by
    // the factory test above.
    for (const auto& [p, v] : c.css) EXPECT_EQ(declaracion(g.css, p), v) << c.nombre << " " << p;
    for (const auto& [a, v] : c.attrs) EXPECT_EQ(atributo(g.attrs, a), v) << c.nombre << " " << a;
    EXPECT_EQ(g.css.find("</"), std::string::npos) << c.nombre;
  }
}

}  // namespace
