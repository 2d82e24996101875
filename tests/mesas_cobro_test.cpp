// Charging a restaurant bill whole with its tip, or split into QR parts,
// against the fake Pey, through the program's router.
#include "modulos/mesas/comandas.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "cobros.hpp"
#include "tests/mesas_prueba.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using pruebas_mesas::kOrg;
using Json = nlohmann::json;

// The fake Pey and the client built in SetUp share this key, so both ends must change together.
const std::string kLlave = "llave-de-mesas";

// Fixture that gives each test one open order on Mesa 4 and a client pointed at the fake Pey. The
// helpers post to, or read the state of, whichever order c_ holds, so a test moves them to another
// order by reassigning c_. Results are checked twice: in the JSON reply and in the database rows.
class CobroMesa : public pruebas_mesas::Restaurante {
 protected:
  void SetUp() override {
    Restaurante::SetUp();
    estado_->pey = pey::nuevo_cliente(pey_.url(), kLlave);
    ejecutar("UPDATE orgs SET modo_demo = 0 WHERE id = '" + kOrg + "'");
    // Prices are in cents: 25000 divides into uneven thirds, and 5 is small enough for a split to
    // reach parts of zero cents.
    ejecutar("INSERT INTO servicios (org_id, nombre, categoria, precio_c) VALUES ('" + kOrg +
             "', 'Parrillada', 'Platillos', 25000), ('" + kOrg + "', 'Salsa extra', 'Otros', 5)");
    c_ = abrir("Mesa 4");
  }
  Json cobro(const Json& cuerpo) { return json_de(post_json(ruta_comanda(c_, "/cobro"), cuerpo.dump())); }
  Json dividir(const Json& cuerpo) { return json_de(post_json(ruta_comanda(c_, "/dividir"), cuerpo.dump())); }
  std::string estado_comanda() { return valor("SELECT estado FROM comandas WHERE id = " + std::to_string(c_)); }
  // Records the payment of a charge as Pey reports it.
  void pagar(const std::string& cobro_id) {
    // This skips the webhook route and calls marcar_pagado directly. The amount is read back from
    // the stored charge, so a payment made here matches what the charge asked.
    cobros::AvisoPago a;
    a.pey_id = valor("SELECT pey_id FROM cobros WHERE id = '" + cobro_id + "'");
    // The transaction id derives from the charge id, so paying the same charge twice would repeat
    // the transaction rather than add a new one.
    a.transaction_id = "tx-" + cobro_id;
    a.canal = "qr";
    a.monto_c = std::stoll(valor("SELECT monto_c FROM cobros WHERE id = '" + cobro_id + "'"));
    a.raw = Json{{"id", a.transaction_id}};
    auto r = cobros::marcar_pagado(*estado_, a, "webhook");
    // r.ok() is tested before *r is read. A failed ASSERT here leaves only this helper; the
    // calling test keeps running.
    ASSERT_TRUE(r.ok() && *r) << cobro_id;
  }
  // Sums the payments of the whole database, not of one order, so callers compare two readings.
  // COALESCE turns the NULL that SUM gives on an empty table into 0, which stoll can parse.
  std::int64_t cobrado() { return std::stoll(valor("SELECT COALESCE(SUM(monto_c), 0) FROM pagos")); }

  fixturas::PeyFalso pey_{kLlave};
  std::int64_t c_ = 0;
};

TEST_F(CobroMesa, CuentaCompletaConPropina) {
  const auto error_propina = Json{{"error", "La propina debe estar entre 0 % y 30 %"}, {"ok", false}};
  // The order is still empty here, yet the tip error comes back: the tip range is checked before
  // the dishes. With a valid 10 % the empty order becomes the reason for refusal.
  EXPECT_EQ(cobro({{"propina_pct", 31}}), error_propina);
  EXPECT_EQ(cobro({{"propina_pct", -1}}), error_propina);
  EXPECT_EQ(cobro({{"propina_pct", 10}})["error"], "Agrega al menos un platillo antes de pedir la cuenta");

  item(c_, platillo("Parrillada"), 1);
  item(c_, platillo("Sopa de tortilla"), 3);  // 25000 + 25500 = 50500
  auto r = cobro({{"propina_pct", 10}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string id = r["cobro_id"];
  // 10 % of 50500 is 5050, and 50500 + 5050 = 55550.
  EXPECT_EQ(r["total_c"], 55550);
  EXPECT_EQ(r["propina_c"], 5050);
  EXPECT_EQ(r["canal"], "qr");
  EXPECT_EQ(r["link"], "");
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["pantalla"], "/pantalla/" + id);
  EXPECT_EQ(r["url"], "/o/" + kOrg + "/cobros/" + id);
  EXPECT_EQ(r["cuenta"]["estado"], "por_cobrar");
  EXPECT_EQ(r["cuenta"]["cobro_id"], id);
  EXPECT_EQ(r["cuenta"]["cobro_estado"], "pendiente");
  EXPECT_EQ(valor("SELECT origen_tipo, origen_id, monto_c, concepto FROM cobros WHERE id = '" + id + "'"),
            "comanda|" + std::to_string(c_) + "|55550|Mesa 4 · Cocina Doña Chela");
  // No line of its own: only the charge creator's.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora WHERE tipo = 'mesa'"), "1");

  // A push notification without a phone is the charge creator's refusal.
  EXPECT_THAT(cobro({{"canal", "pn"}})["error"].get<std::string>(), HasSubstr("10 dígitos"));
  // The refused request must leave the earlier QR charge linked to the order.
  EXPECT_EQ(valor("SELECT cobro_id FROM comandas WHERE id = " + std::to_string(c_)), id);
}

TEST_F(CobroMesa, PeyRechazaYLaComandaSigueAbierta) {
  item(c_, platillo("Flan napolitano"), 1);
  pey_.control("/_control/fallar", {{"modo", "estado"}, {"status", 400}, {"tipo", "INVALID"}, {"mensaje", "cuenta inactiva"}});
  auto r = cobro({{"canal", "qr"}});
  EXPECT_EQ(r, (Json{{"error", "pey rechazó el cobro (INVALID): cuenta inactiva"}, {"ok", false}}));
  // A charge Pey rejects keeps its row, marked as an error, while the order does not advance to
  // por_cobrar.
  EXPECT_EQ(valor("SELECT estado, origen_tipo FROM cobros"), "error|comanda");
  EXPECT_EQ(estado_comanda(), "abierta");
}

TEST_F(CobroMesa, DividirEnPartesQR) {
  item(c_, platillo("Parrillada"), 1);
  const auto error_partes = Json{{"error", "Divide la cuenta entre 2 y 10 personas"}, {"ok", false}};
  // 1 and 11 sit just outside the accepted range of 2 to 10.
  EXPECT_EQ(dividir({{"partes", 1}}), error_partes);
  EXPECT_EQ(dividir({{"partes", 11}}), error_partes);
  // Both values are out of range; the tip error wins, which fixes the order of the checks.
  EXPECT_EQ(dividir({{"partes", 20}, {"propina_pct", 31}})["error"], "La propina debe estar entre 0 % y 30 %");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM cobros"), "0");

  auto r = dividir({{"partes", 3}, {"propina_pct", 15}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["total_c"], 28750);
  ASSERT_EQ(r["partes"].size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r["partes"][k]["parte"], k + 1);
    // 25000 plus 15 % is 28750. Divided by 3 that gives 9583 with one cent left over, which the
    // last part takes: 9583 + 9583 + 9584 = 28750.
    EXPECT_EQ(r["partes"][k]["monto_c"], k < 2 ? 9583 : 9584);
    EXPECT_EQ(r["partes"][k]["pantalla"], "/pantalla/" + r["partes"][k]["cobro_id"].get<std::string>());
  }
  EXPECT_EQ(r["cuenta"]["estado"], "por_cobrar");
  // A split order has no single charge of its own; its parts are linked through comanda_cobros.
  EXPECT_TRUE(r["cuenta"]["cobro_id"].is_null());
  EXPECT_EQ(r["cuenta"]["propina_pct"], 15);
  EXPECT_EQ(r["cuenta"]["partes"].size(), 3u);
  // Parts are stored with origin "caja" and the order's id, unlike the whole bill's "comanda".
  // Sorting by rowid checks that they were created in part order.
  EXPECT_THAT(filas("SELECT origen_tipo, origen_id, canal, concepto FROM cobros ORDER BY rowid"),
              ElementsAre("caja|" + std::to_string(c_) + "|qr|Mesa 4 · Cocina Doña Chela · parte 1/3",
                          "caja|" + std::to_string(c_) + "|qr|Mesa 4 · Cocina Doña Chela · parte 2/3",
                          "caja|" + std::to_string(c_) + "|qr|Mesa 4 · Cocina Doña Chela · parte 3/3"));
  EXPECT_EQ(valor("SELECT mensaje FROM bitacora WHERE tipo = 'mesa' ORDER BY id DESC LIMIT 1"),
            "➗ Mesa 4 dividió la cuenta en 3 QR CoDi de $95.83");

  // Split again: exactly the new parts. The whole bill afterwards: none.
  r = dividir({{"partes", 2}});
  // With no tip in the request the bill is 25000 again, not the 28750 of the earlier 15 %, so each
  // half is 12500.
  EXPECT_THAT(filas("SELECT parte, c.monto_c FROM comanda_cobros cc JOIN cobros c ON c.id = cc.cobro_id ORDER BY parte"),
              ElementsAre("1|12500", "2|12500"));
  r = cobro(Json::object());
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM comanda_cobros"), "0");
  // Replaced charges lose their link but keep their rows: 3 + 2 + 1 = 6.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM cobros"), "6");
}

TEST_F(CobroMesa, NoDivideEnPartesDeCeroCentavos) {
  item(c_, platillo("Salsa extra"), 1);  // 5 cents, 6 with the tip
  // 6 cents among 10 people would be 0 each, so it is refused before any charge is created. Among
  // 6 people it is exactly 1 cent each, the smallest split that passes.
  EXPECT_EQ(dividir({{"partes", 10}, {"propina_pct", 10}})["error"], "La cuenta es muy chica para dividirla entre 10 personas");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM cobros"), "0");
  EXPECT_EQ(dividir({{"partes", 6}, {"propina_pct", 10}})["ok"], true);
}

TEST_F(CobroMesa, UnaCuentaCerradaNoSeCobraNiSeDivide) {
  item(c_, platillo("Flan napolitano"), 1);
  // The state is written directly, with no charge or payment behind it, so the refusals below
  // depend on the state alone.
  ejecutar("UPDATE comandas SET estado = 'pagada' WHERE id = " + std::to_string(c_));
  EXPECT_EQ(cobro(Json::object())["error"], "Esta cuenta ya está pagada");
  EXPECT_EQ(dividir({{"partes", 2}})["error"], "Esta cuenta ya está pagada");
  ejecutar("UPDATE comandas SET estado = 'cancelada' WHERE id = " + std::to_string(c_));
  EXPECT_EQ(cobro(Json::object())["error"], "Esta comanda ya no está activa");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM cobros"), "0");
}

// A bill split in three with its first part paid, then charged again in
// each way the page offers: the money of the paid part stays the order's,
// the new charge asks only the rest, and once that is paid the order is
// closed with exactly the bill collected.
TEST_F(CobroMesa, UnaParteYaPagadaNuncaSePierde) {
  struct Caso {
    // como labels failures. Each case opens its own table, none of them the Mesa 4 that SetUp
    // already occupies.
    std::string como, mesa;
    std::vector<std::string> pasos;  // after paying part 1
  } casos[] = {
      {"cuenta completa", "Mesa 5", {"cobro"}},
      {"otra división", "Mesa 6", {"dividir2"}},
      {"modificar cuenta", "Mesa 8", {"editar", "cobro"}},
  };
  for (const auto& c : casos) {
    // Points cobro, dividir and estado_comanda at this case's order.
    c_ = abrir(c.mesa);
    item(c_, platillo("Parrillada"), 1);  // 25000, 27500 with 10 %
    auto r = dividir({{"partes", 3}, {"propina_pct", 10}});
    ASSERT_EQ(r["ok"], true) << c.como << r.dump();
    // Payments from earlier cases stay in the database, so this baseline isolates what the current
    // order collects.
    const std::int64_t antes = cobrado();
    pagar(r["partes"][0]["cobro_id"]);
    EXPECT_EQ(estado_comanda(), "por_cobrar") << c.como;

    // Charges still to be paid at the end. The two unpaid parts of the first split are left out,
    // since the new charges replace them.
    std::vector<std::string> por_pagar;
    for (const auto& paso : c.pasos) {
      if (paso == "editar") {
        ASSERT_EQ(json_de(post_json(ruta_comanda(c_, "/editar"), "{}"))["ok"], true) << c.como;
        // Reopening the bill drops the links to the two unpaid parts and keeps the paid one, so
        // its money still counts.
        EXPECT_EQ(valor("SELECT COUNT(*) FROM comanda_cobros WHERE comanda_id = " + std::to_string(c_)), "1")
            << c.como;
      } else if (paso == "cobro") {
        r = cobro({{"propina_pct", 10}});
        ASSERT_EQ(r["ok"], true) << c.como << r.dump();
        EXPECT_EQ(r["total_c"], 27500) << c.como;
        // total_c reports the full bill, while the charge asks only the rest. The first part was
        // 27500 / 3 = 9166, so 18334 remains.
        EXPECT_EQ(valor("SELECT monto_c FROM cobros WHERE id = '" + r["cobro_id"].get<std::string>() + "'"),
                  std::to_string(27500 - 9166))
            << c.como;
        por_pagar = {r["cobro_id"]};
      } else {
        r = dividir({{"partes", 2}, {"propina_pct", 10}});
        ASSERT_EQ(r["ok"], true) << c.como << r.dump();
        EXPECT_EQ(r["total_c"], 27500) << c.como;
        ASSERT_EQ(r["partes"].size(), 2u);
        EXPECT_EQ(r["partes"][0]["monto_c"].get<std::int64_t>() + r["partes"][1]["monto_c"].get<std::int64_t>(),
                  27500 - 9166)
            << c.como;
        // Numbering continues after the paid part, which keeps number 1.
        EXPECT_EQ(r["partes"][0]["parte"], 2) << c.como;
        for (const auto& p : r["partes"]) por_pagar.push_back(p["cobro_id"]);
      }
    }
    for (const auto& id : por_pagar) pagar(id);
    EXPECT_EQ(estado_comanda(), "pagada") << c.como;
    // The paid part and the new charges must add up to the bill exactly: 9166 + 18334 = 27500.
    EXPECT_EQ(cobrado() - antes, 27500) << c.como;
    EXPECT_EQ(cobro({{"propina_pct", 10}})["error"], "Esta cuenta ya está pagada") << c.como;
  }
}

}  // namespace
