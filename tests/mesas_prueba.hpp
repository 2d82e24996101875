/*
 * Gives each test a working copy of the program's state to send requests to. SetUp builds
 * configuration, state, seed data and router in that order. Afterwards a request goes through
 * pedir to the router, while the SQL helpers read or change the same database directly. A test can
 * therefore act through a route and check the rows it left, or set a row first to reach a state
 * without its route.
 */
#pragma once
// The demo restaurant behind the program's router, called in-process: a file
// database in a scratch folder (so concurrent requests get their own
// connections), the demo businesses seeded, an admin session, and helpers to
// read the database back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "demo.hpp"
#include "fixturas_prueba.hpp"
#include "modulos/registro.hpp"
#include "pey.hpp"
#include "principal.hpp"
#include "state.hpp"
#include "web.hpp"

namespace pruebas_mesas {

inline const std::string kSecreto(40, 'm');
inline const std::string kOrg(demo::id_restaurante);

class Restaurante : public ::testing::Test {
 protected:
  // If seeding fails, ASSERT_TRUE leaves SetUp before the router exists, and GoogleTest then skips
  // the test body.
  void SetUp() override {
    auto cfg = std::make_shared<config::Config>();
    cfg->session_secret = kSecreto;
    cfg->public_url = "http://localhost:8080";
    cfg->assets_dir = "/no/existe";
    cfg->tope_demo_c = 100;
    estado_ = std::make_shared<EstadoApp>(fixturas::estado_app(carpeta_.ruta(), cfg));
    estado_->entorno = web::entorno("/no/existe");
    estado_->limites = std::make_shared<state::Limites>();
    estado_->pey = pey::nuevo_cliente("http://127.0.0.1:1", "");
    auto r = modulos::sembrar_demo(*estado_->db);
    ASSERT_TRUE(r.ok()) << r.error().mensaje;
    enrutador_ = principal::enrutador(estado_);
  }

  // Splits the target at the first '?': path before it, query after it. Without one, q is npos and
  // substr takes the whole string. The admin cookie goes with each request, the x-csrf header just
  // with a POST.
  http::Respuesta pedir(http::Metodo metodo, const std::string& ruta, const std::string& tipo = "",
                        const std::string& cuerpo = "") {
    http::Solicitud sol;
    sol.metodo = metodo;
    auto q = ruta.find('?');
    sol.ruta = ruta.substr(0, q);
    if (q != std::string::npos) sol.consulta = ruta.substr(q + 1);
    sol.encabezados.emplace_back("Cookie", admin_.cookie);
    if (metodo == http::Metodo::Post) sol.encabezados.emplace_back("x-csrf", admin_.csrf);
    if (!tipo.empty()) sol.encabezados.emplace_back("Content-Type", tipo);
    sol.poner_cuerpo(cuerpo);
    return enrutador_->despachar(sol);
  }
  http::Respuesta get(const std::string& ruta) { return pedir(http::Metodo::Get, ruta); }
  http::Respuesta post_json(const std::string& ruta, const std::string& json) {
    return pedir(http::Metodo::Post, ruta, "application/json", json);
  }
  http::Respuesta post_form(const std::string& ruta, const std::string& cuerpo) {
    return pedir(http::Metodo::Post, ruta, "application/x-www-form-urlencoded", cuerpo);
  }
  // Parses without exceptions: a body that is not JSON gives a discarded value, so the test goes
  // on to fail at its own checks. Refusals must also come with status 200 to pass here.
  nlohmann::json json_de(const http::Respuesta& r) {
    EXPECT_EQ(r.estado, 200u) << r.cuerpo;
    return nlohmann::json::parse(r.cuerpo, nullptr, false);
  }

  void ejecutar(const std::string& sql) {
    auto c = estado_->db->tomar();
    c->exec(sql);
  }
  // Every row of `sql` with its columns joined by "|".
  std::vector<std::string> filas(const std::string& sql) {
    auto c = estado_->db->tomar();
    SQLite::Statement q(*c, sql);
    std::vector<std::string> r;
    while (q.executeStep()) {
      std::string fila;
      for (int i = 0; i < q.getColumnCount(); ++i) {
        if (i) fila += "|";
        // NULL is spelled out so that it can be told from an empty string.
        fila += q.getColumn(i).isNull() ? "<null>" : q.getColumn(i).getString();
      }
      r.push_back(fila);
    }
    return r;
  }
  std::string valor(const std::string& sql) {
    auto f = filas(sql);
    return f.empty() ? "" : f.front();
  }
  // Needs a row that starts with a number: valor gives "" for no row and "<null>" for NULL, and
  // std::stoll throws on both.
  std::int64_t entero(const std::string& sql) { return std::stoll(valor(sql)); }

  std::int64_t mesa(const std::string& nombre) {
    return entero("SELECT id FROM mesas WHERE org_id = '" + kOrg + "' AND nombre = '" + nombre + "'");
  }
  std::int64_t platillo(const std::string& nombre) {
    return entero("SELECT id FROM servicios WHERE org_id = '" + kOrg + "' AND nombre = '" + nombre + "'");
  }
  double stock(const std::string& insumo) {
    auto c = estado_->db->tomar();
    SQLite::Statement q(*c, "SELECT stock FROM insumos WHERE org_id = ? AND nombre = ?");
    q.bind(1, kOrg);
    q.bind(2, insumo);
    q.executeStep();
    return q.getColumn(0).getDouble();
  }

  // Opens the table and gives its order's id.
  std::int64_t abrir(const std::string& mesa_nombre, const std::string& cuerpo = "mesero_id=") {
    // The newest order of the table is read back, so opening twice gives the same id as long as
    // the second call adds no order.
    const auto id = mesa(mesa_nombre);
    auto r = post_form("/o/" + kOrg + "/mesas/" + std::to_string(id) + "/abrir", cuerpo);
    EXPECT_EQ(r.estado, 303u) << r.cuerpo;
    return entero("SELECT id FROM comandas WHERE mesa_id = " + std::to_string(id) + " ORDER BY id DESC LIMIT 1");
  }
  // delta is a signed change to the quantity on the order, not the new quantity: 3 adds three
  // portions, -1 takes one off.
  nlohmann::json item(std::int64_t comanda, std::int64_t servicio, std::int64_t delta) {
    return json_de(post_json("/o/" + kOrg + "/mesas/comandas/" + std::to_string(comanda) + "/items",
                             nlohmann::json{{"servicio_id", servicio}, {"delta", delta}}.dump()));
  }
  std::string ruta_comanda(std::int64_t id, const std::string& resto = "") {
    return "/o/" + kOrg + "/mesas/comandas/" + std::to_string(id) + resto;
  }

  // Declared first so that it is destroyed last, after the router and the state built on its path.
  fixturas::CarpetaTemporal carpeta_;
  std::shared_ptr<EstadoApp> estado_;
  std::shared_ptr<const http::Enrutador> enrutador_;
  // Made from the same secret that SetUp puts in session_secret.
  const fixturas::Credencial admin_ = fixturas::credencial(kSecreto, auth::Rol::Admin);
};

}  // namespace pruebas_mesas
