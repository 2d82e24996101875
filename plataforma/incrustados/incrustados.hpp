#pragma once
// Files of templates/, static/ and fonts/ compiled into the executable.
// Paths are relative to the source tree, such as "templates/base.html".
// The data lives for the whole process; the table is read-only and thread-safe.
#include <optional>
#include <span>
#include <string_view>

namespace incrustados {

struct Archivo {
  std::string_view ruta;
  std::string_view datos;
};

std::span<const Archivo> todos();
std::optional<std::string_view> buscar(std::string_view ruta);

}  // namespace incrustados
