/*
 * Turns a filter text into level rules and keeps one spdlog logger per target, all writing to a
 * shared stdout sink. The rules and the sink live in one static state behind a mutex: start-up
 * fills them and registers the known loggers, and later lookups build any other logger from the
 * same two. Before start-up there is no sink, so a lookup for an unregistered target gets spdlog's
 * default logger.
 */
#include "registro.hpp"

#include <cstdlib>
#include <mutex>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace registro {
namespace {

struct Regla {
  std::string objetivo;  // empty: every target
  spdlog::level::level_enum nivel;
};

// Exact match only: "INFO" or " info" with a space gives nullopt, which makes the whole filter
// unreadable.
std::optional<spdlog::level::level_enum> leer_nivel(std::string_view t) {
  static const std::pair<std::string_view, spdlog::level::level_enum> niveles[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  for (const auto& [nombre, nivel] : niveles)
    if (t == nombre) return nivel;
  return std::nullopt;
}

std::optional<std::vector<Regla>> leer_filtro(std::string_view texto) {
  std::vector<Regla> reglas;
  while (!texto.empty()) {
    auto coma = texto.find(',');
    std::string_view item = texto.substr(0, coma);
    texto = coma == std::string_view::npos ? std::string_view{} : texto.substr(coma + 1);
    // Empty items are skipped, so "info,,brenvoli::db=warn" reads as two rules, while a text of
    // nothing but commas ends with no rules and gives nullopt.
    if (item.empty()) continue;
    auto igual = item.find('=');
    std::string_view objetivo = igual == std::string_view::npos ? "" : item.substr(0, igual);
    auto nivel = leer_nivel(igual == std::string_view::npos ? item : item.substr(igual + 1));
    if (!nivel) return std::nullopt;
    reglas.push_back({std::string(objetivo), *nivel});
  }
  if (reglas.empty()) return std::nullopt;
  return reglas;
}

// A rule applies to its target and to the targets below it ("brenvoli" covers
// "brenvoli::web"); the longest such rule wins.
spdlog::level::level_enum nivel_de(const std::vector<Regla>& reglas, std::string_view objetivo) {
  // A target that no rule covers logs errors only: with just "brenvoli::db=warn", "brenvoli::web"
  // gets err.
  spdlog::level::level_enum nivel = spdlog::level::err;
  std::size_t mejor = 0;
  bool hubo = false;
  for (const auto& r : reglas) {
    // Requiring "::" after the prefix keeps "brenvoli::db" from covering a name like
    // "brenvoli::dbx".
    bool cubre = r.objetivo.empty() || objetivo == r.objetivo ||
                 (objetivo.starts_with(r.objetivo) && objetivo.substr(r.objetivo.size()).starts_with("::"));
    // On equal length the later rule wins, so "info,debug" gives debug.
    if (cubre && (!hubo || r.objetivo.size() >= mejor)) {
      nivel = r.nivel;
      mejor = r.objetivo.size();
      hubo = true;
    }
  }
  return nivel;
}

struct Estado {
  std::mutex mutex;
  std::vector<Regla> reglas = *leer_filtro(filtro_predeterminado);  // guarded by mutex
  spdlog::sink_ptr salida;                                           // guarded by mutex
};

Estado& estado() {
  static Estado e;
  return e;
}

}  // namespace

std::optional<spdlog::level::level_enum> nivel_para(std::string_view filtro, std::string_view objetivo) {
  auto reglas = leer_filtro(filtro);
  if (!reglas) return std::nullopt;
  return nivel_de(*reglas, objetivo);
}

void iniciar() {
  auto& e = estado();
  std::lock_guard lock(e.mutex);
  const char* valor = std::getenv(variable_filtro);
  auto reglas = valor ? leer_filtro(valor) : std::nullopt;
  // An unset or unreadable variable lands here; the default text must itself parse, since its
  // result is dereferenced unchecked.
  e.reglas = reglas ? *reglas : *leer_filtro(filtro_predeterminado);
  const char* sin_color = std::getenv("NO_COLOR");
  if (sin_color && *sin_color)
    e.salida = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  else
    e.salida = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  e.salida->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc));
  // Registering a name twice throws in spdlog, so the registry is emptied before the loggers are
  // added.
  spdlog::drop_all();
  auto principal = std::make_shared<spdlog::logger>("brenvoli", e.salida);
  principal->set_level(nivel_de(e.reglas, "brenvoli"));
  spdlog::register_logger(principal);
  spdlog::set_default_logger(principal);
  // Targets other modules fetch with spdlog::get, created now so that lookup
  // never comes back empty.
  for (const char* objetivo : {"brenvoli::http", "brenvoli::web", "brenvoli::db", "brenvoli::demo",
                               "brenvoli::cobros", "brenvoli::pey", "brenvoli::webhook", "brenvoli::auth",
                               "brenvoli::escritorio", "brenvoli::facturas", "brenvoli::rutas",
                               "brenvoli::estilos", "brenvoli::state", "brenvoli::jinja"}) {
    auto l = std::make_shared<spdlog::logger>(objetivo, e.salida);
    l->set_level(nivel_de(e.reglas, objetivo));
    spdlog::register_logger(l);
  }
}

std::shared_ptr<spdlog::logger> log(std::string_view objetivo) {
  std::string nombre(objetivo);
  if (auto l = spdlog::get(nombre)) return l;
  auto& e = estado();
  std::lock_guard lock(e.mutex);
  // Another thread may have registered the name between the first lookup and the lock; without
  // this second look, both would register it and one would throw.
  if (auto l = spdlog::get(nombre)) return l;
  // Nothing is registered in this case, so a call after start-up still gets a logger of its own.
  if (!e.salida) return spdlog::default_logger();
  auto l = std::make_shared<spdlog::logger>(nombre, e.salida);
  l->set_level(nivel_de(e.reglas, nombre));
  spdlog::register_logger(l);
  return l;
}

}  // namespace registro
