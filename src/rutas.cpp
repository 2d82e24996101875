#include "rutas.hpp"

namespace rutas {

http::Respuesta salud(EstadoApp&, const http::Solicitud&) { return http::Respuesta::texto(200, "ok"); }

}  // namespace rutas
