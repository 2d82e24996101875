#pragma once
// Small fixtures shared by the test suites: a scratch folder, files read and
// written whole, the fake Pey program on a free loopback port, a forged
// signed-in session, and an EstadoApp over a fresh database for calling the
// modules directly. Nothing here asserts: a fixture that cannot be set up
// throws, and the test that needed it fails with the message.
//
//   fixturas::CarpetaTemporal carpeta;                         // removed with the object
//   fixturas::PeyFalso falso("sk_prueba");                      // falso.url(): "http://127.0.0.1:<port>"
//   falso.control("/_control/limpiar", nlohmann::json::object());
//   EstadoApp estado = fixturas::estado_app(carpeta.ruta());   // brenvoli.db there; {} for in memory
//   auto admin = fixturas::credencial(kSecreto, auth::Rol::Admin);  // admin.cookie, admin.csrf
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "config.hpp"
#include "db.hpp"
#include "modulos/registro.hpp"
#include "pey.hpp"
#include "state.hpp"

namespace fixturas {

// A fresh folder under the system's temporary directory (mode 0700), removed
// with everything in it when the object goes; its own permissions are given
// back first, for tests that take them away.
class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "brenvoli-prueba-XXXXXX").string();
    if (!::mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp: " + plantilla);
    ruta_ = plantilla;
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    std::filesystem::permissions(ruta_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(ruta_, ec);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

// A whole file's bytes ("" when it cannot be read).
inline std::string leer(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void escribir(const std::filesystem::path& p, const std::string& texto) {
  std::ofstream f(p, std::ios::binary);
  f << texto;
}

// The permission bits of a file (0 when it does not exist).
inline unsigned modo(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The fake Pey program (tests/pey_falso) on a free loopback port, stopped
// with the object. `llave` is the bearer key it expects; `secreto` signs the
// webhooks it posts (empty: the program's own default).
class PeyFalso {
 public:
  explicit PeyFalso(const std::string& llave, const std::string& secreto = "") {
    std::vector<std::string> argumentos = {"pey_falso", "--puerto", "0", "--llave", llave};
    if (!secreto.empty()) {
      argumentos.push_back("--secreto");
      argumentos.push_back(secreto);
    }
    std::vector<char*> argv;
    for (auto& a : argumentos) argv.push_back(a.data());
    argv.push_back(nullptr);

    int tubo[2];
    if (::pipe(tubo) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(tubo[1], STDOUT_FILENO);
      ::close(tubo[0]);
      ::close(tubo[1]);
      ::execv(BRENVOLI_PEY_FALSO, argv.data());
      ::_exit(127);
    }
    ::close(tubo[1]);
    // The program prints its port alone on one line once it accepts connections.
    std::string linea;
    char c;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n') linea.push_back(c);
    ::close(tubo[0]);
    if (linea.empty()) throw std::runtime_error("pey_falso no arrancó");
    url_ = "http://127.0.0.1:" + linea;
    cliente_ = pey::nuevo_cliente(url_, llave);
  }
  ~PeyFalso() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PeyFalso(const PeyFalso&) = delete;
  PeyFalso& operator=(const PeyFalso&) = delete;

  const std::string& url() const { return url_; }

  // One of the control endpoints (see tests/pey_falso/falso.hpp): a GET
  // without `cuerpo`, a POST of it otherwise. Its JSON answer; throws when
  // the fake does not answer with 2xx.
  nlohmann::json control(const std::string& ruta, const nlohmann::json& cuerpo = nullptr) {
    pey::Peticion p{cuerpo.is_null() ? pey::Peticion::Metodo::Get : pey::Peticion::Metodo::Post, url_ + ruta,
                    cuerpo.is_null() ? std::nullopt : std::optional(cuerpo.dump())};
    auto r = pey::enviar(*cliente_, p);
    if (!r) throw std::runtime_error("pey_falso " + ruta + ": " + r.error().texto());
    return r->valor;
  }

 private:
  pid_t pid_ = -1;
  std::string url_;
  std::shared_ptr<pey::ClientePey> cliente_;
};

// What a signed-in browser holds, forged with the server's session secret:
// the token, the cookie that carries it, and the session's CSRF token and nonce.
struct Credencial {
  std::string token;
  std::string cookie;  // "brenvoli_sesion=<token>"
  std::string csrf;
  std::string nonce;
};

inline Credencial credencial(const std::string& secreto, auth::Rol rol,
                             std::optional<std::string> org = std::nullopt) {
  auto ahora = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string token = auth::crear_token(secreto, rol, org, ahora);
  auto sesion = auth::verificar_sesion(secreto, token, ahora);
  if (!sesion) throw std::runtime_error("token de prueba inválido");
  std::string cookie(auth::kNombreCookie);
  cookie += "=";
  cookie += token;
  return {token, std::move(cookie), sesion->csrf, sesion->nonce};
}

// An EstadoApp over a fresh, migrated database: brenvoli.db in the folder
// `datos`, or one in memory when `datos` is empty; default settings unless
// `config` is given, and an event channel. Pey, templates and rate limits are
// left for the test to set.
inline EstadoApp estado_app(const std::filesystem::path& datos = {},
                            std::shared_ptr<const config::Config> ajustes = nullptr) {
  auto pool = datos.empty() ? db::abrir_archivo(":memory:") : db::abrir_base(datos);
  if (!pool) throw std::runtime_error("base de prueba: " + pool.error().mensaje);
  EstadoApp estado;
  estado.db = std::move(pool).valor();
  estado.config = ajustes ? std::move(ajustes) : std::make_shared<const config::Config>();
  estado.eventos = std::make_shared<state::CanalEventos>();
  estado.cifras = std::make_shared<state::CacheCifras>();
  estado.reacciones = modulos::reacciones_pago();
  return estado;
}

}  // namespace fixturas
