// The factory theme, the built-in presets and the base chooser.
#include "estilos.hpp"

#include <array>
#include <mutex>

namespace estilos {

// The complete documents of the showcase presets; static/rice/ejemplos holds
// the same bytes for download.
const std::string_view kDivaDigital = R"json({
  "estilo": 1,
  "nombre": "Diva Digital",
  "base": "diva-digital",
  "colores": {
    "fondo": "#0A0F24",
    "fondo2": "#0D1430",
    "panel": "#101A3A",
    "panel2": "#16224A",
    "borde": "#24376B",
    "campo": "#4A79AE",
    "texto": "#EAFBFA",
    "tenue": "#A9D8D6",
    "acento": "#39C5BB",
    "acento2": "#FF4FA3",
    "acento3": "#86CECB",
    "ok": "#5CF2B0",
    "aviso": "#FFD166",
    "mal": "#FF7A7A",
    "acento_giro": false
  },
  "tipografia": {
    "texto": "grotesk",
    "titulos": "grotesk",
    "mono": "jetbrains",
    "escala": 1.0
  },
  "forma": {
    "radio": 14,
    "borde": 1,
    "borde_estilo": "solido",
    "sombra": "suave"
  },
  "distribucion": {
    "lateral": "izquierda",
    "ancho_lateral": 250,
    "barra": "arriba",
    "barra_izq": [
      "mascota",
      "espacios"
    ],
    "barra_centro": [
      "ecualizador",
      "reloj"
    ],
    "barra_der": [
      "vivo",
      "pey",
      "negocio",
      "tema"
    ],
    "decoracion": "titulo",
    "hueco": 16,
    "relleno": 20,
    "densidad": "normal"
  },
  "efectos": {
    "grano": 0.06,
    "lineas": 0.0,
    "vineta": 0.35,
    "jitter": 0.0,
    "cinta": false,
    "opacidad": 0.86,
    "desenfoque": 10,
    "glitch": true,
    "niebla": true,
    "movimiento": "normal"
  },
  "fondo": {
    "patron": "escenario",
    "opacidad": 0.55,
    "imagen": "",
    "tinta": "acento"
  },
  "sprites": {
    "mascota": "pasea",
    "figura": "onda",
    "esquina": "abajo-derecha",
    "cursor": "sistema",
    "colocados": [
      {
        "s": "nota",
        "x": 97.5,
        "y": 22.0,
        "t": 36,
        "r": 8,
        "capa": "pantalla",
        "anim": "flota"
      },
      {
        "s": "nota2",
        "x": 97.0,
        "y": 52.0,
        "t": 30,
        "r": -6,
        "capa": "pantalla",
        "anim": "flota"
      },
      {
        "s": "sinte",
        "x": 96.0,
        "y": 80.0,
        "t": 44,
        "r": 0,
        "capa": "pantalla",
        "anim": "no"
      },
      {
        "s": "chispa",
        "x": 22.0,
        "y": 6.0,
        "t": 22,
        "r": 0,
        "capa": "pantalla",
        "anim": "gira"
      }
    ]
  },
  "tablero": {
    "mosaico": true,
    "neofetch": true,
    "fichas": {}
  }
})json";

// A complete document, so no colour or size of the factory theme shows through. construir_presets
// parses it with the throwing form of json::parse: a syntax error introduced here surfaces as an
// exception from the first call to presets().
const std::string_view kGranTravesia = R"json({
  "estilo": 1,
  "nombre": "Gran Travesía",
  "base": "gran-travesia",
  "colores": {
    "fondo": "#E6D3A3",
    "fondo2": "#DCC48E",
    "panel": "#F5E9CC",
    "panel2": "#EEDDB5",
    "borde": "#7A5A2E",
    "campo": "#6E5230",
    "texto": "#2A1B0C",
    "tenue": "#5E4527",
    "acento": "#12355B",
    "acento2": "#A6321F",
    "acento3": "#C99A2E",
    "ok": "#2E6B3A",
    "aviso": "#8A5A00",
    "mal": "#A6321F",
    "acento_giro": false
  },
  "tipografia": {
    "texto": "serif",
    "titulos": "losa",
    "mono": "plex",
    "escala": 1.0
  },
  "forma": {
    "radio": 3,
    "borde": 2,
    "borde_estilo": "solido",
    "sombra": "dura"
  },
  "distribucion": {
    "lateral": "izquierda",
    "ancho_lateral": 260,
    "barra": "abajo",
    "barra_izq": [
      "espacios"
    ],
    "barra_centro": [
      "reloj"
    ],
    "barra_der": [
      "mascota",
      "vivo",
      "pey",
      "negocio",
      "tema"
    ],
    "decoracion": "cartel",
    "hueco": 22,
    "relleno": 22,
    "densidad": "normal"
  },
  "efectos": {
    "grano": 0.35,
    "lineas": 0.0,
    "vineta": 0.45,
    "jitter": 0.8,
    "cinta": false,
    "opacidad": 1.0,
    "desenfoque": 0,
    "glitch": false,
    "niebla": false,
    "movimiento": "normal"
  },
  "fondo": {
    "patron": "mapa",
    "opacidad": 0.3,
    "imagen": "",
    "tinta": "texto"
  },
  "sprites": {
    "mascota": "pasea",
    "figura": "gaviota",
    "esquina": "abajo-derecha",
    "cursor": "timon",
    "colocados": [
      {
        "s": "bandera",
        "x": 97.0,
        "y": 30.0,
        "t": 48,
        "r": 0,
        "capa": "pantalla",
        "anim": "no"
      },
      {
        "s": "brujula",
        "x": 97.0,
        "y": 58.0,
        "t": 36,
        "r": -10,
        "capa": "pantalla",
        "anim": "gira"
      },
      {
        "s": "cofre",
        "x": 96.0,
        "y": 82.0,
        "t": 40,
        "r": 4,
        "capa": "pantalla",
        "anim": "no"
      }
    ]
  },
  "tablero": {
    "mosaico": true,
    "neofetch": true,
    "fichas": {}
  }
})json";

namespace {

using json = nlohmann::json;

// The sticker of a partial document.
json sticker(std::string_view s, double x, double y, int t, int r, std::string_view anim) {
  // Every sticker built here goes on the "pantalla" layer. The braces form a JSON object because
  // each element is a pair that starts with a string.
  return json{{"s", s}, {"x", x}, {"y", y}, {"t", t}, {"r", r}, {"capa", "pantalla"}, {"anim", anim}};
}

// The views point at string literals in definiciones, so they outlive this struct and can be
// handed on to the Preset. A name built at run time would dangle.
struct Definicion {
  std::string_view id, nombre, descripcion;
  json documento;  // what differs from the factory theme
};

// Each document is a patch over the factory theme: a section or key left out keeps the factory
// value. Objects merge key by key, but a list replaces the factory's list whole. The order here is
// the order in which presets() and the lists built from it show the themes. In the braces, pairs
// starting with a string become objects and plain lists of strings become arrays.
std::vector<Definicion> definiciones() {
  std::vector<Definicion> d;
  // The empty patch leaves the factory values alone, including acento_giro, which is true there.
  // The other recipes turn it off through paleta.
  d.push_back({"brenvoli", "Brenvoli", "La identidad de fábrica: azul abismo, carmesí y el acento de cada giro.",
               json::object()});
  // The fog has to be switched off by name because the factory theme has it on. The bar is moved
  // to the top without naming its modules, so the three factory lists stay in place.
  d.push_back({"brasa", "Brasa", "Oscuro cálido de tonos tierra, mosaico con títulos de ventana y barra arriba.",
               json{{"colores", paleta("#282828", "#1D2021", "#32302F", "#3C3836", "#504945", "#7C6F64", "#EBDBB2",
                                       "#BDAE93", "#FABD2F", "#FB4934", "#B8BB26", "#B8BB26", "#FE8019", "#FB4934")},
                    {"tipografia", {{"texto", "jetbrains"}, {"titulos", "jetbrains"}, {"mono", "jetbrains"}, {"escala", 0.95}}},
                    {"forma", {{"radio", 3}, {"borde", 2}, {"sombra", "ninguna"}}},
                    {"distribucion", {{"barra", "arriba"}, {"decoracion", "titulo"}, {"hueco", 10}, {"relleno", 16},
                                      {"densidad", "compacta"}}},
                    {"efectos", {{"grano", 0.12}, {"opacidad", 1.0}, {"niebla", false}}},
                    {"fondo", {{"patron", "rejilla"}, {"opacidad", 0.1}, {"tinta", "tenue"}}},
                    {"tablero", {{"mosaico", true}, {"neofetch", true}}}}});
  // Body text keeps the factory's system font, since only the headings and the monospace font are
  // named. The blur of 8 makes generar_css write data-vidrio="si", and the opacity of 0.94 becomes
  // 94% and 82%.
  d.push_back({"fiordo", "Fiordo", "Azules árticos y escarcha; tranquilo, legible, con barra superior.",
               json{{"colores", paleta("#2E3440", "#292E39", "#3B4252", "#434C5E", "#4C566A", "#6C7A96", "#ECEFF4",
                                       "#D8DEE9", "#88C0D0", "#BF616A", "#81A1C1", "#A3BE8C", "#EBCB8B", "#D08770")},
                    {"tipografia", {{"titulos", "grotesk"}, {"mono", "plex"}}},
                    {"forma", {{"radio", 8}}},
                    {"distribucion", {{"barra", "arriba"}, {"decoracion", "titulo"}, {"hueco", 14}}},
                    {"efectos", {{"opacidad", 0.94}, {"desenfoque", 8}, {"niebla", false}}},
                    {"fondo", {{"patron", "topo"}, {"opacidad", 0.12}}},
                    {"tablero", {{"mosaico", true}}}}});
  // The barra_der list replaces the factory's, which holds the same four modules in another order.
  // The left and centre lists are not named, so "espacios" and "reloj" remain there.
  d.push_back({"medianoche", "Medianoche", "Noche de ciudad en neón frío; lateral a la derecha y ventanas flotantes.",
               json{{"colores", paleta("#1A1B26", "#16161E", "#1F2335", "#24283B", "#292E42", "#545C7E", "#C0CAF5",
                                       "#A9B1D6", "#7AA2F7", "#BB9AF7", "#7DCFFF", "#9ECE6A", "#E0AF68", "#F7768E")},
                    {"tipografia", {{"titulos", "jetbrains"}, {"mono", "jetbrains"}}},
                    {"forma", {{"radio", 10}}},
                    {"distribucion", {{"lateral", "derecha"}, {"barra", "arriba"}, {"decoracion", "titulo"}, {"hueco", 18},
                                      {"barra_der", {"vivo", "pey", "negocio", "tema"}}}},
                    {"efectos", {{"vineta", 0.35}, {"opacidad", 0.82}, {"desenfoque", 14}}},
                    {"fondo", {{"patron", "puntos"}, {"opacidad", 0.14}, {"tinta", "acento2"}}},
                    {"tablero", {{"mosaico", true}}}}});
  // The figure is inherited; the patch only sets the mascot's mode. The two stickers form the
  // whole list, as the factory has none. The radius of 18 gives a small radius of 11 (18 * 0.625 =
  // 11.25, rounded).
  d.push_back({"malvavisco", "Malvavisco", "Pasteles sobre fondo ciruela; esquinas suaves y una mascota que pasea.",
               json{{"colores", paleta("#1E1E2E", "#181825", "#232336", "#313244", "#45475A", "#7F849C", "#CDD6F4",
                                       "#BAC2DE", "#CBA6F7", "#F5C2E7", "#89B4FA", "#A6E3A1", "#F9E2AF", "#F38BA8")},
                    {"tipografia", {{"texto", "grotesk"}, {"titulos", "grotesk"}, {"mono", "jetbrains"}}},
                    {"forma", {{"radio", 18}}},
                    {"distribucion", {{"barra", "abajo"}, {"hueco", 18}, {"relleno", 22}, {"densidad", "amplia"}}},
                    {"fondo", {{"patron", "puntos"}, {"opacidad", 0.18}}},
                    {"sprites", {{"mascota", "pasea"},
                                 {"colocados", {sticker("corazon", 94, 12, 36, 8, "late"),
                                                sticker("chispa", 3, 88, 28, 0, "gira")}}}}}});
  // The background's luminance is about 0.88, above the 0.4 limit in generar_css, so this theme
  // gets the light colour scheme and the brown-tinted soft shadow without any flag of its own.
  d.push_back({"papel", "Papel", "Claro, de oficina: papel crema, tinta azul y nada que distraiga.",
               json{{"colores", paleta("#F4F1EA", "#ECE7DC", "#FFFDF8", "#F7F3EA", "#D6CFC0", "#8A8270", "#1F1D1A",
                                       "#575248", "#1F4FD1", "#C2183B", "#0F766E", "#13795B", "#8A5A00", "#B3261E")},
                    {"tipografia", {{"titulos", "grotesk"}, {"mono", "plex"}}},
                    {"forma", {{"radio", 10}}},
                    {"efectos", {{"opacidad", 1.0}, {"niebla", false}}},
                    {"fondo", {{"patron", "puntos"}, {"opacidad", 0.22}, {"tinta", "tenue"}}}}});
  // The ASCII frame takes its colour from the palette's border, here #1C4A1C. Naming a centre list
  // of one module drops the factory's clock from there, which is why "reloj" is listed again on
  // the right. Grain, lines and vignette are above zero, so data-fx reads "grano lineas vineta".
  d.push_back({"fosforo", "Fósforo", "Terminal de fósforo verde: bordes ASCII, scanlines y destello CRT.",
               json{{"colores", paleta("#020702", "#041004", "#061206", "#0A1B0A", "#1C4A1C", "#2F7A2F", "#B4FFB4",
                                       "#6FDC6F", "#33FF66", "#B6FF3B", "#00C853", "#33FF66", "#E5FF3B", "#FF7B4F")},
                    {"tipografia", {{"texto", "jetbrains"}, {"titulos", "jetbrains"}, {"mono", "jetbrains"}, {"escala", 0.95}}},
                    {"forma", {{"radio", 0}, {"borde_estilo", "ascii"}, {"sombra", "ninguna"}}},
                    {"distribucion", {{"barra", "abajo"}, {"decoracion", "ascii"}, {"hueco", 12}, {"relleno", 18},
                                      {"densidad", "compacta"}, {"barra_centro", {"ecualizador"}},
                                      {"barra_der", {"vivo", "pey", "reloj", "tema"}}}},
                    {"efectos", {{"grano", 0.1}, {"lineas", 0.4}, {"vineta", 0.55}, {"opacidad", 1.0}, {"glitch", true},
                                 {"niebla", false}}},
                    {"fondo", {{"patron", "rejilla"}, {"opacidad", 0.08}}},
                    {"sprites", {{"cursor", "pixel"}}},
                    {"tablero", {{"mosaico", true}, {"neofetch", true}}}}});
  // The border of 2 with a hard shadow yields "6px 6px 0 #3B1F5E". The background names just its
  // pattern, so the factory's opacity of 0.16 and its accent tint still apply.
  d.push_back({"neon-cdmx", "Neón CDMX", "Rosa mexicano, cian y amarillo de anuncio luminoso; trama de historieta.",
               json{{"colores", paleta("#0B0614", "#120A20", "#170D29", "#22113A", "#3B1F5E", "#7046A8", "#FFF3FB",
                                       "#D9B8E8", "#FF2E97", "#00E5FF", "#FFD400", "#39FF88", "#FFD400", "#FF6A3D")},
                    {"tipografia", {{"titulos", "grotesk"}, {"mono", "jetbrains"}}},
                    {"forma", {{"radio", 6}, {"borde", 2}, {"sombra", "dura"}}},
                    {"distribucion", {{"barra", "arriba"}, {"decoracion", "titulo"}, {"hueco", 14},
                                      {"barra_izq", {"mascota", "espacios"}},
                                      {"barra_der", {"ecualizador", "vivo", "pey", "tema"}}}},
                    {"efectos", {{"grano", 0.08}, {"vineta", 0.3}, {"opacidad", 0.88}, {"desenfoque", 6}, {"glitch", true}}},
                    {"fondo", {{"patron", "trama"}}},
                    {"sprites", {{"colocados", {sticker("calavera", 95, 90, 48, -8, "no"),
                                                sticker("nopal", 2, 92, 40, 4, "no")}}}}}});
  // A light theme by its background's luminance. Border and field share one ink, and the hard
  // shadow takes it too: "6px 6px 0 #2B2A6B". Grain and jitter are the active effects, giving
  // data-fx "grano jitter".
  d.push_back({"riso", "Riso", "Impresión risográfica: papel, tintas fluorescentes, cinta adhesiva y fichas chuecas.",
               json{{"colores", paleta("#F2EBDD", "#EAE1CC", "#FBF6EA", "#F3EBD8", "#2B2A6B", "#2B2A6B", "#1D1F4F",
                                       "#45467A", "#0060A0", "#E3237A", "#E0B400", "#00775B", "#8A5A00", "#C1272D")},
                    {"tipografia", {{"texto", "plex"}, {"titulos", "grotesk"}, {"mono", "plex"}}},
                    {"forma", {{"radio", 2}, {"borde", 2}, {"borde_estilo", "discontinuo"}, {"sombra", "dura"}}},
                    {"distribucion", {{"barra", "arriba"}, {"decoracion", "titulo"}, {"hueco", 20}}},
                    {"efectos", {{"grano", 0.5}, {"jitter", 1.2}, {"cinta", true}, {"opacidad", 1.0}, {"niebla", false}}},
                    {"fondo", {{"patron", "trama"}, {"opacidad", 0.2}, {"tinta", "acento2"}}},
                    {"sprites", {{"colocados", {sticker("estrella", 96, 14, 40, 12, "no")}}}},
                    {"tablero", {{"mosaico", true}}}}});
  // Background and panel are both black, so the white border of 2 is what separates them; thinning
  // or darkening it would make panels vanish. Fog, translucency and shadow are turned off
  // explicitly because the factory theme has all three.
  d.push_back({"contraste", "Alto contraste", "Accesible: negro puro, blanco, foco amarillo, sin efectos ni movimiento.",
               json{{"colores", paleta("#000000", "#000000", "#000000", "#111111", "#FFFFFF", "#FFFFFF", "#FFFFFF",
                                       "#E6E6E6", "#FFD400", "#00E5FF", "#FFFFFF", "#3DFF8A", "#FFD400", "#FF8A65")},
                    {"tipografia", {{"escala", 1.1}}},
                    {"forma", {{"radio", 6}, {"borde", 2}, {"sombra", "ninguna"}}},
                    {"efectos", {{"opacidad", 1.0}, {"niebla", false}, {"movimiento", "reducido"}}},
                    {"fondo", {{"patron", "ninguno"}, {"opacidad", 0.0}}}}});
  return d;
}

// Takes the document by value because it writes the name into it. Without that step the merge
// would leave the factory's "Brenvoli" as the name inside the theme, while the preset itself
// showed another. The false marks it as not a showcase.
Preset nuevo_preset(std::string_view id, std::string_view nombre, std::string_view descripcion, json documento) {
  fusionar_json(documento, json{{"nombre", nombre}});
  return Preset{id, nombre, descripcion, false, tema_desde_json(id, documento)};
}

// Lists the partial recipes first and the showcases last. It runs inside the initialiser of the
// static in presets(), so nothing called from here may call presets() again: re-entering that
// initialisation is undefined behaviour. That rules out sanear_con_base on this path.
std::vector<Preset> construir_presets() {
  std::vector<Preset> lista;
  for (auto& d : definiciones()) lista.push_back(nuevo_preset(d.id, d.nombre, d.descripcion, std::move(d.documento)));
  struct Vitrina {
    std::string_view id, nombre, descripcion, texto;
  };
  // Holds views of the literals above, so nothing is copied before parsing.
  const Vitrina vitrinas[] = {
      {"diva-digital", "Diva Digital",
       "Vitrina: escenario de cantante virtual, turquesa y rosa, ecualizador y notas flotantes.", kDivaDigital},
      {"gran-travesia", "Gran Travesía",
       "Vitrina: aventura pirata en pergamino, mapa del tesoro y carteles de «SE BUSCA».", kGranTravesia},
  };
  // The showcases take the same path of merge and sanear as the recipes, though their documents
  // are complete. The id given here also overrides the "base" written in the text.
  for (const auto& v : vitrinas)
    lista.push_back(Preset{v.id, v.nombre, v.descripcion, true, tema_desde_json(v.id, json::parse(v.texto))});
  return lista;
}

}  // namespace

// The root of every other theme: recipes are merged over it, and it is the fallback where no
// preset applies. It is built anew on each call, so a caller may change its copy freely. It must
// not depend on presets(), which is built from it.
Tema tema_fabrica() {
  Tema t;
  t.estilo = 1;
  t.nombre = "Brenvoli";
  t.base = "brenvoli";
  // Filled by position, as are the structs below. Neighbouring members of the same type can be
  // swapped without a compile error, so a new or moved member in the header means going over these
  // lists again.
  t.colores = Colores{"#04050A", "#0A0E1C", "#0E1428", "#151D3A", "#26325E", "#56679E", "#F5F7FF", "#A6B0D4",
                      "#4D7CFF", "#D4163C", "#2346E8", "#2EDB8F", "#FFC24B", "#FF6A3D", true};
  t.tipografia = Tipografia{"sistema", "sistema-display", "sistema-mono", 1.0};
  t.forma = Forma{16, 1, "solido", "suave"};
  t.distribucion = Distribucion{"izquierda", 260, "no", {"espacios"}, {"reloj"}, {"negocio", "pey", "vivo", "tema"},
                                "ninguna",   16,  20,   "normal"};
  t.efectos = Efectos{0.0, 0.0, 0.0, 0.0, false, 0.9, 0, false, true, "normal"};
  t.fondo = Fondo{"escamas", 0.16, "", "acento"};
  t.sprites = Sprites{"no", "zabi", "abajo-derecha", "sistema", {}};
  t.tablero = Tablero{false, false, {}};
  return t;
}

// The fourteen colours come in the same order as in the factory's Colores. They all have one type,
// so a swapped pair compiles and shows up only as wrong colours. The keys must match those of a
// theme document for the merge to replace the factory colours.
nlohmann::json paleta(std::string_view fondo, std::string_view fondo2, std::string_view panel, std::string_view panel2,
                      std::string_view borde, std::string_view campo, std::string_view texto, std::string_view tenue,
                      std::string_view acento, std::string_view acento2, std::string_view acento3, std::string_view ok,
                      std::string_view aviso, std::string_view mal) {
  // acento_giro is set to false explicitly: the factory has true, and leaving the key out would
  // let that value survive the merge, so the palette's own accent would not be treated as the
  // theme's.
  return json{{"fondo", fondo},   {"fondo2", fondo2},   {"panel", panel},     {"panel2", panel2},
              {"borde", borde},   {"campo", campo},     {"texto", texto},     {"tenue", tenue},
              {"acento", acento}, {"acento2", acento2}, {"acento3", acento3}, {"ok", ok},
              {"aviso", aviso},   {"mal", mal},         {"acento_giro", false}};
}

// Recurses while both sides are objects and otherwise overwrites. {"radio": 16, "borde": 1}
// patched with {"radio": 3} gives {"radio": 3, "borde": 1}, whereas an array replaces the old one
// entirely. A null in the patch is stored as null; it does not remove the key as a JSON merge
// patch would.
void fusionar_json(nlohmann::json& destino, const nlohmann::json& parche) {
  if (destino.is_object() && parche.is_object()) {
    for (const auto& [clave, valor] : parche.items()) {
      auto& hueco = destino[clave];  // null when the target lacked the key
      fusionar_json(hueco, valor);
    }
    return;
  }
  // Also ends the recursion for a key that was missing: its fresh null is not an object, so the
  // whole patch value is copied in, nested objects included.
  destino = parche;
}

// Writes the factory theme out as JSON, lays the document over it and passes the result through
// sanear, with the factory theme as the base again. The notices sanear returns are dropped, so a
// mistake in a preset's recipe goes unreported here.
Tema tema_desde_json(std::string_view id, const nlohmann::json& documento) {
  const Tema fabrica = tema_fabrica();
  json combinado = valor(fabrica);
  fusionar_json(combinado, documento);
  Tema t = sanear(combinado, fabrica).tema;
  // Set last so that the preset's id wins over both the factory's "brenvoli" and a "base" in the
  // document. sanear_con_base later finds the preset again through this id.
  t.base = std::string(id);
  return t;
}

// The vector is const and lives until the program ends, so the span and references to its themes
// stay valid. If building it throws, the static remains uninitialised and the next call tries
// again.
std::span<const Preset> presets() {
  // A function-local static is built once; threads arriving meanwhile wait.
  static const std::vector<Preset> lista = construir_presets();
  return lista;
}

// Chooses which theme serves as the base for sanear: the preset named by "base", or the factory
// theme. A document with "base": "papel" is thus completed from Papel and not from Brenvoli.
Saneado sanear_con_base(const nlohmann::json& entrada) {
  if (!entrada.is_object()) return Saneado{tema_fabrica(), {"estilo: no es un objeto JSON; se usó Brenvoli"}};
  std::string_view id = "brenvoli";
  // A missing "base", or one that is not a string, means Brenvoli and adds no notice here. The
  // view points into entrada, which outlives its use in this function.
  if (auto it = entrada.find("base"); it != entrada.end() && it->is_string()) id = it->get_ref<const std::string&>();
  for (const auto& p : presets()) {
    // A plain scan is enough for a list this short. The match is exact, so a different case counts
    // as unknown.
    if (p.id == id) return sanear(entrada, p.tema);
  }
  Saneado r = sanear(entrada, tema_fabrica());
  // Put at the front so that it comes before the notices about single fields, which were judged
  // against the theme it names.
  r.avisos.insert(r.avisos.begin(), "base: preset desconocido; se partió de Brenvoli");
  return r;
}

// The order is fixed: background, panel, text, accent, second accent. Both preset listings take
// their swatches from here, so a change shows in the two of them.
std::vector<std::string> muestra(const Tema& tema) {
  const auto& c = tema.colores;
  return {c.fondo, c.panel, c.texto, c.acento, c.acento2};
}

// The text is built on the first call and shared afterwards, which suits data that does not change
// while the program runs. Callers get a reference to a static string and need not copy it. Threads
// arriving during that first call wait for it to finish.
const std::string& vistas_presets_json() {
  static const std::string texto = [] {
    nlohmann::ordered_json lista = nlohmann::ordered_json::array();
    for (const auto& p : presets()) {
      nlohmann::ordered_json v = nlohmann::ordered_json::object();
      v["id"] = p.id;
      v["nombre"] = p.nombre;
      v["descripcion"] = p.descripcion;
      v["vitrina"] = p.vitrina;
      // The full theme document is what sets this listing apart from lista_presets. It makes the
      // text much larger, one more reason to serialise it once.
      v["tema"] = documento(p.tema);
      v["muestra"] = muestra(p.tema);
      lista.push_back(std::move(v));
    }
    return lista.dump();
  }();
  return texto;
}

// The light listing, with swatches but no theme documents. It is built on each call, so the caller
// owns the result and may add to it. The fields it shares with vistas_presets_json are written out
// in both places; a new one has to be added twice.
nlohmann::ordered_json lista_presets() {
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& p : presets()) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["id"] = p.id;
    v["nombre"] = p.nombre;
    v["descripcion"] = p.descripcion;
    v["vitrina"] = p.vitrina;
    v["muestra"] = muestra(p.tema);
    lista.push_back(std::move(v));
  }
  return lista;
}

}  // namespace estilos
