/*
 * Does the date arithmetic and text work behind a calendar page. Dates pass through sys_days, so
 * adding days carries over month and year ends. Slot texts are cut at fixed byte positions and
 * compared as strings, which orders them by time because their parts have fixed width. Lane
 * assignment works in place and needs its appointments already sorted by start.
 */
#include "modulos/agenda/calendario.hpp"

#include <array>
#include <cstdio>

#include "config.hpp"
#include "modulos/agenda/texto.hpp"
#include "modulos/fechas.hpp"

namespace modulos::agenda {
namespace {

constexpr std::array<std::string_view, 7> kDias = {"lunes",  "martes", "miércoles", "jueves",
                                                   "viernes", "sábado", "domingo"};
constexpr std::array<std::string_view, 7> kAbreviaturas = {"Lun", "Mar", "Mié", "Jue", "Vie", "Sáb", "Dom"};
constexpr std::array<std::string_view, 12> kMeses = {"enero", "febrero", "marzo",      "abril",   "mayo",
                                                     "junio", "julio",   "agosto",     "septiembre",
                                                     "octubre", "noviembre", "diciembre"};

// Expects digits only; parte checks that first and passes at most two, so the sum cannot overflow.
int numero(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// A signed decimal of two positions ("+5", "-5", "09"); 0 when it is not one.
int parte(std::string_view ranura, std::size_t desde) {
  const std::string_view t = texto::bytes(ranura, desde, desde + 2);
  if (t.size() != 2) return 0;
  std::string_view digitos = t;
  int signo = 1;
  if (t[0] == '+' || t[0] == '-') {
    signo = t[0] == '-' ? -1 : 1;
    digitos = t.substr(1);
  }
  for (char c : digitos)
    if (c < '0' || c > '9') return 0;
  return signo * numero(digitos);
}

std::string dia_y_mes(Fecha f) { return std::to_string(unsigned(f.day())) + " de " + std::string(nombre_mes(unsigned(f.month()))); }

}  // namespace

Fecha mas_dias(Fecha f, int dias) { return Fecha{std::chrono::sys_days{f} + std::chrono::days{dias}}; }

// ISO numbering runs from Monday 1 to Sunday 7; subtracting 1 makes it an index into kDias and
// kAbreviaturas.
unsigned dia_semana(Fecha f) { return std::chrono::weekday{std::chrono::sys_days{f}}.iso_encoding() - 1; }

Fecha lunes_de(Fecha f) { return mas_dias(f, -int(dia_semana(f))); }

std::string_view abreviatura_dia(unsigned dia) { return kAbreviaturas[dia % 7]; }

std::string_view nombre_mes(unsigned mes) { return mes >= 1 && mes <= 12 ? kMeses[mes - 1] : std::string_view(); }

std::string nombre_dia(Fecha f) { return capitalizar(kDias[dia_semana(f)]) + " " + dia_y_mes(f); }

std::string nombre_semana(Fecha inicio) {
  const Fecha fin = mas_dias(inicio, 6);
  // The year is taken from the last day, so a week that crosses New Year shows only the later one.
  const std::string anio = " de " + std::to_string(int(fin.year()));
  if (inicio.month() == fin.month())
    return std::to_string(unsigned(inicio.day())) + " \u2013 " + dia_y_mes(fin) + anio;
  return dia_y_mes(inicio) + " \u2013 " + dia_y_mes(fin) + anio;
}

// "2026-12-14T09:30" has its hour at byte 11 and its minute at byte 14, giving 9 × 60 + 30 = 570.
// Two digits per part keep the result at 6039 or less, within int16_t.
std::int16_t minutos(std::string_view ranura) {
  return static_cast<std::int16_t>(parte(ranura, 11) * 60 + parte(ranura, 14));
}

void asignar_carriles(std::vector<Cita>& citas) {
  std::size_t inicio = 0;
  while (inicio < citas.size()) {
    std::string fin_grupo = citas[inicio].fin;
    std::vector<std::string> carriles;  // last end of each lane, in opening order
    std::size_t i = inicio;
    for (; i < citas.size(); ++i) {
      Cita& c = citas[i];
      // A start equal to the cluster's latest end opens a new cluster, so back-to-back
      // appointments do not share the width.
      if (i > inicio && c.inicio >= fin_grupo) break;
      // With 09:00–11:00, 09:30–10:00 and 10:00–10:30 the lanes are 0, 1 and 1: the third reuses
      // the lane that ends just as it starts.
      std::size_t carril = 0;
      while (carril < carriles.size() && carriles[carril] > c.inicio) ++carril;
      if (carril == carriles.size()) carriles.push_back(c.fin);
      else carriles[carril] = c.fin;
      c.carril = static_cast<std::int64_t>(carril);
      if (c.fin > fin_grupo) fin_grupo = c.fin;
    }
    // The lane count is known only once the cluster is closed, so its members receive it in a
    // second pass.
    for (std::size_t k = inicio; k < i; ++k) citas[k].carriles = static_cast<std::int64_t>(carriles.size());
    inicio = i;
  }
}

std::string iniciales(std::string_view nombre, std::size_t cuantas) {
  std::string r;
  std::size_t tomadas = 0;
  for (std::string_view palabra : texto::palabras(nombre)) {
    if (tomadas == cuantas) break;
    // A skipped title does not count towards `cuantas`: "Dra. Ana Ruiz" with 2 gives "AR".
    if (palabra.back() == '.') continue;
    r += config::mayusculas_unicode(texto::primer_caracter(palabra));
    ++tomadas;
  }
  return r;
}

nlohmann::ordered_json marca_hora(std::int64_t hora, std::int64_t primera) {
  char etiqueta[32];
  std::snprintf(etiqueta, sizeof etiqueta, "%02lld:00", static_cast<long long>(hora));
  return nlohmann::ordered_json{{"top", (hora - primera) * 60}, {"etiqueta", etiqueta}};
}

}  // namespace modulos::agenda
