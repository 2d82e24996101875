/*
 * Builds the agenda page in three steps: elegir_vista turns the query into a date range,
 * leer_agenda reads what that range needs, and valores_agenda turns the rows into the template's
 * JSON. armar_agenda runs them in that order and renders the result, passing on the first failure.
 * Only leer_agenda touches the database; valores_agenda works on its own copy of the data and gets
 * today and the current time as arguments. Within it the grid's hours must be settled before
 * positions, and positions before the columns copy their appointments.
 */
#include "modulos/agenda/pagina.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "modulos/mod.hpp"

namespace modulos::agenda {
namespace {

using Json = nlohmann::ordered_json;

// Staff whose role is not about attending appointments get a column only
// on a day they have one.
constexpr std::array<std::string_view, 5> kRolesSinAgenda = {"administra", "direcci", "cocina", "meser", "recepci"};

// One column of the grid: a staff member, a weekday, or the appointments left over. personal_id is
// set only for a staff column of the day view; elsewhere it is written as null.
struct Columna {
  std::string titulo, sub, iniciales;
  std::optional<std::int64_t> personal_id;
  std::string fecha;
  bool hoy = false;
  std::vector<Cita> citas;

  Json escribir() const {
    Json lista = Json::array();
    for (const auto& c : citas) lista.push_back(c.escribir());
    return Json{{"titulo", titulo},
                {"sub", sub},
                {"iniciales", iniciales},
                {"personal_id", personal_id ? Json(*personal_id) : Json(nullptr)},
                {"fecha", fecha},
                {"hoy", hoy},
                {"citas", std::move(lista)}};
  }
};

// Reads the remaining rows of a bound statement. The first row that fails to convert ends the read
// with an internal error prefixed by `que`, so a caller gets the whole list or none of it.
// SQLite's own exceptions pass through to the caller's catch.
template <typename T>
web::ResultadoWeb<std::vector<T>> todas(SQLite::Statement& q, std::string_view que) {
  std::vector<T> r;
  while (q.executeStep()) {
    auto fila = T::leer(q);
    if (!fila) return inesperado(web::ErrorWeb::interno(std::string(que) + ": " + fila.error()));
    r.push_back(std::move(fila).valor());
  }
  return r;
}

template <typename T>
Json lista_de(const std::vector<T>& filas) {
  Json r = Json::array();
  for (const auto& f : filas) r.push_back(f.escribir());
  return r;
}

// Pads to at least two digits, so 9 gives "09". The 24 bytes hold any 64-bit integer with its sign
// and terminator.
std::string dos_digitos(std::int64_t n) {
  char b[24];
  std::snprintf(b, sizeof b, "%02lld", static_cast<long long>(n));
  return b;
}

// The title comes from the agenda entry among the giro's modules, so it can differ between kinds
// of business; "Agenda" serves when the giro has no such entry.
std::string_view titulo_de(const Giro& giro) {
  for (const auto& m : giro.modulos)
    if (m.id == "agenda") return m.titulo;
  return "Agenda";
}

// Looks for each stem anywhere in the lowercased role, so "Recepcionista" is caught by "recepci".
// The stems stop before endings that vary or carry an accent. A role matching none of them, an
// empty one included, counts as attending.
bool atiende_citas(const Personal& p) {
  const std::string rol = config::minusculas_unicode(p.rol);
  return std::none_of(kRolesSinAgenda.begin(), kRolesSinAgenda.end(),
                      [&](std::string_view r) { return rol.find(r) != std::string::npos; });
}

}  // namespace

// The range is half open: one day for the day view, seven from the week's first day for the week
// view. dia stays the chosen day even in the week view, because the previous and next links step
// from it. An unreadable date falls back to today without an error.
Vista elegir_vista(const cuerpos::AgendaQ& q, Fecha hoy) {
  Vista v;
  v.dia = leer_fecha(config::recortar_unicode(q.dia)).value_or(hoy);
  v.semana = q.vista == "semana";
  v.desde = v.semana ? lunes_de(v.dia) : v.dia;
  v.hasta = mas_dias(v.desde, v.semana ? 7 : 1);
  return v;
}

web::ResultadoWeb<DatosAgenda> leer_agenda(db::Pool& pool, std::string_view org_id, const Vista& vista) {
  const std::string org(org_id);
  // The bounds are text in the same layout as ci.inicio, so SQLite's text comparison follows time
  // order. A start at 00:00 of `hasta` belongs to the next range.
  const std::string desde = texto_fecha(vista.desde) + "T00:00";
  const std::string hasta = texto_fecha(vista.hasta) + "T00:00";
  DatosAgenda d;
  try {
    auto conexion = pool.tomar();
    SQLite::Database& base = *conexion;

    SQLite::Statement citas(base, std::string(CONSULTA_CITAS) +
                                      " WHERE ci.org_id = ? AND ci.inicio >= ? AND ci.inicio < ? ORDER BY ci.inicio, ci.id");
    citas.bind(1, org);
    citas.bind(2, desde);
    citas.bind(3, hasta);
    auto leidas = todas<Cita>(citas, "citas");
    if (!leidas) return inesperado(std::move(leidas).error());
    for (auto& c : *leidas) d.citas.push_back(completar_cita(std::move(c)));

    // Sums paid charges by the date of their appointment, not by the date of payment. The
    // appointment's state is not tested, so money paid for a cancelled one counts too. COALESCE
    // gives 0 when nothing matches, where SUM alone would give null. Each numbered parameter is
    // bound once, even ?1, which appears twice.
    SQLite::Statement cobrado(base,
                              "SELECT COALESCE(SUM(co.monto_c), 0) FROM cobros co JOIN citas ci ON ci.id = co.origen_id\n"
                              "WHERE co.origen_tipo = 'cita' AND co.estado = 'pagado' AND co.org_id = ?1 AND "
                              "ci.org_id = ?1 AND ci.inicio >= ?2 AND ci.inicio < ?3");
    cobrado.bind(1, org);
    cobrado.bind(2, desde);
    cobrado.bind(3, hasta);
    if (cobrado.executeStep()) d.cobrado_c = cobrado.getColumn(0).getInt64();

    // Only active staff are read, which decides the day view's columns: appointments of anyone
    // else end up in the unassigned column. The id order becomes the column order.
    SQLite::Statement personal(base,
                               "SELECT id, nombre, rol, especialidad FROM personal WHERE org_id = ? AND activo = 1 ORDER BY id");
    personal.bind(1, org);
    auto p = todas<Personal>(personal, "personal");
    if (!p) return inesperado(std::move(p).error());
    d.personal = std::move(p).valor();

    SQLite::Statement clientes(base, "SELECT id, nombre, grupo FROM clientes WHERE org_id = ? ORDER BY nombre");
    clientes.bind(1, org);
    auto c = todas<ClienteAgenda>(clientes, "clientes");
    if (!c) return inesperado(std::move(c).error());
    d.clientes = std::move(c).valor();

    SQLite::Statement servicios(base,
                                "SELECT id, nombre, categoria, precio_c, duracion_min FROM servicios WHERE org_id = ? "
                                "AND activo = 1 AND duracion_min > 0 ORDER BY categoria, nombre");
    servicios.bind(1, org);
    auto s = todas<filas::Servicio>(servicios, "servicios");
    if (!s) return inesperado(std::move(s).error());
    d.servicios = std::move(s).valor();

    // The rooms on offer are the distinct names already used in the business's appointments, of
    // any date and state, so a newly typed room joins the list after its first booking.
    SQLite::Statement salas(base, "SELECT DISTINCT sala FROM citas WHERE org_id = ? AND sala != '' ORDER BY sala");
    salas.bind(1, org);
    while (salas.executeStep()) d.salas.push_back(salas.getColumn(0).getString());
  } catch (const SQLite::Exception& e) {
    // Covers the preparing, binding and stepping of every statement above, so a database failure
    // reaches the route as an ErrorWeb like the row errors do.
    return inesperado(web::ErrorWeb::interno(std::string("agenda: ") + e.what()));
  }
  return d;
}

// Takes `d` by value because it writes the drawing positions into the appointments. The range in
// `vista` must be the one `d` was read for, since the week's columns and the headings are derived
// from it.
Json valores_agenda(const filas::Org& org, const Vista& vista, DatosAgenda d, Fecha hoy, std::string_view ahora) {
  const Giro& giro = giro_de_org(org);
  const std::string dia = texto_fecha(vista.dia);
  const std::string texto_hoy = texto_fecha(hoy);

  // Totals of the range.
  std::int64_t total = 0, canceladas = 0, confirmadas = 0, por_pagar = 0, por_pagar_c = 0, agendado_c = 0;
  for (const auto& c : d.citas) {
    // Cancelled appointments are counted apart and add nothing to the total or the amounts, yet
    // they stay in d.citas and are still drawn and listed.
    if (c.estado == "cancelada") {
      ++canceladas;
      continue;
    }
    ++total;
    agendado_c += c.monto_c;
    if (c.estado == "por_pagar") {
      ++por_pagar;
      por_pagar_c += c.monto_c;
    } else {
      // Every state other than cancelada and por_pagar counts as confirmed, completed appointments
      // included, so total equals confirmadas plus por_pagar.
      ++confirmadas;
    }
  }
  // Whole percent, rounded down: 50000 collected of 120000 booked gives 41. The test avoids
  // dividing by zero. The clamp is needed because cobrado_c can include cancelled appointments
  // that agendado_c leaves out, which could push the share past 100.
  const std::int64_t pct =
      agendado_c <= 0 ? 0 : std::clamp<std::int64_t>(d.cobrado_c * 100 / agendado_c, 0, 100);

  // The hour grid: 07:00 to 21:00, widened to take every appointment, never past 24:00.
  std::int64_t h0 = 7, h1 = 21;
  for (const auto& c : d.citas) {
    // The start is rounded down to its hour and the end up: 06:30 moves h0 to 6, and an end at
    // 21:20 gives (1280 + 59) / 60 = 22. An end at exactly 21:00 stays 21.
    h0 = std::min<std::int64_t>(h0, minutos(c.inicio) / 60);
    h1 = std::max<std::int64_t>(h1, (minutos(c.fin) + 59) / 60);
  }
  h1 = std::min<std::int64_t>(h1, 24);
  for (auto& c : d.citas) {
    const std::int64_t inicio = minutos(c.inicio);
    // An appointment ending on a later date has an end time that reads as earlier than its start,
    // so it is drawn down to the bottom of the grid instead.
    const bool mismo_dia = c.fin.substr(0, 10) == c.inicio.substr(0, 10);
    const std::int64_t fin = mismo_dia ? minutos(c.fin) : h1 * 60;
    // Positions are in minutes from the top of the grid: with h0 = 7, a start at 09:15 gives 555 -
    // 420 = 135. The height is at least 15, so a very short appointment still shows. This has to
    // come before the columns and the list copy the appointments.
    c.top = inicio - h0 * 60;
    c.alto = std::max<std::int64_t>(fin - inicio, 15);
  }

  std::vector<Columna> columnas;
  if (vista.semana) {
    for (int i = 0; i < 7; ++i) {
      const Fecha f = mas_dias(vista.desde, i);
      Columna col;
      col.fecha = texto_fecha(f);
      col.titulo = std::string(abreviatura_dia(unsigned(i))) + " " + std::to_string(unsigned(f.day()));
      col.sub = std::string(nombre_mes(unsigned(f.month())).substr(0, 3));
      col.hoy = f == hoy;
      const std::string prefijo = col.fecha + "T";
      // Columns hold copies, so the lanes assigned further down do not touch d.citas or the list
      // built from it.
      for (const auto& c : d.citas)
        if (c.inicio.starts_with(prefijo)) col.citas.push_back(c);
      columnas.push_back(std::move(col));
    }
  } else {
    // Marks the appointments that found a staff column; whatever stays unmarked goes to the extra
    // column, so none of the day's appointments is dropped from the grid.
    std::vector<bool> asignada(d.citas.size(), false);
    for (const auto& p : d.personal) {
      Columna col;
      for (std::size_t i = 0; i < d.citas.size(); ++i) {
        if (d.citas[i].personal_id != p.id) continue;
        col.citas.push_back(d.citas[i]);
        asignada[i] = true;
      }
      // Staff who do not attend are skipped only when their day is empty; those who do attend keep
      // an empty column.
      if (col.citas.empty() && !atiende_citas(p)) continue;
      col.titulo = p.nombre;
      col.sub = p.especialidad.empty() ? p.rol : p.especialidad;
      col.iniciales = iniciales(p.nombre, 2);
      col.personal_id = p.id;
      columnas.push_back(std::move(col));
    }
    Columna sin;
    for (std::size_t i = 0; i < d.citas.size(); ++i)
      if (!asignada[i]) sin.citas.push_back(d.citas[i]);
    if (!sin.citas.empty()) {
      sin.titulo = "Sin asignar";
      sin.iniciales = "·";
      columnas.push_back(std::move(sin));
    }
    for (auto& col : columnas) {
      col.fecha = dia;
      col.hoy = vista.dia == hoy;
    }
  }
  Json json_columnas = Json::array();
  for (auto& col : columnas) {
    // Lanes are worked out per column, once its appointments are complete and before it is written
    // out, because escribir takes a snapshot.
    asignar_carriles(col.citas);
    json_columnas.push_back(col.escribir());
  }

  // The list by day, in the range's order.
  Json lista = Json::array();
  std::string fecha_grupo;
  for (const auto& c : d.citas) {
    const std::string clave = c.inicio.size() >= 10 ? c.inicio.substr(0, 10) : std::string();
    // Grouping by comparing with the previous date works only because the appointments come
    // ordered by start. The emptiness test opens the first group even when its key is an empty
    // string, which equals the initial fecha_grupo.
    if (lista.empty() || fecha_grupo != clave) {
      const auto f = leer_fecha(clave);
      lista.push_back(Json{{"titulo", f ? nombre_dia(*f) : clave}, {"fecha", clave}, {"citas", Json::array()}});
      fecha_grupo = clave;
    }
    lista.back()["citas"].push_back(c.escribir());
  }

  Json horas = Json::array();
  // Both ends are included, so a grid from 7 to 21 has 15 marks around its 14 hours, while
  // "minutos" is 840.
  for (std::int64_t h = h0; h <= h1; ++h) horas.push_back(marca_hora(h, h0));

  std::string ahora_t(ahora);
  // Puts the clock text into the layout of the appointments' times, with a T between date and
  // time, before minutos reads it.
  std::replace(ahora_t.begin(), ahora_t.end(), ' ', 'T');
  const std::int64_t ahora_min = minutos(ahora_t);
  const bool es_hoy = vista.dia == hoy;
  const bool en_rejilla = h0 * 60 <= ahora_min && ahora_min <= h1 * 60;
  std::string sugerida = "09:00";
  // Between 07:00 and 19:59 today, the suggestion is the current time rounded up to a quarter
  // hour: 10:07 is 607, (607 + 14) / 15 * 15 = 615, so "10:15". A time already on the quarter
  // stays, and the latest result is "20:00". Otherwise "09:00" is kept.
  if (es_hoy && ahora_min >= 420 && ahora_min <= 1199) {
    const std::int64_t r = (ahora_min + 14) / 15 * 15;
    sugerida = dos_digitos(r / 60) + ":" + dos_digitos(r % 60);
  }
  // es_hoy compares the chosen day only, so the week view needs this separate test for whether
  // today lies in its range. ahora_top depends on the hour alone and is filled in for other days
  // as well.
  const bool semana_tiene_hoy = vista.semana && vista.desde <= hoy && hoy < vista.hasta;
  const int paso = vista.semana ? 7 : 1;

  return Json{
      {"titulo", titulo_de(giro)},
      {"vocabulario", vocabulario(giro.id).escribir()},
      {"k", Json{{"total", total},
                 {"canceladas", canceladas},
                 {"confirmadas", confirmadas},
                 {"por_pagar", por_pagar},
                 {"por_pagar_c", por_pagar_c},
                 {"agendado_c", agendado_c},
                 {"cobrado_c", d.cobrado_c},
                 {"pct", pct}}},
      {"columnas", std::move(json_columnas)},
      {"lista", std::move(lista)},
      {"horas", std::move(horas)},
      {"personal", lista_de(d.personal)},
      {"clientes", lista_de(d.clientes)},
      {"servicios", lista_de(d.servicios)},
      {"salas", d.salas},
      {"hora_sugerida", sugerida},
      {"encabezado", vista.semana ? nombre_semana(vista.desde) : nombre_dia(vista.dia)},
      {"vista", vista.semana ? "semana" : "dia"},
      {"dia", dia},
      {"hoy", texto_hoy},
      {"es_hoy", es_hoy},
      {"semana_tiene_hoy", semana_tiene_hoy},
      {"dia_ant", texto_fecha(mas_dias(vista.dia, -paso))},
      {"dia_sig", texto_fecha(mas_dias(vista.dia, paso))},
      {"minutos", (h1 - h0) * 60},
      {"ahora_top", en_rejilla ? Json(ahora_min - h0 * 60) : Json(nullptr)},
      {"num_citas", d.citas.size()},
  };
}

// Expects a session and a business that are already loaded. Today is parsed once and shared by the
// choice of view and the page values, so both agree on which day is today.
web::ResultadoWeb<http::Respuesta> armar_agenda(const EstadoApp& estado, const http::Solicitud& sol,
                                                const auth::Sesion& sesion, const filas::Org& org,
                                                const cuerpos::AgendaQ& q) {
  const std::string texto_hoy = config::hoy();
  const auto hoy = leer_fecha(texto_hoy);
  if (!hoy) return inesperado(web::ErrorWeb::interno("fecha de hoy: " + texto_hoy));
  const Vista vista = elegir_vista(q, *hoy);
  auto datos = leer_agenda(*estado.db, org.id, vista);
  if (!datos) return inesperado(std::move(datos).error());
  auto valores = valores_agenda(org, vista, std::move(datos).valor(), *hoy, config::ahora());
  return web::render(estado, sol, sesion, web::Pagina{"agenda", &org}, "agenda.html", valores);
}

}  // namespace modulos::agenda
