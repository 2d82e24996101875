// The agenda's pure helpers and its reads, called directly over a database
// in memory. The routes on the real server are in agenda_rutas_test.cpp.
#include "modulos/agenda/agenda.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "db.hpp"
#include "modulos/agenda/calendario.hpp"
#include "modulos/agenda/citas.hpp"
#include "modulos/agenda/operaciones.hpp"
#include "modulos/agenda/pagina.hpp"
#include "tests/fixturas_prueba.hpp"

namespace {

using modulos::agenda::Cita;
using modulos::agenda::Fecha;
using Json = nlohmann::ordered_json;

// Dereferences the parsed date without checking it, so callers must pass text that leer_fecha
// accepts. Cases with bad dates call leer_fecha directly instead.
Fecha fecha(const std::string& texto) { return *modulos::agenda::leer_fecha(texto); }

// Sets only the service, the client and the unpaid status. The charge fields stay absent, so a
// test that needs a charge state must add it afterwards.
Cita con(std::string servicio, std::string cliente) {
  Cita c;
  c.servicio = std::move(servicio);
  c.cliente = std::move(cliente);
  c.estado = "por_pagar";
  return c;
}

// std::string(n, c) repeats one byte, and "ñ" takes two in UTF-8, so whole strings are appended
// instead. An n of zero or less gives an empty string.
std::string repetir(const std::string& s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

TEST(AgendaConcepto, ServicioCortoYNombreCorto) {
  struct Caso {
    std::string servicio, cliente, concepto;
  };
  // The whole text has 40 characters to fill and the name part is served first. " · Marta Q."
  // takes 11, so the service gets 29: "Entrenamiento personal mes co" is exactly that long, with
  // "del" already dropped. In the last row " · Ana P." takes 9 and leaves 31, which is thirty ñ
  // and a space; that space is then removed.
  const std::vector<Caso> casos = {
      {"Consulta de medicina general", "Marta Quintero Vela", "Consulta medicina general · Marta Q."},
      {"Clase individual de matemáticas (60 min)", "Noemí Vela", "Clase individual matemáticas · Noemí V."},
      {"Entrenamiento personal del mes con evaluación completa", "Marta Quintero",
       "Entrenamiento personal mes co · Marta Q."},
      {"Consulta", "Dr. Teodoro Quintero", "Consulta · Dr. T."},
      // Words split at any Unicode white space; the initial is a whole character.
      {"Yoga", "\u00c1ngel\u00a0\u00d1u\u00f1ez", "Yoga · \u00c1ngel \u00d1."},
      // No room left for the service: the name alone, cut to 40 characters.
      {"Consulta", std::string(37, 'x'), std::string(37, 'x')},
      {"Consulta", std::string(45, 'y'), std::string(40, 'y')},
      // A blank client: the service text alone, cut with its trailing space kept.
      {"Consulta de medicina general", " \t ", "Consulta medicina general"},
      {"Análisis clínicos completos de laboratorio central", "",
       "Análisis clínicos completos laboratorio "},
      // The cut counts characters, not bytes, and drops the space it leaves.
      {repetir("ñ", 30) + " ñññ", "Ana Paz", repetir("ñ", 30) + " · Ana P."},
  };
  for (const auto& c : casos) {
    auto r = modulos::agenda::completar_cita(con(c.servicio, c.cliente));
    EXPECT_EQ(r.concepto, c.concepto) << c.servicio << " / " << c.cliente;
  }
}

// pendiente is derived by completar_cita from two fields together. A failed, paid or absent charge
// leaves it false, and so does a pending charge on an appointment that is already confirmed.
TEST(AgendaConcepto, PendienteSoloPorPagarConCobroPendiente) {
  struct Caso {
    std::string estado;
    std::optional<std::string> cobro_estado;
    bool pendiente;
  };
  for (const auto& c : std::vector<Caso>{{"por_pagar", "pendiente", true},
                                         {"por_pagar", "error", false},
                                         {"por_pagar", std::nullopt, false},
                                         {"confirmada", "pendiente", false},
                                         {"por_pagar", "pagado", false}}) {
    Cita cita = con("Consulta", "Ana");
    // Replaces the status that con() set, so each row controls both inputs. The nullopt row stands
    // for an appointment with no charge.
    cita.estado = c.estado;
    cita.cobro_estado = c.cobro_estado;
    EXPECT_EQ(modulos::agenda::completar_cita(cita).pendiente, c.pendiente) << c.estado;
  }
}

TEST(AgendaTexto, CapitalizarYVocabulario) {
  using modulos::agenda::capitalizar;
  // Upper-casing can lengthen the text, as "ß" becomes "SS", so the result can't be written over
  // the first character in place. An invalid UTF-8 byte passes through unchanged. The literal is
  // split after \xff because a hex escape would otherwise swallow the following "a" as another
  // digit.
  for (const auto& [texto, esperado] : std::vector<std::pair<std::string, std::string>>{
           {"cita", "Cita"}, {"clase", "Clase"}, {"", ""}, {"ßa", "SSa"}, {"éxito", "Éxito"}, {"1a", "1a"},
           {"\xff" "a", "\xff" "a"}}) {
    EXPECT_EQ(capitalizar(texto), esperado) << texto;
  }
  // A kind of business without words of its own, the empty one included, gets the default set
  // instead of an error.
  for (const std::string giro : {"hospital", "restaurante", "servicios", "spa", ""}) {
    const auto& v = modulos::agenda::vocabulario(giro);
    // Joining the four words lets one comparison cover the whole set and shows all of them when it
    // fails.
    EXPECT_EQ(std::string(v.cita) + "|" + std::string(v.citas) + "|" + std::string(v.sala) + "|" +
                  std::string(v.sala_ejemplo),
              "cita|citas|Consultorio / sala|Consultorio 3")
        << giro;
  }
  EXPECT_EQ(modulos::agenda::vocabulario("gimnasio").sala_ejemplo, "Estudio A");
  EXPECT_EQ(modulos::agenda::vocabulario("escuela").sala, "Salón");
}

TEST(AgendaFormas, IdDeListaYRegresoALaAgenda) {
  using modulos::agenda::id_de_lista;
  // Outer spaces and a sign are accepted. Since -3 passes too, a parsed id only means that the
  // text was a whole number, not that a row exists.
  for (const auto& [texto, valor] :
       std::vector<std::pair<std::string, std::int64_t>>{{"12", 12}, {" 12 ", 12}, {"+12", 12}, {"-3", -3}}) {
    auto r = id_de_lista(texto, "un paciente");
    ASSERT_TRUE(r) << texto;
    EXPECT_EQ(*r, valor);
  }
  // The entire text must be a number: trailing letters, a decimal point, a hex prefix or an inner
  // space refuse it. The row of twenty nines is above the largest 64-bit value,
  // 9223372036854775807, and must be refused, not wrapped or clamped.
  for (const std::string texto : {"", " ", "+", "1a", "1.0", "0x1", "99999999999999999999", "1 2"}) {
    auto r = id_de_lista(texto, "un paciente");
    ASSERT_FALSE(r) << texto;
    // The message is built around the second argument, so the caller supplies the noun with its
    // article.
    EXPECT_EQ(r.error().texto, "Elige un paciente de la lista");
  }

  struct Caso {
    std::string dia, vista, destino;
  };
  // Only the exact text "semana" adds the vista parameter; a capital letter or a trailing space
  // falls back to the day view. An empty day still leaves "dia=" in the address.
  for (const auto& c : std::vector<Caso>{{"2026-12-14", "semana", "/o/clinica-x/agenda?dia=2026-12-14&vista=semana"},
                                         {"2026-12-14", "dia", "/o/clinica-x/agenda?dia=2026-12-14"},
                                         {"2026-12-14", "Semana", "/o/clinica-x/agenda?dia=2026-12-14"},
                                         {"2026-12-14", "semana ", "/o/clinica-x/agenda?dia=2026-12-14"},
                                         {"", "", "/o/clinica-x/agenda?dia="}}) {
    auto r = modulos::agenda::volver_a_agenda("clinica-x", c.dia, c.vista);
    // 303 makes the browser fetch the target with GET, so reloading the agenda does not send the
    // form again.
    EXPECT_EQ(r.estado, 303u);
    EXPECT_EQ(r.cuerpo, "");
    // Stays empty when no such header is found, which makes the comparison below fail instead of
    // passing unnoticed.
    std::string ubicacion;
    for (const auto& [n, v] : r.encabezados)
      if (n == "Location" || n == "location") ubicacion = v;
    EXPECT_EQ(ubicacion, c.destino) << c.vista;
  }
}

// Which charge an appointment shows, over a small fixture in memory.
class AgendaLectura : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object and runs this before each test that uses it. The handle
  // b lasts only until the end of SetUp, so it is gone when a test body hands the database to
  // cargar_citas.
  void SetUp() override {
    estado = fixturas::estado_app();
    auto b = estado.db->tomar();
    // Off for the staff id 99 that names no row, as after a removal.
    b->exec("PRAGMA foreign_keys = OFF");
    // For appointment 2 the right charge is C-RECIENTE of 09:10. Three later ones are decoys, each
    // wrong in one way: C-FALLO is in error, C-AJENO belongs to the other business and C-CAJA has
    // another origin. Dropping any one of those filters would pick a decoy, so keep their times
    // later when adding rows.
    b->exec(
        "INSERT INTO orgs (id, nombre, giro) VALUES ('a', 'Clínica A', 'hospital'), ('b', 'Clínica B', 'hospital');"
        "INSERT INTO clientes (id, org_id, nombre) VALUES (1, 'a', 'Marta Quintero Vela');"
        "INSERT INTO servicios (id, org_id, nombre, precio_c, duracion_min) VALUES (1, 'a', 'Consulta', 50000, 30);"
        "INSERT INTO personal (id, org_id, nombre) VALUES (1, 'a', 'Dra. Ruiz');"
        "INSERT INTO citas (id, org_id, cliente_id, personal_id, servicio_id, inicio, fin, monto_c, cobro_id) VALUES"
        " (1, 'a', 1, 1, 1, '2026-12-14T10:00', '2026-12-14T10:30', 50000, 'C-ERROR'),"
        " (2, 'a', 1, NULL, 1, '2026-12-14T11:00', '2026-12-14T11:30', 50000, NULL),"
        " (3, 'a', 1, 99, 1, '2026-12-14T12:00', '2026-12-14T12:30', 50000, NULL),"
        " (4, 'a', 1, 1, 1, '2026-12-14T13:00', '2026-12-14T13:30', 50000, NULL);"
        "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, estado, origen_tipo, origen_id,"
        " creado) VALUES"
        " ('C-ERROR', 'a', 'qr', 50000, 1, 'x', 'error', 'cita', 1, '2026-12-14 09:00:00'),"
        " ('C-NUEVO1', 'a', 'pn', 50000, 1, 'x', 'pendiente', 'cita', 1, '2026-12-14 09:05:00'),"
        " ('C-VIEJO', 'a', 'qr', 50000, 1, 'x', 'pendiente', 'cita', 2, '2026-12-14 09:00:00'),"
        " ('C-RECIENTE', 'a', 'link', 50000, 1, 'x', 'pendiente', 'cita', 2, '2026-12-14 09:10:00'),"
        " ('C-FALLO', 'a', 'qr', 50000, 1, 'x', 'error', 'cita', 2, '2026-12-14 09:20:00'),"
        " ('C-AJENO', 'b', 'qr', 50000, 1, 'x', 'pendiente', 'cita', 2, '2026-12-14 09:30:00'),"
        " ('C-CAJA', 'a', 'qr', 50000, 1, 'x', 'pendiente', 'caja', 2, '2026-12-14 09:40:00');");
    // SQLite does not check rows already stored when enforcement comes back on, so appointment 3
    // keeps its staff id 99. The setting belongs to the connection, hence the same handle for both
    // changes.
    b->exec("PRAGMA foreign_keys = ON");
  }
  EstadoApp estado;
};

TEST_F(AgendaLectura, CobroGuardadoONuevoSinError) {
  // The stored charge wins even in error, over a newer pending one.
  auto uno = modulos::agenda::cargar_citas(*estado.db, "a", 1);
  // ASSERT ends the test here on failure, so the result is not dereferenced below when it holds an
  // error.
  ASSERT_TRUE(uno);
  EXPECT_EQ(uno->cobro_id, "C-ERROR");
  EXPECT_EQ(uno->cobro_estado, "error");
  // C-NUEVO1 is pending for this same appointment. A true value here would mean that the state had
  // been taken from a different charge than the id.
  EXPECT_FALSE(uno->pendiente);
  EXPECT_EQ(uno->personal, "Dra. Ruiz");
  // The read also fills the derived fields, in the same form that completar_cita gives.
  EXPECT_EQ(uno->concepto, "Consulta · Marta Q.");

  // Without one stored: the newest of this business and origin, not in error.
  auto dos = modulos::agenda::cargar_citas(*estado.db, "a", 2);
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->cobro_id, "C-RECIENTE");
  // The channel must come from the same row as the id: the older pending charge, C-VIEJO, has
  // "qr".
  EXPECT_EQ(dos->cobro_canal, "link");
  EXPECT_TRUE(dos->pendiente);
  EXPECT_EQ(dos->personal_id, std::nullopt);

  // A staff id naming no row leaves the name absent; no charge at all leaves all three absent.
  auto tres = modulos::agenda::cargar_citas(*estado.db, "a", 3);
  ASSERT_TRUE(tres);
  // The stored id is returned even though the name lookup finds nothing. A missing staff row must
  // not make the appointment itself disappear.
  EXPECT_EQ(tres->personal_id, 99);
  EXPECT_EQ(tres->personal, std::nullopt);
  auto cuatro = modulos::agenda::cargar_citas(*estado.db, "a", 4);
  ASSERT_TRUE(cuatro);
  EXPECT_EQ(cuatro->cobro_id, std::nullopt);
  EXPECT_EQ(cuatro->cobro_estado, std::nullopt);
  EXPECT_FALSE(cuatro->pendiente);

  // Another business's id is as missing as an id that does not exist.
  for (auto [org, id] : std::vector<std::pair<std::string, std::int64_t>>{{"b", 1}, {"a", 77}}) {
    auto r = modulos::agenda::cargar_citas(*estado.db, org, id);
    ASSERT_FALSE(r);
    // Both cases give the same error type, so a caller can't learn from it that the id exists in
    // another business.
    EXPECT_EQ(r.error().tipo, web::ErrorWeb::NoEncontrado) << org << id;
  }
}

// ---- calendar helpers ----

TEST(AgendaCalendario, NombresDeDiasYSemanas) {
  using namespace modulos::agenda;
  // Day names carry no year and no leading zero: "2026-09-02" gives "2", not "02".
  for (const auto& [dia, nombre] : std::vector<std::pair<std::string, std::string>>{
           {"2026-12-14", "Lunes 14 de diciembre"},
           {"2026-09-02", "Miércoles 2 de septiembre"},
           {"2027-01-01", "Viernes 1 de enero"},
           {"2026-12-19", "Sábado 19 de diciembre"}}) {
    EXPECT_EQ(nombre_dia(fecha(dia)), nombre) << dia;
  }
  // The argument is the Monday and the end is six days later. The month is written once if both
  // ends share it, and the year is that of the end: 28 December 2026 plus six days is 3 January,
  // hence 2027.
  for (const auto& [inicio, nombre] : std::vector<std::pair<std::string, std::string>>{
           {"2026-12-14", "14 \u2013 20 de diciembre de 2026"},
           {"2026-12-28", "28 de diciembre \u2013 3 de enero de 2027"},
           {"2030-12-30", "30 de diciembre \u2013 5 de enero de 2031"},
           {"2026-02-23", "23 de febrero \u2013 1 de marzo de 2026"}}) {
    EXPECT_EQ(nombre_semana(fecha(inicio)), nombre) << inicio;
  }
  // Weeks start on Monday, so Sunday the 20th goes back six days to the 14th, while a Monday maps
  // to itself. Friday 1 January goes back four days, across the year's end.
  for (const auto& [dia, lunes] : std::vector<std::pair<std::string, std::string>>{
           {"2026-12-20", "2026-12-14"}, {"2026-12-14", "2026-12-14"}, {"2027-01-01", "2026-12-28"}}) {
    EXPECT_EQ(texto_fecha(lunes_de(fecha(dia))), lunes) << dia;
  }
  // One-digit months and days are read, and writing the date pads them, so a round trip gives the
  // standard form.
  EXPECT_EQ(texto_fecha(fecha("2026-1-5")), "2026-01-05");
  // 2026 is not a leap year, so 29 February is refused. Outer spaces are refused here as well; the
  // page accepts them only because elegir_vista deals with them before parsing.
  for (const std::string mala : {"2026-13-01", "2026-02-29", "2026-1-", " 2026-01-05", ""})
    EXPECT_FALSE(leer_fecha(mala)) << mala;
}

TEST(AgendaCalendario, MinutosInicialesYMarcas) {
  using namespace modulos::agenda;
  // Hour and minutes are read at fixed byte positions, and a part that can't be read counts as 0.
  // Signs are accepted: -5 * 60 + 3 is -297. In the last row "é" takes two bytes, which moves "30"
  // into the minutes' place and leaves the hour unreadable, so the result is 30.
  for (const auto& [ranura, valor] : std::vector<std::pair<std::string, int>>{{"2026-12-14T09:30", 570},
                                                                               {"2026-12-14", 0},
                                                                               {"2026-12-14T09", 540},
                                                                               {"2026-12-14T9:30", 0},
                                                                               {"2026-12-14T-5:+3", -297},
                                                                               {"2026-12-14T23:59", 1439},
                                                                               {"2026-12-14\u00e99:30", 30}}) {
    EXPECT_EQ(minutos(ranura), valor) << ranura;
  }
  // Titles such as "Dr." and "Lic." are skipped, and a name made only of them gives nothing. The
  // limit counts words, not letters: "ßeta óscar" gives three letters, because "ß" turns into
  // "SS".
  for (const auto& [nombre, letras] : std::vector<std::pair<std::string, std::string>>{
           {"Dr. Juan Pérez", "JP"}, {"ana maría lópez", "AM"}, {"Dra. Lic. Ana Ruiz", "AR"},
           {"Coach", "C"}, {"Lic.", ""}, {"  ", ""}, {"ßeta óscar", "SSÓ"}}) {
    EXPECT_EQ(iniciales(nombre, 2), letras) << nombre;
  }
  // The first argument is the hour and the second the grid's first hour. top is the distance in
  // minutes: (21 - 6) * 60 = 900.
  EXPECT_EQ(marca_hora(7, 7), (Json{{"top", 0}, {"etiqueta", "07:00"}}));
  EXPECT_EQ(marca_hora(21, 6), (Json{{"top", 900}, {"etiqueta", "21:00"}}));
}

TEST(AgendaCalendario, CarrilesDeCitasQueSeEncimam) {
  struct Caso {
    std::string nombre;
    std::vector<std::pair<std::string, std::string>> citas;  // HH:MM of inicio and fin
    std::vector<std::pair<int, int>> esperado;               // carril, carriles
  };
  // Each appointment takes the lowest free lane, and a lane is free again at the exact minute its
  // last one ends. In the first case the 10:00 one reuses lane 0. Appointments linked through
  // overlaps share one lane count, even where two of them never meet; the 11:00 one starts after
  // all have ended and begins a new group of one.
  const std::vector<Caso> casos = {
      {"encadenadas", {{"09:00", "10:00"}, {"09:30", "10:30"}, {"10:00", "11:00"}, {"11:00", "12:00"}},
       {{0, 2}, {1, 2}, {0, 2}, {0, 1}}},
      {"mismo inicio", {{"09:00", "10:00"}, {"09:00", "09:30"}}, {{0, 2}, {1, 2}}},
      {"se tocan", {{"09:00", "10:00"}, {"10:00", "11:00"}}, {{0, 1}, {0, 1}}},
      {"tres en una", {{"09:00", "12:00"}, {"09:15", "09:45"}, {"09:30", "10:00"}, {"10:00", "10:30"}},
       {{0, 3}, {1, 3}, {2, 3}, {1, 3}}},
      {"vacía", {}, {}},
  };
  for (const auto& c : casos) {
    std::vector<Cita> lista;
    for (const auto& [de, a] : c.citas) {
      Cita x;
      x.inicio = "2026-12-14T" + de;
      x.fin = "2026-12-14T" + a;
      lista.push_back(x);
    }
    // Lanes are written into the list itself. The checks below compare by position, so they also
    // rely on the order staying as given.
    modulos::agenda::asignar_carriles(lista);
    // A shorter list would make the indexing below run past the end, so a wrong size stops the
    // test here.
    ASSERT_EQ(lista.size(), c.esperado.size());
    for (std::size_t i = 0; i < lista.size(); ++i) {
      EXPECT_EQ(lista[i].carril, c.esperado[i].first) << c.nombre << " #" << i;
      EXPECT_EQ(lista[i].carriles, c.esperado[i].second) << c.nombre << " #" << i;
    }
  }
}

// ---- the page values ----

class AgendaPagina : public ::testing::Test {
 protected:
  AgendaPagina() {
    org.id = "clinica";
    org.nombre = "Clínica";
    org.giro = "hospital";
  }

  // By default an appointment is unpaid, costs 10000 and belongs to staff id 1, the first entry in
  // personal. Tests override only what they are about.
  static Cita cita(std::int64_t id, std::string inicio, std::string fin, std::string estado = "por_pagar",
                   std::optional<std::int64_t> personal = 1, std::int64_t monto = 10000) {
    Cita c;
    c.id = id;
    c.cliente = "Cliente " + std::to_string(id);
    c.servicio = "Consulta";
    c.inicio = std::move(inicio);
    c.fin = std::move(fin);
    c.estado = std::move(estado);
    c.personal_id = personal;
    c.monto_c = monto;
    return c;
  }

  // Follows the path of a page request: elegir_vista settles the day and view from the raw text,
  // then valores_agenda builds the JSON. The staff list and org are read at each call, so a test
  // can change them between calls.
  Json valores(std::vector<Cita> citas, const std::string& dia = "2026-12-14", const std::string& vista = "dia",
               const std::string& ahora = "2026-12-14 10:01:00", std::int64_t cobrado = 0) {
    modulos::agenda::DatosAgenda d;
    d.citas = std::move(citas);
    d.cobrado_c = cobrado;
    d.personal = personal;
    // Today is cut from the first ten characters of ahora, so the date and the clock can't
    // disagree.
    const Fecha hoy = fecha(ahora.substr(0, 10));
    auto v = modulos::agenda::elegir_vista(cuerpos::AgendaQ{dia, vista}, hoy);
    return modulos::agenda::valores_agenda(org, v, std::move(d), hoy, ahora);
  }

  static std::vector<std::string> titulos(const Json& v) {
    std::vector<std::string> r;
    for (const auto& c : v["columnas"]) r.push_back(c["titulo"]);
    return r;
  }

  filas::Org org;
  // The second entry has a role without its own column by default, and the last two have an empty
  // final text. The column tests depend on both.
  std::vector<modulos::agenda::Personal> personal = {{1, "Dra. Ana Ruiz", "Médica", "Pediatría"},
                                                     {2, "Luisa Paz", "Recepcionista", ""},
                                                     {3, "Dr. Juan Pérez", "Médico", ""}};
};

TEST_F(AgendaPagina, SinCitasLaRejillaVaDeSieteANueve) {
  auto v = valores({});
  EXPECT_EQ(v["titulo"], "Agenda de citas");
  // The default grid runs from 07:00 to 21:00: 14 * 60 = 840 minutes. Both ends are marked, so
  // there are 15 hour marks for 14 hours.
  EXPECT_EQ(v["minutos"], 840);
  EXPECT_EQ(v["horas"].size(), 15u);
  EXPECT_EQ(v["horas"].back()["etiqueta"], "21:00");
  // ordered_json compares objects in insertion order, so the order of these keys is checked too.
  // With nothing booked the percentage is 0, with no division by zero.
  EXPECT_EQ(v["k"], (Json{{"total", 0}, {"canceladas", 0}, {"confirmadas", 0}, {"por_pagar", 0}, {"por_pagar_c", 0},
                          {"agendado_c", 0}, {"cobrado_c", 0}, {"pct", 0}}));
  EXPECT_EQ(v["lista"], Json::array());
  EXPECT_EQ(v["num_citas"], 0);
  // The receptionist has no column on a day without appointments of hers.
  EXPECT_EQ(titulos(v), (std::vector<std::string>{"Dra. Ana Ruiz", "Dr. Juan Pérez"}));
  // The subtitle is the last text of the staff entry, or the role when that text is empty, as in
  // the next column.
  EXPECT_EQ(v["columnas"][0]["sub"], "Pediatría");
  EXPECT_EQ(v["columnas"][1]["sub"], "Médico");
  EXPECT_EQ(v["columnas"][0]["iniciales"], "AR");
  EXPECT_EQ(v["encabezado"], "Lunes 14 de diciembre");
  EXPECT_EQ(v["dia_ant"], "2026-12-13");
  EXPECT_EQ(v["dia_sig"], "2026-12-15");
  EXPECT_EQ(v["es_hoy"], true);
  // False although today is on the page: this value applies to the week view only.
  EXPECT_EQ(v["semana_tiene_hoy"], false);
  // 10:01 is rounded up to the next quarter of an hour.
  EXPECT_EQ(v["hora_sugerida"], "10:15");
  // Minutes from the grid's top: 10:01 is 601 and 07:00 is 420, which leaves 181.
  EXPECT_EQ(v["ahora_top"], 181);
  EXPECT_EQ(v["vocabulario"]["cita"], "cita");
}

TEST_F(AgendaPagina, LaRejillaCreceYCadaCitaTomaSuLugar) {
  auto v = valores({cita(1, "2026-12-14T06:30", "2026-12-14T07:15"), cita(2, "2026-12-14T09:00", "2026-12-14T09:10"),
                    cita(3, "2026-12-14T12:00", "2026-12-14T23:30"), cita(4, "2026-12-14T22:10", "2026-12-15T01:00")});
  // The earliest start, 06:30, is rounded down to a full hour, and that moves every top: the same
  // appointment then sits 30 below it.
  EXPECT_EQ(v["horas"].front()["etiqueta"], "06:00");
  EXPECT_EQ(v["horas"].back()["etiqueta"], "24:00");
  EXPECT_EQ(v["horas"].size(), 19u);
  EXPECT_EQ(v["minutos"], 18 * 60);
  const auto& c = v["columnas"][0]["citas"];
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0]["top"], 30);
  EXPECT_EQ(c[0]["alto"], 45);
  EXPECT_EQ(c[1]["alto"], 15);                    // 10 minutes drawn as the smallest block
  EXPECT_EQ(c[3]["top"], (22 - 6) * 60 + 10);     // by start: 06:30, 09:00, 12:00, 22:10
  EXPECT_EQ(c[3]["alto"], 24 * 60 - (22 * 60 + 10));  // ends the next day: down to the grid's bottom
  EXPECT_EQ(c[2]["carriles"], 2);                 // 12:00-23:30 beside 22:10-…
  // The 12:00 block still runs at 22:10 and holds lane 0, so this one goes beside it.
  EXPECT_EQ(c[3]["carril"], 1);

  // The last hour is the latest end rounded up, but not before 21:00. An end at 22:10 gives 23:00,
  // while one at 20:00 leaves the default.
  for (const auto& [fin, h1] : std::vector<std::pair<std::string, std::string>>{
           {"22:10", "23:00"}, {"23:30", "24:00"}, {"23:59", "24:00"}, {"20:00", "21:00"}}) {
    auto w = valores({cita(1, "2026-12-14T19:00", "2026-12-14T" + fin)});
    EXPECT_EQ(w["horas"].back()["etiqueta"], h1) << fin;
  }
}

TEST_F(AgendaPagina, TotalesYColumnasPorEstadoYPersona) {
  auto v = valores({cita(1, "2026-12-14T09:00", "2026-12-14T09:30", "por_pagar", 1, 10000),
                    cita(2, "2026-12-14T09:00", "2026-12-14T09:30", "confirmada", 2, 10000),
                    cita(3, "2026-12-14T10:00", "2026-12-14T10:30", "completada", 3, 10000),
                    cita(4, "2026-12-14T11:00", "2026-12-14T11:30", "cancelada", 1, 50000),
                    cita(5, "2026-12-14T12:00", "2026-12-14T12:30", "por_pagar", std::nullopt, 5000),
                    cita(6, "2026-12-14T13:00", "2026-12-14T13:30", "por_pagar", 99, 5000)},
                   "2026-12-14", "dia", "2026-12-14 06:59:00", 13333);
  // The cancelled 50000 counts in no sum. Unpaid are 10000 + 5000 + 5000 = 20000; the confirmed
  // and completed ones add 20000, so 40000 is booked. 13333 of 40000 is 33.3 percent, shown as 33.
  EXPECT_EQ(v["k"], (Json{{"total", 5}, {"canceladas", 1}, {"confirmadas", 2}, {"por_pagar", 3}, {"por_pagar_c", 20000},
                          {"agendado_c", 40000}, {"cobrado_c", 13333}, {"pct", 33}}));
  // The receptionist with an appointment gets her column; unknown and no staff go to "Sin asignar".
  EXPECT_EQ(titulos(v), (std::vector<std::string>{"Dra. Ana Ruiz", "Luisa Paz", "Dr. Juan Pérez", "Sin asignar"}));
  EXPECT_EQ(v["columnas"][0]["citas"].size(), 2u);  // the cancelled one is still drawn
  EXPECT_EQ(v["columnas"][3]["iniciales"], "·");
  EXPECT_EQ(v["columnas"][3]["personal_id"], nullptr);
  EXPECT_EQ(v["columnas"][3]["citas"].size(), 2u);
  EXPECT_EQ(v["hora_sugerida"], "09:00");  // before 07:00
  // 06:59 lies above the grid's top, so there is no now line. The value is null and not a negative
  // number.
  EXPECT_EQ(v["ahora_top"], nullptr);
  EXPECT_EQ(v["lista"].size(), 1u);
  EXPECT_EQ(v["lista"][0]["titulo"], "Lunes 14 de diciembre");
  // Lanes are worked out for the columns only; the copies in the list keep 0.
  EXPECT_EQ(v["lista"][0]["citas"][0]["carriles"], 0);

  // A paid charge of a cancelled appointment can pass what is booked: 100 at most.
  EXPECT_EQ(valores({cita(1, "2026-12-14T09:00", "2026-12-14T09:30")}, "2026-12-14", "dia", "2026-12-14 10:00:00",
                    99999)["k"]["pct"],
            100);
}

TEST_F(AgendaPagina, SemanaDiaElegidoYHoraSugerida) {
  // Sunday the 20th in the week view: the week from Monday the 14th; the steps keep the Sunday.
  auto v = valores({cita(1, "2026-12-15T09:00", "2026-12-15T09:30"), cita(2, "2026-12-17T09:00", "2026-12-17T09:30")},
                   " 2026-12-20 ", "semana", "2026-12-16 21:00:00");
  EXPECT_EQ(v["vista"], "semana");
  EXPECT_EQ(v["dia"], "2026-12-20");
  EXPECT_EQ(v["encabezado"], "14 \u2013 20 de diciembre de 2026");
  // In the week view a step is seven days from the chosen day: 20 - 7 = 13 and 20 + 7 = 27.
  EXPECT_EQ(v["dia_ant"], "2026-12-13");
  EXPECT_EQ(v["dia_sig"], "2026-12-27");
  EXPECT_EQ(titulos(v), (std::vector<std::string>{"Lun 14", "Mar 15", "Mié 16", "Jue 17", "Vie 18", "Sáb 19",
                                                  "Dom 20"}));
  EXPECT_EQ(v["columnas"][0]["sub"], "dic");
  EXPECT_EQ(v["columnas"][2]["hoy"], true);
  EXPECT_EQ(v["columnas"][1]["citas"].size(), 1u);
  EXPECT_EQ(v["semana_tiene_hoy"], true);
  // 21:00 is the grid's last minute and still gets a line: (21 - 7) * 60 = 840.
  EXPECT_EQ(v["ahora_top"], 840);
  // Only days with appointments enter the list, while the columns cover all seven days.
  EXPECT_EQ(v["lista"].size(), 2u);
  EXPECT_EQ(v["lista"][1]["titulo"], "Jueves 17 de diciembre");

  struct Caso {
    std::string dia, vista, ahora, esperado_dia, vista_esperada, sugerida;
  };
  // A date that can't be read becomes today, and an unknown view becomes "dia". The suggested hour
  // follows the clock only when the chosen day is today and the time is before 20:00: 19:59 gives
  // 20:00, but 20:00 itself gives 09:00. A time already on a quarter stays as it is.
  for (const auto& c : std::vector<Caso>{{"2026-13-01", "dia", "2026-12-14 10:00:00", "2026-12-14", "dia", "10:00"},
                                         {"", "Semana", "2026-12-14 19:59:00", "2026-12-14", "dia", "20:00"},
                                         {"2026-12-15", "dia", "2026-12-14 10:00:00", "2026-12-15", "dia", "09:00"},
                                         {"x", "dia", "2026-12-14 20:00:00", "2026-12-14", "dia", "09:00"},
                                         {" 2026-12-7 ", "dia", "2026-12-14 10:00:00", "2026-12-07", "dia", "09:00"},
                                         {"2026-3-7", "semana", "2026-12-14 10:00:00", "2026-03-07", "semana", "09:00"},
                                         {"2026-12-14", "semana", "2026-12-14 08:00:00", "2026-12-14", "semana",
                                          "08:00"}}) {
    auto w = valores({}, c.dia, c.vista, c.ahora);
    EXPECT_EQ(w["dia"], c.esperado_dia) << c.dia;
    EXPECT_EQ(w["vista"], c.vista_esperada) << c.vista;
    EXPECT_EQ(w["hora_sugerida"], c.sugerida) << c.ahora;
  }
  // At 22:30 the default grid has no now line; at 07:00 it is at its top.
  EXPECT_EQ(valores({}, "", "dia", "2026-12-14 22:30:00")["ahora_top"], nullptr);
  // The top edge is included, so 07:00 gives 0 and not null. Code that reads this value must tell
  // the two apart.
  EXPECT_EQ(valores({}, "", "dia", "2026-12-14 07:00:00")["ahora_top"], 0);

  // A business with no staff: no columns in the day view, seven in the week view.
  personal.clear();
  EXPECT_EQ(valores({})["columnas"].size(), 0u);
  // Week columns come from the days and not from the staff, so an empty staff list doesn't affect
  // them.
  EXPECT_EQ(valores({}, "", "semana")["columnas"].size(), 7u);
  org.giro = "restaurante";
  EXPECT_EQ(valores({})["titulo"], "Agenda");
}

}  // namespace
