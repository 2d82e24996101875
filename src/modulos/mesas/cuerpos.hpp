#pragma once
// Request bodies of the table-service routes (read by the shared readers of
// cuerpos.hpp): opening a table (form), and the order page's JSON posts.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "src/cuerpos.hpp"  // the shared readers, not this file

namespace cuerpos {

struct AbrirForm {
  std::string mesero_id;  // as typed; empty for no waiter
  static constexpr std::string_view registro = "AbrirForm";
  static std::span<const Campo<AbrirForm>> campos();
};

struct ItemReq {
  std::int64_t servicio_id = 0;
  std::int64_t delta = 1;
  static constexpr std::string_view registro = "ItemReq";
  static std::span<const Campo<ItemReq>> campos();
};

struct CobroReq {
  std::string canal;
  std::string telefono;
  std::int64_t propina_pct = 0;
  static constexpr std::string_view registro = "CobroReq";
  static std::span<const Campo<CobroReq>> campos();
};

struct DividirReq {
  std::int64_t partes = 0;
  std::int64_t propina_pct = 0;
  static constexpr std::string_view registro = "DividirReq";
  static std::span<const Campo<DividirReq>> campos();
};

}  // namespace cuerpos
