#include "modulos/mesas/mesas.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "modulos/mesas/cuenta.hpp"
#include "modulos/mesas/propinas.hpp"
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

// The module flags money beyond a bill itself (its text says how much of the
// payment was extra), so the answer is never "already settled".
bool al_pagar(SQLite::Database& base, cobros::BitacoraPago& bitacora, const cobros::Cobro& cobro) {
  asentar_pago(base, bitacora, cobro);
  return false;
}

// A QR of an order paid again is more of the order's money; a till charge
// that is none of an order's is left to the core.
bool otro_pago(SQLite::Database& base, cobros::BitacoraPago& bitacora, const cobros::Cobro& cobro) {
  return asentar_pago(base, bitacora, cobro);
}

}  // namespace

const Descriptor& descriptor() {
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "mesas";
    d.rutas = rutas;
    // A split bill's parts are till charges, so that no other reading of the
    // origin closes the order at one part; only those linked to an order
    // react.
    d.reacciones = {{"comanda", al_pagar, monto_pedido, otro_pago}, {"caja", al_pagar, nullptr, otro_pago}};
    d.tras_migrar = revisar_propinas_previas;
    return d;
  }();
  return d;
}

}  // namespace modulos::mesas
