/*
 * Checks the Decimal type from text to text: a value is parsed, worked on, and compared through
 * texto(), so an expected string fixes the number of decimals as well as the amount. The tables
 * cover parsing, arithmetic, rounding modes, integer conversion and comparison, with most rows
 * placed at a limit of the type or on an exact tie. Named operations such as sumar return an
 * optional that is empty on failure, while the operators throw for the same conditions. The last
 * test chains these operations into a card-fee calculation.
 */
#include "decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Turns a literal into a Decimal for the tests below. An unreadable literal throws with its own
// text, so a typo in a table names itself instead of dereferencing an empty optional.
Decimal d(const char* texto) {
  auto r = Decimal::leer(texto);
  if (!r) throw std::invalid_argument(texto);
  return *r;
}

// Upper edge used across the tables: it parses, while the same number plus 1 is rejected by leer
// and yields no result from sumar.
const char* const maximo = "79228162514264337593543950335";  // 2^96 - 1

TEST(DecimalLeer, TextosValidos) {
  struct Caso {
    const char* entrada;
    const char* texto;
  };
  // Written decimals survive, trailing zeros included, and an exponent moves the point: 1.50e1 has
  // two decimals minus one and gives 15.0, while 1.5e2 would need minus one decimal and is filled
  // out to 150. Zero never prints a sign, and a huge exponent on zero is accepted because the
  // value stays zero.
  const Caso casos[] = {
      {"12", "12"},
      {"12.5", "12.5"},
      {".5", "0.5"},
      {"12.", "12"},
      {"+7", "7"},
      {"-0.05", "-0.05"},
      {"-0", "0"},
      {"0.000", "0.000"},
      {"007.10", "7.10"},
      {"1_000", "1000"},
      {"1__000.0_5", "1000.05"},
      {"1.5e2", "150"},
      {"1.50e1", "15.0"},
      {"5E-3", "0.005"},
      {"1e+3", "1000"},
      {"-2.5e-1", "-0.25"},
      {"0e999999999999", "0"},
      {"1e28", "10000000000000000000000000000"},
      {maximo, maximo},
      // Beyond 28 decimals the rest is rounded half to even.
      {"0.123456789012345678901234567891", "0.1234567890123456789012345679"},
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
      {"0.000000000000000000000000000250001", "0.0000000000000000000000000003"},
      {"5e-29", "0.0000000000000000000000000000"},
      {"6e-29", "0.0000000000000000000000000001"},
      {"1e-400", "0.0000000000000000000000000000"},
      // Decimals that do not fit beside a long integer part are rounded away.
      {"7922816251426433759354395033.56", "7922816251426433759354395034"},
      {"1.0000000000000000000000000001", "1.0000000000000000000000000001"},
  };
  for (const auto& c : casos) {
    auto r = Decimal::leer(c.entrada);
    // Must be an ASSERT, because the next line dereferences r.
    ASSERT_TRUE(r.has_value()) << c.entrada;
    EXPECT_EQ(r->texto(), c.texto) << c.entrada;
  }
}

TEST(DecimalLeer, TextosInvalidos) {
  // Underscores are accepted only after a digit or another underscore, and not in the exponent.
  // Spaces, commas and a second point or exponent fail. The last three are well formed but too
  // large, and excess integer digits are refused, not rounded.
  const char* const casos[] = {"",   ".",     "-",   "+",    "e5",   "1e",    "1e+",  "1.2.3",
                               "abc", " 1",   "1 ",  "1,5",  "_1",   "1._5",  "1e1_0", "--1",
                               "1e2.5", "0x10", "inf", "NaN", "1.5e2e3",
                               "79228162514264337593543950336", "1e29", "100000000000000000000000000000.5"};
  for (const char* c : casos) EXPECT_FALSE(Decimal::leer(c).has_value()) << c;
}

TEST(Decimal, DesdeEntero) {
  EXPECT_EQ(Decimal(5, 2).texto(), "0.05");
  EXPECT_EQ(Decimal(-5, 2).texto(), "-0.05");
  EXPECT_EQ(Decimal(123456, 2).texto(), "1234.56");
  EXPECT_EQ(Decimal(7).texto(), "7");
  // The magnitude of the smallest int64 does not fit in an int64, so this case catches a
  // constructor that simply negates its argument.
  EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::min(), 2).texto(),
            "-92233720368547758.08");
  // Scales above 28 are rounded to 28 half to even. 15 at scale 29 is 1.5 units of the last
  // decimal and becomes 2; at scale 30 it is 0.15 units and becomes 0.
  EXPECT_EQ(Decimal(15, 29).texto(), "0.0000000000000000000000000002");
  EXPECT_EQ(Decimal(15, 30).texto(), "0.0000000000000000000000000000");
  EXPECT_EQ(Decimal().texto(), "0");
}

TEST(Decimal, Aritmetica) {
  struct Caso {
    const char* a;
    char op;
    const char* b;
    const char* resultado;  // nullptr: no result
  };
  // Sums keep the larger scale (1 - 1.00 is 0.00) and products add the scales (1.25 * 0.036 has 2
  // + 3 decimals). When the digits do not fit, decimals are dropped with rounding: 10^27 plus a
  // tiny amount keeps one decimal, since two would need 10^29. Only an integer part that is too
  // large, or a zero divisor, gives no result.
  const Caso casos[] = {
      {"1.5", '+', "2.25", "3.75"},
      {"0.1", '+', "0.2", "0.3"},
      {"-1.5", '+', "0.5", "-1.0"},
      {"1", '-', "1.00", "0.00"},
      {"2.29", '-', "4.58", "-2.29"},
      {"-3", '-', "-5", "2"},
      {maximo, '+', "1", nullptr},
      {maximo, '+', "0.4", maximo},
      {maximo, '-', "-1", nullptr},
      {"1000000000000000000000000000", '+', "0.0000000000000000000000000001",
       "1000000000000000000000000000.0"},
      {"1.25", '*', "0.036", "0.04500"},
      {"500.00", '*', "0.036", "18.00000"},
      {"-2", '*', "0.5", "-1.0"},
      {"-2", '*', "0", "0"},
      {maximo, '*', "10", nullptr},
      {"0.000000000001", '*', "0.0000000000000001", "0.0000000000000000000000000001"},
      {"0.00000000000005", '*', "0.000000000000001", "0.0000000000000000000000000000"},
      {"24.36", '/', "500.00", "0.04872"},
      {"10", '/', "4", "2.5"},
      {"1.00", '/', "1", "1.00"},
      {"-7", '/', "2", "-3.5"},
      {"1", '/', "3", "0.3333333333333333333333333333"},
      {"2", '/', "3", "0.6666666666666666666666666667"},
      {"20000000000", '/', "3", "6666666666.6666666666666666667"},
      {maximo, '/', "3", "26409387504754779197847983445"},
      {maximo, '/', "0.5", nullptr},
      {"0", '/', "7", "0"},
      {"1", '/', "0", nullptr},
  };
  for (const auto& c : casos) {
    Decimal a = d(c.a), b = d(c.b);
    std::optional<Decimal> r;
    switch (c.op) {
      case '+': r = a.sumar(b); break;
      case '-': r = a.restar(b); break;
      case '*': r = a.multiplicar(b); break;
      case '/': r = a.dividir(b); break;
    }
    std::string caso = std::string(c.a) + " " + c.op + " " + c.b;
    if (c.resultado == nullptr) {
      EXPECT_FALSE(r.has_value()) << caso;
    } else {
      ASSERT_TRUE(r.has_value()) << caso;
      EXPECT_EQ(r->texto(), c.resultado) << caso;
    }
  }
}

// Operators follow the usual precedence: 1.5 + 2 - 0.25 is 3.25. Overflow and division by zero
// throw different exception types, and 0.00 counts as zero despite its scale.
TEST(Decimal, OperadoresLanzanAlDesbordar) {
  EXPECT_EQ((d("1.5") + d("1") * d("2") - d("0.5") / d("2")).texto(), "3.25");
  EXPECT_EQ((-d("1.5")).texto(), "-1.5");
  EXPECT_EQ((-d("0")).texto(), "0");
  EXPECT_THROW(d(maximo) + d("1"), std::overflow_error);
  EXPECT_THROW(d(maximo) * d("2"), std::overflow_error);
  EXPECT_THROW(d("1") / d("0.00"), std::domain_error);
}

TEST(Decimal, Redondear) {
  struct Caso {
    const char* valor;
    std::uint32_t decimales;
    Redondeo modo;
    const char* texto;
  };
  const auto par = Redondeo::MitadPar, lejos = Redondeo::MitadLejosDeCero,
             cero = Redondeo::HaciaCero;
  // Ties separate the modes: 0.125 gives 0.12 to even and 0.13 away from zero, but 0.1251 is past
  // the half and goes up in both. Rounding happens in one step, so 3.044999 gives 3.04; going
  // digit by digit would reach 3.05. A value with fewer decimals than asked is not padded, as 1.5
  // at three decimals shows.
  const Caso casos[] = {
      {"0.125", 2, par, "0.12"},     {"0.135", 2, par, "0.14"},
      {"0.125", 2, lejos, "0.13"},   {"-0.125", 2, lejos, "-0.13"},
      {"-0.125", 2, par, "-0.12"},   {"0.1251", 2, par, "0.13"},
      {"3.045", 2, lejos, "3.05"},   {"3.044999", 2, lejos, "3.04"},
      {"1.999", 2, cero, "1.99"},    {"-1.999", 0, cero, "-1"},
      {"2.5", 0, par, "2"},          {"3.5", 0, par, "4"},
      {"2.5", 0, lejos, "3"},        {"1.5", 3, par, "1.5"},
      {"-0.004", 2, par, "0.00"},    {"9.995", 2, lejos, "10.00"},
      {maximo, 0, par, maximo},      {"7922816251426433759354395033.5", 0, par, "7922816251426433759354395034"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(d(c.valor).redondear(c.decimales, c.modo).texto(), c.texto)
        << c.valor << " a " << c.decimales;
  }
  // Truncation goes toward zero, so this is not a floor, which would give -2.
  EXPECT_EQ(d("-1.7").truncado().texto(), "-1");
}

TEST(Decimal, ConEscalaYNormalizado) {
  // Unlike redondear, con_escala pads with zeros to reach the exact scale. That can fail: the
  // maximum has no room for one more digit, and 29 decimals exceed the limit of 28.
  EXPECT_EQ(d("1234.5").con_escala(2, Redondeo::MitadPar)->texto(), "1234.50");
  EXPECT_EQ(d("3").con_escala(2, Redondeo::MitadPar)->texto(), "3.00");
  EXPECT_EQ(d("1.005").con_escala(2, Redondeo::MitadPar)->texto(), "1.00");
  EXPECT_EQ(d("1.005").con_escala(2, Redondeo::MitadLejosDeCero)->texto(), "1.01");
  EXPECT_FALSE(d(maximo).con_escala(1, Redondeo::MitadPar).has_value());
  EXPECT_FALSE(d("1").con_escala(29, Redondeo::MitadPar).has_value());

  EXPECT_EQ(d("3.600").normalizado().texto(), "3.6");
  EXPECT_EQ(d("3.00").normalizado().texto(), "3");
  EXPECT_EQ(d("0.000").normalizado().texto(), "0");
  // Only zeros after the point are removed; those of an integer stay.
  EXPECT_EQ(d("100").normalizado().texto(), "100");
  EXPECT_EQ(d("-0.50").normalizado().texto(), "-0.5");
}

TEST(Decimal, Enteros) {
  const auto par = Redondeo::MitadPar;
  // The amount is scaled by 100 and then rounded: 1.005 becomes 100.5 and goes to the even 100,
  // while 1.015 becomes 101.5 and goes to 102.
  EXPECT_EQ(d("1.005").a_centavos(par), 100);
  EXPECT_EQ(d("1.015").a_centavos(par), 102);
  EXPECT_EQ(d("1.015").a_centavos(Redondeo::HaciaCero), 101);
  EXPECT_EQ(d("-0.05").a_centavos(par), -5);
  EXPECT_EQ(d("24.36").a_centavos(par), 2436);
  EXPECT_EQ(d("7").a_centavos(par), 700);
  EXPECT_EQ(d("92233720368547758.07").a_centavos(par), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(d("92233720368547758.08").a_centavos(par).has_value());
  // The negative side reaches one cent further than the positive one, as in int64 itself.
  EXPECT_EQ(d("-92233720368547758.08").a_centavos(par), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(d("-92233720368547758.09").a_centavos(par).has_value());
  EXPECT_FALSE(d(maximo).a_centavos(par).has_value());

  EXPECT_EQ(d("2.5").a_entero(par), 2);
  EXPECT_EQ(d("-2.5").a_entero(Redondeo::MitadLejosDeCero), -3);
  EXPECT_FALSE(d("9223372036854775808").a_entero(par).has_value());
  EXPECT_EQ(d("18446744073709551615").a_natural(par), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(d("18446744073709551616").a_natural(par).has_value());
  EXPECT_FALSE(d("-1").a_natural(par).has_value());
  // Rounding comes before the sign check, so -0.4 becomes 0 and is accepted.
  EXPECT_EQ(d("-0.4").a_natural(par), 0u);
}

TEST(Decimal, ComparaPorValor) {
  EXPECT_EQ(d("1.5"), d("1.50"));
  EXPECT_EQ(d("0"), d("-0.000"));
  EXPECT_LT(d("-2"), d("-1"));
  EXPECT_LT(d("-1"), d("0"));
  EXPECT_LT(d("0.1"), d("0.10001"));
  // Both numbers have the same digits and differ only in scale. Bringing them to a common scale
  // needs ten times the maximum, so a comparison limited to 96 bits would fail here.
  EXPECT_GT(d(maximo), d("7922816251426433759354395033.5"));
  EXPECT_NE(d("1"), d("-1"));
}

// The card-fee breakdown the dashboard builds on this type: commission and
// VAT rounded half away from zero, the effective percentage half to even.
TEST(Decimal, DesgloseDeComisionConTarifaDeTarjeta) {
  struct Caso {
    const char* monto;
    const char* comision;
    const char* iva;
    const char* total;
    const char* neto;
    const char* porcentaje;
  };
  // For 1.25 the commission is 0.045 + 3.00 = 3.045, rounded to 3.05; VAT is 0.488, rounded to
  // 0.49; the total 3.54 exceeds the amount, so the net is -2.29 and the percentage 283.20.
  const Caso casos[] = {
      {"500.00", "21.00", "3.36", "24.36", "475.64", "4.87"},
      {"100.00", "6.60", "1.06", "7.66", "92.34", "7.66"},
      {"1.25", "3.05", "0.49", "3.54", "-2.29", "283.20"},
      {"999.99", "39.00", "6.24", "45.24", "954.75", "4.52"},
      {"0.00", "3.00", "0.48", "3.48", "-3.48", "0"},
  };
  const Decimal porcentaje = d("0.036"), fijo = d("3.00"), tasa_iva = d("0.16");
  const auto lejos = Redondeo::MitadLejosDeCero;
  for (const auto& c : casos) {
    Decimal monto = d(c.monto);
    Decimal comision = (monto * porcentaje + fijo).redondear(2, lejos);
    // VAT is taken on the commission already rounded to two decimals, so the printed figures agree
    // with each other.
    Decimal iva = (comision * tasa_iva).redondear(2, lejos);
    Decimal total = comision + iva;
    Decimal neto = (monto - total).redondear(2, lejos);
    // A zero amount would make the division throw. The default Decimal has no decimals, which is
    // why that row expects "0" and not "0.00".
    Decimal efectivo =
        monto.es_cero() ? Decimal() : (total / monto * Decimal(100)).redondear(2, Redondeo::MitadPar);
    EXPECT_EQ(comision.texto(), c.comision) << c.monto;
    EXPECT_EQ(iva.texto(), c.iva) << c.monto;
    EXPECT_EQ(total.texto(), c.total) << c.monto;
    EXPECT_EQ(neto.texto(), c.neto) << c.monto;
    EXPECT_EQ(efectivo.texto(), c.porcentaje) << c.monto;
  }
  EXPECT_EQ((porcentaje * Decimal(100)).normalizado().texto(), "3.6");
  EXPECT_EQ(fijo.normalizado().texto(), "3");
}

}  // namespace
