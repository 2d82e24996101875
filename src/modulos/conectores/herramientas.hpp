#pragma once
// The handlers of the tool pages, the REP download and the CEP endpoint.
#include <nlohmann/json.hpp>

#include "acceso.hpp"
#include "modulos/conectores/conectores.hpp"
#include "modulos/conectores/cuerpos.hpp"

namespace modulos::conectores {

// GET /o/{org}/conectores/h/{herramienta}: one page per tool; 404 for others.
http::Respuesta herramienta(const acceso::Contexto& ctx);
// GET /o/{org}/conectores/rep/{archivo}: the draft of one paid payment of the business.
http::Respuesta rep_xml(const acceso::Contexto& ctx);
// POST /o/{org}/conectores/api/cep: always 200 with the checked data.
http::Respuesta api_cep(const acceso::Contexto& ctx, const cuerpos::CepForm& forma);

// The 97 participants as rows: codigo ("012"), clave, nombre.
nlohmann::ordered_json filas_instituciones();

}  // namespace modulos::conectores
