// The map's routes: its JSON endpoints and the route table. Each is admitted
// in one order: the session, the path, the body or query, then the business
// with the module (a missing one answered as JSON 404), then its own work.
#include "modulos/mapa/rutas.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cobros.hpp"
#include "config.hpp"
#include "filas.hpp"
#include "modulos/fechas.hpp"
#include "modulos/mod.hpp"
#include "modulos/mapa/cuerpos.hpp"
#include "modulos/mapa/geocodificador.hpp"
#include "modulos/mapa/recorrido.hpp"
#include "modulos/mapa/solicitudes.hpp"
#include "modulos/mapa/texto.hpp"
#include "state.hpp"

namespace modulos::mapa {

using Json = nlohmann::json;
using web::ErrorWeb;

namespace {

// In centavos: 100,000,000 / 100 = $1,000,000. The limit itself is accepted.
constexpr std::int64_t monto_maximo_c = 100'000'000;

// The {id} of the path; the router's own refusal when it is not an i64.
Resultado<std::int64_t, http::Respuesta> id_de_ruta(const acceso::Contexto& ctx) {
  const std::string texto = ctx.parametro("id");
  auto id = config::entero_decimal(texto);
  if (!id) return inesperado(http::Respuesta::texto(400, fmt::format("Invalid URL: Cannot parse `{}` to a `i64`", texto)));
  return *id;
}

// Fills ctx.org, which the handlers dereference without a check, so it has to succeed before any
// of them runs. A refusal comes back as JSON, ready to be returned as it is.
Hecho<http::Respuesta> cargar_mapa(acceso::Contexto& ctx) {
  auto org = web::org_con_modulo(*ctx.estado.db, ctx.parametro("org"), "mapa");
  if (!org) return inesperado(error_json(org.error()));
  ctx.org = std::move(org).valor();
  return Nada{};
}

// A JSON route of the map: the access is applied here rather than by the
// shared wrapper so that the path and the body are refused before the
// business, and an unknown business answers JSON.
template <class T>
acceso::Ruta ruta_json(http::Metodo metodo, std::string_view patron,
                       Resultado<T, http::Respuesta> (*leer)(const http::Solicitud&),
                       http::Respuesta (*manejador)(const acceso::Contexto&, const T&)) {
  // The two function pointers are captured by value because the step is stored in the route and
  // runs long after ruta_json has returned.
  acceso::Paso paso = [leer, manejador](acceso::Contexto& ctx) -> http::Respuesta {
    if (ctx.sol.parametro("id")) {
      // Only the refusal matters here and the parsed number is dropped. Handlers read it again
      // through id_solicitud.
      if (auto id = id_de_ruta(ctx); !id) return std::move(id).error();
    }
    auto cuerpo = leer(ctx.sol);
    if (!cuerpo) return std::move(cuerpo).error();
    if (auto r = cargar_mapa(ctx); !r) return std::move(r).error();
    return manejador(ctx, *cuerpo);
  };
  return acceso::Ruta{metodo, patron, acceso::Nivel::Negocio, "mapa", std::move(paso), true};
}

// Overload for a route that has no body, query or id to read: loading the business is the only
// step before the handler.
acceso::Ruta ruta_json(http::Metodo metodo, std::string_view patron,
                       http::Respuesta (*manejador)(const acceso::Contexto&)) {
  acceso::Paso paso = [manejador](acceso::Contexto& ctx) -> http::Respuesta {
    if (auto r = cargar_mapa(ctx); !r) return std::move(r).error();
    return manejador(ctx);
  };
  return acceso::Ruta{metodo, patron, acceso::Nivel::Negocio, "mapa", std::move(paso), true};
}

// Parses the same text with the same function as id_de_ruta. On the {id} routes ruta_json has
// already refused whatever does not parse, so the 0 is only a formal fallback.
std::int64_t id_solicitud(const acceso::Contexto& ctx) { return config::entero_decimal(ctx.parametro("id")).value_or(0); }

ErrorWeb interno(std::string_view donde, const SQLite::Exception& e) {
  return ErrorWeb::interno(std::string(donde) + ": " + e.what());
}

// ---- Creating a request ----

struct Fila {
  std::int64_t id = 0;
  std::string nombre;
};

// The (id, nombre) of the first row, if any; SQLite errors are thrown.
std::optional<Fila> buscar_fila(SQLite::Database& base, const char* sql, std::int64_t id, const std::string& org_id) {
  // The SQL must take the id and then the business as its two parameters, and select id and nombre
  // in that order. Binding the business as well keeps a row of another business from matching.
  SQLite::Statement q(base, sql);
  q.bind(1, id);
  q.bind(2, org_id);
  if (!q.executeStep()) return std::nullopt;
  return Fila{q.getColumn(0).getInt64(), q.getColumn(1).getString()};
}

// A planned visit as typed: empty, or a "YYYY-MM-DDTHH:MM" date and time
// written back with two-digit fields. Seconds after the minutes are dropped.
Resultado<std::string, ErrorWeb> leer_programada(std::string_view entrada) {
  std::string_view t = config::recortar_unicode(entrada);
  if (t.empty()) return std::string();
  // Cuts after the minutes only when byte 16 starts a new character, that is, when it is not a
  // UTF-8 continuation byte (10xxxxxx). A text ending in "T09:30:15" has ':' there and becomes
  // "T09:30". If the cut would split a character, the whole text goes on to leer_fecha_hora.
  if (t.size() > 16 && (static_cast<unsigned char>(t[16]) & 0xC0) != 0x80) t = t.substr(0, 16);
  auto fecha = leer_fecha_hora(t);
  if (!fecha) return inesperado(ErrorWeb::solicitud("Escribe una fecha y hora programadas válidas"));
  return *fecha;
}

// What validar hands to nueva: cleaned texts, checked coordinates, the rows found and the amount
// in centavos. An empty cliente with a non-empty cliente_nuevo means the client still has to be
// inserted; nueva then fills cliente in, so that the insert and the log line can both use it.
struct Validada {
  std::string titulo, prioridad, programada, direccion, descripcion, cliente_nuevo;
  double lat = 0, lng = 0;
  std::optional<Fila> servicio, tecnico, cliente;
  std::int64_t monto_c = 0;
};

// Steps before any write, in the order their messages take precedence.
Resultado<Validada, ErrorWeb> validar(SQLite::Database& base, const filas::Org& org,
                                      const cuerpos::NuevaSolicitud& c) {
  Validada v;
  v.titulo = limpiar_texto(c.titulo, 120);
  if (v.titulo.empty()) return inesperado(ErrorWeb::solicitud("Escribe un título para la solicitud"));
  // Both coordinates are required, and this test must come first because the lines below
  // dereference them.
  if (!c.lat || !c.lng)
    return inesperado(ErrorWeb::solicitud("Marca la ubicación: haz clic en el mapa donde está el cliente"));
  // The finite test is needed beside the range test: every comparison with NaN is false, so NaN
  // would pass "> 90". Exactly 90 or -90 is accepted.
  if (!std::isfinite(*c.lat) || std::fabs(*c.lat) > 90.0)
    return inesperado(ErrorWeb::solicitud("La latitud debe estar entre -90 y 90"));
  if (!std::isfinite(*c.lng) || std::fabs(*c.lng) > 180.0)
    return inesperado(ErrorWeb::solicitud("La longitud debe estar entre -180 y 180"));
  v.lat = *c.lat;
  v.lng = *c.lng;
  v.prioridad = std::string(config::recortar_unicode(c.prioridad));
  if (v.prioridad.empty()) v.prioridad = "normal";
  if (v.prioridad != "baja" && v.prioridad != "normal" && v.prioridad != "urgente")
    return inesperado(ErrorWeb::solicitud("Prioridad inválida (baja, normal o urgente)"));

  // Stays empty when no service is chosen. Otherwise it holds the service's price in centavos,
  // used below only if no amount was typed.
  std::optional<std::int64_t> precio_servicio;
  if (c.servicio_id) {
    SQLite::Statement q(base, "SELECT id, nombre, precio_c FROM servicios WHERE id = ? AND org_id = ? AND activo = 1");
    q.bind(1, *c.servicio_id);
    q.bind(2, org.id);
    if (!q.executeStep()) return inesperado(ErrorWeb::solicitud("Ese servicio no existe o está inactivo"));
    v.servicio = Fila{q.getColumn(0).getInt64(), q.getColumn(1).getString()};
    precio_servicio = q.getColumn(2).getInt64();
  }

  if (!config::recortar_unicode(c.monto).empty()) {
    // A negative amount is refused like any other unreadable one: a request
    // that owes the customer money has no meaning on the map.
    auto monto = config::centavos(c.monto);
    if (!monto) return inesperado(ErrorWeb::solicitud("Escribe un monto válido, por ejemplo 950.00"));
    v.monto_c = *monto;
  } else {
    // A blank amount takes the service's price, or 0 without a service. With a service at 95000
    // centavos, blank gives 95000, while a typed 800.00 replaces it.
    v.monto_c = precio_servicio.value_or(0);
  }
  // Checked after the fallback, so a service's own price is held to the same limit as a typed
  // amount.
  if (v.monto_c > monto_maximo_c) return inesperado(ErrorWeb::solicitud("Monto fuera de rango (máximo $1,000,000)"));

  // Leaving the technician out is allowed and makes the request start as "nueva". A chosen one
  // must be active and belong to this business.
  if (c.personal_id) {
    v.tecnico = buscar_fila(base, "SELECT id, nombre FROM personal WHERE id = ? AND org_id = ? AND activo = 1",
                            *c.personal_id, org.id);
    if (!v.tecnico) return inesperado(ErrorWeb::solicitud("Ese técnico no forma parte del equipo"));
  }

  auto programada = leer_programada(c.programada);
  if (!programada) return inesperado(std::move(programada).error());
  v.programada = std::move(programada).valor();

  // An existing client wins over a typed new name: nueva inserts cliente_nuevo only when v.cliente
  // is empty, so sending both creates no client.
  v.cliente_nuevo = limpiar_texto(c.cliente_nuevo, 80);
  if (c.cliente_id) {
    v.cliente = buscar_fila(base, "SELECT id, nombre FROM clientes WHERE id = ? AND org_id = ?", *c.cliente_id, org.id);
    if (!v.cliente) return inesperado(ErrorWeb::solicitud("Ese cliente no existe en " + org.nombre));
  }
  v.direccion = limpiar_texto(c.direccion, 200);
  v.descripcion = texto::primeros(config::recortar_unicode(c.descripcion), 500);
  return v;
}

// Builds the log line from the parts that are present. An urgent "Fuga" for Ana, assigned to Luis
// and with no neighbourhood found, reads "📍 Nueva solicitud URGENTE: Fuga · Ana → Luis". A client
// created by the same request appears too, since nueva sets v.cliente before calling this.
std::string texto_nueva(const Validada& v) {
  std::string t = fmt::format("📍 Nueva solicitud{}: {}", v.prioridad == "urgente" ? " URGENTE" : "", v.titulo);
  if (v.cliente) t += " · " + v.cliente->nombre;
  if (auto colonia = extraer_colonia(v.direccion); !colonia.empty()) t += " (" + colonia + ")";
  if (v.tecnico) t += " → " + v.tecnico->nombre;
  return t;
}

// Calling bind with just the index binds SQL NULL, so a missing client, technician or service is
// stored as NULL rather than as id 0.
void bind_fila(SQLite::Statement& q, int n, const std::optional<Fila>& f) {
  if (f)
    q.bind(n, f->id);
  else
    q.bind(n);
}

// Validates and inserts on one write connection, and logs afterwards. v and id live outside the
// try block because the log line and the reply need them once the connection is gone. Every
// refusal returns before confirmar().
http::Respuesta nueva(const acceso::Contexto& ctx, const cuerpos::NuevaSolicitud& cuerpo) {
  const filas::Org& org = *ctx.org;
  Validada v;
  std::int64_t id = 0;
  try {
    auto conexion = ctx.estado.db->escribir();
    SQLite::Database& base = *conexion;
    auto validada = validar(base, org, cuerpo);
    if (!validada) return error_json(validada.error());
    v = std::move(validada).valor();
    // The checks, the new client and the request share one write, so the
    // checks see what the insert will meet.
    if (!v.cliente && !v.cliente_nuevo.empty()) {
      SQLite::Statement q(base,
                          "INSERT INTO clientes (org_id, nombre, notas) VALUES (?, ?, 'Alta desde el mapa de "
                          "solicitudes') RETURNING id");
      q.bind(1, org.id);
      q.bind(2, v.cliente_nuevo);
      // RETURNING makes the insert yield a row, so this single step both inserts the client and
      // makes its id readable.
      q.executeStep();
      v.cliente = Fila{q.getColumn(0).getInt64(), v.cliente_nuevo};
    }
    SQLite::Statement q(base,
                        "INSERT INTO solicitudes (org_id, cliente_id, personal_id, servicio_id, titulo, descripcion, "
                        "direccion, lat, lng, prioridad, estado, programada, monto_c, creado)\n"
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    q.bind(1, org.id);
    bind_fila(q, 2, v.cliente);
    bind_fila(q, 3, v.tecnico);
    bind_fila(q, 4, v.servicio);
    q.bind(5, v.titulo);
    q.bind(6, v.descripcion);
    q.bind(7, v.direccion);
    q.bind(8, v.lat);
    q.bind(9, v.lng);
    q.bind(10, v.prioridad);
    // The starting state follows from the technician, which keeps the rule that asignar applies
    // later: a request with someone assigned is no longer "nueva".
    q.bind(11, v.tecnico ? "asignada" : "nueva");
    q.bind(12, v.programada);
    q.bind(13, v.monto_c);
    q.bind(14, config::ahora());
    q.executeStep();
    id = q.getColumn(0).getInt64();
    // The insert is still active while it stands on its RETURNING row, and SQLite does not commit
    // with a write statement in progress. The client insert needs no reset because its statement
    // is destroyed at the end of its block.
    q.reset();
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return error_json(interno("nueva solicitud", e));
  }
  // Reached only after the commit, so a refused or failed request leaves no log line. The amount
  // is passed on only when positive; a request without a price logs none.
  state::registrar_bitacora(ctx.estado, org.id, "mapa", texto_nueva(v), std::nullopt,
                            v.monto_c > 0 ? std::optional(v.monto_c) : std::nullopt);
  return ok_json({{"id", id}, {"ok", true}});
}

// ---- The feed ----

http::Respuesta datos(const acceso::Contexto& ctx) {
  // Loads the same data that mapa embeds in the page, so the first view and later refreshes share
  // one shape.
  auto d = cargar_kpis(*ctx.estado.db, ctx.org->id);
  if (!d) return error_json(d.error());
  return ok_json(d->escribir());
}

// ---- Assigning and changing state ----

constexpr std::string_view cambio_perdido = "La solicitud cambió mientras tanto; recarga el mapa";

// Why the move from `s.estado` to `destino` is refused, or nothing when it is allowed.
std::optional<std::string> rechazo_de_estado(const SolicitudServicio& s, const std::string& destino) {
  // The checks run from general to specific, because the first one that fails supplies the
  // message. The caller must pass the request as just read: the answer holds only for that state,
  // which is why estado repeats it in its UPDATE.
  const std::string& actual = s.estado;
  if (destino != "nueva" && destino != "asignada" && destino != "en_camino" && destino != "atendida" &&
      destino != "cancelada")
    return "Estado desconocido";
  // Comes before the closed-state check so that repeating a final state gets the shorter message:
  // "atendida" to "atendida" stops here, "atendida" to "cancelada" at the next line.
  if (destino == actual) return fmt::format("La solicitud ya está {}", etiqueta_estado(actual));
  if (!estado_abierto(actual)) return fmt::format("La solicitud ya está {} y no cambia de estado", etiqueta_estado(actual));
  const bool con_tecnico = s.personal_id.has_value();
  // Stays false for "nueva", which has no branch below, so no request can go back to being new.
  // The same default refuses "en_camino" to "asignada" and "nueva" to "atendida".
  bool permitido = false;
  if (destino == "asignada") {
    if (!con_tecnico) return "Primero asigna un técnico";
    permitido = actual == "nueva";
  } else if (destino == "en_camino") {
    if (!con_tecnico) return "Primero asigna un técnico";
    permitido = actual == "nueva" || actual == "asignada";
  } else if (destino == "atendida") {
    if (!con_tecnico) return "Primero asigna un técnico";
    permitido = actual == "asignada" || actual == "en_camino";
  } else if (destino == "cancelada") {
    // A paid request cannot be cancelled. An unpaid one can be, from any state that got past the
    // checks above, with or without a technician.
    if (s.pagada) return "Esta solicitud ya se pagó por CoDi; no se puede cancelar";
    permitido = true;
  }
  if (!permitido)
    return fmt::format("No se puede pasar de «{}» a «{}»", etiqueta_estado(actual), etiqueta_estado(destino));
  return std::nullopt;
}

// Expects a move that rechazo_de_estado has allowed. That is why the last return can take whatever
// is left as a cancellation, and why the other texts can count on a technician. The amount still
// to collect is added only for an attended request with a positive, unpaid amount.
std::string texto_estado(const SolicitudServicio& s, const std::string& destino) {
  const std::string tecnico = s.personal.value_or("");
  const std::string cliente = s.cliente ? " · " + *s.cliente : "";
  if (destino == "en_camino") return fmt::format("🚐 {} va en camino: {}{}", tecnico, s.titulo, cliente);
  if (destino == "asignada") return fmt::format("🧰 Solicitud asignada a {}: {}{}", tecnico, s.titulo, cliente);
  if (destino == "atendida") {
    if (s.monto_c > 0 && !s.pagada)
      return fmt::format("✔️ Solicitud atendida por {}: {}{} · por cobrar {}", tecnico, s.titulo, cliente,
                         config::pesos(s.monto_c));
    return fmt::format("✔️ Solicitud atendida por {}: {}{}", tecnico, s.titulo, cliente);
  }
  return fmt::format("✖️ Solicitud cancelada: {}{}", s.titulo, cliente);
}

// Reads and judges the request first, then writes on a separate connection. The state may change
// between the two, so the UPDATE matches only if the row still has the state that was judged.
http::Respuesta estado(const acceso::Contexto& ctx, const cuerpos::CambioEstado& cuerpo) {
  const filas::Org& org = *ctx.org;
  const std::string destino(config::recortar_unicode(cuerpo.estado));
  auto s = cargar_solicitud(*ctx.estado.db, org.id, id_solicitud(ctx));
  if (!s) return error_json(s.error());
  if (auto rechazo = rechazo_de_estado(*s, destino)) return error_json(ErrorWeb::solicitud(*rechazo));
  try {
    auto conexion = ctx.estado.db->escribir();
    SQLite::Statement q(*conexion, "UPDATE solicitudes SET estado = ? WHERE id = ? AND org_id = ? AND estado = ?");
    q.bind(1, destino);
    q.bind(2, s->id);
    q.bind(3, org.id);
    q.bind(4, s->estado);
    // If two people both read "asignada" and the first moves it to "en_camino", the second UPDATE
    // matches no row and its sender is told to reload, instead of overwriting the newer state.
    if (q.exec() == 0) return error_json(ErrorWeb::solicitud(std::string(cambio_perdido)));
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return error_json(interno("estado de solicitud", e));
  }
  state::registrar_bitacora(ctx.estado, org.id, "mapa", texto_estado(*s, destino), s->cobro_id);
  return ok_json({{"estado", destino}, {"id", s->id}, {"ok", true}});
}

// Sets or replaces the technician of an open request. The technician is looked up on the write
// connection, so the check and the UPDATE see the same data.
http::Respuesta asignar(const acceso::Contexto& ctx, const cuerpos::Asignacion& cuerpo) {
  const filas::Org& org = *ctx.org;
  auto s = cargar_solicitud(*ctx.estado.db, org.id, id_solicitud(ctx));
  if (!s) return error_json(s.error());
  if (!estado_abierto(s->estado))
    return error_json(ErrorWeb::solicitud(fmt::format("La solicitud ya está {}", etiqueta_estado(s->estado))));
  if (!cuerpo.personal_id) return error_json(ErrorWeb::solicitud("Elige un técnico"));
  std::string nombre;
  try {
    auto conexion = ctx.estado.db->escribir();
    SQLite::Database& base = *conexion;
    auto tecnico = buscar_fila(base, "SELECT id, nombre FROM personal WHERE id = ? AND org_id = ? AND activo = 1",
                               *cuerpo.personal_id, org.id);
    if (!tecnico) return error_json(ErrorWeb::solicitud("Ese técnico no forma parte del equipo"));
    nombre = tecnico->nombre;
    // personal_id is known to be set by now, so a request without a technician never compares
    // equal and goes on to be assigned.
    if (s->personal_id == cuerpo.personal_id)
      return error_json(ErrorWeb::solicitud(fmt::format("{} ya tiene esta solicitud", nombre)));
    // Only "nueva" advances to "asignada"; a request already "en_camino" keeps its state when it
    // changes hands. The state list in WHERE repeats the open check, because s was read before
    // this write and the request may have been closed since.
    SQLite::Statement q(base,
                        "UPDATE solicitudes SET personal_id = ?, estado = CASE estado WHEN 'nueva' THEN 'asignada' "
                        "ELSE estado END\n"
                        "WHERE id = ? AND org_id = ? AND estado IN ('nueva', 'asignada', 'en_camino')");
    q.bind(1, *cuerpo.personal_id);
    q.bind(2, s->id);
    q.bind(3, org.id);
    if (q.exec() == 0) return error_json(ErrorWeb::solicitud(std::string(cambio_perdido)));
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return error_json(interno("asignar solicitud", e));
  }
  // s still holds the row from before the UPDATE, so its personal_id tells a first assignment from
  // a reassignment.
  state::registrar_bitacora(ctx.estado, org.id, "mapa",
                            fmt::format("🧰 Solicitud {} {}: {}", s->personal_id ? "reasignada a" : "asignada a",
                                        nombre, s->titulo));
  return ok_json({{"id", s->id}, {"ok", true}});
}

// ---- Charging ----

http::Respuesta rechazo_cobro(std::string_view mensaje) {
  // A refusal the user can act on goes out through ok_json with "ok": false and a message, not as
  // an error response. It carries the canal, link and url keys as null, so the caller can read
  // them in either outcome.
  return ok_json({{"canal", nullptr}, {"error", mensaje}, {"link", nullptr}, {"ok", false}, {"url", nullptr}});
}

// Shared by a new charge and a reused one; existente tells them apart. The url is built from the
// business and the charge ids.
Json respuesta_cobro(const std::string& org_id, const std::string& cobro_id, Json canal, std::string link,
                     bool existente) {
  return {{"canal", std::move(canal)}, {"error", ""},       {"existente", existente},
          {"id", cobro_id},            {"link", std::move(link)}, {"ok", true},
          {"url", "/o/" + org_id + "/cobros/" + cobro_id}};
}

// Refuses paid or cancelled requests, hands back a pending charge if there is one, and otherwise
// creates a charge and links it to the request. The order matters: a pending charge is returned
// before the amount is looked at, so asking for it again needs no amount.
http::Respuesta cobrar(const acceso::Contexto& ctx, const cuerpos::CobroSolicitud& cuerpo) {
  const filas::Org& org = *ctx.org;
  // Held from the read to the link of the new charge: simultaneous requests
  // find the charge the first one made instead of each making its own.
  const auto turno = state::turno_de_origen(ctx.estado, org.id, "solicitud", id_solicitud(ctx));
  auto s = cargar_solicitud(*ctx.estado.db, org.id, id_solicitud(ctx));
  if (!s) return error_json(s.error());
  if (s->pagada) return rechazo_cobro("Esta solicitud ya está pagada por CoDi");
  if (s->estado == "cancelada") return rechazo_cobro("La solicitud está cancelada");

  // A pending charge is reused unless the body asks for a new one with nuevo. In that case the
  // UPDATE at the end points the request at the new charge.
  if (s->cobro_pendiente && !cuerpo.nuevo && s->cobro_id) {
    auto previo = cobros::cargar_cobro(ctx.estado, *s->cobro_id);
    if (!previo) return error_json(ErrorWeb::interno("cobro " + *s->cobro_id + ": " + previo.error()));
    // previo can succeed and still hold no charge; the reply then carries an empty link instead of
    // failing.
    const std::string link = *previo ? (*previo)->link_url : std::string();
    return ok_json(respuesta_cobro(org.id, *s->cobro_id, s->cobro_canal ? Json(*s->cobro_canal) : Json(nullptr), link,
                                   true));
  }

  // An amount in the body takes precedence over the stored one. With 95000 stored and 50000 sent,
  // the charge is for 50000, and the UPDATE below stores 50000 on the request as well.
  const std::int64_t monto = cuerpo.monto_c.value_or(s->monto_c);
  if (monto <= 0) return rechazo_cobro("Captura el monto a cobrar");

  cobros::NuevoCobro nuevo;
  nuevo.org_id = org.id;
  nuevo.canal = cuerpo.canal;
  nuevo.monto_c = monto;
  nuevo.concepto = s->concepto;
  nuevo.telefono = cuerpo.telefono;
  nuevo.cliente_id = s->cliente_id;
  // The same type and id that turno was taken with, so the charge's origin and the lock name the
  // same request.
  nuevo.origen_tipo = "solicitud";
  nuevo.origen_id = s->id;
  nuevo.expira_seg = 0;
  nuevo.clave_limite = ctx.sesion->nonce;
  auto cobro = cobros::crear_cobro(ctx.estado, nuevo);
  if (!cobro) {
    // crear_cobro fails in two ways: an ErrorCobro carries a message meant for the user and
    // becomes a refusal, while anything else is reported as an internal error.
    if (const auto* e = std::get_if<cobros::ErrorCobro>(&cobro.error())) return rechazo_cobro(e->mensaje);
    return error_json(ErrorWeb::interno(cobros::texto_falla(cobro.error())));
  }
  try {
    auto conexion = ctx.estado.db->escribir();
    // This link is what lets the next call find the charge through cobro_id and reuse it. It runs
    // while turno is still held, so a waiting request reads the row with the link in place.
    SQLite::Statement q(*conexion, "UPDATE solicitudes SET cobro_id = ?, monto_c = ? WHERE id = ? AND org_id = ?");
    q.bind(1, cobro->id);
    q.bind(2, monto);
    q.bind(3, s->id);
    q.bind(4, org.id);
    q.exec();
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return error_json(interno("cobro de solicitud", e));
  }
  return ok_json(respuesta_cobro(org.id, cobro->id, cobro->canal, cobro->link_url, false));
}

// ---- The page ----

http::Respuesta mapa(const acceso::Contexto& ctx) {
  const filas::Org& org = *ctx.org;
  std::string titulo = "Mapa de solicitudes";
  // The business's own title for the module replaces the default; if the module is not in the
  // list, the default stays.
  for (const auto& m : modulos::modulos_de_org(org))
    if (m.id == "mapa") titulo = std::string(m.titulo);
  auto d = cargar_kpis(*ctx.estado.db, org.id);
  if (!d) return web::respuesta_error(std::move(d).error());
  nlohmann::ordered_json valores = nlohmann::ordered_json::object();
  valores["titulo"] = titulo;
  // Goes through text to turn a Json into the ordered_json the page values use. The replace
  // handler swaps invalid UTF-8 for the replacement character, where the default handler would
  // throw.
  valores["d"] = nlohmann::ordered_json::parse(d->escribir().dump(-1, ' ', false, Json::error_handler_t::replace));
  try {
    auto conexion = ctx.estado.db->tomar();
    SQLite::Statement clientes(*conexion, "SELECT id, nombre FROM clientes WHERE org_id = ? ORDER BY nombre");
    clientes.bind(1, org.id);
    auto lista_clientes = filas::leer_todas<filas::IdNombre>(clientes);
    if (!lista_clientes) return web::respuesta_error(ErrorWeb::interno("clientes: " + lista_clientes.error()));
    SQLite::Statement servicios(*conexion,
                                "SELECT id, nombre, categoria, precio_c, duracion_min FROM servicios "
                                "WHERE org_id = ? AND activo = 1 ORDER BY categoria, nombre");
    servicios.bind(1, org.id);
    auto lista_servicios = filas::leer_todas<filas::Servicio>(servicios);
    if (!lista_servicios) return web::respuesta_error(ErrorWeb::interno("servicios: " + lista_servicios.error()));
    valores["clientes"] = filas::escribir_lista(*lista_clientes);
    valores["servicios"] = filas::escribir_lista(*lista_servicios);
  } catch (const SQLite::Exception& e) {
    return web::respuesta_error(interno("página del mapa", e));
  }
  // Suggests ten in the morning of the feed's day, in the form leer_programada reads back.
  valores["sugerida"] = d->hoy + "T10:00";
  valores["centro_lat"] = 25.6866;
  valores["centro_lng"] = -100.3161;
  auto pagina = web::render(ctx.estado, ctx.sol, *ctx.sesion, web::Pagina{"mapa", &org}, "mapa.html", valores);
  if (!pagina) return web::respuesta_error(std::move(pagina).error());
  return std::move(pagina).valor();
}

// ---- The day route ----

http::Respuesta ruta(const acceso::Contexto& ctx, const cuerpos::RutaQ& q) {
  const filas::Org& org = *ctx.org;
  auto personal_id = config::entero_decimal(config::recortar_unicode(q.personal_id));
  if (!personal_id) return error_json(ErrorWeb::solicitud("Elige un técnico"));
  // A blank or unreadable day falls back to today, unlike the technician, who must be given. The
  // date is written out again from the parsed value, so the LIKE pattern below gets the stored
  // format.
  const auto leido = modulos::leer_fecha(config::recortar_unicode(q.dia));
  const std::string dia = leido ? modulos::texto_fecha(*leido) : config::hoy();
  std::string tecnico;
  std::vector<SolicitudServicio> ubicadas;
  std::int64_t sin_ubicacion = 0;
  try {
    auto conexion = ctx.estado.db->tomar();
    // There is no filter on activo here, so the route of a technician who has since been
    // deactivated can still be consulted.
    SQLite::Statement t(*conexion, "SELECT nombre FROM personal WHERE id = ? AND org_id = ?");
    t.bind(1, *personal_id);
    t.bind(2, org.id);
    if (!t.executeStep()) return error_json(ErrorWeb::no_encontrado());
    tecnico = t.getColumn(0).getString();
    // Planned times are stored as "YYYY-MM-DDTHH:MM", so the day followed by "T%" selects that day
    // and leaves out requests with no planned time. Fixed-width fields make text order equal time
    // order, which gives ordenar_paradas the sequence it requires. Attended requests stay in the
    // route; cancelled ones do not.
    SQLite::Statement s(*conexion, std::string(CONSULTA_SOLICITUDES) +
                                       " WHERE so.org_id = ? AND so.personal_id = ? AND so.programada LIKE ? AND "
                                       "so.estado != 'cancelada' ORDER BY so.programada, so.id");
    s.bind(1, org.id);
    s.bind(2, *personal_id);
    s.bind(3, dia + "T%");
    auto lista = leer_solicitudes(s);
    if (!lista) return error_json(lista.error());
    for (auto& sol : *lista) {
      // ordenar_paradas dereferences both coordinates, so a request lacking either is only
      // counted, and the reply reports how many were left out.
      if (sol.lat && sol.lng)
        ubicadas.push_back(std::move(sol));
      else
        ++sin_ubicacion;
    }
  } catch (const SQLite::Exception& e) {
    return error_json(interno("ruta del día", e));
  }
  double total = 0;
  Json paradas = Json::array();
  for (auto& p : ordenar_paradas(std::move(ubicadas))) {
    // Adds the unrounded legs and rounds once at the end. Two legs of 1.04 km show as 1.0 each,
    // but the total is 2.08 and shows as 2.1, so the legs as shown may not add up to it.
    total += p.km;
    paradas.push_back({{"km", redondear_km(p.km)}, {"orden", p.orden}, {"solicitud", p.solicitud.escribir()}});
  }
  return ok_json({{"dia", dia},
                  {"km", redondear_km(total)},
                  {"ok", true},
                  {"paradas", std::move(paradas)},
                  {"personal_id", *personal_id},
                  {"sin_ubicacion", sin_ubicacion},
                  {"tecnico", tecnico}});
}

// ---- Address look-up ----

http::Respuesta geocodificar(const acceso::Contexto& ctx, const cuerpos::GeoQ& q) {
  // Uses the process-wide geocoder and passes the session's nonce with the query. The cache flag
  // it returns is handed on to the caller unchanged.
  auto r = Geocodificador::del_proceso().buscar(ctx.estado, ctx.sesion->nonce, q.q);
  if (!r) return error_json(r.error());
  Json lugares = Json::array();
  for (const auto& l : r->lugares) lugares.push_back({{"lat", l.lat}, {"lng", l.lng}, {"nombre", l.nombre}});
  return ok_json({{"cache", r->cache}, {"ok", true}, {"resultados", std::move(lugares)}});
}

}  // namespace

// Pads hour and minute to two digits, so 9:05 becomes "T09:05". The day route relies on this width
// when it sorts planned times as text.
std::optional<std::string> leer_fecha_hora(std::string_view texto) {
  auto f = modulos::leer_fecha_hora(texto);
  if (!f) return std::nullopt;
  return fmt::format("{}T{:02}:{:02}", modulos::texto_fecha(f->fecha), f->hora, f->minuto);
}

// The page goes through the shared acceso::ruta wrapper; the JSON routes use ruta_json, where
// passing a reader selects the overload that parses a body or query. The type read by each reader
// must match its handler's second parameter, which the template enforces.
std::vector<acceso::Ruta> rutas() {
  using http::Metodo;
  return {
      acceso::ruta(Metodo::Get, "/o/{org}/mapa", acceso::Nivel::Negocio, "mapa", &mapa),
      ruta_json(Metodo::Post, "/o/{org}/mapa", &cuerpos::leer_json<cuerpos::NuevaSolicitud>, &nueva),
      ruta_json(Metodo::Get, "/o/{org}/mapa/datos", &datos),
      ruta_json(Metodo::Get, "/o/{org}/mapa/ruta", &cuerpos::leer_consulta<cuerpos::RutaQ>, &ruta),
      ruta_json(Metodo::Get, "/o/{org}/mapa/geocodificar", &cuerpos::leer_consulta<cuerpos::GeoQ>, &geocodificar),
      ruta_json(Metodo::Post, "/o/{org}/mapa/{id}/asignar", &cuerpos::leer_json<cuerpos::Asignacion>, &asignar),
      ruta_json(Metodo::Post, "/o/{org}/mapa/{id}/estado", &cuerpos::leer_json<cuerpos::CambioEstado>, &estado),
      ruta_json(Metodo::Post, "/o/{org}/mapa/{id}/cobro", &cuerpos::leer_json<cuerpos::CobroSolicitud>, &cobrar),
  };
}

}  // namespace modulos::mapa
