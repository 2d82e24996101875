#pragma once
// Supplies and their stock: every change of a supply's stock goes through
// mover_stock, on the caller's open transaction, and leaves one journal row.
// Also the shared rules of quantities typed in and shown, and the way back to
// the inventory page with a notice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"

struct EstadoApp;
namespace SQLite {
class Database;
class Statement;
}

namespace modulos::inventario {

// One supply of a business.
struct Insumo {
  std::int64_t id = 0;
  std::string nombre;
  std::string unidad;  // kg, l or pz
  double stock = 0;    // may be negative
  double minimo = 0;
  std::int64_t costo_c = 0;  // cents per unit

  // Columns id, nombre, unidad, stock, minimo, costo_c by name; a NULL or a
  // missing column fails naming it.
  static Resultado<Insumo, std::string> leer(const SQLite::Statement& fila);
};

// One journal row as the inventory page lists it, with its supply.
struct MovimientoInventario {
  std::string ts;  // "%Y-%m-%d %H:%M:%S", Mexico City
  std::string nombre;
  std::string unidad;
  double cantidad = 0;  // signed: positive entered the stock
  std::string motivo;   // venta, compra, merma or ajuste
  std::optional<std::int64_t> comanda_id;
  std::int64_t costo_c = 0;  // the supply's current cost per unit

  // Columns ts, nombre, unidad, cantidad, motivo, comanda_id, costo_c by name;
  // a NULL but in comanda_id, or a missing column, fails naming it.
  static Resultado<MovimientoInventario, std::string> leer(const SQLite::Statement& fila);
};

// What one applied movement did.
struct MovimientoAplicado {
  std::int64_t insumo_id = 0;
  std::string nombre;
  std::string unidad;
  double antes = 0;    // the stock as stored before, unrounded
  double despues = 0;  // the stock written
  double minimo = 0;

  // {"antes","despues","insumo_id","minimo","nombre","unidad"}
  nlohmann::json json() const;
};

// x rounded to four decimals, halves away from zero.
double redondear4(double x);
// A real rounded half away from zero to an integer, saturating at the 64-bit
// limits; NaN gives 0. For money computed from real quantities.
std::int64_t a_entero(double x);

// The quantity that brings a supply back to twice its minimum, rounded to
// four decimals (the suggested purchase of a short supply).
double reposicion(const Insumo& insumo);

// Adds `cantidad` (rounded to four decimals) to the supply's stock and
// appends its journal row, on `base`, which must be inside the caller's
// transaction (neither begun nor committed here). Nothing when the supply is
// not of that business (nothing written); the database error as text.
Resultado<std::optional<MovimientoAplicado>, std::string> mover_stock(SQLite::Database& base,
                                                                      std::string_view org_id,
                                                                      std::int64_t insumo_id, double cantidad,
                                                                      std::string_view motivo,
                                                                      std::optional<std::int64_t> comanda_id);

// The stock side of a dish change of `factor` portions (negative: portions
// taken back) on the caller's transaction: one "venta" movement per recipe
// supply of the business, in supply-name order. The first error stops it.
Resultado<std::vector<MovimientoAplicado>, std::string> aplicar_receta(SQLite::Database& base,
                                                                      std::string_view org_id,
                                                                      std::int64_t servicio_id, double factor,
                                                                      std::int64_t comanda_id);

// Whether a movement took the supply from its minimum or above to below it.
bool cruzo_minimo(const MovimientoAplicado& m);

// One low-stock event-log line per movement that crossed its minimum. Call
// after the transaction committed. Never fails.
void avisar_stock_bajo(const EstadoApp& estado, std::string_view org_id,
                       const std::vector<MovimientoAplicado>& movimientos);

// The supply of that business, nothing when there is none, or the database
// error as text. On the pool, outside any transaction.
Resultado<std::optional<Insumo>, std::string> cargar_insumo(const EstadoApp& estado, std::string_view org_id,
                                                            std::int64_t id);

// A quantity typed in a stock form: trimmed, a comma read as the decimal
// point, greater than zero and below 100000, rounded to four decimals.
std::optional<double> leer_cantidad(std::string_view texto);
// The same reading for a physical count, where zero is accepted.
std::optional<double> leer_conteo(std::string_view texto);

// A quantity for people: at most two decimals, no trailing zeros ("1.5",
// "2", "-0.3"; never "-0").
std::string formatear_cantidad(double cantidad);

// 303 to the inventory page with the notice (msg) or the refusal (error),
// percent-encoded.
http::Respuesta volver_con_msg(std::string_view org, std::string_view texto);
http::Respuesta volver_con_error(std::string_view org, std::string_view texto);

}  // namespace modulos::inventario
