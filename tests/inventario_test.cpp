// Supplies and their stock: quantities typed and shown, stock movements on
// the caller's transaction and the low-stock lines.
#include "modulos/inventario/stock.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixturas_prueba.hpp"
#include "state.hpp"

namespace {

using ::testing::ElementsAre;
namespace inv = modulos::inventario;

TEST(Cantidades, LeerLoQueSeTeclea) {
  struct Caso {
    const char* texto;
    double valor;
  };
  for (const auto& k : std::vector<Caso>{{" 2,5 ", 2.5},
                                         {"\u00a02.5\t", 2.5},
                                         {"3", 3},
                                         {"+3", 3},
                                         {".5", 0.5},
                                         {"5.", 5},
                                         {"1e3", 1000},
                                         {"1,000", 1},
                                         {"99999.9999", 99999.9999},
                                         {"99999.99999", 100000},
                                         {"0.00001", 0},
                                         {"0.33333", 0.3333},
                                         {"0.00005", 0.0001}}) {
    auto v = inv::leer_cantidad(k.texto);
    ASSERT_TRUE(v) << k.texto;
    EXPECT_DOUBLE_EQ(*v, k.valor) << k.texto;
  }
  for (const char* malo : {"", "abc", "0", "-1", "-0", "inf", "NaN", "100000", "1.000,5", "1 000", "$5", "1_000",
                           "1e", "e5", ".", "+", "1e400", "0x10"})
    EXPECT_FALSE(inv::leer_cantidad(malo)) << malo;

  EXPECT_DOUBLE_EQ(*inv::leer_conteo("0"), 0);
  EXPECT_FALSE(std::signbit(*inv::leer_conteo("-0")));
  EXPECT_FALSE(inv::leer_conteo("-1"));
  EXPECT_FALSE(inv::leer_conteo("100000"));
}

TEST(Cantidades, EscribirParaPersonas) {
  struct Caso {
    double valor;
    const char* texto;
  };
  for (const auto& k : std::vector<Caso>{{5, "5"},        {2.5, "2.5"},     {2.25, "2.25"},   {1.999, "2"},
                                         {0.004, "0"},    {-0.004, "0"},    {-1.25, "-1.25"}, {1234.5, "1234.5"},
                                         {0.0001, "0"},   {1.666, "1.67"},  {-0.3, "-0.3"},   {0.125, "0.12"},
                                         {0.375, "0.38"}, {10, "10"},       {100.5, "100.5"}, {1e20, "100000000000000000000"}})
    EXPECT_EQ(inv::formatear_cantidad(k.valor), k.texto) << k.valor;
}

TEST(Cantidades, VolverAlInventarioConAviso) {
  auto r = inv::volver_con_msg("cafe-1", "Conteo físico registrado");
  EXPECT_EQ(r.estado, 303u);
  EXPECT_EQ(r.encabezado("location"), "/o/cafe-1/inventario?msg=Conteo%20f%C3%ADsico%20registrado");
  EXPECT_EQ(inv::volver_con_error("x", "a&b=<c>").encabezado("location"), "/o/x/inventario?error=a%26b%3D%3Cc%3E");
}

TEST(Cantidades, DineroDeRealesSatura) {
  EXPECT_EQ(inv::a_entero(1234.5), 1235);
  EXPECT_EQ(inv::a_entero(1234.49), 1234);
  EXPECT_EQ(inv::a_entero(-2.5), -3);
  EXPECT_EQ(inv::a_entero(std::nan("")), 0);
  EXPECT_EQ(inv::a_entero(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(inv::a_entero(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(Cantidades, CruzarElMinimo) {
  struct Caso {
    double antes, despues, minimo;
    bool cruza;
  };
  for (const auto& k : std::vector<Caso>{{10, 3, 4, true},
                                         {3, 2, 4, false},
                                         {4, 3.5, 4, true},
                                         {5, 4, 4, false},
                                         {1, -2, 0, true},
                                         {2, 5, 4, false},
                                         {std::nan(""), 1, 4, false}}) {
    inv::MovimientoAplicado m{1, "x", "kg", k.antes, k.despues, k.minimo};
    EXPECT_EQ(inv::cruzo_minimo(m), k.cruza) << k.antes << " -> " << k.despues << " / " << k.minimo;
  }
}

class Movimientos : public ::testing::Test {
 protected:
  void SetUp() override {
    ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('a', 'A', 'restaurante'), ('b', 'B', 'restaurante')");
    ejecutar("INSERT INTO insumos (id, org_id, nombre, unidad, stock, minimo, costo_c) VALUES "
             "(1, 'a', 'Queso', 'kg', 10, 4, 15000), (2, 'a', 'Leche', 'l', 1.23456, 0, 2600), "
             "(3, 'b', 'Ajeno', 'kg', 5, 1, 100)");
    receptor_ = estado_.eventos->suscribir();
  }
  void ejecutar(const std::string& sql) {
    auto c = estado_.db->tomar();
    c->exec(sql);
  }
  std::vector<std::string> filas(const std::string& sql) {
    auto c = estado_.db->tomar();
    SQLite::Statement q(*c, sql);
    std::vector<std::string> r;
    while (q.executeStep()) {
      std::string f;
      for (int i = 0; i < q.getColumnCount(); ++i) f += (i ? "|" : "") + (q.getColumn(i).isNull() ? std::string("<null>") : q.getColumn(i).getString());
      r.push_back(f);
    }
    return r;
  }
  std::optional<inv::MovimientoAplicado> mover(std::int64_t insumo, double cantidad, std::string org = "a") {
    auto c = estado_.db->tomar();
    SQLite::Transaction t(*c, SQLite::TransactionBehavior::IMMEDIATE);
    auto m = inv::mover_stock(*c, org, insumo, cantidad, "venta", 7);
    EXPECT_TRUE(m.ok());
    t.commit();
    return m.ok() ? *m : std::nullopt;
  }

  fixturas::CarpetaTemporal carpeta_;
  EstadoApp estado_ = fixturas::estado_app(carpeta_.ruta());
  std::unique_ptr<state::Receptor> receptor_;
};

TEST_F(Movimientos, RedondeaACuatroDecimalesYDejaSuRenglon) {
  auto m = mover(1, -7);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->json(), (nlohmann::json{{"antes", 10.0}, {"despues", 3.0}, {"insumo_id", 1}, {"minimo", 4.0},
                                       {"nombre", "Queso"}, {"unidad", "kg"}}));
  inv::avisar_stock_bajo(estado_, "a", {*m});
  auto m2 = mover(1, -1);
  inv::avisar_stock_bajo(estado_, "a", {*m2});
  auto lote = receptor_->tomar();
  ASSERT_EQ(lote.eventos.size(), 1u);
  EXPECT_EQ(lote.eventos[0].tipo, "inventario");
  EXPECT_EQ(lote.eventos[0].mensaje, "⚠️ Stock bajo: Queso 3 kg (mínimo 4 kg)");

  auto leche = mover(2, 0.333333);
  EXPECT_DOUBLE_EQ(leche->antes, 1.23456);
  EXPECT_DOUBLE_EQ(leche->despues, 1.5679);
  mover(2, 0.00001);
  EXPECT_THAT(filas("SELECT insumo_id, cantidad, motivo, comanda_id FROM movimientos_inventario ORDER BY id"),
              ElementsAre("1|-7.0|venta|7", "1|-1.0|venta|7", "2|0.3333|venta|7", "2|0.0|venta|7"));
  EXPECT_THAT(filas("SELECT stock FROM insumos WHERE id IN (1, 2) ORDER BY id"), ElementsAre("2.0", "1.5679"));

  // Another business's supply: nothing at all.
  EXPECT_FALSE(mover(3, -1, "a"));
  EXPECT_THAT(filas("SELECT stock FROM insumos WHERE id = 3"), ElementsAre("5.0"));
  EXPECT_EQ(filas("SELECT COUNT(*) FROM movimientos_inventario")[0], "4");

  auto cargado = inv::cargar_insumo(estado_, "a", 1);
  ASSERT_TRUE(cargado.ok());
  EXPECT_EQ((*cargado)->nombre, "Queso");
  EXPECT_FALSE(*inv::cargar_insumo(estado_, "a", 3));
}

}  // namespace
