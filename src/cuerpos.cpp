#include "cuerpos.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "config.hpp"
#include "plataforma/base/utf8.hpp"

namespace cuerpos {

// ---- Field lists -----------------------------------------------------------
// Declaration order matters: it is the order of a JSON array body and the
// order in which missing required fields are reported.

CUERPOS_CAMPOS(CobroJson, {"canal", &T::canal, true}, {"monto_c", &T::monto_c, true}, {"concepto", &T::concepto},
       {"telefono", &T::telefono}, {"cliente_id", &T::cliente_id}, {"origen_tipo", &T::origen_tipo},
       {"origen_id", &T::origen_id})

CUERPOS_CAMPOS(Entrar, {"usuario", &T::usuario, true}, {"clave", &T::clave, true}, {"siguiente", &T::siguiente})
CUERPOS_CAMPOS(CajaForm, {"canal", &T::canal, true}, {"monto", &T::monto}, {"concepto", &T::concepto},
       {"telefono", &T::telefono}, {"cliente_id", &T::cliente_id}, {"libre", &T::libre},
       {"expira_min", &T::expira_min})
CUERPOS_CAMPOS(ClienteForm, {"nombre", &T::nombre, true}, {"telefono", &T::telefono}, {"email", &T::email},
       {"rfc", &T::rfc}, {"tutor", &T::tutor}, {"grupo", &T::grupo}, {"beca_pct", &T::beca_pct})
CUERPOS_CAMPOS(ConfigForm, {"nombre", &T::nombre, true}, {"razon_social", &T::razon_social}, {"rfc", &T::rfc},
       {"giro", &T::giro}, {"modo_demo", &T::modo_demo})
CUERPOS_CAMPOS(ClabeConfigForm, {"clabe", &T::clabe, true}, {"titular", &T::titular, true},
       {"persona_moral", &T::persona_moral})
CUERPOS_CAMPOS(NuevaOrgForm, {"nombre", &T::nombre, true}, {"giro", &T::giro, true})
CUERPOS_CAMPOS(Siguiente, {"siguiente", &T::siguiente}, {"error", &T::error})
CUERPOS_CAMPOS(ConsultaEventos, {"negocios", &T::negocios})

#undef CAMPOS

namespace {

using nlohmann::json;
using detalle::Clase;
using detalle::EspecRegistro;
using detalle::Leido;
using detalle::Valor;

// Nesting deeper than this is refused while parsing, so that no later
// recursive walk of the value can exhaust the stack.
constexpr std::size_t kProfundidadMaxima = 128;

// ---- Text helpers ----------------------------------------------------------

// A text written the way the reader's messages quote it.
std::string entre_comillas(std::string_view s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          r += "\\u{";
          if (c >= 0x10) r.push_back(kHex[c >> 4]);
          r.push_back(kHex[c & 0xF]);
          r += "}";
        } else {
          r.push_back(static_cast<char>(c));
        }
    }
  }
  r += "\"";
  return r;
}

// ---- Positions in JSON text -----------------------------------------------
// Every JSON reading message ends with where the reader stood when it found
// the fault, " at line L column C": lines count from 1, the column is the
// number of bytes of that line already read (0 before its first byte).

std::string en_posicion(std::string_view texto, std::size_t leidos) {
  const std::string_view previo = texto.substr(0, std::min(leidos, texto.size()));
  const std::size_t salto = previo.rfind('\n');
  const std::size_t inicio_linea = salto == std::string_view::npos ? 0 : salto + 1;
  const auto linea = 1 + std::count(previo.begin(), previo.begin() + static_cast<std::ptrdiff_t>(inicio_linea), '\n');
  return " at line " + std::to_string(linea) + " column " + std::to_string(previo.size() - inicio_linea);
}

// A value's bytes [inicio, fin) in the text.
struct Tramo {
  std::size_t inicio = 0, fin = 0;
};

// A member of an object (its key and value) or an element of an array (no key).
struct Hijo {
  Tramo clave, valor;
};

bool blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t saltar_blancos(std::string_view t, std::size_t i) {
  while (i < t.size() && blanco(t[i])) ++i;
  return i;
}

// The end of the string whose opening quote is at `i`.
std::size_t fin_de_texto(std::string_view t, std::size_t i) {
  for (++i; i < t.size() && t[i] != '"'; ++i)
    if (t[i] == '\\') ++i;
  return std::min(i + 1, t.size());
}

// These scanners walk text that the parser has already accepted, so they
// need not check its grammar.
Tramo valor_en_texto(std::string_view t, std::size_t i) {
  i = saltar_blancos(t, i);
  const std::size_t inicio = i;
  std::size_t profundidad = 0;
  do {
    if (i >= t.size()) break;
    const char c = t[i];
    if (c == '"') {
      i = fin_de_texto(t, i);
    } else if (c == '[' || c == '{') {
      ++profundidad;
      ++i;
    } else if (c == ']' || c == '}') {
      --profundidad;
      ++i;
    } else if (profundidad == 0) {
      while (i < t.size() && !blanco(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
    } else {
      ++i;
    }
  } while (profundidad > 0);
  return {inicio, i};
}

// The members of the object, or the elements of the array, at `contenedor`.
std::vector<Hijo> hijos(std::string_view t, Tramo contenedor) {
  std::vector<Hijo> r;
  if (contenedor.inicio >= t.size() || (t[contenedor.inicio] != '[' && t[contenedor.inicio] != '{')) return r;
  const bool objeto = t[contenedor.inicio] == '{';
  std::size_t i = contenedor.inicio + 1;
  while (true) {
    i = saltar_blancos(t, i);
    if (i >= contenedor.fin || t[i] == ']' || t[i] == '}') break;
    Hijo h;
    if (objeto) {
      h.clave = {i, fin_de_texto(t, i)};
      i = saltar_blancos(t, h.clave.fin) + 1;  // past the ':'
    }
    h.valor = valor_en_texto(t, i);
    r.push_back(h);
    i = saltar_blancos(t, h.valor.fin);
    if (i < contenedor.fin && t[i] == ',') ++i;
  }
  return r;
}

// Just past the first bracket opened `profundidad` levels deep.
std::size_t tras_apertura(std::string_view t, std::size_t profundidad) {
  std::size_t nivel = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '"') {
      i = fin_de_texto(t, i) - 1;
    } else if (t[i] == '[' || t[i] == '{') {
      if (++nivel == profundidad) return i + 1;
    } else if ((t[i] == ']' || t[i] == '}') && nivel > 0) {
      --nivel;
    }
  }
  return t.size();
}

// Where the reader stands at each fault of one record read from JSON text,
// as a reader that streams through the text would: just past a repeated key,
// just past a scalar value that does not fit (an array or an object is refused
// before it is entered), past the closing bracket when the record ends short,
// and at the first byte of an element beyond the record's fields. The text is
// scanned only when a fault is found.
class Posiciones {
 public:
  explicit Posiciones(std::string_view texto) : texto_(texto) {}

  std::string tras_clave(std::size_t k) const { return al_final_ ? al_final() : en(hijo(k).clave.fin); }
  std::string del_valor(std::size_t k, std::optional<std::size_t> elemento) const {
    if (al_final_) return al_final();
    Tramo v = hijo(k).valor;
    if (elemento) v = enesimo(hijos(texto_, v), *elemento, v).valor;
    return en(tras_valor(v));
  }
  std::string del_registro() const { return en(tras_valor(raiz())); }
  std::string al_final() const { return en(raiz().fin); }
  std::string del_sobrante(std::size_t k) const { return en(hijo(k).valor.inicio + 1); }

  // The same text for the keys a record keeps aside and reads once its own
  // keys have ended: every fault among them is found at the end.
  Posiciones solo_al_final() const {
    Posiciones p = *this;
    p.al_final_ = true;
    return p;
  }

 private:
  // The parser skips a byte-order mark before the value.
  Tramo raiz() const { return valor_en_texto(texto_, texto_.starts_with("\xEF\xBB\xBF") ? 3 : 0); }
  Hijo hijo(std::size_t k) const {
    const Tramo r = raiz();
    return enesimo(hijos(texto_, r), k, Tramo{r.fin, r.fin});
  }
  // The scanners agree with the parser on every text it accepts; should they
  // ever not, the fault is placed at `otro` rather than read out of bounds.
  static Hijo enesimo(const std::vector<Hijo>& lista, std::size_t k, Tramo otro) {
    return k < lista.size() ? lista[k] : Hijo{otro, otro};
  }
  std::size_t tras_valor(Tramo v) const {
    if (v.inicio >= texto_.size()) return v.fin;
    const char c = texto_[v.inicio];
    return c == '[' || c == '{' ? v.inicio : v.fin;
  }
  std::string en(std::size_t leidos) const { return en_posicion(texto_, leidos); }

  std::string_view texto_;
  bool al_final_ = false;
};

// ---- Value readers ---------------------------------------------------------

// A field value that does not fit; `indice` is the element of a list at fault.
struct ErrorValor {
  std::string mensaje;
  std::optional<std::size_t> indice;
};
using ValorLeido = Resultado<Valor, ErrorValor>;

std::string_view esperado(Clase c) {
  switch (c) {
    case Clase::Texto:
    case Clase::TextoOpcional: return "a string";
    case Clase::Entero:
    case Clase::EnteroOpcional: return "i64";
    case Clase::NumeroOpcional: return "f64";
    case Clase::Booleano: return "a boolean";
    case Clase::ListaEnteros: return "a sequence";
    case Clase::Json: return "any valid JSON value";
    case Clase::SiONo: return "sí o no";
    case Clase::ListaPlugins: return "lista de plugins";
  }
  return "a value";
}

std::string inesperado_json(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "string " + entre_comillas(v.get_ref<const std::string&>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::null: return "null";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

ErrorValor tipo_invalido(const json& v, std::string_view esperado_) {
  return {"invalid type: " + inesperado_json(v) + ", expected " + std::string(esperado_), std::nullopt};
}

template <std::size_t I, class T>
Valor valor_en(T&& v) {
  return Valor(std::in_place_index<I>, std::forward<T>(v));
}

constexpr std::size_t idx(Clase c) { return static_cast<std::size_t>(c); }

Resultado<std::int64_t, ErrorValor> entero_json(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return inesperado(ErrorValor{"invalid value: integer `" + v.dump() + "`, expected i64", std::nullopt});
  }
  return inesperado(tipo_invalido(v, "i64"));
}

ValorLeido si_o_no_texto(std::string_view s) {
  std::string t = config::minusculas_unicode(config::recortar_unicode(s));
  if (t.empty()) return valor_en<idx(Clase::SiONo)>(SiONo{});
  for (std::string_view si : {"1", "si", "s\xC3\xAD", "on", "yes", "true"})
    if (t == si) return valor_en<idx(Clase::SiONo)>(SiONo{true});
  for (std::string_view no : {"0", "no", "off", "false"})
    if (t == no) return valor_en<idx(Clase::SiONo)>(SiONo{false});
  return inesperado(ErrorValor{"se esperaba s\xC3\xAD o no", std::nullopt});
}

ListaPlugins plugins_texto(std::string_view s) {
  std::vector<std::string> lista;
  while (true) {
    auto coma = s.find(',');
    auto pieza = config::recortar_unicode(s.substr(0, coma));
    if (!pieza.empty()) lista.emplace_back(pieza);
    if (coma == std::string_view::npos) break;
    s.remove_prefix(coma + 1);
  }
  return lista;
}

ValorLeido valor_de_json(Clase c, const json& v) {
  switch (c) {
    case Clase::Texto:
      if (v.is_string()) return valor_en<idx(Clase::Texto)>(v.get<std::string>());
      return inesperado(tipo_invalido(v, esperado(c)));
    case Clase::TextoOpcional:
      if (v.is_null()) return valor_en<idx(Clase::TextoOpcional)>(std::optional<std::string>{});
      if (v.is_string()) return valor_en<idx(Clase::TextoOpcional)>(std::optional<std::string>(v.get<std::string>()));
      return inesperado(tipo_invalido(v, esperado(c)));
    case Clase::Entero: {
      auto n = entero_json(v);
      if (!n) return inesperado(n.error());
      return valor_en<idx(Clase::Entero)>(*n);
    }
    case Clase::EnteroOpcional: {
      if (v.is_null()) return valor_en<idx(Clase::EnteroOpcional)>(std::optional<std::int64_t>{});
      auto n = entero_json(v);
      if (!n) return inesperado(n.error());
      return valor_en<idx(Clase::EnteroOpcional)>(std::optional<std::int64_t>(*n));
    }
    case Clase::NumeroOpcional:
      if (v.is_null()) return valor_en<idx(Clase::NumeroOpcional)>(std::optional<double>{});
      if (v.is_number()) return valor_en<idx(Clase::NumeroOpcional)>(std::optional<double>(v.get<double>()));
      return inesperado(tipo_invalido(v, esperado(c)));
    case Clase::Booleano:
      if (v.is_boolean()) return valor_en<idx(Clase::Booleano)>(v.get<bool>());
      return inesperado(tipo_invalido(v, esperado(c)));
    case Clase::ListaEnteros: {
      if (!v.is_array()) return inesperado(tipo_invalido(v, esperado(c)));
      std::vector<std::int64_t> lista;
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto n = entero_json(v[i]);
        if (!n) return inesperado(ErrorValor{n.error().mensaje, i});
        lista.push_back(*n);
      }
      return valor_en<idx(Clase::ListaEnteros)>(std::move(lista));
    }
    case Clase::Json:
      return valor_en<idx(Clase::Json)>(v);
    case Clase::SiONo:
      if (v.is_string()) return si_o_no_texto(v.get_ref<const std::string&>());
      if (v.is_boolean()) return valor_en<idx(Clase::SiONo)>(SiONo{v.get<bool>()});
      if (v.is_null()) return valor_en<idx(Clase::SiONo)>(SiONo{});
      if (v.is_number_unsigned()) return valor_en<idx(Clase::SiONo)>(SiONo{v.get<std::uint64_t>() != 0});
      if (v.is_number_integer()) return valor_en<idx(Clase::SiONo)>(SiONo{v.get<std::int64_t>() != 0});
      return inesperado(tipo_invalido(v, esperado(c)));
    case Clase::ListaPlugins: {
      if (v.is_string()) return valor_en<idx(Clase::ListaPlugins)>(plugins_texto(v.get_ref<const std::string&>()));
      if (v.is_null()) return valor_en<idx(Clase::ListaPlugins)>(ListaPlugins{});
      if (!v.is_array()) return inesperado(tipo_invalido(v, esperado(c)));
      std::vector<std::string> lista;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_string()) return inesperado(ErrorValor{tipo_invalido(v[i], "a string").mensaje, i});
        lista.push_back(v[i].get<std::string>());
      }
      return valor_en<idx(Clase::ListaPlugins)>(ListaPlugins(std::move(lista)));
    }
  }
  return inesperado(tipo_invalido(v, esperado(c)));
}

ValorLeido valor_de_texto(Clase c, const std::string& s) {
  const auto invalido = [&] {
    return ErrorValor{"invalid value: string " + entre_comillas(s) + ", expected " + std::string(esperado(c)),
                      std::nullopt};
  };
  switch (c) {
    case Clase::Texto:
      return valor_en<idx(Clase::Texto)>(s);
    case Clase::TextoOpcional:
      return valor_en<idx(Clase::TextoOpcional)>(std::optional<std::string>(s));
    case Clase::Entero: {
      auto n = config::entero_decimal(s);
      if (!n) return inesperado(invalido());
      return valor_en<idx(Clase::Entero)>(*n);
    }
    case Clase::EnteroOpcional: {
      auto n = config::entero_decimal(s);
      if (!n) return inesperado(invalido());
      return valor_en<idx(Clase::EnteroOpcional)>(std::optional<std::int64_t>(*n));
    }
    case Clase::NumeroOpcional: {
      std::string_view t = s;
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      double d = 0;
      auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (t.empty() || ec != std::errc{} || fin != t.data() + t.size() || !std::isfinite(d))
        return inesperado(invalido());
      return valor_en<idx(Clase::NumeroOpcional)>(std::optional<double>(d));
    }
    case Clase::Booleano:
      if (s == "true") return valor_en<idx(Clase::Booleano)>(true);
      if (s == "false") return valor_en<idx(Clase::Booleano)>(false);
      return inesperado(invalido());
    case Clase::ListaEnteros:
      return inesperado(ErrorValor{"invalid type: string " + entre_comillas(s) + ", expected a sequence",
                                   std::nullopt});
    case Clase::Json:
      return valor_en<idx(Clase::Json)>(json(s));
    case Clase::SiONo:
      return si_o_no_texto(s);
    case Clase::ListaPlugins:
      return valor_en<idx(Clase::ListaPlugins)>(plugins_texto(s));
  }
  return inesperado(invalido());
}

ValorLeido leer_valor(Clase c, const json& v) { return valor_de_json(c, v); }
ValorLeido leer_valor(Clase c, const std::string& s) { return valor_de_texto(c, s); }

// ---- Records ---------------------------------------------------------------

ErrorLectura datos(std::string mensaje) { return {ErrorLectura::Clase::Datos, std::move(mensaje)}; }

std::optional<std::size_t> posicion(const EspecRegistro& e, std::string_view clave) {
  for (std::size_t i = 0; i < e.campos.size(); ++i)
    if (e.campos[i].nombre == clave) return i;
  return std::nullopt;
}

std::string con_ruta(std::string_view campo, const ErrorValor& ev) {
  std::string r(campo);
  if (ev.indice) r += "[" + std::to_string(*ev.indice) + "]";
  return r + ": " + ev.mensaje;
}

// Keys one by one in arrival order; V is a JSON value or a decoded form text.
// `pos` is the JSON text's: its messages name the field at fault and end with
// the position; form messages (no `pos`) do neither.
template <class V>
Resultado<std::vector<std::optional<Valor>>, ErrorLectura> leer_claves(
    const EspecRegistro& e, std::vector<std::pair<std::string, V>>& pares,
    std::vector<std::optional<Valor>>* aplanado, const Posiciones* pos) {
  std::vector<std::optional<Valor>> valores(e.campos.size());
  std::vector<std::pair<std::string, V>> sobrantes;
  for (std::size_t k = 0; k < pares.size(); ++k) {
    auto& [clave, valor] = pares[k];
    auto i = posicion(e, clave);
    if (!i) {
      if (e.aplanado) sobrantes.emplace_back(std::move(clave), std::move(valor));
      continue;
    }
    if (valores[*i])
      return inesperado(datos("duplicate field `" + clave + "`" + (pos ? pos->tras_clave(k) : "")));
    auto v = leer_valor(e.campos[*i].clase, valor);
    if (!v) {
      if (!pos) return inesperado(datos(v.error().mensaje));
      return inesperado(datos(con_ruta(clave, v.error()) + pos->del_valor(k, v.error().indice)));
    }
    valores[*i] = std::move(v).valor();
  }
  for (std::size_t i = 0; i < e.campos.size(); ++i)
    if (e.campos[i].requerido && !valores[i])
      return inesperado(
          datos("missing field `" + std::string(e.campos[i].nombre) + "`" + (pos ? pos->al_final() : "")));
  if (e.aplanado && aplanado) {
    std::optional<Posiciones> al_final;
    if (pos) al_final = pos->solo_al_final();
    auto interno = leer_claves(*e.aplanado, sobrantes, nullptr, al_final ? &*al_final : nullptr);
    if (!interno) return inesperado(std::move(interno).error());
    *aplanado = std::move(interno).valor();
  }
  return valores;
}

Resultado<Leido, ErrorLectura> leer_arreglo(const EspecRegistro& e, const json& arreglo, const Posiciones& pos) {
  const std::string esperado_ = "struct " + std::string(e.nombre);
  if (e.aplanado) return inesperado(datos("invalid type: sequence, expected " + esperado_ + pos.del_registro()));
  Leido l;
  l.valores.resize(e.campos.size());
  for (std::size_t i = 0; i < e.campos.size(); ++i) {
    if (i >= arreglo.size()) {
      if (e.campos[i].requerido) {
        const std::size_t n = e.campos.size();
        return inesperado(datos("invalid length " + std::to_string(arreglo.size()) + ", expected " + esperado_ +
                                " with " + std::to_string(n) + (n == 1 ? " element" : " elements") +
                                pos.al_final()));
      }
      continue;
    }
    auto v = leer_valor(e.campos[i].clase, arreglo[i]);
    if (!v) return inesperado(datos(con_ruta(e.campos[i].nombre, v.error()) + pos.del_valor(i, v.error().indice)));
    l.valores[i] = std::move(v).valor();
  }
  // A value beyond the record's fields is where the record's text should
  // have ended: the text is refused like any other text after the value.
  if (arreglo.size() > e.campos.size())
    return inesperado(
        ErrorLectura{ErrorLectura::Clase::Sintaxis, "trailing characters" + pos.del_sobrante(e.campos.size())});
  return l;
}

// ---- JSON parsing ----------------------------------------------------------

// Builds the parsed value. When `pares_raiz` is set and the top value is an
// object, its members are kept in arrival order with repeats (a plain object
// would silently keep only one of two equal keys); nested objects keep the
// last value of a repeated key.
class Constructor : public nlohmann::json_sax<json> {
 public:
  explicit Constructor(bool pares_raiz) : pares_raiz_(pares_raiz) {}

  json raiz;
  bool raiz_en_pares = false;
  std::vector<std::pair<std::string, json>> pares;
  std::string error;
  std::optional<std::size_t> error_en;  // bytes read when the error was found

  bool null() override { return colocar(json(nullptr)) != nullptr; }
  bool boolean(bool v) override { return colocar(json(v)) != nullptr; }
  bool number_integer(number_integer_t v) override { return colocar(json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return colocar(json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return colocar(json(v)) != nullptr; }
  bool string(string_t& v) override { return colocar(json(std::move(v))) != nullptr; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t& k) override {
    clave_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override {
    if (!cabe()) return false;
    if (pila_.empty() && pares_raiz_) {
      raiz_en_pares = true;
      pila_.push_back(nullptr);
      return true;
    }
    pila_.push_back(colocar(json::object()));
    return true;
  }
  bool end_object() override {
    pila_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!cabe()) return false;
    pila_.push_back(colocar(json::array()));
    return true;
  }
  bool end_array() override {
    pila_.pop_back();
    return true;
  }
  bool parse_error(std::size_t leidos, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view m = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag and its
    // "parse error at line 1, column 2: " lead: the position is written
    // at the end, as in every other reading message.
    if (!m.empty() && m.front() == '[') {
      auto fin = m.find("] ");
      if (fin != std::string_view::npos) m.remove_prefix(fin + 2);
    }
    if (m.starts_with("parse error")) {
      auto fin = m.find(": ");
      if (fin != std::string_view::npos) m.remove_prefix(fin + 2);
    }
    error = utf8::con_reemplazo(m);
    error_en = leidos;
    return false;
  }

 private:
  bool cabe() {
    if (pila_.size() + 1 >= kProfundidadMaxima) {
      error = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  // Places a finished or newly opened value; the pointer stays valid while
  // the value is open, since its container gets nothing else meanwhile.
  json* colocar(json v) {
    if (pila_.empty()) {
      raiz = std::move(v);
      return &raiz;
    }
    json* arriba = pila_.back();
    if (arriba == nullptr) {
      pares.emplace_back(std::move(clave_), std::move(v));
      return &pares.back().second;
    }
    if (arriba->is_array()) {
      arriba->push_back(std::move(v));
      return &arriba->back();
    }
    json& destino = (*arriba)[clave_];
    destino = std::move(v);
    return &destino;
  }

  bool pares_raiz_;
  std::vector<json*> pila_;
  std::string clave_;
};

Resultado<Constructor, ErrorLectura> analizar(std::string_view texto, bool pares_raiz) {
  Constructor c(pares_raiz);
  bool ok = json::sax_parse(texto.begin(), texto.end(), &c);
  if (!ok) {
    if (c.error.empty()) c.error = "invalid JSON";
    // Too deep: the reader stops at the bracket that goes one level too far.
    const std::size_t leidos = c.error_en ? *c.error_en : tras_apertura(texto, kProfundidadMaxima);
    return inesperado(ErrorLectura{ErrorLectura::Clase::Sintaxis, c.error + en_posicion(texto, leidos)});
  }
  return c;
}

std::string_view esencia_tipo(const http::Solicitud& sol, std::string& guarda) {
  std::string_view tipo = sol.encabezado("content-type");
  tipo = tipo.substr(0, tipo.find(';'));
  while (!tipo.empty() && (tipo.front() == ' ' || tipo.front() == '\t')) tipo.remove_prefix(1);
  while (!tipo.empty() && (tipo.back() == ' ' || tipo.back() == '\t')) tipo.remove_suffix(1);
  guarda.assign(tipo);
  for (char& ch : guarda)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return guarda;
}

}  // namespace

namespace detalle {

Resultado<Leido, ErrorLectura> leer_json(const EspecRegistro& e, std::string_view texto) {
  auto c = analizar(texto, true);
  if (!c) return inesperado(std::move(c).error());
  Constructor& k = c.valor();
  const Posiciones pos(texto);
  if (k.raiz.is_array()) return leer_arreglo(e, k.raiz, pos);
  if (!k.raiz_en_pares)
    return inesperado(datos("invalid type: " + inesperado_json(k.raiz) + ", expected struct " +
                            std::string(e.nombre) + pos.del_registro()));
  Leido l;
  auto v = leer_claves(e, k.pares, &l.aplanado, &pos);
  if (!v) return inesperado(std::move(v).error());
  l.valores = std::move(v).valor();
  return l;
}

Resultado<Leido, ErrorLectura> leer_urlencoded(const EspecRegistro& e, std::string_view texto) {
  auto pares = http::decodificar_formulario(texto);
  Leido l;
  auto v = leer_claves(e, pares, &l.aplanado, static_cast<const Posiciones*>(nullptr));
  if (!v) return inesperado(std::move(v).error());
  l.valores = std::move(v).valor();
  return l;
}

std::optional<http::Respuesta> revisar_json(const http::Solicitud& sol) {
  if (!es_json(sol)) return http::Respuesta::texto(415, "Expected request with `Content-Type: application/json`");
  if (sol.cuerpo_excedido()) return http::respuesta_cuerpo_excedido();
  return std::nullopt;
}

std::optional<http::Respuesta> revisar_formulario(const http::Solicitud& sol) {
  if (!es_formulario(sol))
    return http::Respuesta::texto(415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
  if (sol.cuerpo_excedido()) return http::respuesta_cuerpo_excedido();
  return std::nullopt;
}

http::Respuesta rechazo_json(const ErrorLectura& e) {
  if (e.clase == ErrorLectura::Clase::Sintaxis)
    return http::Respuesta::texto(400, "Failed to parse the request body as JSON: " + e.mensaje);
  return http::Respuesta::texto(422, "Failed to deserialize the JSON body into the target type: " + e.mensaje);
}

http::Respuesta rechazo_formulario(const ErrorLectura& e) {
  return http::Respuesta::texto(422, "Failed to deserialize form body: " + e.mensaje);
}

http::Respuesta rechazo_consulta(const ErrorLectura& e) {
  return http::Respuesta::texto(400, "Failed to deserialize query string: " + e.mensaje);
}

}  // namespace detalle

Resultado<nlohmann::json, http::Respuesta> leer_json_valor(const http::Solicitud& sol) {
  if (auto r = detalle::revisar_json(sol)) return inesperado(std::move(*r));
  auto c = analizar(sol.cuerpo(), false);
  if (!c) return inesperado(detalle::rechazo_json(c.error()));
  return std::move(c.valor().raiz);
}

std::optional<nlohmann::json> json_acotado(std::string_view texto) {
  auto c = analizar(texto, false);
  if (!c) return std::nullopt;
  return std::move(c.valor().raiz);
}

Resultado<http::LectorMultipart, http::Respuesta> abrir_multipart(const http::Solicitud& sol) {
  auto l = http::LectorMultipart::abrir(sol);
  if (l) return std::move(l).valor();
  switch (l.error()) {
    case http::ErrorMultipart::Excedido: return inesperado(http::respuesta_cuerpo_excedido());
    case http::ErrorMultipart::SinFrontera:
    case http::ErrorMultipart::Ilegible: break;
  }
  return inesperado(http::Respuesta::texto(400, std::string(http::texto_error(l.error()))));
}

bool es_json(const http::Solicitud& sol) {
  std::string guarda;
  std::string_view t = esencia_tipo(sol, guarda);
  if (t == "application/json") return true;
  return t.starts_with("application/") && t.ends_with("+json") && t.size() > std::string_view("application/+json").size();
}

bool es_formulario(const http::Solicitud& sol) {
  std::string guarda;
  return esencia_tipo(sol, guarda) == "application/x-www-form-urlencoded";
}

}  // namespace cuerpos
