#pragma once
// The agenda's request records: its query string, the booking form and the
// charge body. Read with the shared readers of cuerpos.hpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/cuerpos.hpp"  // the shared readers (this folder has its own cuerpos.hpp)

namespace cuerpos {

// JSON body of an appointment's charge; `monto_c` absent charges the whole amount.
struct CobroCita {
  std::string canal;
  std::string telefono;
  std::optional<std::int64_t> monto_c;
  bool nuevo = false;
  static constexpr std::string_view registro = "CobroCita";
  static std::span<const Campo<CobroCita>> campos();
};

// The booking form; every value is text, read by the booking itself.
struct NuevaCita {
  std::string cliente_id, servicio_id, personal_id, fecha, hora, sala, notas;
  static constexpr std::string_view registro = "NuevaCita";
  static std::span<const Campo<NuevaCita>> campos();
};

// The agenda's query: the day shown and the view the request came from.
struct AgendaQ {
  std::string dia, vista;
  static constexpr std::string_view registro = "AgendaQ";
  static std::span<const Campo<AgendaQ>> campos();
};

}  // namespace cuerpos
