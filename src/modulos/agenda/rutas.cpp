// The agenda's route table and its thin adapters: read the path, query and
// body, load the business, call the operation, shape the answer.
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "modulos/agenda/agenda.hpp"
#include "modulos/agenda/cuerpos.hpp"
#include "modulos/agenda/operaciones.hpp"
#include "modulos/agenda/pagina.hpp"

namespace modulos::agenda {
namespace {

using acceso::Contexto;
using http::Metodo;
using cuerpos::AgendaQ;

// Given both to the route entries and to the loading of the business, so the two name the same
// module.
constexpr std::string_view kModulo = "agenda";

// A request whose Accept header is plain header text naming JSON.
bool quiere_json(const http::Solicitud& sol) {
  if (!sol.tiene_encabezado("Accept")) return false;
  const std::string_view a = sol.encabezado("Accept");
  for (char c : a) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return a.find("application/json") != std::string_view::npos;
}

// The business of the path, or the answer refusing it: the error page, or
// the JSON reply when the request wants JSON.
Resultado<Nada, http::Respuesta> negocio(Contexto& ctx, bool json) {
  auto r = acceso::cargar_negocio(ctx, acceso::Nivel::Negocio, kModulo);
  // Success passes through, and so does a refusal for a page request, already shaped as a
  // response. For JSON the refusal is rebuilt from its status: 404 keeps its meaning, and anything
  // else becomes the general error text.
  if (r || !json) return r;
  if (r.error().estado == 404) return inesperado(error_json(web::ErrorWeb::no_encontrado()));
  // The page's answer already logged the cause.
  return inesperado(http::Respuesta::json(
      200, nlohmann::json{{"error", "Error interno. Intenta de nuevo."}, {"ok", false}}));
}

// Falls back to 0 when the path's id does not read as an integer, so the handlers need no error
// branch of their own for it.
std::int64_t id_cita(const Contexto& ctx) { return ctx.sol.parametro_entero("id").value_or(0); }

// Dereferences the session and the business, so it may run only after negocio has succeeded; the
// same holds for the other handlers here.
http::Respuesta agenda(const Contexto& ctx, const AgendaQ& q) {
  auto pagina = armar_agenda(ctx.estado, ctx.sol, *ctx.sesion, *ctx.org, q);
  if (!pagina) return web::respuesta_error(std::move(pagina).error());
  return std::move(pagina).valor();
}

// Both kinds of client get the same address, that of the booked day, which may differ from the day
// being viewed. A form post is redirected there; a JSON client receives it as `url` with the new
// id. The ordered JSON type keeps id, ok, url in that order.
http::Respuesta nueva(const Contexto& ctx, const AgendaQ& q, const cuerpos::NuevaCita& forma) {
  const bool json = quiere_json(ctx.sol);
  auto reserva = reservar(ctx.estado, *ctx.org, forma);
  if (!reserva) return json ? error_json(std::move(reserva).error()) : web::respuesta_error(std::move(reserva).error());
  std::string url = "/o/" + ctx.org->id + "/agenda?dia=" + reserva->dia + (q.vista == "semana" ? "&vista=semana" : "");
  if (!json) return http::Respuesta::redirigir(url);
  return http::Respuesta::json(200, nlohmann::ordered_json{{"id", reserva->id}, {"ok", true}, {"url", url}});
}

// Answers in JSON whatever the Accept header says, failures included, which is why its route also
// asks negocio for JSON.
http::Respuesta cobro(const Contexto& ctx, const cuerpos::CobroCita& cuerpo) {
  auto r = cobrar(ctx.estado, *ctx.sesion, *ctx.org, id_cita(ctx), cuerpo);
  if (!r) return error_json(std::move(r).error());
  return http::Respuesta::json(200, *r);
}

// Shared by completing and cancelling, which differ only in the state they pass. Success goes back
// to the appointment's own day, as returned by the operation, and keeps the week view if the query
// had it. Failures are always pages.
http::Respuesta cerrar(const Contexto& ctx, const AgendaQ& q, std::string_view nuevo) {
  auto dia = cambiar_estado_cita(ctx.estado, *ctx.org, id_cita(ctx), nuevo);
  if (!dia) return web::respuesta_error(std::move(dia).error());
  return volver_a_agenda(ctx.org->id, *dia, q.vista);
}

http::Respuesta completar(const Contexto& ctx, const AgendaQ& q) { return cerrar(ctx, q, "completada"); }
http::Respuesta cancelar(const Contexto& ctx, const AgendaQ& q) { return cerrar(ctx, q, "cancelada"); }

// Routes that read the query (and for the booking the form) before the
// business, so that unreadable input is refused first.
acceso::Ruta con_consulta(Metodo metodo, std::string_view patron,
                          http::Respuesta (*manejador)(const Contexto&, const AgendaQ&)) {
  // The handler is a plain function pointer captured by value, so the stored step does not depend
  // on anything local to this function.
  acceso::Paso paso = [manejador](Contexto& ctx) -> http::Respuesta {
    auto q = cuerpos::leer_consulta<AgendaQ>(ctx.sol);
    if (!q) return std::move(q).error();
    if (auto n = negocio(ctx, false); !n) return std::move(n).error();
    return manejador(ctx, *q);
  };
  return acceso::Ruta{metodo, patron, acceso::Nivel::Negocio, kModulo, std::move(paso), true};
}

// Reads the query as well as the form because the week view to return to travels in the query.
// Input that cannot be read is answered as the reader shaped it; from the loading of the business
// onwards, the Accept header decides between page and JSON.
acceso::Ruta ruta_nueva() {
  acceso::Paso paso = [](Contexto& ctx) -> http::Respuesta {
    auto q = cuerpos::leer_consulta<AgendaQ>(ctx.sol);
    if (!q) return std::move(q).error();
    auto forma = cuerpos::leer_formulario<cuerpos::NuevaCita>(ctx.sol);
    if (!forma) return std::move(forma).error();
    if (auto n = negocio(ctx, quiere_json(ctx.sol)); !n) return std::move(n).error();
    return nueva(ctx, *q, *forma);
  };
  return acceso::Ruta{Metodo::Post, "/o/{org}/agenda", acceso::Nivel::Negocio, kModulo, std::move(paso), true};
}

// The body is parsed before the business is loaded, so malformed JSON is refused without that
// work. No query is read, since the reply leads to no agenda view.
acceso::Ruta ruta_cobro() {
  acceso::Paso paso = [](Contexto& ctx) -> http::Respuesta {
    auto cuerpo = cuerpos::leer_json<cuerpos::CobroCita>(ctx.sol);
    if (!cuerpo) return std::move(cuerpo).error();
    if (auto n = negocio(ctx, true); !n) return std::move(n).error();
    return cobro(ctx, *cuerpo);
  };
  return acceso::Ruta{Metodo::Post, "/o/{org}/agenda/{id:i64}/cobro", acceso::Nivel::Negocio, kModulo,
                      std::move(paso), true};
}

}  // namespace

// The page, completing and cancelling share one adapter because their handlers take only the
// context and the query. Booking and charging also read a body, so each builds its own step.
std::vector<acceso::Ruta> rutas() {
  return {
      con_consulta(Metodo::Get, "/o/{org}/agenda", &agenda),
      ruta_nueva(),
      ruta_cobro(),
      con_consulta(Metodo::Post, "/o/{org}/agenda/{id:i64}/completar", &completar),
      con_consulta(Metodo::Post, "/o/{org}/agenda/{id:i64}/cancelar", &cancelar),
  };
}

// Only the exact value "semana" is carried over, and as a fixed literal, so no other text from
// `vista` gets into the address. Without it the link opens the day view.
http::Respuesta volver_a_agenda(std::string_view org, std::string_view dia, std::string_view vista) {
  std::string destino = "/o/" + std::string(org) + "/agenda?dia=" + std::string(dia);
  if (vista == "semana") destino += "&vista=semana";
  return http::Respuesta::redirigir(destino);
}

// A refused request is answered with status 200 and ok false, so callers must look at `ok` rather
// than the status; only not-found has a status of its own. The user sees the message of a
// Solicitud, while other errors give just the general text.
http::Respuesta error_json(web::ErrorWeb error) {
  auto respuesta = [](unsigned estado, std::string texto) {
    return http::Respuesta::json(estado, nlohmann::json{{"error", std::move(texto)}, {"ok", false}});
  };
  switch (error.tipo) {
    case web::ErrorWeb::NoEncontrado:
      return respuesta(404, "No encontrado");
    case web::ErrorWeb::Solicitud:
      return respuesta(200, std::move(error.texto));
    default:
      web::respuesta_error(std::move(error));  // logs the cause; the page itself is not sent
      return respuesta(200, "Error interno. Intenta de nuevo.");
  }
}

}  // namespace modulos::agenda
