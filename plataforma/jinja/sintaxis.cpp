/*
 * Compiles template source into the node tree held by a Plantilla. The path is one way: analizar
 * normalises the newlines, the Lexer turns the whole text into one vector of tokens, and the
 * Parser walks that vector by recursive descent, filling in the body and the table of blocks.
 * Syntax errors are thrown from whatever depth finds them, carrying a line, and analizar adds the
 * template name on the way out. Custom filters and tests are bound while parsing as pointers into
 * the Registro, so it must be filled beforehand and outlive the tree.
 */
#include "plataforma/jinja/interno.hpp"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstring>

// The lexer and parser follow Jinja2's own: the same tokens, the same
// whitespace control and the same operator precedence, so that templates mean
// here what they mean there.
namespace jinja::interno {

namespace {

enum class Tok : std::uint8_t {
  Datos, InicioVar, FinVar, InicioBloque, FinBloque, Nombre, Cadena, Entero, Flotante, Operador, Fin,
};

// For tags' opening and closing marks valor is empty. Strings arrive already unescaped, and
// numbers arrive without underscores and in decimal, so the parser has one form to read. linea is
// the 1-based line where the token starts.
struct Token {
  Tok tipo;
  std::string valor;
  int linea;
};

// Leaves plantilla empty, because neither the lexer nor the parser's helpers know the name at this
// point; analizar fills it in when the exception passes through.
[[noreturn]] void error_sintaxis(int linea, std::string detalle) {
  Error e;
  e.tipo = TipoError::Sintaxis;
  e.linea = linea;
  e.detalle = std::move(detalle);
  throw e;
}

// Used between the tokens inside a tag, where only these six bytes separate; whitespace control
// uses es_espacio instead.
bool espacio_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whitespace control removes Unicode white space, as Python's \s does.
std::string_view quitar_final(std::string_view s) {
  // Scans forwards because the text is decoded character by character, and a character may take
  // several bytes. fin ends up just after the last character that is not a space, or at 0 when the
  // text is blank, which gives an empty view.
  std::size_t fin = 0;
  for (std::size_t i = 0; i < s.size();)
    if (!es_espacio(leer_caracter(s, i))) fin = i;
  return s.substr(0, fin);
}

std::size_t saltar_espacio(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    // Decodes from a copy of the position, so that i stays at the start of the first character
    // that is not a space.
    std::size_t j = i;
    if (!es_espacio(leer_caracter(s, j))) break;
    i = j;
  }
  return i;
}

// Counts only '\n', which is enough because normalizar has already turned "\r" and "\r\n" into it.
int lineas(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Reads a Python string literal's body (without the quotes) as
// "unicode-escape" decodes it.
std::string desescapar(std::string_view s, int linea) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash with nothing after it is kept as it is, which also keeps the read of the next
    // byte in range.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      r += s[i];
      continue;
    }
    char c = s[++i];
    // Reads exactly n hex digits after the letter at i and leaves i on the last of them, since the
    // outer loop adds one more. The value is a code point and not a byte: "\x41" gives 4 * 16 + 1
    // = 65, the letter A. Eight digits just fit in 32 bits, so the range check after the loop sees
    // the true value.
    auto hex = [&](std::size_t n) {
      if (i + n >= s.size()) error_sintaxis(linea, "secuencia de escape incompleta");
      std::uint32_t v = 0;
      for (std::size_t k = 1; k <= n; ++k) {
        char h = s[i + k];
        int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (d < 0) error_sintaxis(linea, "secuencia de escape no válida");
        v = v * 16 + static_cast<std::uint32_t>(d);
      }
      i += n;
      if (v > 0x10FFFF) error_sintaxis(linea, "secuencia de escape no válida");
      codificar_en(r, v);
    };
    switch (c) {
      // A backslash at the end of a line joins it with the next: neither character reaches the
      // text.
      case '\n': break;
      case '\\': r += '\\'; break;
      case '\'': r += '\''; break;
      case '"': r += '"'; break;
      case 'a': r += '\a'; break;
      case 'b': r += '\b'; break;
      case 'f': r += '\f'; break;
      case 'n': r += '\n'; break;
      case 'r': r += '\r'; break;
      case 't': r += '\t'; break;
      case 'v': r += '\v'; break;
      case 'x': hex(2); break;
      case 'u': hex(4); break;
      case 'U': hex(8); break;
      default:
        // Octal escapes take one to three digits, the first already in c: "\101" goes 1, then 1 *
        // 8 + 0 = 8, then 8 * 8 + 1 = 65, the letter A.
        if (c >= '0' && c <= '7') {
          std::uint32_t v = static_cast<std::uint32_t>(c - '0');
          for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
            v = v * 8 + static_cast<std::uint32_t>(s[++i] - '0');
          codificar_en(r, v);
        } else {
          // An unknown escape keeps its backslash, so "\d" stays as two characters.
          r += '\\';
          r += c;
        }
    }
  }
  return r;
}

// Splits the source in a single pass: each call of datos consumes a stretch of text and the tag,
// comment or raw section after it. Whoever moves pos_ over source must also add the newlines
// passed to linea_, or later tokens and errors carry the wrong line. The source is only viewed, so
// it must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(std::string_view fuente) : s_(fuente) {}

  std::vector<Token> tokens() {
    while (pos_ < s_.size()) datos();
    // The closing Fin token is what the parser relies on to read without bounds checks, so it is
    // added even for an empty source.
    emitir(Tok::Fin, "", linea_);
    // Moves the vector out, so this method can be called only once per lexer.
    return std::move(toks_);
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  int linea_ = 1;
  // Set when a tag, comment or endraw closes with '-', and consumed by the next call of datos,
  // which strips the start of the text that follows.
  bool quitar_inicio_ = false;
  std::vector<Token> toks_;

  void emitir(Tok t, std::string v, int linea) { toks_.push_back({t, std::move(v), linea}); }

  bool empieza(std::size_t i, std::string_view p) const { return s_.substr(i, p.size()) == p; }

  // Text up to the next tag, then the tag.
  void datos() {
    std::size_t i = pos_;
    while (true) {
      i = s_.find('{', i);
      // A '{' as the last byte cannot open a tag, so it is plain text.
      if (i == std::string_view::npos || i + 1 >= s_.size()) { i = std::string_view::npos; break; }
      char c = s_[i + 1];
      if (c == '{' || c == '%' || c == '#') break;
      ++i;
    }
    std::size_t fin = i == std::string_view::npos ? s_.size() : i;
    std::string_view texto = s_.substr(pos_, fin - pos_);
    int linea_texto = linea_;
    linea_ += lineas(texto);
    if (quitar_inicio_) {
      std::size_t k = saltar_espacio(texto, 0);
      linea_texto += lineas(texto.substr(0, k));
      texto.remove_prefix(k);
      quitar_inicio_ = false;
    }
    pos_ = fin;
    // The byte after the two opening ones: a '-' there strips the end of the text before the tag.
    bool quitar_final_ = fin + 2 < s_.size() && s_[fin + 2] == '-';
    if (fin < s_.size() && quitar_final_) texto = quitar_final(texto);
    // Text that whitespace control has emptied gives no token.
    if (!texto.empty()) emitir(Tok::Datos, std::string(texto), linea_texto);
    if (fin >= s_.size()) return;
    char c = s_[fin + 1];
    pos_ = fin + 2;
    // Steps over the sign, so that it is not read as a unary operator. A '+' strips nothing.
    if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) ++pos_;
    if (c == '#') comentario();
    else if (c == '%' && crudo()) return;
    else etiqueta(c == '%');
  }

  void comentario() {
    // Kept for the error, so that an unclosed comment is reported where it opens.
    int inicio = linea_;
    std::size_t f = s_.find("#}", pos_);
    if (f == std::string_view::npos) error_sintaxis(inicio, "comentario sin cerrar");
    // pos_ is already past an opening sign, so in "{#-#}" the single '-' counts for the opening
    // and not for the closing too.
    bool quitar = f > pos_ && s_[f - 1] == '-';
    linea_ += lineas(s_.substr(pos_, f - pos_));
    pos_ = f + 2;
    if (quitar) quitar_inicio_ = true;
  }

  // {% raw %}...{% endraw %}: its content is text.
  bool crudo() {
    // Works on local positions until the tag is known to be a raw one. Returning false leaves pos_
    // and linea_ untouched, so datos can hand the same tag to etiqueta.
    std::size_t i = saltar_espacio(s_, pos_);
    if (!empieza(i, "raw")) return false;
    i = saltar_espacio(s_, i + 3);
    bool quitar_dentro = false;
    if (empieza(i, "-%}")) { quitar_dentro = true; i += 3; }
    else if (empieza(i, "%}")) i += 2;
    else return false;
    int inicio = linea_;
    linea_ += lineas(s_.substr(pos_, i - pos_));
    // Find {%[-+]? endraw [-]%}
    std::size_t k = i;
    // Looks for the first "{%" that really is an endraw tag. Other tags in between, such as "{% if
    // %}", are skipped two bytes at a time and stay in the content as text.
    while (true) {
      k = s_.find("{%", k);
      if (k == std::string_view::npos) error_sintaxis(inicio, "falta {% endraw %}");
      std::size_t j = k + 2;
      bool quitar_antes = j < s_.size() && s_[j] == '-';
      if (j < s_.size() && (s_[j] == '-' || s_[j] == '+')) ++j;
      j = saltar_espacio(s_, j);
      if (!empieza(j, "endraw")) { k += 2; continue; }
      j = saltar_espacio(s_, j + 6);
      bool quitar_despues = false;
      if (empieza(j, "-%}")) { quitar_despues = true; j += 3; }
      else if (empieza(j, "%}")) j += 2;
      else { k += 2; continue; }
      // The content runs from the end of the raw tag to the "{%" of endraw; i and k must both
      // still point there.
      std::string_view contenido = s_.substr(i, k - i);
      // Taken before linea_ moves past the content, and then advanced by the newlines that the
      // inner '-' strips.
      int linea_contenido = linea_;
      if (quitar_dentro) {
        std::size_t q = saltar_espacio(contenido, 0);
        linea_contenido += lineas(contenido.substr(0, q));
        contenido.remove_prefix(q);
      }
      if (quitar_antes) contenido = quitar_final(contenido);
      if (!contenido.empty()) emitir(Tok::Datos, std::string(contenido), linea_contenido);
      linea_ += lineas(s_.substr(i, j - i));
      pos_ = j;
      // Carries a '-' at the end of endraw over to the text that follows it.
      quitar_inicio_ = quitar_despues;
      return true;
    }
  }

  void etiqueta(bool bloque) {
    emitir(bloque ? Tok::InicioBloque : Tok::InicioVar, "", linea_);
    // Holds the closing brackets still expected, innermost last. operador pushes and pops them;
    // the end of the tag is looked for only when it is empty.
    std::vector<char> abiertos;
    // An unclosed tag is reported at the line where it opens, since linea_ will by then be at the
    // end of the source.
    int inicio = linea_;
    while (true) {
      std::size_t i = pos_;
      while (i < s_.size() && espacio_ascii(s_[i])) {
        if (s_[i] == '\n') ++linea_;
        ++i;
      }
      pos_ = i;
      if (pos_ >= s_.size())
        error_sintaxis(inicio, bloque ? "etiqueta {% sin cerrar" : "etiqueta {{ sin cerrar");
      // Inside open brackets "}}" may be two maps closing, as in {{ {'a': {'b': 1}} }}, so it must
      // not end the tag there.
      if (abiertos.empty()) {
        std::string_view cierre = bloque ? "%}" : "}}";
        // Must come before the operators, or the '-' of "-%}" would be emitted as a subtraction.
        if (s_[pos_] == '-' && empieza(pos_ + 1, cierre)) {
          pos_ += 3;
          quitar_inicio_ = true;
          emitir(bloque ? Tok::FinBloque : Tok::FinVar, "", linea_);
          return;
        }
        if (empieza(pos_, cierre)) {
          pos_ += 2;
          emitir(bloque ? Tok::FinBloque : Tok::FinVar, "", linea_);
          return;
        }
      }
      char c = s_[pos_];
      // The casts to unsigned char matter: the bytes of UTF-8 text may be negative as char, and
      // the ctype functions are undefined for those.
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t j = pos_;
        while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '_')) ++j;
        emitir(Tok::Nombre, std::string(s_.substr(pos_, j - pos_)), linea_);
        pos_ = j;
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        numero();
      } else if (c == '\'' || c == '"') {
        cadena(c);
      } else {
        operador(abiertos);
      }
    }
  }

  void numero() {
    std::size_t j = pos_;
    // Advances j over digits, allowing an underscore only between two of them: "1_000" is taken
    // whole, while "1_" stops after the 1.
    auto digitos = [&] {
      std::size_t a = j;
      while (j < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[j])) ||
                               (s_[j] == '_' && j > a && j + 1 < s_.size() &&
                                std::isdigit(static_cast<unsigned char>(s_[j + 1])))))
        ++j;
    };
    bool flotante = false;
    // The check for '\0' is needed because strchr also finds the terminator of its list, so a null
    // byte would pass for a base letter.
    if (s_[j] == '0' && j + 1 < s_.size() && s_[j + 1] != '\0' && std::strchr("xXoObB", s_[j + 1])) {
      int base = std::tolower(s_[j + 1]) == 'x' ? 16 : std::tolower(s_[j + 1]) == 'o' ? 8 : 2;
      j += 2;
      std::string d;
      // Collects hex digits whatever the base, so that "0b12" is refused as one bad number:
      // from_chars stops at the 2, short of the end. Stopping at the first digit foreign to the
      // base would split it into two tokens instead.
      while (j < s_.size() && (std::isxdigit(static_cast<unsigned char>(s_[j])) || s_[j] == '_')) {
        if (s_[j] != '_') d += s_[j];
        ++j;
      }
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v, base);
      if (d.empty() || ec != std::errc() || p != d.data() + d.size()) error_sintaxis(linea_, "número no válido");
      // Emitted in decimal, so "0xff" becomes "255" and primario needs to know nothing of bases.
      emitir(Tok::Entero, std::to_string(v), linea_);
      pos_ = j;
      return;
    }
    digitos();
    // The dot belongs to the number only when a digit follows; otherwise it is left as the
    // operator that starts an attribute.
    if (j + 1 < s_.size() && s_[j] == '.' && std::isdigit(static_cast<unsigned char>(s_[j + 1]))) {
      ++j;
      digitos();
      flotante = true;
    }
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      // Tries the exponent on a separate index and commits to j only when a digit is there. "2e3"
      // is one float, while "2e" gives the integer 2 and then the name e.
      std::size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) {
        j = k;
        digitos();
        flotante = true;
      }
    }
    std::string texto;
    for (char ch : s_.substr(pos_, j - pos_))
      if (ch != '_') texto += ch;
    // As in Python, a decimal integer does not start with 0 (0, 00 are fine).
    if (!flotante && texto.size() > 1 && texto[0] == '0' && texto.find_first_not_of('0') != std::string::npos)
      error_sintaxis(linea_, "un entero no puede empezar con 0: " + texto);
    emitir(flotante ? Tok::Flotante : Tok::Entero, texto, linea_);
    pos_ = j;
  }

  void cadena(char comilla) {
    std::size_t j = pos_ + 1;
    while (j < s_.size() && s_[j] != comilla) {
      // Steps over the escaped character, so that an escaped quote does not close the string. A
      // backslash at the very end takes j past the source, which the check below reports as
      // unclosed.
      if (s_[j] == '\\') ++j;
      ++j;
    }
    if (j >= s_.size()) error_sintaxis(linea_, "texto sin cerrar");
    std::string_view cuerpo = s_.substr(pos_ + 1, j - pos_ - 1);
    // The token and any error in its escapes carry the line where the string opens; the newlines
    // inside it are added only afterwards.
    emitir(Tok::Cadena, desescapar(cuerpo, linea_), linea_);
    linea_ += lineas(cuerpo);
    pos_ = j + 1;
  }

  void operador(std::vector<char>& abiertos) {
    static constexpr std::string_view dobles[] = {"//", "**", "==", "!=", ">=", "<="};
    // Two-character operators go first, or "//" would come out as two divisions and "<=" as '<'
    // and then '='.
    for (auto d : dobles)
      if (empieza(pos_, d)) {
        emitir(Tok::Operador, std::string(d), linea_);
        pos_ += 2;
        return;
      }
    char c = s_[pos_];
    // Refuses '\0' before strchr, which would otherwise match it with the end of the list.
    if (c == '\0' || !std::strchr("+-/*%~[](){}<>=.:|,;", c))
      error_sintaxis(linea_, c == '\0' ? std::string("byte nulo inesperado")
                                        : std::string("carácter inesperado '") + c + "'");
    if (c == '(' || c == '[' || c == '{') {
      abiertos.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    } else if (c == ')' || c == ']' || c == '}') {
      // A closing bracket must match the innermost open one, so "{{ (a }}" fails at the '}'
      // because ')' is expected.
      if (abiertos.empty() || abiertos.back() != c) error_sintaxis(linea_, std::string("'") + c + "' inesperado");
      abiertos.pop_back();
    }
    emitir(Tok::Operador, std::string(1, c), linea_);
    ++pos_;
  }
};

// Names a token for the "found ..." half of an error message. Kinds with a fixed description come
// first; the rest show their own text.
std::string describir(const Token& t) {
  switch (t.tipo) {
    case Tok::Datos: return "texto";
    case Tok::InicioVar: return "'{{'";
    case Tok::FinVar: return "fin de la expresión '}}'";
    case Tok::InicioBloque: return "'{%'";
    case Tok::FinBloque: return "fin de la etiqueta '%}'";
    case Tok::Fin: return "el final de la plantilla";
    default: return "'" + t.valor + "'";
  }
}

// Fold lists and maps of constants into one constant.
bool constantes(const std::vector<ExprP>& v) {
  // An empty list counts as constant, so [] and {} become literals. The null check covers
  // expressions that were left out.
  return std::all_of(v.begin(), v.end(), [](const ExprP& e) { return e && e->tipo == TipoExpr::Literal; });
}

// Each level of operator precedence is one method that calls the next tighter one: expresion, o,
// y, no, comparacion, suma, concatenacion, producto, potencia, unario, primario. Adding an
// operator means placing it in the right method of that chain. The token vector does not change
// during parsing, so references to its tokens stay valid after tomar moves on.
class Parser {
 public:
  Parser(const Registro& r, Plantilla& p, std::vector<Token> toks) : reg_(r), p_(p), t_(std::move(toks)) {}

  void plantilla() {
    std::string fin;
    // With no end tags to wait for, only the end of the source finishes this body; a stray "endif"
    // goes to sentencia and is refused as an unknown tag.
    p_.cuerpo = cuerpo({}, fin);
  }

 private:
  const Registro& reg_;
  Plantilla& p_;
  std::vector<Token> t_;
  std::size_t i_ = 0;

  // Needs no bounds check, because i_ cannot pass the final Fin token.
  const Token& actual() const { return t_[i_]; }
  // Looks ahead without consuming, and gives the last token when n would go beyond it.
  const Token& mirar(std::size_t n = 1) const { return t_[std::min(i_ + n, t_.size() - 1)]; }
  // Returns a copy, which callers may keep or move from. At the last token it stays put, so
  // reading past the end gives Fin again.
  Token tomar() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }

  bool es_op(std::string_view o) const { return actual().tipo == Tok::Operador && actual().valor == o; }
  bool es_nombre(std::string_view n) const { return actual().tipo == Tok::Nombre && actual().valor == n; }

  [[noreturn]] void inesperado(std::string_view esperado) const {
    error_sintaxis(actual().linea, "se esperaba " + std::string(esperado) + ", se encontró " + describir(actual()));
  }
  void esperar_op(std::string_view o) {
    if (!es_op(o)) inesperado("'" + std::string(o) + "'");
    tomar();
  }
  std::string esperar_nombre() {
    if (actual().tipo != Tok::Nombre) inesperado("un nombre");
    return tomar().valor;
  }
  void fin_bloque() {
    if (actual().tipo != Tok::FinBloque) inesperado("el fin de la etiqueta '%}'");
    tomar();
  }

  // ------------------------------------------------------------ statements

  // Parses until one of the tags in `fines` opens; leaves the parser after
  // that tag's name and stores it in `fin`.
  Cuerpo cuerpo(const std::vector<std::string_view>& fines, std::string& fin) {
    Cuerpo r;
    int linea_inicio = actual().linea;
    while (true) {
      const Token& t = actual();
      if (t.tipo == Tok::Fin) {
        // Reaching the end of the source is normal for the outermost body and an error for one
        // that waits for an end tag.
        if (fines.empty()) return r;
        std::string lista;
        for (auto f : fines) lista += (lista.empty() ? "'" : " o '") + std::string(f) + "'";
        error_sintaxis(t.linea, "fin inesperado de la plantilla; se esperaba " + lista +
                                    " (bloque abierto en la línea " + std::to_string(linea_inicio) + ")");
      }
      if (t.tipo == Tok::Datos) {
        auto n = std::make_unique<Nodo>();
        n->tipo = TipoNodo::Texto;
        n->linea = t.linea;
        n->texto = t.valor;
        r.push_back(std::move(n));
        tomar();
      } else if (t.tipo == Tok::InicioVar) {
        auto n = std::make_unique<Nodo>();
        n->tipo = TipoNodo::Imprimir;
        n->linea = t.linea;
        tomar();
        n->expr = tupla(true);
        // tupla stops at the first token it cannot use without complaint, so leftovers such as the
        // b in "{{ a b }}" are caught here.
        if (actual().tipo != Tok::FinVar) inesperado("el fin de la expresión '}}'");
        tomar();
        r.push_back(std::move(n));
      } else if (t.tipo == Tok::InicioBloque) {
        tomar();
        if (actual().tipo != Tok::Nombre) inesperado("el nombre de una etiqueta");
        std::string nombre = actual().valor;
        // End tags are compared before sentencia sees them, since "else" or "endif" is no
        // statement of its own. The caller still has to consume the rest of the tag, usually with
        // fin_bloque.
        if (std::find(fines.begin(), fines.end(), nombre) != fines.end()) {
          tomar();
          fin = nombre;
          return r;
        }
        r.push_back(sentencia());
      } else {
        inesperado("texto o una etiqueta");
      }
    }
  }

  NodoP sentencia() {
    const Token t = tomar();
    const std::string& n = t.valor;
    NodoP r;
    if (n == "if") r = si(t.linea);
    else if (n == "for") r = para(t.linea);
    else if (n == "set") r = asignar(t.linea);
    else if (n == "block") r = bloque(t.linea);
    else if (n == "extends") r = simple(TipoNodo::Extiende, t.linea);
    else if (n == "include") r = incluir(t.linea);
    else if (n == "with") r = con(t.linea);
    else error_sintaxis(t.linea, "etiqueta desconocida '" + n + "'");
    return r;
  }

  NodoP nuevo(TipoNodo tipo, int linea) {
    auto n = std::make_unique<Nodo>();
    n->tipo = tipo;
    n->linea = linea;
    return n;
  }

  // Gives one branch per if, elif and else, in source order. The else branch comes last and is the
  // one whose condicion is null.
  NodoP si(int linea) {
    auto n = nuevo(TipoNodo::Si, linea);
    Rama rama;
    rama.condicion = tupla(false);
    fin_bloque();
    while (true) {
      std::string fin;
      rama.cuerpo = cuerpo({"elif", "else", "endif"}, fin);
      n->ramas.push_back(std::move(rama));
      // The moved-from branch is reset, so the else case starts with no condition and no old body.
      rama = Rama{};
      if (fin == "endif") break;
      if (fin == "else") {
        fin_bloque();
        rama.cuerpo = cuerpo({"endif"}, fin);
        n->ramas.push_back(std::move(rama));
        break;
      }
      rama.condicion = tupla(false);
      fin_bloque();
    }
    fin_bloque();
    return n;
  }

  std::vector<std::string> objetivos() {
    std::vector<std::string> r;
    // The parentheses around the names are optional, as in "for (k, v) in ...".
    bool parentesis = es_op("(");
    if (parentesis) tomar();
    r.push_back(esperar_nombre());
    while (es_op(",")) {
      tomar();
      // Lets the list end with a comma.
      if (actual().tipo != Tok::Nombre) break;
      r.push_back(esperar_nombre());
    }
    if (parentesis) esperar_op(")");
    // The lexer treats these constants as plain names, so they must be refused here; primario
    // would read them as literals and the assigned value could not be reached.
    for (const auto& o : r)
      if (o == "true" || o == "false" || o == "none" || o == "True" || o == "False" || o == "None")
        error_sintaxis(mirar(0).linea, "no se puede asignar a '" + o + "'");
    return r;
  }

  NodoP para(int linea) {
    auto n = nuevo(TipoNodo::Para, linea);
    n->objetivos = objetivos();
    if (!es_nombre("in")) inesperado("'in'");
    tomar();
    // Conditionals are off here, so that the "if" after the sequence is left for the loop's filter
    // and not taken as "a if b". The two extra words end the list after a trailing comma.
    n->expr = tupla(false, false, {"if", "recursive"});
    if (es_nombre("if")) {
      tomar();
      n->condicion = expresion();
    }
    // Recognised only to give a clear error instead of an unexpected token.
    if (es_nombre("recursive")) error_sintaxis(actual().linea, "los ciclos recursivos no están disponibles");
    fin_bloque();
    std::string fin;
    n->cuerpo = cuerpo({"endfor", "else"}, fin);
    if (fin == "else") {
      fin_bloque();
      n->sino = cuerpo({"endfor"}, fin);
    }
    fin_bloque();
    return n;
  }

  NodoP asignar(int linea) {
    auto n = nuevo(TipoNodo::Asignar, linea);
    // Needs three tokens of lookahead to tell "ns.x = ..." from a plain name. For this form
    // objetivos holds the object's name and texto the member's, and a non-empty texto is what
    // marks it.
    if (actual().tipo == Tok::Nombre && mirar().tipo == Tok::Operador && mirar().valor == "." &&
        mirar(2).tipo == Tok::Nombre) {
      n->objetivos.push_back(tomar().valor);
      tomar();
      n->texto = tomar().valor;
    } else {
      n->objetivos = objetivos();
    }
    if (es_op("=")) {
      tomar();
      n->expr = tupla(true);
      fin_bloque();
      return n;
    }
    // Without '=' this is the block form, which captures a body and so needs exactly one plain
    // name.
    if (!n->texto.empty() || n->objetivos.size() != 1) inesperado("'='");
    fin_bloque();
    n->tipo = TipoNodo::AsignarBloque;
    std::string fin;
    n->cuerpo = cuerpo({"endset"}, fin);
    fin_bloque();
    return n;
  }

  NodoP bloque(int linea) {
    auto n = nuevo(TipoNodo::Bloque, linea);
    n->texto = esperar_nombre();
    while (actual().tipo == Tok::Nombre) {
      std::string m = tomar().valor;
      if (m == "scoped") n->con_ambito = true;
      else if (m != "required") error_sintaxis(linea, "modificador de bloque desconocido '" + m + "'");
    }
    fin_bloque();
    std::string fin;
    n->cuerpo = cuerpo({"endblock"}, fin);
    // The name after endblock is optional, but when present it must match the one that opened the
    // block.
    if (actual().tipo == Tok::Nombre) {
      std::string cierre = tomar().valor;
      if (cierre != n->texto)
        error_sintaxis(linea, "'endblock " + cierre + "' no cierra el bloque '" + n->texto + "'");
    }
    fin_bloque();
    // Keeps a plain pointer beside the tree that owns the node. It stays valid because the node
    // lives on the heap and moving its unique_ptr does not move it. Registration follows the body,
    // so nested blocks enter the table before the one around them.
    if (!p_.bloques.emplace(n->texto, n.get()).second)
      error_sintaxis(linea, "el bloque '" + n->texto + "' está definido dos veces");
    return n;
  }

  NodoP simple(TipoNodo tipo, int linea) {
    auto n = nuevo(tipo, linea);
    n->expr = expresion();
    fin_bloque();
    return n;
  }

  NodoP incluir(int linea) {
    auto n = nuevo(TipoNodo::Incluye, linea);
    n->expr = expresion();
    // Both words are checked before either is consumed, as none of them is reserved.
    if (es_nombre("ignore") && mirar().tipo == Tok::Nombre && mirar().valor == "missing") {
      tomar();
      tomar();
      n->ignorar_faltante = true;
    }
    if ((es_nombre("with") || es_nombre("without")) && mirar().tipo == Tok::Nombre && mirar().valor == "context") {
      n->con_contexto = tomar().valor == "with";
      tomar();
    }
    fin_bloque();
    return n;
  }

  NodoP con(int linea) {
    auto n = nuevo(TipoNodo::Con, linea);
    while (actual().tipo != Tok::FinBloque) {
      // The comma is demanded between assignments only, so "{% with %}" with none is accepted and
      // a trailing comma is not.
      if (!n->asignaciones.empty()) esperar_op(",");
      Argumento a;
      a.nombre = esperar_nombre();
      esperar_op("=");
      a.valor = expresion();
      n->asignaciones.push_back(std::move(a));
    }
    fin_bloque();
    std::string fin;
    n->cuerpo = cuerpo({"endwith"}, fin);
    fin_bloque();
    return n;
  }

  // ------------------------------------------------------------ expressions

  ExprP expr(TipoExpr tipo, int linea) {
    auto e = std::make_unique<Expr>();
    e->tipo = tipo;
    e->linea = linea;
    return e;
  }

  ExprP literal(Json v, int linea) {
    auto e = expr(TipoExpr::Literal, linea);
    e->constante = std::move(v);
    return e;
  }

  // Tells whether a list ends here, either by the close of the tag or of a bracket, or at one of
  // the words the caller passes in extra.
  bool fin_de_tupla(const std::vector<std::string_view>& extra) const {
    const Token& t = actual();
    if (t.tipo == Tok::FinVar || t.tipo == Tok::FinBloque) return true;
    if (t.tipo == Tok::Operador && (t.valor == ")" || t.valor == "]" || t.valor == "}")) return true;
    if (t.tipo == Tok::Nombre && std::find(extra.begin(), extra.end(), t.valor) != extra.end()) return true;
    return false;
  }

  // A comma-separated list is a tuple (a list here); one item is itself.
  ExprP tupla(bool con_condicional, bool parentesis = false, const std::vector<std::string_view>& extra = {}) {
    int linea = actual().linea;
    std::vector<ExprP> items;
    bool coma = false;
    while (true) {
      if (!items.empty()) {
        if (!es_op(",")) break;
        tomar();
        coma = true;
      }
      if (fin_de_tupla(extra)) break;
      items.push_back(con_condicional ? expresion() : o());
    }
    if (!coma) {
      if (items.empty()) {
        if (parentesis) return lista_de({}, linea);
        inesperado("una expresión");
      }
      return std::move(items[0]);
    }
    return lista_de(std::move(items), linea);
  }

  ExprP lista_de(std::vector<ExprP> items, int linea) {
    // Folding saves building the list on each render. It works from the inside out: in [1, [2, 3]]
    // the inner list is already a literal when the outer one is checked.
    if (constantes(items)) {
      Json a = Json::array();
      for (auto& e : items) a.push_back(std::move(e->constante));
      return literal(std::move(a), linea);
    }
    auto e = expr(TipoExpr::Lista, linea);
    e->hijos = std::move(items);
    return e;
  }

  ExprP expresion() {
    ExprP r = o();
    // The children are value, condition and alternative, in that order, the last one null when
    // there is no else. The condition is read by o, so an "if" after it is not swallowed, and the
    // alternative by expresion, so "a if x else b if y else c" groups to the right.
    while (es_nombre("if")) {
      int linea = tomar().linea;
      auto e = expr(TipoExpr::Condicional, linea);
      ExprP cond = o();
      ExprP sino;
      if (es_nombre("else")) {
        tomar();
        sino = expresion();
      }
      e->hijos.push_back(std::move(r));
      e->hijos.push_back(std::move(cond));
      e->hijos.push_back(std::move(sino));
      r = std::move(e);
    }
    return r;
  }

  // Groups to the left: "a or b or c" becomes (a or b) or c. The methods below with the same loop
  // do likewise.
  ExprP o() {
    ExprP r = y();
    while (es_nombre("or")) {
      auto e = expr(TipoExpr::O, tomar().linea);
      e->hijos.push_back(std::move(r));
      e->hijos.push_back(y());
      r = std::move(e);
    }
    return r;
  }

  ExprP y() {
    ExprP r = no();
    while (es_nombre("and")) {
      auto e = expr(TipoExpr::Y, tomar().linea);
      e->hijos.push_back(std::move(r));
      e->hijos.push_back(no());
      r = std::move(e);
    }
    return r;
  }

  ExprP no() {
    if (es_nombre("not")) {
      auto e = expr(TipoExpr::No, tomar().linea);
      // Calls itself to allow "not not a", and otherwise takes a whole comparison: "not a == b" is
      // not (a == b).
      e->hijos.push_back(no());
      return e;
    }
    return comparacion();
  }

  ExprP comparacion() {
    int linea = actual().linea;
    ExprP primero = suma();
    // A chain is one node, not nested ones: "1 < x < 5" gives two operators and the three children
    // 1, x and 5. There is one child more than operators, and ops[k] stands between children k and
    // k + 1.
    std::vector<Op> ops;
    std::vector<ExprP> operandos;
    while (true) {
      Op op;
      if (actual().tipo == Tok::Operador && (actual().valor == "==" || actual().valor == "!=" ||
                                             actual().valor == "<" || actual().valor == "<=" ||
                                             actual().valor == ">" || actual().valor == ">=")) {
        const std::string& v = actual().valor;
        op = v == "==" ? Op::Igual : v == "!=" ? Op::Distinto : v == "<" ? Op::Menor
           : v == "<=" ? Op::MenorIgual : v == ">" ? Op::Mayor : Op::MayorIgual;
        tomar();
      } else if (es_nombre("in")) {
        op = Op::En;
        // A "not" counts as an operator here only when "in" follows it.
        tomar();
      } else if (es_nombre("not") && mirar().tipo == Tok::Nombre && mirar().valor == "in") {
        op = Op::NoEn;
        tomar();
        tomar();
      } else {
        break;
      }
      ops.push_back(op);
      operandos.push_back(suma());
    }
    if (ops.empty()) return primero;
    auto e = expr(TipoExpr::Comparacion, linea);
    e->ops = std::move(ops);
    e->hijos.push_back(std::move(primero));
    for (auto& x : operandos) e->hijos.push_back(std::move(x));
    return e;
  }

  ExprP binario(Op op, ExprP a, ExprP b, int linea) {
    auto e = expr(TipoExpr::Binario, linea);
    e->op = op;
    e->hijos.push_back(std::move(a));
    e->hijos.push_back(std::move(b));
    return e;
  }

  ExprP suma() {
    // The operands come from concatenacion, so '~' binds tighter than '+' and '-': "1 + 2 ~ 3" is
    // 1 + (2 ~ 3).
    ExprP r = concatenacion();
    while (es_op("+") || es_op("-")) {
      Token t = tomar();
      r = binario(t.valor == "+" ? Op::Suma : Op::Resta, std::move(r), concatenacion(), t.linea);
    }
    return r;
  }

  ExprP concatenacion() {
    ExprP r = producto();
    while (es_op("~")) {
      int linea = tomar().linea;
      r = binario(Op::Concat, std::move(r), producto(), linea);
    }
    return r;
  }

  ExprP producto() {
    ExprP r = potencia();
    while (es_op("*") || es_op("/") || es_op("//") || es_op("%")) {
      Token t = tomar();
      Op op = t.valor == "*" ? Op::Mul : t.valor == "/" ? Op::Div : t.valor == "//" ? Op::DivEntera : Op::Modulo;
      r = binario(op, std::move(r), potencia(), t.linea);
    }
    return r;
  }

  ExprP potencia() {
    ExprP r = unario(true);
    // Groups to the left, unlike Python: "2 ** 3 ** 2" is (2 ** 3) ** 2 = 64 and not 512. The sign
    // belongs to the operand, so "-2 ** 2" is (-2) ** 2.
    while (es_op("**")) {
      int linea = tomar().linea;
      r = binario(Op::Potencia, std::move(r), unario(true), linea);
    }
    return r;
  }

  ExprP unario(bool con_filtros) {
    ExprP r;
    if (es_op("-") || es_op("+")) {
      Token t = tomar();
      r = expr(TipoExpr::Unario, t.linea);
      r->op = t.valor == "-" ? Op::Neg : Op::Pos;
      // The operand is read without filters, so that they apply to the signed value: "-x|abs" is
      // (-x)|abs. Suffixes still bind tighter than the sign, and "-x.y" is -(x.y).
      r->hijos.push_back(unario(false));
    } else {
      r = primario();
    }
    r = sufijos(std::move(r));
    if (con_filtros) r = filtros(std::move(r));
    return r;
  }

  ExprP primario() {
    const Token& t = actual();
    int linea = t.linea;
    switch (t.tipo) {
      case Tok::Nombre: {
        std::string n = tomar().valor;
        if (n == "true" || n == "True") return literal(true, linea);
        if (n == "false" || n == "False") return literal(false, linea);
        if (n == "none" || n == "None") return literal(nullptr, linea);
        auto e = expr(TipoExpr::Nombre, linea);
        e->nombre = std::move(n);
        return e;
      }
      case Tok::Cadena: {
        std::string s = tomar().valor;
        while (actual().tipo == Tok::Cadena) s += tomar().valor;
        return literal(std::move(s), linea);
      }
      case Tok::Entero: {
        std::string s = tomar().valor;
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // Only overflow can fail here, as the lexer passes digits alone. The sign is a separate
        // operator, so the largest literal is 9223372036854775807 even after a '-'.
        if (ec != std::errc()) error_sintaxis(linea, "entero demasiado grande: " + s);
        return literal(v, linea);
      }
      case Tok::Flotante: {
        std::string s = tomar().valor;
        double v = 0;
        std::from_chars(s.data(), s.data() + s.size(), v);
        return literal(v, linea);
      }
      case Tok::Operador:
        if (t.valor == "(") {
          tomar();
          // Parentheses leave no node of their own: they group one expression or, with commas or
          // nothing inside, give a list.
          ExprP r = tupla(true, true);
          esperar_op(")");
          return r;
        }
        if (t.valor == "[") {
          tomar();
          std::vector<ExprP> items;
          while (!es_op("]")) {
            if (!items.empty()) {
              esperar_op(",");
              if (es_op("]")) break;
            }
            items.push_back(expresion());
          }
          tomar();
          return lista_de(std::move(items), linea);
        }
        if (t.valor == "{") {
          tomar();
          // Keys and values alternate, so the size is even: {'a': 1, 'b': 2} gives 'a', 1, 'b', 2.
          // The Mapa node keeps this layout in its children.
          std::vector<ExprP> items;
          while (!es_op("}")) {
            if (!items.empty()) {
              esperar_op(",");
              if (es_op("}")) break;
            }
            items.push_back(expresion());
            esperar_op(":");
            items.push_back(expresion());
          }
          tomar();
          // A JSON object takes only text as key, so a map with any other key is not folded and
          // stays a Mapa node. When a folded map repeats a key, the last value wins.
          bool claves_texto = true;
          for (std::size_t k = 0; k < items.size(); k += 2)
            if (items[k]->tipo != TipoExpr::Literal || !items[k]->constante.is_string()) claves_texto = false;
          if (constantes(items) && claves_texto) {
            Json m = Json::object();
            for (std::size_t k = 0; k < items.size(); k += 2)
              m[items[k]->constante.get<std::string>()] = std::move(items[k + 1]->constante);
            return literal(std::move(m), linea);
          }
          auto e = expr(TipoExpr::Mapa, linea);
          e->hijos = std::move(items);
          return e;
        }
        break;
      default:
        break;
    }
    inesperado("una expresión");
  }

  ExprP sufijos(ExprP r) {
    while (true) {
      if (es_op(".")) {
        int linea = tomar().linea;
        if (actual().tipo == Tok::Nombre) {
          auto e = expr(TipoExpr::Atributo, linea);
          e->nombre = tomar().valor;
          e->hijos.push_back(std::move(r));
          r = std::move(e);
        } else if (actual().tipo == Tok::Entero) {
          auto e = expr(TipoExpr::Indice, linea);
          e->hijos.push_back(std::move(r));
          // "x.0" is the same as "x[0]"; primario turns the number into a literal.
          e->hijos.push_back(primario());
          r = std::move(e);
        } else {
          inesperado("un nombre de atributo");
        }
      } else if (es_op("[")) {
        r = subindice(std::move(r));
      } else if (es_op("(")) {
        r = llamada(std::move(r));
      } else {
        return r;
      }
    }
  }

  ExprP subindice(ExprP obj) {
    int linea = tomar().linea;
    // x[a, b] subscripts with a tuple, as Python does; x[] with the empty one.
    if (es_op("]")) {
      tomar();
      auto e = expr(TipoExpr::Indice, linea);
      e->hijos.push_back(std::move(obj));
      e->hijos.push_back(lista_de({}, linea));
      return e;
    }
    // Start, stop and step, where null means left out: "x[1:5]" fills the first two, "x[::2]" only
    // the third.
    ExprP partes[3];
    int n = 0;
    bool corte = false;
    if (!es_op(":")) partes[0] = expresion();
    n = 1;
    while (es_op(":") && n < 3) {
      tomar();
      // Tells a slice from an index. It cannot be judged by the parts, since "x[:]" leaves all
      // three null.
      corte = true;
      if (!es_op(":") && !es_op("]") && !es_op(",")) partes[n] = expresion();
      ++n;
    }
    if (!corte && es_op(",")) {
      std::vector<ExprP> items;
      items.push_back(std::move(partes[0]));
      while (es_op(",")) {
        tomar();
        items.push_back(expresion());
      }
      partes[0] = lista_de(std::move(items), linea);
    }
    esperar_op("]");
    if (!corte) {
      auto e = expr(TipoExpr::Indice, linea);
      e->hijos.push_back(std::move(obj));
      e->hijos.push_back(std::move(partes[0]));
      return e;
    }
    auto e = expr(TipoExpr::Rebanada, linea);
    e->hijos.push_back(std::move(obj));
    // A slice has four children whatever was written: the object and the three parts, some of them
    // possibly null.
    for (auto& p : partes) e->hijos.push_back(std::move(p));
    return e;
  }

  std::vector<Argumento> argumentos() {
    esperar_op("(");
    std::vector<Argumento> r;
    bool nombrados = false;
    while (!es_op(")")) {
      if (!r.empty()) {
        esperar_op(",");
        if (es_op(")")) break;
      }
      Argumento a;
      // One token of lookahead tells "f(a=1)" from an expression that starts with a name. "f(a ==
      // 1)" is positional, since the lexer gives "==" as a single token.
      if (actual().tipo == Tok::Nombre && mirar().tipo == Tok::Operador && mirar().valor == "=") {
        a.nombre = tomar().valor;
        tomar();
        nombrados = true;
      } else if (nombrados) {
        error_sintaxis(actual().linea, "un argumento posicional no puede seguir a uno con nombre");
      }
      a.valor = expresion();
      r.push_back(std::move(a));
    }
    tomar();
    return r;
  }

  ExprP llamada(ExprP f) {
    auto e = expr(TipoExpr::Llamada, actual().linea);
    e->args = argumentos();
    e->hijos.push_back(std::move(f));
    return e;
  }

  // Applies filters, tests and calls in the order written, each one wrapping the result so far:
  // "x|trim|upper" is upper of trim of x. As this runs for each operand, "a + b|upper" filters
  // only b.
  ExprP filtros(ExprP r) {
    while (true) {
      if (es_op("|")) {
        int linea = tomar().linea;
        auto e = expr(TipoExpr::Filtro, linea);
        e->nombre = esperar_nombre();
        // Names may be dotted; the parts are joined into one name to look up.
        while (es_op(".") && mirar().tipo == Tok::Nombre) {
          tomar();
          e->nombre += "." + tomar().valor;
        }
        if (es_op("(")) e->args = argumentos();
        resolver_filtro(*e);
        e->hijos.push_back(std::move(r));
        r = std::move(e);
      } else if (es_nombre("is")) {
        int linea = tomar().linea;
        auto e = expr(TipoExpr::Prueba, linea);
        if (es_nombre("not")) {
          tomar();
          e->negada = true;
        }
        e->nombre = esperar_nombre();
        while (es_op(".") && mirar().tipo == Tok::Nombre) {
          tomar();
          e->nombre += "." + tomar().valor;
        }
        if (es_op("(")) {
          e->args = argumentos();
        } else {
          // Without parentheses a test takes at most one argument, recognised by the kind of token
          // that follows, as in "n is divisibleby 3". A sign or '(' does not count, so a negative
          // argument needs parentheses: "n is eq(-1)".
          const Token& t = actual();
          bool arg = t.tipo == Tok::Nombre || t.tipo == Tok::Cadena || t.tipo == Tok::Entero ||
                     t.tipo == Tok::Flotante || (t.tipo == Tok::Operador && (t.valor == "[" || t.valor == "{"));
          // These names carry on the surrounding expression, so in "x is defined and y" the "and"
          // is not taken as an argument.
          if (t.tipo == Tok::Nombre && (t.valor == "else" || t.valor == "or" || t.valor == "and")) arg = false;
          if (arg) {
            if (es_nombre("is")) error_sintaxis(t.linea, "no se puede encadenar 'is'");
            Argumento a;
            // The argument takes suffixes but no filters, so a '|' after it applies to the result
            // of the test.
            a.valor = sufijos(primario());
            e->args.push_back(std::move(a));
          }
        }
        resolver_prueba(*e);
        e->hijos.push_back(std::move(r));
        r = std::move(e);
      } else if (es_op("(")) {
        r = llamada(std::move(r));
      } else {
        return r;
      }
    }
  }

  void resolver_filtro(Expr& e) {
    // Custom filters come first, which is how one replaces a built-in of the same name. The node
    // keeps the address of the entry, so entries must not be removed or replaced while templates
    // compiled with them are in use. An unknown name fails now and not at render.
    if (auto it = reg_.filtros.find(e.nombre); it != reg_.filtros.end()) e.filtro_propio = &it->second;
    else if (!(e.filtro = filtro_nativo(e.nombre))) error_sintaxis(e.linea, "no existe el filtro '" + e.nombre + "'");
  }

  void resolver_prueba(Expr& e) {
    // Same order and same lifetime rule as for filters.
    if (auto it = reg_.pruebas.find(e.nombre); it != reg_.pruebas.end()) e.prueba_propia = &it->second;
    else if (!(e.prueba = prueba_nativa(e.nombre))) error_sintaxis(e.linea, "no existe la prueba '" + e.nombre + "'");
  }
};

// Newlines become "\n" and one final newline is dropped, as Jinja2 does by
// default.
std::string normalizar(std::string_view fuente) {
  std::string r;
  r.reserve(fuente.size());
  for (std::size_t i = 0; i < fuente.size(); ++i) {
    if (fuente[i] == '\r') {
      r += '\n';
      // Skips the '\n' of a "\r\n" pair, so that it counts as one line.
      if (i + 1 < fuente.size() && fuente[i + 1] == '\n') ++i;
    } else {
      r += fuente[i];
    }
  }
  // Done after the conversion, so a final "\r\n" goes too. Only one newline is dropped: "a\n\n"
  // keeps its first.
  if (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

}  // namespace

std::unique_ptr<Plantilla> analizar(const Registro& registro, std::string nombre, std::string_view fuente) {
  auto p = std::make_unique<Plantilla>();
  p->nombre = std::move(nombre);
  // The comparison is exact: "pagina.html" turns autoescape on, while "pagina.HTML" and
  // "pagina.html.txt" do not.
  p->autoescape = p->nombre.size() >= 5 && p->nombre.compare(p->nombre.size() - 5, 5, ".html") == 0;
  try {
    // The lexer only views this string, so it must stay alive until tokens() returns; the tokens
    // themselves hold copies.
    std::string texto = normalizar(fuente);
    Lexer lexer(texto);
    Parser parser(registro, *p, lexer.tokens());
    parser.plantilla();
  } catch (Error& e) {
    // Caught by reference and rethrown with a bare throw, so the name is added to the same
    // exception object that goes on to the caller. The half-built template is freed on the way.
    e.plantilla = p->nombre;
    throw;
  }
  return p;
}

}  // namespace jinja::interno
