/*
 * Pairs each request field name with the string member that receives it, so one generic reader can
 * fill every body of these pages by name.
 */
#include "modulos/egresos/cuerpos.hpp"

namespace cuerpos {

CUERPOS_CAMPOS(EgresoForm, {"tipo", &T::tipo}, {"beneficiario", &T::beneficiario}, {"clabe", &T::clabe},
               {"concepto", &T::concepto}, {"monto", &T::monto}, {"fecha", &T::fecha})
CUERPOS_CAMPOS(NominaForm, {"mes", &T::mes}, {"quincena", &T::quincena})
CUERPOS_CAMPOS(PagadoForm, {"referencia", &T::referencia})
CUERPOS_CAMPOS(ClabeEgresoForm, {"clabe", &T::clabe})
CUERPOS_CAMPOS(Filtro, {"mes", &T::mes}, {"hecho", &T::hecho}, {"n", &T::n})

}  // namespace cuerpos
