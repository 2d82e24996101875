#pragma once
// Core business pages: handlers of the dashboard, the till, charges, clients,
// settings, the accounts list, live events and the health route.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acceso.hpp"
#include "plataforma/http/http.hpp"
#include "web.hpp"

struct EstadoApp;

namespace SQLite {
class Database;
}

namespace state {
class Receptor;
}

namespace cuerpos {
struct CajaForm;
struct CobroJson;
struct ClienteForm;
struct ConfigForm;
struct ClabeConfigForm;
struct NuevaOrgForm;
}

namespace rutas {

// GET /salud: 200 "ok"; touches nothing else.
http::Respuesta salud(EstadoApp& estado, const http::Solicitud& solicitud);

// ---- The till, the JSON charge endpoint and live events ----

// GET /o/{org}/caja: the till page (form, catalogue shortcuts, latest 30 charges).
http::Respuesta caja(const acceso::Contexto& ctx);
// POST /o/{org}/caja (CajaForm): 303 to the new charge's page, or the error page.
http::Respuesta caja_cobrar(const acceso::Contexto& ctx, const cuerpos::CajaForm& cuerpo);
// POST /o/{org}/cobros (CobroJson): always 200 JSON, {canal,id,link,ok,url} or {error,ok:false}.
http::Respuesta cobros_crear(const acceso::Contexto& ctx, const cuerpos::CobroJson& cuerpo);
// GET /o/{org}/eventos: the business's live events as Server-Sent Events.
http::Respuesta eventos(const acceso::Contexto& ctx);
// GET /eventos?negocios=a,b: one stream of the live events of every business
// named (repeats and empty names skipped), for a browser whose tabs show
// several. 400 without a name or with more than 64 distinct ones. Each name
// is guarded as on its own stream (an owner's other business, a name that is
// no business) and a refused one refuses only itself: the stream serves the
// others, its first event `negocios` saying {"servidos":[…],"rechazados":
// {name: "prohibido"|"inexistente"},"ultimos":{name: number of its last
// event before the stream listened}}. With none served, 403 when any was
// forbidden, else 404; 429 when the session, any business served or the
// process is full.
http::Respuesta eventos_negocios(const acceso::Contexto& ctx);

// The event stream of one subscription: only the events whose org_id is
// exactly `org_id`, each as "event: <tipo>\ndata: <json>\n\n". Events missed
// by falling behind the channel are skipped without notice.
std::shared_ptr<http::FuenteEventos> flujo_eventos(std::unique_ptr<state::Receptor> receptor, std::string org_id);

// The keep-alive interval of event streams: 15 s. Tests may shorten it for
// the process with BRENVOLI_LATIDO_SSE_S (whole seconds), read once.
std::chrono::seconds latido_eventos();

// An absent amount is the refusal "Escribe un monto válido"; a present one
// passes unchanged, whatever its sign.
web::ResultadoWeb<std::int64_t> error_monto(std::optional<std::int64_t> monto_c);

// The refusal of a JSON endpoint: 200 {"error": mensaje, "ok": false}.
http::Respuesta json_error(std::string_view mensaje);

// The business's clients by name and its active services by category and
// name, as the till and the clients page list them, into valores["clientes"]
// and valores["servicios"]. Interno when a row does not read; SQLite errors
// are thrown for the caller's handler.
Hecho<web::ErrorWeb> clientes_y_servicios(SQLite::Database& base, const std::string& org_id,
                                          nlohmann::ordered_json& valores);

// ---- end of the till and live events ----

// ---- Back office: clients, settings, the CLABE account, new business, accounts ----

// GET /o/{org}/clientes: the clients page (404 without the clientes module).
http::Respuesta clientes(const acceso::Contexto& ctx);
// POST /o/{org}/clientes (ClienteForm): 303 to /o/{org}/clientes, or the 400 page.
http::Respuesta clientes_crear(const acceso::Contexto& ctx, const cuerpos::ClienteForm& cuerpo);
// GET /o/{org}/config: the settings page.
http::Respuesta config(const acceso::Contexto& ctx);
// POST /o/{org}/config (ConfigForm): 303 to /o/{org}; a change of kind seeds its catalogue.
http::Respuesta config_guardar(const acceso::Contexto& ctx, const cuerpos::ConfigForm& cuerpo);
// POST /o/{org}/config/clabe (ClabeConfigForm, administrator only): registers
// the account at Pey; 303 to /o/{org}/config, or the 400 page with Pey's failure.
http::Respuesta clabe(const acceso::Contexto& ctx, const cuerpos::ClabeConfigForm& cuerpo);
// POST /o/{org}/config/clabe/estado: stores the account's status as Pey reports it.
http::Respuesta clabe_estado(const acceso::Contexto& ctx);
// POST /nueva (NuevaOrgForm): a new demo business; 303 to /o/{id}?nuevo=1.
http::Respuesta nueva(const acceso::Contexto& ctx, const cuerpos::NuevaOrgForm& cuerpo);
// GET /accesos (administrator only): every account with its business, no passwords.
http::Respuesta accesos(const acceso::Contexto& ctx);

// The base id of a new business from its name: lower case, the Spanish
// accented vowels and "ñ" folded, every other character but ASCII letters and
// digits a separator, single "-" between pieces, at most 40 characters;
// "negocio" when nothing is left.
std::string slug_negocio(std::string_view nombre);

// ---- end of the back office ----

// ---- Charge pages, customer screen, paid page and dashboard (rutas_cobro.cpp) ----

// GET /o/{org}/cobros/{id}: the charge's page (cobro.html).
http::Respuesta cobro(const acceso::Contexto& ctx);
// GET /o/{org}/cobros/{id}/estado: 200 {"estado","folio","pagado_en"}; a
// missing or foreign charge is the HTML 404 page.
http::Respuesta cobro_estado(const acceso::Contexto& ctx);
// POST /o/{org}/cobros/{id}/conciliar: asks Pey now; 200 {"nuevos","ok":true}
// or {"error","ok":false}. At most 30 per session in 60 seconds.
http::Respuesta cobro_conciliar(const acceso::Contexto& ctx);
// GET /pantalla/{id}: the customer screen of a charge (pantalla.html); an
// owner sees only the charges of its own business.
http::Respuesta pantalla(const acceso::Contexto& ctx);
// GET /pagado/{id}: the public page after paying (pagado.html); no session.
http::Respuesta pagado(EstadoApp& estado, const http::Solicitud& solicitud);
// GET /o/{org}: the dashboard (tablero.html).
http::Respuesta tablero(const acceso::Contexto& ctx);

// The dashboard's summary of CoDi collections.
struct KpisCaja {
  std::int64_t cobrado_hoy = 0;  // cents
  std::int64_t cobrado_mes = 0;  // cents
  std::int64_t pagos_mes = 0;
  std::int64_t pendientes = 0;
  std::int64_t por_cobrar = 0;  // cents of pending receivables, surcharges included
};

// The dashboard's page values (k, ahorro_c, bitacora, semana, pct_tarjeta) of
// a business on the day `hoy` ("YYYY-MM-DD", Mexico City); Interno when a
// query fails.
web::ResultadoWeb<nlohmann::ordered_json> valores_tablero(const EstadoApp& estado, const std::string& org_id,
                                                          const std::string& hoy);

// ---- end of the charge pages and dashboard ----

}  // namespace rutas
