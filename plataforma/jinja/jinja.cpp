/*
 * Renders templates by walking the syntax tree built by analizar and appending text to one output
 * string. Entorno's render calls end in renderizar, which obtains a compiled template and passes
 * it to renderizar_documento; that runs the nodes of the template and then of each template it
 * extends. Nodes go through ejecutar and expressions through evaluar, both carrying an Ambito that
 * says which frame, template and block are current. Errors travel as exceptions, gain a template
 * name and line on the way up, and become a Resultado at the public boundary. Compiled templates
 * are shared between renders through a cache guarded by a lock.
 */
#include "plataforma/jinja/jinja.hpp"

#include <cmath>
#include <limits>

#include "plataforma/jinja/interno.hpp"

namespace jinja {

namespace interno {

// Includes and inheritance deeper than this are taken as a loop.
constexpr int PROFUNDIDAD_MAXIMA = 64;
// Cap on one range() call, needed because rango builds the whole array in memory before anything
// iterates over it.
constexpr std::int64_t RANGO_MAXIMO = 1'000'000;

// State of one render. incluir copies it and changes the copy, so profundidad counts how deeply
// includes are nested, not how many have run, and siblings do not add up.
struct Render {
  const Entorno::Datos* datos = nullptr;
  std::span<const Json* const> capas;
  int profundidad = 0;
};

// A template being rendered together with the templates it extends; they
// share the top-level frame and the table of blocks, most derived first.
struct Documento {
  // Frame that unscoped blocks take as parent, so they see top-level assignments but not the
  // variables of a loop around them.
  Marco* superior = nullptr;
  std::vector<std::shared_ptr<const Plantilla>> cadena;  // keeps the block nodes alive
  // For each block name, its definitions with the template each came from. Index 0 wins and
  // super() moves one index up: if child and parent both define a block, the list is child,
  // parent. The keys are views into the templates' own maps, so cadena must hold those templates.
  std::unordered_map<std::string_view, std::vector<std::pair<const Nodo*, const Plantilla*>>> bloques;
  // Set by an extends node and taken by renderizar_documento once the current template ends. While
  // it is set, block tags print nothing and top-level output is discarded.
  std::shared_ptr<const Plantilla> padre;

  // Must run from the most derived template towards the base, since the order of the calls is the
  // order of overriding.
  void agregar(const Plantilla& p) {
    for (const auto& [nombre, nodo] : p.bloques) bloques[nombre].emplace_back(nodo, &p);
  }
};

namespace {

// Shared results for tests and comparisons. booleano lends pointers to them without ownership, so
// they need static lifetime.
const Json JSON_VERDADERO = true;
const Json JSON_FALSO = false;
const Json JSON_INDEFINIDO = Json(Json::value_t::discarded);

Valor booleano(bool b) { return Valor::prestado(b ? &JSON_VERDADERO : &JSON_FALSO); }

// Returns the cached template, or loads and compiles it. The loader and analizar run with no lock
// held, so a slow compile does not block other renders. Null means no loader or no such template;
// a miss is not cached, so the next call asks the loader again. A compile error leaves as an
// exception and caches nothing.
std::shared_ptr<const Plantilla> obtener(const Entorno::Datos& d, std::string_view nombre) {
  std::string clave(nombre);
  {
    std::shared_lock lectura(d.cerrojo);
    auto it = d.cache.find(clave);
    if (it != d.cache.end()) return it->second;
  }
  if (!d.registro.cargador) return nullptr;
  auto fuente = d.registro.cargador(nombre);
  if (!fuente) return nullptr;
  std::shared_ptr<const Plantilla> p = analizar(d.registro, clave, *fuente);
  std::unique_lock escritura(d.cerrojo);
  // Two threads may compile the same template at once; the first one stays.
  return d.cache.emplace(std::move(clave), std::move(p)).first->second;
}

Valor evaluar(Ambito& a, const Expr& e);
void ejecutar(Ambito& a, const Cuerpo& c, std::string& out);
void renderizar_documento(Render& r, std::shared_ptr<const Plantilla> p, Marco* superior, std::string& out);

// Looks in the frames from innermost outwards, then in the context layers in order, then in the
// globals, and last among the built-in functions, so a template or context variable called range
// hides the function. An unknown name gives an undefined value instead of an error, which leaves
// the failure to whichever operation cannot accept it.
Valor buscar(Ambito& a, const std::string& n) {
  if (const Valor* v = a.marco->buscar(n)) return *v;
  for (const Json* capa : a.render->capas) {
    // Null layers are skipped, and a discarded entry counts as absent, so a later layer can still
    // supply the name. A JSON null counts as found.
    if (!capa || !capa->is_object()) continue;
    auto it = capa->find(n);
    if (it != capa->end() && !it->is_discarded()) return Valor::prestado(&*it);
  }
  const Json& g = a.render->datos->registro.globales;
  if (auto it = g.find(n); it != g.end()) return Valor::prestado(&*it);
  if (n == "range" || n == "namespace" || n == "dict" || (n == "super" && !a.bloque.empty())) {
    Valor f;
    f.clase = Clase::Funcion;
    // The name is a literal with static lifetime because Valor::nombre is only a view and n may
    // not live as long as the value.
    f.nombre = n == "range" ? "range" : n == "namespace" ? "namespace" : n == "dict" ? "dict" : "super";
    return f;
  }
  return Valor::indefinido("'" + n + "' no está definido");
}

// Argument names are kept as views into the syntax tree, so the result must not outlive the
// template.
Argumentos evaluar_args(Ambito& a, const std::vector<Argumento>& args) {
  Argumentos r;
  for (const auto& x : args) {
    if (x.nombre.empty()) r.pos.push_back(evaluar(a, *x.valor));
    else r.nom.emplace_back(x.nombre, evaluar(a, *x.valor));
  }
  return r;
}

// Runs definition number nivel of a block in a fresh frame, so what the block assigns disappears
// when it ends. The template is switched to the one that wrote the block, which makes its
// autoescape setting and its name in errors apply instead of the caller's.
void render_bloque(Ambito& a, std::string_view nombre, std::size_t nivel, Marco* padre, std::string& out) {
  const auto& [nodo, plantilla] = a.documento->bloques.at(nombre)[nivel];
  Marco m;
  m.padre = padre;
  Ambito b = a;
  b.plantilla = plantilla;
  b.marco = &m;
  b.bloque = nodo->texto;
  b.nivel_bloque = nivel;
  b.marco_bloque = padre;
  ejecutar(b, nodo->cuerpo, out);
}

Valor rango(const Argumentos& args) {
  if (!args.nom.empty() || args.pos.empty() || args.pos.size() > 3)
    fallar(TipoError::Operacion, "range espera de 1 a 3 enteros");
  std::int64_t v[3] = {0, 0, 1};
  for (std::size_t i = 0; i < args.pos.size(); ++i) {
    const Valor& x = args.pos[i];
    // Floats are refused before conversion, so range(3.0) is an error even though the value is
    // whole.
    auto n = x.es_json() && !x.j->is_number_float() ? entero_de(*x.j) : std::nullopt;
    if (!n) fallar(TipoError::Operacion, "range espera enteros, no '" + std::string(nombre_tipo(x)) + "'");
    v[i] = *n;
  }
  // With one argument the value is the end, not the start: range(5) leaves v as 5, 0, 1 and is
  // read as ini 0, fin 5, paso 1. The end is excluded in both directions, so range(5, 1, -2) gives
  // 5 and 3.
  std::int64_t ini = args.pos.size() == 1 ? 0 : v[0], fin = args.pos.size() == 1 ? v[0] : v[1], paso = v[2];
  if (paso == 0) fallar(TipoError::Operacion, "range: el paso no puede ser cero");
  Json r = Json::array();
  for (std::int64_t i = ini; paso > 0 ? i < fin : i > fin; i += paso) {
    // Tested before adding, so exactly RANGO_MAXIMO items are accepted and one more fails.
    if (static_cast<std::int64_t>(r.size()) >= RANGO_MAXIMO)
      fallar(TipoError::Limite, "range de más de " + std::to_string(RANGO_MAXIMO) + " elementos");
    r.push_back(i);
  }
  return Valor::propio(std::move(r));
}

Valor llamar(Ambito& a, const Valor& f, const Argumentos& args) {
  switch (f.clase) {
    case Clase::Metodo: return llamar_metodo(a, f, args);
    case Clase::Indefinido: fallar_indefinido(f);
    case Clase::Funcion: break;
    default:
      fallar(TipoError::Operacion, "un valor de tipo '" + std::string(nombre_tipo(f)) + "' no se puede llamar");
  }
  if (f.nombre == "range") return rango(args);
  // Both build an object from positional maps, left to right, and then named arguments, with later
  // keys replacing earlier ones: dict({'a': 1}, a=2) gives a = 2. They differ in the result, as
  // dict returns a read-only value and namespace one that can be changed.
  if (f.nombre == "namespace" || f.nombre == "dict") {
    Json obj = Json::object();
    for (const auto& x : args.pos) {
      Json j = a_json(x);
      if (!j.is_object()) fallar(TipoError::Operacion, std::string(f.nombre) + " espera un mapa o argumentos con nombre");
      for (auto it = j.begin(); it != j.end(); ++it) obj[it.key()] = it.value();
    }
    for (const auto& [n, v] : args.nom) obj[std::string(n)] = a_json(v);
    if (f.nombre == "dict") return Valor::propio(std::move(obj));
    Valor r;
    r.clase = Clase::Espacio;
    // Copies of the Valor share this object, so an assignment made in an inner scope is seen
    // through the outer variable.
    r.extra = std::make_shared<Json>(std::move(obj));
    return r;
  }
  // super(): the same block as the template this one extends defines it.
  const auto& lista = a.documento->bloques.at(a.bloque);
  // With three definitions, super() at level 1 renders level 2, while at level 2 the test is 3 >=
  // 3 and there is nothing left to call.
  if (a.nivel_bloque + 1 >= lista.size())
    fallar(TipoError::Operacion, "no hay bloque padre '" + std::string(a.bloque) + "'");
  std::string out;
  // The frame passed is the one the current block was given, not the block's own, so the parent
  // block does not see variables set in the overriding one.
  render_bloque(a, a.bloque, a.nivel_bloque + 1, a.marco_bloque, out);
  // Under autoescape the text was already escaped while the block was rendered; marking it safe
  // keeps it from being escaped again when printed.
  return texto_valor(std::move(out), a.autoescape());
}

// The positional arguments of a program-supplied filter or test as JSON; it
// takes no named ones.
std::vector<Json> argumentos_propios(const Expr& e, const Argumentos& args) {
  if (!args.nom.empty()) fallar(TipoError::Operacion, e.nombre + ": no admite argumentos con nombre");
  std::vector<Json> pos;
  pos.reserve(args.pos.size());
  for (const auto& x : args.pos) pos.push_back(a_json(x));
  return pos;
}

// The value handed to a program-supplied filter or test: the JSON itself when
// it is one, the undefined marker, or its conversion kept in `propia`.
const Json& entrada_propia(const Valor& v, Json& propia) {
  // The result refers either to v's own JSON or to propia, so both must stay alive while the
  // filter or test uses it.
  if (v.es_json()) return *v.j;
  if (v.es_indefinido()) return JSON_INDEFINIDO;
  return propia = a_json(v);
}

Valor filtro_propio(const Expr& e, const Valor& v, const Argumentos& args) {
  const std::vector<Json> pos = argumentos_propios(e, args);
  Json propia;
  const Json& entrada = entrada_propia(v, propia);
  try {
    auto r = (*e.filtro_propio)(entrada, pos);
    if (!r) fallar(TipoError::Filtro, e.nombre + ": " + r.error());
    // A program filter signals "no value" with a discarded JSON. It is turned into the engine's
    // undefined value here, with a message that names the filter.
    if (r->is_discarded()) return Valor::indefinido("el filtro '" + e.nombre + "' dio un valor indefinido");
    return Valor::propio(std::move(r.valor()));
  } catch (const std::exception& ex) {
    fallar(TipoError::Filtro, e.nombre + ": " + ex.what());
  }
}

bool prueba_propia(const Expr& e, const Valor& v, const Argumentos& args) {
  const std::vector<Json> pos = argumentos_propios(e, args);
  Json propia;
  const Json& entrada = entrada_propia(v, propia);
  try {
    auto r = (*e.prueba_propia)(entrada, pos);
    if (!r) fallar(TipoError::Filtro, e.nombre + ": " + r.error());
    return *r;
  } catch (const std::exception& ex) {
    fallar(TipoError::Filtro, e.nombre + ": " + ex.what());
  }
}

// Evaluates one expression without adding a location to errors; evaluar does that, and every
// operand is evaluated through it.
Valor evaluar_sin_lugar(Ambito& a, const Expr& e) {
  switch (e.tipo) {
    case TipoExpr::Literal: return Valor::prestado(&e.constante);
    case TipoExpr::Nombre: return buscar(a, e.nombre);
    case TipoExpr::Lista: {
      Json r = Json::array();
      for (const auto& h : e.hijos) r.push_back(a_json(evaluar(a, *h)));
      return Valor::propio(std::move(r));
    }
    case TipoExpr::Mapa: {
      Json r = Json::object();
      for (std::size_t i = 0; i + 1 < e.hijos.size(); i += 2) {
        Valor k = evaluar(a, *e.hijos[i]);
        if (!k.es_json() || !es_texto(*k.j))
          fallar(TipoError::Operacion, "las claves de un mapa deben ser texto, no '" + std::string(nombre_tipo(k)) + "'");
        // A repeated key keeps its first position and takes the last value, because the object
        // preserves insertion order.
        r[std::string(vista(*k.j))] = a_json(evaluar(a, *e.hijos[i + 1]));
      }
      return Valor::propio(std::move(r));
    }
    case TipoExpr::Atributo: return atributo(evaluar(a, *e.hijos[0]), e.nombre);
    case TipoExpr::Indice: return indice(evaluar(a, *e.hijos[0]), evaluar(a, *e.hijos[1]));
    case TipoExpr::Rebanada: {
      Valor obj = evaluar(a, *e.hijos[0]);
      std::optional<Valor> partes[3];
      // The children are the object, start, end and step. An omitted part is a null child and
      // reaches rebanada as a null pointer, which is different from a part that evaluates to an
      // undefined value.
      for (int k = 0; k < 3; ++k)
        if (e.hijos[static_cast<std::size_t>(k) + 1]) partes[k] = evaluar(a, *e.hijos[static_cast<std::size_t>(k) + 1]);
      return rebanada(obj, partes[0] ? &*partes[0] : nullptr, partes[1] ? &*partes[1] : nullptr,
                      partes[2] ? &*partes[2] : nullptr);
    }
    case TipoExpr::Llamada: {
      Valor f = evaluar(a, *e.hijos[0]);
      return llamar(a, f, evaluar_args(a, e.args));
    }
    case TipoExpr::Filtro: {
      Valor v = evaluar(a, *e.hijos[0]);
      Argumentos args = evaluar_args(a, e.args);
      if (e.filtro_propio) return filtro_propio(e, v, args);
      return e.filtro(a, v, args);
    }
    case TipoExpr::Prueba: {
      Valor v = evaluar(a, *e.hijos[0]);
      Argumentos args = evaluar_args(a, e.args);
      bool r = e.prueba_propia ? prueba_propia(e, v, args) : e.prueba(a, v, args);
      return booleano(r != e.negada);
    }
    case TipoExpr::Unario: return unario(e.op, evaluar(a, *e.hijos[0]));
    case TipoExpr::Binario: {
      // The left operand is evaluated in its own statement because C++ does not fix the order in
      // which function arguments are evaluated.
      Valor x = evaluar(a, *e.hijos[0]);
      return binario(e.op, x, evaluar(a, *e.hijos[1]), a.autoescape());
    }
    case TipoExpr::Comparacion: {
      // Chained comparison as in Python: 1 < x < 5 tests 1 < x and then x < 5, evaluating x once.
      // The right side becomes the next left side, and the first false result stops the chain, so
      // later operands are not evaluated.
      Valor izq = evaluar(a, *e.hijos[0]);
      for (std::size_t i = 0; i < e.ops.size(); ++i) {
        Valor der = evaluar(a, *e.hijos[i + 1]);
        if (!comparar_op(e.ops[i], izq, der)) return booleano(false);
        izq = std::move(der);
      }
      return booleano(true);
    }
    // As in Python, "and" and "or" return one of the operands, not a boolean, and skip the second
    // when the first decides: 0 or 'a' gives 'a'.
    case TipoExpr::Y: {
      Valor x = evaluar(a, *e.hijos[0]);
      return verdadero(x) ? evaluar(a, *e.hijos[1]) : x;
    }
    case TipoExpr::O: {
      Valor x = evaluar(a, *e.hijos[0]);
      return verdadero(x) ? x : evaluar(a, *e.hijos[1]);
    }
    case TipoExpr::No: return booleano(!verdadero(evaluar(a, *e.hijos[0])));
    case TipoExpr::Condicional:
      // Children are in source order: value, condition, else. The condition is child 1 and is
      // evaluated first, so the branch not chosen never runs.
      if (verdadero(evaluar(a, *e.hijos[1]))) return evaluar(a, *e.hijos[0]);
      if (e.hijos[2]) return evaluar(a, *e.hijos[2]);
      return Valor::indefinido("la expresión condicional de la línea " + std::to_string(e.linea) +
                               " fue falsa y no tiene else");
  }
  return {};
}

// Adds the location to an error that has none yet. The innermost expression gets there first, and
// outer levels, including the template that included this one, leave its name and line alone.
Valor evaluar(Ambito& a, const Expr& e) {
  try {
    return evaluar_sin_lugar(a, e);
  } catch (Error& err) {
    if (err.plantilla.empty()) {
      err.plantilla = a.plantilla->nombre;
      err.linea = e.linea;
    }
    throw;
  }
}

// Prints a value. Plain strings are escaped under autoescape, safe text is copied as it is, and an
// undefined value prints nothing. Lists, maps and the rest are turned into text first and then
// escaped as a whole, since the strings inside them can contain markup.
void escribir(const Ambito& a, const Valor& v, std::string& out) {
  if (v.es_json()) {
    const Json& j = *v.j;
    if (j.is_string()) {
      if (a.autoescape()) anexar_escapado(out, j.get_ref<const std::string&>());
      else out += j.get_ref<const std::string&>();
      return;
    }
    if (j.is_binary() && es_texto(j)) {
      out += vista(j);
      return;
    }
    if (j.is_number() || j.is_boolean() || j.is_null()) {
      anexar_texto(out, j);  // nothing to escape
      return;
    }
  }
  if (v.es_indefinido()) return;
  std::string s = texto_de(v);
  if (a.autoescape()) anexar_escapado(out, s);
  else out += s;
}

// A single target takes the whole value, even an undefined one. With several, the value is
// iterated and the counts must match exactly: two targets with three items report "demasiados",
// with one item "faltan". Names are set in m only, never in its parents.
void desempacar(Marco& m, const std::vector<std::string>& objetivos, const Valor& v) {
  if (objetivos.size() == 1) {
    m.poner(objetivos[0], v);
    return;
  }
  if (v.es_indefinido()) fallar_indefinido(v);
  std::vector<Valor> partes = iterar(v);
  if (partes.size() != objetivos.size())
    fallar(TipoError::Operacion,
           std::string(partes.size() > objetivos.size() ? "demasiados" : "faltan") +
               " valores para desempacar (se esperaban " + std::to_string(objetivos.size()) + ", hay " +
               std::to_string(partes.size()) + ")");
  for (std::size_t i = 0; i < partes.size(); ++i) m.poner(objetivos[i], std::move(partes[i]));
}

// The sequence is evaluated in the outer scope and turned into a full list before the first pass,
// so the body cannot change what is iterated.
void para(Ambito& a, const Nodo& n, std::string& out) {
  std::vector<Valor> elementos = iterar(evaluar(a, *n.expr));
  Marco m;
  m.padre = a.marco;
  Ambito b = a;
  b.marco = &m;
  // The filter runs over all items before the loop starts, so loop counts only the kept ones: [1,
  // 2, 3] with "if x > 1" makes a loop of two items whose first is 2. The loop variable of this
  // loop does not exist yet while filtering.
  if (n.condicion) {
    std::vector<Valor> filtrados;
    for (auto& x : elementos) {
      m.vars.clear();
      desempacar(m, n.objetivos, x);
      if (verdadero(evaluar(b, *n.condicion))) filtrados.push_back(std::move(x));
    }
    elementos = std::move(filtrados);
  }
  // Also reached when the filter rejects everything. The else part runs in the outer scope,
  // without the targets or loop.
  if (elementos.empty()) {
    ejecutar(a, n.sino, out);
    return;
  }
  // One state serves every pass: the loop variable shares it, so advancing i is enough to update
  // it. It points at the local vector and is therefore usable only while this call runs.
  auto estado = std::make_shared<EstadoLoop>();
  estado->elementos = &elementos;
  Valor loop;
  loop.clase = Clase::Loop;
  loop.extra = estado;
  for (std::size_t i = 0; i < elementos.size(); ++i) {
    // Every pass starts from a fresh scope, as in Jinja2.
    m.vars.clear();
    desempacar(m, n.objetivos, elementos[i]);
    // Set after the targets, so a target called loop is replaced by the loop state.
    m.poner("loop", loop);
    estado->i = i;
    ejecutar(b, n.cuerpo, out);
  }
}

// A plain assignment goes to the innermost frame, so one made inside a for or a block is lost when
// that scope ends. Assigning to a member of a namespace() changes the shared object and survives.
void asignar(Ambito& a, const Nodo& n) {
  Valor v = evaluar(a, *n.expr);
  if (n.texto.empty()) {
    desempacar(*a.marco, n.objetivos, v);
    return;
  }
  const Valor* ns = a.marco->buscar(n.objetivos[0]);
  if (!ns || ns->clase != Clase::Espacio)
    fallar(TipoError::Operacion, "'" + n.objetivos[0] + "' no es un namespace(): no se le pueden asignar atributos");
  (*static_cast<Json*>(ns->extra.get()))[n.texto] = a_json(v);
}

std::vector<std::string> nombres_de(const Valor& v) {
  std::vector<std::string> r;
  if (v.es_json() && es_texto(*v.j)) {
    r.emplace_back(vista(*v.j));
  } else if (v.es_json() && v.j->is_array()) {
    for (const auto& x : *v.j) {
      if (!es_texto(x)) fallar(TipoError::Operacion, "el nombre de una plantilla debe ser texto");
      r.emplace_back(vista(x));
    }
  } else {
    if (v.es_indefinido()) fallar_indefinido(v);
    fallar(TipoError::Operacion, "el nombre de una plantilla debe ser texto, no '" + std::string(nombre_tipo(v)) + "'");
  }
  return r;
}

void incluir(Ambito& a, const Nodo& n, std::string& out) {
  auto nombres = nombres_de(evaluar(a, *n.expr));
  std::shared_ptr<const Plantilla> p;
  // The first name that exists wins. Only a missing template moves on to the next; a syntax error
  // in one that exists is thrown, even with ignorar_faltante.
  for (const auto& nombre : nombres)
    if ((p = obtener(*a.render->datos, nombre))) break;
  if (!p) {
    if (n.ignorar_faltante) return;
    std::string lista;
    for (const auto& x : nombres) lista += (lista.empty() ? "'" : ", '") + x + "'";
    fallar(TipoError::NoEncontrada, lista);
  }
  if (a.render->profundidad >= PROFUNDIDAD_MAXIMA)
    fallar(TipoError::Limite, "inclusiones anidadas más de " + std::to_string(PROFUNDIDAD_MAXIMA) + " veces");
  Render r = *a.render;
  ++r.profundidad;
  // Without context the included template loses the layers and the caller's frames, but still sees
  // the globals.
  if (!n.con_contexto) r.capas = {};
  // The included template gets its own top-level frame, so its assignments do not reach the
  // template that includes it.
  Marco m;
  m.padre = n.con_contexto ? a.marco : nullptr;
  // An included template sees the loop variables but not the loop itself.
  if (n.con_contexto && a.marco->buscar("loop")) m.poner("loop", Valor::indefinido("'loop' no está definido"));
  renderizar_documento(r, std::move(p), &m, out);
}

void ejecutar_nodo(Ambito& a, const Nodo& n, std::string& out) {
  switch (n.tipo) {
    case TipoNodo::Texto: out += n.texto; return;
    case TipoNodo::Imprimir: escribir(a, evaluar(a, *n.expr), out); return;
    case TipoNodo::Si:
      // The first branch whose condition holds is the only one run. Branches share the current
      // frame, so assignments made inside an if remain after it.
      for (const auto& rama : n.ramas)
        if (!rama.condicion || verdadero(evaluar(a, *rama.condicion))) {
          ejecutar(a, rama.cuerpo, out);
          return;
        }
      return;
    case TipoNodo::Para: para(a, n, out); return;
    case TipoNodo::Asignar: asignar(a, n); return;
    case TipoNodo::AsignarBloque: {
      std::string s;
      ejecutar(a, n.cuerpo, s);
      // The captured text has already been through escribir, so under autoescape it is stored as
      // safe to avoid escaping it twice.
      a.marco->poner(n.objetivos[0], texto_valor(std::move(s), a.autoescape()));
      return;
    }
    case TipoNodo::Bloque:
      // In a template that extends another, its blocks show where the parent puts them.
      if (a.documento->padre) return;
      // Level 0 is the most derived definition, which is how a child's block replaces the parent's
      // in the parent's layout.
      render_bloque(a, n.texto, 0, n.con_ambito ? a.marco : a.documento->superior, out);
      return;
    case TipoNodo::Extiende: {
      if (a.documento->padre) fallar(TipoError::Sintaxis, "la plantilla extiende más de una vez");
      auto nombres = nombres_de(evaluar(a, *n.expr));
      auto p = obtener(*a.render->datos, nombres.front());
      if (!p) fallar(TipoError::NoEncontrada, "'" + nombres.front() + "'");
      a.documento->padre = std::move(p);
      return;
    }
    case TipoNodo::Incluye: incluir(a, n, out); return;
    case TipoNodo::Con: {
      std::vector<Valor> valores;
      // All values are computed before the new frame exists, so in "with a = 1, b = a" the second
      // a is the outer one.
      for (const auto& x : n.asignaciones) valores.push_back(evaluar(a, *x.valor));
      Marco m;
      m.padre = a.marco;
      for (std::size_t i = 0; i < valores.size(); ++i) m.poner(n.asignaciones[i].nombre, std::move(valores[i]));
      Ambito b = a;
      b.marco = &m;
      ejecutar(b, n.cuerpo, out);
      return;
    }
  }
}

// Locates errors raised by the statement itself, such as a failed unpacking. Those coming from an
// expression already carry a more exact line.
void ejecutar_uno(Ambito& a, const Nodo& n, std::string& out) {
  try {
    ejecutar_nodo(a, n, out);
  } catch (Error& err) {
    if (err.plantilla.empty()) {
      err.plantilla = a.plantilla->nombre;
      err.linea = n.linea;
    }
    throw;
  }
}

void ejecutar(Ambito& a, const Cuerpo& c, std::string& out) {
  for (const auto& n : c) ejecutar_uno(a, *n, out);
}

// Runs a template and then its chain of parents in one document, all on the same top-level frame,
// so variables set by a child are visible in its parents.
void renderizar_documento(Render& r, std::shared_ptr<const Plantilla> p, Marco* superior, std::string& out) {
  Documento doc;
  doc.superior = superior;
  Ambito a;
  a.render = &r;
  a.documento = &doc;
  a.marco = superior;
  // After {% extends %} a template's own output is dropped; its assignments
  // still count.
  std::string descarte;
  for (int nivel = 0; p; ++nivel) {
    // Level 0 is the starting template, so 64 parents are accepted and one more fails. This also
    // ends a template that extends itself.
    if (nivel > PROFUNDIDAD_MAXIMA) {
      Error e;
      e.tipo = TipoError::Limite;
      e.plantilla = p->nombre;
      e.detalle = "herencia de más de " + std::to_string(PROFUNDIDAD_MAXIMA) + " niveles";
      throw e;
    }
    doc.agregar(*p);
    a.plantilla = p.get();
    doc.cadena.push_back(p);
    for (const auto& n : p->cuerpo) {
      descarte.clear();
      // The destination is chosen for each top-level node, so text before the extends tag is kept
      // and nodes after it write to descarte.
      ejecutar_uno(a, *n, doc.padre ? descarte : out);
    }
    // Moving the pointer out also clears it, so the parent's text and blocks are printed unless it
    // extends another template in turn.
    p = std::move(doc.padre);
    doc.padre.reset();
  }
}

// Turns exceptions into results. A null p means look the template up by name; otherwise nombre
// serves only for messages. Text produced before a failure is dropped with out.
Resultado<std::string, Error> renderizar(const Entorno::Datos& d, std::string_view nombre,
                                         std::span<const Json* const> capas,
                                         std::shared_ptr<const Plantilla> p) {
  try {
    if (!p) {
      p = obtener(d, nombre);
      if (!p) {
        Error e;
        e.tipo = TipoError::NoEncontrada;
        e.plantilla = std::string(nombre);
        e.detalle = "'" + std::string(nombre) + "'";
        return inesperado(std::move(e));
      }
    }
    Render r;
    r.datos = &d;
    r.capas = capas;
    Marco superior;
    std::string out;
    renderizar_documento(r, std::move(p), &superior, out);
    return out;
  } catch (Error& e) {
    if (e.plantilla.empty()) e.plantilla = std::string(nombre);
    return inesperado(std::move(e));
  } catch (const std::exception& ex) {
    Error e;
    e.tipo = TipoError::Operacion;
    e.plantilla = std::string(nombre);
    e.detalle = ex.what();
    return inesperado(std::move(e));
  }
}

}  // namespace
}  // namespace interno

using interno::Json;

// Marks text to be printed without escaping, by storing its bytes as binary with a subtype. The
// caller must pass text that is already valid HTML for its place.
ordered_json seguro(std::string texto) {
  return ordered_json::binary(std::vector<std::uint8_t>(texto.begin(), texto.end()), SUBTIPO_SEGURO);
}

// The binary test is needed because es_texto also accepts ordinary strings.
bool es_seguro(const ordered_json& valor) { return valor.is_binary() && interno::es_texto(valor); }

// The marker for "no value": in a context layer it makes the name count as absent, and returned
// from a filter it becomes an undefined value.
ordered_json indefinido() { return ordered_json(ordered_json::value_t::discarded); }

bool es_indefinido(const ordered_json& valor) { return valor.is_discarded(); }

std::string como_texto(const ordered_json& valor) {
  std::string r;
  interno::anexar_texto(r, valor);
  return r;
}

// Gives a value only when it is a whole number that fits: 3 and 3.0 give 3, while 3.5, text and
// booleans give nothing.
std::optional<std::int64_t> como_entero(const ordered_json& valor) {
  if (valor.is_number_integer()) {
    // The library counts unsigned numbers as integers too, so those above the signed maximum must
    // be refused before get, which would wrap them to negative values.
    if (valor.is_number_unsigned() &&
        valor.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return valor.get<std::int64_t>();
  }
  if (valor.is_number_float()) {
    double d = valor.get<double>();
    // The bound sits a little below 2^63, about 9.223e18, so the cast cannot overflow. Infinity
    // and NaN fail the first test.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::string escapar(std::string_view texto) {
  std::string r;
  interno::anexar_escapado(r, texto);
  return r;
}

// Builds text such as "pagina.html:12: valor indefinido: ..." and leaves out the line number when
// it is zero, as for a template that was not found.
std::string Error::mensaje() const {
  std::string_view tipo_texto;
  switch (tipo) {
    case TipoError::NoEncontrada: tipo_texto = "plantilla no encontrada"; break;
    case TipoError::Sintaxis: tipo_texto = "error de sintaxis"; break;
    case TipoError::Indefinido: tipo_texto = "valor indefinido"; break;
    case TipoError::Operacion: tipo_texto = "operación no válida"; break;
    case TipoError::Filtro: tipo_texto = "error de filtro"; break;
    case TipoError::Limite: tipo_texto = "límite excedido"; break;
  }
  std::string r = plantilla;
  if (linea > 0) r += ":" + std::to_string(linea);
  r += ": ";
  r += tipo_texto;
  r += ": ";
  r += detalle;
  return r;
}

Entorno::Entorno() : datos_(std::make_unique<Datos>()) {}
// Defined here because Datos is completed in interno.hpp, and deleting it through its owner needs
// the complete type.
Entorno::~Entorno() = default;

// Templates already cached are still served from the cache; the new loader is asked only for other
// names. This and the agregar methods write the registry without taking cerrojo, so set everything
// up before other threads start rendering.
void Entorno::poner_cargador(Cargador cargador) { datos_->registro.cargador = std::move(cargador); }

// A filter added under an existing name replaces the earlier one.
void Entorno::agregar_filtro(std::string nombre, Filtro filtro) {
  datos_->registro.filtros[std::move(nombre)] = std::move(filtro);
}

void Entorno::agregar_prueba(std::string nombre, Prueba prueba) {
  datos_->registro.pruebas[std::move(nombre)] = std::move(prueba);
}

// Globals are searched after the context layers, so a context value with the same name hides them.
void Entorno::agregar_global(std::string nombre, ordered_json valor) {
  datos_->registro.globales[std::move(nombre)] = std::move(valor);
}

// Compiles the template and leaves it in the cache without rendering, so syntax errors show up
// early. Other exceptions, such as one thrown by the loader, are reported here as NoEncontrada,
// whereas a render reports them as Operacion.
Hecho<Error> Entorno::cargar(std::string_view nombre) const {
  try {
    if (!interno::obtener(*datos_, nombre)) {
      Error e;
      e.tipo = TipoError::NoEncontrada;
      e.plantilla = std::string(nombre);
      e.detalle = "'" + std::string(nombre) + "'";
      return inesperado(std::move(e));
    }
    return Nada{};
  } catch (Error& e) {
    return inesperado(std::move(e));
  } catch (const std::exception& ex) {
    Error e;
    e.tipo = TipoError::NoEncontrada;
    e.plantilla = std::string(nombre);
    e.detalle = ex.what();
    return inesperado(std::move(e));
  }
}

Resultado<std::string, Error> Entorno::render(std::string_view nombre, const ordered_json& contexto) const {
  const ordered_json* capas[] = {&contexto};
  return interno::renderizar(*datos_, nombre, capas, nullptr);
}

Resultado<std::string, Error> Entorno::render_capas(std::string_view nombre,
                                                    std::span<const ordered_json* const> capas) const {
  return interno::renderizar(*datos_, nombre, capas, nullptr);
}

Resultado<std::string, Error> Entorno::render_texto(std::string_view fuente, const ordered_json& contexto,
                                                    std::string_view nombre) const {
  std::shared_ptr<const interno::Plantilla> p;
  try {
    // The compiled text is not put in the cache, so each call compiles again and other templates
    // cannot include or extend it under nombre.
    p = interno::analizar(datos_->registro, std::string(nombre), fuente);
  } catch (Error& e) {
    return inesperado(std::move(e));
  }
  const ordered_json* capas[] = {&contexto};
  return interno::renderizar(*datos_, nombre, capas, std::move(p));
}

}  // namespace jinja
