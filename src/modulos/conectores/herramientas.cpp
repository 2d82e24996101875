// The tool pages of the hub, the REP download and the CEP endpoint.
#include "modulos/conectores/herramientas.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <limits>

#include "config.hpp"
#include "filas.hpp"
#include "modulos/conectores/cep.hpp"
#include "modulos/conectores/rep.hpp"
#include "modulos/mod.hpp"
#include "web.hpp"

namespace modulos::conectores {
namespace {

using Json = nlohmann::ordered_json;
using web::ErrorWeb;

// id is matched with the route parameter, while ficha is the key of the tool's card in the
// catalogue. They differ for costos, whose card is comparador.
struct Herramienta {
  std::string_view id, titulo, ficha;
};
constexpr Herramienta kHerramientas[] = {
    {"referencias", "Referencias de pago con dígito verificador", "referencias"},
    {"clabe", "Validador de CLABE", "clabe"},
    {"rep", "Borrador de complemento de pago (REP 2.0)", "rep"},
    {"cep", "Verificar una transferencia en el CEP de Banxico", "cep"},
    {"costos", "Comparador de costos por riel", "comparador"},
};

http::Respuesta error(ErrorWeb e) { return web::respuesta_error(std::move(e)); }

// Lists up to 40 pending charges of one business, the earliest due first. The left join keeps
// charges without a client, whose name then reads as empty text.
Json cargos_pendientes(SQLite::Database& base, const std::string& org_id) {
  SQLite::Statement q(base,
                      "SELECT g.id, g.concepto, g.monto_c, g.vence, COALESCE(cl.nombre, '') AS cliente FROM cargos g "
                      "LEFT JOIN clientes cl ON cl.id = g.cliente_id WHERE g.org_id = ? AND g.estado = 'pendiente' "
                      "ORDER BY g.vence, g.id LIMIT 40");
  q.bind(1, org_id);
  Json lista = Json::array();
  while (q.executeStep()) {
    Json c = Json::object();
    c["id"] = q.getColumn(0).getInt64();
    c["concepto"] = q.getColumn(1).getString();
    c["monto_c"] = q.getColumn(2).getInt64();
    c["vence"] = q.getColumn(3).getString();
    c["cliente"] = q.getColumn(4).getString();
    lista.push_back(std::move(c));
  }
  return lista;
}

// Lists the 50 latest payments. The tracking key and the sending bank are not columns:
// datos_rastreo() digs them out of the stored raw text for each row.
Json pagos_recibidos(SQLite::Database& base, const std::string& org_id) {
  // CONSULTA_PAGOS ends inside its WHERE clause with the business as its one parameter, so a
  // caller can append an ordering, as here, or another AND, as rep_xml() does.
  SQLite::Statement q(base, std::string(CONSULTA_PAGOS) + " ORDER BY p.pagado_en DESC LIMIT 50");
  q.bind(1, org_id);
  Json lista = Json::array();
  while (q.executeStep()) {
    const auto p = PagoRecibido::leer(q);
    const auto d = datos_rastreo(p.raw);
    std::string emisor;
    // institucion() takes a signed key, so a larger unsigned value is skipped instead of wrapping
    // to a negative one. An unknown bank leaves emisor empty.
    if (d.banco && *d.banco <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      if (auto n = institucion(static_cast<std::int32_t>(*d.banco))) emisor = std::string(*n);
    }
    Json v = Json::object();
    v["transaction_id"] = p.transaction_id;
    v["concepto"] = p.concepto;
    v["monto_c"] = p.monto_c;
    v["pagado_en"] = p.pagado_en;
    v["folio"] = p.folio;
    v["cliente"] = p.cliente;
    v["rastreo"] = d.rastreo;
    v["emisor"] = emisor;
    // The link leads back to rep_xml(), which removes the extension to recover the transaction id.
    v["url_xml"] = "/o/" + org_id + "/conectores/rep/" + p.transaction_id + ".xml";
    lista.push_back(std::move(v));
  }
  return lista;
}

// The bank of the business's own CLABE, or "".
std::string receptor_de(std::string_view clabe) {
  if (clabe.size() < 3) return "";
  std::string_view t = clabe.substr(0, 3);
  // A leading plus sign is dropped, so "+12" and "012" both give code 12. Any other character that
  // is not a digit ends in an empty name.
  if (t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return "";
  std::uint32_t codigo = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return "";
    codigo = codigo * 10 + static_cast<std::uint32_t>(c - '0');
  }
  auto n = institucion_por_codigo(codigo);
  return n ? std::string(*n) : "";
}

}  // namespace

Json filas_instituciones() {
  Json lista = Json::array();
  for (const auto& i : INSTITUCIONES()) {
    // The bank code is the last three digits of the key: 40012 gives "012" and 2001 gives "001".
    // The remainder has at most three digits, so the padding count below cannot underflow.
    std::string codigo = std::to_string(i.clave % 1000);
    codigo.insert(0, 3 - codigo.size(), '0');
    lista.push_back({{"codigo", codigo}, {"clave", i.clave}, {"nombre", i.nombre}});
  }
  return lista;
}

// Resolves the tool before touching the database, loads only the lists that tool needs and renders
// one shared template. The other lists stay empty arrays, so the template finds the same keys for
// every tool.
http::Respuesta herramienta(const acceso::Contexto& ctx) {
  const auto& org = *ctx.org;
  const std::string id = ctx.parametro("herramienta");
  const Herramienta* h = nullptr;
  for (const auto& x : kHerramientas)
    if (x.id == id) h = &x;
  if (!h) return error(ErrorWeb::no_encontrado());

  Json cargos = Json::array(), pagos = Json::array();
  // The connection is held only within this block, not while the page renders. An exception from
  // the queries becomes an internal error response.
  try {
    auto base = ctx.estado.db->tomar();
    if (h->id == "referencias") cargos = cargos_pendientes(*base, org.id);
    if (h->id == "rep" || h->id == "cep") pagos = pagos_recibidos(*base, org.id);
  } catch (const std::exception& e) {
    return error(ErrorWeb::interno(std::string("herramienta de conectores: ") + e.what()));
  }
  Json filas_costos = Json::array();
  // The table is worked out for a sample amount of 50000 cents and goes to every tool page, not
  // just the comparison.
  for (const auto& f : costos(50000)) filas_costos.push_back(f.escribir());

  Json v = Json::object();
  v["herramienta"] = id;
  v["titulo"] = h->titulo;
  // The catalogue result is dereferenced unchecked, so every ficha in kHerramientas must exist in
  // the catalogue.
  v["ficha"] = vista_conector(org, *catalogo(h->ficha), false);
  v["cargos"] = std::move(cargos);
  v["pagos"] = std::move(pagos);
  v["receptor"] = receptor_de(org.clabe);
  v["org_clabe"] = org.clabe;
  v["hoy"] = config::hoy();
  v["url_cep"] = URL_CEP;
  v["marca_borrador"] = MARCA_BORRADOR;
  v["tiene_egresos"] = modulos::org_tiene_modulo(org, "egresos");
  v["filas_costos"] = std::move(filas_costos);
  v["instituciones"] = filas_instituciones();
  auto r = web::render(ctx.estado, ctx.sol, *ctx.sesion, web::Pagina{"conectores", &org}, "conectores_herramienta.html", v);
  if (!r) return error(std::move(r).error());
  return std::move(r).valor();
}

http::Respuesta rep_xml(const acceso::Contexto& ctx) {
  const auto& org = *ctx.org;
  // The loop below strips every trailing extension, so "abc.xml" and "abc.xml.xml" both ask for
  // abc.
  std::string id = ctx.parametro("archivo");
  while (id.ends_with(".xml")) id.resize(id.size() - 4);
  std::optional<PagoRecibido> pago;
  try {
    auto base = ctx.estado.db->tomar();
    // The business is bound first, inside the shared query, and the id second. A payment of
    // another business therefore matches no row and answers not found, just like an unknown id.
    SQLite::Statement q(*base, std::string(CONSULTA_PAGOS) + " AND p.transaction_id = ?");
    q.bind(1, org.id);
    q.bind(2, id);
    if (q.executeStep()) pago = PagoRecibido::leer(q);
  } catch (const std::exception& e) {
    return error(ErrorWeb::interno(std::string("borrador REP: ") + e.what()));
  }
  if (!pago) return error(ErrorWeb::no_encontrado());
  auto r = http::Respuesta::texto(200, rep_texto(*pago, org, config::ahora()));
  r.poner_encabezado("content-type", "application/xml; charset=utf-8");
  // nombre_rep() keeps only ASCII letters, digits and hyphens before the extension, so no quote or
  // line break from a folio can end this header value early.
  r.poner_encabezado("content-disposition", "attachment; filename=\"" + nombre_rep(*pago, id) + "\"");
  // The draft holds customer data and the time it was generated, so caches are told not to keep
  // it.
  r.poner_encabezado("cache-control", "no-store");
  return r;
}

http::Respuesta api_cep(const acceso::Contexto&, const cuerpos::CepForm& forma) {
  return http::Respuesta::json(200, datos_cep(forma, config::hoy()));
}

}  // namespace modulos::conectores
