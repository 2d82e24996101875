/*
 * Serves a business's outgoing payments by month: the page, manual entry, payroll by fortnight,
 * the dispersion file, CLABE capture and marking as paid. A row starts as 'programado' and becomes
 * 'pagado' once a tracking key is recorded; after that neither its CLABE nor its reference can be
 * changed here. Handlers validate first, write in one transaction that must reach confirmar(), and
 * then redirect to the month page, whose "hecho" parameter picks the notice to show. Amounts are
 * whole centavos, and dates are "AAAA-MM-DD" text whose first seven characters select the month.
 */
#include "modulos/egresos/egresos.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "filas.hpp"
#include "modulos/egresos/cuerpos.hpp"
#include "modulos/fechas.hpp"
#include "modulos/mod.hpp"
#include "plataforma/base/utf8.hpp"
#include "rutas.hpp"
#include "web.hpp"

namespace modulos::egresos {
namespace {

using Json = nlohmann::ordered_json;
using web::ErrorWeb;

// ---- demo rows ----

void egreso(SQLite::Database& base, std::string_view org_id, const char* tipo, const char* beneficiario,
            const char* concepto, std::int64_t monto_c, const std::string& fecha) {
  // Columns left out here, such as clabe, estado and personal_id, take the defaults of the table.
  SQLite::Statement s(base,
                      "INSERT INTO egresos (org_id, tipo, beneficiario, concepto, monto_c, fecha) "
                      "VALUES (?, ?, ?, ?, ?, ?)");
  s.bind(1, std::string(org_id));
  s.bind(2, tipo);
  s.bind(3, beneficiario);
  s.bind(4, concepto);
  s.bind(5, monto_c);
  s.bind(6, fecha);
  s.exec();
}

// All the rows are dated today, so they show on the page of the current month. Amounts are in
// centavos: 1845000 is 18,450.00 pesos.
void sembrar_demo(SQLite::Database& base, const demo::Dias& d) {
  const auto hospital = demo::id_hospital;
  egreso(base, hospital, "servicio_externo", "Laboratorio Clínico Biomédica (demo)",
         "Estudios de laboratorio de la semana", 1845000, d.hoy);
  egreso(base, hospital, "servicio_externo", "Centro de Imagen Diagnóstica del Valle (demo)",
         "Tomografías subrogadas", 2260000, d.hoy);
  egreso(base, hospital, "transferencia", "Fondo de reserva", "Transferencia a cuenta de reserva", 5000000, d.hoy);
  egreso(base, hospital, "proveedor", "Suministros Médicos Alfa (demo)", "Material de curación", 932000, d.hoy);
  egreso(base, demo::id_restaurante, "proveedor", "Carnes Selectas El Rancho (demo)", "Compra semanal de carne",
         1250000, d.hoy);
}

// ---- helpers ----

http::Respuesta error(ErrorWeb e) { return web::respuesta_error(std::move(e)); }

std::string recortar(std::string_view s) { return std::string(config::recortar_unicode(s)); }

// The month a request names when it is a real "AAAA-MM", else the current one.
std::string mes_o_actual(const std::string& mes) {
  // An unusable month is replaced without an error, which suits the read-only pages; nomina()
  // refuses one instead, because it would write rows under it. From "2025-03-14" the first seven
  // characters give "2025-03".
  return modulos::periodo_valido(mes) ? mes : config::hoy().substr(0, 7);
}

// Only the id and the month are encoded. `hecho` and `resto` go into the address as they are, so
// callers must pass fixed words or digits, and `resto` has to bring its own leading "&".
http::Respuesta a_pagina(const filas::Org& org, std::string_view mes, std::string_view hecho,
                         std::string_view resto = {}) {
  return http::Respuesta::redirigir("/o/" + auth::codificar_componente(org.id) + "/egresos?mes=" +
                                    auth::codificar_componente(mes) + "&hecho=" + std::string(hecho) +
                                    std::string(resto));
}

// Reads by position, so the query must select exactly kColumnas in that order. A NULL in the last
// column leaves personal_id empty, which marks a payment not tied to anyone in the personal table.
Egreso leer_egreso(const SQLite::Statement& q) {
  Egreso e;
  e.id = q.getColumn(0).getInt64();
  e.tipo = q.getColumn(1).getString();
  e.beneficiario = q.getColumn(2).getString();
  e.clabe = q.getColumn(3).getString();
  e.concepto = q.getColumn(4).getString();
  e.monto_c = q.getColumn(5).getInt64();
  e.fecha = q.getColumn(6).getString();
  e.estado = q.getColumn(7).getString();
  e.referencia = q.getColumn(8).getString();
  if (!q.getColumn(9).isNull()) e.personal_id = q.getColumn(9).getInt64();
  return e;
}

// The order is a contract with leer_egreso(): a column added or moved here has to be added or
// moved there too.
constexpr const char* kColumnas =
    "id, tipo, beneficiario, clabe, concepto, monto_c, fecha, estado, referencia, personal_id";

// ---- the month page ----

struct TipoFijo {
  std::string_view tipo, icono;
};
// The order here is the order of the groups on the page. A row whose type is missing from this
// table would still count in the month's totals but appear in no group.
constexpr TipoFijo kTipos[] = {
    {"nomina", "💼"}, {"servicio_externo", "✚"}, {"transferencia", "⇄"}, {"proveedor", "▣"}};

// The bank name and the CLABE check are worked out from the stored digits at each rendering, so
// they follow a corrected CLABE without any stored copy to update.
Json fila_valor(const Egreso& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["tipo"] = e.tipo;
  j["beneficiario"] = e.beneficiario;
  j["clabe"] = e.clabe;
  j["concepto"] = e.concepto;
  j["monto_c"] = e.monto_c;
  j["fecha"] = e.fecha;
  j["estado"] = e.estado;
  j["referencia"] = e.referencia;
  j["personal_id"] = e.personal_id ? Json(*e.personal_id) : Json(nullptr);
  j["banco"] = nombre_banco(e.clabe);
  j["clabe_ok"] = clabe_valida(e.clabe);
  return j;
}

// Turns the outcome word of a redirect into fixed text. An unknown word gives an empty notice, and
// nothing from the query is echoed except the count, after it has been parsed as a number.
std::string aviso_de(const cuerpos::Filtro& f) {
  if (f.hecho == "nuevo") return "Egreso programado.";
  if (f.hecho == "clabe") return "CLABE guardada.";
  if (f.hecho == "pagado") return "Pago registrado con su clave de rastreo SPEI: queda conciliado.";
  if (f.hecho == "nomina") {
    // A missing or unreadable count is taken as 0 and so gives the "already programmed" text, the
    // same as a payroll run that inserted nobody.
    const auto n = config::entero_decimal(f.n).value_or(0);
    if (n <= 0) return "Esa quincena ya estaba programada; no se duplicó a nadie.";
    return "Nómina programada para " + std::to_string(n) +
           " persona(s). Descarga el layout y súbelo a tu banca empresarial.";
  }
  return "";
}

// The fortnight the payroll form offers first: 2 from the 16th of the current month on, otherwise
// 1. For "2025-03-16" the text from position 8 is "16", giving 2; "2025-03-15" gives 1. The length
// test keeps substr(8) from throwing or returning nothing.
std::int64_t quincena_de(std::string_view hoy, bool es_actual) {
  if (!es_actual || hoy.size() < 9) return 1;
  std::uint64_t dia = 0;
  for (char c : hoy.substr(8)) {
    // The bound is tested before each multiplication, so a long run of digits ends the loop well
    // before the number could overflow.
    if (c < '0' || c > '9' || dia > 100) return 1;
    dia = dia * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return dia >= 16 ? 2 : 1;
}

// Uses the title that this kind of business gives the module, and a general one when its list has
// no such entry.
std::string_view titulo_de(const filas::Org& org) {
  for (const auto& m : modulos::giro(org.giro).modulos)
    if (m.id == "egresos") return m.titulo;
  return "Egresos";
}

// All queries run inside the try block, so the connection goes out of scope before the page is
// grouped and rendered. Any database failure there becomes one internal error, never a half-filled
// page.
http::Respuesta pagina(const acceso::Contexto& ctx, const cuerpos::Filtro& filtro) {
  const auto& org = *ctx.org;
  const std::string hoy = config::hoy();
  const std::string actual = hoy.substr(0, 7);
  const std::string mes = mes_o_actual(filtro.mes);
  const bool es_actual = mes == actual;
  const bool hospital = org.giro == "hospital";

  std::vector<Egreso> filas;
  Json k = Json::object();
  std::int64_t ingresos = 0, n_ingresos = 0, n_personal = 0;
  Json beneficiarios = Json::array();
  try {
    auto base = ctx.estado.db->tomar();
    // The beneficiary and the id break ties between payments of one day, which keeps the list in
    // the same order from one load to the next.
    SQLite::Statement q(*base, std::string("SELECT ") + kColumnas +
                                   " FROM egresos WHERE org_id = ? AND substr(fecha, 1, 7) = ? "
                                   "ORDER BY fecha, beneficiario, id");
    q.bind(1, org.id);
    q.bind(2, mes);
    while (q.executeStep()) filas.push_back(leer_egreso(q));

    // A CASE without ELSE yields NULL, which SUM and COUNT skip, so one pass gives every subtotal.
    // COALESCE is needed because SUM over no rows is NULL rather than 0. The last count tests only
    // the length of the CLABE, not its check digit.
    SQLite::Statement t(*base,
                        "SELECT COALESCE(SUM(monto_c), 0), "
                        "COALESCE(SUM(CASE WHEN tipo = 'nomina' THEN monto_c END), 0), "
                        "COALESCE(SUM(CASE WHEN tipo = 'servicio_externo' THEN monto_c END), 0), "
                        "COALESCE(SUM(CASE WHEN estado = 'pagado' THEN monto_c END), 0), "
                        "COALESCE(SUM(CASE WHEN estado = 'programado' THEN monto_c END), 0), "
                        "COUNT(CASE WHEN estado = 'programado' THEN 1 END), "
                        "COUNT(CASE WHEN estado = 'programado' AND length(clabe) <> 18 THEN 1 END) "
                        "FROM egresos WHERE org_id = ? AND substr(fecha, 1, 7) = ?");
    t.bind(1, org.id);
    t.bind(2, mes);
    // An aggregate without GROUP BY gives exactly one row even for an empty month, so the result
    // of the step needs no test.
    t.executeStep();
    const char* claves[] = {"total", "nomina", "externos", "pagado", "programado", "n_programados", "sin_clabe"};
    // Names and columns are matched by position: a new subtotal needs its key at the same place in
    // `claves` and a higher loop limit.
    for (int i = 0; i < 7; ++i) k[claves[i]] = t.getColumn(i).getInt64();

    // Income counts in the month the money was received, whatever the month in which the charge
    // was created.
    SQLite::Statement c(*base,
                        "SELECT COALESCE(SUM(monto_c), 0), COUNT(*) FROM cobros "
                        "WHERE org_id = ? AND estado = 'pagado' AND substr(pagado_en, 1, 7) = ?");
    c.bind(1, org.id);
    c.bind(2, mes);
    c.executeStep();
    ingresos = c.getColumn(0).getInt64();
    n_ingresos = c.getColumn(1).getInt64();

    // The same conditions as the payroll insert in nomina(), so this is the number of people a run
    // for a new fortnight would cover. Keep both in step.
    SQLite::Statement p(*base, "SELECT COUNT(*) FROM personal WHERE org_id = ? AND activo = 1 AND salario_c > 0");
    p.bind(1, org.id);
    p.executeStep();
    n_personal = p.getColumn(0).getInt64();

    // Names from all months, not just the one shown, up to 40 in alphabetical order. Payroll is
    // left out because its names come from the personal table.
    SQLite::Statement b(*base,
                        "SELECT DISTINCT beneficiario FROM egresos WHERE org_id = ? AND tipo <> 'nomina' "
                        "ORDER BY beneficiario LIMIT 40");
    b.bind(1, org.id);
    while (b.executeStep()) beneficiarios.push_back(b.getColumn(0).getString());
  } catch (const std::exception& e) {
    return error(ErrorWeb::interno(std::string("egresos del mes: ") + e.what()));
  }

  Json grupos = Json::array();
  // Each type takes its rows from the sorted list in one scan, so the date order holds within a
  // group. Types without payments this month get no group.
  for (const auto& [tipo, icono] : kTipos) {
    Json filas_grupo = Json::array();
    std::int64_t total = 0, programado = 0;
    for (const auto& f : filas) {
      if (f.tipo != tipo) continue;
      filas_grupo.push_back(fila_valor(f));
      total += f.monto_c;
      if (f.estado == "programado") programado += f.monto_c;
    }
    if (filas_grupo.empty()) continue;
    Json g = Json::object();
    g["tipo"] = tipo;
    g["titulo"] = nombre_tipo(org.giro, tipo);
    g["icono"] = icono;
    g["total_c"] = total;
    g["programado_c"] = programado;
    g["filas"] = std::move(filas_grupo);
    grupos.push_back(std::move(g));
  }

  // Has to be read before `k` is moved into the page values below.
  const std::int64_t pagado = k["pagado"].get<std::int64_t>();
  // The larger of the two amounts is the full bar. With 200000 received and 50000 paid the bars
  // are 100 and 25. The minimum of 1 avoids a division by zero in a month without movements, when
  // both bars are 0.
  std::int64_t base_barras = std::max(ingresos, pagado);
  if (base_barras < 1) base_barras = 1;

  Json v = Json::object();
  v["titulo"] = titulo_de(org);
  v["mes"] = mes;
  v["hoy"] = hoy;
  v["nombre_mes"] = modulos::periodo_texto(mes);
  v["es_actual"] = es_actual;
  v["grupos"] = std::move(grupos);
  v["k"] = std::move(k);
  v["ingresos"] = ingresos;
  v["n_ingresos"] = n_ingresos;
  // Only payments already made lower the flow; programmed ones are still to leave the account. It
  // is negative when more was paid than received.
  v["flujo"] = ingresos - pagado;
  v["barra_ing"] = ingresos * 100 / base_barras;
  v["barra_egr"] = pagado * 100 / base_barras;
  v["n_personal"] = n_personal;
  v["beneficiarios"] = std::move(beneficiarios);
  v["quincena"] = quincena_de(hoy, es_actual);
  v["aviso"] = aviso_de(filtro);
  v["externos_ayuda"] = hospital ? "Laboratorio, imagenología subrogada, ambulancias" : "Servicios contratados a terceros";
  // When another month is being viewed the form starts on its first day, so a new payment falls in
  // that month unless the user changes the date.
  v["fecha_defecto"] = es_actual ? hoy : mes + "-01";
  auto r = web::render(ctx.estado, ctx.sol, *ctx.sesion, web::Pagina{"egresos", &org}, "egresos.html", v);
  if (!r) return error(std::move(r).error());
  return std::move(r).valor();
}

// ---- entry of one payment ----

http::Respuesta nuevo(const acceso::Contexto& ctx, const cuerpos::EgresoForm& f) {
  // Every check comes before the write connection is taken, so a refused form touches no data. The
  // first failing field decides the message.
  const auto& org = *ctx.org;
  const std::string tipo = recortar(f.tipo);
  // The types are compared exactly, and they must stay the same four as in kTipos. A payroll
  // payment entered here has no personal_id, so nomina() does not take it for anyone's fortnight.
  if (tipo != "nomina" && tipo != "servicio_externo" && tipo != "transferencia" && tipo != "proveedor")
    return error(ErrorWeb::solicitud("Elige el tipo de egreso"));
  const std::string beneficiario = recortar(f.beneficiario);
  if (beneficiario.empty() || utf8::caracteres(beneficiario) > 80)
    return error(ErrorWeb::solicitud("Escribe el beneficiario (máximo 80 caracteres)"));
  const std::string concepto = recortar(f.concepto);
  if (concepto.empty() || utf8::caracteres(concepto) > 120)
    return error(ErrorWeb::solicitud("Escribe el concepto (máximo 120 caracteres)"));
  auto monto = config::centavos(f.monto);
  // Accepts from 1 centavo to 10,000,000,000 centavos, which is 100,000,000.00 pesos. A value
  // outside the range is cleared so that it gets the same answer as an unreadable one.
  if (monto && (*monto < 1 || *monto > 10'000'000'000)) monto.reset();
  auto monto_c = rutas::error_monto(monto);
  if (!monto_c) return error(std::move(monto_c).error());
  // The CLABE is optional at entry and can be added later through clabe(), but one that is given
  // must pass the check.
  const std::string clabe = solo_digitos(f.clabe);
  if (!clabe.empty() && !clabe_valida(clabe))
    return error(ErrorWeb::solicitud("La CLABE no es válida: deben ser 18 dígitos con dígito verificador correcto"));
  std::string fecha = recortar(f.fecha);
  if (fecha.empty()) fecha = config::hoy();
  if (!modulos::fecha_valida(fecha)) return error(ErrorWeb::solicitud("La fecha no es válida"));

  try {
    auto base = ctx.estado.db->escribir();
    // The state is not listed, so the table's default applies, and personal_id stays unset.
    SQLite::Statement q(*base,
                        "INSERT INTO egresos (org_id, tipo, beneficiario, clabe, concepto, monto_c, fecha, creado) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, org.id);
    q.bind(2, tipo);
    q.bind(3, beneficiario);
    q.bind(4, clabe);
    q.bind(5, concepto);
    q.bind(6, *monto_c);
    q.bind(7, fecha);
    q.bind(8, config::ahora());
    q.exec();
    base.confirmar();
  } catch (const std::exception& e) {
    return error(ErrorWeb::interno(std::string("egreso nuevo: ") + e.what()));
  }
  // Logged only after the commit, and outside the try block, where the write connection has
  // already gone out of scope.
  state::registrar_bitacora(ctx.estado, org.id, "egreso",
                            "🗓 Egreso programado: " + beneficiario + " · " + config::pesos(*monto_c) + " (" +
                                std::string(nombre_tipo(org.giro, tipo)) + ")");
  // Goes to the month of the payment, which may not be the one the user was viewing: "2025-07-03"
  // opens "2025-07".
  return a_pagina(org, fecha.substr(0, 7), "nuevo");
}

// ---- payroll by fortnight ----

// A whole number from 0 to 255 with an optional "+" and any number of
// leading zeros ("0002" is 2); anything else is 1.
unsigned leer_quincena(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return 1;
  unsigned n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 1;
    n = n * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps `n` small, so no length of input can overflow it: "256"
    // reaches 256 and gives 1. A "0" or "3" is returned as it is, and nomina() then refuses it.
    if (n > 255) return 1;
  }
  return n;
}

// Programs one payment for each active person with a salary. The pay date follows from month and
// fortnight and also serves as the duplicate key, so repeating a request adds only people who
// still lack a payroll row on that date, such as someone added since.
http::Respuesta nomina(const acceso::Contexto& ctx, const cuerpos::NominaForm& f) {
  const auto& org = *ctx.org;
  std::string mes = recortar(f.mes);
  if (mes.empty()) mes = config::hoy().substr(0, 7);
  const unsigned quincena = leer_quincena(recortar(f.quincena));
  // Must pass before the dates below are built from the month.
  if (!modulos::periodo_valido(mes)) return error(ErrorWeb::solicitud("El mes debe tener el formato AAAA-MM"));
  std::string fecha;
  if (quincena == 1) {
    fecha = mes + "-15";
  } else if (quincena == 2) {
    // The second fortnight is paid on the last day of the month, which varies: "2024-02" gives the
    // 29th.
    auto fin = ultimo_dia(mes);
    if (!fin) return error(ErrorWeb::solicitud("Mes inválido"));
    fecha = *fin;
  } else {
    return error(ErrorWeb::solicitud("La quincena debe ser 1 o 2"));
  }
  const std::string texto_mes = modulos::periodo_texto(mes);
  const std::string concepto = "Nómina " + std::to_string(quincena) + ".ª quincena de " + texto_mes;

  std::int64_t n = 0, total = 0;
  try {
    auto base = ctx.estado.db->escribir();
    // One statement: the duplicate test and the insert cannot be split by
    // another request for the same fortnight.
    SQLite::Statement q(*base,
                        "INSERT INTO egresos (org_id, tipo, beneficiario, clabe, concepto, monto_c, fecha, "
                        "personal_id, creado) "
                        "SELECT p.org_id, 'nomina', p.nombre, p.clabe, ?3, p.salario_c / 2, ?2, p.id, ?4 "
                        "FROM personal p WHERE p.org_id = ?1 AND p.activo = 1 AND p.salario_c > 0 "
                        "AND NOT EXISTS (SELECT 1 FROM egresos e WHERE e.org_id = p.org_id AND "
                        "e.personal_id = p.id AND e.fecha = ?2 AND e.tipo = 'nomina') "
                        "ORDER BY p.id");
    // The parameters are numbered, so they are bound by number and not by their place in the text;
    // ?2 is both the date stored and the date tested for duplicates. Each payment is half the
    // salary, so 1850000 gives 925000, and it copies the person's name and CLABE as they are now.
    q.bind(1, org.id);
    q.bind(2, fecha);
    q.bind(3, concepto);
    q.bind(4, config::ahora());
    // For an insert, exec() returns the number of rows added, here the people newly programmed.
    n = q.exec();
    SQLite::Statement t(*base,
                        "SELECT COALESCE(SUM(monto_c), 0) FROM egresos WHERE org_id = ? AND tipo = 'nomina' "
                        "AND fecha = ?");
    t.bind(1, org.id);
    t.bind(2, fecha);
    t.executeStep();
    total = t.getColumn(0).getInt64();
    // The statement is still open after its single row, so the read is ended before the commit.
    t.reset();
    base.confirmar();
  } catch (const std::exception& e) {
    return error(ErrorWeb::interno(std::string("nómina: ") + e.what()));
  }
  // A repeated run that added nobody leaves no log entry; the redirect still carries n=0, which
  // makes the page say the fortnight was already programmed.
  if (n > 0) {
    state::registrar_bitacora(ctx.estado, org.id, "egreso",
                              "💼 Nómina de la " + std::to_string(quincena) + ".ª quincena de " + texto_mes +
                                  " programada: " + std::to_string(n) + " persona(s) · " + config::pesos(total) +
                                  " (pago " + fecha.substr(8) + ")");
  }
  return a_pagina(org, mes, "nomina", "&n=" + std::to_string(n));
}

// ---- dispersion file ----

http::Respuesta layout_csv(const acceso::Contexto& ctx, const cuerpos::Filtro& filtro) {
  // Exports just the payments still to be made, so one marked as paid drops out of the next
  // download.
  const auto& org = *ctx.org;
  const std::string mes = mes_o_actual(filtro.mes);
  std::vector<Egreso> filas;
  try {
    auto base = ctx.estado.db->tomar();
    // The CASE repeats the order of kTipos, so the file lists the types as the page does; change
    // both together.
    SQLite::Statement q(*base, std::string("SELECT ") + kColumnas +
                                   " FROM egresos WHERE org_id = ? AND estado = 'programado' "
                                   "AND substr(fecha, 1, 7) = ? ORDER BY CASE tipo WHEN 'nomina' THEN 0 "
                                   "WHEN 'servicio_externo' THEN 1 WHEN 'transferencia' THEN 2 ELSE 3 END, "
                                   "fecha, beneficiario, id");
    q.bind(1, org.id);
    q.bind(2, mes);
    while (q.executeStep()) filas.push_back(leer_egreso(q));
  } catch (const std::exception& e) {
    return error(ErrorWeb::interno(std::string("layout de dispersión: ") + e.what()));
  }
  auto r = http::Respuesta::texto(200, layout_texto(filas));
  r.poner_encabezado("content-type", "text/csv; charset=utf-8");
  // The slug is letters, digits and dashes; a stray quote would end the name early.
  std::string nombre = "dispersion-" + org.id + "-" + mes + ".csv";
  // The month needs no such care, since it is either a validated "AAAA-MM" or taken from today's
  // date.
  std::erase(nombre, '"');
  r.poner_encabezado("content-disposition", "attachment; filename=\"" + nombre + "\"");
  // The content changes as payments are added or marked as paid, and a cached copy could list some
  // that have since been paid.
  r.poner_encabezado("cache-control", "no-store");
  return r;
}

// ---- paid marking and CLABE ----

http::Respuesta pagado(const acceso::Contexto& ctx, std::int64_t id, const cuerpos::PagadoForm& f) {
  const auto& org = *ctx.org;
  // Upper case comes before the check, so "abc123" is accepted and stored as "ABC123". Accented
  // letters fail the check, so in an accepted key each byte is one character and size() is its
  // true length.
  const std::string referencia = config::mayusculas_unicode(config::recortar_unicode(f.referencia));
  bool bien = !referencia.empty() && referencia.size() <= 30;
  for (char c : referencia) bien = bien && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!bien) return error(ErrorWeb::solicitud("Escribe la clave de rastreo SPEI (letras y números, máximo 30)"));

  Egreso e;
  try {
    // The row is read inside the write's transaction, and its statement
    // ended before the update: a read left open on an older snapshot makes
    // the write fail at once instead of waiting its turn.
    auto base = ctx.estado.db->escribir();
    SQLite::Statement q(*base, std::string("SELECT ") + kColumnas + " FROM egresos WHERE id = ? AND org_id = ?");
    q.bind(1, id);
    q.bind(2, org.id);
    // A payment of another business gets the same answer as one that does not exist. This return,
    // like the one after the update, leaves before confirmar().
    if (!q.executeStep()) return error(ErrorWeb::no_encontrado());
    e = leer_egreso(q);
    q.reset();
    SQLite::Statement u(*base,
                        "UPDATE egresos SET estado = 'pagado', referencia = ? "
                        "WHERE id = ? AND org_id = ? AND estado = 'programado'");
    u.bind(1, referencia);
    u.bind(2, id);
    u.bind(3, org.id);
    // The state condition in the update decides the matter: when a form is sent twice, the second
    // finds no programmed row, changes nothing and keeps the first reference.
    if (u.exec() == 0) return error(ErrorWeb::solicitud("Este egreso ya estaba marcado como pagado"));
    base.confirmar();
  } catch (const std::exception& ex) {
    return error(ErrorWeb::interno(std::string("egreso pagado: ") + ex.what()));
  }
  state::registrar_bitacora(ctx.estado, org.id, "egreso",
                            "🏦 Pago SPEI registrado: " + e.beneficiario + " · " + config::pesos(e.monto_c) +
                                " · rastreo " + referencia);
  return a_pagina(org, e.fecha.substr(0, 7), "pagado");
}

// Sets the CLABE of a programmed payment and, for payroll, carries it to the person and their
// other pending payments. Unlike in nuevo(), an empty CLABE is refused here.
http::Respuesta clabe(const acceso::Contexto& ctx, std::int64_t id, const cuerpos::ClabeEgresoForm& f) {
  const auto& org = *ctx.org;
  const std::string digitos = solo_digitos(f.clabe);
  if (!clabe_valida(digitos))
    return error(ErrorWeb::solicitud("La CLABE no es válida: deben ser 18 dígitos con dígito verificador correcto"));
  std::string fecha;
  try {
    auto base = ctx.estado.db->escribir();
    // One transaction: the payment, the person and their other payments
    // change together or not at all.
    SQLite::Statement q(*base,
                        "SELECT personal_id, fecha FROM egresos WHERE id = ? AND org_id = ? AND estado = 'programado'");
    q.bind(1, id);
    q.bind(2, org.id);
    // A payment already marked as paid also ends here, because the query asks for programmed ones
    // only.
    if (!q.executeStep()) return error(ErrorWeb::no_encontrado());
    std::optional<std::int64_t> persona;
    if (!q.getColumn(0).isNull()) persona = q.getColumn(0).getInt64();
    fecha = q.getColumn(1).getString();
    q.reset();
    // The state is repeated so that a paid payment's CLABE never changes.
    SQLite::Statement u(*base,
                        "UPDATE egresos SET clabe = ? WHERE id = ? AND org_id = ? AND estado = 'programado'");
    u.bind(1, digitos);
    u.bind(2, id);
    u.bind(3, org.id);
    if (u.exec() == 0) return error(ErrorWeb::no_encontrado());
    // Only payroll rows from nomina() carry a person. Saving the CLABE on the person lets later
    // payrolls copy it.
    if (persona) {
      SQLite::Statement p(*base, "UPDATE personal SET clabe = ? WHERE id = ? AND org_id = ?");
      p.bind(1, digitos);
      p.bind(2, *persona);
      p.bind(3, org.id);
      p.exec();
      // Fills only pending payments whose CLABE is empty; one that already has a CLABE keeps it,
      // even if it differs from the new one.
      SQLite::Statement o(*base,
                          "UPDATE egresos SET clabe = ? WHERE org_id = ? AND personal_id = ? "
                          "AND estado = 'programado' AND clabe = ''");
      o.bind(1, digitos);
      o.bind(2, org.id);
      o.bind(3, *persona);
      o.exec();
    }
    base.confirmar();
  } catch (const std::exception& e) {
    return error(ErrorWeb::interno(std::string("CLABE de egreso: ") + e.what()));
  }
  return a_pagina(org, fecha.substr(0, 7), "clabe");
}

// ---- routes ----

// A route on one payment ({id:i64}: the router refuses an id that is not a
// whole number): the session, then the form, then the business with the module.
template <class F>
acceso::Ruta sobre_egreso(std::string_view patron,
                          http::Respuesta (*manejador)(const acceso::Contexto&, std::int64_t, const F&)) {
  // The lambda holds its own copy of the handler's pointer, so it can run long after this function
  // returns. Each stage ends the request with its own error, and the handler runs only when all
  // have succeeded.
  acceso::Paso paso = [manejador](acceso::Contexto& ctx) -> http::Respuesta {
    auto id = ctx.sol.parametro_entero("id");
    if (!id) return error(ErrorWeb::no_encontrado());
    auto forma = cuerpos::leer_formulario<F>(ctx.sol);
    if (!forma) return std::move(forma).error();
    // Has to come before the handler, which uses ctx.org without testing it.
    if (auto r = acceso::cargar_negocio(ctx, acceso::Nivel::Negocio, "egresos"); !r) return std::move(r).error();
    return manejador(ctx, *id, *forma);
  };
  return acceso::Ruta{http::Metodo::Post, patron, acceso::Nivel::Negocio, "egresos", std::move(paso), true};
}

// The page and the entry form share one path and differ only by method. The two routes on a single
// payment use sobre_egreso() because their handlers also need the id.
std::vector<acceso::Ruta> rutas() {
  using acceso::con_cuerpo;
  using acceso::Nivel;
  using http::Metodo;
  return {
      con_cuerpo(Metodo::Get, "/o/{org}/egresos", Nivel::Negocio, "egresos", cuerpos::leer_consulta<cuerpos::Filtro>,
                 &pagina),
      con_cuerpo(Metodo::Post, "/o/{org}/egresos", Nivel::Negocio, "egresos",
                 cuerpos::leer_formulario<cuerpos::EgresoForm>, &nuevo),
      con_cuerpo(Metodo::Post, "/o/{org}/egresos/nomina", Nivel::Negocio, "egresos",
                 cuerpos::leer_formulario<cuerpos::NominaForm>, &nomina),
      con_cuerpo(Metodo::Get, "/o/{org}/egresos/layout.csv", Nivel::Negocio, "egresos",
                 cuerpos::leer_consulta<cuerpos::Filtro>, &layout_csv),
      sobre_egreso<cuerpos::PagadoForm>("/o/{org}/egresos/{id:i64}/pagado", &pagado),
      sobre_egreso<cuerpos::ClabeEgresoForm>("/o/{org}/egresos/{id:i64}/clabe", &clabe),
  };
}

}  // namespace

// Built once, at the first call, and kept until the program ends, so callers may hold the
// reference. The language makes this first initialization happen once even with several threads.
// It stores `rutas` as a function, so the route list is made when that is called.
const Descriptor& descriptor() {
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "egresos";
    d.rutas = rutas;
    d.sembrar_demo = sembrar_demo;
    return d;
  }();
  return d;
}

}  // namespace modulos::egresos
