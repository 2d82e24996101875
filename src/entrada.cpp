// The login page, signing in and out: the pages of auth, kept apart from the
// guards so that the guards do not depend on page rendering.
#include <chrono>
#include <optional>
#include <string>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "auth.hpp"
#include "config.hpp"
#include "cuerpos.hpp"
#include "db.hpp"
#include "web.hpp"

namespace auth {

namespace {

std::int64_t ahora_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}


// org is set only for an owner; entrar relies on that to choose where the user lands.
struct Ingreso {
  Rol rol;
  std::optional<std::string> org;
};

// An unknown user, an account without a business, a database error and a wrong password all give
// nullopt, so the caller cannot tell them apart. The hash is copied out so that the connection is
// released before the password is checked.
std::optional<Ingreso> dueno_guardado(const EstadoApp& estado, const std::string& usuario, std::string_view clave) {
  std::string hash;
  std::string org;
  try {
    auto c = estado.db->tomar();
    SQLite::Statement q(*c, "SELECT clave_hash, org_id FROM usuarios WHERE usuario = ?");
    q.bind(1, usuario);
    if (!q.executeStep()) return std::nullopt;
    if (q.getColumn(1).isNull()) return std::nullopt;
    hash = q.getColumn(0).getString();
    org = q.getColumn(1).getString();
  } catch (const SQLite::Exception&) {
    // A failed look-up is just a failed attempt; the page says nothing more.
    return std::nullopt;
  }
  if (!clave_coincide(hash, clave)) return std::nullopt;
  return Ingreso{Rol::Dueno, std::move(org)};
}

}  // namespace

http::Respuesta pagina_entrar(const EstadoApp& estado, const http::Solicitud& sol) {
  auto q = cuerpos::leer_consulta<cuerpos::Siguiente>(sol);
  if (!q) return std::move(q).error();
  nlohmann::ordered_json valores = {
      {"siguiente", q->siguiente},
      {"error", !q->error.empty()},
      {"demo_usuario", estado.config->demo_usuario},
  };
  auto r = web::render_publico(estado, "entrar.html", valores);
  if (!r) return web::respuesta_error(std::move(r).error());
  return std::move(r).valor();
}

http::Respuesta entrar(const EstadoApp& estado, const http::Solicitud& sol) {
  auto f = cuerpos::leer_formulario<cuerpos::Entrar>(sol);
  if (!f) return std::move(f).error();
  const config::Config& cfg = *estado.config;

  // Comes before any password check, so a refused attempt costs no hashing or look-up.
  if (!state::limitar_frecuencia(estado, "login:" + clave_cliente(sol, cfg.modo_local), 12, 600))
    return http::Respuesta::redirigir("/entrar?error=1");

  // Trimmed and lowercased, so " Admin " counts as "admin".
  const std::string usuario = config::minusculas_unicode(config::recortar_unicode(f->usuario));
  std::optional<Ingreso> ingreso;
  // An empty configured password turns the account off; without that test an empty form field
  // would match it. A failed match here still goes on to the stored accounts.
  if (usuario == "admin" && !cfg.admin_clave.empty() && iguales_tiempo_constante(f->clave, cfg.admin_clave)) {
    ingreso = Ingreso{Rol::Admin, std::nullopt};
  } else if (usuario == config::minusculas_unicode(cfg.demo_usuario) && !cfg.demo_clave.empty() &&
             iguales_tiempo_constante(f->clave, cfg.demo_clave)) {
    ingreso = Ingreso{Rol::Jurado, std::nullopt};
  } else {
    ingreso = dueno_guardado(estado, usuario, f->clave);
  }
  if (!ingreso)
    return http::Respuesta::redirigir("/entrar?error=1&siguiente=" + codificar_componente(f->siguiente));

  std::string token = crear_token(cfg.session_secret, ingreso->rol, ingreso->org, ahora_unix());
  // An owner lands on the business page whatever siguiente says. Other roles follow it only if
  // destino_local accepts it, else go to "/".
  std::string destino = ingreso->org                     ? "/o/" + *ingreso->org
                        : destino_local(f->siguiente) ? f->siguiente
                                                      : std::string("/");
  auto r = http::Respuesta::redirigir(destino);
  r.agregar_encabezado("set-cookie", cookie_sesion(token, cfg.cookie_secure));
  return r;
}

// Signing out just replaces the browser's cookie; no stored state is touched here.
http::Respuesta salir() {
  auto r = http::Respuesta::redirigir("/entrar");
  r.agregar_encabezado("set-cookie", cookie_borrada());
  return r;
}

}  // namespace auth
