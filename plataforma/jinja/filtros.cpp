/*
 * Implements the template engine's built-in filters, tests and value methods. Two tables map names
 * to functions; filtro_nativo and prueba_nativa search them, and f_map and seleccionar use the
 * same searches to apply a filter or test named by the template. Most filters first bind their
 * arguments with enlazar, then compute a new value and leave the input alone. Text filters also
 * decide whether their result counts as safe, which governs escaping. llamar_metodo picks the
 * method family from the JSON type of the object. Misuse is reported through fallar.
 */
#include "plataforma/jinja/interno.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

// The built-in filters, tests and methods, with the arguments and results of
// Jinja2's own.
namespace jinja::interno {

namespace {

// ---------------------------------------------------------------- arguments

struct Params {
  // A null entry means the argument was not given. The pointers refer to the Argumentos passed to
  // enlazar, which must outlive this object. Six slots bound the number of names a call to enlazar
  // may list.
  const Valor* v[6] = {};
  const Valor* operator[](std::size_t i) const { return v[i]; }
};

// Positional arguments fill the slots in the order of nombres, then named ones go to the slot of
// their name. For names {"old", "new", "count"}, the call (x, count=1) fills slots 0 and 2 and
// leaves 1 null. An empty list of names makes the call a pure check that no arguments were passed.
Params enlazar(const Argumentos& a, std::initializer_list<std::string_view> nombres, std::string_view quien) {
  Params p;
  if (a.pos.size() > nombres.size())
    fallar(TipoError::Operacion, std::string(quien) + ": demasiados argumentos");
  for (std::size_t i = 0; i < a.pos.size(); ++i) p.v[i] = &a.pos[i];
  for (const auto& [n, v] : a.nom) {
    auto it = std::find(nombres.begin(), nombres.end(), n);
    if (it == nombres.end())
      fallar(TipoError::Operacion, std::string(quien) + ": argumento desconocido '" + std::string(n) + "'");
    auto k = static_cast<std::size_t>(it - nombres.begin());
    // Catches a name given twice as well as one already filled by position.
    if (p.v[k]) fallar(TipoError::Operacion, std::string(quien) + ": argumento '" + std::string(n) + "' repetido");
    p.v[k] = &v;
  }
  return p;
}

// Treats an undefined value and a JSON null like an argument that was not given. Filters for which
// an explicit null has a meaning test the pointer instead, as f_default does.
bool presente(const Valor* v) { return v && !v->es_indefinido() && !(v->es_json() && v->j->is_null()); }

// A missing or null argument takes the default; anything else that entero_de does not accept fails
// instead of being replaced silently.
std::int64_t entero_arg(const Valor* v, std::int64_t omision, std::string_view quien) {
  if (!presente(v)) return omision;
  if (v->es_json())
    if (auto i = entero_de(*v->j)) return *i;
  fallar(TipoError::Operacion, std::string(quien) + ": se esperaba un entero, no '" +
                                   std::string(nombre_tipo(*v)) + "'");
}

// Only a missing argument takes the default; a null that was passed is converted to text like
// other values.
std::string texto_arg(const Valor* v, std::string omision) {
  if (!v) return omision;
  return texto_de(*v);
}

bool bool_arg(const Valor* v, bool omision) { return v ? verdadero(*v) : omision; }

Valor vacio() { return Valor::propio(Json::array()); }

// make_attrgetter: "a.b.0" looks up each part in turn, a part of digits as
// an integer.
Valor por_ruta(const Valor& item, const Valor& ruta) {
  // A path that is not text, such as an integer, is used as a single key.
  if (!(ruta.es_json() && es_texto(*ruta.j))) return indice(item, ruta);
  std::string_view r = vista(*ruta.j);
  Valor actual = item;
  std::size_t i = 0;
  while (true) {
    std::size_t f = r.find('.', i);
    std::string_view parte = r.substr(i, f == std::string_view::npos ? std::string_view::npos : f - i);
    // Digits only, so "-1" stays a text key.
    bool digitos = !parte.empty() && std::all_of(parte.begin(), parte.end(), [](char c) { return c >= '0' && c <= '9'; });
    Valor clave = digitos ? Valor::propio(Json(std::stoll(std::string(parte)))) : Valor::propio(Json(std::string(parte)));
    actual = indice(actual, clave);
    if (f == std::string_view::npos) return actual;
    i = f + 1;
  }
}

// Converts the values to JSON in order, giving filters one independent array to return.
Json a_lista(const std::vector<Valor>& v) {
  Json r = Json::array();
  for (const auto& x : v) r.push_back(a_json(x));
  return r;
}

// ---------------------------------------------------------------- text helpers

std::string quitar(std::string_view s, const Valor* chars, bool izq, bool der) {
  if (!presente(chars)) return recortar(s, izq, der);
  std::u32string c = decodificar(texto_de(*chars));
  std::u32string u = decodificar(s);
  std::size_t a = 0, b = u.size();
  auto en = [&](char32_t x) { return c.find(x) != std::u32string::npos; };
  if (izq) while (a < b && en(u[a])) ++a;
  if (der) while (b > a && en(u[b - 1])) --b;
  return codificar(std::u32string_view(u).substr(a, b - a));
}

// Replaces from left to right without overlaps, at most cuenta times, or without limit when cuenta
// is negative.
std::string reemplazar(std::string_view s, std::string_view viejo, std::string_view nuevo, std::int64_t cuenta) {
  std::string r;
  // An empty search text matches before each character and at the end: "ab" with "-" gives
  // "-a-b-", and with a count of 2 gives "-a-b". Searching with find would stay at the same
  // position.
  if (viejo.empty()) {
    std::int64_t n = 0;
    std::size_t i = 0;
    while (i <= s.size()) {
      if (cuenta < 0 || n < cuenta) { r += nuevo; ++n; }
      // Tested after the insertion, so the end of the text also receives its replacement.
      if (i == s.size()) break;
      std::size_t j = i;
      // Moves j past one whole character, so nothing is inserted between the bytes of a UTF-8
      // sequence.
      leer_caracter(s, j);
      r += s.substr(i, j - i);
      i = j;
    }
    return r;
  }
  std::size_t i = 0;
  std::int64_t n = 0;
  while (cuenta < 0 || n < cuenta) {
    std::size_t f = s.find(viejo, i);
    if (f == std::string_view::npos) break;
    r += s.substr(i, f - i);
    r += nuevo;
    i = f + viejo.size();
    ++n;
  }
  r += s.substr(i);
  return r;
}

// max limits the number of splits, not of pieces, and a negative max means no limit. Without a
// separator, runs of white space separate and no empty pieces arise; with one, each occurrence
// counts, so "a,,b" split at "," gives "a", "" and "b".
std::vector<std::string> partir(std::string_view s, const Valor* sep, std::int64_t max) {
  std::vector<std::string> r;
  if (!presente(sep)) {
    std::u32string u = decodificar(s);
    std::size_t i = 0;
    while (true) {
      while (i < u.size() && es_espacio(u[i])) ++i;
      if (i >= u.size()) break;
      if (max >= 0 && static_cast<std::int64_t>(r.size()) >= max) {
        std::size_t b = u.size();
        while (b > i && es_espacio(u[b - 1])) --b;
        r.push_back(codificar(std::u32string_view(u).substr(i, b - i)));
        break;
      }
      std::size_t j = i;
      while (j < u.size() && !es_espacio(u[j])) ++j;
      r.push_back(codificar(std::u32string_view(u).substr(i, j - i)));
      i = j;
    }
    return r;
  }
  std::string d = texto_de(*sep);
  // An empty separator would match without advancing i, and the loop would not end when max is
  // negative.
  if (d.empty()) fallar(TipoError::Operacion, "split: separador vacío");
  std::size_t i = 0;
  while (max < 0 || static_cast<std::int64_t>(r.size()) < max) {
    std::size_t f = s.find(d, i);
    if (f == std::string_view::npos) break;
    r.emplace_back(s.substr(i, f - i));
    i = f + d.size();
  }
  // The remainder is added even when empty, so splitting an empty text by a separator gives one
  // empty piece.
  r.emplace_back(s.substr(i));
  return r;
}

// ---------------------------------------------------------------- numbers

// Python's int(text, base): optional sign, digits with single underscores
// between them, white space around.
std::optional<std::int64_t> entero_python(std::string_view s, int base) {
  std::string t = recortar(s, true, true);
  std::string_view v = t;
  bool negativo = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negativo = v[0] == '-';
    v.remove_prefix(1);
  }
  // Removes a base prefix when the requested base matches it or is 0, and then fixes the base. In
  // base 16, "0b1" is not a binary prefix but the hexadecimal digits 0, b and 1, which give 177.
  auto prefijo = [&](char letra, int b) {
    if (v.size() >= 2 && v[0] == '0' && (v[1] == letra || v[1] == letra - 32) && (base == b || base == 0)) {
      v.remove_prefix(2);
      // Python allows one underscore straight after the prefix, as in "0x_1f".
      if (!v.empty() && v[0] == '_') v.remove_prefix(1);
      base = b;
      return true;
    }
    return false;
  };
  if (!prefijo('x', 16) && !prefijo('o', 8) && !prefijo('b', 2) && base == 0) {
    base = 10;
    // In base 0 a decimal number may not start with zeros: "010" is refused, while "00" is
    // accepted.
    if (v.size() > 1 && v[0] == '0' && v.find_first_not_of("0_") != std::string_view::npos) return std::nullopt;
  }
  if (v.empty() || v.front() == '_' || v.back() == '_') return std::nullopt;
  std::int64_t r = 0;
  char previo = 0;
  for (char c : v) {
    if (c == '_') {
      if (previo == '_') return std::nullopt;
      previo = c;
      continue;
    }
    previo = c;
    // 99 marks a character that is no digit in a base up to 36, so the comparison below refuses it
    // together with digits too large for the base.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
    if (d >= base) return std::nullopt;
    // The builtins report overflow instead of wrapping, and an oversized number becomes nullopt.
    if (__builtin_mul_overflow(r, base, &r) || __builtin_add_overflow(r, d, &r)) return std::nullopt;
  }
  return negativo ? -r : r;
}

// Python's float(text).
std::optional<double> flotante_python_de(std::string_view s) {
  std::string t = recortar(s, true, true);
  std::string limpio;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      // An underscore needs a digit on both sides: "1_000.5" is read as 1000.5, while "_1", "1_"
      // and "1__0" are refused. The neighbours are read from t, where the underscores are still
      // present.
      if (i == 0 || i + 1 >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i - 1])) ||
          !std::isdigit(static_cast<unsigned char>(t[i + 1])))
        return std::nullopt;
      continue;
    }
    limpio += t[i];
  }
  if (limpio.empty() || limpio.find_first_of("xXpP") != std::string::npos) {
    std::string baja = minusculas(limpio);
    if (baja.find("inf") == std::string::npos && baja.find("nan") == std::string::npos) return std::nullopt;
  }
  std::string baja = minusculas(limpio);
  std::string_view sin_signo = baja;
  if (!sin_signo.empty() && (sin_signo[0] == '+' || sin_signo[0] == '-')) sin_signo.remove_prefix(1);
  // The special names are matched as whole words here, leaving strtod to handle ordinary numbers
  // only.
  if (sin_signo == "inf" || sin_signo == "infinity" || sin_signo == "nan") {
    double v = sin_signo == "nan" ? NAN : INFINITY;
    return baja[0] == '-' ? -v : v;
  }
  if (sin_signo.empty() || !(std::isdigit(static_cast<unsigned char>(sin_signo[0])) || sin_signo[0] == '.'))
    return std::nullopt;
  char* fin = nullptr;
  double v = std::strtod(limpio.c_str(), &fin);
  // strtod stops at the first character it cannot use; a number followed by other text is
  // therefore refused, as is a lone ".", where nothing was converted.
  if (fin != limpio.c_str() + limpio.size()) return std::nullopt;
  return v;
}

// Python's round(x, n) for floats: correctly rounded, ties to even.
double redondear(double x, std::int64_t n) {
  if (!std::isfinite(x) || n > 323) return x;
  // Ten to a power above 308 overflows to infinity, and the formula below would then multiply zero
  // by infinity and give NaN.
  if (n < -308) return std::copysign(0.0, x);
  if (n >= 0) {
    char buf[400];
    // Printing and reading back rounds the exact binary value: 2.675 to two places gives 2.67,
    // because the stored double lies slightly below 2.675. Multiplying by 100 first would lose
    // that difference.
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(n), x);
    return std::strtod(buf, nullptr);
  }
  double p = std::pow(10.0, static_cast<double>(-n));
  // nearbyint sends ties to the even neighbour in the default rounding mode: 1250 with n = -2
  // becomes 12.5, then 12, then 1200.
  return std::nearbyint(x / p) * p;
}

// ---------------------------------------------------------------- filters

Valor f_length(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "length");
  if (v.es_indefinido()) return Valor::propio(Json(0));
  if (v.es_json()) {
    const Json& j = *v.j;
    if (es_texto(j)) return Valor::propio(Json(static_cast<std::int64_t>(contar_caracteres(vista(j)))));
    if (j.is_array() || j.is_object()) return Valor::propio(Json(static_cast<std::int64_t>(j.size())));
  }
  fallar(TipoError::Operacion, "un valor de tipo '" + std::string(nombre_tipo(v)) + "' no tiene longitud");
}

Valor f_default(const Ambito&, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"default_value", "boolean"}, "default");
  // By default only an undefined value is replaced, so null, 0 and "" pass through. With boolean
  // set, every value that counts as false is replaced as well.
  bool falso = v.es_indefinido() || (bool_arg(p[1], false) && !verdadero(v));
  if (!falso) return v;
  return p[0] ? *p[0] : Valor::propio(Json(""));
}

// Here and in the next filters the result keeps the safe mark of the input, since changing case or
// trimming goes from text to text without escaping.
Valor f_lower(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "lower");
  return texto_valor(minusculas(texto_de(v)), es_seguro_v(v));
}

Valor f_upper(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "upper");
  return texto_valor(mayusculas(texto_de(v)), es_seguro_v(v));
}

Valor f_capitalize(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "capitalize");
  return texto_valor(capitalizar(texto_de(v)), es_seguro_v(v));
}

Valor f_title(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "title");
  return texto_valor(titulo(texto_de(v)), es_seguro_v(v));
}

Valor f_trim(const Ambito&, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"chars"}, "trim");
  return texto_valor(quitar(texto_de(v), p[0], true, true), es_seguro_v(v));
}

Valor f_replace(const Ambito& amb, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"old", "new", "count"}, "replace");
  if (!p[0] || !p[1]) fallar(TipoError::Operacion, "replace: faltan argumentos");
  std::int64_t cuenta = entero_arg(p[2], -1, "replace");
  std::string s = texto_de(v), viejo = texto_de(*p[0]), nuevo = texto_de(*p[1]);
  bool seguro = es_seguro_v(v);
  // If either argument is safe while the text is not, the text is escaped first and the result
  // becomes safe. Otherwise the safe replacement would be mixed with unescaped text. For example,
  // "<x" with x replaced by a safe "<br>" gives "&lt;<br>".
  if (amb.autoescape() && !seguro && (es_seguro_v(*p[0]) || es_seguro_v(*p[1]))) {
    std::string e;
    anexar_escapado(e, s);
    s = std::move(e);
    seguro = true;
  }
  if (seguro && !es_seguro_v(*p[1])) {
    // Markup.replace escapes the replacement (not what it looks for).
    std::string e;
    anexar_escapado(e, nuevo);
    nuevo = std::move(e);
  }
  return texto_valor(reemplazar(s, viejo, nuevo, cuenta), seguro);
}

Valor f_tojson(const Ambito&, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"indent"}, "tojson");
  // An absent or null indent is passed on as -1, which keeps it distinct from an indent of 0.
  int sangria = presente(p[0]) ? static_cast<int>(entero_arg(p[0], 0, "tojson")) : -1;
  if (v.es_indefinido()) fallar(TipoError::Operacion, "tojson: un valor indefinido no se puede convertir a JSON");
  // Marked safe so that output does not escape it again; a_json_html receives the value already
  // turned into JSON.
  return texto_valor(a_json_html(a_json(v), sangria), true);
}

Valor f_safe(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "safe");
  // Already safe text is returned untouched, which makes the filter harmless when applied twice.
  if (es_seguro_v(v)) return v;
  return texto_valor(texto_de(v), true);
}

Valor f_escape(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "escape");
  // Prevents double escaping. f_forceescape lacks this test on purpose of its contract: it escapes
  // safe text too, turning "&amp;" into "&amp;amp;".
  if (es_seguro_v(v)) return v;
  std::string r;
  anexar_escapado(r, texto_de(v));
  return texto_valor(std::move(r), true);
}

Valor f_forceescape(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "forceescape");
  std::string r;
  anexar_escapado(r, texto_de(v));
  return texto_valor(std::move(r), true);
}

Valor f_join(const Ambito& amb, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"d", "attribute"}, "join");
  std::vector<Valor> items = iterar(v);
  if (presente(p[1]))
    for (auto& x : items) x = por_ruta(x, *p[1]);
  Valor sep = p[0] ? *p[0] : Valor::propio(Json(""));
  // With autoescape on, one safe item or a safe separator makes the whole result safe, so the
  // parts that are not safe must be escaped while joining. If nothing is safe, the plain text is
  // joined and the result stays unmarked.
  bool marcado = amb.autoescape() &&
                 (es_seguro_v(sep) || std::any_of(items.begin(), items.end(), [](const Valor& x) { return es_seguro_v(x); }));
  std::string r;
  auto anexar = [&](const Valor& x) {
    if (marcado && !es_seguro_v(x)) anexar_escapado(r, texto_de(x));
    else r += texto_de(x);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so an empty sequence gives an empty text.
    if (i) anexar(sep);
    anexar(items[i]);
  }
  return texto_valor(std::move(r), marcado);
}

Valor f_round(const Ambito&, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"precision", "method"}, "round");
  std::int64_t n = entero_arg(p[0], 0, "round");
  std::string metodo = texto_arg(p[1], "common");
  if (metodo != "common" && metodo != "ceil" && metodo != "floor")
    fallar(TipoError::Operacion, "round: el método debe ser common, ceil o floor");
  if (v.es_indefinido()) fallar_indefinido(v);
  auto x = v.es_json() ? numero_de(*v.j) : std::nullopt;
  if (!x) fallar(TipoError::Operacion, "round: se esperaba un número, no '" + std::string(nombre_tipo(v)) + "'");
  if (metodo == "common") {
    if (auto i = entero_de(*v.j)) {
      // An integer has no decimals to round, so it stays an integer. A negative precision rounds
      // its higher digits: 1234 with -2 gives 1200, still as an integer.
      if (n >= 0) return Valor::propio(Json(*i));
      return Valor::propio(Json(static_cast<std::int64_t>(redondear(static_cast<double>(*i), n))));
    }
    return Valor::propio(Json(redondear(*x, n)));
  }
  // ceil and floor scale, round and scale back, and give a float even for an integer input: 7.123
  // with precision 1 gives 7.2 for ceil and 7.1 for floor.
  double potencia = std::pow(10.0, static_cast<double>(n));
  double r = metodo == "ceil" ? std::ceil(*x * potencia) : std::floor(*x * potencia);
  return Valor::propio(Json(r / potencia));
}

// Text is tried as an integer in the given base, then as a float cut towards zero: "42" gives 42
// and "42.9" also gives 42. What cannot be converted gives the default, but an undefined value
// fails.
Valor f_int(const Ambito&, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"default", "base"}, "int");
  Valor omision = p[0] ? *p[0] : Valor::propio(Json(0));
  std::int64_t base = entero_arg(p[1], 10, "int");
  if (v.es_indefinido()) fallar_indefinido(v);
  if (!v.es_json()) return omision;
  const Json& j = *v.j;
  if (es_texto(j)) {
    if (auto i = entero_python(vista(j), static_cast<int>(base))) return Valor::propio(Json(*i));
    // The bound lies just below 2^63, about 9.223e18, so the cast to int64 stays defined; infinity
    // and NaN are excluded for the same reason.
    if (auto d = flotante_python_de(vista(j)); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18)
      return Valor::propio(Json(static_cast<std::int64_t>(std::trunc(*d))));
    return omision;
  }
  if (auto i = entero_de(j)) return Valor::propio(Json(*i));
  if (auto d = numero_de(j); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18)
    return Valor::propio(Json(static_cast<std::int64_t>(std::trunc(*d))));
  return omision;
}

// Unlike f_int, keeps infinity and NaN when the text names them. Values without a numeric reading
// give the default, and undefined fails.
Valor f_float(const Ambito&, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"default"}, "float");
  Valor omision = p[0] ? *p[0] : Valor::propio(Json(0.0));
  if (v.es_indefinido()) fallar_indefinido(v);
  if (!v.es_json()) return omision;
  if (es_texto(*v.j)) {
    if (auto d = flotante_python_de(vista(*v.j))) return Valor::propio(Json(*d));
    return omision;
  }
  if (auto d = numero_de(*v.j)) return Valor::propio(Json(*d));
  return omision;
}

Valor f_string(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "string");
  // Returning v itself keeps the safe mark, which a new unmarked text would lose.
  if (es_seguro_v(v) || (v.es_json() && v.j->is_string())) return v;
  return texto_valor(texto_de(v), false);
}

Valor f_first(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "first");
  auto items = iterar(v);
  // An empty sequence gives an undefined value carrying this message, not an error here, so a
  // default filter can still replace it.
  if (items.empty()) return Valor::indefinido("no hay primer elemento: la secuencia está vacía");
  return items.front();
}

Valor f_last(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "last");
  auto items = iterar(v);
  if (items.empty()) return Valor::indefinido("no hay último elemento: la secuencia está vacía");
  return items.back();
}

Valor f_list(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "list");
  return Valor::propio(a_lista(iterar(v)));
}

// Sorts pairs of key and original position, then builds the list from the original items, so
// lowercased keys and attribute values serve only for comparison.
Valor f_sort(const Ambito&, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"reverse", "case_sensitive", "attribute"}, "sort");
  bool inverso = bool_arg(p[0], false), mayus = bool_arg(p[1], false);
  std::vector<Valor> items = iterar(v);
  std::vector<std::pair<Json, std::size_t>> claves;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Valor k = presente(p[2]) ? por_ruta(items[i], *p[2]) : items[i];
    // A missing attribute fails here, because an undefined key has no place in the order.
    if (k.es_indefinido()) fallar_indefinido(k);
    Json j = a_json(k);
    if (!mayus && es_texto(j)) j = minusculas(vista(j));
    claves.emplace_back(std::move(j), i);
  }
  std::stable_sort(claves.begin(), claves.end(), [&](const auto& x, const auto& y) {
    // Reversing swaps the operands instead of the finished list, so equal keys keep their input
    // order: "b", "B", "a" sorts to "a", "b", "B", and in reverse to "b", "B", "a".
    return inverso ? comparar(y.first, x.first) < 0 : comparar(x.first, y.first) < 0;
  });
  Json r = Json::array();
  for (const auto& c : claves) r.push_back(a_json(items[c.second]));
  return Valor::propio(std::move(r));
}

Valor f_reverse(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "reverse");
  if (v.es_json() && es_texto(*v.j)) {
    // Reversed by decoded characters; reversing the bytes would break UTF-8 sequences. A binary
    // JSON node is how safe text is held, so the last argument below preserves the mark.
    std::u32string u = decodificar(vista(*v.j));
    std::reverse(u.begin(), u.end());
    return texto_valor(codificar(u), v.j->is_binary());
  }
  auto items = iterar(v);
  std::reverse(items.begin(), items.end());
  return Valor::propio(a_lista(items));
}

// largo is the limit including the ending, and holgura lets slightly longer texts through whole.
// "foo bar baz qux" has 15 characters: with length 11 and leeway 5 it stays as it is, and with
// length 9 it becomes "foo...".
Valor f_truncate(const Ambito&, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"length", "killwords", "end", "leeway"}, "truncate");
  std::int64_t largo = entero_arg(p[0], 255, "truncate");
  bool cortar = bool_arg(p[1], false);
  std::string fin = texto_arg(p[2], "...");
  std::int64_t holgura = entero_arg(p[3], 5, "truncate");
  auto nfin = static_cast<std::int64_t>(contar_caracteres(fin));
  // Guarantees that largo - nfin is not negative before it is converted to an unsigned size below.
  if (largo < nfin) fallar(TipoError::Operacion, "truncate: la longitud debe ser al menos " + std::to_string(nfin));
  if (holgura < 0) fallar(TipoError::Operacion, "truncate: la holgura no puede ser negativa");
  std::string s = texto_de(v);
  std::u32string u = decodificar(s);
  if (static_cast<std::int64_t>(u.size()) <= largo + holgura) return v.es_json() && es_texto(*v.j) ? v : texto_valor(s, false);
  std::u32string corte = u.substr(0, static_cast<std::size_t>(largo - nfin));
  if (!cortar) {
    // Drops the word that was cut: "foo ba" goes back to "foo". A cut without a space is kept
    // whole, so a single long word is still shortened.
    auto k = corte.rfind(U' ');
    if (k != std::u32string::npos) corte = corte.substr(0, k);
  }
  return texto_valor(codificar(corte) + fin, false);
}

Valor f_abs(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "abs");
  if (v.es_json()) {
    if (auto i = entero_de(*v.j)) {
      // The negation of the smallest int64 does not fit in the type, so it has to be refused
      // before the sign is changed.
      if (*i == INT64_MIN) fallar(TipoError::Operacion, "desbordamiento de entero");
      return Valor::propio(Json(*i < 0 ? -*i : *i));
    }
    if (auto d = numero_de(*v.j)) return Valor::propio(Json(std::fabs(*d)));
  }
  if (v.es_indefinido()) fallar_indefinido(v);
  fallar(TipoError::Operacion, "abs: se esperaba un número, no '" + std::string(nombre_tipo(v)) + "'");
}

Valor f_items(const Ambito&, const Valor& v, const Argumentos& a) {
  enlazar(a, {}, "items");
  // An undefined value is treated as an empty map, so looping over its items simply does nothing;
  // other types that are not maps fail.
  if (v.es_indefinido()) return vacio();
  if (!v.es_json() || !v.j->is_object())
    fallar(TipoError::Operacion, "items: se esperaba un mapa, no '" + std::string(nombre_tipo(v)) + "'");
  Json r = Json::array();
  for (auto it = v.j->begin(); it != v.j->end(); ++it) r.push_back(Json::array({it.key(), it.value()}));
  return Valor::propio(std::move(r));
}

Valor f_sum(const Ambito& amb, const Valor& v, const Argumentos& a) {
  auto p = enlazar(a, {"attribute", "start"}, "sum");
  Valor total = p[1] ? *p[1] : Valor::propio(Json(0));
  // Uses the template's own addition from start onwards, so numeric types and errors follow the +
  // operator. An empty sequence gives start itself.
  for (auto& x : iterar(v)) total = binario(Op::Suma, total, presente(p[0]) ? por_ruta(x, *p[0]) : x, amb.autoescape());
  return total;
}

// map/select/reject/selectattr/rejectattr give lists here (generators in
// Jinja2), which is what |list, |join and loops see either way.
Valor f_map(const Ambito& amb, const Valor& v, const Argumentos& a) {
  std::vector<Valor> items = iterar(v);
  Json r = Json::array();
  // Without positional arguments the call takes an attribute of each item; with them, the first
  // names a filter and the rest are passed on to it.
  if (a.pos.empty()) {
    const Valor* atributo = nullptr;
    const Valor* omision = nullptr;
    for (const auto& [n, x] : a.nom) {
      if (n == "attribute") atributo = &x;
      else if (n == "default") omision = &x;
      else fallar(TipoError::Operacion, "map: argumento desconocido '" + std::string(n) + "'");
    }
    if (!atributo) fallar(TipoError::Operacion, "map: falta el atributo o el filtro");
    for (auto& x : items) {
      Valor y = por_ruta(x, *atributo);
      // Only an undefined result takes the default; an attribute that exists with a null value
      // stays null.
      if (y.es_indefinido() && omision) y = *omision;
      r.push_back(a_json(y));
    }
    return Valor::propio(std::move(r));
  }
  std::string nombre = texto_de(a.pos[0]);
  FuncionFiltro f = filtro_nativo(nombre);
  if (!f) fallar(TipoError::Operacion, "map: no existe el filtro '" + nombre + "'");
  Argumentos resto;
  // The filter name is dropped, so the filter sees its arguments as if called directly:
  // map("round", 1) calls round with 1.
  resto.pos.assign(a.pos.begin() + 1, a.pos.end());
  resto.nom = a.nom;
  for (auto& x : items) r.push_back(a_json(f(amb, x, resto)));
  return Valor::propio(std::move(r));
}

// Shared by the four selection filters: con_atributo says whether the first argument is an
// attribute path, and aceptar which outcome is kept. k counts the positional arguments used so
// far, and those left over go to the test.
Valor seleccionar(const Ambito& amb, const Valor& v, const Argumentos& a, bool con_atributo, bool aceptar) {
  std::size_t k = 0;
  const Valor* atributo = nullptr;
  if (con_atributo) {
    if (a.pos.empty()) fallar(TipoError::Operacion, "selectattr: falta el atributo");
    atributo = &a.pos[k++];
  }
  FuncionPrueba prueba = nullptr;
  if (k < a.pos.size()) {
    std::string nombre = texto_de(a.pos[k++]);
    prueba = prueba_nativa(nombre);
    if (!prueba) fallar(TipoError::Operacion, "no existe la prueba '" + nombre + "'");
  }
  Argumentos resto;
  resto.pos.assign(a.pos.begin() + static_cast<std::ptrdiff_t>(k), a.pos.end());
  resto.nom = a.nom;
  Json r = Json::array();
  for (auto& x : iterar(v)) {
    Valor y = atributo ? por_ruta(x, *atributo) : x;
    // Without a named test the value's own truth decides.
    bool ok = prueba ? prueba(amb, y, resto) : verdadero(y);
    // Adds the item x, not the attribute y that was examined.
    if (ok == aceptar) r.push_back(a_json(x));
  }
  return Valor::propio(std::move(r));
}

Valor f_select(const Ambito& amb, const Valor& v, const Argumentos& a) { return seleccionar(amb, v, a, false, true); }
Valor f_reject(const Ambito& amb, const Valor& v, const Argumentos& a) { return seleccionar(amb, v, a, false, false); }
Valor f_selectattr(const Ambito& amb, const Valor& v, const Argumentos& a) { return seleccionar(amb, v, a, true, true); }
Valor f_rejectattr(const Ambito& amb, const Valor& v, const Argumentos& a) { return seleccionar(amb, v, a, true, false); }

// ---------------------------------------------------------------- tests

bool es_json_de(const Valor& v, bool (*f)(const Json&)) { return v.es_json() && f(*v.j); }

// The tests that use this are registered through un_argumento, which has already checked the
// count; the check covers a direct call.
const Valor& arg0(const Argumentos& a, std::string_view quien) {
  if (a.pos.empty()) fallar(TipoError::Operacion, std::string(quien) + ": falta un argumento");
  return a.pos[0];
}

bool t_defined(const Ambito&, const Valor& v, const Argumentos&) { return !v.es_indefinido(); }
bool t_undefined(const Ambito&, const Valor& v, const Argumentos&) { return v.es_indefinido(); }
bool t_none(const Ambito&, const Valor& v, const Argumentos&) { return es_json_de(v, [](const Json& j) { return j.is_null(); }); }
// Booleans count as numbers, as in Python, though t_integer and t_float leave them out.
bool t_number(const Ambito&, const Valor& v, const Argumentos&) {
  return es_json_de(v, [](const Json& j) { return j.is_number() || j.is_boolean(); });
}
bool t_integer(const Ambito&, const Valor& v, const Argumentos&) {
  return es_json_de(v, [](const Json& j) { return j.is_number_integer(); });
}
bool t_float(const Ambito&, const Valor& v, const Argumentos&) {
  return es_json_de(v, [](const Json& j) { return j.is_number_float(); });
}
bool t_string(const Ambito&, const Valor& v, const Argumentos&) { return es_json_de(v, es_texto); }
bool t_boolean(const Ambito&, const Valor& v, const Argumentos&) {
  return es_json_de(v, [](const Json& j) { return j.is_boolean(); });
}
bool t_true(const Ambito&, const Valor& v, const Argumentos&) {
  return es_json_de(v, [](const Json& j) { return j.is_boolean() && j.get<bool>(); });
}
bool t_false(const Ambito&, const Valor& v, const Argumentos&) {
  return es_json_de(v, [](const Json& j) { return j.is_boolean() && !j.get<bool>(); });
}
bool t_mapping(const Ambito&, const Valor& v, const Argumentos&) {
  return es_json_de(v, [](const Json& j) { return j.is_object(); });
}
// Strings and maps count as sequences too, since both have a length and can be indexed.
bool t_sequence(const Ambito&, const Valor& v, const Argumentos&) {
  return es_json_de(v, [](const Json& j) { return j.is_array() || j.is_object() || es_texto(j); });
}
// Accepts what t_sequence accepts plus undefined.
bool t_iterable(const Ambito&, const Valor& v, const Argumentos&) {
  return v.es_indefinido() || es_json_de(v, [](const Json& j) { return j.is_array() || j.is_object() || es_texto(j); });
}
bool t_callable(const Ambito&, const Valor& v, const Argumentos&) {
  return v.clase == Clase::Metodo || v.clase == Clase::Funcion;
}
bool t_escaped(const Ambito&, const Valor& v, const Argumentos&) { return es_seguro_v(v); }

// A remainder that counts as false, that is zero, means divisible. The modulo operator brings its
// own type checks.
bool t_divisibleby(const Ambito&, const Valor& v, const Argumentos& a) {
  return !verdadero(binario(Op::Modulo, v, arg0(a, "divisibleby"), false));
}
bool t_even(const Ambito&, const Valor& v, const Argumentos&) {
  return !verdadero(binario(Op::Modulo, v, Valor::propio(Json(2)), false));
}
bool t_odd(const Ambito&, const Valor& v, const Argumentos&) {
  return verdadero(binario(Op::Modulo, v, Valor::propio(Json(2)), false));
}
bool t_eq(const Ambito&, const Valor& v, const Argumentos& a) { return comparar_op(Op::Igual, v, arg0(a, "eq")); }
bool t_ne(const Ambito&, const Valor& v, const Argumentos& a) { return comparar_op(Op::Distinto, v, arg0(a, "ne")); }
bool t_lt(const Ambito&, const Valor& v, const Argumentos& a) { return comparar_op(Op::Menor, v, arg0(a, "lt")); }
bool t_le(const Ambito&, const Valor& v, const Argumentos& a) { return comparar_op(Op::MenorIgual, v, arg0(a, "le")); }
bool t_gt(const Ambito&, const Valor& v, const Argumentos& a) { return comparar_op(Op::Mayor, v, arg0(a, "gt")); }
bool t_ge(const Ambito&, const Valor& v, const Argumentos& a) { return comparar_op(Op::MayorIgual, v, arg0(a, "ge")); }
// The operands are swapped: the tested value is the item and the argument is the container.
bool t_in(const Ambito&, const Valor& v, const Argumentos& a) { return contiene(arg0(a, "in"), v); }
// Identity rather than equality: two values match if they share the same JSON node. Null and
// booleans are compared by value because Python has just one object for each of them. Equal texts
// in separate nodes do not match.
bool t_sameas(const Ambito&, const Valor& v, const Argumentos& a) {
  const Valor& o = arg0(a, "sameas");
  if (v.es_json() && o.es_json()) {
    if (v.j.get() == o.j.get()) return true;
    if (v.j->is_null() && o.j->is_null()) return true;
    if (v.j->is_boolean() && o.j->is_boolean()) return v.j->get<bool>() == o.j->get<bool>();
  }
  return false;
}
bool t_lower(const Ambito&, const Valor& v, const Argumentos&) {
  std::string s = texto_de(v);
  // The second condition demands at least one letter with case, so "123" and "" are neither lower
  // nor upper.
  return minusculas(s) == s && mayusculas(s) != s;
}
bool t_upper(const Ambito&, const Valor& v, const Argumentos&) {
  std::string s = texto_de(v);
  return mayusculas(s) == s && minusculas(s) != s;
}

// One row of the name tables; F is the function pointer type of filters or of tests.
template <typename F>
struct Entrada {
  std::string_view nombre;
  F fn;
};

// Tests without parameters refuse arguments, as Jinja2's do.
template <FuncionPrueba F>
bool sin_argumentos(const Ambito& amb, const Valor& v, const Argumentos& a) {
  // The wrapper has the same signature as the test it calls, so the table holds plain function
  // pointers and the check also applies to tests called from seleccionar.
  if (!a.pos.empty() || !a.nom.empty()) fallar(TipoError::Operacion, "esta prueba no lleva argumentos");
  return F(amb, v, a);
}

// Counterpart of sin_argumentos for tests that compare against one positional value; named
// arguments are refused.
template <FuncionPrueba F>
bool un_argumento(const Ambito& amb, const Valor& v, const Argumentos& a) {
  if (a.pos.size() != 1 || !a.nom.empty()) fallar(TipoError::Operacion, "esta prueba lleva un argumento");
  return F(amb, v, a);
}

// Names a template may use, with aliases pointing to the same function, such as count and length.
// Searched from the start, so the alphabetical order only helps the reader. f_map can apply the
// entries of this table only.
const Entrada<FuncionFiltro> filtros[] = {
    {"abs", f_abs},
    {"capitalize", f_capitalize},
    {"count", f_length},
    {"d", f_default},
    {"default", f_default},
    {"e", f_escape},
    {"escape", f_escape},
    {"first", f_first},
    {"float", f_float},
    {"forceescape", f_forceescape},
    {"int", f_int},
    {"items", f_items},
    {"join", f_join},
    {"last", f_last},
    {"length", f_length},
    {"list", f_list},
    {"lower", f_lower},
    {"map", f_map},
    {"reject", f_reject},
    {"rejectattr", f_rejectattr},
    {"replace", f_replace},
    {"reverse", f_reverse},
    {"round", f_round},
    {"safe", f_safe},
    {"select", f_select},
    {"selectattr", f_selectattr},
    {"sort", f_sort},
    {"string", f_string},
    {"sum", f_sum},
    {"title", f_title},
    {"tojson", f_tojson},
    {"trim", f_trim},
    {"truncate", f_truncate},
    {"upper", f_upper},
};

// The operator spellings let select and its relatives take a comparison by symbol, as in
// selectattr("n", ">", 3). Each entry goes through one of the two wrappers, which enforce the
// argument count.
const Entrada<FuncionPrueba> pruebas[] = {
    {"!=", un_argumento<t_ne>},
    {"<", un_argumento<t_lt>},
    {"<=", un_argumento<t_le>},
    {"==", un_argumento<t_eq>},
    {">", un_argumento<t_gt>},
    {">=", un_argumento<t_ge>},
    {"boolean", sin_argumentos<t_boolean>},
    {"callable", sin_argumentos<t_callable>},
    {"defined", sin_argumentos<t_defined>},
    {"divisibleby", un_argumento<t_divisibleby>},
    {"eq", un_argumento<t_eq>},
    {"equalto", un_argumento<t_eq>},
    {"escaped", sin_argumentos<t_escaped>},
    {"even", sin_argumentos<t_even>},
    {"false", sin_argumentos<t_false>},
    {"float", sin_argumentos<t_float>},
    {"ge", un_argumento<t_ge>},
    {"greaterthan", un_argumento<t_gt>},
    {"gt", un_argumento<t_gt>},
    {"in", un_argumento<t_in>},
    {"integer", sin_argumentos<t_integer>},
    {"iterable", sin_argumentos<t_iterable>},
    {"le", un_argumento<t_le>},
    {"lessthan", un_argumento<t_lt>},
    {"lower", sin_argumentos<t_lower>},
    {"lt", un_argumento<t_lt>},
    {"mapping", sin_argumentos<t_mapping>},
    {"ne", un_argumento<t_ne>},
    {"none", sin_argumentos<t_none>},
    {"number", sin_argumentos<t_number>},
    {"odd", sin_argumentos<t_odd>},
    {"sameas", un_argumento<t_sameas>},
    {"sequence", sin_argumentos<t_sequence>},
    {"string", sin_argumentos<t_string>},
    {"true", sin_argumentos<t_true>},
    {"undefined", sin_argumentos<t_undefined>},
    {"upper", sin_argumentos<t_upper>},
};

// ---------------------------------------------------------------- methods

Valor metodo_mapa(const Valor& obj, std::string_view m, const Argumentos& a) {
  // The caller must have checked that obj holds a JSON object, as llamar_metodo does.
  const Json& j = *obj.j;
  if (m == "get") {
    auto p = enlazar(a, {"key", "default"}, "get");
    if (!p[0]) fallar(TipoError::Operacion, "get: falta la clave");
    // Keys of a JSON object are text, so a key of another type cannot match and leads to the
    // default.
    if (p[0]->es_json() && es_texto(*p[0]->j)) {
      auto it = j.find(std::string(vista(*p[0]->j)));
      if (it != j.end()) return Valor::parte(obj, &*it);
    }
    // Without a default the result is null, not undefined, as with Python's dict.get.
    return p[1] ? *p[1] : Valor::propio(nullptr);
  }
  // The remaining methods take no arguments, so one check serves them all, and it runs before an
  // unknown method name is reported.
  enlazar(a, {}, m);
  if (m == "items") {
    Json r = Json::array();
    for (auto it = j.begin(); it != j.end(); ++it) r.push_back(Json::array({it.key(), it.value()}));
    return Valor::propio(std::move(r));
  }
  if (m == "keys") {
    Json r = Json::array();
    for (auto it = j.begin(); it != j.end(); ++it) r.push_back(it.key());
    return Valor::propio(std::move(r));
  }
  if (m == "values") {
    Json r = Json::array();
    for (auto it = j.begin(); it != j.end(); ++it) r.push_back(it.value());
    return Valor::propio(std::move(r));
  }
  if (m == "copy") return Valor::propio(j);
  fallar(TipoError::Operacion, "el método dict." + std::string(m) + " no está disponible");
}

bool empieza_o_termina(std::string_view s, const Valor& x, bool al_inicio) {
  auto una = [&](std::string_view p) {
    // substr shortens itself at the start of the text, but the ending needs the size check, since
    // the subtraction would wrap around for a longer p.
    return al_inicio ? s.substr(0, p.size()) == p : s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
  };
  // A list stands for Python's tuple of alternatives: one match is enough, and elements that are
  // not text are passed over.
  if (x.es_json() && x.j->is_array()) {
    for (const auto& e : *x.j)
      if (es_texto(e) && una(vista(e))) return true;
    return false;
  }
  if (!x.es_json() || !es_texto(*x.j))
    fallar(TipoError::Operacion, std::string(al_inicio ? "startswith" : "endswith") + ": se esperaba un texto");
  return una(vista(*x.j));
}

Valor metodo_texto(const Ambito& amb, const Valor& obj, std::string_view m, const Argumentos& a) {
  // Points into the node held by obj, so obj must stay alive while s is used.
  std::string_view s = vista(*obj.j);
  bool seguro = obj.j->is_binary();
  if (m == "startswith" || m == "endswith") {
    auto p = enlazar(a, {"prefix"}, m);
    if (!p[0]) fallar(TipoError::Operacion, std::string(m) + ": falta un argumento");
    return Valor::propio(Json(empieza_o_termina(s, *p[0], m == "startswith")));
  }
  if (m == "upper" || m == "lower" || m == "title" || m == "capitalize") {
    enlazar(a, {}, m);
    std::string r = m == "upper" ? mayusculas(s) : m == "lower" ? minusculas(s)
                  : m == "title" ? titulo(s) : capitalizar(s);
    return texto_valor(std::move(r), seguro);
  }
  if (m == "strip" || m == "lstrip" || m == "rstrip") {
    auto p = enlazar(a, {"chars"}, m);
    // Each one-sided variant turns off the opposite side: lstrip passes true for the left and
    // false for the right, and strip passes true for both.
    return texto_valor(quitar(s, p[0], m != "rstrip", m != "lstrip"), seguro);
  }
  if (m == "split") {
    auto p = enlazar(a, {"sep", "maxsplit"}, m);
    Json r = Json::array();
    // The pieces become ordinary strings, so splitting safe text gives pieces without the mark.
    for (auto& x : partir(s, p[0], entero_arg(p[1], -1, "split"))) r.push_back(std::move(x));
    return Valor::propio(std::move(r));
  }
  if (m == "replace") {
    Argumentos b = a;
    return f_replace(amb, obj, b);
  }
  if (m == "join") {
    auto p = enlazar(a, {"iterable"}, m);
    if (!p[0]) fallar(TipoError::Operacion, "join: falta un argumento");
    std::string r;
    bool primero = true;
    for (auto& x : iterar(*p[0])) {
      // Unlike the join filter, this method converts nothing: an item that is not text fails, as
      // in Python.
      if (!x.es_json() || !es_texto(*x.j))
        fallar(TipoError::Operacion, "join: se esperaba texto, no '" + std::string(nombre_tipo(x)) + "'");
      if (!primero) r += s;
      primero = false;
      r += vista(*x.j);
    }
    // Not marked as safe even when the separator or the items were, and no escaping takes place.
    return texto_valor(std::move(r), false);
  }
  if (m == "count" || m == "find") {
    auto p = enlazar(a, {"sub"}, m);
    if (!p[0] || !p[0]->es_json() || !es_texto(*p[0]->j))
      fallar(TipoError::Operacion, std::string(m) + ": se esperaba un texto");
    std::string_view sub = vista(*p[0]->j);
    if (m == "find") {
      auto f = s.find(sub);
      if (f == std::string_view::npos) return Valor::propio(Json(-1));
      // find gives a byte position, which is turned into characters: in "ñandú", "d" is at byte 4
      // but character 3.
      return Valor::propio(Json(static_cast<std::int64_t>(contar_caracteres(s.substr(0, f)))));
    }
    // An empty text occurs before each character and once at the end, so "abc" gives 4. The loop
    // below would not advance on it.
    if (sub.empty()) return Valor::propio(Json(static_cast<std::int64_t>(contar_caracteres(s) + 1)));
    std::int64_t n = 0;
    // Continues after each match, so overlaps are not counted: "aaaa" contains "aa" twice.
    for (std::size_t i = s.find(sub); i != std::string_view::npos; i = s.find(sub, i + sub.size())) ++n;
    return Valor::propio(Json(n));
  }
  fallar(TipoError::Operacion, "el método str." + std::string(m) + " no está disponible");
}

Valor metodo_lista(const Valor& obj, std::string_view m, const Argumentos& a) {
  const Json& j = *obj.j;
  // Both methods share one scan: index returns at the first equal element, while count goes to the
  // end. A value that is not JSON equals none of them, so count gives 0 and index fails.
  if (m == "count" || m == "index") {
    auto p = enlazar(a, {"value"}, m);
    if (!p[0]) fallar(TipoError::Operacion, std::string(m) + ": falta un argumento");
    std::int64_t n = 0;
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (!p[0]->es_json() || !igual(j[i], *p[0]->j)) continue;
      if (m == "index") return Valor::propio(Json(static_cast<std::int64_t>(i)));
      ++n;
    }
    if (m == "index") fallar(TipoError::Operacion, "index: el valor no está en la lista");
    return Valor::propio(Json(n));
  }
  if (m == "copy") {
    enlazar(a, {}, m);
    return Valor::propio(j);
  }
  fallar(TipoError::Operacion, "el método list." + std::string(m) + " no está disponible");
}

}  // namespace

// Returns null for an unknown name and leaves the error message to the caller.
FuncionFiltro filtro_nativo(std::string_view nombre) {
  for (const auto& e : filtros)
    if (e.nombre == nombre) return e.fn;
  return nullptr;
}

FuncionPrueba prueba_nativa(std::string_view nombre) {
  for (const auto& e : pruebas)
    if (e.nombre == nombre) return e.fn;
  return nullptr;
}

// Calls the method m.nombre on the JSON value that m itself carries. An m without a JSON node is
// loop.cycle, whose loop state is in extra.
Valor llamar_metodo(const Ambito& amb, const Valor& m, const Argumentos& a) {
  if (!m.j) {
    // loop.cycle(a, b, ...)
    if (!a.nom.empty() || a.pos.empty()) fallar(TipoError::Operacion, "cycle: se esperan valores posicionales");
    const auto& e = *static_cast<const EstadoLoop*>(m.extra.get());
    // The remainder repeats the values in turn: with three values and e.i equal to 4, a.pos[1] is
    // returned. The check above rules out division by zero.
    return a.pos[e.i % a.pos.size()];
  }
  const Json& j = *m.j;
  if (j.is_object()) return metodo_mapa(m, m.nombre, a);
  if (j.is_array()) return metodo_lista(m, m.nombre, a);
  if (es_texto(j)) {
    // The copy is turned back into an ordinary JSON value because metodo_texto may hand it to
    // f_replace, which expects a value and not a method.
    Valor obj = m;
    obj.clase = Clase::Json;
    return metodo_texto(amb, obj, m.nombre, a);
  }
  fallar(TipoError::Operacion, "método no disponible: " + std::string(m.nombre));
}

}  // namespace jinja::interno
