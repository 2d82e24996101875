#include "modulos/mesas/mesas.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "modulos/mesas/rutas.hpp"

namespace modulos::mesas {
namespace {

void al_pagar(SQLite::Database& base, cobros::BitacoraPago& bitacora, const cobros::Cobro& cobro) {
  SQLite::Statement u(base,
                      "UPDATE comandas SET estado = 'pagada', cobro_id = ?, cerrada = ? WHERE id = ? AND org_id = ?");
  u.bind(1, cobro.id);
  u.bind(2, config::ahora());
  u.bind(3, *cobro.origen_id);
  u.bind(4, cobro.org_id);
  u.exec();
  bitacora.linea(cobro, "mesa", "🍽️ Cuenta pagada y mesa liberada: " + cobro.concepto);
}

}  // namespace

const Descriptor& descriptor() {
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "mesas";
    d.rutas = rutas;
    d.reacciones = {{"comanda", al_pagar}};
    return d;
  }();
  return d;
}

}  // namespace modulos::mesas
