#include "comisiones.hpp"

#include <limits>

namespace comisiones {
namespace {

// Exactly two decimals, so that 3 prints as 3.00 and sums keep their cents.
Decimal a_dos(const Decimal& valor, Redondeo modo) {
  if (auto r = valor.con_escala(2, modo)) return *r;
  return valor.redondear(2, modo);
}

struct ComisionEIva {
  Decimal comision, iva;
};

// The fee's two parts; ahorro_tarjeta needs only these, and skipping the
// percentage (a division) keeps the dashboard's sum over a month cheap.
ComisionEIva comision_e_iva(const Tarifa& tarifa, const Decimal& monto) {
  Decimal comision = a_dos(monto * tarifa.porcentaje + tarifa.fijo, Redondeo::MitadLejosDeCero);
  Decimal iva = a_dos(comision * tarifa.iva, Redondeo::MitadLejosDeCero);
  return {comision, iva};
}

}  // namespace

Tarifa Tarifa::tarjeta() { return {Decimal(36, 3), Decimal(300, 2), Decimal(16, 2)}; }

DesgloseComision calcular(const Tarifa& tarifa, const Decimal& monto) {
  DesgloseComision d;
  d.monto = monto;
  auto [comision, iva] = comision_e_iva(tarifa, monto);
  d.comision = comision;
  d.iva = iva;
  d.total = d.comision + d.iva;
  d.neto = a_dos(monto - d.total, Redondeo::MitadLejosDeCero);
  d.porcentaje = monto.es_cero() ? Decimal(0, 2) : a_dos(d.total / monto * Decimal(100), Redondeo::MitadPar);
  return d;
}

DesgloseComision calcular_tarjeta(const Decimal& monto) { return calcular(Tarifa::tarjeta(), monto); }

std::int64_t a_centavos(const Decimal& pesos) { return pesos.a_centavos(Redondeo::MitadPar).value_or(0); }

std::int64_t ahorro_tarjeta(std::span<const std::int64_t> montos_c) {
  const Tarifa tarifa = Tarifa::tarjeta();
  std::int64_t suma = 0;
  for (std::int64_t c : montos_c) {
    auto [comision, iva] = comision_e_iva(tarifa, Decimal(c, 2));
    const std::int64_t total = a_centavos(comision + iva);
    // A sum beyond 64 bits stays at the limit instead of wrapping.
    if (__builtin_add_overflow(suma, total, &suma))
      return total < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return suma;
}

}  // namespace comisiones
