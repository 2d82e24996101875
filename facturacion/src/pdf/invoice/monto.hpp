#pragma once
// The exact amount a receipt states. Receipts are issued for integer cents,
// so a 64-bit mantissa with a decimal scale covers them exactly; the library
// keeps its own small type so that it depends on nothing of the program.
#include <cstdint>
#include <string>

namespace facturacion::pdf::invoice {

// mantisa / 10^escala, exactly.
struct Monto {
  std::int64_t mantisa = 0;
  std::uint32_t escala = 0;

  static constexpr Monto de_centavos(std::int64_t centavos) { return {centavos, 2}; }
};

// The amount in whole cents, rounding a half to the even neighbour
// (mitad_par) or away from zero. Wider than 64 bits, so it never overflows.
__int128 a_centavos(Monto monto, bool mitad_par);

// "1,234,567.50", "-0.05": rounded to cents (half to even), thousands
// separated by commas, two decimals, a leading "-" when negative.
std::string formato_monto(Monto monto);
// "$" followed by formato_monto: "$-5.00".
std::string pesos(Monto monto);

}  // namespace facturacion::pdf::invoice
