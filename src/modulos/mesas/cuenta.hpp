#pragma once
// The read models of the restaurant: the board of tables with the day's
// figures, one order as loaded for a state check, and the bill view of one
// order. All computed on demand from the database; the only writes are the
// settlements of split bills whose parts are all paid, which the board and
// the bill view run before reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "web.hpp"

struct EstadoApp;
namespace cobros {
class BitacoraPago;
struct Cobro;
}  // namespace cobros
namespace SQLite {
class Database;
}

namespace modulos::mesas {

struct MesaVista {
  std::int64_t id = 0;
  std::string nombre;
  std::int64_t lugares = 0;
  std::optional<std::int64_t> comanda_id;  // none: the table is free
  std::optional<std::string> estado;       // "abierta" or "por_cobrar"
  std::optional<std::string> mesero;
  std::optional<std::string> abierta;
  std::optional<std::string> cobro_id;
  std::optional<std::int64_t> propina_pct;
  std::int64_t items = 0;
  std::int64_t subtotal_c = 0;
  std::int64_t minutos = 0;
  std::int64_t total_c = 0;  // with the tip only once the bill was asked for
};

struct KpisMesas {
  std::int64_t total = 0, ocupadas = 0, por_cobrar = 0, ocupacion_pct = 0;
  std::int64_t ventas_c = 0, tickets = 0, promedio_c = 0, propinas_c = 0, en_mesa_c = 0;
};

struct Tablero {
  std::vector<MesaVista> mesas;  // by table id
  KpisMesas kpis;
  // {"mesas": [...], "kpis": {...}}, fields in declaration order.
  nlohmann::ordered_json valores() const;
};

struct Comanda {
  std::int64_t id = 0;
  std::int64_t mesa_id = 0;
  std::string mesa;
  std::string estado;
  std::optional<std::string> mesero;
  std::int64_t propina_pct = 0;
  std::optional<std::string> cobro_id;
  std::string abierta;
  std::optional<std::string> cerrada;
};

struct ItemComanda {
  std::int64_t servicio_id = 0;
  std::string nombre;
  std::int64_t cantidad = 0;
  std::int64_t precio_c = 0;
  std::int64_t importe_c = 0;
};

struct ParteCobro {
  std::int64_t parte = 0;
  std::string cobro_id;
  std::int64_t monto_c = 0;
  std::string estado;
};

struct Cuenta {
  std::int64_t id = 0;
  std::int64_t mesa_id = 0;
  std::string mesa;
  std::string estado;
  std::optional<std::string> mesero;
  std::int64_t propina_pct = 0;
  std::optional<std::string> cobro_id;
  std::optional<std::string> cobro_estado;
  std::optional<std::string> cobro_canal;
  std::optional<std::string> cobro_link;
  std::string abierta;
  std::optional<std::string> cerrada;
  std::int64_t minutos = 0;
  std::vector<ItemComanda> items;
  std::int64_t num_items = 0;
  std::int64_t subtotal_c = 0;
  std::int64_t propina_c = 0;
  std::int64_t total_c = 0;
  std::int64_t recibido_c = 0;   // the order's money (see Saldo)
  std::int64_t por_pagar_c = 0;  // what it still owes with its stored tip; 0 once closed
  std::int64_t costo_c = 0;
  std::vector<ParteCobro> partes;
  // Dish id as decimal text -> whole portions the stock still allows; only
  // dishes with a recipe.
  std::vector<std::pair<std::string, std::int64_t>> disponibles;
  std::optional<std::string> folio;

  // The JSON form: keys sorted at every level, absent fields as null.
  nlohmann::json json() const;
  // The template value: the same fields in declaration order.
  nlohmann::ordered_json valores() const;
};

// A waiter for the opening buttons.
struct Persona {
  std::int64_t id = 0;
  std::string nombre;
};

struct Platillo {
  std::int64_t id = 0;
  std::string nombre;
  std::string categoria;
  std::int64_t precio_c = 0;
};

struct Categoria {
  std::string nombre;
  std::vector<Platillo> platillos;
};

// Tip in cents: the percentage of the subtotal rounded to the nearest cent,
// halves up (integer arithmetic).
std::int64_t propina(std::int64_t subtotal_c, std::int64_t pct);
// Total with the tip, both in cents.
std::int64_t total_con_propina(std::int64_t subtotal_c, std::int64_t propina_pct);
// The whole tip percentages a bill may be asked at.
inline constexpr std::int64_t propina_minima_pct = 0;
inline constexpr std::int64_t propina_maxima_pct = 30;
// The one percentage of that range at which a bill of `subtotal_c` comes to
// exactly `monto_c` (total_con_propina); none when no percentage does, or
// when several do (a bill too small to tell them apart).
std::optional<std::int64_t> propina_de_monto(std::int64_t subtotal_c, std::int64_t monto_c);

// Whole minutes from `desde` ("%Y-%m-%d %H:%M:%S", Mexico City) to now; 0
// when either time does not read or `desde` is less than a minute ago or in
// the future.
std::int64_t minutos_desde(std::string_view desde);
// The same against a given "now", for tests.
std::int64_t minutos_entre(std::string_view desde, std::string_view ahora);

// Serving order of the menu's groups: Entradas, Platillos, Bebidas, Postres,
// then any other name (exact, case-sensitive). A strict weak order.
bool orden_categoria_menu(std::string_view a, std::string_view b);
// Dishes in id order into groups (blank category: "Otros"), ordered by
// orden_categoria_menu with a stable sort.
std::vector<Categoria> agrupar_menu(const std::vector<Platillo>& platillos);

web::ResultadoWeb<Tablero> cargar_tablero(const EstadoApp& estado, std::string_view org_id);
// NoEncontrado when the business has no order with that id.
web::ResultadoWeb<Comanda> cargar_comanda(const EstadoApp& estado, std::string_view org_id, std::int64_t id);
// Settles the order first when it is a split bill whose parts are all paid.
web::ResultadoWeb<Cuenta> detalle_comanda(const EstadoApp& estado, std::string_view org_id, std::int64_t id);

// An order's money and what it asks. Its money is every payment of a charge
// it was ever given, each at the charge's amount: its whole-bill charges
// (current or replaced, found by their origin) and its parts (current or
// dropped).
struct Saldo {
  std::int64_t cuenta_c = 0;    // the bill with its stored tip
  std::int64_t recibido_c = 0;  // the money
  std::int64_t por_pagar_c() const { return cuenta_c > recibido_c ? cuenta_c - recibido_c : 0; }
  // The money has reached the bill (an order with no money never has).
  bool cubierta() const { return recibido_c > 0 && recibido_c >= cuenta_c; }
};
// Only reads; SQLite errors are thrown. A missing order has nothing.
std::int64_t recibido_c(SQLite::Database& base, std::int64_t comanda_id);
Saldo saldo(SQLite::Database& base, std::int64_t comanda_id);
// "{table} · {business}", what a whole-bill charge of the order is called;
// empty for a missing order. Only reads; SQLite errors are thrown.
std::string concepto_comanda(SQLite::Database& base, std::int64_t comanda_id);
// Drops from an order the parts not paid (they stay its given parts); paid
// parts stay listed.
void soltar_partes_sin_pagar(SQLite::Database& base, std::int64_t comanda_id);
// Lists `cobro_id` as part `parte` of the order and keeps it among the parts
// it was given.
void ligar_parte(SQLite::Database& base, std::int64_t comanda_id, const std::string& cobro_id, std::int64_t parte);

// Keeps the tip a whole-bill charge was asked at, which becomes the order's
// if that charge settles it; written in the charge's own insert transaction,
// so that no such charge exists without it. SQLite errors are thrown.
void guardar_propina(SQLite::Database& base, const std::string& cobro_id, std::int64_t propina_pct);

// How an order comes to be settled.
struct Cierre {
  Cierre(std::string linea, const cobros::Cobro* pago = nullptr) : linea(std::move(linea)), pago(pago) {}
  std::string linea;                        // the line of kind "mesa" that says so
  const cobros::Cobro* pago;                // the payment that settles it, when one does
  std::optional<std::int64_t> propina_pct;  // the tip a bill request asked, stored with it
};
// The settlement that no payment makes (a bill request that finds nothing
// owed, a table freed holding money): its line names the order. Only reads;
// SQLite errors are thrown.
Cierre cierre_sin_pago(SQLite::Database& base, std::int64_t comanda_id);
// Settles an order not yet "pagada", inside the caller's write transaction:
// "pagada" and closed now (its table free), its cobro_id the paying charge
// when that is a whole-bill one, the settlement line, and all of its money
// beyond its bill flagged «Pago de más», or what its money falls short of
// its bill told as left uncharged (about the paying charge, else the charge
// of its latest payment). Whether it was settled by this call; every
// path that closes an order with money goes through here. SQLite errors are
// thrown.
bool saldar(SQLite::Database& base, cobros::BitacoraPago& bitacora, const std::string& org_id, std::int64_t id,
            const Cierre& cierre);

// What a payment on one of an order's charges does, inside the payment's
// write transaction, once the charge is marked paid (first or further
// payment): the order is settled when the charge is a whole-bill one (at
// the tip that charge asked) or the money reaches the bill; on an order
// already settled the whole payment is flagged «Pago de más», since its
// settlement already told what went beyond or fell short of the bill.
// False for a charge that is none of an order's. SQLite errors are thrown.
bool asentar_pago(SQLite::Database& base, cobros::BitacoraPago& bitacora, const cobros::Cobro& cobro);

// Closes a split bill whose parts received what it asks ("por_cobrar" to
// "pagada") through saldar, once. Whether this call closed it.
web::ResultadoWeb<bool> cerrar_si_pagada(const EstadoApp& estado, std::string_view org_id, std::int64_t id);
// cerrar_si_pagada for every split bill of the business still waiting.
web::ResultadoWeb<Nada> conciliar_divididas(const EstadoApp& estado, std::string_view org_id);

// Active staff whose role begins with "Meser" in any case, by name.
web::ResultadoWeb<std::vector<Persona>> cargar_meseros(const EstadoApp& estado, std::string_view org_id);

nlohmann::ordered_json valores(const std::vector<Persona>& personas);
nlohmann::ordered_json valores(const std::vector<Categoria>& menu);

// A table-service JSON reply: a value as 200 JSON; a user error (Solicitud)
// as 200 {"error": text, "ok": false}; anything else as the error page.
http::Respuesta respuesta_json(web::ResultadoWeb<nlohmann::json> resultado);

}  // namespace modulos::mesas
