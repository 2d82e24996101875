/*
 * Moves supply stock in SQLite and keeps a journal in step with it. Typed text goes through
 * leer_decimal and then leer_cantidad or leer_conteo. mover_stock applies one signed quantity, and
 * aplicar_receta turns a dish sale into a series of such movements. Both work on the caller's open
 * transaction, and the MovimientoAplicado values they return carry the before and after figures
 * that avisar_stock_bajo compares once the commit is done. Database exceptions caught here come
 * back as error text.
 */
#include "modulos/inventario/stock.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "filas.hpp"
#include "state.hpp"

namespace modulos::inventario {
namespace {

// A number as typed: optional sign, digits with at most one point (at least
// one digit), optional exponent. Anything else, the words for infinity and
// not-a-number included, is not a quantity.
std::optional<double> leer_decimal(std::string_view texto) {
  // Commas become points before the scan, so "1,5" reads as 1.5. A thousands separator is refused:
  // "1,234.5" turns into "1.234.5", the scan stops at the second point and the leftover text fails
  // the final length check.
  std::string t(config::recortar_unicode(texto));
  for (char& c : t)
    if (c == ',') c = '.';
  std::size_t i = 0;
  bool negativo = false;
  // The sign is remembered apart, and strtod later starts at inicio, just after it.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
  const std::size_t inicio = i;
  bool digitos = false, punto = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      digitos = true;
    } else if (t[i] == '.' && !punto) {
      punto = true;
    } else {
      break;
    }
  }
  // Rejects the empty text, a lone sign and a lone point; ".5" and "5." both pass.
  if (!digitos) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    const std::size_t exp_digitos = j;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
    // An exponent needs digits: for "2e+" strtod would quietly read 2 and drop the rest.
    if (j == exp_digitos) return std::nullopt;
    i = j;
  }
  if (i != t.size()) return std::nullopt;
  // The text is plain ASCII by now and the program keeps the "C" locale.
  const double valor = std::strtod(t.c_str() + inicio, nullptr);
  return negativo ? -valor : valor;
}

// Shared by both notice functions, which differ only in the query key. The text is encoded because
// a space, "&" or accent in it would break the query string.
http::Respuesta volver(std::string_view org, std::string_view clave, std::string_view texto) {
  return http::Respuesta::redirigir("/o/" + std::string(org) + "/inventario?" + std::string(clave) + "=" +
                                    http::codificar_componente(texto));
}

}  // namespace

// Columns are looked up by name, so their order in the SELECT is free but their names are not. The
// reader's error is checked once, after the last read and before the values are used.
Resultado<Insumo, std::string> Insumo::leer(const SQLite::Statement& fila) {
  filas::Lector l(fila);
  auto id = l.entero_opcional("id");
  auto nombre = l.texto_opcional("nombre");
  auto unidad = l.texto_opcional("unidad");
  auto stock = l.real_opcional("stock");
  auto minimo = l.real_opcional("minimo");
  auto costo = l.entero_opcional("costo_c");
  if (!l.ok()) return inesperado(l.error());
  if (!id || !nombre || !unidad || !stock || !minimo || !costo) return inesperado(std::string("insumo con NULL"));
  return Insumo{*id, std::move(*nombre), std::move(*unidad), *stock, *minimo, *costo};
}

Resultado<MovimientoInventario, std::string> MovimientoInventario::leer(const SQLite::Statement& fila) {
  filas::Lector l(fila);
  auto ts = l.texto_opcional("ts");
  auto nombre = l.texto_opcional("nombre");
  auto unidad = l.texto_opcional("unidad");
  auto cantidad = l.real_opcional("cantidad");
  auto motivo = l.texto_opcional("motivo");
  auto comanda = l.entero_opcional("comanda_id");
  auto costo = l.entero_opcional("costo_c");
  if (!l.ok()) return inesperado(l.error());
  // comanda is left out of this test because mover_stock writes NULL there for a movement that has
  // no comanda.
  if (!ts || !nombre || !unidad || !cantidad || !motivo || !costo)
    return inesperado(std::string("movimiento con NULL"));
  return MovimientoInventario{std::move(*ts),     std::move(*nombre), std::move(*unidad), *cantidad,
                              std::move(*motivo), comanda,            *costo};
}

nlohmann::json MovimientoAplicado::json() const {
  return nlohmann::json{{"insumo_id", insumo_id}, {"nombre", nombre}, {"unidad", unidad},
                        {"antes", antes},         {"despues", despues}, {"minimo", minimo}};
}

// Keeps binary noise out of stored stock: 0.1 + 0.2 gives 0.30000000000000004, which comes back as
// 0.3.
double redondear4(double x) { return std::round(x * 10000.0) / 10000.0; }

// With a minimum of 5 and a stock of 3 it gives 7. A negative stock raises the figure, and a stock
// above twice the minimum makes it negative.
double reposicion(const Insumo& insumo) { return redondear4(2 * insumo.minimo - insumo.stock); }

std::int64_t a_entero(double x) {
  // NaN has to go first: it compares false with both limits below and would reach the cast, which
  // is undefined for it.
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // The lower limit is itself a valid 64-bit value, so saturating here gives the same result as
  // casting it.
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Reads the stock, computes the new figure here and writes it back as an absolute value. The
// caller's transaction is what keeps another writer from slipping in between the read and the
// update, and what ties the stock to its journal row.
Resultado<std::optional<MovimientoAplicado>, std::string> mover_stock(SQLite::Database& base,
                                                                      std::string_view org_id,
                                                                      std::int64_t insumo_id, double cantidad,
                                                                      std::string_view motivo,
                                                                      std::optional<std::int64_t> comanda_id) {
  try {
    SQLite::Statement q(base, "SELECT nombre, unidad, stock, minimo FROM insumos WHERE id = ? AND org_id = ?");
    q.bind(1, insumo_id);
    q.bind(2, std::string(org_id));
    // This lookup is also the ownership check: the UPDATE below filters by id alone and relies on
    // it.
    if (!q.executeStep()) return std::optional<MovimientoAplicado>();
    MovimientoAplicado m;
    m.insumo_id = insumo_id;
    m.nombre = q.getColumn(0).getString();
    m.unidad = q.getColumn(1).getString();
    m.antes = q.getColumn(2).getDouble();
    m.minimo = q.getColumn(3).getDouble();
    // The delta is rounded before it is added and the same c goes to the journal, so the row shows
    // what was really applied. From 1.5, a cantidad of -0.12346 becomes -0.1235 and leaves 1.3765.
    // There is no floor at zero.
    const double c = redondear4(cantidad);
    m.despues = redondear4(m.antes + c);

    SQLite::Statement u(base, "UPDATE insumos SET stock = ? WHERE id = ?");
    u.bind(1, m.despues);
    u.bind(2, insumo_id);
    u.exec();

    SQLite::Statement i(base,
                        "INSERT INTO movimientos_inventario (org_id, insumo_id, cantidad, motivo, comanda_id, ts) "
                        "VALUES (?, ?, ?, ?, ?, ?)");
    i.bind(1, std::string(org_id));
    i.bind(2, insumo_id);
    i.bind(3, c);
    i.bind(4, std::string(motivo));
    if (comanda_id)
      i.bind(5, *comanda_id);
    else
      i.bind(5);
    i.bind(6, config::ahora());
    i.exec();
    return std::optional<MovimientoAplicado>(std::move(m));
  } catch (const SQLite::Exception& e) {
    return inesperado(std::string("mover_stock: ") + e.what());
  }
}

Resultado<std::vector<MovimientoAplicado>, std::string> aplicar_receta(SQLite::Database& base,
                                                                      std::string_view org_id,
                                                                      std::int64_t servicio_id, double factor,
                                                                      std::int64_t comanda_id) {
  // The recipe is read completely before the first movement, so its SELECT is finished when
  // mover_stock starts writing.
  std::vector<std::pair<std::int64_t, double>> lineas;
  try {
    SQLite::Statement q(base,
                        "SELECT r.insumo_id, r.cantidad FROM recetas r JOIN insumos i ON i.id = r.insumo_id "
                        "WHERE r.servicio_id = ? AND i.org_id = ? ORDER BY i.nombre");
    q.bind(1, servicio_id);
    q.bind(2, std::string(org_id));
    while (q.executeStep()) lineas.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getDouble());
  } catch (const SQLite::Exception& e) {
    return inesperado(std::string("receta: ") + e.what());
  }
  std::vector<MovimientoAplicado> movimientos;
  for (const auto& [insumo_id, por_porcion] : lineas) {
    // The sign flips because a sale takes stock out: 0.25 per portion with factor 2 moves -0.5,
    // and factor -1 gives 0.25 back, still under "venta".
    auto m = mover_stock(base, org_id, insumo_id, -(por_porcion * factor), "venta", comanda_id);
    // Movements made before the failure stay in the open transaction, so the caller has to roll
    // back to undo them.
    if (!m) return inesperado(std::move(m).error());
    if (*m) movimientos.push_back(std::move(**m));
  }
  return movimientos;
}

// Only the crossing counts. With a minimum of 5, going from 5 to 4.5 is true, while going on from
// 4.5 to 4 is false, so a supply that is already short does not raise the notice on each sale.
bool cruzo_minimo(const MovimientoAplicado& m) { return m.antes >= m.minimo && m.minimo > m.despues; }

void avisar_stock_bajo(const EstadoApp& estado, std::string_view org_id,
                       const std::vector<MovimientoAplicado>& movimientos) {
  for (const auto& m : movimientos) {
    if (!cruzo_minimo(m)) continue;
    state::registrar_bitacora(estado, org_id, "inventario",
                              "⚠️ Stock bajo: " + m.nombre + " " + formatear_cantidad(m.despues) + " " + m.unidad +
                                  " (mínimo " + formatear_cantidad(m.minimo) + " " + m.unidad + ")");
  }
}

Resultado<std::optional<Insumo>, std::string> cargar_insumo(const EstadoApp& estado, std::string_view org_id,
                                                            std::int64_t id) {
  try {
    // The connection is held until the function returns, because the statement and the row being
    // read depend on it.
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion,
                        "SELECT id, nombre, unidad, stock, minimo, costo_c FROM insumos WHERE id = ? AND org_id = ?");
    q.bind(1, id);
    q.bind(2, std::string(org_id));
    if (!q.executeStep()) return std::optional<Insumo>();
    auto insumo = Insumo::leer(q);
    if (!insumo) return inesperado("insumo: " + insumo.error());
    return std::optional<Insumo>(std::move(insumo).valor());
  } catch (const SQLite::Exception& e) {
    return inesperado(std::string("insumo: ") + e.what());
  }
}

std::optional<double> leer_cantidad(std::string_view texto) {
  auto v = leer_decimal(texto);
  // The finite test catches input such as "1e999", which is well formed but overflows to infinity
  // in strtod.
  if (!v || !std::isfinite(*v) || !(*v > 0) || !(*v < 100000)) return std::nullopt;
  return redondear4(*v);
}

std::optional<double> leer_conteo(std::string_view texto) {
  auto v = leer_decimal(texto);
  // "-0" gets past the test for negatives, since negative zero is not less than zero; the addition
  // below clears its sign.
  if (!v || !std::isfinite(*v) || *v < 0 || !(*v < 100000)) return std::nullopt;
  return redondear4(*v) + 0.0;  // -0 counts as 0
}

std::string formatear_cantidad(double cantidad) {
  const double v = redondear4(cantidad);
  // The first snprintf only measures, and the second fills the string, with its terminator landing
  // on the string's own. Zeros are then trimmed before the point in two separate loops, so
  // "100.00" ends as "100" and not as "1".
  std::string t(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.2f", v)), '\0');
  std::snprintf(t.data(), t.size() + 1, "%.2f", v);
  while (!t.empty() && t.back() == '0') t.pop_back();
  while (!t.empty() && t.back() == '.') t.pop_back();
  // A small negative such as -0.004 prints as "-0.00" and is trimmed to "-0".
  if (t == "-0") return "0";
  return t;
}

http::Respuesta volver_con_msg(std::string_view org, std::string_view texto) { return volver(org, "msg", texto); }
http::Respuesta volver_con_error(std::string_view org, std::string_view texto) {
  return volver(org, "error", texto);
}

}  // namespace modulos::inventario
