/*
 * Loads the tables board and the bill of one order from the database, and decides when an order
 * counts as paid and closes it. Amounts are whole integers in the `_c` fields, and one tip
 * rounding, in propina, serves the board, the bill and the balance. Reading the board or a bill
 * first closes split bills whose money already covers them, so a view can write. A payment takes
 * the other path: asentar_pago finds its order and weighs it with saldo, and saldar then closes it
 * and logs any difference. The functions that take a Database work inside the caller's
 * transaction, while those that take EstadoApp fetch their own connection and turn SQLite
 * exceptions into web errors.
 */
#include "modulos/mesas/cuenta.hpp"

#include <algorithm>
#include <chrono>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "cobros.hpp"
#include "config.hpp"
#include "db.hpp"
#include "modulos/inventario/stock.hpp"
#include "state.hpp"

namespace modulos::mesas {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// An absent value becomes an explicit JSON null, so its key stays in the object. J is a parameter
// because the plain and the ordered JSON are distinct types.
template <typename T, typename J>
J opcional(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

// `donde` names the operation that failed, ahead of SQLite's own message.
web::ErrorWeb interno(const char* donde, const SQLite::Exception& e) {
  return web::ErrorWeb::interno(std::string(donde) + ": " + e.what());
}

// Checked before reading because SQLite converts NULL to an empty string, which would make a
// missing waiter or charge look like one with an empty name.
std::optional<std::string> texto_o_nada(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getString();
}
// The same for numbers: read directly, NULL would come out as 0 and pass for a real id or
// percentage.
std::optional<std::int64_t> entero_o_nada(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt64();
}

// "%Y-%m-%d %H:%M:%S" read strictly as seconds of a calendar without zone.
std::optional<std::int64_t> segundos(std::string_view t) {
  // The length is tested first, so every index used here and in `num` lies inside the text.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return std::nullopt;
  // Takes digits only: a sign or a space in any position makes the whole text unreadable instead
  // of giving a partial number.
  auto num = [&](std::size_t desde, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = desde; i < desde + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  auto a = num(0, 4), m = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!a || !m || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const std::chrono::year_month_day fecha{std::chrono::year(*a), std::chrono::month(static_cast<unsigned>(*m)),
                                          std::chrono::day(static_cast<unsigned>(*d))};
  // Rejects days the calendar lacks, such as February 30, which pass the digit tests above.
  if (!fecha.ok()) return std::nullopt;
  // Days count from 1970-01-01, so "1970-01-02 00:01:00" gives 1 * 86400 + 60 = 86460. Only
  // differences between two such values are used, so the lack of a zone does not matter while both
  // texts share one.
  const auto dias = std::chrono::sys_days(fecha).time_since_epoch().count();
  return static_cast<std::int64_t>(dias) * 86400 + *h * 3600 + *mi * 60 + *s;
}

// This and the two templates below are written once for both JSON types, so the two outputs cannot
// drift apart in their fields. Insertion order shows only in the ordered one.
template <typename J>
J item_valor(const ItemComanda& i) {
  J v = J::object();
  v["servicio_id"] = i.servicio_id;
  v["nombre"] = i.nombre;
  v["cantidad"] = i.cantidad;
  v["precio_c"] = i.precio_c;
  v["importe_c"] = i.importe_c;
  return v;
}

template <typename J>
J parte_valor(const ParteCobro& p) {
  J v = J::object();
  v["parte"] = p.parte;
  v["cobro_id"] = p.cobro_id;
  v["monto_c"] = p.monto_c;
  v["estado"] = p.estado;
  return v;
}

// The single place that lists the fields of a bill: one added to Cuenta reaches neither json() nor
// valores() until it is set here. `disponibles` becomes an object keyed by the dish id as text.
template <typename J>
J cuenta_valor(const Cuenta& c) {
  J v = J::object();
  v["id"] = c.id;
  v["mesa_id"] = c.mesa_id;
  v["mesa"] = c.mesa;
  v["estado"] = c.estado;
  v["mesero"] = opcional<std::string, J>(c.mesero);
  v["propina_pct"] = c.propina_pct;
  v["cobro_id"] = opcional<std::string, J>(c.cobro_id);
  v["cobro_estado"] = opcional<std::string, J>(c.cobro_estado);
  v["cobro_canal"] = opcional<std::string, J>(c.cobro_canal);
  v["cobro_link"] = opcional<std::string, J>(c.cobro_link);
  v["abierta"] = c.abierta;
  v["cerrada"] = opcional<std::string, J>(c.cerrada);
  v["minutos"] = c.minutos;
  J items = J::array();
  for (const auto& i : c.items) items.push_back(item_valor<J>(i));
  v["items"] = std::move(items);
  v["num_items"] = c.num_items;
  v["subtotal_c"] = c.subtotal_c;
  v["propina_c"] = c.propina_c;
  v["total_c"] = c.total_c;
  v["recibido_c"] = c.recibido_c;
  v["por_pagar_c"] = c.por_pagar_c;
  v["costo_c"] = c.costo_c;
  J partes = J::array();
  for (const auto& p : c.partes) partes.push_back(parte_valor<J>(p));
  v["partes"] = std::move(partes);
  J disponibles = J::object();
  for (const auto& [k, n] : c.disponibles) disponibles[k] = n;
  v["disponibles"] = std::move(disponibles);
  v["folio"] = opcional<std::string, J>(c.folio);
  return v;
}

// Exact names only: another spelling or case falls to 4, after the four known categories.
int lugar_categoria(std::string_view nombre) {
  if (nombre == "Entradas") return 0;
  if (nombre == "Platillos") return 1;
  if (nombre == "Bebidas") return 2;
  if (nombre == "Postres") return 3;
  return 4;
}

bool en_blanco(std::string_view t) { return config::recortar_unicode(t).empty(); }

}  // namespace

// Integer rounding to the nearest unit, halves up for amounts that are not negative: 12345 at 10
// percent is (123450 + 50) / 100 = 1235. Whoever compares a charge with a bill must use this same
// rounding, or they differ by one unit.
std::int64_t propina(std::int64_t subtotal_c, std::int64_t pct) { return (subtotal_c * pct + 50) / 100; }

std::int64_t total_con_propina(std::int64_t subtotal_c, std::int64_t propina_pct) {
  return subtotal_c + propina(subtotal_c, propina_pct);
}

// Works backwards by trying each allowed percentage. None is returned when nothing matches and
// also when two do, since small bills are ambiguous: with a subtotal of 10, both 10 and 12 percent
// come to 11.
std::optional<std::int64_t> propina_de_monto(std::int64_t subtotal_c, std::int64_t monto_c) {
  std::optional<std::int64_t> hallada;
  for (std::int64_t pct = propina_minima_pct; pct <= propina_maxima_pct; ++pct) {
    if (total_con_propina(subtotal_c, pct) != monto_c) continue;
    if (hallada) return std::nullopt;
    hallada = pct;
  }
  return hallada;
}

// Whole minutes, cut down: 119 seconds are 1. An unreadable text or an `ahora` earlier than
// `desde` gives 0, so callers need not handle errors or negative times.
std::int64_t minutos_entre(std::string_view desde, std::string_view ahora) {
  auto a = segundos(desde), b = segundos(ahora);
  if (!a || !b) return 0;
  const std::int64_t m = (*b - *a) / 60;
  return m < 1 ? 0 : m;
}

std::int64_t minutos_desde(std::string_view desde) { return minutos_entre(desde, config::ahora()); }

// Categories outside the known four compare as equal, so their final order is left to the sort
// that uses this.
bool orden_categoria_menu(std::string_view a, std::string_view b) { return lugar_categoria(a) < lugar_categoria(b); }

// Groups appear in the order their first dish does and are then sorted. A blank category joins the
// group "Otros", together with dishes that carry that very name, while the copied dish keeps its
// own blank category.
std::vector<Categoria> agrupar_menu(const std::vector<Platillo>& platillos) {
  std::vector<Categoria> grupos;
  for (const auto& p : platillos) {
    const std::string nombre = en_blanco(p.categoria) ? std::string("Otros") : p.categoria;
    auto g = std::find_if(grupos.begin(), grupos.end(), [&](const Categoria& c) { return c.nombre == nombre; });
    // Inserting may move the vector's storage, so `g` is taken again from insert's result and the
    // old iterator is not reused.
    if (g == grupos.end()) g = grupos.insert(grupos.end(), Categoria{nombre, {}});
    g->platillos.push_back(p);
  }
  // The sort must be stable: "Otros" and the unknown categories tie, and keep the order in which
  // they first appeared.
  std::stable_sort(grupos.begin(), grupos.end(),
                   [](const Categoria& a, const Categoria& b) { return orden_categoria_menu(a.nombre, b.nombre); });
  return grupos;
}

// A free table keeps all its keys, with null for the order's fields and 0 for its counts, so a
// reader never has to test whether a key exists.
OJson Tablero::valores() const {
  OJson lista = OJson::array();
  for (const auto& m : mesas) {
    OJson v = OJson::object();
    v["id"] = m.id;
    v["nombre"] = m.nombre;
    v["lugares"] = m.lugares;
    v["comanda_id"] = opcional<std::int64_t, OJson>(m.comanda_id);
    v["estado"] = opcional<std::string, OJson>(m.estado);
    v["mesero"] = opcional<std::string, OJson>(m.mesero);
    v["abierta"] = opcional<std::string, OJson>(m.abierta);
    v["cobro_id"] = opcional<std::string, OJson>(m.cobro_id);
    v["propina_pct"] = opcional<std::int64_t, OJson>(m.propina_pct);
    v["items"] = m.items;
    v["subtotal_c"] = m.subtotal_c;
    v["minutos"] = m.minutos;
    v["total_c"] = m.total_c;
    lista.push_back(std::move(v));
  }
  OJson k = OJson::object();
  k["total"] = kpis.total;
  k["ocupadas"] = kpis.ocupadas;
  k["por_cobrar"] = kpis.por_cobrar;
  k["ocupacion_pct"] = kpis.ocupacion_pct;
  k["ventas_c"] = kpis.ventas_c;
  k["tickets"] = kpis.tickets;
  k["promedio_c"] = kpis.promedio_c;
  k["propinas_c"] = kpis.propinas_c;
  k["en_mesa_c"] = kpis.en_mesa_c;
  OJson v = OJson::object();
  v["mesas"] = std::move(lista);
  v["kpis"] = std::move(k);
  return v;
}

// The plain type sorts its keys by name; the ordered one below keeps the sequence of cuenta_valor.
Json Cuenta::json() const { return cuenta_valor<Json>(*this); }
OJson Cuenta::valores() const { return cuenta_valor<OJson>(*this); }

OJson valores(const std::vector<Persona>& personas) {
  OJson lista = OJson::array();
  for (const auto& p : personas) lista.push_back(OJson{{"id", p.id}, {"nombre", p.nombre}});
  return lista;
}

// Each dish goes out with its own stored category, which may be blank even inside the group
// "Otros".
OJson valores(const std::vector<Categoria>& menu) {
  OJson lista = OJson::array();
  for (const auto& c : menu) {
    OJson platillos = OJson::array();
    for (const auto& p : c.platillos)
      platillos.push_back(OJson{{"id", p.id}, {"nombre", p.nombre}, {"categoria", p.categoria}, {"precio_c", p.precio_c}});
    lista.push_back(OJson{{"nombre", c.nombre}, {"platillos", std::move(platillos)}});
  }
  return lista;
}

web::ResultadoWeb<Tablero> cargar_tablero(const EstadoApp& estado, std::string_view org_id) {
  // Runs before the board is read, so that a split bill already covered shows its table as free
  // and its sale among today's.
  if (auto r = conciliar_divididas(estado, org_id); !r) return inesperado(std::move(r).error());
  Tablero t;
  try {
    auto conexion = estado.db->tomar();
    // The inner SELECT picks the newest active order of each table, so a table yields one row even
    // if it had two. The LEFT JOINs keep free tables and orders without a waiter, and COALESCE
    // turns an empty sum into 0.
    SQLite::Statement q(
        *conexion,
        "SELECT m.id, m.nombre, m.lugares, c.id AS comanda_id, c.estado, p.nombre AS mesero, c.abierta, c.cobro_id, "
        "c.propina_pct, "
        "COALESCE((SELECT SUM(cantidad) FROM comanda_items WHERE comanda_id = c.id), 0) AS items, "
        "COALESCE((SELECT SUM(cantidad * precio_c) FROM comanda_items WHERE comanda_id = c.id), 0) AS subtotal_c "
        "FROM mesas m "
        "LEFT JOIN comandas c ON c.id = (SELECT id FROM comandas WHERE mesa_id = m.id "
        "AND estado IN ('abierta', 'por_cobrar') ORDER BY id DESC LIMIT 1) "
        "LEFT JOIN personal p ON p.id = c.mesero_id "
        "WHERE m.org_id = ? ORDER BY m.id");
    q.bind(1, std::string(org_id));
    while (q.executeStep()) {
      MesaVista m;
      m.id = q.getColumn(0).getInt64();
      m.nombre = q.getColumn(1).getString();
      m.lugares = q.getColumn(2).getInt64();
      m.comanda_id = entero_o_nada(q.getColumn(3));
      m.estado = texto_o_nada(q.getColumn(4));
      m.mesero = texto_o_nada(q.getColumn(5));
      m.abierta = texto_o_nada(q.getColumn(6));
      m.cobro_id = texto_o_nada(q.getColumn(7));
      m.propina_pct = entero_o_nada(q.getColumn(8));
      m.items = q.getColumn(9).getInt64();
      m.subtotal_c = q.getColumn(10).getInt64();
      m.minutos = m.abierta ? minutos_desde(*m.abierta) : 0;
      // The tip is added only once the bill has been asked for: 20000 at 10 percent shows 20000
      // while "abierta" and 22000 when "por_cobrar". On a free table `estado` is empty, which
      // compares unequal, so the total stays 0.
      m.total_c = m.subtotal_c + (m.estado == "por_cobrar" ? propina(m.subtotal_c, m.propina_pct.value_or(0)) : 0);
      t.mesas.push_back(std::move(m));
    }

    // One row per order closed today, matched on the date part of `cerrada`. The LEFT JOIN lets an
    // order without dishes still count as a ticket, with a sale of 0.
    SQLite::Statement hoy(*conexion,
                          "SELECT c.propina_pct, COALESCE(SUM(ci.cantidad * ci.precio_c), 0) "
                          "FROM comandas c LEFT JOIN comanda_items ci ON ci.comanda_id = c.id "
                          "WHERE c.org_id = ? AND c.estado = 'pagada' AND substr(c.cerrada, 1, 10) = ? "
                          "GROUP BY c.id");
    hoy.bind(1, std::string(org_id));
    hoy.bind(2, config::hoy());
    auto& k = t.kpis;
    while (hoy.executeStep()) {
      const std::int64_t sub = hoy.getColumn(1).getInt64();
      k.ventas_c += sub;
      k.tickets += 1;
      // Tips are rounded order by order, as they were charged, and then added: two orders of 105
      // at 10 percent give 11 + 11 = 22, while rounding their sum of 210 would give 21.
      k.propinas_c += propina(sub, hoy.getColumn(0).getInt64());
    }
    k.total = static_cast<std::int64_t>(t.mesas.size());
    for (const auto& m : t.mesas) {
      // `estado` comes only from an active order, so having one is what makes a table occupied;
      // "por_cobrar" tables count in both figures.
      if (m.estado) k.ocupadas += 1;
      if (m.estado == "por_cobrar") k.por_cobrar += 1;
      k.en_mesa_c += m.total_c;
    }
    // Cut down to a whole percentage, so 3 of 7 tables show 42. This and the average below test
    // for zero first, since a new business has no tables and a new day no tickets.
    k.ocupacion_pct = k.total == 0 ? 0 : k.ocupadas * 100 / k.total;
    k.promedio_c = k.tickets == 0 ? 0 : k.ventas_c / k.tickets;
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("tablero de mesas", e));
  }
  return t;
}

// Reads the order's own row, without dishes or charges. The business is part of the condition, so
// an order of another one gives the same no_encontrado as an id that does not exist.
web::ResultadoWeb<Comanda> cargar_comanda(const EstadoApp& estado, std::string_view org_id, std::int64_t id) {
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion,
                        "SELECT c.id, c.mesa_id, m.nombre AS mesa, c.estado, p.nombre AS mesero, c.propina_pct, "
                        "c.cobro_id, c.abierta, c.cerrada "
                        "FROM comandas c JOIN mesas m ON m.id = c.mesa_id LEFT JOIN personal p ON p.id = c.mesero_id "
                        "WHERE c.id = ? AND c.org_id = ?");
    q.bind(1, id);
    q.bind(2, std::string(org_id));
    if (!q.executeStep()) return inesperado(web::ErrorWeb::no_encontrado());
    Comanda c;
    c.id = q.getColumn(0).getInt64();
    c.mesa_id = q.getColumn(1).getInt64();
    c.mesa = q.getColumn(2).getString();
    c.estado = q.getColumn(3).getString();
    c.mesero = texto_o_nada(q.getColumn(4));
    c.propina_pct = q.getColumn(5).getInt64();
    c.cobro_id = texto_o_nada(q.getColumn(6));
    c.abierta = q.getColumn(7).getString();
    c.cerrada = texto_o_nada(q.getColumn(8));
    return c;
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("comanda", e));
  }
}

web::ResultadoWeb<Cuenta> detalle_comanda(const EstadoApp& estado, std::string_view org_id, std::int64_t id) {
  // Must come before the order is read: closing changes its state, and reading first would show a
  // paid split bill as still pending.
  if (auto r = cerrar_si_pagada(estado, org_id, id); !r) return inesperado(std::move(r).error());
  auto comanda = cargar_comanda(estado, org_id, id);
  if (!comanda) return inesperado(std::move(comanda).error());
  const Comanda& c = *comanda;
  Cuenta cu;
  cu.id = c.id;
  cu.mesa_id = c.mesa_id;
  cu.mesa = c.mesa;
  cu.estado = c.estado;
  cu.mesero = c.mesero;
  cu.propina_pct = c.propina_pct;
  cu.cobro_id = c.cobro_id;
  cu.abierta = c.abierta;
  cu.cerrada = c.cerrada;
  try {
    auto conexion = estado.db->tomar();
    SQLite::Database& base = *conexion;
    // The price is the one kept on the order's line, while the name comes from the dish, so a
    // renamed dish shows its new name on old bills.
    SQLite::Statement items(base,
                            "SELECT ci.servicio_id, s.nombre, ci.cantidad, ci.precio_c, "
                            "ci.cantidad * ci.precio_c AS importe_c "
                            "FROM comanda_items ci JOIN servicios s ON s.id = ci.servicio_id "
                            "WHERE ci.comanda_id = ? ORDER BY ci.id");
    items.bind(1, id);
    while (items.executeStep()) {
      cu.items.push_back({items.getColumn(0).getInt64(), items.getColumn(1).getString(),
                          items.getColumn(2).getInt64(), items.getColumn(3).getInt64(),
                          items.getColumn(4).getInt64()});
    }

    // Portions times recipe amount times supply cost, added up as a real number and converted once
    // at the end. A dish without a recipe adds nothing. The sum yields a row even for an empty
    // order, so the step's result needs no test.
    SQLite::Statement costo(base,
                            "SELECT COALESCE(SUM(ci.cantidad * r.cantidad * i.costo_c), 0.0) "
                            "FROM comanda_items ci JOIN recetas r ON r.servicio_id = ci.servicio_id "
                            "JOIN insumos i ON i.id = r.insumo_id WHERE ci.comanda_id = ?");
    costo.bind(1, id);
    costo.executeStep();
    cu.costo_c = inventario::a_entero(costo.getColumn(0).getDouble());

    // Only the parts of the current split, paid or not. Parts dropped earlier are missing here
    // although their money counts in `recibido_c`, so the two need not add up.
    SQLite::Statement partes(base,
                             "SELECT cc.parte, co.id AS cobro_id, co.monto_c, co.estado "
                             "FROM comanda_cobros cc JOIN cobros co ON co.id = cc.cobro_id "
                             "WHERE cc.comanda_id = ? ORDER BY cc.parte");
    partes.bind(1, id);
    while (partes.executeStep()) {
      cu.partes.push_back({partes.getColumn(0).getInt64(), partes.getColumn(1).getString(),
                           partes.getColumn(2).getInt64(), partes.getColumn(3).getString()});
    }

    cu.recibido_c = recibido_c(base, id);

    // An order may have no charge yet, and each row is tested on its own, so the fields stay empty
    // when the charge or its invoice is not there. With several invoices the newest gives the
    // folio.
    if (cu.cobro_id) {
      SQLite::Statement cobro(base, "SELECT estado, canal, link_url FROM cobros WHERE id = ?");
      cobro.bind(1, *cu.cobro_id);
      if (cobro.executeStep()) {
        cu.cobro_estado = cobro.getColumn(0).getString();
        cu.cobro_canal = cobro.getColumn(1).getString();
        cu.cobro_link = cobro.getColumn(2).getString();
      }
      SQLite::Statement folio(base, "SELECT folio FROM facturas WHERE cobro_id = ? ORDER BY id DESC LIMIT 1");
      folio.bind(1, *cu.cobro_id);
      if (folio.executeStep()) cu.folio = folio.getColumn(0).getString();
    }

    // Portions that the stock still allows: the scarcest supply of the recipe decides. The small
    // addition repairs binary division, where 0.3 / 0.1 falls just under 3 and would be cut to 2.
    // Recipe amounts of 0 are left out of the division, and a dish without usable recipe lines
    // gets no entry, which differs from having 0 left.
    SQLite::Statement disp(base,
                           "SELECT r.servicio_id, MIN(CAST(i.stock / r.cantidad + 0.000001 AS INTEGER)) "
                           "FROM recetas r JOIN insumos i ON i.id = r.insumo_id "
                           "WHERE i.org_id = ? AND r.cantidad > 0 GROUP BY r.servicio_id");
    disp.bind(1, std::string(org_id));
    while (disp.executeStep()) {
      // Stock below zero would give a negative count, so it is raised to 0.
      cu.disponibles.emplace_back(std::to_string(disp.getColumn(0).getInt64()),
                                  std::max<std::int64_t>(disp.getColumn(1).getInt64(), 0));
    }
    // Sorted as text, so "10" comes before "9"; what matters is that the order is fixed from one
    // reading to the next.
    std::sort(cu.disponibles.begin(), cu.disponibles.end());
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("cuenta", e));
  }
  cu.minutos = minutos_desde(cu.abierta);
  for (const auto& i : cu.items) {
    cu.num_items += i.cantidad;
    cu.subtotal_c += i.importe_c;
  }
  // Needs the finished subtotal: the tip is taken on the whole sum and not line by line, which
  // would round differently.
  cu.propina_c = propina(cu.subtotal_c, cu.propina_pct);
  cu.total_c = cu.subtotal_c + cu.propina_c;
  // A settled bill owes nothing, even one settled by an older, smaller charge.
  if (cu.estado == "abierta" || cu.estado == "por_cobrar") cu.por_pagar_c = Saldo{cu.total_c, cu.recibido_c}.por_pagar_c();
  return cu;
}

namespace {

// The ids of every charge an order was ever given, bound as ?1: its
// whole-bill charges (current or replaced, found by their origin) and its
// parts (current or dropped). The order's few charges come first, each then
// found by its key: led by the state, the planner would walk every paid one.
constexpr const char* kSuyos =
    "SELECT id FROM cobros WHERE org_id = (SELECT org_id FROM comandas WHERE id = ?1) "
    "AND origen_tipo = 'comanda' AND origen_id = ?1 "
    "UNION SELECT cobro_id FROM comanda_cobros WHERE comanda_id = ?1 "
    "UNION SELECT cobro_id FROM comanda_partes_dadas WHERE comanda_id = ?1";

// The charge of the order's latest payment, which the money beyond the bill
// is told about when no payment is at hand.
std::optional<std::string> ultimo_cobro_pagado(SQLite::Database& base, std::int64_t comanda_id) {
  // The highest payment id counts as the latest. None means no payment was recorded for any charge
  // of the order.
  SQLite::Statement q(base, std::string("SELECT p.cobro_id FROM pagos p WHERE p.cobro_id IN (") + kSuyos +
                                ") ORDER BY p.id DESC LIMIT 1");
  q.bind(1, comanda_id);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getString();
}

// `ya_saldada` picks the wording: money that reached an order already closed, or a surplus found
// at the moment of closing.
std::string pago_de_mas(const std::string& concepto, bool ya_saldada, std::int64_t monto_c,
                        const std::string& cobro_id) {
  const std::string cuanto = config::pesos(monto_c);
  return "⚠️ Pago de más: " + concepto +
         (ya_saldada ? " ya estaba saldado; llegaron " + cuanto + " de más (cobro "
                     : " quedó saldado con " + cuanto + " de más (cobro ") +
         cobro_id + ")";
}

// The tip a whole-bill charge asked; none for a charge made before tips were
// kept with their charges and not found by the migration.
std::optional<std::int64_t> propina_del_cobro(SQLite::Database& base, const std::string& cobro_id) {
  SQLite::Statement q(base, "SELECT propina_pct FROM comanda_propinas WHERE cobro_id = ?");
  q.bind(1, cobro_id);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getInt64();
}

}  // namespace

// ligar_parte writes a part into two tables, and the UNION in the list of charges keeps it from
// counting twice. Payments do multiply: a charge of 5000 with two payment rows adds 10000. An
// order without payments gives 0.
std::int64_t recibido_c(SQLite::Database& base, std::int64_t comanda_id) {
  // Each transaction counts at its charge's amount: a QR paid twice is money
  // twice, a transaction recorded once is counted once.
  SQLite::Statement q(base, std::string("SELECT COALESCE(SUM(co.monto_c), 0) FROM (") + kSuyos +
                                ") AS suyos CROSS JOIN cobros co ON co.id = suyos.id "
                                "CROSS JOIN pagos p ON p.cobro_id = co.id WHERE co.estado = 'pagado'");
  q.bind(1, comanda_id);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

constexpr std::string_view kCuentaPagada = "🍽️ Cuenta pagada y mesa liberada: ";

// Table name and business name joined by a dot; empty when the order does not exist.
std::string concepto_comanda(SQLite::Database& base, std::int64_t comanda_id) {
  SQLite::Statement q(base,
                      "SELECT m.nombre || ' · ' || o.nombre FROM comandas c JOIN mesas m ON m.id = c.mesa_id "
                      "JOIN orgs o ON o.id = c.org_id WHERE c.id = ?");
  q.bind(1, comanda_id);
  return q.executeStep() ? q.getColumn(0).getString() : std::string();
}

// For closing without a payment at hand: with only the text set, saldar keeps the charge and the
// tip the order already has.
Cierre cierre_sin_pago(SQLite::Database& base, std::int64_t comanda_id) {
  return {std::string(kCuentaPagada) + concepto_comanda(base, comanda_id)};
}

// Compares the dishes plus the order's current tip with all the money received. The tip is read
// from the order's row, so a change to it must be written before calling this.
Saldo saldo(SQLite::Database& base, std::int64_t comanda_id) {
  SQLite::Statement q(base,
                      "SELECT c.propina_pct, COALESCE((SELECT SUM(cantidad * precio_c) FROM comanda_items "
                      "WHERE comanda_id = c.id), 0) FROM comandas c WHERE c.id = ?");
  q.bind(1, comanda_id);
  if (!q.executeStep()) return {};
  const std::int64_t cuenta = total_con_propina(q.getColumn(1).getInt64(), q.getColumn(0).getInt64());
  // Ends the read before the next query; the columns had to be used before this point.
  q.reset();
  return {cuenta, recibido_c(base, comanda_id)};
}

// Paid parts stay in the split. The dropped ones remain in comanda_partes_dadas, which is how a QR
// paid after being dropped still finds its order in asentar_pago and counts in recibido_c.
void soltar_partes_sin_pagar(SQLite::Database& base, std::int64_t comanda_id) {
  SQLite::Statement d(base,
                      "DELETE FROM comanda_cobros WHERE comanda_id = ? AND cobro_id NOT IN "
                      "(SELECT id FROM cobros WHERE estado = 'pagado')");
  d.bind(1, comanda_id);
  d.exec();
}

// asentar_pago reads this back when the charge is paid and closes the order at this tip, so it has
// to be stored along with each whole-bill charge.
void guardar_propina(SQLite::Database& base, const std::string& cobro_id, std::int64_t propina_pct) {
  SQLite::Statement q(base, "INSERT OR REPLACE INTO comanda_propinas (cobro_id, propina_pct) VALUES (?, ?)");
  q.bind(1, cobro_id);
  q.bind(2, propina_pct);
  q.exec();
}

// The first row is the current split and can be removed by soltar_partes_sin_pagar; the second
// remembers for good that the charge belonged to this order. It opens no transaction, so the
// caller's must hold both rows together.
void ligar_parte(SQLite::Database& base, std::int64_t comanda_id, const std::string& cobro_id, std::int64_t parte) {
  SQLite::Statement lista(base, "INSERT INTO comanda_cobros (comanda_id, cobro_id, parte) VALUES (?, ?, ?)");
  lista.bind(1, comanda_id);
  lista.bind(2, cobro_id);
  lista.bind(3, parte);
  lista.exec();
  SQLite::Statement dada(base, "INSERT INTO comanda_partes_dadas (cobro_id, comanda_id) VALUES (?, ?)");
  dada.bind(1, cobro_id);
  dada.bind(2, comanda_id);
  dada.exec();
}

// The state test inside the UPDATE lets an order be settled once: a second call changes no row,
// returns false and logs nothing. A null charge or tip leaves the stored value in place through
// COALESCE.
bool saldar(SQLite::Database& base, cobros::BitacoraPago& bitacora, const std::string& org_id, std::int64_t id,
            const Cierre& cierre) {
  SQLite::Statement u(base,
                      "UPDATE comandas SET estado = 'pagada', cobro_id = COALESCE(?1, cobro_id), "
                      "propina_pct = COALESCE(?2, propina_pct), cerrada = ?3 "
                      "WHERE id = ?4 AND org_id = ?5 AND estado <> 'pagada'");
  // Only a whole-bill charge becomes the order's `cobro_id`. A part pays a share of the bill, so
  // it binds NULL and the column stays as it was.
  if (cierre.pago && cierre.pago->origen_tipo == "comanda")
    u.bind(1, cierre.pago->id);
  else
    u.bind(1);
  if (cierre.propina_pct)
    u.bind(2, *cierre.propina_pct);
  else
    u.bind(2);
  u.bind(3, config::ahora());
  u.bind(4, id);
  u.bind(5, org_id);
  if (u.exec() != 1) return false;
  if (cierre.pago)
    bitacora.linea(*cierre.pago, "mesa", cierre.linea);
  else
    bitacora.linea(org_id, std::nullopt, "mesa", cierre.linea);

  // Nothing was flagged while the order was open, so all the money beyond
  // its bill is flagged now, even where a bill lowered meanwhile makes it
  // more than this payment; and an older charge that asked less than the
  // bill came to (a dish added since) leaves the rest said, not lost.
  const Saldo s = saldo(base, id);
  // The balance is read after the UPDATE so that it uses the tip just written. With dishes for
  // 10000 and a QR paid at 10 percent, 11000 covers the bill exactly; against a later tip of 15
  // percent it would look 500 short.
  const std::int64_t de_mas = s.recibido_c - s.cuenta_c;
  if (de_mas == 0) return true;
  std::optional<std::string> cobro_id;
  std::string concepto;
  // Chooses the charge that the difference is reported on: the one being paid, or else the order's
  // latest paid one. With no payment at all there is no charge to name, and the order closes
  // without a second line.
  if (cierre.pago) {
    cobro_id = cierre.pago->id;
    concepto = cierre.pago->concepto;
  } else if ((cobro_id = ultimo_cobro_pagado(base, id))) {
    concepto = concepto_comanda(base, id);
  } else {
    return true;
  }
  // Above zero is a surplus, logged with its amount; below zero the sign is turned, so that
  // sin_cobrar receives the shortfall as a positive figure.
  if (de_mas > 0)
    bitacora.linea(org_id, cobro_id, "pago", pago_de_mas(concepto, false, de_mas, *cobro_id), de_mas);
  else
    bitacora.linea(org_id, cobro_id, "mesa", cobros::sin_cobrar(-de_mas, concepto, *cobro_id));
  return true;
}

// Call it once the payment row exists and the charge is marked 'pagado', in the same transaction,
// because the balance counts only those. False means that no order of the business owns the
// charge; true says the order was found, not that it was closed.
bool asentar_pago(SQLite::Database& base, cobros::BitacoraPago& bitacora, const cobros::Cobro& cobro) {
  const bool entera = cobro.origen_tipo == "comanda";
  // A whole-bill charge carries the order's id as its origin, so `origen_id` must be set on it. A
  // part is looked up by its own id in both the current split and the remembered parts.
  SQLite::Statement q(base,
                      entera ? "SELECT id, estado FROM comandas WHERE id = ?1 AND org_id = ?2"
                             : "SELECT c.id, c.estado FROM comandas c WHERE c.id IN "
                               "(SELECT comanda_id FROM comanda_cobros WHERE cobro_id = ?1 "
                               "UNION SELECT comanda_id FROM comanda_partes_dadas WHERE cobro_id = ?1) AND c.org_id = ?2");
  if (entera)
    q.bind(1, *cobro.origen_id);
  else
    q.bind(1, cobro.id);
  q.bind(2, cobro.org_id);
  if (!q.executeStep()) return false;
  const std::int64_t id = q.getColumn(0).getInt64();
  const bool ya_saldada = q.getColumn(1).getString() == "pagada";
  q.reset();

  // For a bill of 9000 in three parts of 3000, the first two payments leave the order waiting and
  // still return true; the third brings the money to 9000 and closes it.
  if (!ya_saldada) {
    // A whole-bill charge settles the order whatever changed since it was
    // asked; a part, once the money covers the bill.
    if (entera || saldo(base, id).cubierta()) {
      Cierre cierre{std::string(kCuentaPagada) + cobro.concepto, &cobro};
      // The diner paid the bill at the tip this QR asked, not at a later one.
      if (entera) cierre.propina_pct = propina_del_cobro(base, cobro.id);
      saldar(base, bitacora, cobro.org_id, id, cierre);
    }
    return true;
  }
  // Its settlement flagged all the money beyond its bill or said what fell
  // short of it, so a payment on a settled order is extra in full.
  if (cobro.monto_c > 0)
    bitacora.linea(cobro, "pago", pago_de_mas(cobro.concepto, true, cobro.monto_c, cobro.id), cobro.monto_c);
  return true;
}

// Closes a split bill and returns true only when this call did it. False covers the ordinary
// cases: no parts, money still missing, another business, or an order not in "por_cobrar".
web::ResultadoWeb<bool> cerrar_si_pagada(const EstadoApp& estado, std::string_view org_id, std::int64_t id) {
  // The parts, once what was received covers the bill: a bill charged again
  // after a part was paid asks only the rest, so counting paid parts alone
  // would close it early or never.
  const auto pagada = [&](SQLite::Database& base) {
    SQLite::Statement cuenta(base, "SELECT COUNT(*) FROM comanda_cobros WHERE comanda_id = ?");
    cuenta.bind(1, id);
    cuenta.executeStep();
    const std::int64_t n = cuenta.getColumn(0).getInt64();
    cuenta.reset();
    // Without parts there is nothing to close here, even if the money covers the bill; whole-bill
    // charges close through asentar_pago.
    if (n == 0) return std::int64_t{0};
    return saldo(base, id).cubierta() ? n : std::int64_t{0};
  };
  try {
    // Pages call this on every view: a plain read first, so that only a bill
    // ready to close waits for the write turn.
    if (pagada(*estado.db->tomar()) == 0) return false;
    auto conexion = estado.db->escribir();
    // Asked again under the write turn, since a payment or an edit may have changed the order
    // between the two reads.
    const std::int64_t n = pagada(*conexion);
    if (n == 0) return false;
    // The business and the state are tested here because the count above looks only at the order's
    // id. Nothing has been written yet, so leaving at this point changes nothing.
    SQLite::Statement q(*conexion,
                        "SELECT m.nombre FROM comandas c JOIN mesas m ON m.id = c.mesa_id "
                        "WHERE c.id = ? AND c.org_id = ? AND c.estado = 'por_cobrar'");
    q.bind(1, id);
    q.bind(2, std::string(org_id));
    if (!q.executeStep()) return false;
    const std::string mesa = q.getColumn(0).getString();
    q.reset();
    // The number of parts in the split, used for both figures of the text: three parts read "3 de
    // 3".
    const std::string partes = std::to_string(n);
    cobros::BitacoraPago bitacora(*conexion);
    if (!saldar(*conexion, bitacora, std::string(org_id), id,
                {"🍽️ Cuenta dividida pagada (" + partes + " de " + partes + " QR CoDi) y mesa liberada: " + mesa}))
      return false;
    // Confirm first, announce after: the other way round, a failed commit would leave people told
    // of a closing that did not happen.
    conexion.confirmar();
    bitacora.anunciar(estado);
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("cerrar cuenta dividida", e));
  }
  return true;
}

web::ResultadoWeb<Nada> conciliar_divididas(const EstadoApp& estado, std::string_view org_id) {
  // The ids are collected first so that the connection is back before cerrar_si_pagada takes its
  // own, one order at a time.
  std::vector<std::int64_t> ids;
  try {
    auto conexion = estado.db->tomar();
    // An order with three parts joins to three rows; DISTINCT keeps it from being tried three
    // times.
    SQLite::Statement q(*conexion,
                        "SELECT DISTINCT c.id FROM comandas c JOIN comanda_cobros cc ON cc.comanda_id = c.id "
                        "WHERE c.org_id = ? AND c.estado = 'por_cobrar'");
    q.bind(1, std::string(org_id));
    while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("cuentas divididas", e));
  }
  // Each order closes in its own transaction, so an error stops the round but the orders closed
  // before it stay closed.
  for (auto id : ids) {
    if (auto r = cerrar_si_pagada(estado, org_id, id); !r) return inesperado(std::move(r).error());
  }
  return Nada{};
}

// The pattern accepts both "Mesero" and "Mesera", and only active staff are listed.
web::ResultadoWeb<std::vector<Persona>> cargar_meseros(const EstadoApp& estado, std::string_view org_id) {
  std::vector<Persona> lista;
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion,
                        "SELECT id, nombre FROM personal WHERE org_id = ? AND activo = 1 AND rol LIKE 'Meser%' "
                        "ORDER BY nombre");
    q.bind(1, std::string(org_id));
    while (q.executeStep()) lista.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString()});
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("meseros", e));
  }
  return lista;
}

// A refusal of type Solicitud goes out with status 200 and "ok" false, so a caller must look at
// "ok" and not at the status alone. Other errors take the usual error reply with their own status.
http::Respuesta respuesta_json(web::ResultadoWeb<Json> resultado) {
  if (resultado) return http::Respuesta::json(200, *resultado);
  auto error = std::move(resultado).error();
  if (error.tipo == web::ErrorWeb::Solicitud)
    return http::Respuesta::json(200, Json{{"error", error.texto}, {"ok", false}});
  return web::respuesta_error(std::move(error));
}

}  // namespace modulos::mesas
