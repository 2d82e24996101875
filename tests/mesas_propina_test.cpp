// A whole-bill QR settles its order at the tip it asked, even when the bill
// request was cut short by the process dying at any of its writes.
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

// The program's state on the data folder `datos` as a start leaves it (its
// migrations, the demo world), with Pey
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

}  // namespace
