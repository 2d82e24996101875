#include "modulos/mesas/mesas.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "modulos/mesas/cuenta.hpp"
#include "modulos/mesas/rutas.hpp"

namespace modulos::mesas {
namespace {

// An order asks the sum of its dishes; the tip is on top.
std::optional<std::int64_t> monto_pedido(SQLite::Database& base, const std::string& org_id, std::int64_t id) {
  SQLite::Statement q(base,
                      "SELECT COALESCE((SELECT SUM(cantidad * precio_c) FROM comanda_items WHERE comanda_id = c.id), 0) "
                      "FROM comandas c WHERE c.id = ? AND c.org_id = ?");
  q.bind(1, id);
  q.bind(2, org_id);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getInt64();
}

bool al_pagar(SQLite::Database& base, cobros::BitacoraPago& bitacora, const cobros::Cobro& cobro) {
  {
    SQLite::Statement q(base, "SELECT estado = 'pagada' FROM comandas WHERE id = ? AND org_id = ?");
    q.bind(1, *cobro.origen_id);
    q.bind(2, cobro.org_id);
    if (q.executeStep() && q.getColumn(0).getInt() != 0) return true;
  }
  // A charge of the rest after a paid part closes the bill with that part;
  // an older charge paid late closes it only when the money covers it.
  if (recibido_c(base, *cobro.origen_id) < por_pagar_c(base, *cobro.origen_id)) return false;
  SQLite::Statement u(base,
                      "UPDATE comandas SET estado = 'pagada', cobro_id = ?, cerrada = ? WHERE id = ? AND org_id = ?");
  u.bind(1, cobro.id);
  u.bind(2, config::ahora());
  u.bind(3, *cobro.origen_id);
  u.bind(4, cobro.org_id);
  u.exec();
  bitacora.linea(cobro, "mesa", "🍽️ Cuenta pagada y mesa liberada: " + cobro.concepto);
  return false;
}

}  // namespace

const Descriptor& descriptor() {
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "mesas";
    d.rutas = rutas;
    d.reacciones = {{"comanda", al_pagar, monto_pedido}};
    return d;
  }();
  return d;
}

}  // namespace modulos::mesas
