#pragma once
// The rows of the receivables page.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include <filas.hpp>  // the core's Lector; brackets, since this file has the same name

namespace filas {

// One line of the receivables page: a receivable joined with its client and
// its linked charge. `cobro_canal` and `cobro_estado` are absent when the row
// has no linked charge or the charge does not exist.
struct FilaCargo {
  std::int64_t id = 0;
  std::int64_t cliente_id = 0;
  std::string cliente;
  std::string tutor;
  std::string grupo;
  std::int64_t beca_pct = 0;
  std::int64_t tiene_tel = 0;
  std::string concepto;
  std::string periodo;
  std::int64_t monto_c = 0;
  std::int64_t recargo_c = 0;
  std::string vence;
  std::string estado;
  std::optional<std::string> cobro_id;
  std::optional<std::string> cobro_canal;
  std::optional<std::string> cobro_estado;
  std::int64_t vencido = 0;

  static Resultado<FilaCargo, std::string> leer(const SQLite::Statement& fila);
  // The 17 fields by name, in order; absent ones as null.
  nlohmann::ordered_json escribir() const;
};

}  // namespace filas
