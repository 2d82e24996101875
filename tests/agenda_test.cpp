// The agenda's pure helpers and its reads, called directly over a database
// in memory. The routes on the real server are in agenda_rutas_test.cpp.
#include "modulos/agenda/agenda.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "db.hpp"
#include "modulos/agenda/citas.hpp"
#include "modulos/agenda/operaciones.hpp"
#include "tests/fixturas_prueba.hpp"

namespace {

using modulos::agenda::Cita;

Cita con(std::string servicio, std::string cliente) {
  Cita c;
  c.servicio = std::move(servicio);
  c.cliente = std::move(cliente);
  c.estado = "por_pagar";
  return c;
}

std::string repetir(const std::string& s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

TEST(AgendaConcepto, ServicioCortoYNombreCorto) {
  struct Caso {
    std::string servicio, cliente, concepto;
  };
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
    cita.estado = c.estado;
    cita.cobro_estado = c.cobro_estado;
    EXPECT_EQ(modulos::agenda::completar_cita(cita).pendiente, c.pendiente) << c.estado;
  }
}

TEST(AgendaTexto, CapitalizarYVocabulario) {
  using modulos::agenda::capitalizar;
  for (const auto& [texto, esperado] : std::vector<std::pair<std::string, std::string>>{
           {"cita", "Cita"}, {"clase", "Clase"}, {"", ""}, {"ßa", "SSa"}, {"éxito", "Éxito"}, {"1a", "1a"},
           {"\xff" "a", "\xff" "a"}}) {
    EXPECT_EQ(capitalizar(texto), esperado) << texto;
  }
  for (const std::string giro : {"hospital", "restaurante", "servicios", "spa", ""}) {
    const auto& v = modulos::agenda::vocabulario(giro);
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
  for (const auto& [texto, valor] :
       std::vector<std::pair<std::string, std::int64_t>>{{"12", 12}, {" 12 ", 12}, {"+12", 12}, {"-3", -3}}) {
    auto r = id_de_lista(texto, "un paciente");
    ASSERT_TRUE(r) << texto;
    EXPECT_EQ(*r, valor);
  }
  for (const std::string texto : {"", " ", "+", "1a", "1.0", "0x1", "99999999999999999999", "1 2"}) {
    auto r = id_de_lista(texto, "un paciente");
    ASSERT_FALSE(r) << texto;
    EXPECT_EQ(r.error().texto, "Elige un paciente de la lista");
  }

  struct Caso {
    std::string dia, vista, destino;
  };
  for (const auto& c : std::vector<Caso>{{"2026-12-14", "semana", "/o/clinica-x/agenda?dia=2026-12-14&vista=semana"},
                                         {"2026-12-14", "dia", "/o/clinica-x/agenda?dia=2026-12-14"},
                                         {"2026-12-14", "Semana", "/o/clinica-x/agenda?dia=2026-12-14"},
                                         {"2026-12-14", "semana ", "/o/clinica-x/agenda?dia=2026-12-14"},
                                         {"", "", "/o/clinica-x/agenda?dia="}}) {
    auto r = modulos::agenda::volver_a_agenda("clinica-x", c.dia, c.vista);
    EXPECT_EQ(r.estado, 303u);
    EXPECT_EQ(r.cuerpo, "");
    std::string ubicacion;
    for (const auto& [n, v] : r.encabezados)
      if (n == "Location" || n == "location") ubicacion = v;
    EXPECT_EQ(ubicacion, c.destino) << c.vista;
  }
}

// Which charge an appointment shows, over a small fixture in memory.
class AgendaLectura : public ::testing::Test {
 protected:
  void SetUp() override {
    estado = fixturas::estado_app();
    auto b = estado.db->tomar();
    // Off for the staff id 99 that names no row, as after a removal.
    b->exec("PRAGMA foreign_keys = OFF");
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
    b->exec("PRAGMA foreign_keys = ON");
  }
  EstadoApp estado;
};

TEST_F(AgendaLectura, CobroGuardadoONuevoSinError) {
  // The stored charge wins even in error, over a newer pending one.
  auto uno = modulos::agenda::cargar_citas(*estado.db, "a", 1);
  ASSERT_TRUE(uno);
  EXPECT_EQ(uno->cobro_id, "C-ERROR");
  EXPECT_EQ(uno->cobro_estado, "error");
  EXPECT_FALSE(uno->pendiente);
  EXPECT_EQ(uno->personal, "Dra. Ruiz");
  EXPECT_EQ(uno->concepto, "Consulta · Marta Q.");

  // Without one stored: the newest of this business and origin, not in error.
  auto dos = modulos::agenda::cargar_citas(*estado.db, "a", 2);
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->cobro_id, "C-RECIENTE");
  EXPECT_EQ(dos->cobro_canal, "link");
  EXPECT_TRUE(dos->pendiente);
  EXPECT_EQ(dos->personal_id, std::nullopt);

  // A staff id naming no row leaves the name absent; no charge at all leaves all three absent.
  auto tres = modulos::agenda::cargar_citas(*estado.db, "a", 3);
  ASSERT_TRUE(tres);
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
    EXPECT_EQ(r.error().tipo, web::ErrorWeb::NoEncontrado) << org << id;
  }
}

}  // namespace
