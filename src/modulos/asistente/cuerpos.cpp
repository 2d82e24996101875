#include "modulos/asistente/cuerpos.hpp"

namespace cuerpos {

// Declaration order is the order of the stored profile and of a JSON array body.
CUERPOS_CAMPOS(Respuestas, {"nombre", &T::nombre}, {"giro", &T::giro}, {"reservas", &T::reservas},
               {"mensualidades", &T::mensualidades}, {"domicilio", &T::domicilio}, {"mesas", &T::mesas},
               {"insumos", &T::insumos}, {"nomina", &T::nomina}, {"directorio", &T::directorio},
               {"rieles", &T::rieles}, {"cobro", &T::cobro}, {"tamano", &T::tamano})
CUERPOS_CAMPOS(Solicitud, {"plugins", &T::plugins}, {"usuario", &T::usuario}, {"clave", &T::clave},
               {"generar", &T::generar}, {"sitio_web", &T::sitio_web})

}  // namespace cuerpos
