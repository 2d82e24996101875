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
  std::shared_ptr<const Tema> tema;
};

// The stored text of a business's theme; nothing without a row or when the
// database fails.
std::optional<std::string> texto_guardado(db::Pool& pool, std::string_view org_id) {
  try {
    auto conexion = pool.tomar();
    SQLite::Statement consulta(*conexion, "SELECT json FROM estilos WHERE org_id = ?");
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

void capa_tema(const EstadoApp& estado, const http::Solicitud& sol) {
  auto slug = slug_tematizado(sol.ruta);
  if (!slug) return;
  std::optional<Tema> tema;
  if (estado.db) {
    if (auto texto = texto_guardado(*estado.db, *slug)) tema = desde_texto(*texto);
  }
  poner_tema_actual(sol, tema ? std::move(*tema) : tema_fabrica());
}

void poner_tema_actual(const http::Solicitud& sol, Tema tema) {
  sol.poner(TemaActual{std::make_shared<const Tema>(std::move(tema))});
}

const Tema* tema_actual(const http::Solicitud& sol) {
  const auto* slot = sol.obtener<TemaActual>();
  return slot ? slot->tema.get() : nullptr;
}

std::optional<Tema> tema_guardado(db::Pool& pool, std::string_view org_id) {
  auto texto = texto_guardado(pool, org_id);
  if (!texto) return std::nullopt;
  return desde_texto(*texto);
}

nlohmann::ordered_json contexto_tema(const http::Solicitud& sol) {
  const Tema* t = tema_actual(sol);
  if (!t) return nullptr;
  Css generado = generar_css(*t);
  nlohmann::ordered_json rice = nlohmann::ordered_json::object();
  rice["css"] = jinja::seguro(std::move(generado.css));
  rice["attrs"] = jinja::seguro(std::move(generado.attrs));
  rice["json"] = jinja::seguro(json_para_pagina(*t));
  rice["nombre"] = t->nombre;
  rice["barra"] = t->distribucion.barra;
  rice["izq"] = lista(t->distribucion.barra_izq);
  rice["centro"] = lista(t->distribucion.barra_centro);
  rice["der"] = lista(t->distribucion.barra_der);
  auto todos = nlohmann::ordered_json::array();
  for (auto id : MODULOS_BARRA) todos.push_back(id);
  rice["modulos_barra"] = std::move(todos);
  return rice;
}

}  // namespace estilos
