#include "modulos/mapa/cuerpos.hpp"

namespace cuerpos {

// Declaration order is the order of a JSON array body.
CUERPOS_CAMPOS(NuevaSolicitud, {"titulo", &T::titulo}, {"descripcion", &T::descripcion}, {"cliente_id", &T::cliente_id},
               {"cliente_nuevo", &T::cliente_nuevo}, {"servicio_id", &T::servicio_id}, {"monto", &T::monto},
               {"direccion", &T::direccion}, {"lat", &T::lat}, {"lng", &T::lng}, {"prioridad", &T::prioridad},
               {"personal_id", &T::personal_id}, {"programada", &T::programada})
CUERPOS_CAMPOS(Asignacion, {"personal_id", &T::personal_id})
CUERPOS_CAMPOS(CambioEstado, {"estado", &T::estado, true})
CUERPOS_CAMPOS(CobroSolicitud, {"canal", &T::canal, true}, {"telefono", &T::telefono}, {"monto_c", &T::monto_c},
               {"nuevo", &T::nuevo})
CUERPOS_CAMPOS(RutaQ, {"personal_id", &T::personal_id}, {"dia", &T::dia})
CUERPOS_CAMPOS(GeoQ, {"q", &T::q})

}  // namespace cuerpos
