#pragma once
// The voice studio's request records.
#include <span>
#include <string>
#include <string_view>

// Angle brackets: a quoted name would find this very file first.
#include <cuerpos.hpp>

namespace cuerpos {

// The query of a take upload: the phrase it belongs to.
struct QFrase {
  std::string frase;
  static constexpr std::string_view registro = "QFrase";
  static std::span<const Campo<QFrase>> campos();
};

}  // namespace cuerpos
