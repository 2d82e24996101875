// Creating a CoDi charge: checks, rate limits, demo cap, the call to Pey and
// the stored row.
#include "cobros.hpp"

#include <algorithm>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "pey.hpp"
#include "plataforma/base/utf8.hpp"
#include "registro.hpp"
#include "state.hpp"
#include "ulid.hpp"

namespace cobros {

namespace {

// Amounts are in cents: 100,000,000 cents is 1,000,000 pesos, itself still accepted.
constexpr std::int64_t kMontoMaximo = 100'000'000;  // one million pesos
// Charges per kDia over all sessions together, unlike the hourly limit, which has one key per
// session.
constexpr std::int64_t kLimiteDiario = 600;
// Counted in characters after trimming, not in bytes, so accented letters count once.
constexpr std::size_t kConceptoMaximo = 200;
constexpr std::int64_t kHora = 3600;
constexpr std::int64_t kDia = 86400;

// What crear_cobro needs from the business: the fallback concept, whether the demo cap applies
// (any non-zero modo_demo) and the bank account, used only while its status is "ACTIVE".
struct DatosOrg {
  std::string nombre;
  std::int64_t modo_demo = 0;
  std::string pey_bank_account_id;
  std::string pey_bank_status;
};

// What Pey gave back, or why it gave nothing.
struct Creado {
  // A QR fills pey_id and qr_string, a push notification pey_id and codi_folio, a link pey_id and
  // link_url. The rest stay empty and are stored as empty text, as are all four when Pey fails.
  std::string pey_id, codi_folio, qr_string, link_url;
};

// For sentences the user sees unchanged; database trouble goes through falla instead, so that
// callers log it and answer generically.
Inesperado<FallaCobro> rechazo(std::string mensaje) { return inesperado(FallaCobro(ErrorCobro{std::move(mensaje)})); }

Inesperado<FallaCobro> falla(std::string mensaje) { return inesperado(FallaCobro(Falla{std::move(mensaje), {}})); }

// Any other value counts as a link, which holds because crear_cobro has already refused channels
// outside the three.
std::string_view etiqueta_canal(std::string_view canal) {
  if (canal == "qr") return "QR CoDi";
  if (canal == "pn") return "notificación CoDi al celular";
  return "enlace de pago";
}

// The lifetime Pey receives: none, or at least six minutes.
std::int64_t vigencia_pey(std::int64_t expira_seg) {
  // Zero or less gives 0, 100 is raised to 360, and 900 passes as it is. The row keeps the
  // requested value, not this one.
  if (expira_seg <= 0) return 0;
  return expira_seg < 360 ? 360 : expira_seg;
}

// Makes the one Pey call that fits the channel and maps its answer to Creado. `telefono` is read
// only for "pn", and `id` only for a link, whose return address contains it; that is why the id
// exists before the row does.
Resultado<Creado, pey::ErrorPey> llamar_pey(const EstadoApp& estado, const NuevoCobro& nuevo,
                                               const pey::CobroPey& cuerpo, const std::string& id,
                                               const std::string& telefono) {
  const pey::ClientePey& cliente = *estado.pey;
  if (nuevo.canal == "qr") {
    auto r = pey::crear_qr(cliente, cuerpo);
    if (!r) return inesperado(std::move(r).error());
    return Creado{std::move(r->id), {}, std::move(r->qrString), {}};
  }
  if (nuevo.canal == "pn") {
    auto r = pey::crear_pn(cliente, cuerpo, telefono);
    if (!r) return inesperado(std::move(r).error());
    return Creado{std::move(r->transactionId), std::move(r->codiId), {}, {}};
  }
  const std::string& publica = estado.config->public_url;
  auto r = pey::crear_link(cliente, cuerpo, publica + "/pagado/" + id, publica + "/o/" + nuevo.org_id, id);
  if (!r) return inesperado(std::move(r).error());
  return Creado{std::move(r->id), {}, {}, std::move(r->url)};
}

}  // namespace

// Only an absent phone is refused here; a present one is handed on unchanged, so the digit rules
// rest with the normalising step that produced it.
Resultado<std::string, std::string> validar_celular(std::optional<std::string> telefono) {
  if (!telefono) return inesperado(std::string("El celular debe tener 10 dígitos"));
  return std::move(*telefono);
}

// Causes are appended in order after a colon: message "a" with causes "b" and "c" gives "a: b: c".
std::string texto_falla(const FallaCobro& falla) {
  if (const auto* e = std::get_if<ErrorCobro>(&falla)) return e->mensaje;
  const Falla& f = std::get<Falla>(falla);
  std::string t = f.mensaje;
  for (const auto& causa : f.causas) t += ": " + causa;
  return t;
}

// crear_cobro does not call this, so a caller that takes the origin from a client has to run it
// first. The checks go from cheap to costly: the type, the presence of an id, then the database.
Resultado<Nada, FallaCobro> revisar_origen(const EstadoApp& estado, const NuevoCobro& nuevo) {
  const std::string& tipo = nuevo.origen_tipo;
  if (tipo.empty() || tipo == "caja" || tipo == "multipago") return Nada{};
  // Without a reactions table, every type other than the till's own is refused as unknown.
  MontoOrigen monto = estado.reacciones ? estado.reacciones->monto(tipo) : nullptr;
  if (!monto) return rechazo("Origen de cobro desconocido");
  if (!nuevo.origen_id) return rechazo("El origen del cobro no existe en este negocio");
  std::optional<std::int64_t> pide;
  try {
    auto conexion = estado.db->tomar();
    pide = monto(*conexion, nuevo.org_id, *nuevo.origen_id);
  } catch (const SQLite::Exception& e) {
    return falla(std::string("revisar el origen del cobro: ") + e.what());
  }
  if (!pide) return rechazo("El origen del cobro no existe en este negocio");
  // The floor of 1 keeps a free amount out even when the origin asks for nothing: with 0 asked, 0
  // is refused and 1 passes. With 15000 asked, 14999 is refused and 15000 passes.
  if (nuevo.monto_c < std::max<std::int64_t>(*pide, 1))
    return rechazo("El monto no cubre lo que pide el origen del cobro (" + config::pesos(*pide) + ")");
  return Nada{};
}

// Works in a fixed order: read the business, check the request, count it against the limits, ask
// Pey, store the row, announce it. Database connections are taken in short blocks that end before
// the Pey call, so a slow answer holds up no other user of the database.
Resultado<Cobro, FallaCobro> crear_cobro(const EstadoApp& estado, const NuevoCobro& nuevo) {
  const config::Config& cfg = *estado.config;

  DatosOrg org;
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion,
                        "SELECT nombre, modo_demo, pey_bank_account_id, pey_bank_status FROM orgs WHERE id = ?");
    q.bind(1, nuevo.org_id);
    if (!q.executeStep()) return rechazo("Organización desconocida");
    org = {q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getString(),
           q.getColumn(3).getString()};
  } catch (const SQLite::Exception& e) {
    return falla(std::string("leer el negocio: ") + e.what());
  }

  // Must come before llamar_pey and etiqueta_canal, which both treat an unrecognised channel as a
  // link.
  if (nuevo.canal != "qr" && nuevo.canal != "pn" && nuevo.canal != "link") return rechazo("Canal de cobro inválido");
  // Compared unsigned, a negative amount is out of range as well.
  if (static_cast<std::uint64_t>(nuevo.monto_c) > static_cast<std::uint64_t>(kMontoMaximo))
    return rechazo("Monto fuera de rango (máximo $1,000,000)");
  // Zero means that the payer chooses the amount, which is possible only with a QR.
  if (nuevo.monto_c == 0 && nuevo.canal != "qr") return rechazo("Sólo el QR admite monto libre");
  // Stored and shown on every list of charges: bounded, generously.
  if (utf8::caracteres(config::recortar_unicode(nuevo.concepto)) > kConceptoMaximo)
    return rechazo("El concepto admite a lo más " + std::to_string(kConceptoMaximo) + " caracteres");

  // Stays empty for the other channels, even when the request carries a phone, and is stored that
  // way.
  std::string telefono;
  if (nuevo.canal == "pn") {
    auto celular = validar_celular(config::normalizar_telefono(nuevo.telefono));
    if (!celular) return rechazo(std::move(celular).error());
    telefono = std::move(celular).valor();
  }

  // The limits follow the content checks, so a mistyped request is refused before it reaches any
  // counter. They run from narrow to wide: a session over its hourly limit stops here and does not
  // touch the daily ones.
  if (!state::limitar_frecuencia(estado, "cobros:" + nuevo.clave_limite, cfg.limite_cobros_hora, kHora))
    return rechazo("Límite de cobros por hora alcanzado en esta sesión (protección de la demo).");
  if (!state::limitar_frecuencia(estado, "cobros:global", kLimiteDiario, kDia))
    return rechazo("Se alcanzó el límite diario de cobros de la demo.");
  // Push notifications have a daily limit of their own on top of the general one.
  if (nuevo.canal == "pn" && !state::limitar_frecuencia(estado, "pn:global", cfg.limite_pn_dia, kDia))
    return rechazo("Se alcanzó el límite diario de notificaciones CoDi de la demo.");

  // In demo mode Pey is asked for at most the cap, while monto_c keeps the real amount. With a cap
  // of 500, a charge of 20000 asks for 500 and one of 300 asks for 300; a free amount stays 0.
  const std::int64_t monto_cobrado_c =
      org.modo_demo != 0 && nuevo.monto_c > 0 ? std::min(nuevo.monto_c, cfg.tope_demo_c) : nuevo.monto_c;
  const std::string id = ulid::nuevo();

  std::int64_t numero = 0;
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion, "SELECT COUNT(*) + 1 FROM cobros");
    q.executeStep();
    numero = q.getColumn(0).getInt64();
  } catch (const SQLite::Exception& e) {
    return falla(std::string("contar los cobros: ") + e.what());
  }
  // The remainder keeps the reference to at most seven digits: 123 gives "123" and 10,000,001
  // gives "1".
  const std::string num_ref = std::to_string(numero % 10'000'000);

  std::string concepto(config::recortar_unicode(nuevo.concepto));
  if (concepto.empty()) concepto = org.nombre;

  pey::CobroPey cuerpo;
  cuerpo.monto_c = monto_cobrado_c;
  cuerpo.concepto = concepto;
  cuerpo.num_ref = num_ref;
  if (org.pey_bank_status == "ACTIVE") cuerpo.bank_account_id = org.pey_bank_account_id;
  // Carries our charge id to Pey, so it has to be the same id that the row gets below.
  cuerpo.metadata = nlohmann::json{{"brenvoli_cobro", id}, {"org", nuevo.org_id}, {"origen", nuevo.origen_tipo}};
  cuerpo.expiration = vigencia_pey(nuevo.expira_seg);

  Creado pey_ok;
  std::string error;
  if (auto r = llamar_pey(estado, nuevo, cuerpo, id, telefono)) {
    pey_ok = std::move(r).valor();
  } else {
    // The log gets the technical text, while `error` takes the sentence meant for the user. There
    // is no return yet, because a failed charge is stored too.
    registro::log("brenvoli::cobros")->warn("cobro {}: {}", id, r.error().texto());
    error = pey::mensaje_error(r.error());
  }
  const bool aceptado = error.empty();
  // Built once so that the stored log line and the live event read the same. It shows the real
  // amount, not the capped one.
  const std::string linea = "Cobro por " + std::string(etiqueta_canal(nuevo.canal)) +
                            " creado: " + config::pesos(nuevo.monto_c) + " · " + concepto;

  try {
    auto escritura = estado.db->escribir();
    SQLite::Statement q(*escritura,
                        "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, num_ref, telefono, "
                        "cliente_id, pey_id, codi_folio, qr_string, link_url, estado, origen_tipo, origen_id, "
                        "expira_seg, error, creado) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Each bind advances the index, so the binds must follow the column list exactly, 19 in all.
    // pagado_en is not in the list and takes the column's default.
    int i = 0;
    q.bind(++i, id);
    q.bind(++i, nuevo.org_id);
    q.bind(++i, nuevo.canal);
    q.bind(++i, nuevo.monto_c);
    q.bind(++i, monto_cobrado_c);
    q.bind(++i, concepto);
    q.bind(++i, num_ref);
    q.bind(++i, telefono);
    // Binding without a value stores NULL; both branches advance the index, or every later column
    // would shift.
    if (nuevo.cliente_id) q.bind(++i, *nuevo.cliente_id); else q.bind(++i);
    q.bind(++i, pey_ok.pey_id);
    q.bind(++i, pey_ok.codi_folio);
    q.bind(++i, pey_ok.qr_string);
    q.bind(++i, pey_ok.link_url);
    q.bind(++i, aceptado ? "pendiente" : "error");
    q.bind(++i, nuevo.origen_tipo.empty() ? std::string("caja") : nuevo.origen_tipo);
    if (nuevo.origen_id) q.bind(++i, *nuevo.origen_id); else q.bind(++i);
    q.bind(++i, nuevo.expira_seg);
    q.bind(++i, error);
    q.bind(++i, config::ahora());
    q.exec();
    // Runs after the insert, so rows it writes can refer to the charge.
    if (nuevo.con_el_cobro) nuevo.con_el_cobro(*escritura, id);
    // Its line in the log goes in the same commit: one wait for the disk.
    if (aceptado) state::anotar_bitacora(*escritura, nuevo.org_id, "cobro", linea);
    escritura.confirmar();
  } catch (const SQLite::Exception& e) {
    return falla("guardar el cobro " + id + ": " + e.what());
  }

  // Returned only after the commit, so the "error" row remains even though the caller gets a
  // refusal.
  if (!aceptado) return rechazo(std::move(error));
  // Sent after the commit, so listeners do not hear of a charge that was rolled back.
  state::anunciar(estado, state::Evento{nuevo.org_id, "cobro", linea, id, nuevo.monto_c});

  // Reading the row back gives the caller the charge as stored, including columns the insert left
  // to the database. Finding no row here is a failure, not a refusal.
  auto guardado = cargar_cobro(estado, id);
  if (!guardado) return inesperado(FallaCobro(Falla{"cobro recién creado", {std::move(guardado).error()}}));
  if (!guardado->has_value()) return falla("cobro recién creado");
  return std::move(**guardado);
}

}  // namespace cobros
