#pragma once
// The two read-only trees the program carries: HTML templates and the files
// served to browsers under /static. Both are compiled into the executable;
// when the environment variable ASSETS_DIR is set (present and not empty) they
// are read instead from the folders templates/ and static/ of the assets
// folder, with no fall-back to the built-in copies.
//
// ASSETS_DIR is looked at each time one of these functions is set up or
// called, independently of Config, whose assets_dir names the folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/http/http.hpp"

namespace jinja {
class Entorno;
}

namespace activos {

// Whether ASSETS_DIR is present and not empty in the environment.
bool carpeta_activa();

// Installs the template loader into `entorno`: files of <assets_dir>/templates
// when ASSETS_DIR is set, the built-in templates otherwise.
void cargador_plantillas(jinja::Entorno& entorno, const std::filesystem::path& assets_dir);

// Source of a built-in template; nothing for a missing name, a directory or
// bytes that are not UTF-8.
std::optional<std::string_view> plantilla_incrustada(std::string_view nombre);

// One static file by its path under static/ (leading "/" ignored). Nothing for
// a missing file, a directory, a path with a ".." component (either "/" or
// "\" separating) or any read error.
std::optional<std::string> leer(const std::filesystem::path& assets_dir, std::string_view ruta);

// The handler to mount under "/static": it reads the rest of the path from
// parametro("*"). Disk mode serves <assets_dir>/static with ranges and no
// Cache-Control; built-in mode answers with servir().
http::Manejador rutas(const std::filesystem::path& assets_dir);

// A built-in static file: 200 with its type and "public, max-age=3600", byte
// ranges honoured; 404 with an empty body for a missing file or a directory.
http::Respuesta servir(const http::Solicitud& sol, std::string_view ruta);

}  // namespace activos
