#pragma once
// CoDi charges: the records of charges, payments and receipts, and reading
// them from the database.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cobros {

// One row of `cobros`, fields in column order.
struct Cobro {
  std::string id;  // ULID
  std::string org_id;
  std::string canal;  // "qr", "pn" or "link"
  std::int64_t monto_c = 0;
  std::int64_t monto_cobrado_c = 0;  // sent to CoDi; 0 = amount chosen by the payer (QR)
  std::string concepto;
  std::string num_ref;
  std::string telefono;  // pn only
  std::optional<std::int64_t> cliente_id;
  std::string pey_id;      // empty when Pey failed
  std::string codi_folio;  // pn only
  std::string qr_string;   // qr only
  std::string link_url;    // link only
  std::string estado;      // "pendiente", "pagado" or "error"
  std::string origen_tipo;
  std::optional<std::int64_t> origen_id;
  std::int64_t expira_seg = 0;
  std::string error;
  std::optional<std::string> pagado_en;
  std::string creado;
};

// One row of `pagos`: one confirmed Pey transaction.
struct Pago {
  std::int64_t id = 0;
  std::string cobro_id;
  std::string transaction_id;
  std::int64_t monto_c = 0;
  std::string fuente;  // "webhook" or "conciliacion"
  std::string pagado_en;
  std::string raw;  // JSON text
};

// One row of `facturas`, fields in column order.
struct Factura {
  std::int64_t id = 0;
  std::string org_id;
  std::string folio;
  std::optional<std::string> cobro_id;
  std::string cliente_nombre;
  std::string cliente_rfc;
  std::string cliente_email;
  std::string concepto;
  std::int64_t monto_c = 0;
  std::string referencia;
  std::string emitida;
};

// One Pey transaction confirmed as paid, on its way to payment recording.
struct AvisoPago {
  std::optional<std::int64_t> fecha_pago;  // Unix seconds
  std::string pey_id;  // the charge's Pey id (QR id, transaction id or link id); may be empty
  std::string transaction_id;
  nlohmann::json raw;
  std::string canal;  // "qr", "pn" or "link"
  std::int64_t monto_c = 0;
};

}  // namespace cobros
