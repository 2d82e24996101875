/*
 * Answers two requests about a business's receipts from rows of the facturas table. The list reads
 * its rows and renders a template. The download goes in steps: file name to folio, folio to row,
 * row to drawing data, and then a wait for the task that turns this data into PDF bytes. SQLite
 * exceptions from the queries and unreadable rows become internal-error replies here. Both
 * handlers rely on the context already holding the business.
 */
#include "facturas.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "acceso.hpp"
#include "auth.hpp"
#include "config.hpp"
#include "db.hpp"
#include "facturacion/src/pdf/invoice/letra.hpp"
#include "web.hpp"

namespace facturas {

namespace invoice = facturacion::pdf::invoice;

namespace {

using Json = nlohmann::ordered_json;

// The receipt with that folio in that business, if any.
web::ResultadoWeb<std::optional<cobros::Factura>> buscar(db::Pool& pool, const std::string& org_id,
                                                         const std::string& folio) {
  try {
    auto conexion = pool.tomar();
    // Declared after the connection handle, so the statement is destroyed before it; keep this
    // order.
    SQLite::Statement q(*conexion, "SELECT * FROM facturas WHERE org_id = ? AND folio = ?");
    q.bind(1, org_id);
    q.bind(2, folio);
    // No row is a success holding an empty optional, which lets descargar answer "not found" here
    // and an internal error for a failed read.
    if (!q.executeStep()) return std::optional<cobros::Factura>();
    auto factura = cobros::Factura::leer(q);
    if (!factura) return inesperado(web::ErrorWeb::interno("comprobante: " + factura.error()));
    return std::optional<cobros::Factura>(std::move(factura).valor());
  } catch (const SQLite::Exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("comprobante: ") + e.what()));
  }
}

}  // namespace

// Each pass cuts four characters, so "F-1.pdf" becomes "F-1" and a bare ".pdf" becomes an empty
// folio.
std::string folio_de_archivo(std::string_view archivo) {
  while (archivo.ends_with(".pdf")) archivo.remove_suffix(4);
  return std::string(archivo);
}

std::string disposicion(std::string_view folio) {
  std::string nombre;
  for (char c : folio) {
    // Plain ranges keep the test independent of the locale and drop each byte of a non-ASCII
    // letter. Quotes and line breaks go too, so the folio cannot end the quoted value early: "A/1
    // 2" gives "A12.pdf".
    const bool seguro = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
    if (seguro) nombre += c;
  }
  return "inline; filename=\"" + nombre + ".pdf\"";
}

// The row reader turns a NULL legal name into an empty string, so NULL and empty both fall back to
// the display name as seller.
invoice::DatosComprobante datos_comprobante(const cobros::Factura& factura, const filas::Org& org) {
  invoice::DatosComprobante d;
  d.folio = factura.folio;
  d.nombre_comercial = org.nombre;
  d.receptor = {factura.cliente_nombre, factura.cliente_email, factura.cliente_rfc};
  // The business has no e-mail of its own.
  d.emisor = {org.razon_social.empty() ? org.nombre : org.razon_social, "", org.rfc};
  d.concepto = factura.concepto;
  d.metodo_pago = "CoDi (transferencia SPEI)";
  // The amount is held in centavos, so 15050 means 150.50. The total must be set before the next
  // line, which writes it out in words.
  d.total = invoice::Monto::de_centavos(factura.monto_c);
  d.importe_letra = invoice::importe_con_letra(d.total, "MXN");
  d.referencia = factura.referencia;
  d.fecha = invoice::leer_fecha_hora(factura.emitida);
  return d;
}

Resultado<std::string, std::string> tarea_pdf(invoice::DatosComprobante datos, invoice::RecursosPdf recursos) {
  return invoice::generar_pdf(datos, recursos);
}

http::Respuesta lista(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;
  const auto& org = ctx.org;

  std::vector<cobros::Factura> facturas;
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion, "SELECT * FROM facturas WHERE org_id = ? ORDER BY id DESC LIMIT 200");
    q.bind(1, org->id);
    while (q.executeStep()) {
      auto factura = cobros::Factura::leer(q);
      // One unreadable row fails the whole page, so the total never leaves out a row unnoticed.
      if (!factura) return web::respuesta_error(web::ErrorWeb::interno("comprobantes: " + factura.error()));
      facturas.push_back(std::move(factura).valor());
    }
  } catch (const SQLite::Exception& e) {
    return web::respuesta_error(web::ErrorWeb::interno(std::string("comprobantes: ") + e.what()));
  }
  std::int64_t total = 0;
  // Adds up just the rows read above: with 250 receipts, the total covers the newest 200.
  for (const auto& f : facturas) total += f.monto_c;

  Json valores = Json::object();
  valores["facturas"] = cobros::escribir_facturas(facturas);
  valores["total"] = total;
  auto pagina = web::render(estado, sol, *sesion, web::Pagina{"facturas", &*org}, "facturas.html", valores);
  if (!pagina) return web::respuesta_error(std::move(pagina).error());
  return std::move(pagina).valor();
}

http::Respuesta descargar(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& org = ctx.org;
  const std::string org_id = sol.parametro("org").value_or("");
  const std::string folio = folio_de_archivo(sol.parametro("archivo").value_or(""));

  auto factura = buscar(*estado.db, org_id, folio);
  if (!factura) return web::respuesta_error(std::move(factura).error());
  if (!*factura) return web::respuesta_error(web::ErrorWeb::no_encontrado());

  auto datos = datos_comprobante(**factura, *org);
  auto recursos = invoice::cargar_recursos(estado.config->assets_dir);
  // Starts as an error only so that it can be declared outside the try; the task's result replaces
  // it, or the catch returns first.
  Resultado<std::string, std::string> pdf = inesperado(std::string());
  try {
    // The lambda owns its data, and "mutable" lets it move that data into the task; without it the
    // captures would be const and be copied. get() waits and rethrows what the task threw.
    pdf = http::en_bloqueo([datos = std::move(datos), recursos = std::move(recursos)]() mutable {
            return tarea_pdf(std::move(datos), std::move(recursos));
          }).get();
  } catch (const std::exception& e) {
    // The task threw or never ran (the future reports a broken promise).
    return web::respuesta_error(web::ErrorWeb::interno(std::string("pdf task: ") + e.what()));
  }
  if (!pdf) return web::respuesta_error(web::ErrorWeb::interno(std::move(pdf).error()));

  http::Respuesta r;
  r.estado = 200;
  r.cuerpo = std::move(pdf).valor();
  r.poner_encabezado("content-type", "application/pdf");
  r.poner_encabezado("content-disposition", disposicion((*factura)->folio));
  return r;
}

}  // namespace facturas
