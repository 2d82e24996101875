#pragma once
// Restaurant tables: orders, tips and split bills paid by QR codes.
#include "modulos/modulo.hpp"

namespace modulos::mesas {

const Descriptor& descriptor();

}  // namespace modulos::mesas
