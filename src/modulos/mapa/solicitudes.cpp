/*
 * Turns rows of the requests query into SolicitudServicio records, derives their display fields
 * and writes them out as JSON. The loader of the whole map and the loader of one request append
 * their own filter to the same SELECT and share leer_solicitudes, which reads a row with leer_fila
 * and passes it to completar_solicitud, so a request carries the same derived fields whichever way
 * it was loaded. Failures travel as ErrorWeb values: the loaders turn SQLite exceptions into
 * Interno, and error_json turns an ErrorWeb into the HTTP reply. No state is kept between calls.
 */
#include "modulos/mapa/solicitudes.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "demo.hpp"
#include "modulos/fechas.hpp"
#include "filas.hpp"
#include "modulos/mapa/texto.hpp"
#include "registro.hpp"

namespace modulos::mapa {

using Json = nlohmann::json;

// The column names and aliases here are the keys leer_fila asks for, so the two change together.
// LEFT JOIN keeps a request that has no client, technician, service or charge. The inner SELECT
// yields at most one charge id, so older charges of a request do not repeat its row. Its filter on
// 'error' covers only that fallback: a charge named by so.cobro_id is joined in whatever state it
// is.
const char* const CONSULTA_SOLICITUDES =
    "SELECT so.id, so.titulo, so.descripcion, so.direccion, so.lat, so.lng, so.prioridad, so.estado, so.programada,\n"
    "so.monto_c, so.pagada, so.cliente_id, cl.nombre AS cliente, so.personal_id, p.nombre AS personal,\n"
    "so.servicio_id, sv.nombre AS servicio, co.id AS cobro_id, co.estado AS cobro_estado, co.canal AS cobro_canal, "
    "so.creado\n"
    "FROM solicitudes so\n"
    "LEFT JOIN clientes cl ON cl.id = so.cliente_id\n"
    "LEFT JOIN personal p ON p.id = so.personal_id\n"
    "LEFT JOIN servicios sv ON sv.id = so.servicio_id\n"
    "LEFT JOIN cobros co ON co.id = COALESCE(so.cobro_id,\n"
    "(SELECT x.id FROM cobros x WHERE x.org_id = so.org_id AND x.origen_tipo = 'solicitud' AND x.origen_id = so.id "
    "AND x.estado != 'error'\n"
    "ORDER BY x.creado DESC LIMIT 1))";

namespace {

template <class T>
Json opcional(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

web::ResultadoWeb<SolicitudServicio> leer_fila(const SQLite::Statement& q) {
  filas::Lector l(q);
  SolicitudServicio s;
  s.id = l.entero("id");
  s.titulo = l.texto("titulo");
  s.descripcion = l.texto("descripcion");
  s.direccion = l.texto("direccion");
  s.lat = l.real_opcional("lat");
  s.lng = l.real_opcional("lng");
  s.prioridad = l.texto("prioridad");
  s.estado = l.texto("estado");
  s.programada = l.texto("programada");
  s.monto_c = l.entero("monto_c");
  s.pagada = l.entero("pagada") != 0;
  s.cliente_id = l.entero_opcional("cliente_id");
  s.cliente = l.texto_opcional("cliente");
  s.personal_id = l.entero_opcional("personal_id");
  s.personal = l.texto_opcional("personal");
  s.servicio_id = l.entero_opcional("servicio_id");
  s.servicio = l.texto_opcional("servicio");
  s.cobro_id = l.texto_opcional("cobro_id");
  s.cobro_estado = l.texto_opcional("cobro_estado");
  s.cobro_canal = l.texto_opcional("cobro_canal");
  s.creado = l.texto("creado");
  // The reader is asked once, after the last column, whether every read worked; until then the
  // fields of s may not hold what the row has.
  if (!l.ok()) return inesperado(web::ErrorWeb::interno("solicitudes: " + l.error()));
  return s;
}

// 'Ana María López' gives 'Ana M.'; a first word ending in "." stays alone.
std::string nombre_corto(std::string_view nombre) {
  auto palabras = texto::palabras(nombre);
  if (palabras.empty()) return "";
  if (palabras.size() == 1 || palabras[0].ends_with(".")) return palabras[0];
  // The initial is one character, not one byte: 'Ana Óscar' gives 'Ana Ó.' with the two-byte
  // letter whole.
  return palabras[0] + " " + texto::primeros(palabras[1], 1) + ".";
}

// One pass over the loaded list. A request may count in several figures: an urgent one in
// 'en_camino' adds to abiertas, urgentes and en_camino, while an unpaid 'atendida' of 15000 adds 1
// to por_cobrar and 15000 to por_cobrar_c. The two figures of today's payments stay at 0, because
// they come from the charges and cargar_kpis fills them.
KpisMapa contar(const std::vector<SolicitudServicio>& lista) {
  KpisMapa k;
  for (const auto& s : lista) {
    if (estado_abierto(s.estado)) {
      ++k.abiertas;
      if (s.prioridad == "urgente") ++k.urgentes;
    }
    if (s.estado == "en_camino") ++k.en_camino;
    if (s.estado == "atendida" && !s.pagada) {
      ++k.por_cobrar;
      k.por_cobrar_c += s.monto_c;
    }
  }
  return k;
}

}  // namespace

Json SolicitudServicio::escribir() const {
  // nlohmann::json keeps object keys in ascending order.
  Json v = Json::object();
  v["id"] = id;
  v["titulo"] = titulo;
  v["descripcion"] = descripcion;
  v["direccion"] = direccion;
  v["lat"] = opcional(lat);
  v["lng"] = opcional(lng);
  v["prioridad"] = prioridad;
  v["estado"] = estado;
  v["programada"] = programada;
  v["monto_c"] = monto_c;
  v["pagada"] = pagada;
  v["cliente_id"] = opcional(cliente_id);
  v["cliente"] = opcional(cliente);
  v["personal_id"] = opcional(personal_id);
  v["personal"] = opcional(personal);
  v["servicio_id"] = opcional(servicio_id);
  v["servicio"] = opcional(servicio);
  v["cobro_id"] = opcional(cobro_id);
  v["cobro_estado"] = opcional(cobro_estado);
  v["cobro_canal"] = opcional(cobro_canal);
  v["creado"] = creado;
  v["colonia"] = colonia;
  v["concepto"] = concepto;
  v["cobro_pendiente"] = cobro_pendiente;
  return v;
}

Json DatosMapa::escribir() const {
  Json lista = Json::array();
  for (const auto& s : solicitudes) lista.push_back(s.escribir());
  Json equipo = Json::array();
  for (const auto& t : personal) equipo.push_back({{"id", t.id}, {"nombre", t.nombre}, {"especialidad", t.especialidad}});
  Json k = {{"abiertas", kpis.abiertas},         {"urgentes", kpis.urgentes},
            {"en_camino", kpis.en_camino},       {"cobradas_hoy", kpis.cobradas_hoy},
            {"cobrado_hoy_c", kpis.cobrado_hoy_c}, {"por_cobrar", kpis.por_cobrar},
            {"por_cobrar_c", kpis.por_cobrar_c}};
  return {{"ok", ok},          {"hoy", hoy},   {"semana_hasta", semana_hasta}, {"solicitudes", std::move(lista)},
          {"kpis", std::move(k)}, {"personal", std::move(equipo)}};
}

web::ResultadoWeb<std::vector<SolicitudServicio>> leer_solicitudes(SQLite::Statement& consulta) {
  std::vector<SolicitudServicio> lista;
  // No rows gives an empty list, not an error. The first row that fails to read ends the loop and
  // drops the rows before it, so a caller gets the full list or none.
  while (consulta.executeStep()) {
    auto s = leer_fila(consulta);
    if (!s) return inesperado(std::move(s).error());
    lista.push_back(completar_solicitud(std::move(s).valor()));
  }
  return lista;
}

web::ResultadoWeb<DatosMapa> cargar_kpis(db::Pool& pool, std::string_view org_id) {
  // Today is read once here and passed down, so the payments of the day and the end of the week
  // rest on the same date even if midnight passes during the load.
  return cargar_kpis(pool, org_id, config::hoy());
}

web::ResultadoWeb<DatosMapa> cargar_kpis(db::Pool& pool, std::string_view org_id, const std::string& hoy) {
  DatosMapa d;
  d.hoy = hoy;
  try {
    {
      // Each query takes its connection in a block of its own and gives it up at the closing
      // brace, so this load never holds two connections of the pool at once. The statement is
      // declared after the connection and is therefore destroyed before it.
      auto conexion = pool.tomar();
      // SQLite comparisons yield 0 or 1: DESC puts the open urgent requests (1) first, and the
      // ascending test for an empty programada puts the unplanned (1) last. The list of open
      // states repeats estado_abierto in SQL; a new open state has to be added in both.
      SQLite::Statement q(*conexion,
                          std::string(CONSULTA_SOLICITUDES) +
                              " WHERE so.org_id = ?\n"
                              "ORDER BY (so.estado IN ('nueva', 'asignada', 'en_camino') AND so.prioridad = "
                              "'urgente') DESC,\n"
                              "CASE so.estado WHEN 'en_camino' THEN 0 WHEN 'asignada' THEN 1 WHEN 'nueva' THEN 2 "
                              "WHEN 'atendida' THEN 3 ELSE 4 END,\n"
                              "so.programada = '', so.programada, so.id");
      q.bind(1, std::string(org_id));
      auto lista = leer_solicitudes(q);
      if (!lista) return inesperado(std::move(lista).error());
      d.solicitudes = std::move(lista).valor();
    }
    // Assigns the whole struct, so it must run before the two figures of the day are set below;
    // run later, it would put them back to 0.
    d.kpis = contar(d.solicitudes);
    {
      auto conexion = pool.tomar();
      // A request with two paid charges counts once, yet both amounts enter the sum. COALESCE is
      // needed because SUM over no rows is NULL, not 0.
      SQLite::Statement q(*conexion,
                          "SELECT COUNT(DISTINCT origen_id), COALESCE(SUM(monto_c), 0) FROM cobros "
                          "WHERE org_id = ? AND origen_tipo = 'solicitud' AND estado = 'pagado' AND pagado_en >= ?");
      q.bind(1, std::string(org_id));
      q.bind(2, d.hoy);
      if (q.executeStep()) {
        d.kpis.cobradas_hoy = q.getColumn(0).getInt64();
        d.kpis.cobrado_hoy_c = q.getColumn(1).getInt64();
      }
    }
    auto fecha = modulos::leer_fecha(d.hoy);
    // When hoy does not parse as a date, the week ends on hoy itself and the load goes on.
    d.semana_hasta = fecha ? demo::fecha_mas(*fecha, 7) : d.hoy;
    {
      auto conexion = pool.tomar();
      SQLite::Statement q(*conexion,
                          "SELECT id, nombre, especialidad FROM personal WHERE org_id = ? AND activo = 1 ORDER BY nombre");
      q.bind(1, std::string(org_id));
      while (q.executeStep()) {
        filas::Lector l(q);
        // The values in braces follow the field order of Tecnico, and are read in that order. A
        // row that did not read is refused before it reaches the list.
        Tecnico t{l.entero("id"), l.texto("nombre"), l.texto("especialidad")};
        if (!l.ok()) return inesperado(web::ErrorWeb::interno("personal: " + l.error()));
        d.personal.push_back(std::move(t));
      }
    }
  } catch (const SQLite::Exception& e) {
    return inesperado(web::ErrorWeb::interno(e.what()));
  }
  return d;
}

web::ResultadoWeb<SolicitudServicio> cargar_solicitud(db::Pool& pool, std::string_view org_id, std::int64_t id) {
  try {
    auto conexion = pool.tomar();
    // The business is part of the filter, so an id that belongs to another business gives the same
    // NoEncontrado as an id that does not exist.
    SQLite::Statement q(*conexion, std::string(CONSULTA_SOLICITUDES) + " WHERE so.org_id = ? AND so.id = ?");
    q.bind(1, std::string(org_id));
    q.bind(2, id);
    auto lista = leer_solicitudes(q);
    if (!lista) return inesperado(std::move(lista).error());
    if (lista->empty()) return inesperado(web::ErrorWeb::no_encontrado());
    return std::move(lista->front());
  } catch (const SQLite::Exception& e) {
    return inesperado(web::ErrorWeb::interno(e.what()));
  }
}

// Works from the other fields of s alone, without the database. With the address 'Calle 5, Col.
// Roma Norte' and the service 'Instalación (2 h)', colonia becomes 'Roma Norte' and concepto
// 'Instalación · Roma Norte'. Without a neighbourhood the client's short name takes its place, and
// without either the concept is the work alone.
SolicitudServicio completar_solicitud(SolicitudServicio s) {
  s.colonia = extraer_colonia(s.direccion);
  std::string lugar = s.colonia;
  if (lugar.empty() && s.cliente) lugar = nombre_corto(*s.cliente);

  std::string trabajo = s.servicio ? *s.servicio : s.titulo;
  // Drops a remark in parentheses from its first ' (' to the end; text without one stays whole.
  if (auto p = trabajo.find(" ("); p != std::string::npos) trabajo.resize(p);
  trabajo = std::string(config::recortar_unicode(trabajo));

  // The place is cut first, to 18 characters, so that a long one cannot push the work out. The cut
  // may fall just after a space, hence the second trim.
  const std::string z = texto::sin_blancos_finales(texto::primeros(config::recortar_unicode(lugar), 18));
  if (z.empty()) {
    s.concepto = texto::sin_blancos_finales(texto::primeros(trabajo, 40));
  } else {
    const std::size_t n = texto::caracteres(z);
    // The separator takes 3 characters, so a place of 10 leaves 40 - 13 = 27 for the work, and the
    // longest place of 18 leaves 19. The test before the subtraction keeps the unsigned result
    // from wrapping round if those limits are ever changed.
    const std::size_t sitio = n + 3 > 40 ? 0 : 40 - (n + 3);
    const std::string j = texto::sin_blancos_finales(texto::primeros(trabajo, sitio));
    s.concepto = j.empty() ? z : j + " · " + z;
  }
  // A request without a charge is not pending here, even when it is unpaid.
  s.cobro_pendiente = !s.pagada && s.cobro_estado && *s.cobro_estado == "pendiente";
  return s;
}

// Walks the address comma by comma. 'Av. Juárez 10, Col. Centro, Puebla' skips its first part and
// gives 'Centro'. The prefixes end in a space, so 'Colonial 5' is not taken for 'colonia '; a part
// that is only 'Colonia' has lost its space to the trim and does not match either. An empty
// address is one empty part and gives "".
std::string extraer_colonia(std::string_view direccion) {
  static constexpr std::string_view prefijos[] = {"col. ", "colonia ", "fracc. ", "fraccionamiento ", "barrio "};
  std::size_t inicio = 0;
  while (true) {
    const std::size_t coma = direccion.find(',', inicio);
    const std::string_view parte =
        config::recortar_unicode(direccion.substr(inicio, coma == std::string_view::npos ? coma : coma - inicio));
    for (std::string_view prefijo : prefijos) {
      if (texto::empieza_sin_mayusculas(parte, prefijo))
        return std::string(config::recortar_unicode(parte.substr(prefijo.size())));
    }
    if (coma == std::string_view::npos) return "";
    inicio = coma + 1;
  }
}

std::string limpiar_texto(std::string_view entrada, std::size_t maximo) {
  std::string unido;
  for (const auto& p : texto::palabras(entrada)) {
    if (!unido.empty()) unido += ' ';
    unido += p;
  }
  // The joining spaces count towards maximo: '  a   b ' needs 3 characters and comes out as 'a b'.
  return texto::primeros(unido, maximo);
}

// The views returned point at string literals, so they stay valid after the argument is gone.
std::string_view etiqueta_estado(std::string_view estado) {
  if (estado == "nueva") return "nueva";
  if (estado == "asignada") return "asignada";
  if (estado == "en_camino") return "en camino";
  if (estado == "atendida") return "atendida";
  if (estado == "cancelada") return "cancelada";
  return "desconocida";
}

bool estado_abierto(std::string_view estado) {
  return estado == "nueva" || estado == "asignada" || estado == "en_camino";
}

http::Respuesta error_json(const web::ErrorWeb& error) {
  unsigned estado = 200;
  std::string texto;
  switch (error.tipo) {
    case web::ErrorWeb::NoEncontrado:
      estado = 404;
      texto = "No encontrado";
      break;
    case web::ErrorWeb::Prohibido:
      estado = 403;
      texto = "Sin permiso";
      break;
    case web::ErrorWeb::Solicitud:
      // A refusal meant for the user keeps status 200, so a client has to look at "ok" and not at
      // the status to learn that it failed.
      texto = error.texto;
      break;
    case web::ErrorWeb::Interno:
      registro::log("brenvoli::modulos::mapa")->error("mapa: {}", error.texto);
      estado = 500;
      texto = "Error interno. Intenta de nuevo.";
      break;
  }
  // By default dump throws on text that is not valid UTF-8; with replace it writes U+FFFD in its
  // place, so one bad byte in a message cannot stop the reply.
  return http::Respuesta::json(estado, Json{{"error", texto}, {"ok", false}}.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Adds nothing to the object: a caller whose clients expect "ok" has to put it there, as
// DatosMapa::escribir does.
http::Respuesta ok_json(const Json& valor) {
  return http::Respuesta::json(200, valor.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace modulos::mapa
