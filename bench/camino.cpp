// The road of one charge under load, over HTTP against the real executable in
// server mode with the fake Pey, and nginx serving a small static file on the
// same machine in the same run as the yardstick.
//
//   bench_camino [--clientes 32] [--rondas 3] [--conexiones 64] [--hilos N]
//                [--segundos 5] [--negocio hospital-san-rafael]
//                [--brenvoli PATH] [--pey-falso PATH] [--nginx PATH]
//
// Each client walks the road again and again: POST /o/{org}/cobros (a QR
// charge), the fake Pey marks it paid (/_control/pagar), the signed webhook
// is posted to /webhooks/pey, and GET /o/{org}/cobros/{id}/estado must answer
// "pagado" with a receipt folio. The fake Pey's id of the QR code (what the
// customer's bank reads from the code) is looked up in the server's database.
// A server process takes at most 600 charges a day, so every round starts a
// fresh server with a fresh data folder and walks the road 600 times.
// On the last round's server (with its 600 paid charges) the dashboard page
// and /salud are then loaded over keep-alive connections for a fixed time,
// and nginx (found on PATH or in /usr/sbin, skipped when absent) serves a
// two-byte file under the same load. Peak resident memory is VmHWM from /proc.
//
// A busy month is then measured on a server of its own: 3,000 payments of
// this month are written into its database, and its dashboard is loaded by
// 1,000 sessions in turn (each request another session, as many visitors'
// first views) while a payment walks the road every 100 ms, each one
// changing the page. The module pages (the board, the agenda, the map feed,
// the receivables page) are loaded the same way, one session per request.
// Sessions are signed here with the server's secret, as /entrar would sign
// them (its own rate limit allows no thousand sign-ins).
// --rondas 0 skips the road and measures only the busy month and the modules.
// Exits with 1 when any request failed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "comun.hpp"

// Runs the server, the fake Pey and nginx as child processes and measures them from outside.
// Camino drives whole charges with libcurl and times two of their steps, while the epoll threads
// behind cargar hold many connections open and count answers in a fixed window. Each thread fills
// a Tiempos or Carga of its own, which is merged after the join, so the results need no lock; only
// the turn counters and the stop flag are atomic. A Servidor or Nginx must outlive the threads
// that use it and its memory reading, because its destructor ends the process and deletes its
// folder.
extern char** environ;

namespace {

using Reloj = std::chrono::steady_clock;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kCobrosPorServidor = 600;  // the installation's daily allowance
constexpr int kPagosDelMes = 3000;
// One cookie is signed per session. A run with more than 1,000 requests starts again from the
// first, so later requests repeat a session.
constexpr int kSesiones = 1000;
constexpr std::chrono::milliseconds kCadaPago{100};
// The module pages of the demo businesses, each loaded one session per request.
constexpr const char* kPaginasDeModulos[] = {"/o/cocina-dona-chela/mesas", "/o/hospital-san-rafael/agenda",
                                             "/o/servicios-regio/mapa/datos", "/o/colegio-nuevo-horizonte/cargos"};
const std::string kLlave = "llave-banco-camino";
// Goes into the sign-in form as it is, without percent-encoding, so it must keep to characters
// such as letters and hyphens that mean nothing special in a form body.
const std::string kClave = "clave-admin-banco-camino";
// Given to each server as SESSION_SECRET and used by cookie_admin to sign, so both sides must take
// it from here.
const std::string kSesion = "secreto-de-sesion-del-banco-camino-0123456789";
// The raw signing key; the server gets it as "whsec_" + Base64.
const std::string kLlaveFirma = "llave-de-firma-de-webhooks-camino";

struct Opciones {
  int clientes = 32;
  int rondas = 3;
  int conexiones = 64;
  int hilos = 0;  // load threads; 0: half the cores, at least 2
  double segundos = 5;
  // Seconds of load before the measured window opens. Answers and failures in that time are not
  // counted; no command-line option changes it.
  double calentar = 1;
  std::string negocio = "hospital-san-rafael";
  // Paths left empty are filled in by main: two from the folder of this executable, and nginx by
  // searching.
  std::string brenvoli, pey_falso, nginx;
};

std::string base64(std::string_view datos) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes
  // at the end. A 32-byte MAC needs 4 × 11 + 1 = 45.
  std::string salida(4 * ((datos.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(salida.data()),
                          reinterpret_cast<const unsigned char*>(datos.data()), static_cast<int>(datos.size()));
  // The returned length leaves out the NUL, so the resize drops it: 44 characters remain for 32
  // bytes.
  salida.resize(static_cast<std::size_t>(n));
  return salida;
}

std::string base64url(std::string_view datos) {
  std::string b = base64(datos);
  while (!b.empty() && b.back() == '=') b.pop_back();
  // Only the two characters that differ between the alphabets change. With its padding gone, a
  // 32-byte MAC takes 43 characters.
  for (auto& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b;
}

// The cookie of a new administrator session: "admin|expiry|nonce|" and its
// HMAC-SHA256 under the session secret, both URL-safe Base64.
std::string cookie_admin(int numero) {
  char nonce[32];
  // The number makes each cookie different even when many are signed within the same second: 7
  // gives "banco00000000007", always 16 characters for the numbers used here.
  std::snprintf(nonce, sizeof nonce, "banco%011d", numero);
  const std::int64_t expira =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      86400;
  // The MAC is computed over this plain text, closing bar included, and not over its Base64 form.
  // Changing a separator changes the signature.
  const std::string carga = "admin|" + std::to_string(expira) + "|" + nonce + "|";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  HMAC(EVP_sha256(), kSesion.data(), static_cast<int>(kSesion.size()),
       reinterpret_cast<const unsigned char*>(carga.data()), carga.size(), mac, &largo);
  return "brenvoli_sesion=" + base64url(carga) + "." +
         base64url(std::string_view(reinterpret_cast<const char*>(mac), largo));
}

// Standard Webhooks: "v1," + Base64(HMAC-SHA256(key, id "." timestamp "." body)).
std::string firmar(std::string_view id, std::int64_t marca, std::string_view cuerpo) {
  // The id, timestamp and body must be exactly those sent in the request; one different byte gives
  // another signature.
  std::string contenido = std::string(id) + "." + std::to_string(marca) + "." + std::string(cuerpo);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  // Signs with the raw key, while the server receives the same bytes in Base64 behind the "whsec_"
  // prefix.
  HMAC(EVP_sha256(), kLlaveFirma.data(), static_cast<int>(kLlaveFirma.size()),
       reinterpret_cast<const unsigned char*>(contenido.data()), contenido.size(), mac, &largo);
  return "v1," + base64(std::string_view(reinterpret_cast<const char*>(mac), largo));
}


int conectar(std::uint16_t puerto, bool bloqueante) {
  int s = ::socket(AF_INET, SOCK_STREAM | (bloqueante ? 0 : SOCK_NONBLOCK), 0);
  if (s < 0) return -1;
  // Without TCP_NODELAY a small request could be held back waiting for an acknowledgement, and
  // that wait would show up as latency.
  int uno = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dir.sin_port = htons(puerto);
  // On a non-blocking socket EINPROGRESS means the connection is still being made, so it is not a
  // failure. The caller owns the descriptor returned, and -1 means there is none.
  if (::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 && errno != EINPROGRESS) {
    ::close(s);
    return -1;
  }
  return s;
}

// "VmHWM" or "VmRSS" of a process, KiB (0 when unreadable).
long memoria_kib(pid_t pid, std::string_view campo) {
  // Must be read while the process exists: once it has been reaped the file is gone and the result
  // is 0.
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linea;
  // The colon is checked so that a longer field name with the same beginning does not match. In
  // "VmHWM:   2048 kB", atol skips the blanks and stops before the unit, giving 2048.
  while (std::getline(f, linea))
    if (linea.starts_with(campo) && linea.size() > campo.size() && linea[campo.size()] == ':')
      return std::atol(linea.c_str() + campo.size() + 1);
  return 0;
}

// A child running `programa` with the current environment plus `extra`
// (which wins); its output goes to `bitacora`.
pid_t lanzar(const std::string& programa, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& extra, const fs::path& bitacora) {
  // A replaced variable is left out of the copy instead of being listed twice, since which of two
  // equal names a program reads is not something to rely on.
  std::vector<std::string> entorno;
  for (char** e = environ; *e; ++e) {
    std::string_view par(*e);
    auto igual = par.find('=');
    bool reemplazada = false;
    for (const auto& [n, v] : extra)
      if (par.substr(0, igual) == n) reemplazada = true;
    if (!reemplazada) entorno.emplace_back(par);
  }
  for (const auto& [n, v] : extra) entorno.push_back(n + "=" + v);
  // These arrays point into the strings of `entorno` and `copia`, so neither vector may change
  // once its pointers have been taken. Both end in a null pointer, as execve requires.
  std::vector<char*> envp, argv;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  // execve wants pointers to writable characters and the program's own name first, hence a copy of
  // the arguments.
  std::vector<std::string> copia = args;
  copia.insert(copia.begin(), programa);
  for (auto& a : copia) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  // Everything that allocates was done before the fork, so the child makes only system calls until
  // it becomes the program. If execve returns, _exit ends the child with 127 without flushing the
  // output buffers copied from the parent.
  if (pid == 0) {
    // Opened with O_TRUNC, so the log holds this run alone; both output streams share one
    // descriptor and with it one write position.
    int fd = ::open(bitacora.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    int nulo = ::open("/dev/null", O_RDONLY);
    if (nulo >= 0) ::dup2(nulo, STDIN_FILENO);
    ::execve(programa.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// A file that cannot be opened gives an empty string, so the error messages built from logs still
// work when there is no log.
std::string leer_archivo(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Keeps the end, where the last messages before a failure are. The cut is by bytes.
std::string cola(const std::string& texto, std::size_t n = 3000) {
  return texto.size() > n ? texto.substr(texto.size() - n) : texto;
}

// ---- Plain HTTP requests (libcurl), for the road ----


struct Respuesta {
  // Stays 0 when no HTTP answer arrived, and then `cuerpo` holds libcurl's error text. Comparing
  // with the expected status therefore covers network failures too.
  long estado = 0;
  std::string cuerpo, cabeceras;
  double segundos = 0;
};

// One keep-alive connection's worth of requests.
class Cliente {
 public:
  explicit Cliente(std::string base) : base_(std::move(base)), h_(curl_easy_init()) {
    if (!h_) throw std::runtime_error("curl_easy_init");
  }
  ~Cliente() { curl_easy_cleanup(h_); }
  // A copy would share the handle and free it twice.
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  // Requests reuse the one handle, and with it the open connection, so an object serves one thread
  // at a time. Anything but "GET" is sent as a POST.
  Respuesta pedir(const std::string& metodo, const std::string& ruta, const std::string& cuerpo,
                  const std::vector<std::string>& cabeceras) {
    Respuesta r;
    std::string url = base_ + ruta;
    // An empty "Expect:" removes the header libcurl may add to larger bodies, which would have it
    // wait for a go-ahead before sending.
    curl_slist* lista = curl_slist_append(nullptr, "Expect:");
    for (const auto& c : cabeceras) lista = curl_slist_append(lista, c.c_str());
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    // Timeouts must not use signals, because many threads run requests at once.
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, lista);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, banco::juntar);
    // Both pointers lead to this call's result, so they have to be set again on each request: the
    // handle would otherwise keep those of a finished call.
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &r.cuerpo);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, banco::juntar);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &r.cabeceras);
    if (metodo == "GET") {
      // Set explicitly because the handle remembers its options: after a POST, the next request
      // would be a POST as well.
      curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    } else {
      // libcurl keeps the pointer and does not copy the body, so `cuerpo` has to live until the
      // transfer ends. The explicit size lets it hold any byte.
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, cuerpo.data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpo.size()));
    }
    // The clock covers the whole exchange up to the last byte of the body, and the connection too
    // on a handle's first request.
    auto t0 = Reloj::now();
    CURLcode rc = curl_easy_perform(h_);
    r.segundos = std::chrono::duration<double>(Reloj::now() - t0).count();
    if (rc == CURLE_OK) curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &r.estado);
    else r.cuerpo = curl_easy_strerror(rc);
    curl_slist_free_all(lista);
    return r;
  }

 private:
  std::string base_;
  CURL* h_;
};

// ---- The fake Pey and the server ----


struct Servidor {
  // -1 means there is no process left to signal or reap; limpiar relies on it.
  pid_t pid = -1;
  std::uint16_t puerto = 0;
  fs::path carpeta;
  std::string base, cookie, csrf;

  Servidor(const std::string& programa, const std::string& pey_url, const std::string& negocio) {
    char plantilla[] = "/tmp/brenvoli-camino-XXXXXX";
    if (!::mkdtemp(plantilla)) throw std::runtime_error("mkdtemp");
    carpeta = plantilla;
    puerto = banco::puerto_libre();
    // Needed before the launch, because the server also receives it as PUBLIC_URL.
    base = "http://127.0.0.1:" + std::to_string(puerto);
    // Returns as soon as the child is forked, long before it listens; preparar does the waiting.
    pid = lanzar(programa, {},
                 {{"BRENVOLI_MODO", "servidor"},
                  {"PORT", std::to_string(puerto)},
                  {"DATA_DIR", (carpeta / "datos").string()},
                  {"ADMIN_CLAVE", kClave},
                  {"SESSION_SECRET", kSesion},
                  {"PEY_API_KEY", kLlave},
                  {"PEY_BASE_URL", pey_url},
                  {"PEY_WEBHOOK_SECRET", "whsec_" + base64(kLlaveFirma)},
                  {"PUBLIC_URL", base},
                  {"COOKIE_SECURE", "false"},
                  {"LIMITE_COBROS_HORA", "1000000"},
                  {"BRENVOLI_LOG", "warn"},
                  {"NO_COLOR", "1"}},
                 carpeta / "servidor.log");
    // When a constructor throws, its destructor does not run. Without this the child process and
    // its folder would be left behind.
    try {
      preparar(negocio);
    } catch (...) {
      limpiar();
      throw;
    }
  }
  ~Servidor() { limpiar(); }
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  std::string bitacora() const { return leer_archivo(carpeta / "servidor.log"); }
  fs::path base_de_datos() const { return carpeta / "datos" / "brenvoli.db"; }

 private:
  // Waits until it answers, then signs in as the administrator, as a browser does.
  void preparar(const std::string& negocio) {
    Cliente c(base);
    auto limite = Reloj::now() + std::chrono::seconds(60);
    // Until the server listens, each attempt ends with status 0 and is repeated after 50 ms, for
    // up to a minute.
    while (c.pedir("GET", "/salud", "", {}).estado != 200) {
      int estado = 0;
      // A server that died is noticed at once instead of after the full minute. waitpid has
      // already reaped it, so the pid is cleared: the number could later belong to another
      // process.
      if (::waitpid(pid, &estado, WNOHANG) == pid) pid = -1;
      if (pid < 0 || Reloj::now() > limite) throw std::runtime_error("el servidor no arrancó:\n" + cola(bitacora()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto r = c.pedir("POST", "/entrar", "usuario=admin&clave=" + kClave,
                     {"Content-Type: application/x-www-form-urlencoded"});
    // Searched in the raw headers. From "Set-Cookie: brenvoli_sesion=abc; Path=/" the text up to
    // the semicolon is kept, name included, ready to send back as a Cookie header.
    auto inicio = r.cabeceras.find("brenvoli_sesion=");
    if (r.estado != 303 || inicio == std::string::npos)
      throw std::runtime_error("no se pudo entrar: " + std::to_string(r.estado));
    cookie = r.cabeceras.substr(inicio, r.cabeceras.find(';', inicio) - inicio);
    // The token for the POST requests is read from the page itself, so this request must carry the
    // session it belongs to.
    auto tablero = c.pedir("GET", "/o/" + negocio, "", {"Cookie: " + cookie});
    const std::string meta = "<meta name=\"csrf\" content=\"";
    auto m = tablero.cuerpo.find(meta);
    if (tablero.estado != 200 || m == std::string::npos)
      throw std::runtime_error("el tablero de " + negocio + " no respondió: " + std::to_string(tablero.estado));
    m += meta.size();
    csrf = tablero.cuerpo.substr(m, tablero.cuerpo.find('"', m) - m);
  }

  void limpiar() {
    // Waiting after the kill reaps the child and makes sure it no longer writes into the folder
    // about to be removed. Clearing the pid makes a second call harmless.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
    std::error_code ec;
    fs::remove_all(carpeta, ec);
  }
};

// ---- The road ----

struct Tiempos {
  // Seconds of each creation and each webhook that succeeded. A charge that fails later keeps its
  // creation time, so `creacion` can be longer than `webhook`.
  std::vector<double> creacion, webhook;
  long caminos = 0, fallas = 0;
  std::vector<std::string> errores;
};

void fallar(Tiempos& t, std::string que) {
  ++t.fallas;
  // Every failure is counted, but only the first three texts are kept, so a broken server does not
  // fill the memory or the output.
  if (t.errores.size() < 3) t.errores.push_back(std::move(que));
}

// A road's clients: the server and the fake Pey over keep-alive, and a
// read-only look into the server's database for the QR code's id.
struct Camino {
  Cliente brenvoli, pey;
  // Must stay declared before `qr`: members are built in this order and destroyed in reverse, and
  // the statement needs its database open both times.
  SQLite::Database base;
  SQLite::Statement qr;
  std::vector<std::string> sesion;
  std::string ruta;

  Camino(const Servidor& s, const std::string& pey_url, const std::string& negocio)
      : brenvoli(s.base),
        pey(pey_url),
        base(s.base_de_datos().string(), SQLite::OPEN_READONLY),
        qr(base, "SELECT pey_id FROM cobros WHERE id = ?"),
        sesion({"Cookie: " + s.cookie, "x-csrf: " + s.csrf, "Content-Type: application/json"}),
        ruta("/o/" + negocio + "/cobros") {
    // The server writes to the same file; a lookup that meets its lock waits up to five seconds
    // instead of failing at once.
    base.setBusyTimeout(5000);
  }

  // One charge created, paid at the fake Pey, announced by its webhook and
  // seen paid. False, with the failure noted in `t`, when a step failed.
  bool recorrer(Tiempos& t) {
    auto creado = brenvoli.pedir("POST", ruta, R"({"canal":"qr","monto_c":15000,"concepto":"Consulta"})", sesion);
    // With exceptions off, text that is not JSON gives a discarded value, which the is_object
    // check below rejects. An HTML error page thus becomes a noted failure.
    json cuerpo = json::parse(creado.cuerpo, nullptr, false);
    if (creado.estado != 200 || !cuerpo.is_object() || cuerpo.value("ok", false) != true) {
      fallar(t, "crear: " + std::to_string(creado.estado) + " " + creado.cuerpo.substr(0, 200));
      return false;
    }
    // Recorded only after the answer was accepted, so quick refusals cannot lower the percentiles.
    t.creacion.push_back(creado.segundos);
    const std::string id = cuerpo.value("id", "");

    // A statement that has been stepped must be reset before new values can be bound.
    qr.reset();
    qr.bind(1, id);
    std::string pey_id = qr.executeStep() ? qr.getColumn(0).getString() : std::string();
    auto pago = pey.pedir("POST", "/_control/pagar", json{{"id", pey_id}}.dump(), {"Content-Type: application/json"});
    json pagado = json::parse(pago.cuerpo, nullptr, false);
    if (pago.estado != 200 || !pagado.is_object() || !pagado.contains("evento")) {
      fallar(t, "pagar " + pey_id + ": " + std::to_string(pago.estado) + " " + pago.cuerpo.substr(0, 200));
      return false;
    }

    // Serialized once and used for both the signature and the request. A second serialization
    // would have to match byte for byte.
    const std::string evento = pagado["evento"].dump();
    // Built from the payment's transaction id, or from the charge's id when the answer has none,
    // so each payment announces itself under its own id.
    const std::string webhook_id = "msg_" + pagado.value("transactionId", id);
    const std::int64_t marca =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto aviso = brenvoli.pedir("POST", "/webhooks/pey", evento,
                                {"Content-Type: application/json", "webhook-id: " + webhook_id,
                                 "webhook-timestamp: " + std::to_string(marca),
                                 "webhook-signature: " + firmar(webhook_id, marca, evento)});
    if (aviso.estado != 200) {
      fallar(t, "webhook: " + std::to_string(aviso.estado) + " " + aviso.cuerpo.substr(0, 200));
      return false;
    }
    t.webhook.push_back(aviso.segundos);

    auto estado = brenvoli.pedir("GET", ruta + "/" + id + "/estado", "", sesion);
    json visto = json::parse(estado.cuerpo, nullptr, false);
    // The order of the checks matters: value() throws on anything but an object. Indexing a
    // missing "folio" adds a null, which is not a string and so counts as a failure.
    if (estado.estado != 200 || !visto.is_object() || visto.value("estado", "") != "pagado" ||
        !visto["folio"].is_string()) {
      fallar(t, "estado: " + std::to_string(estado.estado) + " " + estado.cuerpo.substr(0, 200));
      return false;
    }
    ++t.caminos;
    return true;
  }
};

void recorrer(const Servidor& s, const std::string& pey_url, const std::string& negocio, std::atomic<int>& quedan,
              Tiempos& t) {
  // Built once per thread, so its connections and prepared statement serve all the charges that
  // thread takes. fetch_sub returns the value before subtracting: the thread that gets 1 takes the
  // last charge and those that get 0 or less stop. A failed charge also uses up its turn.
  Camino camino(s, pey_url, negocio);
  while (quedan.fetch_sub(1) > 0) camino.recorrer(t);
}

// A payment every `cada` until `parar`, each walking the whole road.
void pagar_cada(const Servidor& s, const std::string& pey_url, const std::string& negocio,
                std::chrono::milliseconds cada, const std::atomic<bool>& parar, Tiempos& t) {
  Camino camino(s, pey_url, negocio);
  // The schedule advances from the planned time, not from the end of the work, so it does not
  // drift. A road of 30 ms is followed by a wait of about 70; one longer than 100 ms by none,
  // until the delay is made up.
  auto siguiente = Reloj::now();
  // Checked only between payments, so one already begun still finishes all its steps.
  while (!parar.load()) {
    camino.recorrer(t);
    siguiente += cada;
    std::this_thread::sleep_until(siguiente);
  }
}

// Writes `cuantos` paid charges of this month of the business into the
// server's database, spread over the days so far. The month is the server's
// own: the creation time it wrote for the business at start.
void sembrar_mes(const Servidor& s, const std::string& negocio, int cuantos) {
  SQLite::Database base(s.base_de_datos().string(), SQLite::OPEN_READWRITE);
  base.setBusyTimeout(5000);
  // The business must already be in the database, so this runs after the server has started and
  // filled it.
  SQLite::Statement creado(base, "SELECT creado FROM orgs WHERE id = ?");
  creado.bind(1, negocio);
  if (!creado.executeStep()) throw std::runtime_error("no existe el negocio " + negocio);
  const std::string ahora = creado.getColumn(0).getString();
  // Characters 0 to 6 are the year and month, and the two from position 8 the day. Taking them
  // from the server's text avoids a disagreement over time zones near midnight.
  const std::string mes = ahora.substr(0, 7);
  // At least 1, because it divides below.
  const int dias = std::max(1, std::atoi(ahora.substr(8, 2).c_str()));
  // One transaction for all rows: a single commit instead of two for each payment, and nothing is
  // left half written if an insert throws.
  SQLite::Transaction t(base);
  SQLite::Statement cobro(base,
                          "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, estado, "
                          "pagado_en, creado) VALUES (?, ?, 'qr', ?, ?, 'Consulta', 'pagado', ?, ?)");
  SQLite::Statement pago(base,
                         "INSERT INTO pagos (cobro_id, transaction_id, monto_c, fuente, pagado_en) "
                         "VALUES (?, ?, ?, 'webhook', ?)");
  for (int i = 0; i < cuantos; ++i) {
    char cuando[32];
    // With 10 days so far, payment 25 falls on day 06 at 09:25. Hours run from 08 to 19.
    std::snprintf(cuando, sizeof cuando, "%s-%02d %02d:%02d:00", mes.c_str(), 1 + i % dias, 8 + i % 12, i % 60);
    const std::string id = "banco-mes-" + std::to_string(i);
    // Amounts go from 5,000 to 254,999 and do not repeat within 3,000 payments, since 7919 shares
    // no factor with 250,000. Payment 1 gets 12,919.
    const std::int64_t monto = 5000 + (static_cast<std::int64_t>(i) * 7919) % 250000;
    cobro.reset();
    cobro.bind(1, id);
    cobro.bind(2, negocio);
    cobro.bind(3, monto);
    cobro.bind(4, monto);
    cobro.bind(5, cuando);
    cobro.bind(6, cuando);
    cobro.exec();
    // The payment is inserted after the charge whose id it carries.
    pago.reset();
    pago.bind(1, id);
    pago.bind(2, "banco-mes-tx-" + std::to_string(i));
    pago.bind(3, monto);
    pago.bind(4, cuando);
    pago.exec();
  }
  t.commit();
}

// Takes its own copy, so sorting leaves the caller's order alone.
double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Rounds to the nearest position: with 600 values and 0.99, 599 × 0.99 + 0.5 = 593.51 gives
  // index 593. No values between two samples are computed.
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// ---- Fixed-time load over keep-alive connections ----

struct Carga {
  long respuestas = 0, fallas = 0;
  // Length of the measured window. The threads leave it at 0 in their parts, and cargar sets it in
  // the total.
  double segundos = 0;
  std::vector<double> latencias;
  std::string primer_error;
  double rps() const { return segundos > 0 ? static_cast<double>(respuestas) / segundos : 0; }
};

// One keep-alive socket with at most one request under way. `leido` gathers an answer that arrives
// in pieces, and `envio` is the moment from which its latency counts.
struct Conexion {
  int fd = -1;
  std::string leido;
  Reloj::time_point envio;
};

// Looks for a whole answer at the start of `b`: its length, status and
// whether the server will close; 0 while incomplete.
std::size_t respuesta_completa(const std::string& b, int& estado, bool& cierra) {
  auto fin = b.find("\r\n\r\n");
  if (fin == std::string::npos) return 0;
  // In "HTTP/1.1 200 OK" the status starts at position 9. A first line too short to hold it gives
  // 0, which counts as a failure.
  estado = b.size() > 12 ? std::atoi(b.c_str() + 9) : 0;
  std::size_t largo = 0;
  cierra = false;
  // Starts after the status line. Names are compared in lower case because HTTP header names
  // ignore case.
  std::size_t pos = b.find("\r\n") + 2;
  while (pos < fin) {
    auto eol = b.find("\r\n", pos);
    std::string linea = b.substr(pos, eol - pos);
    for (auto& c : linea) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (linea.starts_with("content-length:")) largo = std::strtoul(linea.c_str() + 15, nullptr, 10);
    if (linea.starts_with("connection:") && linea.find("close") != std::string::npos) cierra = true;
    pos = eol + 2;
  }
  // Headers of 40 bytes, the 4 of the blank line and a body of 2 make 46; until that many have
  // arrived the result is 0. The body's length comes from Content-Length alone, so the pages
  // loaded must send it.
  return b.size() >= fin + 4 + largo ? fin + 4 + largo : 0;
}

// Each request sent is the next of `pedidos`, taken in turn across threads.
void hilo_de_carga(std::uint16_t puerto, const std::vector<std::string>& pedidos, std::atomic<std::uint64_t>& turno,
                   int conexiones, Reloj::time_point medir, Reloj::time_point terminar, Carga& c) {
  auto enviar = [&](int fd) {
    // The shared counter gives each request a number of its own, and the remainder picks its text.
    // Relaxed order is enough because no other data depends on the counter.
    const std::string& pedido = pedidos[turno.fetch_add(1, std::memory_order_relaxed) % pedidos.size()];
    // MSG_NOSIGNAL turns a connection closed by the other side into an error instead of a SIGPIPE.
    // A request sent only in part counts as not sent.
    return ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pedido.size());
  };
  int ep = ::epoll_create1(0);
  std::vector<Conexion> cs(static_cast<std::size_t>(conexiones));
  // Opens or reopens one slot and sends its first request, so a slot that opened well has an
  // answer on its way. Half-read bytes of the old connection are dropped with it.
  auto abrir = [&](std::size_t i) {
    if (cs[i].fd >= 0) {
      ::epoll_ctl(ep, EPOLL_CTL_DEL, cs[i].fd, nullptr);
      ::close(cs[i].fd);
    }
    cs[i].fd = conectar(puerto, true);
    cs[i].leido.clear();
    if (cs[i].fd < 0) return false;
    epoll_event e{};
    e.events = EPOLLIN;
    // The event carries the slot's index and not the descriptor, which changes with each
    // reopening.
    e.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, cs[i].fd, &e);
    // Taken after connecting, so the time to open a connection is not part of the latency.
    cs[i].envio = Reloj::now();
    return enviar(cs[i].fd);
  };
  auto falla = [&](const std::string& que) {
    if (Reloj::now() >= medir) {
      ++c.fallas;
      if (c.primer_error.empty()) c.primer_error = que;
    }
  };
  for (std::size_t i = 0; i < cs.size(); ++i)
    if (!abrir(i)) falla("no conecta");
  std::vector<epoll_event> eventos(static_cast<std::size_t>(conexiones));
  char bufer[65536];
  while (Reloj::now() < terminar) {
    // Returns after 100 ms at the latest, so a server that has gone silent cannot hold the thread
    // past the end.
    int n = ::epoll_wait(ep, eventos.data(), conexiones, 100);
    for (int k = 0; k < n; ++k) {
      std::size_t i = eventos[static_cast<std::size_t>(k)].data.u64;
      Conexion& x = cs[i];
      // One read per event is enough: epoll by default reports the socket again while bytes
      // remain.
      ssize_t r = ::recv(x.fd, bufer, sizeof bufer, 0);
      if (r <= 0) {
        // Closed between answers (keep-alive limit): open again and resend.
        if (!x.leido.empty()) falla("conexión cortada a media respuesta");
        if (!abrir(i)) falla("no reconecta");
        continue;
      }
      x.leido.append(bufer, static_cast<std::size_t>(r));
      int estado = 0;
      bool cierra = false;
      std::size_t largo = respuesta_completa(x.leido, estado, cierra);
      if (largo == 0) continue;
      auto ahora = Reloj::now();
      // Answers outside the window are read but not counted, so the warm-up and the closing
      // moments do not alter the rate.
      if (ahora >= medir && ahora < terminar) {
        if (estado == 200) {
          ++c.respuestas;
          c.latencias.push_back(std::chrono::duration<double>(ahora - x.envio).count());
        } else {
          falla("estado " + std::to_string(estado));
        }
      }
      // Removes just the finished answer, so the next search starts at a status line.
      x.leido.erase(0, largo);
      if (cierra) {
        if (!abrir(i)) falla("no reconecta");
        continue;
      }
      // The next request starts its clock when the previous answer was complete: each connection
      // sends again only after being answered.
      x.envio = ahora;
      if (!enviar(x.fd)) {
        if (!abrir(i)) falla("no reenvía");
      }
    }
  }
  for (auto& x : cs)
    if (x.fd >= 0) ::close(x.fd);
  ::close(ep);
}

std::string pedido_get(const std::string& ruta, const std::string& cookie) {
  // HTTP/1.1 keeps the connection open unless told otherwise, so no Connection header is needed.
  std::string pedido = "GET " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) pedido += "Cookie: " + cookie + "\r\n";
  pedido += "\r\n";
  return pedido;
}

// GET `ruta` with each of `cookies` in turn (none when empty).
Carga cargar(std::uint16_t puerto, const std::string& ruta, const std::vector<std::string>& cookies,
             const Opciones& o) {
  // Written out in full before the clock starts, so no time goes into building text under load.
  // The threads borrow the vector, which stays unchanged until they are joined.
  std::vector<std::string> pedidos;
  for (const auto& c : cookies) pedidos.push_back(pedido_get(ruta, c));
  if (pedidos.empty()) pedidos.push_back(pedido_get(ruta, ""));
  std::atomic<std::uint64_t> turno{0};
  // Computed once for all threads, so they share the same window.
  auto medir = Reloj::now() + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(o.calentar));
  auto terminar = medir + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(o.segundos));
  // Sized before the threads start: growing it later would move the elements they hold references
  // to.
  std::vector<Carga> partes(static_cast<std::size_t>(o.hilos));
  std::vector<std::thread> hilos;
  for (int h = 0; h < o.hilos; ++h) {
    // The first threads take what is left over: 64 connections over 6 threads give four threads 11
    // and two threads 10.
    int cuantas = o.conexiones / o.hilos + (h < o.conexiones % o.hilos ? 1 : 0);
    hilos.emplace_back(hilo_de_carga, puerto, std::cref(pedidos), std::ref(turno), cuantas, medir, terminar,
                       std::ref(partes[static_cast<std::size_t>(h)]));
  }
  for (auto& h : hilos) h.join();
  Carga total;
  total.segundos = o.segundos;
  for (auto& p : partes) {
    total.respuestas += p.respuestas;
    total.fallas += p.fallas;
    // All latencies are joined before any percentile is taken; averaging the percentiles of each
    // thread would not give that of the whole.
    total.latencias.insert(total.latencias.end(), p.latencias.begin(), p.latencias.end());
    if (total.primer_error.empty()) total.primer_error = p.primer_error;
  }
  return total;
}

// ---- nginx ----

std::string buscar_nginx() {
  // The folders of PATH come first, in order, and the usual places after them. An empty result
  // makes main leave out the comparison.
  if (const char* ruta = std::getenv("PATH")) {
    std::stringstream s(ruta);
    std::string d;
    while (std::getline(s, d, ':'))
      if (!d.empty() && ::access((fs::path(d) / "nginx").c_str(), X_OK) == 0) return (fs::path(d) / "nginx").string();
  }
  for (const char* d : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/local/nginx/sbin/nginx"})
    if (::access(d, X_OK) == 0) return d;
  return {};
}

struct Nginx {
  pid_t pid = -1;
  std::uint16_t puerto = 0;
  fs::path carpeta;

  explicit Nginx(const std::string& programa) {
    char plantilla[] = "/tmp/brenvoli-nginx-XXXXXX";
    if (!::mkdtemp(plantilla)) throw std::runtime_error("mkdtemp");
    carpeta = plantilla;
    // Run as root, nginx's workers drop to an unprivileged user: they must be
    // able to read the file.
    ::chmod(carpeta.c_str(), 0755);
    fs::create_directories(carpeta / "www");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // nginx starts. The configuration below is written the same way.
    std::ofstream(carpeta / "www" / "salud.txt") << "ok";
    puerto = banco::puerto_libre();
    std::string d = carpeta.string();
    // "daemon off" keeps the master as our direct child, so the pid from lanzar is the one to
    // signal. The temporary paths lie in our folder so that nginx needs no write access elsewhere,
    // and the high keepalive_requests avoids reconnections during the load.
    std::ofstream(carpeta / "nginx.conf")
        << "daemon off;\nmaster_process on;\nworker_processes auto;\npid " << d << "/nginx.pid;\n"
        << "error_log " << d << "/error.log warn;\n"
        << "events { worker_connections 4096; }\n"
        << "http {\n  access_log off;\n  keepalive_requests 1000000;\n  default_type text/plain;\n"
        << "  client_body_temp_path " << d << "/t1;\n  proxy_temp_path " << d << "/t2;\n"
        << "  fastcgi_temp_path " << d << "/t3;\n  uwsgi_temp_path " << d << "/t4;\n  scgi_temp_path " << d
        << "/t5;\n"
        << "  server { listen 127.0.0.1:" << puerto << "; root " << d << "/www; }\n}\n";
    pid = lanzar(programa, {"-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"}, {}, carpeta / "salida.log");
    // As in Servidor, a throwing constructor has to clean up by itself.
    try {
      esperar();
    } catch (...) {
      limpiar();
      throw;
    }
  }
  ~Nginx() { limpiar(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  void esperar() {
    auto limite = Reloj::now() + std::chrono::seconds(20);
    Cliente c("http://127.0.0.1:" + std::to_string(puerto));
    while (c.pedir("GET", "/salud.txt", "", {}).estado != 200) {
      int estado = 0;
      // A wrong configuration makes nginx exit at once; this ends the wait and lets the message
      // show its log.
      if (::waitpid(pid, &estado, WNOHANG) == pid) pid = -1;
      if (pid < 0 || Reloj::now() > limite)
        throw std::runtime_error("nginx no arrancó:\n" + leer_archivo(carpeta / "error.log") +
                                 leer_archivo(carpeta / "salida.log"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // A graceful stop lets the master end its workers.
  void limpiar() {
    if (pid > 0) {
      ::kill(pid, SIGQUIT);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
    std::error_code ec;
    fs::remove_all(carpeta, ec);
  }

  // Peak resident memory of the master and its workers, KiB.
  long memoria_pico_kib() const {
    // Adds the peak of each process, so memory shared between master and workers is counted in
    // each. It has to run before limpiar.
    long total = memoria_kib(pid, "VmHWM");
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::string nombre = e.path().filename().string();
      // Only folders whose name is all digits are processes.
      if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream f(e.path() / "stat");
      std::string linea;
      std::getline(f, linea);
      // The program's name stands in parentheses and may itself contain blanks or parentheses, so
      // the last one is the reference. After it, "123 (nginx) S 45" leaves "S 45": the state and
      // the parent's pid. A process that ended meanwhile gives an empty line and is skipped.
      auto cierre = linea.rfind(')');
      if (cierre == std::string::npos) continue;
      std::istringstream resto(linea.substr(cierre + 2));
      char estado;
      long padre = 0;
      resto >> estado >> padre;
      if (padre == pid) total += memoria_kib(static_cast<pid_t>(std::stol(nombre)), "VmHWM");
    }
    return total;
  }
};

// ---- Output ----

std::string razon(double valor, double referencia) {
  // A reference of 0 means nginx was not measured; the column stays blank and nothing is divided
  // by zero. Otherwise 50 against 200 gives "0.250× nginx". For times, a value above 1 means
  // slower.
  if (referencia <= 0) return "";
  char t[48];
  std::snprintf(t, sizeof t, "%.3f× nginx", valor / referencia);
  return t;
}

void linea(const char* que, double valor, const char* unidad, const std::string& comparacion) {
  std::printf("  %-40s %12.1f %-6s %s\n", que, valor, unidad, comparacion.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Opciones o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // An option in last place has no value, matches no branch and ends in the usage text.
    bool valor = i + 1 < argc;
    if (a == "--clientes" && valor) o.clientes = std::atoi(argv[++i]);
    else if (a == "--rondas" && valor) o.rondas = std::atoi(argv[++i]);
    else if (a == "--conexiones" && valor) o.conexiones = std::atoi(argv[++i]);
    else if (a == "--hilos" && valor) o.hilos = std::atoi(argv[++i]);
    else if (a == "--segundos" && valor) o.segundos = std::atof(argv[++i]);
    else if (a == "--negocio" && valor) o.negocio = argv[++i];
    else if (a == "--brenvoli" && valor) o.brenvoli = argv[++i];
    else if (a == "--pey-falso" && valor) o.pey_falso = argv[++i];
    else if (a == "--nginx" && valor) o.nginx = argv[++i];
    else {
      std::fprintf(stderr,
                   "uso: bench_camino [--clientes N] [--rondas N] [--conexiones N] [--hilos N] [--segundos S]\n"
                   "                  [--negocio ID] [--brenvoli RUTA] [--pey-falso RUTA] [--nginx RUTA]\n");
      return 2;
    }
  }
  // hardware_concurrency may return 0 when it cannot tell.
  const unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
  if (o.hilos <= 0) o.hilos = static_cast<int>(std::max(2u, nucleos / 2));
  // More clients than charges in a round would leave some without work.
  o.clientes = std::clamp(o.clientes, 1, kCobrosPorServidor);
  o.rondas = std::max(0, o.rondas);
  // At least one connection per thread: epoll_wait rejects a capacity of 0.
  o.conexiones = std::max(o.conexiones, o.hilos);
  // The defaults are found from the executable's own place, so the benchmark can be run from any
  // folder.
  const fs::path aqui = fs::read_symlink("/proc/self/exe").parent_path();
  if (o.brenvoli.empty()) o.brenvoli = (aqui / "../brenvoli").lexically_normal().string();
  if (o.pey_falso.empty()) o.pey_falso = (aqui / "../tests/pey_falso").lexically_normal().string();
  if (o.nginx.empty()) o.nginx = buscar_nginx();

  ::signal(SIGPIPE, SIG_IGN);
  // Done before any thread exists, since libcurl's global setup is not thread-safe on every
  // version.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::printf("máquina: %u núcleos; carga con %d conexiones en %d hilos durante %.0f s; %d clientes en el camino\n",
              nucleos, o.conexiones, o.hilos, o.segundos, o.clientes);
  std::printf("brenvoli: %s\n", o.brenvoli.c_str());
  std::fflush(stdout);

  try {
    // Declared first, so it outlives every server that calls it.
    banco::PeyFalso pey(o.pey_falso, kLlave);
    Tiempos todos;
    double segundos_camino = 0;
    long pico_kib = 0;
    Carga tablero, salud;

    if (o.rondas > 0)
      std::printf("\ncamino de un cobro (POST cobros → pago en el Pey falso → webhook firmado → GET estado):\n");
    for (int r = 1; r <= o.rondas; ++r) {
      // Lives for one round. Its destructor at the end of the loop body kills the process, so the
      // load, the memory reading and the log all come before it.
      Servidor servidor(o.brenvoli, pey.url, o.negocio);
      std::atomic<int> quedan{kCobrosPorServidor};
      std::vector<Tiempos> partes(static_cast<std::size_t>(o.clientes));
      std::vector<std::thread> hilos;
      auto inicio = Reloj::now();
      for (int c = 0; c < o.clientes; ++c)
        hilos.emplace_back(recorrer, std::cref(servidor), std::cref(pey.url), std::cref(o.negocio), std::ref(quedan),
                           std::ref(partes[static_cast<std::size_t>(c)]));
      for (auto& h : hilos) h.join();
      // Ends with the slowest client, so the rate is that of the whole round.
      double s = std::chrono::duration<double>(Reloj::now() - inicio).count();
      long caminos = 0, fallas = 0;
      for (auto& p : partes) {
        caminos += p.caminos;
        fallas += p.fallas;
        todos.creacion.insert(todos.creacion.end(), p.creacion.begin(), p.creacion.end());
        todos.webhook.insert(todos.webhook.end(), p.webhook.begin(), p.webhook.end());
        for (auto& e : p.errores)
          if (todos.errores.size() < 5) todos.errores.push_back(e);
      }
      todos.caminos += caminos;
      todos.fallas += fallas;
      segundos_camino += s;
      std::printf("  ronda %d: %ld cobros pagados en %.2f s = %.0f cobros/s (%ld fallas)\n", r, caminos, s,
                  static_cast<double>(caminos) / s, fallas);
      std::fflush(stdout);

      if (r == o.rondas) {
        // The last server, with a day's worth of paid charges behind it.
        tablero = cargar(servidor.puerto, "/o/" + o.negocio, {servidor.cookie}, o);
        salud = cargar(servidor.puerto, "/salud", {}, o);
      }
      // Keeps the highest peak of any server instead of adding them, because only one runs at a
      // time.
      pico_kib = std::max(pico_kib, memoria_kib(servidor.pid, "VmHWM"));
      if (fallas > 0) std::printf("  bitácora del servidor:\n%s\n", cola(servidor.bitacora(), 1500).c_str());
    }

    // The busy month and the module pages, on a server of their own.
    std::printf("\nmes ocupado: %d pagos del mes, %d sesiones, un pago cada %d ms:\n", kPagosDelMes, kSesiones,
                static_cast<int>(kCadaPago.count()));
    std::fflush(stdout);
    std::vector<std::string> cookies;
    for (int i = 0; i < kSesiones; ++i) cookies.push_back(cookie_admin(i));
    Carga mes;
    Tiempos pagos_mes;
    std::vector<std::pair<std::string, Carga>> modulos;
    {
      Servidor servidor(o.brenvoli, pey.url, o.negocio);
      // Seeded before the payer and the load start, so every measured page already has the full
      // month behind it.
      sembrar_mes(servidor, o.negocio, kPagosDelMes);
      std::atomic<bool> parar{false};
      std::thread pagador(pagar_cada, std::cref(servidor), std::cref(pey.url), std::cref(o.negocio), kCadaPago,
                          std::cref(parar), std::ref(pagos_mes));
      mes = cargar(servidor.puerto, "/o/" + o.negocio, cookies, o);
      // The payer is stopped and joined before its counters are read; the module pages are then
      // loaded without payments in between.
      parar = true;
      pagador.join();
      std::printf("  tablero: %ld respuestas, %ld pagos llegaron mientras tanto (%ld fallas)\n", mes.respuestas,
                  pagos_mes.caminos, pagos_mes.fallas);
      for (const char* ruta : kPaginasDeModulos) {
        modulos.emplace_back(ruta, cargar(servidor.puerto, ruta, cookies, o));
        std::printf("  %s: %ld respuestas\n", ruta, modulos.back().second.respuestas);
        std::fflush(stdout);
      }
      pico_kib = std::max(pico_kib, memoria_kib(servidor.pid, "VmHWM"));
      if (pagos_mes.fallas > 0 || mes.fallas > 0)
        std::printf("  bitácora del servidor:\n%s\n", cola(servidor.bitacora(), 1500).c_str());
    }

    Carga estatico;
    long nginx_kib = 0;
    bool con_nginx = !o.nginx.empty();
    if (con_nginx && ::access(o.nginx.c_str(), X_OK) != 0) {
      std::printf("\nnginx no está en %s; se omite la comparación\n", o.nginx.c_str());
      con_nginx = false;
    }
    if (con_nginx) {
      // Has its own handler: nginx failing to start drops the comparison but keeps the results
      // already measured.
      try {
        Nginx nginx(o.nginx);
        estatico = cargar(nginx.puerto, "/salud.txt", {}, o);
        nginx_kib = nginx.memoria_pico_kib();
      } catch (const std::exception& e) {
        std::printf("\nnginx no pudo arrancar; se omite la comparación: %s\n", e.what());
        con_nginx = false;
      }
    }

    // Total charges over total time, so slow rounds weigh more: 1,800 charges in three rounds of 2
    // s are 300 per second.
    const double cobros_s = segundos_camino > 0 ? static_cast<double>(todos.caminos) / segundos_camino : 0;
    const double ref = con_nginx ? estatico.rps() : 0;
    const double ref_p50 = con_nginx ? percentil(estatico.latencias, 0.5) * 1000 : 0;
    const double ref_p99 = con_nginx ? percentil(estatico.latencias, 0.99) * 1000 : 0;

    std::printf("\nresultados (%u núcleos):\n", nucleos);
    if (con_nginx) {
      std::printf("  referencia: nginx %s sirve un archivo de 2 bytes: %.0f pet/s, p50 %.3f ms, p99 %.3f ms, "
                  "memoria pico %.1f MiB (%ld fallas)\n",
                  o.nginx.c_str(), ref, ref_p50, ref_p99, static_cast<double>(nginx_kib) / 1024.0, estatico.fallas);
    } else {
      std::printf("  sin nginx: cifras sin comparación\n");
    }
    linea("cobros de punta a punta", cobros_s, "/s", razon(cobros_s, ref));
    linea("crear cobro p50", percentil(todos.creacion, 0.5) * 1000, "ms",
          razon(percentil(todos.creacion, 0.5) * 1000, ref_p50));
    linea("crear cobro p99", percentil(todos.creacion, 0.99) * 1000, "ms",
          razon(percentil(todos.creacion, 0.99) * 1000, ref_p99));
    linea("webhook p50", percentil(todos.webhook, 0.5) * 1000, "ms", razon(percentil(todos.webhook, 0.5) * 1000, ref_p50));
    linea("webhook p99", percentil(todos.webhook, 0.99) * 1000, "ms",
          razon(percentil(todos.webhook, 0.99) * 1000, ref_p99));
    linea(("tablero GET /o/" + o.negocio).c_str(), tablero.rps(), "pet/s", razon(tablero.rps(), ref));
    linea("GET /salud", salud.rps(), "pet/s", razon(salud.rps(), ref));
    linea("tablero, mes ocupado, sesión nueva", mes.rps(), "pet/s", razon(mes.rps(), ref));
    linea("tablero, mes ocupado p50", percentil(mes.latencias, 0.5) * 1000, "ms", "");
    linea("tablero, mes ocupado p99", percentil(mes.latencias, 0.99) * 1000, "ms", "");
    for (const auto& [ruta, carga] : modulos) {
      const std::string que = ruta + ", sesión nueva";
      linea(que.c_str(), carga.rps(), "pet/s", razon(carga.rps(), ref));
    }
    linea("memoria pico del servidor (VmHWM)", static_cast<double>(pico_kib) / 1024.0, "MiB",
          razon(static_cast<double>(pico_kib), static_cast<double>(nginx_kib)));

    long fallas_modulos = 0;
    for (const auto& m : modulos) fallas_modulos += m.second.fallas;
    // Failures of nginx count too, but only if its measurement was completed.
    const long fallas = todos.fallas + tablero.fallas + salud.fallas + (con_nginx ? estatico.fallas : 0) +
                        mes.fallas + pagos_mes.fallas + fallas_modulos;
    std::printf("  peticiones fallidas: %ld (camino %ld, tablero %ld, /salud %ld, nginx %ld, mes ocupado %ld, "
                "sus pagos %ld, módulos %ld)\n",
                fallas, todos.fallas, tablero.fallas, salud.fallas, estatico.fallas, mes.fallas, pagos_mes.fallas,
                fallas_modulos);
    for (const auto& e : todos.errores) std::printf("    camino: %s\n", e.c_str());
    for (const auto& e : pagos_mes.errores) std::printf("    pagos del mes: %s\n", e.c_str());
    for (const Carga* c : {&tablero, &salud, &estatico, &mes})
      if (!c->primer_error.empty()) std::printf("    carga: %s\n", c->primer_error.c_str());
    for (const auto& [ruta, carga] : modulos)
      if (!carga.primer_error.empty()) std::printf("    %s: %s\n", ruta.c_str(), carga.primer_error.c_str());

    std::printf("\nmetas:\n");
    auto meta = [](const char* texto, bool cumple) { std::printf("  [%s] %s\n", cumple ? "cumple" : "NO cumple", texto); };
    if (con_nginx) {
      // Without rounds these two loads never ran, and their zeros would be reported as missed
      // goals.
      if (o.rondas > 0) {
        meta("/salud al menos la mitad de nginx", salud.rps() >= 0.5 * ref);
        meta("tablero al menos un quinto de nginx", tablero.rps() >= 0.2 * ref);
      }
      meta("tablero de un mes ocupado, sesión nueva, al menos 0.1× nginx", mes.rps() >= 0.1 * ref);
    }
    if (o.rondas > 0) {
      const double p99 = percentil(todos.creacion, 0.99) * 1000;
      char texto[96];
      std::snprintf(texto, sizeof texto, "crear cobro p99 bajo 50 ms con %d clientes (%.1f ms)", o.clientes, p99);
      meta(texto, p99 < 50);
    }
    meta("ninguna petición falla", fallas == 0);
    // The peak is in KiB, so the limit is 100 × 1024.
    meta("memoria pico bajo 100 MiB", pico_kib < 100 * 1024);
    // Missed speed or memory goals are only printed; the exit code depends on failed requests
    // alone.
    return fallas == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    // Reached when something could not start or be prepared. By then the destructors have already
    // ended the child processes.
    std::fprintf(stderr, "bench_camino: %s\n", e.what());
    return 1;
  }
}
