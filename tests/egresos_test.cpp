// Outgoing payments: the CLABE check, the bank layout's folding and quoting,
// and the module's routes driven over HTTP against the real program.
#include "modulos/egresos/egresos.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "config.hpp"
#include "tests/cliente_prueba.hpp"
#include "tests/cobros_prueba.hpp"

namespace {

namespace eg = modulos::egresos;

// ---- pure parts ----

TEST(ClabeValida, ChecksLengthDigitsAndCheckDigit) {
  // The check digit weights the first 17 digits 3, 7, 1 in turn and adds the last digit of each
  // product. For 002010077777777771 that sum is 69, its last digit is 9 and 10 - 9 gives the final
  // 1. The same number ending in 0 or 2 therefore fails, while a sum ending in 0 needs a 0.
  struct Caso {
    std::string clabe;
    bool valida;
  } casos[] = {
      {"002010077777777771", true},
      {"032180000118359719", true},
      {"012180026050783858", true},
      {"000000000000000000", true},             // S = 0: check digit 0, never 10
      {"999180000118359713", true},             // an unknown bank code does not matter
      {"002010077777777770", false},
      {"002010077777777772", false},
      {"002 010 07777777777 1", false},          // separators are the caller's job
      {"", false},
      {"00201007777777777", false},
      {"0020100777777777710", false},
      {"00201007777777777\xEF\xBC\x91", false},  // a full-width digit
      {"00201007777777777a", false},
  };
  // The input is streamed into the failure text because the loop would otherwise not tell which
  // row failed.
  for (const auto& c : casos) EXPECT_EQ(eg::clabe_valida(c.clabe), c.valida) << c.clabe;
  // This is the step a caller runs before clabe_valida: it drops spaces, hyphens, dots and
  // letters, and here the 18 digits left are the valid number from the table. It does not judge
  // length or check digit.
  EXPECT_EQ(eg::solo_digitos(" 002-010.0777 7777777 1x"), "002010077777777771");
}

// The bank text is plain ASCII of at most 40 characters. Accented letters lose their accent, the
// long dash becomes a hyphen, runs of white space shrink to one space, and characters with no
// counterpart, or bytes that are not UTF-8, vanish.
TEST(TextoAscii, FoldsCollapsesAndCuts) {
  // The long name shows that trimming follows the cut. "Ana Sofia Fernandez de la Garza y Monte"
  // has 39 characters, so the 40th is the space before "Ruiz", and it must not remain at the end.
  // One literal is split after \x87 because a hex escape would otherwise take in the digit 1 that
  // follows.
  struct Caso {
    std::string entrada, salida;
  } casos[] = {
      {"Señalización y ámbar", "Senalizacion y ambar"},
      {"Nómina 1.ª quincena \xE2\x80\x93 marzo", "Nomina 1.a quincena - marzo"},
      {"Año  &  \xC3\x87" "1", "Ano & 1"},
      {"  Línea\tcon\r\nsaltos  ", "Linea con saltos"},
      {"«Pingüino» ¡sí! ø°", "Pinguino si! o"},
      {"日本語のテキスト", ""},
      {"🙂🙂", ""},
      {"", ""},
      {std::string(60, 'x'), std::string(40, 'x')},
      {"Ana  Sofía Fernández de la Garza y Monte Ruiz", "Ana Sofia Fernandez de la Garza y Monte"},
      {"bad \xFF byte", "bad byte"},
  };
  for (const auto& c : casos) EXPECT_EQ(eg::texto_ascii(c.entrada), c.salida) << c.entrada;
}

TEST(CampoCsv, QuotesOnlyWhatNeedsIt) {
  // A comma alone forces the outer quotes. Quotes inside the text force them too and are doubled,
  // so the 17 characters of the second input become 21: two for the doubling and two around the
  // field. An empty field stays empty and does not become a pair of quotes.
  EXPECT_EQ(eg::campo_csv("Limpieza, jardin"), "\"Limpieza, jardin\"");
  EXPECT_EQ(eg::campo_csv("Estudio \"urgente\""), "\"Estudio \"\"urgente\"\"\"");
  EXPECT_EQ(eg::campo_csv("=SUMA(A1)"), "=SUMA(A1)");
  EXPECT_EQ(eg::campo_csv(""), "");
}

// The result is a full date, which payroll uses as the payment day of the second fortnight. 2024
// is a leap year and 2025 is not, hence 29 and 28 days in February.
TEST(UltimoDia, KnowsLeapYears) {
  EXPECT_EQ(eg::ultimo_dia("2024-02"), "2024-02-29");
  EXPECT_EQ(eg::ultimo_dia("2025-02"), "2025-02-28");
  EXPECT_EQ(eg::ultimo_dia("2025-12"), "2025-12-31");
  EXPECT_EQ(eg::ultimo_dia("2025-04"), "2025-04-30");
  // A month outside 01 to 12 yields no value, so a caller has to test the result before using it
  // as a date.
  EXPECT_FALSE(eg::ultimo_dia("2025-13"));
}

// The label depends on the business kind as well as on the payment type. The bank is found from
// the first three digits alone, so "638" is enough, while an unknown prefix or a text shorter than
// three digits falls back to the generic "Banco".
TEST(NombreTipoYBanco, FollowTheKindAndThePrefix) {
  EXPECT_EQ(eg::nombre_tipo("escuela", "nomina"), "Nómina docente");
  EXPECT_EQ(eg::nombre_tipo("hospital", "servicio_externo"), "Servicios externos subrogados");
  EXPECT_EQ(eg::nombre_tipo("gimnasio", "otro"), "Otros");
  EXPECT_EQ(eg::nombre_banco("002010077777777771"), "Banamex");
  EXPECT_EQ(eg::nombre_banco("638"), "Nu México");
  EXPECT_EQ(eg::nombre_banco("999180000118359713"), "Banco");
  EXPECT_EQ(eg::nombre_banco("00"), "Banco");
}

// ---- routes ----

using pruebas_cobros::Credencial;
using pruebas_cobros::credencial;

// Drives the outgoing payment routes as an administrator and then reads the database to see what
// they stored. Each test makes its own business, and the queries filter by org_id or by payment
// id, so rows left by other tests do not disturb the counts. The row helpers write straight to the
// tables and skip the form checks, which lets a test set up states that the routes would refuse,
// such as a CLABE with a wrong check digit.
class EgresosTest : public pruebas_cobros::ConBanco {
 protected:
  // The default kind must be one whose module list includes outgoing payments. With "gimnasio" the
  // same routes answer 404, as ModuleOffAnswersNotFound relies on.
  std::string org(const std::string& giro = "hospital") { return nueva_org("eg-", "Negocio ", giro); }

  // The salary is monthly and in cents. An activo of 0 or a salary of 0 makes a person whom the
  // payroll run passes over.
  std::int64_t persona(const std::string& org, const std::string& nombre, std::int64_t salario_c,
                       const std::string& clabe = "", int activo = 1) {
    return b().insertar("INSERT INTO personal (org_id, nombre, salario_c, clabe, activo) VALUES (?, ?, ?, ?, ?)", org,
                        nombre, salario_c, clabe, activo);
  }

  // Pass 0 as id to let SQLite number the row, or a real id when the test depends on it, as the
  // bank reference does. The row is not linked to a person because personal_id is not among the
  // inserted columns.
  std::int64_t egreso(const std::string& org, std::int64_t id, const std::string& tipo, const std::string& beneficiario,
                      const std::string& concepto, std::int64_t monto_c, const std::string& fecha,
                      const std::string& clabe = "", const std::string& estado = "programado") {
    // One connection is held for the whole method because SQLite keeps the last inserted row id
    // per connection. Asking another connection at the end would not give the id of this row.
    auto base = b().base();
    SQLite::Statement q(base,
                        "INSERT INTO egresos (id, org_id, tipo, beneficiario, concepto, monto_c, fecha, clabe, estado) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // A parameter left unbound counts as NULL, and NULL in an integer primary key makes SQLite
    // choose the next id.
    if (id) q.bind(1, id);
    q.bind(2, org);
    q.bind(3, tipo);
    q.bind(4, beneficiario);
    q.bind(5, concepto);
    q.bind(6, monto_c);
    q.bind(7, fecha);
    q.bind(8, clabe);
    q.bind(9, estado);
    q.exec();
    return base.getLastInsertRowid();
  }

  prueba::RespuestaHttp post(const std::string& ruta, const prueba::Pares& campos) {
    return b().post_formulario(admin_, ruta, campos);
  }
  // Counts just the log lines of type 'egreso', so entries that other parts of the program may
  // write for the business do not matter.
  std::int64_t lineas_bitacora(const std::string& org) {
    return b().entero("SELECT COUNT(*) FROM bitacora WHERE org_id = ? AND tipo = 'egreso'", org);
  }

  Credencial admin_ = credencial(auth::Rol::Admin);

};

// Ana earns 1000001 cents, and half of that is 500000.5, which is stored as 500000: the odd cent
// is dropped, not rounded up. The other two people must be left out, one for having no salary and
// one for being inactive, so n is 1.
TEST_F(EgresosTest, PayrollOfSecondFortnightIsHalfSalaryOnLastDayAndNeverDuplicated) {
  auto id = org();
  persona(id, "Ana", 1000001, "002010077777777771");
  persona(id, "Sin salario", 0);
  persona(id, "Baja", 900000, "", 0);
  // The spaces around the month are deliberate: the field is trimmed before its format is checked,
  // and the redirect carries the trimmed form.
  auto r = post("/o/" + id + "/egresos/nomina", {{"mes", " 2024-02 "}, {"quincena", "2"}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/egresos?mes=2024-02&hecho=nomina&n=1");

  auto base = b().base();
  // The query needs no ORDER BY because a single row is expected. The second executeStep further
  // down proves that there is no other.
  SQLite::Statement q(base, "SELECT tipo, beneficiario, clabe, concepto, monto_c, fecha, estado FROM egresos WHERE org_id = ?");
  q.bind(1, id);
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "nomina");
  EXPECT_EQ(q.getColumn(1).getString(), "Ana");
  EXPECT_EQ(q.getColumn(2).getString(), "002010077777777771");
  EXPECT_EQ(q.getColumn(3).getString(), "Nómina 2.ª quincena de febrero 2024");
  EXPECT_EQ(q.getColumn(4).getInt64(), 500000);
  EXPECT_EQ(q.getColumn(5).getString(), "2024-02-29");
  EXPECT_EQ(q.getColumn(6).getString(), "programado");
  EXPECT_FALSE(q.executeStep());
  EXPECT_EQ(b().texto("SELECT mensaje FROM bitacora WHERE org_id = ? AND tipo = 'egreso'", id),
            "💼 Nómina de la 2.ª quincena de febrero 2024 programada: 1 persona(s) · $5,000.00 (pago 29)");

  // Even once paid, the fortnight is not programmed again; a new person is.
  b().ejecutar("UPDATE egresos SET estado = 'pagado' WHERE org_id = '" + id + "'");
  // The existing payment blocks a new one whatever its state. A run that adds nobody still
  // redirects with n=0 but writes no log line, so the count stays at 1.
  r = post("/o/" + id + "/egresos/nomina", {{"mes", "2024-02"}, {"quincena", "2"}});
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/egresos?mes=2024-02&hecho=nomina&n=0");
  EXPECT_EQ(lineas_bitacora(id), 1);
  persona(id, "Beto", 200000);
  r = post("/o/" + id + "/egresos/nomina", {{"mes", "2024-02"}, {"quincena", "2"}});
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/egresos?mes=2024-02&hecho=nomina&n=1");
  // The two numbers in this message have different scopes. The person count covers the one payment
  // just added, for Beto, while the amount covers the whole fortnight: 5,000.00 for Ana plus
  // 1,000.00 for Beto.
  EXPECT_EQ(b().texto("SELECT mensaje FROM bitacora WHERE org_id = ? ORDER BY id DESC LIMIT 1", id),
            "💼 Nómina de la 2.ª quincena de febrero 2024 programada: 1 persona(s) · $6,000.00 (pago 29)");

  // The first fortnight is independent, and an unreadable number means 1.
  r = post("/o/" + id + "/egresos/nomina", {{"mes", "2024-02"}, {"quincena", "300"}});
  // Both people are added again because duplicates are judged per fortnight, and the payments of
  // the 29th do not count for the 15th.
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/egresos?mes=2024-02&hecho=nomina&n=2");
  EXPECT_EQ(b().entero("SELECT COUNT(*) FROM egresos WHERE org_id = ? AND fecha = '2024-02-15'", id), 2);
}

// Separates a number that can be read but is out of range, which is refused, from text that cannot
// be read as a small unsigned number, which falls back to fortnight 1.
TEST_F(EgresosTest, FortnightIsReadAsTheNumberItWrites) {
  auto id = org();
  persona(id, "Ana", 100000);
  // Each case in its own month, so that its payment is the only one there.
  struct Caso {
    // Leading zeros, a plus sign and outer spaces do not change the value, so " +02 " is 2 and
    // pays on the last day. "0003" and "000" read as 3 and 0 and are refused, while "-2" is
    // unreadable and so pays on the 15th.
    std::string quincena, mes, resultado;  // the payment date, or the refusal
  } casos[] = {
      {"0002", "2024-01", "2024-01-31"},
      {" +02 ", "2024-03", "2024-03-31"},
      {"0000000000000000000000001", "2024-04", "2024-04-15"},
      {"0256", "2024-05", "2024-05-15"},  // above 255: not such a number, so 1
      {"-2", "2024-06", "2024-06-15"},
      {"0003", "2024-07", "La quincena debe ser 1 o 2"},
      {"000", "2024-08", "La quincena debe ser 1 o 2"},
  };
  for (const auto& c : casos) {
    auto r = post("/o/" + id + "/egresos/nomina", {{"mes", c.mes}, {"quincena", c.quincena}});
    // Refusals are told from dates by their first word, so a new refusal row must also begin with
    // "La " or it will be compared as a date.
    if (c.resultado.starts_with("La ")) {
      EXPECT_EQ(r.estado, 400) << c.quincena;
      EXPECT_NE(r.cuerpo.find(c.resultado), std::string::npos) << c.quincena;
      continue;
    }
    EXPECT_EQ(r.estado, 303) << c.quincena;
    EXPECT_EQ(b().texto("SELECT fecha FROM egresos WHERE org_id = ? AND substr(fecha, 1, 7) = '" + c.mes + "'", id),
              c.resultado)
        << c.quincena;
  }
}

// The last row has both fields wrong, and its expected message fixes the order of the checks:
// month first, then fortnight.
TEST_F(EgresosTest, PayrollRefusalsWriteNothing) {
  auto id = org();
  persona(id, "Ana", 100000);
  struct Caso {
    std::string mes, quincena, mensaje;
  } casos[] = {
      {"2024-02", "3", "La quincena debe ser 1 o 2"},
      {"2024-02", "0", "La quincena debe ser 1 o 2"},
      {"2025-13", "1", "El mes debe tener el formato AAAA-MM"},
      {"2025-1", "3", "El mes debe tener el formato AAAA-MM"},  // the month is reported first
  };
  for (const auto& c : casos) {
    auto r = post("/o/" + id + "/egresos/nomina", {{"mes", c.mes}, {"quincena", c.quincena}});
    EXPECT_EQ(r.estado, 400) << c.mes << " " << c.quincena;
    EXPECT_NE(r.cuerpo.find(c.mensaje), std::string::npos) << c.mes << " " << c.quincena;
  }
  // Counted after all the refused requests. Ana could be paid, so a payment written before the
  // checks had ended would show up here.
  EXPECT_EQ(b().entero("SELECT COUNT(*) FROM egresos WHERE org_id = ?", id), 0);
  EXPECT_EQ(lineas_bitacora(id), 0);
}

TEST_F(EgresosTest, EntryStoresTrimmedDigitsAndRedirectsToItsMonth) {
  auto id = org("hospital");
  // Each field arrives in a loose form that the route has to normalise: outer spaces around type
  // and payee, spaces within the CLABE, and a currency sign and thousands comma in the amount, so
  // "$1,500.00" becomes 150000 cents.
  auto r = post("/o/" + id + "/egresos", {{"tipo", " nomina "},
                                          {"beneficiario", "  Laboratorio Central "},
                                          {"clabe", "002 010 07777777777 1"},
                                          {"concepto", "Estudios"},
                                          {"monto", "$1,500.00"},
                                          {"fecha", "2025-03-07"}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/egresos?mes=2025-03&hecho=nuevo");
  // The columns are joined into one text so that a single query checks the whole row. COALESCE is
  // needed because joining a NULL in SQLite makes the whole result NULL. The expected 'null' shows
  // that a payroll payment typed by hand is not tied to a person.
  EXPECT_EQ(b().texto("SELECT clabe || '|' || tipo || '|' || beneficiario || '|' || monto_c || '|' || estado || "
                      "'|' || COALESCE(personal_id, 'null') FROM egresos WHERE org_id = ?",
                      id),
            "002010077777777771|nomina|Laboratorio Central|150000|programado|null");
  EXPECT_EQ(b().texto("SELECT mensaje FROM bitacora WHERE org_id = ?", id),
            "🗓 Egreso programado: Laboratorio Central · $1,500.00 (Nómina)");

  // Letters only: no CLABE yet. Empty date: today.
  r = post("/o/" + id + "/egresos",
           {{"tipo", "proveedor"}, {"beneficiario", "X"}, {"clabe", "abc"}, {"concepto", "c"}, {"monto", "1"}});
  // "abc" holds no digits, so it ends up as an empty CLABE and is accepted, unlike a partial
  // number. The month in the redirect comes from the date that was filled in.
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/egresos?mes=" + config::hoy().substr(0, 7) + "&hecho=nuevo");
  EXPECT_EQ(b().texto("SELECT clabe || '|' || fecha FROM egresos WHERE org_id = ? AND beneficiario = 'X'", id),
            "|" + config::hoy());
}

TEST_F(EgresosTest, EntryRefusalsInOrder) {
  auto id = org();
  // Every value here is acceptable by itself, so a refusal below can be blamed on the one field
  // that was changed.
  const prueba::Pares bueno = {{"tipo", "proveedor"}, {"beneficiario", "Prov"}, {"clabe", ""},
                               {"concepto", "Compra"}, {"monto", "100"},     {"fecha", "2025-03-01"}};
  // Works on a copy, so no case leaks into the next. A field name that is not in the form changes
  // nothing, and the request would then succeed.
  auto con = [&](const std::string& clave, const std::string& valor) {
    auto p = bueno;
    for (auto& [n, v] : p)
      if (n == clave) v = valor;
    return p;
  };
  // In UTF-8 each é takes two bytes, so this text is 80 characters but 160 bytes. It is refused
  // with one more character and accepted alone, which shows that the limit counts characters.
  std::string ochenta;
  for (int i = 0; i < 80; ++i) ochenta += "é";
  // The type must match exactly, capitals included. The largest amount is exceeded by a single
  // cent, and dates must exist in the calendar and have two-digit months and days.
  struct Caso {
    std::string campo, valor, mensaje;
  } casos[] = {
      {"tipo", "Nomina", "Elige el tipo de egreso"},
      {"beneficiario", "  ", "Escribe el beneficiario (máximo 80 caracteres)"},
      {"beneficiario", ochenta + "x", "Escribe el beneficiario (máximo 80 caracteres)"},
      {"concepto", std::string(121, 'c'), "Escribe el concepto (máximo 120 caracteres)"},
      {"monto", "0", "Escribe un monto válido"},
      {"monto", "-5", "Escribe un monto válido"},
      {"monto", "100000000.01", "Escribe un monto válido"},
      {"monto", "diez", "Escribe un monto válido"},
      {"clabe", "00201007777777777", "La CLABE no es válida"},
      {"clabe", "002010077777777770", "La CLABE no es válida"},
      {"fecha", "2025-02-30", "La fecha no es válida"},
      {"fecha", "2025-2-5", "La fecha no es válida"},
  };
  for (const auto& c : casos) {
    auto r = post("/o/" + id + "/egresos", con(c.campo, c.valor));
    EXPECT_EQ(r.estado, 400) << c.campo << "=" << c.valor;
    EXPECT_NE(r.cuerpo.find(c.mensaje), std::string::npos) << c.campo << "=" << c.valor;
  }
  EXPECT_EQ(b().entero("SELECT COUNT(*) FROM egresos WHERE org_id = ?", id), 0);

  // The limits themselves are accepted.
  EXPECT_EQ(post("/o/" + id + "/egresos", con("beneficiario", ochenta)).estado, 303);
  // This is 10,000,000,000 cents, more than 32 bits can hold, so amounts have to stay in 64-bit
  // integers all the way to the table.
  EXPECT_EQ(post("/o/" + id + "/egresos", con("monto", "100,000,000.00")).estado, 303);
}

TEST_F(EgresosTest, MarkingPaidStoresTheKeyOnceAndOnlyInItsBusiness) {
  auto id = org();
  auto otro = org();
  auto e = egreso(id, 0, "proveedor", "Prov Uno", "Compra", 123456, "2025-01-20");
  auto ajeno = egreso(otro, 0, "proveedor", "Ajeno", "Compra", 100, "2025-01-20");
  const auto ruta = "/o/" + id + "/egresos/" + std::to_string(e) + "/pagado";

  // The refused keys have an inner space, a hyphen, 31 characters, nothing at all, and a letter
  // outside ASCII. None of them may mark the payment, or the valid request that follows would
  // fail.
  for (const std::string& mala : std::vector<std::string>{"MBAN 0100", "MBAN-01", std::string(31, 'A'), "", "ÑANDU1"}) {
    auto r = post(ruta, {{"referencia", mala}});
    EXPECT_EQ(r.estado, 400) << mala;
    EXPECT_NE(r.cuerpo.find("Escribe la clave de rastreo SPEI (letras y números, máximo 30)"), std::string::npos);
  }
  // Outer spaces are removed and letters become capitals before the key is stored, so the stored
  // key differs from what was typed. The redirect goes to the month of the payment date, not to
  // the current month.
  auto r = post(ruta, {{"referencia", "  mban01002612100001 "}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/egresos?mes=2025-01&hecho=pagado");
  EXPECT_EQ(b().texto("SELECT estado || '|' || referencia FROM egresos WHERE id = ?", std::to_string(e)),
            "pagado|MBAN01002612100001");
  EXPECT_EQ(b().texto("SELECT mensaje FROM bitacora WHERE org_id = ?", id),
            "🏦 Pago SPEI registrado: Prov Uno · $1,234.56 · rastreo MBAN01002612100001");

  // A second mark is refused even with a well-formed key. The first key has to survive, and the
  // log must not gain a line.
  r = post(ruta, {{"referencia", "OTRA123"}});
  EXPECT_EQ(r.estado, 400);
  EXPECT_NE(r.cuerpo.find("Este egreso ya estaba marcado como pagado"), std::string::npos);
  EXPECT_EQ(b().texto("SELECT referencia FROM egresos WHERE id = ?", std::to_string(e)), "MBAN01002612100001");
  EXPECT_EQ(lineas_bitacora(id), 1);

  // A payment of another business answers just like one that does not exist, since the lookup uses
  // the business in the path as well as the id. An id that is not a number is a malformed request
  // and gives 400 instead.
  EXPECT_EQ(post("/o/" + id + "/egresos/" + std::to_string(ajeno) + "/pagado", {{"referencia", "ABC"}}).estado, 404);
  EXPECT_EQ(post("/o/" + id + "/egresos/999999/pagado", {{"referencia", "ABC"}}).estado, 404);
  EXPECT_EQ(post("/o/" + id + "/egresos/uno/pagado", {{"referencia", "ABC"}}).estado, 400);
  EXPECT_EQ(b().texto("SELECT estado FROM egresos WHERE id = ?", std::to_string(ajeno)), "programado");
}

TEST_F(EgresosTest, ClabeOfPayrollReachesThePersonAndTheirEmptyPayments) {
  auto id = org();
  auto ana = persona(id, "Ana", 200000);
  post("/o/" + id + "/egresos/nomina", {{"mes", "2025-03"}, {"quincena", "1"}});
  post("/o/" + id + "/egresos/nomina", {{"mes", "2025-03"}, {"quincena", "2"}});
  post("/o/" + id + "/egresos/nomina", {{"mes", "2025-04"}, {"quincena", "1"}});
  // Finds a payment by its date, which works because each of the three runs creates one payment
  // for the single employee on a date of its own.
  const auto fila = [&](const std::string& fecha) {
    return b().entero("SELECT id FROM egresos WHERE org_id = '" + id + "' AND fecha = ?", fecha);
  };
  auto marzo15 = fila("2025-03-15"), marzo31 = fila("2025-03-31"), abril15 = fila("2025-04-15");
  // The three payments are put into different states before the route runs: one has a CLABE of its
  // own, one is paid, and the April one stays programmed and empty.
  b().ejecutar("UPDATE egresos SET clabe = '012180026050783858' WHERE id = " + std::to_string(marzo31));
  b().ejecutar("UPDATE egresos SET estado = 'pagado' WHERE id = " + std::to_string(marzo15));
  // A payroll payment without a linked person, to show that a shared type is not enough for the
  // CLABE to spread to it.
  auto sola = egreso(id, 0, "nomina", "Extra", "Bono", 100, "2025-04-20");

  // Refused before the payment is looked up, and a paid one never changes.
  EXPECT_EQ(post("/o/" + id + "/egresos/" + std::to_string(abril15) + "/clabe", {{"clabe", ""}}).estado, 400);
  EXPECT_EQ(post("/o/" + id + "/egresos/" + std::to_string(marzo15) + "/clabe", {{"clabe", "002010077777777771"}}).estado,
            404);

  auto r = post("/o/" + id + "/egresos/" + std::to_string(abril15) + "/clabe", {{"clabe", "032 180 00011835971 9"}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/o/" + id + "/egresos?mes=2025-04&hecho=clabe");
  // Saving on the April payment also updates the person. The checks after it show what must stay
  // as it was: the CLABE already set on 31 March, the paid payment, and the payment that belongs
  // to nobody.
  EXPECT_EQ(b().texto("SELECT clabe FROM personal WHERE id = ?", std::to_string(ana)), "032180000118359719");
  EXPECT_EQ(b().texto("SELECT clabe FROM egresos WHERE id = ?", std::to_string(abril15)), "032180000118359719");
  EXPECT_EQ(b().texto("SELECT clabe FROM egresos WHERE id = ?", std::to_string(marzo31)), "012180026050783858");
  EXPECT_EQ(b().texto("SELECT clabe FROM egresos WHERE id = ?", std::to_string(marzo15)), "");
  EXPECT_EQ(b().texto("SELECT clabe FROM egresos WHERE id = ?", std::to_string(sola)), "");
  EXPECT_EQ(lineas_bitacora(id), 3);  // the three payroll runs only

  // A later payroll run copies the person's new CLABE.
  post("/o/" + id + "/egresos/nomina", {{"mes", "2025-05"}, {"quincena", "1"}});
  EXPECT_EQ(b().texto("SELECT clabe FROM egresos WHERE org_id = ? AND fecha = '2025-05-15'", id), "032180000118359719");
}

TEST_F(EgresosTest, DispersionFileMatchesTheBankLayoutByteForByte) {
  auto id = org();
  // Inserted out of order on purpose. In the file the rows are grouped by type: payroll, external
  // services, transfers and then suppliers, so the dates do not rise from top to bottom.
  egreso(id, 42, "proveedor", "Jardines del Sur", "Limpieza, jardín", 150000, "2025-03-10", "002010077777777771");
  egreso(id, 12345678, "proveedor", "=SUMA(A1)", "Pago", 5, "2025-03-10");
  egreso(id, 20000007, "nomina", "Ana  Sofía Fernández de la Garza y Monte Ruiz", "Nómina 1.ª quincena de marzo 2025",
         100, "2025-03-15", "032180000118359719");
  egreso(id, 10000000, "servicio_externo", "Lab", "Estudio \"urgente\"", 1234567, "2025-03-01");
  // This row and the next must not appear in the file: one is already paid and the other falls in
  // April.
  egreso(id, 30000000, "transferencia", "Pagada", "Ya salió", 999, "2025-03-02", "", "pagado");
  egreso(id, 30000001, "proveedor", "Otro mes", "Abril", 999, "2025-04-01");
  egreso(id, 30000002, "transferencia", "日本", "🙂", 1000, "2025-03-31");

  auto r = b().get(admin_, "/o/" + id + "/egresos/layout.csv?mes=2025-03");
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(r.encabezado("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.encabezado("content-disposition"), "attachment; filename=\"dispersion-" + id + "-2025-03.csv\"");
  EXPECT_EQ(r.encabezado("cache-control"), "no-store");
  // The reference is the last seven digits of the payment id, padded with zeros: 42 gives 0000042,
  // 12345678 gives 2345678 and 10000000 gives 0000000. Amounts are pesos with two decimals, so 5
  // cents is 0.05. Text with nothing left after folding leaves its field empty, but the row stays.
  EXPECT_EQ(r.cuerpo,
            "beneficiario,clabe,monto,concepto,referencia\r\n"
            "Ana Sofia Fernandez de la Garza y Monte,032180000118359719,1.00,Nomina 1.a quincena de marzo 2025,0000007\r\n"
            "Lab,,12345.67,\"Estudio \"\"urgente\"\"\",0000000\r\n"
            ",,10.00,,0000002\r\n"
            "=SUMA(A1),,0.05,Pago,2345678\r\n"
            "Jardines del Sur,002010077777777771,1500.00,\"Limpieza, jardin\",0000042\r\n");

  // A month that is not AAAA-MM gives the current month; an empty month the header alone.
  const auto actual = config::hoy().substr(0, 7);
  // The file name reveals which month was used. The body is the header alone because this business
  // has payments just in March and April 2025.
  for (const std::string mes : {"2025-3", "", "marzo"}) {
    r = b().get(admin_, "/o/" + id + "/egresos/layout.csv?mes=" + mes);
    EXPECT_EQ(r.encabezado("content-disposition"), "attachment; filename=\"dispersion-" + id + "-" + actual + ".csv\"");
    EXPECT_EQ(r.cuerpo, "beneficiario,clabe,monto,concepto,referencia\r\n") << mes;
  }
  // A repeated parameter is refused; the route does not pick one of the two values.
  EXPECT_EQ(b().get(admin_, "/o/" + id + "/egresos/layout.csv?mes=1&mes=2").estado, 400);
  EXPECT_EQ(b().get(admin_, "/o/no-existe/egresos/layout.csv").estado, 404);
}

TEST_F(EgresosTest, ModuleOffAnswersNotFound) {
  auto id = org("gimnasio");  // its kind's list has no outgoing payments
  EXPECT_EQ(b().get(admin_, "/o/" + id + "/egresos").estado, 404);
  EXPECT_EQ(post("/o/" + id + "/egresos/nomina", {{"mes", "2025-03"}}).estado, 404);
}

TEST_F(EgresosTest, MonthPageShowsGroupsFiguresAndNotices) {
  auto id = org("hospital");
  // The paid 100000 cents here and the 50000 cents collected below set up a month in which about
  // twice as much goes out as comes in. This gives the bars of 50% and 100% and the red flow
  // figure.
  egreso(id, 0, "nomina", "Ana", "Quincena", 100000, "2025-03-15", "002010077777777771", "pagado");
  egreso(id, 0, "proveedor", "Prov <b>", "Compra", 3, "2025-03-10", "002010077777777770");
  // The id contains the business id so that it stays unique in a database shared with other tests.
  b().ejecutar("INSERT INTO cobros (id, org_id, canal, concepto, monto_c, monto_cobrado_c, estado, pagado_en) VALUES "
               "('c-" + id + "', '" + id + "', 'qr', 'x', 50000, 50000, 'pagado', '2025-03-05 10:00:00')");

  // The notice takes its number from the address: it says 3 people although the month has one
  // payroll row.
  auto r = b().get(admin_, "/o/" + id + "/egresos?mes=2025-03&hecho=nomina&n=3");
  ASSERT_EQ(r.estado, 200);
  const auto& h = r.cuerpo;
  for (const std::string esperado : {
           "⇄ Nómina y pagos", "Egresos · marzo 2025", "Nómina programada para 3 persona(s).",
           "Laboratorio, imagenología subrogada, ambulancias", "Proveedores", "Prov &lt;b&gt;",  // text, never markup
           "Falta CLABE", "✓ Pagado", "width: 50%", "width: 100%", "eg-flujo rojo",
           "1 pago(s) programado(s) por <b>$0.03</b> en marzo 2025",
       })
    EXPECT_NE(h.find(esperado), std::string::npos) << esperado;
  // An 18-digit CLABE with a wrong check digit is not counted as missing.
  EXPECT_EQ(h.find("sin CLABE válida"), std::string::npos);

  // The notice code is compared exactly, so a capital letter means no notice, and the page does
  // not fail.
  r = b().get(admin_, "/o/" + id + "/egresos?mes=2025-03&hecho=Nuevo");
  EXPECT_EQ(r.cuerpo.find("Egreso programado."), std::string::npos);
  // An impossible month falls back to the current one, which the month field then shows. The
  // business has no payments there, so the empty message appears.
  r = b().get(admin_, "/o/" + id + "/egresos?mes=2025-13");
  EXPECT_NE(r.cuerpo.find("No hay egresos en"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("value=\"" + config::hoy().substr(0, 7) + "\""), std::string::npos);
}

}  // namespace
