// A restaurant bill paid end to end: the real server, the fake Pey and its
// signed webhook.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo.hpp"
#include "tests/cobros_prueba.hpp"

namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

const std::string kOrg(demo::id_restaurante);
const std::string kSecretoWebhook = "whsec_c2VjcmV0by1kZS13ZWJob29rcy1kZS1tZXNhcw==";

class MesasPago : public ::testing::Test {
 protected:
  MesasPago() : banco_({{"PEY_WEBHOOK_SECRET", kSecretoWebhook}, {"TOPE_DEMO", "100000"}}) {}

  std::int64_t mesa(const std::string& nombre) {
    return banco_.entero("SELECT id FROM mesas WHERE org_id = '" + kOrg + "' AND nombre = ?", nombre);
  }
  std::int64_t platillo(const std::string& nombre) {
    return banco_.entero("SELECT id FROM servicios WHERE org_id = '" + kOrg + "' AND nombre = ?", nombre);
  }
  std::int64_t abrir(const std::string& nombre) {
    const auto id = mesa(nombre);
    auto r = banco_.post_formulario(admin_, "/o/" + kOrg + "/mesas/" + std::to_string(id) + "/abrir", {{"mesero_id", ""}});
    EXPECT_EQ(r.estado, 303) << r.cuerpo;
    return banco_.entero("SELECT MAX(id) FROM comandas WHERE mesa_id = ?", std::to_string(id));
  }
  Json post(const std::string& ruta, const Json& cuerpo) {
    auto r = banco_.post_json(admin_, ruta, cuerpo.dump());
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    return Json::parse(r.cuerpo, nullptr, false);
  }
  std::string ruta_comanda(std::int64_t id, const std::string& resto = "") {
    return "/o/" + kOrg + "/mesas/comandas/" + std::to_string(id) + resto;
  }
  // The customer pays the charge at Pey, whose signed webhook reaches the server.
  void pagar(const std::string& cobro_id) {
    const auto pey_id = banco_.cobro(cobro_id)["pey_id"].get<std::string>();
    auto r = banco_.pey().control("/_control/pagar", {{"id", pey_id},
                                                       {"webhook", banco_.programa().url() + "/webhooks/pey"},
                                                       {"secreto", kSecretoWebhook}});
    ASSERT_EQ(r["webhook_status"], 200) << r.dump();
  }

  pruebas_cobros::Banco banco_;
  pruebas_cobros::Credencial admin_ = pruebas_cobros::credencial();
};

TEST_F(MesasPago, UnCobroDeComandaPagadoLiberaLaMesaYCuentaEnLasVentas) {
  const auto c = abrir("Mesa 1");
  post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Enchiladas suizas")}, {"delta", 2}});
  auto cobro = post("/o/" + kOrg + "/cobros", {{"canal", "qr"},
                                              {"monto_c", 29000},
                                              {"concepto", "Mesa 1 · Cocina Doña Chela"},
                                              {"origen_tipo", "comanda"},
                                              {"origen_id", c}});
  ASSERT_EQ(cobro["ok"], true) << cobro.dump();
  pagar(cobro["id"]);

  EXPECT_EQ(banco_.texto("SELECT estado || '|' || cobro_id FROM comandas WHERE id = ?", std::to_string(c)),
            "pagada|" + cobro["id"].get<std::string>());
  EXPECT_EQ(banco_.entero("SELECT COUNT(*) FROM bitacora WHERE tipo = 'mesa' AND mensaje = "
                          "'🍽️ Cuenta pagada y mesa liberada: Mesa 1 · Cocina Doña Chela'"),
            1);
  const auto plano = banco_.get(admin_, "/o/" + kOrg + "/mesas/plano").cuerpo;
  EXPECT_THAT(plano, HasSubstr("<strong>$290.00</strong><span>1 cuenta pagada</span>"));
  EXPECT_THAT(plano, HasSubstr("<strong>0 de 8</strong>"));
  EXPECT_THAT(banco_.get(admin_, "/o/" + kOrg + "/mesas/" + std::to_string(mesa("Mesa 1"))).cuerpo,
              HasSubstr("Última cuenta pagada con CoDi a las "));
  EXPECT_THAT(banco_.get(admin_, "/o/" + kOrg).cuerpo, HasSubstr("$290.00"));
}

TEST_F(MesasPago, UnaCuentaDivididaSeCierraAlPagarLaUltimaParte) {
  const auto c = abrir("Mesa 3");
  post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Arrachera con guarnición")}, {"delta", 1}});
  auto r = post(ruta_comanda(c, "/dividir"), {{"partes", 3}, {"propina_pct", 10}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  ASSERT_EQ(r["partes"].size(), 3u);

  pagar(r["partes"][0]["cobro_id"]);
  pagar(r["partes"][1]["cobro_id"]);
  auto cuenta = banco_.get(admin_, ruta_comanda(c));
  EXPECT_THAT(cuenta.cuerpo, HasSubstr(R"("estado":"por_cobrar")"));
  EXPECT_THAT(cuenta.cuerpo, HasSubstr(R"("estado":"pagado","monto_c":9716,"parte":1})"));

  pagar(r["partes"][2]["cobro_id"]);
  const auto plano = banco_.get(admin_, "/o/" + kOrg + "/mesas/plano").cuerpo;
  EXPECT_THAT(plano, HasSubstr(R"(data-nombre="Mesa 3" data-estado="libre")"));
  EXPECT_EQ(banco_.texto("SELECT estado FROM comandas WHERE id = ?", std::to_string(c)), "pagada");
  EXPECT_EQ(banco_.entero("SELECT COUNT(*) FROM bitacora WHERE mensaje = "
                          "'🍽️ Cuenta dividida pagada (3 de 3 QR CoDi) y mesa liberada: Mesa 3'"),
            1);
  banco_.get(admin_, "/o/" + kOrg + "/mesas");
  EXPECT_EQ(banco_.entero("SELECT COUNT(*) FROM bitacora WHERE mensaje LIKE '%Cuenta dividida pagada%'"), 1);
  EXPECT_EQ(post(ruta_comanda(c, "/cobro"), Json::object()),
            (Json{{"error", "Esta cuenta ya está pagada"}, {"ok", false}}));
}

}  // namespace
