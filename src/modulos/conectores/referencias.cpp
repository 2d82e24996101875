// Payment references with a check digit: Luhn, ISO 11649 "RF" and the
// 7-digit numeric reference of an SPEI transfer.
#include "modulos/conectores/conectores.hpp"

#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "config.hpp"
#include "modulos/fechas.hpp"

namespace modulos::conectores {
namespace {

using Json = nlohmann::ordered_json;

// These tests cover ASCII alone and ignore the locale, so an accented letter is neither a digit
// nor a capital.
bool digito(char c) { return c >= '0' && c <= '9'; }
bool mayuscula(char c) { return c >= 'A' && c <= 'Z'; }
char a_mayuscula(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The remainder mod 97 of the number a text spells, letters as two digits
// (A = 10 ... Z = 35), without big numbers.
int resto97(std::string_view t) {
  // Reducing at each step keeps r at 96 or less, so the largest intermediate value is 9635. A
  // letter shifts by 100 because it adds two digits: "RF" goes 27, then 2715 mod 97 = 96. Callers
  // must pass only digits and capitals.
  int r = 0;
  for (char c : t) r = digito(c) ? (r * 10 + (c - '0')) % 97 : (r * 100 + (c - 'A' + 10)) % 97;
  return r;
}

// A result holds either an object or a message: falla() leaves the object out, and bien() leaves
// the message empty.
ResultadoReferencia falla(std::string mensaje) { return {std::nullopt, std::move(mensaje)}; }
ResultadoReferencia bien(Json objeto) { return {std::move(objeto), {}}; }

std::string recortar(std::string_view t) { return std::string(config::recortar_unicode(t)); }

// Splits a reference into groups of four for printing, the last one possibly shorter: "RF741"
// becomes "RF74 1".
std::string en_grupos(std::string_view t) {
  std::string r;
  for (std::size_t i = 0; i < t.size(); i += 4) {
    if (i) r.push_back(' ');
    r.append(t.substr(i, 4));
  }
  return r;
}

// Normalizes the folio and the optional date once, then hands them to the chosen algorithm. Every
// refusal comes back as a message for the user.
ResultadoReferencia generar(std::string_view algoritmo, std::string_view id, std::string_view fecha_texto) {
  std::string folio;
  // Only ASCII letters and digits survive, in capitals: "fac-001" becomes "FAC001". A folio made
  // only of other characters ends up empty and is refused.
  for (char c : recortar(id)) {
    c = a_mayuscula(c);
    if (digito(c) || mayuscula(c)) folio.push_back(c);
  }
  if (folio.empty()) return falla("Escribe el folio del cargo o del cliente.");
  const std::string fecha = recortar(fecha_texto);
  std::string aammdd;
  if (!fecha.empty()) {
    // The date must be checked before it is cut, since the cuts count on fixed positions:
    // 2025-03-07 gives 250307.
    if (!modulos::fecha_valida(fecha)) return falla("La fecha debe ser AAAA-MM-DD.");
    aammdd = fecha.substr(2, 2) + fecha.substr(5, 2) + fecha.substr(8, 2);
  }
  if (algoritmo == "rf") {
    // The date counts towards the limit of 21 characters, which leaves 15 for the folio when there
    // is one.
    auto ref = generar_rf(folio + aammdd);
    if (!ref) return falla("La base ISO 11649 es de 1 a 21 letras o dígitos.");
    Json j = Json::object();
    j["ok"] = true;
    j["referencia"] = *ref;
    j["impresa"] = en_grupos(*ref);
    j["algoritmo"] = "ISO 11649 (RF, MOD 97-10)";
    j["detalle"] =
        "Estándar internacional de referencia del acreedor. Revisa que el canal de pago acepte letras en la "
        "referencia.";
    return bien(std::move(j));
  }
  if (algoritmo == "luhn") {
    for (char c : folio)
      if (!digito(c)) return falla("Luhn sólo admite dígitos: usa un folio numérico o elige ISO 11649.");
    const std::string base = folio + aammdd;
    // The date counts here as well, so a dated folio may have at most 24 digits.
    if (base.size() > 30) return falla("La base no puede pasar de 30 dígitos.");
    Json j = Json::object();
    j["ok"] = true;
    // The base is non-empty and all digits by now, so digito_luhn() has a value to dereference.
    // For "123" the sum is 6 + 2 + 2 = 10, the check digit 0 and the reference "1230".
    j["referencia"] = base + std::to_string(*digito_luhn(base));
    j["algoritmo"] = "Luhn (módulo 10)";
    j["detalle"] = aammdd.empty() ? std::string("Folio + dígito verificador.")
                                  : "Folio + fecha AAMMDD (" + aammdd + ") + dígito verificador.";
    return bien(std::move(j));
  }
  if (algoritmo == "spei7") {
    std::uint64_t valor = 0;
    bool solo_digitos = true;
    for (char c : folio) solo_digitos = solo_digitos && digito(c);
    // A folio too large for 64 bits fails here and gets the same message as one with letters.
    auto [fin, ec] = std::from_chars(folio.data(), folio.data() + folio.size(), valor);
    if (!solo_digitos || ec != std::errc() || fin != folio.data() + folio.size())
      return falla("Para la referencia SPEI de 7 dígitos el folio debe ser numérico.");
    // Keeps the last six digits and pads shorter ones: 12345678 gives "345678", and 42 gives
    // "000042", whose check digit 2 makes "0000422".
    std::string base = std::to_string(valor % 1000000);
    base.insert(0, 6 - base.size(), '0');
    Json j = Json::object();
    j["ok"] = true;
    j["referencia"] = base + std::to_string(*digito_luhn(base));
    j["algoritmo"] = "Luhn (módulo 10) sobre 6 dígitos";
    j["detalle"] =
        "Cabe en la referencia numérica de una transferencia SPEI (hasta 7 dígitos). Usa los últimos 6 dígitos del "
        "folio; la fecha no se incluye porque no cabe.";
    return bien(std::move(j));
  }
  return falla("Algoritmo desconocido.");
}

// Checks a pasted reference. The prefix decides the scheme: RF means ISO 11649, anything else must
// be a Luhn number. A wrong check digit is still an ok result, with valida false and, where
// possible, a corrected reference.
ResultadoReferencia validar(std::string_view texto) {
  std::string ref;
  bool ascii = true;
  const auto* s = reinterpret_cast<const uint8_t*>(texto.data());
  const auto largo = static_cast<int32_t>(texto.size());
  for (int32_t i = 0; i < largo;) {
    const int32_t inicio = i;
    UChar32 c;
    U8_NEXT(s, i, largo, c);
    // Hyphens and white space are dropped, so a reference printed in groups can be pasted as it
    // is. Malformed bytes give a negative c and must not reach the property lookup.
    if (c == '-' || (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))) continue;
    if (c < 0 || c > 0x7F) ascii = false;
    // Other characters keep their original bytes. A character outside ASCII thus stays in the
    // reference and makes it fail both schemes.
    for (int32_t k = inicio; k < i; ++k) ref.push_back(a_mayuscula(texto[static_cast<std::size_t>(k)]));
  }
  if (ref.empty()) return falla("Pega la referencia que quieres validar.");
  Json j = Json::object();
  j["ok"] = true;
  if (ref.size() > 1 && ref.starts_with("RF") && ascii) {
    const bool valida = rf_valida(ref);
    Json sugerida = nullptr;
    // The suggestion keeps what follows the four-character header and works out new control
    // digits. It stays null when that base is empty or not acceptable to generar_rf().
    if (!valida && ref.size() > 4) {
      if (auto otra = generar_rf(ref.substr(4))) sugerida = *otra;
    }
    j["valida"] = valida;
    j["referencia"] = ref;
    j["algoritmo"] = "ISO 11649 (RF, MOD 97-10)";
    j["sugerida"] = sugerida;
    j["detalle"] = valida ? "Los dígitos de control RF son correctos."
                          : "Los dígitos de control RF no coinciden (o la base no es alfanumérica de 1 a 21 caracteres).";
    return bien(std::move(j));
  }
  // Two digits are the minimum, one for the body and one for the check, so the body passed to
  // digito_luhn() below is never empty.
  bool numerica = ref.size() >= 2;
  for (char c : ref) numerica = numerica && digito(c);
  if (!numerica) return falla("Una referencia Luhn es numérica (al menos 2 dígitos); una ISO 11649 empieza con RF.");
  const std::string cuerpo = ref.substr(0, ref.size() - 1);
  const char esperado = static_cast<char>('0' + *digito_luhn(cuerpo));
  const bool valida = ref.back() == esperado;
  j["valida"] = valida;
  j["referencia"] = ref;
  j["algoritmo"] = "Luhn (módulo 10)";
  // Only the last digit is replaced: "1234" is answered with "1230".
  j["sugerida"] = valida ? Json(nullptr) : Json(cuerpo + esperado);
  j["detalle"] = valida ? "El dígito verificador Luhn es correcto." : "El último dígito no es el verificador Luhn correcto.";
  return bien(std::move(j));
}

}  // namespace

// Works out the digit to append to a base, walking it from the right. Empty text or a character
// that is not a digit gives nullopt. For "7992739871" the sum is 67 and the digit 3.
std::optional<int> digito_luhn(std::string_view digitos) {
  if (digitos.empty()) return std::nullopt;
  int suma = 0;
  bool doblar = true;  // the rightmost digit of the base is doubled
  for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
    if (!digito(*it)) return std::nullopt;
    int d = *it - '0';
    if (doblar) {
      d *= 2;
      // Taking 9 away equals adding the two digits of the doubled value: 16 becomes 7.
      if (d > 9) d -= 9;
    }
    suma += d;
    doblar = !doblar;
  }
  // The outer remainder turns a 10 into 0 when the sum is already a multiple of 10.
  return (10 - suma % 10) % 10;
}

std::optional<std::string> generar_rf(std::string_view base) {
  std::string b;
  for (char c : base) b.push_back(a_mayuscula(c));
  // Twenty-one characters plus RF and two control digits reach the 25 that rf_valida() accepts.
  if (b.empty() || b.size() > 21) return std::nullopt;
  for (char c : b)
    if (!digito(c) && !mayuscula(c)) return std::nullopt;
  // The header goes to the end with 00 in place of the control digits, and 98 minus the remainder
  // makes the finished number leave 1. Base "1" leaves 24, so the control is 74 and the reference
  // "RF741".
  const int control = 98 - resto97(b + "RF00");
  std::string r = "RF";
  // The control can be as low as 2, and it must always take two places.
  if (control < 10) r.push_back('0');
  return r + std::to_string(control) + b;
}

bool rf_valida(std::string_view ref) {
  // The length is tested first, so the characters at 2 and 3 exist when they are read.
  if (ref.size() < 5 || ref.size() > 25 || !ref.starts_with("RF") || !digito(ref[2]) || !digito(ref[3])) return false;
  for (char c : ref.substr(4))
    if (!digito(c) && !mayuscula(c)) return false;
  // The first four characters move to the end, as in generar_rf(), and a correct reference leaves
  // a remainder of 1.
  return resto97(std::string(ref.substr(4)) + std::string(ref.substr(0, 4))) == 1;
}

ResultadoReferencia referencia(std::string_view accion, std::string_view algoritmo, std::string_view id,
                               std::string_view fecha, std::string_view texto) {
  // Any action other than "validar" generates, so an empty or unknown one does too.
  if (accion == "validar") return validar(texto);
  return generar(algoritmo, id, fecha);
}

}  // namespace modulos::conectores
