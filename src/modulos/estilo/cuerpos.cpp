/*
 * Defines the field list of Guardar, mapping "tema" to its member.
 */
#include "modulos/estilo/cuerpos.hpp"

namespace cuerpos {

CUERPOS_CAMPOS(Guardar, {"tema", &T::tema, true})

}  // namespace cuerpos
