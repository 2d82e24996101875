/*
 * Spells an amount out in Spanish words. The amount is rounded to whole cents, the units go
 * through a number speller that works in groups of three digits, and the currency name and the
 * cents are put around the result. The speller calls itself for the millions and leaves each group
 * below a thousand to one helper. The word tables are constant, so calls share no state.
 */
#include "facturacion/src/pdf/invoice/letra.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "facturacion/src/pdf/utf8.hpp"

namespace facturacion::pdf::invoice {
namespace {

// "UN", never "UNO": the number always qualifies a noun (pesos, mil, millones).
constexpr std::array<std::string_view, 30> unidades{
    "CERO",       "UN",         "DOS",        "TRES",         "CUATRO",      "CINCO",
    "SEIS",       "SIETE",      "OCHO",       "NUEVE",        "DIEZ",        "ONCE",
    "DOCE",       "TRECE",      "CATORCE",    "QUINCE",       "DIECISÉIS",   "DIECISIETE",
    "DIECIOCHO",  "DIECINUEVE", "VEINTE",     "VEINTIÚN",     "VEINTIDÓS",   "VEINTITRÉS",
    "VEINTICUATRO", "VEINTICINCO", "VEINTISÉIS", "VEINTISIETE", "VEINTIOCHO", "VEINTINUEVE",
};

// The first three entries stay empty because 0 to 29 are taken whole from unidades.
constexpr std::array<std::string_view, 10> decenas{
    "", "", "", "TREINTA", "CUARENTA", "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA",
};

constexpr std::array<std::string_view, 10> centenas{
    "",           "CIENTO",      "DOSCIENTOS",  "TRESCIENTOS", "CUATROCIENTOS",
    "QUINIENTOS", "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS",
};

struct Moneda {
  std::string_view codigo, singular, plural, cierre;
};

constexpr std::array<Moneda, 6> monedas{{
    {"MXN", "PESO", "PESOS", "M.N."},
    {"USD", "DÓLAR", "DÓLARES", "USD"},
    {"EUR", "EURO", "EUROS", "EUR"},
    {"CAD", "DÓLAR CANADIENSE", "DÓLARES CANADIENSES", "CAD"},
    {"GBP", "LIBRA", "LIBRAS", "GBP"},
    {"JPY", "YEN", "YENES", "JPY"},
}};

std::string unir(const std::vector<std::string>& partes) {
  std::string s;
  for (const auto& p : partes) {
    if (!s.empty()) s += ' ';
    s += p;
  }
  return s;
}

}  // namespace

// Zero gives an empty string here, so palabras handles 0 itself and skips empty groups. 345 takes
// "TRESCIENTOS", then resto 45 gives "CUARENTA Y CINCO".
std::string palabras_999(unsigned n) {
  if (n == 100) return "CIEN";
  std::vector<std::string> partes;
  if (n >= 100) partes.emplace_back(centenas[(n / 100) % 10]);
  const unsigned resto = n % 100;
  if (resto >= 1 && resto < 30) {
    partes.emplace_back(unidades[resto]);
  } else if (resto >= 30) {
    std::string d(decenas[resto / 10]);
    if (resto % 10 != 0) d += " Y " + std::string(unidades[resto % 10]);
    partes.push_back(std::move(d));
  }
  return unir(partes);
}

std::string palabras(std::uint64_t n) {
  if (n == 0) return "CERO";
  std::vector<std::string> partes;
  // The count of millions is spelled by this same function, so 1,000,000,000 reads "MIL MILLONES".
  if (n >= 2'000'000) {
    partes.push_back(palabras(n / 1'000'000) + " MILLONES");
  } else if (n >= 1'000'000) {
    partes.emplace_back("UN MILLÓN");
  }
  const auto miles = static_cast<unsigned>((n / 1000) % 1000);
  // A single thousand is "MIL" with no number before it, while 21,000 is "VEINTIÚN MIL".
  if (miles == 1) {
    partes.emplace_back("MIL");
  } else if (miles >= 2) {
    partes.push_back(palabras_999(miles) + " MIL");
  }
  const auto grupo = static_cast<unsigned>(n % 1000);
  if (grupo >= 1) partes.push_back(palabras_999(grupo));
  return unir(partes);
}

std::string importe_con_letra(Monto monto, std::string_view codigo_dado) {
  std::string codigo(recortar(codigo_dado));
  for (char& c : codigo) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  __int128 centavos = a_centavos(monto, false);
  // The sign is dropped: an amount and its negative read the same.
  if (centavos < 0) centavos = -centavos;
  const __int128 entero_amplio = centavos / 100;
  // A 64-bit mantissa gives at most 2^63 units, so the value fits and the zero branch is not
  // reached.
  const std::uint64_t entero =
      entero_amplio > static_cast<__int128>(UINT64_MAX) ? 0 : static_cast<std::uint64_t>(entero_amplio);
  const auto resto = static_cast<int>(centavos % 100);
  std::string fraccion;
  fraccion += static_cast<char>('0' + resto / 10);
  fraccion += static_cast<char>('0' + resto % 10);
  fraccion += "/100";

  const std::string letras = palabras(entero);
  for (const auto& m : monedas) {
    if (m.codigo != codigo) continue;
    const std::string_view nombre = entero == 1 ? m.singular : m.plural;
    // A round number of millions needs the preposition: "UN MILLÓN DE PESOS", but "UN MILLÓN UN
    // PESOS".
    const std::string de = entero >= 1'000'000 && entero % 1'000'000 == 0 ? "DE " : "";
    return letras + " " + de + std::string(nombre) + " " + fraccion + " " + std::string(m.cierre);
  }
  // An unlisted code replaces the name and gets no closing: "CINCO CHF 00/100".
  return letras + " " + codigo + " " + fraccion;
}

}  // namespace facturacion::pdf::invoice
