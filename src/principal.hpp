#pragma once
// The start-up body of the process and the one router of the server.
#include <vector>

#include "acceso.hpp"
#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"

struct EstadoApp;

namespace principal {

// Runs every start-up step in order and then serves until the listener fails.
// Returns only with a start-up error (or success if serving was stopped);
// the health probe ends the process itself.
Hecho<Falla> arrancar(int argc, char** argv);

// The health probe: GET http://127.0.0.1:$PORT/salud; exits 0 on a 2xx
// answer and 1 otherwise. Never returns.
[[noreturn]] void sondear_salud();

// The core's routes with their access, in the order they are added.
std::vector<acceso::Ruta> rutas_nucleo();

// Every route of the program with its layers, the state bound to each handler.
std::shared_ptr<const http::Enrutador> enrutador(std::shared_ptr<EstadoApp> estado);

// "Error: ..." with the "Caused by:" chain, as the process entry prints it.
std::string texto_error(const Falla& falla);

}  // namespace principal
