#pragma once
// The payment-connectors hub: a constant catalogue of other payment rails,
// standards and tools, per-business interest marks, and the working tools
// (CLABE analysis with the SPEI participant table, payment references, the
// cost comparison). Everything here but the routes is a pure function of
// constant data; safe from any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "decimal.hpp"
#include "modulos/modulo.hpp"
#include "plataforma/http/http.hpp"

namespace filas {
struct Org;
}
namespace presentacion {
struct CatalogoConectores;
}

namespace modulos::conectores {

const Descriptor& descriptor();

// ---- catalogue ----

enum class EstadoConector { Activo, Incluida, Cuenta, Info };

struct Fuente {
  std::string_view texto;
  std::string_view url;
};

struct Conector {
  std::string_view id;
  std::string_view nombre;
  std::string_view categoria;
  std::string_view que_es;
  std::string_view para_que;
  std::span<const std::pair<std::string_view, std::string_view>> por_giro;  // (giro, text)
  std::string_view requiere;                                                // "" when none
  std::span<const Fuente> fuentes;
  std::string_view enlace;  // relative to /o/{org}/; "" when none
  EstadoConector estado;
};

// The catalogue as the landing page reads it: a look-up by id (name, what it
// is, first source) and the number of records.
std::shared_ptr<const presentacion::CatalogoConectores> para_presentacion();

// The 26 records, in page order.
std::span<const Conector> CONECTORES();
// The record with exactly this id.
std::optional<Conector> catalogo(std::string_view id);

// {"clave": "activo", "texto": "Activo"} and so on.
nlohmann::ordered_json valores_estado(EstadoConector estado);

// The card of a record as one business sees it (template map).
nlohmann::ordered_json vista_conector(const filas::Org& org, const Conector& conector, bool interes);

// ---- SPEI participants and CLABE analysis ----

struct Institucion {
  std::int32_t clave;
  std::string_view nombre;
};
// The 97 participants, in catalogue order.
std::span<const Institucion> INSTITUCIONES();
// By full participant code (40012), or by the 3-digit CLABE bank code (12).
std::optional<std::string_view> institucion(std::int32_t clave);
std::optional<std::string_view> institucion_por_codigo(std::uint32_t codigo);

struct AnalisisClabe {
  std::string clabe;
  bool valida = false;
  std::string banco;
  std::string codigo_banco, plaza, cuenta, digito;
  std::optional<std::uint8_t> digito_esperado;
  std::string mensaje;

  nlohmann::ordered_json escribir() const;
};
AnalisisClabe analizar_clabe(std::string_view texto);

// ---- payment references ----

std::optional<int> digito_luhn(std::string_view digitos);
std::optional<std::string> generar_rf(std::string_view base);
bool rf_valida(std::string_view referencia);
// The reply object (keys in the order written) or the Spanish message of a refusal.
struct ResultadoReferencia {
  std::optional<nlohmann::ordered_json> objeto;
  std::string mensaje;
};
ResultadoReferencia referencia(std::string_view accion, std::string_view algoritmo, std::string_view id,
                               std::string_view fecha, std::string_view texto);

// ---- cost comparison ----

struct TarifaTarjeta {
  Decimal porcentaje, fijo, extra, iva;
  static TarifaTarjeta estandar();  // 0.036, 3.00, 0.005, 0.16
};
// Sale, charge, VAT, total, net, effective percentage.
std::array<Decimal, 6> estimar_tarjeta(const TarifaTarjeta& tarifa, const Decimal& venta, bool internacional);

struct FilaCosto {
  std::string riel, tarifa;
  std::optional<std::int64_t> comision_c, neto_c;
  std::string pct, nota, fuente;
  bool en_brenvoli = false;
  nlohmann::ordered_json escribir() const;
};
// Always nine rows.
std::vector<FilaCosto> costos(std::int64_t monto_c);

// ---- replies ----

// 400 {"error": mensaje, "ok": false}: the tools' refusal.
http::Respuesta responder_json(std::string_view mensaje);

}  // namespace modulos::conectores
