#pragma once
// Pieces shared by the .cpp files of the HTTP layer; not for other modules.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "plataforma/base/fmt_externo.hpp"
#include "plataforma/http/http.hpp"

namespace http {

// An open file descriptor, closed when the last response holding it is gone.
class ArchivoAbierto {
 public:
  ArchivoAbierto(int fd, std::uint64_t tamano) : fd_(fd), tamano_(tamano) {}
  ~ArchivoAbierto();
  ArchivoAbierto(const ArchivoAbierto&) = delete;
  ArchivoAbierto& operator=(const ArchivoAbierto&) = delete;
  int fd() const { return fd_; }
  std::uint64_t tamano() const { return tamano_; }

 private:
  int fd_;
  std::uint64_t tamano_;
};

namespace interno {

// Logger "brenvoli::http"; a copy of the default logger under that name when
// the program has not registered one.
std::shared_ptr<spdlog::logger> registro();

bool iguales_sin_mayusculas(std::string_view a, std::string_view b);
// `s` without spaces and tabs at either end (optional white space in headers).
std::string_view recortar(std::string_view s);
// HTTP token characters (RFC 9110), non-empty.
bool es_token(std::string_view s);
bool valor_encabezado_valido(std::string_view s);
// %XX escapes decoded; malformed escapes kept as written; '+' unchanged.
std::string decodificar_porcentaje(std::string_view s);
// IMF-fixdate of seconds since the epoch: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string fecha_http(std::int64_t segundos);

}  // namespace interno
}  // namespace http
