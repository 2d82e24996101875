#pragma once
// Shared set-up of the integration tests that drive the real server (charges,
// till, live events, back office): the fake Pey program, the server pointed
// at it, forged sessions, and direct access to the server's database file.
// The pieces that are not about the server live in tests/fixturas_prueba.hpp.
//
//   pruebas_cobros::Banco banco({{"LIMITE_PN_DIA", "1"}});
//   banco.agregar_org("tienda", "Tienda", true);
//   auto s = pruebas_cobros::credencial();         // an admin session, fresh nonce
//   auto r = banco.post_json(s, "/o/tienda/cobros", R"({...})");
//   auto pedidos = banco.pey().solicitudes();      // what reached the fake Pey
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/VariadicBind.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "tests/cliente_prueba.hpp"
#include "tests/fixturas_prueba.hpp"

namespace pruebas_cobros {

inline const std::string kSecreto = "secreto-de-sesion-para-pruebas-0123456789";
inline const std::string kLlave = "llave-de-prueba";
inline const std::string kPublica = "https://caja.example.mx";

// The fake Pey program on a free loopback port expecting kLlave, with the
// control endpoints the suites use (see tests/pey_falso/falso.hpp).
class PeyFalso : public fixturas::PeyFalso {
 public:
  PeyFalso() : fixturas::PeyFalso(kLlave) {}

  // Every API request received since the last limpiar(), oldest first.
  nlohmann::json solicitudes() { return control("/_control/solicitudes"); }
  void limpiar() { control("/_control/limpiar", nlohmann::json::object()); }
  // Makes the next API call fail.
  void fallar(const nlohmann::json& como) { control("/_control/fallar", como); }
  // Sets the status Pey reports for a registered bank account.
  void cuenta(const std::string& id, const std::string& estado) {
    control("/_control/cuenta", {{"id", id}, {"codiStatus", estado}});
  }
};

// A signed-in browser as far as the server can tell: the session cookie and
// the CSRF token and nonce that go with it.
using Credencial = fixturas::Credencial;

inline Credencial credencial(auth::Rol rol = auth::Rol::Admin, std::optional<std::string> org = std::nullopt) {
  return fixturas::credencial(kSecreto, rol, std::move(org));
}

// How long a GET of `ruta` took, expected to answer 200.
inline std::chrono::steady_clock::duration duracion_get(prueba::Sesion& cliente, const std::string& ruta,
                                                        const prueba::Pares& encabezados = {}) {
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(cliente.get(ruta, encabezados).estado, 200) << ruta;
  return std::chrono::steady_clock::now() - inicio;
}

// How long the fastest of three GETs of `ruta` took, each expected to answer
// 200: a loaded machine may delay any one request, but a server held up by
// what a test piles on it delays them all.
inline std::chrono::steady_clock::duration mas_rapida_de_tres(prueba::Sesion& cliente, const std::string& ruta,
                                                               const prueba::Pares& encabezados = {}) {
  auto mejor = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) mejor = std::min(mejor, duracion_get(cliente, ruta, encabezados));
  return mejor;
}

// The server with the fake Pey behind it.

class Banco {
 public:
  // `entorno` adds to or overrides the defaults (key, Pey URL, secret,
  // public URL). Give PEY_API_KEY "" for a server without key.
  explicit Banco(prueba::Pares entorno = {}) : programa_(opciones(entorno, pey_)) {
    cliente_ = std::make_unique<prueba::Sesion>(programa_.url());
  }

  prueba::Programa& programa() { return programa_; }
  PeyFalso& pey() { return pey_; }

  SQLite::Database base() {
    SQLite::Database b((programa_.datos() / "brenvoli.db").string(), SQLite::OPEN_READWRITE);
    b.setBusyTimeout(5000);
    return b;
  }

  // Runs one statement with its "?" bound to `valores` in order; the new row's id.
  template <typename... T>
  std::int64_t insertar(const std::string& sql, const T&... valores) {
    auto b = base();
    SQLite::Statement q(b, sql);
    SQLite::bind(q, valores...);
    q.exec();
    return b.getLastInsertRowid();
  }

  void agregar_org(const std::string& id, const std::string& nombre, bool demo, const std::string& giro = "hospital",
                   const std::string& cuenta = "", const std::string& estado_cuenta = "") {
    insertar("INSERT INTO orgs (id, nombre, giro, modo_demo, pey_bank_account_id, pey_bank_status) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             id, nombre, giro, demo ? 1 : 0, cuenta, estado_cuenta);
  }

  void ejecutar(const std::string& sql) {
    auto b = base();
    b.exec(sql);
  }
  // The first column of the first row; `param` fills the query's one "?", if it has one.
  std::int64_t entero(const std::string& sql, const std::string& param = "") {
    auto b = base();
    SQLite::Statement q(b, sql);
    if (q.getBindParameterCount() > 0) q.bind(1, param);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }
  // The same as text ("" without rows; NULL as "<null>").
  std::string texto(const std::string& sql, const std::string& param = "") {
    auto b = base();
    SQLite::Statement q(b, sql);
    if (q.getBindParameterCount() > 0) q.bind(1, param);
    if (!q.executeStep()) return "";
    return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
  }
  std::int64_t cuantos_cobros() { return entero("SELECT COUNT(*) FROM cobros"); }

  // One row of cobros as JSON (column name -> value), or null.
  nlohmann::json cobro(const std::string& id) {
    auto b = base();
    SQLite::Statement q(b, "SELECT * FROM cobros WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) return nullptr;
    nlohmann::json fila = nlohmann::json::object();
    for (int i = 0; i < q.getColumnCount(); ++i) {
      auto c = q.getColumn(i);
      if (c.isNull())
        fila[q.getColumnName(i)] = nullptr;
      else if (c.isInteger())
        fila[q.getColumnName(i)] = c.getInt64();
      else
        fila[q.getColumnName(i)] = c.getString();
    }
    return fila;
  }

  // The newest charge's id ("" when there is none).
  std::string ultimo_cobro() {
    auto b = base();
    SQLite::Statement q(b, "SELECT id FROM cobros ORDER BY rowid DESC LIMIT 1");
    return q.executeStep() ? q.getColumn(0).getString() : std::string();
  }

  prueba::RespuestaHttp get(const Credencial& c, const std::string& ruta) {
    return cliente_->get(ruta, {{"Cookie", c.cookie}});
  }
  prueba::RespuestaHttp post_json(const Credencial& c, const std::string& ruta, const std::string& json) {
    return cliente_->post_json(ruta, json, {{"Cookie", c.cookie}, {"x-csrf", c.csrf}});
  }
  prueba::RespuestaHttp post_formulario(const Credencial& c, const std::string& ruta, const prueba::Pares& campos) {
    return cliente_->post_formulario(ruta + "?csrf=" + c.csrf, campos, {{"Cookie", c.cookie}});
  }

 private:
  static prueba::Programa::Opciones opciones(const prueba::Pares& extra, PeyFalso& pey) {
    prueba::Programa::Opciones o;
    o.entorno = {{"PEY_API_KEY", kLlave},
                 {"PEY_BASE_URL", pey.url()},
                 {"SESSION_SECRET", kSecreto},
                 {"PUBLIC_URL", kPublica},
                 {"BRENVOLI_LOG", "warn"}};
    for (const auto& [n, v] : extra) o.entorno.emplace_back(n, v);
    return o;
  }

  PeyFalso pey_;  // started first: the server is pointed at it
  prueba::Programa programa_;
  std::unique_ptr<prueba::Sesion> cliente_;
};

// One program for a whole suite, and a business of its own for each test
// (named `prefijo` + a counter), so tests share no rows.
class ConBanco : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { banco_ = new Banco(); }
  static void TearDownTestSuite() {
    delete banco_;
    banco_ = nullptr;
  }
  Banco& b() { return *banco_; }
  std::string nueva_org(std::string_view prefijo, std::string_view nombre, const std::string& giro) {
    std::string id = std::string(prefijo) + std::to_string(++contador_);
    b().agregar_org(id, std::string(nombre) + id, true, giro);
    return id;
  }

 private:
  static inline Banco* banco_ = nullptr;
  static inline int contador_ = 0;
};

}  // namespace pruebas_cobros
