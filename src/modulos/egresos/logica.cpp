// The pure parts of the module: the CLABE check, kind and bank names, and
// the dispersion file's text.
#include <array>
#include <chrono>
#include <algorithm>
#include <string>
#include <utility>

#include <unicode/utf8.h>

#include "modulos/egresos/egresos.hpp"

namespace modulos::egresos {

namespace {

// Compares against the ASCII range, so the result does not depend on the locale and no byte of a
// multi-byte UTF-8 character counts as a digit.
bool es_digito(char c) { return c >= '0' && c <= '9'; }

// The ASCII letter a Latin-1 or punctuation character folds to; 0 when it
// has none and becomes a blank.
char plegar(UChar32 c) {
  // The keys are precomposed code points. A combining accent standing alone is not among them, so
  // it yields 0 and ends as a blank.
  static constexpr std::pair<UChar32, char> tabla[] = {
      {0xAA, 'a'}, {0xE0, 'a'}, {0xE1, 'a'}, {0xE2, 'a'}, {0xE4, 'a'},              // ª à á â ä
      {0xC0, 'A'}, {0xC1, 'A'}, {0xC2, 'A'}, {0xC4, 'A'},                             // À Á Â Ä
      {0xE8, 'e'}, {0xE9, 'e'}, {0xEA, 'e'}, {0xEB, 'e'},                             // è é ê ë
      {0xC8, 'E'}, {0xC9, 'E'}, {0xCA, 'E'}, {0xCB, 'E'},                             // È É Ê Ë
      {0xEC, 'i'}, {0xED, 'i'}, {0xEE, 'i'}, {0xEF, 'i'},                             // ì í î ï
      {0xCC, 'I'}, {0xCD, 'I'}, {0xCE, 'I'}, {0xCF, 'I'},                             // Ì Í Î Ï
      {0xB0, 'o'}, {0xBA, 'o'}, {0xF2, 'o'}, {0xF3, 'o'}, {0xF4, 'o'}, {0xF6, 'o'},  // ° º ò ó ô ö
      {0xD2, 'O'}, {0xD3, 'O'}, {0xD4, 'O'}, {0xD6, 'O'},                             // Ò Ó Ô Ö
      {0xF9, 'u'}, {0xFA, 'u'}, {0xFB, 'u'}, {0xFC, 'u'},                             // ù ú û ü
      {0xD9, 'U'}, {0xDA, 'U'}, {0xDB, 'U'}, {0xDC, 'U'},                             // Ù Ú Û Ü
      {0xF1, 'n'}, {0xD1, 'N'},                                                       // ñ Ñ
      {0xB7, '-'}, {0x2013, '-'}, {0x2014, '-'},                                      // · – —
  };
  for (const auto& [de, a] : tabla)
    if (de == c) return a;
  return 0;
}

}  // namespace

bool clabe_valida(std::string_view clabe) {
  // The length test comes first because the check below reads clabe[17]; an empty or short text
  // stops here.
  if (clabe.size() != 18) return false;
  for (char c : clabe)
    if (!es_digito(c)) return false;
  static constexpr int pesos[3] = {3, 7, 1};
  int suma = 0;
  // The weights repeat 3, 7, 1 from the left and each product keeps only its last digit. For 012
  // followed by fourteen zeros the sum is 0 + 7 + 2 = 9, so the eighteenth digit must be 1.
  for (std::size_t i = 0; i < 17; ++i) suma += ((clabe[i] - '0') * pesos[i % 3]) % 10;
  // The outer % 10 covers a sum that is a multiple of 10: 10 - 0 would give 10, which no digit can
  // equal, and the expected digit is 0.
  return (10 - suma % 10) % 10 == clabe[17] - '0';
}

std::string solo_digitos(std::string_view texto) {
  std::string r;
  for (char c : texto)
    if (es_digito(c)) r.push_back(c);
  return r;
}

// The views returned point at string literals, so they outlive both arguments. The business kind
// changes only the payroll and external service labels, and an unknown kind of payment falls to
// "Otros".
std::string_view nombre_tipo(std::string_view giro, std::string_view tipo) {
  if (tipo == "nomina") return giro == "escuela" ? "Nómina docente" : "Nómina";
  if (tipo == "servicio_externo") return giro == "hospital" ? "Servicios externos subrogados" : "Servicios externos";
  if (tipo == "transferencia") return "Transferencias";
  if (tipo == "proveedor") return "Proveedores";
  return "Otros";
}

std::string_view nombre_banco(std::string_view clabe) {
  static constexpr std::pair<std::string_view, std::string_view> bancos[] = {
      {"002", "Banamex"},   {"012", "BBVA"},         {"014", "Santander"}, {"021", "HSBC"},
      {"030", "BanBajío"},  {"036", "Inbursa"},      {"044", "Scotiabank"}, {"058", "Banregio"},
      {"072", "Banorte"},   {"127", "Banco Azteca"}, {"137", "BanCoppel"}, {"138", "Ualá"},
      {"638", "Nu México"}, {"646", "STP"},          {"722", "Mercado Pago"},
  };
  // Only the prefix is looked at, so an incomplete or invalid CLABE can still get a bank name;
  // callers needing validity use clabe_valida.
  if (clabe.size() < 3) return "Banco";
  for (const auto& [codigo, banco] : bancos)
    if (clabe.substr(0, 3) == codigo) return banco;
  return "Banco";
}

std::string texto_ascii(std::string_view texto) {
  std::string plano;
  const auto* s = reinterpret_cast<const uint8_t*>(texto.data());
  const auto largo = static_cast<int32_t>(texto.size());
  for (int32_t i = 0; i < largo;) {
    UChar32 c;
    // U8_NEXT moves i past what it read and sets c negative for ill-formed bytes, so the loop
    // always advances and bad input becomes blanks.
    U8_NEXT(s, i, largo, c);
    if (c >= 0x20 && c <= 0x7E) {
      plano.push_back(static_cast<char>(c));
    } else {
      char a = c < 0 ? 0 : plegar(c);
      plano.push_back(a ? a : ' ');
    }
  }
  // Every character is one byte now, so cutting by bytes cuts by characters.
  std::string r;
  std::size_t i = 0;
  // Copies word by word with one blank between words, which also drops blanks at both ends: "
  // José   Peña " comes out as "Jose Pena".
  while (i < plano.size()) {
    while (i < plano.size() && plano[i] == ' ') ++i;
    std::size_t fin = i;
    while (fin < plano.size() && plano[fin] != ' ') ++fin;
    if (fin > i) {
      if (!r.empty()) r.push_back(' ');
      r.append(plano, i, fin - i);
    }
    i = fin;
  }
  // The cut can fall right after a joining blank, so the end is trimmed again and the result may
  // have 39 characters.
  if (r.size() > 40) r.resize(40);
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

std::string campo_csv(std::string_view campo) {
  if (campo.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(campo);
  std::string r = "\"";
  for (char c : campo) {
    // A quote inside the field is doubled: a"b becomes "a""b".
    if (c == '"') r.push_back('"');
    r.push_back(c);
  }
  r.push_back('"');
  return r;
}

std::string layout_texto(std::span<const Egreso> filas) {
  std::string r = "beneficiario,clabe,monto,concepto,referencia\r\n";
  for (const auto& f : filas) {
    // Amounts are integer cents, so no floating point rounding enters: 123405 gives 1234 and 5,
    // written "1234.05".
    const std::int64_t centavos = f.monto_c % 100;
    const std::string monto =
        std::to_string(f.monto_c / 100) + (centavos < 10 ? ".0" : ".") + std::to_string(centavos);
    // The reference column comes from the row's id, not its referencia field. It keeps the last
    // seven digits, padded with zeros: 42 gives 0000042 and 12345678 gives 2345678, so ids
    // 10000000 apart share a reference.
    std::string referencia = std::to_string(f.id % 10000000);
    referencia.insert(0, 7 - std::min<std::size_t>(7, referencia.size()), '0');
    // Folding goes before quoting: it turns line breaks into blanks and applies the 40 character
    // limit to the text itself, without the quotes added later.
    r += campo_csv(texto_ascii(f.beneficiario)) + "," + campo_csv(f.clabe) + "," + campo_csv(monto) + "," +
         campo_csv(texto_ascii(f.concepto)) + "," + campo_csv(referencia) + "\r\n";
  }
  return r;
}

std::optional<std::string> ultimo_dia(std::string_view mes) {
  if (mes.size() != 7) return std::nullopt;
  int anio = 0;
  unsigned m = 0;
  for (char c : mes.substr(0, 4)) {
    if (!es_digito(c)) return std::nullopt;
    anio = anio * 10 + (c - '0');
  }
  if (mes[4] != '-' || !es_digito(mes[5]) || !es_digito(mes[6])) return std::nullopt;
  m = static_cast<unsigned>((mes[5] - '0') * 10 + (mes[6] - '0'));
  std::chrono::year_month_day_last fin{std::chrono::year{anio} / std::chrono::month{m} / std::chrono::last};
  // Rejects months such as 00 or 13, and must precede day(), whose value is unspecified for an
  // invalid month. "2024-02" gives 29 and "2023-02" gives 28.
  if (!fin.ok()) return std::nullopt;
  const auto dia = static_cast<unsigned>(fin.day());
  return std::string(mes) + (dia < 10 ? "-0" : "-") + std::to_string(dia);
}

}  // namespace modulos::egresos
