#pragma once
// Typed request bodies: every route that takes structured input reads it as
// one of the records below before its own work, so handlers only ever see
// well-formed values:
//
//   auto f = cuerpos::leer_formulario<cuerpos::CajaForm>(sol);
//   if (!f) return f.error();
//
// Rules shared by every record: unknown keys are ignored, a key given twice or
// a missing required field refuses the request, an absent optional field takes
// its default (the member's initial value). Refusals are plain-text answers:
// 415 for a missing or wrong content type, 413 for a body over the limit, 400
// for text that is not JSON or a query that does not fit, 422 for a JSON or
// form body whose fields do not fit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"

namespace cuerpos {

// "sí o no": yes, no, or not given. Text values are trimmed and lower-cased;
// "1", "si", "sí", "on", "yes", "true" are yes; "0", "no", "off", "false" are
// no; the empty text is not given. In JSON also true/false, null and integers.
using SiONo = std::optional<bool>;
// Module keys; not given when absent or JSON null. A text is split on ",",
// each piece trimmed and empty pieces dropped; a JSON array of strings is
// taken element by element unchanged.
using ListaPlugins = std::optional<std::vector<std::string>>;

// Why a record could not be read. `Sintaxis`: the text is not one JSON value
// (an array with more values than the record's fields included); `Datos`: it
// is, but does not fit the record. The message is the reader's ("missing field
// `monto_c`", "duplicate field `canal`", "monto_c: invalid type: floating point
// `1.5`, expected i64" ...); read from JSON, it names the field at fault and
// ends with the position, " at line 1 column 27".
struct ErrorLectura {
  enum class Clase { Sintaxis, Datos };
  Clase clase = Clase::Datos;
  std::string mensaje;
};

// One field of a record: its key, the member it fills and whether it must be
// given. The member's type decides how the value is read:
//   std::string                   text (absent: empty)
//   std::optional<std::string>    optional text: given, possibly empty, when the key is present
//   std::int64_t                  integer (absent: the member's initial value)
//   std::optional<std::int64_t>   optional integer (JSON null or absent: not given)
//   std::optional<double>         optional number (JSON only)
//   bool                          JSON boolean (absent: false)
//   std::vector<std::int64_t>     JSON array of integers (absent: empty)
//   nlohmann::json                any JSON, taken whole
//   SiONo, ListaPlugins           the custom readers above
template <class R>
using Miembro = std::variant<std::string R::*, std::optional<std::string> R::*, std::int64_t R::*,
                             std::optional<std::int64_t> R::*, std::optional<double> R::*, bool R::*,
                             std::vector<std::int64_t> R::*, nlohmann::json R::*, SiONo R::*,
                             ListaPlugins R::*>;

template <class R>
struct Campo {
  std::string_view nombre;
  Miembro<R> miembro;
  bool requerido = false;
};

// Defines R::campos() in a .cpp (inside namespace cuerpos or the record's own):
//   CUERPOS_CAMPOS(MiForm, {"nombre", &T::nombre, true}, {"monto", &T::monto})
#define CUERPOS_CAMPOS(R, ...)                       \
  std::span<const ::cuerpos::Campo<R>> R::campos() { \
    using T = R;                                     \
    static const ::cuerpos::Campo<T> lista[] = {__VA_ARGS__}; \
    return lista;                                    \
  }

// ---- JSON bodies -----------------------------------------------------------

struct CobroJson {
  std::string canal;
  std::int64_t monto_c = 0;
  std::string concepto;
  std::string telefono;
  std::optional<std::int64_t> cliente_id;
  std::string origen_tipo;
  std::optional<std::int64_t> origen_id;
  static constexpr std::string_view registro = "CobroJson";
  static std::span<const Campo<CobroJson>> campos();
};

// ---- Form bodies -----------------------------------------------------------

struct Entrar {
  std::string usuario;
  std::string clave;
  std::string siguiente;
  static constexpr std::string_view registro = "Entrar";
  static std::span<const Campo<Entrar>> campos();
};

struct CajaForm {
  std::string canal;
  std::string monto;
  std::string concepto;
  std::string telefono;
  std::optional<std::string> cliente_id;
  std::optional<std::string> libre;
  std::optional<std::string> expira_min;
  static constexpr std::string_view registro = "CajaForm";
  static std::span<const Campo<CajaForm>> campos();
};

struct ClienteForm {
  std::string nombre, telefono, email, rfc, tutor, grupo, beca_pct;
  static constexpr std::string_view registro = "ClienteForm";
  static std::span<const Campo<ClienteForm>> campos();
};

struct ConfigForm {
  std::string nombre;
  std::string razon_social;
  std::string rfc;
  std::string giro;
  std::optional<std::string> modo_demo;
  static constexpr std::string_view registro = "ConfigForm";
  static std::span<const Campo<ConfigForm>> campos();
};

struct ClabeConfigForm {
  std::string clabe;
  std::string titular;
  std::optional<std::string> persona_moral;
  static constexpr std::string_view registro = "ClabeConfigForm";
  static std::span<const Campo<ClabeConfigForm>> campos();
};

struct NuevaOrgForm {
  std::string nombre;
  std::string giro;
  static constexpr std::string_view registro = "NuevaOrgForm";
  static std::span<const Campo<NuevaOrgForm>> campos();
};

// ---- Query strings (every field text, empty when absent) -------------------

struct Siguiente {
  std::string siguiente, error;
  static constexpr std::string_view registro = "Siguiente";
  static std::span<const Campo<Siguiente>> campos();
};

// The businesses of a session's live stream, their ids separated by commas.
struct ConsultaEventos {
  std::string negocios;
  static constexpr std::string_view registro = "ConsultaEventos";
  static std::span<const Campo<ConsultaEventos>> campos();
};

// ---- Reading ---------------------------------------------------------------

namespace detalle {

// The kind of a field, in the order of Miembro's alternatives.
enum class Clase {
  Texto, TextoOpcional, Entero, EnteroOpcional, NumeroOpcional,
  Booleano, ListaEnteros, Json, SiONo, ListaPlugins,
};

struct EspecCampo {
  std::string_view nombre;
  Clase clase;
  bool requerido;
};

struct EspecRegistro {
  std::string_view nombre;
  std::vector<EspecCampo> campos;
  const EspecRegistro* aplanado = nullptr;  // record read from the keys left over
};

// A value read for one field, in the order of Miembro's alternatives.
using Valor = std::variant<std::string, std::optional<std::string>, std::int64_t,
                           std::optional<std::int64_t>, std::optional<double>, bool,
                           std::vector<std::int64_t>, nlohmann::json, SiONo, ListaPlugins>;

struct Leido {
  std::vector<std::optional<Valor>> valores;   // by field position; empty: absent
  std::vector<std::optional<Valor>> aplanado;  // the same for the flattened record
};

Resultado<Leido, ErrorLectura> leer_json(const EspecRegistro& e, std::string_view texto);
Resultado<Leido, ErrorLectura> leer_urlencoded(const EspecRegistro& e, std::string_view texto);

// Checks before a body is read: nothing when the request may go on.
std::optional<http::Respuesta> revisar_json(const http::Solicitud& sol);
std::optional<http::Respuesta> revisar_formulario(const http::Solicitud& sol);
http::Respuesta rechazo_json(const ErrorLectura& e);
http::Respuesta rechazo_formulario(const ErrorLectura& e);
http::Respuesta rechazo_consulta(const ErrorLectura& e);

template <class R>
const EspecRegistro& especificacion() {
  static const EspecRegistro e = [] {
    EspecRegistro r;
    r.nombre = R::registro;
    for (const auto& c : R::campos())
      r.campos.push_back({c.nombre, static_cast<Clase>(c.miembro.index()), c.requerido});
    if constexpr (requires { R::aplanado; }) {
      using Interno = std::remove_cvref_t<decltype(std::declval<R&>().*R::aplanado)>;
      r.aplanado = &especificacion<Interno>();
    }
    return r;
  }();
  return e;
}

template <class R>
void llenar(R& r, std::vector<std::optional<Valor>>& valores) {
  auto campos = R::campos();
  for (std::size_t i = 0; i < campos.size() && i < valores.size(); ++i) {
    if (!valores[i]) continue;
    std::visit(
        [&](auto puntero) {
          using T = std::remove_cvref_t<decltype(r.*puntero)>;
          r.*puntero = std::move(std::get<T>(*valores[i]));
        },
        campos[i].miembro);
  }
}

template <class R>
R construir(Leido& l) {
  R r{};
  llenar(r, l.valores);
  if constexpr (requires { R::aplanado; }) llenar(r.*R::aplanado, l.aplanado);
  return r;
}

}  // namespace detalle

// Position of `clave` among the record's fields (exact, case-sensitive), or
// nothing for a key the record ignores.
template <class R>
std::optional<std::size_t> campos_formulario(std::string_view clave) {
  auto campos = R::campos();
  for (std::size_t i = 0; i < campos.size(); ++i)
    if (campos[i].nombre == clave) return i;
  return std::nullopt;
}

// A record from JSON text: an object, or an array holding the fields in order.
template <class R>
Resultado<R, ErrorLectura> leer_texto_json(std::string_view texto) {
  auto l = detalle::leer_json(detalle::especificacion<R>(), texto);
  if (!l) return inesperado(std::move(l).error());
  return detalle::construir<R>(l.valor());
}

// A record from form-urlencoded text (a form body or a query string).
template <class R>
Resultado<R, ErrorLectura> leer_texto_urlencoded(std::string_view texto) {
  auto l = detalle::leer_urlencoded(detalle::especificacion<R>(), texto);
  if (!l) return inesperado(std::move(l).error());
  return detalle::construir<R>(l.valor());
}

// The request's JSON body as R: 415 without a JSON content type, 413 over the
// body limit, 400 for text that is not one JSON value (an array with more
// values than the record's fields included), 422 when it does not fit.
template <class R>
Resultado<R, http::Respuesta> leer_json(const http::Solicitud& sol) {
  if (auto r = detalle::revisar_json(sol)) return inesperado(std::move(*r));
  auto l = leer_texto_json<R>(sol.cuerpo());
  if (!l) return inesperado(detalle::rechazo_json(l.error()));
  return std::move(l).valor();
}

// The request's form body as R: 415 without the form content type, 413 over
// the body limit, 422 when it does not fit.
template <class R>
Resultado<R, http::Respuesta> leer_formulario(const http::Solicitud& sol) {
  if (auto r = detalle::revisar_formulario(sol)) return inesperado(std::move(*r));
  auto l = leer_texto_urlencoded<R>(sol.cuerpo());
  if (!l) return inesperado(detalle::rechazo_formulario(l.error()));
  return std::move(l).valor();
}

// The request's query string as R: 400 when it does not fit.
template <class R>
Resultado<R, http::Respuesta> leer_consulta(const http::Solicitud& sol) {
  auto l = leer_texto_urlencoded<R>(sol.consulta);
  if (!l) return inesperado(detalle::rechazo_consulta(l.error()));
  return std::move(l).valor();
}

// A whole JSON body taken as one value, with the same refusals as leer_json.
Resultado<nlohmann::json, http::Respuesta> leer_json_valor(const http::Solicitud& sol);

// Any JSON text as one value, nothing when it is not JSON or nests deeper
// than the typed readers accept (so copying or printing it cannot exhaust
// the stack). A repeated member keeps its last value.
std::optional<nlohmann::json> json_acotado(std::string_view texto);

// The multipart reader of the request, or its refusal: 400 "Invalid
// `boundary` for `multipart/form-data` request" without a usable boundary,
// 413 over the body limit. Parts read later point into the request's body.
Resultado<http::LectorMultipart, http::Respuesta> abrir_multipart(const http::Solicitud& sol);

// Whether the request's Content-Type is JSON (application/json or
// application/...+json) or application/x-www-form-urlencoded; for routes that
// take either.
bool es_json(const http::Solicitud& sol);
bool es_formulario(const http::Solicitud& sol);

}  // namespace cuerpos
