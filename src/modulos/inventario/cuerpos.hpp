#pragma once
// Request bodies of the inventory's stock forms and its page's query (read
// by the shared readers of cuerpos.hpp). Quantities and costs stay text: the
// handlers read them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "src/cuerpos.hpp"  // the shared readers, not this file

namespace cuerpos {

struct EntradaForm {
  std::int64_t insumo_id = 0;
  std::string cantidad;
  std::string costo;  // pesos per unit; empty keeps the stored cost
  static constexpr std::string_view registro = "EntradaForm";
  static std::span<const Campo<EntradaForm>> campos();
};

struct SalidaForm {
  std::int64_t insumo_id = 0;
  std::string cantidad;
  std::string tipo;  // "ajuste" for a physical count; anything else is waste
  static constexpr std::string_view registro = "SalidaForm";
  static std::span<const Campo<SalidaForm>> campos();
};

// The notice of the inventory page after a form came back (each text empty
// when absent).
struct Aviso {
  std::string msg, error;
  static constexpr std::string_view registro = "Aviso";
  static std::span<const Campo<Aviso>> campos();
};

}  // namespace cuerpos
