#pragma once
// Appointments of staff and rooms, confirmed when they are paid.
#include "modulos/modulo.hpp"

namespace modulos::agenda {

const Descriptor& descriptor();

}  // namespace modulos::agenda
