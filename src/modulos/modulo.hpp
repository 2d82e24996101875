#pragma once
// What a plug-in module tells the program about itself: its catalogue key,
// its routes with their access, what it does when one of its charges is
// paid, and its demo data. Each module folder offers one descriptor; the
// registry lists them.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "acceso.hpp"
#include "cobros.hpp"
#include "db.hpp"
#include "demo.hpp"
#include "plataforma/base/resultado.hpp"

namespace modulos {

// A demo business of the module's own, seeded whenever its id is missing.
struct NegocioDemo {
  std::string_view id;
  std::string_view usuario;  // the user name of its demo owner
  Hecho<Falla> (*sembrar)(db::Pool& pool);
};

// An origin type of charges the module owns: what it does when such a
// charge is paid, and how a charge from outside the module is checked
// against its row (a type without `monto` cannot be charged from outside).
struct OrigenCobro {
  std::string_view tipo;
  cobros::Reaccion reaccion = nullptr;
  cobros::MontoOrigen monto = nullptr;
  // Further payments of a paid charge; without it the core flags them.
  cobros::ReaccionOtroPago otro_pago = nullptr;
};

struct Descriptor {
  // The key of its catalogue entry (modulos::buscar), or the section name of
  // a module outside the catalogue ("voz", "asistente", "estilo").
  std::string_view clave;
  // Its routes; empty while it has none.
  std::vector<acceso::Ruta> (*rutas)() = nullptr;
  // Its origin types, each with its reaction to a paid charge and its check.
  std::vector<OrigenCobro> reacciones;
  // Its rows in the four demo businesses, inside the demo seeding's
  // transaction, after their businesses, staff and clients exist.
  demo::SembrarDemo sembrar_demo = nullptr;
  std::optional<NegocioDemo> negocio_demo;
  // Brings up to date rows of its own that a migration left pending, where
  // the arithmetic is the module's rather than SQL's: run at every start once
  // the migrations are applied, before the demo seeding and any request; it
  // does nothing when nothing is pending.
  Hecho<Falla> (*tras_migrar)(db::Pool& pool) = nullptr;
};

}  // namespace modulos
