#pragma once
// Outgoing payments: suppliers, payroll and the SPEI dispersion file.
#include "modulos/modulo.hpp"

namespace modulos::egresos {

const Descriptor& descriptor();

}  // namespace modulos::egresos
