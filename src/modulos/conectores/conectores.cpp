/*
 * Serves the connectors hub of one business: the page of cards, the switch that marks interest in
 * a connector, and JSON tools for CLABE, payment references and card costs. The route table binds
 * each path to its handler, and the descriptor hands that table to the rest of the program. The
 * page and the switch share the table conectores_interes, where a row means the business is
 * interested; the page reads it and the switch adds or removes rows. The three tool handlers here
 * store nothing: they check the form, call the calculation functions and answer 200 with the
 * result or 400 with a message.
 */
#include "modulos/conectores/conectores.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "filas.hpp"
#include "modulos/conectores/cuerpos.hpp"
#include "modulos/conectores/herramientas.hpp"
#include "modulos/mod.hpp"
#include "web.hpp"

namespace modulos::conectores {
namespace {

using Json = nlohmann::ordered_json;
using web::ErrorWeb;

http::Respuesta error(ErrorWeb e) { return web::respuesta_error(std::move(e)); }

// ---- hub ----

http::Respuesta pagina(const acceso::Contexto& ctx) {
  const auto& org = *ctx.org;
  // One query loads every mark of this business, so building the cards needs only a set look-up
  // per connector.
  std::set<std::string> marcas;
  try {
    auto base = ctx.estado.db->tomar();
    SQLite::Statement q(*base, "SELECT conector FROM conectores_interes WHERE org_id = ?");
    q.bind(1, org.id);
    while (q.executeStep()) marcas.insert(q.getColumn(0).getString());
  } catch (const std::exception& e) {
    return error(ErrorWeb::interno(std::string("intereses de conectores: ") + e.what()));
  }
  std::vector<Json> tarjetas;
  for (const auto& c : CONECTORES()) tarjetas.push_back(vista_conector(org, c, marcas.contains(std::string(c.id))));
  // Marked cards move to the front, and stability keeps catalogue order inside both groups: A, B
  // marked, C, D marked becomes B, D, A, C.
  std::stable_sort(tarjetas.begin(), tarjetas.end(),
                   [](const Json& a, const Json& b) { return a["interes"].get<bool>() && !b["interes"].get<bool>(); });

  // Categories are listed once each, in order of first appearance. Reading the catalogue rather
  // than the sorted cards keeps that order the same whatever the business has marked.
  Json categorias = Json::array();
  for (const auto& c : CONECTORES())
    if (std::find(categorias.begin(), categorias.end(), Json(c.categoria)) == categorias.end())
      categorias.push_back(c.categoria);
  // All four states start at zero so the template finds each key even when no card has it. A new
  // state must be added here too: a missing key would be created as null and get<int>() would
  // throw.
  Json conteo = {{"activo", 0}, {"incluida", 0}, {"cuenta", 0}, {"info", 0}};
  for (const auto& t : tarjetas) conteo[t["estado"].get<std::string>()] = conteo[t["estado"].get<std::string>()].get<int>() + 1;
  Json estados = Json::array();
  for (auto e : {EstadoConector::Activo, EstadoConector::Incluida, EstadoConector::Cuenta, EstadoConector::Info})
    estados.push_back(valores_estado(e));

  Json v = Json::object();
  v["tarjetas"] = std::move(tarjetas);
  v["categorias"] = std::move(categorias);
  v["conteo"] = std::move(conteo);
  v["estados"] = std::move(estados);
  v["total"] = CONECTORES().size();
  v["tiene_egresos"] = modulos::org_tiene_modulo(org, "egresos");
  auto r = web::render(ctx.estado, ctx.sol, *ctx.sesion, web::Pagina{"conectores", &org}, "conectores.html", v);
  if (!r) return error(std::move(r).error());
  return std::move(r).valor();
}

// Flips the mark: the first call stores it and answers true, the next removes it and answers
// false.
http::Respuesta interes(const acceso::Contexto& ctx) {
  const auto& org = *ctx.org;
  // The id comes from the path, so it is matched against the catalogue before any write; an
  // unknown one gets a not-found reply and never reaches the table.
  auto c = catalogo(ctx.parametro("id"));
  if (!c) return error(ErrorWeb::no_encontrado());
  bool ahora = false;
  try {
    // One write transaction: two toggles at the same moment take turns
    // instead of both inserting and one failing on the primary key.
    auto base = ctx.estado.db->escribir();
    SQLite::Statement d(*base, "DELETE FROM conectores_interes WHERE org_id = ? AND conector = ?");
    d.bind(1, org.id);
    d.bind(2, std::string(c->id));
    // exec() returns the number of rows deleted. Zero means there was no mark, so this call adds
    // one; otherwise the delete was the whole change.
    if (d.exec() == 0) {
      SQLite::Statement i(*base, "INSERT INTO conectores_interes (org_id, conector, creado) VALUES (?, ?, ?)");
      i.bind(1, org.id);
      i.bind(2, std::string(c->id));
      i.bind(3, config::ahora());
      i.exec();
      ahora = true;
    }
    // Reached only after the statements have succeeded; an exception jumps past it to the error
    // reply.
    base.confirmar();
  } catch (const std::exception& e) {
    return error(ErrorWeb::interno(std::string("interés en conector: ") + e.what()));
  }
  return http::Respuesta::json(200, nlohmann::json{{"interes", ahora}, {"ok", true}});
}

// ---- tools ----

http::Respuesta api_clabe(const acceso::Contexto&, const cuerpos::ClabeForm& f) {
  if (config::recortar_unicode(f.clabe).empty()) return responder_json("Escribe una CLABE.");
  Json j = Json::object();
  // Tells that the analysis ran, not that the CLABE is valid: a wrong one also gets a 200, with
  // the verdict inside the analysis.
  j["ok"] = true;
  j["clabe"] = analizar_clabe(f.clabe).escribir();
  return http::Respuesta::json(200, j);
}

http::Respuesta api_referencia(const acceso::Contexto&, const cuerpos::RefForm& f) {
  auto r = referencia(f.accion, f.algoritmo, f.id, f.fecha, f.texto);
  // Without an object, the result carries the reason for the refusal in its message.
  if (!r.objeto) return responder_json(r.mensaje);
  return http::Respuesta::json(200, *r.objeto);
}

http::Respuesta api_costos(const acceso::Contexto&, const cuerpos::CostosForm& f) {
  auto monto = config::centavos(f.monto);
  // The limits are in centavos: 1 is $0.01 and 10,000,000,000 is $100,000,000.00, both accepted.
  // Unreadable text gets the same refusal.
  if (!monto || *monto < 1 || *monto > 10'000'000'000)
    return responder_json("Escribe un monto mayor a cero (hasta $100,000,000).");
  Json filas = Json::array();
  for (const auto& fila : costos(*monto)) filas.push_back(fila.escribir());
  Json j = Json::object();
  j["ok"] = true;
  j["monto_c"] = *monto;
  j["filas"] = std::move(filas);
  return http::Respuesta::json(200, j);
}

// Routes with a body name the reader for their form type, which must match the form the handler
// takes. The {id} in the last path is the name the interest handler asks for, so both must change
// together.
std::vector<acceso::Ruta> rutas() {
  using acceso::con_cuerpo;
  using acceso::Nivel;
  using acceso::ruta;
  using http::Metodo;
  return {
      ruta(Metodo::Get, "/o/{org}/conectores", Nivel::Negocio, "conectores", &pagina),
      ruta(Metodo::Get, "/o/{org}/conectores/h/{herramienta}", Nivel::Negocio, "conectores", &herramienta),
      ruta(Metodo::Get, "/o/{org}/conectores/rep/{archivo}", Nivel::Negocio, "conectores", &rep_xml),
      con_cuerpo(Metodo::Post, "/o/{org}/conectores/api/referencia", Nivel::Negocio, "conectores",
                 cuerpos::leer_json<cuerpos::RefForm>, &api_referencia),
      con_cuerpo(Metodo::Post, "/o/{org}/conectores/api/clabe", Nivel::Negocio, "conectores",
                 cuerpos::leer_json<cuerpos::ClabeForm>, &api_clabe),
      con_cuerpo(Metodo::Post, "/o/{org}/conectores/api/cep", Nivel::Negocio, "conectores",
                 cuerpos::leer_json<cuerpos::CepForm>, &api_cep),
      con_cuerpo(Metodo::Post, "/o/{org}/conectores/api/costos", Nivel::Negocio, "conectores",
                 cuerpos::leer_json<cuerpos::CostosForm>, &api_costos),
      ruta(Metodo::Post, "/o/{org}/conectores/interes/{id}", Nivel::Negocio, "conectores", &interes),
  };
}

}  // namespace

// Sits outside the unnamed namespace because the header declares it for other files as well.
http::Respuesta responder_json(std::string_view mensaje) {
  return http::Respuesta::json(400, nlohmann::json{{"error", mensaje}, {"ok", false}});
}

const Descriptor& descriptor() {
  // Built on the first call, which C++ makes thread-safe, and kept until the program ends, so
  // callers may hold the reference.
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "conectores";
    // Assigns the function itself, without calling it; the table is built when the descriptor's
    // user calls it.
    d.rutas = rutas;
    return d;
  }();
  return d;
}

}  // namespace modulos::conectores
