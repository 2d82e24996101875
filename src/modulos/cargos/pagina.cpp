// The receivables page: its rows, totals, period choices and notice.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "modulos/cargos/cargos.hpp"
#include "modulos/cargos/filas.hpp"
#include "modulos/fechas.hpp"

namespace modulos::cargos {

namespace {

using Json = nlohmann::ordered_json;

// The row filter of the state chosen in the query; every condition is fixed
// text, the values travel as the row query's parameters.
struct FiltroEstado {
  std::string_view clave;
  // Starts with a space and AND because it is glued straight after "g.periodo = ?3" in the row
  // query. It may use ?1, today's date, which that query binds whichever filter is chosen.
  std::string_view condicion;
};
// These keys are the words the query string may carry, and the matching is exact. "vencido" is not
// a stored state: it means a pending charge whose due date is before today. So the "pendiente"
// filter lists the overdue rows too, while "vencido" lists only those.
constexpr FiltroEstado kFiltros[] = {
    {"vencido", " AND g.estado = 'pendiente' AND g.vence < ?1"},
    {"pendiente", " AND g.estado = 'pendiente'"},
    {"pagado", " AND g.estado = 'pagado'"},
    {"cancelado", " AND g.estado = 'cancelado'"},
};

// Filled by position from the totals query, so the order of these fields must stay the order of
// its SELECT columns. A swap would still compile, as all six share one type.
struct Resumen {
  std::int64_t por_cobrar = 0, cobrado = 0, vencidos = 0, vencido_c = 0, n_pendientes = 0, n_pagados = 0;
};

// Turns the result that a_pagina in rutas.cpp put in the redirect's query into a sentence. The
// received word only selects a branch and is not echoed; an unknown or missing one gives an empty
// notice.
std::string aviso(std::string_view hecho, std::string_view n_texto, const Vocabulario& v, const std::string& periodo) {
  // A count that is absent or does not parse becomes 0, which the branches below read as "nothing
  // was done".
  const std::int64_t n = config::entero_decimal(n_texto).value_or(0);
  const std::string nombre = modulos::periodo_texto(periodo);
  if (hecho == "nuevo") return capitalizar(v.cargo) + " registrada. Cóbrala con CoDi desde su fila.";
  if (hecho == "generar") {
    if (n < 1) return "Todo al día: las " + v.cargos + " de " + nombre + " ya estaban generadas; no se duplicó nada.";
    return "Listo: se generaron " + std::to_string(n) + " " + v.cargos + " de " + nombre +
           ". Ya puedes cobrarlas por CoDi.";
  }
  if (hecho == "recargos") {
    if (n < 1) return "No hay cargos vencidos sin recargo.";
    return "Recargo de 10% aplicado a " + std::to_string(n) +
           " cargo(s) vencido(s). Cada cargo recibe su recargo una sola vez.";
  }
  return {};
}

}  // namespace

// Runs five queries over one connection and gathers everything the template needs. The date comes
// in as text and is compared as text in SQL, so it must be year-month-day with leading zeros. A
// database exception or an unreadable row comes back as an internal error, not as a partial page.
web::ResultadoWeb<Json> valores_pagina(const EstadoApp& estado, const filas::Org& org,
                                       const cuerpos::ConsultaCargos& consulta, const std::string& hoy) {
  const Vocabulario v = vocabulario_giro(org.giro);
  // The first seven characters are the month: "2025-03-14" gives "2025-03".
  const std::string actual = hoy.substr(0, 7);
  const std::string periodo = modulos::periodo_valido(consulta.periodo) ? consulta.periodo : actual;
  // Both stay empty when the query names no known state. The row query then has no extra condition
  // and lists the period's charges in every state.
  std::string filtro_estado;
  std::string_view condicion;
  for (const auto& f : kFiltros) {
    if (consulta.estado == f.clave) {
      filtro_estado = std::string(f.clave);
      condicion = f.condicion;
    }
  }

  Json filas_pagina = Json::array();
  Resumen k;
  std::int64_t recargables = 0;
  std::vector<std::string> periodos;
  Json clientes = Json::array();
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion,
                        "SELECT g.id, g.cliente_id, cl.nombre AS cliente, cl.tutor, cl.grupo, cl.beca_pct, "
                        "cl.telefono <> '' AS tiene_tel, g.concepto, g.periodo, g.monto_c, g.recargo_c, g.vence, "
                        "g.estado, g.cobro_id, co.canal AS cobro_canal, co.estado AS cobro_estado, "
                        "(g.estado = 'pendiente' AND g.vence < ?1) AS vencido "
                        "FROM cargos g JOIN clientes cl ON cl.id = g.cliente_id "
                        "LEFT JOIN cobros co ON co.id = g.cobro_id "
                        "WHERE g.org_id = ?2 AND g.periodo = ?3" +
                            std::string(condicion) + " ORDER BY cl.grupo, cl.nombre, g.id");
    // Numbered parameters let this single bind serve each place where ?1 appears: the vencido
    // column and, if chosen, the overdue filter.
    q.bind(1, hoy);
    q.bind(2, org.id);
    q.bind(3, periodo);
    while (q.executeStep()) {
      auto fila = filas::FilaCargo::leer(q);
      // One row that cannot be read fails the whole page; skipping it would leave a list that
      // disagrees with the totals without saying so.
      if (!fila) return inesperado(web::ErrorWeb::interno("fila de cargos: " + fila.error()));
      filas_pagina.push_back(fila->escribir());
    }

    // The state filter is left out on purpose of the WHERE clause here: choosing "pagado" narrows
    // the rows but not the totals. A SUM with nothing to add is NULL in SQL, hence COALESCE,
    // whereas COUNT already gives 0.
    SQLite::Statement t(*conexion,
                        "SELECT "
                        "COALESCE(SUM(CASE WHEN estado = 'pendiente' THEN monto_c + recargo_c END), 0), "
                        "COALESCE(SUM(CASE WHEN estado = 'pagado' THEN monto_c + recargo_c END), 0), "
                        "COUNT(CASE WHEN estado = 'pendiente' AND vence < ?1 THEN 1 END), "
                        "COALESCE(SUM(CASE WHEN estado = 'pendiente' AND vence < ?1 THEN monto_c + recargo_c END), 0), "
                        "COUNT(CASE WHEN estado = 'pendiente' THEN 1 END), "
                        "COUNT(CASE WHEN estado = 'pagado' THEN 1 END) "
                        "FROM cargos WHERE org_id = ?2 AND periodo = ?3");
    t.bind(1, hoy);
    t.bind(2, org.id);
    t.bind(3, periodo);
    // An aggregate without GROUP BY yields exactly one row, even over no charges, so the columns
    // can be read without testing the result.
    t.executeStep();
    k = {t.getColumn(0).getInt64(), t.getColumn(1).getInt64(), t.getColumn(2).getInt64(),
         t.getColumn(3).getInt64(), t.getColumn(4).getInt64(), t.getColumn(5).getInt64()};

    // Not limited to the period shown: it counts the business's overdue charges of all months that
    // carry no surcharge yet.
    SQLite::Statement r(*conexion,
                        "SELECT COUNT(*) FROM cargos WHERE org_id = ? AND estado = 'pendiente' AND recargo_c = 0 "
                        "AND monto_c > 0 AND vence < ?");
    r.bind(1, org.id);
    r.bind(2, hoy);
    r.executeStep();
    recargables = r.getColumn(0).getInt64();

    SQLite::Statement p(*conexion, "SELECT DISTINCT periodo FROM cargos WHERE org_id = ? AND periodo <> ''");
    p.bind(1, org.id);
    while (p.executeStep()) periodos.push_back(p.getColumn(0).getString());

    SQLite::Statement c(*conexion, "SELECT id, nombre FROM clientes WHERE org_id = ? ORDER BY nombre");
    c.bind(1, org.id);
    while (c.executeStep()) clientes.push_back(Json::array({c.getColumn(0).getInt64(), c.getColumn(1).getString()}));
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("página de cargos: ") + e.what()));
  }

  // The current month and the shown one must be selectable even when they have no charges, so both
  // are added and any repeats removed below.
  periodos.push_back(actual);
  periodos.push_back(periodo);
  // Newest first, since year-month text sorts like dates. The sort must precede unique, which
  // drops only neighbouring repeats: 2025-03, 2025-03, 2025-01 becomes 2025-03, 2025-01.
  std::sort(periodos.begin(), periodos.end(), std::greater<>());
  periodos.erase(std::unique(periodos.begin(), periodos.end()), periodos.end());
  Json opciones = Json::array();
  for (const auto& p : periodos) opciones.push_back(Json{{"valor", p}, {"nombre", modulos::periodo_texto(p)}});

  // Cancelled charges are in neither sum, so they do not lower the percentage. With 20000
  // collected and 10000 pending, the base is 30000 and the result 66, the fraction being cut off.
  // A base of 0 gives 0 instead of a division by zero.
  const std::int64_t base = k.por_cobrar + k.cobrado;
  // 128 bits: the product may pass 64 bits before the division brings it back.
  const std::int64_t pct = base > 0 ? static_cast<std::int64_t>(static_cast<__int128>(k.cobrado) * 100 / base) : 0;

  Json resumen;
  resumen["por_cobrar"] = k.por_cobrar;
  resumen["cobrado"] = k.cobrado;
  resumen["vencidos"] = k.vencidos;
  resumen["vencido_c"] = k.vencido_c;
  resumen["n_pendientes"] = k.n_pendientes;
  resumen["n_pagados"] = k.n_pagados;

  Json valores;
  // Not "v": that name is the asset version every page's links carry.
  valores["voc"] = v.escribir();
  valores["filas"] = std::move(filas_pagina);
  valores["k"] = std::move(resumen);
  valores["pct"] = pct;
  valores["periodo"] = periodo;
  valores["periodos"] = std::move(opciones);
  // Holds the recognised key or nothing, so an unknown state in the query shows as no filter.
  valores["estado"] = filtro_estado;
  valores["recargables"] = recargables;
  valores["clientes"] = std::move(clientes);
  valores["aviso"] = aviso(consulta.hecho, consulta.n, v, periodo);
  valores["hoy"] = hoy;
  valores["nombre_periodo"] = modulos::periodo_texto(periodo);
  valores["es_actual"] = periodo == actual;
  valores["max_lote_demo"] = kMaxLoteDemo;
  return valores;
}

// Today's date is read once and handed down, so the month, the overdue test and the page agree
// even if midnight passes meanwhile. The context must already hold a business and a session, as
// both are dereferenced.
web::ResultadoWeb<http::Respuesta> armar_pagina(const acceso::Contexto& ctx, const cuerpos::ConsultaCargos& consulta) {
  auto valores = valores_pagina(ctx.estado, *ctx.org, consulta, config::hoy());
  if (!valores) return inesperado(std::move(valores).error());
  return web::render(ctx.estado, ctx.sol, *ctx.sesion, web::Pagina{"cargos", &*ctx.org}, "cargos.html", *valores);
}

}  // namespace modulos::cargos
