/*
 * Reads and writes calendar dates by hand, with a position that small helpers push forward over
 * the text. The date reader chains those helpers and checks that the day exists; the public
 * readers then accept the text only if the position ended exactly at its end. The fixed-width
 * checks for dates and periods add a length test on top of the same reader. The period's display
 * text is made apart, straight from its bytes, and gives back what it cannot interpret.
 */
#include "modulos/fechas.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace modulos {

namespace {

// A plain ASCII range test: it does not depend on the locale and accepts negative char values,
// which std::isdigit does not.
bool digito(char c) { return c >= '0' && c <= '9'; }

// Expects digits only and does not check them; "03" gives 3 and an empty text 0.
int numero(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// A byte that continues a multi-byte UTF-8 character.
bool continuacion(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr std::array<const char*, 12> meses = {
    "enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
    "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

// Reads the digits of one field at `i`: at least `minimo`, at most `maximo`.
std::optional<int> campo(std::string_view t, std::size_t& i, std::size_t minimo, std::size_t maximo) {
  // The start is kept so that the digits can be counted from the position. Callers ask for four at
  // most, so the value cannot overflow an int.
  const std::size_t inicio = i;
  int valor = 0;
  while (i < t.size() && i - inicio < maximo && digito(t[i])) valor = valor * 10 + (t[i++] - '0');
  // On failure the position stays after the digits already read; callers give up at that point, so
  // nothing rewinds it.
  if (i - inicio < minimo) return std::nullopt;
  return valor;
}

// The length is tested before the byte is read, and the position moves only on a match.
bool separador(std::string_view t, std::size_t& i, char c) {
  if (i >= t.size() || t[i] != c) return false;
  ++i;
  return true;
}

// The date at the start of `t`; `i` ends just past it.
std::optional<std::chrono::year_month_day> fecha_al_inicio(std::string_view t, std::size_t& i) {
  // Minimum and maximum are both four, so "25-3-7" fails here and a fifth digit fails at the
  // separator.
  auto anio = campo(t, i, 4, 4);
  if (!anio || !separador(t, i, '-')) return std::nullopt;
  auto mes = campo(t, i, 1, 2);
  if (!mes || !separador(t, i, '-')) return std::nullopt;
  auto dia = campo(t, i, 1, 2);
  if (!dia) return std::nullopt;
  const std::chrono::year_month_day f{std::chrono::year{*anio}, std::chrono::month{static_cast<unsigned>(*mes)},
                                      std::chrono::day{static_cast<unsigned>(*dia)}};
  // The type can hold impossible dates, such as month 13 or 2023-02-29; ok() is what refuses them.
  if (!f.ok()) return std::nullopt;
  return f;
}

}  // namespace

std::optional<std::chrono::year_month_day> leer_fecha(std::string_view t) {
  std::size_t i = 0;
  auto f = fecha_al_inicio(t, i);
  // Anything left after the day, even one blank, refuses the whole text.
  if (!f || i != t.size()) return std::nullopt;
  return f;
}

std::optional<FechaHora> leer_fecha_hora(std::string_view t) {
  std::size_t i = 0;
  auto f = fecha_al_inicio(t, i);
  if (!f || !separador(t, i, 'T')) return std::nullopt;
  auto hora = campo(t, i, 1, 2);
  if (!hora || !separador(t, i, ':')) return std::nullopt;
  auto minuto = campo(t, i, 1, 2);
  // Only the upper limits need a test, since campo takes no sign: "9:5" gives 9 and 5, while
  // "24:00" is refused.
  if (!minuto || i != t.size() || *hora > 23 || *minuto > 59) return std::nullopt;
  return FechaHora{*f, *hora, *minuto};
}

std::string texto_fecha(std::chrono::year_month_day f) {
  char b[24];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(f.year()), static_cast<unsigned>(f.month()),
                static_cast<unsigned>(f.day()));
  return b;
}

// With ten bytes in total and four for the year, the reader can only succeed if month and day take
// two digits each.
bool fecha_valida(std::string_view t) { return t.size() == 10 && leer_fecha(t); }

bool periodo_valido(std::string_view t) {
  // Every month has a day 01, so adding it leaves the month as the only thing in question:
  // "2024-13" becomes "2024-13-01" and fails.
  return t.size() == 7 && fecha_valida(std::string(t) + "-01");
}

std::string periodo_texto(std::string_view t) {
  if (t.size() < 7) return std::string(t);
  // Zero means that no month was read, and sends the text back unchanged below.
  int mes = 0;
  if (digito(t[5]) && digito(t[6])) {
    mes = numero(t.substr(5, 2));
  } else if (t[5] == '+' && digito(t[6])) {
    // A plus sign and one digit also count as a month: "2024-+3" gives 3.
    mes = t[6] - '0';
  }
  // The year is cut at four bytes; a cut inside a character would break the text.
  if (mes < 1 || mes > 12 || continuacion(t[4])) return std::string(t);
  // The table starts at zero, so month 3 is meses[2]. Bytes after the seventh are dropped:
  // "2024-03-15" gives "marzo 2024".
  return std::string(meses[static_cast<std::size_t>(mes - 1)]) + " " + std::string(t.substr(0, 4));
}

}  // namespace modulos
