#include "modulos/mesas/propinas.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "modulos/mesas/cuenta.hpp"

namespace modulos::mesas {

Hecho<Falla> revisar_propinas_previas(db::Pool& pool) {
  try {
    auto conexion = pool.escribir();
    SQLite::Database& base = *conexion;
    // The instant is UTC, the charges' times Mexico City's: compared there.
    SQLite::Statement marca(base, "SELECT CAST(strftime('%s', desde) AS INTEGER) FROM comanda_propinas_por_revisar");
    if (!marca.executeStep()) return Nada{};  // nothing pending: every start but the first
    const std::string desde = config::fecha_hora_texto(marca.getColumn(0).getInt64());
    marca.reset();

    struct Propina {
      std::string cobro_id;
      std::int64_t pct;
    };
    std::vector<Propina> halladas;
    // The rows 0021 filled: its own join, its charges only. A charge made in
    // the second it was installed on counts as the program's.
    SQLite::Statement q(base,
                        "SELECT cp.cobro_id, co.monto_c, "
                        "COALESCE((SELECT SUM(cantidad * precio_c) FROM comanda_items WHERE comanda_id = c.id), 0) "
                        "FROM comanda_propinas cp JOIN cobros co ON co.id = cp.cobro_id "
                        "JOIN comandas c ON c.id = co.origen_id AND c.org_id = co.org_id "
                        "WHERE co.origen_tipo = 'comanda' AND co.creado < ?");
    q.bind(1, desde);
    while (q.executeStep()) {
      if (auto pct = propina_de_monto(q.getColumn(2).getInt64(), q.getColumn(1).getInt64()))
        halladas.push_back({q.getColumn(0).getString(), *pct});
    }
    q.reset();

    SQLite::Statement u(base, "UPDATE comanda_propinas SET propina_pct = ? WHERE cobro_id = ?");
    for (const auto& p : halladas) {
      u.bind(1, p.pct);
      u.bind(2, p.cobro_id);
      u.exec();
      u.reset();
    }
    base.exec("DELETE FROM comanda_propinas_por_revisar");
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return inesperado(Falla{std::string("propinas de los cobros previos: ") + e.what(), {}});
  }
  return Nada{};
}

}  // namespace modulos::mesas
