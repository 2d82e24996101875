/*
 * Serves the inventory page and turns its forms into stock movements. A form handler first finds
 * the supply within the business of the request, then reads the numbers, and hands the change to
 * one function that writes it in a single transaction. Only after the commit are the log entry and
 * the low-stock notice made, and the answer leads back to the page with a message. Receiving the
 * suggested purchase follows the same order but moves many supplies and schedules their payment in
 * one transaction of its own.
 */
#include "modulos/inventario/inventario.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "modulos/inventario/cuerpos.hpp"
#include "modulos/inventario/stock.hpp"
#include "state.hpp"
#include "web.hpp"

namespace modulos::inventario {
namespace {

using acceso::Contexto;
using http::Metodo;
using web::ErrorWeb;

// Shared by entries and waste; a physical count has its own message because it accepts zero.
constexpr const char* kSinCantidad = "Escribe una cantidad mayor a cero";

http::Respuesta pagina(const Contexto& ctx, const cuerpos::Aviso& aviso) {
  // The figures come first: if they cannot be read the request ends with an error, and the notice
  // is not shown.
  auto v = valores_pagina(ctx.estado, ctx.org->id);
  if (!v) return web::respuesta_error(std::move(v).error());
  // Plain texts: the template escapes them, so a crafted link shows as text.
  (*v)["msg"] = aviso.msg;
  (*v)["error"] = aviso.error;
  auto r = web::render(ctx.estado, ctx.sol, *ctx.sesion, web::Pagina{"inventario", &*ctx.org}, "inventario.html", *v);
  if (!r) return web::respuesta_error(std::move(r).error());
  return std::move(r).valor();
}

// The supply of the form, or the answer that ends the request: a supply of
// another business is not found, whatever the quantity says.
Resultado<Insumo, http::Respuesta> insumo_del_negocio(const Contexto& ctx, std::int64_t id) {
  // Two layers to tell apart: the outer one fails when the database does, the inner one is empty
  // when this business has no such supply.
  auto i = cargar_insumo(ctx.estado, ctx.org->id, id);
  if (!i) return inesperado(web::respuesta_error(ErrorWeb::interno(std::move(i).error())));
  if (!*i) return inesperado(web::respuesta_error(ErrorWeb::no_encontrado()));
  return std::move(**i);
}

// What a movement changes: a quantity added (negative: taken out), or, for a
// physical count, the stock counted.
struct Cambio {
  // Waste of 2.5 is {-2.5, false}; a shelf counted at 7 is {7, true}, which mover turns into a
  // difference.
  double cantidad = 0;
  bool conteo = false;
};

// One movement in its own immediate transaction, with the new unit cost
// when there is one (kept only together with its movement). A count takes its
// difference from the stock read inside that transaction, so counts and
// sales at the same moment cannot leave the stock off the counted value;
// none when the count matches.
web::ResultadoWeb<std::optional<MovimientoAplicado>> mover(const EstadoApp& estado, const std::string& org_id,
                                                           std::int64_t insumo_id, Cambio cambio,
                                                           std::string_view motivo,
                                                           std::optional<std::int64_t> nuevo_costo = std::nullopt) {
  // The connection is taken inside the try so that an SQLite failure in opening the transaction is
  // also turned into an error result.
  try {
    auto conexion = estado.db->escribir();
    double cantidad = cambio.cantidad;
    if (cambio.conteo) {
      SQLite::Statement q(*conexion, "SELECT stock FROM insumos WHERE id = ? AND org_id = ?");
      q.bind(1, insumo_id);
      q.bind(2, org_id);
      if (!q.executeStep()) return inesperado(ErrorWeb::no_encontrado());
      // Counted 7 with 9.5 in stock gives -2.5. The difference is rounded before the comparison
      // with zero, so that a tiny floating-point remainder does not pass for a real adjustment.
      cantidad = redondear4(cambio.cantidad - q.getColumn(0).getDouble());
      // An empty value is a success, not an error: nothing has been written yet, and salida
      // answers that the count matches.
      if (cantidad == 0) return std::optional<MovimientoAplicado>();
    }
    if (nuevo_costo) {
      // The business is part of the condition here too, so an id alone can never change another
      // business's cost.
      SQLite::Statement u(*conexion, "UPDATE insumos SET costo_c = ? WHERE id = ? AND org_id = ?");
      u.bind(1, *nuevo_costo);
      u.bind(2, insumo_id);
      u.bind(3, org_id);
      u.exec();
    }
    auto m = mover_stock(*conexion, org_id, insumo_id, cantidad, motivo, std::nullopt);
    if (!m) return inesperado(ErrorWeb::interno(std::move(m).error()));
    if (!*m) return inesperado(ErrorWeb::no_encontrado());  // supplies are never deleted; kept for safety
    // Every return above leaves without this call, so a cost already updated is not committed when
    // the movement fails.
    conexion.confirmar();
    return std::move(*m);
  } catch (const SQLite::Exception& e) {
    return inesperado(ErrorWeb::interno(std::string("inventario: ") + e.what()));
  }
}

// The supply is loaded before the movement, so insumo->costo_c still holds the previous cost when
// the value is worked out below.
http::Respuesta entrada(const Contexto& ctx, const cuerpos::EntradaForm& f) {
  const std::string& org = ctx.org->id;
  auto insumo = insumo_del_negocio(ctx, f.insumo_id);
  if (!insumo) return std::move(insumo).error();
  const auto cantidad = leer_cantidad(f.cantidad);
  if (!cantidad) return volver_con_error(org, kSinCantidad);
  std::optional<std::int64_t> costo;
  // A cost of blanks alone counts as not given and leaves the stored one. Any other text must read
  // as an amount above zero, so "0" is refused rather than taken as "no change".
  if (!config::recortar_unicode(f.costo).empty()) {
    costo = config::centavos(f.costo);
    if (!costo || *costo <= 0) return volver_con_error(org, "El costo por unidad no es válido");
  }
  auto m = mover(ctx.estado, org, insumo->id, {*cantidad}, "compra", costo);
  // Only a count can come back without a movement, so an entry has no empty case to handle.
  if (!m) return web::respuesta_error(std::move(m).error());

  const std::string texto = formatear_cantidad(*cantidad);
  // Valued at the cost just typed, or at the stored one when none was: 2.5 units at 1200 give
  // 3000.
  const auto valor = a_entero(*cantidad * static_cast<double>(costo.value_or(insumo->costo_c)));
  // Logged after the transaction is committed, so a failed movement leaves no entry in the log.
  state::registrar_bitacora(ctx.estado, org, "inventario",
                            "📦 Entrada de inventario: +" + texto + " " + insumo->unidad + " de " + insumo->nombre +
                                " (" + config::pesos(valor) + ")");
  return volver_con_msg(org, "Entrada registrada: +" + texto + " " + insumo->unidad + " de " + insumo->nombre);
}

// One form serves two operations. A count states what is on the shelf and a waste states what left
// it, so the same number is read by different rules and reaches mover with a different meaning.
http::Respuesta salida(const Contexto& ctx, const cuerpos::SalidaForm& f) {
  const std::string& org = ctx.org->id;
  auto insumo = insumo_del_negocio(ctx, f.insumo_id);
  if (!insumo) return std::move(insumo).error();
  const bool conteo = f.tipo == "ajuste";
  Cambio cambio{0, conteo};
  if (conteo) {
    // Zero is a valid count, an empty shelf, which leer_cantidad would not serve for.
    const auto leido = leer_conteo(f.cantidad);
    if (!leido) return volver_con_error(org, "Escribe el stock contado (cero o más)");
    cambio.cantidad = *leido;
  } else {
    const auto leido = leer_cantidad(f.cantidad);
    if (!leido) return volver_con_error(org, kSinCantidad);
    // The form gives waste as a positive number; the sign is turned here because mover adds what
    // it receives.
    cambio.cantidad = -*leido;
  }
  // valores_pagina looks for the text "merma" when it adds up the month's waste, so the two
  // spellings must stay equal.
  auto m = mover(ctx.estado, org, insumo->id, cambio, conteo ? "ajuste" : "merma");
  if (!m) return web::respuesta_error(std::move(m).error());
  // With no movement there is nothing to log and no stock level to warn about, and m must not be
  // dereferenced further down.
  if (!*m) return volver_con_msg(org, insumo->nombre + ": el conteo coincide con el sistema");
  const double contado = cambio.cantidad;
  // For a count, the difference is known only from the movement, since the earlier stock was read
  // inside the transaction: from 10 to 12 gives 2. Using the stock of insumo instead could miss a
  // sale made in between.
  const double cantidad = conteo ? redondear4((*m)->despues - (*m)->antes) : cambio.cantidad;

  const std::string& u = insumo->unidad;
  if (conteo) {
    state::registrar_bitacora(ctx.estado, org, "inventario",
                              "📋 Conteo físico de " + insumo->nombre + ": " + formatear_cantidad(contado) + " " + u +
                                  " (ajuste " + (cantidad > 0 ? "+" : "") + formatear_cantidad(cantidad) + " " + u +
                                  ")");
  } else {
    // Back to a positive number, because the log text writes its own minus sign and the value lost
    // is shown as a positive amount.
    const double perdida = -cantidad;
    const auto valor = a_entero(perdida * static_cast<double>(insumo->costo_c));
    state::registrar_bitacora(ctx.estado, org, "inventario",
                              "🗑️ Merma registrada: \u2212" + formatear_cantidad(perdida) + " " + u + " de " +
                                  insumo->nombre + " (" + config::pesos(valor) + ")");
  }
  // Runs after the commit and also for a count that raised the stock; entrada, which only adds,
  // makes no such call.
  avisar_stock_bajo(ctx.estado, org, {**m});
  return volver_con_msg(org, conteo ? "Conteo físico registrado" : "Merma registrada");
}

// Adapts the shared operation to a route handler: both its outcomes become a response.
http::Respuesta recibir_pedido(const Contexto& ctx) {
  auto r = compra_sugerida(ctx.estado, ctx.org->id);
  if (!r) return web::respuesta_error(std::move(r).error());
  return std::move(r).valor();
}

// con_cuerpo joins a reader to its handler, so the handler receives a filled struct. The page
// takes its notice from the query and the stock forms from the body, while the suggested purchase
// needs no input beyond the business.
std::vector<acceso::Ruta> rutas() {
  constexpr auto N = acceso::Nivel::Negocio;
  return {
      acceso::con_cuerpo(Metodo::Get, "/o/{org}/inventario", N, "inventario", cuerpos::leer_consulta<cuerpos::Aviso>,
                         &pagina),
      acceso::con_cuerpo(Metodo::Post, "/o/{org}/inventario/entrada", N, "inventario",
                         cuerpos::leer_formulario<cuerpos::EntradaForm>, &entrada),
      acceso::con_cuerpo(Metodo::Post, "/o/{org}/inventario/salida", N, "inventario",
                         cuerpos::leer_formulario<cuerpos::SalidaForm>, &salida),
      acceso::ruta(Metodo::Post, "/o/{org}/inventario/compra-sugerida", N, "inventario", &recibir_pedido),
  };
}

}  // namespace

web::ResultadoWeb<http::Respuesta> compra_sugerida(const EstadoApp& estado, std::string_view org_id) {
  const std::string org(org_id);
  // These two outlive the try block because the log and the notice are written after the commit.
  std::size_t repuestos = 0;
  std::int64_t monto_c = 0;
  try {
    auto conexion = estado.db->escribir();
    // The short supplies are read inside the write transaction: a second
    // click waits for the first and then finds nothing short, instead of
    // refilling twice and scheduling a second payment.
    std::vector<Insumo> cortos;
    {
      // The inner block ends the query before any stock is changed, so the table is not updated
      // while a cursor is still walking over it.
      SQLite::Statement q(*conexion,
                          "SELECT id, nombre, unidad, stock, minimo, costo_c FROM insumos "
                          "WHERE org_id = ? AND stock < minimo ORDER BY nombre");
      q.bind(1, org);
      while (q.executeStep()) {
        auto i = Insumo::leer(q);
        if (!i) return inesperado(ErrorWeb::interno("compra sugerida: " + i.error()));
        cortos.push_back(std::move(i).valor());
      }
    }
    // Leaves without confirming, as nothing was written.
    if (cortos.empty()) return volver_con_msg(org, "No hay insumos por debajo del mínimo");
    double total = 0;
    std::string nombres;
    for (const auto& i : cortos) {
      const double q = reposicion(i);
      // Fractions are kept until the whole sum is known and converted once: 10.4 and 10.4 count as
      // 20.8, not as two separate integers.
      total += static_cast<double>(i.costo_c) * q;
      auto m = mover_stock(*conexion, org, i.id, q, "compra", std::nullopt);
      if (!m) return inesperado(ErrorWeb::interno(std::move(m).error()));
      if (!nombres.empty()) nombres += ", ";
      nombres += i.nombre;
    }
    monto_c = a_entero(total);
    // Uses the same connection and comes before confirmar, so a failure here also keeps the
    // refills above from being committed.
    SQLite::Statement e(*conexion,
                        "INSERT INTO egresos (org_id, tipo, beneficiario, concepto, monto_c, fecha, estado) "
                        "VALUES (?, 'proveedor', 'Proveedor de insumos', ?, ?, ?, 'programado')");
    e.bind(1, org);
    e.bind(2, "Compra sugerida: " + nombres);
    e.bind(3, monto_c);
    // The payment is dated today, although its state is only "programado".
    e.bind(4, config::hoy());
    e.exec();
    conexion.confirmar();
    repuestos = cortos.size();
  } catch (const SQLite::Exception& e) {
    return inesperado(ErrorWeb::interno(std::string("compra sugerida: ") + e.what()));
  }
  const std::string n = std::to_string(repuestos);
  const std::string monto = config::pesos(monto_c);
  state::registrar_bitacora(estado, org, "inventario",
                            "📦 Pedido sugerido recibido: " + n + " insumos repuestos · " + monto +
                                " programado al proveedor");
  return volver_con_msg(org, "Pedido recibido: " + n + " insumos repuestos (" + monto + ")");
}

// Built on the first call and shared by later ones; the language makes that first construction
// happen once even with several threads. The field rutas receives the function itself, which is
// not called here.
const Descriptor& descriptor() {
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "inventario";
    d.rutas = rutas;
    return d;
  }();
  return d;
}

}  // namespace modulos::inventario
