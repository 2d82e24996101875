/*
 * Registers the style routes and implements saving, resetting and previewing a theme, plus the
 * preset list. A posted theme goes through the sanitiser before it is stored or echoed, and
 * guardar and sanear_json share both the sanitiser and the answer's shape, so a preview shows what
 * a save would keep. The stored state is one row per business in estilos, which guardar upserts
 * and restablecer deletes. Both check puede_escribir before touching the database and confirm the
 * write before they report success.
 */
#include "modulos/estilo/estilo.hpp"

#include "modulos/estilo/imagenes.hpp"

#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "estilos.hpp"
#include "state.hpp"
#include "web.hpp"

namespace modulos::estilo {

namespace {

using http::Metodo;
using acceso::Nivel;

constexpr std::string_view kNoPuedes = "No puedes cambiar el estilo de este negocio";

http::Respuesta respuesta_tema(const estilos::Saneado& s) {
  nlohmann::json r = nlohmann::json::object();
  r["avisos"] = s.avisos;
  r["ok"] = true;
  r["tema"] = estilos::valor(s.tema);
  // With its default handler dump throws on invalid UTF-8; here such bytes are replaced, so theme
  // text cannot make the answer fail.
  return http::Respuesta::json(200, r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The access level of a route does not settle who may change things: the handlers that write call
// puede_escribir themselves. A new writing route needs the same call.
std::vector<acceso::Ruta> rutas() {
  return {
      acceso::ruta(Metodo::Get, "/o/{org}/estilo", Nivel::Negocio, "", &pagina),
      acceso::con_cuerpo<cuerpos::Guardar>(Metodo::Post, "/o/{org}/estilo", Nivel::Negocio, "",
                                           cuerpos::leer_json<cuerpos::Guardar>, &guardar)
          .hasta(estilos::kMaxDocumento),
      acceso::ruta(Metodo::Post, "/o/{org}/estilo/restablecer", Nivel::Negocio, "", &restablecer),
      acceso::ruta(Metodo::Get, "/o/{org}/estilo/exportar", Nivel::Negocio, "", &exportar),
      acceso::ruta(Metodo::Get, "/o/{org}/estilo/imagenes", Nivel::Negocio, "", &imagenes),
      // Larger images are refused by the handler with their own message.
      acceso::con_cuerpo<http::LectorMultipart>(Metodo::Post, "/o/{org}/estilo/imagenes", Nivel::Negocio, "",
                                                cuerpos::abrir_multipart, &subir_imagen)
          .hasta(http::limite_cuerpo),
      acceso::ruta(Metodo::Post, "/o/{org}/estilo/imagenes/{id}/borrar", Nivel::Negocio, "", &borrar_imagen),
      // Serving reads no business row: the guard, then the image by id and org.
      acceso::ruta(Metodo::Get, "/o/{org}/estilo/img/{id}", Nivel::Sesion, "", &imagen),
      acceso::ruta(Metodo::Get, "/estilo/presets.json", Nivel::Sesion, "", &presets_json),
      acceso::con_cuerpo<nlohmann::json>(Metodo::Post, "/estilo/sanear", Nivel::Sesion, "", cuerpos::leer_json_valor,
                                         &sanear_json)
          .hasta(estilos::kMaxDocumento),
  };
}

}  // namespace

bool puede_escribir(const auth::Sesion& sesion, const filas::Org& org) {
  // A session bound to a business is decided by the id alone, before its role is looked at, so
  // even an administrator's role does not open another business to it.
  if (sesion.org) return *sesion.org == org.id;
  return sesion.rol == auth::Rol::Admin || sesion.rol == auth::Rol::Jurado;
}

http::Respuesta guardar(const acceso::Contexto& ctx, const cuerpos::Guardar& cuerpo) {
  const auto& org = *ctx.org;
  if (!puede_escribir(*ctx.sesion, org)) return estilos::respuesta_json(403, kNoPuedes);
  // Sanitising happens before the write connection is taken, so the connection is held only for
  // the statement.
  auto saneado = estilos::sanear_con_base(cuerpo.tema);
  try {
    auto conexion = ctx.estado.db->escribir();
    // The conflict clause relies on org_id being unique in estilos: a first save inserts, and
    // later ones replace the theme and its time in the same row.
    SQLite::Statement upsert(*conexion,
                             "INSERT INTO estilos (org_id, json, actualizado) VALUES (?, ?, ?) "
                             "ON CONFLICT(org_id) DO UPDATE SET json = excluded.json, actualizado = excluded.actualizado");
    upsert.bind(1, org.id);
    upsert.bind(2, estilos::compacto(saneado.tema));
    upsert.bind(3, config::ahora());
    upsert.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    return web::respuesta_error(web::ErrorWeb::interno(std::string("guardar estilo: ") + e.what()));
  }
  // Reached only after the write is confirmed, so a failed save leaves no line in the log.
  state::registrar_bitacora(ctx.estado, org.id, "sistema", "✦ Nuevo estilo para todo el negocio: " + saneado.tema.nombre);
  return respuesta_tema(saneado);
}

http::Respuesta restablecer(const acceso::Contexto& ctx) {
  const auto& org = *ctx.org;
  if (!puede_escribir(*ctx.sesion, org)) return estilos::respuesta_json(403, kNoPuedes);
  try {
    auto conexion = ctx.estado.db->escribir();
    // Deleting when no theme is stored affects no row and still succeeds, so a repeated reset
    // gives the same answer.
    SQLite::Statement borrar(*conexion, "DELETE FROM estilos WHERE org_id = ?");
    borrar.bind(1, org.id);
    borrar.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    return web::respuesta_error(web::ErrorWeb::interno(std::string("restablecer estilo: ") + e.what()));
  }
  nlohmann::json r = nlohmann::json::object();
  r["ok"] = true;
  r["tema"] = estilos::valor(estilos::tema_fabrica());
  return http::Respuesta::json(200, r.dump());
}

http::Respuesta presets_json(const acceso::Contexto&) {
  auto r = http::Respuesta::json(200, estilos::vistas_presets_json());
  r.poner_encabezado("cache-control", "private, max-age=300");
  return r;
}

http::Respuesta sanear_json(const acceso::Contexto&, const nlohmann::json& cuerpo) {
  const nlohmann::json* entrada = &cuerpo;
  // Accepts the theme wrapped as {"tema": ...}, the shape guardar takes, or bare. Any other value,
  // including an object without "tema", goes whole to the sanitiser.
  if (cuerpo.is_object()) {
    if (auto it = cuerpo.find("tema"); it != cuerpo.end()) entrada = &*it;
  }
  return respuesta_tema(estilos::sanear_con_base(*entrada));
}

const Descriptor& descriptor() {
  // Built once on the first call, which C++ makes thread-safe for a local static, so the reference
  // stays valid for later callers. The route function is stored here, not called.
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "estilo";
    d.rutas = rutas;
    return d;
  }();
  return d;
}

}  // namespace modulos::estilo
