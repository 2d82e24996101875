// The theme layer: a business's stored theme made current for each of its
// requests, and the template value that dresses its pages.
#include "estilos.hpp"

#include <SQLiteCpp/Statement.h>

#include "db.hpp"
#include "plataforma/jinja/jinja.hpp"
#include "state.hpp"

namespace estilos {

namespace {

// The request's slot, carried on the request object itself.
struct TemaActual {
  std::shared_ptr<const TemaPreparado> preparado;
};

std::shared_ptr<const TemaPreparado> preparado_fabrica() {
  static const std::shared_ptr<const TemaPreparado> fabrica = preparar(tema_fabrica());
  return fabrica;
}

// The stored text of a business's theme; nothing without a row or when the
// database fails.
std::optional<std::string> texto_guardado(db::Pool& pool, std::string_view org_id) {
  try {
    auto conexion = pool.tomar();
    auto& consulta = conexion.preparada("SELECT json FROM estilos WHERE org_id = ?");
    consulta.bind(1, std::string(org_id));
    if (!consulta.executeStep()) return std::nullopt;
    return consulta.getColumn(0).getString();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Tema> desde_texto(const std::string& texto) {
  auto documento = nlohmann::json::parse(texto, nullptr, false);
  if (documento.is_discarded()) return std::nullopt;
  return sanear_con_base(documento).tema;
}

std::shared_ptr<const TemaPreparado> preparar_texto(const std::string& texto) {
  auto tema = desde_texto(texto);
  return tema ? preparar(std::move(*tema)) : preparado_fabrica();
}

const TemaPreparado* actual(const http::Solicitud& sol) {
  const auto* slot = sol.obtener<TemaActual>();
  return slot ? slot->preparado.get() : nullptr;
}

// The business slug of a themed path, or nothing for a path the layer leaves
// alone (outside /o/{org}, the event stream, the theme images).
std::optional<std::string_view> slug_tematizado(std::string_view ruta) {
  if (ruta.empty()) ruta = "/";
  if (!ruta.starts_with("/o/")) return std::nullopt;
  std::string_view resto = ruta.substr(3);
  std::string_view slug = resto.substr(0, resto.find('/'));
  if (slug.empty()) return std::nullopt;
  if (ruta.ends_with("/eventos") || ruta.find("/estilo/img/") != std::string_view::npos) return std::nullopt;
  return slug;
}

nlohmann::ordered_json lista(const std::vector<std::string>& v) {
  auto a = nlohmann::ordered_json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

std::shared_ptr<const TemaPreparado> preparar(Tema tema) {
  auto p = std::make_shared<TemaPreparado>();
  p->css = generar_css(tema);
  p->json = json_para_pagina(tema);
  p->tema = std::move(tema);
  return p;
}

std::shared_ptr<const TemaPreparado> CacheTemas::obtener(const std::string& texto) {
  if (texto.size() > texto_maximo) return preparar_texto(texto);
  {
    std::lock_guard cierre(mutex_);
    if (auto it = entradas_.find(texto); it != entradas_.end()) return it->second;
  }
  // Prepared outside the lock; two requests racing on a new text both
  // prepare it and keep the same result.
  auto p = preparar_texto(texto);
  std::unordered_map<std::string, std::shared_ptr<const TemaPreparado>> viejas;  // freed after the lock
  std::lock_guard cierre(mutex_);
  if (entradas_.size() >= maximo_) viejas.swap(entradas_);
  entradas_.emplace(texto, p);
  return p;
}

void capa_tema(const EstadoApp& estado, const http::Solicitud& sol) {
  auto slug = slug_tematizado(sol.ruta);
  if (!slug) return;
  std::optional<std::string> texto;
  if (estado.db) texto = texto_guardado(*estado.db, *slug);
  std::shared_ptr<const TemaPreparado> p;
  if (!texto) {
    p = preparado_fabrica();
  } else if (estado.temas) {
    p = estado.temas->obtener(*texto);
  } else {
    p = preparar_texto(*texto);
  }
  sol.poner(TemaActual{std::move(p)});
}

void poner_tema_actual(const http::Solicitud& sol, Tema tema) { sol.poner(TemaActual{preparar(std::move(tema))}); }

const Tema* tema_actual(const http::Solicitud& sol) {
  const auto* p = actual(sol);
  return p ? &p->tema : nullptr;
}

std::string_view texto_tema_actual(const http::Solicitud& sol) {
  const auto* p = actual(sol);
  return p ? std::string_view(p->json) : std::string_view();
}

std::optional<Tema> tema_guardado(db::Pool& pool, std::string_view org_id) {
  auto texto = texto_guardado(pool, org_id);
  if (!texto) return std::nullopt;
  return desde_texto(*texto);
}

nlohmann::ordered_json contexto_tema(const http::Solicitud& sol) {
  const TemaPreparado* p = actual(sol);
  if (!p) return nullptr;
  const Tema& t = p->tema;
  nlohmann::ordered_json rice = nlohmann::ordered_json::object();
  rice["css"] = jinja::seguro(p->css.css);
  rice["attrs"] = jinja::seguro(p->css.attrs);
  rice["json"] = jinja::seguro(p->json);
  rice["nombre"] = t.nombre;
  rice["barra"] = t.distribucion.barra;
  rice["izq"] = lista(t.distribucion.barra_izq);
  rice["centro"] = lista(t.distribucion.barra_centro);
  rice["der"] = lista(t.distribucion.barra_der);
  auto todos = nlohmann::ordered_json::array();
  for (auto id : MODULOS_BARRA) todos.push_back(id);
  rice["modulos_barra"] = std::move(todos);
  return rice;
}

}  // namespace estilos
