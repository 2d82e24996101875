/*
 * Binds the field names of each request body to the struct members they fill.
 */
#include "modulos/mesas/cuerpos.hpp"

namespace cuerpos {

// T is the struct named first.
CUERPOS_CAMPOS(AbrirForm, {"mesero_id", &T::mesero_id})
CUERPOS_CAMPOS(ItemReq, {"servicio_id", &T::servicio_id, true}, {"delta", &T::delta})
CUERPOS_CAMPOS(CobroReq, {"canal", &T::canal}, {"telefono", &T::telefono}, {"propina_pct", &T::propina_pct})
CUERPOS_CAMPOS(DividirReq, {"partes", &T::partes, true}, {"propina_pct", &T::propina_pct})

}  // namespace cuerpos
