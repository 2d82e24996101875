// A restaurant bill paid end to end: the real server, the fake Pey and its
// signed webhook.
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo.hpp"
#include "tests/cliente_prueba.hpp"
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
  // The customer pays the charge at Pey, whose signed webhook reaches the
  // server. What the fake answered (the event and its webhook id).
  Json pagar(const std::string& cobro_id) {
    const auto pey_id = banco_.cobro(cobro_id)["pey_id"].get<std::string>();
    auto r = banco_.pey().control("/_control/pagar", {{"id", pey_id},
                                                       {"webhook", banco_.programa().url() + "/webhooks/pey"},
                                                       {"secreto", kSecretoWebhook}});
    EXPECT_EQ(r["webhook_status"], 200) << r.dump();
    return r;
  }
  // The same event delivered again, as Pey does when it missed our answer.
  void repetir(const Json& pago) {
    auto r = banco_.pey().control("/_control/webhook", {{"url", banco_.programa().url() + "/webhooks/pey"},
                                                         {"payload", pago.at("evento")},
                                                         {"webhook_id", pago.at("webhook_id")},
                                                         {"secreto", kSecretoWebhook}});
    EXPECT_EQ(r["status"], 200) << r.dump();
  }
  std::string estado_de(std::int64_t comanda) {
    return banco_.texto("SELECT estado FROM comandas WHERE id = ?", std::to_string(comanda));
  }
  // The lines of a kind about a table's charges that begin with `inicio`
  // and name the table, oldest first.
  std::vector<std::string> lineas_de(const std::string& tipo, const std::string& inicio, const std::string& mesa_nombre) {
    auto b = banco_.base();
    SQLite::Statement q(b, "SELECT mensaje FROM bitacora WHERE tipo = ? AND mensaje LIKE ? ORDER BY id");
    q.bind(1, tipo);
    q.bind(2, inicio + "%: " + mesa_nombre + " · %");
    std::vector<std::string> lineas;
    while (q.executeStep()) lineas.push_back(q.getColumn(0).getString());
    return lineas;
  }
  // The «Pago de más» lines of a table's charges, oldest first.
  std::vector<std::string> pagos_de_mas(const std::string& mesa_nombre) {
    return lineas_de("pago", "⚠️ Pago de más", mesa_nombre);
  }
  // The lines of a table closed for less than its bill.
  std::vector<std::string> sin_cobrar(const std::string& mesa_nombre) {
    return lineas_de("mesa", "⚠️ Cuenta cerrada con ", mesa_nombre);
  }

  // Sends a bill request whose first QR Pey holds, does `entretanto` while
  // it is held, then lets it go. The request's answer.
  Json mientras_pey_retiene(const std::string& ruta, const Json& cuerpo, const std::function<void()>& entretanto) {
    const auto qr_pedidos = [&] {
      std::size_t n = 0;
      for (const auto& s : banco_.pey().solicitudes()) n += s["ruta"] == "/codi/qr";
      return n;
    };
    const std::size_t antes = qr_pedidos();
    banco_.pey().fallar({{"modo", "retener"}, {"ruta", "/codi/qr"}, {"veces", 1}});
    Json respuesta;
    std::thread mesero([&] {
      prueba::Sesion otra(banco_.programa().url());
      auto rr = otra.post_json(ruta, cuerpo.dump(), {{"Cookie", admin_.cookie}, {"x-csrf", admin_.csrf}});
      respuesta = Json::parse(rr.cuerpo, nullptr, false);
    });
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (qr_pedidos() == antes && std::chrono::steady_clock::now() < limite) std::this_thread::yield();
    entretanto();
    banco_.pey().control("/_control/soltar", Json::object());
    mesero.join();
    return respuesta;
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
  pagar(cobro["id"].get<std::string>());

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

  pagar(r["partes"][0]["cobro_id"].get<std::string>());
  pagar(r["partes"][1]["cobro_id"].get<std::string>());
  auto cuenta = banco_.get(admin_, ruta_comanda(c));
  EXPECT_THAT(cuenta.cuerpo, HasSubstr(R"("estado":"por_cobrar")"));
  EXPECT_THAT(cuenta.cuerpo, HasSubstr(R"("estado":"pagado","monto_c":9716,"parte":1})"));

  // Settled by the payment itself, before any page looks at it.
  pagar(r["partes"][2]["cobro_id"].get<std::string>());
  EXPECT_EQ(banco_.texto("SELECT estado FROM comandas WHERE id = ?", std::to_string(c)), "pagada");
  EXPECT_EQ(banco_.entero("SELECT COUNT(*) FROM bitacora WHERE tipo = 'mesa' AND mensaje = "
                          "'🍽️ Cuenta pagada y mesa liberada: Mesa 3 · Cocina Doña Chela · parte 3/3'"),
            1);
  const auto plano = banco_.get(admin_, "/o/" + kOrg + "/mesas/plano").cuerpo;
  EXPECT_THAT(plano, HasSubstr(R"(data-nombre="Mesa 3" data-estado="libre")"));
  banco_.get(admin_, "/o/" + kOrg + "/mesas");
  EXPECT_EQ(banco_.entero("SELECT COUNT(*) FROM bitacora WHERE mensaje LIKE '%mesa liberada%'"), 1);
  EXPECT_EQ(post(ruta_comanda(c, "/cobro"), Json::object()),
            (Json{{"error", "Esta cuenta ya está pagada"}, {"ok", false}}));
}

// Cents from the "$1,234.56" of a line.
std::int64_t centavos(const std::string& texto) {
  std::string cifras;
  for (char ch : texto)
    if (ch >= '0' && ch <= '9') cifras += ch;
  return std::stoll(cifras);
}

// A table's bill through every order of events the diners and the waiter
// produce: the order's money is every payment of a charge it was ever given,
// it is settled wherever that money reaches its bill (at a payment, at a
// request that finds nothing owed, when the table is freed) and what goes
// beyond the bill is flagged exactly once, line by line. A whole-bill QR
// settles the order at the tip it asked, and what its money falls short of
// that bill is said once.
// Steps:
//   "cobro P"     the whole bill at P % (its charges are C1, C2, … in order)
//   "dividir N P" split in N parts at P % (D1.1 …, then D2.1 … for a re-split)
//   "editar"      «Modificar cuenta»;  "platillo" one more flan on the bill
//   "mas K N" / "menos K N"  N more or fewer of dish K (enchiladas, sopa)
//   "pagar X E"   the diner pays charge X (again: another transaction);
//                 right after, the order is in state E
//   "repetir"     Pey delivers the last payment's webhook again
//   "ya_pagada P" asking for the bill at P % (0 when absent) is refused as
//                 paid, and the order is settled
//   "liberar"     «Liberar mesa sin consumo»; the order is settled
//   "propina P"   the order stores a tip of P %
// `de_mas`: the expected «Pago de más» lines as "charge ya|con amount", with
// a last word "cuenta" when the line names the order rather than the charge;
// `sin_cobrar`: the expected lines of a bill closed short, "charge amount".
TEST_F(MesasPago, ElDineroDeUnaCuentaEsExactoEnCualquierOrden) {
  struct Flujo {
    std::string nombre;
    std::vector<std::string> pasos;
    std::vector<std::string> de_mas;
    std::vector<std::string> sin_cobrar = {};
  } flujos[] = {
      {"entera y luego dividida, las partes primero",
       {"cobro 10", "dividir 2 10", "pagar D1.1 por_cobrar", "pagar D1.2 pagada", "pagar C1 pagada", "repetir"},
       {"C1 ya $253.00"}},
      {"entera y luego dividida, la entera primero",
       {"cobro 10", "dividir 2 10", "pagar C1 pagada", "pagar D1.1 pagada", "pagar D1.2 pagada"},
       {"D1.1 ya $126.50", "D1.2 ya $126.50"}},
      {"dividida en 3, una pagada, re-dividida en 2, la parte soltada pagada",
       {"dividir 3 0", "pagar D1.1 por_cobrar", "dividir 2 0", "pagar D1.2 por_cobrar", "pagar D2.1 por_cobrar",
        "pagar D2.2 pagada"},
       {"D2.2 con $76.66"}},
      {"dividida en 2, una pagada, el resto entero, la parte vieja pagada",
       {"dividir 2 0", "pagar D1.1 por_cobrar", "cobro 0", "pagar D1.2 pagada", "ya_pagada", "pagar C1 pagada"},
       {"C1 ya $115.00"}},
      {"modificar cuenta y luego la parte vieja pagada",
       {"dividir 2 0", "pagar D1.1 por_cobrar", "editar", "cobro 0", "pagar D1.2 pagada", "ya_pagada"},
       {}},
      {"entera al 10 % y al 15 %, el QR viejo pagado", {"cobro 10", "cobro 15", "pagar C1 pagada", "propina 10"}, {}},
      {"entera al 15 % y al 10 %, el QR del 15 % pagado y luego el del 10 %",
       {"cobro 15", "cobro 10", "pagar C1 pagada", "propina 15", "pagar C2 pagada", "propina 15"},
       {"C2 ya $253.00"}},
      {"reabierta con un platillo más, el QR viejo pagado",
       {"cobro 0", "editar", "platillo", "pagar C1 pagada", "propina 0"}, {}, {"C1 $65.00"}},
      {"reabierta al 10 % con un platillo más, el QR viejo pagado",
       {"cobro 10", "editar", "mas enchiladas 1", "pagar C1 pagada", "propina 10"}, {}, {"C1 $159.50"}},
      {"reabierta con un platillo más, el QR viejo pagado dos veces",
       {"cobro 0", "editar", "platillo", "pagar C1 pagada", "pagar C1 pagada"}, {"C1 ya $230.00"}, {"C1 $65.00"}},
      {"todas las partes pagadas sin abrir ninguna página",
       {"dividir 3 10", "pagar D1.1 por_cobrar", "pagar D1.2 por_cobrar", "pagar D1.3 pagada"},
       {}},
      {"una parte pagada dos veces salda la cuenta; la otra parte, de más",
       {"dividir 2 0", "pagar D1.1 por_cobrar", "pagar D1.1 pagada", "ya_pagada", "pagar D1.2 pagada", "repetir"},
       {"D1.2 ya $115.00"}},
      {"el QR entero pagado dos veces", {"cobro 0", "pagar C1 pagada", "pagar C1 pagada", "repetir"},
       {"C1 ya $230.00"}},
      {"platillos quitados por debajo de lo recibido, la cuenta pedida otra vez, la parte soltada pagada",
       {"mas enchiladas 1", "mas sopa 1", "dividir 2 0", "pagar D1.1 por_cobrar", "editar", "menos enchiladas 2",
        "menos sopa 1", "ya_pagada", "pagar D1.2 pagada"},
       {"D1.1 con $145.00 cuenta", "D1.2 ya $230.00"}},
      {"platillos quitados por debajo de lo recibido, la parte pagada otra vez",
       {"mas enchiladas 1", "mas sopa 1", "dividir 2 0", "pagar D1.1 por_cobrar", "editar", "menos enchiladas 2",
        "menos sopa 1", "pagar D1.1 pagada"},
       {"D1.1 con $375.00"}},
      {"todos los platillos quitados y la mesa liberada con dinero",
       {"dividir 2 0", "pagar D1.1 por_cobrar", "editar", "menos enchiladas 1", "menos sopa 1", "liberar",
        "pagar D1.2 pagada"},
       {"D1.1 con $115.00 cuenta", "D1.2 ya $115.00"}},
      {"dividida al 30 %, partes pagadas de más al 0 %, la cuenta pedida al 0 %",
       {"dividir 5 30", "pagar D1.1 por_cobrar", "pagar D1.2 por_cobrar", "pagar D1.3 por_cobrar",
        "pagar D1.4 por_cobrar", "ya_pagada 0", "pagar D1.5 pagada"},
       {"D1.4 con $9.20 cuenta", "D1.5 ya $59.80"}},
      {"dividida al 30 %, la cuenta pedida al 0 % por dividir", {"dividir 5 30", "pagar D1.1 por_cobrar",
        "pagar D1.2 por_cobrar", "pagar D1.3 por_cobrar", "pagar D1.4 por_cobrar", "ya_dividida 0"},
       {"D1.4 con $9.20 cuenta"}},
  };
  const std::map<std::string, std::string> platillos = {{"enchiladas", "Enchiladas suizas"},
                                                        {"sopa", "Sopa de tortilla"}};
  const std::string mesas[] = {"Mesa 1", "Mesa 2", "Mesa 3", "Mesa 4", "Mesa 5", "Mesa 6", "Terraza", "Mesa 8"};
  std::size_t numero = 0;
  for (const auto& f : flujos) {
    SCOPED_TRACE(f.nombre);
    // Each flow leaves its table free, so the tables take turns.
    const std::string nombre_mesa = mesas[numero++ % std::size(mesas)];
    admin_ = pruebas_cobros::credencial();  // the hourly limit counts per sign-in
    const auto c = abrir(nombre_mesa);
    post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Enchiladas suizas")}, {"delta", 1}});
    post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Sopa de tortilla")}, {"delta", 1}});  // $230

    std::map<std::string, std::string> cobros;  // step label -> charge id
    int enteros = 0, divisiones = 0;
    std::int64_t dinero = 0;
    Json ultimo_pago;
    for (const auto& paso : f.pasos) {
      SCOPED_TRACE(paso);
      std::istringstream leer(paso);
      std::string que;
      leer >> que;
      if (que == "cobro") {
        int pct = 0;
        leer >> pct;
        auto r = post(ruta_comanda(c, "/cobro"), {{"propina_pct", pct}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        cobros["C" + std::to_string(++enteros)] = r["cobro_id"];
      } else if (que == "dividir") {
        int n = 0, pct = 0;
        leer >> n >> pct;
        auto r = post(ruta_comanda(c, "/dividir"), {{"partes", n}, {"propina_pct", pct}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        ++divisiones;
        for (std::size_t i = 0; i < r["partes"].size(); ++i)
          cobros["D" + std::to_string(divisiones) + "." + std::to_string(i + 1)] = r["partes"][i]["cobro_id"];
      } else if (que == "editar") {
        ASSERT_EQ(post(ruta_comanda(c, "/editar"), Json::object())["ok"], true);
      } else if (que == "platillo") {
        ASSERT_EQ(post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Flan napolitano")}, {"delta", 1}})["ok"],
                  true);
      } else if (que == "mas" || que == "menos") {
        std::string cual;
        int n = 0;
        leer >> cual >> n;
        auto r = post(ruta_comanda(c, "/items"),
                      {{"servicio_id", platillo(platillos.at(cual))}, {"delta", que == "mas" ? n : -n}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(estado_de(c), "abierta");  // removing dishes settles nothing by itself
      } else if (que == "pagar") {
        std::string cual, estado;
        leer >> cual >> estado;
        ASSERT_TRUE(cobros.count(cual)) << cual;
        ultimo_pago = pagar(cobros[cual]);
        dinero += banco_.cobro(cobros[cual])["monto_c"].get<std::int64_t>();
        EXPECT_EQ(estado_de(c), estado);
      } else if (que == "repetir") {
        const auto antes = banco_.entero("SELECT COUNT(*) FROM bitacora");
        repetir(ultimo_pago);
        EXPECT_EQ(banco_.entero("SELECT COUNT(*) FROM bitacora"), antes);
      } else if (que == "propina") {
        int pct = 0;
        leer >> pct;
        EXPECT_EQ(banco_.entero("SELECT propina_pct FROM comandas WHERE id = ?", std::to_string(c)), pct);
      } else if (que == "liberar") {
        EXPECT_EQ(post(ruta_comanda(c, "/cancelar"), Json::object())["ok"], true);
        EXPECT_EQ(estado_de(c), "pagada");
      } else {
        ASSERT_TRUE(que == "ya_pagada" || que == "ya_dividida") << que;
        int pct = 0;
        leer >> pct;
        const Json esperada = {{"error", "Esta cuenta ya está pagada"}, {"ok", false}};
        if (que == "ya_pagada")
          EXPECT_EQ(post(ruta_comanda(c, "/cobro"), {{"propina_pct", pct}}), esperada);
        else
          EXPECT_EQ(post(ruta_comanda(c, "/dividir"), {{"partes", 2}, {"propina_pct", pct}}), esperada);
        EXPECT_EQ(estado_de(c), "pagada");
      }
    }

    std::vector<std::string> esperadas;
    for (const auto& e : f.de_mas) {
      std::istringstream leer(e);
      std::string cual, como, monto, de_quien;
      leer >> cual >> como >> monto >> de_quien;
      auto cobro = banco_.cobro(cobros[cual]);
      const std::string concepto =
          de_quien == "cuenta" ? nombre_mesa + " · Cocina Doña Chela" : cobro["concepto"].get<std::string>();
      esperadas.push_back("⚠️ Pago de más: " + concepto +
                          (como == "ya" ? " ya estaba saldado; llegaron " : " quedó saldado con ") + monto +
                          " de más (cobro " + cobros[cual] + ")");
    }
    std::vector<std::string> lineas;
    for (const auto& l : pagos_de_mas(nombre_mesa)) {
      for (const auto& [_, id] : cobros)
        if (l.ends_with("(cobro " + id + ")")) lineas.push_back(l);
    }
    EXPECT_EQ(lineas, esperadas);
    std::vector<std::string> cortas;
    for (const auto& e : f.sin_cobrar) {
      std::istringstream leer(e);
      std::string cual, monto;
      leer >> cual >> monto;
      cortas.push_back("⚠️ Cuenta cerrada con " + monto + " sin cobrar: " +
                       banco_.cobro(cobros[cual])["concepto"].get<std::string>() + " (cobro " + cobros[cual] + ")");
    }
    std::vector<std::string> cortas_dichas;
    for (const auto& l : sin_cobrar(nombre_mesa)) {
      for (const auto& [_, id] : cobros)
        if (l.ends_with("(cobro " + id + ")")) cortas_dichas.push_back(l);
    }
    EXPECT_EQ(cortas_dichas, cortas);

    auto cuenta = Json::parse(banco_.get(admin_, ruta_comanda(c)).cuerpo)["cuenta"];
    const std::int64_t cuenta_c = cuenta["total_c"];
    EXPECT_EQ(cuenta["recibido_c"], dinero);
    EXPECT_EQ(cuenta["estado"], "pagada");
    EXPECT_EQ(cuenta["por_pagar_c"], 0);
    std::int64_t marcado = 0;
    static const std::regex kMonto(R"((\$[0-9,]+\.[0-9]{2}) (de más|sin cobrar))");
    for (const auto& l : lineas) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(l, m, kMonto)) << l;
      marcado += centavos(m[1]);
    }
    for (const auto& l : cortas_dichas) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(l, m, kMonto)) << l;
      marcado -= centavos(m[1]);
    }
    // Money beyond the bill is flagged, money short of it said: to the cent.
    EXPECT_EQ(marcado, dinero - cuenta_c);
  }
}

// A tips QR of free amount made through the API, whatever origin it names,
// takes every payment as the till's does: each recorded and receipted, none
// flagged as extra.
TEST_F(MesasPago, UnQrDeMontoLibreDeLaApiAceptaVariosPagos) {
  const Json origenes[] = {Json::object(), {{"origen_tipo", "caja"}, {"origen_id", 999}}};
  for (const auto& origen : origenes) {
    SCOPED_TRACE(origen.dump());
    Json cuerpo = {{"canal", "qr"}, {"monto_c", 0}, {"concepto", "Propinas de la cocina"}};
    cuerpo.update(origen);
    auto cobro = post("/o/" + kOrg + "/cobros", cuerpo);
    ASSERT_EQ(cobro["ok"], true) << cobro.dump();
    const std::string id = cobro["id"];
    EXPECT_EQ(banco_.cobro(id)["origen_tipo"], "caja");
    for (double pesos : {50.0, 20.0}) {
      auto r = banco_.pey().control("/_control/pagar", {{"id", banco_.cobro(id)["pey_id"]},
                                                         {"monto", pesos},
                                                         {"webhook", banco_.programa().url() + "/webhooks/pey"},
                                                         {"secreto", kSecretoWebhook}});
      EXPECT_EQ(r["webhook_status"], 200) << r.dump();
    }
    EXPECT_EQ(banco_.texto("SELECT group_concat(monto_c) FROM (SELECT monto_c FROM pagos WHERE cobro_id = ? ORDER BY id)", id),
              "5000,2000");
    EXPECT_EQ(banco_.texto("SELECT group_concat(monto_c) FROM (SELECT monto_c FROM facturas WHERE cobro_id = ? "
                           "ORDER BY id)", id),
              "5000,2000");
    EXPECT_EQ(banco_.entero("SELECT COUNT(*) FROM bitacora WHERE mensaje LIKE ?", "%(cobro " + id + ")%"), 0);
  }
}

// A diner pays an old part while the waiter's new charges wait on Pey: the
// write that links them sees that payment, so nothing is linked that asks
// too much, and the next request asks exactly what is owed.
TEST_F(MesasPago, UnPagoQueLlegaMientrasSePideLaCuentaNoSeCobraDosVeces) {
  const auto c = abrir("Mesa 2");
  post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Enchiladas suizas")}, {"delta", 1}});
  post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Sopa de tortilla")}, {"delta", 1}});  // $230
  auto r = post(ruta_comanda(c, "/dividir"), {{"partes", 4}, {"propina_pct", 0}});  // 4 × $57.50
  ASSERT_EQ(r["ok"], true) << r.dump();
  const auto partes = r["partes"];
  pagar(partes[0]["cobro_id"].get<std::string>());

  // Each request's first QR is held at Pey until the part is paid.
  const auto con_pago_de_por_medio = [&](const std::string& ruta, const Json& cuerpo, const std::string& parte) {
    return mientras_pey_retiene(ruta, cuerpo, [&] { pagar(parte); });
  };
  const auto cuenta = [&] { return Json::parse(banco_.get(admin_, ruta_comanda(c)).cuerpo)["cuenta"]; };
  const Json llego = {{"error", "Llegó un pago mientras se pedía la cuenta; vuelve a pedirla."}, {"ok", false}};

  const auto cobros_antes = banco_.cuantos_cobros();
  EXPECT_EQ(con_pago_de_por_medio(ruta_comanda(c, "/dividir"), {{"partes", 2}, {"propina_pct", 0}},
                                  partes[1]["cobro_id"]),
            llego);
  auto ahora = cuenta();
  EXPECT_EQ(ahora["estado"], "por_cobrar");
  EXPECT_EQ(ahora["recibido_c"], 11500);
  EXPECT_EQ(ahora["por_pagar_c"], 11500);
  EXPECT_EQ(ahora["partes"].size(), 4u);  // the parts that were not replaced

  EXPECT_EQ(con_pago_de_por_medio(ruta_comanda(c, "/cobro"), {{"propina_pct", 0}}, partes[2]["cobro_id"]), llego);
  ahora = cuenta();
  EXPECT_EQ(ahora["recibido_c"], 17250);
  EXPECT_EQ(ahora["por_pagar_c"], 5750);
  EXPECT_TRUE(ahora["cobro_id"].is_null());
  EXPECT_EQ(banco_.cuantos_cobros(), cobros_antes + 3);  // made at Pey, linked to nothing

  r = post(ruta_comanda(c, "/cobro"), {{"propina_pct", 0}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["total_c"], 23000);
  EXPECT_EQ(banco_.cobro(r["cobro_id"])["monto_c"], 5750);
  EXPECT_EQ(r["cuenta"]["por_pagar_c"], 5750);
  pagar(r["cobro_id"].get<std::string>());
  EXPECT_EQ(estado_de(c), "pagada");
  EXPECT_TRUE(pagos_de_mas("Mesa 2").empty());
}

// A dish added from another device while the bill is asked at Pey: the
// write that links the new charges sees the bill changed, links nothing and
// says so, and the next request asks the new bill.
TEST_F(MesasPago, UnPlatilloAgregadoMientrasSePideLaCuentaNoQuedaSinCobrar) {
  const auto c = abrir("Mesa 5");
  post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Enchiladas suizas")}, {"delta", 1}});
  post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Sopa de tortilla")}, {"delta", 1}});  // $230
  const Json cambio = {{"error", "La cuenta cambió mientras se pedía; vuelve a pedirla."}, {"ok", false}};
  const std::pair<std::string, Json> pedidos[] = {{"/cobro", {{"propina_pct", 0}}},
                                                  {"/dividir", {{"partes", 2}, {"propina_pct", 0}}}};
  for (const auto& [ruta, cuerpo] : pedidos) {
    SCOPED_TRACE(ruta);
    const auto respuesta = mientras_pey_retiene(ruta_comanda(c, ruta), cuerpo, [&] {
      auto r = post(ruta_comanda(c, "/items"), {{"servicio_id", platillo("Flan napolitano")}, {"delta", 1}});
      EXPECT_EQ(r["ok"], true) << r.dump();
    });
    EXPECT_EQ(respuesta, cambio);
    auto cuenta = Json::parse(banco_.get(admin_, ruta_comanda(c)).cuerpo)["cuenta"];
    EXPECT_EQ(cuenta["estado"], "abierta");
    EXPECT_TRUE(cuenta["cobro_id"].is_null());
    EXPECT_TRUE(cuenta["partes"].empty());
  }

  auto r = post(ruta_comanda(c, "/cobro"), {{"propina_pct", 0}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(banco_.cobro(r["cobro_id"])["monto_c"], 23000 + 2 * 6500);
  pagar(r["cobro_id"].get<std::string>());
  EXPECT_EQ(estado_de(c), "pagada");
  EXPECT_TRUE(pagos_de_mas("Mesa 5").empty());
}

}  // namespace
