#pragma once
// The module option lists that follow from a wizard recommendation: every
// catalogue module as the review screen shows it, and the modules of a
// created business with the reason for each. They live beside the wizard
// because they read its recommendation; the catalogue itself does not.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "modulos/asistente/asistente.hpp"
#include "modulos/mod.hpp"

namespace modulos {

// One module of a created business on its ready page.
struct ModuloElegido {
  std::string_view id;
  std::string_view titulo;
  std::string_view icono;
  std::string_view descripcion;
  std::string razon;
  bool base = false;    // tablero, caja or facturas
  bool fijado = false;  // conectores, asked for through the other-rails answer

  nlohmann::ordered_json escribir() const;
};

// One JSON object per catalogue module, in catalogue order: id, titulo, icono,
// descripcion, categoria, fijo, recomendado, razon, fijado.
nlohmann::json opciones_recomendadas(const Giro& giro, const asistente::Recomendacion& rec);

// One entry per module of `lista`, in its order.
std::vector<ModuloElegido> opciones_lista(const std::vector<Modulo>& lista, const Giro& giro,
                                          const asistente::Recomendacion& rec);

}  // namespace modulos
