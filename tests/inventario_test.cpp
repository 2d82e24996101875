// Supplies and their stock: quantities typed and shown, stock movements on
// the caller's transaction and the low-stock lines; the inventory page's
// figures, and entries, waste, counts and the suggested purchase through the
// program's router against the demo restaurant.
#include "modulos/inventario/stock.hpp"

#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixturas_prueba.hpp"
#include "modulos/inventario/inventario.hpp"
#include "state.hpp"
#include "tests/mesas_prueba.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace inv = modulos::inventario;

// The comma is a decimal mark and not a thousands separator, so "1,000" is 1. Values are rounded
// to four decimals after the range is checked: 99999.99999 is accepted and becomes 100000, though
// "100000" is refused, and 0.00001 is accepted and becomes 0.
TEST(Cantidades, LeerLoQueSeTeclea) {
  struct Caso {
    const char* texto;
    double valor;
  };
  // The text is trimmed first, and the non-breaking space that pasted text often carries counts as
  // blank just like a tab.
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
  // Refused input gives an empty optional. The list covers zero and negatives, named non-numbers,
  // two separators together, inner spaces, symbols, unfinished exponents, hexadecimal, and an
  // exponent too large for a double.
  for (const char* malo : {"", "abc", "0", "-1", "-0", "inf", "NaN", "100000", "1.000,5", "1 000", "$5", "1_000",
                           "1e", "e5", ".", "+", "1e400", "0x10"})
    EXPECT_FALSE(inv::leer_cantidad(malo)) << malo;

  // A physical count may be zero, unlike a quantity that moves; it still refuses negatives and
  // keeps the same upper bound.
  EXPECT_DOUBLE_EQ(*inv::leer_conteo("0"), 0);
  // -0.0 equals 0.0 in a comparison, so only the sign bit shows whether the minus was dropped.
  EXPECT_FALSE(std::signbit(*inv::leer_conteo("-0")));
  EXPECT_FALSE(inv::leer_conteo("-1"));
  EXPECT_FALSE(inv::leer_conteo("100000"));
}

TEST(Cantidades, EscribirParaPersonas) {
  struct Caso {
    double valor;
    const char* texto;
  };
  // At most two decimals, without trailing zeros or exponent. 0.125 and 0.375 are exact in binary
  // and go to the even digit, giving 0.12 and 0.38. Something that rounds to zero from below is
  // written "0", with no minus sign.
  for (const auto& k : std::vector<Caso>{{5, "5"},        {2.5, "2.5"},     {2.25, "2.25"},   {1.999, "2"},
                                         {0.004, "0"},    {-0.004, "0"},    {-1.25, "-1.25"}, {1234.5, "1234.5"},
                                         {0.0001, "0"},   {1.666, "1.67"},  {-0.3, "-0.3"},   {0.125, "0.12"},
                                         {0.375, "0.38"}, {10, "10"},       {100.5, "100.5"}, {1e20, "100000000000000000000"}})
    EXPECT_EQ(inv::formatear_cantidad(k.valor), k.texto) << k.valor;
}

TEST(Cantidades, VolverAlInventarioConAviso) {
  // The text travels in the query string, so it is percent-encoded byte by byte in UTF-8: "í"
  // becomes %C3%AD and a space %20. Encoding & and = keeps the text from being read as further
  // parameters. Status 303 makes the browser follow with a GET.
  auto r = inv::volver_con_msg("cafe-1", "Conteo físico registrado");
  EXPECT_EQ(r.estado, 303u);
  EXPECT_EQ(r.encabezado("location"), "/o/cafe-1/inventario?msg=Conteo%20f%C3%ADsico%20registrado");
  EXPECT_EQ(inv::volver_con_error("x", "a&b=<c>").encabezado("location"), "/o/x/inventario?error=a%26b%3D%3Cc%3E");
}

// Halves go away from zero: 1234.5 gives 1235 and -2.5 gives -3. NaN becomes 0, and values that do
// not fit stop at the ends of the 64-bit range, since converting them directly would be undefined.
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
  // A crossing needs the stock at or above the minimum before and strictly below it after. So 4 to
  // 3.5 with minimum 4 crosses, 5 to 4 does not, and 3 to 2 was already short. NaN makes the
  // comparison false and gives no notice.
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

// Works on the stock functions directly, without the router, on a database in a temporary folder
// with two businesses.
class Movimientos : public ::testing::Test {
 protected:
  void SetUp() override {
    ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('a', 'A', 'restaurante'), ('b', 'B', 'restaurante')");
    // Leche starts with five decimals, more than a movement keeps, and Ajeno belongs to the other
    // business; the rounding and ownership checks depend on these rows.
    ejecutar("INSERT INTO insumos (id, org_id, nombre, unidad, stock, minimo, costo_c) VALUES "
             "(1, 'a', 'Queso', 'kg', 10, 4, 15000), (2, 'a', 'Leche', 'l', 1.23456, 0, 2600), "
             "(3, 'b', 'Ajeno', 'kg', 5, 1, 100)");
    // Subscribed before a test moves anything, so that no notice is published without being
    // captured.
    receptor_ = estado_.eventos->suscribir();
  }
  void ejecutar(const std::string& sql) {
    auto c = estado_.db->tomar();
    c->exec(sql);
  }
  // Returns each row as one string with the columns joined by "|" and NULL shown as "<null>", so
  // it cannot be confused with an empty text. Reals keep SQLite's own form, which is why the
  // expected values read "-7.0".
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
  // Plays the caller that owns the transaction: mover_stock works inside it and the commit happens
  // here. The reason "venta" and order 7 are fixed. An empty result means that the supply was not
  // found for that business.
  std::optional<inv::MovimientoAplicado> mover(std::int64_t insumo, double cantidad, std::string org = "a") {
    auto c = estado_.db->tomar();
    // IMMEDIATE takes the write lock at the start, so the stock read inside cannot be changed by
    // another writer before it is updated.
    SQLite::Transaction t(*c, SQLite::TransactionBehavior::IMMEDIATE);
    auto m = inv::mover_stock(*c, org, insumo, cantidad, "venta", 7);
    EXPECT_TRUE(m.ok());
    t.commit();
    return m.ok() ? *m : std::nullopt;
  }

  fixturas::CarpetaTemporal carpeta_;
  // Initialized from the folder's path, so it must stay declared after carpeta_. That order also
  // destroys the state before the folder.
  EstadoApp estado_ = fixturas::estado_app(carpeta_.ruta());
  std::unique_ptr<state::Receptor> receptor_;
};

TEST_F(Movimientos, RedondeaACuatroDecimalesYDejaSuRenglon) {
  auto m = mover(1, -7);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->json(), (nlohmann::json{{"antes", 10.0}, {"despues", 3.0}, {"insumo_id", 1}, {"minimo", 4.0},
                                       {"nombre", "Queso"}, {"unidad", "kg"}}));
  // 10 to 3 crosses the minimum of 4 and publishes a notice. The next move, 3 to 2, is passed in
  // the same way but starts below the minimum, so the batch holds just one event.
  inv::avisar_stock_bajo(estado_, "a", {*m});
  auto m2 = mover(1, -1);
  inv::avisar_stock_bajo(estado_, "a", {*m2});
  auto lote = receptor_->tomar();
  ASSERT_EQ(lote.eventos.size(), 1u);
  EXPECT_EQ(lote.eventos[0].tipo, "inventario");
  EXPECT_EQ(lote.eventos[0].mensaje, "⚠️ Stock bajo: Queso 3 kg (mínimo 4 kg)");

  auto leche = mover(2, 0.333333);
  EXPECT_DOUBLE_EQ(leche->antes, 1.23456);
  // The movement is rounded to 0.3333 first and the sum afterwards: 1.23456 + 0.3333 = 1.56786,
  // kept as 1.5679. `antes` still shows the stored value unrounded.
  EXPECT_DOUBLE_EQ(leche->despues, 1.5679);
  // Rounds to a movement of zero, which still leaves its row in the log ("2|0.0|venta|7") and does
  // not alter the stock.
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
  // The load succeeds with an empty optional inside, so "not yours" is told apart from a database
  // failure.
  EXPECT_FALSE(*inv::cargar_insumo(estado_, "a", 3));
}

TEST(Costeo, SemaforoUtilidadYBarra) {
  struct Caso {
    std::int64_t food_cost;
    const char* nivel;
    std::int64_t ancho;
  };
  // Up to 30 % is "sano", 31 to 38 is "atento" and from 39 on it is "caro". A negative percentage
  // counts as "caro" too. The bar's width is held between 0 and 100, so 140 draws a full bar and
  // -5 an empty one.
  for (const auto& k : std::vector<Caso>{{0, "sano", 0},
                                         {30, "sano", 30},
                                         {31, "atento", 31},
                                         {38, "atento", 38},
                                         {39, "caro", 39},
                                         {-5, "caro", 0},
                                         {140, "caro", 100}}) {
    inv::RecetaCosteada r;
    r.food_cost_pct = k.food_cost;
    const auto v = inv::valores_receta(r);
    EXPECT_EQ(v["nivel"], k.nivel) << k.food_cost;
    EXPECT_EQ(v["fc_ancho"], k.ancho) << k.food_cost;
  }
  inv::RecetaCosteada caro;
  caro.precio_c = 12000;
  caro.costo_c = 15000;
  caro.lineas = {{"Queso", "0.05", "kg", 750}};
  const auto v = inv::valores_receta(caro);
  // The profit is price minus cost and may be negative: 12000 - 15000 = -3000 cents, not cut off
  // at zero.
  EXPECT_EQ(v["utilidad_c"], -3000);
  // Comparing the dumped text also fixes the order of the keys and the quantity staying a string.
  EXPECT_EQ(v["lineas"].dump(), R"([{"nombre":"Queso","cantidad":"0.05","unidad":"kg","costo_c":750}])");
}

using pruebas_mesas::kOrg;
using Aviso = std::pair<std::string, std::string>;

// Sends requests through the router to the demo restaurant, then checks both the notice in the
// redirect and what was left in the database.
class Inventario : public pruebas_mesas::Restaurante {
 protected:
  std::string ruta(const std::string& resto = "") { return "/o/" + kOrg + "/inventario" + resto; }
  // Looks the id up by name, so tests do not depend on the order in which the demo data was
  // inserted.
  std::string id_de(const std::string& insumo) {
    return valor("SELECT id FROM insumos WHERE org_id = '" + kOrg + "' AND nombre = '" + insumo + "'");
  }
  // The quantity is encoded because tests type spaces and commas in it. An empty `tipo` leaves the
  // field out altogether, which is a different request from sending another word.
  http::Respuesta salida(const std::string& insumo, const std::string& cantidad, const std::string& tipo = "") {
    return post_form(ruta("/salida"), "insumo_id=" + id_de(insumo) + "&cantidad=" + http::codificar_componente(cantidad) +
                                          (tipo.empty() ? "" : "&tipo=" + tipo));
  }
  // The cost field is sent even when blank; blank means keeping the current cost, as the entry
  // test shows.
  http::Respuesta entrada(const std::string& insumo, const std::string& cantidad, const std::string& costo) {
    return post_form(ruta("/entrada"), "insumo_id=" + id_de(insumo) + "&cantidad=" +
                                           http::codificar_componente(cantidad) +
                                           "&costo=" + http::codificar_componente(costo));
  }
  http::Respuesta comprar() { return post_form(ruta("/compra-sugerida"), ""); }
  // Only the log lines of type 'inventario', oldest first, so comparing the whole list also proves
  // that no extra line was written.
  std::vector<std::string> bitacora() {
    return filas("SELECT mensaje FROM bitacora WHERE tipo = 'inventario' ORDER BY id");
  }
  std::vector<std::string> movimientos() {
    return filas("SELECT i.nombre, m.cantidad, m.motivo, m.comanda_id FROM movimientos_inventario m "
                 "JOIN insumos i ON i.id = m.insumo_id ORDER BY m.id");
  }
  // Counts by beneficiary because the table may hold other payments of the business that have
  // nothing to do with supplies.
  std::string egresos_proveedor() {
    return valor("SELECT COUNT(*) FROM egresos WHERE org_id = '" + kOrg + "' AND beneficiario = 'Proveedor de insumos'");
  }

  // The notice of a redirect back to this business's inventory page, decoded;
  // anything else as the status and location.
  Aviso aviso(const http::Respuesta& r) {
    const std::string loc(r.encabezado("location"));
    const std::string base = ruta("?");
    const auto igual = loc.find('=');
    // Anything that is not the expected redirect comes back as its status and location, so a
    // failed comparison prints what really happened.
    if (r.estado != 303u || loc.rfind(base, 0) != 0 || igual == std::string::npos)
      return {"estado " + std::to_string(r.estado), loc};
    std::string texto;
    for (std::size_t i = igual + 1; i < loc.size(); ++i) {
      // Decodes %XX one byte at a time: "%C3%AD" gives the two bytes of "í". The index skips the
      // two digits here and the loop adds the last step. A '+' is left as it is, because the
      // redirect writes spaces as %20.
      if (loc[i] == '%' && i + 2 < loc.size()) {
        texto += static_cast<char>(std::stoi(loc.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        texto += loc[i];
      }
    }
    // The key is what lies between "?" and the first "=": "msg" or "error".
    return {loc.substr(base.size(), igual - base.size()), texto};
  }
  static Aviso msg(std::string t) { return {"msg", std::move(t)}; }
  static Aviso error(std::string t) { return {"error", std::move(t)}; }

  // Sends `veces` requests at once; how many got the notice `hecho`, every
  // other one having got `ya_no`.
  template <class Pedido>
  int simultaneos(int veces, Pedido pedido, const Aviso& hecho, const Aviso& ya_no) {
    // Each request runs on its own thread. The results are collected before returning, which keeps
    // the arguments captured by reference alive for as long as the threads use them.
    std::vector<std::future<Aviso>> respuestas;
    for (int i = 0; i < veces; ++i)
      respuestas.push_back(std::async(std::launch::async, [&] { return aviso(pedido()); }));
    int hechos = 0;
    for (auto& r : respuestas) {
      const auto a = r.get();
      if (a == hecho)
        ++hechos;
      else
        EXPECT_EQ(a, ya_no);
    }
    return hechos;
  }
};

TEST_F(Inventario, ConteosDejanCortosDosInsumosYElPedidoLosReponeUnaVez) {
  // The count over the whole table is compared before and after, so a purchase with nothing short
  // must not add a payment of any kind.
  const std::string egresos_antes = valor("SELECT COUNT(*) FROM egresos");
  EXPECT_EQ(aviso(comprar()), msg("No hay insumos por debajo del mínimo"));
  EXPECT_EQ(valor("SELECT COUNT(*) FROM egresos"), egresos_antes);
  EXPECT_TRUE(movimientos().empty());
  EXPECT_TRUE(bitacora().empty());

  // With "ajuste" the number is the stock found and not an amount to subtract: from 12 to 1 the
  // recorded difference is -11.
  EXPECT_EQ(aviso(salida("Carne al pastor", "1", "ajuste")), msg("Conteo físico registrado"));
  EXPECT_EQ(aviso(salida("Tortilla de maíz", "0,5", "ajuste")), msg("Conteo físico registrado"));
  EXPECT_THAT(bitacora(), ElementsAre("📋 Conteo físico de Carne al pastor: 1 kg (ajuste -11 kg)",
                                      "⚠️ Stock bajo: Carne al pastor 1 kg (mínimo 4 kg)",
                                      "📋 Conteo físico de Tortilla de maíz: 0.5 kg (ajuste -14.5 kg)",
                                      "⚠️ Stock bajo: Tortilla de maíz 0.5 kg (mínimo 5 kg)"));

  auto v = inv::valores_pagina(*estado_, kOrg);
  ASSERT_TRUE(v.ok());
  // The suggestion fills up to twice the minimum: 2 * 4 - 1 = 7 kg and 2 * 5 - 0.5 = 9.5 kg. At
  // 18000 and 2600 cents per kg that makes 126000 and 24700, or 150700 together.
  EXPECT_EQ((*v)["compras"].dump(),
            R"([{"id":)" + id_de("Carne al pastor") +
                R"(,"nombre":"Carne al pastor","unidad":"kg","stock":"1","cantidad":"7","costo_c":126000},{"id":)" +
                id_de("Tortilla de maíz") +
                R"(,"nombre":"Tortilla de maíz","unidad":"kg","stock":"0.5","cantidad":"9.5","costo_c":24700}])");
  EXPECT_EQ((*v)["total_compra_c"], 150700);
  EXPECT_EQ((*v)["kpis"]["alertas"], 2);
  const auto pagina = get(ruta());
  ASSERT_EQ(pagina.estado, 200u) << pagina.cuerpo;
  EXPECT_THAT(pagina.cuerpo, HasSubstr("$1,507.00"));
  EXPECT_THAT(pagina.cuerpo, HasSubstr("📦 Recibir pedido completo"));

  EXPECT_EQ(aviso(comprar()), msg("Pedido recibido: 2 insumos repuestos ($1,507.00)"));
  // After receiving the order, both supplies stand at exactly twice their minimum, 8 and 10.
  EXPECT_DOUBLE_EQ(stock("Carne al pastor"), 8);
  EXPECT_DOUBLE_EQ(stock("Tortilla de maíz"), 10);
  EXPECT_THAT(movimientos(), ElementsAre("Carne al pastor|-11.0|ajuste|<null>", "Tortilla de maíz|-14.5|ajuste|<null>",
                                         "Carne al pastor|7.0|compra|<null>", "Tortilla de maíz|9.5|compra|<null>"));
  // One payment covers the whole order. It is left scheduled with today's date, its account and
  // reference are empty, and it is not tied to any member of staff.
  EXPECT_THAT(filas("SELECT tipo, beneficiario, concepto, monto_c, fecha, estado, clabe, referencia, personal_id "
                    "FROM egresos WHERE beneficiario = 'Proveedor de insumos'"),
              ElementsAre("proveedor|Proveedor de insumos|Compra sugerida: Carne al pastor, Tortilla de maíz|150700|" +
                          config::hoy() + "|programado|||<null>"));
  EXPECT_EQ(bitacora().back(), "📦 Pedido sugerido recibido: 2 insumos repuestos · $1,507.00 programado al proveedor");

  // The second click finds nothing short.
  EXPECT_EQ(aviso(comprar()), msg("No hay insumos por debajo del mínimo"));
  EXPECT_EQ(egresos_proveedor(), "1");
  // Still the two counts and the two purchases: the repeated click added no movement.
  EXPECT_EQ(movimientos().size(), 4u);
}

TEST_F(Inventario, ClicsSimultaneosProgramanUnSoloPago) {
  ejecutar("UPDATE insumos SET stock = 1 WHERE nombre IN ('Arroz', 'Leche')");
  // Each supply goes from 1 to 6, so the order is 5 kg of rice at $28 and 5 l of milk at $26,
  // $270.00 in total. The other five clicks have to see the refilled stock and not the shortage
  // they may have started from.
  EXPECT_EQ(simultaneos(6, [&] { return comprar(); }, msg("Pedido recibido: 2 insumos repuestos ($270.00)"),
                       msg("No hay insumos por debajo del mínimo")),
            1);
  EXPECT_EQ(egresos_proveedor(), "1");
  // Twice the minimum of 3. An order received more than once would leave it higher.
  EXPECT_DOUBLE_EQ(stock("Arroz"), 6);
  EXPECT_DOUBLE_EQ(stock("Leche"), 6);
}

TEST_F(Inventario, ConteosSimultaneosDejanElStockContado) {
  // Starts from a known 12, so the winning count records 5 - 12 = -7 and the other seven find a
  // difference of 0.
  ejecutar("UPDATE insumos SET stock = 12 WHERE nombre = 'Arroz'");
  // The first count moves the stock; the others find it already counted.
  EXPECT_EQ(simultaneos(8, [&] { return salida("Arroz", "5", "ajuste"); }, msg("Conteo físico registrado"),
                        msg("Arroz: el conteo coincide con el sistema")),
            1);
  EXPECT_DOUBLE_EQ(stock("Arroz"), 5);
  // A single line, and no low-stock notice, because 5 stays above the minimum.
  EXPECT_THAT(bitacora(), ElementsAre("📋 Conteo físico de Arroz: 5 kg (ajuste -7 kg)"));
}

TEST_F(Inventario, UnaFallaEnElSegundoMovimientoNoDejaNadaDelPedido) {
  ejecutar("UPDATE insumos SET stock = 1 WHERE nombre IN ('Arroz', 'Leche')");
  // The trigger makes the database refuse the movement of milk, while the one for rice is allowed.
  // It stands for a failure halfway through an order.
  ejecutar("CREATE TRIGGER falla BEFORE INSERT ON movimientos_inventario WHEN NEW.insumo_id = " + id_de("Leche") +
           " BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  EXPECT_EQ(comprar().estado, 500u);
  // The rice has to be back at 1: stock, movements, payment and log are kept or undone as a whole.
  EXPECT_DOUBLE_EQ(stock("Arroz"), 1);
  EXPECT_TRUE(movimientos().empty());
  EXPECT_EQ(egresos_proveedor(), "0");
  EXPECT_TRUE(bitacora().empty());
}

TEST_F(Inventario, EntradaConCostoNuevoYSinEl) {
  // The new cost is taken in pesos with its sign and stored as 4250 cents. The log already values
  // the entry at that price: 2.5 * $42.50 = $106.25.
  EXPECT_EQ(aviso(entrada("Arroz", "2,5", "$42.50")), msg("Entrada registrada: +2.5 kg de Arroz"));
  EXPECT_EQ(valor("SELECT costo_c FROM insumos WHERE id = " + id_de("Arroz")), "4250");
  EXPECT_DOUBLE_EQ(stock("Arroz"), 12.5);
  // A cost made only of blanks counts as not given, so the 4250 from the entry before stays and
  // values this one: 5 * $42.50 = $212.50.
  EXPECT_EQ(aviso(entrada("Arroz", "5", " \t")), msg("Entrada registrada: +5 kg de Arroz"));
  EXPECT_EQ(valor("SELECT costo_c FROM insumos WHERE id = " + id_de("Arroz")), "4250");
  EXPECT_THAT(bitacora(), ElementsAre("📦 Entrada de inventario: +2.5 kg de Arroz ($106.25)",
                                      "📦 Entrada de inventario: +5 kg de Arroz ($212.50)"));
  EXPECT_THAT(movimientos(), ElementsAre("Arroz|2.5|compra|<null>", "Arroz|5.0|compra|<null>"));
}

TEST_F(Inventario, EntradasRechazadasNoCambianNada) {
  const std::string cantidad = "Escribe una cantidad mayor a cero", costo = "El costo por unidad no es válido";
  struct Caso {
    const char* cantidad;
    const char* costo;
    std::string error;
  };
  // A blank cost is fine, but a zero, negative or unreadable one rejects the entire entry, even
  // with a good quantity.
  for (const auto& k : std::vector<Caso>{{"0", "", cantidad},
                                         {"1.000,5", "", cantidad},
                                         {"", "", cantidad},
                                         {"-2", "$40", cantidad},
                                         {"0", "abc", cantidad},  // the quantity is looked at first
                                         {"2", "0", costo},
                                         {"2", "-5", costo},
                                         {"2", "abc", costo}})
    EXPECT_EQ(aviso(entrada("Arroz", k.cantidad, k.costo)), error(k.error)) << k.cantidad << " / " << k.costo;
  EXPECT_TRUE(movimientos().empty());
  // The demo cost is still in place, which shows that the price is not updated ahead of a rejected
  // entry.
  EXPECT_EQ(valor("SELECT costo_c FROM insumos WHERE id = " + id_de("Arroz")), "2800");
  EXPECT_TRUE(bitacora().empty());
}

TEST_F(Inventario, MermaConSuValorYElAvisoDeStockBajoAlCruzar) {
  // From 3.5 to 1.5 the stock crosses its minimum of 2 and this first waste gives the notice. The
  // next two start below it and add only their own log lines.
  EXPECT_EQ(aviso(salida("Aguacate", "2")), msg("Merma registrada"));
  // Any tipo but exactly "ajuste" is waste.
  EXPECT_EQ(aviso(salida("Aguacate", "0.5", "Ajuste")), msg("Merma registrada"));
  EXPECT_EQ(aviso(salida("Aguacate", "3", "merma")), msg("Merma registrada"));
  // Waste is not limited to what the system believes is there: 3.5 - 2 - 0.5 - 3 = -2.
  EXPECT_DOUBLE_EQ(stock("Aguacate"), -2);
  EXPECT_THAT(bitacora(), ElementsAre("🗑️ Merma registrada: \u22122 kg de Aguacate ($130.00)",
                                      "⚠️ Stock bajo: Aguacate 1.5 kg (mínimo 2 kg)",
                                      "🗑️ Merma registrada: \u22120.5 kg de Aguacate ($32.50)",
                                      "🗑️ Merma registrada: \u22123 kg de Aguacate ($195.00)"));
  EXPECT_THAT(movimientos(), ElementsAre("Aguacate|-2.0|merma|<null>", "Aguacate|-0.5|merma|<null>",
                                         "Aguacate|-3.0|merma|<null>"));
  auto v = inv::valores_pagina(*estado_, kOrg);
  ASSERT_TRUE(v.ok());
  // 5.5 kg at 6500 cents is 35750, the same as the three log lines together: 130.00 + 32.50 +
  // 195.00.
  EXPECT_EQ((*v)["kpis"]["mermas_c"], 35750);
}

TEST_F(Inventario, ConteoFisicoRegistraLaDiferencia) {
  // A count equal to the stock is answered with its own notice and leaves no movement and no log
  // line.
  EXPECT_EQ(aviso(salida("Queso", "4", "ajuste")), msg("Queso: el conteo coincide con el sistema"));
  EXPECT_TRUE(movimientos().empty());
  EXPECT_TRUE(bitacora().empty());

  // Each count is compared with the one before it: 4 to 2.5 records -1.5, back to 4 records +1.5,
  // and down to 0 records -4. Only the last one crosses the minimum of 1.5.
  EXPECT_EQ(aviso(salida("Queso", " 2,5 ", "ajuste")), msg("Conteo físico registrado"));
  EXPECT_EQ(aviso(salida("Queso", "4", "ajuste")), msg("Conteo físico registrado"));
  EXPECT_EQ(aviso(salida("Queso", "0", "ajuste")), msg("Conteo físico registrado"));
  EXPECT_THAT(movimientos(), ElementsAre("Queso|-1.5|ajuste|<null>", "Queso|1.5|ajuste|<null>",
                                         "Queso|-4.0|ajuste|<null>"));
  EXPECT_THAT(bitacora(), ElementsAre("📋 Conteo físico de Queso: 2.5 kg (ajuste -1.5 kg)",
                                      "📋 Conteo físico de Queso: 4 kg (ajuste +1.5 kg)",
                                      "📋 Conteo físico de Queso: 0 kg (ajuste -4 kg)",
                                      "⚠️ Stock bajo: Queso 0 kg (mínimo 1.5 kg)"));
}

TEST_F(Inventario, SalidasRechazadas) {
  struct Caso {
    const char* cantidad;
    const char* tipo;
    std::string error;
  };
  // The message depends on the type: waste needs more than zero, while a count accepts zero and
  // asks for the stock found.
  for (const auto& k : std::vector<Caso>{{"0", "", "Escribe una cantidad mayor a cero"},
                                         {"-1", "merma", "Escribe una cantidad mayor a cero"},
                                         {"", "merma", "Escribe una cantidad mayor a cero"},
                                         {"-1", "ajuste", "Escribe el stock contado (cero o más)"},
                                         {"100000", "ajuste", "Escribe el stock contado (cero o más)"},
                                         {"abc", "ajuste", "Escribe el stock contado (cero o más)"}})
    EXPECT_EQ(aviso(salida("Queso", k.cantidad, k.tipo)), error(k.error)) << k.cantidad << " / " << k.tipo;

  // Another business's supply is not found, before its quantity is read.
  ejecutar("INSERT INTO insumos (id, org_id, nombre, unidad, stock, minimo, costo_c) VALUES "
           "(9001, '" + std::string(demo::id_hospital) + "', 'Gasas', 'pz', 10, 2, 100)");
  // A quantity of 0 would normally redirect with an error, so a 404 here shows which of the two
  // checks runs first.
  for (const auto& cuerpo : {"insumo_id=9001&cantidad=0", "insumo_id=9001&cantidad=1&tipo=ajuste"})
    EXPECT_EQ(post_form(ruta("/salida"), cuerpo).estado, 404u) << cuerpo;
  EXPECT_EQ(post_form(ruta("/entrada"), "insumo_id=9001&cantidad=0").estado, 404u);
  // A body without a whole-number supply never reaches the handler.
  EXPECT_EQ(post_form(ruta("/salida"), "insumo_id=abc&cantidad=1").estado, 422u);
  EXPECT_TRUE(movimientos().empty());
  EXPECT_TRUE(bitacora().empty());
}

TEST_F(Inventario, ElAvisoDeLaConsultaSeMuestraComoTexto) {
  // The notice comes from the address, so anyone can write it. The page must escape it: the markup
  // appears as visible text and the raw tags are absent.
  auto r = get(ruta("?msg=%3Cb%3Ex%3C%2Fb%3E&error=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E"));
  ASSERT_EQ(r.estado, 200u) << r.cuerpo;
  EXPECT_THAT(r.cuerpo, HasSubstr("✓ &lt;b&gt;x&lt;/b&gt;"));
  EXPECT_THAT(r.cuerpo, HasSubstr("&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_THAT(r.cuerpo, Not(HasSubstr("<b>x</b>")));
  EXPECT_THAT(r.cuerpo, Not(HasSubstr("<img src=x")));
  // The same parameter given twice is not resolved by picking one of them; the page is not served.
  EXPECT_NE(get(ruta("?msg=a&msg=b")).estado, 200u);
}

// A small business of its own for the page's figures.
class PaginaInventario : public Inventario {
 protected:
  // The base class goes first, since it prepares the database these rows are added to. The ids are
  // fixed, so recipes and movements can name them directly.
  void SetUp() override {
    Inventario::SetUp();
    ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('p', 'P', 'restaurante')");
    // Each supply covers one case: A below its minimum, B negative with a minimum of 0, C well
    // stocked, D with a long fraction and no cost, and E at half its minimum.
    ejecutar("INSERT INTO insumos (id, org_id, nombre, unidad, stock, minimo, costo_c) VALUES "
             "(801, 'p', 'A', 'kg', 3, 4, 2000), (802, 'p', 'B', 'pz', -2, 0, 500), "
             "(803, 'p', 'C', 'l', 10, 4, 100), (804, 'p', 'D', 'kg', 0.333339, 1, 0), "
             "(805, 'p', 'E', 'kg', 2, 4, 100)");
    // Food costs 40, 25, 25 and 60 % on a price of 1000 cents; a dish priced
    // 0, one without recipe and an inactive one are no candidates.
    ejecutar("INSERT INTO servicios (id, org_id, nombre, categoria, precio_c, activo) VALUES "
             "(901, 'p', 'Uno', 'Platillos', 1000, 1), (902, 'p', 'Dos', 'Platillos', 1000, 1), "
             "(903, 'p', 'Tres', 'Bebidas', 1000, 1), (904, 'p', 'Cuatro', 'Postres', 1000, 1), "
             "(905, 'p', 'Gratis', 'Otros', 0, 1), (906, 'p', 'Sin receta', 'Otros', 500, 1), "
             "(907, 'p', 'Baja', 'Otros', 1000, 0)");
    // Its huge cost would show at once in the figures of "Uno" if the recipe line that points to
    // it were counted.
    ejecutar("INSERT INTO insumos (id, org_id, nombre, unidad, stock, minimo, costo_c) VALUES "
             "(9002, '" + std::string(demo::id_hospital) + "', 'Ajeno', 'kg', 1, 0, 99999)");
    // Supply 803 costs 100 cents, so the quantities 4, 2.5, 2.5 and 6 cost 400, 250, 250 and 600
    // on a price of 1000.
    ejecutar("INSERT INTO recetas (servicio_id, insumo_id, cantidad) VALUES (901, 803, 4), (902, 803, 2.5), "
             "(903, 803, 2.5), (904, 803, 6), (905, 803, 1), (907, 803, 1), "
             // A supply of another business adds no line.
             "(901, 9002, 1)");
  }
};

TEST_F(PaginaInventario, CifrasBarrasYDestacados) {
  const std::string ahora = config::ahora();
  // The sale of 0.3 and its return cancel out, so consumption is just the 1 kg of E, 100 cents.
  // The purchase dated 2000 is inserted last, which tells order of insertion apart from order of
  // date.
  ejecutar("INSERT INTO movimientos_inventario (org_id, insumo_id, cantidad, motivo, comanda_id, ts) VALUES "
           "('p', 801, -0.3, 'venta', 5, '" + ahora + "'), ('p', 801, 0.3, 'venta', 5, '" + ahora + "'), "
           "('p', 805, -1, 'venta', 6, '" + ahora + "'), ('p', 803, -1, 'merma', NULL, '" + ahora + "'), "
           "('p', 803, 2, 'compra', NULL, '2000-01-01 08:00:00')");
  auto r = inv::valores_pagina(*estado_, "p");
  ASSERT_TRUE(r.ok()) << r.error().texto;
  const auto& v = *r;

  struct Fila {
    const char* nombre;
    const char* stock;
    std::int64_t valor_c;
    bool bajo;
    std::int64_t pct;
  };
  // The bar compares the stock with twice the minimum: 3 / 8 is 37.5, shown as 38, and 0.333339 /
  // 2 gives 17. It stops at 100, and a minimum of 0 counts as full. Negative stock is worth 0, so
  // B does not lower the total.
  const std::vector<Fila> esperadas{{"A", "3", 6000, true, 38},
                                    {"B", "-2", 0, true, 100},
                                    {"C", "10", 1000, false, 100},
                                    {"D", "0.33", 0, true, 17},
                                    {"E", "2", 200, true, 25}};
  // Fatal on purpose of the loop below, which indexes both lists with the same counter.
  ASSERT_EQ(v["insumos"].size(), esperadas.size());
  for (std::size_t i = 0; i < esperadas.size(); ++i) {
    const auto& f = v["insumos"][i];
    EXPECT_EQ(f["nombre"], esperadas[i].nombre);
    EXPECT_EQ(f["stock"], esperadas[i].stock) << esperadas[i].nombre;
    EXPECT_EQ(f["valor_c"], esperadas[i].valor_c) << esperadas[i].nombre;
    EXPECT_EQ(f["bajo"], esperadas[i].bajo) << esperadas[i].nombre;
    EXPECT_EQ(f["pct"], esperadas[i].pct) << esperadas[i].nombre;
  }
  std::vector<std::string> compras;
  for (const auto& c : v["compras"])
    compras.push_back(c["nombre"].get<std::string>() + " " + c["cantidad"].get<std::string>() + " " +
                      std::to_string(c["costo_c"].get<std::int64_t>()));
  // Purchases also fill to twice the minimum: B needs 0 - (-2) = 2, and D needs 2 - 0.333339,
  // shown as 1.67. D is listed although it costs nothing.
  EXPECT_THAT(compras, ElementsAre("A 5 10000", "B 2 1000", "D 1.67 0", "E 6 600"));
  EXPECT_EQ(v["total_compra_c"], 11600);
  // The value is 6000 + 1000 + 200 = 7200. The food cost averages the four candidate dishes: (40 +
  // 25 + 25 + 60) / 4 = 37.5, rounded to 38.
  EXPECT_EQ(v["kpis"].dump(),
            R"({"valor_c":7200,"alertas":4,"total":5,"consumo_c":100,"mermas_c":100,"food_cost":38})");

  std::vector<std::string> recetas;
  for (const auto& c : v["recetas"])
    recetas.push_back(c["nombre"].get<std::string>() + " " + std::to_string(c["lineas"].size()) + " " +
                      std::to_string(c["costo_c"].get<std::int64_t>()) + " " +
                      std::to_string(c["margen_pct"].get<std::int64_t>()) + " " + c["nivel"].get<std::string>());
  // "Uno" has one line because the foreign supply is left out. A price of 0 gives a margin of 0
  // without dividing, a dish without recipe shows 100, and the inactive dish does not appear.
  EXPECT_THAT(recetas, ElementsAre("Uno 1 400 60 caro", "Dos 1 250 75 sano", "Tres 1 250 75 sano",
                                   "Cuatro 1 600 40 caro", "Gratis 1 100 0 sano", "Sin receta 0 0 100 sano"));
  // "Dos" and "Tres" tie at 75, and the later one is chosen. "Sin receta" has a margin of 100 but
  // is not considered.
  EXPECT_EQ(v["estrella"].dump(), R"({"nombre":"Tres","margen":75})");
  EXPECT_EQ(v["critico"].dump(), R"({"nombre":"Cuatro","margen":40,"food":60})");

  ASSERT_EQ(v["movimientos"].size(), 5u);
  // The latest inserted comes first even though its date is the oldest. The quantity carries its
  // sign as text, and the value is 2 * 100 = 200 cents.
  EXPECT_EQ(v["movimientos"][0].dump(),
            R"({"ts":"2000-01-01 08:00:00","nombre":"C","unidad":"l","cantidad":"+2","entrada":true,)"
            R"("motivo":"compra","comanda_id":null,"valor_c":200})");
  // Index 2 is the third row from the end of the insert, the sale of E on order 6.
  EXPECT_EQ(v["movimientos"][2]["cantidad"], "-1");
  EXPECT_EQ(v["movimientos"][2]["comanda_id"], 6);
}

TEST_F(PaginaInventario, SinInsumosNiPlatillos) {
  ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('vacio', 'V', 'restaurante')");
  // With no supplies or dishes the averages have nothing to divide by; the figures must come out
  // as 0, and the highlighted dishes as null instead of an empty object.
  auto r = inv::valores_pagina(*estado_, "vacio");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["kpis"].dump(),
            R"({"valor_c":0,"alertas":0,"total":0,"consumo_c":0,"mermas_c":0,"food_cost":0})");
  EXPECT_TRUE((*r)["estrella"].is_null());
  EXPECT_TRUE((*r)["critico"].is_null());
  auto pagina = get("/o/vacio/inventario");
  ASSERT_EQ(pagina.estado, 200u) << pagina.cuerpo;
  EXPECT_THAT(pagina.cuerpo, HasSubstr("Aún no hay insumos."));
  EXPECT_THAT(pagina.cuerpo, HasSubstr("✓ Todos los insumos están arriba de su mínimo."));
  // With a null `estrella` the page leaves the card out entirely instead of drawing it without a
  // name.
  EXPECT_THAT(pagina.cuerpo, Not(HasSubstr("Tu platillo más rentable")));
}

}  // namespace
