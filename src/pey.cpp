/*
 * Sends charge, payment-link, transaction and bank-account requests to Pey with libcurl and turns
 * the JSON replies into typed structs or an ErrorPey. An operation builds a Peticion and hands it
 * to pedir; enviar checks the key and runs it on TransporteHttp, analizar parses the body while
 * noting repeated members, and leer checks the result against the member table that Forma names
 * for the type. Calls share the pool of idle curl handles, guarded by a mutex. nuevo_cliente has
 * to come first, because it initialises libcurl. The last functions read cents, text and payment
 * notices out of Pey payloads.
 */
#include "pey.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include <curl/curl.h>
#include <locale.h>
#include <spdlog/spdlog.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "plataforma/http/http.hpp"
#include "registro.hpp"

namespace pey {

using json = nlohmann::json;

namespace {

std::shared_ptr<spdlog::logger> log_pey() { return registro::log("brenvoli::pey"); }

// ---- Text helpers ----

std::vector<UChar32> puntos_de_codigo(std::string_view texto) {
  // The byte count is an upper bound for the number of code points, so the vector does not grow
  // again inside the loop.
  std::vector<UChar32> puntos;
  puntos.reserve(texto.size());
  const auto* s = reinterpret_cast<const uint8_t*>(texto.data());
  const auto largo = static_cast<int32_t>(texto.size());
  int32_t i = 0;
  while (i < largo) {
    UChar32 c;
    // U8_NEXT advances i past at least one byte even on malformed input, so the loop ends; it
    // reports such input as a negative c, which is stored as U+FFFD.
    U8_NEXT(s, i, largo, c);
    puntos.push_back(c < 0 ? 0xFFFD : c);
  }
  return puntos;
}

// Encodes the half-open range [desde, hasta) of code points. The caller keeps hasta within
// puntos.size().
std::string utf8_de(const std::vector<UChar32>& puntos, std::size_t desde, std::size_t hasta) {
  std::string salida;
  for (std::size_t k = desde; k < hasta; ++k) {
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    // The unchecked macro needs valid code points. puntos_de_codigo provides them, since it
    // replaces malformed input before storing it.
    U8_APPEND_UNSAFE(buf, n, puntos[k]);
    salida.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return salida;
}

// Counts code points rather than bytes, so the cut cannot split a multi-byte character: two
// characters of "ñandú" give "ña", which is three bytes.
std::string primeros_caracteres(std::string_view texto, std::size_t cuantos) {
  auto puntos = puntos_de_codigo(texto);
  return utf8_de(puntos, 0, std::min(cuantos, puntos.size()));
}

// Compact, members in byte order (json keeps its objects sorted); bytes that
// are not UTF-8 become U+FFFD instead of failing the call.
std::string escribir(const json& valor) {
  return valor.dump(-1, ' ', false, json::error_handler_t::replace);
}

json pesos_json(std::int64_t monto_c) {
  // An integer number of cents divided by 100 is the double nearest to the
  // decimal amount, so its shortest form is exactly "123.45".
  return json(static_cast<double>(monto_c) / 100.0);
}

// A header value may hold tabs and visible bytes; anything else would let
// the key break the request apart.
bool cabe_en_encabezado(std::string_view valor) {
  // Bytes from 0x80 up pass, so UTF-8 text is accepted. An empty value passes too, which is why
  // enviar tests for an empty key separately.
  for (unsigned char b : valor)
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  return true;
}

// Decimal floating-point text as Pey may write an amount: optional sign, then
// inf, infinity, nan (any case) or digits with an optional fraction and
// exponent. No white space, no hexadecimal.
std::optional<double> leer_decimal(std::string_view t) {
  // resto is the text without its sign and is used for checking the grammar; the conversion below
  // still takes t, sign included.
  std::string_view resto = t;
  if (!resto.empty() && (resto[0] == '+' || resto[0] == '-')) resto.remove_prefix(1);
  // Folds only a, so b has to be given in lower case.
  auto igual_sin_caso = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
  };
  bool especial = igual_sin_caso(resto, "inf") || igual_sin_caso(resto, "infinity") || igual_sin_caso(resto, "nan");
  if (!especial) {
    // digitos counts the digits on both sides of the point, so "5." and ".5" are accepted while
    // "." and "" are refused.
    std::size_t i = 0, digitos = 0;
    while (i < resto.size() && std::isdigit(static_cast<unsigned char>(resto[i]))) ++i, ++digitos;
    if (i < resto.size() && resto[i] == '.') {
      ++i;
      while (i < resto.size() && std::isdigit(static_cast<unsigned char>(resto[i]))) ++i, ++digitos;
    }
    if (digitos == 0) return std::nullopt;
    if (i < resto.size() && (resto[i] == 'e' || resto[i] == 'E')) {
      ++i;
      if (i < resto.size() && (resto[i] == '+' || resto[i] == '-')) ++i;
      // An exponent mark needs at least one digit after its optional sign: "1e" and "1e+" give no
      // value, "1e+2" gives 100.
      std::size_t inicio = i;
      while (i < resto.size() && std::isdigit(static_cast<unsigned char>(resto[i]))) ++i;
      if (i == inicio) return std::nullopt;
    }
    // Whatever is left after the number, such as a space or a unit, makes the whole text
    // unreadable instead of being ignored.
    if (i != resto.size()) return std::nullopt;
  }
  // strtod follows the C locale's decimal point, whatever the process locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminating zero, which a string_view does not promise. The end pointer is
  // not asked for because the grammar check has already covered the whole text.
  std::string copia(t);
  double valor = strtod_l(copia.c_str(), nullptr, c_locale);
  // Gives "nan", "+nan" and "-nan" the same quiet NaN, whatever sign the library would have kept.
  if (igual_sin_caso(resto, "nan")) valor = std::numeric_limits<double>::quiet_NaN();
  return valor;
}

// ---- Parsing with repeated members recorded ----

std::string escapar_puntero(std::string_view clave) {
  // Escapes one member name as a JSON Pointer segment, so that a slash inside a name is not taken
  // for a level: "a/b~c" becomes "a~1b~0c". leer_struct has to escape names the same way to find
  // them in duplicados.
  std::string salida;
  for (char c : clave) {
    if (c == '~')
      salida += "~0";
    else if (c == '/')
      salida += "~1";
    else
      salida.push_back(c);
  }
  return salida;
}

// Builds the DOM like nlohmann's own parser (the last of repeated members
// wins) and notes every repeated member's pointer.
constexpr std::size_t kProfundidadMaxima = 128;

// The parser's events drive a stack with one Nivel per open container, the innermost at the back.
// Scalars go through poner and containers through abrir; both use colocar to store the value, and
// an end event pops the level. Returning false from an event stops the parse, and analizar then
// discards what was built.
class ConstructorDocumento final : public nlohmann::json_sax<json> {
 public:
  explicit ConstructorDocumento(Documento& documento) : doc_(documento) {}

  bool null() override { return poner(json(nullptr)); }
  bool boolean(bool v) override { return poner(json(v)); }
  bool number_integer(number_integer_t v) override { return poner(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return poner(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return poner(json(v)); }
  bool string(string_t& v) override { return poner(json(std::move(v))); }
  bool binary(binary_t& v) override { return poner(json::binary(v)); }
  bool start_object(std::size_t) override { return abrir(json::object()); }
  bool key(string_t& v) override {
    // The name waits here until the value that follows it is placed. The parser reports a key only
    // inside an open object, so the stack is not empty.
    pila_.back().clave = std::move(v);
    return true;
  }
  bool end_object() override {
    pila_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return abrir(json::array()); }
  bool end_array() override {
    pila_.pop_back();
    return true;
  }
  // Returning false makes sax_parse report failure without throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Nivel {
    // Points into the DOM under construction, not into the stack, so growth of pila_ does not
    // invalidate it.
    json* valor;
    // JSON Pointer of this container; the root's is the empty string.
    std::string ruta;
    // Names already seen in this object, used to detect a repetition.
    std::set<std::string> claves;
    std::string clave;
    std::size_t indice = 0;
  };

  // Places a value in the current container; gives its address and pointer.
  std::pair<json*, std::string> colocar(json v) {
    // An empty stack means this is the root value.
    if (pila_.empty()) {
      doc_.valor = std::move(v);
      return {&doc_.valor, ""};
    }
    Nivel& n = pila_.back();
    if (n.valor->is_object()) {
      std::string ruta = n.ruta + "/" + escapar_puntero(n.clave);
      // A failed insert means the name was seen before. For {"a":1,"a":2} the pointer "/a" is
      // recorded and the assignment below leaves 2 as the value.
      if (!n.claves.insert(n.clave).second) doc_.duplicados.insert(ruta);
      json& destino = (*n.valor)[n.clave];
      destino = std::move(v);
      return {&destino, std::move(ruta)};
    }
    // The index counts elements as they arrive, so the second element of "/items" gets the pointer
    // "/items/1".
    std::string ruta = n.ruta + "/" + std::to_string(n.indice++);
    n.valor->push_back(std::move(v));
    return {&n.valor->back(), std::move(ruta)};
  }

  bool poner(json v) {
    colocar(std::move(v));
    return true;
  }

  // A container's address stays valid while it is on the stack: its parent
  // gets no new element until it is closed.
  bool abrir(json v) {
    // An answer nested deeper than any of Pey's is refused before copying
    // or printing it could exhaust the stack.
    if (pila_.size() >= kProfundidadMaxima) return false;
    // The container is stored empty first and filled in place through its address, which avoids
    // copying finished subtrees. With the limit of 128, the 129th nested level is refused.
    auto [direccion, ruta] = colocar(std::move(v));
    pila_.push_back(Nivel{direccion, std::move(ruta), {}, {}, 0});
    return true;
  }

  // The document belongs to the caller and must outlive this builder.
  Documento& doc_;
  std::vector<Nivel> pila_;
};

// ---- Strict readers ----

// How an unexpected value is named in a reader's description.
std::string describir(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // escribir quotes and escapes the text, and a byte that is not UTF-8 cannot make it throw as
      // a plain dump would.
      return "string " + escribir(v);
    case json::value_t::object:
      return "map";
    case json::value_t::array:
      return "sequence";
    default:
      return "unexpected value";
  }
}

// Builds texts such as "invalid type: integer `5`, expected a string"; pedir puts its prefix
// before them.
std::string tipo_invalido(const json& v, std::string_view esperado) {
  return "invalid type: " + describir(v) + ", expected " + std::string(esperado);
}

using Falla_ = std::optional<std::string>;

Falla_ leer_texto(const json& v, std::string& destino) {
  if (!v.is_string()) return tipo_invalido(v, "a string");
  destino = v.get<std::string>();
  return std::nullopt;
}

// Treats null like an absent member: both leave the optional empty. A value of another type is
// still an error.
Falla_ leer_texto_o_nulo(const json& v, std::optional<std::string>& destino) {
  if (v.is_null()) {
    destino.reset();
    return std::nullopt;
  }
  if (!v.is_string()) return tipo_invalido(v, "a string");
  destino = v.get<std::string>();
  return std::nullopt;
}

// Accepts integers as well as fractions, so 100 and 100.0 read alike. Null is refused, although a
// table may allow the member to be missing altogether.
Falla_ leer_numero(const json& v, double& destino) {
  if (!v.is_number()) return tipo_invalido(v, "f64");
  destino = v.get<double>();
  return std::nullopt;
}

// Cannot fail: a non-null value of whatever type is kept as it came, and null clears the optional.
Falla_ leer_cualquiera(const json& v, std::optional<json>& destino) {
  if (v.is_null())
    destino.reset();
  else
    destino = v;
  return std::nullopt;
}

// One row of a reply's member table. The reader is a plain function pointer, so the lambdas in the
// tables cannot capture; what they need arrives as arguments, including the pointer and the
// document for nested structs.
template <typename T>
struct Miembro {
  const char* nombre;
  bool requerido;  // the required members come first
  Falla_ (*leer)(const json& v, const std::string& ruta, const Documento& doc, T& destino);
};

// Accepts a struct either as an object or as an array with the members in table order. It stops at
// the first failure in table order, not in the order of the text. Members of the object that the
// table does not name are ignored, even when repeated.
template <typename T, std::size_t N>
Resultado<T, std::string> leer_struct(const json& v, const std::string& ruta, const Documento& doc,
                                      std::string_view nombre_tipo, const std::array<Miembro<T>, N>& miembros) {
  // Value-initialised, so an optional member that does not come keeps the default of its type.
  T destino{};
  const std::string tipo = "struct " + std::string(nombre_tipo);
  if (v.is_object()) {
    for (const auto& m : miembros) {
      std::string ruta_miembro = ruta + "/" + escapar_puntero(m.nombre);
      // Checked before looking the member up, because the DOM holds just the last of the repeated
      // values and no longer shows that there were several.
      if (doc.duplicados.count(ruta_miembro)) return inesperado("duplicate field `" + std::string(m.nombre) + "`");
      auto it = v.find(m.nombre);
      if (it == v.end()) {
        if (m.requerido) return inesperado("missing field `" + std::string(m.nombre) + "`");
        continue;
      }
      if (auto falla = m.leer(*it, ruta_miembro, doc, destino)) return inesperado(std::move(*falla));
    }
    return destino;
  }
  if (v.is_array()) {
    // In array form only trailing members can be left out, which is why the required ones must
    // come first in a table. With two required of six, Transaccion takes arrays of two to six
    // elements.
    std::size_t requeridos = 0;
    for (const auto& m : miembros) requeridos += m.requerido ? 1 : 0;
    if (v.size() < requeridos || v.size() > N)
      return inesperado("invalid length " + std::to_string(v.size()) + ", expected " + tipo + " with " +
                        std::to_string(N) + " elements");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto falla = miembros[i].leer(v[i], ruta + "/" + std::to_string(i), doc, destino))
        return inesperado(std::move(*falla));
    }
    return destino;
  }
  return inesperado(tipo_invalido(v, tipo));
}

// The two rows are required, and their order is also the order expected when the reply comes as an
// array; the same holds for the tables below.
const std::array<Miembro<QrCreado>, 2> miembros_qr{{
    {"id", true, [](const json& v, const std::string&, const Documento&, QrCreado& d) { return leer_texto(v, d.id); }},
    {"qrString", true,
     [](const json& v, const std::string&, const Documento&, QrCreado& d) { return leer_texto(v, d.qrString); }},
}};

const std::array<Miembro<PnCreada>, 2> miembros_pn{{
    {"transactionId", true,
     [](const json& v, const std::string&, const Documento&, PnCreada& d) { return leer_texto(v, d.transactionId); }},
    {"codiId", true,
     [](const json& v, const std::string&, const Documento&, PnCreada& d) { return leer_texto(v, d.codiId); }},
}};

const std::array<Miembro<LinkCreado>, 2> miembros_link{{
    {"id", true,
     [](const json& v, const std::string&, const Documento&, LinkCreado& d) { return leer_texto(v, d.id); }},
    {"url", true,
     [](const json& v, const std::string&, const Documento&, LinkCreado& d) { return leer_texto(v, d.url); }},
}};

// id and status are required. amount may be missing but not null, while datePaid, payableId and
// metadata may be either.
const std::array<Miembro<Transaccion>, 6> miembros_transaccion{{
    {"id", true,
     [](const json& v, const std::string&, const Documento&, Transaccion& d) { return leer_texto(v, d.id); }},
    {"status", true,
     [](const json& v, const std::string&, const Documento&, Transaccion& d) { return leer_texto(v, d.status); }},
    {"amount", false,
     [](const json& v, const std::string&, const Documento&, Transaccion& d) { return leer_numero(v, d.amount); }},
    {"datePaid", false,
     [](const json& v, const std::string&, const Documento&, Transaccion& d) {
       return leer_cualquiera(v, d.datePaid);
     }},
    {"payableId", false,
     [](const json& v, const std::string&, const Documento&, Transaccion& d) {
       return leer_texto_o_nulo(v, d.payableId);
     }},
    {"metadata", false,
     [](const json& v, const std::string&, const Documento&, Transaccion& d) {
       return leer_cualquiera(v, d.metadata);
     }},
}};

const std::array<Miembro<Pagina>, 2> miembros_pagina{{
    {"items", true,
     [](const json& v, const std::string& ruta, const Documento& doc, Pagina& d) -> Falla_ {
       if (!v.is_array()) return tipo_invalido(v, "a sequence");
       d.items.clear();
       for (std::size_t i = 0; i < v.size(); ++i) {
         // The element's pointer is passed down so that repeated members inside it are found, for
         // example "/items/3/status". The first bad element fails the whole page.
         auto t = leer_struct(v[i], ruta + "/" + std::to_string(i), doc, "Transaccion", miembros_transaccion);
         if (!t) return std::move(t).error();
         d.items.push_back(std::move(t).valor());
       }
       return std::nullopt;
     }},
    {"nextToken", false,
     [](const json& v, const std::string&, const Documento&, Pagina& d) {
       return leer_texto_o_nulo(v, d.nextToken);
     }},
}};

const std::array<Miembro<LinkEstado>, 3> miembros_link_estado{{
    {"id", true,
     [](const json& v, const std::string&, const Documento&, LinkEstado& d) { return leer_texto(v, d.id); }},
    {"status", true,
     [](const json& v, const std::string&, const Documento&, LinkEstado& d) { return leer_texto(v, d.status); }},
    {"transactions", false,
     [](const json& v, const std::string&, const Documento&, LinkEstado& d) -> Falla_ {
       if (!v.is_array()) return tipo_invalido(v, "a sequence");
       // Elements are kept as raw JSON and their members are not checked here. A null in place of
       // the array is refused, while a missing member leaves the list at its default.
       d.transactions.assign(v.begin(), v.end());
       return std::nullopt;
     }},
}};

const std::array<Miembro<CuentaBanco>, 3> miembros_cuenta{{
    {"id", true,
     [](const json& v, const std::string&, const Documento&, CuentaBanco& d) { return leer_texto(v, d.id); }},
    {"codiStatus", true,
     [](const json& v, const std::string&, const Documento&, CuentaBanco& d) { return leer_texto(v, d.codiStatus); }},
    {"errorMessage", false,
     [](const json& v, const std::string&, const Documento&, CuentaBanco& d) {
       return leer_texto_o_nulo(v, d.errorMessage);
     }},
}};

// The name and members of each reply type.
template <typename T>
struct Forma;
// The primary template above has no body, so calling leer with a type that has no specialisation
// fails to compile.
template <>
struct Forma<QrCreado> {
  static constexpr const char* nombre = "QrCreado";
  static const auto& miembros() { return miembros_qr; }
};
template <>
struct Forma<PnCreada> {
  static constexpr const char* nombre = "PnCreada";
  static const auto& miembros() { return miembros_pn; }
};
template <>
struct Forma<LinkCreado> {
  static constexpr const char* nombre = "LinkCreado";
  static const auto& miembros() { return miembros_link; }
};
template <>
struct Forma<Transaccion> {
  static constexpr const char* nombre = "Transaccion";
  static const auto& miembros() { return miembros_transaccion; }
};
template <>
struct Forma<Pagina> {
  static constexpr const char* nombre = "Pagina";
  static const auto& miembros() { return miembros_pagina; }
};
template <>
struct Forma<LinkEstado> {
  static constexpr const char* nombre = "LinkEstado";
  static const auto& miembros() { return miembros_link_estado; }
};
template <>
struct Forma<CuentaBanco> {
  static constexpr const char* nombre = "CuentaBanco";
  static const auto& miembros() { return miembros_cuenta; }
};

// ---- Operations ----

template <typename T>
Resultado<T, ErrorPey> pedir(const ClientePey& cliente, const Peticion& peticion, std::string_view prefijo) {
  // Failures of enviar pass through unchanged. The prefix is added only when a successful reply
  // does not have the expected shape, and that case is reported as Red because no API error came
  // with it.
  auto respuesta = enviar(cliente, peticion);
  if (!respuesta) return inesperado(std::move(respuesta).error());
  auto leido = leer<T>(*respuesta);
  if (!leido) return inesperado(ErrorPey::red(std::string(prefijo) + leido.error()));
  return std::move(leido).valor();
}

// The route is appended to the base URL as it stands, so it must bring its own leading slash.
Peticion post(const ClientePey& cliente, std::string_view ruta, const json& cuerpo) {
  return Peticion{Peticion::Metodo::Post, cliente.base_url() + std::string(ruta), escribir(cuerpo)};
}

// ruta must end in the slash that precedes the id, because nothing is inserted between them. Only
// the id goes through the encoder; encoding ruta as well would alter its separators.
Peticion get(const ClientePey& cliente, std::string_view ruta, std::string_view id) {
  return Peticion{Peticion::Metodo::Get, cliente.base_url() + std::string(ruta) + http::codificar_componente(id),
                  std::nullopt};
}

}  // namespace

// ---- ErrorPey ----

ErrorPey ErrorPey::sin_llave() { return ErrorPey{Variante::SinLlave, 0, {}, {}, {}}; }

ErrorPey ErrorPey::api(std::uint16_t status, std::string tipo, std::string mensaje) {
  return ErrorPey{Variante::Api, status, std::move(tipo), std::move(mensaje), {}};
}

ErrorPey ErrorPey::red(std::string detalle) { return ErrorPey{Variante::Red, 0, {}, {}, std::move(detalle)}; }

// The detailed description, with the cause that curl or a reader gave. mensaje_error leaves that
// cause out for Red.
std::string ErrorPey::texto() const {
  switch (variante) {
    case Variante::SinLlave:
      return "Falta PEY_API_KEY en el servidor";
    case Variante::Api:
      return "pey " + std::to_string(status) + " " + tipo + ": " + mensaje;
    case Variante::Red:
      break;
  }
  return "Sin conexión con pey: " + detalle;
}

// Gives a rate limit, status 429, its own text asking to wait; other API errors show the type and
// message that enviar extracted or its fallbacks.
std::string mensaje_error(const ErrorPey& error) {
  switch (error.variante) {
    case ErrorPey::Variante::SinLlave:
      return "El servidor no tiene configurada la llave de pey.";
    case ErrorPey::Variante::Api:
      if (error.status == 429) return "pey alcanzó el límite de llamadas del periodo. Espera un momento.";
      return "pey rechazó el cobro (" + error.tipo + "): " + error.mensaje;
    case ErrorPey::Variante::Red:
      break;
  }
  return "No hubo respuesta de pey. Intenta de nuevo en unos segundos.";
}

// ---- Transport ----

// Idle curl handles, each keeping its live connections, DNS and TLS session
// caches: a call borrows one, so concurrent calls never share a handle and
// later calls reuse the connections of earlier ones.
class TransporteHttp {
 public:
  struct Respuesta {
    long status = 0;
    bool completa = false;  // the whole body arrived
    std::string cuerpo;
  };

  explicit TransporteHttp(std::chrono::milliseconds limite) : limite_(limite) {}
  TransporteHttp(const TransporteHttp&) = delete;
  TransporteHttp& operator=(const TransporteHttp&) = delete;
  // Takes no lock and frees just the idle handles, so no ejecutar call may still be running.
  ~TransporteHttp() {
    for (CURL* h : libres_) curl_easy_cleanup(h);
  }

  // Checks that a handle can be made at all; false when libcurl cannot.
  bool preparar() {
    // The test handle goes into the pool, where the first call picks it up.
    CURL* h = curl_easy_init();
    if (!h) return false;
    devolver(h);
    return true;
  }

  // A failure before the status line and headers arrived is the error text;
  // after them, the reply with `completa` false.
  Resultado<Respuesta, std::string> ejecutar(const Peticion& peticion, const std::string& autorizacion);

 private:
  // Limits the idle handles kept, not the concurrent calls: with 20 calls at once, 20 handles
  // exist, and up to 16 remain afterwards.
  static constexpr std::size_t max_libres = 16;

  // Takes the handle returned last. When none is idle it creates one after releasing the lock, and
  // the result is null if curl cannot make it.
  CURL* tomar() {
    {
      std::lock_guard lock(mutex_);
      if (!libres_.empty()) {
        CURL* h = libres_.back();
        libres_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  // Takes ownership of the handle: the caller must not touch it afterwards, since another thread
  // may already be using it.
  void devolver(CURL* h) {
    {
      std::lock_guard lock(mutex_);
      if (libres_.size() < max_libres) {
        libres_.push_back(h);
        return;
      }
    }
    // Closing a handle can involve closing its connections, so it happens outside the lock.
    curl_easy_cleanup(h);
  }

  // Applied to each transfer as a whole, connecting included.
  std::chrono::milliseconds limite_;
  std::mutex mutex_;
  std::vector<CURL*> libres_;  // guarded by mutex_
};

namespace {

// Collects one transfer. curl's callbacks write to it during curl_easy_perform, in the calling
// thread.
struct Recepcion {
  long status = 0;
  bool cabeceras_completas = false;
  std::string cuerpo;
};

// curl may deliver the body in several pieces, so they are appended. Returning a count other than
// the one received would make curl abort the transfer.
std::size_t al_recibir_cuerpo(char* datos, std::size_t tam, std::size_t n, void* usuario) {
  static_cast<Recepcion*>(usuario)->cuerpo.append(datos, tam * n);
  return tam * n;
}

// curl calls this once per header line, line ending included. The flag it sets lets ejecutar tell
// a reply cut off in its body from a call that got no reply.
std::size_t al_recibir_cabecera(char* datos, std::size_t tam, std::size_t n, void* usuario) {
  auto* r = static_cast<Recepcion*>(usuario);
  std::string_view linea(datos, tam * n);
  if (linea.starts_with("HTTP/")) {
    auto espacio = linea.find(' ');
    // Each status line starts afresh, so after "HTTP/1.1 100 Continue" a following "HTTP/1.1 200
    // OK" replaces the 100.
    r->status = 0;
    r->cabeceras_completas = false;
    // Builds the code digit by digit: 404 goes through 4, 40 and 404. Without a space in the line
    // the loop does not run and the status stays 0.
    for (auto i = espacio + 1; espacio != std::string_view::npos && i < linea.size() && std::isdigit(static_cast<unsigned char>(linea[i])); ++i)
      r->status = r->status * 10 + (linea[i] - '0');
  } else if (linea == "\r\n" || linea == "\n") {
    // An interim 1xx answer is followed by the real one.
    if (r->status >= 200) r->cabeceras_completas = true;
  }
  return tam * n;
}

void quitar_todas(std::string& texto, const std::string& parte) {
  // An empty part would match at the same position for ever.
  if (parte.empty()) return;
  // The search resumes at p, not after it, because the erase has moved the following text to that
  // position.
  for (auto p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p)) texto.erase(p, parte.size());
}

}  // namespace

// Runs one request on a borrowed handle. Every exit after a successful tomar gives the handle
// back, and an HTTP error status is still a reply here; enviar decides what it means.
Resultado<TransporteHttp::Respuesta, std::string> TransporteHttp::ejecutar(const Peticion& peticion,
                                                                           const std::string& autorizacion) {
  CURL* h = tomar();
  if (!h) return inesperado(std::string("no se pudo preparar la conexión"));
  // Clears the options of the previous call but keeps live connections and caches, so every option
  // needed has to be set again below.
  curl_easy_reset(h);

  curl_slist* encabezados = nullptr;
  auto agregar = [&](const std::string& linea) {
    // On failure curl_slist_append returns null and leaves the old list intact; encabezados keeps
    // pointing to it so that it can still be freed.
    curl_slist* nueva = curl_slist_append(encabezados, linea.c_str());
    if (nueva) encabezados = nueva;
    return nueva != nullptr;
  };
  // An "Expect:" line without a value removes that header, so curl does not wait for a 100
  // Continue before sending a larger body.
  bool armados = agregar(autorizacion) && agregar("Accept: application/json") &&
                 (!peticion.cuerpo || (agregar("Content-Type: application/json") && agregar("Expect:")));
  if (!armados) {
    curl_slist_free_all(encabezados);
    devolver(h);
    return inesperado(std::string("no se pudo preparar la solicitud"));
  }

  Recepcion recepcion;
  // Starts empty so that the code after the transfer can tell whether curl wrote a message.
  char error_curl[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, peticion.url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "brenvoli/1.0");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limite_.count()));
  // Keeps curl from using signals for its time-outs, which would not work well with calls running
  // in several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);  // its trace would print the bearer key
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, encabezados);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_curl);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, al_recibir_cuerpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &recepcion);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, al_recibir_cabecera);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &recepcion);
  if (peticion.metodo == Peticion::Metodo::Post) {
    // curl reads the body during perform: it must point into `peticion`.
    static const std::string vacio;
    // A Post without a body sends zero bytes. The static empty string gives curl a non-null
    // pointer; with null it would try to obtain the body from a read callback.
    const std::string& cuerpo = peticion.cuerpo ? *peticion.cuerpo : vacio;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit length replaces curl's strlen on the body.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpo.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, cuerpo.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode codigo;
  {
    http::EsperaExterna espera;  // up to the time-out; other requests must not wait for it
    codigo = curl_easy_perform(h);
  }
  // The handle must not keep pointers to this call's buffers while idle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(encabezados);
  devolver(h);

  // Reached with whatever status came, 3xx included, since redirects are not followed by default.
  if (codigo == CURLE_OK) return Respuesta{recepcion.status, true, std::move(recepcion.cuerpo)};
  // The reply began but did not finish, for instance because the time-out expired in mid-body. The
  // status is kept, so enviar can still report it.
  if (recepcion.cabeceras_completas) return Respuesta{recepcion.status, false, std::move(recepcion.cuerpo)};
  std::string descripcion = error_curl[0] ? std::string(error_curl) : std::string(curl_easy_strerror(codigo));
  // curl's message may quote the address. It is removed because this text goes to the log and into
  // ErrorPey.
  quitar_todas(descripcion, peticion.url);
  return inesperado(std::move(descripcion));
}

// ---- Client ----

ClientePey::ClientePey(std::string base_url, std::string api_key, std::shared_ptr<TransporteHttp> http)
    : base_url_(std::move(base_url)), api_key_(std::move(api_key)), http_(std::move(http)) {}

// Does not return null: if libcurl or a first handle cannot be set up, it logs the cause, prints
// it and ends the process.
std::shared_ptr<ClientePey> nuevo_cliente(std::string base_url, std::string api_key,
                                          std::chrono::milliseconds tiempo_limite) {
  static std::once_flag una_vez;
  static CURLcode inicio = CURLE_OK;
  // curl_global_init runs once per process, and its result stays in inicio, so later calls meet
  // the same failure instead of trying again. It precedes the creation of the transport's first
  // handle.
  std::call_once(una_vez, [] { inicio = curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto http = std::make_shared<TransporteHttp>(tiempo_limite);
  if (inicio != CURLE_OK || !http->preparar()) {
    std::string causa = inicio != CURLE_OK ? curl_easy_strerror(inicio) : "curl_easy_init falló";
    log_pey()->critical("no se pudo crear el cliente HTTP de pey: {}", causa);
    std::fprintf(stderr, "no se pudo crear el cliente HTTP de pey: %s\n", causa.c_str());
    std::exit(1);
  }
  return std::make_shared<ClientePey>(std::move(base_url), std::move(api_key), std::move(http));
}

// A syntax error, text after the value or too much nesting gives a default Documento rather than
// an error; pedir then fails when leer checks it.
Documento analizar(std::string_view texto) {
  Documento doc;
  ConstructorDocumento constructor(doc);
  if (!json::sax_parse(texto.begin(), texto.end(), &constructor)) return Documento{};
  return doc;
}

// Refuses an empty or unusable key before touching the network. A 2xx status returns the document
// even if its body was cut off or was not JSON; other statuses become ErrorPey::api.
Resultado<Documento, ErrorPey> enviar(const ClientePey& cliente, const Peticion& peticion) {
  const std::string& llave = cliente.api_key();
  if (llave.empty()) return inesperado(ErrorPey::sin_llave());
  if (!cabe_en_encabezado(llave))
    return inesperado(ErrorPey::red("la llave de pey tiene caracteres que un encabezado no admite"));

  // Used only for the log, which shows the path without the base URL.
  std::string_view ruta = peticion.url;
  if (ruta.starts_with(cliente.base_url())) ruta.remove_prefix(cliente.base_url().size());
  const char* metodo = peticion.metodo == Peticion::Metodo::Post ? "POST" : "GET";

  auto respuesta = cliente.http().ejecutar(peticion, "Authorization: Bearer " + llave);
  if (!respuesta) {
    log_pey()->debug("pey {} {}: {}", metodo, ruta, respuesta.error());
    return inesperado(ErrorPey::red(std::move(respuesta).error()));
  }
  log_pey()->debug("pey {} {} -> {}", metodo, ruta, respuesta->status);

  // A partial body is not parsed, since what arrived would be incomplete JSON.
  Documento doc = respuesta->completa ? analizar(respuesta->cuerpo) : Documento{};
  if (respuesta->status >= 200 && respuesta->status <= 299) return doc;

  // Looks for {"error":{"type":"...","message":"..."}} and gives the fallback when a level is
  // missing or has another type. A 502 with an HTML page thus becomes status 502, "ERROR",
  // "respuesta inesperada".
  auto miembro_error = [&](const char* nombre, const char* otro) -> std::string {
    const json& v = doc.valor;
    if (!v.is_object()) return otro;
    auto e = v.find("error");
    if (e == v.end() || !e->is_object()) return otro;
    auto m = e->find(nombre);
    if (m == e->end() || !m->is_string()) return otro;
    return m->get<std::string>();
  };
  return inesperado(ErrorPey::api(static_cast<std::uint16_t>(respuesta->status), miembro_error("type", "ERROR"),
                                  miembro_error("message", "respuesta inesperada")));
}

// ---- Bodies ----

std::string limpiar_concepto(std::string_view concepto) {
  std::vector<UChar32> puntos;
  for (UChar32 c : puntos_de_codigo(concepto)) {
    // Covers the C0 range, DEL and the C1 range. Tabs and line breaks are therefore removed, not
    // turned into spaces, and "a\nb" becomes "ab".
    bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (!control) puntos.push_back(c);
    if (puntos.size() == 40) break;
  }
  std::size_t desde = 0, hasta = puntos.size();
  while (desde < hasta && u_isUWhiteSpace(puntos[desde])) ++desde;
  while (hasta > desde && u_isUWhiteSpace(puntos[hasta - 1])) --hasta;
  return utf8_de(puntos, desde, hasta);
}

// The part of the body that QR and push charges share; crear_qr and crear_pn add expiration
// themselves. Concept, bank account and metadata are left out when they have nothing to send,
// instead of going as empty or null.
json cuerpo_cobro(const CobroPey& cobro) {
  json cuerpo = json::object();
  cuerpo["amount"] = pesos_json(cobro.monto_c);
  std::string concepto = limpiar_concepto(cobro.concepto);
  if (!concepto.empty()) cuerpo["concept"] = std::move(concepto);
  cuerpo["numRef"] = cobro.num_ref;
  if (cobro.bank_account_id && !cobro.bank_account_id->empty()) cuerpo["bankAccountId"] = *cobro.bank_account_id;
  if (cobro.metadata.is_object()) cuerpo["metadata"] = cobro.metadata;
  return cuerpo;
}

// ---- Replies ----

json a_json(const Transaccion& t) {
  json j = json::object();
  j["amount"] = std::isfinite(t.amount) ? json(t.amount) : json(nullptr);
  j["datePaid"] = t.datePaid ? *t.datePaid : json(nullptr);
  j["id"] = t.id;
  j["metadata"] = t.metadata ? *t.metadata : json(nullptr);
  j["payableId"] = t.payableId ? json(*t.payableId) : json(nullptr);
  j["status"] = t.status;
  return j;
}

template <typename T>
Resultado<T, std::string> leer(const Documento& d) {
  // The empty pointer is the root's, matching the one ConstructorDocumento gives it.
  return leer_struct(d.valor, "", d, Forma<T>::nombre, Forma<T>::miembros());
}

// The template's body lives in this source file, so these instantiations are what other
// translation units link against. A new reply type needs its table, its Forma and a line here.
template Resultado<QrCreado, std::string> leer<QrCreado>(const Documento&);
template Resultado<PnCreada, std::string> leer<PnCreada>(const Documento&);
template Resultado<LinkCreado, std::string> leer<LinkCreado>(const Documento&);
template Resultado<Transaccion, std::string> leer<Transaccion>(const Documento&);
template Resultado<Pagina, std::string> leer<Pagina>(const Documento&);
template Resultado<LinkEstado, std::string> leer<LinkEstado>(const Documento&);
template Resultado<CuentaBanco, std::string> leer<CuentaBanco>(const Documento&);

// ---- Operations ----

Resultado<QrCreado, ErrorPey> crear_qr(const ClientePey& cliente, const CobroPey& cobro) {
  json cuerpo = cuerpo_cobro(cobro);
  // Sent as the caller gave it, whereas crear_pn raises low values.
  cuerpo["expiration"] = cobro.expiration;
  return pedir<QrCreado>(cliente, post(cliente, "/codi/qr", cuerpo), "respuesta QR: ");
}

Resultado<PnCreada, ErrorPey> crear_pn(const ClientePey& cliente, const CobroPey& cobro, std::string_view telefono) {
  json cuerpo = cuerpo_cobro(cobro);
  cuerpo["phoneNumber"] = std::string(telefono);
  // A push notification always needs a lifetime; six minutes is the least.
  cuerpo["expiration"] = cobro.expiration < 361 ? std::int64_t{360} : cobro.expiration;
  return pedir<PnCreada>(cliente, post(cliente, "/codi/pn", cuerpo), "respuesta PN: ");
}

Resultado<LinkCreado, ErrorPey> crear_link(const ClientePey& cliente, const CobroPey& cobro, std::string_view exito,
                                           std::string_view regreso, std::string_view referencia) {
  // Builds its own body instead of using cuerpo_cobro: a link carries no concept, reference
  // number, bank account or expiration, and its metadata goes as it is, whatever its type.
  json cuerpo = json::object();
  cuerpo["amount"] = pesos_json(cobro.monto_c);
  cuerpo["successUrl"] = std::string(exito);
  cuerpo["backUrl"] = std::string(regreso);
  cuerpo["clientReferenceId"] = std::string(referencia);
  cuerpo["metadata"] = cobro.metadata;
  return pedir<LinkCreado>(cliente, post(cliente, "/payment-link/create", cuerpo), "respuesta link: ");
}

Resultado<Pagina, ErrorPey> transacciones_qr(const ClientePey& cliente, std::string_view id) {
  // Makes one request and returns one page; nextToken is set when the reply carries one.
  return pedir<Pagina>(cliente, get(cliente, "/transaction/codi/qr/", id), "transacciones QR: ");
}

Resultado<Transaccion, ErrorPey> transaccion(const ClientePey& cliente, std::string_view id) {
  return pedir<Transaccion>(cliente, get(cliente, "/transaction/", id), "transacción: ");
}

Resultado<LinkEstado, ErrorPey> estado_link(const ClientePey& cliente, std::string_view id) {
  return pedir<LinkEstado>(cliente, get(cliente, "/payment-link/", id), "link: ");
}

Resultado<CuentaBanco, ErrorPey> registrar_cuenta(const ClientePey& cliente, std::string_view alias,
                                                  std::string_view nombre, std::string_view clabe, bool persona_moral,
                                                  std::string_view rfc) {
  json cuerpo = json::object();
  cuerpo["alias"] = primeros_caracteres(alias, 40);
  cuerpo["name"] = std::string(nombre);
  cuerpo["clabe"] = std::string(clabe);
  cuerpo["entity"] = persona_moral ? "BUSINESS" : "PERSON";
  // The lengths are in bytes. With any other length, empty included, taxId is left out of the body
  // rather than sent.
  if (rfc.size() == 12 || rfc.size() == 13) cuerpo["taxId"] = std::string(rfc);
  return pedir<CuentaBanco>(cliente, post(cliente, "/bank-account", cuerpo), "cuenta: ");
}

Resultado<CuentaBanco, ErrorPey> consultar_cuenta(const ClientePey& cliente, std::string_view id) {
  return pedir<CuentaBanco>(cliente, get(cliente, "/bank-account/", id), "cuenta: ");
}

// ---- Readers of Pey payloads ----

std::string json_texto(const json& valor, std::string_view nombre) {
  if (!valor.is_object()) return {};
  auto it = valor.find(nombre);
  if (it == valor.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

std::int64_t centavos_de_pesos(double pesos) {
  // Rounding absorbs the error of binary fractions: 19.99 * 100 is slightly below 1999, and
  // cutting off the fraction would lose a cent.
  double redondeado = std::round(pesos * 100.0);  // halves away from zero
  // NaN fails every comparison below, so without this test it would reach the cast, whose result
  // is undefined for it.
  if (std::isnan(redondeado)) return 0;
  // The largest int64 is not exact as a double, but 2^63 is. Values at or beyond either limit,
  // infinities included, are clamped before the cast, which is undefined out of range.
  constexpr double tope = 9223372036854775808.0;  // 2^63
  if (redondeado >= tope) return std::numeric_limits<std::int64_t>::max();
  if (redondeado <= -tope) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(redondeado);
}

// Reads "amount" given as a number or as text: 12.5 and "12.50" both give 1250. A missing or
// unreadable amount gives 0, so the caller cannot tell it from a real zero.
std::int64_t json_centavos(const json& valor) {
  if (!valor.is_object()) return 0;
  auto it = valor.find("amount");
  if (it == valor.end()) return 0;
  if (it->is_number()) return centavos_de_pesos(it->get<double>());
  if (it->is_string()) {
    auto leido = leer_decimal(it->get_ref<const std::string&>());
    return leido ? centavos_de_pesos(*leido) : 0;
  }
  return 0;
}

// Gives one notice per element, in the same order. Elements that are not objects are kept too,
// with an empty transaction id, amount 0 and the original value in raw.
std::vector<AvisoPago> avisos_link(const std::vector<json>& elementos, std::string_view pey_id) {
  std::vector<AvisoPago> avisos;
  avisos.reserve(elementos.size());
  for (const json& e : elementos) {
    AvisoPago aviso;
    if (e.is_object()) {
      auto fecha = e.find("datePaid");
      // is_number_integer holds for signed and unsigned values alike, and the parser stores
      // non-negative integers as unsigned. Text and fractional dates leave fecha_pago untouched.
      if (fecha != e.end() && fecha->is_number_integer()) {
        if (fecha->is_number_unsigned()) {
          auto u = fecha->get<std::uint64_t>();
          // An unsigned value above the int64 maximum would change when cast, so the date is left
          // unset.
          if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            aviso.fecha_pago = static_cast<std::int64_t>(u);
        } else {
          aviso.fecha_pago = fecha->get<std::int64_t>();
        }
      }
    }
    aviso.pey_id = std::string(pey_id);
    aviso.transaction_id = json_texto(e, "transactionId");
    aviso.raw = e;
    aviso.canal = "link";
    aviso.monto_c = json_centavos(e);
    avisos.push_back(std::move(aviso));
  }
  return avisos;
}

}  // namespace pey
