/*
 * Turns SQLite result rows into plain structs, and those structs into JSON objects for the pages.
 * Each leer builds a reader over the current row, asks it for the fields by column name and lets
 * fin choose between the struct and the first error. Those reads share the reader's error text,
 * which stops later lookups, and its search position. The leer methods do not step the statement,
 * so it must already stand on a row; leer_todas does the stepping for a whole query.
 */
#include "filas.hpp"

#include <cstring>

#include <nlohmann/json.hpp>
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "plataforma/base/utf8.hpp"

namespace filas {

namespace {

using Json = nlohmann::ordered_json;

// Writes an absent value as null rather than leaving the key out, so the object has the same keys
// for each row and absent stays distinct from "".
Json opcional(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// ---- Lector ----

Lector::Lector(const SQLite::Statement& fila) : fila_(fila) {}

int Lector::indice(const char* columna) {
  // After an error each later read ends here, which keeps the first message from being
  // overwritten.
  if (!ok()) return -1;
  // Readers mostly ask for the columns in their order: the search starts
  // after the last one found, so a row costs one look per column rather
  // than a scan per column (each look takes the connection's lock).
  const int total = fila_.getColumnCount();
  // With five columns and siguiente_ at 3, the order tried is 3, 4, 0, 1, 2. After a match on the
  // last column siguiente_ equals total, and the remainder wraps it to 0. With no columns the body
  // never runs, so nothing is divided by zero.
  for (int k = 0; k < total; ++k) {
    const int i = (siguiente_ + k) % total;
    // The comparison is exact, including case. If two columns share a name, the first one met from
    // the search position wins, so a join should give them different aliases.
    if (std::strcmp(fila_.getColumnName(i), columna) == 0) {
      siguiente_ = i + 1;
      return i;
    }
  }
  error_ = std::string("falta la columna ") + columna;
  return -1;
}

// An empty result means either NULL or a failed read; only error_ tells them apart, so callers
// must finish with fin or ok.
std::optional<std::string> Lector::texto_opcional(const char* columna) {
  const int i = indice(columna);
  if (i < 0) return std::nullopt;
  auto valor = fila_.getColumn(i);
  if (valor.isNull()) return std::nullopt;
  if (!valor.isText()) {
    error_ = std::string("la columna ") + columna + " no es texto";
    return std::nullopt;
  }
  // The text is fetched before its size because the fetch may convert the value and change its
  // byte count. Using that size also keeps zero bytes inside the text.
  const char* datos = valor.getText();
  const auto largo = static_cast<std::size_t>(valor.getBytes());
  // The JSON library by default throws when it serializes invalid UTF-8, so bad bytes are reported
  // here, where the column is still known.
  if (!utf8::valido(std::string_view(datos, largo))) {
    error_ = std::string("la columna ") + columna + " no es UTF-8 válido";
    return std::nullopt;
  }
  return std::string(datos, largo);
}

std::optional<std::int64_t> Lector::entero_opcional(const char* columna) {
  const int i = indice(columna);
  if (i < 0) return std::nullopt;
  auto valor = fila_.getColumn(i);
  if (valor.isNull()) return std::nullopt;
  // SQLite can store text in a column declared as integer, and getInt64 would quietly turn "12abc"
  // into 12; the type check makes that an error.
  if (!valor.isInteger()) {
    error_ = std::string("la columna ") + columna + " no es un entero";
    return std::nullopt;
  }
  return valor.getInt64();
}

std::optional<double> Lector::real_opcional(const char* columna) {
  const int i = indice(columna);
  if (i < 0) return std::nullopt;
  auto valor = fila_.getColumn(i);
  if (valor.isNull()) return std::nullopt;
  // A whole number may be stored as an integer, depending on the column's declared type, so a
  // stored 3 is accepted and read as 3.0.
  if (!valor.isFloat() && !valor.isInteger()) {
    error_ = std::string("la columna ") + columna + " no es un número";
    return std::nullopt;
  }
  return valor.getDouble();
}

// The default also stands in after a failure, so a field may hold "" or 0 until fin discards the
// struct.
std::string Lector::texto(const char* columna) { return texto_opcional(columna).value_or(std::string()); }
std::int64_t Lector::entero(const char* columna) { return entero_opcional(columna).value_or(0); }
double Lector::real(const char* columna) { return real_opcional(columna).value_or(0.0); }

// ---- Readers ----

Resultado<Org, std::string> Org::leer(const SQLite::Statement& fila) {
  Lector l(fila);
  Org o;
  // Each column named here must be in the result, even if its value is NULL. Extra columns are
  // ignored, so "SELECT *" keeps working when the table gains one.
  o.id = l.texto("id");
  o.nombre = l.texto("nombre");
  o.giro = l.texto("giro");
  o.rfc = l.texto("rfc");
  o.razon_social = l.texto("razon_social");
  o.color = l.texto("color");
  o.clabe = l.texto("clabe");
  o.pey_bank_account_id = l.texto("pey_bank_account_id");
  o.pey_bank_status = l.texto("pey_bank_status");
  o.modo_demo = l.entero("modo_demo");
  o.creado = l.texto("creado");
  o.plugins = l.texto("plugins");
  o.perfil = l.texto("perfil");
  // The struct is handed over even if a read failed; fin then returns the error instead, so a
  // half-filled struct never gets out.
  return l.fin(std::move(o));
}

Resultado<OrgResumen, std::string> OrgResumen::leer(const SQLite::Statement& fila) {
  Lector l(fila);
  OrgResumen o;
  o.id = l.texto("id");
  o.nombre = l.texto("nombre");
  o.giro = l.texto("giro");
  o.color = l.texto("color");
  o.cobrado_hoy = l.entero("cobrado_hoy");
  o.pendientes = l.entero("pendientes");
  return l.fin(std::move(o));
}

Resultado<Acceso, std::string> Acceso::leer(const SQLite::Statement& fila) {
  Lector l(fila);
  Acceso a;
  a.usuario = l.texto("usuario");
  a.clave_demo = l.texto("clave_demo");
  // The optional form keeps an account without a business apart from one with blank text. The
  // column itself must still be present.
  a.org_id = l.texto_opcional("org_id");
  a.org_nombre = l.texto_opcional("org_nombre");
  a.giro = l.texto_opcional("giro");
  a.plugins = l.texto_opcional("plugins");
  return l.fin(std::move(a));
}

Resultado<Bitacora, std::string> Bitacora::leer(const SQLite::Statement& fila) {
  Lector l(fila);
  Bitacora b;
  b.id = l.entero("id");
  b.ts = l.texto("ts");
  b.tipo = l.texto("tipo");
  b.mensaje = l.texto("mensaje");
  return l.fin(std::move(b));
}

Resultado<Cliente, std::string> Cliente::leer(const SQLite::Statement& fila) {
  Lector l(fila);
  Cliente c;
  c.id = l.entero("id");
  c.nombre = l.texto("nombre");
  c.telefono = l.texto("telefono");
  c.email = l.texto("email");
  c.rfc = l.texto("rfc");
  c.tutor = l.texto("tutor");
  c.grupo = l.texto("grupo");
  c.beca_pct = l.entero("beca_pct");
  c.notas = l.texto("notas");
  return l.fin(std::move(c));
}

Resultado<Servicio, std::string> Servicio::leer(const SQLite::Statement& fila) {
  Lector l(fila);
  Servicio s;
  s.id = l.entero("id");
  s.nombre = l.texto("nombre");
  s.categoria = l.texto("categoria");
  s.precio_c = l.entero("precio_c");
  s.duracion_min = l.entero("duracion_min");
  return l.fin(std::move(s));
}

Resultado<IdNombre, std::string> IdNombre::leer(const SQLite::Statement& fila) {
  Lector l(fila);
  IdNombre r;
  r.id = l.entero("id");
  r.nombre = l.texto("nombre");
  return l.fin(std::move(r));
}

// ---- Page values ----

Json Org::escribir() const {
  // Starts as null and becomes an object at the first key. ordered_json keeps insertion order, so
  // the order of these assignments is the order of the output.
  Json j;
  j["id"] = id;
  j["nombre"] = nombre;
  j["giro"] = giro;
  j["rfc"] = rfc;
  j["razon_social"] = razon_social;
  j["color"] = color;
  j["clabe"] = clabe;
  j["pey_bank_account_id"] = pey_bank_account_id;
  j["pey_bank_status"] = pey_bank_status;
  j["modo_demo"] = modo_demo;
  j["creado"] = creado;
  j["plugins"] = plugins;
  j["perfil"] = perfil;
  return j;
}

Json OrgResumen::escribir() const {
  Json j;
  j["id"] = id;
  j["nombre"] = nombre;
  j["giro"] = giro;
  j["color"] = color;
  j["cobrado_hoy"] = cobrado_hoy;
  j["pendientes"] = pendientes;
  return j;
}

Json Acceso::escribir() const {
  Json j;
  j["usuario"] = usuario;
  j["clave_demo"] = clave_demo;
  j["org_id"] = opcional(org_id);
  j["org_nombre"] = opcional(org_nombre);
  j["giro"] = opcional(giro);
  j["plugins"] = opcional(plugins);
  return j;
}

Json Bitacora::escribir() const {
  Json j;
  j["id"] = id;
  j["ts"] = ts;
  j["tipo"] = tipo;
  j["mensaje"] = mensaje;
  return j;
}

Json Cliente::escribir() const {
  Json j;
  j["id"] = id;
  j["nombre"] = nombre;
  j["telefono"] = telefono;
  j["email"] = email;
  j["rfc"] = rfc;
  j["tutor"] = tutor;
  j["grupo"] = grupo;
  j["beca_pct"] = beca_pct;
  j["notas"] = notas;
  return j;
}

Json Servicio::escribir() const {
  Json j;
  j["id"] = id;
  j["nombre"] = nombre;
  j["categoria"] = categoria;
  j["precio_c"] = precio_c;
  j["duracion_min"] = duracion_min;
  return j;
}

Json IdNombre::escribir() const {
  Json j;
  j["id"] = id;
  j["nombre"] = nombre;
  return j;
}

// ---- Lists ----

template <typename T>
Resultado<std::vector<T>, std::string> leer_todas(SQLite::Statement& consulta) {
  std::vector<T> filas;
  // A query without rows gives an empty list, which is a success. An exception thrown by the step
  // itself passes through to the caller.
  while (consulta.executeStep()) {
    auto fila = T::leer(consulta);
    // Rows already read are dropped: the caller gets the full list or an error, never a part.
    if (!fila) return inesperado(std::move(fila).error());
    filas.push_back(std::move(fila).valor());
  }
  return filas;
}

template <typename T>
Json escribir_lista(const std::vector<T>& filas) {
  // A default-made value would be null, so an empty list has to start as an array to come out as
  // [].
  Json lista = Json::array();
  for (const auto& f : filas) lista.push_back(f.escribir());
  return lista;
}

// The template bodies are in this source file and the header only declares them, so each row type
// needs its instantiation here. A new type left out would compile where it is used but fail to
// link.
#define FILAS_INSTANCIAR(T)                                                           \
  template Resultado<std::vector<T>, std::string> leer_todas<T>(SQLite::Statement&); \
  template Json escribir_lista<T>(const std::vector<T>&);

FILAS_INSTANCIAR(Org)
FILAS_INSTANCIAR(OrgResumen)
FILAS_INSTANCIAR(Acceso)
FILAS_INSTANCIAR(Bitacora)
FILAS_INSTANCIAR(Cliente)
FILAS_INSTANCIAR(Servicio)
FILAS_INSTANCIAR(IdNombre)

#undef FILAS_INSTANCIAR

}  // namespace filas
