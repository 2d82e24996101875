#include "modulos/agenda/cuerpos.hpp"

namespace cuerpos {

// Declaration order is the order of a JSON array body.
CUERPOS_CAMPOS(CobroCita, {"canal", &T::canal, true}, {"telefono", &T::telefono}, {"monto_c", &T::monto_c},
               {"nuevo", &T::nuevo})
CUERPOS_CAMPOS(NuevaCita, {"cliente_id", &T::cliente_id}, {"servicio_id", &T::servicio_id},
               {"personal_id", &T::personal_id}, {"fecha", &T::fecha}, {"hora", &T::hora}, {"sala", &T::sala},
               {"notas", &T::notas})
CUERPOS_CAMPOS(AgendaQ, {"dia", &T::dia}, {"vista", &T::vista})

}  // namespace cuerpos
