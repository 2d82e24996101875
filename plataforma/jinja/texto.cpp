/*
 * Converts between UTF-8 and code points and renders template values as Python-style text, Python
 * repr or JSON. Byte input is read through one decoder or through ICU, so malformed UTF-8 comes
 * out as U+FFFD instead of raising an error; only the HTML escaper and plain text output pass
 * bytes through untouched. The renderers append to a caller's string and recurse into arrays and
 * objects, with the text and repr forms handing each other the types they don't handle. JSON has
 * its own recursive writer, which sorts keys and escapes HTML characters. No state is kept between
 * calls.
 */
#include "plataforma/jinja/interno.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace jinja::interno {

namespace {

// Decodes one code point; invalid bytes decode as U+FFFD one byte at a time.
char32_t siguiente(std::string_view s, std::size_t& i) {
  // The caller must ensure i < s.size(), since the first byte is read unchecked. On return i has
  // advanced by at least one, which is what ends the callers' loops.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { ++i; return b; }
  // n is the number of continuation bytes the lead byte promises; a stray continuation byte (0x80
  // to 0xBF) gives -1.
  int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  // The n < 0 test comes first so that -1 is never converted to a huge size. The last test rejects
  // a sequence cut off by the end of the input.
  if (n < 0 || b >= 0xF8 || i + static_cast<std::size_t>(n) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps only the payload bits of the lead byte. For C3 A9, n is 1, the mask is 0x1F and c starts
  // as 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
  char32_t c = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    c = (c << 6) | (x & 0x3F);
  }
  static constexpr char32_t minimos[] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values past the Unicode range. C0 80, for example,
  // decodes to 0, below the two-byte minimum of 0x80.
  if (c < minimos[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += n + 1;
  return c;
}

std::string de_icu(const icu::UnicodeString& u) {
  std::string r;
  u.toUTF8String(r);
  return r;
}

icu::UnicodeString a_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

bool imprimible(char32_t c) {
  // U+0020 belongs to the space separators refused below, so it must be accepted first; other
  // members such as U+00A0 get escaped.
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void anexar_hex(std::string& out, char pref, unsigned v, int digitos) {
  // The longest output is a backslash, the prefix and eight hex digits, which fits with its
  // terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\%c%0*x", pref, digitos, v);
  out += buf;
}

void repr_texto(std::string& out, std::string_view s) {
  // Double quotes are chosen only when the text has a single quote and no double quote, so it's
  // becomes "it's". With both kinds present, single quotes delimit and the inner ones get a
  // backslash.
  bool simple = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
  char comilla = simple ? '"' : '\'';
  out += comilla;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = siguiente(s, i);
    if (c == static_cast<char32_t>(comilla) || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (imprimible(c)) codificar_en(out, c);
    else if (c < 0x100) anexar_hex(out, 'x', c, 2);
    else if (c < 0x10000) anexar_hex(out, 'u', c, 4);
    else anexar_hex(out, 'U', c, 8);
  }
  out += comilla;
}

void json_texto(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = siguiente(s, i);
    // Each continue goes on to the next character of the for loop, skipping the generic output
    // below the switch.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      // Safe inside HTML and <script>: no tag, entity or quote can appear.
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      case '\'': out += "\\u0027"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c < 0x10000) {
      anexar_hex(out, 'u', c, 4);
    } else {
      char32_t v = c - 0x10000;
      anexar_hex(out, 'u', 0xD800 + (v >> 10), 4);
      anexar_hex(out, 'u', 0xDC00 + (v & 0x3FF), 4);
    }
  }
  out += '"';
}

// A negative sangria writes everything on one line with ", " between items. Zero or more puts each
// item on its own line, indented sangria spaces per level; zero gives line breaks without
// indentation.
void json_valor(std::string& out, const Json& j, int sangria, int nivel) {
  // Call this only when sangria >= 0: a negative product would turn into an enormous size.
  auto salto = [&](int n) {
    out += '\n';
    out.append(static_cast<std::size_t>(sangria * n), ' ');
  };
  switch (j.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); return;
    case Json::value_t::number_float: {
      double d = j.get<double>();
      // These must be caught before flotante_python, whose spellings are "nan" and "inf"; the ones
      // here match Python's json.dumps.
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
      else out += flotante_python(d);
      return;
    }
    case Json::value_t::string: json_texto(out, j.get_ref<const std::string&>()); return;
    case Json::value_t::binary:
      if (es_texto(j)) { json_texto(out, vista(j)); return; }
      // No return follows, so this relies on fallar not returning; otherwise control would run on
      // into the array case.
      fallar(TipoError::Operacion, "un valor binario no se puede convertir a JSON");
    case Json::value_t::array: {
      if (j.empty()) { out += "[]"; return; }
      out += '[';
      bool primero = true;
      for (const auto& x : j) {
        if (!primero) out += sangria >= 0 ? "," : ", ";
        primero = false;
        if (sangria >= 0) salto(nivel + 1);
        json_valor(out, x, sangria, nivel + 1);
      }
      // The closing bracket goes on its own line at the parent's level, one step left of the
      // items.
      if (sangria >= 0) salto(nivel);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (j.empty()) { out += "{}"; return; }
      // Holds views of the keys and pointers to the values rather than copies, so j must stay
      // unchanged while they are in use.
      std::vector<std::pair<std::string_view, const Json*>> miembros;
      for (auto it = j.begin(); it != j.end(); ++it) miembros.emplace_back(it.key(), &it.value());
      // Keys are compared byte by byte, which for UTF-8 is also code point order. The output
      // therefore doesn't depend on the object's iteration order.
      std::stable_sort(miembros.begin(), miembros.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      bool primero = true;
      for (const auto& [k, v] : miembros) {
        if (!primero) out += sangria >= 0 ? "," : ", ";
        primero = false;
        if (sangria >= 0) salto(nivel + 1);
        json_texto(out, k);
        out += ": ";
        json_valor(out, *v, sangria, nivel + 1);
      }
      if (sangria >= 0) salto(nivel);
      out += '}';
      return;
    }
    case Json::value_t::discarded:
      fallar(TipoError::Operacion, "un valor indefinido no se puede convertir a JSON");
  }
}

}  // namespace

// Gives other code the same decoder, with the same precondition that i is inside s.
char32_t leer_caracter(std::string_view s, std::size_t& i) { return siguiente(s, i); }

std::u32string decodificar(std::string_view s) {
  std::u32string r;
  // Each code point consumes at least one byte, so the byte count is an upper bound and the string
  // never reallocates.
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) r += siguiente(s, i);
  return r;
}

// The inverse of siguiente. c is not checked for surrogates or range, which siguiente never
// produces. U+20AC takes the three-byte branch and becomes E2 82 AC.
void codificar_en(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string codificar(std::u32string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char32_t c : s) codificar_en(r, c);
  return r;
}

// Equals decodificar(s).size() without building the string; each invalid byte that decodes to
// U+FFFD counts as one character.
std::size_t contar_caracteres(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    siguiente(s, i);
    ++n;
  }
  return n;
}

// Python's str.isspace(): the White_Space characters plus the ASCII
// separators U+001C..U+001F.
bool es_espacio(char32_t c) {
  // ASCII is settled here because ICU's White_Space test does not include U+001C to U+001F.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string recortar(std::string_view s, bool izquierda, bool derecha) {
  std::u32string u = decodificar(s);
  std::size_t a = 0, b = u.size();
  // The a < b bound matters for text that is all white space: a stops at the end, the right-hand
  // loop has nothing left, and the result is empty.
  if (izquierda) while (a < b && es_espacio(u[a])) ++a;
  if (derecha) while (b > a && es_espacio(u[b - 1])) --b;
  return codificar(std::u32string_view(u).substr(a, b - a));
}

std::string minusculas(std::string_view s) {
  auto u = a_icu(s);
  u.toLower(icu::Locale::getRoot());
  return de_icu(u);
}

std::string mayusculas(std::string_view s) {
  auto u = a_icu(s);
  u.toUpper(icu::Locale::getRoot());
  return de_icu(u);
}

std::string capitalizar(std::string_view s) {
  // siguiente reads a byte without checking, so empty input has to leave here.
  if (s.empty()) return {};
  std::size_t i = 0;
  // Called only to move i past the first character, marking where to split.
  siguiente(s, i);
  auto primero = a_icu(s.substr(0, i));
  // Title case differs from upper case for some characters: ß becomes Ss here but SS in
  // mayusculas.
  primero.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
  return de_icu(primero) + minusculas(s.substr(i));
}

// Each word (delimited by white space, "-", "(", "{", "[" or "<") gets its
// first character upper-cased and the rest lower-cased.
std::string titulo(std::string_view s) {
  auto separador = [](char32_t c) {
    return es_espacio(c) || c == '-' || c == '(' || c == '{' || c == '[' || c == '<';
  };
  std::string r;
  // The text is cut into alternating runs of separators and word characters. "foo-BAR (baz)" gives
  // foo, -, BAR, " (", baz and ), but the last ) is not a separator and so belongs to the run
  // baz).
  std::u32string u = decodificar(s);
  std::size_t i = 0;
  while (i < u.size()) {
    std::size_t j = i;
    // The run's kind is taken from its first character, so the inner loop advances at least once
    // and trozo is never empty.
    bool sep = separador(u[i]);
    while (j < u.size() && separador(u[j]) == sep) ++j;
    std::string trozo = codificar(std::u32string_view(u).substr(i, j - i));
    if (sep) {
      r += trozo;
    } else {
      std::size_t k = 0;
      siguiente(trozo, k);
      r += mayusculas(std::string_view(trozo).substr(0, k));
      r += minusculas(std::string_view(trozo).substr(k));
    }
    i = j;
  }
  return r;
}

void anexar_escapado(std::string& out, std::string_view s) {
  // desde marks the start of the text not yet copied, so unescaped stretches are appended in one
  // go. For a<b, "a" is flushed, then &lt;, and the final append adds "b".
  std::size_t desde = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    // Testing single bytes is enough, because every byte of a multi-byte UTF-8 character is 0x80
    // or higher and can't match these.
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&#34;"; break;
      case '\'': rep = "&#39;"; break;
      default: continue;
    }
    out.append(s.substr(desde, i - desde));
    out += rep;
    desde = i + 1;
  }
  out.append(s.substr(desde));
}

// Python's repr() of a float: the shortest digits that read back the same
// value, in positional notation when the decimal exponent is in [-4, 16).
std::string flotante_python(double d) {
  // Non-finite values must leave before the parsing below, which expects digits followed by an
  // exponent.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision argument, to_chars gives the shortest digits that round-trip. 123.45
  // yields 1.2345e+02, so digitos is 12345, exp is 2 and punto is 3.
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(fin - buf));
  std::string r;
  // The sign is taken from the text rather than by comparing d with zero, so negative zero comes
  // out as -0.0.
  if (sci.front() == '-') { r += '-'; sci.remove_prefix(1); }
  auto e = sci.find('e');
  std::string digitos;
  for (char c : sci.substr(0, e))
    if (c != '.') digitos += c;
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  int punto = exp + 1;  // digits before the decimal point
  // In terms of exp this means below -4 or at least 16: 0.0001 has punto -3 and stays positional,
  // while 0.00001 becomes 1e-05 and 1e16 becomes 1e+16.
  if (punto <= -4 || punto > 16) {
    // Scientific: d[.ddd]e±XX
    r += digitos[0];
    if (digitos.size() > 1) { r += '.'; r += digitos.substr(1); }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    r += eb;
  } else if (punto <= 0) {
    r += "0.";
    r.append(static_cast<std::size_t>(-punto), '0');
    r += digitos;
  } else if (static_cast<std::size_t>(punto) >= digitos.size()) {
    r += digitos;
    // Pads integers with the zeros the shortest form dropped: 100.0 has the single digit 1 and
    // punto 3, so two zeros and .0 follow.
    r.append(static_cast<std::size_t>(punto) - digitos.size(), '0');
    r += ".0";
  } else {
    r += digitos.substr(0, static_cast<std::size_t>(punto));
    r += '.';
    r += digitos.substr(static_cast<std::size_t>(punto));
  }
  return r;
}

// Text has two representations: a plain string, or a binary value tagged SUBTIPO_SEGURO, which is
// reported as Markup.
bool es_texto(const Json& j) {
  return j.is_string() || (j.is_binary() && j.get_binary().has_subtype() &&
                           j.get_binary().subtype() == SUBTIPO_SEGURO);
}

// For values that satisfy es_texto. The view points into j, so it must not outlive j or any change
// to it.
std::string_view vista(const Json& j) {
  if (j.is_string()) return j.get_ref<const std::string&>();
  const auto& b = j.get_binary();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string_view nombre_tipo(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::binary: return es_texto(j) ? "Markup" : "bytes";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    case Json::value_t::discarded: return "Undefined";
  }
  return "object";
}

std::string_view nombre_tipo(const Valor& v) {
  switch (v.clase) {
    case Clase::Indefinido: return "Undefined";
    // v.j must point to a value whenever clase is Json.
    case Clase::Json: return nombre_tipo(*v.j);
    case Clase::Loop: return "LoopContext";
    case Clase::Metodo: return "method";
    case Clase::Espacio: return "Namespace";
    case Clase::Funcion: return "function";
  }
  return "object";
}

// Top-level strings are appended raw, without quotes or escaping, whereas strings inside an array
// or object are quoted because containers go to anexar_repr.
void anexar_texto(std::string& out, const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: out += "None"; return;
    case Json::value_t::boolean: out += j.get<bool>() ? "True" : "False"; return;
    case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += flotante_python(j.get<double>()); return;
    case Json::value_t::string: out += j.get_ref<const std::string&>(); return;
    case Json::value_t::binary:
      if (es_texto(j)) { out += vista(j); return; }
      anexar_repr(out, j);
      return;
    // A discarded value adds nothing as text, but appears as Undefined in the repr form.
    case Json::value_t::discarded: return;
    default: anexar_repr(out, j); return;
  }
}

// Null, booleans and numbers go back to anexar_texto. The two functions can't bounce a value
// forever, since neither returns a type the other has handed over.
void anexar_repr(std::string& out, const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: repr_texto(out, j.get_ref<const std::string&>()); return;
    case Json::value_t::binary:
      if (es_texto(j)) {
        out += "Markup(";
        repr_texto(out, vista(j));
        out += ')';
      } else {
        out += "b''";
      }
      return;
    case Json::value_t::array: {
      out += '[';
      bool primero = true;
      for (const auto& x : j) {
        if (!primero) out += ", ";
        primero = false;
        anexar_repr(out, x);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool primero = true;
      // Members keep the object's own iteration order here, unlike the sorted JSON output.
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!primero) out += ", ";
        primero = false;
        repr_texto(out, it.key());
        out += ": ";
        anexar_repr(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::discarded: out += "Undefined"; return;
    default: anexar_texto(out, j); return;
  }
}

// Starts at level 0, so the outermost bracket is not indented. With sangria 2, an array holding 1
// is written as a bracket, a line with two spaces and 1, then the closing bracket on its own line.
std::string a_json_html(const Json& j, int sangria) {
  std::string out;
  json_valor(out, j, sangria, 0);
  return out;
}

}  // namespace jinja::interno
