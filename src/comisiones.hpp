#pragma once
// What a card terminal would charge for a payment that came in by CoDi (which
// costs the business nothing): the processor's commission, its VAT, the total
// fee, the net amount and the effective percentage. Exact decimal arithmetic
// only; pure functions, safe from any thread.
#include <cstdint>
#include <span>

#include "decimal.hpp"

namespace comisiones {

// A card tariff.
struct Tarifa {
  Decimal porcentaje;  // fraction of the amount: 0.036 is 3.6 %
  Decimal fijo;        // pesos added per payment
  Decimal iva;         // VAT rate on the commission: 0.16 is 16 %

  // The built-in card tariff: 3.6 % + $3.00, VAT 16 %.
  static Tarifa tarjeta();
};

// The breakdown of one amount, every value but `monto` with two decimals.
struct DesgloseComision {
  Decimal monto;       // pesos, as given
  Decimal comision;    // before VAT
  Decimal iva;         // VAT on the commission
  Decimal total;       // comision + iva
  Decimal neto;        // monto - total; negative when the fee exceeds the amount
  Decimal porcentaje;  // total as a percentage of monto; 0 when monto is 0
};

// Commission and VAT are rounded half away from zero, the percentage half to
// even. Amounts are money: a value so large that the arithmetic overflows the
// decimal type throws std::overflow_error.
DesgloseComision calcular(const Tarifa& tarifa, const Decimal& monto);
DesgloseComision calcular_tarjeta(const Decimal& monto);

// Pesos to whole cents, half to even; 0 when it does not fit 64 bits.
std::int64_t a_centavos(const Decimal& pesos);

// The total card fee, in cents, of every amount of the list (each in cents);
// 0 for an empty list.
std::int64_t ahorro_tarjeta(std::span<const std::int64_t> montos_c);

}  // namespace comisiones
