#pragma once
// The life of an order: opening a table, dishes in and out with their recipe
// stock, asking for the whole bill or splitting it into QR parts, reopening
// a bill and freeing a table without consumption. Each operation takes the
// business already loaded by the route's access (module "mesas").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "filas.hpp"
#include "modulos/mesas/cuenta.hpp"
#include "web.hpp"

struct EstadoApp;

namespace modulos::mesas {

// Opens an order on a free table, with the waiter `mesero_id` (decimal text;
// anything else, or staff of another business, means none). A table that
// already has an active order keeps it and nothing is written; two requests
// at once open one order. NoEncontrado for a table of another business.
web::ResultadoWeb<Nada> abrir(const EstadoApp& estado, std::string_view org_id, std::int64_t mesa_id,
                              std::string_view mesero_id);

// Adds (delta > 0) or removes (delta < 0) portions of a dish on an open order
// and moves its recipe stock, in one transaction. The reply
// {"avisos","cuenta","movimientos","ok"}.
web::ResultadoWeb<nlohmann::json> cambiar_item(const EstadoApp& estado, std::string_view org_id,
                                               std::int64_t comanda_id, std::int64_t servicio_id,
                                               std::int64_t delta);

// The bill of an order that may be charged ("abierta" or "por_cobrar" with
// something to pay), or the refusal that says why not.
web::ResultadoWeb<Cuenta> validar_cuenta(const EstadoApp& estado, std::string_view org_id, std::int64_t id);

// "por_cobrar" back to "abierta", forgetting its charges. {"cuenta","ok"}.
web::ResultadoWeb<nlohmann::json> editar(const EstadoApp& estado, std::string_view org_id, std::int64_t id);

// Frees a table whose order is open and empty. {"ok","url"}.
web::ResultadoWeb<nlohmann::json> cancelar(const EstadoApp& estado, std::string_view org_id, std::int64_t id);

// The amounts of `partes` parts of `total_c`: equal shares, the remainder on
// the last one.
std::vector<std::int64_t> repartir(std::int64_t total_c, std::int64_t partes);

// One charge created for a part of a split bill.
struct ParteCreada {
  std::string cobro_id;
  std::int64_t parte = 0;
  std::int64_t monto_c = 0;
};
// [{"cobro_id","monto_c","pantalla","parte"}], in the given order.
nlohmann::json partes_json(const std::vector<ParteCreada>& partes);

// One CoDi charge of origin "comanda" for the whole bill with its tip; the
// order moves to "por_cobrar" with it. `clave_limite` is the session nonce.
web::ResultadoWeb<nlohmann::json> cobrar(const EstadoApp& estado, const filas::Org& org,
                                         const std::string& clave_limite, std::int64_t comanda_id,
                                         std::string canal, const std::string& telefono, std::int64_t propina_pct);

// One QR charge of origin "caja" per part; the order moves to "por_cobrar"
// with those parts.
web::ResultadoWeb<nlohmann::json> dividir(const EstadoApp& estado, const filas::Org& org,
                                          const std::string& clave_limite, std::int64_t comanda_id,
                                          std::int64_t partes, std::int64_t propina_pct);

}  // namespace modulos::mesas
