#include "acceso.hpp"

#include "web.hpp"

namespace acceso {

namespace {

bool de_negocio(Nivel nivel) { return nivel == Nivel::Negocio || nivel == Nivel::NegocioAdmin; }

Resultado<Nada, http::Respuesta> verificar_sesion(Contexto& ctx, Nivel nivel) {
  if (nivel == Nivel::Publico) return Nada{};
  auto sesion = nivel == Nivel::Admin || nivel == Nivel::NegocioAdmin ? auth::exigir_admin(ctx.sol, ctx.estado)
                                                                      : auth::extraer_sesion(ctx.sol, ctx.estado);
  if (!sesion) return inesperado(std::move(sesion).error());
  ctx.sesion = std::move(sesion).valor();
  return Nada{};
}

}  // namespace

Resultado<Nada, http::Respuesta> cargar_negocio(Contexto& ctx, Nivel nivel, std::string_view modulo) {
  if (!de_negocio(nivel)) return Nada{};
  const std::string id = ctx.parametro("org");
  auto org = modulo.empty() ? web::cargar_org(*ctx.estado.db, id) : web::org_con_modulo(*ctx.estado.db, id, modulo);
  if (!org) return inesperado(web::respuesta_error(std::move(org).error()));
  ctx.org = std::move(org).valor();
  return Nada{};
}

http::Respuesta atender(EstadoApp& estado, const http::Solicitud& sol, const Ruta& ruta) {
  // Counted before anything is read for the page: an event counted after
  // this may be missing from it. A page tells its live script so in a
  // header, which leaves the page's bytes (kept and shared for the
  // dashboard) alone; with the process the number counts in, since a page
  // drawn before a restart has missed what the new process numbers alike.
  const std::string punto = estado.eventos ? "eventos;desc=" + std::to_string(estado.eventos->enviados()) +
                                                 ", proceso;desc=" + estado.eventos->proceso()
                                           : "";
  Contexto ctx{estado, sol, std::nullopt, std::nullopt};
  if (auto r = verificar_sesion(ctx, ruta.nivel); !r) return std::move(r).error();
  if (!ruta.cuerpo_primero) {
    if (auto r = cargar_negocio(ctx, ruta.nivel, ruta.modulo); !r) return std::move(r).error();
  }
  auto respuesta = ruta.paso(ctx);
  if (!punto.empty() && respuesta.encabezado("content-type").starts_with("text/html"))
    respuesta.poner_encabezado("server-timing", punto);
  return respuesta;
}

void agregar(http::Enrutador& enrutador, const std::shared_ptr<EstadoApp>& estado, std::span<const Ruta> rutas) {
  for (const auto& ruta : rutas) {
    enrutador.agregar(ruta.metodo, ruta.patron,
                      [estado, ruta](const http::Solicitud& sol) { return atender(*estado, sol, ruta); });
    enrutador.limitar_cuerpo(ruta.patron, ruta.cuerpo_max);
  }
}

}  // namespace acceso
