// Receivables: wording and look-ups, period generation, late fees and single
// receivables called directly on the demo world; charging, bulk sending, the
// forms and the page through the real server with the fake Pey behind it.
#include "modulos/cargos/cargos.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "demo.hpp"
#include "modulos/fechas.hpp"
#include "modulos/registro.hpp"
#include "tests/cobros_prueba.hpp"

namespace {

namespace cg = modulos::cargos;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Held as std::string because the tests join them with + into SQL text and paths.
const std::string kEscuela(demo::id_escuela);
const std::string kHospital(demo::id_hospital);
const std::string kGimnasio(demo::id_gimnasio);

// Counted from config::hoy() and not written as a fixed date, so that \"due yesterday\" stays true
// on whatever day the tests run.
std::string ayer() { return demo::fecha_mas(*modulos::leer_fecha(config::hoy()), -1); }

// ---- Direct calls on the demo world in memory ----

class Directo : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, and estado is a member of it, so every
  // direct test starts from a freshly seeded world and may delete or change rows freely.
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running on a half-filled database.
    ASSERT_TRUE(modulos::sembrar_demo(*estado.db).ok());
  }

  void ejecutar(const std::string& sql) {
    auto c = estado.db->tomar();
    c->exec(sql);
  }
  // The first column of the first row as text ("" without rows, "<null>" for NULL).
  std::string valor(const std::string& sql) {
    // Only the first row is read. Callers that want the newest row therefore end their query with
    // ORDER BY id DESC, and a query without rows can be told from a NULL by the two different
    // texts.
    auto c = estado.db->tomar();
    SQLite::Statement q(*c, sql);
    if (!q.executeStep()) return "";
    return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
  }
  // Every row of a query, its columns joined by "|".
  std::vector<std::string> filas(const std::string& sql) {
    auto c = estado.db->tomar();
    SQLite::Statement q(*c, sql);
    std::vector<std::string> r;
    while (q.executeStep()) {
      std::string f;
      // A NULL column would come out as empty text here, so queries that care about it wrap the
      // column in coalesce, as the tuition test does with cobro_id.
      for (int i = 0; i < q.getColumnCount(); ++i) f += (i ? "|" : "") + q.getColumn(i).getString();
      r.push_back(f);
    }
    return r;
  }
  filas::Org org(const std::string& id) {
    auto o = web::cargar_org(*estado.db, id);
    // This function returns a value, so it cannot use ASSERT. It throws instead, and googletest
    // reports the exception as a failure of the test.
    if (!o) throw std::runtime_error("sin negocio " + id);
    return o.valor();
  }
  void nuevo_negocio(const std::string& id, const std::string& giro, int demo = 0) {
    // The values are joined straight into the SQL, so ids and giros given here must not contain a
    // quote. The plugins column names the receivables module for the new business.
    ejecutar("INSERT INTO orgs (id, nombre, giro, modo_demo, plugins) VALUES ('" + id + "', 'Prueba', '" + giro +
             "', " + std::to_string(demo) + ", 'cargos')");
  }
  std::int64_t cliente(const std::string& org_id, const std::string& nombre, const std::string& grupo = "",
                       std::int64_t beca = 0) {
    auto c = estado.db->tomar();
    // The scholarship is stored as given, without a range check, which lets tests plant values
    // such as -5 or 150 and see how the generation treats them.
    SQLite::Statement q(*c, "INSERT INTO clientes (org_id, nombre, grupo, beca_pct) VALUES (?, ?, ?, ?)");
    q.bind(1, org_id);
    q.bind(2, nombre);
    q.bind(3, grupo);
    q.bind(4, beca);
    q.exec();
    // Read while the same connection is still held, since SQLite keeps the last inserted id per
    // connection.
    return c->getLastInsertRowid();
  }
  void servicio(const std::string& org_id, const std::string& nombre, const std::string& categoria,
                std::int64_t precio_c) {
    auto c = estado.db->tomar();
    // The activo column is left to the table's default. The tests count on such a service being
    // active until they switch it off with an UPDATE.
    SQLite::Statement q(*c, "INSERT INTO servicios (org_id, nombre, categoria, precio_c) VALUES (?, ?, ?, ?)");
    q.bind(1, org_id);
    q.bind(2, nombre);
    q.bind(3, categoria);
    q.bind(4, precio_c);
    q.exec();
  }
  std::int64_t cargo(const std::string& org_id, std::int64_t cliente_id, std::int64_t monto_c, const std::string& vence,
                     const std::string& estado_cargo = "pendiente", std::int64_t recargo_c = 0,
                     const std::string& periodo = "") {
    auto c = estado.db->tomar();
    SQLite::Statement q(*c,
                        "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, recargo_c, vence, estado) "
                        "VALUES (?, ?, 'Cargo', ?, ?, ?, ?, ?)");
    q.bind(1, org_id);
    q.bind(2, cliente_id);
    // Without a period the month of the due date is used: \"2025-03-10\" gives \"2025-03\".
    q.bind(3, periodo.empty() ? vence.substr(0, 7) : periodo);
    q.bind(4, monto_c);
    q.bind(5, recargo_c);
    q.bind(6, vence);
    q.bind(7, estado_cargo);
    q.exec();
    return c->getLastInsertRowid();
  }
  std::int64_t lineas_bitacora(const std::string& org_id) {
    return std::stoll(valor("SELECT COUNT(*) FROM bitacora WHERE org_id = '" + org_id + "'"));
  }

  // Holds the database that the helpers above and the functions under test both work on, so what
  // one writes the other sees.
  EstadoApp estado = fixturas::estado_app();
};

TEST_F(Directo, VocabularioPorGiro) {
  // generar is optional because some giros have no monthly generation; for those the expected
  // value is nullopt, not an empty text.
  struct Caso {
    std::string giro, titulo, cliente, cargo, col_grupo, nuevo;
    bool tutor;
    std::optional<std::string> generar;
  };
  for (const auto& c : std::vector<Caso>{
           {"hospital", "Cuentas de pacientes", "paciente", "cuenta", "Aseguradora", "Nueva cuenta de paciente", false,
            std::nullopt},
           {"escuela", "Colegiaturas", "alumno", "colegiatura", "Grupo", "Cargo extra (inscripción, uniforme…)", true,
            "Generar colegiaturas del mes"},
           {"gimnasio", "Membresías", "socio", "membresía", "Plan", "Cargo extra", false, "Generar membresías del mes"},
           {"restaurante", "Cuentas por cobrar", "comensal", "cargo", "Grupo", "Nuevo cargo", false, std::nullopt},
           {"otro", "Cuentas por cobrar", "cliente", "cargo", "Grupo", "Nuevo cargo", false, std::nullopt},
       }) {
    SCOPED_TRACE(c.giro);
    auto v = cg::vocabulario_giro(c.giro);
    EXPECT_EQ(v.titulo, c.titulo);
    EXPECT_EQ(v.cliente, c.cliente);
    EXPECT_EQ(v.cargo, c.cargo);
    EXPECT_EQ(v.col_grupo, c.col_grupo);
    EXPECT_EQ(v.nuevo, c.nuevo);
    EXPECT_EQ(v.tutor, c.tutor);
    EXPECT_EQ(v.generar, c.generar);
  }
  // The exact text also fixes the order of the keys and the derived fields, such as destinatario.
  // The raw strings use the delimiter x because the text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string.
  EXPECT_EQ(cg::vocabulario_giro("escuela").escribir().dump(),
            R"x({"titulo":"Colegiaturas","cliente":"alumno","clientes":"Alumnos","cargo":"colegiatura",)x"
            R"x("cargos":"colegiaturas","col_grupo":"Grupo","tutor":true,"generar":"Generar colegiaturas del mes",)x"
            R"x("nuevo":"Cargo extra (inscripción, uniforme…)","destinatario":"tutor"})x");
}

TEST_F(Directo, CapitalizarYCatalogo) {
  // The first letter may take several bytes, as in \"éxito\", and its capital may be longer than
  // one letter: \"ß\" becomes \"SS\". Empty text, a digit and a letter that is already a capital
  // stay as they are.
  for (const auto& [texto, esperado] : std::vector<std::pair<std::string, std::string>>{
           {"colegiatura", "Colegiatura"}, {"membresía", "Membresía"}, {"éxito total", "Éxito total"},
           {"ßa", "SSa"}, {"", ""}, {"Ya", "Ya"}, {"1a", "1a"}}) {
    EXPECT_EQ(cg::capitalizar(texto), esperado) << texto;
  }

  // Either the category or the name can make a service a tuition. The category must match exactly,
  // so \"colegiaturas\" in lower case does not count, while \"COLEGIATURA\" in the name does.
  EXPECT_TRUE(cg::es_colegiatura({"Mensualidad", "Colegiaturas", 1}));
  EXPECT_TRUE(cg::es_colegiatura({"COLEGIATURA Prepa", "", 1}));
  EXPECT_FALSE(cg::es_colegiatura({"Inscripción", "colegiaturas", 1}));

  // The name wins over an earlier entry of the category.
  std::vector<cg::ServicioCatalogo> gimnasio = {
      {"Membresía anual", "Membresías", 690000}, {"MEMBRESIA MENSUAL plus", "Otros", 80000}};
  // The name is found in spite of its capitals, its missing accent and the word after it, and it
  // wins from a category other than \"Membresías\".
  EXPECT_EQ(cg::buscar_membresia(gimnasio)->precio_c, 80000);
  // With the monthly entry gone, the annual one is taken on the strength of its category.
  gimnasio.pop_back();
  EXPECT_EQ(cg::buscar_membresia(gimnasio)->precio_c, 690000);
  // The category is compared exactly: in lower case it no longer matches, and \"anual\" in the
  // name does not help either.
  gimnasio[0].categoria = "membresías";
  EXPECT_FALSE(cg::buscar_membresia(gimnasio));
  auto aviso = cg::aviso_catalogo(std::nullopt);
  // Fatal, because error() may be read only when there is no value.
  ASSERT_FALSE(aviso);
  EXPECT_EQ(aviso.error(), "Agrega al catálogo la «Membresía mensual» para generar los cargos.");
}

TEST_F(Directo, ColegiaturasDelMesConBecasSinDuplicar) {
  // The clients go last, after the receivables, whose rows carry their cliente_id. The school is
  // emptied so that the pupils below are its only ones.
  ejecutar("DELETE FROM citas WHERE org_id = '" + kEscuela + "'");
  ejecutar("DELETE FROM cargos WHERE org_id = '" + kEscuela + "'");
  ejecutar("DELETE FROM clientes WHERE org_id = '" + kEscuela + "'");
  // The three scholarships cover a normal discount, a full one and a negative one. 15% off 450000
  // leaves 382500, 100% leaves nothing to charge, and -5 counts as no discount and not as a
  // surcharge.
  auto ana = cliente(kEscuela, "Ana", "3° Primaria A", 15);
  cliente(kEscuela, "Beto", "4° Primaria B", 100);
  auto caro = cliente(kEscuela, "Caro", "5° Primaria A", -5);
  // The log is compared with this count and not with zero, so lines already present after the seed
  // do not matter.
  const auto lineas = lineas_bitacora(kEscuela);

  auto r = cg::generar_periodo(estado, org(kEscuela), "2025-03");
  ASSERT_TRUE(r) << r.error().depuracion();
  EXPECT_EQ(r->periodo, "2025-03");
  // Beto, with his full scholarship, gets no row at all, not even one of 0.
  EXPECT_EQ(r->creados, 2);
  // The concept joins the period and the group, and the due date is the 10th of the period's
  // month. coalesce makes the missing charge visible as \"-\".
  EXPECT_THAT(filas("SELECT cliente_id, concepto, periodo, monto_c, recargo_c, vence, estado, "
                    "coalesce(cobro_id, '-') FROM cargos WHERE org_id = '" + kEscuela + "' ORDER BY cliente_id"),
              ::testing::ElementsAre(
                  std::to_string(ana) + "|Colegiatura 2025-03 · 3° Primaria A|2025-03|382500|0|2025-03-10|pendiente|-",
                  std::to_string(caro) + "|Colegiatura 2025-03 · 5° Primaria A|2025-03|450000|0|2025-03-10|pendiente|-"));
  EXPECT_EQ(lineas_bitacora(kEscuela), lineas + 1);
  // One line for the whole batch, with its total: 382500 + 450000 = 832500 centavos, written
  // $8,325.00.
  EXPECT_EQ(valor("SELECT tipo || ' ' || mensaje FROM bitacora WHERE org_id = '" + kEscuela + "' ORDER BY id DESC"),
            "cargo 🧾 2 colegiaturas de marzo 2025 generadas · $8,325.00");

  // Again, with blanks around the period: nothing new, nothing logged.
  r = cg::generar_periodo(estado, org(kEscuela), " 2025-03\t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->periodo, "2025-03");
  EXPECT_EQ(r->creados, 0);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM cargos WHERE org_id = '" + kEscuela + "'"), "2");
  EXPECT_EQ(lineas_bitacora(kEscuela), lineas + 1);

  // A pupil who changed group gets a second receivable (the concept differs);
  // one typed by hand with exactly the generated concept prevents it.
  ejecutar("UPDATE clientes SET grupo = '4° Primaria A' WHERE id = " + std::to_string(ana));
  // The amount of 1 and the state \"pagado\" are there on purpose: neither matters to the
  // duplicate check.
  ejecutar("INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence, estado) VALUES ('" + kEscuela +
           "', " + std::to_string(caro) + ", 'Colegiatura 2025-04 · 5° Primaria A', '2025-04', 1, '2025-04-30', "
           "'pagado')");
  // Only Ana is new in March. In April she gets her receivable and Caro is held back by the
  // hand-typed one, so that call also creates just one.
  EXPECT_EQ(cg::generar_periodo(estado, org(kEscuela), "2025-03")->creados, 1);
  EXPECT_EQ(cg::generar_periodo(estado, org(kEscuela), "2025-04")->creados, 1);

  // An empty period is the current month.
  r = cg::generar_periodo(estado, org(kEscuela), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->periodo, config::hoy().substr(0, 7));
}

TEST_F(Directo, NivelEscolarYBecaDecidenElPrecio) {
  nuevo_negocio("escuela-niveles", "escuela");
  // The four tuitions qualify in different ways: by category, by name or by both. \"Mensualidad
  // secundaria\" counts through its category alone, and the one for preparatoria through its name
  // with no category set.
  servicio("escuela-niveles", "Colegiatura mensual primaria", "Colegiaturas", 333333);
  servicio("escuela-niveles", "Mensualidad secundaria", "Colegiaturas", 200000);
  servicio("escuela-niveles", "Colegiatura preparatoria", "", 300000);
  servicio("escuela-niveles", "Colegiatura preescolar", "Otros", 50000);
  servicio("escuela-niveles", "Uniforme de preparatoria", "Tienda", 1);  // not tuition
  // concepto and monto describe the row expected for the pupil. When monto is 0 the concept is not
  // used, since no row should exist.
  struct Caso {
    std::string grupo;
    std::int64_t beca;
    std::string concepto;
    std::int64_t monto;  // 0: no receivable
  };
  // The group's text picks the level. Secundaria wins when prepa is named too, kínder is found
  // with or without accent and in capitals, and a group that names no level pays primaria. A blank
  // group also leaves the suffix off the concept. For 33% off 333333 the result is 223333.11,
  // stored as 223333.
  const std::vector<Caso> casos = {
      {"2° Prepa B", 0, "Colegiatura 2025-03 · 2° Prepa B", 300000},
      {"Bachillerato 1", 0, "Colegiatura 2025-03 · Bachillerato 1", 300000},
      {"Secundaria y prepa", 0, "Colegiatura 2025-03 · Secundaria y prepa", 200000},
      {"Kínder 3", 0, "Colegiatura 2025-03 · Kínder 3", 50000},
      {"KINDER 3", 0, "Colegiatura 2025-03 · KINDER 3", 50000},
      {"  ", 0, "Colegiatura 2025-03", 333333},
      {"Taller", 33, "Colegiatura 2025-03 · Taller", 223333},
      {"1° Primaria", 150, "", 0},
      {"2° Primaria", 100, "", 0},
  };
  std::vector<std::int64_t> ids;
  // ids runs parallel to casos, so the same index finds a pupil and what is expected of him.
  for (const auto& c : casos) ids.push_back(cliente("escuela-niveles", "Alumno", c.grupo, c.beca));

  auto r = cg::generar_periodo(estado, org("escuela-niveles"), "2025-03");
  ASSERT_TRUE(r);
  // Nine pupils less the two whose scholarship is 100% or more.
  EXPECT_EQ(r->creados, 7);
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].grupo);
    const std::string fila = valor("SELECT concepto || '|' || monto_c FROM cargos WHERE cliente_id = " +
                                   std::to_string(ids[i]) + " AND periodo = '2025-03'");
    // valor gives empty text when there is no row, which is what the cases with monto 0 expect.
    EXPECT_EQ(fila, casos[i].monto == 0 ? "" : casos[i].concepto + "|" + std::to_string(casos[i].monto));
  }

  // Without an active tuition of the level, the first tuition of the catalogue.
  ejecutar("UPDATE servicios SET activo = 0 WHERE nombre = 'Colegiatura preparatoria'");
  // A new period is used so that the March rows do not count as duplicates. The prepa pupil who
  // paid 300000 now falls back to 333333.
  ASSERT_TRUE(cg::generar_periodo(estado, org("escuela-niveles"), "2025-04"));
  EXPECT_EQ(valor("SELECT monto_c FROM cargos WHERE cliente_id = " + std::to_string(ids[0]) +
                  " AND periodo = '2025-04'"),
            "333333");

  // With no active tuition left the generation gives an error and not a result of zero created.
  ejecutar("UPDATE servicios SET activo = 0 WHERE org_id = 'escuela-niveles'");
  auto sin = cg::generar_periodo(estado, org("escuela-niveles"), "2025-05");
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error().texto,
            "Agrega al catálogo la colegiatura mensual (primaria / secundaria) para generar los cargos.");
}

TEST_F(Directo, MembresiasSoloDelPlanMensual) {
  // Zoe's plan is the only one of the three that matches. The comparison is exact, so neither the
  // lower-case spelling nor the one with a blank at its end is charged.
  auto exacto = cliente(kGimnasio, "Zoe", "Plan mensual");
  cliente(kGimnasio, "Yago", "plan mensual");
  cliente(kGimnasio, "Xime", "Plan mensual ");
  auto r = cg::generar_periodo(estado, org(kGimnasio), "2025-03");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->creados, 3);  // the two demo members on the monthly plan and Zoe
  // Memberships fall due on the 5th, unlike tuitions, which fall due on the 10th, and their
  // concept carries no group.
  EXPECT_EQ(valor("SELECT concepto || '|' || monto_c || '|' || vence FROM cargos WHERE cliente_id = " +
                  std::to_string(exacto)),
            "Membresía 2025-03|69000|2025-03-05");

  // A free membership is still charged (no minimum), and without the monthly
  // one the category's first entry prices it.
  ejecutar("UPDATE servicios SET precio_c = 0 WHERE org_id = '" + kGimnasio + "' AND nombre = 'Membresía mensual'");
  // Unlike a tuition reduced to nothing by a scholarship, a membership priced at 0 still produces
  // its row for each of the three members.
  EXPECT_EQ(cg::generar_periodo(estado, org(kGimnasio), "2025-04")->creados, 3);
  EXPECT_EQ(valor("SELECT DISTINCT monto_c FROM cargos WHERE periodo = '2025-04' AND org_id = '" + kGimnasio + "'"),
            "0");
  // Switching the monthly entry off leaves the annual one as first of its category, hence the jump
  // to 690000.
  ejecutar("UPDATE servicios SET activo = 0 WHERE org_id = '" + kGimnasio + "' AND nombre = 'Membresía mensual'");
  ASSERT_TRUE(cg::generar_periodo(estado, org(kGimnasio), "2025-05"));
  EXPECT_EQ(valor("SELECT DISTINCT monto_c FROM cargos WHERE periodo = '2025-05' AND org_id = '" + kGimnasio + "'"),
            "690000");
  ejecutar("UPDATE servicios SET activo = 0 WHERE org_id = '" + kGimnasio + "'");
  auto sin = cg::generar_periodo(estado, org(kGimnasio), "2025-06");
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error().texto, "Agrega al catálogo la «Membresía mensual» para generar los cargos.");
}

TEST_F(Directo, GeneracionRechazadaNoEscribeNada) {
  // Both tables are counted over all businesses, so a stray row written under another one would be
  // noticed too.
  const auto cargos_antes = valor("SELECT COUNT(*) FROM cargos");
  const auto bitacora_antes = valor("SELECT COUNT(*) FROM bitacora");
  struct Caso {
    std::string org, periodo, mensaje;
  };
  // The last case has both faults, a giro without generation and a bad period, and must give the
  // period's message: the format is checked before the giro. \"2025-3\" lacks a digit, 13 is no
  // month and \"2025-03-01\" is too long.
  for (const auto& c : std::vector<Caso>{
           {kHospital, "2025-03", "En este giro las cuentas se registran una por una con «Nueva cuenta»."},
           {kEscuela, "2025-3", "El periodo debe tener el formato AAAA-MM"},
           {kEscuela, "2025-13", "El periodo debe tener el formato AAAA-MM"},
           {kEscuela, "2025-03-01", "El periodo debe tener el formato AAAA-MM"},
           {kHospital, "marzo", "El periodo debe tener el formato AAAA-MM"},
       }) {
    auto r = cg::generar_periodo(estado, org(c.org), c.periodo);
    ASSERT_FALSE(r) << c.org << " " << c.periodo;
    EXPECT_EQ(r.error().tipo, web::ErrorWeb::Solicitud);
    EXPECT_EQ(r.error().texto, c.mensaje) << c.periodo;
  }
  EXPECT_EQ(valor("SELECT COUNT(*) FROM cargos"), cargos_antes);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora"), bitacora_antes);
}

TEST_F(Directo, RecargoUnicoDelDiezPorCiento) {
  nuevo_negocio("recargos", "servicios");
  auto cl = cliente("recargos", "Cliente");
  // Two days ago, so that a receivable overdue by more than the minimum is covered as well.
  const std::string antier = demo::fecha_mas(*modulos::leer_fecha(config::hoy()), -2);
  struct Caso {
    std::int64_t monto, recargo_previo;
    std::string vence, estado;
    std::int64_t recargo;
  };
  // Ten percent is rounded to the nearest centavo with halves going up: 15 gives 1.5 and so 2, 14
  // gives 1.4 and so 1, 5 gives 0.5 and so 1. A receivable due today is not overdue yet, and those
  // paid, cancelled or without amount are left alone.
  const std::vector<Caso> casos = {
      {450000, 0, ayer(), "pendiente", 45000}, {382500, 0, antier, "pendiente", 38250},
      {15, 0, ayer(), "pendiente", 2},         {14, 0, ayer(), "pendiente", 1},
      {5, 0, "2020-01-31", "pendiente", 1},    // another period, long overdue
      {1000, 0, config::hoy(), "pendiente", 0}, {1000, 0, ayer(), "pagado", 0},
      {1000, 0, ayer(), "cancelado", 0},        {0, 0, ayer(), "pendiente", 0},
      {1000, 7, ayer(), "pendiente", 7},        // already surcharged: never again
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : casos) ids.push_back(cargo("recargos", cl, c.monto, c.vence, c.estado, c.recargo_previo));

  auto n = cg::aplicar_recargos(estado, org("recargos"));
  ASSERT_TRUE(n);
  // The first five cases. The one that already had a fee of 7 is neither changed nor counted.
  EXPECT_EQ(*n, 5);
  for (std::size_t i = 0; i < casos.size(); ++i)
    EXPECT_EQ(valor("SELECT recargo_c FROM cargos WHERE id = " + std::to_string(ids[i])),
              std::to_string(casos[i].recargo))
        << casos[i].monto << " " << casos[i].vence << " " << casos[i].estado;
  EXPECT_EQ(valor("SELECT mensaje FROM bitacora WHERE org_id = 'recargos' AND tipo = 'cargo'"),
            "⏰ Recargo de 10% aplicado a 5 cargo(s) vencido(s)");

  // Once only, and other businesses are untouched.
  EXPECT_EQ(*cg::aplicar_recargos(estado, org("recargos")), 0);
  // Still the single line of the first run: applying fees to nothing leaves no trace in the log.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora WHERE org_id = 'recargos'"), "1");
  // The demo businesses share the table, so a fee that ignored the business would show up among
  // their rows.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM cargos WHERE org_id <> 'recargos' AND recargo_c <> 0"), "0");
}

TEST_F(Directo, CargoSueltoValidaCadaCampo) {
  // Ids are taken from the seed and not written down. ajeno is a real client, only of another
  // business, so its refusal cannot be put down to an unknown id.
  auto propio = valor("SELECT id FROM clientes WHERE org_id = '" + kEscuela + "' ORDER BY id LIMIT 1");
  auto ajeno = valor("SELECT id FROM clientes WHERE org_id = '" + kHospital + "' ORDER BY id LIMIT 1");
  const std::string acentos = std::string(119, 'a') + "é";  // 120 characters, 121 bytes
  struct Caso {
    cuerpos::CargoForm forma;
    std::string mensaje;
  };
  // The fields are client, concept, amount and due date, and each case spoils one of them. The
  // concept with the added b has 121 characters, 1000000.01 is one centavo above the limit, 30
  // February does not exist, and a date without its leading zeros is refused although its day is
  // real.
  const std::vector<Caso> rechazos = {
      {{"12a", "X", "10", ""}, "Elige el alumno"},
      {{"+", "X", "10", ""}, "Elige el alumno"},
      {{"", "X", "10", ""}, "Elige el alumno"},
      {{ajeno, "X", "10", ""}, "El alumno no existe en este negocio"},
      {{propio, " \u00a0 ", "10", ""}, "Escribe el concepto (máximo 120 caracteres)"},
      {{propio, acentos + "b", "10", ""}, "Escribe el concepto (máximo 120 caracteres)"},
      {{propio, "X", "1000000.01", ""}, "Escribe un monto válido"},
      {{propio, "X", "0", ""}, "Escribe un monto válido"},
      {{propio, "X", "-5", ""}, "Escribe un monto válido"},
      {{propio, "X", "diez", ""}, "Escribe un monto válido"},
      {{propio, "X", "10", "2025-02-30"}, "La fecha de vencimiento no es válida"},
      {{propio, "X", "10", "2025-2-3"}, "La fecha de vencimiento no es válida"},
  };
  const auto antes = valor("SELECT COUNT(*) FROM cargos");
  for (const auto& c : rechazos) {
    auto r = cg::registrar_cargo(estado, org(kEscuela), c.forma);
    ASSERT_FALSE(r) << c.mensaje;
    EXPECT_EQ(r.error().tipo, web::ErrorWeb::Solicitud);
    // Prints the form's values next to the message, because several cases share one text.
    EXPECT_EQ(r.error().texto, c.mensaje) << c.forma.cliente_id << "/" << c.forma.monto << "/" << c.forma.vence;
  }
  EXPECT_EQ(valor("SELECT COUNT(*) FROM cargos"), antes);

  // The blanks around the id and the concept are dropped and \"$1,250.50\" becomes 125050
  // centavos. The returned text is the period, taken from the due date.
  auto r = cg::registrar_cargo(estado, org(kEscuela), {" " + propio + " ", " Uniforme ", "$1,250.50", "2025-09-15"});
  ASSERT_TRUE(r) << r.error().depuracion();
  EXPECT_EQ(*r, "2025-09");
  EXPECT_EQ(valor("SELECT cliente_id || '|' || concepto || '|' || periodo || '|' || monto_c || '|' || vence || '|' || "
                  "estado || '|' || recargo_c FROM cargos ORDER BY id DESC"),
            propio + "|Uniforme|2025-09|125050|2025-09-15|pendiente|0");
  // The log uses the school's own word with a capital first letter, and the amount as money.
  EXPECT_EQ(valor("SELECT mensaje FROM bitacora WHERE org_id = '" + kEscuela + "' ORDER BY id DESC"),
            "🧾 Colegiatura registrada: Uniforme · $1,250.50");

  // The limits themselves pass; an empty due date is today.
  r = cg::registrar_cargo(estado, org(kEscuela), {propio, acentos, "1,000,000", ""});
  ASSERT_TRUE(r);
  // The form has no field for the period; it follows from today's date when the due date is empty.
  EXPECT_EQ(*r, config::hoy().substr(0, 7));
  // One million pesos are 100000000 centavos, the largest amount accepted. The concept passes with
  // 120 characters although it takes 121 bytes, so the limit counts characters.
  EXPECT_EQ(valor("SELECT monto_c || '|' || vence FROM cargos ORDER BY id DESC"), "100000000|" + config::hoy());
}

TEST_F(Directo, ValoresDeLaPagina) {
  nuevo_negocio("pagina", "servicios");
  // Today is passed as an argument, which keeps the months and the overdue rows of this test
  // independent of the clock.
  const std::string hoy = "2025-03-11";
  // The query's fields are period, state, the finished action and its count. A failure is thrown,
  // since the lambda returns a value and cannot use ASSERT.
  auto ver = [&](cuerpos::ConsultaCargos q) {
    auto r = cg::valores_pagina(estado, org("pagina"), q, hoy);
    if (!r) throw std::runtime_error(r.error().depuracion());
    return r.valor();
  };

  // Nothing yet: the current month only, zeros, no notice.
  auto vacio = ver({});
  EXPECT_EQ(vacio["periodos"].dump(), R"([{"valor":"2025-03","nombre":"marzo 2025"}])");
  EXPECT_EQ(vacio["k"].dump(),
            R"({"por_cobrar":0,"cobrado":0,"vencidos":0,"vencido_c":0,"n_pendientes":0,"n_pagados":0})");
  EXPECT_EQ(vacio["pct"], 0);
  EXPECT_EQ(vacio["filas"].size(), 0u);
  EXPECT_EQ(vacio["aviso"], "");
  EXPECT_EQ(vacio["es_actual"], true);
  EXPECT_EQ(vacio["max_lote_demo"], 5);
  // The keys are collected in the order they are stored, so the check below covers their order as
  // well as their names.
  std::vector<std::string> claves;
  for (const auto& [k, v] : vacio.items()) claves.push_back(k);
  EXPECT_THAT(claves, ::testing::ElementsAre("voc", "filas", "k", "pct", "periodo", "periodos", "estado", "recargables",
                                             "clientes", "aviso", "hoy", "nombre_periodo", "es_actual",
                                             "max_lote_demo"));

  auto zoe = cliente("pagina", "Zoe");
  auto ana = cliente("pagina", "Ana");
  // Overdue by one day against the fixed 11 March. The next row falls due on that very day, to
  // hold the limit from both sides.
  const auto vencido = cargo("pagina", zoe, 10000, "2025-03-10");
  const auto de_hoy = cargo("pagina", ana, 10000, "2025-03-11");
  cargo("pagina", ana, 10000, "2025-03-31", "pendiente", 500);
  // The paid row, the cancelled one and the one without amount must each fall into, or out of,
  // different totals. January's row tests what reaches beyond the chosen month.
  cargo("pagina", zoe, 10500, "2025-03-01", "pagado");
  cargo("pagina", zoe, 99999, "2025-03-01", "cancelado");
  cargo("pagina", zoe, 0, "2025-03-01");
  cargo("pagina", zoe, 700, "2025-01-05");

  auto todo = ver({"2025-03", "", "", ""});
  // Due are 10000 + 10000 + 10500, the last with its fee of 500, which makes 30500. The row
  // without amount adds nothing to the money but counts as pending and overdue, giving 4 and 2.
  // The cancelled row is in none of the figures.
  EXPECT_EQ(todo["k"].dump(),
            R"({"por_cobrar":30500,"cobrado":10500,"vencidos":2,"vencido_c":10000,"n_pendientes":4,"n_pagados":1})");
  // The exact share is 25.6, so the percentage is cut and not rounded.
  EXPECT_EQ(todo["pct"], 25);  // 10500 * 100 / 41000
  EXPECT_EQ(todo["recargables"], 2);  // the March one due yesterday and January's
  // The six rows of March, the cancelled one included; January's is left to its own period.
  EXPECT_EQ(todo["filas"].size(), 6u);
  // Sorted by name: Ana comes first although Zoe was created before her.
  EXPECT_EQ(todo["clientes"].dump(), "[[" + std::to_string(ana) + ",\"Ana\"],[" + std::to_string(zoe) + ",\"Zoe\"]]");

  // A row due today is pending, not overdue.
  auto ids = [](const nlohmann::ordered_json& v) {
    std::vector<std::int64_t> r;
    for (const auto& f : v["filas"]) r.push_back(f["id"].get<std::int64_t>());
    return r;
  };
  auto vencidos = ver({"2025-03", "vencido", "", ""});
  EXPECT_EQ(vencidos["estado"], "vencido");
  EXPECT_THAT(ids(vencidos), ::testing::Contains(vencido));
  EXPECT_THAT(ids(vencidos), Not(::testing::Contains(de_hoy)));
  // The second row is the one without amount, due on 1 March.
  EXPECT_EQ(vencidos["filas"].size(), 2u);
  EXPECT_THAT(ids(ver({"2025-03", "pendiente", "", ""})), ::testing::Contains(de_hoy));
  // An unknown state is dropped and reported back as no filter, without an error.
  EXPECT_EQ(ver({"2025-03", "raro", "", ""})["estado"], "");

  // Bad periods fall back to the current one; a chosen one without rows is listed.
  for (const std::string p : {"2025-13", "abc", "2025-3"}) EXPECT_EQ(ver({p, "", "", ""})["periodo"], "2025-03") << p;
  // Three sources meet in the list, newest first: the current month, which has its place anyway,
  // January, which has a row, and the chosen November, which has none.
  auto noviembre = ver({"2024-11", "", "", ""});
  EXPECT_EQ(noviembre["periodos"].dump(),
            R"([{"valor":"2025-03","nombre":"marzo 2025"},{"valor":"2025-01","nombre":"enero 2025"},)"
            R"({"valor":"2024-11","nombre":"noviembre 2024"}])");
  EXPECT_EQ(noviembre["es_actual"], false);

  // The notice of each form's redirect.
  struct Aviso {
    std::string hecho, n, texto;
  };
  // The count comes from the address, so it may be missing or nonsense; both are treated as 0 and
  // give the \"nothing new\" text. An unknown action gives no notice.
  for (const auto& a : std::vector<Aviso>{
           {"generar", "0", "Todo al día: las cargos de marzo 2025 ya estaban generadas; no se duplicó nada."},
           {"generar", "", "Todo al día: las cargos de marzo 2025 ya estaban generadas; no se duplicó nada."},
           {"generar", "abc", "Todo al día: las cargos de marzo 2025 ya estaban generadas; no se duplicó nada."},
           {"generar", "12", "Listo: se generaron 12 cargos de marzo 2025. Ya puedes cobrarlas por CoDi."},
           {"recargos", "0", "No hay cargos vencidos sin recargo."},
           {"recargos", "3",
            "Recargo de 10% aplicado a 3 cargo(s) vencido(s). Cada cargo recibe su recargo una sola vez."},
           {"nuevo", "", "Cargo registrada. Cóbrala con CoDi desde su fila."},
           {"otro", "1", ""},
       }) {
    EXPECT_EQ(ver({"", "", a.hecho, a.n})["aviso"], a.texto) << a.hecho << " " << a.n;
  }
  // Asked again for a school, because the notice takes its noun from the giro's vocabulary.
  auto escuela = cg::valores_pagina(estado, org(kEscuela), {"", "", "nuevo", ""}, hoy);
  ASSERT_TRUE(escuela);
  EXPECT_EQ((*escuela)["aviso"], "Colegiatura registrada. Cóbrala con CoDi desde su fila.");
}

// ---- Through the real server ----

const std::string kSecretoWebhook = "whgxl_GkQU2h4JPWokZwrDPK2CPUAMx9UaZoTo";

// The server and its rows live through the whole suite, so a charge or payment made by one test
// stays. The tests therefore work on different receivables, add their own, or compare counts with
// those taken at the start.
class Servidor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server must know the same secret that the tests hand to the fake Pey, or the signature
    // of its payment notices would not match.
    banco = new pruebas_cobros::Banco({{"PEY_WEBHOOK_SECRET", kSecretoWebhook}});
    banco->agregar_org("colegio-prueba", "Colegio Prueba", false, "escuela");
    banco->agregar_org("otro-colegio", "Otro Colegio", false, "escuela");
    // 902 has a tutor but no phone, and 903 has neither, with a double space in the name. They
    // serve the messages about a missing phone and the shortening of names.
    banco->ejecutar(
        "INSERT INTO clientes (id, org_id, nombre, tutor, telefono, grupo) VALUES "
        "(901, 'colegio-prueba', 'Ana López Ruiz', 'Luisa Ruiz', '5511112222', '3° A'), "
        "(902, 'colegio-prueba', 'Beto Gil', 'Marta Gil', '', '3° A'), "
        "(903, 'colegio-prueba', 'Carolina  de la Luz', '', '', ''), "
        "(904, 'otro-colegio', 'Ajeno', '', '5599998888', '')");
    // Of this business's rows only 1001 is past its due date, since the others are due in 2099, so
    // the first fee run finds exactly one. 1004 has nothing to charge, and 1005 has a fee without
    // an amount.
    banco->ejecutar(
        "INSERT INTO cargos (id, org_id, cliente_id, concepto, periodo, monto_c, recargo_c, vence, estado) VALUES "
        "(1001, 'colegio-prueba', 901, 'Colegiatura 2025-03', '2025-03', 450000, 0, '2025-03-10', 'pendiente'), "
        "(1002, 'colegio-prueba', 902, 'Uniforme', '2025-03', 65000, 0, '2099-01-01', 'pendiente'), "
        "(1003, 'colegio-prueba', 903, 'Cancelado', '2025-03', 1000, 0, '2099-01-01', 'cancelado'), "
        "(1004, 'colegio-prueba', 903, 'Sin monto', '2025-03', 0, 0, '2099-01-01', 'pendiente'), "
        "(1005, 'colegio-prueba', 903, 'Sólo recargo', '2025-03', 0, 300, '2099-01-01', 'pendiente'), "
        "(1006, 'otro-colegio', 904, 'Ajeno', '2025-03', 1000, 0, '2099-01-01', 'pendiente'), "
        "(1007, 'colegio-prueba', 901, 'Inscripción', '2025-03', 300000, 0, '2099-01-01', 'pendiente'), "
        "(1008, 'colegio-prueba', 903, 'Pagado', '2025-03', 1000, 0, '2099-01-01', 'pagado')");
  }
  static void TearDownTestSuite() {
    delete banco;
    banco = nullptr;
  }

  static json cobrar(std::int64_t id, const std::string& canal, const std::string& telefono = "",
                     const std::string& org = "colegio-prueba") {
    auto r = banco->post_json(pruebas_cobros::credencial(), "/o/" + org + "/cargos/" + std::to_string(id) + "/cobro",
                              json{{"canal", canal}, {"telefono", telefono}}.dump());
    // The status is 200 for refusals too. Whether the charge was made is told by ok and error in
    // the body, which the caller checks.
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    EXPECT_EQ(r.encabezado("content-type"), "application/json");
    return json::parse(r.cuerpo);
  }
  static json masivo(const std::string& org, const json& cuerpo) {
    auto r = banco->post_json(pruebas_cobros::credencial(), "/o/" + org + "/cargos/masivo", cuerpo.dump());
    // As with a single charge, a refused batch answers 200 and carries its reason in the body.
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    return json::parse(r.cuerpo);
  }

  static pruebas_cobros::Banco* banco;
};
pruebas_cobros::Banco* Servidor::banco = nullptr;

TEST_F(Servidor, CobrarReusaElPendienteHastaQueCambiaElMontoYElPagoLoSalda) {
  auto primero = cobrar(1001, "qr");
  // Fatal, since a refusal has no id and the lines below read it.
  ASSERT_EQ(primero["ok"], true) << primero.dump();
  const std::string id = primero["id"];
  EXPECT_EQ(primero["url"], "/o/colegio-prueba/cobros/" + id);
  EXPECT_EQ(primero["canal"], "qr");
  EXPECT_EQ(primero["link"], "");
  EXPECT_EQ(primero["existente"], false);
  EXPECT_EQ(primero["error"], "");
  auto fila = banco->cobro(id);
  EXPECT_EQ(fila["origen_tipo"], "cargo");
  EXPECT_EQ(fila["origen_id"], 1001);
  EXPECT_EQ(fila["cliente_id"], 901);
  EXPECT_EQ(fila["monto_c"], 450000);
  EXPECT_EQ(fila["expira_seg"], 0);
  // The client is shortened to the first two words of the name: \"Ana López Ruiz\" becomes \"Ana
  // López\" ahead of the receivable's concept.
  EXPECT_EQ(fila["concepto"], "Ana López · Colegiatura 2025-03");
  // The receivable remembers its charge. This link is what the next click looks at to decide
  // whether the charge can be reused.
  EXPECT_EQ(banco->texto("SELECT cobro_id FROM cargos WHERE id = 1001"), id);

  // The same click again hands back the same charge and creates nothing.
  const auto cobros = banco->cuantos_cobros();
  auto segundo = cobrar(1001, "qr");
  EXPECT_EQ(segundo["id"], id);
  EXPECT_EQ(segundo["existente"], true);
  EXPECT_EQ(banco->cuantos_cobros(), cobros);

  // The late fee changes the amount due: a new charge for the new total.
  auto recargo = banco->post_formulario(pruebas_cobros::credencial(), "/o/colegio-prueba/cargos/recargos",
                                        {{"periodo", "2025-03"}});
  EXPECT_EQ(recargo.estado, 303);
  // n is the number of receivables that got the fee, and the period of the form is kept so that
  // the user returns to the same page.
  EXPECT_EQ(recargo.encabezado("location"), "/o/colegio-prueba/cargos?periodo=2025-03&hecho=recargos&n=1");
  auto tercero = cobrar(1001, "qr");
  ASSERT_EQ(tercero["ok"], true);
  const std::string nuevo = tercero["id"];
  EXPECT_NE(nuevo, id);
  EXPECT_EQ(tercero["existente"], false);
  // 450000 plus its fee of 45000. The earlier charge was for the old amount, so it no longer fits
  // and the link moves to the new one.
  EXPECT_EQ(banco->cobro(nuevo)["monto_c"], 495000);
  EXPECT_EQ(banco->texto("SELECT cobro_id FROM cargos WHERE id = 1001"), nuevo);

  // Paid at Pey, told by its signed webhook.
  auto pago = banco->pey().control("/_control/pagar",
                                   {{"id", banco->cobro(nuevo)["pey_id"]},
                                    {"webhook", banco->programa().url() + "/webhooks/pey"},
                                    {"secreto", kSecretoWebhook}});
  // This is the status our server gave to the webhook. It must be 200 before the database is read,
  // because the payment is recorded while that request is handled.
  ASSERT_EQ(pago["webhook_status"], 200) << pago.dump() << banco->programa().salida();
  EXPECT_EQ(banco->texto("SELECT estado || '|' || cobro_id FROM cargos WHERE id = 1001"), "pagado|" + nuevo);
  EXPECT_EQ(banco->texto("SELECT mensaje FROM bitacora WHERE tipo = 'cargo' ORDER BY id DESC"),
            "✅ Cuenta saldada: Ana López · Colegiatura 2025-03");

  auto pagado = cobrar(1001, "qr");
  // A refusal has the same shape each time, with the channel repeated and url as null and not left
  // out. The keys come out in alphabetical order because nlohmann::json sorts them.
  EXPECT_EQ(pagado.dump(), R"({"canal":"qr","error":"Este cargo ya está pagado","ok":false,"url":null})");
}

// The parent pays the notification sent before the late fee: the
// receivable is settled all the same, and the owner reads what was left
// uncharged.
TEST_F(Servidor, ElCobroDeAntesDelRecargoSaldaElCargoYDiceLoQueQuedoSinCobrar) {
  // A row of its own, since another test may already have paid 1001.
  banco->ejecutar(
      "INSERT INTO cargos (id, org_id, cliente_id, concepto, periodo, monto_c, recargo_c, vence, estado) VALUES "
      "(1009, 'colegio-prueba', 902, 'Colegiatura 2025-04', '2025-04', 450000, 0, '2025-04-10', 'pendiente')");
  auto viejo = cobrar(1009, "qr");
  ASSERT_EQ(viejo["ok"], true) << viejo.dump();
  const std::string id = viejo["id"];
  auto recargo = banco->post_formulario(pruebas_cobros::credencial(), "/o/colegio-prueba/cargos/recargos",
                                        {{"periodo", "2025-04"}});
  ASSERT_EQ(recargo.estado, 303);
  // Fatal: if the fee had not been added, the payment below would cover the whole amount and the
  // test would prove nothing.
  ASSERT_EQ(banco->texto("SELECT recargo_c FROM cargos WHERE id = 1009"), "45000");

  auto pago = banco->pey().control("/_control/pagar", {{"id", banco->cobro(id)["pey_id"]},
                                                       {"webhook", banco->programa().url() + "/webhooks/pey"},
                                                       {"secreto", kSecretoWebhook}});
  ASSERT_EQ(pago["webhook_status"], 200) << pago.dump();
  // The link ends on the charge that was really paid, although its amount is below what the
  // receivable now asks.
  EXPECT_EQ(banco->texto("SELECT estado || '|' || cobro_id FROM cargos WHERE id = 1009"), "pagado|" + id);
  const std::string concepto = banco->cobro(id)["concepto"];
  auto b = banco->base();
  SQLite::Statement q(b, "SELECT mensaje FROM bitacora WHERE tipo = 'cargo' AND mensaje LIKE ? ORDER BY id");
  // Finds the log lines by the charge's id in their closing words, so that lines of other tests do
  // not count.
  q.bind(1, "%(cobro " + id + ")");
  std::vector<std::string> lineas;
  while (q.executeStep()) lineas.push_back(q.getColumn(0).getString());
  // Exactly one line is expected: 495000 due less 450000 paid leaves 45000 centavos, or $450.00.
  EXPECT_THAT(lineas, ::testing::ElementsAre("⚠️ Cuenta cerrada con $450.00 sin cobrar: " + concepto + " (cobro " + id + ")"));
}

TEST_F(Servidor, CobroRechazadoNoCreaNada) {
  struct Caso {
    std::int64_t id;
    std::string canal, telefono, org, mensaje;
  };
  // A receivable of another business gets the same answer as one that does not exist, so nothing
  // is revealed about it. The missing phone is blamed on the tutor when there is one (Marta Gil)
  // and on the client otherwise, with the name's double space kept.
  const std::vector<Caso> casos = {
      {1006, "qr", "", "colegio-prueba", "Cargo no encontrado"},
      {1999, "qr", "", "colegio-prueba", "Cargo no encontrado"},
      {1008, "qr", "", "colegio-prueba", "Este cargo ya está pagado"},
      {1003, "qr", "", "colegio-prueba", "Este cargo está cancelado"},
      {1004, "qr", "", "colegio-prueba", "El cargo no tiene monto por cobrar"},
      {1007, "QR", "", "colegio-prueba", "Canal de cobro inválido"},
      {1007, "pn", "123", "colegio-prueba", "El celular debe tener 10 dígitos"},
      {1002, "pn", "  ", "colegio-prueba", "Marta Gil no tiene celular registrado"},
      {1005, "pn", "", "colegio-prueba", "Carolina  de la Luz no tiene celular registrado"},
  };
  // Counted once before the loop: none of the refusals may leave a charge behind, not even one in
  // state error.
  const auto antes = banco->cuantos_cobros();
  for (const auto& c : casos) {
    auto r = cobrar(c.id, c.canal, c.telefono, c.org);
    EXPECT_EQ(r["ok"], false) << c.id << " " << c.canal;
    EXPECT_EQ(r["error"], c.mensaje) << c.id << " " << c.canal;
    EXPECT_EQ(r["canal"], c.canal);
    EXPECT_EQ(r["url"], nullptr);
  }
  EXPECT_EQ(banco->cuantos_cobros(), antes);

  // In demo mode a stored phone is never used, even a real-looking one.
  banco->ejecutar("UPDATE clientes SET telefono = '5533334444' WHERE org_id = '" + kEscuela + "'");
  auto demo_id = banco->entero("SELECT id FROM cargos WHERE org_id = ? AND estado = 'pendiente' ORDER BY id", kEscuela);
  // The phone is left empty, which in a normal business would mean using the client's. The number
  // was just stored for each of the school's clients, so the refusal is not due to a missing one.
  auto demo = cobrar(demo_id, "pn", "", kEscuela);
  EXPECT_EQ(demo["error"],
            "En modo demo escribe un celular de prueba: nunca se notifica a números guardados en datos demo.");
  EXPECT_EQ(banco->cuantos_cobros(), antes);

  // A fee alone is something to charge.
  auto recargo = cobrar(1005, "link");
  EXPECT_EQ(recargo["ok"], true) << recargo.dump();
  EXPECT_THAT(recargo["link"].get<std::string>(), HasSubstr("/pagar/"));
  // An amount of 0 plus the fee of 300. Receivable 1004 was refused because both parts are 0.
  EXPECT_EQ(banco->cobro(recargo["id"])["monto_c"], 300);
  // Here the double space is gone: the name is split into words and the first two, \"Carolina\"
  // and \"de\", are joined by one blank.
  EXPECT_EQ(banco->cobro(recargo["id"])["concepto"], "Carolina de · Sólo recargo");
}

TEST_F(Servidor, NotificacionAlCelularTecleadoOAlRegistrado) {
  // The country code and the spaces are removed, which leaves the ten digits that are stored.
  auto tecleado = cobrar(1007, "pn", "+52 55 1234 5678");
  ASSERT_EQ(tecleado["ok"], true) << tecleado.dump();
  EXPECT_EQ(banco->cobro(tecleado["id"])["telefono"], "5512345678");
  // Compared after that cleaning, so the same number typed in another way finds the pending charge
  // and does not send a second notification.
  EXPECT_EQ(cobrar(1007, "pn", "5512345678")["existente"], true);
  EXPECT_EQ(cobrar(1007, "pn", "5512345678")["id"], tecleado["id"]);

  // Another phone, another channel: new charges, and the link follows the newest.
  auto registrado = cobrar(1007, "pn");
  // Without a typed phone the client's own is used. It differs from the one before, so the pending
  // charge does not fit and a new one is made.
  ASSERT_EQ(registrado["ok"], true);
  EXPECT_NE(registrado["id"], tecleado["id"]);
  EXPECT_EQ(banco->cobro(registrado["id"])["telefono"], "5511112222");
  auto qr = cobrar(1007, "qr");
  EXPECT_EQ(qr["existente"], false);
  EXPECT_EQ(banco->texto("SELECT cobro_id FROM cargos WHERE id = 1007"), qr["id"].get<std::string>());

  // A linked charge that failed at Pey is never reused.
  banco->ejecutar("UPDATE cobros SET estado = 'error' WHERE id = '" + qr["id"].get<std::string>() + "'");
  // The channel and the amount still match; the state alone rules the linked charge out.
  EXPECT_NE(cobrar(1007, "qr")["id"], qr["id"]);
}

TEST_F(Servidor, LoteDemoAlCelularDePrueba) {
  // The ids are read from the seeded rows in order, since the demo school's receivables have no
  // fixed numbers.
  std::vector<std::int64_t> ids;
  auto b = banco->base();
  SQLite::Statement q(b, "SELECT id FROM cargos WHERE org_id = ? AND estado = 'pendiente' ORDER BY id");
  q.bind(1, kEscuela);
  while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  // Six are needed to go one over the demo limit. Fatal, because the ids are indexed right after.
  ASSERT_GE(ids.size(), 6u);
  const auto a = ids[0], c = ids[1];
  const auto antes = banco->cuantos_cobros();

  // Refused whole: the phone is checked before the size.
  auto sin_celular = masivo(kEscuela, {{"ids", {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[0]}},
                                       {"telefono", "5512345"}});
  // This batch is too large as well as having a short phone, so the text shows which check comes
  // first. The refusal is whole: no results and none sent.
  EXPECT_EQ(sin_celular.dump(),
            R"x({"demo":true,"enviados":0,"error":"Modo demo: escribe un celular de prueba de 10 dígitos. Todas las )x"
            R"x(notificaciones del lote llegarán ahí (los datos demo no tienen celulares reales).","ok":false,)x"
            R"x("resultados":[]})x");
  auto seis = masivo(kEscuela, {{"ids", {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5]}}, {"telefono", "5512345678"}});
  EXPECT_EQ(seis["error"], "En modo demo el lote es de máximo 5 notificaciones. Selecciona menos cargos.");
  // The body names neither ids nor phone, and the answer is about the ids: an empty selection is
  // noticed before the phone is looked at.
  EXPECT_EQ(masivo(kEscuela, json::object())["error"], "Selecciona al menos un cargo pendiente");
  EXPECT_EQ(banco->cuantos_cobros(), antes);

  // Repeated ids are charged once and keep the order in which they first appear, so a, a, c, a is
  // handled as a, c.
  auto r = masivo(kEscuela, {{"ids", {a, a, c, a}}, {"telefono", "+52 55 1234 5678"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["demo"], true);
  EXPECT_EQ(r["enviados"], 2);
  ASSERT_EQ(r["resultados"].size(), 2u);
  EXPECT_EQ(r["resultados"][0]["id"], a);
  EXPECT_EQ(r["resultados"][1]["id"], c);
  for (const auto& item : r["resultados"]) {
    EXPECT_EQ(item["ok"], true) << item.dump();
    EXPECT_EQ(item["existente"], false);
    const std::string url = item["url"];
    // The results give a link and no separate charge id, so the id is cut from after the last
    // slash.
    const std::string cobro = url.substr(url.rfind('/') + 1);
    EXPECT_EQ(url, "/o/" + kEscuela + "/cobros/" + cobro);
    EXPECT_EQ(banco->cobro(cobro)["telefono"], "5512345678");
    EXPECT_EQ(banco->cobro(cobro)["canal"], "pn");
  }
  EXPECT_EQ(banco->cuantos_cobros(), antes + 2);
  // The log shows only the last four digits of the phone, and one line stands for the whole batch.
  EXPECT_EQ(banco->texto("SELECT tipo || ' ' || mensaje FROM bitacora WHERE org_id = ? ORDER BY id DESC", kEscuela),
            "cobro 📲 Cobro masivo: 2 notificación(es) CoDi enviadas al celular de prueba ****5678");

  // The same batch again reuses the pending notifications.
  auto otra = masivo(kEscuela, {{"ids", {c}}, {"telefono", "5512345678"}});
  EXPECT_EQ(otra["resultados"][0]["existente"], true);
  // c was the second result of the first batch, and the same address proves that its charge was
  // handed back.
  EXPECT_EQ(otra["resultados"][0]["url"], r["resultados"][1]["url"]);
  EXPECT_EQ(banco->cuantos_cobros(), antes + 2);
}

TEST_F(Servidor, LoteNormalAlCelularDeCadaUno) {
  // Sixty-one ids that match no receivable: one above the limit at first, then exactly on it after
  // the pop_back.
  std::vector<std::int64_t> sesenta;
  for (std::int64_t i = 0; i < 61; ++i) sesenta.push_back(100000 + i);
  auto demasiados = masivo("colegio-prueba", {{"ids", sesenta}});
  EXPECT_EQ(demasiados["error"], "Máximo 60 notificaciones por lote.");
  EXPECT_EQ(demasiados["demo"], false);

  // Sixty pass; each missing one fails alone and nothing is logged.
  sesenta.pop_back();
  const auto lineas = banco->entero("SELECT COUNT(*) FROM bitacora");
  auto todos_fallan = masivo("colegio-prueba", {{"ids", sesenta}});
  // ok speaks of the batch as accepted, not of its members, so it is true even when none was sent.
  // The failures stand in resultados, one for each id.
  EXPECT_EQ(todos_fallan["ok"], true);
  EXPECT_EQ(todos_fallan["enviados"], 0);
  ASSERT_EQ(todos_fallan["resultados"].size(), 60u);
  // The last of the sixty, 100000 + 59, which also shows that the results keep the order of the
  // request.
  EXPECT_EQ(todos_fallan["resultados"][59].dump(),
            R"({"error":"Cargo no encontrado","id":100059,"ok":false,"url":null})");
  EXPECT_EQ(banco->entero("SELECT COUNT(*) FROM bitacora"), lineas);

  // The typed phone is ignored: each receivable goes to its client's phone.
  banco->ejecutar("INSERT INTO cargos (id, org_id, cliente_id, concepto, periodo, monto_c, vence) VALUES "
                  "(1020, 'colegio-prueba', 901, 'Taller', '2025-03', 5000, '2099-01-01')");
  // One that can be sent, one without a phone and one already paid. The mix shows that a failure
  // in the batch does not stop the others.
  auto r = masivo("colegio-prueba", {{"ids", {1020, 1002, 1008}}, {"telefono", "5599990000"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["enviados"], 1);
  EXPECT_EQ(r["resultados"][0]["cliente"], "Ana López Ruiz");
  EXPECT_EQ(r["resultados"][0]["tutor"], "Luisa Ruiz");
  EXPECT_EQ(r["resultados"][0]["error"], "");
  EXPECT_EQ(r["resultados"][1].dump(),
            R"({"error":"Marta Gil no tiene celular registrado","id":1002,"ok":false,"url":null})");
  EXPECT_EQ(r["resultados"][2]["error"], "Este cargo ya está pagado");
  const std::string url = r["resultados"][0]["url"];
  // The stored phone of client 901 and not the 5599990000 sent with the batch; a typed phone
  // serves only demo batches.
  EXPECT_EQ(banco->cobro(url.substr(url.rfind('/') + 1))["telefono"], "5511112222");
  // The count is of those sent, 1, not of the three asked for, and the wording differs from that
  // of the demo batch.
  EXPECT_EQ(banco->texto("SELECT mensaje FROM bitacora WHERE tipo = 'cobro' ORDER BY id DESC"),
            "📲 Cobro masivo: 1 notificación(es) CoDi enviadas al celular de cada destinatario");
}

TEST_F(Servidor, RechazosEnElOrdenDeLasGuardas) {
  auto s = pruebas_cobros::credencial();
  prueba::Sesion anonimo(banco->programa().url());
  auto sin_sesion = anonimo.get("/o/colegio-prueba/cargos?periodo=2025-03");
  EXPECT_EQ(sin_sesion.estado, 303);
  // The query is encoded too, with ? as %3F and = as %3D, so that after the login the user returns
  // to the chosen period.
  EXPECT_EQ(sin_sesion.encabezado("location"), "/entrar?siguiente=%2Fo%2Fcolegio-prueba%2Fcargos%3Fperiodo%3D2025-03");

  // This request is wrong in three ways: the id, the body and the business. The id in the path is
  // answered first, and its error is plain text.
  auto id_malo = banco->post_json(s, "/o/no-existe/cargos/abc/cobro", "no es json");
  EXPECT_EQ(id_malo.estado, 400);
  EXPECT_EQ(id_malo.cuerpo, "Invalid URL: Cannot parse `abc` to a `i64`");
  // With a good id the kind of body comes next, still ahead of the unknown business: a form gives
  // 415 and JSON without a channel 422.
  auto formulario = banco->post_formulario(s, "/o/no-existe/cargos/1001/cobro", {{"canal", "qr"}});
  EXPECT_EQ(formulario.estado, 415);
  EXPECT_EQ(banco->post_json(s, "/o/no-existe/cargos/1001/cobro", R"({"telefono":""})").estado, 422);
  // Only when id and body are right is the business looked up. This 404 is an HTML page, though
  // the request was JSON, so the caller cannot take each answer for JSON.
  auto sin_negocio = banco->post_json(s, "/o/no-existe/cargos/1001/cobro", R"({"canal":"qr"})");
  EXPECT_EQ(sin_negocio.estado, 404);
  EXPECT_THAT(sin_negocio.encabezado("content-type"), HasSubstr("text/html"));
  // The restaurant has no receivables module.
  EXPECT_EQ(banco->get(s, "/o/cocina-dona-chela/cargos").estado, 404);
  EXPECT_EQ(banco->post_json(s, "/o/cocina-dona-chela/cargos/masivo", R"({"ids":[1]})").estado, 404);
  // A repeated query parameter gives 400, where a repeated form field gives 422.
  EXPECT_EQ(banco->get(s, "/o/colegio-prueba/cargos?estado=a&estado=b").estado, 400);

  // Another business's owner is refused before anything is read.
  auto dueno = pruebas_cobros::credencial(auth::Rol::Dueno, "otro-colegio");
  // The receivable exists and the body is valid, so the 403 comes from the session's business
  // alone.
  EXPECT_EQ(banco->post_json(dueno, "/o/colegio-prueba/cargos/1001/cobro", R"({"canal":"qr"})").estado, 403);
}

TEST_F(Servidor, FormulariosRedirigenAlPeriodo) {
  auto s = pruebas_cobros::credencial();
  // The period is trimmed before it goes into the address. n is 2 for the two seeded members on
  // the monthly plan; the second run finds them done and says 0.
  auto generar = banco->post_formulario(s, "/o/" + kGimnasio + "/cargos/generar", {{"periodo", " 2025-03 "}});
  EXPECT_EQ(generar.estado, 303);
  EXPECT_EQ(generar.encabezado("location"), "/o/" + kGimnasio + "/cargos?periodo=2025-03&hecho=generar&n=2");
  generar = banco->post_formulario(s, "/o/" + kGimnasio + "/cargos/generar", {{"periodo", "2025-03"}});
  EXPECT_EQ(generar.encabezado("location"), "/o/" + kGimnasio + "/cargos?periodo=2025-03&hecho=generar&n=0");

  // The form is empty, so the period stands for the current month and the refusal is about the
  // giro.
  auto hospital = banco->post_formulario(s, "/o/" + kHospital + "/cargos/generar", {});
  EXPECT_EQ(hospital.estado, 400);
  EXPECT_THAT(hospital.cuerpo, HasSubstr("En este giro las cuentas se registran una por una con «Nueva cuenta»."));

  // A bad period does not refuse the fees, because they are applied to the whole business and the
  // period only chooses the page to return to. That falls back to the current month. The end of n
  // is left open, as it depends on the overdue rows other tests have left.
  auto recargos = banco->post_formulario(s, "/o/colegio-prueba/cargos/recargos", {{"periodo", "2025-3"}});
  EXPECT_THAT(recargos.encabezado("location"),
              ::testing::StartsWith("/o/colegio-prueba/cargos?periodo=" + config::hoy().substr(0, 7) +
                                    "&hecho=recargos&n="));

  auto nuevo = banco->post_formulario(
      s, "/o/colegio-prueba/cargos/nuevo",
      {{"cliente_id", "902"}, {"concepto", "Libros"}, {"monto", "980"}, {"vence", "2025-09-15"}});
  EXPECT_EQ(nuevo.estado, 303);
  // The user lands on the month of the new receivable's due date, where its row can be seen, and
  // the address carries no count.
  EXPECT_EQ(nuevo.encabezado("location"), "/o/colegio-prueba/cargos?periodo=2025-09&hecho=nuevo");
  // Client 904 exists, but in the other school. The message uses the giro's word for a client,
  // \"alumno\".
  auto malo = banco->post_formulario(s, "/o/colegio-prueba/cargos/nuevo",
                                     {{"cliente_id", "904"}, {"concepto", "Libros"}, {"monto", "980"}});
  EXPECT_EQ(malo.estado, 400);
  EXPECT_THAT(malo.cuerpo, HasSubstr("El alumno no existe en este negocio"));
  auto doble = banco->post_formulario(s, "/o/colegio-prueba/cargos/nuevo", {{"concepto", "a"}, {"concepto", "b"}});
  EXPECT_EQ(doble.estado, 422);
}

TEST_F(Servidor, PaginaSegunElGiroYTextoDelUsuarioComoTexto) {
  auto s = pruebas_cobros::credencial();
  banco->ejecutar("INSERT INTO clientes (id, org_id, nombre, tutor, grupo) VALUES "
                  "(950, 'colegio-prueba', '<b>Pepe</b> & \"Co\"', '', '')");
  // A period of its own, so the page holds this row alone. The charge it names does not exist in
  // the table, and the page must still be drawn with its link.
  banco->ejecutar("INSERT INTO cargos (id, org_id, cliente_id, concepto, periodo, monto_c, vence, cobro_id) VALUES "
                  "(1050, 'colegio-prueba', 950, '<script>x()</script>', '2024-07', 1000, '2024-07-10', 'NO-EXISTE')");
  auto escuela = banco->get(s, "/o/colegio-prueba/cargos?periodo=2024-07");
  ASSERT_EQ(escuela.estado, 200);
  const auto& html = escuela.cuerpo;
  EXPECT_THAT(html, HasSubstr("<title>Colegiaturas"));
  EXPECT_THAT(html, HasSubstr("<th>Tutor</th>"));
  EXPECT_THAT(html, HasSubstr("✦ Generar colegiaturas del mes"));
  // The markup must reach the browser as text: <, > and & are escaped, and the double quote as
  // &#34;, which matters where the name is put inside an attribute.
  EXPECT_THAT(html, HasSubstr("&lt;b&gt;Pepe&lt;/b&gt; &amp; &#34;Co&#34;"));
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;x()&lt;/script&gt;"));
  EXPECT_THAT(html, Not(HasSubstr("<b>Pepe</b>")));
  EXPECT_THAT(html, Not(HasSubstr("<script>x()")));
  EXPECT_THAT(html, HasSubstr("href=\"/o/colegio-prueba/cobros/NO-EXISTE\" title=\"Ver el cobro CoDi\">▦ QR · esperando</a>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"estado vencido\">Vencido</span>"));
  // The form for a new receivable starts closed in a giro that generates its receivables by month.
  // The hospital below, which registers accounts one by one, gets it open.
  EXPECT_THAT(html, HasSubstr("<details class=\"cg-nuevo\">"));
  EXPECT_THAT(html, HasSubstr("/static/cargos.js?v="));
  // Guards against the version's placeholder being sent to the browser without its value filled
  // in.
  EXPECT_THAT(html, Not(HasSubstr("?v={")));

  auto hospital = banco->get(s, "/o/" + kHospital + "/cargos");
  ASSERT_EQ(hospital.estado, 200);
  EXPECT_THAT(hospital.cuerpo, HasSubstr("<th>Aseguradora</th>"));
  EXPECT_THAT(hospital.cuerpo, Not(HasSubstr("<th>Tutor</th>")));
  // This giro has no monthly generation, so the page must not offer a button whose form the server
  // would refuse.
  EXPECT_THAT(hospital.cuerpo, Not(HasSubstr("/cargos/generar")));
  EXPECT_THAT(hospital.cuerpo, HasSubstr("<details class=\"cg-nuevo\" open>"));
  EXPECT_THAT(hospital.cuerpo, HasSubstr("data-demo=\"1\""));
  EXPECT_THAT(hospital.cuerpo, HasSubstr("Modo demo: los datos de ejemplo no tienen celulares reales."));

  auto vacio = banco->get(s, "/o/colegio-prueba/cargos?periodo=2023-01&estado=pagado");
  EXPECT_THAT(vacio.cuerpo, HasSubstr("No hay colegiaturas con ese estado en enero 2023."));
  // With no rows the message takes the place of the table, so a script that looks for the table by
  // its id has to cope with its absence.
  EXPECT_THAT(vacio.cuerpo, Not(HasSubstr("id=\"cg-tabla\"")));
}

}  // namespace
