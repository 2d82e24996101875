// Charges created per second through POST /o/{org}/cobros against the fake
// Pey, and how many idle live-event streams one server process holds, with
// its resident memory.
//
//   bench_cobros [--clientes 16] [--rondas 3] [--flujos 10000]
//                [--pey-falso PATH]   (default: ../tests/pey_falso beside this program)
//
// Each round starts a fresh server in a forked child (the installation allows
// 600 charges a day, so a round creates exactly that many) and times the 600
// creations made by the concurrent clients. The streams are opened on one
// more fresh server; its VmRSS is read from /proc before and after, and one
// charge is then created to check that every stream delivers its event.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <curl/curl.h>

#include "comun.hpp"
#include "auth.hpp"
#include "principal.hpp"

namespace {

using Reloj = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Given to the server as SESSION_SECRET and used by nueva_sesion to sign tokens, so the clients
// need no login.
const std::string kSecreto = "secreto-del-banco-de-pruebas-0123456789abcdef";
// The fake Pey and the server receive the same key; they must agree for charges to be created.
const std::string kLlave = "llave-banco";

struct Opciones {
  int clientes = 16;
  int rondas = 3;
  int flujos = 10000;
  // Left empty, it makes main look for the program relative to this executable.
  std::string pey_falso;
};


// Returns a connected loopback socket that the caller must close, or -1. Servidor uses it to probe
// for readiness, flujos_en_reposo to open its streams.
int conectar(std::uint16_t puerto) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dir.sin_port = htons(puerto);
  if (::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}


// The real server in a forked child, on a fresh data folder, with one demo business "banco".
struct Servidor {
  pid_t pid = -1;
  std::uint16_t puerto = 0;
  fs::path carpeta;

  // Returns only when the server accepts connections and the business exists, so callers can send
  // requests at once. The object owns both the process and its folder.
  explicit Servidor(const std::string& pey_url) {
    char plantilla[] = "/tmp/brenvoli-banco-XXXXXX";
    if (!::mkdtemp(plantilla)) throw std::runtime_error("mkdtemp");
    carpeta = plantilla;
    puerto = banco::puerto_libre();
    pid = ::fork();
    // In the child the hourly limit is raised to 1000000, far above what a round creates, so that
    // the daily allowance is what ends it.
    if (pid == 0) {
      ::setenv("BRENVOLI_MODO", "servidor", 1);
      ::setenv("PORT", std::to_string(puerto).c_str(), 1);
      ::setenv("DATA_DIR", carpeta.c_str(), 1);
      ::setenv("PEY_API_KEY", kLlave.c_str(), 1);
      ::setenv("PEY_BASE_URL", pey_url.c_str(), 1);
      ::setenv("SESSION_SECRET", kSecreto.c_str(), 1);
      ::setenv("LIMITE_COBROS_HORA", "1000000", 1);
      ::setenv("BRENVOLI_LOG", "error", 1);
      // Only stdout is silenced; errors logged to stderr still show up among the results.
      int nulo = ::open("/dev/null", O_WRONLY);
      ::dup2(nulo, STDOUT_FILENO);
      char nombre[] = "brenvoli";
      char* argv[] = {nombre, nullptr};
      auto r = principal::arrancar(1, argv);
      ::_exit(r ? 0 : 1);
    }
    // Tries a bare TCP connection every 20 ms and gives up after 30 s. The probe sends nothing and
    // is closed at once.
    auto limite = Reloj::now() + std::chrono::seconds(30);
    while (true) {
      int s = conectar(puerto);
      if (s >= 0) {
        ::close(s);
        break;
      }
      if (Reloj::now() > limite) throw std::runtime_error("el servidor no arrancó");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Safe to open only after the wait above: the server creates the file, and these flags would
    // fail on a missing one.
    SQLite::Database base((carpeta / "brenvoli.db").string(), SQLite::OPEN_READWRITE);
    base.setBusyTimeout(5000);
    // The id is the "banco" in the /o/banco/ paths that the clients and streams request. The
    // folder is new, so the insert cannot meet an earlier row.
    base.exec("INSERT INTO orgs (id, nombre, giro, modo_demo) VALUES ('banco', 'Banco de pruebas', 'servicios', 1)");
  }
  // The process is reaped before its folder is removed, so nothing is still writing there. The
  // error code keeps remove_all from throwing out of a destructor.
  ~Servidor() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(carpeta, ec);
  }

  // Resident memory of the server process, KiB.
  long rss_kib() const {
    // The line looks like "VmRSS:   20480 kB"; skipping the 6 characters of the label leaves atol
    // the spaces and the number, 20480. Without such a line the result is 0.
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string linea;
    while (std::getline(f, linea))
      if (linea.rfind("VmRSS:", 0) == 0) return std::atol(linea.c_str() + 6);
    return 0;
  }
};

// Both hold whole header lines, name included, so they go unchanged into a curl list or a raw
// request.
struct Sesion {
  std::string cookie, csrf;
};

// Signs an administrator token and then verifies it with the same secret and the same instant,
// which is how the matching CSRF value is obtained.
Sesion nueva_sesion() {
  auto ahora =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string token = auth::crear_token(kSecreto, auth::Rol::Admin, std::nullopt, ahora);
  auto s = auth::verificar_sesion(kSecreto, token, ahora);
  return {"Cookie: brenvoli_sesion=" + token, "x-csrf: " + s->csrf};
}


// One client: creates QR charges over one keep-alive connection until the
// installation's daily allowance is used up; the times of its successes.
void cliente(std::uint16_t puerto, std::atomic<bool>& fin, std::vector<Reloj::time_point>& exitos, long& fallas) {
  // Each thread has its own handle, since curl handles cannot be shared between threads at the
  // same time; reusing it across the loop keeps the connection open.
  CURL* h = curl_easy_init();
  Sesion s = nueva_sesion();
  curl_slist* enc = nullptr;
  enc = curl_slist_append(enc, "Content-Type: application/json");
  enc = curl_slist_append(enc, s.cookie.c_str());
  enc = curl_slist_append(enc, s.csrf.c_str());
  std::string url = "http://127.0.0.1:" + std::to_string(puerto) + "/o/banco/cobros";
  const std::string cuerpo = R"({"canal":"qr","monto_c":15000,"concepto":"Consulta"})";
  std::string respuesta;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, enc);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, cuerpo.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, banco::juntar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &respuesta);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The first client to get a refusal sets the flag for all. The others finish the request they
  // are in, so several may still receive the limit answer.
  while (!fin.load()) {
    // Emptied so that the searches below see this answer and not an earlier one.
    respuesta.clear();
    // A transport failure is counted and retried; it does not end the round.
    if (curl_easy_perform(h) != CURLE_OK) {
      ++fallas;
      continue;
    }
    if (respuesta.find("\"ok\":true") != std::string::npos) {
      // Stamped when the answer is complete, so the latest stamp among all clients marks the end
      // of the useful work.
      exitos.push_back(Reloj::now());
    } else {
      // Reaching the daily limit is the expected end and no failure. Any other refusal is counted,
      // and it ends the round too.
      if (respuesta.find("límite diario") == std::string::npos) ++fallas;
      fin = true;
    }
  }
  curl_slist_free_all(enc);
  curl_easy_cleanup(h);
}

// Returns the seconds from the start to the last success, leaving out the refused requests at the
// tail. creados and fallas are overwritten, not added to.
double ronda_de_cobros(const std::string& pey_url, int clientes, long& creados, long& fallas) {
  Servidor servidor(pey_url);
  std::atomic<bool> fin{false};
  // One slot per client, so the threads write without a lock. The outer vectors get their full
  // size before any thread starts, because growing them would invalidate the references handed
  // out.
  std::vector<std::vector<Reloj::time_point>> exitos(static_cast<std::size_t>(clientes));
  std::vector<long> errores(static_cast<std::size_t>(clientes), 0);
  std::vector<std::thread> hilos;
  // Taken with the server already up, so its start is not timed; starting the threads and signing
  // their sessions is.
  auto inicio = Reloj::now();
  for (int i = 0; i < clientes; ++i)
    hilos.emplace_back(cliente, servidor.puerto, std::ref(fin), std::ref(exitos[static_cast<std::size_t>(i)]),
                       std::ref(errores[static_cast<std::size_t>(i)]));
  for (auto& h : hilos) h.join();
  // Starting from inicio makes a round without successes last 0 s, a case main checks before
  // dividing.
  Reloj::time_point ultimo = inicio;
  creados = 0;
  fallas = 0;
  for (std::size_t i = 0; i < exitos.size(); ++i) {
    creados += static_cast<long>(exitos[i].size());
    fallas += errores[i];
    for (auto t : exitos[i]) ultimo = std::max(ultimo, t);
  }
  return std::chrono::duration<double>(ultimo - inicio).count();
}

// Reads an answer's head from a blocking socket; the status code, 0 on failure.
int leer_cabecera(int s) {
  std::string crudo;
  char c;
  // Reads byte by byte to stop exactly after the blank line: event bytes that follow stay in the
  // socket for the later search. The cap of 8192 ends the loop if no blank line comes.
  while (crudo.size() < 8192 && crudo.find("\r\n\r\n") == std::string::npos) {
    if (::recv(s, &c, 1, 0) != 1) return 0;
    crudo.push_back(c);
  }
  // In "HTTP/1.1 200 OK" the code begins at offset 9, and atoi stops at the space after 200.
  return crudo.size() > 12 ? std::atoi(crudo.c_str() + 9) : 0;
}

void flujos_en_reposo(const std::string& pey_url, int cuantos) {
  Servidor servidor(pey_url);
  // Lets the new server settle before its memory is taken as the baseline.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long antes = servidor.rss_kib();
  Sesion s = nueva_sesion();
  const std::string pedido = "GET /o/banco/eventos HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n" +
                             s.cookie + "\r\n\r\n";
  std::vector<int> abiertos;
  abiertos.reserve(static_cast<std::size_t>(cuantos));
  auto inicio = Reloj::now();
  for (int i = 0; i < cuantos; ++i) {
    int fd = conectar(servidor.puerto);
    // A failure ends the opening but not the measurement, which goes on with the streams opened so
    // far.
    if (fd < 0) {
      std::printf("  conexión %d rechazada: %s\n", i, std::strerror(errno));
      break;
    }
    // Bounds each later recv on this socket to 10 s, both for the head and for the event; a silent
    // stream would otherwise block the program for good.
    timeval espera{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
    if (leer_cabecera(fd) != 200) {
      std::printf("  flujo %d sin respuesta 200\n", i);
      ::close(fd);
      break;
    }
    abiertos.push_back(fd);
  }
  double abrir_s = std::chrono::duration<double>(Reloj::now() - inicio).count();
  // Gives the server a moment to finish its work on the last connections before memory is read.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long despues = servidor.rss_kib();

  // One charge: every stream must deliver its event.
  CURL* h = curl_easy_init();
  curl_slist* enc = nullptr;
  enc = curl_slist_append(enc, "Content-Type: application/json");
  enc = curl_slist_append(enc, s.cookie.c_str());
  enc = curl_slist_append(enc, s.csrf.c_str());
  std::string url = "http://127.0.0.1:" + std::to_string(servidor.puerto) + "/o/banco/cobros";
  std::string respuesta;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, enc);
  // A literal outlives the transfer, as curl needs, since it keeps only the pointer.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, R"({"canal":"qr","monto_c":100,"concepto":"Aviso"})");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, banco::juntar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &respuesta);
  // Taken before the request, so the delivery time includes creating the charge.
  auto envio = Reloj::now();
  curl_easy_perform(h);
  curl_slist_free_all(enc);
  curl_easy_cleanup(h);

  long recibidos = 0;
  char bufer[2048];
  // The sockets are read in turn, while events for later ones wait in their kernel buffers. The
  // time therefore runs until the last stream has been read, and each silent one can add up to 10
  // s.
  for (int fd : abiertos) {
    std::string leido;
    // Pieces are joined because one recv may end in the middle of the marker. A closed connection,
    // an error or the timeout ends the wait, and that stream is not counted.
    while (leido.find("event: cobro") == std::string::npos) {
      auto n = ::recv(fd, bufer, sizeof bufer, 0);
      if (n <= 0) break;
      leido.append(bufer, static_cast<std::size_t>(n));
    }
    if (leido.find("event: cobro") != std::string::npos) ++recibidos;
  }
  double entrega_s = std::chrono::duration<double>(Reloj::now() - envio).count();
  // Read while the streams are still open, so it shows the cost of holding them plus one event.
  long con_evento = servidor.rss_kib();
  for (int fd : abiertos) ::close(fd);

  std::printf("flujos de eventos en reposo: %zu abiertos en %.2f s\n", abiertos.size(), abrir_s);
  // The cost per stream is the growth divided by the streams actually opened: 40000 KiB over 10000
  // streams gives 4.00. With none open it prints 0.
  std::printf("  memoria residente del servidor: %.1f MiB antes, %.1f MiB con los flujos (%.2f KiB por flujo), "
              "%.1f MiB tras un evento\n",
              antes / 1024.0, despues / 1024.0,
              abiertos.empty() ? 0.0 : static_cast<double>(despues - antes) / static_cast<double>(abiertos.size()),
              con_evento / 1024.0);
  std::printf("  un cobro llegó como evento a %ld de %zu flujos en %.2f s\n", recibidos, abiertos.size(), entrega_s);
}

}  // namespace

int main(int argc, char** argv) {
  Opciones o;
  // Each branch consumes the value with ++i. An unknown name, or a known one at the end with no
  // value, falls through to the usage text and exit code 2.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    bool valor = i + 1 < argc;
    if (a == "--clientes" && valor) o.clientes = std::atoi(argv[++i]);
    else if (a == "--rondas" && valor) o.rondas = std::atoi(argv[++i]);
    else if (a == "--flujos" && valor) o.flujos = std::atoi(argv[++i]);
    else if (a == "--pey-falso" && valor) o.pey_falso = argv[++i];
    else {
      std::fprintf(stderr, "uso: bench_cobros [--clientes N] [--rondas N] [--flujos N] [--pey-falso RUTA]\n");
      return 2;
    }
  }
  // Resolved from the executable's own location, so the default works from any current directory.
  if (o.pey_falso.empty()) o.pey_falso = (fs::read_symlink("/proc/self/exe").parent_path() / "../tests/pey_falso").string();

  // Each side of ten thousand streams needs a descriptor per stream.
  rlimit fd{};
  ::getrlimit(RLIMIT_NOFILE, &fd);
  // The soft limit is raised as far as the hard one allows. Forked servers inherit it, which
  // matters because they hold the other end of each stream.
  fd.rlim_cur = fd.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &fd);
  std::printf("límite de descriptores: %llu\n", static_cast<unsigned long long>(fd.rlim_cur));
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Started once and kept until main returns; all the servers below talk to this same instance.
  banco::PeyFalso pey(o.pey_falso, kLlave);
  std::printf("cobros QR por POST /o/{org}/cobros con %d clientes concurrentes, contra el Pey falso:\n", o.clientes);
  double segundos_total = 0;
  long creados_total = 0;
  for (int r = 1; r <= o.rondas; ++r) {
    long creados = 0, fallas = 0;
    double s = ronda_de_cobros(pey.url, o.clientes, creados, fallas);
    std::printf("  ronda %d: %ld cobros en %.3f s = %.0f cobros/s (%ld fallas)\n", r, creados, s,
                s > 0 ? static_cast<double>(creados) / s : 0.0, fallas);
    // The total divides all charges by all seconds and does not average the rates: 600 in 2 s and
    // 600 in 3 s give 1200 / 5 = 240, not 250.
    segundos_total += s;
    creados_total += creados;
  }
  if (segundos_total > 0)
    std::printf("  total: %.0f cobros/s\n", static_cast<double>(creados_total) / segundos_total);

  // Runs on its own server, because the rounds use up the daily allowance and this test still
  // needs one charge.
  flujos_en_reposo(pey.url, o.flujos);
  return 0;
}
