// The inventory page's values: supplies with their bars and refills, the
// day's consumption and the month's waste at cost, the last movements and
// the costing of every active dish.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "modulos/inventario/inventario.hpp"
#include "modulos/inventario/stock.hpp"
#include "state.hpp"

namespace modulos::inventario {
namespace {

using OJson = nlohmann::ordered_json;

// Gives database failures and unreadable rows the same prefix in their message.
web::ErrorWeb interno(const std::string& que) { return web::ErrorWeb::interno("inventario: " + que); }

// Fill of a supply's bar: the full bar is twice the minimum (or the stock
// when that is larger), so the minimum sits at its middle.
std::int64_t llenado(double stock, double minimo) {
  // Without a minimum there is nothing to measure against, so the bar is full even at zero stock.
  if (minimo <= 0) return 100;
  double lleno = 2 * minimo;
  // With a minimum of 10, a stock of 5 fills 5 / 20, or 25 %; a stock of 30 becomes the full bar
  // itself and gives 100 %.
  if (stock > lleno) lleno = stock;
  // Negative stock counts as empty, and the small floor keeps a minuscule minimum from making the
  // divisor almost zero.
  const auto pct = a_entero(std::max(stock, 0.0) / std::max(lleno, 0.0001) * 100);
  return std::clamp<std::int64_t>(pct, 0, 100);
}

// Quantities go out as formatted text while costs stay integers.
OJson valores_insumo(const Insumo& i) {
  OJson v = OJson::object();
  v["id"] = i.id;
  v["nombre"] = i.nombre;
  v["unidad"] = i.unidad;
  v["stock"] = formatear_cantidad(i.stock);
  v["minimo"] = formatear_cantidad(i.minimo);
  v["costo_c"] = i.costo_c;
  // Negative stock is worth zero instead of lowering the value; valores_pagina applies the same
  // rule to the total.
  v["valor_c"] = a_entero(static_cast<double>(i.costo_c) * std::max(i.stock, 0.0));
  // A stock exactly at its minimum is not low. The purchase list and the query of compra_sugerida
  // make the same strict comparison, and the three must agree or the page would flag supplies that
  // the purchase does not refill.
  v["bajo"] = i.minimo > i.stock;
  v["pct"] = llenado(i.stock, i.minimo);
  return v;
}

OJson valores_movimiento(const MovimientoInventario& m) {
  OJson v = OJson::object();
  v["ts"] = m.ts;
  v["nombre"] = m.nombre;
  v["unidad"] = m.unidad;
  // Only incoming quantities get a sign here; the rest is as formatear_cantidad writes it.
  v["cantidad"] = (m.cantidad > 0 ? "+" : "") + formatear_cantidad(m.cantidad);
  v["entrada"] = m.cantidad > 0;
  v["motivo"] = m.motivo;
  // Null when the movement belongs to no comanda, so the key is present in every row.
  v["comanda_id"] = m.comanda_id ? OJson(*m.comanda_id) : OJson(nullptr);
  // The cost comes from the supply's current row, so an old movement is valued at today's cost.
  // The value is positive in both directions.
  v["valor_c"] = a_entero(static_cast<double>(m.costo_c) * std::fabs(m.cantidad));
  return v;
}

// Expects a query with two parameters, business and then period, that yields a single aggregate
// row; that is why the step is not checked. The period may be a day or a month, as long as the
// query cuts the timestamp to the same length.
double suma_a_costo(SQLite::Database& base, const char* sql, const std::string& org_id, const std::string& periodo) {
  SQLite::Statement q(base, sql);
  q.bind(1, org_id);
  q.bind(2, periodo);
  q.executeStep();
  return q.getColumn(0).getDouble();
}

// One costing per active dish of the business, with or without a recipe. A
// recipe line whose supply is of another business adds nothing.
std::vector<RecetaCosteada> leer_recetas(SQLite::Database& base, const std::string& org_id) {
  // The supply's business is tested in the join and not in WHERE, where it would drop the whole
  // dish instead of just the line. Ordering by s.id first keeps the rows of a dish together, which
  // the loop depends on.
  SQLite::Statement q(base,
                      "SELECT s.id, s.nombre, s.categoria, s.precio_c, i.nombre, r.cantidad, i.unidad, i.costo_c "
                      "FROM servicios s LEFT JOIN recetas r ON r.servicio_id = s.id "
                      "LEFT JOIN insumos i ON i.id = r.insumo_id AND i.org_id = s.org_id "
                      "WHERE s.org_id = ? AND s.activo = 1 ORDER BY s.id, i.nombre");
  q.bind(1, org_id);
  std::vector<RecetaCosteada> recetas;
  std::vector<double> costos;  // unrounded, so the dish's cost is not the sum of rounded lines
  while (q.executeStep()) {
    const std::int64_t id = q.getColumn(0).getInt64();
    // A new id starts a new dish. recetas and costos grow together here, so the same index means
    // the same dish in both.
    if (recetas.empty() || recetas.back().id != id) {
      RecetaCosteada r;
      r.id = id;
      r.nombre = q.getColumn(1).getString();
      r.categoria = q.getColumn(2).getString();
      r.precio_c = q.getColumn(3).getInt64();
      recetas.push_back(std::move(r));
      costos.push_back(0);
    }
    // A dish without a recipe arrives as one row of nulls. It has already been added above, so
    // only the ingredient line is skipped.
    if (q.getColumn(4).isNull() || q.getColumn(5).isNull() || q.getColumn(6).isNull() || q.getColumn(7).isNull())
      continue;
    const double cantidad = q.getColumn(5).getDouble();
    const double costo = static_cast<double>(q.getColumn(7).getInt64()) * cantidad;
    costos.back() += costo;
    recetas.back().lineas.push_back(
        {q.getColumn(4).getString(), formatear_cantidad(cantidad), q.getColumn(6).getString(), a_entero(costo)});
  }
  for (std::size_t i = 0; i < recetas.size(); ++i) {
    auto& r = recetas[i];
    r.costo_c = a_entero(costos[i]);
    // Without a price there is no percentage to compute, and both stay at 0.
    if (r.precio_c > 0) {
      // A cost of 4500 on a price of 15000 is 30 % food cost and a 70 % margin. The margin is
      // taken from the converted percentage, so the two always add up to 100.
      r.food_cost_pct = a_entero(costos[i] / static_cast<double>(r.precio_c) * 100);
      r.margen_pct = 100 - r.food_cost_pct;
    }
  }
  return recetas;
}

}  // namespace

OJson valores_receta(const RecetaCosteada& r) {
  OJson lineas = OJson::array();
  for (const auto& l : r.lineas)
    lineas.push_back(OJson{{"nombre", l.nombre}, {"cantidad", l.cantidad}, {"unidad", l.unidad}, {"costo_c", l.costo_c}});
  const auto fc = r.food_cost_pct;
  OJson v = OJson::object();
  v["id"] = r.id;
  v["nombre"] = r.nombre;
  v["categoria"] = r.categoria;
  v["precio_c"] = r.precio_c;
  v["costo_c"] = r.costo_c;
  v["margen_pct"] = r.margen_pct;
  v["food_cost_pct"] = fc;
  // The percentage is an integer, so no value can fall between 30 and 31.
  v["nivel"] = fc >= 0 && fc <= 30 ? "sano" : fc >= 31 && fc <= 38 ? "atento" : "caro";
  v["lineas"] = std::move(lineas);
  // Negative when the ingredients cost more than the dish sells for.
  v["utilidad_c"] = r.precio_c - r.costo_c;
  // Limits only the drawn width: a food cost of 130 keeps its figure above but fills the bar at
  // 100.
  v["fc_ancho"] = std::clamp<std::int64_t>(fc, 0, 100);
  return v;
}

// All rows are read into vectors first and the figures are worked out afterwards. The connection
// belongs to the try block, so it is already released while the JSON is built.
web::ResultadoWeb<OJson> valores_pagina(const EstadoApp& estado, std::string_view org_id) {
  const std::string org(org_id);
  std::vector<Insumo> insumos;
  std::vector<MovimientoInventario> ultimos;
  std::vector<RecetaCosteada> recetas;
  double consumo = 0, mermas = 0;
  // Separate statements without a transaction: a movement committed between
  // two of them may show in one figure only until the next reload.
  try {
    auto conexion = estado.db->tomar();
    // The columns are the same, in the same order, as in compra_sugerida, since both queries feed
    // Insumo::leer.
    SQLite::Statement q(*conexion,
                        "SELECT id, nombre, unidad, stock, minimo, costo_c FROM insumos WHERE org_id = ? ORDER BY nombre");
    q.bind(1, org);
    while (q.executeStep()) {
      auto i = Insumo::leer(q);
      if (!i) return inesperado(interno(i.error()));
      insumos.push_back(std::move(i).valor());
    }
    // Read once, so that the day and the month taken from it agree even if midnight passes between
    // the queries: "2025-03-07" gives "2025-03".
    const std::string hoy = config::hoy();
    // Sales are stored as negative quantities, so the sign is turned: 3 units out at a cost of 200
    // add 600.
    consumo = suma_a_costo(*conexion,
                           "SELECT COALESCE(SUM(-m.cantidad * i.costo_c), 0.0) FROM movimientos_inventario m "
                           "JOIN insumos i ON i.id = m.insumo_id "
                           "WHERE m.org_id = ? AND m.motivo = 'venta' AND substr(m.ts, 1, 10) = ?",
                           org, hoy);
    mermas = suma_a_costo(*conexion,
                          "SELECT COALESCE(SUM(-m.cantidad * i.costo_c), 0.0) FROM movimientos_inventario m "
                          "JOIN insumos i ON i.id = m.insumo_id "
                          "WHERE m.org_id = ? AND m.motivo = 'merma' AND substr(m.ts, 1, 7) = ?",
                          org, hoy.substr(0, 7));
    // The newest come first by id, so movements with the same timestamp still keep a fixed order.
    SQLite::Statement mov(*conexion,
                          "SELECT m.ts, i.nombre, i.unidad, m.cantidad, m.motivo, m.comanda_id, i.costo_c "
                          "FROM movimientos_inventario m JOIN insumos i ON i.id = m.insumo_id "
                          "WHERE m.org_id = ? ORDER BY m.id DESC LIMIT 25");
    mov.bind(1, org);
    while (mov.executeStep()) {
      auto m = MovimientoInventario::leer(mov);
      if (!m) return inesperado(interno(m.error()));
      ultimos.push_back(std::move(m).valor());
    }
    recetas = leer_recetas(*conexion, org);
  } catch (const SQLite::Exception& e) {
    return inesperado(interno(e.what()));
  }

  OJson lista = OJson::array();
  OJson compras = OJson::array();
  double valor = 0, total_compra = 0;
  std::int64_t alertas = 0;
  for (const auto& i : insumos) {
    // Added up unrounded, so this total can differ slightly from the sum of the values shown for
    // each supply.
    valor += static_cast<double>(i.costo_c) * std::max(i.stock, 0.0);
    if (i.minimo > i.stock) {
      ++alertas;
      // The same function sets the quantity when the purchase is received, so the list shows what
      // the button would order as long as the stock does not change in between.
      const double q = reposicion(i);
      const double costo = static_cast<double>(i.costo_c) * q;
      total_compra += costo;
      compras.push_back(OJson{{"id", i.id},
                              {"nombre", i.nombre},
                              {"unidad", i.unidad},
                              {"stock", formatear_cantidad(i.stock)},
                              {"cantidad", formatear_cantidad(q)},
                              {"costo_c", a_entero(costo)}});
    }
    lista.push_back(valores_insumo(i));
  }
  OJson movimientos = OJson::array();
  for (const auto& m : ultimos) movimientos.push_back(valores_movimiento(m));

  // Highlights only among dishes with a recipe and a price.
  const RecetaCosteada* mejor = nullptr;
  // Both pointers look into recetas, which must not grow or be moved from while they are in use.
  const RecetaCosteada* peor = nullptr;
  double suma_fc = 0;
  int candidatos = 0;
  for (const auto& r : recetas) {
    // Such dishes have a percentage of 0 that means nothing, and would otherwise pull the average
    // down.
    if (r.lineas.empty() || r.precio_c <= 0) continue;
    ++candidatos;
    suma_fc += static_cast<double>(r.food_cost_pct);
    // On a tie the best is the last dish and the worst the first: with margins 70, 70 and 40, the
    // second is the best. A single candidate is both.
    if (!mejor || r.margen_pct >= mejor->margen_pct) mejor = &r;
    if (!peor || r.margen_pct < peor->margen_pct) peor = &r;
  }
  OJson estrella = nullptr, critico = nullptr;
  std::int64_t food_cost = 0;
  // One candidate is enough to set both pointers and to make the division valid; with none, the
  // highlights stay null and the average 0.
  if (candidatos > 0) {
    // A plain mean over dishes, not weighted by price or sales: 30 and 40 give 35.
    food_cost = a_entero(suma_fc / candidatos);
    estrella = OJson{{"nombre", mejor->nombre}, {"margen", mejor->margen_pct}};
    critico = OJson{{"nombre", peor->nombre}, {"margen", peor->margen_pct}, {"food", peor->food_cost_pct}};
  }
  OJson costeo = OJson::array();
  // Every active dish gets its card, including those left out of the highlights.
  for (const auto& r : recetas) costeo.push_back(valores_receta(r));

  OJson kpis = OJson::object();
  kpis["valor_c"] = a_entero(valor);
  kpis["alertas"] = alertas;
  kpis["total"] = static_cast<std::int64_t>(insumos.size());
  kpis["consumo_c"] = a_entero(consumo);
  kpis["mermas_c"] = a_entero(mermas);
  kpis["food_cost"] = food_cost;

  // The page handler adds "msg" and "error" to this object before rendering.
  OJson v = OJson::object();
  v["insumos"] = std::move(lista);
  v["kpis"] = std::move(kpis);
  v["compras"] = std::move(compras);
  v["total_compra_c"] = a_entero(total_compra);
  v["movimientos"] = std::move(movimientos);
  v["recetas"] = std::move(costeo);
  v["estrella"] = std::move(estrella);
  v["critico"] = std::move(critico);
  return v;
}

}  // namespace modulos::inventario
