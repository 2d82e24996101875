#pragma once
// The data of a CEP look-up, checked and put in the order of Banco de
// México's page.
#include <string_view>

#include <nlohmann/json.hpp>

#include "modulos/conectores/cuerpos.hpp"

namespace modulos::conectores {

// Banco de México's public CEP look-up page.
extern const std::string_view URL_CEP;

// {"ok", "errores", "avisos", "pasos", "url"}: every problem in check order
// and the steps to type on the site, filled even when there are errors (a
// date that was read is shown as "YYYY-MM-DD", one that was not as typed).
// `hoy` is today "YYYY-MM-DD"; a later payment date is refused.
nlohmann::ordered_json datos_cep(const cuerpos::CepForm& forma, std::string_view hoy);

}  // namespace modulos::conectores
