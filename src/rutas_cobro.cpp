// The charge page with its status and manual reconcile, the customer screen,
// the public paid page and the dashboard.
#include "rutas.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "acceso.hpp"
#include "auth.hpp"
#include "cobros.hpp"
#include "comisiones.hpp"
#include "config.hpp"
#include "db.hpp"
#include "estilos.hpp"
#include "filas.hpp"
#include "state.hpp"

namespace rutas {
namespace {

using Json = nlohmann::ordered_json;

// Folds both outcomes into one response, so a page handler can end in a single return whether or
// not its template rendered. The result comes by value and is moved out, which spares a copy of
// the page.
http::Respuesta pagina_o_error(web::ResultadoWeb<http::Respuesta> pagina) {
  if (!pagina) return web::respuesta_error(std::move(pagina).error());
  return std::move(pagina).valor();
}

// The result has two layers that callers must test in order: the outer one fails when the load
// itself failed, and an empty optional inside a success means that no such charge exists. It
// checks no ownership; cobro_del_negocio adds that, while pantalla and pagado call it directly and
// decide for themselves.
web::ResultadoWeb<std::optional<cobros::Cobro>> leer_cobro(const EstadoApp& estado, std::string_view id) {
  auto r = cobros::cargar_cobro(estado, id);
  if (!r) return inesperado(web::ErrorWeb::interno("cobro " + std::string(id) + ": " + r.error()));
  return std::move(r).valor();
}

// A charge of another business answers exactly like a missing one, so ids
// cannot be probed across businesses.
web::ResultadoWeb<cobros::Cobro> cobro_del_negocio(const EstadoApp& estado, std::string_view id,
                                                   std::string_view org_id) {
  auto r = leer_cobro(estado, id);
  if (!r) return inesperado(std::move(r).error());
  // The emptiness test must come first, since the second half dereferences the charge.
  if (!*r || (*r)->org_id != org_id) return inesperado(web::ErrorWeb::no_encontrado());
  return std::move(**r);
}

// The folio of the charge's latest receipt, if any.
web::ResultadoWeb<std::optional<std::string>> folio_de(const EstadoApp& estado, const std::string& cobro_id) {
  try {
    // The connection is declared before the statement, so the statement is destroyed first and
    // never outlives the connection it runs on.
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion, "SELECT folio FROM facturas WHERE cobro_id = ? ORDER BY id DESC LIMIT 1");
    q.bind(1, cobro_id);
    // No row is a success with an empty value, not a failure: a charge without a receipt is
    // normal, and the handlers turn it into a JSON null.
    if (!q.executeStep()) return std::optional<std::string>();
    filas::Lector l(q);
    auto folio = l.texto("folio");
    // The reader keeps its failure instead of throwing it, so ok() has to be asked after the read
    // and before the value is used.
    if (!l.ok()) return inesperado(web::ErrorWeb::interno("folio: " + l.error()));
    return std::optional<std::string>(std::move(folio));
  } catch (const SQLite::Exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("folio: ") + e.what()));
  }
}

// The charge's payments, oldest first, each [transaction_id, monto_c, fuente, pagado_en].
web::ResultadoWeb<Json> pagos_de(const EstadoApp& estado, const std::string& cobro_id) {
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion,
                        "SELECT transaction_id, monto_c, fuente, pagado_en FROM pagos WHERE cobro_id = ? ORDER BY id");
    q.bind(1, cobro_id);
    Json lista = Json::array();
    while (q.executeStep()) {
      filas::Lector l(q);
      Json pago = Json::array({l.texto("transaction_id"), l.entero("monto_c"), l.texto("fuente"),
                               l.texto("pagado_en")});
      // One unreadable row fails the whole list, so the page never shows a partial list of
      // payments as if it were complete.
      if (!l.ok()) return inesperado(web::ErrorWeb::interno("pagos: " + l.error()));
      lista.push_back(std::move(pago));
    }
    return lista;
  } catch (const SQLite::Exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("pagos: ") + e.what()));
  }
}

// The whole message is encoded as one component, link included, so that a "&" or "#" in the
// business name, the concept or the link cannot cut the text parameter short. The address names no
// phone number, so the user picks the recipient in WhatsApp.
std::string enlace_whatsapp(const filas::Org& org, const cobros::Cobro& c) {
  return "https://wa.me/?text=" + auth::codificar_componente("Hola, aquí tu enlace de pago de " + org.nombre + " (" +
                                                             c.concepto + "): " + c.link_url);
}

// Reads by position, so the order here must follow the four subqueries of valores_tablero: today,
// month, pending, receivable. pagos_mes stays 0 because the caller counts it afterwards in another
// query.
KpisCaja leer_kpis(SQLite::Statement& q) {
  KpisCaja k;
  k.cobrado_hoy = q.getColumn(0).getInt64();
  k.cobrado_mes = q.getColumn(1).getInt64();
  k.pendientes = q.getColumn(2).getInt64();
  k.por_cobrar = q.getColumn(3).getInt64();
  return k;
}

// The smallest text above every text that starts with `prefijo`: with it,
// "starts with" becomes a range an index can serve.
std::string tras_prefijo(std::string prefijo) {
  // A last digit "3" becomes "4", and "9" becomes ":", the next ASCII character, which still sorts
  // above every text with the prefix. The guard is needed because back() on an empty string is
  // undefined; an empty prefix stays empty and gives a range that matches nothing.
  if (!prefijo.empty()) prefijo.back() = static_cast<char>(prefijo.back() + 1);
  return prefijo;
}

Json escribir_kpis(const KpisCaja& k) {
  Json v = Json::object();
  v["cobrado_hoy"] = k.cobrado_hoy;
  v["cobrado_mes"] = k.cobrado_mes;
  v["pagos_mes"] = k.pagos_mes;
  v["pendientes"] = k.pendientes;
  v["por_cobrar"] = k.por_cobrar;
  return v;
}

}  // namespace

web::ResultadoWeb<Json> valores_tablero(const EstadoApp& estado, const std::string& org_id, const std::string& hoy) {
  // The first seven characters, "YYYY-MM", serve as the prefix of every timestamp in the month, so
  // `hoy` must come in its full form.
  const std::string mes = hoy.substr(0, 7);
  Json v = Json::object();
  try {
    auto conexion = estado.db->tomar();
    SQLite::Database& base = *conexion;

    // Four scalar subqueries without an outer FROM give exactly one row, and COALESCE turns the
    // sum over no rows into 0. That is why the result of executeStep below needs no test. Each
    // period is half open, from the prefix up to but not including tras_prefijo of it.
    SQLite::Statement kpis(
        base,
        "SELECT "
        "(SELECT COALESCE(SUM(monto_c), 0) FROM cobros "
        "  WHERE org_id = ?1 AND estado = 'pagado' AND pagado_en >= ?2 AND pagado_en < ?3), "
        "(SELECT COALESCE(SUM(monto_c), 0) FROM cobros "
        "  WHERE org_id = ?1 AND estado = 'pagado' AND pagado_en >= ?4 AND pagado_en < ?5), "
        "(SELECT COUNT(*) FROM cobros WHERE org_id = ?1 AND estado = 'pendiente'), "
        "(SELECT COALESCE(SUM(monto_c + recargo_c), 0) FROM cargos WHERE org_id = ?1 AND estado = 'pendiente')");
    kpis.bind(1, org_id);
    kpis.bind(2, hoy);
    kpis.bind(3, tras_prefijo(hoy));
    kpis.bind(4, mes);
    kpis.bind(5, tras_prefijo(mes));
    kpis.executeStep();
    KpisCaja k = leer_kpis(kpis);

    // The month's payments, counted and their charges' amounts summed for
    // the card-fee saving, in one pass over the join.
    SQLite::Statement montos(base,
                             "SELECT c.monto_c FROM pagos p JOIN cobros c ON c.id = p.cobro_id "
                             "WHERE c.org_id = ? AND p.pagado_en >= ? AND p.pagado_en < ?");
    montos.bind(1, org_id);
    montos.bind(2, mes);
    montos.bind(3, tras_prefijo(mes));
    std::vector<std::int64_t> lista;
    while (montos.executeStep()) {
      // Each payment counts, whatever its charge's amount, while only positive amounts enter the
      // saving. A charge with two payments this month gives two rows, so it counts twice here and
      // appears twice in the list.
      ++k.pagos_mes;
      if (const std::int64_t m = montos.getColumn(0).getInt64(); m > 0) lista.push_back(m);
    }
    // Written only now because the loop above has just finished filling pagos_mes.
    v["k"] = escribir_kpis(k);
    v["ahorro_c"] = comisiones::ahorro_tarjeta(lista);

    SQLite::Statement bitacora(base,
                               "SELECT id, ts, tipo, mensaje FROM bitacora WHERE org_id = ? ORDER BY id DESC LIMIT 25");
    bitacora.bind(1, org_id);
    auto lineas = filas::leer_todas<filas::Bitacora>(bitacora);
    if (!lineas) return inesperado(web::ErrorWeb::interno("bitácora: " + lineas.error()));
    v["bitacora"] = filas::escribir_lista(*lineas);

    // Six days back plus today makes seven calendar days. A bare date sorts before any timestamp
    // of that day, so the first day is included whole. Days without a paid charge produce no group
    // and are absent from the list, not zero.
    SQLite::Statement semana(base,
                             "SELECT substr(pagado_en,1,10) AS d, SUM(monto_c) FROM cobros "
                             "WHERE org_id = ? AND estado = 'pagado' AND pagado_en >= date(?, '-6 days') "
                             "GROUP BY d ORDER BY d");
    semana.bind(1, org_id);
    semana.bind(2, hoy);
    Json dias = Json::array();
    while (semana.executeStep()) {
      filas::Lector l(semana);
      // The sum has no alias, so it is read by its position, while the day goes through the reader
      // by its alias.
      Json dia = Json::array({l.texto("d"), semana.getColumn(1).getInt64()});
      if (!l.ok()) return inesperado(web::ErrorWeb::interno("semana: " + l.error()));
      dias.push_back(std::move(dia));
    }
    v["semana"] = std::move(dias);
  } catch (const SQLite::Exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("tablero: ") + e.what()));
  }
  // Computed from a fixed argument, so it is the same for every business and day and needs no
  // query.
  v["pct_tarjeta"] = comisiones::calcular_tarjeta(Decimal(50000, 2)).porcentaje.texto();
  return v;
}

http::Respuesta cobro(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;
  const auto& org = ctx.org;
  // This check must precede the two reads below: pagos_de and folio_de filter by charge id alone
  // and would serve another business's charge just as well.
  auto c = cobro_del_negocio(estado, sol.parametro("id").value_or(""), org->id);
  if (!c) return web::respuesta_error(std::move(c).error());
  auto pagos = pagos_de(estado, c->id);
  if (!pagos) return web::respuesta_error(std::move(pagos).error());
  auto folio = folio_de(estado, c->id);
  if (!folio) return web::respuesta_error(std::move(folio).error());

  Json valores = Json::object();
  valores["c"] = c->escribir();
  valores["pagos"] = std::move(pagos).valor();
  valores["folio"] = *folio ? Json(**folio) : Json(nullptr);
  valores["whatsapp"] = enlace_whatsapp(*org, *c);
  return pagina_o_error(
      web::render(estado, sol, *sesion, web::Pagina{"caja", &*org}, "cobro.html", valores));
}

http::Respuesta cobro_estado(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  auto c = cobro_del_negocio(estado, sol.parametro("id").value_or(""), sol.parametro("org").value_or(""));
  if (!c) return web::respuesta_error(std::move(c).error());
  auto folio = folio_de(estado, c->id);
  if (!folio) return web::respuesta_error(std::move(folio).error());

  nlohmann::json r;  // keys in byte order
  r["estado"] = c->estado;
  // A missing folio or payment time is sent as null, so the reply has the same three keys in every
  // state of the charge.
  r["folio"] = *folio ? nlohmann::json(**folio) : nlohmann::json(nullptr);
  r["pagado_en"] = c->pagado_en ? nlohmann::json(*c->pagado_en) : nlohmann::json(nullptr);
  return http::Respuesta::json(200, r);
}

http::Respuesta cobro_conciliar(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;
  // The charge is checked before the limiter counts, so asking for a missing or foreign one uses
  // up none of the session's allowance.
  auto c = cobro_del_negocio(estado, sol.parametro("id").value_or(""), sol.parametro("org").value_or(""));
  if (!c) return web::respuesta_error(std::move(c).error());
  // Per session, over all charges: each ask may cost a call to Pey.
  if (!state::limitar_frecuencia(estado, "conciliar:" + sesion->nonce, 30, 60))
    return json_error("Espera unos segundos");

  auto nuevos = cobros::conciliar_cobro(estado, *c);
  // From here on failures travel as JSON with status 200, unlike the HTML error page of a missing
  // charge above.
  if (!nuevos) return json_error(nuevos.error().mensaje);
  nlohmann::json r;  // keys in byte order
  r["nuevos"] = *nuevos;
  r["ok"] = true;
  return http::Respuesta::json(200, r);
}

http::Respuesta pantalla(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;
  auto c = leer_cobro(estado, sol.parametro("id").value_or(""));
  if (!c) return web::respuesta_error(std::move(c).error());
  // This route carries no business, so the charge's own is compared with the session's. A session
  // bound to no business passes for any charge; a mismatch answers exactly like a missing charge.
  if (!*c || (sesion->org && *sesion->org != (*c)->org_id)) return web::respuesta_error(web::ErrorWeb::no_encontrado());
  auto org = web::cargar_org(*estado.db, (*c)->org_id);
  if (!org) return web::respuesta_error(std::move(org).error());

  Json valores = Json::object();
  valores["c"] = (*c)->escribir();
  return pagina_o_error(
      web::render(estado, sol, *sesion, web::Pagina{"caja", &org.valor()}, "pantalla.html", valores));
}

http::Respuesta pagado(EstadoApp& estado, const http::Solicitud& sol) {
  auto c = leer_cobro(estado, sol.parametro("id").value_or(""));
  if (!c) return web::respuesta_error(std::move(c).error());
  if (!*c) return web::respuesta_error(web::ErrorWeb::no_encontrado());
  auto org = web::cargar_org(*estado.db, (*c)->org_id);
  if (!org) return web::respuesta_error(std::move(org).error());

  // The page needs no session, so only these four values are handed to the template, never the
  // whole charge as in pantalla.
  Json valores = Json::object();
  valores["concepto"] = (*c)->concepto;
  valores["org"] = org->nombre;
  valores["color"] = org->color;
  valores["estado"] = (*c)->estado;
  return pagina_o_error(web::render_publico(estado, "pagado.html", valores));
}

http::Respuesta tablero(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;
  // Read once, so that the lookup, the queries and the storing agree on the day even when midnight
  // passes in between.
  const std::string hoy = config::hoy();

  auto org = web::cargar_org(*estado.db, sol.parametro("org").value_or(""));
  if (!org) return web::respuesta_error(std::move(org).error());

  // The figures are the business's, the same for every visitor: kept until
  // its next event or the next day. So is the page drawn from them, for
  // every visitor of the same role and theme: only the token is theirs.
  std::shared_ptr<const Json> cifras;
  state::CacheCifras::Hallazgo hallado;
  std::optional<state::Turnos::Turno> calculando;
  // Without a cache every request computes and renders for itself. With one, a miss takes the
  // business's turn and looks again, so simultaneous visitors do not all run the same queries.
  if (estado.cifras) {
    hallado = estado.cifras->buscar(org->id, hoy);
    if (!hallado.cifras) {
      calculando.emplace(estado.cifras->turno_de_calculo(org->id));
      hallado = estado.cifras->buscar(org->id, hoy);  // the one before may have just computed them
    }
    // Only the pointer is moved out; hallado.version stays usable for guardar below.
    cifras = std::move(hallado.cifras);
  }
  if (!cifras) {
    auto valores = valores_tablero(estado, org->id, hoy);
    if (!valores) return web::respuesta_error(std::move(valores).error());
    cifras = std::make_shared<const Json>(std::move(valores).valor());
    // The version comes from the lookup made before the queries ran, so the figures are filed
    // under the state that preceded them and not under a later one.
    if (estado.cifras) estado.cifras->guardar(org->id, hoy, hallado.version, cifras);
  }
  const web::Pagina pagina{"tablero", &org.valor()};
  if (!estado.cifras || !web::compartible(*sesion))
    return pagina_o_error(web::render(estado, sol, *sesion, pagina, "tablero.html", *cifras));

  std::string variante = web::variante(estado, sol, *sesion, pagina);
  auto trozos = estado.cifras->pagina(org->id, cifras, variante);
  // A request that computed the figures still holds the turn and skips this. Any other takes it
  // now and looks again, since the page may have been stored while it waited.
  if (!trozos && !calculando) {
    calculando.emplace(estado.cifras->turno_de_calculo(org->id));
    trozos = estado.cifras->pagina(org->id, cifras, variante);
  }
  if (!trozos) {
    auto dibujada = web::render_compartido(estado, sol, *sesion, pagina, "tablero.html", *cifras);
    if (!dibujada) return web::respuesta_error(std::move(dibujada).error());
    trozos = std::make_shared<const web::Trozos>(std::move(dibujada).valor());
    // The page is filed together with the figures it was drawn from, so a lookup with newer
    // figures does not ask for this drawing.
    estado.cifras->guardar_pagina(org->id, cifras, std::move(variante), trozos);
  }
  // The turn is given up before the session's own copy is assembled, work that others need not
  // wait for.
  calculando.reset();
  return web::pagina_de(*trozos, *sesion);
}

}  // namespace rutas
