/*
 * Rounds a decimal amount to cents and formats it using integers only, so no binary fraction can
 * shift a cent. Formatting starts from the rounded cents, and the caller of the rounding step
 * picks how ties go. The work is done on an unsigned 128-bit magnitude, and the sign is put back
 * last.
 */
#include "facturacion/src/pdf/invoice/monto.hpp"

#include <algorithm>

namespace facturacion::pdf::invoice {
namespace {

using u128 = unsigned __int128;

// 10^n, or nothing when it does not fit 128 bits.
bool potencia_10(std::uint32_t n, u128& salida) {
  // 10^38 is the largest power of ten that fits in 128 bits.
  if (n > 38) return false;
  salida = 1;
  for (std::uint32_t i = 0; i < n; ++i) salida *= 10;
  return true;
}

std::string digitos(u128 v) {
  std::string s;
  do {
    s += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  std::reverse(s.begin(), s.end());
  return s;
}

}  // namespace

__int128 a_centavos(Monto monto, bool mitad_par) {
  const bool negativo = monto.mantisa < 0;
  // The magnitude as unsigned, so the smallest int64 has one too.
  const u128 magnitud = negativo ? u128(0) - u128(static_cast<__int128>(monto.mantisa))
                                 : u128(static_cast<__int128>(monto.mantisa));
  u128 centavos;
  if (monto.escala <= 2) {
    centavos = magnitud * (monto.escala == 2 ? 1 : monto.escala == 1 ? 10 : 100);
  } else {
    u128 divisor;
    if (!potencia_10(monto.escala - 2, divisor)) return 0;  // far below half a cent
    centavos = magnitud / divisor;
    const u128 resto = magnitud % divisor;
    const u128 doble = resto * 2;  // resto < divisor <= 10^38, so this fits
    // 12.345 has divisor 10, quotient 1234 and remainder 5, an exact tie: to even it stays 1234,
    // away from zero it becomes 1235.
    if (doble > divisor || (doble == divisor && (!mitad_par || centavos % 2 == 1))) ++centavos;
  }
  const auto con_signo = static_cast<__int128>(centavos);
  return negativo ? -con_signo : con_signo;
}

std::string formato_monto(Monto monto) {
  const __int128 centavos = a_centavos(monto, true);
  const u128 magnitud = centavos < 0 ? u128(-centavos) : u128(centavos);
  const std::string entero = digitos(magnitud / 100);
  std::string agrupado;
  for (std::size_t i = 0; i < entero.size(); ++i) {
    // A comma goes wherever a multiple of three digits remains: in "1234567", before index 1 and
    // index 4.
    if (i > 0 && (entero.size() - i) % 3 == 0) agrupado += ',';
    agrupado += entero[i];
  }
  const auto decimales = static_cast<int>(magnitud % 100);
  // The sign comes from the rounded value, so -0.001 prints "0.00" with no minus.
  std::string salida = centavos < 0 ? "-" : "";
  salida += agrupado;
  salida += '.';
  salida += static_cast<char>('0' + decimales / 10);
  salida += static_cast<char>('0' + decimales % 10);
  return salida;
}

std::string pesos(Monto monto) { return "$" + formato_monto(monto); }

}  // namespace facturacion::pdf::invoice
