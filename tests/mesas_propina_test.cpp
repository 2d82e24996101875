// A whole-bill QR settles its order at the tip it asked: the tip told by an
// amount, a bill request cut short by the process dying at any of its
// writes, and the charges asked before tips were kept with their charges.
#include "modulos/mesas/cuenta.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/VariadicBind.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "cobros.hpp"
#include "config.hpp"
#include "db.hpp"
#include "demo.hpp"
#include "modulos/registro.hpp"
#include "pey.hpp"
#include "principal.hpp"
#include "state.hpp"
#include "tests/fixturas_prueba.hpp"
#include "web.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kLlave = "llave-de-propinas";
const std::string kSecreto(40, 'p');
const std::string kOrg(demo::id_restaurante);

TEST(PropinaDeMonto, LaUnicaPropinaEnteraQueDaElMonto) {
  struct Caso {
    std::int64_t subtotal_c, monto_c;
    std::optional<std::int64_t> pct;
  };
  const Caso casos[] = {
      {23000, 26450, 15},
      {23000, 25300, 10},
      {23000, 23000, 0},
      {23000, 29900, 30},
      {1050, 1208, 15},             // 157.5 cents of tip, rounded up
      {50, 50, 0},                  // the smallest bill tells 0 % from 1 %
      {23000, 30130, std::nullopt},  // 31 %: out of range
      {23000, 26451, std::nullopt},  // no whole percentage
      {37500, 26450, std::nullopt},  // below the dishes: a dish added since
      {50, 51, std::nullopt},        // 1 % and 2 % both give one cent
      {0, 0, std::nullopt},          // a bill of nothing, any tip
  };
  for (const auto& c : casos) {
    EXPECT_EQ(modulos::mesas::propina_de_monto(c.subtotal_c, c.monto_c), c.pct)
        << c.subtotal_c << " -> " << c.monto_c;
  }
}

// The program's state on the data folder `datos` as a start leaves it (its
// migrations, the work they left to the modules, the demo world), with Pey
// at `pey_url` and the router with a signed-in admin.
class Caja {
 public:
  Caja(const fs::path& datos, const std::string& pey_url) {
    auto cfg = std::make_shared<config::Config>();
    cfg->session_secret = kSecreto;
    cfg->public_url = "http://localhost:8080";
    cfg->assets_dir = "/no/existe";
    cfg->tope_demo_c = 100'000'000;
    estado_ = std::make_shared<EstadoApp>(fixturas::estado_app(datos, cfg));
    if (auto r = modulos::tras_migrar(*estado_->db); !r) throw std::runtime_error(r.error().mensaje);
    if (auto r = modulos::sembrar_demo(*estado_->db); !r) throw std::runtime_error(r.error().mensaje);
    estado_->entorno = web::entorno("/no/existe");
    estado_->limites = std::make_shared<state::Limites>();
    estado_->pey = pey::nuevo_cliente(pey_url, kLlave);
    enrutador_ = principal::enrutador(estado_);
  }

  EstadoApp& estado() { return *estado_; }

  // The first column of the first row as text ("" without rows, "<null>"
  // for NULL), its columns joined by "|".
  template <typename... T>
  std::string fila(const std::string& sql, const T&... valores) {
    auto c = estado_->db->tomar();
    SQLite::Statement q(*c, sql);
    SQLite::bind(q, valores...);
    if (!q.executeStep()) return "";
    std::string r;
    for (int i = 0; i < q.getColumnCount(); ++i) {
      if (i) r += "|";
      r += q.getColumn(i).isNull() ? "<null>" : q.getColumn(i).getString();
    }
    return r;
  }

  Json post_json(const std::string& ruta, const Json& cuerpo) {
    return Json::parse(pedir(ruta, "application/json", cuerpo.dump()).cuerpo, nullptr, false);
  }
  std::int64_t abrir(const std::string& mesa) {
    const std::string id = fila("SELECT id FROM mesas WHERE org_id = ? AND nombre = ?", kOrg, mesa);
    pedir("/o/" + kOrg + "/mesas/" + id + "/abrir", "application/x-www-form-urlencoded", "mesero_id=");
    return std::stoll(fila("SELECT MAX(id) FROM comandas WHERE mesa_id = ?", std::int64_t{std::stoll(id)}));
  }
  void platillos(std::int64_t comanda, const std::string& nombre, std::int64_t cuantos) {
    const std::int64_t id = std::stoll(fila("SELECT id FROM servicios WHERE org_id = ? AND nombre = ?", kOrg, nombre));
    post_json(ruta(comanda, "/items"), {{"servicio_id", id}, {"delta", cuantos}});
  }
  Json cobrar(std::int64_t comanda, std::int64_t propina_pct) {
    return post_json(ruta(comanda, "/cobro"), {{"canal", "qr"}, {"propina_pct", propina_pct}});
  }

 private:
  static std::string ruta(std::int64_t comanda, const std::string& resto) {
    return "/o/" + kOrg + "/mesas/comandas/" + std::to_string(comanda) + resto;
  }
  http::Respuesta pedir(const std::string& ruta, const std::string& tipo, const std::string& cuerpo) {
    http::Solicitud sol;
    sol.metodo = http::Metodo::Post;
    sol.ruta = ruta;
    sol.encabezados.emplace_back("Cookie", admin_.cookie);
    sol.encabezados.emplace_back("x-csrf", admin_.csrf);
    sol.encabezados.emplace_back("Content-Type", tipo);
    sol.poner_cuerpo(cuerpo);
    return enrutador_->despachar(sol);
  }

  std::shared_ptr<EstadoApp> estado_;
  std::shared_ptr<const http::Enrutador> enrutador_;
  const fixturas::Credencial admin_ = fixturas::credencial(kSecreto, auth::Rol::Admin);
};

// The lines that flag money beyond a bill or short of it, of any business.
std::vector<std::string> avisos_de_dinero(Caja& caja) {
  auto c = caja.estado().db->tomar();
  SQLite::Statement q(*c,
                      "SELECT mensaje FROM bitacora WHERE mensaje LIKE '⚠️ Pago de más%' "
                      "OR mensaje LIKE '⚠️ Cuenta cerrada con %' ORDER BY id");
  std::vector<std::string> r;
  while (q.executeStep()) r.push_back(q.getColumn(0).getString());
  return r;
}

// Counts the commits of the writers' connection and kills the process with
// SIGKILL as the `muere_en`-th begins: the ones before are on disk, that one
// and anything after it never are.
struct Verdugo {
  int muere_en = 0;
  int confirmadas = 0;
  static int al_confirmar(void* yo) {
    auto* v = static_cast<Verdugo*>(yo);
    if (++v->confirmadas == v->muere_en) ::kill(::getpid(), SIGKILL);
    return 0;
  }
};

// In a child process: starts on `datos`, asks the bill of `comanda` at 10 %
// and dies at its `muere_en`-th commit. Its exit code when it lives: 0 when
// the request was answered with success.
int pedir_muriendo(const fs::path& datos, const std::string& pey_url, std::int64_t comanda, int muere_en) {
  try {
    Caja caja(datos, pey_url);
    ::sqlite3* escritora = nullptr;
    {
      // The writers' connection opens at the first write and stays.
      auto e = caja.estado().db->escribir();
      escritora = e->getHandle();
    }
    static Verdugo verdugo;
    verdugo.muere_en = muere_en;
    ::sqlite3_commit_hook(escritora, &Verdugo::al_confirmar, &verdugo);
    return caja.cobrar(comanda, 10)["ok"] == true ? 0 : 3;
  } catch (const std::exception&) {
    return 2;
  }
}

// Two $115 dishes asked at 15 %, then at 10 % by a process that dies at its
// first commit, at its second, and so on until one request finishes; each
// time the program starts again on the same data and the 10 % QR, which Pey
// holds, is paid.
TEST(PropinaDelCobro, ElQrPedidoSeSaldaASuPropinaMuriendoElProgramaEnCualquierEscritura) {
  fixturas::PeyFalso pey(kLlave);
  bool terminada = false;
  for (int muere_en = 1; !terminada; ++muere_en) {
    SCOPED_TRACE("muere en la escritura " + std::to_string(muere_en));
    ASSERT_LE(muere_en, 8) << "la cuenta nunca terminó de pedirse";
    fixturas::CarpetaTemporal carpeta;
    std::int64_t comanda = 0;
    std::string al_15;
    {
      Caja caja(carpeta.ruta(), pey.url());
      comanda = caja.abrir("Mesa 1");
      caja.platillos(comanda, "Tacos al pastor (orden de 5)", 2);
      const Json r = caja.cobrar(comanda, 15);
      ASSERT_EQ(r["ok"], true) << r.dump();
      ASSERT_EQ(r["total_c"], 26450);
      al_15 = r["cobro_id"].get<std::string>();
    }  // closed before the fork: the child opens the file afresh

    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) ::_exit(pedir_muriendo(carpeta.ruta(), pey.url(), comanda, muere_en));
    int fin = 0;
    ASSERT_EQ(::waitpid(hijo, &fin, 0), hijo);
    if (WIFEXITED(fin)) {
      ASSERT_EQ(WEXITSTATUS(fin), 0);
      terminada = true;
    } else {
      ASSERT_TRUE(WIFSIGNALED(fin) && WTERMSIG(fin) == SIGKILL) << fin;
    }

    Caja caja(carpeta.ruta(), pey.url());
    const std::string al_10 = caja.fila(
        "SELECT id FROM cobros WHERE origen_tipo = 'comanda' AND origen_id = ? AND id <> ?", comanda, al_15);
    if (al_10.empty()) {
      // Dead before its charge was kept: the order is as the first request left it.
      EXPECT_EQ(caja.fila("SELECT estado, propina_pct, cobro_id FROM comandas WHERE id = ?", comanda),
                "por_cobrar|15|" + al_15);
      EXPECT_EQ(caja.fila("SELECT COUNT(*) FROM comanda_propinas"), "1");
      continue;
    }
    EXPECT_EQ(caja.fila("SELECT monto_c FROM cobros WHERE id = ?", al_10), "25300");
    const std::string pey_id = caja.fila("SELECT pey_id FROM cobros WHERE id = ?", al_10);
    pey.control("/_control/pagar", {{"id", pey_id}});
    auto cobro = cobros::cargar_cobro(caja.estado(), al_10);
    ASSERT_TRUE(cobro.ok() && cobro->has_value());
    auto pagos = cobros::conciliar_cobro(caja.estado(), **cobro);
    ASSERT_TRUE(pagos.ok()) << pagos.error().mensaje;
    EXPECT_EQ(*pagos, 1u);

    EXPECT_EQ(caja.fila("SELECT estado, propina_pct, cobro_id FROM comandas WHERE id = ?", comanda),
              "pagada|10|" + al_10);
    EXPECT_EQ(avisos_de_dinero(caja), std::vector<std::string>{});
  }
}

// The migrations up to `version`, from the first.
std::span<const db::Migracion> hasta(std::int64_t version) {
  const auto todas = db::migraciones();
  std::size_t n = 0;
  while (n < todas.size() && todas[n].version <= version) ++n;
  return todas.first(n);
}

// Orders of two $115 dishes ($230.00), each with its table, made by the
// versions before this one. Migration 0021 is installed at 13:00 Mexico City
// time; the charges asked before it:
//   1  at 15 % ($264.50, at 12:59:59) then at 10 % ($253.00)
//   2  at 30 % ($299.00) then split in two parts at 0 %
//   3  at 10 % ($253.00) then at 25 % ($287.50)
//   4  at 15 % ($264.50), then reopened and a $145 dish added
constexpr const char* kAntesDe0021 =
    "INSERT INTO orgs (id, nombre, giro) VALUES ('cocina', 'Cocina', 'restaurante');"
    "INSERT INTO servicios (id, org_id, nombre, categoria, precio_c) VALUES "
    "(1, 'cocina', 'Tacos', 'Platillos', 11500), (2, 'cocina', 'Enchiladas', 'Platillos', 14500);"
    "INSERT INTO mesas (id, org_id, nombre) VALUES "
    "(1, 'cocina', 'Mesa 1'), (2, 'cocina', 'Mesa 2'), (3, 'cocina', 'Mesa 3'), (4, 'cocina', 'Mesa 4'), "
    "(5, 'cocina', 'Mesa 5');"
    "INSERT INTO comandas (id, org_id, mesa_id, estado, propina_pct, cobro_id, abierta) VALUES "
    "(1, 'cocina', 1, 'por_cobrar', 10, 'A10', '2026-05-01 12:00:00'),"
    "(2, 'cocina', 2, 'por_cobrar', 0, NULL, '2026-05-01 12:00:00'),"
    "(3, 'cocina', 3, 'por_cobrar', 25, 'C25', '2026-05-01 12:00:00'),"
    "(4, 'cocina', 4, 'abierta', 15, NULL, '2026-05-01 12:00:00');"
    "INSERT INTO comanda_items (comanda_id, servicio_id, cantidad, precio_c) VALUES "
    "(1, 1, 2, 11500), (2, 1, 2, 11500), (3, 1, 2, 11500), (4, 1, 2, 11500), (4, 2, 1, 14500);"
    "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, pey_id, origen_tipo, origen_id, "
    "creado) VALUES "
    "('A15', 'cocina', 'qr', 26450, 26450, 'Mesa 1 · Cocina', 'pey-A15', 'comanda', 1, '2026-05-01 12:59:59'),"
    "('A10', 'cocina', 'qr', 25300, 25300, 'Mesa 1 · Cocina', 'pey-A10', 'comanda', 1, '2026-05-01 12:59:59'),"
    "('B30', 'cocina', 'qr', 29900, 29900, 'Mesa 2 · Cocina', 'pey-B30', 'comanda', 2, '2026-05-01 12:10:00'),"
    "('B1', 'cocina', 'qr', 11500, 11500, 'Mesa 2 · Cocina · parte 1/2', 'pey-B1', 'caja', 2, "
    "'2026-05-01 12:20:00'),"
    "('B2', 'cocina', 'qr', 11500, 11500, 'Mesa 2 · Cocina · parte 2/2', 'pey-B2', 'caja', 2, "
    "'2026-05-01 12:20:00'),"
    "('C10', 'cocina', 'qr', 25300, 25300, 'Mesa 3 · Cocina', 'pey-C10', 'comanda', 3, '2026-05-01 12:10:00'),"
    "('C25', 'cocina', 'qr', 28750, 28750, 'Mesa 3 · Cocina', 'pey-C25', 'comanda', 3, '2026-05-01 12:20:00'),"
    "('D15', 'cocina', 'qr', 26450, 26450, 'Mesa 4 · Cocina', 'pey-D15', 'comanda', 4, '2026-05-01 12:10:00');"
    "INSERT INTO comanda_cobros (comanda_id, cobro_id, parte) VALUES (2, 'B1', 1), (2, 'B2', 2);"
    "INSERT INTO comanda_partes_dadas (cobro_id, comanda_id) VALUES ('B1', 2), ('B2', 2);";

// 13:00 in Mexico City, which keeps UTC-6 all year since 2022.
constexpr const char* kInstalacion0021 = "UPDATE _migraciones SET installed_on = '2026-05-01 19:00:00' WHERE version = 21";

// Made by the previous version from 13:00 on: a bill asked at 20 % whose tip
// the program wrote with it, although its amount would tell 15 %.
constexpr const char* kDespuesDe0021 =
    "INSERT INTO comandas (id, org_id, mesa_id, estado, propina_pct, cobro_id, abierta) VALUES "
    "(5, 'cocina', 5, 'por_cobrar', 20, 'E20', '2026-05-01 12:30:00');"
    "INSERT INTO comanda_items (comanda_id, servicio_id, cantidad, precio_c) VALUES (5, 1, 2, 11500);"
    "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, pey_id, origen_tipo, origen_id, "
    "creado) VALUES "
    "('E20', 'cocina', 'qr', 26450, 26450, 'Mesa 5 · Cocina', 'pey-E20', 'comanda', 5, '2026-05-01 13:00:00');"
    "INSERT INTO comanda_propinas (cobro_id, propina_pct) VALUES ('E20', 20);";

std::vector<std::string> propinas(SQLite::Database& base) {
  SQLite::Statement q(base, "SELECT cobro_id || '|' || propina_pct FROM comanda_propinas ORDER BY cobro_id");
  std::vector<std::string> r;
  while (q.executeStep()) r.push_back(q.getColumn(0).getString());
  return r;
}

TEST(PropinaDelCobro, LosQrPedidosAntesDeGuardarseSuPropinaSeSaldanALaQuePidieron) {
  fixturas::CarpetaTemporal carpeta;
  {
    db::Pool pool({.archivo = (carpeta.ruta() / "brenvoli.db").string()});
    auto c = pool.tomar();
    ASSERT_TRUE(db::aplicar_migraciones(*c, hasta(20)));
    c->exec(kAntesDe0021);
    ASSERT_TRUE(db::aplicar_migraciones(*c, hasta(21)));
    c->exec(kInstalacion0021);
    c->exec(kDespuesDe0021);
    // What 0021 left: every earlier whole-bill charge at its order's tip.
    ASSERT_EQ(propinas(*c), (std::vector<std::string>{"A10|10", "A15|10", "B30|0", "C10|25", "C25|25", "D15|15",
                                                      "E20|20"}));
  }

  EstadoApp estado = fixturas::estado_app(carpeta.ruta());
  auto hecho = modulos::tras_migrar(*estado.db);
  ASSERT_TRUE(hecho) << hecho.error().mensaje;
  {
    auto c = estado.db->tomar();
    EXPECT_EQ(propinas(*c), (std::vector<std::string>{"A10|10", "A15|15", "B30|30", "C10|10", "C25|25", "D15|15",
                                                      "E20|20"}));
    EXPECT_EQ(c->execAndGet("SELECT COUNT(*) FROM comanda_propinas_por_revisar").getInt(), 0);
  }

  // The older QRs are paid.
  for (const std::string id : {"A15", "B30", "C10", "D15"}) {
    cobros::AvisoPago a;
    a.pey_id = "pey-" + id;
    a.transaction_id = "tx-" + id;
    a.canal = "qr";
    a.monto_c = estado.db->tomar()->execAndGet("SELECT monto_c FROM cobros WHERE id = '" + id + "'").getInt64();
    a.raw = Json{{"id", a.transaction_id}};
    auto r = cobros::marcar_pagado(estado, a, "webhook");
    ASSERT_TRUE(r.ok() && *r) << id;
  }

  auto c = estado.db->tomar();
  SQLite::Statement q(*c, "SELECT id || '|' || estado || '|' || propina_pct || '|' || cobro_id FROM comandas "
                          "WHERE id <= 4 ORDER BY id");
  std::vector<std::string> comandas;
  while (q.executeStep()) comandas.push_back(q.getColumn(0).getString());
  EXPECT_EQ(comandas, (std::vector<std::string>{"1|pagada|15|A15", "2|pagada|30|B30", "3|pagada|10|C10",
                                                "4|pagada|15|D15"}));
  // Only the order whose dishes changed since its QR was asked settles with
  // a line: at its own tip, $375.00 + $56.25 against the $264.50 paid.
  SQLite::Statement l(*c, "SELECT mensaje FROM bitacora WHERE mensaje LIKE '⚠️%' ORDER BY id");
  std::vector<std::string> lineas;
  while (l.executeStep()) lineas.push_back(l.getColumn(0).getString());
  EXPECT_EQ(lineas, (std::vector<std::string>{"⚠️ Cuenta cerrada con $166.75 sin cobrar: Mesa 4 · Cocina (cobro D15)"}));
}

}  // namespace
