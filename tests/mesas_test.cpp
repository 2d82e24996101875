// The restaurant tables against the demo restaurant, through the program's
// router: opening tables, dishes and their recipe stock, the order's states,
// the board and the pages; plus the small rules of the read models.
#include "modulos/mesas/cuenta.hpp"

#include <future>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "modulos/mesas/comandas.hpp"
#include "tests/mesas_prueba.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using pruebas_mesas::kOrg;
using Json = nlohmann::json;

// Gives the tests their own suite name; Dividida builds on it to start from a bill already under
// way.
class Mesas : public pruebas_mesas::Restaurante {};

// Three orders take 3 × 0.15 = 0.45 of meat from 12 and 3 × 0.12 = 0.36 of tortilla from 15,
// leaving 11.55 and 14.64. Each ingredient gets one movement for the whole request, not one per
// portion.
TEST_F(Mesas, TresTacosMuevenSuRecetaYQuitarlosLaDevuelveExacta) {
  const auto c = abrir("Mesa 1");
  const auto tacos = platillo("Tacos al pastor (orden de 5)");
  auto r = item(c, tacos, 3);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_DOUBLE_EQ(stock("Carne al pastor"), 11.55);
  EXPECT_DOUBLE_EQ(stock("Tortilla de maíz"), 14.64);
  EXPECT_THAT(filas("SELECT i.nombre, m.cantidad, m.motivo, m.comanda_id FROM movimientos_inventario m "
                    "JOIN insumos i ON i.id = m.insumo_id ORDER BY m.id"),
              ElementsAre("Carne al pastor|-0.45|venta|" + std::to_string(c),
                          "Tortilla de maíz|-0.36|venta|" + std::to_string(c)));
  const auto& cuenta = r["cuenta"];
  // In cents, for three portions: 9036 is 3 × 3012 of cost and 34500 is 3 × 11500 of price.
  EXPECT_EQ(cuenta["costo_c"], 9036);
  EXPECT_EQ(cuenta["subtotal_c"], 34500);
  EXPECT_EQ(cuenta["num_items"], 3);
  EXPECT_EQ(r["avisos"], Json::array());
  ASSERT_EQ(r["movimientos"].size(), 2u);
  EXPECT_EQ(r["movimientos"][0]["nombre"], "Carne al pastor");
  EXPECT_DOUBLE_EQ(r["movimientos"][0]["antes"].get<double>(), 12);
  EXPECT_DOUBLE_EQ(r["movimientos"][0]["despues"].get<double>(), 11.55);

  // The reply's keys come out sorted, at every level.
  const std::string texto = post_json(ruta_comanda(c, "/items"), Json{{"servicio_id", tacos}, {"delta", -5}}.dump()).cuerpo;
  // Looks at the raw text because a parsed value would no longer show the order the keys were sent
  // in. rfind from position 0 can match just at the start, so this is a starts-with check.
  EXPECT_EQ(texto.rfind(R"({"avisos":[],"cuenta":{"abierta":)", 0), 0u) << texto;

  // Five asked back from a line of three: the line goes and three portions return.
  EXPECT_DOUBLE_EQ(stock("Carne al pastor"), 12);
  EXPECT_DOUBLE_EQ(stock("Tortilla de maíz"), 15);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM comanda_items"), "0");
  // The return is written as new movements, 3 × 0.15 = 0.45 and not 5 × 0.15 = 0.75. The earlier
  // ones stay, so the four rows add up to zero.
  EXPECT_THAT(filas("SELECT cantidad FROM movimientos_inventario ORDER BY id"),
              ElementsAre("-0.45", "-0.36", "0.45", "0.36"));
}

TEST_F(Mesas, PorcionesDisponiblesCuentanElUltimoPedazoDeStock) {
  const auto c = abrir("Mesa 2");
  const auto agua = platillo("Agua fresca de horchata");
  // The drink starts at 6 l, so this portion leaves 5.6. Plain truncation of the quotient would
  // hide a portion that can still be served.
  auto r = item(c, agua, 1);
  // 5.6 l left at 0.4 l each: 13.999… portions count as 14.
  EXPECT_EQ(r["cuenta"]["disponibles"][std::to_string(agua)], 14);
  // An id that is meant to match no dish must have no entry at all, rather than a zero.
  EXPECT_FALSE(r["cuenta"]["disponibles"].contains(std::to_string(platillo("Tacos al pastor (orden de 5)") + 1000)));
}

TEST_F(Mesas, StockBajoUnaVezYLuegoInsuficiente) {
  const auto c = abrir("Mesa 3");
  const auto guacamole = platillo("Guacamole con totopos");
  // Each guacamole takes 0.25 kg of avocado: seven use 1.75 of the 3.5 kg and leave 1.75, under
  // the minimum of 2.
  auto r = item(c, guacamole, 7);
  EXPECT_THAT(r["avisos"], ElementsAre("Stock bajo de Aguacate: quedan 1.75 kg."));
  const std::string bajo = "SELECT mensaje FROM bitacora WHERE tipo = 'inventario'";
  EXPECT_THAT(filas(bajo), ElementsAre("⚠️ Stock bajo: Aguacate 1.75 kg (mínimo 2 kg)"));

  // Ten more need 2.5 kg, so the stock goes to 1.75 - 2.5 = -0.75. The dish is not refused: the
  // negative figure is kept and reported, while the portions available stop at 0.
  r = item(c, guacamole, 10);
  EXPECT_THAT(r["avisos"], ElementsAre("Stock insuficiente de Aguacate: el sistema marca -0.75 kg. Se sirvió de todos "
                                       "modos; registra la entrada o un conteo físico en Inventario."));
  EXPECT_EQ(r["cuenta"]["items"][0]["cantidad"], 17);
  EXPECT_EQ(r["cuenta"]["disponibles"][std::to_string(guacamole)], 0);
  // The stock was already under the minimum before the second request, so the log gets no second
  // entry.
  EXPECT_EQ(filas(bajo).size(), 1u);

  // Taking them back raises no notice.
  r = item(c, guacamole, -17);
  EXPECT_EQ(r["avisos"], Json::array());
  // 17 × 0.25 = 4.25 added to -0.75 gives the starting 3.5, so going below zero loses nothing.
  EXPECT_DOUBLE_EQ(stock("Aguacate"), 3.5);
}

// Refusals come back with status 200, ok false and a message, which is why item and json_de can be
// used for them.
TEST_F(Mesas, RechazosDeLaComanda) {
  const auto c = abrir("Mesa 4");
  const auto tacos = platillo("Tacos al pastor (orden de 5)");
  const auto flan = platillo("Flan napolitano");
  // A dish of this same restaurant with activo 0, so its refusal depends on that flag and not on
  // the business.
  ejecutar("INSERT INTO servicios (org_id, nombre, categoria, precio_c, activo) VALUES ('" + kOrg +
           "', 'Pozole', 'Platillos', 12000, 0)");
  const auto inactivo = platillo("Pozole");
  const auto ajeno = entero("SELECT id FROM servicios WHERE org_id = 'hospital-san-rafael' LIMIT 1");
  item(c, tacos, 1);

  struct Caso {
    const char* nombre;
    std::int64_t servicio;
    std::int64_t delta;
    std::string error;
  };
  for (const auto& k : std::vector<Caso>{
           {"cero", tacos, 0, "Cantidad inválida"},
           {"21", tacos, 21, "Cantidad inválida"},
           {"-21", tacos, -21, "Cantidad inválida"},
           {"inactivo", inactivo, 1, "Ese platillo no está en la carta"},
           {"otro negocio", ajeno, 1, "Ese platillo no está en la carta"},
           {"no está", flan, -1, "Flan napolitano no está en la cuenta"},
       }) {
    // Comparing the whole object also shows that a refusal carries no account and no movements.
    EXPECT_EQ(item(c, k.servicio, k.delta), (Json{{"error", k.error}, {"ok", false}})) << k.nombre;
  }
  // Still the two movements of the one accepted order of tacos, meat and tortilla: no refusal
  // touched the stock.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM movimientos_inventario"), "2");

  auto liberar = [&](std::int64_t id) { return json_de(post_json(ruta_comanda(id, "/cancelar"), "{}")); };
  // An order with dishes cannot be cancelled; taking them off through /items is what returns their
  // ingredients.
  EXPECT_EQ(liberar(c)["error"], "Quita primero los platillos (sus insumos regresan al inventario)");
  EXPECT_EQ(json_de(post_json(ruta_comanda(c, "/editar"), "{}"))["error"],
            "Sólo se puede modificar una cuenta que está por cobrar");

  // Set directly in the database to reach this state without asking for the bill.
  ejecutar("UPDATE comandas SET estado = 'por_cobrar' WHERE id = " + std::to_string(c));
  EXPECT_EQ(liberar(c)["error"], "Sólo se puede liberar una comanda abierta");
  // The quantity 0 is invalid too, yet the message is about the bill: the order's state is checked
  // before the quantity.
  EXPECT_EQ(item(c, tacos, 0)["error"],
            "La cuenta ya se pidió: toca «Modificar cuenta» para agregar o quitar platillos.");

  // Back to the table: dishes can change again; an empty order frees it.
  auto editada = json_de(post_json(ruta_comanda(c, "/editar"), "{}"));
  EXPECT_EQ(editada["cuenta"]["estado"], "abierta");
  item(c, tacos, -1);
  // With the last dish gone the order can be cancelled, and the reply carries the address of the
  // board.
  EXPECT_EQ(liberar(c), (Json{{"ok", true}, {"url", "/o/" + kOrg + "/mesas"}}));
  EXPECT_EQ(valor("SELECT estado FROM comandas WHERE id = " + std::to_string(c)), "cancelada");
  EXPECT_EQ(valor("SELECT mensaje FROM bitacora WHERE tipo = 'mesa' ORDER BY id DESC LIMIT 1"),
            "🪑 Mesa 4 liberada sin consumo");
}

TEST_F(Mesas, AbrirAnotaMeseroYNoAbreDosVeces) {
  const auto rosa = entero("SELECT id FROM personal WHERE nombre = 'Rosa Martínez Díaz'");
  // In a form body + means a space, so the waiter's id arrives with blanks around it and must
  // still be read.
  const auto c = abrir("Mesa 5", "mesero_id=+" + std::to_string(rosa) + "+");
  EXPECT_EQ(valor("SELECT mesero_id, estado FROM comandas WHERE id = " + std::to_string(c)),
            std::to_string(rosa) + "|abierta");
  EXPECT_EQ(valor("SELECT mensaje FROM bitacora WHERE tipo = 'mesa'"), "🪑 Mesa 5 abierta · atiende Rosa Martínez Díaz");
  // A second opening gives back the open order, even when the waiter sent is not a number.
  EXPECT_EQ(abrir("Mesa 5", "mesero_id=abc"), c);

  const auto ajeno = entero("SELECT id FROM personal WHERE org_id = 'hospital-san-rafael' LIMIT 1");
  // A waiter of another business does not stop the opening; the order is just left without one.
  const auto t = abrir("Terraza", "mesero_id=" + std::to_string(ajeno));
  EXPECT_EQ(valor("SELECT mesero_id FROM comandas WHERE id = " + std::to_string(t)), "<null>");

  // One past the highest id in the whole table, so no business has it.
  const auto otra = entero("SELECT MAX(id) FROM mesas") + 1;
  EXPECT_EQ(post_form("/o/" + kOrg + "/mesas/" + std::to_string(otra) + "/abrir", "").estado, 404u);
}

TEST_F(Mesas, OchoAperturasSimultaneasDanUnaComanda) {
  const auto id = mesa("Mesa 6");
  std::vector<std::future<unsigned>> hilos;
  for (int i = 0; i < 8; ++i) {
    // launch::async gives each request its own thread so that they can overlap; the default policy
    // could run them one after another inside get().
    hilos.push_back(std::async(std::launch::async, [&] {
      return post_form("/o/" + kOrg + "/mesas/" + std::to_string(id) + "/abrir", "").estado;
    }));
  }
  for (auto& h : hilos) EXPECT_EQ(h.get(), 303u);
  // The requests that lose the race get the same redirect as the winner, but write neither an
  // order nor a log line.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM comandas WHERE mesa_id = " + std::to_string(id)), "1");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora WHERE tipo = 'mesa'"), "1");
}

// A split bill whose parts were all paid but not yet settled.
class Dividida : public Mesas {
 protected:
  // The parent's SetUp has to run first, as it makes the database and router used here. The dishes
  // go in before the order becomes por_cobrar, because in that state changes to it are refused.
  void SetUp() override {
    Mesas::SetUp();
    c_ = abrir("Mesa 8");
    item(c_, platillo("Flan napolitano"), 2);
    // $130.00 in three: the cent left over goes on the last part.
    for (int k = 1; k <= 3; ++k) {
      const std::string id = "PARTE" + std::to_string(k);
      // Two flans cost 13000 cents: 4333 + 4333 + 4334 = 13000.
      const std::string monto = k == 3 ? "4334" : "4333";
      // A paid part takes three rows: the charge, its payment, and the link to the order with its
      // part number. The fixed ids let a test change the state of a single part.
      ejecutar("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, estado, origen_tipo) "
               "VALUES ('" + id + "', '" + kOrg + "', 'qr', " + monto + ", " + monto + ", 'parte', 'pagado', 'caja')");
      ejecutar("INSERT INTO pagos (cobro_id, transaction_id, monto_c, fuente, pagado_en) VALUES ('" + id + "', 'tx" +
               id + "', " + monto + ", 'webhook', '2026-01-01 12:00:00')");
      ejecutar("INSERT INTO comanda_cobros (comanda_id, cobro_id, parte) VALUES (" + std::to_string(c_) + ", '" + id +
               "', " + std::to_string(k) + ")");
    }
    ejecutar("UPDATE comandas SET estado = 'por_cobrar' WHERE id = " + std::to_string(c_));
  }
  std::int64_t c_ = 0;
};

// The request to edit finds all three parts paid, so the order is settled first. Being pagada by
// then and no longer por_cobrar, it gets the ordinary refusal, and the links to its charges stay.
TEST_F(Dividida, ModificarUnaCuentaYaPagadaLaCierraEnVezDeReabrirla) {
  EXPECT_EQ(json_de(post_json(ruta_comanda(c_, "/editar"), "{}"))["error"],
            "Sólo se puede modificar una cuenta que está por cobrar");
  EXPECT_EQ(valor("SELECT estado FROM comandas WHERE id = " + std::to_string(c_)), "pagada");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM comanda_cobros"), "3");
  EXPECT_THAT(filas("SELECT mensaje FROM bitacora WHERE tipo = 'mesa' AND mensaje LIKE '%dividida%'"),
              ElementsAre("🍽️ Cuenta dividida pagada (3 de 3 QR CoDi) y mesa liberada: Mesa 8"));
}

TEST_F(Dividida, ElTableroLaCierraUnaSolaVezYCuentaLaVenta) {
  // With one part pending, loading the board must leave the order waiting and count no sale.
  ejecutar("UPDATE cobros SET estado = 'pendiente' WHERE id = 'PARTE3'");
  auto t = modulos::mesas::cargar_tablero(*estado_, kOrg);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->kpis.por_cobrar, 1);
  EXPECT_EQ(t->kpis.tickets, 0);

  ejecutar("UPDATE cobros SET estado = 'pagado' WHERE id = 'PARTE3'");
  // Loading the board is what settles the order, so four loads at once can all attempt it; the
  // single log line shows that one of them did.
  std::vector<std::future<bool>> vistas;
  for (int i = 0; i < 4; ++i)
    vistas.push_back(std::async(std::launch::async, [&] { return get("/o/" + kOrg + "/mesas").estado == 200u; }));
  for (auto& v : vistas) EXPECT_TRUE(v.get());
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora WHERE mensaje LIKE '%dividida%'"), "1");
  t = modulos::mesas::cargar_tablero(*estado_, kOrg);
  EXPECT_EQ(t->kpis.tickets, 1);
  // The sale is the full 13000 of the dishes, and three charges still make one ticket.
  EXPECT_EQ(t->kpis.ventas_c, 13000);
  EXPECT_EQ(t->kpis.ocupadas, 0);
}

// Four orders: two still at their tables, one closed today and one closed on a past day, which
// must not show in the day's figures.
TEST_F(Mesas, TableroConCifrasDelDia) {
  const auto a = abrir("Mesa 1");
  item(a, platillo("Enchiladas suizas"), 1);  // 14500, still eating
  const auto b = abrir("Mesa 2");
  item(b, platillo("Arrachera con guarnición"), 1);  // 26500, bill asked with 15 %
  ejecutar("UPDATE comandas SET estado = 'por_cobrar', propina_pct = 15 WHERE id = " + std::to_string(b));
  const auto p = abrir("Mesa 3");
  item(p, platillo("Café de olla"), 3);  // 11400, paid today with 10 %
  // cerrada decides which day a sale belongs to, so it is the present moment here and a day in
  // 2001 for the order below.
  ejecutar("UPDATE comandas SET estado = 'pagada', propina_pct = 10, cerrada = '" + config::ahora() +
           "' WHERE id = " + std::to_string(p));
  const auto ayer = abrir("Mesa 4");
  item(ayer, platillo("Café de olla"), 1);
  ejecutar("UPDATE comandas SET estado = 'pagada', cerrada = '2001-01-01 23:59:59' WHERE id = " + std::to_string(ayer));

  auto t = modulos::mesas::cargar_tablero(*estado_, kOrg);
  ASSERT_TRUE(t.ok());
  const auto& k = t->kpis;
  EXPECT_EQ(k.total, 8);
  EXPECT_EQ(k.ocupadas, 2);
  EXPECT_EQ(k.por_cobrar, 1);
  // 2 occupied tables of 8 are 25 %. A table waiting for payment counts in both ocupadas and
  // por_cobrar.
  EXPECT_EQ(k.ocupacion_pct, 25);
  EXPECT_EQ(k.ventas_c, 11400);
  EXPECT_EQ(k.tickets, 1);
  EXPECT_EQ(k.promedio_c, 11400);
  // 10 % of 11400. Tips are kept apart from ventas_c, which stays at 11400.
  EXPECT_EQ(k.propinas_c, 1140);
  EXPECT_EQ(t->mesas[0].total_c, 14500);  // no tip while eating
  EXPECT_EQ(t->mesas[1].total_c, 26500 + 3975);
  // 15 % of 26500 is 3975, so the money still at the tables is 14500 + 30475 = 44975. Paid orders
  // are left out.
  EXPECT_EQ(k.en_mesa_c, 14500 + 26500 + 3975);
  EXPECT_FALSE(t->mesas[2].comanda_id);
  EXPECT_EQ(t->mesas[2].items, 0);

  const auto pagina = get("/o/" + kOrg + "/mesas");
  EXPECT_EQ(pagina.estado, 200u);
  EXPECT_THAT(pagina.cuerpo, HasSubstr("¿Quién atiende la mesa?"));
  EXPECT_THAT(pagina.cuerpo, HasSubstr("Esperando pago CoDi"));
  // This route gives a fragment to place inside a page, hence no html element.
  const auto plano = get("/o/" + kOrg + "/mesas/plano");
  EXPECT_EQ(plano.estado, 200u);
  EXPECT_EQ(plano.encabezado("content-type"), "text/html; charset=utf-8");
  EXPECT_THAT(plano.cuerpo, Not(HasSubstr("<html")));
  EXPECT_THAT(plano.cuerpo, HasSubstr("· 1 platillo</small>"));
  EXPECT_THAT(plano.cuerpo, HasSubstr("/o/" + kOrg + "/mesas/" + std::to_string(mesa("Mesa 1"))));
}

TEST_F(Mesas, PaginaDeMesaYJsonDeComanda) {
  const auto libre = get("/o/" + kOrg + "/mesas/" + std::to_string(mesa("Mesa 8")));
  EXPECT_EQ(libre.estado, 200u);
  EXPECT_THAT(libre.cuerpo, HasSubstr("Mesa 8 está libre"));
  // No order has been paid at this table yet, so the line about the last bill must be missing.
  EXPECT_THAT(libre.cuerpo, Not(HasSubstr("Última cuenta pagada")));

  const auto c = abrir("Mesa 8");
  item(c, platillo("Sopa de tortilla"), 1);
  const auto pagina = get("/o/" + kOrg + "/mesas/" + std::to_string(mesa("Mesa 8")));
  EXPECT_THAT(pagina.cuerpo, HasSubstr(R"(<script type="application/json" id="cuenta-datos">)"));
  // The menu in serving order.
  const auto entradas = pagina.cuerpo.find("<h3>Entradas</h3>");
  const auto platillos = pagina.cuerpo.find("<h3>Platillos</h3>");
  const auto postres = pagina.cuerpo.find("<h3>Postres</h3>");
  // find gives npos, the largest value, for a missing heading. A missing Entradas or Platillos
  // fails one of these comparisons, but a missing Postres would pass both, hence the check after
  // them.
  EXPECT_LT(entradas, platillos);
  EXPECT_LT(platillos, postres);
  EXPECT_NE(postres, std::string::npos);

  auto j = json_de(get(ruta_comanda(c)));
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["cuenta"]["mesa"], "Mesa 8");
  EXPECT_TRUE(j["cuenta"]["folio"].is_null());

  // The page takes its time from cerrada, cut to hours and minutes: 14:05:00 shows as 14:05.
  ejecutar("UPDATE comandas SET estado = 'pagada', cerrada = '2025-03-01 14:05:00' WHERE id = " + std::to_string(c));
  EXPECT_THAT(get("/o/" + kOrg + "/mesas/" + std::to_string(mesa("Mesa 8"))).cuerpo,
              HasSubstr("Última cuenta pagada con CoDi a las 14:05"));

  // Another business's order, a word for an id, a business without the module.
  ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('otro', 'Otro', 'restaurante')");
  ejecutar("INSERT INTO mesas (org_id, nombre) VALUES ('otro', 'Ajena')");
  ejecutar("INSERT INTO comandas (org_id, mesa_id) VALUES ('otro', (SELECT id FROM mesas WHERE org_id = 'otro'))");
  // This order exists, so the 404 for both reading and changing it comes from its business not
  // being the one in the path.
  const auto ajena = entero("SELECT id FROM comandas WHERE org_id = 'otro'");
  EXPECT_EQ(get(ruta_comanda(ajena)).estado, 404u);
  EXPECT_EQ(post_json(ruta_comanda(ajena, "/items"), R"({"servicio_id":1})").estado, 404u);
  EXPECT_EQ(get("/o/" + kOrg + "/mesas/comandas/abc").estado, 400u);
  // The hospital is a seeded business, but mesas is not among its modules.
  EXPECT_EQ(get("/o/hospital-san-rafael/mesas").estado, 404u);
}

TEST(MesasReglas, MinutosDesde) {
  using modulos::mesas::minutos_entre;
  // Whole minutes, rounded down: 65 minutes and 59 seconds give 65. An end before the start gives
  // 0 and not a negative, and a span over midnight and the end of a month still gives its 40
  // minutes.
  EXPECT_EQ(minutos_entre("2025-03-01 12:00:00", "2025-03-01 13:05:59"), 65);
  EXPECT_EQ(minutos_entre("2025-03-01 12:00:00", "2025-03-01 12:00:30"), 0);
  EXPECT_EQ(minutos_entre("2025-03-01 12:00:00", "2025-03-01 12:01:59"), 1);
  EXPECT_EQ(minutos_entre("2025-03-01 12:00:00", "2025-03-01 11:00:00"), 0);
  EXPECT_EQ(minutos_entre("2025-02-28 23:30:00", "2025-03-01 00:10:00"), 40);
  // Times that cannot be read give 0: an empty one, one of another shape, 30 February and hour 24.
  for (const char* malo : {"", "2025-03-01T12:00", "2025-02-30 12:00:00", "2025-03-01 24:00:00"})
    EXPECT_EQ(minutos_entre(malo, "2025-03-01 13:00:00"), 0) << malo;
}

TEST(MesasReglas, MenuEnOrdenDeServicio) {
  using modulos::mesas::Platillo;
  std::vector<Platillo> carta;
  std::int64_t id = 0;
  // Nine dishes make eight groups, as the empty and the all-blank category share Otros. The four
  // known names come first in serving order, then the rest as first met. Matching is exact, so
  // "Bebidas " with its trailing space and "entradas" in lower case are groups of their own.
  for (const char* cat : {"Bebidas", "", "Entradas", "Postres", "Especiales", "  ", "Platillos", "Bebidas ", "entradas"})
    carta.push_back({++id, "p" + std::to_string(id), cat, 100});
  std::vector<std::string> nombres;
  for (const auto& g : modulos::mesas::agrupar_menu(carta)) nombres.push_back(g.nombre);
  EXPECT_THAT(nombres,
              ElementsAre("Entradas", "Platillos", "Bebidas", "Postres", "Otros", "Especiales", "Bebidas ", "entradas"));
  // Index 4 is Otros, holding dishes 2 and 6.
  EXPECT_EQ(modulos::mesas::agrupar_menu(carta)[4].platillos.size(), 2u);
}

TEST(MesasReglas, PropinaYPartes) {
  using modulos::mesas::total_con_propina;
  // The tip is rounded to the nearest cent, halves up: 15 % of 333 is 49.95, so 50, and 10 % of 5
  // is 0.5, so 1.
  EXPECT_EQ(total_con_propina(25050, 10), 27555);
  EXPECT_EQ(total_con_propina(333, 15), 383);
  EXPECT_EQ(total_con_propina(5, 10), 6);
  EXPECT_EQ(total_con_propina(12345, 15), 12345 + 1852);
  // 28750 / 3 is 9583 with 1 left over, which the last part takes, so the parts add up to the bill
  // exactly.
  EXPECT_THAT(modulos::mesas::repartir(28750, 3), ElementsAre(9583, 9583, 9584));
  EXPECT_THAT(modulos::mesas::repartir(10000, 4), ElementsAre(2500, 2500, 2500, 2500));
}

}  // namespace
