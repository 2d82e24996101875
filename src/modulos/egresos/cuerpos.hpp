#pragma once
// The request bodies and the query of the outgoing-payments pages.
#include <span>
#include <string>
#include <string_view>

// Spelled from the root: a bare "cuerpos.hpp" would find this file itself.
#include "src/cuerpos.hpp"

namespace cuerpos {

struct EgresoForm {
  std::string tipo, beneficiario, clabe, concepto, monto, fecha;
  static constexpr std::string_view registro = "EgresoForm";
  static std::span<const Campo<EgresoForm>> campos();
};

struct NominaForm {
  std::string mes, quincena;
  static constexpr std::string_view registro = "NominaForm";
  static std::span<const Campo<NominaForm>> campos();
};

struct PagadoForm {
  std::string referencia;
  static constexpr std::string_view registro = "PagadoForm";
  static std::span<const Campo<PagadoForm>> campos();
};

// The CLABE of one programmed payment (a form, unlike the connectors' JSON ClabeForm).
struct ClabeEgresoForm {
  std::string clabe;
  static constexpr std::string_view registro = "ClabeEgresoForm";
  static std::span<const Campo<ClabeEgresoForm>> campos();
};

// The query of the month page and of the dispersion file.
struct Filtro {
  std::string mes, hecho, n;
  static constexpr std::string_view registro = "Filtro";
  static std::span<const Campo<Filtro>> campos();
};

}  // namespace cuerpos
