/*
 * Checks the readers that turn an HTTP request's JSON body, form body or query string into typed
 * records, covering both the values they fill in and the status and text of their refusals.
 * Refusals are table rows: con_cuerpo or con_consulta builds the request, por_json, por_formulario
 * or por_consulta wraps the reader for one record type, and comprobar runs the rows and compares
 * the answers. Tests of accepted values call the readers directly and look at the record's fields.
 * The last test feeds mutated bodies to the same wrappers and checks which statuses come back. The
 * tests share nothing but constant strings, so they can run in any order.
 */
#include "cuerpos.hpp"
#include "modulos/conectores/cuerpos.hpp"
#include "modulos/egresos/cuerpos.hpp"
#include "modulos/estilo/cuerpos.hpp"
#include "modulos/inventario/cuerpos.hpp"
#include "modulos/mapa/cuerpos.hpp"
#include "modulos/mesas/cuerpos.hpp"

#include "modulos/asistente/cuerpos.hpp"
#include "modulos/voz/cuerpos.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "modulos/agenda/cuerpos.hpp"
#include "modulos/cargos/cuerpos.hpp"

namespace {

using cuerpos::leer_consulta;
using cuerpos::leer_formulario;
using cuerpos::leer_json;

const std::string kJson = "application/json";
const std::string kForm = "application/x-www-form-urlencoded";

// Builds the POST request for the body readers. An empty tipo leaves the Content-Type header out
// altogether, which is how the rows without a type reach the 415 answer. With excedido set, the
// request stands for a body over the length limit; those rows pass an empty body because the flag
// alone must lead to 413.
http::Solicitud con_cuerpo(const std::string& tipo, std::string cuerpo, bool excedido = false) {
  http::Solicitud s;
  s.metodo = http::Metodo::Post;
  s.ruta = "/x";
  if (!tipo.empty()) s.encabezados.emplace_back("Content-Type", tipo);
  s.poner_cuerpo(std::move(cuerpo), excedido);
  return s;
}

// The query is given still encoded and without a leading question mark. No body or Content-Type is
// set, since the query reader must work without them.
http::Solicitud con_consulta(std::string consulta) {
  http::Solicitud s;
  s.ruta = "/x";
  s.consulta = std::move(consulta);
  return s;
}

// The refusal of a reader as (status, body); (200, "") when it read.
template <class R, class F>
std::function<std::pair<unsigned, std::string>(const http::Solicitud&)> lector(F f) {
  // Captures f by value, so the returned function stays valid after lector has returned. The
  // record itself is dropped and a success becomes (200, ""); that gives readers of different
  // record types one common signature, so they can sit in the same table or loop.
  return [f](const http::Solicitud& s) -> std::pair<unsigned, std::string> {
    auto r = f(s);
    if (r) return {200, ""};
    return {r.error().estado, r.error().cuerpo};
  };
}
// The three wrappers differ in the reader they call and so in the request part and the refusals
// that go with it: a repeated known field is 422 in a JSON or form body but 400 in a query.
template <class R>
auto por_json() { return lector<R>([](const http::Solicitud& s) { return leer_json<R>(s); }); }
template <class R>
auto por_formulario() { return lector<R>([](const http::Solicitud& s) { return leer_formulario<R>(s); }); }
template <class R>
auto por_consulta() { return lector<R>([](const http::Solicitud& s) { return leer_consulta<R>(s); }); }

// Fixed openings of the refusals; the rows append the detail that varies. The texts are compared
// character by character, so a change of wording in a reader has to be made here too.
const std::string kJ422 = "Failed to deserialize the JSON body into the target type: ";
const std::string kF422 = "Failed to deserialize form body: ";
const std::string kQ400 = "Failed to deserialize query string: ";
const std::string kJ415 = "Expected request with `Content-Type: application/json`";
const std::string kF415 = "Form requests must have `Content-Type: application/x-www-form-urlencoded`";
// The same text is expected from the JSON, form and multipart readers, and it stands whole, with
// nothing appended.
const std::string k413 = "Failed to buffer the request body: length limit exceeded";

// One table row: the request, the wrapped reader to run on it and the expected answer. The name is
// printed when a check fails, so it should tell the row apart from its neighbours. Rows that
// expect 200 leave cuerpo empty, matching what lector returns on success.
struct Caso {
  std::string nombre;
  std::function<std::pair<unsigned, std::string>(const http::Solicitud&)> leer;
  http::Solicitud solicitud;
  unsigned estado;
  std::string cuerpo;  // exact text; for 400 parse errors only the prefix
};

// Uses EXPECT rather than ASSERT checks, so a failing row does not hide the results of the rows
// after it.
void comprobar(const std::vector<Caso>& casos) {
  for (const auto& c : casos) {
    auto [estado, cuerpo] = c.leer(c.solicitud);
    EXPECT_EQ(estado, c.estado) << c.nombre << ": " << cuerpo;
    if (c.estado == 400 && c.cuerpo.ends_with("JSON: ")) {
      EXPECT_TRUE(cuerpo.starts_with(c.cuerpo)) << c.nombre << ": " << cuerpo;
      // The prefix alone is not enough: the answer must go on to say what was wrong with the text.
      EXPECT_GT(cuerpo.size(), c.cuerpo.size()) << c.nombre;
    } else {
      EXPECT_EQ(cuerpo, c.cuerpo) << c.nombre;
    }
  }
}

// The rows fix which status belongs to which fault. A missing or different content type gives 415,
// an exceeded body 413, text that is not JSON or an array with too many values 400, and
// well-formed input that does not fit the record 422. Type names match without regard to case,
// parameters such as charset are ignored, and a +json suffix counts as JSON. Unknown keys are
// skipped, even when repeated, but a repeated known field is refused.
TEST(Cuerpos, RechazosPorRegistro) {
  // Columns count from 1 and point at the last character read. In {"canal":"qr"} the missing
  // monto_c is noticed at the closing brace, column 14; in {"canal":"qr","monto_c":1.5} the bad
  // number ends at column 27; a repeated key is reported where that key ends. An unexpected map is
  // refused before it is entered, so {"ids":{}} gives column 7, the colon. In the deep nesting row
  // five characters precede the brackets, so column 132 is the 127th bracket, or the 128th open
  // level counting the outer object.
  std::vector<Caso> casos = {
      // JSON records.
      {"cobro completo", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, R"({"canal":"qr","monto_c":100})"), 200, ""},
      {"cobro sin monto", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, R"({"canal":"qr"})"), 422,
       kJ422 + "missing field `monto_c` at line 1 column 14"},
      {"cobro sin nada", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, "{}"), 422, kJ422 + "missing field `canal` at line 1 column 2"},
      {"cobro monto fraccionario", por_json<cuerpos::CobroJson>(),
       con_cuerpo(kJson, R"({"canal":"qr","monto_c":1.5})"), 422,
       kJ422 + "monto_c: invalid type: floating point `1.5`, expected i64 at line 1 column 27"},
      {"cobro monto texto", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, R"({"canal":"qr","monto_c":"100"})"),
       422, kJ422 + "monto_c: invalid type: string \"100\", expected i64 at line 1 column 29"},
      {"cobro monto enorme", por_json<cuerpos::CobroJson>(),
       con_cuerpo(kJson, R"({"canal":"qr","monto_c":18446744073709551615})"), 422,
       kJ422 + "monto_c: invalid value: integer `18446744073709551615`, expected i64 at line 1 column 44"},
      {"cobro canal nulo", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, R"({"canal":null,"monto_c":1})"), 422,
       kJ422 + "canal: invalid type: null, expected a string at line 1 column 13"},
      {"cobro duplicado", por_json<cuerpos::CobroJson>(),
       con_cuerpo(kJson, R"({"canal":"qr","monto_c":1,"canal":"pn"})"), 422, kJ422 + "duplicate field `canal` at line 1 column 33"},
      {"cobro ignora claves repetidas desconocidas", por_json<cuerpos::CobroJson>(),
       con_cuerpo(kJson, R"({"x":1,"x":[{}],"canal":"qr","monto_c":1})"), 200, ""},
      {"cobro arreglo corto", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, R"(["qr"])"), 422,
       kJ422 + "invalid length 1, expected struct CobroJson with 7 elements at line 1 column 6"},
      {"cobro arreglo largo", por_json<cuerpos::CobroJson>(),
       con_cuerpo(kJson, R"(["qr",1,"","",null,"",null,8])"), 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 28"},
      {"cobro escalar", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, "5"), 422,
       kJ422 + "invalid type: integer `5`, expected struct CobroJson at line 1 column 1"},
      {"cobro texto", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, R"("a\"b")"), 422,
       kJ422 + "invalid type: string \"a\\\"b\", expected struct CobroJson at line 1 column 6"},
      {"cobro no es JSON", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, "{\"canal\":"), 400,
       "Failed to parse the request body as JSON: "},
      {"cobro vacio", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, ""), 400,
       "Failed to parse the request body as JSON: "},
      {"cobro sobra texto", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, R"({"canal":"qr","monto_c":1} x)"),
       400, "Failed to parse the request body as JSON: "},
      {"cobro UTF-8 invalido", por_json<cuerpos::CobroJson>(),
       con_cuerpo(kJson, "{\"canal\":\"q\xff\",\"monto_c\":1}"), 400, "Failed to parse the request body as JSON: "},
      {"cobro anidado sin fin", por_json<cuerpos::CobroJson>(),
       con_cuerpo(kJson, R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}"), 400,
       "Failed to parse the request body as JSON: recursion limit exceeded at line 1 column 132"},
      {"cobro sin tipo", por_json<cuerpos::CobroJson>(), con_cuerpo("", R"({"canal":"qr","monto_c":1})"), 415, kJ415},
      {"cobro como formulario", por_json<cuerpos::CobroJson>(), con_cuerpo(kForm, R"({"canal":"qr","monto_c":1})"),
       415, kJ415},
      {"cobro tipo con parametros", por_json<cuerpos::CobroJson>(),
       con_cuerpo("Application/JSON; charset=utf-8", R"({"canal":"qr","monto_c":1})"), 200, ""},
      {"cobro tipo +json", por_json<cuerpos::CobroJson>(),
       con_cuerpo("application/vnd.x+json", R"({"canal":"qr","monto_c":1})"), 200, ""},
      {"cobro excedido", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, "", true), 413, k413},
      {"guardar sin tema", por_json<cuerpos::Guardar>(), con_cuerpo(kJson, R"({"otro":{}})"), 422,
       kJ422 + "missing field `tema` at line 1 column 11"},
      {"guardar tema nulo", por_json<cuerpos::Guardar>(), con_cuerpo(kJson, R"({"tema":null})"), 200, ""},
      {"masivo id malo", por_json<cuerpos::Masivo>(), con_cuerpo(kJson, R"({"ids":[1,"x"]})"), 422,
       kJ422 + "ids[1]: invalid type: string \"x\", expected i64 at line 1 column 13"},
      {"masivo ids no lista", por_json<cuerpos::Masivo>(), con_cuerpo(kJson, R"({"ids":{}})"), 422,
       kJ422 + "ids: invalid type: map, expected a sequence at line 1 column 7"},
      {"dividir sin partes", por_json<cuerpos::DividirReq>(), con_cuerpo(kJson, R"({"propina_pct":10})"), 422,
       kJ422 + "missing field `partes` at line 1 column 18"},
      {"item duplicado", por_json<cuerpos::ItemReq>(), con_cuerpo(kJson, R"({"servicio_id":1,"servicio_id":1})"), 422,
       kJ422 + "duplicate field `servicio_id` at line 1 column 30"},
      {"estado sin estado", por_json<cuerpos::CambioEstado>(), con_cuerpo(kJson, "{}"), 422,
       kJ422 + "missing field `estado` at line 1 column 2"},
      {"cobro solicitud nuevo no booleano", por_json<cuerpos::CobroSolicitud>(),
       con_cuerpo(kJson, R"({"canal":"qr","nuevo":1})"), 422, kJ422 + "nuevo: invalid type: integer `1`, expected a boolean at line 1 column 23"},
      {"cita sin canal", por_json<cuerpos::CobroCita>(), con_cuerpo(kJson, R"({"nuevo":true})"), 422,
       kJ422 + "missing field `canal` at line 1 column 14"},
      {"cargo sin canal", por_json<cuerpos::CobroCargo>(), con_cuerpo(kJson, R"({"telefono":"1"})"), 422,
       kJ422 + "missing field `canal` at line 1 column 16"},
      {"mapa lat texto", por_json<cuerpos::NuevaSolicitud>(), con_cuerpo(kJson, R"({"lat":"19.4"})"), 422,
       kJ422 + "lat: invalid type: string \"19.4\", expected f64 at line 1 column 13"},
      {"asignacion nula", por_json<cuerpos::Asignacion>(), con_cuerpo(kJson, R"({"personal_id":null})"), 200, ""},
      {"respuestas si o no raro", por_json<cuerpos::Respuestas>(), con_cuerpo(kJson, R"({"mesas":"quiza"})"), 422,
       kJ422 + "mesas: se esperaba s\xC3\xAD o no at line 1 column 16"},
      {"respuestas si o no fraccion", por_json<cuerpos::Respuestas>(), con_cuerpo(kJson, R"({"mesas":1.0})"), 422,
       kJ422 + "mesas: invalid type: floating point `1.0`, expected s\xC3\xAD o no at line 1 column 12"},
      {"solicitud plugins numero", por_json<cuerpos::Solicitud>(), con_cuerpo(kJson, R"({"plugins":3})"), 422,
       kJ422 + "plugins: invalid type: integer `3`, expected lista de plugins at line 1 column 12"},
      {"solicitud respuesta duplicada", por_json<cuerpos::Solicitud>(),
       con_cuerpo(kJson, R"({"giro":"a","usuario":"u","giro":"b"})"), 422, kJ422 + "duplicate field `giro` at line 1 column 37"},
      {"solicitud arreglo", por_json<cuerpos::Solicitud>(), con_cuerpo(kJson, "[]"), 422,
       kJ422 + "invalid type: sequence, expected struct Solicitud at line 1 column 0"},

      // Form records.
      {"caja minima", por_formulario<cuerpos::CajaForm>(), con_cuerpo(kForm, "canal=qr"), 200, ""},
      {"caja sin canal", por_formulario<cuerpos::CajaForm>(), con_cuerpo(kForm, "monto=1"), 422,
       kF422 + "missing field `canal`"},
      {"caja duplicada", por_formulario<cuerpos::CajaForm>(), con_cuerpo(kForm, "canal=qr&libre=&libre=1"), 422,
       kF422 + "duplicate field `libre`"},
      {"caja JSON", por_formulario<cuerpos::CajaForm>(), con_cuerpo(kJson, R"({"canal":"qr"})"), 415, kF415},
      {"caja sin tipo", por_formulario<cuerpos::CajaForm>(), con_cuerpo("", "canal=qr"), 415, kF415},
      {"caja tipo con charset", por_formulario<cuerpos::CajaForm>(),
       con_cuerpo("application/x-www-form-urlencoded; charset=UTF-8", "canal=qr"), 200, ""},
      {"caja excedida", por_formulario<cuerpos::CajaForm>(), con_cuerpo(kForm, "", true), 413, k413},
      {"entrar sin clave", por_formulario<cuerpos::Entrar>(), con_cuerpo(kForm, "usuario=a"), 422,
       kF422 + "missing field `clave`"},
      {"entrar usuario repetido", por_formulario<cuerpos::Entrar>(), con_cuerpo(kForm, "usuario=a&usuario=b&clave=c"),
       422, kF422 + "duplicate field `usuario`"},
      {"entrada palabra", por_formulario<cuerpos::EntradaForm>(), con_cuerpo(kForm, "insumo_id=abc"), 422,
       kF422 + "invalid value: string \"abc\", expected i64"},
      {"entrada vacia", por_formulario<cuerpos::EntradaForm>(), con_cuerpo(kForm, "insumo_id="), 422,
       kF422 + "invalid value: string \"\", expected i64"},
      {"entrada desbordada", por_formulario<cuerpos::EntradaForm>(), con_cuerpo(kForm, "insumo_id=9223372036854775808"),
       422, kF422 + "invalid value: string \"9223372036854775808\", expected i64"},
      {"entrada duplicada", por_formulario<cuerpos::EntradaForm>(), con_cuerpo(kForm, "insumo_id=1&insumo_id=2"), 422,
       kF422 + "duplicate field `insumo_id`"},
      {"salida sin insumo", por_formulario<cuerpos::SalidaForm>(), con_cuerpo(kForm, "tipo=merma"), 422,
       kF422 + "missing field `insumo_id`"},
      {"cliente sin nombre", por_formulario<cuerpos::ClienteForm>(), con_cuerpo(kForm, "Nombre=x"), 422,
       kF422 + "missing field `nombre`"},
      {"config sin nombre", por_formulario<cuerpos::ConfigForm>(), con_cuerpo(kForm, "rfc=x"), 422,
       kF422 + "missing field `nombre`"},
      {"clabe sin titular", por_formulario<cuerpos::ClabeConfigForm>(), con_cuerpo(kForm, "clabe=1"), 422,
       kF422 + "missing field `titular`"},
      {"nueva sin giro", por_formulario<cuerpos::NuevaOrgForm>(), con_cuerpo(kForm, "nombre=x"), 422,
       kF422 + "missing field `giro`"},
      {"egreso duplicado", por_formulario<cuerpos::EgresoForm>(), con_cuerpo(kForm, "tipo=a&tipo=b"), 422,
       kF422 + "duplicate field `tipo`"},
      {"solicitud formulario si o no", por_formulario<cuerpos::Solicitud>(), con_cuerpo(kForm, "generar=tal+vez"), 422,
       kF422 + "se esperaba s\xC3\xAD o no"},

      // Queries.
      {"agenda desconocida", por_consulta<cuerpos::AgendaQ>(), con_consulta("dia=2024-01-02&zz=1"), 200, ""},
      {"siguiente error repetido", por_consulta<cuerpos::Siguiente>(), con_consulta("error=1&error=2"), 400,
       kQ400 + "duplicate field `error`"},
      {"frase repetida", por_consulta<cuerpos::QFrase>(), con_consulta("frase=a&frase=a"), 400,
       kQ400 + "duplicate field `frase`"},
      {"filtro vacio", por_consulta<cuerpos::Filtro>(), con_consulta(""), 200, ""},
  };
  // Form and query refusals carry no position, and a bad number in a form is quoted without its
  // field name. An empty value is still a value: insumo_id= fails as a number instead of counting
  // as missing, and libre=&libre=1 is a duplicate. Field names are case-sensitive, so Nombre=x
  // leaves nombre missing. 9223372036854775808 is one more than the largest signed 64-bit integer.
  comprobar(casos);
}

// One row per kind of reader message: each names the field at fault where
// there is one and ends with where the reader stood, counted over lines.
TEST(Cuerpos, MensajesDelLectorConPosicion) {
  // Rows built on this prefix append the full detail, so comprobar compares them exactly. That
  // ties the syntax error rows to the wording of the JSON parser as well as to the reader's own.
  const std::string k400 = "Failed to parse the request body as JSON: ";
  std::vector<Caso> casos = {
      {"tipo invalido en un campo", por_json<cuerpos::NuevaSolicitud>(), con_cuerpo(kJson, "{\n  \"titulo\": null\n}"),
       422, kJ422 + "titulo: invalid type: null, expected a string at line 2 column 16"},
      {"tipo invalido del cuerpo", por_json<cuerpos::ItemReq>(), con_cuerpo(kJson, "  7 "), 422,
       kJ422 + "invalid type: integer `7`, expected struct ItemReq at line 1 column 3"},
      {"objeto donde va una lista, sin entrar en el", por_json<cuerpos::Masivo>(),
       con_cuerpo(kJson, R"({"ids": {"a": 1}})"), 422, kJ422 + "ids: invalid type: map, expected a sequence at line 1 column 8"},
      {"elemento de una lista", por_json<cuerpos::Masivo>(), con_cuerpo(kJson, "{\"ids\": [1,\n2, true]}"), 422,
       kJ422 + "ids[2]: invalid type: boolean `true`, expected i64 at line 2 column 7"},
      {"largo invalido, un campo", por_json<cuerpos::Guardar>(), con_cuerpo(kJson, "[]"), 422,
       kJ422 + "invalid length 0, expected struct Guardar with 1 element at line 1 column 2"},
      {"largo invalido, un campo requerido", por_json<cuerpos::CambioEstado>(), con_cuerpo(kJson, "[ ]"), 422,
       kJ422 + "invalid length 0, expected struct CambioEstado with 1 element at line 1 column 3"},
      {"largo invalido, varios campos", por_json<cuerpos::ItemReq>(), con_cuerpo(kJson, "[]"), 422,
       kJ422 + "invalid length 0, expected struct ItemReq with 2 elements at line 1 column 2"},
      {"valores de mas", por_json<cuerpos::ItemReq>(), con_cuerpo(kJson, "[17,1,1]"), 400,
       k400 + "trailing characters at line 1 column 7"},
      {"valores de mas con blancos", por_json<cuerpos::ItemReq>(), con_cuerpo(kJson, "[7, 3, 1]"), 400,
       k400 + "trailing characters at line 1 column 8"},
      {"segundo valor de un campo", por_json<cuerpos::Guardar>(), con_cuerpo(kJson, "[{},\n 2]"), 400,
       k400 + "trailing characters at line 2 column 2"},
      {"campo faltante", por_json<cuerpos::DividirReq>(), con_cuerpo(kJson, "{\"propina_pct\": 10}\n"), 422,
       kJ422 + "missing field `partes` at line 1 column 19"},
      {"campo duplicado", por_json<cuerpos::ItemReq>(), con_cuerpo(kJson, "{\"servicio_id\": 7,\n \"servicio_id\": 8}"),
       422, kJ422 + "duplicate field `servicio_id` at line 2 column 14"},
      {"respuestas leidas al terminar el objeto", por_json<cuerpos::Solicitud>(),
       con_cuerpo(kJson, "{\"mesas\": \"tal vez\",\n \"usuario\": \"u\"}"), 422,
       kJ422 + "mesas: se esperaba s\xC3\xAD o no at line 2 column 16"},
      {"no es JSON", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, "{\"canal\":"), 400,
       k400 + "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"
              " at line 1 column 9"},
      {"no es JSON, en otra linea", por_json<cuerpos::CobroJson>(), con_cuerpo(kJson, "{\n\"canal\": x}"), 400,
       k400 + "syntax error while parsing value - invalid literal; last read: '\"canal\": x' at line 2 column 10"},
  };
  // The request is rebuilt from literal text in each row, so a position can be checked by counting
  // characters in that row alone.
  comprobar(casos);
}

TEST(Cuerpos, ValoresLeidosDeJson) {
  auto c = leer_json<cuerpos::CobroJson>(con_cuerpo(
      kJson, R"({"canal":"qr","monto_c":-5,"concepto":"caf\u00e9","cliente_id":null,"origen_id":7,"extra":{"a":1}})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->canal, "qr");
  EXPECT_EQ(c->monto_c, -5);
  EXPECT_EQ(c->concepto, "caf\xC3\xA9");
  // An explicit null leaves this optional field empty, whereas the refusal table shows null
  // rejected for canal, which needs a string.
  EXPECT_FALSE(c->cliente_id);
  EXPECT_EQ(c->origen_id, 7);
  // telefono is not in the body; an absent optional text reads as an empty string.
  EXPECT_EQ(c->telefono, "");

  // A record may also arrive as an array, with values matched to fields by position. Three of the
  // seven elements are enough because the fields left out have defaults; the table's ["qr"] fails
  // because it stops before the required monto_c.
  auto arr = leer_json<cuerpos::CobroJson>(con_cuerpo(kJson, R"(["pn", 12, "x"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->canal, "pn");
  EXPECT_EQ(arr->monto_c, 12);
  EXPECT_EQ(arr->concepto, "x");

  auto item = leer_json<cuerpos::ItemReq>(con_cuerpo(kJson, R"({"servicio_id":3})"));
  ASSERT_TRUE(item);
  // An absent delta means 1, not 0, so a body with just servicio_id adds one. The next check makes
  // sure that a given negative value is kept.
  EXPECT_EQ(item->delta, 1);
  EXPECT_EQ(leer_json<cuerpos::ItemReq>(con_cuerpo(kJson, R"({"servicio_id":3,"delta":-1})"))->delta, -1);

  // lat is written as the integer 19 and must still be accepted for a floating-point field, while
  // the string "19.4" is refused in the table.
  auto mapa = leer_json<cuerpos::NuevaSolicitud>(con_cuerpo(kJson, R"({"lat":19,"lng":-99.5,"servicio_id":2})"));
  ASSERT_TRUE(mapa);
  EXPECT_EQ(mapa->lat, 19.0);
  EXPECT_EQ(mapa->lng, -99.5);
  EXPECT_EQ(mapa->servicio_id, 2);

  auto m = leer_json<cuerpos::Masivo>(con_cuerpo(kJson, R"({"ids":[3,1,2]})"));
  ASSERT_TRUE(m);
  // The ids keep the order of the body; they are neither sorted nor grouped.
  EXPECT_EQ(m->ids, (std::vector<std::int64_t>{3, 1, 2}));

  // The theme is taken whole; a repeated key inside it keeps the last value.
  auto g = leer_json<cuerpos::Guardar>(con_cuerpo(kJson, R"({"tema":{"a":[1,{"b":2}],"c":1,"c":2}})"));
  ASSERT_TRUE(g);
  // The refusal of duplicates covers the record's own fields and does not reach inside a free-form
  // value, so "c":1,"c":2 ends up as 2.
  EXPECT_EQ(g->tema, nlohmann::json::parse(R"({"a":[1,{"b":2}],"c":2})"));

  // leer_json_valor returns the parsed JSON without fitting it to a record, but it applies the
  // same checks to the request.
  auto v = cuerpos::leer_json_valor(con_cuerpo(kJson, R"({"x":[true,null]})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, nlohmann::json::parse(R"({"x":[true,null]})"));
  EXPECT_EQ(cuerpos::leer_json_valor(con_cuerpo(kJson, "nul")).error().estado, 400u);
  // The body 1 is valid JSON, so the 415 can come from the content type alone.
  EXPECT_EQ(cuerpos::leer_json_valor(con_cuerpo(kForm, "1")).error().estado, 415u);
}

// Covers the three states of a yes-or-no answer (true, false and not answered) and the two ways of
// giving the plugin list.
TEST(Cuerpos, SiONoYPlugins) {
  struct Caso {
    std::string json;
    cuerpos::SiONo esperado;
  };
  // Text is trimmed and compared without regard to case, accents included: " SÍ " with its blanks
  // reads as true. Numbers count as true unless they are zero, so 7 is true and 0 is false. Empty
  // text, blanks and null mean no answer, which is distinct from false. Other words, such as
  // quiza, are refused in the first table.
  for (const auto& c : std::vector<Caso>{{"\" S\xC3\x8D \"", true}, {"\"si\"", true}, {"\"ON\"", true},
                                         {"\"Yes\"", true}, {"\"1\"", true}, {"true", true}, {"7", true},
                                         {"\"No\"", false}, {"\"off\"", false}, {"\"FALSE\"", false},
                                         {"\"0\"", false}, {"0", false}, {"false", false}, {"\"\"", std::nullopt},
                                         {"\"  \"", std::nullopt}, {"null", std::nullopt}}) {
    auto r = leer_json<cuerpos::Respuestas>(con_cuerpo(kJson, "{\"mesas\":" + c.json + "}"));
    ASSERT_TRUE(r) << c.json << " " << r.error().cuerpo;
    EXPECT_EQ(r->mesas, c.esperado) << c.json;
  }
  // The form's plugins value decodes to "mesas, ,inventario,". It is split at the commas and the
  // blank pieces are dropped, which leaves two names. The value of generar decodes to a blank
  // followed by "Sí" and must still count as yes.
  auto f = leer_formulario<cuerpos::Solicitud>(
      con_cuerpo(kForm, "plugins=mesas%2C+%2Cinventario%2C&generar=%20S%C3%AD&nombre=Caf%C3%A9&mesas=no&extra=1"));
  ASSERT_TRUE(f) << f.error().cuerpo;
  EXPECT_EQ(f->plugins, (std::vector<std::string>{"mesas", "inventario"}));
  EXPECT_EQ(f->generar, true);
  EXPECT_EQ(f->respuestas.nombre, "Caf\xC3\xA9");
  EXPECT_EQ(f->respuestas.mesas, false);
  // A question missing from the form stays unanswered; it must not turn into false.
  EXPECT_FALSE(f->respuestas.reservas);

  auto j = leer_json<cuerpos::Solicitud>(
      con_cuerpo(kJson, R"({"plugins":["mesas",""],"usuario":"u","giro":"restaurante","rieles":1})"));
  ASSERT_TRUE(j);
  // A JSON list is taken as it stands, so the empty string survives here, unlike the blank pieces
  // of the comma-separated form value.
  EXPECT_EQ(j->plugins, (std::vector<std::string>{"mesas", ""}));
  EXPECT_EQ(j->usuario, "u");
  // giro and rieles sit at the top level of the body, beside usuario, yet land in the nested
  // respuestas. The record is flat on the wire and nested in memory.
  EXPECT_EQ(j->respuestas.giro, "restaurante");
  EXPECT_EQ(j->respuestas.rieles, true);
  // A null list means that no plugins were given, which differs from an empty list; a number in
  // its place is refused.
  EXPECT_FALSE(leer_json<cuerpos::Solicitud>(con_cuerpo(kJson, R"({"plugins":null})"))->plugins);
}

TEST(Cuerpos, FormulariosYConsultas) {
  // Canal=x differs from canal in case, so it is an unknown field and is ignored instead of being
  // a duplicate.
  auto caja = leer_formulario<cuerpos::CajaForm>(con_cuerpo(kForm, "canal=qr&libre=&monto=1%2C000.50&Canal=x"));
  ASSERT_TRUE(caja);
  // Present but empty is kept apart from absent: libre= gives an optional holding "", while
  // cliente_id, which was not sent, gives an empty optional.
  EXPECT_EQ(caja->libre, std::optional<std::string>(""));
  EXPECT_FALSE(caja->cliente_id);
  // The amount stays text at this stage. The reader decodes %2C to a comma and does not interpret
  // the number.
  EXPECT_EQ(caja->monto, "1,000.50");

  // The plus sign has to be sent as %2B, since a bare one would decode to a blank; the number
  // reader then accepts the sign and yields 12. A name without an equals sign, such as cantidad,
  // counts as present with an empty value.
  auto entrada = leer_formulario<cuerpos::EntradaForm>(con_cuerpo(kForm, "insumo_id=%2B12&cantidad"));
  ASSERT_TRUE(entrada);
  EXPECT_EQ(entrada->insumo_id, 12);
  EXPECT_EQ(entrada->cantidad, "");

  // "+" is a space, a malformed escape stays as written, invalid UTF-8 is replaced.
  auto e = leer_formulario<cuerpos::Entrar>(
      con_cuerpo(kForm, "usuario=+Ana+Mar%C3%ADa&clave=100%25%zz%4&siguiente=%2Fo%2Fx%FF&&"));
  ASSERT_TRUE(e);
  // The literal is split before the final a because a hex escape takes in as many hex digits as
  // follow it; written together, \xADa would be read as one oversized escape.
  EXPECT_EQ(e->usuario, " Ana Mar\xC3\xAD" "a");
  // Decoded piece by piece: 100%25 becomes 100%, then %zz and the cut-off %4 are copied unchanged,
  // giving 100%%zz%4.
  EXPECT_EQ(e->clave, "100%%zz%4");
  // %2F becomes a slash, and the lone byte FF, which cannot occur in UTF-8, becomes the
  // replacement character EF BF BD. The two trailing ampersands add nothing.
  EXPECT_EQ(e->siguiente, "/o/x\xEF\xBF\xBD");

  // desconocida appears twice without harm, because the duplicate check concerns the names the
  // record knows.
  auto q = leer_consulta<cuerpos::AgendaQ>(con_consulta("dia=2024-01-02&desconocida=1&desconocida=2"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->dia, "2024-01-02");
  EXPECT_EQ(q->vista, "");

  // campos_formulario maps a field name to its position in the record, counted from 0. The name
  // must match exactly: a different case or a leading blank yields a result that tests false.
  EXPECT_EQ(cuerpos::campos_formulario<cuerpos::CajaForm>("expira_min"), 6u);
  EXPECT_EQ(cuerpos::campos_formulario<cuerpos::CajaForm>("canal"), 0u);
  EXPECT_FALSE(cuerpos::campos_formulario<cuerpos::CajaForm>("Canal"));
  EXPECT_FALSE(cuerpos::campos_formulario<cuerpos::CajaForm>(" canal"));
}

TEST(Cuerpos, AbrirMultipart) {
  // The closing boundary alone, with no parts before it, is enough for the reader to open. Without
  // a boundary parameter there is no way to find the parts, so the request is refused before any
  // are read.
  EXPECT_TRUE(cuerpos::abrir_multipart(con_cuerpo("multipart/form-data; boundary=b", "--b--")));
  auto sin = cuerpos::abrir_multipart(con_cuerpo("multipart/form-data", "--b--"));
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error().estado, 400u);
  EXPECT_EQ(sin.error().cuerpo, "Invalid `boundary` for `multipart/form-data` request");
  auto grande = cuerpos::abrir_multipart(con_cuerpo("multipart/form-data; boundary=b", "", true));
  ASSERT_FALSE(grande);
  EXPECT_EQ(grande.error().estado, 413u);
  EXPECT_EQ(grande.error().cuerpo, k413);
}

// Random bytes and mutations of good bodies never crash a reader; each answer
// is a record or one of the refusals.
TEST(Cuerpos, EntradasAlAzarNoRompenNada) {
  // A fixed seed makes every run produce the same inputs, so a failure can be reproduced.
  std::uint32_t semilla = 12345;
  // A linear congruential generator that relies on unsigned arithmetic wrapping at 2^32. The shift
  // discards the low bits, which repeat quickly in such a generator: the lowest one merely
  // alternates, and bases.size() is 4, so the choice of base would otherwise depend on the two
  // lowest.
  auto azar = [&] {
    semilla = semilla * 1664525u + 1013904223u;
    return semilla >> 8;
  };
  // Three JSON bodies, one of them spread over several lines, and one form body. Every base goes
  // to every reader below, so form readers also meet JSON and the other way round.
  const std::vector<std::string> bases = {
      R"({"canal":"qr","monto_c":100,"cliente_id":null,"ids":[1,2],"plugins":["a"],"mesas":"sí"})",
      R"(["qr",1,"c","t",null,"o",2])",
      "{\n  \"ids\": [1,\n 2],\n  \"canal\": \"q\\\"r\",\n  \"nuevo\": {\"a\": [true]}\n}\n",
      "canal=qr&monto=1&libre=&insumo_id=%2B5&plugins=a%2Cb&generar=on",
  };
  // Leans towards characters that mean something to the readers: JSON punctuation, digits, the
  // letters of true, false and null, and the form separators. Bytes are picked singly, so C3 or AD
  // can land alone and break the UTF-8, and FF breaks it wherever it falls.
  const std::string alfabeto = "{}[]\",:0123456789.-+eEtrufalsn \\u%&=\xc3\xad\xff";
  const std::regex posicion(" at line [1-9][0-9]* column [0-9]+$");
  for (int i = 0; i < 4000; ++i) {
    std::string s = bases[azar() % bases.size()];
    int cambios = 1 + static_cast<int>(azar() % 6);
    // Erasures can empty the string, and the loop must stop then, since the next statement takes a
    // remainder by its size.
    for (int k = 0; k < cambios && !s.empty(); ++k) {
      std::size_t p = azar() % s.size();
      switch (azar() % 3) {
        case 0: s[p] = alfabeto[azar() % alfabeto.size()]; break;
        // Removes one to four bytes; erase cuts the count short at the end of the string, so p
        // plus the count may run past it.
        case 1: s.erase(p, 1 + azar() % 4); break;
        default: s.insert(p, 1, alfabeto[azar() % alfabeto.size()]); break;
      }
    }
    for (const auto& leer : {por_json<cuerpos::CobroJson>(), por_json<cuerpos::Solicitud>(), por_json<cuerpos::Masivo>(),
                             por_json<cuerpos::NuevaSolicitud>()}) {
      auto [estado, cuerpo] = leer(con_cuerpo(kJson, s));
      // 415 and 413 are left out because the content type is right and the body is not marked as
      // exceeded.
      EXPECT_TRUE(estado == 200 || estado == 400 || estado == 422) << s;
      // Every refusal of JSON text says where the fault lies.
      if (estado != 200) {
        EXPECT_TRUE(std::regex_search(cuerpo, posicion)) << s << "\n" << cuerpo;
      }
    }
    for (const auto& leer : {por_formulario<cuerpos::CajaForm>(), por_formulario<cuerpos::Solicitud>(),
                             por_formulario<cuerpos::EntradaForm>()}) {
      auto [estado, cuerpo] = leer(con_cuerpo(kForm, s));
      // There is no 400 here: any bytes can be split into names and values, so what remains is a
      // record that fits or one that does not.
      EXPECT_TRUE(estado == 200 || estado == 422) << s;
    }
    // The same bytes go through as a query, where a record that does not fit is answered with 400
    // instead of 422.
    auto [estado, cuerpo] = por_consulta<cuerpos::ConsultaCargos>()(con_consulta(s));
    EXPECT_TRUE(estado == 200 || estado == 400) << s;
  }
}

}  // namespace
