#pragma once
// Helper for integration tests that drive the real executable over HTTP.
//
//   prueba::Programa brenvoli({.entorno = {{"ADMIN_CLAVE", "secreta"}}});
//   prueba::Sesion s(brenvoli.url());              // keeps cookies between requests
//   auto r = s.get("/salud");
//   EXPECT_EQ(r.estado, 200);
//   auto p = s.post("/entrar", "usuario=admin&clave=secreta",
//                   "application/x-www-form-urlencoded");
//   EXPECT_EQ(p.encabezado("location"), "/");
//
//   // A live-event stream, read while the test makes the event happen:
//   auto flujo = std::async(std::launch::async, [&] {
//     return prueba::leer_flujo(brenvoli.url(), "/o/x/eventos", {{"Cookie", s.cookies()}},
//                               [](const std::string& b) { return b.find("event: pago") != b.npos; });
//   });
//   ... trigger the payment ...
//   EXPECT_THAT(flujo.get().cuerpo, HasSubstr("\"tipo\":\"pago\""));
//
// Programa starts BRENVOLI_EJECUTABLE on a free loopback port with a fresh
// temporary data folder and, unless the test overrides them, these variables:
// BRENVOLI_MODO=servidor, PORT=<port>, DATA_DIR=<folder>, NO_COLOR=1. Values
// given in `entorno` win; an empty value is passed as empty. The process
// inherits the rest of the test's environment. Its standard output and error
// go to a file read by salida(). The destructor kills the process and removes
// the folder. Redirects are never followed, so a test sees the 303 itself.
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace prueba {

using Pares = std::vector<std::pair<std::string, std::string>>;

inline bool iguales_sin_mayusculas(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

struct RespuestaHttp {
  long estado = 0;       // 0 when the request failed (see error)
  Pares encabezados;     // as received, in order
  std::string cuerpo;
  std::string error;     // libcurl's text when the request failed

  // First header of that name, case-insensitive; empty when absent.
  std::string encabezado(std::string_view nombre) const {
    for (const auto& [n, v] : encabezados) {
      if (iguales_sin_mayusculas(n, nombre)) return v;
    }
    return {};
  }
  bool tiene(std::string_view nombre) const {
    for (const auto& [n, v] : encabezados) {
      if (iguales_sin_mayusculas(n, nombre)) return true;
    }
    return false;
  }
  // Every header of that name (Set-Cookie).
  std::vector<std::string> encabezados_de(std::string_view nombre) const {
    std::vector<std::string> r;
    for (const auto& [n, v] : encabezados) {
      if (iguales_sin_mayusculas(n, nombre)) r.push_back(v);
    }
    return r;
  }
};

inline void iniciar_curl() {
  static std::once_flag iniciado;
  std::call_once(iniciado, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A loopback port that was free a moment ago.
inline std::uint16_t puerto_libre() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dir.sin_port = 0;
  socklen_t largo = sizeof dir;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
    if (s >= 0) ::close(s);
    throw std::runtime_error("no hay puerto libre");
  }
  ::close(s);
  return ntohs(dir.sin_port);
}

// True when something accepts TCP connections on 127.0.0.1:puerto.
inline bool acepta_conexiones(std::uint16_t puerto) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dir.sin_port = htons(puerto);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0;
  ::close(s);
  return ok;
}

// True when process `pid` holds the socket listening on 127.0.0.1:puerto (or
// on every address). A free port handed to one test can be taken by another
// test's server before this one binds it; connecting alone would then reach
// the other server.
inline bool escucha_el_proceso(pid_t pid, std::uint16_t puerto) {
  std::set<std::string> inodos;
  for (const char* tabla : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(tabla);
    std::string linea;
    std::getline(f, linea);  // header
    while (std::getline(f, linea)) {
      std::istringstream campos(linea);
      std::string sl, local, remota, estado, colas, temporizador, reintentos, uid, espera, inodo;
      campos >> sl >> local >> remota >> estado >> colas >> temporizador >> reintentos >> uid >> espera >> inodo;
      auto dos_puntos = local.rfind(':');
      if (estado != "0A" || dos_puntos == std::string::npos) continue;  // 0A: LISTEN
      if (std::stoul(local.substr(dos_puntos + 1), nullptr, 16) == puerto) inodos.insert("socket:[" + inodo + "]");
    }
  }
  if (inodos.empty()) return false;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    auto destino = std::filesystem::read_symlink(fd.path(), ec2);
    if (!ec2 && inodos.count(destino.string())) return true;
  }
  return false;
}

// A request for Sesion::pedir.
struct Peticion {
  std::string metodo = "GET";
  std::string ruta = "/";  // path and query, e.g. "/o/x/caja?msg=1"
  std::string cuerpo = {};
  Pares encabezados = {};  // e.g. {"Content-Type", "application/json"}, {"Cookie", "a=b"}
  long espera_s = 30;
};

// One client with its own cookie jar (cookies set by the server are sent
// back on later requests of the same Sesion). Not thread-safe; use one
// Sesion per thread.
class Sesion {
 public:
  explicit Sesion(std::string base) : base_(std::move(base)) {
    iniciar_curl();
    curl_ = curl_easy_init();
    if (!curl_) throw std::runtime_error("curl_easy_init");
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");  // in-memory cookie engine
  }
  ~Sesion() { curl_easy_cleanup(curl_); }
  Sesion(const Sesion&) = delete;
  Sesion& operator=(const Sesion&) = delete;

  RespuestaHttp get(const std::string& ruta, const Pares& encabezados = {}) {
    return pedir({"GET", ruta, "", encabezados});
  }
  RespuestaHttp post(const std::string& ruta, std::string cuerpo, const std::string& tipo,
                     Pares encabezados = {}) {
    encabezados.emplace_back("Content-Type", tipo);
    return pedir({"POST", ruta, std::move(cuerpo), std::move(encabezados)});
  }
  // Form body from pairs (each key and value percent-encoded).
  RespuestaHttp post_formulario(const std::string& ruta, const Pares& campos, Pares encabezados = {}) {
    return post(ruta, formulario(campos), "application/x-www-form-urlencoded", std::move(encabezados));
  }
  RespuestaHttp post_json(const std::string& ruta, std::string json, Pares encabezados = {}) {
    return post(ruta, std::move(json), "application/json", std::move(encabezados));
  }

  RespuestaHttp pedir(const Peticion& p) {
    RespuestaHttp r;
    std::string url = base_ + p.ruta;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, p.espera_s);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Sesion::al_recibir_cuerpo);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Sesion::al_recibir_encabezado);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r);
    // Back to a plain GET first: the handle keeps options between requests.
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, nullptr);
    if (p.metodo == "HEAD") {
      curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    } else if (p.metodo != "GET" || !p.cuerpo.empty()) {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, p.cuerpo.data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.cuerpo.size()));
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    }
    curl_slist* lista = nullptr;
    // No "Expect: 100-continue" pause on large bodies.
    lista = curl_slist_append(lista, "Expect:");
    for (const auto& [n, v] : p.encabezados) {
      std::string linea = v.empty() ? n + ";" : n + ": " + v;
      lista = curl_slist_append(lista, linea.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, lista);
    CURLcode rc = curl_easy_perform(curl_);
    curl_slist_free_all(lista);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK) {
      r.error = curl_easy_strerror(rc);
      r.estado = 0;
      return r;
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.estado);
    return r;
  }

  // The cookies this session holds, as a Cookie header value ("a=1; b=2"),
  // for requests made outside the Sesion (leer_flujo).
  std::string cookies() const {
    curl_slist* lista = nullptr;
    std::string r;
    if (curl_easy_getinfo(curl_, CURLINFO_COOKIELIST, &lista) != CURLE_OK) return r;
    for (auto* l = lista; l; l = l->next) {
      // Netscape format: domain, flag, path, secure, expiry, name, value (tabs).
      std::vector<std::string> campos;
      std::string_view linea = l->data;
      while (true) {
        auto tab = linea.find('\t');
        campos.emplace_back(linea.substr(0, tab));
        if (tab == std::string_view::npos) break;
        linea.remove_prefix(tab + 1);
      }
      if (campos.size() < 7) continue;
      if (!r.empty()) r += "; ";
      r += campos[5] + "=" + campos[6];
    }
    curl_slist_free_all(lista);
    return r;
  }

  static std::string codificar(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        r.push_back(static_cast<char>(c));
      } else {
        r.push_back('%');
        r.push_back(hex[c >> 4]);
        r.push_back(hex[c & 15]);
      }
    }
    return r;
  }
  static std::string formulario(const Pares& campos) {
    std::string r;
    for (const auto& [k, v] : campos) {
      if (!r.empty()) r += '&';
      r += codificar(k) + "=" + codificar(v);
    }
    return r;
  }

 private:
  static std::size_t al_recibir_cuerpo(char* datos, std::size_t tam, std::size_t n, void* usuario) {
    static_cast<RespuestaHttp*>(usuario)->cuerpo.append(datos, tam * n);
    return tam * n;
  }
  static std::size_t al_recibir_encabezado(char* datos, std::size_t tam, std::size_t n, void* usuario) {
    auto* r = static_cast<RespuestaHttp*>(usuario);
    std::string_view linea(datos, tam * n);
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
    if (linea.substr(0, 5) == "HTTP/") {
      r->encabezados.clear();  // a 100 Continue is followed by the real status line
    } else if (auto dos = linea.find(':'); dos != std::string_view::npos) {
      std::string_view valor = linea.substr(dos + 1);
      while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
      r->encabezados.emplace_back(std::string(linea.substr(0, dos)), std::string(valor));
    }
    return tam * n;
  }

  std::string base_;
  CURL* curl_ = nullptr;
};

// Reads a long-lived response (a Server-Sent Events stream) with a GET on
// its own connection until `basta(cuerpo_hasta_ahora)` is true, then hangs up.
// On time-out the response holds what arrived and `error` is set. Run it with
// std::async to trigger the events from the test meanwhile.
template <class Condicion>
RespuestaHttp leer_flujo(const std::string& base, const std::string& ruta, const Pares& encabezados,
                         Condicion basta, std::chrono::milliseconds espera = std::chrono::seconds(10)) {
  struct Estado {
    RespuestaHttp* r;
    Condicion* basta;
    bool listo = false;
  };
  RespuestaHttp r;
  Estado estado{&r, &basta};
  iniciar_curl();
  CURL* curl = curl_easy_init();
  std::string url = base + ruta;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(espera.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &estado);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char* datos, std::size_t tam, std::size_t n, void* usuario) -> std::size_t {
                     auto* e = static_cast<Estado*>(usuario);
                     e->r->cuerpo.append(datos, tam * n);
                     if ((*e->basta)(std::as_const(e->r->cuerpo))) {
                       e->listo = true;
                       return 0;  // abort the transfer: we have what we wanted
                     }
                     return tam * n;
                   });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION,
                   +[](char* datos, std::size_t tam, std::size_t n, void* usuario) -> std::size_t {
                     auto* resp = static_cast<RespuestaHttp*>(usuario);
                     std::string_view linea(datos, tam * n);
                     while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
                     if (auto dos = linea.find(':'); dos != std::string_view::npos && linea.substr(0, 5) != "HTTP/") {
                       std::string_view valor = linea.substr(dos + 1);
                       while (!valor.empty() && valor.front() == ' ') valor.remove_prefix(1);
                       resp->encabezados.emplace_back(std::string(linea.substr(0, dos)), std::string(valor));
                     }
                     return tam * n;
                   });
  curl_slist* lista = nullptr;
  for (const auto& [n, v] : encabezados) lista = curl_slist_append(lista, (n + ": " + v).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lista);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.estado);
  if (rc != CURLE_OK && !estado.listo) r.error = curl_easy_strerror(rc);
  curl_slist_free_all(lista);
  curl_easy_cleanup(curl);
  return r;
}

// The real program, started for one test (or one fixture).
class Programa {
 public:
  struct Opciones {
    std::vector<std::string> argumentos = {};  // after the program name
    Pares entorno;                        // added to (and overriding) the defaults
    std::chrono::seconds espera{30};      // to start accepting connections
    std::string ejecutable =
#ifdef BRENVOLI_EJECUTABLE
        BRENVOLI_EJECUTABLE;
#else
        "";
#endif
    bool esperar_puerto = true;  // false: return right after starting (for processes that end at once)
  };

  Programa() : Programa(Opciones{}) {}
  explicit Programa(Opciones o) : opciones_(std::move(o)) {
    carpeta_ = crear_carpeta_temporal();
    datos_ = carpeta_ / "datos";
    std::filesystem::create_directories(datos_);
    // Another test's server may take the free port first: then again on another.
    for (int intento = 1;; ++intento) {
      puerto_ = puerto_libre();
      arrancar();
      if (!opciones_.esperar_puerto || esperar_puerto() || intento == 5) break;
      terminar();
    }
  }
  ~Programa() {
    terminar();
    std::error_code ec;
    std::filesystem::remove_all(carpeta_, ec);
  }
  Programa(const Programa&) = delete;
  Programa& operator=(const Programa&) = delete;

  std::uint16_t puerto() const { return puerto_; }
  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  // The data folder (DATA_DIR); it is empty at start.
  const std::filesystem::path& datos() const { return datos_; }
  // A scratch folder that is removed with the Programa (holds datos/ and the output file).
  const std::filesystem::path& carpeta() const { return carpeta_; }
  pid_t pid() const { return pid_; }

  // Everything the process wrote to standard output and error so far.
  std::string salida() const {
    std::ifstream f(carpeta_ / "salida.txt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  // Waits for the process to end by itself; its exit code, or nothing on
  // time-out (the process is then left running) or when killed by a signal.
  std::optional<int> esperar_fin(std::chrono::milliseconds espera) {
    auto limite = std::chrono::steady_clock::now() + espera;
    while (true) {
      if (auto c = recoger()) return c;
      if (pid_ <= 0) return std::nullopt;
      if (std::chrono::steady_clock::now() > limite) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool vivo() {
    recoger();
    return pid_ > 0;
  }

  // SIGTERM, then SIGKILL after 5 s. Called by the destructor.
  void terminar() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!esperar_fin(std::chrono::seconds(5)) && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int estado = 0;
      ::waitpid(pid_, &estado, 0);
      pid_ = -1;
    }
  }

 private:
  static std::filesystem::path crear_carpeta_temporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "brenvoli-prueba-XXXXXX").string();
    if (!::mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp");
    return plantilla;
  }

  void arrancar() {
    if (opciones_.ejecutable.empty()) throw std::runtime_error("sin BRENVOLI_EJECUTABLE");
    Pares entorno = {{"BRENVOLI_MODO", "servidor"},
                     {"PORT", std::to_string(puerto_)},
                     {"DATA_DIR", datos_.string()},
                     {"NO_COLOR", "1"}};
    for (const auto& [n, v] : opciones_.entorno) {
      bool hecho = false;
      for (auto& [n2, v2] : entorno) {
        if (n2 == n) {
          v2 = v;
          hecho = true;
        }
      }
      if (!hecho) entorno.emplace_back(n, v);
    }
    std::vector<std::string> args = {opciones_.ejecutable};
    args.insert(args.end(), opciones_.argumentos.begin(), opciones_.argumentos.end());
    std::string salida = (carpeta_ / "salida.txt").string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      for (const auto& [n, v] : entorno) ::setenv(n.c_str(), v.c_str(), 1);
      int fd = ::open(salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
      }
      int nulo = ::open("/dev/null", O_RDONLY);
      if (nulo >= 0) ::dup2(nulo, 0);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }

  // True once this process listens on its port; false when it ended while
  // another process held that port (the caller starts it again elsewhere).
  bool esperar_puerto() {
    auto limite = std::chrono::steady_clock::now() + opciones_.espera;
    while (!(acepta_conexiones(puerto_) && escucha_el_proceso(pid_, puerto_))) {
      if (!vivo()) {
        if (acepta_conexiones(puerto_)) return false;
        throw std::runtime_error("el programa terminó al arrancar:\n" + salida());
      }
      if (std::chrono::steady_clock::now() > limite) {
        throw std::runtime_error("el programa no aceptó conexiones a tiempo:\n" + salida());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
  }

  std::optional<int> recoger() {
    if (pid_ <= 0) return std::nullopt;
    int estado = 0;
    pid_t r = ::waitpid(pid_, &estado, WNOHANG);
    if (r != pid_) return std::nullopt;
    pid_ = -1;
    if (WIFEXITED(estado)) return WEXITSTATUS(estado);
    return std::nullopt;
  }

  Opciones opciones_;
  std::filesystem::path carpeta_;
  std::filesystem::path datos_;
  std::uint16_t puerto_ = 0;
  pid_t pid_ = -1;
};

}  // namespace prueba
