#include "estilos.hpp"

namespace estilos {

// No theme is ever made current yet, so every page renders with the base look.
nlohmann::ordered_json contexto_tema(const http::Solicitud&) { return nullptr; }

}  // namespace estilos
