/*
 * Evaluates arithmetic, comparison, membership, attribute, index, slice and iteration steps over
 * the tagged value type Valor, whose payload is either a JSON node in j or an object behind extra.
 * Numbers are first reduced to Num, so the arithmetic and comparison code deals only with a 64-bit
 * integer or a double. A lookup that finds nothing returns an undefined value carrying a message;
 * that message is thrown later, when the value is used as an operand or looked into again.
 * Unsupported types, integer overflow and division by zero throw at once through fallar. Text has
 * two JSON forms, a plain string and a binary node that marks text not to be escaped again, and
 * code that builds text must decide which form the result takes.
 */
#include "plataforma/jinja/interno.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

// Operations on template values with the meaning Python gives them, which is
// what Jinja2 templates are written against.
namespace jinja::interno {

namespace {

// Only the member chosen by flotante holds the number; the other stays 0. Read through real()
// unless flotante has been checked first.
struct Num {
  bool flotante = false;
  std::int64_t i = 0;
  double d = 0;
  double real() const { return flotante ? d : static_cast<double>(i); }
};

// Booleans count as the integers 1 and 0, as in Python, so true + 1 is 2. Returns nullopt for
// whatever is not a number, which callers use as their type test.
std::optional<Num> num(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean: return Num{false, j.get<bool>() ? 1 : 0, 0};
    case Json::value_t::number_integer: return Num{false, j.get<std::int64_t>(), 0};
    case Json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Num{false, static_cast<std::int64_t>(u), 0};
      // Unsigned values above the signed 64-bit maximum become doubles, so 9223372036854775808 is
      // handled as a float and entero_de gives nullopt for it.
      return Num{true, 0, static_cast<double>(u)};
    }
    case Json::value_t::number_float: return Num{true, 0, j.get<double>()};
    default: return std::nullopt;
  }
}

std::optional<Num> num(const Valor& v) {
  if (!v.es_json()) return std::nullopt;
  return num(*v.j);
}

Valor de_num(const Num& n) {
  return n.flotante ? Valor::propio(Json(n.d)) : Valor::propio(Json(n.i));
}

// Python integers grow without limit, but these are held in 64 bits, so a result that does not fit
// is reported instead of wrapping around.
[[noreturn]] void desbordamiento() { fallar(TipoError::Operacion, "desbordamiento de entero"); }
[[noreturn]] void entre_cero() { fallar(TipoError::Operacion, "división entre cero"); }

const char* simbolo(Op op) {
  switch (op) {
    case Op::Suma: return "+";
    case Op::Resta: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::DivEntera: return "//";
    case Op::Modulo: return "%";
    case Op::Potencia: return "**";
    case Op::Concat: return "~";
    case Op::Igual: return "==";
    case Op::Distinto: return "!=";
    case Op::Menor: return "<";
    case Op::MenorIgual: return "<=";
    case Op::Mayor: return ">";
    case Op::MayorIgual: return ">=";
    case Op::En: return "in";
    case Op::NoEn: return "not in";
    case Op::Neg: return "-";
    case Op::Pos: return "+";
  }
  return "?";
}

[[noreturn]] void tipos_no_admitidos(Op op, const Valor& a, const Valor& b) {
  fallar(TipoError::Operacion, std::string("tipos no admitidos para ") + simbolo(op) + ": '" +
                                   std::string(nombre_tipo(a)) + "' y '" + std::string(nombre_tipo(b)) + "'");
}

// Two integers give an integer, except for / and for a negative exponent; once either operand is a
// float the whole calculation is done in doubles. Undefined and non-numeric operands have been
// dealt with by binario before this is called.
Valor aritmetica(Op op, const Num& a, const Num& b) {
  // True division yields a float even for two integers: 7 / 2 is 3.5 and 6 / 3 is 2.0. The zero
  // test on real() covers both 0 and 0.0.
  if (op == Op::Div) {
    if (b.real() == 0) entre_cero();
    return Valor::propio(Json(a.real() / b.real()));
  }
  if (!a.flotante && !b.flotante) {
    std::int64_t r = 0;
    switch (op) {
      case Op::Suma: if (__builtin_add_overflow(a.i, b.i, &r)) desbordamiento(); break;
      case Op::Resta: if (__builtin_sub_overflow(a.i, b.i, &r)) desbordamiento(); break;
      case Op::Mul: if (__builtin_mul_overflow(a.i, b.i, &r)) desbordamiento(); break;
      case Op::DivEntera:
      case Op::Modulo: {
        if (b.i == 0) entre_cero();
        // The quotient 2^63 does not fit in 64 bits, and C++ leaves both / and % undefined for
        // this pair, so the test has to come before the next line.
        if (a.i == std::numeric_limits<std::int64_t>::min() && b.i == -1) desbordamiento();
        std::int64_t q = a.i / b.i, m = a.i % b.i;
        // C++ truncates toward zero while Python rounds down and gives the remainder the divisor's
        // sign. For -7 and 2, C++ yields q = -3 and m = -1; the signs differ, so they become -4
        // and 1.
        if (m != 0 && ((m < 0) != (b.i < 0))) { --q; m += b.i; }
        r = op == Op::DivEntera ? q : m;
        break;
      }
      case Op::Potencia: {
        // A negative exponent gives a float, as in Python: 2 ** -1 is 0.5.
        if (b.i < 0) return Valor::propio(Json(std::pow(a.real(), b.real())));
        r = 1;
        // Repeated multiplication stays short even for a huge exponent: bases 0, 1 and -1 leave on
        // the first pass, and a base of magnitude 2 or more overflows within 64 passes. An
        // exponent of 0 skips the loop and leaves 1, also for base 0.
        for (std::int64_t k = 0; k < b.i; ++k) {
          if (__builtin_mul_overflow(r, a.i, &r)) desbordamiento();
          if (r == 0 || r == 1) break;
          // Only base -1 gets here, with b.i - k - 1 factors still to apply. For (-1) ** 3 two
          // remain, an even number, so the result stays -1; for (-1) ** 2 one remains and it
          // becomes 1.
          if (r == -1) { r = (b.i - k - 1) % 2 == 0 ? -1 : 1; break; }
        }
        break;
      }
      default: break;
    }
    return Valor::propio(Json(r));
  }
  double x = a.real(), y = b.real(), r = 0;
  switch (op) {
    case Op::Suma: r = x + y; break;
    case Op::Resta: r = x - y; break;
    case Op::Mul: r = x * y; break;
    case Op::DivEntera:
      if (y == 0) entre_cero();
      r = std::floor(x / y);
      break;
    case Op::Modulo:
      if (y == 0) entre_cero();
      r = std::fmod(x, y);
      // fmod keeps the dividend's sign, Python the divisor's. For -7.5 % 2.0, fmod gives -1.5 and
      // adding 2.0 gives 0.5.
      if (r != 0 && ((y < 0) != (r < 0))) r += y;
      break;
    case Op::Potencia: r = std::pow(x, y); break;
    default: break;
  }
  return Valor::propio(Json(r));
}

// A zero or negative count gives an empty string, as in Python.
std::string repetir(std::string_view s, std::int64_t n) {
  std::string r;
  for (std::int64_t k = 0; k < n; ++k) r += s;
  return r;
}

// Sorted: looked up by binary search on every attribute access.
const std::vector<std::string_view>& metodos_de(const Json& j) {
  static const std::vector<std::string_view> dict = {"clear", "copy", "fromkeys", "get", "items", "keys",
                                                     "pop", "popitem", "setdefault", "update", "values"};
  static const std::vector<std::string_view> list = {"append", "clear", "copy", "count", "extend", "index",
                                                     "insert", "pop", "remove", "reverse", "sort"};
  static const std::vector<std::string_view> str = {
      "capitalize", "casefold", "center", "count", "encode", "endswith", "expandtabs", "find", "format",
      "index", "isalnum", "isalpha", "isdecimal", "isdigit", "islower", "isnumeric", "isspace", "istitle",
      "isupper", "join", "ljust", "lower", "lstrip", "partition", "replace", "rfind", "rindex", "rjust",
      "rsplit", "rstrip", "split", "splitlines", "startswith", "strip", "swapcase", "title", "upper", "zfill"};
  static const std::vector<std::string_view> nada;
  if (j.is_object()) return dict;
  if (j.is_array()) return list;
  if (es_texto(j)) return str;
  return nada;
}

// Requires obj to hold JSON, since obj.j is dereferenced unchecked. When the name is not in the
// table the result is a default Valor, so callers test clase for Clase::Metodo.
Valor metodo(const Valor& obj, std::string_view nombre) {
  const auto& lista = metodos_de(*obj.j);
  auto it = std::lower_bound(lista.begin(), lista.end(), nombre);
  if (it == lista.end() || *it != nombre) return {};
  Valor r;
  r.clase = Clase::Metodo;
  // Takes the name from the static table, not from the argument, whose text may belong to a
  // temporary of the caller.
  r.nombre = *it;
  r.j = obj.j;
  return r;
}

std::string descripcion(const Json& j) {
  if (j.is_null()) return "'None'";
  return "'" + std::string(nombre_tipo(j)) + "'";
}

// Missing names do not throw here. In a.b.c with b absent, a.b yields this undefined value, and
// looking up c on it throws the message about b.
Valor sin_atributo(const Json& j, std::string_view nombre) {
  return Valor::indefinido(descripcion(j) + " no tiene el atributo '" + std::string(nombre) + "'");
}

Valor sin_elemento(const Json& j, const Valor& clave) {
  return Valor::indefinido(descripcion(j) + " no tiene el elemento " + (clave.es_json() ? [&] {
                             std::string s;
                             anexar_repr(s, *clave.j);
                             return s;
                           }() : std::string("indefinido")));
}

// The cast is unchecked, so v must be of class Loop, whose extra points to an EstadoLoop.
// Positions derive from the zero-based e.i: with 3 elements and i = 0, index is 1, revindex is 3
// and revindex0 is 2.
Valor del_loop(const Valor& v, std::string_view nombre) {
  const auto& e = *static_cast<const EstadoLoop*>(v.extra.get());
  auto n = static_cast<std::int64_t>(e.elementos->size());
  auto i = static_cast<std::int64_t>(e.i);
  if (nombre == "index") return Valor::propio(Json(i + 1));
  if (nombre == "index0") return Valor::propio(Json(i));
  if (nombre == "revindex") return Valor::propio(Json(n - i));
  if (nombre == "revindex0") return Valor::propio(Json(n - i - 1));
  if (nombre == "first") return Valor::propio(Json(i == 0));
  if (nombre == "last") return Valor::propio(Json(i == n - 1));
  if (nombre == "length") return Valor::propio(Json(n));
  if (nombre == "depth") return Valor::propio(Json(1));
  if (nombre == "depth0") return Valor::propio(Json(0));
  if (nombre == "previtem") {
    if (i == 0) return Valor::indefinido("no hay elemento anterior");
    return (*e.elementos)[static_cast<std::size_t>(i - 1)];
  }
  if (nombre == "nextitem") {
    if (i + 1 >= n) return Valor::indefinido("no hay elemento siguiente");
    return (*e.elementos)[static_cast<std::size_t>(i + 1)];
  }
  if (nombre == "cycle") {
    Valor r;
    r.clase = Clase::Metodo;
    r.nombre = "cycle";
    // The method value shares the loop's state through extra and leaves j unset, unlike the
    // methods built by metodo, which carry their object in j.
    r.extra = v.extra;
    return r;
  }
  return Valor::indefinido("'LoopContext' no tiene el atributo '" + std::string(nombre) + "'");
}

// Python's slice.indices(): the start, stop and step over a length.
struct Corte {
  std::int64_t ini, fin, paso;
};

// a, b and c are start, stop and step; a null pointer or a JSON null means the bound was omitted.
// Booleans pass as integers. Any other type gives nullopt, which rebanada turns into an undefined
// value, whereas a step of zero throws.
std::optional<Corte> corte(std::int64_t n, const Valor* a, const Valor* b, const Valor* c) {
  auto entero = [](const Valor* v, std::optional<std::int64_t>& r) {
    if (!v || (v->es_json() && v->j->is_null())) return true;
    if (!v->es_json() || !(v->j->is_number_integer() || v->j->is_boolean())) return false;
    r = entero_de(*v->j);
    return true;
  };
  std::optional<std::int64_t> ini, fin, paso;
  if (!entero(a, ini) || !entero(b, fin) || !entero(c, paso)) return std::nullopt;
  std::int64_t p = paso.value_or(1);
  if (p == 0) fallar(TipoError::Operacion, "el paso de una rebanada no puede ser cero");
  // Going backwards, the stop must be able to lie before element 0, so the range is -1 to n - 1
  // rather than 0 to n. For n = 5 and step -1 with no bounds, start is 4 and stop is -1, which
  // visits 4 down to 0.
  std::int64_t bajo = p > 0 ? 0 : -1, alto = p > 0 ? n : n - 1;
  auto ajustar = [&](std::optional<std::int64_t> x, std::int64_t omision) {
    if (!x) return omision;
    std::int64_t v = *x;
    // Negative bounds count from the end, then are clamped: with n = 5, -3 becomes 2, and -9
    // becomes -4 and then 0 for a forward slice. This also means a written -1 is the last element,
    // and the internal stop of -1 arises only from an omitted or clamped bound.
    if (v < 0) {
      v += n;
      if (v < bajo) v = bajo;
    } else if (v > alto) {
      v = alto;
    }
    return v;
  };
  return Corte{ajustar(ini, p < 0 ? alto : bajo), ajustar(fin, p < 0 ? bajo : alto), p};
}

// The stop is exclusive in both directions. The limits set by corte keep each visited index inside
// the sequence, so f can index without checking.
template <typename F>
void recorrer(const Corte& c, F f) {
  if (c.paso > 0)
    for (std::int64_t i = c.ini; i < c.fin; i += c.paso) f(static_cast<std::size_t>(i));
  else
    for (std::int64_t i = c.ini; i > c.fin; i += c.paso) f(static_cast<std::size_t>(i));
}

}  // namespace

// Meant for undefined values only: the cast takes extra to be a string, while other classes keep
// other objects there. The reference points into storage held by extra, or to the static default
// when there is none.
const std::string& Valor::mensaje_indefinido() const {
  static const std::string vacio = "valor indefinido";
  if (!extra) return vacio;
  return *static_cast<const std::string*>(extra.get());
}

void fallar(TipoError tipo, std::string detalle) {
  Error e;
  e.tipo = tipo;
  e.detalle = std::move(detalle);
  throw e;
}

void fallar_indefinido(const Valor& v) {
  fallar(TipoError::Indefinido, v.mensaje_indefinido());
}

// Floats are refused rather than truncated, so 2.0 gives nullopt, while true gives 1.
std::optional<std::int64_t> entero_de(const Json& j) {
  auto n = num(j);
  if (!n) return std::nullopt;
  if (!n->flotante) return n->i;
  return std::nullopt;
}

std::optional<double> numero_de(const Json& j) {
  auto n = num(j);
  if (!n) return std::nullopt;
  return n->real();
}

// Follows Python truthiness: zero, empty text, empty containers, null and undefined are false.
// Loops, methods, functions and namespaces are true, even a namespace with no entries.
bool verdadero(const Valor& v) {
  switch (v.clase) {
    case Clase::Indefinido: return false;
    case Clase::Json: break;
    default: return true;
  }
  const Json& j = *v.j;
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return false;
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer: return j.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return j.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return j.get<double>() != 0;
    case Json::value_t::string: return !j.get_ref<const std::string&>().empty();
    case Json::value_t::binary: return !j.get_binary().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !j.empty();
  }
  return true;
}

// An undefined value renders as nothing instead of failing, and the ~ operator relies on that.
std::string texto_de(const Valor& v) {
  std::string r;
  switch (v.clase) {
    case Clase::Indefinido: break;
    case Clase::Json: anexar_texto(r, *v.j); break;
    case Clase::Loop: r = "<LoopContext>"; break;
    case Clase::Metodo: r = "<built-in method " + std::string(v.nombre) + ">"; break;
    case Clase::Espacio:
      r = "<Namespace ";
      anexar_repr(r, *static_cast<const Json*>(v.extra.get()));
      r += ">";
      break;
    case Clase::Funcion: r = "<function " + std::string(v.nombre) + ">"; break;
  }
  return r;
}

bool es_seguro_v(const Valor& v) { return v.es_json() && v.j->is_binary() && es_texto(*v.j); }

// The parameter hides the function of the same name, hence the jinja:: qualification. With seguro
// set the text is stored in its marked form, otherwise as a plain JSON string.
Valor texto_valor(std::string s, bool seguro) {
  return Valor::propio(seguro ? jinja::seguro(std::move(s)) : Json(std::move(s)));
}

// Numbers and text are compared before the type check because equal values may have different JSON
// types: 1, 1.0 and true are equal, and so are a plain and a marked text with the same bytes.
bool igual(const Json& a, const Json& b) {
  auto na = num(a), nb = num(b);
  if (na && nb) {
    if (!na->flotante && !nb->flotante) return na->i == nb->i;
    return na->real() == nb->real();
  }
  if (es_texto(a) && es_texto(b)) return vista(a) == vista(b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!igual(a[i], b[i])) return false;
      return true;
    case Json::value_t::object:
      if (a.size() != b.size()) return false;
      // With sizes already equal and keys unique, finding each key of a in b proves that both have
      // the same keys, so b needs no pass of its own.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto o = b.find(it.key());
        if (o == b.end() || !igual(it.value(), *o)) return false;
      }
      return true;
    case Json::value_t::binary: return a.get_binary() == b.get_binary();
    default: return false;
  }
}

// Undefined equals only undefined, and comparing it does not throw. Values that are not JSON are
// equal only when they share the same extra object, not when those objects have equal contents.
bool igual_v(const Valor& a, const Valor& b) {
  if (a.es_indefinido() || b.es_indefinido()) return a.es_indefinido() && b.es_indefinido();
  if (a.es_json() && b.es_json()) return igual(*a.j, *b.j);
  return a.clase == b.clase && a.extra == b.extra && a.j == b.j && a.nombre == b.nombre;
}

// Returns -1, 0 or 1. Numbers, texts and arrays can be ordered among their own kind; nulls,
// objects and mixed kinds throw.
int comparar(const Json& a, const Json& b) {
  auto na = num(a), nb = num(b);
  if (na && nb) {
    if (!na->flotante && !nb->flotante) return na->i < nb->i ? -1 : na->i > nb->i ? 1 : 0;
    double x = na->real(), y = nb->real();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (es_texto(a) && es_texto(b)) {
    // string_view compares bytes as unsigned, which for UTF-8 gives code point order, the order
    // Python uses.
    int c = vista(a).compare(vista(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.is_array() && b.is_array()) {
    std::size_t n = std::min(a.size(), b.size());
    // The first unequal pair decides; if there is none, the shorter array comes first. Testing
    // with igual beforehand lets equal elements that have no order pass, so [null, 1] against
    // [null, 2] gives -1 instead of throwing on the nulls.
    for (std::size_t i = 0; i < n; ++i)
      if (!igual(a[i], b[i])) return comparar(a[i], b[i]);
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  fallar(TipoError::Operacion, "no se pueden ordenar valores de tipo '" + std::string(nombre_tipo(a)) +
                                   "' y '" + std::string(nombre_tipo(b)) + "'");
}

Valor unario(Op op, const Valor& a) {
  if (a.es_indefinido()) fallar_indefinido(a);
  auto n = num(a);
  if (!n)
    fallar(TipoError::Operacion, std::string("tipo no admitido para ") + simbolo(op) + ": '" +
                                     std::string(nombre_tipo(a)) + "'");
  if (op == Op::Pos) return de_num(*n);
  if (n->flotante) return Valor::propio(Json(-n->d));
  // The smallest 64-bit integer has no positive counterpart, so negating it would overflow.
  if (n->i == std::numeric_limits<std::int64_t>::min()) desbordamiento();
  return Valor::propio(Json(-n->i));
}

Valor binario(Op op, const Valor& a, const Valor& b, bool autoescape) {
  // Handled before the undefined checks because ~ joins the rendered text of any two values, with
  // undefined counting as empty.
  if (op == Op::Concat) {
    bool sa = es_seguro_v(a), sb = es_seguro_v(b);
    std::string ta = texto_de(a), tb = texto_de(b);
    // If one side is marked, the other is escaped before joining and the result is marked, so
    // later output does not escape it a second time. With autoescape off the result is plain even
    // when both sides were marked.
    if (autoescape && (sa || sb)) {
      std::string r;
      if (sa) r += ta; else anexar_escapado(r, ta);
      if (sb) r += tb; else anexar_escapado(r, tb);
      return texto_valor(std::move(r), true);
    }
    return texto_valor(ta + tb, false);
  }
  if (a.es_indefinido()) fallar_indefinido(a);
  if (b.es_indefinido()) fallar_indefinido(b);
  auto na = num(a), nb = num(b);
  if (na && nb) return aritmetica(op, *na, *nb);
  if (!a.es_json() || !b.es_json()) tipos_no_admitidos(op, a, b);
  const Json& x = *a.j;
  const Json& y = *b.j;
  if (op == Op::Suma) {
    if (es_texto(x) && es_texto(y)) {
      // Unlike ~, + applies the marking rule whatever autoescape says: one marked operand is
      // enough for the other to be escaped and the result to be marked.
      bool sx = x.is_binary(), sy = y.is_binary();
      if (!sx && !sy) return texto_valor(std::string(vista(x)) + std::string(vista(y)), false);
      std::string r;
      if (sx) r += vista(x); else anexar_escapado(r, vista(x));
      if (sy) r += vista(y); else anexar_escapado(r, vista(y));
      return texto_valor(std::move(r), true);
    }
    if (x.is_array() && y.is_array()) {
      Json r = x;
      for (const auto& e : y) r.push_back(e);
      return Valor::propio(std::move(r));
    }
  }
  if (op == Op::Mul) {
    // Both operands cannot be numbers here, so seq is the one that is not, and 2 * 'ab' equals
    // 'ab' * 2. If neither is a number seq is null, which keeps the empty veces from being read. A
    // float count falls through to the type error.
    const Json* seq = nb ? &x : na ? &y : nullptr;
    const std::optional<Num>& veces = nb ? nb : na;
    if (seq && !veces->flotante) {
      if (es_texto(*seq)) {
        std::string r = repetir(vista(*seq), veces->i);
        return texto_valor(std::move(r), seq->is_binary());
      }
      if (seq->is_array()) {
        Json r = Json::array();
        for (std::int64_t k = 0; k < veces->i; ++k)
          for (const auto& e : *seq) r.push_back(e);
        return Valor::propio(std::move(r));
      }
    }
  }
  tipos_no_admitidos(op, a, b);
}

// The container comes first, the reverse of the template's order, so comparar_op swaps its
// operands. An undefined container holds nothing: 'in' is false and 'not in' is true.
bool contiene(const Valor& c, const Valor& x) {
  if (c.es_indefinido()) return false;
  if (!c.es_json())
    fallar(TipoError::Operacion, "un valor de tipo '" + std::string(nombre_tipo(c)) + "' no admite 'in'");
  const Json& j = *c.j;
  if (es_texto(j)) {
    if (!x.es_json() || !es_texto(*x.j))
      fallar(TipoError::Operacion, "'in <str>' requiere un texto a la izquierda, no '" +
                                       std::string(nombre_tipo(x)) + "'");
    return vista(j).find(vista(*x.j)) != std::string_view::npos;
  }
  if (j.is_array()) {
    for (const auto& e : j)
      if (x.es_json() && igual(e, *x.j)) return true;
    return false;
  }
  if (j.is_object()) {
    // Arrays and objects throw, as unhashable keys do in Python. Other keys that are not text are
    // simply absent, since JSON keys are strings: 1 in {'1': 0} is false.
    if (x.es_json() && (x.j->is_array() || x.j->is_object()))
      fallar(TipoError::Operacion, "un valor de tipo '" + std::string(nombre_tipo(x)) + "' no puede ser clave");
    if (!x.es_json() || !es_texto(*x.j)) return false;
    return j.find(std::string(vista(*x.j))) != j.end();
  }
  fallar(TipoError::Operacion, "un valor de tipo '" + std::string(nombre_tipo(j)) + "' no es iterable");
}

bool comparar_op(Op op, const Valor& a, const Valor& b) {
  switch (op) {
    case Op::Igual: return igual_v(a, b);
    case Op::Distinto: return !igual_v(a, b);
    case Op::En: return contiene(b, a);
    case Op::NoEn: return !contiene(b, a);
    default: break;
  }
  // Equality and membership have returned by now; only ordering rejects undefined operands, with
  // the message stored in the value.
  if (a.es_indefinido()) fallar_indefinido(a);
  if (b.es_indefinido()) fallar_indefinido(b);
  if (!a.es_json() || !b.es_json()) tipos_no_admitidos(op, a, b);
  int c = comparar(*a.j, *b.j);
  switch (op) {
    case Op::Menor: return c < 0;
    case Op::MenorIgual: return c <= 0;
    case Op::Mayor: return c > 0;
    case Op::MayorIgual: return c >= 0;
    default: return false;
  }
}

Valor atributo(const Valor& obj, std::string_view nombre) {
  switch (obj.clase) {
    // This throws, so control does not run on into the Loop case, which would read extra as loop
    // state.
    case Clase::Indefinido: fallar_indefinido(obj);
    case Clase::Loop: return del_loop(obj, nombre);
    case Clase::Espacio: {
      const Json& ns = *static_cast<const Json*>(obj.extra.get());
      auto it = ns.find(std::string(nombre));
      if (it == ns.end())
        return Valor::indefinido("'Namespace' no tiene el atributo '" + std::string(nombre) + "'");
      // A copy: the namespace may be changed while the value is still in use.
      return Valor::propio(*it);
    }
    case Clase::Json: break;
    default:
      return Valor::indefinido("'" + std::string(nombre_tipo(obj)) + "' no tiene el atributo '" +
                               std::string(nombre) + "'");
  }
  const Json& j = *obj.j;
  // Methods take precedence over keys here: for an object with a key named items, d.items is the
  // method. indice looks the key up first, so d['items'] reaches the data.
  if (Valor m = metodo(obj, nombre); m.clase == Clase::Metodo) return m;
  if (j.is_object()) {
    auto it = j.find(std::string(nombre));
    // Discarded entries count as absent; a_json produces such nodes from undefined values.
    if (it != j.end() && !it->is_discarded()) return Valor::parte(obj, &*it);
  }
  return sin_atributo(j, nombre);
}

Valor indice(const Valor& obj, const Valor& clave) {
  if (obj.es_indefinido()) fallar_indefinido(obj);
  if (!obj.es_json()) {
    // For values that are not JSON a text key acts as an attribute name, so loop['index'] equals
    // loop.index.
    if (clave.es_json() && es_texto(*clave.j)) return atributo(obj, vista(*clave.j));
    return Valor::indefinido("'" + std::string(nombre_tipo(obj)) + "' no tiene elementos");
  }
  const Json& j = *obj.j;
  bool clave_texto = clave.es_json() && es_texto(*clave.j);
  if (j.is_object() && clave_texto) {
    auto it = j.find(std::string(vista(*clave.j)));
    if (it != j.end() && !it->is_discarded()) return Valor::parte(obj, &*it);
  }
  std::optional<std::int64_t> i;
  // Floats are not accepted as positions, even 1.0, while true works as 1.
  if (clave.es_json() && (clave.j->is_number_integer() || clave.j->is_boolean())) i = entero_de(*clave.j);
  if (i && j.is_array()) {
    auto n = static_cast<std::int64_t>(j.size());
    // Negative positions count from the end: with n = 3, -1 becomes 2, and -4 becomes -1, fails
    // the range test and ends as an undefined value.
    std::int64_t k = *i < 0 ? *i + n : *i;
    if (k >= 0 && k < n) return Valor::parte(obj, &j[static_cast<std::size_t>(k)]);
  }
  if (i && es_texto(j)) {
    // Decoding first makes positions count code points rather than bytes, so a multi-byte
    // character is not cut. The extracted character keeps the mark of its source.
    std::u32string u = decodificar(vista(j));
    auto n = static_cast<std::int64_t>(u.size());
    std::int64_t k = *i < 0 ? *i + n : *i;
    if (k >= 0 && k < n) {
      std::string c;
      codificar_en(c, u[static_cast<std::size_t>(k)]);
      return texto_valor(std::move(c), j.is_binary());
    }
  }
  if (clave_texto) {
    if (Valor m = metodo(obj, vista(*clave.j)); m.clase == Clase::Metodo) return m;
    return sin_atributo(j, vista(*clave.j));
  }
  return sin_elemento(j, clave);
}

// Slices build a new array or text. Bounds beyond the ends are clamped rather than reported, so
// slicing past the end gives an empty result.
Valor rebanada(const Valor& obj, const Valor* a, const Valor* b, const Valor* c) {
  if (obj.es_indefinido()) fallar_indefinido(obj);
  if (!obj.es_json()) return Valor::indefinido("'" + std::string(nombre_tipo(obj)) + "' no admite rebanadas");
  const Json& j = *obj.j;
  if (j.is_array()) {
    auto k = corte(static_cast<std::int64_t>(j.size()), a, b, c);
    if (!k) return Valor::indefinido("índices de rebanada no válidos");
    Json r = Json::array();
    recorrer(*k, [&](std::size_t i) { r.push_back(j[i]); });
    return Valor::propio(std::move(r));
  }
  if (es_texto(j)) {
    std::u32string u = decodificar(vista(j));
    auto k = corte(static_cast<std::int64_t>(u.size()), a, b, c);
    if (!k) return Valor::indefinido("índices de rebanada no válidos");
    std::string r;
    recorrer(*k, [&](std::size_t i) { codificar_en(r, u[i]); });
    return texto_valor(std::move(r), j.is_binary());
  }
  return Valor::indefinido(descripcion(j) + " no admite rebanadas");
}

// Collects the elements up front, so a loop can know its length and look at neighbours. Undefined
// and discarded values give no elements; numbers, booleans and null throw.
std::vector<Valor> iterar(const Valor& v) {
  std::vector<Valor> r;
  if (v.es_indefinido()) return r;
  if (!v.es_json())
    fallar(TipoError::Operacion, "un valor de tipo '" + std::string(nombre_tipo(v)) + "' no es iterable");
  const Json& j = *v.j;
  if (j.is_array()) {
    r.reserve(j.size());
    for (const auto& e : j) r.push_back(Valor::parte(v, &e));
  } else if (j.is_object()) {
    r.reserve(j.size());
    // Iterating an object yields its keys, as in Python, and each one is wrapped in a JSON string
    // of its own.
    for (auto it = j.begin(); it != j.end(); ++it) r.push_back(Valor::propio(Json(it.key())));
  } else if (es_texto(j)) {
    for (char32_t c : decodificar(vista(j))) {
      std::string s;
      codificar_en(s, c);
      // Characters come out as plain strings even when the source text was marked.
      r.push_back(Valor::propio(Json(std::move(s))));
    }
  } else if (j.is_discarded()) {
    return r;
  } else {
    fallar(TipoError::Operacion, "un valor de tipo '" + std::string(nombre_tipo(j)) + "' no es iterable");
  }
  return r;
}

// Returns a JSON copy independent of the value. Undefined becomes a discarded node, which this
// code goes on treating as missing: it is false, iterates as empty and is skipped as an object
// entry. Loops, methods and functions have no JSON form and throw.
Json a_json(const Valor& v) {
  switch (v.clase) {
    case Clase::Json: return *v.j;
    case Clase::Indefinido: return Json(Json::value_t::discarded);
    case Clase::Espacio: return *static_cast<const Json*>(v.extra.get());
    default:
      fallar(TipoError::Operacion, "un valor de tipo '" + std::string(nombre_tipo(v)) +
                                       "' no se puede usar como dato");
  }
}

}  // namespace jinja::interno
