// The wizard's routes: its page, the recommendation, the creation and the
// ready page of a created business.
#include <chrono>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "acceso.hpp"
#include "config.hpp"
#include "db.hpp"
#include "modulos/asistente/asistente.hpp"
#include "modulos/asistente/opciones.hpp"
#include "web.hpp"

namespace asistente {
namespace {

using Json = nlohmann::ordered_json;

// Builds the wizard's page from the option catalogue, kept in catalogue order in the value
// `catalogo`; a failed render becomes the error page.
http::Respuesta pagina(const acceso::Contexto& ctx) {
  Json catalogo = Json::array();
  for (const auto& o : modulos::opciones_catalogo()) catalogo.push_back(o.escribir());
  Json valores = Json::object();
  valores["catalogo"] = std::move(catalogo);
  auto r = web::render_publico(ctx.estado, "asistente.html", valores);
  if (!r) return web::respuesta_error(std::move(r).error());
  return std::move(r).valor();
}

http::Respuesta recomendacion(const acceso::Contexto& ctx) {
  // Refusals of the body come first, so a malformed request never uses up
  // the client's allowance.
  auto respuestas = cuerpos::leer_json<Respuestas>(ctx.sol);
  // The reader's error is already a complete reply, so it goes back unchanged.
  if (!respuestas) return std::move(respuestas).error();
  // The prefix in the limiter key keeps this count apart from other uses of the same client key.
  const std::string cliente = auth::clave_cliente(ctx.sol, ctx.estado.config->modo_local);
  if (!state::limitar_frecuencia(ctx.estado, "crear-rec:" + cliente, 120, 600))
    return http::Respuesta::json(429, nlohmann::json{{"ok", false}, {"error", "Demasiadas consultas; espera un momento."}});

  const Recomendacion rec = recomendar(*respuestas);
  // The recommendation must come back with its giro set, since the pointer is followed without a
  // test.
  const auto& g = *rec.giro;
  nlohmann::json giro = {{"id", g.id},           {"nombre", g.nombre},     {"icono", g.icono}, {"color", g.color},
                         {"cliente", g.cliente}, {"clientes", g.clientes}, {"lema", g.lema}};
  nlohmann::json cuerpo = nlohmann::json::object();
  cuerpo["ok"] = true;
  cuerpo["giro"] = std::move(giro);
  cuerpo["plugins"] = modulos::opciones_recomendadas(g, rec);
  cuerpo["elegidos"] = rec.plugins;
  cuerpo["canales"] = rec.canales;
  return http::Respuesta::json(200, cuerpo);
}

// The creation request in either shape; a refused body is a failure like the
// others, answered the way the request was made.
Resultado<cuerpos::Solicitud, std::string> leer_solicitud(const http::Solicitud& sol, bool json) {
  // The size check comes before the content type and the parsing, so an oversized body gets this
  // message in either shape.
  if (sol.cuerpo_excedido()) return inesperado(std::string("Failed to buffer the request body: length limit exceeded"));
  if (json) {
    if (!cuerpos::es_json(sol)) return inesperado(std::string("Expected request with `Content-Type: application/json`"));
    auto r = cuerpos::leer_texto_json<cuerpos::Solicitud>(sol.cuerpo());
    // Only the reader's message is kept; crear answers every failure of this function with status
    // 400.
    if (!r) return inesperado(r.error().mensaje);
    return std::move(r).valor();
  }
  if (!cuerpos::es_formulario(sol))
    return inesperado(std::string("Form requests must have `Content-Type: application/x-www-form-urlencoded`"));
  auto r = cuerpos::leer_texto_urlencoded<cuerpos::Solicitud>(sol.cuerpo());
  if (!r) return inesperado(r.error().mensaje);
  return std::move(r).valor();
}

bool pide_json(const http::Solicitud& sol) {
  // Chooses the shape of the exchange from the header. "application/json; charset=utf-8" counts as
  // JSON, while a missing header, "Application/JSON" or a value with a byte outside 0x20 to 0x7E
  // counts as a form. leer_solicitud still checks the exact type afterwards.
  std::string_view tipo = sol.encabezado("content-type");
  for (unsigned char c : tipo)
    if (c < 0x20 || c > 0x7E) return false;
  return tipo.find("json") != std::string_view::npos;
}

http::Respuesta crear(const acceso::Contexto& ctx) {
  const bool json = pide_json(ctx.sol);
  // The lambda brings an unreadable body and a refused creation to one ErrorCreacion, so the code
  // below answers both in a single place.
  Resultado<NegocioCreado, ErrorCreacion> creado = [&]() -> Resultado<NegocioCreado, ErrorCreacion> {
    auto solicitud = leer_solicitud(ctx.sol, json);
    if (!solicitud) return inesperado(ErrorCreacion{"No entendimos las respuestas: " + solicitud.error(), "", 400});
    return crear_negocio(ctx.estado, ctx.sol, *solicitud);
  }();

  if (!creado) {
    const ErrorCreacion& e = creado.error();
    if (json)
      return http::Respuesta::json(e.estado,
                                   nlohmann::json{{"ok", false}, {"error", e.mensaje}, {"campo", e.campo}});
    // Status 403 gets the fixed forbidden page and drops the message; other failures keep their
    // message, and the page's own status is replaced by the one the failure carries.
    if (e.estado == 403) return web::respuesta_error(web::ErrorWeb::prohibido());
    auto r = web::respuesta_error(web::ErrorWeb::solicitud(e.mensaje));
    r.estado = e.estado;
    return r;
  }
  const NegocioCreado& n = *creado;
  // Both shapes lead to the same ready page: a JSON caller receives its address in `url`, a form
  // is redirected there.
  const std::string url = "/crear/listo/" + n.org;
  http::Respuesta r = json ? http::Respuesta::json(200, nlohmann::json{{"ok", true},
                                                                         {"url", url},
                                                                         {"org", n.org},
                                                                         {"usuario", n.usuario}})
                           : http::Respuesta::redirigir(url);
  // Added, not set, because the two cookies need a header line each. The session cookie opens the
  // ready page, and the second one lets listo show the password.
  r.agregar_encabezado("set-cookie", n.cookie_sesion);
  r.agregar_encabezado("set-cookie", n.cookie_recien);
  return r;
}

http::Respuesta listo(const acceso::Contexto& ctx) {
  // The session is dereferenced without a test, so the route must stay at Nivel::Sesion.
  const auth::Sesion& sesion = *ctx.sesion;
  const std::string org_id = ctx.parametro("org");
  // Access is decided before the business is looked up, so an owner cannot
  // probe which businesses exist.
  const bool pasa = sesion.org ? *sesion.org == org_id
                               : sesion.rol == auth::Rol::Admin || sesion.rol == auth::Rol::Jurado;
  // A session tied to a business passes only for that business, whatever its role; Admin and
  // Jurado count only for a session without one.
  if (!pasa) return web::respuesta_error(web::ErrorWeb::prohibido());

  auto org = web::cargar_org(*ctx.estado.db, org_id);
  if (!org) return web::respuesta_error(std::move(org).error());
  const modulos::Giro& giro = modulos::giro(org->giro);

  // A profile that cannot be read leaves the default answers, so the page is still built.
  Respuestas respuestas;
  if (auto leidas = desde_json(org->perfil)) respuestas = std::move(leidas).valor();
  // The stored kind replaces the one in the answers, so the recommendation matches the business;
  // the answer "otro" is kept as it is.
  if (respuestas.giro != "otro") respuestas.giro = std::string(giro.id);
  const Recomendacion rec = recomendar(respuestas);
  // The pieces come from the plugins the business has now, while the recommendation only helps to
  // describe them.
  const auto piezas = modulos::opciones_lista(modulos::navegacion(giro, org->plugins), giro, rec);

  std::optional<std::pair<std::string, std::string>> cuenta;
  try {
    auto conexion = ctx.estado.db->tomar();
    // The user with the lowest id is the one shown; a business without users leaves `cuenta`
    // empty, and both name and password become null.
    SQLite::Statement q(*conexion, "SELECT usuario, clave_demo FROM usuarios WHERE org_id = ? ORDER BY id LIMIT 1");
    q.bind(1, org_id);
    if (q.executeStep()) cuenta.emplace(q.getColumn(0).getString(), q.getColumn(1).getString());
  } catch (const std::exception& e) {
    return web::respuesta_error(web::ErrorWeb::interno(std::string("listo: ") + e.what()));
  }

  const auto recien = ctx.sol.cookie(kCookieRecien);
  // Two separate tests: `nombra` says the cookie names this business, `vale` that it also passes
  // the check against the secret and the current time. The first decides whether the cookie is
  // cleared, the second whether the password appears.
  const bool nombra = recien && org_de_recien(*recien) == org_id;
  const std::int64_t ahora =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const bool vale = nombra && recien_valido(ctx.estado.config->session_secret, *recien, org_id, ahora);

  Json valores = Json::object();
  valores["org"] = org->escribir();
  valores["giro"] = modulos::giro_valor(giro);
  Json lista = Json::array();
  for (const auto& p : piezas) lista.push_back(p.escribir());
  valores["piezas"] = std::move(lista);
  valores["usuario"] = cuenta ? Json(cuenta->first) : Json(nullptr);
  // The password needs both an account and a valid cookie; otherwise the template receives null.
  valores["clave"] = cuenta && vale ? Json(cuenta->second) : Json(nullptr);
  valores["canales"] = rec.canales;
  valores["entrar"] = "/o/" + org_id + "?nuevo=1";
  auto r = web::render_publico(ctx.estado, "asistente_listo.html", valores);
  if (!r) return web::respuesta_error(std::move(r).error());
  http::Respuesta respuesta = std::move(r).valor();
  // The page may carry a password, so no cache may store it.
  respuesta.poner_encabezado("cache-control", "no-store");
  // An expired cookie for this business is cleared too, while one for another business is left
  // alone. Browsers remove a cookie only when name and path match, so this Path must equal the one
  // it was set with. Once it is gone, a reload shows no password.
  if (nombra)
    respuesta.agregar_encabezado("set-cookie", std::string(kCookieRecien) +
                                                   "=; Path=/crear/listo; HttpOnly; SameSite=Lax; Max-Age=0" +
                                                   (ctx.estado.config->cookie_secure ? "; Secure" : ""));
  return respuesta;
}

std::vector<acceso::Ruta> rutas() {
  using acceso::Nivel;
  using http::Metodo;
  return {
      acceso::ruta(Metodo::Get, "/crear", Nivel::Publico, "", &pagina),
      acceso::ruta(Metodo::Post, "/crear", Nivel::Publico, "", &crear),
      acceso::ruta(Metodo::Post, "/crear/recomendacion", Nivel::Publico, "", &recomendacion),
      acceso::ruta(Metodo::Get, "/crear/listo/{org}", Nivel::Sesion, "", &listo),
  };
}

}  // namespace

const modulos::Descriptor& descriptor() {
  // Built once on first use, which C++ makes thread-safe, so the returned reference stays valid
  // while the program runs.
  static const modulos::Descriptor d = [] {
    modulos::Descriptor d;
    d.clave = "asistente";
    d.rutas = &rutas;
    return d;
  }();
  return d;
}

}  // namespace asistente
