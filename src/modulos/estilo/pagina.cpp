// The style editor page and the theme export.
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "estilos.hpp"
#include "modulos/estilo/estilo.hpp"
#include "modulos/estilo/imagenes.hpp"
#include "modulos/mod.hpp"
#include "plataforma/jinja/jinja.hpp"
#include "web.hpp"

namespace modulos::estilo {

namespace {

using Json = nlohmann::ordered_json;

// Both views point at string literals, which live as long as the program, so the tables below can
// be constexpr and own no text.
struct Entrada {
  std::string_view id, nombre;
};

constexpr Entrada kStickers[] = {
    {"zabi", "Zabí (masa que cambia de forma)"}, {"onda", "Onda de voz"}, {"gaviota", "Gaviota"},
    {"estrella", "Estrella"}, {"corazon", "Corazón"}, {"rayo", "Rayo"}, {"moneda", "Moneda de peso"}, {"qr", "QR"},
    {"nota", "Nota musical"}, {"nota2", "Dos corcheas"}, {"sinte", "Sol synthwave"}, {"ola", "Ola"},
    {"timon", "Timón"}, {"bandera", "Bandera pirata"}, {"brujula", "Brújula"}, {"cofre", "Cofre"},
    {"nopal", "Nopal"}, {"chispa", "Chispa"}, {"calavera", "Calaverita"},
};
constexpr Entrada kMascotas[] = {{"zabi", "Zabí, la masa"}, {"onda", "Onda de voz"}, {"gaviota", "Gaviota"}};
constexpr Entrada kModulosBarra[] = {
    {"espacios", "Espacios (módulos)"}, {"reloj", "Reloj"}, {"negocio", "Negocio"}, {"pey", "CoDi · pey"},
    {"vivo", "En vivo (SSE)"}, {"ecualizador", "Ecualizador"}, {"mascota", "Mini mascota"},
    {"tema", "Selector de estilo"},
};

// The array is taken by reference so that its length is deduced; as a plain pointer it would lose
// the size that the range loop needs.
template <std::size_t N>
Json catalogo(const Entrada (&lista)[N]) {
  Json r = Json::array();
  // Two-element lists that start with a string make the library build an object here, not an array
  // of pairs, and the ordered type keeps "id" ahead of "nombre".
  for (const auto& e : lista) r.push_back(Json{{"id", e.id}, {"nombre", e.nombre}});
  return r;
}

// The paid charges of one day; both fields are 0 when nothing was paid.
struct Cobrado {
  std::int64_t suma_c = 0;
  std::int64_t pagos = 0;
};

// An aggregate without GROUP BY gives exactly one row even when no charge matches, so the result
// of executeStep needs no test. COALESCE turns the NULL sum of that empty case into 0.
web::ResultadoWeb<Cobrado> cobrado_hoy(const EstadoApp& estado, const std::string& org_id) {
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion,
                        "SELECT COALESCE(SUM(monto_c), 0), COUNT(*) FROM cobros WHERE org_id = ? AND estado = 'pagado' "
                        "AND substr(pagado_en,1,10) = ?");
    q.bind(1, org_id);
    // Days are compared as text: a pagado_en of "2025-03-07T10:15" is cut to "2025-03-07" and must
    // equal config::hoy() byte for byte.
    q.bind(2, config::hoy());
    q.executeStep();
    return Cobrado{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()};
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("cobrado hoy: ") + e.what()));
  }
}

}  // namespace

// Whatever can fail in the database with an error result is read before the template values are
// built, so a failure answers with an error instead of a page with gaps.
http::Respuesta pagina(const acceso::Contexto& ctx) {
  const auto& org = *ctx.org;
  auto guardado = estilos::tema_guardado(*ctx.estado.db, org.id);
  // A business without a saved theme edits the factory one; "tiene_propio" below tells the
  // template which of the two it got.
  const estilos::Tema tema = guardado ? *guardado : estilos::tema_fabrica();
  auto cobrado = cobrado_hoy(ctx.estado, org.id);
  if (!cobrado) return web::respuesta_error(std::move(cobrado).error());
  std::string titulos;
  for (const auto& m : modulos::navegacion(modulos::giro(org.giro), org.plugins)) {
    // The comma goes before each title but the first, so two titles give "A, B" and an empty
    // navigation gives an empty text.
    if (!titulos.empty()) titulos += ", ";
    titulos += m.titulo;
  }
  auto lista = listar_imagenes(ctx.estado, org.id);
  if (!lista) return web::respuesta_error(std::move(lista).error());

  Json v = Json::object();
  v["tema_org"] = jinja::seguro(estilos::json_para_pagina(tema));
  v["tiene_propio"] = guardado.has_value();
  v["presets"] = jinja::seguro(estilos::para_script(estilos::vistas_presets_json()));
  v["presets_lista"] = estilos::lista_presets();
  Json fuentes = Json::array();
  // Each font goes out as an array read by position, [id, etiqueta], unlike the catalogues below,
  // whose entries are objects with named keys.
  for (const auto& f : estilos::FUENTES) fuentes.push_back(Json::array({f.id, f.etiqueta}));
  v["fuentes"] = std::move(fuentes);
  v["stickers"] = catalogo(kStickers);
  v["mascotas"] = catalogo(kMascotas);
  v["modulos_barra_cat"] = catalogo(kModulosBarra);
  Json imagenes = Json::array();
  // Only the description of each image is sent, not its contents; lista was checked above, so it
  // can be dereferenced.
  for (const auto& i : *lista)
    imagenes.push_back(Json{{"id", i.id}, {"nombre", i.nombre}, {"mime", i.mime}, {"tam", i.tam}});
  v["imagenes"] = std::move(imagenes);
  // Lacking write permission does not stop the page here: it is still rendered, and the template
  // only receives the flag.
  v["puede_guardar"] = puede_escribir(*ctx.sesion, org);
  // The theme name is that of the theme in use, so it is the factory's when nothing is saved.
  v["neo"] = Json{{"usuario", auth::texto_rol(ctx.sesion->rol)},
                  {"plugins", titulos},
                  {"cobros_hoy", cobrado->suma_c},
                  {"pagos_hoy", cobrado->pagos},
                  {"tema", tema.nombre}};
  auto r = web::render(ctx.estado, ctx.sol, *ctx.sesion, web::Pagina{"estilo", &org}, "estilo.html", v);
  if (!r) return web::respuesta_error(std::move(r).error());
  return std::move(r).valor();
}

// Falls back to the factory theme just as pagina does, so a business that never saved one still
// downloads a complete file.
http::Respuesta exportar(const acceso::Contexto& ctx) {
  auto guardado = estilos::tema_guardado(*ctx.estado.db, ctx.org->id);
  http::Respuesta r = http::Respuesta::vacia(200);
  r.poner_encabezado("Content-Type", "application/json; charset=utf-8");
  // "attachment" makes the browser save the answer instead of showing it; the file name is the
  // same for every business.
  r.poner_encabezado("Content-Disposition", "attachment; filename=\"brenvoli.estilo.json\"");
  r.cuerpo = estilos::bonito(guardado ? *guardado : estilos::tema_fabrica());
  return r;
}

}  // namespace modulos::estilo
