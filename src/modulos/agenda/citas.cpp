/*
 * Reads appointments and catalogue rows from the database and turns them into records and page
 * JSON. An appointment takes three steps: CONSULTA_CITAS selects it, Cita::leer converts the row,
 * and completar_cita derives the fields that are not stored. cargar_citas runs all three for a
 * single id; other users of the query must append their own filter and call completar_cita
 * themselves, or `concepto` and `pendiente` stay at their defaults. Failures travel as result
 * values, with SQLite exceptions caught where a row or a column is read.
 */
#include "modulos/agenda/citas.hpp"

#include <exception>
#include <utility>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "filas.hpp"
#include "modulos/agenda/texto.hpp"
#include "plataforma/base/utf8.hpp"

namespace modulos::agenda {
namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json o_nulo(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Every occurrence of `buscado` in `s`, left to right and without overlaps, replaced by `puesto`.
std::string reemplazar(std::string_view s, std::string_view buscado, std::string_view puesto) {
  // `buscado` must not be empty: the search position advances by its length, so an empty one would
  // loop forever. The callers pass fixed, non-empty words.
  std::string r;
  std::size_t desde = 0;
  for (auto i = s.find(buscado); i != std::string_view::npos; i = s.find(buscado, desde)) {
    r.append(s.substr(desde, i - desde)).append(puesto);
    desde = i + buscado.size();
  }
  r.append(s.substr(desde));
  return r;
}

// 'Marta Quintero Vela' gives 'Marta Q.'; one word stays whole.
std::string nombre_corto(std::string_view cliente) {
  auto p = texto::palabras(cliente);
  if (p.empty()) return {};
  std::string r(p[0]);
  if (p.size() > 1) r.append(" ").append(texto::primer_caracter(p[1])).append(".");
  return r;
}

constexpr std::size_t kMaxConcepto = 40;

}  // namespace

// The inner joins drop an appointment whose client or service row is gone, while the left joins
// keep one without staff member or charge. COALESCE looks for the newest charge only when
// ci.cobro_id is NULL; a stored id whose charge row is gone therefore gives NULL charge columns,
// not another charge. The selected cobro_id is co.id, so it is present only with a real charge
// row. The text ends without a space, so an appended clause must begin with one.
const std::string_view CONSULTA_CITAS =
    "SELECT ci.id, ci.cliente_id, cl.nombre AS cliente, ci.personal_id, p.nombre AS personal,\n"
    "ci.servicio_id, s.nombre AS servicio, ci.inicio, ci.fin, ci.sala, ci.estado, ci.monto_c,\n"
    "co.id AS cobro_id, co.estado AS cobro_estado, co.canal AS cobro_canal, ci.notas\n"
    "FROM citas ci\n"
    "JOIN clientes cl ON cl.id = ci.cliente_id\n"
    "JOIN servicios s ON s.id = ci.servicio_id\n"
    "LEFT JOIN personal p ON p.id = ci.personal_id\n"
    "LEFT JOIN cobros co ON co.id = COALESCE(ci.cobro_id,\n"
    "(SELECT x.id FROM cobros x WHERE x.org_id = ci.org_id AND x.origen_tipo = 'cita' AND x.origen_id = ci.id AND "
    "x.estado != 'error'\n"
    "ORDER BY x.creado DESC LIMIT 1))";

Resultado<Cita, std::string> Cita::leer(const SQLite::Statement& fila) {
  // The reader takes NULL as "" or 0; here only the optional columns may be NULL.
  for (const char* columna : {"id", "cliente_id", "cliente", "servicio_id", "servicio", "inicio", "fin", "sala",
                              "estado", "monto_c", "notas"}) {
    // SQLiteCpp throws when the result has no column of that name; catching it here gives the
    // caller a text that names the column, as for NULL.
    try {
      if (fila.getColumn(columna).isNull()) return inesperado("la columna " + std::string(columna) + " es NULL");
    } catch (const SQLite::Exception&) {
      return inesperado("falta la columna " + std::string(columna));
    }
  }
  filas::Lector l(fila);
  Cita c;
  c.id = l.entero("id");
  c.cliente_id = l.entero("cliente_id");
  c.cliente = l.texto("cliente");
  c.personal_id = l.entero_opcional("personal_id");
  c.personal = l.texto_opcional("personal");
  c.servicio_id = l.entero("servicio_id");
  c.servicio = l.texto("servicio");
  c.inicio = l.texto("inicio");
  c.fin = l.texto("fin");
  c.sala = l.texto("sala");
  c.estado = l.texto("estado");
  c.monto_c = l.entero("monto_c");
  c.cobro_id = l.texto_opcional("cobro_id");
  c.cobro_estado = l.texto_opcional("cobro_estado");
  c.cobro_canal = l.texto_opcional("cobro_canal");
  c.notas = l.texto("notas");
  return l.fin(std::move(c));
}

Json Cita::escribir() const {
  return Json{{"id", id},
              {"cliente_id", cliente_id},
              {"cliente", cliente},
              {"personal_id", o_nulo(personal_id)},
              {"personal", o_nulo(personal)},
              {"servicio_id", servicio_id},
              {"servicio", servicio},
              {"inicio", inicio},
              {"fin", fin},
              {"sala", sala},
              {"estado", estado},
              {"monto_c", monto_c},
              {"cobro_id", o_nulo(cobro_id)},
              {"cobro_estado", o_nulo(cobro_estado)},
              {"cobro_canal", o_nulo(cobro_canal)},
              {"notas", notas},
              {"top", top},
              {"alto", alto},
              {"carril", carril},
              {"carriles", carriles},
              {"concepto", concepto},
              {"pendiente", pendiente}};
}

Json VocabularioAgenda::escribir() const {
  return Json{{"cita", cita}, {"citas", citas}, {"sala", sala}, {"sala_ejemplo", sala_ejemplo}};
}

// The returned references stay valid for the whole run: the objects are static and their views
// point at string literals.
const VocabularioAgenda& vocabulario(std::string_view giro_id) {
  static const VocabularioAgenda gimnasio{"clase", "clases", "Sala", "Estudio A"};
  static const VocabularioAgenda escuela{"clase", "clases", "Salón", "Salón 2"};
  static const VocabularioAgenda otro{"cita", "citas", "Consultorio / sala", "Consultorio 3"};
  if (giro_id == "gimnasio") return gimnasio;
  if (giro_id == "escuela") return escuela;
  return otro;
}

Resultado<Personal, std::string> Personal::leer(const SQLite::Statement& fila) {
  filas::Lector l(fila);
  Personal p{l.entero("id"), l.texto("nombre"), l.texto("rol"), l.texto("especialidad")};
  return l.fin(std::move(p));
}

Json Personal::escribir() const {
  return Json{{"id", id}, {"nombre", nombre}, {"rol", rol}, {"especialidad", especialidad}};
}

Resultado<ClienteAgenda, std::string> ClienteAgenda::leer(const SQLite::Statement& fila) {
  filas::Lector l(fila);
  ClienteAgenda c{l.entero("id"), l.texto("nombre"), l.texto("grupo")};
  return l.fin(std::move(c));
}

Json ClienteAgenda::escribir() const { return Json{{"id", id}, {"nombre", nombre}, {"grupo", grupo}}; }

web::ResultadoWeb<Cita> cargar_citas(db::Pool& pool, std::string_view org_id, std::int64_t id) {
  try {
    auto conexion = pool.tomar();
    // Filtering by business as well as id makes another business's appointment look the same as
    // one that does not exist.
    SQLite::Statement q(*conexion, std::string(CONSULTA_CITAS) + " WHERE ci.org_id = ? AND ci.id = ?");
    q.bind(1, std::string(org_id));
    q.bind(2, id);
    if (!q.executeStep()) return inesperado(web::ErrorWeb::no_encontrado());
    auto cita = Cita::leer(q);
    // A row that exists but cannot be read is an internal error, kept apart from "not found".
    if (!cita) return inesperado(web::ErrorWeb::interno("cita " + std::to_string(id) + ": " + cita.error()));
    return completar_cita(std::move(cita).valor());
  } catch (const SQLite::Exception& e) {
    return inesperado(web::ErrorWeb::interno("cita " + std::to_string(id) + ": " + e.what()));
  }
}

// "Limpieza de dientes (adulto)" for "Marta Quintero Vela" loses " de " and the parenthesis and
// becomes "Limpieza dientes · Marta Q.". When space runs short the service is cut before the
// client, so the charge can still be told apart by name.
Cita completar_cita(Cita cita) {
  std::string servicio = reemplazar(reemplazar(cita.servicio, " de ", " "), " del ", " ");
  if (auto parentesis = servicio.find(" ("); parentesis != std::string::npos) servicio.resize(parentesis);
  // `base` is a view into `servicio`, which must stay alive and unchanged until the concept is
  // built.
  const std::string_view base = config::recortar_unicode(servicio);

  const std::string corto = nombre_corto(cita.cliente);
  if (corto.empty()) {
    cita.concepto = std::string(texto::primeros(base, kMaxConcepto));
  } else {
    // The 3 is the separator: a space, the middle dot and a space. "Marta Q." has 8 characters, so
    // 40 - 11 leaves 29 for the service.
    const std::size_t n = texto::caracteres(corto) + 3;
    // The sizes are unsigned, so a name too long for the limit must be caught before subtracting
    // or the result would wrap to a huge number. With no room left, `s` is empty and the name
    // stands alone, itself cut to the limit.
    const std::size_t lugar = n > kMaxConcepto ? 0 : kMaxConcepto - n;
    // A cut can fall right after a word; without this trim the separator would follow two spaces.
    const std::string_view s = texto::sin_blancos_al_final(texto::primeros(base, lugar));
    cita.concepto = s.empty() ? std::string(texto::primeros(corto, kMaxConcepto))
                              : std::string(s) + " \u00b7 " + corto;
  }
  // An absent cobro_estado never equals "pendiente", so an appointment without a charge is not
  // pending. The appointment must be unpaid too: one confirmed by hand with a charge still open
  // gives false.
  cita.pendiente = cita.estado == "por_pagar" && cita.cobro_estado == "pendiente";
  return cita;
}

std::string capitalizar(std::string_view s) {
  // Text that does not start with a readable UTF-8 character is returned unchanged. The first
  // character may take several bytes, so the rest is cut by its size and not at byte 1.
  if (s.empty() || utf8::secuencia(s, 0) == 0) return std::string(s);
  const std::string_view primero = texto::primer_caracter(s);
  return config::mayusculas_unicode(primero) + std::string(s.substr(primero.size()));
}

}  // namespace modulos::agenda
