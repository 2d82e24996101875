// The table-service routes: the board, the floor-plan fragment, a table's
// order page and the order's JSON, and the posts that change an order.
#include "modulos/mesas/rutas.hpp"

#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "modulos/mesas/comandas.hpp"
#include "modulos/mesas/cuenta.hpp"
#include "modulos/mesas/cuerpos.hpp"
#include "plataforma/jinja/jinja.hpp"

namespace modulos::mesas {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using acceso::Contexto;
using acceso::Nivel;
using http::Metodo;

// The router has already refused a value that is not a 64-bit integer.
std::int64_t id_de(const Contexto& ctx, std::string_view nombre) {
  // The `:i64` in the route patterns is what keeps bad ids out; a route registered without it
  // would turn an unreadable id into 0 here and look up row 0 instead of failing.
  return config::entero_decimal(ctx.parametro(nombre)).value_or(0);
}

// Dereferences the session and the business, so it may only serve handlers whose context carries
// both. A template that fails to render becomes an error response.
http::Respuesta pagina(const Contexto& ctx, std::string_view plantilla, const OJson& valores) {
  auto r = web::render(ctx.estado, ctx.sol, *ctx.sesion, web::Pagina{"mesas", &*ctx.org}, plantilla, valores);
  if (!r) return web::respuesta_error(std::move(r).error());
  return std::move(r).valor();
}

http::Respuesta tablero(const Contexto& ctx) {
  auto t = cargar_tablero(ctx.estado, ctx.org->id);
  if (!t) return web::respuesta_error(std::move(t).error());
  auto meseros = cargar_meseros(ctx.estado, ctx.org->id);
  if (!meseros) return web::respuesta_error(std::move(meseros).error());
  OJson v = t->valores();
  v["meseros"] = valores(*meseros);
  return pagina(ctx, "mesas.html", v);
}

// Renders with the bare template environment instead of pagina, so no session goes in and the
// business has to be put under `org` by hand. Unlike tablero it adds no `meseros`.
http::Respuesta plano(const Contexto& ctx) {
  auto t = cargar_tablero(ctx.estado, ctx.org->id);
  if (!t) return web::respuesta_error(std::move(t).error());
  OJson v = t->valores();
  v["org"] = ctx.org->escribir();
  auto html = ctx.estado.entorno->render("mesas_plano.html", v);
  if (!html) return web::respuesta_error(web::ErrorWeb::interno("plantilla: " + html.error().mensaje()));
  return http::Respuesta::html(200, std::move(html).valor());
}

// What the order page shows besides the bill.
struct DatosMesa {
  OJson mesa;
  // Empty when the table has no order in state abierta or por_cobrar; mesa() then sends a null
  // bill.
  std::optional<std::int64_t> comanda_id;
  std::vector<Platillo> platillos;
  // Null unless the table has no live order and has had a paid one; then it holds the id and
  // `cerrada` of the newest paid order.
  OJson ultima;
};

// Works in three steps whose order matters: the table is checked against the business,
// conciliar_divididas runs, and only then is the current order looked up, so the lookup sees
// whatever that call changed. Each try block takes its own connection and lets it go at its end,
// so this function holds none while conciliar_divididas runs.
web::ResultadoWeb<DatosMesa> leer_mesa(const EstadoApp& estado, const std::string& org_id, std::int64_t mesa_id) {
  DatosMesa d;
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement m(*conexion, "SELECT id, nombre, lugares FROM mesas WHERE id = ? AND org_id = ?");
    m.bind(1, mesa_id);
    m.bind(2, org_id);
    // A table of another business gets the same answer as one that does not exist.
    if (!m.executeStep()) return inesperado(web::ErrorWeb::no_encontrado());
    d.mesa = OJson{{"id", m.getColumn(0).getInt64()},
                   {"nombre", m.getColumn(1).getString()},
                   {"lugares", m.getColumn(2).getInt64()}};
  } catch (const SQLite::Exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("mesa: ") + e.what()));
  }
  if (auto r = conciliar_divididas(estado, org_id); !r) return inesperado(std::move(r).error());
  try {
    auto conexion = estado.db->tomar();
    // Filters by table alone, since the first query has already tied the table to the business.
    // Should several orders be live, the highest id wins.
    SQLite::Statement c(*conexion,
                        "SELECT id FROM comandas WHERE mesa_id = ? AND estado IN ('abierta', 'por_cobrar') "
                        "ORDER BY id DESC LIMIT 1");
    c.bind(1, mesa_id);
    if (c.executeStep()) d.comanda_id = c.getColumn(0).getInt64();

    SQLite::Statement menu(*conexion,
                           "SELECT id, nombre, categoria, precio_c FROM servicios WHERE org_id = ? AND activo = 1 "
                           "ORDER BY id");
    menu.bind(1, org_id);
    while (menu.executeStep()) {
      d.platillos.push_back({menu.getColumn(0).getInt64(), menu.getColumn(1).getString(),
                             menu.getColumn(2).getString(), menu.getColumn(3).getInt64()});
    }

    d.ultima = nullptr;
    // The last paid order is looked up only for a table without a live one; COALESCE turns a null
    // `cerrada` into empty text.
    if (!d.comanda_id) {
      SQLite::Statement u(*conexion,
                          "SELECT id, COALESCE(cerrada, '') FROM comandas WHERE mesa_id = ? AND estado = 'pagada' "
                          "ORDER BY id DESC LIMIT 1");
      u.bind(1, mesa_id);
      if (u.executeStep())
        d.ultima = OJson{{"id", u.getColumn(0).getInt64()}, {"cerrada", u.getColumn(1).getString()}};
    }
  } catch (const SQLite::Exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("mesa: ") + e.what()));
  }
  return d;
}

http::Respuesta mesa(const Contexto& ctx) {
  const std::string& org_id = ctx.org->id;
  auto datos = leer_mesa(ctx.estado, org_id, id_de(ctx, "mesa_id"));
  if (!datos) return web::respuesta_error(std::move(datos).error());
  // Stays null for a table without a live order, so the template must handle a page with no bill.
  OJson cuenta = nullptr;
  if (datos->comanda_id) {
    auto c = detalle_comanda(ctx.estado, org_id, *datos->comanda_id);
    if (!c) return web::respuesta_error(std::move(c).error());
    cuenta = c->valores();
  }
  auto meseros = cargar_meseros(ctx.estado, org_id);
  if (!meseros) return web::respuesta_error(std::move(meseros).error());
  OJson v = OJson::object();
  v["mesa"] = std::move(datos->mesa);
  v["cuenta"] = std::move(cuenta);
  v["menu"] = valores(agrupar_menu(datos->platillos));
  v["meseros"] = valores(*meseros);
  // The percentages the page offers; the posts bring their own propina_pct, so changing this list
  // does not change what cobro and dividir_cuenta pass on.
  v["propinas"] = OJson::array({0, 10, 15, 20});
  v["ultima"] = std::move(datos->ultima);
  return pagina(ctx, "mesas_comanda.html", v);
}

// Success answers with a redirect to the table's page, such as /o/x/mesas/7 for table 7 of
// business x, while the order posts below answer through respuesta_json.
http::Respuesta abrir_mesa(const Contexto& ctx, const cuerpos::AbrirForm& f) {
  const std::int64_t mesa_id = id_de(ctx, "mesa_id");
  if (auto r = abrir(ctx.estado, ctx.org->id, mesa_id, f.mesero_id); !r) return web::respuesta_error(std::move(r).error());
  return http::Respuesta::redirigir("/o/" + ctx.org->id + "/mesas/" + std::to_string(mesa_id));
}

http::Respuesta comanda(const Contexto& ctx) {
  auto c = detalle_comanda(ctx.estado, ctx.org->id, id_de(ctx, "id"));
  if (!c) return respuesta_json(inesperado(std::move(c).error()));
  return respuesta_json(Json{{"cuenta", c->json()}, {"ok", true}});
}

http::Respuesta items(const Contexto& ctx, const cuerpos::ItemReq& r) {
  return respuesta_json(cambiar_item(ctx.estado, ctx.org->id, id_de(ctx, "id"), r.servicio_id, r.delta));
}

http::Respuesta cobro(const Contexto& ctx, const cuerpos::CobroReq& r) {
  return respuesta_json(
      cobrar(ctx.estado, *ctx.org, ctx.sesion->nonce, id_de(ctx, "id"), r.canal, r.telefono, r.propina_pct));
}

http::Respuesta dividir_cuenta(const Contexto& ctx, const cuerpos::DividirReq& r) {
  return respuesta_json(dividir(ctx.estado, *ctx.org, ctx.sesion->nonce, id_de(ctx, "id"), r.partes, r.propina_pct));
}

http::Respuesta editar_cuenta(const Contexto& ctx) { return respuesta_json(editar(ctx.estado, ctx.org->id, id_de(ctx, "id"))); }

http::Respuesta liberar(const Contexto& ctx) { return respuesta_json(cancelar(ctx.estado, ctx.org->id, id_de(ctx, "id"))); }

}  // namespace

// The names in the patterns are the ones the handlers ask id_de for: `mesa_id` for a table, `id`
// for an order; renaming one side alone breaks the lookup. Routes with a body pair a reader with
// the handler, so the handler gets a record already read. Each entry carries the same level and
// the module key `mesas`.
std::vector<acceso::Ruta> rutas() {
  using cuerpos::leer_formulario;
  using cuerpos::leer_json;
  constexpr auto N = Nivel::Negocio;
  return {
      acceso::ruta(Metodo::Get, "/o/{org}/mesas", N, "mesas", &tablero),
      acceso::ruta(Metodo::Get, "/o/{org}/mesas/plano", N, "mesas", &plano),
      acceso::ruta(Metodo::Get, "/o/{org}/mesas/{mesa_id:i64}", N, "mesas", &mesa),
      acceso::con_cuerpo(Metodo::Post, "/o/{org}/mesas/{mesa_id:i64}/abrir", N, "mesas",
                         leer_formulario<cuerpos::AbrirForm>, &abrir_mesa),
      acceso::ruta(Metodo::Get, "/o/{org}/mesas/comandas/{id:i64}", N, "mesas", &comanda),
      acceso::con_cuerpo(Metodo::Post, "/o/{org}/mesas/comandas/{id:i64}/items", N, "mesas",
                         leer_json<cuerpos::ItemReq>, &items),
      acceso::con_cuerpo(Metodo::Post, "/o/{org}/mesas/comandas/{id:i64}/cobro", N, "mesas",
                         leer_json<cuerpos::CobroReq>, &cobro),
      acceso::con_cuerpo(Metodo::Post, "/o/{org}/mesas/comandas/{id:i64}/dividir", N, "mesas",
                         leer_json<cuerpos::DividirReq>, &dividir_cuenta),
      acceso::ruta(Metodo::Post, "/o/{org}/mesas/comandas/{id:i64}/editar", N, "mesas", &editar_cuenta),
      acceso::ruta(Metodo::Post, "/o/{org}/mesas/comandas/{id:i64}/cancelar", N, "mesas", &liberar),
  };
}

}  // namespace modulos::mesas
