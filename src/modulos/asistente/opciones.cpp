/*
 * Joins modules with the kind's wording and the recommendation's reasons, once over the whole
 * catalogue as JSON and once over a given list as structs that write themselves out.
 */
#include "modulos/asistente/opciones.hpp"

#include <string>

namespace modulos {

nlohmann::json opciones_recomendadas(const Giro& giro, const asistente::Recomendacion& rec) {
  nlohmann::json lista = nlohmann::json::array();
  for (const auto& m : catalogo()) {
    // Title, icon and description may be the kind's own; id and category stay the catalogue's.
    const Modulo e = asistente::modulo_de_giro(giro, m.id).value_or(m);
    const std::string* razon = rec.razon(m.id);
    nlohmann::json o = nlohmann::json::object();
    o["id"] = std::string(m.id);
    o["titulo"] = std::string(e.titulo);
    o["icono"] = std::string(e.icono);
    o["descripcion"] = std::string(e.descripcion);
    o["categoria"] = std::string(m.categoria);
    o["fijo"] = asistente::es_base(m.id);
    o["recomendado"] = razon != nullptr;
    // Without a reason the module is not recommended, and its description fills the text.
    o["razon"] = razon ? *razon : std::string(e.descripcion);
    o["fijado"] = m.id == "conectores" && rec.rieles;
    lista.push_back(std::move(o));
  }
  return lista;
}

std::vector<ModuloElegido> opciones_lista(const std::vector<Modulo>& lista, const Giro& giro,
                                          const asistente::Recomendacion& rec) {
  std::vector<ModuloElegido> r;
  for (const auto& m : lista) {
    // conectores is not base here, although es_base counts it.
    r.push_back({m.id, m.titulo, m.icono, m.descripcion, asistente::razon_manual(giro, rec, m.id),
                 m.id == "tablero" || m.id == "caja" || m.id == "facturas", m.id == "conectores" && rec.rieles});
  }
  return r;
}

nlohmann::ordered_json ModuloElegido::escribir() const {
  // ordered_json keeps insertion order, so these lines set the key order of the output.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = std::string(id);
  o["titulo"] = std::string(titulo);
  o["icono"] = std::string(icono);
  o["descripcion"] = std::string(descripcion);
  o["razon"] = razon;
  o["base"] = base;
  o["fijado"] = fijado;
  return o;
}

}  // namespace modulos
