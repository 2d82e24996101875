/*
 * Pairs each JSON key of the four tool bodies with the form member it fills, so renaming a key
 * here changes what clients must send.
 */
#include "modulos/conectores/cuerpos.hpp"

namespace cuerpos {

CUERPOS_CAMPOS(CostosForm, {"monto", &T::monto})
CUERPOS_CAMPOS(CepForm, {"fecha", &T::fecha}, {"criterio", &T::criterio}, {"clave", &T::clave},
               {"emisor", &T::emisor}, {"receptor", &T::receptor}, {"cuenta", &T::cuenta}, {"monto", &T::monto})
CUERPOS_CAMPOS(RefForm, {"accion", &T::accion}, {"algoritmo", &T::algoritmo}, {"id", &T::id},
               {"fecha", &T::fecha}, {"texto", &T::texto})
CUERPOS_CAMPOS(ClabeForm, {"clabe", &T::clabe})

}  // namespace cuerpos
