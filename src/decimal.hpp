#pragma once
// Exact decimal numbers for money arithmetic: a 96-bit unsigned mantissa, a
// sign and a scale from 0 to 28 (value = ±mantissa / 10^scale). No floating
// point anywhere. Results that need more than 96 bits or 28 decimals are
// rounded half to even, as the classic 96-bit decimal does.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class Redondeo {
  MitadPar,         // a half goes to the even neighbour (0.125 -> 0.12)
  MitadLejosDeCero, // a half goes away from zero (0.125 -> 0.13, -0.125 -> -0.13)
  HaciaCero,        // the extra digits are dropped
};

class Decimal {
 public:
  static constexpr std::uint32_t escala_maxima = 28;

  // Zero, scale 0.
  Decimal() = default;
  // mantisa / 10^escala; a scale above 28 is rounded half to even to 28 decimals.
  explicit Decimal(std::int64_t mantisa, std::uint32_t escala = 0);

  // Plain or scientific notation: an optional sign, digits with an optional
  // point (12, 12.5, .5, 12.), an "_" right after a digit skipped (1_000), and
  // an optional exponent "e"/"E" with optional sign (1.5e2, 5E-3). Nothing for
  // any other text or a value too large for the mantissa. Decimals beyond 28
  // places (or beyond what fits beside the integer part) are rounded half to even.
  static std::optional<Decimal> leer(std::string_view texto);

  std::uint32_t escala() const { return escala_; }
  bool es_cero() const { return bajo_ == 0 && alto_ == 0; }
  bool es_negativo() const { return negativo_; }

  // Checked arithmetic: nothing on overflow of the mantissa (or division by zero).
  // Sums keep the larger scale, products add the scales; a quotient carries as
  // many decimals as fit (up to 28) and is exact when the division is.
  std::optional<Decimal> sumar(const Decimal& otro) const;
  std::optional<Decimal> restar(const Decimal& otro) const;
  std::optional<Decimal> multiplicar(const Decimal& otro) const;
  std::optional<Decimal> dividir(const Decimal& otro) const;

  // The same, for amounts known to be far from the limits: overflow throws
  // std::overflow_error and division by zero std::domain_error.
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  friend Decimal operator/(const Decimal& a, const Decimal& b);
  Decimal operator-() const;

  Decimal abs() const;
  // To at most `decimales` places (a smaller scale is kept as it is).
  Decimal redondear(std::uint32_t decimales, Redondeo modo) const;
  // To exactly `escala` places, adding zeros or rounding; nothing when the
  // scale is above 28 or the zeros do not fit in the mantissa.
  std::optional<Decimal> con_escala(std::uint32_t escala, Redondeo modo) const;
  // Integer part (toward zero), keeping no decimals.
  Decimal truncado() const { return redondear(0, Redondeo::HaciaCero); }
  // Without trailing zeros after the point (3.600 -> 3.6, 3.00 -> 3).
  Decimal normalizado() const;

  // Rounded to a whole number; nothing when it does not fit the target type
  // (a negative value never fits a_natural).
  std::optional<std::int64_t> a_entero(Redondeo modo) const;
  std::optional<std::uint64_t> a_natural(Redondeo modo) const;
  // value × 100 rounded to a whole number of cents; nothing when it does not fit.
  std::optional<std::int64_t> a_centavos(Redondeo modo) const;

  // Every digit of the scale, "-" when negative: "0.05", "-1234.50", "7".
  std::string texto() const;

  // By value: 1.5 == 1.50.
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  std::uint64_t bajo_ = 0;   // low 64 bits of the mantissa
  std::uint32_t alto_ = 0;   // high 32 bits of the mantissa
  std::uint32_t escala_ = 0;
  bool negativo_ = false;    // never set for zero

  friend struct DecimalAcceso;
};
