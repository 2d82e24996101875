#pragma once
// The structured log: one spdlog logger per target ("brenvoli", "brenvoli::web"
// ...), each with the level the filter gives its longest matching prefix.
//
// Filter syntax (variable BRENVOLI_LOG): comma-separated items, each a level
// ("info") or target=level ("brenvoli::db=warn"). Levels: trace, debug, info,
// warn, error, off. An item that does not read as a filter makes the whole
// value fall back to the default.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace registro {

inline constexpr const char* variable_filtro = "BRENVOLI_LOG";
// Information and above; the database layer only warnings.
inline constexpr const char* filtro_predeterminado = "info,brenvoli::db=warn";
// Local mode keeps the console for the banner.
inline constexpr const char* filtro_local = "warn,brenvoli=error";

struct Filtro;

// Installs the output (stdout, colours unless NO_COLOR is non-empty) and the
// filter read from BRENVOLI_LOG. Call once, before any other thread logs.
void iniciar();

// The logger of a target, created on first use with the filter's level.
// Thread-safe.
std::shared_ptr<spdlog::logger> log(std::string_view objetivo);

// For tests: the level the filter text gives a target, or nullopt when the
// text does not read as a filter.
std::optional<spdlog::level::level_enum> nivel_para(std::string_view filtro, std::string_view objetivo);

}  // namespace registro
