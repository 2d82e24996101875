/*
 * Ties the query name `frase` to the QFrase field it fills.
 */
#include "modulos/voz/cuerpos.hpp"

namespace cuerpos {

CUERPOS_CAMPOS(QFrase, {"frase", &T::frase})

}  // namespace cuerpos
