/*
 * Checks the Pey client from both ends: what its calls put on the wire, and how replies, failures
 * and loose JSON come back as typed values or as ErrorPey. Sending tests point nuevo_cliente at a
 * scripted loopback server, make a call, then inspect the recorded request or the result. Tests of
 * bodies and readers call the functions directly, with no network. The last group runs the client
 * against the local fake, steered over its control endpoints. Responders run on server threads, so
 * variables they capture by reference are declared before the server and changed only between
 * calls.
 */
#include "pey.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "fixturas_prueba.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A loopback HTTP/1.1 server that records every request and answers from a
// script, so the tests see exactly what the client put on the wire and can
// make the other side misbehave (never answer, stop half-way).
class ServidorGuionado {
 public:
  // One parsed request. A header that arrives twice keeps its last value, because the parser
  // assigns into the map by name.
  struct Recibida {
    std::string metodo, ruta, cuerpo;
    std::map<std::string, std::string> encabezados;  // names in lower case
  };
  // What to do with one request. Normal answers and keeps the connection for the next request;
  // Colgar sends nothing; Cortar sends headers and a body shorter than announced. The last two
  // hold the socket open until the server is destroyed, so the client sees silence and not a
  // close.
  struct Guion {
    enum class Modo { Normal, Colgar, Cortar };
    int status = 200;
    std::string cuerpo;
    Modo modo = Modo::Normal;
  };
  using Responder = std::function<Guion(const Recibida&)>;

  // The socket is bound and listening before the constructor returns, so a test can call url() and
  // connect at once. A failed socket() leaves -1, which bind rejects, so the one throw below
  // covers that case too.
  explicit ServidorGuionado(Responder responder) : responder_(std::move(responder)) {
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int si = 1;
    ::setsockopt(escucha_, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers in parallel test runs don't collide;
    // getsockname reads back the number that url() needs.
    dir.sin_port = 0;
    if (::bind(escucha_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(escucha_, 16) != 0)
      throw std::runtime_error("no se pudo escuchar");
    socklen_t largo = sizeof dir;
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&dir), &largo);
    puerto_ = ntohs(dir.sin_port);
    // Started last, in the body, because the thread uses mutex_ and hilos_, which are declared
    // after aceptador_ and must already be constructed.
    aceptador_ = std::thread([this] { aceptar(); });
  }

  // Shutdown order matters: raise the flag, join the acceptor so that no further connection thread
  // can be added, then join the connection threads, and only then close the listening socket the
  // acceptor was polling.
  ~ServidorGuionado() {
    parar_ = true;
    aceptador_.join();
    std::vector<std::thread> hilos;
    {
      // The threads are moved out under the lock but joined without it: atender takes mutex_ to
      // record a request, so joining while holding it could deadlock.
      std::lock_guard lock(mutex_);
      hilos.swap(hilos_);
    }
    for (auto& h : hilos) h.join();
    ::close(escucha_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  // Returns a copy taken under the lock, so a test can index it freely while connection threads go
  // on appending.
  std::vector<Recibida> recibidas() const {
    std::lock_guard lock(mutex_);
    return recibidas_;
  }
  // Counts accepted connections, not requests; comparing it with recibidas() shows whether the
  // client reuses a connection or connected at all.
  int conexiones() const { return conexiones_; }

 private:
  // Waits for the socket to be readable, checking the stop flag meanwhile.
  bool esperar_lectura(int fd) {
    while (!parar_) {
      // The 20 ms timeout bounds how long a waiting thread takes to notice parar_. A peer that
      // hangs up also makes poll return a positive number, so the caller goes on to recv, which
      // then reports the end.
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, 20);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

  void aceptar() {
    // Runs until the stop flag is set or poll fails. A failed accept is skipped, so one aborted
    // connection doesn't end the server.
    while (esperar_lectura(escucha_)) {
      int fd = ::accept(escucha_, nullptr, nullptr);
      if (fd < 0) continue;
      ++conexiones_;
      // Held while the thread is added, since the destructor swaps the same vector. Finished
      // threads stay in it until then, which is fine for the few connections a test makes.
      std::lock_guard lock(mutex_);
      hilos_.emplace_back([this, fd] { atender(fd); });
    }
  }

  void escribir(int fd, std::string_view datos) {
    while (!datos.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL matters when the client
      // has already given up, as after a timeout: without it the write could raise SIGPIPE and
      // kill the whole test program.
      auto n = ::send(fd, datos.data(), datos.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      datos.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Serves one connection, request after request. bufer outlives each round because a read can
  // bring in bytes beyond the current request; what is left after the body is the start of the
  // next one.
  void atender(int fd) {
    std::string bufer;
    for (;;) {
      auto fin = bufer.find("\r\n\r\n");
      while (fin == std::string::npos) {
        if (!leer_mas(fd, bufer)) return cerrar(fd);
        fin = bufer.find("\r\n\r\n");
      }
      Recibida r;
      // The cut leaves out the final CRLF, so the last header line has no trailing '\r' while the
      // earlier ones do; that is why the '\r' is removed only if present.
      std::istringstream cabecera(bufer.substr(0, fin));
      std::string linea;
      std::getline(cabecera, linea);
      std::istringstream primera(linea);
      // Splits "POST /codi/qr HTTP/1.1" at the spaces and drops the version. The path is kept as
      // sent, percent-encoding included, so tests can compare the encoding itself.
      primera >> r.metodo >> r.ruta;
      std::size_t largo = 0;
      while (std::getline(cabecera, linea)) {
        if (!linea.empty() && linea.back() == '\r') linea.pop_back();
        auto dos = linea.find(':');
        if (dos == std::string::npos) continue;
        std::string nombre = linea.substr(0, dos);
        // The cast to unsigned char is required: tolower has undefined behaviour for negative
        // values, which a plain char above 0x7f can be.
        for (auto& c : nombre) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string valor = linea.substr(dos + 1);
        // For an empty or all-space value find_first_not_of gives npos, and erase(0, npos) then
        // leaves an empty string.
        valor.erase(0, valor.find_first_not_of(' '));
        // Without this header largo stays 0 and the request is taken to have no body, as with the
        // GET calls.
        if (nombre == "content-length") largo = std::stoul(valor);
        r.encabezados[nombre] = valor;
      }
      bufer.erase(0, fin + 4);
      // Part of the body may have arrived with the headers, so only the shortfall is read. If the
      // peer closes before largo bytes are in, the request is dropped and not recorded.
      while (bufer.size() < largo)
        if (!leer_mas(fd, bufer)) return cerrar(fd);
      r.cuerpo = bufer.substr(0, largo);
      bufer.erase(0, largo);
      {
        // Recorded before the answer goes out, so once a client call has its reply, recibidas()
        // already contains the request. Tests rely on this and read the record without waiting.
        std::lock_guard lock(mutex_);
        recibidas_.push_back(r);
      }
      // Called without the lock and possibly from several connection threads at once, so a
      // responder that shares changing state must synchronise it itself.
      Guion g = responder_(r);
      if (g.modo == Guion::Modo::Colgar) return esperar_fin(fd);
      std::string respuesta = "HTTP/1.1 " + std::to_string(g.status) + " X\r\nContent-Type: application/json\r\n";
      if (g.modo == Guion::Modo::Cortar) {
        // Announces 100 bytes more than it sends. A 17-byte body goes out with Content-Length 117,
        // and the client waits for the rest until its own timeout ends the call.
        escribir(fd, respuesta + "Content-Length: " + std::to_string(g.cuerpo.size() + 100) + "\r\n\r\n" + g.cuerpo);
        return esperar_fin(fd);
      }
      // The exact length lets the client tell where the reply ends without a close, so the loop
      // can read another request from the same connection.
      escribir(fd, respuesta + "Content-Length: " + std::to_string(g.cuerpo.size()) + "\r\n\r\n" + g.cuerpo);
    }
  }

  // Appends whatever one recv yields, up to 4096 bytes. False means the server is stopping, the
  // peer closed or the read failed; callers treat these alike and close.
  bool leer_mas(int fd, std::string& bufer) {
    if (!esperar_lectura(fd)) return false;
    char datos[4096];
    auto n = ::recv(fd, datos, sizeof datos, 0);
    if (n <= 0) return false;
    bufer.append(datos, static_cast<std::size_t>(n));
    return true;
  }

  // Keeps the descriptor open while sleeping in 10 ms steps. Closing early would turn a hang into
  // a dropped connection, which is a different failure for the client.
  void esperar_fin(int fd) {
    while (!parar_) std::this_thread::sleep_for(10ms);
    cerrar(fd);
  }
  void cerrar(int fd) { ::close(fd); }

  Responder responder_;
  int escucha_ = -1;
  std::uint16_t puerto_ = 0;
  std::atomic<bool> parar_{false};
  // Atomic because the acceptor thread increments it while the test thread reads it.
  std::atomic<int> conexiones_{0};
  std::thread aceptador_;
  // Mutable so that the const recibidas() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::thread> hilos_;      // guarded by mutex_
  std::vector<Recibida> recibidas_;     // guarded by mutex_
};

ServidorGuionado::Guion responde(int status, std::string cuerpo) {
  return {status, std::move(cuerpo), ServidorGuionado::Guion::Modo::Normal};
}

// Used by the clients here and as the key the fake expects. Its distinctive text is also what the
// logging test searches for.
const std::string llave = "sk_prueba_9f8e7d6c5b4a";

// A charge with every optional member filled. The metadata keys are deliberately out of
// alphabetical order here: nlohmann's default object sorts them, and the expected bodies show them
// sorted.
pey::CobroPey cobro_ejemplo() {
  pey::CobroPey c;
  c.monto_c = 12345;
  c.concepto = "Consulta general";
  c.num_ref = "42";
  c.bank_account_id = "ba_77";
  c.metadata = json{{"origen", "caja"}, {"org", "demo-hospital"}, {"brenvoli_cobro", "01HZX"}};
  c.expiration = 0;
  return c;
}

// ---- Request bodies and URLs ----

TEST(PeyOperaciones, CadaOperacionEnviaMetodoRutaYCuerpoExactos) {
  // Gives each operation a reply its reader accepts, so a failure points at the request. Prefix
  // order matters: "/transaction/codi/qr/" has to be tested before "/transaction/", which would
  // match it as well. One body serves QR and link, since unknown members are ignored.
  ServidorGuionado servidor([](const ServidorGuionado::Recibida& r) {
    if (r.ruta.starts_with("/codi/qr") || r.ruta.starts_with("/payment-link/create"))
      return responde(200, R"({"id":"x","qrString":"q","url":"u"})");
    if (r.ruta.starts_with("/codi/pn")) return responde(200, R"({"transactionId":"t","codiId":"c"})");
    if (r.ruta.starts_with("/bank-account")) return responde(200, R"({"id":"b","codiStatus":"ACTIVE"})");
    if (r.ruta.starts_with("/transaction/codi/qr/")) return responde(200, R"({"items":[]})");
    if (r.ruta.starts_with("/transaction/")) return responde(200, R"({"id":"t","status":"PAID"})");
    return responde(200, R"({"id":"l","status":"ACTIVE"})");
  });
  auto cliente = pey::nuevo_cliente(servidor.url(), llave);

  struct Caso {
    std::string nombre;
    std::function<bool()> llamar;
    std::string metodo, ruta, cuerpo;
  };
  // Mixes characters that need escaping in a path segment with ones that don't: "/" becomes %2F,
  // the space %20 and ñ its two UTF-8 bytes %C3%B1, while ~ . _ - stay as they are.
  const std::string id_raro = "qr/1 añ~._-Z";
  const std::string id_cod = "qr%2F1%20a%C3%B1~._-Z";
  // Bodies are compared as exact text: compact, with sorted keys. An expiration of 0 goes out as 0
  // for a QR but as 360 for a notification, and the payment link carries no concept, account,
  // reference number or expiration.
  std::vector<Caso> casos = {
      {"qr", [&] { return pey::crear_qr(*cliente, cobro_ejemplo()).ok(); }, "POST", "/codi/qr",
       R"({"amount":123.45,"bankAccountId":"ba_77","concept":"Consulta general","expiration":0,)"
       R"("metadata":{"brenvoli_cobro":"01HZX","org":"demo-hospital","origen":"caja"},"numRef":"42"})"},
      {"pn", [&] { return pey::crear_pn(*cliente, cobro_ejemplo(), "5512345678").ok(); }, "POST", "/codi/pn",
       R"({"amount":123.45,"bankAccountId":"ba_77","concept":"Consulta general","expiration":360,)"
       R"("metadata":{"brenvoli_cobro":"01HZX","org":"demo-hospital","origen":"caja"},"numRef":"42",)"
       R"("phoneNumber":"5512345678"})"},
      {"link",
       [&] {
         // The URL arguments are the success page first and the way back second; swapping them
         // would still compile, and only the expected successUrl and backUrl below tell them
         // apart.
         return pey::crear_link(*cliente, cobro_ejemplo(), "https://b.mx/pagado/01HZX", "https://b.mx/o/demo",
                                "01HZX")
             .ok();
       },
       "POST", "/payment-link/create",
       R"({"amount":123.45,"backUrl":"https://b.mx/o/demo","clientReferenceId":"01HZX",)"
       R"("metadata":{"brenvoli_cobro":"01HZX","org":"demo-hospital","origen":"caja"},)"
       R"("successUrl":"https://b.mx/pagado/01HZX"})"},
      {"cuenta moral",
       [&] {
         // The alias is cut to 40 characters, counted as characters and not bytes: "Clínica del
         // Valle Sociedad Anónima de CV" is exactly 40, and the space left before "ñañaña" falls
         // outside.
         return pey::registrar_cuenta(*cliente, "Clínica del Valle Sociedad Anónima de CV ñañaña", "Clínica",
                                      "012180001234567891", true, "CVA010101AB1")
             .ok();
       },
       "POST", "/bank-account",
       R"({"alias":"Clínica del Valle Sociedad Anónima de CV","clabe":"012180001234567891",)"
       R"("entity":"BUSINESS","name":"Clínica","taxId":"CVA010101AB1"})"},
      {"cuenta física sin rfc válido",
       [&] {
         // The ten-character tax id is left out of the body instead of being sent or failing the
         // call; the twelve-character one in the case above is sent as taxId.
         return pey::registrar_cuenta(*cliente, "Juan", "Juan Pérez", "012180001234567891", false, "PEJ8001011")
             .ok();
       },
       "POST", "/bank-account",
       R"({"alias":"Juan","clabe":"012180001234567891","entity":"PERSON","name":"Juan Pérez"})"},
      {"transacciones qr", [&] { return pey::transacciones_qr(*cliente, id_raro).ok(); }, "GET",
       "/transaction/codi/qr/" + id_cod, ""},
      {"transaccion", [&] { return pey::transaccion(*cliente, id_raro).ok(); }, "GET", "/transaction/" + id_cod, ""},
      {"link estado", [&] { return pey::estado_link(*cliente, id_raro).ok(); }, "GET", "/payment-link/" + id_cod,
       ""},
      {"cuenta consulta", [&] { return pey::consultar_cuenta(*cliente, id_raro).ok(); }, "GET",
       "/bank-account/" + id_cod, ""},
  };
  for (const auto& c : casos) {
    // Taking the count first and expecting exactly one more request also catches a call that is
    // silently repeated.
    std::size_t antes = servidor.recibidas().size();
    EXPECT_TRUE(c.llamar()) << c.nombre;
    auto recibidas = servidor.recibidas();
    ASSERT_EQ(recibidas.size(), antes + 1) << c.nombre;
    // A non-const copy, because operator[] on a map may insert. A missing header then reads as an
    // empty string and fails its comparison.
    auto r = recibidas.back();
    EXPECT_EQ(r.metodo, c.metodo) << c.nombre;
    EXPECT_EQ(r.ruta, c.ruta) << c.nombre;
    EXPECT_EQ(r.cuerpo, c.cuerpo) << c.nombre;
    EXPECT_EQ(r.encabezados["authorization"], "Bearer " + llave) << c.nombre;
    EXPECT_EQ(r.encabezados["accept"], "application/json") << c.nombre;
    EXPECT_EQ(r.encabezados["user-agent"], "brenvoli/1.0") << c.nombre;
    if (c.metodo == "POST")
      EXPECT_EQ(r.encabezados["content-type"], "application/json") << c.nombre;
    else
      EXPECT_EQ(r.encabezados.count("content-type"), 0u) << c.nombre;
  }
}

// A requested expiration of 0 stands for "not given": a QR passes it on, a notification replaces
// it with 360. The 361 and 7200 rows show that larger values go through unchanged in both.
TEST(PeyOperaciones, ExpiracionDeQrYDeNotificacion) {
  ServidorGuionado servidor([](const ServidorGuionado::Recibida& r) {
    if (r.ruta == "/codi/qr") return responde(200, R"({"id":"x","qrString":"q"})");
    return responde(200, R"({"transactionId":"t","codiId":"c"})");
  });
  auto cliente = pey::nuevo_cliente(servidor.url(), llave);
  struct Caso {
    std::int64_t pedida, qr, pn;
  };
  for (auto c : {Caso{0, 0, 360}, Caso{360, 360, 360}, Caso{361, 361, 361}, Caso{7200, 7200, 7200}}) {
    auto cobro = cobro_ejemplo();
    cobro.expiration = c.pedida;
    ASSERT_TRUE(pey::crear_qr(*cliente, cobro).ok());
    ASSERT_TRUE(pey::crear_pn(*cliente, cobro, "5512345678").ok());
    auto r = servidor.recibidas();
    // The QR was created before the notification in each round, so it is the last request but one.
    EXPECT_EQ(json::parse(r[r.size() - 2].cuerpo)["expiration"], c.qr) << c.pedida;
    EXPECT_EQ(json::parse(r.back().cuerpo)["expiration"], c.pn) << c.pedida;
  }
}

TEST(PeyOperaciones, BaseConRutaPropiaYConexionReutilizada) {
  ServidorGuionado servidor([](const ServidorGuionado::Recibida&) {
    return responde(200, R"({"id":"t","status":"PAID"})");
  });
  // The base's own path must be kept in front of each operation's path, not replaced by it.
  auto cliente = pey::nuevo_cliente(servidor.url() + "/api/v2", llave);
  ASSERT_TRUE(pey::transaccion(*cliente, "a").ok());
  ASSERT_TRUE(pey::transaccion(*cliente, "b").ok());
  auto r = servidor.recibidas();
  EXPECT_EQ(r[0].ruta, "/api/v2/transaction/a");
  EXPECT_EQ(r[1].ruta, "/api/v2/transaction/b");
  // Two calls in a row share one connection. This holds only because a Normal reply leaves the
  // connection open.
  EXPECT_EQ(servidor.conexiones(), 1);
}

TEST(PeyOperaciones, LlamadasConcurrentesSobreUnCliente) {
  ServidorGuionado servidor([](const ServidorGuionado::Recibida& r) {
    // Echoes the last path segment as the id, so each caller can recognise its own answer.
    return responde(200, json{{"id", r.ruta.substr(r.ruta.rfind('/') + 1)}, {"status", "PAID"}}.dump());
  });
  auto cliente = pey::nuevo_cliente(servidor.url(), llave);
  std::atomic<int> bien{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < 8; ++h)
    hilos.emplace_back([&, h] {
      for (int i = 0; i < 10; ++i) {
        std::string id = "t" + std::to_string(h) + "_" + std::to_string(i);
        auto t = pey::transaccion(*cliente, id);
        // Counts a call only if the id matches the one asked for, so replies crossed between
        // threads would leave the total below 8 × 10 = 80.
        if (t.ok() && t->id == id) ++bien;
      }
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(bien, 80);
  // Allows up to two connections for each of the 8 threads; a client that opened one per call
  // would reach 80.
  EXPECT_LE(servidor.conexiones(), 16);
}

// ---- Charge body ----

TEST(PeyCuerpo, MontoComoDecimalMasCorto) {
  // The amount is a floating-point number of pesos, so whole values keep a ".0": 10000 centavos
  // print as 100.0, while 12345 print as 123.45 with no rounding tail. A charge with nothing else
  // set still writes an empty numRef and omits the other members.
  struct Caso {
    std::int64_t monto_c;
    std::string texto;
  };
  for (auto c : {Caso{1, "0.01"}, Caso{10, "0.1"}, Caso{0, "0.0"}, Caso{12345, "123.45"}, Caso{10000, "100.0"},
                 Caso{100000, "1000.0"}, Caso{100000000, "1000000.0"}, Caso{99999999, "999999.99"},
                 Caso{-5, "-0.05"}}) {
    pey::CobroPey cobro;
    cobro.monto_c = c.monto_c;
    EXPECT_EQ(pey::cuerpo_cobro(cobro).dump(), R"({"amount":)" + c.texto + R"(,"numRef":""})") << c.monto_c;
  }
}

TEST(PeyCuerpo, MiembrosOpcionales) {
  auto base = cobro_ejemplo();
  base.monto_c = 100;

  auto sin_cuenta = base;
  // An empty account id and an absent one mean the same: the member is left out, not sent as "" or
  // null.
  sin_cuenta.bank_account_id = "";
  EXPECT_FALSE(pey::cuerpo_cobro(sin_cuenta).contains("bankAccountId"));
  sin_cuenta.bank_account_id.reset();
  EXPECT_FALSE(pey::cuerpo_cobro(sin_cuenta).contains("bankAccountId"));

  auto solo_espacios = base;
  // Only blanks and control characters, so nothing remains after cleaning and the member
  // disappears.
  solo_espacios.concepto = " \t\r\n  \x01 ";
  EXPECT_FALSE(pey::cuerpo_cobro(solo_espacios).contains("concept"));

  auto metadata_rara = base;
  // Metadata is sent only when it is an object; the array here and the null below are both left
  // out.
  metadata_rara.metadata = json::array({1, 2});
  EXPECT_FALSE(pey::cuerpo_cobro(metadata_rara).contains("metadata"));
  metadata_rara.metadata = json();
  EXPECT_FALSE(pey::cuerpo_cobro(metadata_rara).contains("metadata"));

  // Bytes that are not UTF-8 do not make the body unwritable.
  auto roto = base;
  // The stray byte is kept in the value as it came. The comparison is made on the value and not on
  // dump(), which by default throws on invalid UTF-8.
  roto.num_ref = std::string("4\xff", 2);
  EXPECT_EQ(pey::cuerpo_cobro(roto)["numRef"], std::string("4\xff", 2));
}

// Control characters are removed without leaving a space, the text is cut to 40 characters, and
// blanks at the ends are trimmed after the cut. Ten spaces plus 35 "b" show the order: the cut
// keeps ten spaces and 30 "b", and trimming leaves 30, where trimming first would have left 35.
TEST(PeyCuerpo, LimpiarConcepto) {
  const std::string cincuenta(50, 'a');
  const std::string diez_espacios(10, ' ');
  std::string acentos;
  // Alternates a four-byte and a two-byte character, so a cut that counted bytes or split a
  // character would not give the expected 40.
  for (int i = 0; i < 45; ++i) acentos += (i % 2 ? "ñ" : "😀");
  std::string esperado_acentos;
  for (int i = 0; i < 40; ++i) esperado_acentos += (i % 2 ? "ñ" : "😀");
  struct Caso {
    std::string entrada, salida;
  };
  for (const auto& c : std::vector<Caso>{
           {"Café\tcon\nleche\r", "Caféconleche"},
           {"Café\tcon leche", "Cafécon leche"},
           {cincuenta, std::string(40, 'a')},
           {diez_espacios + std::string(35, 'b'), std::string(30, 'b')},
           {"   \t \x7f ", ""},
           {"\xc2\x85" "abc\xc2\x9f", "abc"},           // C1 controls
           {"\xc2\xa0 Pago \xe3\x80\x80", "Pago"},        // no-break and ideographic spaces
           {acentos, esperado_acentos},
           {std::string(39, 'x') + " y", std::string(39, 'x')},
       }) {
    EXPECT_EQ(pey::limpiar_concepto(c.entrada), c.salida) << c.entrada;
  }
  // A lone 0xE9 is not valid UTF-8; it is replaced by U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(pey::limpiar_concepto("Caf\xe9"), "Caf\xef\xbf\xbd");
}

// ---- Reply readers ----

template <typename T>
Resultado<T, std::string> leer_texto(std::string_view texto) {
  // Goes through the two reading steps in turn. Text that isn't JSON doesn't fail in analizar but
  // yields a null value, and it is leer that then reports the mismatch with the expected type.
  return pey::leer<T>(pey::analizar(texto));
}

// An answer nested deeper than any real one reads as no JSON at all,
// without exhausting the stack on the way.
TEST(PeyLectura, AnidamientoProfundoNoEsJson) {
  // 100000 levels must be refused while 20 are still read, so the depth limit may move anywhere
  // between the two without breaking this test.
  std::string hondo = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(pey::analizar(hondo).valor.is_null());
  std::string somero = std::string(20, '[') + std::string(20, ']');
  EXPECT_TRUE(pey::analizar(somero).valor.is_array());
}

TEST(PeyLectura, RespuestasBuenas) {
  // Unknown members, whatever their type, are ignored, so new fields in a reply don't break the
  // client.
  auto qr = leer_texto<pey::QrCreado>(R"({"id":"qr_1","qrString":"||codi||","extra":{"a":1},"id2":5})");
  ASSERT_TRUE(qr.ok()) << qr.error();
  EXPECT_EQ(qr->id, "qr_1");
  EXPECT_EQ(qr->qrString, "||codi||");

  // Each record may also come as an array with its fields in declaration order.
  auto qr_pos = leer_texto<pey::QrCreado>(R"(["qr_2","payload"])");
  ASSERT_TRUE(qr_pos.ok()) << qr_pos.error();
  EXPECT_EQ(qr_pos->qrString, "payload");

  auto pn = leer_texto<pey::PnCreada>(R"({"codiId":"12345678901234567890","transactionId":"tx"})");
  ASSERT_TRUE(pn.ok());
  EXPECT_EQ(pn->transactionId, "tx");
  EXPECT_EQ(pn->codiId, "12345678901234567890");

  auto link = leer_texto<pey::LinkCreado>(R"(["pl_1","https://pey/p/1"])");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->url, "https://pey/p/1");

  // A missing amount reads as 0, and the missing optional members stay empty.
  auto t = leer_texto<pey::Transaccion>(R"({"id":"t1","status":"PAID"})");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->amount, 0);
  EXPECT_FALSE(t->datePaid);
  EXPECT_FALSE(t->payableId);
  EXPECT_FALSE(t->metadata);

  // An integer amount is accepted as a floating-point one, and an explicit null in an optional
  // member equals its absence. The repeated key inside metadata resolves to the last value, 2.
  auto t2 = leer_texto<pey::Transaccion>(
      R"({"id":"t2","status":"PAID","amount":150,"datePaid":1700000000,"payableId":null,"metadata":{"o":1,"o":2}})");
  ASSERT_TRUE(t2.ok()) << t2.error();
  EXPECT_EQ(t2->amount, 150.0);
  EXPECT_EQ(*t2->datePaid, 1700000000);
  EXPECT_FALSE(t2->payableId);
  EXPECT_EQ((*t2->metadata)["o"], 2);  // repeats inside free-form values are not ours to judge

  // In array form the trailing fields may be left off: this one stops at payableId, so metadata
  // stays empty.
  auto t3 = leer_texto<pey::Transaccion>(R"(["t3","PENDING",12.5,null,"p_1"])");
  ASSERT_TRUE(t3.ok()) << t3.error();
  EXPECT_EQ(t3->amount, 12.5);
  EXPECT_FALSE(t3->datePaid);
  EXPECT_EQ(t3->payableId, "p_1");

  // Items in object form and in array form can be mixed within one page.
  auto pagina = leer_texto<pey::Pagina>(
      R"({"items":[{"id":"a","status":"PAID","amount":1.5},["b","CREATED"]],"nextToken":null})");
  ASSERT_TRUE(pagina.ok()) << pagina.error();
  ASSERT_EQ(pagina->items.size(), 2u);
  EXPECT_EQ(pagina->items[1].id, "b");
  EXPECT_FALSE(pagina->nextToken);
  auto pagina_sig = leer_texto<pey::Pagina>(R"([[],"tok"])");
  ASSERT_TRUE(pagina_sig.ok());
  EXPECT_EQ(pagina_sig->nextToken, "tok");

  auto le = leer_texto<pey::LinkEstado>(R"({"id":"pl","status":"PAID"})");
  ASSERT_TRUE(le.ok());
  EXPECT_TRUE(le->transactions.empty());
  // Link transactions aren't checked here: elements of any type are kept as they came, and
  // avisos_link deals with them later.
  auto le2 = leer_texto<pey::LinkEstado>(R"({"id":"pl","status":"PAID","transactions":[1,"x",{"a":null}]})");
  ASSERT_TRUE(le2.ok());
  EXPECT_EQ(json(le2->transactions).dump(), R"([1,"x",{"a":null}])");

  // The error text may be null, absent or a string, in object or array form, without affecting the
  // status.
  for (auto texto : {R"({"id":"b","codiStatus":"ERROR","errorMessage":null})", R"({"id":"b","codiStatus":"ERROR"})",
                     R"(["b","ERROR","CLABE inválida"])"}) {
    auto cuenta = leer_texto<pey::CuentaBanco>(texto);
    ASSERT_TRUE(cuenta.ok()) << texto;
    EXPECT_EQ(cuenta->codiStatus, "ERROR");
  }
}

// Each text differs from an acceptable one in a single respect. Only a part of the error is
// compared, enough to show that the reader stopped for the intended reason.
TEST(PeyLectura, CasiBuenasSonIlegibles) {
  struct Caso {
    std::string texto;
    std::function<Resultado<int, std::string>(std::string_view)> leer;
    std::string descripcion;  // part of the reader's text
  };
  // Turns a record type into a reader with one common signature, so the table can hold all of
  // them. The argument serves only to deduce T, and the 0 on success carries no meaning.
  auto como = [](auto tipo) {
    using T = decltype(tipo);
    return [](std::string_view t) -> Resultado<int, std::string> {
      auto r = leer_texto<T>(t);
      if (r) return 0;
      return inesperado(r.error());
    };
  };
  auto qr = como(pey::QrCreado{});
  auto tx = como(pey::Transaccion{});
  auto pag = como(pey::Pagina{});
  auto le = como(pey::LinkEstado{});
  auto cb = como(pey::CuentaBanco{});
  auto pn = como(pey::PnCreada{});
  // These rows draw the line against the accepted forms: amount may be missing but not null, extra
  // members pass in an object but extra elements fail in an array, and a repeated known field is
  // an error even though a repeat inside metadata is not.
  std::vector<Caso> casos = {
      {"", qr, "struct QrCreado"},
      {"no es json", qr, "struct QrCreado"},
      {R"({"id":"a","qrString":"b"} x)", qr, "struct QrCreado"},
      {R"({"id":5,"qrString":"b"})", qr, "invalid type: integer `5`, expected a string"},
      {R"({"id":"a"})", qr, "missing field `qrString`"},
      {R"({"id":"a","id":"b","qrString":"c"})", qr, "duplicate field `id`"},
      {R"({"id":"a","qrString":null})", qr, "invalid type: null"},
      {R"(["a"])", qr, "struct QrCreado with 2 elements"},
      {R"(["a","b","c"])", qr, "struct QrCreado with 2 elements"},
      {R"("texto")", qr, "expected struct QrCreado"},
      {R"({"codiId":"c"})", pn, "missing field `transactionId`"},
      {R"({"id":"t","status":"PAID","amount":"150"})", tx, "expected f64"},
      {R"({"id":"t","status":"PAID","amount":null})", tx, "invalid type: null, expected f64"},
      {R"({"id":"t","status":"PAID","payableId":7})", tx, "expected a string"},
      {R"({"id":"t","status":"PAID","datePaid":1,"datePaid":2})", tx, "duplicate field `datePaid`"},
      {R"(["t","PAID",1,null,null,null,"de más"])", tx, "struct Transaccion with 6 elements"},
      {R"(["t"])", tx, "struct Transaccion with 6 elements"},
      {R"({"items":[{"id":"a","status":"PAID"},{"id":"b"}]})", pag, "missing field `status`"},
      {R"({"items":[{"id":"a","status":"PAID","status":"X"}]})", pag, "duplicate field `status`"},
      {R"({"items":null})", pag, "expected a sequence"},
      {R"({"nextToken":"x"})", pag, "missing field `items`"},
      {R"(["a"])", pag, "expected a sequence"},
      {R"([[],null,3])", pag, "struct Pagina with 2 elements"},
      {R"({"id":"l","status":"PAID","transactions":null})", le, "expected a sequence"},
      {R"([])", le, "struct LinkEstado with 3 elements"},
      {R"({"id":"b","codiStatus":"ACTIVE","errorMessage":false})", cb, "expected a string"},
      {R"(["b"])", cb, "struct CuentaBanco with 3 elements"},
  };
  for (const auto& c : casos) {
    auto r = c.leer(c.texto);
    // Must stop the test on a success, since error() is read right after it.
    ASSERT_FALSE(r.ok()) << c.texto;
    EXPECT_THAT(r.error(), HasSubstr(c.descripcion)) << c.texto;
  }
}

// A successful status with an unusable body counts as Red, not as an API error, and its detail
// starts with the operation's prefix. The user gets the same message as when no answer arrives,
// while the log text still tells which call failed.
TEST(PeyLectura, RespuestaIlegibleLlevaElPrefijoDeLaOperacion) {
  std::string respuesta;
  int status = 200;
  ServidorGuionado servidor([&](const ServidorGuionado::Recibida&) { return responde(status, respuesta); });
  auto cliente = pey::nuevo_cliente(servidor.url(), llave);
  auto cobro = cobro_ejemplo();
  struct Caso {
    std::string prefijo;
    std::function<std::optional<pey::ErrorPey>()> llamar;
  };
  // The operations return results of different types; this reduces each to its error, or to
  // nothing if it succeeded.
  auto error_de = [](auto r) -> std::optional<pey::ErrorPey> {
    if (r.ok()) return std::nullopt;
    return r.error();
  };
  std::vector<Caso> casos = {
      {"respuesta QR: ", [&] { return error_de(pey::crear_qr(*cliente, cobro)); }},
      {"respuesta PN: ", [&] { return error_de(pey::crear_pn(*cliente, cobro, "5512345678")); }},
      {"respuesta link: ", [&] { return error_de(pey::crear_link(*cliente, cobro, "e", "r", "x")); }},
      {"transacciones QR: ", [&] { return error_de(pey::transacciones_qr(*cliente, "q")); }},
      {"transacción: ", [&] { return error_de(pey::transaccion(*cliente, "t")); }},
      {"link: ", [&] { return error_de(pey::estado_link(*cliente, "l")); }},
      {"cuenta: ", [&] { return error_de(pey::registrar_cuenta(*cliente, "a", "n", "c", false, "")); }},
      {"cuenta: ", [&] { return error_de(pey::consultar_cuenta(*cliente, "b")); }},
  };
  // Three ways to be unreadable: an empty body, valid JSON without the required members, and text
  // that isn't JSON. All are sent with a 2xx status, so only the reader can object.
  for (auto [st, cuerpo] : {std::pair{201, std::string()}, std::pair{200, std::string(R"({"otro":1})")},
                            std::pair{200, std::string("<html>")}}) {
    status = st;
    respuesta = cuerpo;
    for (const auto& c : casos) {
      auto e = c.llamar();
      ASSERT_TRUE(e) << c.prefijo << cuerpo;
      EXPECT_EQ(e->variante, pey::ErrorPey::Variante::Red) << c.prefijo;
      EXPECT_THAT(e->detalle, StartsWith(c.prefijo)) << cuerpo;
      EXPECT_THAT(e->texto(), StartsWith("Sin conexión con pey: " + c.prefijo));
      EXPECT_EQ(pey::mensaje_error(*e), "No hubo respuesta de pey. Intenta de nuevo en unos segundos.");
    }
  }
  // The same client still works once the body is good, so the earlier failures left nothing behind
  // in it.
  status = 200;
  respuesta = R"({"id":"qr_9","qrString":"payload","nuevo":true})";
  auto qr = pey::crear_qr(*cliente, cobro);
  ASSERT_TRUE(qr.ok());
  EXPECT_EQ(qr->id, "qr_9");
}

TEST(PeyLectura, TransaccionEscritaComoRegistro) {
  // Members arrive in another order and with an extra one; the record is written with sorted keys,
  // without the extra, and with null for the absent payableId.
  auto t = leer_texto<pey::Transaccion>(
      R"({"status":"PAID","id":"t1","amount":12.5,"datePaid":1700000000,"metadata":{"org":"x","a":1},"otro":"fuera"})");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(pey::a_json(*t).dump(),
            R"({"amount":12.5,"datePaid":1700000000,"id":"t1","metadata":{"a":1,"org":"x"},"payableId":null,"status":"PAID"})");
  // JSON has no NaN, so such an amount is written as null, as are the empty optional members.
  pey::Transaccion vacia{"t", "X", std::nan(""), std::nullopt, "p", std::nullopt};
  EXPECT_EQ(pey::a_json(vacia).dump(),
            R"({"amount":null,"datePaid":null,"id":"t","metadata":null,"payableId":"p","status":"X"})");
}

// ---- Sending and its failures ----

TEST(PeyEnviar, SinLlaveNoSaleNada) {
  ServidorGuionado servidor([](const ServidorGuionado::Recibida&) { return responde(200, "{}"); });
  // An empty key fails before any network use, which the count of zero connections below confirms.
  auto cliente = pey::nuevo_cliente(servidor.url(), "");
  auto r = pey::crear_qr(*cliente, cobro_ejemplo());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), pey::ErrorPey::sin_llave());
  EXPECT_EQ(r.error().texto(), "Falta PEY_API_KEY en el servidor");
  EXPECT_EQ(pey::mensaje_error(r.error()), "El servidor no tiene configurada la llave de pey.");
  EXPECT_EQ(servidor.conexiones(), 0);

  // A key of spaces counts as present.
  auto espacios = pey::nuevo_cliente(servidor.url(), "   ");
  // Only the sending is of interest here, so enviar is called directly: a bare "{}" succeeds,
  // whereas a typed operation would reject it for lack of fields.
  EXPECT_TRUE(pey::enviar(*espacios, {pey::Peticion::Metodo::Get, servidor.url() + "/x", std::nullopt}).ok());
}

TEST(PeyEnviar, LlaveQueRomperiaElEncabezadoNoSeEnvia) {
  ServidorGuionado servidor([](const ServidorGuionado::Recibida&) { return responde(200, "{}"); });
  // The CR LF would end the Authorization header and begin another. The call is refused as Red
  // before connecting, so no part of the key leaves the process.
  auto cliente = pey::nuevo_cliente(servidor.url(), "sk\r\nX-Inyectado: 1");
  auto r = pey::enviar(*cliente, {pey::Peticion::Metodo::Get, servidor.url() + "/x", std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variante, pey::ErrorPey::Variante::Red);
  EXPECT_EQ(servidor.conexiones(), 0);
}

TEST(PeyEnviar, EstadosFueraDe2xxSonApi) {
  struct Caso {
    int status;
    std::string cuerpo;
    std::string tipo, mensaje;
  };
  // Type and message are read independently, each with its own fallback: a numeric type gives
  // "ERROR" but keeps the message "m", while an empty type is a string and stays empty. The error
  // object must sit at the top level; wrapped in an array it isn't found.
  std::vector<Caso> casos = {
      {400, R"({"error":{"type":"INVALID_AMOUNT","message":"monto inválido"}})", "INVALID_AMOUNT", "monto inválido"},
      {502, "<html>Bad gateway</html>", "ERROR", "respuesta inesperada"},
      {502, "", "ERROR", "respuesta inesperada"},
      {400, R"({"error":"malo"})", "ERROR", "respuesta inesperada"},
      {400, R"({"error":{"type":7,"message":"m"}})", "ERROR", "m"},
      {401, R"({"error":{"type":"","message":5}})", "", "respuesta inesperada"},
      {404, R"([{"error":{"type":"T","message":"M"}}])", "ERROR", "respuesta inesperada"},
      {301, "{}", "ERROR", "respuesta inesperada"},
  };
  // Declared outside the loop because the responder reads it to choose the reply for the case
  // being tested.
  std::size_t i = 0;
  ServidorGuionado servidor([&](const ServidorGuionado::Recibida&) {
    return responde(casos[i].status, casos[i].cuerpo);
  });
  auto cliente = pey::nuevo_cliente(servidor.url(), llave);
  for (i = 0; i < casos.size(); ++i) {
    const auto& c = casos[i];
    auto r = pey::transaccion(*cliente, "t");
    ASSERT_FALSE(r.ok()) << c.cuerpo;
    EXPECT_EQ(r.error(), pey::ErrorPey::api(static_cast<std::uint16_t>(c.status), c.tipo, c.mensaje)) << c.cuerpo;
  }
}

TEST(PeyEnviar, TextosDeError) {
  // texto() gives the technical wording with the status, mensaje_error() the one for users. Among
  // the statuses tried, only 429 gets its own user message; its technical text follows the common
  // pattern.
  auto api = pey::ErrorPey::api(400, "INVALID", "monto inválido");
  EXPECT_EQ(api.texto(), "pey 400 INVALID: monto inválido");
  EXPECT_EQ(pey::mensaje_error(api), "pey rechazó el cobro (INVALID): monto inválido");
  for (std::uint16_t s : {401, 403, 404, 500})
    EXPECT_EQ(pey::mensaje_error(pey::ErrorPey::api(s, "T", "M")), "pey rechazó el cobro (T): M") << s;
  EXPECT_EQ(pey::mensaje_error(pey::ErrorPey::api(429, "T", "M")),
            "pey alcanzó el límite de llamadas del periodo. Espera un momento.");
  EXPECT_EQ(pey::ErrorPey::api(429, "T", "M").texto(), "pey 429 T: M");
  auto red = pey::ErrorPey::red("se cayó");
  EXPECT_EQ(red.texto(), "Sin conexión con pey: se cayó");
  EXPECT_EQ(pey::mensaje_error(red), "No hubo respuesta de pey. Intenta de nuevo en unos segundos.");
}

TEST(PeyEnviar, RespuestaVaciaONoJsonEsNulo) {
  std::string cuerpo;
  ServidorGuionado servidor([&](const ServidorGuionado::Recibida&) { return responde(201, cuerpo); });
  auto cliente = pey::nuevo_cliente(servidor.url(), llave);
  // None of these is complete JSON, and a 2xx status still makes enviar succeed with null. Whether
  // null is acceptable is left to the operation that reads the reply.
  for (std::string c : {"", "  ", "<p>hola</p>", "{\"a\":"}) {
    cuerpo = c;
    auto r = pey::enviar(*cliente, {pey::Peticion::Metodo::Post, servidor.url() + "/x", "{}"});
    ASSERT_TRUE(r.ok()) << c;
    EXPECT_TRUE(r->valor.is_null()) << c;
  }
  // The last "a" wins, so the value is {"a":0}. Repeats are noted as paths: "/a" for the outer one
  // and "/a/1/b" for the one in element 1 of the first "a", even though that value was itself
  // discarded.
  cuerpo = R"({"a":[1,{"b":2,"b":3}],"a":0})";
  auto r = pey::enviar(*cliente, {pey::Peticion::Metodo::Get, servidor.url() + "/x", std::nullopt});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->valor, json({{"a", 0}}));
  EXPECT_EQ(r->duplicados, (std::set<std::string>{"/a", "/a/1/b"}));
}

TEST(PeyEnviar, SinRespuestaEsRedYCuerpoCortadoEsNulo) {
  // Atomic because the test changes it while the server's threads may be reading it.
  std::atomic<ServidorGuionado::Guion::Modo> modo = ServidorGuionado::Guion::Modo::Colgar;
  ServidorGuionado servidor([&](const ServidorGuionado::Recibida&) {
    return ServidorGuionado::Guion{200, R"({"id":"qr","qrStr)", modo.load()};
  });
  // A short timeout of 300 ms, since both the hang and the cut-off body last until the client
  // gives up.
  auto cliente = pey::nuevo_cliente(servidor.url(), llave, 300ms);

  auto inicio = std::chrono::steady_clock::now();
  auto colgado = pey::enviar(*cliente, {pey::Peticion::Metodo::Get, servidor.url() + "/t/abc", std::nullopt});
  auto tardo = std::chrono::steady_clock::now() - inicio;
  ASSERT_FALSE(colgado.ok());
  EXPECT_EQ(colgado.error().variante, pey::ErrorPey::Variante::Red);
  // The lower bound shows that the call really waited, with 10 ms of slack for timers; the wide
  // upper one tolerates a loaded machine.
  EXPECT_GE(tardo, 290ms);
  EXPECT_LT(tardo, 5s);
  // The path can contain identifiers, so it must not show up in the error text.
  EXPECT_THAT(colgado.error().detalle, ::testing::Not(HasSubstr("/t/abc")));

  modo = ServidorGuionado::Guion::Modo::Cortar;
  auto cortado = pey::enviar(*cliente, {pey::Peticion::Metodo::Get, servidor.url() + "/t/abc", std::nullopt});
  // Status and headers did arrive, so this is not a connection failure: the incomplete body counts
  // as null, and crear_qr then reports it as an unreadable QR reply.
  ASSERT_TRUE(cortado.ok());
  EXPECT_TRUE(cortado->valor.is_null());
  auto qr = pey::crear_qr(*cliente, cobro_ejemplo());
  ASSERT_FALSE(qr.ok());
  EXPECT_THAT(qr.error().detalle, StartsWith("respuesta QR: "));
}

TEST(PeyEnviar, ConexionRechazadaEsRedSinLaUrl) {
  int puerto;
  {
    // Borrows a free port and releases it at the end of the block, so a connection to it
    // afterwards is refused.
    ServidorGuionado efimero([](const ServidorGuionado::Recibida&) { return responde(200, "{}"); });
    puerto = std::stoi(efimero.url().substr(efimero.url().rfind(':') + 1));
  }
  std::string base = "http://127.0.0.1:" + std::to_string(puerto);
  auto cliente = pey::nuevo_cliente(base, llave);
  auto r = pey::transaccion(*cliente, "secreto-de-ruta");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variante, pey::ErrorPey::Variante::Red);
  EXPECT_FALSE(r.error().detalle.empty());
  EXPECT_THAT(r.error().detalle, ::testing::Not(HasSubstr("secreto-de-ruta")));

  // A malformed base isn't rejected when the client is created; it shows up as a Red error on the
  // first call.
  auto mala = pey::nuevo_cliente("no es una url", llave);
  EXPECT_EQ(pey::transaccion(*mala, "x").error().variante, pey::ErrorPey::Variante::Red);
}

TEST(PeyEnviar, LaLlaveNuncaLlegaAlRegistro) {
  std::ostringstream capturado;
  auto sumidero = std::make_shared<spdlog::sinks::ostream_sink_mt>(capturado);
  // Registering a second logger under the same name throws in spdlog, so one left by an earlier
  // test is dropped first.
  spdlog::drop("brenvoli::pey");
  auto registro = std::make_shared<spdlog::logger>("brenvoli::pey", sumidero);
  // Trace level captures even the most detailed messages, where a key would be most likely to slip
  // in.
  registro->set_level(spdlog::level::trace);
  spdlog::register_logger(registro);

  int status = 200;
  ServidorGuionado servidor([&](const ServidorGuionado::Recibida&) {
    // This body has no QR fields, so the 200 reply fails as unreadable too and each of the three
    // statuses contributes an error text.
    return responde(status, R"({"error":{"type":"T","message":"M"}})");
  });
  auto cliente = pey::nuevo_cliente(servidor.url(), llave, 300ms);
  std::vector<std::string> textos;
  for (int s : {200, 400, 500}) {
    status = s;
    auto r = pey::crear_qr(*cliente, cobro_ejemplo());
    if (!r) textos.push_back(r.error().texto());
  }
  auto caido = pey::nuevo_cliente("http://127.0.0.1:1", llave);
  auto r = pey::transaccion(*caido, "x");
  textos.push_back(r.error().texto());
  // Takes the logger out of the registry before capturado goes away, as its sink writes to that
  // local stream.
  spdlog::drop("brenvoli::pey");

  // Without this check the test would pass when nothing at all was logged.
  EXPECT_FALSE(capturado.str().empty());
  EXPECT_THAT(capturado.str(), ::testing::Not(HasSubstr(llave)));
  for (const auto& t : textos) EXPECT_THAT(t, ::testing::Not(HasSubstr(llave)));
}

// ---- Readers of Pey payloads ----

TEST(PeyJson, Texto) {
  json v = {{"s", "hola"}, {"i", 12345}, {"n", -7}, {"f", 1.5}, {"w", 5.0}, {"b", true}, {"a", json::array()},
            {"o", json::object()}, {"z", nullptr}};
  struct Caso {
    std::string nombre, texto;
  };
  // Strings come back as they are and numbers as their JSON text, so 5.0 keeps its decimal.
  // Booleans, containers, null and a missing name give an empty string, as does a value that isn't
  // an object.
  for (const auto& c : std::vector<Caso>{{"s", "hola"}, {"i", "12345"}, {"n", "-7"}, {"f", "1.5"}, {"w", "5.0"},
                                         {"b", ""}, {"a", ""}, {"o", ""}, {"z", ""}, {"falta", ""}})
    EXPECT_EQ(pey::json_texto(v, c.nombre), c.texto) << c.nombre;
  EXPECT_EQ(pey::json_texto(json::array({"s"}), "s"), "");
  EXPECT_EQ(pey::json_texto(json("s"), "s"), "");
}

TEST(PeyJson, Centavos) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Caso {
    json amount;
    std::int64_t centavos;
  };
  // Halves round away from zero: 0.125 is 12.5 centavos and gives 13, -0.005 gives -1. 1.005 gives
  // 100 because its binary value lies just under the half. A string must be a decimal number from
  // end to end, with no spaces or hexadecimal. Values out of range stop at the limits of int64,
  // and NaN gives 0.
  for (const auto& c : std::vector<Caso>{{12.345, 1235},
                                         {1.005, 100},
                                         {0.125, 13},
                                         {-0.005, -1},
                                         {150, 15000},
                                         {"150.5", 15050},
                                         {" 150.5", 0},
                                         {"150.5 ", 0},
                                         {"+2.5e1", 2500},
                                         {".5", 50},
                                         {"5.", 500},
                                         {"1e", 0},
                                         {"0x10", 0},
                                         {"", 0},
                                         {"abc", 0},
                                         {"NaN", 0},
                                         {"inf", max},
                                         {"-Infinity", min},
                                         {1e300, max},
                                         {-1e300, min},
                                         {"1e400", max},
                                         {nullptr, 0},
                                         {true, 0},
                                         {json::array({1}), 0}}) {
    EXPECT_EQ(pey::json_centavos(json{{"amount", c.amount}}), c.centavos) << c.amount.dump();
  }
  EXPECT_EQ(pey::json_centavos(json{{"otro", 5}}), 0);
  EXPECT_EQ(pey::json_centavos(json::array({5})), 0);
  EXPECT_EQ(pey::centavos_de_pesos(std::nan("")), 0);
}

TEST(PeyJson, AvisosDeLink) {
  // Elements a link might report, from well-formed to not even an object. Each yields one notice
  // in the same position with its original kept in raw, so odd ones aren't lost.
  std::vector<json> elementos = {
      json{{"transactionId", "tx1"}, {"amount", 99.99}, {"datePaid", 1700000000}},
      json{{"transactionId", 77}, {"amount", "10"}, {"datePaid", -5}},
      json{{"datePaid", 1.5}},
      json{{"datePaid", "1700000000"}},
      json{{"datePaid", std::numeric_limits<std::uint64_t>::max()}},
      json("no es objeto"),
  };
  auto avisos = pey::avisos_link(elementos, "pl_1");
  ASSERT_EQ(avisos.size(), elementos.size());
  for (std::size_t i = 0; i < avisos.size(); ++i) {
    EXPECT_EQ(avisos[i].pey_id, "pl_1");
    EXPECT_EQ(avisos[i].canal, "link");
    EXPECT_EQ(avisos[i].raw, elementos[i]);
  }
  EXPECT_EQ(avisos[0].transaction_id, "tx1");
  EXPECT_EQ(avisos[0].monto_c, 9999);
  EXPECT_EQ(avisos[0].fecha_pago, 1700000000);
  EXPECT_EQ(avisos[1].transaction_id, "77");
  EXPECT_EQ(avisos[1].monto_c, 1000);
  EXPECT_EQ(avisos[1].fecha_pago, -5);
  // A payment date is taken only from an integer that fits in int64: a fraction, a string, the
  // largest uint64 and a non-object leave it empty, though the negative -5 above is accepted.
  for (std::size_t i : {2u, 3u, 4u, 5u}) EXPECT_FALSE(avisos[i].fecha_pago) << i;
  EXPECT_EQ(avisos[5].transaction_id, "");
  EXPECT_EQ(avisos[5].monto_c, 0);
}

// ---- The local fake Pey ----

const std::string secreto_webhook = "whgxl_GkQU2h4JPWokZwrDPK2CPUAMx9UaZoTo";

std::string base64(const unsigned char* datos, std::size_t largo) {
  // Base64 writes 4 characters for every 3 bytes begun, so 32 bytes take 4 × 11 = 44.
  // EVP_EncodeBlock also writes a final zero, which lands on the string's own terminator.
  std::string salida(4 * ((largo + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(salida.data()), datos, static_cast<int>(largo));
  return salida;
}

// GoogleTest builds a new fixture object for each test, so no test sees charges, records or
// failure modes from another.
class PeyFalsoTest : public ::testing::Test {
 protected:
  // Must be declared before cliente, whose initialiser asks it for the URL.
  fixturas::PeyFalso falso{llave, secreto_webhook};
  std::shared_ptr<pey::ClientePey> cliente = pey::nuevo_cliente(falso.url(), llave);

  json control(const std::string& ruta, const json& cuerpo = json()) { return falso.control(ruta, cuerpo); }
};

TEST_F(PeyFalsoTest, CobroQrPagadoApareceEnLaConsultaYElCuerpoQuedaRegistrado) {
  auto qr = pey::crear_qr(*cliente, cobro_ejemplo());
  ASSERT_TRUE(qr.ok()) << qr.error().texto();
  EXPECT_THAT(qr->qrString, HasSubstr(qr->id));

  auto solicitudes = control("/_control/solicitudes");
  // Only the client's own call is listed; requests to the control endpoints don't count.
  ASSERT_EQ(solicitudes.size(), 1u);
  EXPECT_EQ(solicitudes[0]["ruta"], "/codi/qr");
  EXPECT_EQ(solicitudes[0]["autorizacion"], "Bearer " + llave);
  EXPECT_EQ(solicitudes[0]["tipo_contenido"], "application/json");
  json esperado = pey::cuerpo_cobro(cobro_ejemplo());
  // cuerpo_cobro leaves the expiration out and crear_qr adds it, so the expected body needs it
  // added by hand.
  esperado["expiration"] = 0;
  EXPECT_EQ(solicitudes[0]["cuerpo"], esperado.dump());

  auto antes = pey::transacciones_qr(*cliente, qr->id);
  ASSERT_TRUE(antes.ok());
  EXPECT_TRUE(antes->items.empty());

  // No amount is given, so the fake pays the charge's own 123.45, which the check below finds as
  // 12345 centavos.
  auto pago = control("/_control/pagar", {{"id", qr->id}});
  auto despues = pey::transacciones_qr(*cliente, qr->id);
  ASSERT_TRUE(despues.ok()) << despues.error().texto();
  ASSERT_EQ(despues->items.size(), 1u);
  const auto& t = despues->items[0];
  EXPECT_EQ(t.id, pago["transactionId"]);
  EXPECT_EQ(t.status, "PAID");
  // Compared in whole centavos to avoid an exact comparison of floating-point pesos.
  EXPECT_EQ(pey::centavos_de_pesos(t.amount), 12345);
  EXPECT_TRUE(t.datePaid && t.datePaid->is_number_integer());
  EXPECT_EQ((*t.metadata)["brenvoli_cobro"], "01HZX");
}

TEST_F(PeyFalsoTest, NotificacionYEnlacePagados) {
  auto pn = pey::crear_pn(*cliente, cobro_ejemplo(), "5512345678");
  ASSERT_TRUE(pn.ok()) << pn.error().texto();
  EXPECT_EQ(pn->codiId.size(), 20u);
  // Unlike a QR, which has no transaction until it is paid, a notification has one from the start.
  EXPECT_EQ(pey::transaccion(*cliente, pn->transactionId)->status, "PENDING");
  control("/_control/pagar", {{"id", pn->transactionId}});
  auto pagada = pey::transaccion(*cliente, pn->transactionId);
  ASSERT_TRUE(pagada.ok());
  EXPECT_EQ(pagada->status, "PAID");

  auto link = pey::crear_link(*cliente, cobro_ejemplo(), "https://b/pagado/1", "https://b/o/x", "1");
  ASSERT_TRUE(link.ok()) << link.error().texto();
  EXPECT_TRUE(pey::estado_link(*cliente, link->id)->transactions.empty());
  // Here the amount is given, in pesos, and overrides the link's 123.45: 50 pesos become 5000
  // centavos in the notice.
  control("/_control/pagar", {{"id", link->id}, {"monto", 50}});
  auto estado = pey::estado_link(*cliente, link->id);
  ASSERT_TRUE(estado.ok());
  auto avisos = pey::avisos_link(estado->transactions, link->id);
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_FALSE(avisos[0].transaction_id.empty());
  EXPECT_EQ(avisos[0].monto_c, 5000);
  EXPECT_TRUE(avisos[0].fecha_pago);

  auto cuenta = pey::registrar_cuenta(*cliente, "Mi negocio", "Ana", "012180001234567891", false, "");
  ASSERT_TRUE(cuenta.ok()) << cuenta.error().texto();
  EXPECT_EQ(cuenta->codiStatus, "PENDING");
  control("/_control/cuenta", {{"id", cuenta->id}, {"codiStatus", "ACTIVE"}});
  EXPECT_EQ(pey::consultar_cuenta(*cliente, cuenta->id)->codiStatus, "ACTIVE");
  EXPECT_EQ(pey::consultar_cuenta(*cliente, "ba_no_existe").error().status, 404);
}

TEST_F(PeyFalsoTest, FallasAPedido) {
  // With no count given the failure applies to one call, and the type and message come from the
  // fake's defaults.
  control("/_control/fallar", {{"modo", "estado"}, {"status", 500}});
  auto r = pey::crear_qr(*cliente, cobro_ejemplo());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), pey::ErrorPey::api(500, "INTERNAL", "falla simulada"));
  EXPECT_TRUE(pey::crear_qr(*cliente, cobro_ejemplo()).ok());  // only the next call failed

  // A count of 0 keeps the failure on until it is cleared, and the path prefix limits it to
  // notifications, so the QR call in between succeeds.
  control("/_control/fallar", {{"modo", "ilegible"}, {"ruta", "/codi/pn"}, {"veces", 0}});
  EXPECT_TRUE(pey::crear_qr(*cliente, cobro_ejemplo()).ok());
  for (int i = 0; i < 2; ++i) {
    auto pn = pey::crear_pn(*cliente, cobro_ejemplo(), "5512345678");
    ASSERT_FALSE(pn.ok());
    EXPECT_THAT(pn.error().detalle, StartsWith("respuesta PN: "));
  }
  control("/_control/fallar", {{"modo", "ninguno"}});
  EXPECT_TRUE(pey::crear_pn(*cliente, cobro_ejemplo(), "5512345678").ok());

  auto otra_llave = pey::nuevo_cliente(falso.url(), "sk_otra");
  EXPECT_EQ(pey::transaccion(*otra_llave, "tx_1").error(), pey::ErrorPey::api(401, "UNAUTHORIZED", "llave inválida"));
}

TEST_F(PeyFalsoTest, PagoConWebhookFirmado) {
  // The scripted server now plays the receiving side of the webhook.
  ServidorGuionado receptor([](const ServidorGuionado::Recibida&) { return responde(200, ""); });
  auto qr = pey::crear_qr(*cliente, cobro_ejemplo());
  ASSERT_TRUE(qr.ok());
  auto pago = control("/_control/pagar", {{"id", qr->id}, {"webhook", receptor.url() + "/webhooks/pey"}});
  // The control call returns the receiver's status, so the delivery is over by now and the record
  // can be read without waiting.
  EXPECT_EQ(pago["webhook_status"], 200);

  auto recibidas = receptor.recibidas();
  ASSERT_EQ(recibidas.size(), 1u);
  auto r = recibidas[0];
  EXPECT_EQ(r.ruta, "/webhooks/pey");
  json evento = json::parse(r.cuerpo);
  EXPECT_EQ(evento["type"], "codi.qr.payment_received");
  EXPECT_EQ(evento["codiQrId"], qr->id);
  EXPECT_EQ(evento["transactionId"], pago["transactionId"]);
  EXPECT_EQ(pey::json_centavos(evento), 12345);
  EXPECT_EQ(evento["metadata"]["brenvoli_cobro"], "01HZX");

  // The signature, recomputed here from the Standard Webhooks rules.
  std::string llave_firma(64, '\0');
  // Drops the six characters of "whsec_"; the rest is the Base64 text of the key.
  std::string b64 = secreto_webhook.substr(6);
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(llave_firma.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  // EVP_DecodeBlock returns 3 bytes for every 4 characters and counts padding as zero bytes. A
  // 44-character text ending in one "=" returns 33 for a 32-byte key, so the extra bytes are cut
  // off; left in, they would change the key.
  llave_firma.resize(static_cast<std::size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
  // Signs the body exactly as received: parsing it and writing it again could alter bytes and so
  // the signature.
  std::string contenido = r.encabezados["webhook-id"] + "." + r.encabezados["webhook-timestamp"] + "." + r.cuerpo;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  HMAC(EVP_sha256(), llave_firma.data(), static_cast<int>(llave_firma.size()),
       reinterpret_cast<const unsigned char*>(contenido.data()), contenido.size(), mac, &largo);
  EXPECT_EQ(r.encabezados["webhook-signature"], "v1," + base64(mac, largo));
  // Three characters of "v1," plus the 44 of a 32-byte digest in Base64.
  EXPECT_EQ(r.encabezados["webhook-signature"].size(), 47u);
  EXPECT_NEAR(std::stoll(r.encabezados["webhook-timestamp"]),
              std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count(),
              60);

  // The same delivery again, byte for byte, for idempotency tests.
  auto repetido = control("/_control/webhook", {{"url", receptor.url() + "/webhooks/pey"},
                                                {"cuerpo", r.cuerpo},
                                                {"webhook_id", r.encabezados["webhook-id"]},
                                                {"timestamp", std::stoll(r.encabezados["webhook-timestamp"])}});
  // No secret is passed, so the fake signs with its default one. With the same id, timestamp and
  // body the signature comes out identical, which the last check confirms.
  EXPECT_EQ(repetido["status"], 200);
  auto segunda = receptor.recibidas().back();
  EXPECT_EQ(segunda.cuerpo, r.cuerpo);
  EXPECT_EQ(segunda.encabezados["webhook-signature"], r.encabezados["webhook-signature"]);
}

}  // namespace
