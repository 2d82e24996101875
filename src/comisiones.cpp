#include "comisiones.hpp"

#include <limits>

namespace comisiones {
namespace {

// Exactly two decimals, so that 3 prints as 3.00 and sums keep their cents.
Decimal a_dos(const Decimal& valor, Redondeo modo) {
  if (auto r = valor.con_escala(2, modo)) return *r;
  return valor.redondear(2, modo);
}

}  // namespace

Tarifa Tarifa::tarjeta() { return {Decimal(36, 3), Decimal(300, 2), Decimal(16, 2)}; }

DesgloseComision calcular(const Tarifa& tarifa, const Decimal& monto) {
  DesgloseComision d;
  d.monto = monto;
  d.comision = a_dos(monto * tarifa.porcentaje + tarifa.fijo, Redondeo::MitadLejosDeCero);
  d.iva = a_dos(d.comision * tarifa.iva, Redondeo::MitadLejosDeCero);
  d.total = d.comision + d.iva;
  d.neto = a_dos(monto - d.total, Redondeo::MitadLejosDeCero);
  d.porcentaje = monto.es_cero() ? Decimal(0, 2) : a_dos(d.total / monto * Decimal(100), Redondeo::MitadPar);
  return d;
}

DesgloseComision calcular_tarjeta(const Decimal& monto) { return calcular(Tarifa::tarjeta(), monto); }

std::int64_t a_centavos(const Decimal& pesos) { return pesos.a_centavos(Redondeo::MitadPar).value_or(0); }

std::int64_t ahorro_tarjeta(std::span<const std::int64_t> montos_c) {
  std::int64_t suma = 0;
  for (std::int64_t c : montos_c) {
    const std::int64_t total = a_centavos(calcular_tarjeta(Decimal(c, 2)).total);
    // A sum beyond 64 bits stays at the limit instead of wrapping.
    if (__builtin_add_overflow(suma, total, &suma))
      return total < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return suma;
}

}  // namespace comisiones
