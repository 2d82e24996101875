/*
 * Connects receivables to the payment flow and fills the demo businesses. The descriptor registers
 * two functions under the origin "cargo": monto_pedido answers how much a receivable asks, and
 * al_pagar settles it when its charge is paid. Both work on the connection they are given and
 * confirm nothing themselves. The demo rows follow the concept and period wording of monthly
 * generation.
 */
#include "modulos/cargos/cargos.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace modulos::cargos {
namespace {

// A receivable asks its whole amount, surcharge included.
std::optional<std::int64_t> monto_pedido(SQLite::Database& base, const std::string& org_id, std::int64_t id) {
  // Both ids must match, so a receivable of another business yields nothing, just like a missing
  // one.
  SQLite::Statement q(base, "SELECT monto_c + recargo_c FROM cargos WHERE id = ? AND org_id = ?");
  q.bind(1, id);
  q.bind(2, org_id);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getInt64();
}

bool al_pagar(SQLite::Database& base, cobros::BitacoraPago& bitacora, const cobros::Cobro& cobro) {
  // The charge must carry its origen_id. A receivable already paid returns true with nothing
  // written, so a repeated payment changes neither link nor log. With 495000 owed and 450000
  // charged, 45000 is reported as left uncharged.
  std::int64_t adeudo_c = 0;
  {
    SQLite::Statement q(base, "SELECT estado = 'pagado', monto_c + recargo_c FROM cargos WHERE id = ? AND org_id = ?");
    q.bind(1, *cobro.origen_id);
    q.bind(2, cobro.org_id);
    if (q.executeStep()) {
      if (q.getColumn(0).getInt() != 0) return true;
      adeudo_c = q.getColumn(1).getInt64();
    }
  }
  // The link moves to the charge that was really paid, which may not be the one linked last.
  SQLite::Statement u(base, "UPDATE cargos SET estado = 'pagado', cobro_id = ? WHERE id = ? AND org_id = ?");
  u.bind(1, cobro.id);
  u.bind(2, *cobro.origen_id);
  u.bind(3, cobro.org_id);
  u.exec();
  bitacora.linea(cobro, "cargo", "✅ Cuenta saldada: " + cobro.concepto);
  // A charge made before a late fee asks less than the receivable now owes:
  // it still settles it, and the owner is told what was left uncharged. A
  // free amount asks nothing of its own to compare.
  if (cobro.monto_c > 0 && adeudo_c > cobro.monto_c)
    bitacora.linea(cobro, "cargo", cobros::sin_cobrar(adeudo_c - cobro.monto_c, cobro.concepto, cobro.id));
  return false;
}

void sembrar_demo(SQLite::Database& base, const demo::Dias& d) {
  {
    // OFFSET 1 picks the second client by id; with fewer than two clients nothing is inserted.
    SQLite::Statement s(base,
                        "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence) "
                        "SELECT org_id, id, 'Hospitalización 2 días + estudios', ?2, 856000, ?3 "
                        "FROM clientes WHERE org_id = ?1 ORDER BY id LIMIT 1 OFFSET 1");
    s.bind(1, std::string(demo::id_hospital));
    s.bind(2, d.mes);
    s.bind(3, d.hoy);
    s.exec();
  }
  {
    // Integer arithmetic from left to right: 450000 with a 20 % scholarship gives 450000 * 80 /
    // 100 = 360000. The concept has the form regla_escuela builds, so generating the same month
    // finds these rows.
    SQLite::Statement s(
        base,
        "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence) "
        "SELECT org_id, id, 'Colegiatura ' || ?2 || ' · ' || grupo, ?2, "
        "(CASE WHEN instr(grupo, 'Secundaria') > 0 THEN 520000 ELSE 450000 END) * (100 - beca_pct) / 100, "
        "?2 || '-10' FROM clientes WHERE org_id = ?1 ORDER BY id");
    s.bind(1, std::string(demo::id_escuela));
    s.bind(2, d.mes);
    s.exec();
  }
  {
    SQLite::Statement s(base,
                        "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence) "
                        "SELECT org_id, id, 'Membresía ' || ?2, ?2, 69000, ?3 "
                        "FROM clientes WHERE org_id = ?1 AND grupo = 'Plan mensual' ORDER BY id");
    s.bind(1, std::string(demo::id_gimnasio));
    s.bind(2, d.mes);
    s.bind(3, d.hoy);
    s.exec();
  }
}

}  // namespace

const Descriptor& descriptor() {
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "cargos";
    d.rutas = rutas;
    // This key must equal the origen_tipo that cobrar_cargo stores.
    d.reacciones = {{"cargo", al_pagar, monto_pedido}};
    d.sembrar_demo = sembrar_demo;
    return d;
  }();
  return d;
}

}  // namespace modulos::cargos
