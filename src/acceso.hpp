#pragma once
// Route tables with declared access. Each route says who may reach it; one
// wrapper applies that before the handler runs and hands it a context with
// the state, the request, the session and the business, so no handler can
// forget a guard.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "auth.hpp"
#include "filas.hpp"
#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"
#include "state.hpp"

namespace acceso {

enum class Nivel {
  Publico,       // no session needed
  Sesion,        // any valid session (auth::extraer_sesion: owners confined, CSRF)
  Admin,         // the administrator (auth::exigir_admin)
  Negocio,       // a session, then the business of {org} (and its module, when named)
  NegocioAdmin,  // the administrator, then the business of {org}
};

// What a handler receives. `sesion` is present for every level but Publico,
// `org` for the business levels.
struct Contexto {
  EstadoApp& estado;
  const http::Solicitud& sol;
  std::optional<auth::Sesion> sesion;
  std::optional<filas::Org> org;

  // A path parameter, or "" when the route has none of that name.
  std::string parametro(std::string_view nombre) const { return sol.parametro(nombre).value_or(""); }
};

using Paso = std::function<http::Respuesta(Contexto&)>;

// The body limit of a route that reads a form or a small JSON record, or
// nothing: their longest texts, every character percent-encoded, fit well
// inside. A larger body is refused unread, before any parsing.
inline constexpr std::uint64_t cuerpo_chico = 16 * 1024;

struct Ruta {
  http::Metodo metodo;
  std::string_view patron;
  Nivel nivel;
  // For the business levels: the module the business must have, or "" when
  // any business may open the route.
  std::string_view modulo;
  Paso paso;
  // The step reads its body before the business is loaded (cargar_negocio),
  // so that a bad body is refused before an unknown business.
  bool cuerpo_primero = false;
  // The largest body the route can use; a longer one is not read (a route
  // that reads its body answers 413).
  std::uint64_t cuerpo_max = cuerpo_chico;

  // The route, taking bodies of up to `bytes`.
  Ruta hasta(std::uint64_t bytes) && {
    cuerpo_max = bytes;
    return std::move(*this);
  }
};

// Loads ctx.org for a business route: the error page for an unknown business
// or one without `modulo`; nothing for the other levels.
Resultado<Nada, http::Respuesta> cargar_negocio(Contexto& ctx, Nivel nivel, std::string_view modulo);

// A route whose handler needs nothing but the context.
inline Ruta ruta(http::Metodo metodo, std::string_view patron, Nivel nivel, std::string_view modulo,
                 http::Respuesta (*manejador)(const Contexto&)) {
  return Ruta{metodo, patron, nivel, modulo, [manejador](Contexto& ctx) { return manejador(ctx); }};
}

// A route whose typed body is read (by `leer`, e.g. cuerpos::leer_formulario<T>)
// after the session and before the business: session refusals, then body
// refusals (400, 413), then the business's 404.
template <class T>
Ruta con_cuerpo(http::Metodo metodo, std::string_view patron, Nivel nivel, std::string_view modulo,
                Resultado<T, http::Respuesta> (*leer)(const http::Solicitud&),
                http::Respuesta (*manejador)(const Contexto&, const T&)) {
  Paso paso = [nivel, modulo, leer, manejador](Contexto& ctx) -> http::Respuesta {
    auto cuerpo = leer(ctx.sol);
    if (!cuerpo) return std::move(cuerpo).error();
    if (auto cargado = cargar_negocio(ctx, nivel, modulo); !cargado) return std::move(cargado).error();
    return manejador(ctx, *cuerpo);
  };
  return Ruta{metodo, patron, nivel, modulo, std::move(paso), true};
}

// The answer to one request of `ruta`: its access applied, then its step.
http::Respuesta atender(EstadoApp& estado, const http::Solicitud& sol, const Ruta& ruta);

// Adds every route of the table to `enrutador`, each behind its access.
void agregar(http::Enrutador& enrutador, const std::shared_ptr<EstadoApp>& estado, std::span<const Ruta> rutas);

}  // namespace acceso
