#pragma once
// Engine internals shared by the engine's .cpp files: the syntax tree, the
// run-time value, the Python-like operations and the built-in filters.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plataforma/jinja/jinja.hpp"

namespace jinja::interno {

using Json = nlohmann::ordered_json;
using JsonP = std::shared_ptr<const Json>;

// ---------------------------------------------------------------- values

enum class Clase : std::uint8_t {
  Indefinido,  // extra: std::string with the message an operation on it reports
  Json,        // j
  Loop,        // extra: EstadoLoop
  Metodo,      // j: the object (or extra: EstadoLoop for loop.cycle); nombre
  Espacio,     // extra: Json object, mutable (namespace())
  Funcion,     // nombre: range, namespace, dict, super
};

struct Valor {
  Clase clase = Clase::Indefinido;
  std::string_view nombre;
  // Values borrowed from the context, the globals or the syntax tree hold a
  // pointer without ownership; values made while rendering own theirs. A part
  // of a value (an item, a member) aliases its owner, so it keeps it alive.
  JsonP j;
  std::shared_ptr<void> extra;

  static Valor propio(Json v) {
    Valor r;
    r.clase = Clase::Json;
    r.j = std::make_shared<const Json>(std::move(v));
    return r;
  }
  static Valor prestado(const Json* p) {
    Valor r;
    r.clase = Clase::Json;
    r.j = JsonP(JsonP(), p);
    return r;
  }
  // A member of `dueño`'s value, sharing its ownership.
  static Valor parte(const Valor& dueño, const Json* p) {
    Valor r;
    r.clase = Clase::Json;
    r.j = JsonP(dueño.j, p);
    return r;
  }
  static Valor indefinido(std::string mensaje) {
    Valor r;
    r.extra = std::make_shared<std::string>(std::move(mensaje));
    return r;
  }
  bool es_json() const { return clase == Clase::Json; }
  bool es_indefinido() const { return clase == Clase::Indefinido; }
  const std::string& mensaje_indefinido() const;
};

struct EstadoLoop {
  const std::vector<Valor>* elementos = nullptr;
  std::size_t i = 0;
};

// Throws the error an operation on an undefined value reports.
[[noreturn]] void fallar_indefinido(const Valor& v);
[[noreturn]] void fallar(TipoError tipo, std::string detalle);

// ---------------------------------------------------------------- text (texto.cpp)

// Decodes the code point at s[i] and advances i; bad bytes read as U+FFFD.
char32_t leer_caracter(std::string_view s, std::size_t& i);
std::u32string decodificar(std::string_view s);
std::string codificar(std::u32string_view s);
void codificar_en(std::string& out, char32_t c);
std::size_t contar_caracteres(std::string_view s);
bool es_espacio(char32_t c);
std::string recortar(std::string_view s, bool izquierda, bool derecha);
std::string minusculas(std::string_view s);
std::string mayusculas(std::string_view s);
std::string capitalizar(std::string_view s);
std::string titulo(std::string_view s);

void anexar_escapado(std::string& out, std::string_view s);
std::string flotante_python(double d);
// Python's str() and repr() of a JSON value.
void anexar_texto(std::string& out, const Json& j);
void anexar_repr(std::string& out, const Json& j);
// json.dumps(sort_keys=True) made safe to put in HTML and <script>.
std::string a_json_html(const Json& j, int sangria);

// Text (a string or a safe value): its bytes.
bool es_texto(const Json& j);
std::string_view vista(const Json& j);
// The Python type name, for messages.
std::string_view nombre_tipo(const Json& j);
std::string_view nombre_tipo(const Valor& v);

// ---------------------------------------------------------------- operations (valores.cpp)

enum class Op : std::uint8_t {
  Suma, Resta, Mul, Div, DivEntera, Modulo, Potencia, Concat,
  Igual, Distinto, Menor, MenorIgual, Mayor, MayorIgual, En, NoEn,
  Neg, Pos,
};

bool verdadero(const Valor& v);
// str() of a value, and whether it is safe.
std::string texto_de(const Valor& v);
bool es_seguro_v(const Valor& v);
Valor texto_valor(std::string s, bool seguro);
bool igual(const Json& a, const Json& b);
bool igual_v(const Valor& a, const Valor& b);
// Python ordering; throws for values that do not order.
int comparar(const Json& a, const Json& b);
Valor binario(Op op, const Valor& a, const Valor& b, bool autoescape);
Valor unario(Op op, const Valor& a);
bool comparar_op(Op op, const Valor& a, const Valor& b);
bool contiene(const Valor& contenedor, const Valor& x);
Valor atributo(const Valor& obj, std::string_view nombre);
Valor indice(const Valor& obj, const Valor& clave);
Valor rebanada(const Valor& obj, const Valor* ini, const Valor* fin, const Valor* paso);
// The items of a for loop over `v`.
std::vector<Valor> iterar(const Valor& v);
// The JSON form of a value to store or hand to custom code.
Json a_json(const Valor& v);
std::optional<std::int64_t> entero_de(const Json& j);
std::optional<double> numero_de(const Json& j);

// ---------------------------------------------------------------- syntax tree

struct Expr;
using ExprP = std::unique_ptr<Expr>;

struct Argumento {
  std::string nombre;  // empty: positional
  ExprP valor;
};

struct Argumentos {
  std::vector<Valor> pos;
  std::vector<std::pair<std::string_view, Valor>> nom;
};

struct Ambito;
using FuncionFiltro = Valor (*)(const Ambito&, const Valor&, const Argumentos&);
using FuncionPrueba = bool (*)(const Ambito&, const Valor&, const Argumentos&);

enum class TipoExpr : std::uint8_t {
  Literal, Nombre, Lista, Mapa, Atributo, Indice, Rebanada, Llamada,
  Filtro, Prueba, Unario, Binario, Comparacion, Y, O, No, Condicional,
};

struct Expr {
  TipoExpr tipo = TipoExpr::Literal;
  int linea = 0;
  Json constante;                // Literal
  std::string nombre;            // Nombre, Atributo, Filtro, Prueba
  Op op = Op::Suma;              // Unario, Binario
  std::vector<Op> ops;           // Comparacion: one per operand after the first
  std::vector<ExprP> hijos;      // operands (a missing slice part is null)
  std::vector<Argumento> args;   // Llamada, Filtro, Prueba
  bool negada = false;           // Prueba: "is not"
  FuncionFiltro filtro = nullptr;
  FuncionPrueba prueba = nullptr;
  const jinja::Filtro* filtro_propio = nullptr;
  const jinja::Prueba* prueba_propia = nullptr;
};

enum class TipoNodo : std::uint8_t {
  Texto, Imprimir, Si, Para, Asignar, AsignarBloque, Bloque, Extiende, Incluye, Con,
};

struct Nodo;
using NodoP = std::unique_ptr<Nodo>;
using Cuerpo = std::vector<NodoP>;

struct Rama {
  ExprP condicion;  // null: else
  Cuerpo cuerpo;
};

struct Nodo {
  TipoNodo tipo = TipoNodo::Texto;
  int linea = 0;
  std::string texto;                 // Texto; Bloque: name; Asignar: namespace member
  ExprP expr;                        // Imprimir, Para, Asignar, Extiende, Incluye
  ExprP condicion;                   // Para: "if" filter
  std::vector<std::string> objetivos;
  std::vector<Rama> ramas;           // Si
  Cuerpo cuerpo, sino;
  std::vector<Argumento> asignaciones;  // Con
  bool ignorar_faltante = false;
  bool con_contexto = true;
  bool con_ambito = false;           // Bloque: scoped
};

struct Plantilla {
  std::string nombre;
  bool autoescape = false;
  Cuerpo cuerpo;
  std::unordered_map<std::string, const Nodo*> bloques;
};

struct Registro;
// Compiles a template; throws Error (Sintaxis) with the name and line.
std::unique_ptr<Plantilla> analizar(const Registro& registro, std::string nombre,
                                    std::string_view fuente);

// ---------------------------------------------------------------- built-ins (filtros.cpp)

FuncionFiltro filtro_nativo(std::string_view nombre);
FuncionPrueba prueba_nativa(std::string_view nombre);
// Calls a method value (dict.get, str.startswith, loop.cycle ...).
Valor llamar_metodo(const Ambito& ambito, const Valor& metodo, const Argumentos& args);

// ---------------------------------------------------------------- rendering

struct Registro {
  Cargador cargador;
  std::unordered_map<std::string, Filtro> filtros;
  std::unordered_map<std::string, Prueba> pruebas;
  Json globales = Json::object();
};

struct Marco {
  const Marco* padre = nullptr;
  std::vector<std::pair<std::string_view, Valor>> vars;

  const Valor* buscar(std::string_view nombre) const {
    for (const Marco* m = this; m; m = m->padre)
      for (auto it = m->vars.rbegin(); it != m->vars.rend(); ++it)
        if (it->first == nombre) return &it->second;
    return nullptr;
  }
  void poner(std::string_view nombre, Valor v) {
    for (auto& [n, x] : vars)
      if (n == nombre) { x = std::move(v); return; }
    vars.emplace_back(nombre, std::move(v));
  }
};

struct Documento;
struct Render;

struct Ambito {
  Render* render = nullptr;
  const Plantilla* plantilla = nullptr;
  Documento* documento = nullptr;
  Marco* marco = nullptr;
  std::string_view bloque;      // block being rendered, for super()
  std::size_t nivel_bloque = 0;
  Marco* marco_bloque = nullptr;  // the frame that block sees beyond its own

  bool autoescape() const { return plantilla->autoescape; }
};

}  // namespace jinja::interno

struct jinja::Entorno::Datos {
  interno::Registro registro;
  mutable std::shared_mutex cerrojo;
  // Guarded by cerrojo.
  mutable std::unordered_map<std::string, std::shared_ptr<const interno::Plantilla>> cache;
};
