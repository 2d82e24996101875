#pragma once
// The style engine's side of page rendering.
#include <nlohmann/json.hpp>

#include "plataforma/http/http.hpp"

namespace estilos {

// The theme context of a page: the template map that dresses it (css, attrs,
// json, nombre, barra, izq, centro, der, modulos_barra), or null when no
// theme is current for the request. Never fails.
nlohmann::ordered_json contexto_tema(const http::Solicitud& sol);

}  // namespace estilos
