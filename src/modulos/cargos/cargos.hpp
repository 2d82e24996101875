#pragma once
// Receivables: what clients owe a business (tuition by level with
// scholarships, memberships, patient accounts, one-off charges), each
// collected by a CoDi charge made from its row, one by one or as a batch of
// push notifications, with a one-time late fee for overdue rows. The payment
// reaction marks a receivable paid; the open page refreshes from the live
// events.
//
// Everything here is safe to call from any request thread: the functions
// borrow pool connections for their own statements and keep no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "acceso.hpp"
#include "cobros.hpp"
#include "filas.hpp"
#include "modulos/cargos/cuerpos.hpp"
#include "modulos/modulo.hpp"
#include "web.hpp"

namespace SQLite {
class Database;
}

namespace modulos::cargos {

const Descriptor& descriptor();

// The six routes under /o/{org}/cargos, each behind the business's module.
std::vector<acceso::Ruta> rutas();

// ---- Wording and catalogue look-ups ----

// The page's wording for a business kind (its `giro`).
struct Vocabulario {
  std::string titulo;
  std::string cliente;
  std::string clientes;
  std::string cargo;
  std::string cargos;
  std::string col_grupo;
  bool tutor = false;
  std::optional<std::string> generar;  // absent: the kind has no period generation
  std::string nuevo;
  std::string destinatario;

  // The template value `voc`: the ten fields by name, in order; no `generar` as null.
  nlohmann::ordered_json escribir() const;
};

// Any kind other than hospital, escuela and gimnasio takes the general wording.
Vocabulario vocabulario_giro(std::string_view giro);

// The first character in its full upper-case form (which may be several
// characters: "ß" -> "SS"), the rest unchanged; "" stays "".
std::string capitalizar(std::string_view texto);

// An active service of the catalogue, as period generation reads it.
struct ServicioCatalogo {
  std::string nombre;
  std::string categoria;
  std::int64_t precio_c = 0;
};

// Category exactly "Colegiaturas", or "colegiatura" in the lower-cased name.
bool es_colegiatura(const ServicioCatalogo& servicio);
// The first service named like a monthly membership, else the first of the
// category "Membresías", in the order given; nothing when neither exists.
std::optional<ServicioCatalogo> buscar_membresia(std::span<const ServicioCatalogo> servicios);
// The service, or the refusal that asks for a monthly membership in the catalogue.
Resultado<ServicioCatalogo, std::string> aviso_catalogo(std::optional<ServicioCatalogo> servicio);

// Batch sizes of the bulk sending, counted after repeated ids are dropped.
inline constexpr std::size_t kMaxLoteDemo = 5;
inline constexpr std::size_t kMaxLote = 60;

// ---- Generation, late fees and single receivables ----

// Inserts a pending receivable unless one with the same business, client,
// period and concept exists, in any state: one statement, so concurrent
// generations cannot both insert it. True when a row was inserted. SQLite
// errors are thrown.
bool insertar_si_falta(SQLite::Database& base, const std::string& org_id, std::int64_t cliente_id,
                       const std::string& concepto, const std::string& periodo, const std::string& vence,
                       std::int64_t monto_c);

struct Generacion {
  std::string periodo;  // the period generated, "AAAA-MM"
  std::int64_t creados = 0;
};

// The month's receivables of a school (tuition by level, scholarship applied,
// due on the 10th) or a gym (the monthly membership of every "Plan mensual"
// member, due on the 5th). `periodo` as typed; blank means this month. Only
// missing ones are created; one event-log line when any was. Refusals are
// Solicitud with their message and write nothing; a database failure is
// Interno and keeps what was inserted before it.
web::ResultadoWeb<Generacion> generar_periodo(const EstadoApp& estado, const filas::Org& org,
                                              std::string_view periodo);

// The one-time 10 % late fee on every pending, overdue receivable of the
// business without one, whatever its period. The number of receivables
// surcharged; one event-log line when any was.
web::ResultadoWeb<std::int64_t> aplicar_recargos(const EstadoApp& estado, const filas::Org& org);

// Registers a receivable typed by hand and writes its event-log line. The
// period of the new receivable (the month of its due date); refusals are
// Solicitud with their message and write nothing.
web::ResultadoWeb<std::string> registrar_cargo(const EstadoApp& estado, const filas::Org& org,
                                               const cuerpos::CargoForm& forma);

// ---- Charging ----

struct CargoCobrado {
  cobros::Cobro cobro;
  std::string cliente;
  std::string tutor;
  bool existente = false;  // a pending charge of the same channel, amount and phone was reused
};

// Charges one pending receivable of `org` for its amount due through
// cobros::crear_cobro (origin "cargo", the session nonce as limit key) and
// links the charge to it, or hands back the linked charge while it still
// fits. `telefono` is the typed phone, read only for "pn". The failure is
// the message for the user; internal failures are logged and worded
// generically. A charge that Pey refused stays stored in state "error" and
// comes back as Pey's message.
Resultado<CargoCobrado, std::string> cobrar_cargo(const EstadoApp& estado, std::string_view nonce,
                                                  const filas::Org& org, std::int64_t id, std::string_view canal,
                                                  std::string_view telefono);

// The creator's refusal unchanged; any other failure is logged and becomes
// "No se pudo crear el cobro (error interno).".
std::string error_cobro(const cobros::FallaCobro& falla);

// One receivable of a bulk sending.
struct ItemMasivo {
  std::int64_t id = 0;
  Resultado<CargoCobrado, std::string> resultado;
};

struct LoteMasivo {
  std::int64_t enviados = 0;  // items that got (or already had) a pending notification
  std::vector<ItemMasivo> resultados;  // in processing order
};

// Sends push notifications for the receivables of `lote` (repeated ids
// dropped), one after the other; a failed item does not stop the rest. A
// business in demo mode sends the whole batch to the typed test phone; the
// other businesses to each client's registered phone. The refusal of the
// whole batch (no ids, no test phone, too many) writes and calls nothing.
Resultado<LoteMasivo, std::string> cobrar_masivo(const EstadoApp& estado, std::string_view nonce,
                                                  const filas::Org& org, const cuerpos::Masivo& lote);

// The refused-batch reply: 200 {demo, enviados 0, error, ok false, resultados []}.
http::Respuesta rechazo_masivo(std::string_view mensaje, bool demo);

// ---- The page ----

// The receivables page's values for `org` on the day `hoy` ("YYYY-MM-DD"):
// voc, filas, k, pct, periodo, periodos, estado, recargables, clientes, aviso,
// hoy, nombre_periodo, es_actual, max_lote_demo. Interno when a query fails.
web::ResultadoWeb<nlohmann::ordered_json> valores_pagina(const EstadoApp& estado, const filas::Org& org,
                                                         const cuerpos::ConsultaCargos& consulta,
                                                         const std::string& hoy);

// The rendered page of the business in ctx (loaded by the route's access).
web::ResultadoWeb<http::Respuesta> armar_pagina(const acceso::Contexto& ctx, const cuerpos::ConsultaCargos& consulta);

// ---- Handlers (see rutas()) ----

http::Respuesta pagina(const acceso::Contexto& ctx, const cuerpos::ConsultaCargos& consulta);
http::Respuesta generar(const acceso::Contexto& ctx, const cuerpos::PeriodoForm& forma);
http::Respuesta recargos(const acceso::Contexto& ctx, const cuerpos::PeriodoForm& forma);
http::Respuesta nuevo(const acceso::Contexto& ctx, const cuerpos::CargoForm& forma);
http::Respuesta masivo(const acceso::Contexto& ctx, const cuerpos::Masivo& lote);
http::Respuesta cobrar(const acceso::Contexto& ctx, std::int64_t id, const cuerpos::CobroCargo& cuerpo);

}  // namespace modulos::cargos
