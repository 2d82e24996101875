#include "comisiones.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

Decimal d(const char* texto) { return *Decimal::leer(texto); }

TEST(Comisiones, TablaDeLaTarifaDeTarjeta) {
  struct Caso {
    const char *monto, *comision, *iva, *total, *neto, *porcentaje;
    std::int64_t total_c;
  } casos[] = {
      {"500.00", "21.00", "3.36", "24.36", "475.64", "4.87", 2436},
      {"100.00", "6.60", "1.06", "7.66", "92.34", "7.66", 766},
      // 1.25 × 0.036 + 3.00 is exactly 3.045: the half goes away from zero.
      {"1.25", "3.05", "0.49", "3.54", "-2.29", "283.20", 354},
      {"999.99", "39.00", "6.24", "45.24", "954.75", "4.52", 4524},
      {"0", "3.00", "0.48", "3.48", "-3.48", "0.00", 348},
      {"0.00", "3.00", "0.48", "3.48", "-3.48", "0.00", 348},
  };
  for (const auto& c : casos) {
    auto r = comisiones::calcular_tarjeta(d(c.monto));
    EXPECT_EQ(r.monto.texto(), c.monto);
    EXPECT_EQ(r.comision.texto(), c.comision) << c.monto;
    EXPECT_EQ(r.iva.texto(), c.iva) << c.monto;
    EXPECT_EQ(r.total.texto(), c.total) << c.monto;
    EXPECT_EQ(r.neto.texto(), c.neto) << c.monto;
    EXPECT_EQ(r.porcentaje.texto(), c.porcentaje) << c.monto;
    EXPECT_EQ(comisiones::a_centavos(r.total), c.total_c) << c.monto;
  }
}

TEST(Comisiones, ModosDeRedondeoDistintosParaComisionYPorcentaje) {
  // Commission 0.125 + 0 rounds away from zero to 0.13; VAT 0 keeps it.
  comisiones::Tarifa sin_fijo{d("0.125"), d("0"), d("0")};
  auto r = comisiones::calcular(sin_fijo, d("1"));
  EXPECT_EQ(r.comision.texto(), "0.13");
  EXPECT_EQ(r.total.texto(), "0.13");
  // A negative half goes away from zero too.
  EXPECT_EQ(comisiones::calcular(sin_fijo, d("-1")).comision.texto(), "-0.13");

  // total ÷ monto × 100 = 0.125 exactly: half to even gives 0.12, not 0.13.
  comisiones::Tarifa fijo{d("0"), d("0.01"), d("0")};
  EXPECT_EQ(comisiones::calcular(fijo, d("8")).porcentaje.texto(), "0.12");
}

TEST(Comisiones, ACentavosRedondeaAlParYDaCeroSiNoCabe) {
  EXPECT_EQ(comisiones::a_centavos(d("12.345")), 1234);
  EXPECT_EQ(comisiones::a_centavos(d("12.355")), 1236);
  EXPECT_EQ(comisiones::a_centavos(d("-0.005")), 0);
  EXPECT_EQ(comisiones::a_centavos(d("-1.25")), -125);
  EXPECT_EQ(comisiones::a_centavos(d("100000000000000000000")), 0);
}

TEST(Comisiones, AhorroDeTarjeta) {
  EXPECT_EQ(comisiones::ahorro_tarjeta({}), 0);
  std::vector<std::int64_t> dos{50000, 10000};
  EXPECT_EQ(comisiones::ahorro_tarjeta(dos), 3202);
  // Each payment pays its own fixed fee: two of 1.25 are not one of 2.50.
  std::vector<std::int64_t> chicos{125, 125};
  EXPECT_EQ(comisiones::ahorro_tarjeta(chicos), 708);
  std::vector<std::int64_t> uno{250};
  EXPECT_EQ(comisiones::ahorro_tarjeta(uno), 358);
  // The largest amounts in cents are computed exactly; the sum saturates.
  std::vector<std::int64_t> enormes(30, std::numeric_limits<std::int64_t>::max());
  auto un_total = comisiones::calcular_tarjeta(Decimal(std::numeric_limits<std::int64_t>::max(), 2)).total;
  EXPECT_EQ(un_total.texto(), "3851680162590557.86");
  EXPECT_EQ(comisiones::ahorro_tarjeta(enormes), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
