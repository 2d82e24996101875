// Payment recording and reconciliation with Pey.
#include "cobros.hpp"

#include <atomic>
#include <functional>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "config.hpp"
#include "db.hpp"
#include "pey.hpp"
#include "plataforma/http/http.hpp"
#include "registro.hpp"
#include "state.hpp"

namespace cobros {

namespace {

using json = nlohmann::json;

// Chains the causes after the message, so a message "a" with causes "b" and "c" reads "a: b: c".
std::string texto_falla(const Falla& f) {
  std::string t = f.mensaje;
  for (const auto& c : f.causas) t += ": " + c;
  return t;
}

// Takes a single step of a query that is already bound. An empty result means there was no row. A
// row that cannot be decoded throws instead, so it is not mistaken for an unknown charge;
// marcar_pagado and marcar_pagados turn that exception into a Falla.
std::optional<Cobro> leer_cobro(SQLite::Statement& consulta) {
  if (!consulta.executeStep()) return std::nullopt;
  auto cobro = Cobro::leer(consulta);
  if (!cobro) throw std::runtime_error(std::move(cobro).error());
  return std::move(cobro).valor();
}

// The charge a transaction belongs to: the newest with its Pey id and
// channel, else the one its metadata names.
std::optional<Cobro> buscar_cobro(SQLite::Database& base, const AvisoPago& aviso) {
  // A notice without a Pey id goes straight to the metadata, because an empty id could otherwise
  // match a charge that has none either.
  if (!aviso.pey_id.empty()) {
    SQLite::Statement consulta(base,
                               "SELECT * FROM cobros WHERE pey_id = ? AND canal = ? ORDER BY creado DESC LIMIT 1");
    consulta.bind(1, aviso.pey_id);
    consulta.bind(2, aviso.canal);
    if (auto cobro = leer_cobro(consulta)) return cobro;
  }
  // raw is null when aviso_de_transaccion could not serialize the transaction, and a link element
  // may be any JSON value. Each level is checked before it is read, and a mismatch means no charge
  // was found, not an error.
  if (!aviso.raw.is_object()) return std::nullopt;
  auto metadata = aviso.raw.find("metadata");
  if (metadata == aviso.raw.end() || !metadata->is_object()) return std::nullopt;
  auto id = metadata->find("brenvoli_cobro");
  if (id == metadata->end() || !id->is_string()) return std::nullopt;
  SQLite::Statement consulta(base, "SELECT * FROM cobros WHERE id = ?");
  consulta.bind(1, id->get<std::string>());
  return leer_cobro(consulta);
}

// Money kept and receipted all the same; the owner is told so that it can
// be given back.
void pago_de_mas(BitacoraPago& bitacora, const Cobro& cobro, std::int64_t monto) {
  bitacora.linea(cobro, "pago",
                 "⚠️ Pago de más: " + cobro.concepto + " ya estaba saldado; llegaron " + config::pesos(monto) +
                     " de más (cobro " + cobro.id + ")",
                 monto);
}

// Updates the row the charge was made for, through its module's reaction.
// True when that row was already settled.
bool reaccionar(const EstadoApp& estado, SQLite::Database& base, BitacoraPago& bitacora, const Cobro& cobro) {
  // False covers three cases: a charge with no origin row, no registered reactions, and an origin
  // type without one. The caller then treats the payment as an ordinary one. The reaction gets the
  // charge as it was read before registrar_pago's UPDATE, so its estado is still the old one.
  if (!cobro.origen_id || !estado.reacciones) return false;
  auto reaccion = estado.reacciones->buscar(cobro.origen_tipo);
  return reaccion && reaccion(base, bitacora, cobro);
}

// A further transaction on a charge already paid: its module flags it, or
// the core does with the transaction's amount.
void otro_pago(const EstadoApp& estado, SQLite::Database& base, BitacoraPago& bitacora, const Cobro& cobro,
               std::int64_t monto) {
  // When the module's reaction returns true it has dealt with the extra payment. False, or no
  // reaction at all, falls through to the core's own line.
  if (cobro.origen_id && estado.reacciones) {
    auto reaccion = estado.reacciones->otro_pago(cobro.origen_tipo);
    if (reaccion && reaccion(base, bitacora, cobro)) return;
  }
  pago_de_mas(bitacora, cobro, monto);
}

// Six digits is a minimum width, not a limit: 7 with prefix "ABC" gives "ABC-000007", while
// 1234567 is printed whole. The buffer holds any 64-bit number.
std::string folio(const std::string& prefijo, std::int64_t numero) {
  char cifras[32];
  std::snprintf(cifras, sizeof cifras, "%06lld", static_cast<long long>(numero));
  return prefijo + "-" + cifras;
}

// Looks across all businesses on purpose, without an org_id filter, since two of them can share a
// prefix.
bool folio_usado(SQLite::Database& base, const std::string& folio) {
  SQLite::Statement consulta(base, "SELECT 1 FROM facturas WHERE folio = ?");
  consulta.bind(1, folio);
  return consulta.executeStep();
}

// Writes the receipt of a payment and logs it. Runs inside the recording's
// write transaction, so the count cannot change under it.
void emitir_factura(SQLite::Database& base, BitacoraPago& bitacora, const Cobro& cobro,
                    const std::string& transaction_id) {
  // These stay empty when the charge has no customer or the customer is not found under the same
  // business. The org_id condition keeps another business's customer data off the receipt.
  std::string nombre, rfc, email;
  if (cobro.cliente_id) {
    SQLite::Statement consulta(base, "SELECT nombre, rfc, email FROM clientes WHERE id = ? AND org_id = ?");
    consulta.bind(1, *cobro.cliente_id);
    consulta.bind(2, cobro.org_id);
    if (consulta.executeStep()) {
      nombre = consulta.getColumn(0).getString();
      rfc = consulta.getColumn(1).getString();
      email = consulta.getColumn(2).getString();
    }
  }
  // Each field falls back on its own: a customer with a name but no RFC keeps the name and gets
  // the generic RFC.
  if (nombre.empty()) nombre = "Público en general";
  if (rfc.empty()) rfc = "XAXX010101000";

  // The next number comes from the count of receipts already issued: with 6 stored, this one
  // starts at 7. An aggregate query yields one row even for an empty table, so the result of the
  // step is not checked.
  SQLite::Statement cuenta(base, "SELECT COUNT(*) + 1 FROM facturas WHERE org_id = ?");
  cuenta.bind(1, cobro.org_id);
  cuenta.executeStep();
  std::int64_t numero = cuenta.getColumn(0).getInt64();
  // Another business whose id gives the same initials may hold this number.
  const std::string prefijo = facturas::prefijo_folio(cobro.org_id);
  // If another business with the same prefix holds ABC-000001, this one's first receipt starts at
  // 1, finds it taken and becomes ABC-000002.
  std::string elegido = folio(prefijo, numero);
  while (folio_usado(base, elegido)) elegido = folio(prefijo, ++numero);

  // A charge with a fixed amount is receipted for that amount, whatever the transaction carried.
  // For a free amount the figure is read back from the pagos row, so registrar_pago must insert
  // that row before calling here.
  std::int64_t monto = cobro.monto_c;
  if (monto <= 0) {
    SQLite::Statement pago(base, "SELECT monto_c FROM pagos WHERE transaction_id = ?");
    pago.bind(1, transaction_id);
    monto = pago.executeStep() ? pago.getColumn(0).getInt64() : cobro.monto_cobrado_c;
  }
  std::string referencia = (cobro.pey_id.empty() ? std::string("—") : cobro.pey_id) + " · " + transaction_id;

  SQLite::Statement insercion(base,
                              "INSERT INTO facturas (org_id, folio, cobro_id, cliente_nombre, cliente_rfc, "
                              "cliente_email, concepto, monto_c, referencia, emitida) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insercion.bind(1, cobro.org_id);
  insercion.bind(2, elegido);
  insercion.bind(3, cobro.id);
  insercion.bind(4, nombre);
  insercion.bind(5, rfc);
  insercion.bind(6, email);
  insercion.bind(7, cobro.concepto);
  insercion.bind(8, monto);
  insercion.bind(9, referencia);
  insercion.bind(10, config::ahora());
  insercion.exec();
  // Logged after the insert, so a receipt that fails to be stored throws before any line or event
  // mentions it.
  bitacora.linea(cobro, "factura", "🧾 Comprobante " + elegido + " emitido por " + config::pesos(monto));
}

// Unsigned values are tested first because the JSON library also reports them as integers, and
// reading one above the signed maximum as int64 would wrap to a negative number. Fractions,
// strings and null give nothing, and a payment date then falls back to the current time.
std::optional<std::int64_t> entero_de(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

AvisoPago aviso_de_transaccion(const pey::Transaccion& t, const std::string& pey_id, std::string canal) {
  AvisoPago a;
  if (t.datePaid) a.fecha_pago = entero_de(*t.datePaid);
  a.pey_id = pey_id;
  a.transaction_id = t.id;
  // A transaction that cannot be serialized is still worth recording. With a null raw, its charge
  // can be found by Pey id and channel but not through the metadata.
  try {
    a.raw = pey::a_json(t);
  } catch (const json::exception&) {
    a.raw = nullptr;
  }
  a.canal = std::move(canal);
  a.monto_c = pey::centavos_de_pesos(t.amount);
  return a;
}

// A payment link's transaction element: only a string id and a number amount
// count; anything else is handed over empty.
AvisoPago aviso_de_elemento(const json& e, const std::string& pey_id) {
  // Fields that are missing or of the wrong type keep their initial values. Further on, an empty
  // transaction_id makes marcar_pagado return false, and an amount that is not positive is
  // replaced by the charge's own.
  AvisoPago a;
  a.pey_id = pey_id;
  a.canal = "link";
  a.raw = e;
  if (!e.is_object()) return a;
  if (auto id = e.find("transactionId"); id != e.end() && id->is_string()) a.transaction_id = id->get<std::string>();
  if (auto m = e.find("amount"); m != e.end() && m->is_number()) a.monto_c = pey::centavos_de_pesos(m->get<double>());
  if (auto f = e.find("datePaid"); f != e.end()) a.fecha_pago = entero_de(*f);
  return a;
}

Falla falla_pey(const pey::ErrorPey& e) { return Falla{e.texto(), {}}; }

}  // namespace

std::string sin_cobrar(std::int64_t monto_c, const std::string& concepto, const std::string& cobro_id) {
  return "⚠️ Cuenta cerrada con " + config::pesos(monto_c) + " sin cobrar: " + concepto + " (cobro " + cobro_id + ")";
}

// Keeps a reference to the connection, so it must not outlive the transaction it writes in. Events
// wait in eventos_ until anunciar is called; destroying the object without that call drops them,
// and a recording that fails is therefore not announced.
BitacoraPago::BitacoraPago(SQLite::Database& base) : base_(base) {}
BitacoraPago::~BitacoraPago() = default;

void BitacoraPago::linea(const Cobro& cobro, std::string tipo, std::string mensaje,
                         std::optional<std::int64_t> monto_c) {
  linea(cobro.org_id, cobro.id, std::move(tipo), std::move(mensaje), monto_c);
}

void BitacoraPago::linea(std::string org_id, std::optional<std::string> cobro_id, std::string tipo,
                         std::string mensaje, std::optional<std::int64_t> monto_c) {
  // sqlite3_get_autocommit returns non-zero once no transaction is open. A constraint error
  // normally leaves the transaction open and is swallowed here, whereas a full disk can make
  // SQLite roll back by itself, and then the exception goes on to the caller.
  try {
    SQLite::Statement insercion(base_, "INSERT INTO bitacora (org_id, tipo, mensaje, ts) VALUES (?, ?, ?, ?)");
    insercion.bind(1, org_id);
    insercion.bind(2, tipo);
    insercion.bind(3, mensaje);
    insercion.bind(4, config::ahora());
    insercion.exec();
  } catch (const SQLite::Exception&) {
    // A lost log line is not worth losing the payment over, but an error
    // that ended the transaction must not let the rest run outside it.
    if (sqlite3_get_autocommit(base_.getHandle())) throw;
  }
  // The event is queued even when its log row was lost. The strings are moved from here, so this
  // has to stay after the binds that read them.
  eventos_.push_back(state::Evento{std::move(org_id), std::move(tipo), std::move(mensaje), std::move(cobro_id), monto_c});
}

// Meant to run after the commit. Clearing the list means that a second call announces nothing
// twice.
void BitacoraPago::anunciar(const EstadoApp& estado) {
  for (auto& e : eventos_) state::anunciar(estado, std::move(e));
  eventos_.clear();
}

// The first entry for the origin wins, even if its function is empty, so callers must test the
// result before calling it.
Reaccion Reacciones::buscar(std::string_view origen_tipo) const {
  for (const auto& [origen, reaccion] : por_origen)
    if (origen == origen_tipo) return reaccion;
  return nullptr;
}

ReaccionOtroPago Reacciones::otro_pago(std::string_view origen_tipo) const {
  for (const auto& [origen, reaccion] : otros_pagos)
    if (origen == origen_tipo) return reaccion;
  return nullptr;
}

// Unlike the two lookups above, an entry whose function is empty is skipped and the search goes on
// to later ones.
MontoOrigen Reacciones::monto(std::string_view origen_tipo) const {
  for (const auto& [origen, monto] : montos)
    if (origen == origen_tipo && monto) return monto;
  return nullptr;
}

namespace {

// Records one transaction inside the caller's write transaction on `base`.
// True when it was recorded now. SQLite errors are thrown.
bool registrar_pago(const EstadoApp& estado, SQLite::Database& base, BitacoraPago& bitacora, const AvisoPago& aviso,
                    std::string_view fuente) {
  // The transaction id is what tells a repeated payment from a new one, so nothing is recorded
  // without it.
  if (aviso.transaction_id.empty()) return false;
  std::optional<Cobro> hallado = buscar_cobro(base, aviso);
  if (!hallado) {
    // Nothing is stored for an unknown charge, so the same transaction can still be recorded
    // later, once its charge can be found.
    registro::log("brenvoli::cobros")->warn("pago {} sin cobro conocido (pey_id {})", aviso.transaction_id, aviso.pey_id);
    return false;
  }
  const Cobro& cobro = *hallado;

  // The payment's own date is preferred, so one found late by reconciliation keeps the time it was
  // made. A date outside the calendar's range also ends up as the current time, inside
  // fecha_hora_texto.
  std::string pagado_en = aviso.fecha_pago ? config::fecha_hora_texto(*aviso.fecha_pago) : config::ahora();
  std::int64_t monto = aviso.monto_c > 0 ? aviso.monto_c : cobro.monto_cobrado_c;

  SQLite::Statement pago(base,
                         "INSERT OR IGNORE INTO pagos (cobro_id, transaction_id, monto_c, fuente, pagado_en, raw) "
                         "VALUES (?, ?, ?, ?, ?, ?)");
  pago.bind(1, cobro.id);
  pago.bind(2, aviso.transaction_id);
  pago.bind(3, monto);
  pago.bind(4, std::string(fuente));
  pago.bind(5, pagado_en);
  // Invalid UTF-8 is replaced instead of throwing, which would otherwise abort the recording over
  // one bad byte in the raw data.
  pago.bind(6, aviso.raw.dump(-1, ' ', false, json::error_handler_t::replace));
  // exec returns the number of rows changed. Zero means that the insert was ignored, as for a
  // transaction already stored, and the function stops before touching the charge, the log or the
  // receipts. This check decides under concurrency, not the early read in marcar_pagado.
  if (pago.exec() == 0) return false;

  // cobro was read before the UPDATE below and is not refreshed, so its estado still tells a first
  // payment from a further one.
  const bool estaba_sin_pagar = cobro.estado != "pagado";
  // COALESCE keeps the date of the first payment when more arrive. The state is set whatever it
  // was before, and the text of an earlier error is cleared.
  SQLite::Statement marca(base,
                          "UPDATE cobros SET estado = 'pagado', pagado_en = COALESCE(pagado_en, ?), error = '' "
                          "WHERE id = ?");
  marca.bind(1, pagado_en);
  marca.bind(2, cobro.id);
  marca.exec();

  bitacora.linea(cobro, "pago",
                 "💸 Pago CoDi recibido: " + config::pesos(monto) + " · " + cobro.concepto + " (" +
                     (fuente == "webhook" ? "webhook firmado" : "conciliación con pey") + ")",
                 monto);
  // A free amount is asked of whoever pays (tips, donations): every payment
  // is welcome and receipted, whatever made the charge, and none is extra.
  const bool libre = cobro.monto_c == 0 || cobro.origen_tipo == "multipago";
  // The module reacts to the first payment alone, and its answer is ignored because a free amount
  // has nothing to exceed. Each payment gets its own receipt.
  if (libre) {
    if (estaba_sin_pagar) reaccionar(estado, base, bitacora, cobro);
    emitir_factura(base, bitacora, cobro, aviso.transaction_id);
  } else if (estaba_sin_pagar) {
    // A true answer means that the row was settled some other way before this payment came in, so
    // it is logged as extra and still receipted.
    if (reaccionar(estado, base, bitacora, cobro)) pago_de_mas(bitacora, cobro, monto);
    emitir_factura(base, bitacora, cobro, aviso.transaction_id);
  } else {
    // For a fixed charge of 15000 cents paid twice, the first transaction is receipted for
    // $150.00, and the second is flagged by the module or logged as $150.00 too much.
    otro_pago(estado, base, bitacora, cobro, monto);
  }
  return true;
}

}  // namespace

// True means recorded by this call. False covers an empty id, a transaction already stored and an
// unknown charge, so it is not a failure; exceptions come back as a Falla.
Resultado<bool, Falla> marcar_pagado(const EstadoApp& estado, const AvisoPago& aviso, std::string_view fuente) {
  if (aviso.transaction_id.empty()) return false;
  try {
    {
      // A transaction already recorded changes nothing: answer without
      // queueing for the write turn.
      auto conexion = estado.db->tomar();
      // The inner block ends before the write turn is requested, so this connection is not held
      // while waiting for it.
      SQLite::Statement visto(*conexion, "SELECT 1 FROM pagos WHERE transaction_id = ?");
      visto.bind(1, aviso.transaction_id);
      if (visto.executeStep()) return false;
    }
    // The write turn comes before the first read, so concurrent recordings
    // queue here and each one sees what the previous one committed.
    auto transaccion = estado.db->escribir();
    SQLite::Database& base = *transaccion;
    BitacoraPago bitacora(base);
    const bool registrado = registrar_pago(estado, base, bitacora, aviso, fuente);
    // Leaves without committing. A false result means that registrar_pago changed no rows, so
    // nothing is lost.
    if (!registrado) return false;
    // Commit first, announce second: the other way round, listeners could hear of a payment that
    // was then rolled back.
    transaccion.confirmar();
    bitacora.anunciar(estado);
    return true;
  } catch (const std::exception& e) {
    return inesperado(Falla{"no se pudo registrar el pago " + aviso.transaction_id, {e.what()}});
  }
}

// All the notices share one transaction, so an exception in any of them abandons the whole batch.
// An empty optional means that previo refused; a count of 0 means that it went ahead but recorded
// nothing new.
Resultado<std::optional<std::size_t>, Falla> marcar_pagados(const EstadoApp& estado, std::span<const AvisoPago> avisos,
                                                            std::string_view fuente,
                                                            const std::function<bool(SQLite::Database&)>& previo) {
  try {
    auto transaccion = estado.db->escribir();
    SQLite::Database& base = *transaccion;
    // previo runs inside the same write transaction, so what it checks cannot change before the
    // payments are recorded, and what it writes is committed along with them.
    if (previo && !previo(base)) return std::optional<std::size_t>();
    BitacoraPago bitacora(base);
    std::size_t nuevos = 0;
    for (const auto& aviso : avisos) {
      if (registrar_pago(estado, base, bitacora, aviso, fuente)) ++nuevos;
    }
    transaccion.confirmar();
    bitacora.anunciar(estado);
    return std::optional<std::size_t>(nuevos);
  } catch (const std::exception& e) {
    return inesperado(Falla{"no se pudieron registrar los pagos", {e.what()}});
  }
}

Resultado<std::uint64_t, Falla> conciliar_cobro(const EstadoApp& estado, const Cobro& cobro) {
  // Tested before the client, so a charge that has nothing to ask Pey about gives 0 and not a
  // missing-key failure.
  if (cobro.pey_id.empty() || cobro.estado == "error") return std::uint64_t{0};
  if (!estado.pey) return inesperado(falla_pey(pey::ErrorPey::sin_llave()));
  const pey::ClientePey& cliente = *estado.pey;

  // The notices are gathered before any is recorded, so a failed request returns its error with
  // nothing written. The "qr" and "pn" channels keep transactions with status PAID; any other
  // channel is read as a payment link.
  std::vector<AvisoPago> avisos;
  if (cobro.canal == "qr") {
    auto pagina = pey::transacciones_qr(cliente, cobro.pey_id);
    if (!pagina) return inesperado(falla_pey(pagina.error()));
    for (const auto& t : pagina->items) {
      if (t.status == "PAID") avisos.push_back(aviso_de_transaccion(t, cobro.pey_id, "qr"));
    }
  } else if (cobro.canal == "pn") {
    auto t = pey::transaccion(cliente, cobro.pey_id);
    if (!t) return inesperado(falla_pey(t.error()));
    if (t->status == "PAID") avisos.push_back(aviso_de_transaccion(*t, cobro.pey_id, "pn"));
  } else {
    auto link = pey::estado_link(cliente, cobro.pey_id);
    if (!link) return inesperado(falla_pey(link.error()));
    for (const auto& e : link->transactions) avisos.push_back(aviso_de_elemento(e, cobro.pey_id));
  }

  std::uint64_t nuevos = 0;
  for (const auto& aviso : avisos) {
    // Each notice is committed on its own. If one fails, those before it stay recorded, and
    // running the reconciliation again is harmless because they then return false.
    auto r = marcar_pagado(estado, aviso, "conciliacion");
    if (!r) return inesperado(std::move(r).error());
    if (*r) ++nuevos;
  }
  return nuevos;
}

void conciliar_pasada(const EstadoApp& estado, std::uint64_t numero) {
  if (!estado.pey || estado.pey->api_key().empty()) return;
  // The count starts at 1, so passes 1 to 14 look back 20 minutes over at most 15 charges, while
  // pass 15, and every fifteenth after it, looks back a day over at most 40.
  const bool del_dia = numero % 15 == 0;
  // The charges are copied out so that the connection is released before the slow requests to Pey
  // start.
  std::vector<Cobro> pendientes;
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement consulta(
        *conexion, del_dia ? "SELECT * FROM cobros WHERE estado = 'pendiente' AND creado >= datetime(?, '-1 day') "
                             "ORDER BY creado DESC LIMIT 40"
                           : "SELECT * FROM cobros WHERE estado = 'pendiente' AND creado >= datetime(?, '-20 minutes') "
                             "ORDER BY creado DESC LIMIT 15");
    // The cutoff is worked out from Mexico City time, not SQLite's own clock, which is UTC. creado
    // is compared as text, so it has to use the same date format.
    consulta.bind(1, config::ahora());
    while (consulta.executeStep()) {
      auto cobro = Cobro::leer(consulta);
      if (!cobro) return;
      pendientes.push_back(std::move(cobro).valor());
    }
  } catch (const SQLite::Exception&) {
    return;  // the next pass tries again
  }
  for (const auto& cobro : pendientes) {
    auto r = conciliar_cobro(estado, cobro);
    // A charge that fails is logged and the loop goes on, so one bad answer does not hold up the
    // rest.
    if (!r) registro::log("brenvoli::cobros")->debug("conciliación {}: {}", cobro.id, texto_falla(r.error()));
  }
}

void conciliar_pendientes(std::shared_ptr<EstadoApp> estado, http::Servidor& servidor,
                          std::chrono::milliseconds intervalo) {
  // The counter is shared through a pointer, so copies of the callback advance the same count. It
  // is incremented before use, which makes the first pass number 1.
  auto pasadas = std::make_shared<std::atomic<std::uint64_t>>(0);
  servidor.cada(intervalo, [estado = std::move(estado), pasadas] { conciliar_pasada(*estado, ++*pasadas); });
}

}  // namespace cobros

namespace facturas {

// Takes the first character of up to three pieces separated by hyphens: "cafe-luna-azul" gives
// "CLA" and "pan" gives "P". Repeated hyphens add nothing, so "a--b" gives "AB", and an empty id
// gives an empty prefix.
std::string prefijo_folio(std::string_view org_id) {
  icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(org_id.data(), static_cast<int32_t>(org_id.size())));
  icu::UnicodeString iniciales;
  int piezas = 0;
  bool inicio = true;
  // Advances by whole code points, so a character stored as a surrogate pair is not split.
  for (int32_t i = 0; i < id.length() && piezas < 3; i = id.moveIndex32(i, 1)) {
    UChar32 c = id.char32At(i);
    if (c == '-') {
      inicio = true;
    } else if (inicio) {
      iniciales.append(c);
      ++piezas;
      inicio = false;
    }
  }
  std::string salida;
  // The root locale makes the prefix independent of the machine's language. Uppercasing can
  // lengthen the text, as "ß" becomes "SS", so the prefix may exceed three letters.
  iniciales.toUpper(icu::Locale::getRoot()).toUTF8String(salida);
  return salida;
}

}  // namespace facturas
