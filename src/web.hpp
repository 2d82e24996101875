#pragma once
// Page rendering, error pages and loading the business of a request.
//
// Every HTML page comes from one template environment built at start-up and
// shared read-only. web::render dresses a signed-in page with the base context
// (session, business, kind, navigation, current module, kinds, Pey readiness,
// demo cap, theme); web::render_publico serves pages without a session.
// Handlers fail with ErrorWeb and answer it with web::respuesta_error.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "errores.hpp"
#include "filas.hpp"
#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"
#include "plataforma/jinja/jinja.hpp"
#include "state.hpp"

namespace db {
class Pool;
}

namespace web {


// What a signed-in page tells the renderer about itself.
struct Pagina {
  // The module key (or section name: "config", "estilo", "inicio", "voz",
  // "accesos") the navigation marks as current.
  std::string modulo;
  // The business the page belongs to; null for pages outside a business.
  const filas::Org* org = nullptr;
};

// The template environment: the loader of the assets module, the global `v`
// (start time in Unix seconds) and the filters pesos, hora, fecha, qr_svg.
// Never fails; a missing template shows when a page asks for it.
std::shared_ptr<jinja::Entorno> entorno(const std::filesystem::path& assets_dir);

// Renders a signed-in page: the base context below the page's own values
// (`valores`, normally an object; its keys win). Must run within the request
// it answers, whose current theme it reads. 200 text/html, or Interno.
ResultadoWeb<http::Respuesta> render(const EstadoApp& estado, const http::Solicitud& sol,
                                     const auth::Sesion& sesion, const Pagina& pagina,
                                     std::string_view plantilla, const nlohmann::ordered_json& valores);

// A page drawn once for many visitors: what render() gives, cut wherever
// the session's CSRF token stood, so that each visitor's page is the pieces
// joined by its own token (pagina_de). Two visitors get the same pieces when
// their variante() and page values are equal. Only for a session whose
// token is compartible().
using Trozos = state::CacheCifras::Trozos;  // kept there beside the figures
ResultadoWeb<Trozos> render_compartido(const EstadoApp& estado, const http::Solicitud& sol,
                                       const auth::Sesion& sesion, const Pagina& pagina,
                                       std::string_view plantilla, const nlohmann::ordered_json& valores);
// Everything render() draws from besides the page values and the token.
std::string variante(const EstadoApp& estado, const http::Solicitud& sol, const auth::Sesion& sesion,
                     const Pagina& pagina);
// A token that pages carry exactly as it is (render() escapes nothing in it).
bool compartible(const auth::Sesion& sesion);
// The page of `sesion` from shared pieces: what render() would have given it.
http::Respuesta pagina_de(const Trozos& trozos, const auth::Sesion& sesion);

// Renders a page without a session, with `giros` as the only base key (it
// wins over a page value of that name).
ResultadoWeb<http::Respuesta> render_publico(const EstadoApp& estado, std::string_view plantilla,
                                             const nlohmann::ordered_json& valores);


// The business with this exact slug, or NoEncontrado; a database failure
// is Interno with its text.
ResultadoWeb<filas::Org> cargar_org(db::Pool& pool, std::string_view id);
// The same, and NoEncontrado also when the module is not among the business's.
ResultadoWeb<filas::Org> org_con_modulo(db::Pool& pool, std::string_view id, std::string_view modulo);

// The template filters, each taking one value and no arguments.
Resultado<nlohmann::ordered_json, std::string> filtro_pesos(const nlohmann::ordered_json& valor,
                                                            std::span<const nlohmann::ordered_json> args);
Resultado<nlohmann::ordered_json, std::string> filtro_hora(const nlohmann::ordered_json& valor,
                                                           std::span<const nlohmann::ordered_json> args);
Resultado<nlohmann::ordered_json, std::string> filtro_fecha(const nlohmann::ordered_json& valor,
                                                            std::span<const nlohmann::ordered_json> args);
Resultado<nlohmann::ordered_json, std::string> filtro_qr_svg(const nlohmann::ordered_json& valor,
                                                             std::span<const nlohmann::ordered_json> args);

}  // namespace web
