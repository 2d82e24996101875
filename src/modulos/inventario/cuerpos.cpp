/*
 * Ties the field names of the inventory forms and notice to the struct members that receive their
 * values.
 */
#include "modulos/inventario/cuerpos.hpp"

namespace cuerpos {

CUERPOS_CAMPOS(EntradaForm, {"insumo_id", &T::insumo_id, true}, {"cantidad", &T::cantidad}, {"costo", &T::costo})
CUERPOS_CAMPOS(SalidaForm, {"insumo_id", &T::insumo_id, true}, {"cantidad", &T::cantidad}, {"tipo", &T::tipo})
CUERPOS_CAMPOS(Aviso, {"msg", &T::msg}, {"error", &T::error})

}  // namespace cuerpos
