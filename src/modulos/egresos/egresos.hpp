#pragma once
// Outgoing payments: programmed payments to staff, suppliers and services,
// fortnightly payroll, paid marking with the SPEI tracking key and the
// dispersion file a business uploads to its own online banking. The system
// never moves money: the bank makes the transfers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "modulos/modulo.hpp"

namespace modulos::egresos {

const Descriptor& descriptor();

// One row of egresos as the module reads it.
struct Egreso {
  std::int64_t id = 0;
  std::string tipo;  // nomina, servicio_externo, transferencia, proveedor
  std::string beneficiario;
  std::string clabe;  // 18 digits, or "" while missing
  std::string concepto;
  std::int64_t monto_c = 0;
  std::string fecha;   // YYYY-MM-DD
  std::string estado;  // programado, pagado
  std::string referencia;
  std::optional<std::int64_t> personal_id;
};

// Eighteen ASCII digits whose last is the check digit of the first seventeen
// (weights 3, 7, 1). No trimming: callers drop separators first.
bool clabe_valida(std::string_view clabe);

// Only the ASCII digits of typed text, in order.
std::string solo_digitos(std::string_view texto);

// The label of a kind for a business kind ("Nómina docente" for a school...).
std::string_view nombre_tipo(std::string_view giro, std::string_view tipo);

// The bank named by the first three characters; "Banco" when unknown.
std::string_view nombre_banco(std::string_view clabe);

// Folds to printable ASCII for a bank layout (accents dropped, other
// characters become blanks), collapses blanks and keeps 40 characters.
std::string texto_ascii(std::string_view texto);

// RFC 4180 quoting: only fields with a comma, a double quote, CR or LF.
std::string campo_csv(std::string_view campo);

// The dispersion file of these rows, in the order given: the header line and
// one line per row, each ending with CR LF. Cells starting with = + - @ are
// written as they are: the bank's layout must not change under the user.
std::string layout_texto(std::span<const Egreso> filas);

// The last day of a month "AAAA-MM" as "AAAA-MM-DD"; nothing for a month
// outside the calendar.
std::optional<std::string> ultimo_dia(std::string_view mes);

}  // namespace modulos::egresos
