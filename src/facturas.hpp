#pragma once
// The receipts pages of a business: the list of the latest receipts with
// their total, and the download of one receipt as a PDF drawn anew from its
// row on every request (nothing is cached or written to disk).
#include <string>
#include <string_view>

#include "cobros.hpp"
#include "facturacion/src/pdf/invoice/comprobante.hpp"
#include "filas.hpp"
#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"
#include "state.hpp"

namespace acceso {
struct Contexto;
}

namespace facturas {

// GET /o/{org}/facturas: the 200 newest receipts and the sum of their amounts.
http::Respuesta lista(const acceso::Contexto& ctx);

// GET /o/{org}/facturas/{archivo}: the receipt whose folio is {archivo}
// without its trailing ".pdf", as an inline PDF. The drawing runs on the
// blocking pool; the request waits for it.
http::Respuesta descargar(const acceso::Contexto& ctx);

// The folio a download name asks for: every trailing ".pdf" removed, nothing else
// ("F.pdf.pdf" gives "F"; "F.PDF" stays as it is).
std::string folio_de_archivo(std::string_view archivo);

// The content-disposition value for a receipt: inline, named after the folio
// with ".pdf", keeping only letters, digits, '-', '_' and '.' of the folio.
std::string disposicion(std::string_view folio);

// What the PDF shows of a receipt and its business (seller name: the legal
// name when there is one, else the display name).
facturacion::pdf::invoice::DatosComprobante datos_comprobante(const cobros::Factura& factura, const filas::Org& org);

// The blocking task: draws the receipt it owns. The PDF bytes, or the
// drawing's error text.
Resultado<std::string, std::string> tarea_pdf(facturacion::pdf::invoice::DatosComprobante datos,
                                              facturacion::pdf::invoice::RecursosPdf recursos);

}  // namespace facturas
