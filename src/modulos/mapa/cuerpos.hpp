#pragma once
// The request bodies of the service-request map: the JSON bodies its page
// posts and the query strings of its JSON look-ups. Read with the shared
// readers of cuerpos.hpp (cuerpos::leer_json<T>, cuerpos::leer_consulta<T>).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/cuerpos.hpp"  // the shared readers; a plain "cuerpos.hpp" would name this file

namespace cuerpos {

struct NuevaSolicitud {
  std::string titulo;
  std::string descripcion;
  std::optional<std::int64_t> cliente_id;
  std::string cliente_nuevo;
  std::optional<std::int64_t> servicio_id;
  std::string monto;
  std::string direccion;
  std::optional<double> lat;
  std::optional<double> lng;
  std::string prioridad;
  std::optional<std::int64_t> personal_id;
  std::string programada;
  static constexpr std::string_view registro = "NuevaSolicitud";
  static std::span<const Campo<NuevaSolicitud>> campos();
};

struct Asignacion {
  std::optional<std::int64_t> personal_id;
  static constexpr std::string_view registro = "Asignacion";
  static std::span<const Campo<Asignacion>> campos();
};

struct CambioEstado {
  std::string estado;
  static constexpr std::string_view registro = "CambioEstado";
  static std::span<const Campo<CambioEstado>> campos();
};

struct CobroSolicitud {
  std::string canal;
  std::string telefono;
  std::optional<std::int64_t> monto_c;
  bool nuevo = false;
  static constexpr std::string_view registro = "CobroSolicitud";
  static std::span<const Campo<CobroSolicitud>> campos();
};

// Query strings: every field text, empty when absent.

struct RutaQ {
  std::string personal_id, dia;
  static constexpr std::string_view registro = "RutaQ";
  static std::span<const Campo<RutaQ>> campos();
};

struct GeoQ {
  std::string q;
  static constexpr std::string_view registro = "GeoQ";
  static std::span<const Campo<GeoQ>> campos();
};

}  // namespace cuerpos
