#pragma once
// The route table of the restaurant tables, each behind the business's
// "mesas" module.
#include <vector>

#include "acceso.hpp"

namespace modulos::mesas {

std::vector<acceso::Ruta> rutas();

}  // namespace modulos::mesas
