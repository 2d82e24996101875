// The router: a tree of path segments, literal children tried before the
// parameter child, with backtracking so that "/a/b/x" still reaches "/a/{p}/x"
// when a literal "/a/b" branch exists but has no "x".
#include "plataforma/http/http.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "plataforma/base/utf8.hpp"
#include "plataforma/http/interno.hpp"

namespace http {

// The route tree, outside the anonymous namespace because Enrutador::Impl
// holds its root; nothing outside this file names it.
namespace arbol {

// Metodo values are cast straight to indexes of `manejadores`, so the routable ones must be
// numbered from 0 to 6.
constexpr std::size_t num_metodos = 7;  // every Metodo but Otro

// One position in a path. The comparator std::less<> lets `literales` be searched with a
// string_view, and the single `parametro` child means one parameter name and type per position.
struct Nodo {
  std::map<std::string, std::unique_ptr<Nodo>, std::less<>> literales;
  std::unique_ptr<Nodo> parametro;
  std::string nombre_parametro;
  bool parametro_entero = false;
  std::array<Manejador, num_metodos> manejadores;
  // The pattern as written, for the error of a duplicate route.
  std::string patron;
  // The most a body sent to this path may carry; the router's own when unset.
  std::optional<std::uint64_t> limite;

  // Tells the end of a route from a node that is only on the way to others, or that only carries a
  // body limit.
  bool tiene_rutas() const {
    for (const auto& m : manejadores) {
      if (m) return true;
    }
    return false;
  }
};

}  // namespace arbol

namespace {

using arbol::Nodo;
using arbol::num_metodos;

// Mistakes in the route table stop the program. The log is flushed first because abort() runs no
// destructors that would write it out.
[[noreturn]] void error_de_construccion(const std::string& mensaje) {
  interno::registro()->critical("enrutador: {}", mensaje);
  interno::registro()->flush();
  std::fprintf(stderr, "enrutador: %s\n", mensaje.c_str());
  std::abort();
}

// "/a/b" gives "a" and "b"; "/" gives one empty segment and "/a/" ends with one, so a trailing
// slash makes a different path. Without a leading '/' there are no segments. The views point into
// `ruta`.
std::vector<std::string_view> segmentos(std::string_view ruta) {
  std::vector<std::string_view> r;
  if (ruta.empty() || ruta.front() != '/') return r;
  ruta.remove_prefix(1);
  while (true) {
    auto barra = ruta.find('/');
    r.push_back(ruta.substr(0, barra));
    if (barra == std::string_view::npos) break;
    ruta.remove_prefix(barra + 1);
  }
  return r;
}

// Only tests the text; the handler receives the original string. Empty text, trailing characters
// and values outside 64 bits give false.
bool lee_como_i64(std::string_view t) {
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    // from_chars takes '-' but not '+'; a lone sign is not a number.
    if (t.size() == 1) return false;
    if (t.front() == '+') t.remove_prefix(1);
  }
  std::int64_t v = 0;
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && fin == t.data() + t.size();
}

// A match still in percent-encoded form, viewing the request's path; the node supplies its name
// and type.
struct Parametro {
  const Nodo* nodo;
  std::string_view crudo;
};

// On success `params` holds the parameters of the path taken, in order; on failure it is left as
// it was on entry. An empty segment can match a literal but not a parameter.
const Nodo* buscar(const Nodo& nodo, const std::vector<std::string_view>& segs, std::size_t i,
                   std::vector<Parametro>& params) {
  // Null for a node without handlers makes the callers go on to their other branches.
  if (i == segs.size()) return nodo.tiene_rutas() ? &nodo : nullptr;
  if (auto it = nodo.literales.find(segs[i]); it != nodo.literales.end()) {
    if (const Nodo* n = buscar(*it->second, segs, i + 1, params)) return n;
  }
  if (nodo.parametro && !segs[i].empty()) {
    params.push_back({nodo.parametro.get(), segs[i]});
    if (const Nodo* n = buscar(*nodo.parametro, segs, i + 1, params)) return n;
    // Undoes the push, or a dead branch would leave its parameter in the result.
    params.pop_back();
  }
  return nullptr;
}

std::string permitidos(const Nodo& nodo) {
  std::string r;
  auto agregar = [&](Metodo m) {
    if (!r.empty()) r += ',';
    r += nombre_metodo(m);
  };
  const auto& m = nodo.manejadores;
  if (m[static_cast<int>(Metodo::Get)]) agregar(Metodo::Get);
  // HEAD is listed wherever GET is, because resolver answers it with the GET handler.
  if (m[static_cast<int>(Metodo::Get)] || m[static_cast<int>(Metodo::Head)]) agregar(Metodo::Head);
  for (Metodo otro : {Metodo::Post, Metodo::Put, Metodo::Delete, Metodo::Patch, Metodo::Options}) {
    if (m[static_cast<int>(otro)]) agregar(otro);
  }
  return r;
}

void poner_encabezados_seguridad(Respuesta& r) {
  // Replaces whatever a handler set under these names.
  r.quitar_encabezado("x-content-type-options");
  r.quitar_encabezado("referrer-policy");
  r.quitar_encabezado("x-frame-options");
  r.encabezados.emplace_back("x-content-type-options", "nosniff");
  r.encabezados.emplace_back("referrer-policy", "same-origin");
  r.encabezados.emplace_back("x-frame-options", "DENY");
}

}  // namespace

struct Enrutador::Impl {
  Nodo raiz;
  // Run in the order added, for requests that no mount takes.
  std::vector<std::function<void(const Solicitud&)>> capas;
  // Prefixes without a trailing slash, tried in the order mounted: the first that fits wins.
  std::vector<std::pair<std::string, Manejador>> montajes;
  std::uint64_t limite_general = http::limite_cuerpo;

  // The node of `patron`, made when missing.
  Nodo* nodo_de(std::string_view patron) {
    if (patron.empty() || patron.front() != '/') error_de_construccion(fmt::format("patrón inválido: {}", patron));
    Nodo* nodo = &raiz;
    for (std::string_view seg : segmentos(patron)) {
      // "{id:i64}" gives the name "id" and `entero` true; "{id}" accepts text. "{}" gets in here
      // too and fails on its empty name.
      if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
        std::string_view nombre = seg.substr(1, seg.size() - 2);
        bool entero = false;
        if (auto dos = nombre.find(':'); dos != std::string_view::npos) {
          if (nombre.substr(dos + 1) != "i64") error_de_construccion(fmt::format("tipo desconocido en {}", patron));
          entero = true;
          nombre = nombre.substr(0, dos);
        }
        if (nombre.empty()) error_de_construccion(fmt::format("parámetro sin nombre en {}", patron));
        // "/a/{id}" and "/a/{nombre}/x" cannot coexist: a node has one parameter child, so the
        // second name aborts.
        if (!nodo->parametro) {
          nodo->parametro = std::make_unique<Nodo>();
          nodo->parametro->nombre_parametro = std::string(nombre);
          nodo->parametro->parametro_entero = entero;
        } else if (nodo->parametro->nombre_parametro != nombre || nodo->parametro->parametro_entero != entero) {
          error_de_construccion(fmt::format("dos parámetros en la misma posición: {{{}}} y {} en {}",
                                            nodo->parametro->nombre_parametro, seg, patron));
        }
        nodo = nodo->parametro.get();
      } else {
        // A parameter must fill its whole segment, so "x{id}" is refused.
        if (seg.find_first_of("{}") != std::string_view::npos) {
          error_de_construccion(fmt::format("segmento inválido en {}", patron));
        }
        auto& hijo = nodo->literales[std::string(seg)];
        if (!hijo) hijo = std::make_unique<Nodo>();
        nodo = hijo.get();
      }
    }
    // Parameter names and types must agree at each position, so every
    // pattern reaching this node is written the same.
    nodo->patron = std::string(patron);
    return nodo;
  }

  void agregar(Metodo metodo, std::string_view patron, Manejador manejador) {
    if (metodo == Metodo::Otro) error_de_construccion(fmt::format("método no enrutable en {}", patron));
    Nodo* nodo = nodo_de(patron);
    auto& ranura = nodo->manejadores[static_cast<int>(metodo)];
    // A second handler for the same method and path aborts rather than replacing the first.
    if (ranura) {
      error_de_construccion(fmt::format("ruta repetida: {} {} (ya estaba {})", nombre_metodo(metodo), patron, nodo->patron));
    }
    ranura = std::move(manejador);
  }

  // Routes of several methods may share a path, each limiting what it reads:
  // the path takes the largest.
  void limitar(std::string_view patron, std::uint64_t maximo) {
    // The node is made when missing, so a limit may be set before or after its routes.
    Nodo* nodo = nodo_de(patron);
    // Limits of 1000 and 5000 on one path leave 5000, whichever comes first, capped at
    // http::limite_cuerpo.
    nodo->limite = std::max(nodo->limite.value_or(0), std::min(maximo, http::limite_cuerpo));
  }

  // Walks `otro` and re-adds its routes and limits by their patterns.
  void fusionar(Nodo& nodo) {
    // A node with a limit or handlers got its `patron` from nodo_de, so the pattern is enough to
    // add it again. Handlers are moved out, and a route present in both routers aborts.
    if (nodo.limite) limitar(nodo.patron, *nodo.limite);
    for (std::size_t m = 0; m < num_metodos; ++m) {
      if (nodo.manejadores[m]) agregar(static_cast<Metodo>(m), nodo.patron, std::move(nodo.manejadores[m]));
    }
    for (auto& [_, hijo] : nodo.literales) fusionar(*hijo);
    if (nodo.parametro) fusionar(*nodo.parametro);
  }

  const Manejador* montaje(std::string_view ruta, std::string_view& resto) const {
    for (const auto& [prefijo, manejador] : montajes) {
      if (ruta == prefijo) {
        resto = {};
        return &manejador;
      }
      // The '/' check keeps the prefix "/static" from taking "/statics". For "/static/a/b" the
      // rest is "a/b".
      if (ruta.size() > prefijo.size() && ruta.substr(0, prefijo.size()) == prefijo && ruta[prefijo.size()] == '/') {
        resto = ruta.substr(prefijo.size() + 1);
        return &manejador;
      }
    }
    return nullptr;
  }

  // Order matters: mounts come first and skip the layers, then layers, route, method and finally
  // parameters. A bad parameter is thus reported only once a handler is known to exist.
  Respuesta resolver(Solicitud& sol) const {
    sol.limpiar_parametros();
    std::string_view resto;
    if (const Manejador* m = montaje(sol.ruta, resto)) {
      if (sol.metodo != Metodo::Get && sol.metodo != Metodo::Head) {
        Respuesta r = Respuesta::vacia(405);
        r.encabezados.emplace_back("allow", "GET,HEAD");
        return r;
      }
      sol.poner_parametro("*", interno::decodificar_porcentaje(resto));
      return (*m)(sol);
    }

    // Layers run before the search, so they also see requests that end in 404 or 405.
    for (const auto& capa : capas) capa(sol);

    std::vector<Parametro> params;
    // The path is split while still encoded, so a "%2F" inside a segment stays part of its value
    // instead of adding a level.
    const Nodo* nodo = buscar(raiz, segmentos(sol.ruta), 0, params);
    if (!nodo) return Respuesta::vacia(404);

    const Manejador* manejador = nullptr;
    if (sol.metodo != Metodo::Otro) manejador = &nodo->manejadores[static_cast<int>(sol.metodo)];
    // A HEAD handler of its own takes precedence; otherwise GET's runs and despachar removes the
    // body.
    if ((!manejador || !*manejador) && sol.metodo == Metodo::Head) {
      manejador = &nodo->manejadores[static_cast<int>(Metodo::Get)];
    }
    if (!manejador || !*manejador) {
      Respuesta r = Respuesta::vacia(405);
      r.encabezados.emplace_back("allow", permitidos(*nodo));
      return r;
    }

    for (const auto& p : params) {
      std::string valor = interno::decodificar_porcentaje(p.crudo);
      // Checked after decoding, since an escape such as "%FF" can produce any byte.
      if (!utf8::valido(valor)) {
        return Respuesta::texto(400, fmt::format("Invalid URL: Invalid UTF-8 in `{}`", p.nodo->nombre_parametro));
      }
      // The type plays no part in the search: "abc" for "{id:i64}" gives 400 here, not a try at
      // another route.
      if (p.nodo->parametro_entero && !lee_como_i64(valor)) {
        return Respuesta::texto(400, fmt::format("Invalid URL: Cannot parse `{}` to a `i64`", valor));
      }
      sol.poner_parametro(p.nodo->nombre_parametro, std::move(valor));
    }
    return (*manejador)(sol);
  }
};

// These members are defined here, where Impl is complete, as its unique_ptr needs to destroy it. A
// moved-from router has no Impl left and may only be destroyed or assigned to.
Enrutador::Enrutador() : impl_(std::make_unique<Impl>()) {}
Enrutador::~Enrutador() = default;
Enrutador::Enrutador(Enrutador&&) noexcept = default;
Enrutador& Enrutador::operator=(Enrutador&&) noexcept = default;

void Enrutador::agregar(Metodo metodo, std::string_view patron, Manejador manejador) {
  impl_->agregar(metodo, patron, std::move(manejador));
}

// Only the tree is handed over: layers, mounts and the general limit of `otro` do not come along.
void Enrutador::fusionar(Enrutador&& otro) { impl_->fusionar(otro.impl_->raiz); }

void Enrutador::limitar_cuerpo(std::string_view patron, std::uint64_t maximo) { impl_->limitar(patron, maximo); }

void Enrutador::limitar_cuerpo(std::uint64_t maximo) { impl_->limite_general = std::min(maximo, http::limite_cuerpo); }

// Looks the path up as resolver does, mounts first, but without the method. An unknown path gets
// the general limit; a path's own limit replaces it, whether larger or smaller.
std::uint64_t Enrutador::limite_cuerpo(std::string_view ruta) const {
  std::string_view resto;
  if (impl_->montaje(ruta, resto)) return impl_->limite_general;
  std::vector<Parametro> params;
  const Nodo* nodo = buscar(impl_->raiz, segmentos(ruta), 0, params);
  return nodo && nodo->limite ? *nodo->limite : impl_->limite_general;
}

void Enrutador::capa_previa(std::function<void(const Solicitud&)> capa) { impl_->capas.push_back(std::move(capa)); }

// "/static/" becomes "/static", the form montaje compares with. "/" alone becomes empty and is
// refused below.
void Enrutador::montar(std::string prefijo, Manejador manejador) {
  while (!prefijo.empty() && prefijo.back() == '/') prefijo.pop_back();
  if (prefijo.empty() || prefijo.front() != '/') error_de_construccion("prefijo de montaje inválido");
  for (const auto& [p, _] : impl_->montajes) {
    if (p == prefijo) error_de_construccion(fmt::format("montaje repetido: {}", prefijo));
  }
  impl_->montajes.emplace_back(std::move(prefijo), std::move(manejador));
}

// Exceptions from layers and handlers end here as a 500, with the detail only in the log.
Respuesta Enrutador::despachar(Solicitud& sol) const {
  Respuesta r;
  try {
    r = impl_->resolver(sol);
  } catch (const std::exception& e) {
    interno::registro()->error("{} {}: excepción no atendida: {}", nombre_metodo(sol.metodo), sol.ruta, e.what());
    r = Respuesta::vacia(500);
  } catch (...) {
    interno::registro()->error("{} {}: excepción no atendida", nombre_metodo(sol.metodo), sol.ruta);
    r = Respuesta::vacia(500);
  }
  // After the catch blocks, so error responses also lose their body for HEAD and get the security
  // headers.
  if (sol.metodo == Metodo::Head) r.quitar_cuerpo_para_head();
  poner_encabezados_seguridad(r);
  return r;
}

}  // namespace http
