#pragma once
// A page handler's failure and the error page that answers it: what the
// guards, the web shell and every handler share.
#include <string>
#include <utility>

#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"

namespace web {

// A page handler's failure.
struct ErrorWeb {
  enum Tipo { NoEncontrado, Prohibido, Solicitud, Interno };

  Tipo tipo = Interno;
  // Solicitud: the Spanish message shown to the user. Interno: the cause,
  // written to the log and never shown.
  std::string texto;

  static ErrorWeb no_encontrado() { return {NoEncontrado, {}}; }
  static ErrorWeb prohibido() { return {Prohibido, {}}; }
  static ErrorWeb solicitud(std::string mensaje) { return {Solicitud, std::move(mensaje)}; }
  static ErrorWeb interno(std::string causa) { return {Interno, std::move(causa)}; }

  // NoEncontrado, Prohibido, Solicitud("..."), Interno("...") with the text
  // quoted and escaped; for turning an error into plain text elsewhere.
  std::string depuracion() const;
};

template <typename T>
using ResultadoWeb = Resultado<T, ErrorWeb>;

// The small self-contained error page with the error's status. Interno is
// logged at error level (target brenvoli::web) and shown as a generic text.
http::Respuesta respuesta_error(ErrorWeb error);

}  // namespace web
