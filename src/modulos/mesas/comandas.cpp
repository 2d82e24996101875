/*
 * Opens table orders, adds and removes dishes, and charges, splits, reopens or frees the bill. An
 * order starts as 'abierta', moves to 'por_cobrar' when cobrar or dividir links charges to it, and
 * returns with editar. State is checked once on a plain read and again inside the write, because
 * another request may act in between; a write counts only after confirmar, so returning earlier
 * leaves the stored order untouched. Charges are created before the linking write, which is why
 * mover_a_por_cobrar compares the order with the figures they were computed from.
 */
#include "modulos/mesas/comandas.hpp"

#include <optional>
#include <utility>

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

constexpr const char* kCuentaPedida =
    "La cuenta ya se pidió: toca «Modificar cuenta» para agregar o quitar platillos.";
constexpr const char* kSoloAbierta = "Sólo se puede liberar una comanda abierta";
constexpr const char* kQuitaPlatillos = "Quita primero los platillos (sus insumos regresan al inventario)";
constexpr const char* kPropina = "La propina debe estar entre 0 % y 30 %";
constexpr const char* kYaPagada = "Esta cuenta ya está pagada";

web::ErrorWeb interno(const char* donde, const std::string& que) {
  return web::ErrorWeb::interno(std::string(donde) + ": " + que);
}

// Fills each {} from left to right: 'quedan {} {}.' with '3' and 'kg' gives 'quedan 3 kg.'.
// Inserted values are not searched again, so braces inside an ingredient's name stay as they are,
// and a {} left over when the values run out is copied literally.
std::string con(std::string_view plantilla, std::initializer_list<std::string_view> valores) {
  std::string r;
  auto v = valores.begin();
  for (std::size_t i = 0; i < plantilla.size(); ++i) {
    if (plantilla.compare(i, 2, "{}") == 0 && v != valores.end()) {
      r += *v++;
      // Steps over the closing brace; the loop's own increment steps over the opening one.
      ++i;
    } else {
      r += plantilla[i];
    }
  }
  return r;
}

// Why an order that passed its checks could not be moved in the end: what
// the checks say now, or that it is no longer active.
web::ErrorWeb rechazo_actual(const EstadoApp& estado, std::string_view org_id, std::int64_t id) {
  auto v = validar_cuenta(estado, org_id, id);
  if (!v) return std::move(v).error();
  // Reached when the order passes the checks again by now, after having been inactive at the
  // moment of the write.
  return web::ErrorWeb::solicitud("Esta comanda ya no está activa");
}

// The notices a waiter sees after an addition.
std::vector<std::string> avisos_de(const std::vector<inventario::MovimientoAplicado>& movimientos) {
  std::vector<std::string> avisos;
  for (const auto& m : movimientos) {
    const std::string cantidad = inventario::formatear_cantidad(m.despues);
    // Each further serving from a stock already below zero repeats this notice, while the
    // low-stock notice below appears only on crossing the minimum. With a minimum of 5, going from
    // 6 to 4 warns and from 4 to 3 does not; going from 6 to -1 gives the shortage notice alone.
    if (m.despues < 0 && m.antes > m.despues) {
      avisos.push_back(con("Stock insuficiente de {}: el sistema marca {} {}. Se sirvió de todos modos; registra la "
                           "entrada o un conteo físico en Inventario.",
                           {m.nombre, cantidad, m.unidad}));
    } else if (m.antes >= m.minimo && m.despues < m.minimo) {
      avisos.push_back(con("Stock bajo de {}: quedan {} {}.", {m.nombre, cantidad, m.unidad}));
    }
  }
  return avisos;
}

}  // namespace

// The remainder goes to the last part, so the parts always add up to the total: 1000 in 3 gives
// 333, 333 and 334. partes must be at least 1, since it divides and the last element must exist;
// dividir admits 2 to 10.
std::vector<std::int64_t> repartir(std::int64_t total_c, std::int64_t partes) {
  std::vector<std::int64_t> montos(static_cast<std::size_t>(partes), total_c / partes);
  montos.back() += total_c % partes;
  return montos;
}

Json partes_json(const std::vector<ParteCreada>& partes) {
  Json lista = Json::array();
  for (const auto& p : partes)
    lista.push_back(
        {{"parte", p.parte}, {"cobro_id", p.cobro_id}, {"monto_c", p.monto_c}, {"pantalla", "/pantalla/" + p.cobro_id}});
  return lista;
}

web::ResultadoWeb<Nada> abrir(const EstadoApp& estado, std::string_view org_id, std::int64_t mesa_id,
                              std::string_view mesero_id) {
  std::string mesa;
  std::optional<std::string> mesero;
  try {
    auto conexion = estado.db->escribir();
    // One immediate transaction: two opens of one free table never both see
    // it free.
    SQLite::Statement q(*conexion, "SELECT nombre FROM mesas WHERE id = ? AND org_id = ?");
    q.bind(1, mesa_id);
    q.bind(2, std::string(org_id));
    // A table of another business is answered like one that does not exist.
    if (!q.executeStep()) return inesperado(web::ErrorWeb::no_encontrado());
    mesa = q.getColumn(0).getString();

    SQLite::Statement activa(*conexion,
                             "SELECT id FROM comandas WHERE mesa_id = ? AND estado IN ('abierta', 'por_cobrar') LIMIT 1");
    activa.bind(1, mesa_id);
    // Opening a table that already has an active order succeeds and changes nothing, so a repeated
    // tap neither creates a second order nor logs a second opening.
    if (activa.executeStep()) return Nada{};

    std::optional<std::int64_t> mesero_fila;
    // The waiter is optional: text that is not a number, or an id that is not on this business's
    // staff, opens the order without one instead of refusing it.
    if (auto n = config::entero_decimal(config::recortar_unicode(mesero_id))) {
      SQLite::Statement p(*conexion, "SELECT id, nombre FROM personal WHERE id = ? AND org_id = ?");
      p.bind(1, *n);
      p.bind(2, std::string(org_id));
      if (p.executeStep()) {
        mesero_fila = p.getColumn(0).getInt64();
        mesero = p.getColumn(1).getString();
      }
    }

    SQLite::Statement i(*conexion,
                        "INSERT INTO comandas (org_id, mesa_id, mesero_id, estado, abierta) VALUES (?, ?, ?, 'abierta', ?)");
    i.bind(1, std::string(org_id));
    i.bind(2, mesa_id);
    // bind with only the index stores NULL, which marks an order without a waiter.
    if (mesero_fila)
      i.bind(3, *mesero_fila);
    else
      i.bind(3);
    i.bind(4, config::ahora());
    i.exec();
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("abrir mesa", e.what()));
  }
  // Logged after the commit and outside the write, so an opening that was not stored is never
  // announced.
  state::registrar_bitacora(estado, org_id, "mesa",
                            "🪑 " + mesa + " abierta" + (mesero ? " · atiende " + *mesero : std::string()));
  return Nada{};
}

// A positive delta adds servings and a negative one takes them off. The line of the bill and the
// stock of its ingredients change in one transaction, so neither can be stored without the other;
// notices and the fresh bill follow once it is committed.
web::ResultadoWeb<Json> cambiar_item(const EstadoApp& estado, std::string_view org_id, std::int64_t comanda_id,
                                     std::int64_t servicio_id, std::int64_t delta) {
  auto comanda = cargar_comanda(estado, org_id, comanda_id);
  if (!comanda) return inesperado(std::move(comanda).error());
  if (comanda->estado != "abierta") return inesperado(web::ErrorWeb::solicitud(kCuentaPedida));
  // One call moves 1 to 20 servings in either direction.
  if (delta == 0 || delta > 20 || delta < -20) return inesperado(web::ErrorWeb::solicitud("Cantidad inválida"));

  std::vector<inventario::MovimientoAplicado> movimientos;
  // The servings that really changed, with their sign. It can be smaller than delta when more are
  // taken off than the bill has, and it is what the stock must follow.
  std::int64_t factor = 0;
  try {
    auto conexion = estado.db->escribir();
    SQLite::Statement plato(*conexion,
                            "SELECT nombre, precio_c FROM servicios WHERE id = ? AND org_id = ? AND activo = 1");
    plato.bind(1, servicio_id);
    plato.bind(2, std::string(org_id));
    if (!plato.executeStep()) return inesperado(web::ErrorWeb::solicitud("Ese platillo no está en la carta"));
    const std::string nombre = plato.getColumn(0).getString();
    const std::int64_t precio_c = plato.getColumn(1).getInt64();
    plato.reset();

    // The state again, now that no other write can come between: a bill asked
    // for, paid or freed meanwhile takes no dish and moves no stock.
    SQLite::Statement sigue(*conexion, "SELECT 1 FROM comandas WHERE id = ? AND org_id = ? AND estado = 'abierta'");
    sigue.bind(1, comanda_id);
    sigue.bind(2, std::string(org_id));
    if (!sigue.executeStep()) return inesperado(web::ErrorWeb::solicitud(kCuentaPedida));

    SQLite::Statement linea(*conexion, "SELECT id, cantidad FROM comanda_items WHERE comanda_id = ? AND servicio_id = ?");
    linea.bind(1, comanda_id);
    linea.bind(2, servicio_id);
    std::optional<std::pair<std::int64_t, std::int64_t>> actual;
    if (linea.executeStep()) actual.emplace(linea.getColumn(0).getInt64(), linea.getColumn(1).getInt64());
    linea.reset();

    if (delta > 0) {
      if (actual) {
        // The line keeps the price it was created with; only the quantity grows. A later change of
        // the menu price thus leaves dishes already on the bill as they were.
        SQLite::Statement u(*conexion, "UPDATE comanda_items SET cantidad = cantidad + ? WHERE id = ?");
        u.bind(1, delta);
        u.bind(2, actual->first);
        u.exec();
      } else {
        SQLite::Statement i(*conexion,
                            "INSERT INTO comanda_items (comanda_id, servicio_id, cantidad, precio_c) VALUES (?, ?, ?, ?)");
        i.bind(1, comanda_id);
        i.bind(2, servicio_id);
        i.bind(3, delta);
        i.bind(4, precio_c);
        i.exec();
      }
      factor = delta;
    } else {
      // Nothing has been written yet at this point, so the refusal has nothing to undo.
      if (!actual) return inesperado(web::ErrorWeb::solicitud(nombre + " no está en la cuenta"));
      const std::int64_t pedidas = -delta;
      // With 3 on the bill, a delta of -2 leaves 1 and gives a factor of -2. A delta of -5 deletes
      // the line and gives -3, so the stock gets back only what had been served, and no line is
      // left with zero or a negative quantity.
      if (pedidas < actual->second) {
        SQLite::Statement u(*conexion, "UPDATE comanda_items SET cantidad = cantidad - ? WHERE id = ?");
        u.bind(1, pedidas);
        u.bind(2, actual->first);
        u.exec();
        factor = -pedidas;
      } else {
        SQLite::Statement d(*conexion, "DELETE FROM comanda_items WHERE id = ?");
        d.bind(1, actual->first);
        d.exec();
        factor = -actual->second;
      }
    }

    // Runs on the same connection, hence inside the same transaction: if the recipe fails, the
    // return below comes before confirmar and the change to the bill is dropped with it. A
    // negative factor returns ingredients to the stock.
    auto aplicados = inventario::aplicar_receta(*conexion, org_id, servicio_id, static_cast<double>(factor), comanda_id);
    if (!aplicados) return inesperado(interno("platillo", aplicados.error()));
    movimientos = std::move(aplicados).valor();
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("platillo", e.what()));
  }

  inventario::avisar_stock_bajo(estado, org_id, movimientos);
  // Taking dishes off gives the waiter no notices, even if an ingredient is still below its
  // minimum.
  const auto avisos = factor > 0 ? avisos_de(movimientos) : std::vector<std::string>{};
  // Read again after the commit, so the totals in the reply are the stored ones. An error from
  // here on does not undo the change.
  auto cuenta = detalle_comanda(estado, org_id, comanda_id);
  if (!cuenta) return inesperado(std::move(cuenta).error());
  Json lista = Json::array();
  for (const auto& m : movimientos) lista.push_back(m.json());
  return Json{{"avisos", avisos}, {"cuenta", cuenta->json()}, {"movimientos", std::move(lista)}, {"ok", true}};
}

// A plain read outside any write, so its answer may be out of date when the caller acts on it;
// callers check again when they write. An order in 'por_cobrar' passes too, which lets a bill be
// asked for again with another tip, channel or split.
web::ResultadoWeb<Cuenta> validar_cuenta(const EstadoApp& estado, std::string_view org_id, std::int64_t id) {
  auto cuenta = detalle_comanda(estado, org_id, id);
  if (!cuenta) return inesperado(std::move(cuenta).error());
  if (cuenta->estado == "pagada") return inesperado(web::ErrorWeb::solicitud(kYaPagada));
  if (cuenta->estado != "abierta" && cuenta->estado != "por_cobrar")
    return inesperado(web::ErrorWeb::solicitud("Esta comanda ya no está activa"));
  if (cuenta->subtotal_c <= 0)
    return inesperado(web::ErrorWeb::solicitud("Agrega al menos un platillo antes de pedir la cuenta"));
  return std::move(cuenta).valor();
}

web::ResultadoWeb<Json> editar(const EstadoApp& estado, std::string_view org_id, std::int64_t id) {
  // A split bill whose parts are all paid is closed first, so that it is not
  // reopened and charged a second time.
  if (auto r = cerrar_si_pagada(estado, org_id, id); !r) return inesperado(std::move(r).error());
  // Only tells a missing order apart from one in the wrong state; the state itself is tested by
  // the UPDATE below.
  if (auto c = cargar_comanda(estado, org_id, id); !c) return inesperado(std::move(c).error());
  try {
    auto conexion = estado.db->escribir();
    // The WHERE clause is the state check: of two requests that reopen the same bill, the second
    // changes 0 rows and is refused. Clearing cobro_id detaches the order from the charge it was
    // waiting for.
    SQLite::Statement u(*conexion,
                        "UPDATE comandas SET estado = 'abierta', cobro_id = NULL "
                        "WHERE id = ? AND org_id = ? AND estado = 'por_cobrar'");
    u.bind(1, id);
    u.bind(2, std::string(org_id));
    if (u.exec() == 0)
      return inesperado(web::ErrorWeb::solicitud("Sólo se puede modificar una cuenta que está por cobrar"));
    // In the same transaction as the change of state, so an open order is never stored with its
    // unpaid parts still attached.
    soltar_partes_sin_pagar(*conexion, id);
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("modificar cuenta", e.what()));
  }
  auto cuenta = detalle_comanda(estado, org_id, id);
  if (!cuenta) return inesperado(std::move(cuenta).error());
  return Json{{"cuenta", cuenta->json()}, {"ok", true}};
}

// Frees a table whose order has no dishes. The first checks give quick refusals from a plain read;
// the write repeats them and decides between three outcomes: refused, cancelled because no money
// came in, or settled because some did.
web::ResultadoWeb<Json> cancelar(const EstadoApp& estado, std::string_view org_id, std::int64_t id) {
  auto cuenta = detalle_comanda(estado, org_id, id);
  if (!cuenta) return inesperado(std::move(cuenta).error());
  if (cuenta->estado != "abierta") return inesperado(web::ErrorWeb::solicitud(kSoloAbierta));
  if (cuenta->num_items > 0) return inesperado(web::ErrorWeb::solicitud(kQuitaPlatillos));
  // Carries the outcome out of the block, so that the refusal and the log are prepared when the
  // write connection is no longer held.
  enum class Liberada { No, SinConsumo, Saldada } liberada = Liberada::No;
  try {
    auto conexion = estado.db->escribir();
    SQLite::Database& base = *conexion;
    // The state and the absence of dishes are read in the write itself: a
    // dish added meanwhile keeps the order alive.
    SQLite::Statement q(base,
                        "SELECT 1 FROM comandas WHERE id = ? AND org_id = ? AND estado = 'abierta' "
                        "AND NOT EXISTS (SELECT 1 FROM comanda_items WHERE comanda_id = ?)");
    q.bind(1, id);
    q.bind(2, std::string(org_id));
    q.bind(3, id);
    const bool libre = q.executeStep();
    q.reset();
    if (libre && recibido_c(base, id) > 0) {
      // Money came in before the dishes went: the order is settled with a
      // bill of nothing, so all of that money is flagged, not cancelled away.
      cobros::BitacoraPago bitacora(base);
      // The settlement is collected in bitacora within the transaction and announced only after
      // confirmar, so nobody hears of a payment record that was rolled back.
      saldar(base, bitacora, std::string(org_id), id, cierre_sin_pago(base, id));
      conexion.confirmar();
      bitacora.anunciar(estado);
      liberada = Liberada::Saldada;
    } else if (libre) {
      // Needs no condition on the state: the SELECT above checked it in this same write, and no
      // other write can come between.
      SQLite::Statement u(base, "UPDATE comandas SET estado = 'cancelada', cerrada = ? WHERE id = ? AND org_id = ?");
      u.bind(1, config::ahora());
      u.bind(2, id);
      u.bind(3, std::string(org_id));
      u.exec();
      conexion.confirmar();
      liberada = Liberada::SinConsumo;
    }
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("liberar mesa", e.what()));
  }
  if (liberada == Liberada::No) {
    // The SELECT gives one answer for two causes, so the order is read again to choose the
    // message: it is no longer open, or it received a dish.
    auto ahora = cargar_comanda(estado, org_id, id);
    if (!ahora) return inesperado(std::move(ahora).error());
    return inesperado(web::ErrorWeb::solicitud(ahora->estado != "abierta" ? kSoloAbierta : kQuitaPlatillos));
  }
  // Only the cancelled order is logged here; the settled one was announced through its bitacora
  // above.
  if (liberada == Liberada::SinConsumo)
    state::registrar_bitacora(estado, org_id, "mesa", "🪑 " + cuenta->mesa + " liberada sin consumo");
  return Json{{"ok", true}, {"url", "/o/" + std::string(org_id) + "/mesas"}};
}

namespace {

constexpr const char* kLlegoPago = "Llegó un pago mientras se pedía la cuenta; vuelve a pedirla.";
constexpr const char* kCambioCuenta = "La cuenta cambió mientras se pedía; vuelve a pedirla.";

// An order whose money already covers the bill at the tip a request asks is
// settled by that request (in one write, its state and money read again in
// it) instead of being charged nothing.
web::ErrorWeb saldar_sin_deuda(const EstadoApp& estado, const filas::Org& org, std::int64_t comanda_id,
                               std::int64_t propina_pct) {
  bool activa = false;
  try {
    auto conexion = estado.db->escribir();
    SQLite::Database& base = *conexion;
    // A row comes back only while the order is active, and the inner COALESCE makes an order
    // without dishes count as 0 instead of NULL.
    SQLite::Statement q(base,
                        "SELECT COALESCE((SELECT SUM(cantidad * precio_c) FROM comanda_items WHERE comanda_id = c.id), 0) "
                        "FROM comandas c WHERE c.id = ? AND c.org_id = ? AND c.estado IN ('abierta', 'por_cobrar')");
    q.bind(1, comanda_id);
    q.bind(2, org.id);
    activa = q.executeStep();
    if (activa) {
      // Both figures are computed from this write's own reads, not from those the caller made
      // earlier, and the sum is taken before reset ends the row.
      const Saldo s{total_con_propina(q.getColumn(0).getInt64(), propina_pct), recibido_c(base, comanda_id)};
      q.reset();
      if (!s.cubierta()) return web::ErrorWeb::solicitud(kCambioCuenta);  // a dish added since it was read
      cobros::BitacoraPago bitacora(base);
      // The closing starts as one without a payment and then takes the tip of this request, the
      // same one the coverage was just measured with.
      Cierre cierre = cierre_sin_pago(base, comanda_id);
      cierre.propina_pct = propina_pct;
      saldar(base, bitacora, org.id, comanda_id, cierre);
      conexion.confirmar();
      bitacora.anunciar(estado);
    }
  } catch (const SQLite::Exception& e) {
    return interno("saldar cuenta", e.what());
  }
  // Why an order no longer active is refused is read once the write is over.
  if (!activa) return rechazo_actual(estado, org.id, comanda_id);
  return web::ErrorWeb::solicitud(kYaPagada);
}

// What a bill of `cuenta_c` (tip included) still owes after the order's
// money, as read before Pey is asked, with the dishes' sum it was asked on
// and the number its next part takes; when nothing is owed any more, the
// order is settled and the request refused as paid.
struct Resto {
  Saldo saldo;
  std::int64_t subtotal_c = 0;
  // Stays 1 when no part has been paid yet.
  std::int64_t siguiente_parte = 1;
};
web::ResultadoWeb<Resto> resto_de(const EstadoApp& estado, const filas::Org& org, const Cuenta& cuenta,
                                  std::int64_t propina_pct) {
  Resto r;
  r.subtotal_c = cuenta.subtotal_c;
  try {
    auto conexion = estado.db->tomar();
    r.saldo = {total_con_propina(cuenta.subtotal_c, propina_pct), recibido_c(*conexion, cuenta.id)};
    // Only paid parts hold on to their number: with parts 1 and 3 paid the next is 4, and with
    // none paid it is 1. Numbers of unpaid parts can be used again.
    SQLite::Statement q(*conexion,
                        "SELECT COALESCE(MAX(cc.parte), 0) + 1 FROM comanda_cobros cc JOIN cobros co ON co.id = cc.cobro_id "
                        "WHERE cc.comanda_id = ? AND co.estado = 'pagado'");
    q.bind(1, cuenta.id);
    // An aggregate without GROUP BY always gives one row, so the result needs no test.
    q.executeStep();
    r.siguiente_parte = q.getColumn(0).getInt64();
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("resto de la cuenta", e.what()));
  }
  // Placed after the try block so that the reading connection has been given back before the
  // settlement takes the writing one.
  if (r.saldo.por_pagar_c() == 0) return inesperado(saldar_sin_deuda(estado, org, cuenta.id, propina_pct));
  return r;
}

// Inside the write that links new charges to an order: moves it to
// "por_cobrar" with `cobro_id` (none for a split) and the tip, unless it is
// no longer active, or money reached it or its dishes changed while Pey was
// asked (the new charges would then ask the wrong amount). Short of
// `Movida`, the caller rolls back.
enum class Movimiento { Movida, Inactiva, LlegoPago, CambioCuenta };
Movimiento mover_a_por_cobrar(SQLite::Database& base, const filas::Org& org, std::int64_t comanda_id,
                              const std::optional<std::string>& cobro_id, std::int64_t propina_pct, const Resto& resto) {
  // The update comes before the comparisons, which works because the caller confirms only on
  // Movida; on the other results the new state goes with the transaction.
  SQLite::Statement u(base,
                      "UPDATE comandas SET estado = 'por_cobrar', cobro_id = ?, propina_pct = ? "
                      "WHERE id = ? AND org_id = ? AND estado IN ('abierta', 'por_cobrar')");
  if (cobro_id)
    u.bind(1, *cobro_id);
  else
    u.bind(1);
  u.bind(2, propina_pct);
  u.bind(3, comanda_id);
  u.bind(4, org.id);
  if (u.exec() != 1) return Movimiento::Inactiva;
  // Compared with the amount read before the charges were made: once it differs, they no longer
  // ask for what is owed.
  if (recibido_c(base, comanda_id) != resto.saldo.recibido_c) return Movimiento::LlegoPago;
  SQLite::Statement platos(base, "SELECT COALESCE(SUM(cantidad * precio_c), 0) FROM comanda_items WHERE comanda_id = ?");
  platos.bind(1, comanda_id);
  platos.executeStep();
  // The sum is compared, not the list of dishes: an exchange that leaves the same sum passes,
  // since the amount to charge has not changed.
  if (platos.getColumn(0).getInt64() != resto.subtotal_c) return Movimiento::CambioCuenta;
  platos.reset();
  // Lets go of the unpaid parts of an earlier split. dividir links its new parts after this call;
  // linked before it, they would be released as well.
  soltar_partes_sin_pagar(base, comanda_id);
  return Movimiento::Movida;
}

// The refusal of a move that did not happen; read once the write is over.
web::ErrorWeb rechazo_de(const EstadoApp& estado, std::string_view org_id, std::int64_t id, Movimiento m) {
  // These two reasons are known from the write itself; an inactive order has to be read again to
  // say whether it was paid or closed in another way.
  if (m == Movimiento::LlegoPago) return web::ErrorWeb::solicitud(kLlegoPago);
  if (m == Movimiento::CambioCuenta) return web::ErrorWeb::solicitud(kCambioCuenta);
  return rechazo_actual(estado, org_id, id);
}

}  // namespace

// Checks the order, works out what is still owed, creates one charge for it, and only then moves
// the order to 'por_cobrar'. No write is open while the charge is created, so a slow answer from
// the payment service does not hold up other tables; the price is that the order must be compared
// again when the charge is linked.
web::ResultadoWeb<Json> cobrar(const EstadoApp& estado, const filas::Org& org, const std::string& clave_limite,
                               std::int64_t comanda_id, std::string canal, const std::string& telefono,
                               std::int64_t propina_pct) {
  if (propina_pct < propina_minima_pct || propina_pct > propina_maxima_pct)
    return inesperado(web::ErrorWeb::solicitud(kPropina));
  auto cuenta = validar_cuenta(estado, org.id, comanda_id);
  if (!cuenta) return inesperado(std::move(cuenta).error());
  const std::int64_t cuenta_c = total_con_propina(cuenta->subtotal_c, propina_pct);
  // Money already received (a paid part) stays the order's: the charge asks the rest.
  auto resto = resto_de(estado, org, *cuenta, propina_pct);
  if (!resto) return inesperado(std::move(resto).error());

  cobros::NuevoCobro nuevo;
  nuevo.org_id = org.id;
  // An empty channel means a QR charge.
  nuevo.canal = canal.empty() ? "qr" : std::move(canal);
  nuevo.monto_c = resto->saldo.por_pagar_c();
  nuevo.concepto = cuenta->mesa + " · " + org.nombre;
  nuevo.telefono = telefono;
  nuevo.origen_tipo = "comanda";
  nuevo.origen_id = comanda_id;
  nuevo.clave_limite = clave_limite;
  // In the charge's own commit: its QR exists at Pey and may be paid whatever
  // becomes of this request, and the payment is measured at the tip it asked.
  nuevo.con_el_cobro = [propina_pct](SQLite::Database& base, const std::string& cobro_id) {
    guardar_propina(base, cobro_id, propina_pct);
  };
  auto cobro = cobros::crear_cobro(estado, nuevo);
  if (!cobro) {
    // An ErrorCobro carries a message written for the user and is passed on; any other failure
    // becomes an internal error with its cause.
    if (auto* e = std::get_if<cobros::ErrorCobro>(&cobro.error())) return inesperado(web::ErrorWeb::solicitud(e->mensaje));
    return inesperado(interno("cobro de comanda", cobros::texto_falla(cobro.error())));
  }

  Movimiento movida = Movimiento::Inactiva;
  try {
    auto conexion = estado.db->escribir();
    movida = mover_a_por_cobrar(*conexion, org, comanda_id, cobro->id, propina_pct, *resto);
    // Leaving the block without this call discards the move, which is how the refusals below keep
    // the order as it was.
    if (movida == Movimiento::Movida) conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("cobro de comanda", e.what()));
  }
  // Paid, cancelled, paid into or changed meanwhile: the new charge stays unused, and no success.
  if (movida != Movimiento::Movida) return inesperado(rechazo_de(estado, org.id, comanda_id, movida));

  auto fresca = detalle_comanda(estado, org.id, comanda_id);
  if (!fresca) return inesperado(std::move(fresca).error());
  // total_c is the whole bill with its tip, not what the charge asks. With dishes for 1000, a tip
  // of 10 % and 400 already received, total_c is 1100, propina_c is 100 and the charge asks 700.
  return Json{{"ok", true},
              {"cobro_id", cobro->id},
              {"url", "/o/" + org.id + "/cobros/" + cobro->id},
              {"pantalla", "/pantalla/" + cobro->id},
              {"canal", cobro->canal},
              {"link", cobro->link_url},
              {"total_c", cuenta_c},
              {"propina_c", cuenta_c - cuenta->subtotal_c},
              {"cuenta", fresca->json()},
              {"error", ""}};
}

// Follows the same path as cobrar, but creates one QR charge per person and links them as parts,
// leaving the order's own cobro_id empty because no single charge stands for the bill.
web::ResultadoWeb<Json> dividir(const EstadoApp& estado, const filas::Org& org, const std::string& clave_limite,
                                std::int64_t comanda_id, std::int64_t partes, std::int64_t propina_pct) {
  if (propina_pct < propina_minima_pct || propina_pct > propina_maxima_pct)
    return inesperado(web::ErrorWeb::solicitud(kPropina));
  if (partes < 2 || partes > 10)
    return inesperado(web::ErrorWeb::solicitud("Divide la cuenta entre 2 y 10 personas"));
  auto cuenta = validar_cuenta(estado, org.id, comanda_id);
  if (!cuenta) return inesperado(std::move(cuenta).error());
  const std::int64_t cuenta_c = total_con_propina(cuenta->subtotal_c, propina_pct);
  auto resto = resto_de(estado, org, *cuenta, propina_pct);
  if (!resto) return inesperado(std::move(resto).error());
  const std::int64_t total = resto->saldo.por_pagar_c();
  // With part 1 paid, the next number is 2 and desde is 1; splitting the rest in 3 creates parts
  // 2, 3 and 4, labelled '2/4', '3/4' and '4/4'.
  const std::int64_t desde = resto->siguiente_parte - 1;  // paid parts keep their numbers
  // A part of 0 cents would become a free-amount QR, which any payment settles.
  if (total < partes)
    return inesperado(web::ErrorWeb::solicitud("La cuenta es muy chica para dividirla entre " +
                                               std::to_string(partes) + " personas"));

  // The total is at least partes here, so every amount is 1 or more.
  const auto montos = repartir(total, partes);
  std::vector<ParteCreada> creadas;
  for (std::int64_t k = 1; k <= partes; ++k) {
    cobros::NuevoCobro nuevo;
    nuevo.org_id = org.id;
    nuevo.canal = "qr";
    nuevo.monto_c = montos[static_cast<std::size_t>(k - 1)];
    nuevo.concepto = cuenta->mesa + " · " + org.nombre + " · parte " + std::to_string(desde + k) + "/" +
                     std::to_string(desde + partes);
    nuevo.origen_tipo = "caja";
    nuevo.origen_id = comanda_id;
    nuevo.clave_limite = clave_limite;
    // The charges are created one after another before the order is touched. If one fails, the
    // function returns at once: the charges made so far are linked to nothing and the order keeps
    // its state.
    auto cobro = cobros::crear_cobro(estado, nuevo);
    if (!cobro) {
      if (auto* e = std::get_if<cobros::ErrorCobro>(&cobro.error()))
        return inesperado(web::ErrorWeb::solicitud(e->mensaje));
      return inesperado(interno("cobro de parte", cobros::texto_falla(cobro.error())));
    }
    creadas.push_back({cobro->id, desde + k, nuevo.monto_c});
  }

  Movimiento movida = Movimiento::Inactiva;
  try {
    auto conexion = estado.db->escribir();
    // Only a bill still waiting to be charged takes the parts: one paid or
    // cancelled meanwhile is never set back to "por_cobrar".
    movida = mover_a_por_cobrar(*conexion, org, comanda_id, std::nullopt, propina_pct, *resto);
    // State and parts are stored together, so the order never waits for payment with only some of
    // its parts linked.
    if (movida == Movimiento::Movida) {
      for (const auto& p : creadas) ligar_parte(*conexion, comanda_id, p.cobro_id, p.parte);
      conexion.confirmar();
    }
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("dividir cuenta", e.what()));
  }
  if (movida != Movimiento::Movida) return inesperado(rechazo_de(estado, org.id, comanda_id, movida));

  // Shows the amount of the first part; the last may be larger by the remainder, as with 333 here
  // and 334 for the last when 1000 is split in 3.
  state::registrar_bitacora(estado, org.id, "mesa",
                            "➗ " + cuenta->mesa + " dividió la cuenta en " + std::to_string(partes) +
                                " QR CoDi de " + config::pesos(creadas.front().monto_c));
  auto fresca = detalle_comanda(estado, org.id, comanda_id);
  if (!fresca) return inesperado(std::move(fresca).error());
  return Json{{"ok", true},
              {"partes", partes_json(creadas)},
              {"total_c", cuenta_c},
              {"cuenta", fresca->json()},
              {"error", ""}};
}

}  // namespace modulos::mesas
