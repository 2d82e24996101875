#pragma once
// CoDi charges: the records of charges, payments and receipts, and reading
// them from the database.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/base/resultado.hpp"

struct EstadoApp;
namespace SQLite {
class Database;
class Statement;
}
namespace state {
struct Evento;
}
namespace pey {
struct AvisoPago;
}

namespace cobros {

// One row of `cobros`, fields in column order.
struct Cobro {
  std::string id;  // ULID
  std::string org_id;
  std::string canal;  // "qr", "pn" or "link"
  std::int64_t monto_c = 0;
  std::int64_t monto_cobrado_c = 0;  // sent to CoDi; 0 = amount chosen by the payer (QR)
  std::string concepto;
  std::string num_ref;
  std::string telefono;  // pn only
  std::optional<std::int64_t> cliente_id;
  std::string pey_id;      // empty when Pey failed
  std::string codi_folio;  // pn only
  std::string qr_string;   // qr only
  std::string link_url;    // link only
  std::string estado;      // "pendiente", "pagado" or "error"
  std::string origen_tipo;
  std::optional<std::int64_t> origen_id;
  std::int64_t expira_seg = 0;
  std::string error;
  std::optional<std::string> pagado_en;
  std::string creado;

  // From a row holding every column of `cobros`, by name. A missing column, a
  // value of another kind or text that is not UTF-8 fails naming the column.
  static Resultado<Cobro, std::string> leer(const SQLite::Statement& fila);
  // The page value: the 20 fields by name, in order; absent ones as null.
  nlohmann::ordered_json escribir() const;
};

// One row of `pagos`: one confirmed Pey transaction.
struct Pago {
  std::int64_t id = 0;
  std::string cobro_id;
  std::string transaction_id;
  std::int64_t monto_c = 0;
  std::string fuente;  // "webhook" or "conciliacion"
  std::string pagado_en;
  std::string raw;  // JSON text
};

// One row of `facturas`, fields in column order.
struct Factura {
  std::int64_t id = 0;
  std::string org_id;
  std::string folio;
  std::optional<std::string> cobro_id;
  std::string cliente_nombre;
  std::string cliente_rfc;
  std::string cliente_email;
  std::string concepto;
  std::int64_t monto_c = 0;
  std::string referencia;
  std::string emitida;

  // From a row holding every column of `facturas`, by name (as Cobro::leer).
  static Resultado<Factura, std::string> leer(const SQLite::Statement& fila);
  // The page value: the 11 fields by name, in order; no cobro_id as null.
  nlohmann::ordered_json escribir() const;
};

// The page value of a list of receipts: one escribir() per receipt.
nlohmann::ordered_json escribir_facturas(const std::vector<Factura>& facturas);

// One Pey transaction confirmed as paid (declared with the Pey client).
using AvisoPago = pey::AvisoPago;


// ---- Reactions of the modules to a payment ----

// The line that tells the owner a charge settled its origin for less than
// the origin came to (a dish or a late fee added after it was asked).
std::string sin_cobrar(std::int64_t monto_c, const std::string& concepto, const std::string& cobro_id);

// The event-log lines of one payment recording: written inside its
// transaction, broadcast only once it has committed.
class BitacoraPago {
 public:
  explicit BitacoraPago(SQLite::Database& base);
  ~BitacoraPago();

  // Appends a line about `cobro` (its business and id) of kind `tipo`.
  void linea(const Cobro& cobro, std::string tipo, std::string mensaje,
             std::optional<std::int64_t> monto_c = std::nullopt);
  // The same for business `org_id`, about charge `cobro_id` when there is one.
  void linea(std::string org_id, std::optional<std::string> cobro_id, std::string tipo, std::string mensaje,
             std::optional<std::int64_t> monto_c = std::nullopt);
  void anunciar(const EstadoApp& estado);

 private:
  SQLite::Database& base_;
  std::vector<state::Evento> eventos_;
};

// What a module does when a charge it started (origen_tipo its own, origen_id
// present) is paid for the first time: updates its row and logs it, inside
// the payment's write transaction. True when the row was already settled
// before this payment (then it changes nothing, and the payment is flagged
// as money to give back). SQLite errors are thrown and undo the whole
// payment.
using Reaccion = bool (*)(SQLite::Database& base, BitacoraPago& bitacora, const Cobro& cobro);

// What a module does with a further, different transaction on a charge of
// its that was already paid, inside that payment's write transaction. True
// when the module flagged the money itself; false leaves the charge to the
// core's own «Pago de más» line. SQLite errors are thrown.
using ReaccionOtroPago = bool (*)(SQLite::Database& base, BitacoraPago& bitacora, const Cobro& cobro);

// What a module's origin row asks to be paid, in cents; nothing when
// `origen_id` is not a row of that type in business `org_id`. Only reads;
// SQLite errors are thrown.
using MontoOrigen = std::optional<std::int64_t> (*)(SQLite::Database& base, const std::string& org_id,
                                                    std::int64_t origen_id);

// The reactions and origin checks by origin type, built once at start-up
// from the modules.
struct Reacciones {
  std::vector<std::pair<std::string, Reaccion>> por_origen;
  std::vector<std::pair<std::string, ReaccionOtroPago>> otros_pagos;
  std::vector<std::pair<std::string, MontoOrigen>> montos;

  Reaccion buscar(std::string_view origen_tipo) const;
  // The module's handling of further payments of that type; null when none.
  ReaccionOtroPago otro_pago(std::string_view origen_tipo) const;
  // The check of a type some module owns and can check; null otherwise.
  MontoOrigen monto(std::string_view origen_tipo) const;
};

// The charge with that id, nothing when there is none, or the database or
// decoding error as text.
Resultado<std::optional<Cobro>, std::string> cargar_cobro(const EstadoApp& estado, std::string_view id);

// ---- Creating a charge (cobros_crear.cpp) ----

// A normalised phone (config::normalizar_telefono), or the refusal
// "El celular debe tener 10 dígitos".
Resultado<std::string, std::string> validar_celular(std::optional<std::string> telefono);

// What a page asks to charge. Every page that charges fills one and hands it
// to crear_cobro, which does all the checking.
struct NuevoCobro {
  std::string org_id;
  std::string canal;         // "qr", "pn" or "link", exactly so
  std::int64_t monto_c = 0;  // the real amount; 0 asks for a free-amount QR
  std::string concepto;      // as typed; the business name when it is blank
  std::string telefono;      // as typed; read only for "pn"
  std::optional<std::int64_t> cliente_id;
  std::string origen_tipo;  // caja, multipago, comanda, solicitud, cita, cargo; "" is stored as caja
  std::optional<std::int64_t> origen_id;
  std::int64_t expira_seg = 0;  // requested lifetime; 0 or less: none
  std::string clave_limite;     // the session's nonce: the hourly limit counts per session
  // A row of the origin's that must exist exactly when the charge does (the
  // tip a bill's QR asked): written inside the charge's insert transaction,
  // after its row, given its id, whether Pey accepted the charge or not.
  // SQLite errors it throws undo the charge's row with it. Empty: nothing.
  std::function<void(SQLite::Database& base, const std::string& cobro_id)> con_el_cobro;
};

// A refusal of a charge: one Spanish sentence shown to the user unchanged.
struct ErrorCobro {
  std::string mensaje;
};

// Why crear_cobro gave no charge: a refusal for the user (ErrorCobro), or
// any other failure (the database), which callers log and answer generically.
using FallaCobro = std::variant<ErrorCobro, Falla>;

// The refusal's sentence, or the failure with its causes (for logs).
std::string texto_falla(const FallaCobro& falla);

// For a charge whose origin comes from the client rather than from the
// module that owns it: the till's own kinds ("", "caja", "multipago") pass;
// any other kind must be one a module checks, `origen_id` a row of it in the
// business, and `monto_c` at least what that row asks (and not a free
// amount). The refusal as an ErrorCobro, a database failure as a Falla.
Resultado<Nada, FallaCobro> revisar_origen(const EstadoApp& estado, const NuevoCobro& nuevo);

// Checks the request, applies the rate limits and the demo cap, asks Pey for
// the QR code, push notification or payment link, and stores the charge. A
// Pey failure still stores the charge, in state "error" with Pey's sentence,
// and is returned as that ErrorCobro; only an accepted charge is written to
// the event log. Blocks on the database and on Pey (up to the client's
// time-out); holds no lock while waiting.
Resultado<Cobro, FallaCobro> crear_cobro(const EstadoApp& estado, const NuevoCobro& nuevo);

// ---- end of charge creation ----

}  // namespace cobros

// ---- Payment recording and reconciliation (cobros_pagos.cpp) ----

#include <chrono>
#include <functional>
#include <memory>
#include <span>

namespace http {
class Servidor;
}

namespace cobros {

// Records one Pey transaction confirmed as paid. `fuente` is "webhook" or
// "conciliacion". True when this call recorded it; false when the transaction
// id is empty, no charge matches, or it was recorded before. The payment row,
// the charge update, the origin's reaction, the receipt and the event-log rows
// commit together in one write transaction (so concurrent calls serialise and
// receipt numbers cannot collide); the live events go out after the commit.
// Blocks on the database only.
Resultado<bool, Falla> marcar_pagado(const EstadoApp& estado, const AvisoPago& aviso, std::string_view fuente);

// Records several transactions as marcar_pagado does, all in one write
// transaction with what `previo` writes (it runs first, inside it; when it
// answers false nothing is written). Nothing when `previo` declined, else
// the number of payments recorded now; on a failure nothing at all is kept.
Resultado<std::optional<std::size_t>, Falla> marcar_pagados(const EstadoApp& estado, std::span<const AvisoPago> avisos,
                                                            std::string_view fuente,
                                                            const std::function<bool(SQLite::Database&)>& previo);

// Asks Pey about one charge and records every paid transaction it reports.
// The number of payments recorded now, or the first failure (a Pey error's
// display text, or the recording's). A charge without Pey id or in state
// "error" gives 0 without asking. Blocks on Pey (up to the client's time-out).
Resultado<std::uint64_t, Falla> conciliar_cobro(const EstadoApp& estado, const Cobro& cobro);

// One pass of the background reconciler, `numero` counting from 1: nothing
// without a Pey key; otherwise the pending charges of the last 20 minutes (at
// most 15), or of the last day (at most 40) when `numero` is a multiple of 15,
// newest first, one after the other. Failures are only logged.
void conciliar_pasada(const EstadoApp& estado, std::uint64_t numero);

// Registers the reconciler on the server's worker pool: a pass `intervalo`
// after this call and then `intervalo` after each pass ends, for the life of
// the server. Call before the listener is bound.
void conciliar_pendientes(std::shared_ptr<EstadoApp> estado, http::Servidor& servidor,
                          std::chrono::milliseconds intervalo = std::chrono::seconds(8));

}  // namespace cobros

namespace facturas {

// The initials of the first three hyphen-separated words of a business id,
// upper-cased ("taller-de-bicis" gives "TDB"); receipt folios start with it.
std::string prefijo_folio(std::string_view org_id);

}  // namespace facturas

// ---- end of payment recording ----
