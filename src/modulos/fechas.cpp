#include "modulos/fechas.hpp"

#include <array>
#include <chrono>
#include <string>

namespace modulos {

namespace {

bool digito(char c) { return c >= '0' && c <= '9'; }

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

}  // namespace

bool fecha_valida(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!digito(t[i])) return false;
  }
  std::chrono::year_month_day f{std::chrono::year{numero(t.substr(0, 4))},
                                std::chrono::month{static_cast<unsigned>(numero(t.substr(5, 2)))},
                                std::chrono::day{static_cast<unsigned>(numero(t.substr(8, 2)))}};
  return f.ok();
}

bool periodo_valido(std::string_view t) {
  return t.size() == 7 && fecha_valida(std::string(t) + "-01");
}

std::string periodo_texto(std::string_view t) {
  if (t.size() < 7) return std::string(t);
  int mes = 0;
  if (digito(t[5]) && digito(t[6])) {
    mes = numero(t.substr(5, 2));
  } else if (t[5] == '+' && digito(t[6])) {
    mes = t[6] - '0';
  }
  // The year is cut at four bytes; a cut inside a character would break the text.
  if (mes < 1 || mes > 12 || continuacion(t[4])) return std::string(t);
  return std::string(meses[static_cast<std::size_t>(mes - 1)]) + " " + std::string(t.substr(0, 4));
}

}  // namespace modulos
