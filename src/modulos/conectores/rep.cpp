// The REP 2.0 draft of a received CoDi payment, written as text: the amounts,
// dates, tracking key and receipt the system knows, and bracketed
// placeholders for what only the business or its certification provider
// can fill in.
#include "modulos/conectores/rep.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <SQLiteCpp/Column.h>
#include <nlohmann/json.hpp>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "filas.hpp"

namespace modulos::conectores {
namespace {

bool alfanumerico(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string monto(std::int64_t c) {
  // A negative amount is written as 0.00. Otherwise cents become a decimal with two places: 12305
  // gives "123.05".
  if (c < 0) c = 0;
  const auto resto = c % 100;
  return std::to_string(c / 100) + (resto < 10 ? ".0" : ".") + std::to_string(resto);
}

std::string recortado(std::string_view t) { return std::string(config::recortar_unicode(t)); }

// The first `n` characters of a UTF-8 text (all of it when shorter).
std::string primeros(std::string_view t, std::size_t n) {
  // i counts bytes and vistos counts characters. After each leading byte the inner loop passes
  // over its continuation bytes, so the cut never splits a character.
  std::size_t i = 0, vistos = 0;
  while (i < t.size() && vistos < n) {
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
    ++vistos;
  }
  return std::string(t.substr(0, i));
}

// An attribute value: trimmed and escaped, or its placeholder when empty.
std::string valor(std::string_view texto, std::string_view marcador) {
  const std::string t = recortado(texto);
  // Text of only white space counts as empty. The marker is inserted as it stands, so it must
  // already be fit for an attribute.
  return t.empty() ? std::string(marcador) : escapar_xml(t);
}

// Writes the attributes in the order given and does not escape them. Values that come from data
// must go through valor() or escapar_xml() first.
std::string atributos(std::initializer_list<std::pair<std::string_view, std::string>> lista) {
  std::string r;
  for (const auto& [nombre, v] : lista) r += " " + std::string(nombre) + "=\"" + v + "\"";
  return r;
}

}  // namespace

// This text is also placed inside an XML comment, so it must not contain two hyphens in a row.
const std::string_view MARCA_BORRADOR = "BORRADOR — sin timbrar, requiere PAC";

// The receipt belongs to the payment when its reference ends with the
// transaction id exactly (byte for byte): LIKE would treat "_" and "%" in an
// id as wildcards and ignore case, lending one payment another's receipt.
const std::string_view CONSULTA_PAGOS =
    "SELECT p.transaction_id, p.cobro_id, p.monto_c, p.pagado_en, p.raw, c.concepto, c.monto_c AS cobro_monto_c, "
    "COALESCE(f.folio, '') AS folio, COALESCE(f.cliente_nombre, '') AS cliente, "
    "COALESCE(f.cliente_rfc, '') AS cliente_rfc, COALESCE(f.monto_c, 0) AS factura_monto_c "
    "FROM pagos p JOIN cobros c ON c.id = p.cobro_id "
    "LEFT JOIN facturas f ON f.id = (SELECT MIN(f2.id) FROM facturas f2 WHERE f2.cobro_id = c.id "
    "AND length(CAST(f2.referencia AS BLOB)) >= length(CAST(p.transaction_id AS BLOB)) "
    "AND substr(CAST(f2.referencia AS BLOB), length(CAST(f2.referencia AS BLOB)) - "
    "length(CAST(p.transaction_id AS BLOB)) + 1) = CAST(p.transaction_id AS BLOB)) "
    "WHERE c.org_id = ? AND c.estado = 'pagado'";

// Columns are read by position, so this list and the SELECT of CONSULTA_PAGOS must change
// together. The query turns a missing invoice into empty text and 0, which rep_texto() takes as
// signs to fall back.
PagoRecibido PagoRecibido::leer(const SQLite::Statement& q) {
  PagoRecibido p;
  p.transaction_id = q.getColumn(0).getString();
  p.cobro_id = q.getColumn(1).getString();
  p.monto_c = q.getColumn(2).getInt64();
  p.pagado_en = q.getColumn(3).getString();
  p.raw = q.getColumn(4).getString();
  p.concepto = q.getColumn(5).getString();
  p.cobro_monto_c = q.getColumn(6).getInt64();
  p.folio = q.getColumn(7).getString();
  p.cliente = q.getColumn(8).getString();
  p.cliente_rfc = q.getColumn(9).getString();
  p.factura_monto_c = q.getColumn(10).getInt64();
  return p;
}

// Extracts the tracking key and the bank from a payment's raw JSON. Nothing in it is required:
// whatever is absent or has an unexpected type leaves its field unset.
DatosRastreo datos_rastreo(std::string_view raw) {
  DatosRastreo d;
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so returns the empty result.
  const auto j = nlohmann::json::parse(raw, nullptr, false);
  if (!j.is_object() || !j.contains("metadata") || !j["metadata"].is_object()) return d;
  const auto& m = j["metadata"];
  std::string clave;
  if (auto t = m.find("trackingKey"); t != m.end()) {
    // The key may come as a string or as a non-negative integer, which is written out as digits;
    // other types are ignored.
    if (t->is_string()) clave = t->get<std::string>();
    else if (t->is_number_unsigned() || (t->is_number_integer() && t->get<std::int64_t>() >= 0)) clave = t->dump();
  }
  // Keeps the first 30 ASCII letters and digits and passes over the rest: "AB-12" becomes "AB12".
  for (char c : clave)
    if (alfanumerico(c) && d.rastreo.size() < 30) d.rastreo.push_back(c);
  if (auto b = m.find("bankCode"); b != m.end()) {
    std::optional<std::uint64_t> codigo;
    if (b->is_number_unsigned() || (b->is_number_integer() && b->get<std::int64_t>() >= 0)) {
      codigo = b->get<std::uint64_t>();
    } else if (b->is_string()) {
      std::string_view t = config::recortar_unicode(b->get_ref<const std::string&>());
      // from_chars does not accept a plus sign, so it is removed here and "+40012" reads as 40012.
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      std::uint64_t v = 0;
      bool digitos = !t.empty();
      for (char c : t) digitos = digitos && c >= '0' && c <= '9';
      auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      // The whole text must be digits and fit in 64 bits. Otherwise there is no code at all,
      // instead of a partly read one.
      if (digitos && ec == std::errc() && fin == t.data() + t.size()) codigo = v;
    }
    // A code too large for 32 bits is dropped, since the cast would turn it into another bank's
    // number.
    if (codigo && *codigo <= std::numeric_limits<std::uint32_t>::max()) d.banco = static_cast<std::uint32_t>(*codigo);
  }
  return d;
}

// Makes text fit for an attribute value, byte by byte. Apart from the sequences handled here,
// multibyte characters pass through unchanged.
std::string escapar_xml(std::string_view t) {
  std::string r;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    switch (c) {
      // An XML parser would read these as spaces inside an attribute anyway, so they are written
      // that way.
      case '\t': case '\n': case '\r': r.push_back(' '); continue;
      case '"': r += "&quot;"; continue;
      case '&': r += "&amp;"; continue;
      case '\'': r += "&apos;"; continue;
      case '<': r += "&lt;"; continue;
      case '>': r += "&gt;"; continue;
      default: break;
    }
    // XML 1.0 does not allow the remaining control characters, even when escaped, so they are left
    // out.
    if (c < 0x20) continue;
    // U+FFFE and U+FFFF are not characters XML may carry.
    if (c == 0xEF && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(t[i + 2]) == 0xBE || static_cast<unsigned char>(t[i + 2]) == 0xBF)) {
      // Skips the other two bytes of the sequence; the loop's own step passes the first.
      i += 2;
      continue;
    }
    r.push_back(static_cast<char>(c));
  }
  return r;
}

// Brings a stored date to the form 2025-03-07T14:30:05 by cutting at fixed positions, without
// checking that it is a real date.
std::string fecha_iso(std::string_view texto) {
  const std::string t = recortado(texto);
  // The cuts below count bytes, so any text outside ASCII is refused with an empty result.
  for (char c : t)
    if (static_cast<unsigned char>(c) > 0x7F) return "";
  // A date without a time is set at noon: 2025-03-07 becomes 2025-03-07T12:00:00.
  if (t.size() == 10) return t + "T12:00:00";
  if (t.size() < 19) {
    std::string r = t;
    for (auto& c : r)
      if (c == ' ') c = 'T';
    return r;
  }
  // A fraction or time zone after the seconds is cut off, not converted: "2025-03-07
  // 14:30:05-06:00" gives 2025-03-07T14:30:05.
  return t.substr(0, 10) + "T" + t.substr(11, 8);
}

// Builds the whole draft from its arguments alone. It first settles the fallbacks and the three
// amounts, then writes the elements in document order. The current time comes in as ahora, so
// equal arguments give equal text.
std::string rep_texto(const PagoRecibido& p, const filas::Org& org, std::string_view ahora) {
  const auto datos = datos_rastreo(p.raw);
  // Without a customer RFC the draft uses the generic one for the general public. The bracketed
  // marker for the receiver therefore appears only when the stored value is nothing but white
  // space.
  const std::string rfc_receptor = p.cliente_rfc.empty() ? "XAXX010101000" : p.cliente_rfc;
  const std::string nombre_receptor = p.cliente.empty() ? "Público en general" : p.cliente;
  // Without an invoice, the draft's own folio is the last 10 characters of the transaction id, or
  // all of it when shorter.
  const std::string folio = p.folio.empty()
                                ? p.transaction_id.substr(p.transaction_id.size() > 10 ? p.transaction_id.size() - 10 : 0)
                                : p.folio;
  const std::string operacion = datos.rastreo.empty() ? p.transaction_id : datos.rastreo;
  const std::int64_t pago = p.monto_c;
  // The document paid is the invoice when it has a positive amount, then the charge, and as a last
  // resort the payment itself, which leaves no balance.
  const std::int64_t documento =
      p.factura_monto_c > 0 ? p.factura_monto_c : (p.cobro_monto_c > 0 ? p.cobro_monto_c : p.monto_c);
  // No more than the document can be applied to it. A payment of 40000 on 100000 leaves a balance
  // of 60000, while 120000 on 100000 applies 100000 and leaves 0.
  const std::int64_t pagado = std::max<std::int64_t>(0, std::min(pago, documento));
  const std::int64_t saldo = std::max<std::int64_t>(0, documento - pagado);

  constexpr std::string_view cfdi = "http://www.sat.gob.mx/cfd/4";
  constexpr std::string_view pagos = "http://www.sat.gob.mx/Pagos20";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<!-- " + std::string(MARCA_BORRADOR) +
       ". Generado por Brenvoli a partir de un pago CoDi recibido vía pey. No tiene validez fiscal hasta que un PAC "
       "lo selle y timbre. -->\n";
  x += "<!-- Completa los valores entre corchetes. Sello, NoCertificado, Certificado y TimbreFiscalDigital los agrega "
       "tu sistema de facturación o tu PAC. -->\n";
  x += "<!-- IdDocumento es el folio fiscal (UUID) de la factura PPD timbrada. Si esa factura tiene IVA, ObjetoImpDR "
       "es 02 y se agregan ImpuestosDR y los totales de impuestos. -->\n";
  // The voucher itself is worth zero, in currency XXX. The money appears only in the payment
  // complement further down.
  x += "<cfdi:Comprobante" +
       atributos({{"xmlns:cfdi", std::string(cfdi)},
                  {"xmlns:pago20", std::string(pagos)},
                  {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
                  {"xsi:schemaLocation", std::string(cfdi) + " http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd " +
                                             std::string(pagos) +
                                             " http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos20.xsd"},
                  {"Version", "4.0"},
                  {"Serie", "REP"},
                  {"Folio", valor(folio, "[FOLIO]")},
                  {"Fecha", escapar_xml(fecha_iso(ahora))},
                  {"SubTotal", "0"},
                  {"Moneda", "XXX"},
                  {"Total", "0"},
                  {"TipoDeComprobante", "P"},
                  {"Exportacion", "01"},
                  {"LugarExpedicion", "[CP_EXPEDICION]"}}) +
       ">\n";
  // The legal name is preferred and the plain name stands in when it is empty. If the chosen one
  // is blank, the marker is written.
  x += "  <cfdi:Emisor" +
       atributos({{"Rfc", valor(org.rfc, "[RFC_EMISOR]")},
                  {"Nombre", valor(org.razon_social.empty() ? org.nombre : org.razon_social, "[NOMBRE_EMISOR]")},
                  {"RegimenFiscal", "[REGIMEN_FISCAL]"}}) +
       "/>\n";
  x += "  <cfdi:Receptor" +
       atributos({{"Rfc", valor(rfc_receptor, "[RFC_RECEPTOR]")},
                  {"Nombre", valor(nombre_receptor, "[NOMBRE_RECEPTOR]")},
                  {"DomicilioFiscalReceptor", "[CP_RECEPTOR]"},
                  {"RegimenFiscalReceptor", "[REGIMEN_RECEPTOR]"},
                  {"UsoCFDI", "CP01"}}) +
       "/>\n";
  x += "  <cfdi:Conceptos>\n";
  // A fixed concept with zero amounts; nothing of the payment goes into it.
  x += "    <cfdi:Concepto" +
       atributos({{"ClaveProdServ", "84111506"},
                  {"Cantidad", "1"},
                  {"ClaveUnidad", "ACT"},
                  {"Descripcion", "Pago"},
                  {"ValorUnitario", "0"},
                  {"Importe", "0"},
                  {"ObjetoImp", "01"}}) +
       "/>\n";
  x += "  </cfdi:Conceptos>\n";
  x += "  <cfdi:Complemento>\n";
  x += "    <pago20:Pagos Version=\"2.0\">\n";
  // The total and the Monto below both take the full amount received, even when it exceeds the
  // document, so the two agree.
  x += "      <pago20:Totales" + atributos({{"MontoTotalPagos", monto(pago)}}) + "/>\n";
  // FechaPago is when the payment was made, while Fecha above is when the draft was generated. The
  // operation number is cut to 100 characters before it is escaped, so the cut cannot fall inside
  // an entity such as &amp;.
  x += "      <pago20:Pago" +
       atributos({{"FechaPago", escapar_xml(fecha_iso(p.pagado_en))},
                  {"FormaDePagoP", "03"},
                  {"MonedaP", "MXN"},
                  {"TipoCambioP", "1"},
                  {"Monto", monto(pago)},
                  {"NumOperacion", valor(primeros(operacion, 100), "[NUM_OPERACION]")}}) +
       ">\n";
  // Folio here is the invoice's own and not the fallback taken from the transaction id, so a
  // payment without an invoice shows the marker. The amounts are meant to add up: the previous
  // balance less the amount paid is what remains.
  x += "        <pago20:DoctoRelacionado" +
       atributos({{"IdDocumento", "[UUID_FACTURA_PPD]"},
                  {"Folio", valor(primeros(p.folio, 40), "[FOLIO_FACTURA]")},
                  {"MonedaDR", "MXN"},
                  {"EquivalenciaDR", "1"},
                  {"NumParcialidad", "1"},
                  {"ImpSaldoAnt", monto(documento)},
                  {"ImpPagado", monto(pagado)},
                  {"ImpSaldoInsoluto", monto(saldo)},
                  {"ObjetoImpDR", "01"}}) +
       "/>\n";
  x += "      </pago20:Pago>\n";
  x += "    </pago20:Pagos>\n";
  x += "  </cfdi:Complemento>\n";
  x += "</cfdi:Comprobante>\n";
  return x;
}

// Names the download after the invoice folio, or after the payment id when there is none.
// Filtering the whole base drops slashes, spaces and accented letters: folio "F/001" gives
// "REP-BORRADOR-F001.xml".
std::string nombre_rep(const PagoRecibido& p, std::string_view id_pago) {
  const std::string base = "REP-BORRADOR-" + (p.folio.empty() ? std::string(id_pago) : p.folio);
  std::string r;
  for (char c : base)
    if (alfanumerico(c) || c == '-') r.push_back(c);
  return r + ".xml";
}

}  // namespace modulos::conectores
