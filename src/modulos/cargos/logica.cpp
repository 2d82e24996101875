// The receivables' business operations: wording, period generation, late
// fees, single receivables, charging one receivable and the bulk sending.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "config.hpp"
#include "modulos/cargos/cargos.hpp"
#include "modulos/fechas.hpp"
#include "modulos/mod.hpp"
#include "plataforma/base/utf8.hpp"
#include "registro.hpp"
#include "rutas.hpp"
#include "state.hpp"

namespace modulos::cargos {

namespace {

// Upper bound, in cents, for amounts typed by hand in registrar_cargo; generated receivables are
// not held to it.
constexpr std::int64_t kMontoMaximo = 100'000'000;  // $1,000,000.00
constexpr std::size_t kConceptoMaximo = 120;        // characters

std::string recortar(std::string_view texto) { return std::string(config::recortar_unicode(texto)); }

bool contiene(std::string_view texto, std::string_view pieza) { return texto.find(pieza) != std::string_view::npos; }

// The words of a text split on Unicode white space.
std::vector<std::string> palabras(std::string_view texto) {
  // Runs of white space and blank ends produce no empty words, so a blank text gives an empty
  // list.
  std::vector<std::string> r;
  const auto* s = reinterpret_cast<const std::uint8_t*>(texto.data());
  const auto largo = static_cast<std::int32_t>(texto.size());
  std::string actual;
  for (std::int32_t i = 0; i < largo;) {
    const std::int32_t inicio = i;
    UChar32 c;
    // U8_NEXT moves `i` past one character and gives a negative `c` for malformed bytes, which
    // then stay inside the current word.
    U8_NEXT(s, i, largo, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!actual.empty()) r.push_back(std::move(actual));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      actual.clear();
    } else {
      actual.append(texto.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(i - inicio)));
    }
  }
  if (!actual.empty()) r.push_back(std::move(actual));
  return r;
}

// Expects "YYYY-MM-DD" and keeps the first seven characters, "YYYY-MM".
std::string mes_actual(const std::string& hoy) { return hoy.substr(0, 7); }

// ---- Generation ----

struct ClienteGenerable {
  std::int64_t id = 0;
  std::string grupo;
  std::int64_t beca_pct = 0;
};

// The school level a group names, tested in this order.
std::string_view nivel_escolar(std::string_view grupo) {
  // Lower-casing by Unicode rules lets "KÍNDER" match "kínder". A group that names no level, or a
  // blank one, counts as primaria. The returned views point to literals, so they outlive `g`.
  const std::string g = config::minusculas_unicode(grupo);
  if (contiene(g, "secundaria")) return "secundaria";
  if (contiene(g, "prepa") || contiene(g, "bachiller")) return "preparatoria";
  if (contiene(g, "preescolar") || contiene(g, "kínder") || contiene(g, "kinder")) return "preescolar";
  return "primaria";
}

// A pupil's tuition after the scholarship, in whole cents (the remainder
// dropped); nothing when less than a cent is left.
std::optional<std::int64_t> colegiatura_con_beca(std::int64_t base_c, std::int64_t beca_pct) {
  // A negative scholarship counts as none and one above 100 as full, which keeps the factor
  // between 0 and 100.
  const std::int64_t beca = beca_pct > 0 ? beca_pct : 0;
  const std::int64_t factor = beca > 100 ? 0 : 100 - beca;
  // 128 bits: any stored price times at most 100 fits, and the quotient fits back.
  const __int128 producto = static_cast<__int128>(base_c) * factor;
  // The product is in hundredths of a cent. 450000 with 25 % gives 33750000 and so 337500; 99 with
  // 50 % gives 4950 and so 49; 1 with 50 % gives 50, less than a cent, and so nothing. A zero or
  // negative price also ends here.
  if (producto < 100) return std::nullopt;
  return static_cast<std::int64_t>(producto / 100);
}

struct Deseado {
  // A receivable a rule asks for, before it is known whether it exists; the period is left out
  // because one run shares it.
  std::int64_t cliente_id = 0;
  std::string concepto;
  std::string vence;
  std::int64_t monto_c = 0;
};

Resultado<std::vector<Deseado>, std::string> regla_escuela(const std::vector<ClienteGenerable>& clientes,
                                                          const std::vector<ServicioCatalogo>& catalogo,
                                                          const std::string& periodo) {
  // The pointers refer to the caller's catalogue, which must stay unchanged while they are in use.
  std::vector<const ServicioCatalogo*> colegiaturas;
  for (const auto& s : catalogo)
    if (es_colegiatura(s)) colegiaturas.push_back(&s);
  if (colegiaturas.empty())
    return inesperado(std::string(
        "Agrega al catálogo la colegiatura mensual (primaria / secundaria) para generar los cargos."));

  std::vector<Deseado> r;
  for (const auto& c : clientes) {
    const std::string_view nivel = nivel_escolar(c.grupo);
    // The first tuition in catalogue order is the fallback. With "Colegiatura primaria" and
    // "Colegiatura secundaria", a group "2 Secundaria" takes the second, and a group "Prepa 1"
    // falls back to the first.
    const ServicioCatalogo* precio = colegiaturas.front();
    for (const auto* s : colegiaturas) {
      if (contiene(config::minusculas_unicode(s->nombre), nivel)) {
        precio = s;
        break;
      }
    }
    auto monto = colegiatura_con_beca(precio->precio_c, c.beca_pct);
    // A pupil with a full scholarship gets no receivable, not one of zero.
    if (!monto) continue;
    const std::string grupo = recortar(c.grupo);
    // The concept is part of what insertar_si_falta compares, so its wording must come out the
    // same in each run or the month would be created again.
    std::string concepto = "Colegiatura " + periodo;
    if (!grupo.empty()) concepto += " · " + grupo;
    r.push_back({c.id, std::move(concepto), periodo + "-10", *monto});
  }
  return r;
}

Resultado<std::vector<Deseado>, std::string> regla_gimnasio(const std::vector<ClienteGenerable>& clientes,
                                                            const std::vector<ServicioCatalogo>& catalogo,
                                                            const std::string& periodo) {
  // A missing membership refuses the whole generation before any client is looked at.
  auto membresia = aviso_catalogo(buscar_membresia(catalogo));
  if (!membresia) return inesperado(std::move(membresia).error());
  std::vector<Deseado> r;
  for (const auto& c : clientes) {
    // The plan name must match exactly, capitals and spaces included.
    if (c.grupo != "Plan mensual") continue;
    r.push_back({c.id, "Membresía " + periodo, periodo + "-05", membresia->precio_c});
  }
  return r;
}

// ---- Charging ----

struct CargoLeido {
  std::int64_t cliente_id = 0;
  std::string concepto;
  std::int64_t monto_c = 0;
  std::int64_t recargo_c = 0;
  std::string estado;
  // Absent while no charge has been linked yet.
  std::optional<std::string> cobro_id;
  std::string cliente;
  std::string tutor;
  std::string telefono;
};

std::optional<CargoLeido> leer_cargo(const EstadoApp& estado, const std::string& org_id, std::int64_t id) {
  // The join drops a receivable whose client does not exist, so it reads as not found. The
  // connection is local and goes back when the function returns, before cobrar_cargo starts on the
  // charge.
  auto conexion = estado.db->tomar();
  SQLite::Statement q(*conexion,
                      "SELECT g.cliente_id, g.concepto, g.monto_c, g.recargo_c, g.estado, g.cobro_id, "
                      "cl.nombre, cl.tutor, cl.telefono "
                      "FROM cargos g JOIN clientes cl ON cl.id = g.cliente_id "
                      "WHERE g.id = ? AND g.org_id = ?");
  q.bind(1, id);
  q.bind(2, org_id);
  if (!q.executeStep()) return std::nullopt;
  CargoLeido c;
  c.cliente_id = q.getColumn(0).getInt64();
  c.concepto = q.getColumn(1).getString();
  c.monto_c = q.getColumn(2).getInt64();
  c.recargo_c = q.getColumn(3).getInt64();
  c.estado = q.getColumn(4).getString();
  // Reading a null column as text would give an empty string, which would look like a linked
  // charge.
  if (!q.getColumn(5).isNull()) c.cobro_id = q.getColumn(5).getString();
  c.cliente = q.getColumn(6).getString();
  c.tutor = q.getColumn(7).getString();
  c.telefono = q.getColumn(8).getString();
  return c;
}

// What the charge says: the client's first two words, then the receivable.
std::string concepto_del_cobro(const std::string& cliente, const std::string& concepto) {
  // A client "Uno Dos Tres" with the concept "Membresía" gives "Uno Dos · Membresía"; a blank
  // client name leaves the concept alone.
  auto p = palabras(cliente);
  if (p.empty()) return concepto;
  std::string r = p[0];
  if (p.size() > 1) r += " " + p[1];
  return r + " · " + concepto;
}

// Wraps a plain cause as an internal failure, so error_cobro logs it and the user sees only the
// generic message.
std::string error_interno(std::string causa) { return error_cobro(cobros::FallaCobro(Falla{std::move(causa), {}})); }

}  // namespace

// ---- Wording ----

nlohmann::ordered_json Vocabulario::escribir() const {
  nlohmann::ordered_json j;
  j["titulo"] = titulo;
  j["cliente"] = cliente;
  j["clientes"] = clientes;
  j["cargo"] = cargo;
  j["cargos"] = cargos;
  j["col_grupo"] = col_grupo;
  j["tutor"] = tutor;
  j["generar"] = generar ? nlohmann::ordered_json(*generar) : nlohmann::ordered_json(nullptr);
  j["nuevo"] = nuevo;
  j["destinatario"] = destinatario;
  return j;
}

Vocabulario vocabulario_giro(std::string_view giro) {
  const Giro& g = modulos::giro(giro);
  Vocabulario v;
  // This title holds unless the kind lists a "cargos" module, whose own title then replaces it.
  v.titulo = "Cuentas por cobrar";
  for (const auto& m : g.modulos)
    if (m.id == "cargos") v.titulo = std::string(m.titulo);
  v.cliente = std::string(g.cliente);
  v.clientes = std::string(g.clientes);
  // The branches compare the kind as passed in, while the client nouns above come from the
  // catalogue entry found for it.
  if (giro == "hospital") {
    v.cargo = "cuenta", v.cargos = "cuentas", v.col_grupo = "Aseguradora";
    v.nuevo = "Nueva cuenta de paciente", v.destinatario = "familiar o paciente";
  } else if (giro == "escuela") {
    v.cargo = "colegiatura", v.cargos = "colegiaturas", v.col_grupo = "Grupo", v.tutor = true;
    // Only the kinds that generar_periodo accepts set this text, so the two places must change
    // together.
    v.generar = "Generar colegiaturas del mes";
    v.nuevo = "Cargo extra (inscripción, uniforme…)", v.destinatario = "tutor";
  } else if (giro == "gimnasio") {
    v.cargo = "membresía", v.cargos = "membresías", v.col_grupo = "Plan";
    v.generar = "Generar membresías del mes";
    v.nuevo = "Cargo extra", v.destinatario = "socio";
  } else {
    v.cargo = "cargo", v.cargos = "cargos", v.col_grupo = "Grupo";
    v.nuevo = "Nuevo cargo", v.destinatario = "cliente";
  }
  return v;
}

std::string capitalizar(std::string_view texto) {
  if (texto.empty()) return {};
  const auto* s = reinterpret_cast<const std::uint8_t*>(texto.data());
  const auto largo = static_cast<std::int32_t>(texto.size());
  std::int32_t fin = 0;
  UChar32 c;
  // Finds where the first character ends, since it may take several bytes: "ñ" takes two.
  // Malformed bytes at the start leave the text as it came.
  U8_NEXT(s, fin, largo, c);
  if (c < 0) return std::string(texto);
  return config::mayusculas_unicode(texto.substr(0, static_cast<std::size_t>(fin))) +
         std::string(texto.substr(static_cast<std::size_t>(fin)));
}

bool es_colegiatura(const ServicioCatalogo& servicio) {
  return servicio.categoria == "Colegiaturas" || contiene(config::minusculas_unicode(servicio.nombre), "colegiatura");
}

std::optional<ServicioCatalogo> buscar_membresia(std::span<const ServicioCatalogo> servicios) {
  // The whole list is searched by name before any category counts, so a "Membresía mensual" listed
  // last still wins over an earlier service of the category. The name is accepted with or without
  // the accent.
  for (const auto& s : servicios) {
    const std::string nombre = config::minusculas_unicode(s.nombre);
    if (contiene(nombre, "membresía mensual") || contiene(nombre, "membresia mensual")) return s;
  }
  for (const auto& s : servicios)
    if (s.categoria == "Membresías") return s;
  return std::nullopt;
}

Resultado<ServicioCatalogo, std::string> aviso_catalogo(std::optional<ServicioCatalogo> servicio) {
  if (!servicio) return inesperado(std::string("Agrega al catálogo la «Membresía mensual» para generar los cargos."));
  return std::move(*servicio);
}

// ---- Generation ----

bool insertar_si_falta(SQLite::Database& base, const std::string& org_id, std::int64_t cliente_id,
                       const std::string& concepto, const std::string& periodo, const std::string& vence,
                       std::int64_t monto_c) {
  // Numbered parameters let a value bound once serve both the new row and the test. The numbers
  // follow the column list, with the amount fifth and the due date sixth, unlike the function's
  // arguments.
  SQLite::Statement q(base,
                      "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence, creado) "
                      "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 "
                      "WHERE NOT EXISTS (SELECT 1 FROM cargos WHERE org_id = ?1 AND cliente_id = ?2 "
                      "AND periodo = ?4 AND concepto = ?3)");
  q.bind(1, org_id);
  q.bind(2, cliente_id);
  q.bind(3, concepto);
  q.bind(4, periodo);
  q.bind(5, monto_c);
  q.bind(6, vence);
  q.bind(7, config::ahora());
  // The count of changed rows is 1 for an insert and 0 when the receivable was already there.
  return q.exec() == 1;
}

web::ResultadoWeb<Generacion> generar_periodo(const EstadoApp& estado, const filas::Org& org,
                                              std::string_view periodo_tecleado) {
  // The work goes in stages: settle the period, read clients and catalogue, let the rule for the
  // kind compute the wanted rows, then insert those that are missing. A refusal in the early
  // stages leaves the table untouched.
  std::string periodo = recortar(periodo_tecleado);
  if (periodo.empty()) periodo = mes_actual(config::hoy());
  if (!modulos::periodo_valido(periodo))
    return inesperado(web::ErrorWeb::solicitud("El periodo debe tener el formato AAAA-MM"));

  std::vector<ClienteGenerable> clientes;
  std::vector<ServicioCatalogo> catalogo;
  // Both lists are copied out inside this block, so the reading connection is gone before the
  // writing one is taken.
  try {
    auto conexion = estado.db->tomar();
    // Ordering by id fixes the order of insertion here and, for the catalogue below, which service
    // counts as the first.
    SQLite::Statement c(*conexion, "SELECT id, grupo, beca_pct FROM clientes WHERE org_id = ? ORDER BY id");
    c.bind(1, org.id);
    while (c.executeStep())
      clientes.push_back({c.getColumn(0).getInt64(), c.getColumn(1).getString(), c.getColumn(2).getInt64()});
    SQLite::Statement s(*conexion,
                        "SELECT nombre, categoria, precio_c FROM servicios WHERE org_id = ? AND activo = 1 ORDER BY id");
    s.bind(1, org.id);
    while (s.executeStep())
      catalogo.push_back({s.getColumn(0).getString(), s.getColumn(1).getString(), s.getColumn(2).getInt64()});
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("generar cargos: ") + e.what()));
  }

  // A starting failure that each branch replaces or leaves behind by returning.
  Resultado<std::vector<Deseado>, std::string> deseados = inesperado(std::string());
  if (org.giro == "escuela")
    deseados = regla_escuela(clientes, catalogo, periodo);
  else if (org.giro == "gimnasio")
    deseados = regla_gimnasio(clientes, catalogo, periodo);
  else
    return inesperado(
        web::ErrorWeb::solicitud("En este giro las cuentas se registran una por una con «Nueva cuenta»."));
  if (!deseados) return inesperado(web::ErrorWeb::solicitud(std::move(deseados).error()));

  // One write: each insert tests and writes in one statement, so a second
  // run adds only what a failed one left out.
  std::int64_t creados = 0, total_c = 0;
  try {
    auto conexion = estado.db->escribir();
    for (const auto& d : *deseados) {
      // Rows that already existed count neither in the number nor in the total that the log line
      // reports.
      if (!insertar_si_falta(*conexion, org.id, d.cliente_id, d.concepto, periodo, d.vence, d.monto_c)) continue;
      ++creados;
      total_c += d.monto_c;
    }
    conexion.confirmar();
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("generar cargos: ") + e.what()));
  }

  // Logged only after the write is confirmed, so the log does not announce rows that were not
  // saved.
  if (creados > 0) {
    const Vocabulario v = vocabulario_giro(org.giro);
    state::registrar_bitacora(estado, org.id, "cargo",
                              "🧾 " + std::to_string(creados) + " " + v.cargos + " de " +
                                  modulos::periodo_texto(periodo) + " generadas · " + config::pesos(total_c));
  }
  return Generacion{periodo, creados};
}

// ---- Late fees and single receivables ----

web::ResultadoWeb<std::int64_t> aplicar_recargos(const EstadoApp& estado, const filas::Org& org) {
  // With 450000 the fee is 450005 / 10 = 45000; 15 gives 2 and 14 gives 1. The fee goes in its own
  // column and leaves the original amount as it was.
  std::int64_t n = 0;
  try {
    auto conexion = estado.db->escribir();
    // Integer division: 10 % rounded to the nearest cent, halves up. The
    // condition recargo_c = 0 keeps the fee one-time even under concurrency.
    SQLite::Statement q(*conexion,
                        "UPDATE cargos SET recargo_c = (monto_c + 5) / 10 "
                        "WHERE org_id = ? AND estado = 'pendiente' AND recargo_c = 0 AND monto_c > 0 AND vence < ?");
    q.bind(1, org.id);
    // Dates written "YYYY-MM-DD" sort as text in calendar order, and the strict comparison leaves
    // out a receivable due today.
    q.bind(2, config::hoy());
    n = q.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("recargos: ") + e.what()));
  }
  if (n > 0)
    state::registrar_bitacora(estado, org.id, "cargo",
                              "⏰ Recargo de 10% aplicado a " + std::to_string(n) + " cargo(s) vencido(s)");
  return n;
}

web::ResultadoWeb<std::string> registrar_cargo(const EstadoApp& estado, const filas::Org& org,
                                               const cuerpos::CargoForm& forma) {
  // The kind's wording supplies the noun for the client in the refusals and for the receivable in
  // the log line.
  const Vocabulario v = vocabulario_giro(org.giro);
  auto solicitud = [](std::string m) { return inesperado(web::ErrorWeb::solicitud(std::move(m))); };

  auto cliente_id = config::entero_decimal(config::recortar_unicode(forma.cliente_id));
  if (!cliente_id) return solicitud("Elige el " + v.cliente);

  try {
    auto conexion = estado.db->tomar();
    // The client must belong to this business, so the id of another business's client is refused
    // like an unknown one.
    SQLite::Statement q(*conexion, "SELECT COUNT(*) FROM clientes WHERE id = ? AND org_id = ?");
    q.bind(1, *cliente_id);
    q.bind(2, org.id);
    // COUNT gives one row even when nothing matches, so the result of the step needs no test.
    q.executeStep();
    if (q.getColumn(0).getInt64() == 0) return solicitud("El " + v.cliente + " no existe en este negocio");
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("cargo nuevo: ") + e.what()));
  }

  const std::string concepto = recortar(forma.concepto);
  // The limit counts characters, not bytes, so an accented letter counts once.
  if (concepto.empty() || utf8::caracteres(concepto) > kConceptoMaximo)
    return solicitud("Escribe el concepto (máximo 120 caracteres)");

  std::optional<std::int64_t> monto_c = config::centavos(forma.monto);
  // An amount outside 1 to 100000000 cents is treated like one that could not be read, so
  // error_monto words both refusals.
  if (monto_c && (*monto_c < 1 || *monto_c > kMontoMaximo)) monto_c.reset();
  auto monto = rutas::error_monto(monto_c);
  if (!monto) return inesperado(std::move(monto).error());

  const std::string hoy = config::hoy();
  std::string vence = recortar(forma.vence);
  if (vence.empty()) vence = hoy;
  if (!modulos::fecha_valida(vence)) return solicitud("La fecha de vencimiento no es válida");
  // Cut only after the date has been validated. The period follows the due date, not today, so a
  // receivable due next month is listed under that month.
  const std::string periodo = vence.substr(0, 7);

  try {
    auto conexion = estado.db->escribir();
    // There is no test for an equal receivable here, unlike in generation: two identical extra
    // charges are both stored.
    SQLite::Statement q(*conexion,
                        "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence, creado) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, org.id);
    q.bind(2, *cliente_id);
    q.bind(3, concepto);
    q.bind(4, periodo);
    q.bind(5, *monto);
    q.bind(6, vence);
    q.bind(7, config::ahora());
    q.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("cargo nuevo: ") + e.what()));
  }
  state::registrar_bitacora(estado, org.id, "cargo",
                            "🧾 " + capitalizar(v.cargo) + " registrada: " + concepto + " · " + config::pesos(*monto));
  return periodo;
}

// ---- Charging ----

std::string error_cobro(const cobros::FallaCobro& falla) {
  // An ErrorCobro already carries a message meant for the user; any other failure may hold
  // internal detail, which goes only to the log.
  if (const auto* e = std::get_if<cobros::ErrorCobro>(&falla)) return e->mensaje;
  registro::log("brenvoli::cargos")->error("cobro de cargo: {}", cobros::texto_falla(falla));
  return "No se pudo crear el cobro (error interno).";
}

Resultado<CargoCobrado, std::string> cobrar_cargo(const EstadoApp& estado, std::string_view nonce,
                                                  const filas::Org& org, std::int64_t id, std::string_view canal,
                                                  std::string_view telefono) {
  // Held from the read to the link of the new charge: simultaneous requests
  // find the charge the first one made instead of each making its own.
  const auto turno = state::turno_de_origen(estado, org.id, "cargo", id);
  // The receivable is read after the turn is taken, so a request that waited sees the link its
  // predecessor wrote.
  std::optional<CargoLeido> leido;
  try {
    leido = leer_cargo(estado, org.id, id);
  } catch (const std::exception& e) {
    return inesperado(error_interno(std::string("leer el cargo: ") + e.what()));
  }
  if (!leido) return inesperado(std::string("Cargo no encontrado"));
  const CargoLeido& cargo = *leido;
  if (cargo.estado == "pagado") return inesperado(std::string("Este cargo ya está pagado"));
  // Any state other than paid or pending is answered as cancelled.
  if (cargo.estado != "pendiente") return inesperado(std::string("Este cargo está cancelado"));
  // The late fee is part of the charge: 450000 plus 45000 asks 495000.
  const std::int64_t total = cargo.monto_c + cargo.recargo_c;
  if (total < 1) return inesperado(std::string("El cargo no tiene monto por cobrar"));
  if (canal != "qr" && canal != "pn" && canal != "link") return inesperado(std::string("Canal de cobro inválido"));

  // Stays empty for "qr" and "link", whatever was typed.
  std::string celular;
  if (canal == "pn") {
    const std::string_view tecleado = config::recortar_unicode(telefono);
    // A typed phone wins for any business. Without one, demo mode refuses before the registered
    // phone is considered, so the order of these branches keeps stored demo numbers from being
    // notified.
    if (!tecleado.empty()) {
      auto valido = cobros::validar_celular(config::normalizar_telefono(tecleado));
      if (!valido) return inesperado(std::move(valido).error());
      celular = std::move(valido).valor();
    } else if (org.modo_demo != 0) {
      return inesperado(std::string(
          "En modo demo escribe un celular de prueba: nunca se notifica a números guardados en datos demo."));
    } else if (!cargo.telefono.empty()) {
      celular = cargo.telefono;
    } else {
      return inesperado((cargo.tutor.empty() ? cargo.cliente : cargo.tutor) + " no tiene celular registrado");
    }
  }

  if (cargo.cobro_id) {
    // A failed or missing look-up only means there is nothing to reuse.
    auto previo = cobros::cargar_cobro(estado, *cargo.cobro_id);
    // Two layers are tested: whether the look-up worked, and whether it found a charge.
    if (previo && previo->has_value()) {
      const cobros::Cobro& c = **previo;
      // The linked charge is reused only while it still asks for the same thing. After a late fee
      // raises the total from 450000 to 495000 the amounts differ, so a new charge is made. The
      // phone matters only for "pn".
      if (c.estado == "pendiente" && c.canal == canal && c.monto_c == total &&
          (canal != "pn" || c.telefono == celular))
        return CargoCobrado{c, cargo.cliente, cargo.tutor, true};
    }
  }

  cobros::NuevoCobro nuevo;
  nuevo.org_id = org.id;
  nuevo.canal = std::string(canal);
  nuevo.monto_c = total;
  nuevo.concepto = concepto_del_cobro(cargo.cliente, cargo.concepto);
  nuevo.telefono = celular;
  nuevo.cliente_id = cargo.cliente_id;
  // The type and id of the origin lead al_pagar back to this receivable. It does not use the link,
  // so a replaced charge that gets paid later still settles the right row.
  nuevo.origen_tipo = "cargo";
  nuevo.origen_id = id;
  nuevo.expira_seg = 0;
  nuevo.clave_limite = std::string(nonce);
  auto creado = cobros::crear_cobro(estado, nuevo);
  if (!creado) return inesperado(error_cobro(creado.error()));

  try {
    auto conexion = estado.db->escribir();
    // Replaces any earlier link, so the next request compares against the newest charge.
    SQLite::Statement q(*conexion, "UPDATE cargos SET cobro_id = ? WHERE id = ? AND org_id = ?");
    q.bind(1, creado->id);
    q.bind(2, id);
    q.bind(3, org.id);
    q.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    // The charge already exists at this point, so the logged cause names both ids; the user
    // receives the generic message.
    return inesperado(error_interno("ligar el cobro " + creado->id + " al cargo " + std::to_string(id) + ": " +
                                    e.what()));
  }
  return CargoCobrado{std::move(creado).valor(), cargo.cliente, cargo.tutor, false};
}

Resultado<LoteMasivo, std::string> cobrar_masivo(const EstadoApp& estado, std::string_view nonce,
                                                  const filas::Org& org, const cuerpos::Masivo& lote) {
  const bool demo = org.modo_demo != 0;
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> vistos;
  // The second part of insert's result is true only for a new id, so the first appearance is kept
  // and the order of selection survives. For 7, 3, 7 the batch is 7, 3.
  for (auto id : lote.ids)
    if (vistos.insert(id).second) ids.push_back(id);
  if (ids.empty()) return inesperado(std::string("Selecciona al menos un cargo pendiente"));

  std::string celular;
  if (demo) {
    // In demo mode the phone is settled before the loop, so a missing one refuses the whole batch
    // instead of failing item by item.
    auto normal = config::normalizar_telefono(lote.telefono);
    if (!normal)
      return inesperado(std::string(
          "Modo demo: escribe un celular de prueba de 10 dígitos. Todas las notificaciones del lote llegarán ahí "
          "(los datos demo no tienen celulares reales)."));
    celular = std::move(*normal);
  }
  // Both limits are checked before the first charge, so a batch that is too large sends nothing at
  // all.
  if (demo && ids.size() > kMaxLoteDemo)
    return inesperado("En modo demo el lote es de máximo " + std::to_string(kMaxLoteDemo) +
                      " notificaciones. Selecciona menos cargos.");
  if (!demo && ids.size() > kMaxLote)
    return inesperado("Máximo " + std::to_string(kMaxLote) + " notificaciones por lote.");

  LoteMasivo r;
  for (auto id : ids) {
    // Outside demo mode `celular` is empty, which makes cobrar_cargo use each client's registered
    // phone. Each call takes and releases the turn of its own receivable.
    auto item = cobrar_cargo(estado, nonce, org, id, "pn", celular);
    if (item) ++r.enviados;
    // Failures are stored with their id as well, so the reply can show the outcome of each
    // receivable.
    r.resultados.push_back({id, std::move(item)});
  }
  if (r.enviados > 0) {
    // The log keeps only the last four digits of the test phone; the subtraction needs a number of
    // at least four characters.
    const std::string destino =
        demo ? "al celular de prueba ****" + celular.substr(celular.size() - 4) : "al celular de cada destinatario";
    state::registrar_bitacora(estado, org.id, "cobro",
                              "📲 Cobro masivo: " + std::to_string(r.enviados) + " notificación(es) CoDi enviadas " +
                                  destino);
  }
  return r;
}

}  // namespace modulos::cargos
