#pragma once
// The request body of the style routes.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/cuerpos.hpp"  // the core readers (a plain "cuerpos.hpp" is this folder's)

namespace cuerpos {

// POST /o/{org}/estilo: the theme document to sanitise and store, any JSON
// value (the sanitiser decides what to make of it).
struct Guardar {
  nlohmann::json tema;
  static constexpr std::string_view registro = "Guardar";
  static std::span<const Campo<Guardar>> campos();
};

}  // namespace cuerpos
