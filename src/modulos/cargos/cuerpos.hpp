#pragma once
// The request records of the receivables pages: read by the readers of
// cuerpos.hpp before the handlers run (absent fields empty, unknown keys
// ignored, a repeated key refused).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <cuerpos.hpp>  // the core readers; brackets, since this file has the same name

namespace cuerpos {

// JSON body of charging one receivable.
struct CobroCargo {
  std::string canal;  // required: "qr", "pn" or "link"
  std::string telefono;
  static constexpr std::string_view registro = "CobroCargo";
  static std::span<const Campo<CobroCargo>> campos();
};

// JSON body of the bulk sending: the receivables to notify, and the test phone
// of a business in demo mode.
struct Masivo {
  std::vector<std::int64_t> ids;
  std::string telefono;
  static constexpr std::string_view registro = "Masivo";
  static std::span<const Campo<Masivo>> campos();
};

// Form of period generation and of the late fee.
struct PeriodoForm {
  std::string periodo;
  static constexpr std::string_view registro = "PeriodoForm";
  static std::span<const Campo<PeriodoForm>> campos();
};

// Form of a single receivable, every field as typed.
struct CargoForm {
  std::string cliente_id, concepto, monto, vence;
  static constexpr std::string_view registro = "CargoForm";
  static std::span<const Campo<CargoForm>> campos();
};

// Query of the receivables page.
struct ConsultaCargos {
  std::string periodo, estado, hecho, n;
  static constexpr std::string_view registro = "ConsultaCargos";
  static std::span<const Campo<ConsultaCargos>> campos();
};

}  // namespace cuerpos
