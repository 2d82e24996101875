/*
 * Gives a page handler's failure its two outward forms: a quoted, escaped text for plain output
 * and a complete HTML page for the browser. For the page, the kind of error selects a status and a
 * message, which is escaped and placed in fixed markup. The internal kind alone sends its cause to
 * the log and puts a generic sentence on the page instead.
 */
#include "errores.hpp"

#include <cstdio>
#include <string_view>

#include "config.hpp"
#include "registro.hpp"

namespace web {
namespace {

// Appends to the caller's string. Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences
// whole.
void escapar_depuracion(std::string& salida, std::string_view texto) {
  salida += '"';
  for (char c : texto) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': salida += "\\\""; break;
      case '\\': salida += "\\\\"; break;
      case '\n': salida += "\\n"; break;
      case '\r': salida += "\\r"; break;
      case '\t': salida += "\\t"; break;
      case '\0': salida += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          salida += buf;
        } else {
          salida += c;
        }
    }
  }
  salida += '"';
}

}  // namespace

std::string ErrorWeb::depuracion() const {
  switch (tipo) {
    case NoEncontrado: return "NoEncontrado";
    case Prohibido: return "Prohibido";
    case Solicitud:
    case Interno: {
      std::string s = tipo == Solicitud ? "Solicitud(" : "Interno(";
      escapar_depuracion(s, texto);
      s += ')';
      return s;
    }
  }
  // Reached only when tipo holds a value outside the enum.
  return "Interno";
}

http::Respuesta respuesta_error(ErrorWeb error) {
  unsigned estado = 500;
  std::string mensaje;
  switch (error.tipo) {
    case ErrorWeb::NoEncontrado:
      estado = 404;
      mensaje = "No encontrado";
      break;
    case ErrorWeb::Prohibido:
      estado = 403;
      mensaje = "Sólo el dueño puede entrar aquí";
      break;
    case ErrorWeb::Solicitud:
      estado = 400;
      mensaje = std::move(error.texto);
      break;
    case ErrorWeb::Interno:
      registro::log("brenvoli::web")->error("{}", error.texto);
      mensaje = "Algo salió mal. Revisa la bitácora del servidor.";
      break;
  }
  std::string pagina =
      "<!doctype html><html lang=es><meta charset=utf-8><meta name=viewport content='width=device-width'>"
      "<title>Brenvoli</title><link rel=stylesheet href=/static/brenvoli.css><body class=error-pag>"
      "<main class=tarjeta><h1>";
  pagina += std::to_string(estado);
  pagina += "</h1><p>";
  // Every kind's message enters the markup here, so this one call covers request texts that
  // contain < or &.
  pagina += config::escapar_html(mensaje);
  pagina += "</p><p><a class=btn href='javascript:history.back()'>Regresar</a></p></main></body></html>";
  return http::Respuesta::html(estado, std::move(pagina));
}

}  // namespace web
