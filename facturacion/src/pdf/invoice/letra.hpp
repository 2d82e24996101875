#pragma once
// The amount in words that a receipt states beside the figures, in upper-case
// Spanish: "MIL DOSCIENTOS TREINTA Y CUATRO PESOS 56/100 M.N.".
#include <cstdint>
#include <string>
#include <string_view>

#include "facturacion/src/pdf/invoice/monto.hpp"

namespace facturacion::pdf::invoice {

// The words of |monto| rounded to cents (half away from zero), the currency
// name for MXN, USD, EUR, CAD, GBP and JPY (code trimmed, ASCII letters
// upper-cased) and the cents as "NN/100"; any other code is written as given.
std::string importe_con_letra(Monto monto, std::string_view codigo);

// The words of a whole number: 0 "CERO", 21 "VEINTIÚN", 1,000,000 "UN MILLÓN".
std::string palabras(std::uint64_t n);

// The words of a group from 1 to 999 (100 "CIEN", 101 "CIENTO UN").
std::string palabras_999(unsigned n);

}  // namespace facturacion::pdf::invoice
