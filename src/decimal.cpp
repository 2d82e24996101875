/*
 * Implements exact base-10 arithmetic on values held as a sign, a 96-bit integer mantissa and a
 * count of decimals from 0 to 28. An operation widens its operands to 384-bit integers, computes
 * there without loss, and passes the result to `ajustar`, which drops decimals until it fits and
 * rounds once at the end. What is dropped on the way is summed up in a `Cola`, so several dropped
 * digits never cause double rounding. Results that cannot fit come back as an empty optional; the
 * arithmetic operators turn that into exceptions. Zero is always stored without a sign, and the
 * comparisons depend on it.
 */
#include "decimal.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// `__extension__` keeps GCC and Clang from warning in pedantic mode about this non-standard type.
__extension__ typedef unsigned __int128 u128;

// Unsigned integer wide enough for every intermediate value: a 96-bit mantissa
// times 10^56 (the widest step of a division) stays below 2^283.
struct Ancho {
  // Twelve limbs give 384 bits, so the carries that the arithmetic below drops at the top limb are
  // zero for the operands used here.
  static constexpr std::size_t n = 12;
  std::array<std::uint32_t, n> d{};  // little-endian 32-bit limbs

  static Ancho desde(u128 v) {
    Ancho a;
    for (std::size_t i = 0; i < 4; ++i) {
      a.d[i] = static_cast<std::uint32_t>(v);
      v >>= 32;
    }
    return a;
  }

  bool es_cero() const {
    return std::all_of(d.begin(), d.end(), [](std::uint32_t x) { return x == 0; });
  }
  bool es_impar() const { return d[0] & 1u; }
  // True when limbs 3 and up are zero, which is the limit of a stored mantissa.
  bool cabe96() const {
    return std::all_of(d.begin() + 3, d.end(), [](std::uint32_t x) { return x == 0; });
  }
  bool cabe128() const {
    return std::all_of(d.begin() + 4, d.end(), [](std::uint32_t x) { return x == 0; });
  }
  // Reads only the low four limbs; anything above is lost silently, so check `cabe96` or `cabe128`
  // first.
  u128 a_u128() const {
    u128 v = 0;
    for (std::size_t i = 4; i-- > 0;) v = (v << 32) | d[i];
    return v;
  }

  void por_pequeno(std::uint32_t m) {
    std::uint64_t acarreo = 0;
    for (auto& x : d) {
      // Cannot overflow: the largest product plus the largest carry is (2^32 - 1) · 2^32.
      std::uint64_t p = static_cast<std::uint64_t>(x) * m + acarreo;
      x = static_cast<std::uint32_t>(p);
      acarreo = p >> 32;
    }
  }
  // Multiplies by 10^9 as often as possible, since that is the largest power of ten that fits in
  // one limb, then by the rest in one step. For 28 that is three times 10^9 and once 10.
  void por_potencia10(std::uint32_t exponente) {
    while (exponente >= 9) {
      por_pequeno(1000000000u);
      exponente -= 9;
    }
    std::uint32_t f = 1;
    while (exponente-- > 0) f *= 10;
    if (f != 1) por_pequeno(f);
  }
  void mas_uno() {
    for (auto& x : d) {
      // The carry goes on only while a limb wraps round to zero.
      if (++x != 0) break;
    }
  }
  // Divides in place and returns the remainder.
  std::uint32_t entre_pequeno(std::uint32_t divisor) {
    // The remainder stays below the divisor, so each partial quotient fits in 32 bits. The divisor
    // must not be zero.
    std::uint64_t resto = 0;
    for (std::size_t i = n; i-- > 0;) {
      std::uint64_t actual = (resto << 32) | d[i];
      d[i] = static_cast<std::uint32_t>(actual / divisor);
      resto = actual % divisor;
    }
    return static_cast<std::uint32_t>(resto);
  }
  bool bit(std::size_t i) const { return (d[i / 32] >> (i % 32)) & 1u; }
  void desplazar_uno() {
    // Runs from the top down so that each limb takes the high bit of its lower neighbour before
    // that one is shifted.
    for (std::size_t i = n; i-- > 1;) d[i] = (d[i] << 1) | (d[i - 1] >> 31);
    d[0] <<= 1;
  }
};

int comparar(const Ancho& a, const Ancho& b) {
  // The highest limb that differs decides.
  for (std::size_t i = Ancho::n; i-- > 0;) {
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  }
  return 0;
}

Ancho sumar(const Ancho& a, const Ancho& b) {
  Ancho r;
  std::uint64_t acarreo = 0;
  for (std::size_t i = 0; i < Ancho::n; ++i) {
    std::uint64_t s = static_cast<std::uint64_t>(a.d[i]) + b.d[i] + acarreo;
    r.d[i] = static_cast<std::uint32_t>(s);
    acarreo = s >> 32;
  }
  return r;
}

// a - b with a >= b.
Ancho restar(const Ancho& a, const Ancho& b) {
  Ancho r;
  std::int64_t prestamo = 0;
  for (std::size_t i = 0; i < Ancho::n; ++i) {
    std::int64_t s = static_cast<std::int64_t>(a.d[i]) - b.d[i] - prestamo;
    prestamo = s < 0 ? 1 : 0;
    // A negative difference borrows 2^32 from the next limb, which pays for it through `prestamo`.
    r.d[i] = static_cast<std::uint32_t>(s + (prestamo << 32));
  }
  return r;
}

// Schoolbook multiplication that skips partial products beyond the last limb. Two 96-bit mantissas
// need at most 192 bits, so nothing is lost for them.
Ancho multiplicar(const Ancho& a, const Ancho& b) {
  Ancho r;
  for (std::size_t i = 0; i < Ancho::n; ++i) {
    std::uint64_t acarreo = 0;
    for (std::size_t j = 0; i + j < Ancho::n; ++j) {
      // The product plus both additions is at most 2^64 - 1, so it fits exactly.
      std::uint64_t p = static_cast<std::uint64_t>(a.d[i]) * b.d[j] + r.d[i + j] + acarreo;
      r.d[i + j] = static_cast<std::uint32_t>(p);
      acarreo = p >> 32;
    }
  }
  return r;
}

// Long division, bit by bit: plenty fast for operands of a few hundred bits.
std::pair<Ancho, Ancho> dividir(const Ancho& a, const Ancho& divisor) {
  // The remainder is below the divisor before each shift, so one subtraction per bit is enough. 7
  // / 2 brings down the bits 1, 1, 1 and ends with quotient 3 and remainder 1. A zero divisor
  // would break this rule, so the caller excludes it.
  Ancho cociente, resto;
  for (std::size_t i = Ancho::n * 32; i-- > 0;) {
    resto.desplazar_uno();
    if (a.bit(i)) resto.d[0] |= 1u;
    if (comparar(resto, divisor) >= 0) {
      resto = restar(resto, divisor);
      cociente.d[i / 32] |= 1u << (i % 32);
    }
  }
  return {cociente, resto};
}

// What was dropped below the last kept digit, relative to half a unit of it.
enum class Cola { Cero, MenosMitad, Mitad, MasMitad };

// Removes the last digit of `v` and folds it into `cola`, which describes the less significant
// digits dropped before. A 5 is exactly half only if all of those were zero: 1250 loses 0 and 5
// and ends in `Mitad`, while 1251 loses 1 and 5 and ends in `MasMitad`.
void quitar_digito(Ancho& v, Cola& cola) {
  std::uint32_t digito = v.entre_pequeno(10);
  if (digito > 5) {
    cola = Cola::MasMitad;
  } else if (digito == 5) {
    cola = cola == Cola::Cero ? Cola::Mitad : Cola::MasMitad;
  } else if (digito > 0 || cola != Cola::Cero) {
    cola = Cola::MenosMitad;
  }
}

// Decides on the magnitude alone, so rounding up moves a negative value away from zero. With
// `MitadPar`, 2.5 becomes 2 and 3.5 becomes 4.
bool redondea_arriba(const Ancho& v, Cola cola, Redondeo modo) {
  switch (modo) {
    case Redondeo::HaciaCero:
      return false;
    case Redondeo::MitadLejosDeCero:
      return cola == Cola::Mitad || cola == Cola::MasMitad;
    case Redondeo::MitadPar:
      return cola == Cola::MasMitad || (cola == Cola::Mitad && v.es_impar());
  }
  return false;
}

u128 mantisa_de(std::uint64_t bajo, std::uint32_t alto) {
  return (static_cast<u128>(alto) << 64) | bajo;
}

}  // namespace

// The only code that builds a Decimal from its parts.
struct DecimalAcceso {
  static Ancho mantisa(const Decimal& x) { return Ancho::desde(mantisa_de(x.bajo_, x.alto_)); }

  // Brings `v` / 10^escala into range (at most 96 bits and 28 decimals),
  // rounding what is dropped; nothing when the integer part does not fit.
  static std::optional<Decimal> ajustar(Ancho v, std::int64_t escala, Cola cola, Redondeo modo,
                                        bool negativo) {
    for (;;) {
      // Digits go while there are too many decimals or too many bits. Once no decimals are left,
      // the excess is in the integer part and dropping more would change its size, hence the empty
      // result.
      while (escala > static_cast<std::int64_t>(Decimal::escala_maxima) || !v.cabe96()) {
        if (escala <= 0) return std::nullopt;
        quitar_digito(v, cola);
        --escala;
      }
      if (redondea_arriba(v, cola, modo)) {
        // Rounding up can turn 2^96 - 1 into 2^96, which needs a 97th bit. The loop then drops one
        // more digit, starting from a clean `cola` because the earlier tail has already been
        // rounded in. With no decimal left to drop, the result is empty.
        v.mas_uno();
        cola = Cola::Cero;
        if (!v.cabe96()) continue;
      }
      break;
    }
    Decimal r;
    u128 m = v.a_u128();
    r.bajo_ = static_cast<std::uint64_t>(m);
    r.alto_ = static_cast<std::uint32_t>(m >> 64);
    r.escala_ = static_cast<std::uint32_t>(escala);
    // A negative value that rounds to zero loses its sign here.
    r.negativo_ = negativo && !v.es_cero();
    return r;
  }

  // For values already known to fit: the optional is dereferenced unchecked, so `v` must have at
  // most 96 bits and `escala` must be at most 28.
  static Decimal exacto(const Ancho& v, std::uint32_t escala, bool negativo) {
    return *ajustar(v, escala, Cola::Cero, Redondeo::MitadPar, negativo);
  }

  // Adds, or subtracts when `negar_b` is set, after bringing both mantissas to the larger scale.
  // 1.5 + 0.25 becomes 150 + 25 at scale 2, that is 1.75.
  static std::optional<Decimal> sumar(const Decimal& a, bool negar_b, const Decimal& b) {
    std::uint32_t escala = std::max(a.escala_, b.escala_);
    Ancho ma = mantisa(a), mb = mantisa(b);
    ma.por_potencia10(escala - a.escala_);
    mb.por_potencia10(escala - b.escala_);
    // Flipping the sign of a zero `b` would create a negative zero, so zero counts as positive.
    bool neg_a = a.negativo_, neg_b = b.negativo_ != negar_b && !b.es_cero();
    if (neg_a == neg_b) {
      // The `::` is needed because the static member of the same name hides the free function on
      // `Ancho`.
      return ajustar(::sumar(ma, mb), escala, Cola::Cero, Redondeo::MitadPar, neg_a);
    }
    // With opposite signs the smaller magnitude is taken from the larger, as `restar` requires,
    // and the larger one gives the sign.
    if (comparar(ma, mb) >= 0) {
      return ajustar(::restar(ma, mb), escala, Cola::Cero, Redondeo::MitadPar, neg_a);
    }
    return ajustar(::restar(mb, ma), escala, Cola::Cero, Redondeo::MitadPar, neg_b);
  }

  // Mantissas multiply and scales add, up to 56 decimals, which `ajustar` cuts back to 28. 1.5 ×
  // 1.5 is 225 at scale 2, that is 2.25.
  static std::optional<Decimal> multiplicar(const Decimal& a, const Decimal& b) {
    return ajustar(::multiplicar(mantisa(a), mantisa(b)), a.escala_ + b.escala_, Cola::Cero,
                   Redondeo::MitadPar, a.negativo_ != b.negativo_);
  }

  static std::optional<Decimal> dividir(const Decimal& a, const Decimal& b) {
    if (b.es_cero()) return std::nullopt;
    bool negativo = a.negativo_ != b.negativo_;
    // The number of decimals an exact quotient keeps if it can: those of `a` less those of `b`,
    // but not below zero.
    std::int64_t preferida = std::max<std::int64_t>(0, std::int64_t{a.escala_} - b.escala_);
    if (a.es_cero()) return exacto(Ancho{}, static_cast<std::uint32_t>(preferida), false);
    // Quotient at 28 decimals: a·10^(28 - sa + sb) / b.
    Ancho x = mantisa(a);
    // The exponent lies between 0 and 56, because no scale exceeds 28.
    x.por_potencia10(Decimal::escala_maxima - a.escala_ + b.escala_);
    Ancho divisor = mantisa(b);
    auto [q, resto] = ::dividir(x, divisor);
    std::int64_t escala = Decimal::escala_maxima;
    Cola cola = Cola::Cero;
    if (!resto.es_cero()) {
      // Comparing twice the remainder with the divisor places it against one half without
      // fractions. For 1 / 3 the remainder is 1, and 2 < 3 gives `MenosMitad`.
      int c = comparar(::sumar(resto, resto), divisor);
      cola = c < 0 ? Cola::MenosMitad : c == 0 ? Cola::Mitad : Cola::MasMitad;
    } else {
      // An exact quotient carries no zeros beyond the operands' own decimals.
      while (escala > preferida) {
        // Tried on a copy, because the division changes its operand even when the digit turns out
        // not to be zero. 1 / 4 strips down to 0.25, while 6.0 / 2 stops at its preferred scale
        // and gives 3.0.
        Ancho copia = q;
        if (copia.entre_pequeno(10) != 0) break;
        q = copia;
        --escala;
      }
    }
    return ajustar(q, escala, cola, Redondeo::MitadPar, negativo);
  }

  // Never adds decimals: a value that already has `decimales` or fewer comes back unchanged.
  // Otherwise at least one digit goes, which leaves room for rounding up, so the unchecked
  // dereference holds. 2.675 to two decimals gives 268 at scale 2 with `MitadPar`, since 267 is
  // odd.
  static Decimal redondear(const Decimal& x, std::uint32_t decimales, Redondeo modo) {
    if (x.escala_ <= decimales) return x;
    Ancho v = mantisa(x);
    Cola cola = Cola::Cero;
    for (std::uint32_t i = decimales; i < x.escala_; ++i) quitar_digito(v, cola);
    return *ajustar(v, decimales, cola, modo, x.negativo_);
  }

  // Unlike `redondear`, it also pads with zeros, so a result has exactly `escala` decimals.
  static std::optional<Decimal> con_escala(const Decimal& x, std::uint32_t escala, Redondeo modo) {
    if (escala > Decimal::escala_maxima) return std::nullopt;
    if (escala <= x.escala_) return redondear(x, escala, modo);
    Ancho v = mantisa(x);
    v.por_potencia10(escala - x.escala_);
    // Checked before `exacto`, which would otherwise drop the padding again and return fewer
    // decimals than asked for.
    if (!v.cabe96()) return std::nullopt;
    return exacto(v, escala, x.negativo_);
  }

  // Strips trailing zeros after the point only: 1.500 becomes 1.5, 100 stays 100, and any zero
  // ends at scale 0.
  static Decimal normalizado(const Decimal& x) {
    Ancho v = mantisa(x);
    std::uint32_t escala = x.escala_;
    while (escala > 0) {
      Ancho copia = v;
      if (copia.entre_pequeno(10) != 0) break;
      v = copia;
      --escala;
    }
    return exacto(v, escala, x.negativo_);
  }

  // Magnitude of round(x × 10^decimales) and its sign, as a 128-bit integer;
  // nothing when it would not fit (it always fits for decimales <= 2).
  static std::optional<std::pair<u128, bool>> escalado(const Decimal& x, std::uint32_t decimales,
                                                       Redondeo modo) {
    Ancho v = mantisa(x);
    if (x.escala_ >= decimales) {
      Cola cola = Cola::Cero;
      for (std::uint32_t i = decimales; i < x.escala_; ++i) quitar_digito(v, cola);
      // The result may exceed 96 bits here, so this rounds directly instead of going through
      // `ajustar`.
      if (redondea_arriba(v, cola, modo)) v.mas_uno();
    } else {
      v.por_potencia10(decimales - x.escala_);
    }
    if (!v.cabe128()) return std::nullopt;
    return std::pair{v.a_u128(), x.negativo_ && !v.es_cero()};
  }

  static std::optional<std::int64_t> a_int64(const Decimal& x, std::uint32_t decimales,
                                             Redondeo modo) {
    auto e = escalado(x, decimales, modo);
    if (!e) return std::nullopt;
    auto [m, negativo] = *e;
    constexpr u128 maximo = std::numeric_limits<std::int64_t>::max();
    if (!negativo) {
      if (m > maximo) return std::nullopt;
      return static_cast<std::int64_t>(m);
    }
    if (m > maximo + 1) return std::nullopt;
    // The magnitude 2^63 exists only on the negative side; it would not fit in the positive
    // integer that the last line negates.
    if (m == maximo + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(m);
  }

  static std::optional<std::uint64_t> a_uint64(const Decimal& x, Redondeo modo) {
    auto e = escalado(x, 0, modo);
    // Tests the sign after rounding, so -0.4 rounded to the nearest is accepted as 0 while -1 is
    // refused.
    if (!e || e->second || e->first > std::numeric_limits<std::uint64_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(e->first);
  }

  // Keeps trailing zeros, so the scale shows: 1.50 prints as "1.50".
  static std::string texto(const Decimal& x) {
    std::string digitos;
    u128 m = mantisa_de(x.bajo_, x.alto_);
    // Digits come out lowest first, at least one even for zero. They are then padded until one
    // stands before the point: mantissa 5 at scale 3 becomes "5000", is reversed to "0005" and
    // prints as "0.005".
    do {
      digitos.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    while (digitos.size() <= x.escala_) digitos.push_back('0');
    std::reverse(digitos.begin(), digitos.end());
    if (x.escala_ > 0) digitos.insert(digitos.end() - x.escala_, '.');
    if (x.negativo_) digitos.insert(digitos.begin(), '-');
    return digitos;
  }

  // Compares values, not representations: both mantissas are brought to one scale, so 1.5 and 1.50
  // are equal. Deciding by sign first is correct only because zero is never negative.
  static std::strong_ordering comparar_valor(const Decimal& a, const Decimal& b) {
    if (a.negativo_ != b.negativo_) {
      return a.negativo_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    std::uint32_t escala = std::max(a.escala_, b.escala_);
    Ancho ma = mantisa(a), mb = mantisa(b);
    ma.por_potencia10(escala - a.escala_);
    mb.por_potencia10(escala - b.escala_);
    int c = comparar(ma, mb);
    // Among negative values the larger magnitude is the smaller number.
    if (a.negativo_) c = -c;
    return c < 0 ? std::strong_ordering::less
                 : c == 0 ? std::strong_ordering::equal : std::strong_ordering::greater;
  }

  static std::optional<Decimal> leer(std::string_view texto);

  static Decimal negado(const Decimal& x) {
    Decimal r = x;
    r.negativo_ = !x.negativo_ && !x.es_cero();
    return r;
  }
};

// Accepts an optional sign, digits with at most one point, and an optional exponent; whatever is
// left over makes the text invalid. ".5" and "5." are read, "." and "1e" are not.
std::optional<Decimal> DecimalAcceso::leer(std::string_view t) {
  std::size_t i = 0;
  bool negativo = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';

  // Significant digits without leading zeros, and how many stood after the point.
  std::string digitos;
  std::int64_t decimales = 0;
  bool hubo_digito = false, punto = false;
  char anterior = '\0';
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      hubo_digito = true;
      // Leading zeros are not stored but still count as decimals below: "0.05" gives the digits
      // "5" with two decimals.
      if (!digitos.empty() || c != '0') digitos.push_back(c);
      if (punto) ++decimales;
    } else if (c == '_' && ((anterior >= '0' && anterior <= '9') || anterior == '_')) {
      // Digit separator: skipped.
    } else if (c == '.' && !punto) {
      punto = true;
    } else {
      break;
    }
    anterior = c;
  }
  if (!hubo_digito) return std::nullopt;

  std::int64_t exponente = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negativo = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negativo = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    for (; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      // Beyond a million the result is out of range or rounds to zero anyway.
      exponente = std::min<std::int64_t>(exponente * 10 + (t[i] - '0'), 1000000);
    }
    if (exp_negativo) exponente = -exponente;
  }
  if (i != t.size()) return std::nullopt;

  // The exponent moves the point: "1.5e3" has scale 1 - 3 = -2, and "2.5e-3" has scale 1 + 3 = 4.
  std::int64_t escala = decimales - exponente;
  // A zero keeps its written decimals within 0 to 28 and loses its sign, whatever the exponent.
  if (digitos.empty()) {
    return exacto(Ancho{}, static_cast<std::uint32_t>(std::clamp<std::int64_t>(escala, 0, 28)),
                  false);
  }
  if (escala < 0) {
    // Whole number followed by zeros: at most 29 digits can fit in 96 bits.
    if (static_cast<std::int64_t>(digitos.size()) - escala > 29) return std::nullopt;
    Ancho v;
    for (char c : digitos) {
      v.por_pequeno(10);
      v = ::sumar(v, Ancho::desde(static_cast<std::uint32_t>(c - '0')));
    }
    v.por_potencia10(static_cast<std::uint32_t>(-escala));
    // The digit count alone is not enough, since 2^96 is about 7.9 · 10^28 and some 29-digit
    // numbers exceed it.
    if (!v.cabe96()) return std::nullopt;
    return exacto(v, 0, negativo);
  }

  // Beyond 28 decimals the digits are dropped, remembering how they compare
  // with a half; `primero` is the first dropped one, negative when it is one
  // of the zeros standing before the significant digits.
  auto largo = static_cast<std::int64_t>(digitos.size());
  // Digits before the point; negative when zeros follow the point before the first significant
  // digit, as in "0.05", where it is -1.
  std::int64_t enteros = largo - escala;
  if (enteros > 29) return std::nullopt;
  // For "1e-30" this is 28 - 29 = -1: no digit is kept, the tail is below one half, and the result
  // is zero with 28 decimals.
  std::int64_t primero = std::min(largo, enteros + 28);
  Cola cola = Cola::Cero;
  if (primero < largo) {
    char d = primero >= 0 ? digitos[static_cast<std::size_t>(primero)] : '0';
    bool resto_no_cero =
        primero < 0 || std::any_of(digitos.begin() + primero + 1, digitos.end(),
                                   [](char c) { return c != '0'; });
    if (d > '5') {
      cola = Cola::MasMitad;
    } else if (d == '5') {
      cola = resto_no_cero ? Cola::MasMitad : Cola::Mitad;
    } else if (d > '0' || resto_no_cero) {
      cola = Cola::MenosMitad;
    }
    // Leaves exactly 28 decimals. With at most 29 digits before the point, no more than 57 digits
    // remain, which fit easily in an `Ancho`.
    escala -= largo - primero;
    digitos.resize(static_cast<std::size_t>(std::max<std::int64_t>(primero, 0)));
  }
  Ancho v;
  for (char c : digitos) {
    v.por_pequeno(10);
    v = ::sumar(v, Ancho::desde(static_cast<std::uint32_t>(c - '0')));
  }
  return ajustar(v, escala, cola, Redondeo::MitadPar, negativo);
}

// The magnitude is formed in unsigned arithmetic because the smallest `int64_t` has no positive
// counterpart. A scale above 28 is rounded half to even at 28 decimals; 64 bits always fit, so the
// optional is never empty.
Decimal::Decimal(std::int64_t mantisa, std::uint32_t escala) {
  bool negativo = mantisa < 0;
  std::uint64_t magnitud = negativo ? ~static_cast<std::uint64_t>(mantisa) + 1
                                    : static_cast<std::uint64_t>(mantisa);
  *this = *DecimalAcceso::ajustar(Ancho::desde(magnitud), escala, Cola::Cero, Redondeo::MitadPar,
                                  negativo);
}

std::optional<Decimal> Decimal::leer(std::string_view texto) { return DecimalAcceso::leer(texto); }

std::optional<Decimal> Decimal::sumar(const Decimal& otro) const {
  return DecimalAcceso::sumar(*this, false, otro);
}
std::optional<Decimal> Decimal::restar(const Decimal& otro) const {
  return DecimalAcceso::sumar(*this, true, otro);
}
std::optional<Decimal> Decimal::multiplicar(const Decimal& otro) const {
  return DecimalAcceso::multiplicar(*this, otro);
}
std::optional<Decimal> Decimal::dividir(const Decimal& otro) const {
  return DecimalAcceso::dividir(*this, otro);
}

namespace {
// Turns the empty result of the checked methods into an exception for the operators.
Decimal o_desborde(std::optional<Decimal> r) {
  if (!r) throw std::overflow_error("desbordamiento decimal");
  return *r;
}
}  // namespace

Decimal operator+(const Decimal& a, const Decimal& b) { return o_desborde(a.sumar(b)); }
Decimal operator-(const Decimal& a, const Decimal& b) { return o_desborde(a.restar(b)); }
Decimal operator*(const Decimal& a, const Decimal& b) { return o_desborde(a.multiplicar(b)); }
Decimal operator/(const Decimal& a, const Decimal& b) {
  // Tested first because `dividir` returns the same empty optional for a zero divisor and for an
  // overflow.
  if (b.es_cero()) throw std::domain_error("división decimal entre cero");
  return o_desborde(a.dividir(b));
}
Decimal Decimal::operator-() const { return DecimalAcceso::negado(*this); }

Decimal Decimal::abs() const { return negativo_ ? -*this : *this; }

Decimal Decimal::redondear(std::uint32_t decimales, Redondeo modo) const {
  return DecimalAcceso::redondear(*this, decimales, modo);
}
std::optional<Decimal> Decimal::con_escala(std::uint32_t escala, Redondeo modo) const {
  return DecimalAcceso::con_escala(*this, escala, modo);
}
Decimal Decimal::normalizado() const { return DecimalAcceso::normalizado(*this); }

std::optional<std::int64_t> Decimal::a_entero(Redondeo modo) const {
  return DecimalAcceso::a_int64(*this, 0, modo);
}
std::optional<std::uint64_t> Decimal::a_natural(Redondeo modo) const {
  return DecimalAcceso::a_uint64(*this, modo);
}
// Rounds the value times 100: 12.345 gives 1234 with `MitadPar` and 1235 with `MitadLejosDeCero`.
// Empty when it does not fit in 64 bits.
std::optional<std::int64_t> Decimal::a_centavos(Redondeo modo) const {
  return DecimalAcceso::a_int64(*this, 2, modo);
}

std::string Decimal::texto() const { return DecimalAcceso::texto(*this); }

// Equal values can still differ in `texto()`, as 1.0 and 1.00 do; call `normalizado()` first where
// the text serves as a key.
bool operator==(const Decimal& a, const Decimal& b) {
  return DecimalAcceso::comparar_valor(a, b) == std::strong_ordering::equal;
}
std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  return DecimalAcceso::comparar_valor(a, b);
}
