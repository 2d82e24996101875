/*
 * Turns rows of charges and receipts into structs and those structs into page JSON, and loads one
 * charge by id. A row goes through leer, which reads columns by name and reports a bad column as
 * error text; escribir then builds the JSON object from the struct. cargar_cobro joins the
 * database to Cobro::leer and folds SQLite exceptions and decoding errors into the same text
 * result. Nothing here writes to the database.
 */
#include "cobros.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "db.hpp"
#include "filas.hpp"
#include "state.hpp"

namespace cobros {

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json opcional(const std::optional<T>& v) {
  // Both branches must be Json for the conditional to compile; the null stays in the object, so
  // the key is present even without a value.
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// ---- Records ----

Resultado<Cobro, std::string> Cobro::leer(const SQLite::Statement& fila) {
  // The reads below give plain values with no check between them; a failed column comes out only
  // through fin at the end.
  filas::Lector l(fila);
  Cobro c;
  c.id = l.texto("id");
  c.org_id = l.texto("org_id");
  c.canal = l.texto("canal");
  c.monto_c = l.entero("monto_c");
  c.monto_cobrado_c = l.entero("monto_cobrado_c");
  c.concepto = l.texto("concepto");
  c.num_ref = l.texto("num_ref");
  c.telefono = l.texto("telefono");
  c.cliente_id = l.entero_opcional("cliente_id");
  c.pey_id = l.texto("pey_id");
  c.codi_folio = l.texto("codi_folio");
  c.qr_string = l.texto("qr_string");
  c.link_url = l.texto("link_url");
  c.estado = l.texto("estado");
  c.origen_tipo = l.texto("origen_tipo");
  c.origen_id = l.entero_opcional("origen_id");
  c.expira_seg = l.entero("expira_seg");
  c.error = l.texto("error");
  c.pagado_en = l.texto_opcional("pagado_en");
  c.creado = l.texto("creado");
  return l.fin(std::move(c));
}

Json Cobro::escribir() const {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // on the page.
  Json j = Json::object();
  j["id"] = id;
  j["org_id"] = org_id;
  j["canal"] = canal;
  j["monto_c"] = monto_c;
  j["monto_cobrado_c"] = monto_cobrado_c;
  j["concepto"] = concepto;
  j["num_ref"] = num_ref;
  j["telefono"] = telefono;
  j["cliente_id"] = opcional(cliente_id);
  j["pey_id"] = pey_id;
  j["codi_folio"] = codi_folio;
  j["qr_string"] = qr_string;
  j["link_url"] = link_url;
  j["estado"] = estado;
  j["origen_tipo"] = origen_tipo;
  j["origen_id"] = opcional(origen_id);
  j["expira_seg"] = expira_seg;
  j["error"] = error;
  j["pagado_en"] = opcional(pagado_en);
  j["creado"] = creado;
  return j;
}

Resultado<Factura, std::string> Factura::leer(const SQLite::Statement& fila) {
  filas::Lector l(fila);
  Factura f;
  f.id = l.entero("id");
  f.org_id = l.texto("org_id");
  f.folio = l.texto("folio");
  // The one nullable column here: a receipt may have no charge.
  f.cobro_id = l.texto_opcional("cobro_id");
  f.cliente_nombre = l.texto("cliente_nombre");
  f.cliente_rfc = l.texto("cliente_rfc");
  f.cliente_email = l.texto("cliente_email");
  f.concepto = l.texto("concepto");
  f.monto_c = l.entero("monto_c");
  f.referencia = l.texto("referencia");
  f.emitida = l.texto("emitida");
  return l.fin(std::move(f));
}

Json Factura::escribir() const {
  Json j = Json::object();
  j["id"] = id;
  j["org_id"] = org_id;
  j["folio"] = folio;
  j["cobro_id"] = opcional(cobro_id);
  j["cliente_nombre"] = cliente_nombre;
  j["cliente_rfc"] = cliente_rfc;
  j["cliente_email"] = cliente_email;
  j["concepto"] = concepto;
  j["monto_c"] = monto_c;
  j["referencia"] = referencia;
  j["emitida"] = emitida;
  return j;
}

Json escribir_facturas(const std::vector<Factura>& facturas) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  Json lista = Json::array();
  for (const auto& f : facturas) lista.push_back(f.escribir());
  return lista;
}

// ---- Loading ----

Resultado<std::optional<Cobro>, std::string> cargar_cobro(const EstadoApp& estado, std::string_view id) {
  try {
    auto conexion = estado.db->tomar();
    // Selecting every column is what Cobro::leer needs; since it reads by name, column order does
    // not matter. The statement is declared after the connection and so is destroyed before it.
    SQLite::Statement consulta(*conexion, "SELECT * FROM cobros WHERE id = ?");
    consulta.bind(1, std::string(id));
    // An unknown id is a success holding an empty optional, which callers must tell apart from an
    // error.
    if (!consulta.executeStep()) return std::optional<Cobro>{};
    auto cobro = Cobro::leer(consulta);
    if (!cobro) return inesperado(std::move(cobro).error());
    return std::optional<Cobro>(std::move(cobro).valor());
  } catch (const SQLite::Exception& e) {
    return inesperado(std::string(e.what()));
  }
}

}  // namespace cobros
