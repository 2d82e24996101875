#pragma once
// The setup wizard's request bodies: the answers alone (POST
// /crear/recomendacion) and the creation request (POST /crear, JSON or form).
#include <span>
#include <string>
#include <string_view>

// Angle brackets: a quoted name would find this very file first.
#include <cuerpos.hpp>

namespace cuerpos {

// Twelve answers; every one optional. A yes/no answer left out, null or
// blank means "what is typical for the kind".
struct Respuestas {
  std::string nombre;
  std::string giro;
  SiONo reservas, mensualidades, domicilio, mesas, insumos, nomina, directorio, rieles;
  std::string cobro;
  std::string tamano;
  static constexpr std::string_view registro = "Respuestas";
  static std::span<const Campo<Respuestas>> campos();
};

// The creation request: its own keys, and at the same level the keys of
// Respuestas, read at the end from whatever its own keys left.
struct Solicitud {
  ListaPlugins plugins;
  std::string usuario;
  std::string clave;
  SiONo generar;
  std::string sitio_web;  // trap field: people never fill it
  Respuestas respuestas;
  static constexpr std::string_view registro = "Solicitud";
  static std::span<const Campo<Solicitud>> campos();
  static constexpr auto aplanado = &Solicitud::respuestas;
};

}  // namespace cuerpos
