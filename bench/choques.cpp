// Payments across crashes: a stream of signed payment webhooks is sent to the
// real server, which is killed with SIGKILL at a random moment; it is started
// again on the same data and every delivery is sent once more, as Pey retries
// what it did not see acknowledged. Every charge must end paid exactly once,
// with one receipt, and every delivery must be remembered once.
//
//   bench_choques [--rondas 20] [--cobros 24] [--hilos 4] [--semilla N]
//
// Prints one line per round and a total; exits 1 when any charge is unpaid,
// paid twice or receipted twice.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "comun.hpp"
#include "principal.hpp"

namespace {

using Reloj = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Not Base64 (the "!"), so its bytes are the signing key as they are.
const std::string kSecreto = "secreto-de-webhooks-del-banco!";

struct Opciones {
  int rondas = 20;
  int cobros = 24;
  int hilos = 4;
  // Drawn anew on each run; main prints it, so passing that number back as --semilla repeats the
  // same sequence of kill delays, though not the same thread timing.
  unsigned semilla = std::random_device{}();
};

// Base64 takes 4 characters per 3 bytes, rounded up: a 32-byte MAC gives 4 * (34 / 3) = 44.
// EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator, and
// returns the length without it.
std::string base64(const unsigned char* datos, std::size_t n) {
  std::string salida(4 * ((n + 2) / 3), '\0');
  int largo = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(salida.data()), datos, static_cast<int>(n));
  salida.resize(static_cast<std::size_t>(largo));
  return salida;
}

// Signs "id.marca.cuerpo" with HMAC-SHA256. The three parts must be the very values sent in the
// headers and the body, because the receiver computes the MAC again from what arrives.
std::string firma(const std::string& id, std::int64_t marca, const std::string& cuerpo) {
  const std::string contenido = id + "." + std::to_string(marca) + "." + cuerpo;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  HMAC(EVP_sha256(), kSecreto.data(), static_cast<int>(kSecreto.size()),
       reinterpret_cast<const unsigned char*>(contenido.data()), contenido.size(), mac, &largo);
  return "v1," + base64(mac, largo);
}

// The server in a forked child on `carpeta`, without a Pey key, so that only
// webhooks can record payments (the reconciler stays idle).
pid_t arrancar(const fs::path& carpeta, std::uint16_t puerto) {
  // Both calls in ronda come while no sender thread is running: the first before the threads
  // exist, the second after they are joined. A child forked from a threaded process could inherit
  // a lock that nobody will release.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("BRENVOLI_MODO", "servidor", 1);
    ::setenv("PORT", std::to_string(puerto).c_str(), 1);
    ::setenv("DATA_DIR", carpeta.c_str(), 1);
    ::setenv("PEY_API_KEY", "", 1);
    ::setenv("PEY_WEBHOOK_SECRET", kSecreto.c_str(), 1);
    ::setenv("SESSION_SECRET", "secreto-de-sesion-del-banco-0123456789abcdef", 1);
    ::setenv("BRENVOLI_LOG", "off", 1);
    // The child shares the parent's terminal, so the server's output is discarded to keep it out
    // of the round lines.
    int nulo = ::open("/dev/null", O_WRONLY);
    ::dup2(nulo, STDOUT_FILENO);
    ::dup2(nulo, STDERR_FILENO);
    char nombre[] = "brenvoli";
    char* argv[] = {nombre, nullptr};
    // Control gets past this call only if the server stops by itself or fails to start. _exit then
    // ends the child without flushing the stdio text copied from the parent, which would otherwise
    // be printed twice.
    auto r = principal::arrancar(1, argv);
    ::_exit(r ? 0 : 1);
  }
  return pid;
}

// One delivery: status, or 0 when the connection failed (the server died).
long entregar(CURL* h, const std::string& url, int i) {
  // The ids depend on i alone, so the delivery after the restart carries the same webhook and
  // transaction ids as the first: i = 7 gives msg_7, qr_7 and tx_7 both times. That is what makes
  // it a repeat and not a new payment.
  const std::string id = "msg_" + std::to_string(i);
  const std::string cuerpo = R"({"type":"codi.qr.payment_received","codiQrId":"qr_)" + std::to_string(i) +
                             R"(","transactionId":"tx_)" + std::to_string(i) + R"(","amount":150})";
  // Taken afresh on each delivery, so a repeat has the same id and body but a new timestamp and
  // hence a new signature.
  const auto marca =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  curl_slist* enc = nullptr;
  enc = curl_slist_append(enc, "Content-Type: application/json");
  enc = curl_slist_append(enc, ("webhook-id: " + id).c_str());
  enc = curl_slist_append(enc, ("webhook-timestamp: " + std::to_string(marca)).c_str());
  enc = curl_slist_append(enc, ("webhook-signature: " + firma(id, marca, cuerpo)).c_str());
  std::string respuesta;
  // The handle is reused between calls, so the options that point at this call's locals are set
  // again each time. curl does not copy the body or the header list; both must stay alive until
  // the transfer ends.
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, enc);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, cuerpo.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, banco::juntar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &respuesta);
  // Several threads use curl at once, and its signal-based timeouts are not fit for that.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  long estado = 0;
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
  curl_slist_free_all(enc);
  return estado;
}

// Polls /salud every 20 ms for up to 30 s. Any complete HTTP answer counts as ready, whatever its
// status, since only the transfer result is examined.
bool esperar_puerto(std::uint16_t puerto) {
  const auto limite = Reloj::now() + std::chrono::seconds(30);
  CURL* h = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(puerto) + "/salud";
  std::string basura;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, banco::juntar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &basura);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  bool listo = false;
  while (!listo && Reloj::now() < limite) {
    listo = curl_easy_perform(h) == CURLE_OK;
    if (!listo) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  curl_easy_cleanup(h);
  return listo;
}

// Tallies of one round, or of all rounds in main. The checks are independent, so one charge can
// add to several: a charge still unpaid and without rows counts in sin_pagar, pagos_de_mas and
// recibos_mal.
struct Cuenta {
  long sin_pagar = 0, pagos_de_mas = 0, recibos_mal = 0, entregas_mal = 0, no_aceptadas = 0;
  // Informative only: it shows how far the stream got before the kill and has no part in the
  // verdict.
  long antes_del_golpe = 0;
};

Cuenta ronda(const Opciones& o, std::mt19937& azar) {
  char plantilla[] = "/tmp/brenvoli-choques-XXXXXX";
  // mkdtemp writes the chosen name over the X's, hence a writable array and not a literal.
  if (!::mkdtemp(plantilla)) throw std::runtime_error("mkdtemp");
  const fs::path carpeta = plantilla;
  // Chosen once and used for both starts, so the same url reaches the server before and after the
  // crash.
  const std::uint16_t puerto = banco::puerto_libre();
  const std::string url = "http://127.0.0.1:" + std::to_string(puerto) + "/webhooks/pey";
  Cuenta cuenta;

  pid_t pid = arrancar(carpeta, puerto);
  if (!esperar_puerto(puerto)) throw std::runtime_error("el servidor no arrancó");
  {
    // Opened after the server answers, because these flags do not create a missing file. The inner
    // block closes this connection before any delivery is sent.
    SQLite::Database base((carpeta / "brenvoli.db").string(), SQLite::OPEN_READWRITE);
    // The running server uses the same database; a lock held by it is waited out for up to 5 s
    // instead of failing at once.
    base.setBusyTimeout(5000);
    base.exec("INSERT OR IGNORE INTO orgs (id, nombre, giro) VALUES ('choques', 'Choques', 'servicios')");
    SQLite::Statement s(base,
                        "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, pey_id, creado) "
                        "VALUES (?, 'choques', 'qr', 15000, 15000, 'Consulta', ?, datetime('now'))");
    for (int i = 0; i < o.cobros; ++i) {
      s.reset();
      s.bind(1, "C" + std::to_string(i));
      // The same text that entregar sends as codiQrId, which ties delivery i to charge Ci.
      s.bind(2, "qr_" + std::to_string(i));
      s.exec();
    }
  }

  // The stream, cut by SIGKILL at a random moment within its expected span.
  std::atomic<int> siguiente{0};
  // Counts deliveries answered 200 before the server died; those are the ones a crash must not
  // lose.
  std::atomic<long> aceptadas{0};
  std::vector<std::thread> hilos;
  for (int k = 0; k < o.hilos; ++k) {
    hilos.emplace_back([&] {
      CURL* h = curl_easy_init();
      // The shared counter hands each index to exactly one thread. After the kill the loop goes
      // on, and the remaining deliveries simply return 0.
      for (int i = siguiente++; i < o.cobros; i = siguiente++) {
        if (entregar(h, url, i) == 200) ++aceptadas;
      }
      curl_easy_cleanup(h);
    });
  }
  // With 24 charges the delay is 0 to 72 ms, so the kill may fall before the first delivery, in
  // the middle, or after the last.
  std::uniform_int_distribution<int> espera(0, 3 * o.cobros);  // ms; a delivery takes about 1-3 ms
  std::this_thread::sleep_for(std::chrono::milliseconds(espera(azar)));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Joining before the restart keeps deliveries of the first stream from reaching the second
  // server, and makes the plain read of the counter final.
  for (auto& h : hilos) h.join();
  cuenta.antes_del_golpe = aceptadas.load();

  // Back up; Pey sends everything again.
  pid = arrancar(carpeta, puerto);
  if (!esperar_puerto(puerto)) throw std::runtime_error("el servidor no volvió a arrancar");
  CURL* h = curl_easy_init();
  // Sent one by one, including those already accepted: a repeat must also be answered 200, or it
  // counts as no_aceptadas.
  for (int i = 0; i < o.cobros; ++i) {
    if (entregar(h, url, i) != 200) ++cuenta.no_aceptadas;
  }
  curl_easy_cleanup(h);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  // Read only after the second server is killed and reaped, so the counts rest on what reached the
  // database file and nothing changes while they are taken.
  SQLite::Database base((carpeta / "brenvoli.db").string(), SQLite::OPEN_READONLY);
  for (int i = 0; i < o.cobros; ++i) {
    const std::string id = "C" + std::to_string(i);
    // Four scalar subqueries give exactly one row even when nothing matches. ?1 is bound once and
    // serves three of them.
    SQLite::Statement q(base,
                        "SELECT (SELECT estado FROM cobros WHERE id = ?1), "
                        "(SELECT COUNT(*) FROM pagos WHERE cobro_id = ?1), "
                        "(SELECT COUNT(*) FROM facturas WHERE cobro_id = ?1), "
                        "(SELECT COUNT(*) FROM webhook_eventos WHERE webhook_id = ?2)");
    q.bind(1, id);
    q.bind(2, "msg_" + std::to_string(i));
    q.executeStep();
    if (q.getColumn(0).getString() != "pagado") ++cuenta.sin_pagar;
    // Anything but one row counts, so a missing payment is caught here as well as a double one.
    // The two checks below work the same way.
    if (q.getColumn(1).getInt64() != 1) ++cuenta.pagos_de_mas;
    if (q.getColumn(2).getInt64() != 1) ++cuenta.recibos_mal;
    if (q.getColumn(3).getInt64() != 1) ++cuenta.entregas_mal;
  }
  // With an error code, a failed cleanup does not throw away the round's result.
  std::error_code ec;
  fs::remove_all(carpeta, ec);
  return cuenta;
}

// Reads name and value in pairs. A last name without a value is ignored, as is an unknown name
// together with its value; text that is not a number becomes 0 through atoi.
Opciones leer_opciones(int argc, char** argv) {
  Opciones o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string n = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (n == "--rondas") o.rondas = v;
    else if (n == "--cobros") o.cobros = v;
    else if (n == "--hilos") o.hilos = v;
    else if (n == "--semilla") o.semilla = static_cast<unsigned>(v);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Opciones o = leer_opciones(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // One generator runs through all rounds, so each round draws its own delay and the whole
  // sequence follows from the seed.
  std::mt19937 azar(o.semilla);
  std::printf("choques: %d rondas de %d cobros, %d hilos, semilla %u\n", o.rondas, o.cobros, o.hilos, o.semilla);
  Cuenta total;
  for (int r = 1; r <= o.rondas; ++r) {
    Cuenta c = ronda(o, azar);
    std::printf("ronda %2d: %3ld aceptadas antes del golpe; sin pagar %ld, pagos de más %ld, recibos mal %ld, "
                "entregas mal %ld, reentregas no aceptadas %ld\n",
                r, c.antes_del_golpe, c.sin_pagar, c.pagos_de_mas, c.recibos_mal, c.entregas_mal, c.no_aceptadas);
    // Shows progress when the output is a pipe, and leaves the buffer empty before the next round
    // forks.
    std::fflush(stdout);
    total.sin_pagar += c.sin_pagar;
    total.pagos_de_mas += c.pagos_de_mas;
    total.recibos_mal += c.recibos_mal;
    total.entregas_mal += c.entregas_mal;
    total.no_aceptadas += c.no_aceptadas;
    total.antes_del_golpe += c.antes_del_golpe;
  }
  const long cobros = static_cast<long>(o.rondas) * o.cobros;
  // No tally can be negative, so the sum is zero only when each one is.
  const bool bien = total.sin_pagar + total.pagos_de_mas + total.recibos_mal + total.entregas_mal +
                        total.no_aceptadas == 0;
  std::printf("total: %ld cobros, %ld aceptados antes del golpe; sin pagar %ld, pagos de más %ld, recibos mal %ld, "
              "entregas mal %ld, reentregas no aceptadas %ld: %s\n",
              cobros, total.antes_del_golpe, total.sin_pagar, total.pagos_de_mas, total.recibos_mal,
              total.entregas_mal, total.no_aceptadas, bien ? "bien" : "MAL");
  return bien ? 0 : 1;
}
