/*
 * Checks how charge and invoice rows in SQLite become typed values and then JSON. SetUp gives each
 * test a new in-memory database, ejecutar puts rows in with raw SQL, and the test reads them
 * through cobros::cargar_cobro or through a row reader on a statement it has stepped itself. Three
 * outcomes are kept apart: a loaded charge, a charge that does not exist, and an error text.
 */
#include "cobros.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db.hpp"
#include "state.hpp"

namespace {

using ::testing::HasSubstr;

class CobrosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::abrir_archivo(":memory:");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an unset
    // estado.db.
    ASSERT_TRUE(pool.ok()) << pool.error().mensaje;
    estado.db = std::move(pool).valor();
    // The charges and invoices inserted below all belong to 'demo', so this parent row has to
    // exist first.
    ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('demo', 'Demo', 'hospital')");
  }

  void ejecutar(const std::string& sql) {
    auto c = estado.db->tomar();
    c->exec(sql);
  }

  EstadoApp estado;
};

TEST_F(CobrosTest, CargaUnCobroCompletoConTodosSusCampos) {
  // The two amounts differ, 15000 and 1, so a reader that swapped them would be caught. The
  // 20-digit codi_folio is larger than a signed 64-bit integer can hold, so it only survives if it
  // stays text.
  ejecutar(
      "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, num_ref, telefono, cliente_id, "
      "pey_id, codi_folio, qr_string, link_url, estado, origen_tipo, origen_id, expira_seg, error, pagado_en, creado) "
      "VALUES ('01HZXA', 'demo', 'pn', 15000, 1, 'Consulta ñ', '7', '5512345678', 9, 'tx_1', "
      "'12345678901234567890', '', '', 'pagado', 'cita', 4, 600, '', '2025-01-02 10:00:00', '2025-01-02 09:59:00')");
  auto r = cobros::cargar_cobro(estado, "01HZXA");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  const cobros::Cobro& c = **r;
  EXPECT_EQ(c.canal, "pn");
  EXPECT_EQ(c.monto_c, 15000);
  EXPECT_EQ(c.monto_cobrado_c, 1);
  EXPECT_EQ(c.cliente_id, 9);
  EXPECT_EQ(c.origen_id, 4);
  EXPECT_EQ(c.pagado_en, "2025-01-02 10:00:00");

  // Comparing the dumped text also fixes the key order and the JSON types: num_ref is the string
  // "7" while cliente_id is the number 9.
  EXPECT_EQ(c.escribir().dump(),
            R"({"id":"01HZXA","org_id":"demo","canal":"pn","monto_c":15000,"monto_cobrado_c":1,)"
            R"("concepto":"Consulta ñ","num_ref":"7","telefono":"5512345678","cliente_id":9,"pey_id":"tx_1",)"
            R"("codi_folio":"12345678901234567890","qr_string":"","link_url":"","estado":"pagado",)"
            R"("origen_tipo":"cita","origen_id":4,"expira_seg":600,"error":"","pagado_en":"2025-01-02 10:00:00",)"
            R"("creado":"2025-01-02 09:59:00"})");
}

TEST_F(CobrosTest, CobroDeMostradorSinClienteNiOrigenNiPago) {
  ejecutar(
      "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, creado) "
      "VALUES ('01HZXB', 'demo', 'qr', 0, 0, 'Libre', '2025-01-02 09:59:00')");
  auto r = cobros::cargar_cobro(estado, "01HZXB");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  const auto& c = **r;
  EXPECT_FALSE(c.cliente_id);
  EXPECT_FALSE(c.origen_id);
  EXPECT_FALSE(c.pagado_en);
  EXPECT_EQ(c.estado, "pendiente");
  EXPECT_EQ(c.num_ref, "0");
  EXPECT_EQ(c.origen_tipo, "caja");
  auto v = c.escribir();
  // Absent values are still written: all 20 keys are there, three of them holding null.
  EXPECT_EQ(v.size(), 20u);
  for (const char* clave : {"cliente_id", "origen_id", "pagado_en"}) EXPECT_TRUE(v.at(clave).is_null()) << clave;

  // The id is matched exactly, so a trailing space finds nothing. That is a successful result
  // holding an empty optional, not an error.
  auto nada = cobros::cargar_cobro(estado, "01HZXB ");
  ASSERT_TRUE(nada.ok());
  EXPECT_FALSE(nada->has_value());
}

TEST_F(CobrosTest, ValoresQueNoSeLeenNombranLaColumna) {
  struct Caso {
    std::string valores, columna;
  };
  // Each row has one bad value. SQLite column types are lax: 'mil' stays text and 2.5 stays real
  // even in an integer column, so the reader has to reject them. The byte ff is not valid UTF-8,
  // and x'00' is a blob.
  for (const auto& caso : std::vector<Caso>{
           {"'a', 'demo', 'qr', 'mil', 0, 'x'", "monto_c"},
           {"'b', 'demo', 'qr', 1, 0, CAST(x'ff' AS TEXT)", "concepto"},
           {"'c', 'demo', 'qr', 1, 2.5, 'x'", "monto_cobrado_c"},
           {"'d', 'demo', x'00', 1, 0, 'x'", "canal"},
       }) {
    ejecutar("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto) VALUES (" + caso.valores +
             ")");
    // Character 1 of valores is the id letter, just after the opening quote.
    std::string id = caso.valores.substr(1, 1);
    auto r = cobros::cargar_cobro(estado, id);
    ASSERT_FALSE(r.ok()) << caso.columna;
    EXPECT_THAT(r.error(), HasSubstr(caso.columna));
  }

  auto c = estado.db->tomar();
  // This query leaves out org_id on purpose: a missing column must give an error naming it, just
  // as a bad value does.
  SQLite::Statement parcial(*c, "SELECT id, canal FROM cobros LIMIT 1");
  ASSERT_TRUE(parcial.executeStep());
  auto r = cobros::Cobro::leer(parcial);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("org_id"));
}

TEST_F(CobrosTest, ErrorDeLaBaseSeDevuelve) {
  // With foreign keys on, dropping a table first deletes its rows and checks the references to
  // them, so enforcement is turned off before the drops.
  ejecutar("PRAGMA foreign_keys = OFF; DROP TABLE pagos; DROP TABLE facturas; DROP TABLE cobros");
  auto r = cobros::cargar_cobro(estado, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("cobros"));
}

TEST_F(CobrosTest, FacturasSinCobroYSuValorDePagina) {
  ejecutar(
      "INSERT INTO facturas (org_id, folio, concepto, monto_c, emitida) VALUES "
      "('demo', 'DEM-000001', 'Consulta', 50000, '2025-01-02 10:00:00')");
  auto c = estado.db->tomar();
  SQLite::Statement consulta(*c, "SELECT * FROM facturas");
  ASSERT_TRUE(consulta.executeStep());
  auto f = cobros::Factura::leer(consulta);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_FALSE(f->cobro_id);
  EXPECT_EQ(f->cliente_nombre, "Público en general");
  EXPECT_EQ(f->cliente_rfc, "XAXX010101000");
  // The id is 1 because this is the first invoice in a database made for this test alone.
  EXPECT_EQ(cobros::escribir_facturas({*f}).dump(),
            R"([{"id":1,"org_id":"demo","folio":"DEM-000001","cobro_id":null,)"
            R"("cliente_nombre":"Público en general","cliente_rfc":"XAXX010101000","cliente_email":"",)"
            R"("concepto":"Consulta","monto_c":50000,"referencia":"","emitida":"2025-01-02 10:00:00"}])");
}

}  // namespace
