#pragma once
// A template engine for the Jinja2 template language (the commonly used subset:
// inheritance, includes, loops, conditions, assignments, expressions, filters
// and tests), rendering to text with the output of Python's Jinja2 under its
// default settings.
//
// Values are nlohmann::ordered_json. Text that must not be HTML-escaped
// ("safe" text, Jinja2's Markup) is a JSON *binary* value whose subtype is
// `SUBTIPO_SEGURO` and whose bytes are the UTF-8 text: build it with
// `seguro()`, ask with `es_seguro()`. Being an ordinary JSON value it survives
// being stored inside objects and arrays of a context. (Serialising such a
// value with dump() gives nlohmann's binary form, not the text.)
//
// An undefined value, where one must be handed to a custom filter or test, is
// a *discarded* JSON value (`is_discarded()`); see `es_indefinido()`.
//
// Autoescape: values printed by a template whose name ends in ".html" are
// HTML-escaped (& < > " ' become &amp; &lt; &gt; &#34; &#39;) unless safe.
// Undefined names print as the empty text and test false; most operations on
// them (attributes, arithmetic, ordering) are errors, as in Jinja2.
// `tojson` writes Python's json.dumps with sorted keys, then escapes < > & '
// as \u003c \u003e \u0026 \u0027 so that it is safe in HTML and <script>;
// its result is safe text.
//
// Thread safety: configure an Entorno (loader, filters, tests, globals) before
// sharing it; afterwards every const member may be called from any number of
// threads at once. Parsed templates are cached for the life of the Entorno.
//
// Supported: extends/block (nested, super(), scoped), include (list of names,
// ignore missing, with/without context), if/elif/else, for (unpacking, else,
// inline "if" filter, loop.index/index0/revindex/revindex0/first/last/length/
// previtem/nextitem/cycle), set (names, tuples, namespace members, blocks),
// with, raw, comments, whitespace control; the Python expression language of
// Jinja2 with the dict/str/list methods get, items, keys, values, startswith,
// endswith, upper, lower, strip, split, replace, join, count, find ...; the
// globals range, namespace and dict.
// Built-in filters: abs capitalize count d default e escape first float
// forceescape int items join last length list lower map reject rejectattr
// replace reverse round safe select selectattr sort string sum title tojson
// trim truncate upper. Built-in tests: defined undefined none number integer
// float string boolean true false mapping sequence iterable callable escaped
// even odd divisibleby eq/== ne/!= lt/< le/<= gt/> ge/>= in sameas lower upper.
// Known differences from Jinja2: integers are 64-bit (overflow is an error);
// tuples are lists (they print as [1, 2]); map/select/... give lists; macros,
// call blocks, filter blocks, recursive loops, loop controls, `self` and the
// `%` formatting of text are not available.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plataforma/base/resultado.hpp"

namespace jinja {

using ordered_json = nlohmann::ordered_json;

inline constexpr std::uint64_t SUBTIPO_SEGURO = 0x73;

// Text marked safe: printed as is, never escaped.
ordered_json seguro(std::string texto);
bool es_seguro(const ordered_json& valor);

// The value that stands for "undefined" when one is handed to custom code.
ordered_json indefinido();
bool es_indefinido(const ordered_json& valor);

// The text form of a value, as Jinja2 prints it without escaping (Python's
// str()): 1, 2.5, 1.0, True, None, ['a', 1], {'a': 1}; safe text gives its
// text; undefined gives the empty text.
std::string como_texto(const ordered_json& valor);

// The engine's integer conversion: integers, and floats without a fractional
// part; anything else (text, booleans, none) gives nullopt.
std::optional<std::int64_t> como_entero(const ordered_json& valor);

// HTML escaping as the autoescape applies it.
std::string escapar(std::string_view texto);

enum class TipoError {
  NoEncontrada,  // the loader has no template of that name
  Sintaxis,      // the template does not compile (includes unknown filters/tests)
  Indefinido,    // an operation on an undefined value
  Operacion,     // an operation or filter applied to values it cannot take
  Filtro,        // a custom filter or test reported a failure
  Limite,        // includes or inheritance nested too deep (or circular)
};

struct Error {
  TipoError tipo = TipoError::Operacion;
  std::string plantilla;  // template where it happened
  int linea = 0;          // 1-based; 0 when not tied to a line
  std::string detalle;

  // "plantilla.html:12: error de sintaxis: detalle" (no ":12" when linea is 0).
  std::string mensaje() const;
};

// Returns the source of the template `nombre`, or nullopt when there is none.
// Called from rendering threads, possibly at the same time.
using Cargador = std::function<std::optional<std::string>(std::string_view nombre)>;

// A custom filter: `valor|nombre(arg1, arg2)`. Keyword arguments are refused
// by the engine. Returning an error fails the render with TipoError::Filtro.
// An exception thrown by the function is reported the same way.
using Filtro = std::function<Resultado<ordered_json, std::string>(
    const ordered_json& valor, std::span<const ordered_json> argumentos)>;

// A custom test: `valor is nombre(arg1)`.
using Prueba = std::function<Resultado<bool, std::string>(
    const ordered_json& valor, std::span<const ordered_json> argumentos)>;

class Entorno {
 public:
  Entorno();
  ~Entorno();
  Entorno(const Entorno&) = delete;
  Entorno& operator=(const Entorno&) = delete;

  // Without a loader every template name is missing.
  void poner_cargador(Cargador cargador);
  // A custom filter or test replaces a built-in of the same name. Filters and
  // tests are resolved when a template is compiled: register them first.
  void agregar_filtro(std::string nombre, Filtro filtro);
  void agregar_prueba(std::string nombre, Prueba prueba);
  // Globals are seen by every template, below the render context.
  void agregar_global(std::string nombre, ordered_json valor);

  // Loads and compiles the template (once; later calls use the cache).
  Hecho<Error> cargar(std::string_view nombre) const;

  // Renders the template `nombre` with `contexto` (an object; anything else
  // is an empty context).
  Resultado<std::string, Error> render(std::string_view nombre,
                                       const ordered_json& contexto) const;
  // The same with a context made of layers: a name is looked up in each layer
  // in turn, the first that has it wins. No layer is copied.
  Resultado<std::string, Error> render_capas(std::string_view nombre,
                                             std::span<const ordered_json* const> capas) const;

  // Compiles `fuente` (not cached) and renders it. `nombre` decides autoescape
  // and names the template in errors; includes and extends inside it go
  // through the loader.
  Resultado<std::string, Error> render_texto(std::string_view fuente,
                                             const ordered_json& contexto,
                                             std::string_view nombre = "<texto>") const;

  struct Datos;

 private:
  std::unique_ptr<Datos> datos_;
};

}  // namespace jinja
