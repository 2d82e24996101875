#pragma once
// Receivables: period charges to clients with scholarships and late fees.
#include "modulos/modulo.hpp"

namespace modulos::cargos {

const Descriptor& descriptor();

}  // namespace modulos::cargos
