#include "modulos/agenda/agenda.hpp"

#include <string>

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace modulos::agenda {
namespace {

// Only an appointment still waiting for payment is confirmed; one that was
// cancelled or confirmed by hand meanwhile keeps its state, and the log must
// not claim otherwise.
// From outside the agenda an appointment asks its whole price; the
// agenda's own route is the one that takes an advance.
std::optional<std::int64_t> monto_pedido(SQLite::Database& base, const std::string& org_id, std::int64_t id) {
  SQLite::Statement q(base, "SELECT monto_c FROM citas WHERE id = ? AND org_id = ?");
  q.bind(1, id);
  q.bind(2, org_id);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getInt64();
}

bool al_pagar(SQLite::Database& base, cobros::BitacoraPago& bitacora, const cobros::Cobro& cobro) {
  SQLite::Statement u(base,
                      "UPDATE citas SET estado = 'confirmada', cobro_id = ? "
                      "WHERE id = ? AND org_id = ? AND estado = 'por_pagar'");
  u.bind(1, cobro.id);
  u.bind(2, *cobro.origen_id);
  u.bind(3, cobro.org_id);
  if (u.exec() == 0) {
    // Confirmed or completed: paid already. A cancelled one is not settled.
    SQLite::Statement q(base, "SELECT estado IN ('confirmada', 'completada') FROM citas WHERE id = ? AND org_id = ?");
    q.bind(1, *cobro.origen_id);
    q.bind(2, cobro.org_id);
    return q.executeStep() && q.getColumn(0).getInt() != 0;
  }
  SQLite::Statement consulta(base,
                             "SELECT cl.nombre, ci.inicio FROM citas ci JOIN clientes cl ON cl.id = ci.cliente_id "
                             "WHERE ci.id = ? AND ci.org_id = ? AND cl.org_id = ?");
  consulta.bind(1, *cobro.origen_id);
  consulta.bind(2, cobro.org_id);
  consulta.bind(3, cobro.org_id);
  if (!consulta.executeStep()) return false;
  std::string nombre = consulta.getColumn(0).getString();
  std::string inicio = consulta.getColumn(1).getString();
  for (auto& c : inicio) {
    if (c == 'T') c = ' ';
  }
  bitacora.linea(cobro, "agenda", "📅 Cita de " + nombre + " (" + inicio + ") confirmada automáticamente al pagar");
  return false;
}

// An appointment whose client, staff member and service are the business's
// n-th rows (counted from 1, in id order); nothing is written when any of
// the three is missing.
void cita_hospital(SQLite::Database& base, const std::string& org, const std::string& dia, const char* de,
                   const char* a, const char* sala, int cliente, int personal, int servicio, const char* estado) {
  SQLite::Statement s(
      base,
      "INSERT INTO citas (org_id, cliente_id, personal_id, servicio_id, inicio, fin, sala, estado, monto_c) "
      "SELECT ?1, c.id, p.id, s.id, ?2, ?3, ?4, ?5, s.precio_c "
      "FROM (SELECT id FROM clientes WHERE org_id = ?1 ORDER BY id LIMIT 1 OFFSET ?6) c, "
      "(SELECT id FROM personal WHERE org_id = ?1 ORDER BY id LIMIT 1 OFFSET ?7) p, "
      "(SELECT id, precio_c FROM servicios WHERE org_id = ?1 ORDER BY id LIMIT 1 OFFSET ?8) s");
  s.bind(1, org);
  s.bind(2, dia + "T" + de);
  s.bind(3, dia + "T" + a);
  s.bind(4, sala);
  s.bind(5, estado);
  s.bind(6, cliente - 1);
  s.bind(7, personal - 1);
  s.bind(8, servicio - 1);
  s.exec();
}

// The service must exist; a missing staff member leaves personal_id NULL and
// a missing client fails on the NOT NULL of cliente_id.
void cita_escuela(SQLite::Database& base, const std::string& org, const std::string& dia, const char* de,
                  const char* a, const char* sala, int cliente, int personal, int servicio) {
  SQLite::Statement s(
      base,
      "INSERT INTO citas (org_id, cliente_id, personal_id, servicio_id, inicio, fin, sala, monto_c) "
      "SELECT ?1, (SELECT id FROM clientes WHERE org_id = ?1 ORDER BY id LIMIT 1 OFFSET ?5), "
      "(SELECT id FROM personal WHERE org_id = ?1 ORDER BY id LIMIT 1 OFFSET ?6), s.id, ?2, ?3, ?4, s.precio_c "
      "FROM (SELECT id, precio_c FROM servicios WHERE org_id = ?1 ORDER BY id LIMIT 1 OFFSET ?7) s");
  s.bind(1, org);
  s.bind(2, dia + "T" + de);
  s.bind(3, dia + "T" + a);
  s.bind(4, sala);
  s.bind(5, cliente - 1);
  s.bind(6, personal - 1);
  s.bind(7, servicio - 1);
  s.exec();
}

void sembrar_demo(SQLite::Database& base, const demo::Dias& d) {
  const std::string hospital(demo::id_hospital);
  cita_hospital(base, hospital, d.hoy, "10:00", "10:30", "Consultorio 3", 1, 1, 2, "por_pagar");
  cita_hospital(base, hospital, d.hoy, "11:00", "11:45", "Consultorio 1", 2, 2, 3, "por_pagar");
  cita_hospital(base, hospital, d.hoy, "12:30", "13:00", "Consultorio 2", 3, 3, 1, "confirmada");
  cita_hospital(base, hospital, d.manana, "09:00", "09:30", "Consultorio 4", 4, 4, 4, "por_pagar");
  cita_hospital(base, hospital, d.manana, "16:00", "16:30", "Imagenología", 5, 1, 5, "por_pagar");
  const std::string escuela(demo::id_escuela);
  cita_escuela(base, escuela, d.manana, "16:00", "17:00", "Salón 2", 1, 1, 4);
  cita_escuela(base, escuela, d.manana, "17:00", "18:00", "Salón 2", 4, 2, 5);
  cita_escuela(base, escuela, d.manana, "18:00", "18:45", "Salón 2", 3, 3, 6);
}

}  // namespace

const Descriptor& descriptor() {
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "agenda";
    d.rutas = rutas;
    d.reacciones = {{"cita", al_pagar, monto_pedido}};
    d.sembrar_demo = sembrar_demo;
    return d;
  }();
  return d;
}

}  // namespace modulos::agenda
