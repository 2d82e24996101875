/*
 * Lists the module descriptors and folds each part of them into what the program needs at start:
 * one router, one set of payment tables, one run of pending work and one demo seeding. The list is
 * built on the first call to registro, and the other functions walk it in order, skipping the
 * hooks a module leaves unset.
 */
#include "modulos/registro.hpp"

#include <array>

#include "modulos/agenda/agenda.hpp"
#include "modulos/asistente/asistente.hpp"
#include "modulos/cargos/cargos.hpp"
#include "modulos/conectores/conectores.hpp"
#include "modulos/egresos/egresos.hpp"
#include "modulos/estilo/estilo.hpp"
#include "modulos/inventario/inventario.hpp"
#include "modulos/mapa/mapa.hpp"
#include "modulos/mesas/mesas.hpp"
#include "modulos/voz/voz.hpp"

namespace modulos {

std::span<const Descriptor> registro() {
  static const std::array lista{
      agenda::descriptor(),
      cargos::descriptor(),
      egresos::descriptor(),
      mesas::descriptor(),
      inventario::descriptor(),
      mapa::descriptor(),
      conectores::descriptor(),
      ::voz::descriptor(),
      ::asistente::descriptor(),
      estilo::descriptor(),
  };
  return lista;
}

http::Enrutador rutas(const std::shared_ptr<EstadoApp>& estado) {
  http::Enrutador r;
  for (const auto& m : registro()) {
    if (!m.rutas) continue;
    const auto tabla = m.rutas();
    acceso::agregar(r, estado, tabla);
  }
  return r;
}

std::shared_ptr<const cobros::Reacciones> reacciones_pago() {
  auto tabla = std::make_shared<cobros::Reacciones>();
  for (const auto& m : registro()) {
    for (const auto& o : m.reacciones) {
      // The three tables are filled independently, so an origin type appears only in those it has
      // a function for.
      if (o.reaccion) tabla->por_origen.emplace_back(std::string(o.tipo), o.reaccion);
      if (o.otro_pago) tabla->otros_pagos.emplace_back(std::string(o.tipo), o.otro_pago);
      if (o.monto) tabla->montos.emplace_back(std::string(o.tipo), o.monto);
    }
  }
  return tabla;
}

Hecho<Falla> tras_migrar(db::Pool& pool) {
  for (const auto& m : registro()) {
    if (!m.tras_migrar) continue;
    if (auto r = m.tras_migrar(pool); !r) return r;
  }
  return Nada{};
}

Hecho<Falla> sembrar_demo(db::Pool& pool) {
  std::vector<demo::SembrarDemo> filas;
  std::vector<demo::UsuarioFijo> usuarios;
  for (const auto& m : registro()) {
    if (m.sembrar_demo) filas.push_back(m.sembrar_demo);
    if (m.negocio_demo) usuarios.push_back({m.negocio_demo->id, m.negocio_demo->usuario});
  }
  // The owners must come last, since accounts are made for businesses that the two steps before
  // have seeded; a failure in either step returns before any account is created.
  if (auto r = demo::sembrar(pool, filas); !r) return r;
  for (const auto& m : registro()) {
    if (!m.negocio_demo) continue;
    if (auto r = m.negocio_demo->sembrar(pool); !r) return r;
  }
  return demo::crear_duenos(pool, usuarios);
}

}  // namespace modulos
