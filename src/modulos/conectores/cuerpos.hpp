#pragma once
// The JSON bodies of the connectors' tools.
#include <span>
#include <string>
#include <string_view>

// Spelled from the root: a bare "cuerpos.hpp" would find this file itself.
#include "src/cuerpos.hpp"

namespace cuerpos {

struct CostosForm {
  std::string monto;
  static constexpr std::string_view registro = "CostosForm";
  static std::span<const Campo<CostosForm>> campos();
};

struct CepForm {
  std::string fecha, criterio, clave, emisor, receptor, cuenta, monto;
  static constexpr std::string_view registro = "CepForm";
  static std::span<const Campo<CepForm>> campos();
};

struct RefForm {
  std::string accion, algoritmo, id, fecha, texto;
  static constexpr std::string_view registro = "RefForm";
  static std::span<const Campo<RefForm>> campos();
};

struct ClabeForm {
  std::string clabe;
  static constexpr std::string_view registro = "ClabeForm";
  static std::span<const Campo<ClabeForm>> campos();
};

}  // namespace cuerpos
