/*
 * Books, charges and closes the appointments of one business. Refusals come back as messages for
 * the user, while SQLite exceptions become internal errors. The three operations guard against
 * simultaneous requests in different ways: a booking holds the write connection from its look-ups
 * to its insert, a charge holds a turn for its appointment, and a state change repeats its
 * condition inside the UPDATE. Booking and state change write their log entry after the commit, so
 * a refused or failed one leaves no entry.
 */
#include "modulos/agenda/operaciones.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "cobros.hpp"
#include "config.hpp"
#include "db.hpp"
#include "modulos/agenda/calendario.hpp"
#include "modulos/agenda/citas.hpp"
#include "modulos/agenda/texto.hpp"
#include "modulos/mod.hpp"
#include "state.hpp"

namespace modulos::agenda {
namespace {

using web::ErrorWeb;

// Both limits are applied by recortado, which shortens a longer text silently instead of refusing
// the form.
constexpr std::size_t kMaxSala = 60;
constexpr std::size_t kMaxNotas = 300;
constexpr int kMinutosDia = 24 * 60;

// A start read from the form: its date and its minute of the day.
struct Inicio {
  std::chrono::year_month_day fecha;
  int minuto = 0;
};

// "%Y-%m-%dT%H:%M" naming a real day and time.
std::optional<Inicio> leer_inicio(std::string_view t) {
  auto f = modulos::leer_fecha_hora(t);
  if (!f) return std::nullopt;
  // For a real time the minute lies between 0 and 1439; the check on the day's end in reservar
  // builds on that.
  return Inicio{f->fecha, f->hora * 60 + f->minuto};
}

// 0 to 99 as two digits.
std::string dos(int n) { return {char('0' + n / 10), char('0' + n % 10)}; }

// Minute 570 gives "T09:30" after the date. The zero padding matters because the SQL compares
// slots as text: "9:30" would sort after "10:00". `minuto` must be below 1440.
std::string ranura(std::chrono::year_month_day f, int minuto) {
  return texto_fecha(f) + "T" + dos(minuto / 60) + ":" + dos(minuto % 60);
}

// The "HH:MM" of a stored slot text.
std::string_view hora_de(std::string_view ranura) { return texto::bytes(ranura, 11, 16); }

// Blanks are trimmed before the cut, so leading ones do not use up the limit.
std::string recortado(std::string_view s, std::size_t maximo) {
  return std::string(texto::primeros(config::recortar_unicode(s), maximo));
}

ErrorWeb interno(std::string_view que, const std::exception& e) {
  return ErrorWeb::interno(std::string(que) + ": " + e.what());
}

// The first row's text columns of a look-up bound to (id, org), or nothing.
template <typename Lectura>
auto buscar(SQLite::Database& base, const char* sql, std::int64_t id, const std::string& org, Lectura leer)
    -> std::optional<decltype(leer(std::declval<SQLite::Statement&>()))> {
  // The SQL must have exactly two placeholders, the id first and the business second. Binding the
  // business here keeps every look-up inside it.
  SQLite::Statement q(base, sql);
  q.bind(1, id);
  q.bind(2, org);
  if (!q.executeStep()) return std::nullopt;
  // `leer` runs while the statement is still on its row, and its result must own its data because
  // the statement ends with this function.
  return leer(q);
}

struct ServicioReservado {
  std::string nombre;
  std::int64_t precio_c = 0;
  std::int64_t duracion_min = 0;
};

// The booking that stands in the way. personal_id is optional because a stored appointment may
// have no staff member, and it tells whether the person or the place caused the clash.
struct Choque {
  std::string inicio, fin, sala, cliente;
  std::optional<std::int64_t> personal_id;
};

// Finds one appointment, not cancelled, that overlaps the slot and shares its staff member or its
// place. Both comparisons are strict: for a new 10:00–10:30, one at 09:30–10:00 does not clash,
// but one at 10:15–10:45 does. An empty place matches nothing, so such bookings clash only through
// the person. The sort puts a clash of the person before one of the place, which the caller's
// choice of message relies on.
std::optional<Choque> buscar_choque(SQLite::Database& base, const std::string& org, const std::string& inicio,
                                    const std::string& fin, std::int64_t personal_id, const std::string& sala) {
  SQLite::Statement q(base,
                      "SELECT ci.inicio, ci.fin, ci.sala, ci.personal_id, cl.nombre\n"
                      "         FROM citas ci JOIN clientes cl ON cl.id = ci.cliente_id\n"
                      "         WHERE ci.org_id = ?1 AND ci.estado != 'cancelada' AND ci.inicio < ?2 AND ci.fin > ?3\n"
                      "           AND (ci.personal_id = ?4 OR (?5 != '' AND lower(trim(ci.sala)) = lower(?5)))\n"
                      "         ORDER BY (ci.personal_id = ?4) DESC, ci.inicio LIMIT 1");
  q.bind(1, org);
  // The bindings cross over: ?2 is the new end, compared with stored starts, and ?3 the new start,
  // compared with stored ends.
  q.bind(2, fin);
  q.bind(3, inicio);
  q.bind(4, personal_id);
  q.bind(5, sala);
  if (!q.executeStep()) return std::nullopt;
  Choque c{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
           q.getColumn(4).getString(), std::nullopt};
  if (!q.getColumn(3).isNull()) c.personal_id = q.getColumn(3).getInt64();
  return c;
}

}  // namespace

// Blank or non-numeric text gets the same message. `etiqueta` carries its own article, since it is
// placed inside the sentence: "un servicio" gives "Elige un servicio de la lista".
web::ResultadoWeb<std::int64_t> id_de_lista(std::string_view texto, std::string_view etiqueta) {
  if (auto n = config::entero_decimal(config::recortar_unicode(texto))) return *n;
  return inesperado(ErrorWeb::solicitud("Elige " + std::string(etiqueta) + " de la lista"));
}

web::ResultadoWeb<Reserva> reservar(const EstadoApp& estado, const filas::Org& org, const cuerpos::NuevaCita& forma) {
  const Giro& giro = giro_de_org(org);
  const VocabularioAgenda& v = vocabulario(giro.id);

  // The three ids are parsed before the write connection is taken, so an incomplete form does not
  // hold up other writers.
  auto cliente_id = id_de_lista(forma.cliente_id, "un " + std::string(giro.cliente));
  if (!cliente_id) return inesperado(std::move(cliente_id).error());
  auto servicio_id = id_de_lista(forma.servicio_id, "un servicio");
  if (!servicio_id) return inesperado(std::move(servicio_id).error());
  auto personal_id = id_de_lista(forma.personal_id, "a quién atiende");
  if (!personal_id) return inesperado(std::move(personal_id).error());

  // These outlive the try block because the log entry is written after it, once the write
  // connection is out of scope.
  Reserva reserva;
  std::string mensaje;
  std::int64_t precio_c = 0;
  try {
    auto conexion = estado.db->escribir();
    SQLite::Database& base = *conexion;
    // Begun before the first read: a second booking of the same slot waits
    // here and then sees the first one in its overlap check.

    auto texto_0 = [](SQLite::Statement& q) { return q.getColumn(0).getString(); };
    // The id comes from the form, so it is looked up together with the business: a client of
    // another business is answered as unknown.
    auto cliente = buscar(base, "SELECT nombre FROM clientes WHERE id = ? AND org_id = ?", *cliente_id, org.id, texto_0);
    if (!cliente)
      return inesperado(ErrorWeb::solicitud("Ese " + std::string(giro.cliente) + " no existe en " + org.nombre));

    auto servicio = buscar(base, "SELECT nombre, precio_c, duracion_min FROM servicios WHERE id = ? AND org_id = ? AND activo = 1",
                           *servicio_id, org.id, [](SQLite::Statement& q) {
                             return ServicioReservado{q.getColumn(0).getString(), q.getColumn(1).getInt64(),
                                                      q.getColumn(2).getInt64()};
                           });
    if (!servicio) return inesperado(ErrorWeb::solicitud("Ese servicio no existe o está inactivo"));
    // Without a positive duration the end would not come after the start.
    if (servicio->duracion_min <= 0)
      return inesperado(ErrorWeb::solicitud("«" + servicio->nombre + "» no se agenda: no tiene duración"));

    auto personal = buscar(base, "SELECT nombre FROM personal WHERE id = ? AND org_id = ? AND activo = 1",
                           *personal_id, org.id, texto_0);
    if (!personal) return inesperado(ErrorWeb::solicitud("Esa persona no forma parte del equipo"));

    // Only the first five bytes are kept, so "10:30:00" is read as "10:30". The same text is shown
    // later in the log message.
    const std::string hora(texto::bytes(config::recortar_unicode(forma.hora), 0, 5));
    auto inicio = leer_inicio(std::string(config::recortar_unicode(forma.fecha)) + "T" + hora);
    if (!inicio) return inesperado(ErrorWeb::solicitud("Escribe una fecha y hora válidas"));
    // Comparing with the minutes left avoids adding a stored 64-bit duration that could overflow,
    // and makes the cast to int below fit. At 23:00 there are 60 left: a 59-minute service ends at
    // 23:59 and passes, while a 60-minute one would end at 24:00 and is refused.
    if (servicio->duracion_min >= kMinutosDia - inicio->minuto)
      return inesperado(ErrorWeb::solicitud("La " + std::string(v.cita) + " debe terminar el mismo día"));
    const int fin_min = inicio->minuto + static_cast<int>(servicio->duracion_min);
    const std::string desde = ranura(inicio->fecha, inicio->minuto);
    const std::string hasta = ranura(inicio->fecha, fin_min);

    const std::string sala = recortado(forma.sala, kMaxSala);
    const std::string notas = recortado(forma.notas, kMaxNotas);

    // Uses the trimmed and shortened place, the same text that is stored below.
    if (auto choque = buscar_choque(base, org.id, desde, hasta, *personal_id, sala)) {
      const std::string horario = std::string(hora_de(choque->inicio)) + " a " + std::string(hora_de(choque->fin)) +
                                  " (" + choque->cliente + ")";
      // An absent staff member never equals the requested one. Since clashes of the person are
      // sorted first, going past this test means the person is free and only the place is taken.
      if (choque->personal_id == *personal_id)
        return inesperado(ErrorWeb::solicitud(*personal + " ya tiene una " + std::string(v.cita) + " de " + horario +
                                              ". Elige otro horario u otra persona."));
      return inesperado(ErrorWeb::solicitud("«" + choque->sala + "» ya está ocupado de " + horario +
                                            ". Elige otro horario u otro lugar."));
    }

    SQLite::Statement insertar(
        base,
        "INSERT INTO citas (org_id, cliente_id, personal_id, servicio_id, inicio, fin, sala, estado, monto_c, notas, creado)\n"
        "         VALUES (?, ?, ?, ?, ?, ?, ?, 'por_pagar', ?, ?, ?) RETURNING id");
    insertar.bind(1, org.id);
    insertar.bind(2, *cliente_id);
    insertar.bind(3, *personal_id);
    insertar.bind(4, *servicio_id);
    insertar.bind(5, desde);
    insertar.bind(6, hasta);
    insertar.bind(7, sala);
    // The price is copied into the appointment, so a later price change in the service does not
    // alter what cobrar asks.
    insertar.bind(8, servicio->precio_c);
    insertar.bind(9, notas);
    insertar.bind(10, config::ahora());
    if (!insertar.executeStep()) return inesperado(ErrorWeb::interno("cita nueva: el INSERT no devolvió id"));
    reserva.id = insertar.getColumn(0).getInt64();
    // The RETURNING statement is still open after its first row; SQLite does not commit while a
    // writing statement is in progress, so it is reset first.
    insertar.reset();
    conexion.confirmar();

    reserva.dia = texto_fecha(inicio->fecha);
    precio_c = servicio->precio_c;
    mensaje = "\U0001F5D3\ufe0f Nueva " + std::string(v.cita) + " por pagar: " + *cliente + " · " + servicio->nombre + " (" +
              std::to_string(unsigned(inicio->fecha.day())) + "/" + std::to_string(unsigned(inicio->fecha.month())) +
              " " + hora + ") con " + *personal;
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("reservar cita", e));
  }
  state::registrar_bitacora(estado, org.id, "agenda", mensaje, std::nullopt, precio_c);
  return reserva;
}

// Returns the pending charge if there is one, otherwise creates a charge and links it to the
// appointment. The appointment must be read after the turn is taken: a copy read earlier could
// miss a charge that another request has just linked.
web::ResultadoWeb<nlohmann::json> cobrar(const EstadoApp& estado, const auth::Sesion& sesion,
                                         const filas::Org& org, std::int64_t id, const cuerpos::CobroCita& cuerpo) {
  const std::string n(vocabulario(giro_de_org(org).id).cita);
  // Held from the read to the link of the new charge: simultaneous requests
  // find the charge the first one made instead of each making its own.
  const auto turno = state::turno_de_origen(estado, org.id, "cita", id);
  auto leida = cargar_citas(*estado.db, org.id, id);
  if (!leida) return inesperado(std::move(leida).error());
  const Cita& cita = *leida;

  if (cita.estado == "confirmada") return inesperado(ErrorWeb::solicitud("Esta " + n + " ya está pagada y confirmada"));
  if (cita.estado == "completada") return inesperado(ErrorWeb::solicitud("Esta " + n + " ya se completó"));
  // Catches whatever state is left, so a state added later would be reported as cancelled until it
  // gets its own line.
  if (cita.estado != "por_pagar") return inesperado(ErrorWeb::solicitud("Esta " + n + " está cancelada"));

  auto url = [&](const std::string& cobro) { return "/o/" + org.id + "/cobros/" + cobro; };
  // A repeated request gets the open charge back, unless the body asks for a new one. This answer
  // has no "link" key, unlike that of a new charge.
  if (cita.pendiente && !cuerpo.nuevo && cita.cobro_id) {
    return nlohmann::json{{"canal", cita.cobro_canal.value_or("")},
                          {"existente", true},
                          {"id", *cita.cobro_id},
                          {"ok", true},
                          {"url", url(*cita.cobro_id)}};
  }

  // Amounts are in cents: for a price of 10000, 1 to 10000 pass and 0 or 10001 are refused. With a
  // price of 0 no amount passes.
  const std::int64_t anticipo = cuerpo.monto_c.value_or(cita.monto_c);
  if (anticipo <= 0 || anticipo > cita.monto_c)
    return inesperado(ErrorWeb::solicitud("El anticipo debe estar entre $0.01 y " + config::pesos(cita.monto_c)));

  cobros::NuevoCobro pedido;
  pedido.cliente_id = cita.cliente_id;
  pedido.origen_id = cita.id;
  pedido.org_id = org.id;
  pedido.canal = cuerpo.canal;
  pedido.concepto = cita.concepto;
  pedido.telefono = cuerpo.telefono;
  // With origen_id, this marks the charge as belonging to the appointment. The same "cita" is
  // matched by the fallback in CONSULTA_CITAS and names the agenda's payment reaction, so the
  // three must stay equal.
  pedido.origen_tipo = "cita";
  pedido.clave_limite = sesion.nonce;
  pedido.monto_c = anticipo;
  pedido.expira_seg = 0;
  auto cobro = cobros::crear_cobro(estado, pedido);
  if (!cobro) {
    // An ErrorCobro has a message meant for the user; the other failures are reported as internal.
    if (const auto* e = std::get_if<cobros::ErrorCobro>(&cobro.error())) return inesperado(ErrorWeb::solicitud(e->mensaje));
    return inesperado(ErrorWeb::interno("cobro de cita: " + cobros::texto_falla(cobro.error())));
  }

  try {
    auto conexion = estado.db->escribir();
    // Replaces any earlier link, so from here on the query reads this charge instead of searching
    // for the newest one.
    SQLite::Statement u(*conexion, "UPDATE citas SET cobro_id = ? WHERE id = ? AND org_id = ?");
    u.bind(1, cobro->id);
    u.bind(2, cita.id);
    u.bind(3, org.id);
    u.exec();
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("enlazar cobro de cita", e));
  }
  return nlohmann::json{{"canal", cobro->canal}, {"existente", false}, {"id", cobro->id},
                        {"link", cobro->link_url}, {"ok", true},        {"url", url(cobro->id)}};
}

// Closes an appointment as completed or cancelled and returns its day. `nuevo` is stored as given,
// and the log wording treats everything but "completada" as a cancellation, so callers must pass
// one of the two states.
web::ResultadoWeb<std::string> cambiar_estado_cita(const EstadoApp& estado, const filas::Org& org, std::int64_t id,
                                                   std::string_view nuevo) {
  const std::string n(vocabulario(giro_de_org(org).id).cita);
  auto leida = cargar_citas(*estado.db, org.id, id);
  if (!leida) return inesperado(std::move(leida).error());
  const Cita& cita = *leida;
  // Takes its text by value because it edits it: "por_pagar" is shown as "por pagar".
  auto ya_esta = [&](std::string estado_actual) {
    for (auto& c : estado_actual)
      if (c == '_') c = ' ';
    return ErrorWeb::solicitud("Esta " + n + " ya está " + estado_actual);
  };
  if (cita.estado != "por_pagar" && cita.estado != "confirmada") return inesperado(ya_esta(cita.estado));

  try {
    auto conexion = estado.db->escribir();
    // The appointment was read before the write connection was taken, so its state is tested again
    // here. Zero changed rows means that another request closed or removed it in between.
    SQLite::Statement u(*conexion,
                        "UPDATE citas SET estado = ? WHERE id = ? AND org_id = ? AND estado IN ('por_pagar', 'confirmada')");
    u.bind(1, std::string(nuevo));
    u.bind(2, cita.id);
    u.bind(3, org.id);
    if (u.exec() == 0) {
      // Closed by another request since it was read: say how it stands now.
      SQLite::Statement q(*conexion, "SELECT estado FROM citas WHERE id = ? AND org_id = ?");
      q.bind(1, cita.id);
      q.bind(2, org.id);
      if (!q.executeStep()) return inesperado(ErrorWeb::no_encontrado());
      // Leaves without confirming, which is right as the UPDATE changed nothing.
      return inesperado(ya_esta(q.getColumn(0).getString()));
    }
    conexion.confirmar();
  } catch (const SQLite::Exception& e) {
    return inesperado(interno("cambiar estado de cita", e));
  }

  const std::string marca = nuevo == "completada" ? "\u2714\ufe0f " : "\u2716\ufe0f ";
  const std::string palabra = nuevo == "completada" ? " completada: " : " cancelada: ";
  const std::string mensaje = marca + capitalizar(n) + palabra + cita.cliente + " · " + cita.servicio + " (" +
                              std::string(hora_de(cita.inicio)) + ")";
  // Passing the charge id ties the entry to the appointment's charge; it is absent when there was
  // none.
  state::registrar_bitacora(estado, org.id, "agenda", mensaje, cita.cobro_id);
  // The first ten bytes are the date: "2026-12-14T09:30" gives "2026-12-14".
  return std::string(texto::bytes(cita.inicio, 0, 10));
}

}  // namespace modulos::agenda
