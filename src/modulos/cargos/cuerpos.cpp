/*
 * Ties each request record of the receivables pages to its table of field names and members; only
 * `canal` of CobroCargo carries the extra true that makes it required.
 */
#include "modulos/cargos/cuerpos.hpp"

namespace cuerpos {

CUERPOS_CAMPOS(CobroCargo, {"canal", &T::canal, true}, {"telefono", &T::telefono})
CUERPOS_CAMPOS(Masivo, {"ids", &T::ids}, {"telefono", &T::telefono})
CUERPOS_CAMPOS(PeriodoForm, {"periodo", &T::periodo})
CUERPOS_CAMPOS(CargoForm, {"cliente_id", &T::cliente_id}, {"concepto", &T::concepto}, {"monto", &T::monto},
               {"vence", &T::vence})
CUERPOS_CAMPOS(ConsultaCargos, {"periodo", &T::periodo}, {"estado", &T::estado}, {"hecho", &T::hecho}, {"n", &T::n})

}  // namespace cuerpos
