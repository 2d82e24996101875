#pragma once
// The REP 2.0 draft (CFDI 4.0 of type "P" with a Pagos 2.0 complement) of a
// received CoDi payment, and the received-payments query the tool pages share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Statement;
}
namespace filas {
struct Org;
}

namespace modulos::conectores {

// Opens the first comment of every draft; shown on the REP tool page.
extern const std::string_view MARCA_BORRADOR;

// The paid payments of one business (bound as its only parameter) with their
// charge and first receipt; callers append " AND p.transaction_id = ?" or an
// ORDER BY ... LIMIT.
extern const std::string_view CONSULTA_PAGOS;

struct PagoRecibido {
  std::string transaction_id, cobro_id;
  std::int64_t monto_c = 0;
  std::string pagado_en, raw, concepto;
  std::int64_t cobro_monto_c = 0;
  std::string folio, cliente, cliente_rfc;
  std::int64_t factura_monto_c = 0;

  static PagoRecibido leer(const SQLite::Statement& fila);
};

// The SPEI tracking key (ASCII letters and digits, at most 30) and the
// sending institution's code from a stored Pey notice; empty / none when the
// notice lacks them or is not JSON.
struct DatosRastreo {
  std::string rastreo;
  std::optional<std::uint32_t> banco;
};
DatosRastreo datos_rastreo(std::string_view raw);

// Attribute text: blanks for tab, LF and CR, the five entities, other
// control characters and U+FFFE/U+FFFF dropped.
std::string escapar_xml(std::string_view texto);

// A stored time as "YYYY-MM-DDTHH:MM:SS"; a bare date at noon; "" for
// non-ASCII text.
std::string fecha_iso(std::string_view texto);

// The whole draft, every line ending in LF; `ahora` is the issue time.
std::string rep_texto(const PagoRecibido& pago, const filas::Org& org, std::string_view ahora);

// "REP-BORRADOR-" + folio (or the payment id), only letters, digits and "-", + ".xml".
std::string nombre_rep(const PagoRecibido& pago, std::string_view id_pago);

}  // namespace modulos::conectores
