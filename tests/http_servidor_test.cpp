/*
 * Drives the HTTP server over real loopback sockets and checks the exact bytes, status codes and
 * connection closes a client sees. Most tests share a fixture that registers small routes, listens
 * on a port picked by the kernel and talks to it through a raw client. That client keeps unread
 * bytes in one buffer, so pipelined responses are taken from it in order, one at a time. Event
 * streams are fed from a source the test pushes into, and that source also counts how often the
 * server closes it. The remaining tests build their own server to check pool growth, periodic
 * tasks, background calls and listening failures.
 */
#include "plataforma/http/http.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using http::Metodo;
using http::Respuesta;
using http::Solicitud;

// A raw TCP client: tests need to send exact bytes (malformed requests,
// huge bodies, pipelining) and to watch the connection close.
class Conexion {
 public:
  // Connects to loopback at once. A failed connect leaves fd_ at -1, which is what conectada()
  // reports; the constructor itself does not throw for it.
  explicit Conexion(std::uint16_t puerto) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = htons(puerto);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Conexion() { cerrar(); }
  bool conectada() const { return fd_ >= 0; }
  // Setting fd_ to -1 makes a second call do nothing, so a test may close early and the destructor
  // will not close a descriptor number that has since been reused. It leaves cerrada_ alone,
  // because that flag records the peer's close and not ours.
  void cerrar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // send may accept only part of the data, so the view is advanced by what was taken until it is
  // empty. False means the peer stopped accepting, which some tests expect in the middle of a
  // large upload.
  bool enviar(std::string_view datos) {
    while (!datos.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // would end the whole test process.
      auto n = ::send(fd_, datos.data(), datos.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `listo(buffer)` holds, the peer closes, or time runs out.
  // Returns false on time-out.
  template <class F>
  bool leer_hasta(F listo, std::chrono::milliseconds espera = 5s) {
    // The limit is fixed once for the whole call, so a peer that trickles bytes cannot extend the
    // wait with each read.
    auto limite = std::chrono::steady_clock::now() + espera;
    // The condition is tried before the socket is touched: bytes left over from an earlier read
    // can satisfy it without waiting.
    while (!listo(recibido_)) {
      // A close also returns true, even though `listo` does not hold. Callers that need the data
      // must look at the buffer again, as respuesta() does.
      if (cerrada_) return true;
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
      if (resta.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A time-out or an interrupted poll goes back to the top, where the remaining time is worked
      // out again and decides whether to give up.
      if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
      char buf[65536];
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      // An orderly close (0) and an error such as a reset (-1) are treated alike: nothing more
      // will be read from this peer.
      if (n <= 0) {
        cerrada_ = true;
        return true;
      }
      recibido_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Uses a condition that never holds, so the read ends only by close or time-out. Bytes that
  // arrive meanwhile are still added to recibido_.
  bool esperar_cierre(std::chrono::milliseconds espera = 5s) {
    leer_hasta([](const std::string&) { return false; }, espera);
    return cerrada_;
  }

  struct Leida {
    unsigned estado = 0;
    std::string cabecera;  // status line and headers, as received
    std::string cuerpo;
  };
  // One response with a Content-Length body (or none for HEAD), removed from the buffer.
  std::optional<Leida> respuesta(bool es_head = false, std::chrono::milliseconds espera = 5s) {
    std::size_t fin_cabecera = std::string::npos;
    // The position is stored from inside the condition, so after the wait npos tells that no
    // complete header arrived, whether by time-out or by close.
    leer_hasta([&](const std::string& b) { return (fin_cabecera = b.find("\r\n\r\n")) != std::string::npos; }, espera);
    if (fin_cabecera == std::string::npos) return std::nullopt;
    Leida r;
    // Keeps the CR LF of the last header line, so each line ends the same way and the searches for
    // "\r\nname: " and for the end of a value work on the last header too.
    r.cabecera = recibido_.substr(0, fin_cabecera + 2);
    // In "HTTP/1.1 200 OK" the version fills positions 0 to 7 and a space position 8, so the three
    // digits start at 9.
    r.estado = static_cast<unsigned>(std::stoul(r.cabecera.substr(9, 3)));
    std::size_t largo = 0;
    auto pos = minusculas(r.cabecera).find("\r\ncontent-length: ");
    // 18 is the length of the searched text: 2 for CR LF, 14 for the name and 2 for the colon and
    // space. Lowercasing keeps the length, so the position found in the copy is valid in the
    // original. For HEAD the announced length is ignored, since no body follows it.
    if (pos != std::string::npos && !es_head) largo = std::stoul(r.cabecera.substr(pos + 18));
    std::size_t total = fin_cabecera + 4 + largo;
    leer_hasta([&](const std::string& b) { return b.size() >= total; }, espera);
    // When the body is incomplete the buffer is left untouched, so a later call can still find the
    // same header and go on.
    if (recibido_.size() < total) return std::nullopt;
    r.cuerpo = recibido_.substr(fin_cabecera + 4, largo);
    // Only this response is removed; the start of the next pipelined one becomes the start of the
    // buffer.
    recibido_.erase(0, total);
    return r;
  }
  const std::string& recibido() const { return recibido_; }
  bool cerrada() const { return cerrada_; }

  static std::string minusculas(std::string s) {
    // The cast matters for bytes above 127: where char is signed they would be negative, and
    // tolower is undefined for such values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

 private:
  int fd_ = -1;
  // Bytes received and not yet consumed by respuesta(). leer_hasta only appends here, so its
  // conditions see everything since the last response was taken.
  std::string recibido_;
  // Set once recv reports the end or an error, and not cleared afterwards. It says nothing until a
  // read has noticed the close.
  bool cerrada_ = false;
};

// `nombre` must be in lower case, because it is searched in a lowercased copy; the value is cut
// from the original and keeps its case. The first match wins. A missing header and an empty one
// both give an empty string.
std::string encabezado_de(const std::string& cabecera, const std::string& nombre) {
  auto min = Conexion::minusculas(cabecera);
  auto pos = min.find("\r\n" + nombre + ": ");
  if (pos == std::string::npos) return {};
  // Skips the CR LF, the name, and the colon with its space: 2 + name + 2.
  auto inicio = pos + 4 + nombre.size();
  return cabecera.substr(inicio, cabecera.find("\r\n", inicio) - inicio);
}

// A source of events the test pushes into.
class FuentePrueba : public http::FuenteEventos {
 public:
  // Hands over the whole batch and leaves the list empty under one lock, so a frame is given out
  // once even if a push happens at the same time.
  std::vector<std::string> tomar() override {
    std::lock_guard l(mu_);
    return std::exchange(pendientes_, {});
  }
  // Keeps a single callback. When several streams register on the same source, the latest replaces
  // the one before.
  void al_haber_mas(std::function<void()> despertar) override {
    std::lock_guard l(mu_);
    despertar_ = std::move(despertar);
  }
  void cerrar() override {
    std::lock_guard l(mu_);
    // Counts instead of setting a flag, so a test can tell one close from a repeated one.
    ++cerrada_;
    cv_.notify_all();
  }
  // Queues the frame first and wakes afterwards, so whoever is woken finds it already there.
  void empujar(std::string trama) {
    std::function<void()> d;
    {
      std::lock_guard l(mu_);
      pendientes_.push_back(std::move(trama));
      d = despertar_;
    }
    // Called with mu_ released: a callback that went straight into tomar() would otherwise block
    // on the same non-recursive mutex. With no callback registered yet, the frame simply stays
    // pending.
    if (d) d();
  }
  bool esperar_cierre(std::chrono::milliseconds espera) {
    std::unique_lock l(mu_);
    // The predicate looks at the counter, so a close that came before this call is noticed as
    // well.
    return cv_.wait_for(l, espera, [&] { return cerrada_ > 0; });
  }
  int veces_cerrada() {
    std::lock_guard l(mu_);
    return cerrada_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> pendientes_;
  std::function<void()> despertar_;
  int cerrada_ = 0;
};

// Starts a fresh server with the test routes for each test. The handlers capture the fixture, so
// the server has to be gone before the file and the source they use.
class ServidorPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = std::make_shared<http::Enrutador>();
    e->agregar(Metodo::Get, "/salud", [](const Solicitud&) { return Respuesta::texto(200, "ok"); });
    e->agregar(Metodo::Get, "/par", [](const Solicitud& s) { return Respuesta::texto(200, s.direccion_par); });
    // Reads the body, as the typed readers do.
    e->agregar(Metodo::Post, "/eco", [](const Solicitud& s) {
      // Checked before cuerpo() is used. Below, the answer carries the size and at most the first
      // eight bytes, so the 25 MiB body comes back as "26214400:xxxxxxxx" and not as 25 MiB of
      // echo.
      if (s.cuerpo_excedido()) return http::respuesta_cuerpo_excedido();
      return Respuesta::texto(200, std::to_string(s.cuerpo().size()) + ":" + s.cuerpo().substr(0, 8));
    });
    // Never looks at the body.
    e->agregar(Metodo::Post, "/ignora", [](const Solicitud&) { return Respuesta::texto(200, "visto"); });
    e->agregar(Metodo::Get, "/lento", [](const Solicitud&) {
      // Long enough for a quick request to be timed against it: the pool test demands an answer in
      // under 600 ms.
      std::this_thread::sleep_for(800ms);
      return Respuesta::texto(200, "tarde");
    });
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and would not fit a handler.
    e->agregar(Metodo::Get, "/explota", [](const Solicitud&) -> Respuesta { throw std::runtime_error("boom"); });
    e->agregar(Metodo::Get, "/inyecta", [](const Solicitud&) {
      auto r = Respuesta::texto(200, "x");
      // Written as it stands, the CR LF in this value would begin a new header line. The valid
      // header after it shows that dropping one does not lose the next, and the false
      // Content-Length contradicts the one-byte body.
      r.encabezados.emplace_back("x-malo", "a\r\nSet-Cookie: robo=1");
      r.encabezados.emplace_back("x-bueno", "b");
      r.encabezados.emplace_back("Content-Length", "999");
      return r;
    });
    e->agregar(Metodo::Get, "/contenido", [](const Solicitud& s) {
      return Respuesta::contenido(s, "0123456789", "text/plain");
    });
    e->agregar(Metodo::Get, "/archivo", [this](const Solicitud& s) {
      auto r = Respuesta::archivo(s, archivo_, "application/octet-stream");
      // A failure to open the file becomes a 500 with its text, so the range test would show the
      // reason instead of stopping the server.
      return r ? std::move(r).valor() : Respuesta::texto(500, r.error());
    });
    e->agregar(Metodo::Get, "/eventos", [this](const Solicitud&) { return Respuesta::eventos(fuente_, 1s); });

    // The process id keeps test processes running at the same time from writing the same file.
    archivo_ = std::filesystem::temp_directory_path() / ("http-servidor-" + std::to_string(::getpid()) + ".bin");
    {
      std::ofstream f(archivo_, std::ios::binary);
      // The content repeats every 26 bytes, so any range can be computed without reading the file:
      // byte 100 is 'a' + 100 % 26 = 'a' + 22, a 'w'. The enclosing block closes the stream, which
      // flushes it before a request can read the file.
      for (int i = 0; i < 200000; ++i) f.put(static_cast<char>('a' + i % 26));
    }

    http::Servidor::Opciones o;
    // Short on purpose of the inactivity test, which must see a close in less than 4 s.
    o.espera_lectura = 1500ms;
    servidor_ = std::make_unique<http::Servidor>(o);
    // Port 0 lets the kernel choose a free one, so tests do not collide. The real number is known
    // only after listening, which is why puerto_ is read later.
    auto r = servidor_->escuchar("127.0.0.1", 0);
    ASSERT_TRUE(r.ok()) << r.error().mensaje;
    servidor_->iniciar(e);
    puerto_ = servidor_->puerto();
  }
  void TearDown() override {
    // Destroyed explicitly before the file is removed and while the members used by the handlers
    // still exist.
    servidor_.reset();
    std::filesystem::remove(archivo_);
  }

  std::unique_ptr<http::Servidor> servidor_;
  std::uint16_t puerto_ = 0;
  std::filesystem::path archivo_;
  // One source for the whole fixture: each /eventos response of a test is given this same object.
  std::shared_ptr<FuentePrueba> fuente_ = std::make_shared<FuentePrueba>();
};

TEST_F(ServidorPrueba, KeepAliveConPeticionesEncadenadasYHead) {
  Conexion c(puerto_);
  ASSERT_TRUE(c.conectada());
  // Sends five requests in a single write. The answers must come back in the same order, and
  // neither the 405 nor the 404 may break the connection for the requests behind them.
  ASSERT_TRUE(c.enviar(
      "GET /salud HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /salud HTTP/1.1\r\nHost: x\r\n\r\n"
      "PUT /salud HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
      "GET /o/x/ HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /par HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto get = c.respuesta();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->estado, 200u);
  EXPECT_EQ(get->cuerpo, "ok");
  EXPECT_EQ(encabezado_de(get->cabecera, "x-frame-options"), "DENY");
  // The flag matters here: the header announces 2 bytes that are not sent, and without it the
  // reader would take the "HT" of the next response as the body.
  auto head = c.respuesta(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->estado, 200u);
  EXPECT_EQ(encabezado_de(head->cabecera, "content-length"), "2");
  EXPECT_EQ(encabezado_de(head->cabecera, "content-type"), "text/plain; charset=utf-8");
  auto put = c.respuesta();
  ASSERT_TRUE(put);
  EXPECT_EQ(put->estado, 405u);
  // Only GET was registered for the route; HEAD is listed and answered along with it.
  EXPECT_EQ(encabezado_de(put->cabecera, "allow"), "GET,HEAD");
  auto no = c.respuesta();
  ASSERT_TRUE(no);
  EXPECT_EQ(no->estado, 404u);
  EXPECT_EQ(no->cuerpo, "");
  EXPECT_EQ(encabezado_de(no->cabecera, "referrer-policy"), "same-origin");
  auto par = c.respuesta();
  ASSERT_TRUE(par);
  EXPECT_EQ(par->cuerpo, "127.0.0.1");
  EXPECT_FALSE(c.cerrada());
}

TEST_F(ServidorPrueba, PersistenciaSegunVersionYConnection) {
  struct Caso {
    std::string peticion;
    std::string linea_estado;
    bool sigue_abierta;
  };
  // HTTP/1.1 stays open unless told to close, while 1.0 closes unless it asks for keep-alive. The
  // last case gives the target as a full URL with a query, and must still reach /salud.
  const std::vector<Caso> casos = {
      {"GET /salud HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", true},
      {"GET /salud HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"GET /salud HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", false},
      {"GET /salud HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0 200 OK", true},
      {"GET http://x/salud?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", true},
  };
  for (const auto& c : casos) {
    Conexion con(puerto_);
    ASSERT_TRUE(con.enviar(c.peticion));
    auto r = con.respuesta();
    ASSERT_TRUE(r) << c.peticion;
    EXPECT_EQ(r->cabecera.substr(0, r->cabecera.find("\r\n")), c.linea_estado) << c.peticion;
    EXPECT_EQ(r->cuerpo, "ok") << c.peticion;
    // A connection that stays open costs the whole 300 ms. That wait is shorter than the fixture's
    // 1500 ms read limit, so an idle close is not mistaken for one caused by the version or the
    // header.
    EXPECT_EQ(!con.esperar_cierre(300ms), c.sigue_abierta) << c.peticion;
  }
}

TEST_F(ServidorPrueba, LimiteDeCuerpoExactoYUnByteMas) {
  // 25 MiB: 25 * 1024 * 1024 = 26,214,400. A body of exactly this size is accepted and one byte
  // more is refused.
  constexpr std::size_t limite = 26'214'400;
  {
    Conexion c(puerto_);
    std::string cuerpo(limite, 'x');
    ASSERT_TRUE(c.enviar("POST /eco HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(limite) + "\r\n\r\n"));
    ASSERT_TRUE(c.enviar(cuerpo));
    auto r = c.respuesta(false, 20s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->estado, 200u);
    EXPECT_EQ(r->cuerpo, "26214400:xxxxxxxx");
    // The connection stays usable.
    ASSERT_TRUE(c.enviar("GET /salud HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto otra = c.respuesta();
    ASSERT_TRUE(otra);
    EXPECT_EQ(otra->cuerpo, "ok");
  }
  {
    // Announced too large: answered without waiting for the body.
    Conexion c(puerto_);
    ASSERT_TRUE(c.enviar("POST /eco HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(limite + 1) + "\r\n\r\n"));
    auto r = c.respuesta();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->estado, 413u);
    EXPECT_EQ(r->cuerpo, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(encabezado_de(r->cabecera, "x-content-type-options"), "nosniff");
    // No body was sent after the refused header, so later bytes could not be told apart from that
    // body; the connection has to end.
    EXPECT_TRUE(c.esperar_cierre());
  }
  {
    // Chunked, discovered while reading.
    Conexion c(puerto_);
    ASSERT_TRUE(c.enviar("POST /eco HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::string trozo(1 << 20, 'y');
    char cabeza[32];
    // Chunk sizes go in hexadecimal: 1 << 20 bytes are announced as "100000".
    std::snprintf(cabeza, sizeof cabeza, "%zx\r\n", trozo.size());
    bool enviado = true;
    // 25 chunks of 1 MiB add up to exactly the limit, and the single 'z' sent next is the byte
    // that passes it. The server may refuse and close earlier, so a failed send only ends the
    // loop; what counts is the 413 read afterwards.
    for (int i = 0; i < 25 && enviado; ++i) enviado = c.enviar(std::string(cabeza) + trozo + "\r\n");
    if (enviado) enviado = c.enviar("1\r\nz\r\n0\r\n\r\n");
    auto r = c.respuesta(false, 20s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->estado, 413u);
  }
  {
    // A route that does not read the body is not affected.
    Conexion c(puerto_);
    // The length is far beyond the limit and no body follows, yet the answer is 200: the limit
    // takes effect when a handler asks for the body.
    ASSERT_TRUE(c.enviar("POST /ignora HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n"));
    auto r = c.respuesta();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->estado, 200u);
    EXPECT_EQ(r->cuerpo, "visto");
  }
}

// Bodies in flight are bounded across connections (256 MiB): stalled uploads
// announcing 25 MiB each cannot take the memory of the process; the ones
// past the bound are refused at once, and a finished one gives its share back.
TEST_F(ServidorPrueba, CuerposEnVueloAcotados) {
  const std::string grande = "POST /eco HTTP/1.1\r\nHost: x\r\nContent-Length: 26214400\r\n\r\n";
  std::vector<std::unique_ptr<Conexion>> lentas;
  // Ten uploads of 25 MiB reserve 250 of the 256 MiB. An eleventh would need 275 and is refused,
  // while the 5-byte body further down fits in what is left.
  for (int i = 0; i < 10; ++i) {
    lentas.push_back(std::make_unique<Conexion>(puerto_));
    ASSERT_TRUE(lentas.back()->enviar(grande + "abc"));
  }
  // Gives the server time to read the ten headers and count their bodies before the eleventh
  // request arrives.
  std::this_thread::sleep_for(300ms);
  Conexion once(puerto_);
  ASSERT_TRUE(once.enviar(grande));
  auto r = once.respuesta();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->estado, 503u);
  // Small bodies still fit beside them.
  Conexion chica(puerto_);
  ASSERT_TRUE(chica.enviar("POST /eco HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhola!"));
  r = chica.respuesta();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cuerpo, "5:hola!");

  lentas.front()->cerrar();  // a dropped upload frees its share
  lentas.erase(lentas.begin());
  const auto limite = std::chrono::steady_clock::now() + 5s;
  unsigned estado = 0;
  // The server learns of the dropped upload on its own threads, so the request is retried for up
  // to 5 s. Each refused attempt closes its connection at the end of the round and holds no share.
  while (std::chrono::steady_clock::now() < limite) {
    Conexion otra(puerto_);
    ASSERT_TRUE(otra.enviar(grande));
    auto leida = otra.respuesta(false, 300ms);
    if (!leida) {  // accepted and waiting for its body
      // 100 is only this test's mark for "no answer within 300 ms", meaning that the request was
      // admitted and the server waits for its body. No such status is read from the socket.
      estado = 100;
      break;
    }
    estado = leida->estado;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(estado, 100u) << "the share of the closed upload was not given back";
}

TEST_F(ServidorPrueba, Expect100ContinueRecibeElCuerpo) {
  Conexion c(puerto_);
  ASSERT_TRUE(c.enviar("POST /eco HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  // The body is held back until the interim answer appears. Both checks search the raw buffer,
  // since respuesta() would take the 100 as the final response.
  ASSERT_TRUE(c.leer_hasta([](const std::string& b) { return b.find("100 Continue\r\n\r\n") != std::string::npos; }));
  ASSERT_TRUE(c.enviar("hola!"));
  ASSERT_TRUE(c.leer_hasta([](const std::string& b) { return b.find("5:hola!") != std::string::npos; }));
}

TEST_F(ServidorPrueba, PeticionMalformadaRecibe400YSeCierra) {
  // Each entry breaks one thing: the request line, the version, a header without a colon, a target
  // without its leading slash, a length that is not a number, two lengths that disagree, and a
  // bare CR inside a value.
  const std::vector<std::string> malas = {
      "BASURA\r\n\r\n",
      "GET /salud HTTP/9.9\r\n\r\n",
      "GET /salud HTTP/1.1\r\nSin dos puntos\r\n\r\n",
      "GET salud HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /eco HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "POST /eco HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
      "GET /salud HTTP/1.1\r\nX: a\rb\r\n\r\n",
  };
  for (const auto& mala : malas) {
    Conexion c(puerto_);
    ASSERT_TRUE(c.enviar(mala));
    auto r = c.respuesta();
    ASSERT_TRUE(r) << mala;
    EXPECT_EQ(r->estado, 400u) << mala;
    // After a request that cannot be parsed there is no reliable start for the next one, so the
    // close is part of the contract and not only the 400.
    EXPECT_TRUE(c.esperar_cierre()) << mala;
  }
  // Headers beyond the size limit.
  Conexion c(puerto_);
  // An oversized header has its own status, 431, and is not reported as a malformed request.
  ASSERT_TRUE(c.enviar("GET /salud HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"));
  auto r = c.respuesta();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->estado, 431u);
  // The server is still there.
  Conexion otra(puerto_);
  ASSERT_TRUE(otra.enviar("GET /salud HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(otra.respuesta()->cuerpo, "ok");
}

TEST_F(ServidorPrueba, ExcepcionDelManejadorDa500YEncabezadosInvalidosSeDescartan) {
  Conexion c(puerto_);
  // Both requests travel on one connection: reading the second answer proves that an exception in
  // a handler costs a 500 and not the connection.
  ASSERT_TRUE(c.enviar("GET /explota HTTP/1.1\r\nHost: x\r\n\r\nGET /inyecta HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = c.respuesta();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->estado, 500u);
  auto i = c.respuesta();
  ASSERT_TRUE(i);
  EXPECT_EQ(i->cuerpo, "x");
  EXPECT_EQ(encabezado_de(i->cabecera, "x-bueno"), "b");
  EXPECT_EQ(Conexion::minusculas(i->cabecera).find("robo"), std::string::npos);
  // The value is the real size of the body "x"; the 999 set by the handler must not reach the
  // client, which would otherwise wait for 998 more bytes.
  EXPECT_EQ(encabezado_de(i->cabecera, "content-length"), "1");
}

TEST_F(ServidorPrueba, LosManejadoresNoOcupanLosHilosDeEntradaYSalida) {
  // More slow handlers than I/O threads: a quick request must still pass.
  std::vector<std::unique_ptr<Conexion>> lentas;
  for (int i = 0; i < 4; ++i) {
    lentas.push_back(std::make_unique<Conexion>(puerto_));
    ASSERT_TRUE(lentas.back()->enviar("GET /lento HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Lets the slow handlers begin. About 700 ms of their sleep remain, so the 600 ms bound below
  // cannot be met by waiting for one of them.
  std::this_thread::sleep_for(100ms);
  auto inicio = std::chrono::steady_clock::now();
  Conexion rapida(puerto_);
  ASSERT_TRUE(rapida.enviar("GET /salud HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = rapida.respuesta();
  ASSERT_TRUE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 600ms);  // the slow ones take 800 ms
  for (auto& l : lentas) EXPECT_EQ(l->respuesta()->cuerpo, "tarde");
}

// Handlers waiting on an outside service do not hold the pool: with two
// workers and six such waits, a plain request is still answered at once.
TEST(EsperaExterna, ElPoolCreceMientrasSeEsperaAfuera) {
  std::mutex mu;
  std::condition_variable cv;
  bool soltar = false;
  auto e = std::make_shared<http::Enrutador>();
  e->agregar(Metodo::Get, "/afuera", [&](const Solicitud&) {
    // Lives until the handler returns, so the whole wait on the condition counts as time spent
    // outside. Without it, two of these requests would hold both workers.
    http::EsperaExterna espera;
    std::unique_lock l(mu);
    cv.wait(l, [&] { return soltar; });
    return Respuesta::texto(200, "volvi");
  });
  e->agregar(Metodo::Get, "/salud", [](const Solicitud&) { return Respuesta::texto(200, "ok"); });
  std::atomic<int> a_la_vez = 0, a_la_vez_maximo = 0;
  e->agregar(Metodo::Get, "/contar", [&](const Solicitud&) {
    const int ahora = ++a_la_vez;
    int visto = a_la_vez_maximo.load();
    // Raises the maximum without a lock. A failed exchange reloads `visto`, so the loop ends
    // either by storing `ahora` or on finding that another thread already stored something as
    // large.
    while (ahora > visto && !a_la_vez_maximo.compare_exchange_weak(visto, ahora)) {
    }
    std::this_thread::sleep_for(20ms);  // work long enough for the others to overlap it
    --a_la_vez;
    return Respuesta::texto(200, "ok");
  });
  http::Servidor::Opciones o;
  o.hilos_trabajo = 2;
  // Leaves room for the six waiting handlers and the two ordinary workers, 8 threads in total,
  // below the cap of 16.
  o.hilos_maximos = 16;
  // Declared after the mutex, the condition and the counters that the handlers hold by reference,
  // so it is destroyed before them.
  http::Servidor servidor(o);
  ASSERT_TRUE(servidor.escuchar("127.0.0.1", 0).ok());
  servidor.iniciar(e);

  std::vector<std::unique_ptr<Conexion>> afuera;
  for (int i = 0; i < 6; ++i) {
    afuera.push_back(std::make_unique<Conexion>(servidor.puerto()));
    ASSERT_TRUE(afuera.back()->enviar("GET /afuera HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Time for the six requests to reach their wait; otherwise the quick one could be served before
  // the pool was under any pressure.
  std::this_thread::sleep_for(200ms);
  Conexion rapida(servidor.puerto());
  ASSERT_TRUE(rapida.enviar("GET /salud HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = rapida.respuesta(false, 2s);
  ASSERT_TRUE(r) << "a plain request queued behind the outside waits";
  EXPECT_EQ(r->cuerpo, "ok");
  {
    std::lock_guard l(mu);
    soltar = true;
  }
  // The six handlers wait on the same condition, so waking just one would leave five requests
  // unanswered.
  cv.notify_all();
  for (auto& c : afuera) {
    auto v = c->respuesta();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->cuerpo, "volvi");
  }

  // The threads started for the waits stay, but past them no more than the
  // two workers' worth of jobs run at once.
  std::vector<std::unique_ptr<Conexion>> juntas;
  for (int i = 0; i < 8; ++i) {
    juntas.push_back(std::make_unique<Conexion>(servidor.puerto()));
    ASSERT_TRUE(juntas.back()->enviar("GET /contar HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (auto& c : juntas) {
    auto v = c->respuesta();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->cuerpo, "ok");
  }
  EXPECT_LE(a_la_vez_maximo.load(), 2);
}

// Without waits outside, a burst of requests is served by the workers there
// are: none is started for it.
TEST(EsperaExterna, SinEsperasNoSeArrancanHilos) {
  // On Linux /proc/self/task has one entry per thread of the process, so counting entries counts
  // threads, the test's own included.
  auto hilos_del_proceso = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  auto e = std::make_shared<http::Enrutador>();
  e->agregar(Metodo::Get, "/salud", [](const Solicitud&) { return Respuesta::texto(200, "ok"); });
  http::Servidor::Opciones o;
  o.hilos_trabajo = 2;
  // Far above the two workers, so the cap is not what keeps the count from growing.
  o.hilos_maximos = 64;
  http::Servidor servidor(o);
  ASSERT_TRUE(servidor.escuchar("127.0.0.1", 0).ok());
  servidor.iniciar(e);
  // Taken after iniciar, so the server's own threads are already part of the baseline.
  const auto antes = hilos_del_proceso();
  for (int ronda = 0; ronda < 5; ++ronda) {
    std::vector<std::unique_ptr<Conexion>> juntas;
    for (int i = 0; i < 16; ++i) {
      juntas.push_back(std::make_unique<Conexion>(servidor.puerto()));
      ASSERT_TRUE(juntas.back()->enviar("GET /salud HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    // Reads the 16 answers before the round ends, so the five rounds really serve 80 requests
    // before the threads are counted again.
    for (auto& c : juntas) ASSERT_TRUE(c->respuesta());
  }
  EXPECT_EQ(hilos_del_proceso(), antes);
}

TEST_F(ServidorPrueba, ConexionInactivaSeCierraAlVencerLaLectura) {
  Conexion c(puerto_);
  ASSERT_TRUE(c.enviar("GET /salud HTTP/1.1\r\nHost: x\r\n"));  // header never ends
  auto inicio = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.esperar_cierre(5s));
  // The fixture's read limit is 1500 ms; 4 s leaves slack for a loaded machine and is still
  // shorter than the 5 s wait above.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 4s);
}

TEST_F(ServidorPrueba, RangosSobreElSocket) {
  Conexion c(puerto_);
  // Both ends of a range are inclusive, so 100-199 is 100 bytes. The file's last byte is 199999,
  // so a range from 200000 starts just past the end and gets 416, with the size in Content-Range.
  ASSERT_TRUE(c.enviar(
      "GET /archivo HTTP/1.1\r\nHost: x\r\nRange: bytes=100-199\r\n\r\n"
      "GET /archivo HTTP/1.1\r\nHost: x\r\nRange: bytes=200000-\r\n\r\n"
      "GET /archivo HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /archivo HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /contenido HTTP/1.1\r\nHost: x\r\nRange: bytes=-4\r\n\r\n"));
  auto parcial = c.respuesta();
  ASSERT_TRUE(parcial);
  EXPECT_EQ(parcial->estado, 206u);
  EXPECT_EQ(encabezado_de(parcial->cabecera, "content-range"), "bytes 100-199/200000");
  std::string esperado;
  for (int i = 100; i < 200; ++i) esperado.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(parcial->cuerpo, esperado);
  auto fuera = c.respuesta();
  ASSERT_TRUE(fuera);
  EXPECT_EQ(fuera->estado, 416u);
  EXPECT_EQ(encabezado_de(fuera->cabecera, "content-range"), "bytes */200000");
  auto completo = c.respuesta();
  ASSERT_TRUE(completo);
  EXPECT_EQ(completo->estado, 200u);
  std::string todo;
  for (int i = 0; i < 200000; ++i) todo.push_back(static_cast<char>('a' + i % 26));
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 200,000
  // characters.
  EXPECT_TRUE(completo->cuerpo == todo);
  EXPECT_EQ(encabezado_de(completo->cabecera, "accept-ranges"), "bytes");
  auto head = c.respuesta(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(encabezado_de(head->cabecera, "content-length"), "200000");
  auto contenido = c.respuesta();
  ASSERT_TRUE(contenido);
  EXPECT_EQ(contenido->estado, 206u);
  // "-4" asks for the last four bytes of "0123456789", not for the range from 0 to 4.
  EXPECT_EQ(contenido->cuerpo, "6789");
}

TEST_F(ServidorPrueba, EventosEntregaLatidoYCierreDelCliente) {
  Conexion c(puerto_);
  ASSERT_TRUE(c.enviar("GET /eventos HTTP/1.1\r\nHost: x\r\n\r\n"));
  // A stream has no Content-Length and no end, so the raw buffer is searched instead of calling
  // respuesta().
  ASSERT_TRUE(c.leer_hasta([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }));
  auto min = Conexion::minusculas(c.recibido());
  EXPECT_THAT(min, ::testing::StartsWith("http/1.1 200 ok\r\n"));
  EXPECT_THAT(min, ::testing::HasSubstr("content-type: text/event-stream\r\n"));
  EXPECT_THAT(min, ::testing::HasSubstr("cache-control: no-cache\r\n"));
  EXPECT_THAT(min, ::testing::HasSubstr("x-frame-options: deny\r\n"));

  fuente_->empujar("event: pago\ndata: {\"a\":1}\n\n");
  ASSERT_TRUE(c.leer_hasta([](const std::string& b) { return b.find("event: pago\ndata: {\"a\":1}\n\n") != std::string::npos; }));
  // With nothing to send, a keep-alive comment arrives after about a second.
  auto inicio = std::chrono::steady_clock::now();
  // The frame pushed before does not contain ":\n\n", so the match can only be the keep-alive
  // comment.
  ASSERT_TRUE(c.leer_hasta([](const std::string& b) { return b.find(":\n\n") != std::string::npos; }, 3s));
  // The route asks for 1 s; 700 ms allows for the time that passed between the last frame and the
  // start of this measurement.
  EXPECT_GT(std::chrono::steady_clock::now() - inicio, 700ms);
  fuente_->empujar("event: cobro\ndata: 2\n\n");
  ASSERT_TRUE(c.leer_hasta([](const std::string& b) { return b.find("event: cobro\ndata: 2\n\n") != std::string::npos; }));

  EXPECT_EQ(fuente_->veces_cerrada(), 0);
  // The server has to notice that the client left and tell the source, or sources would pile up
  // behind dead connections.
  c.cerrar();
  EXPECT_TRUE(fuente_->esperar_cierre(3s));
  // Waking a finished stream does nothing.
  fuente_->empujar("event: tarde\ndata: 3\n\n");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fuente_->veces_cerrada(), 1);
}

TEST_F(ServidorPrueba, EventosNoOcupanTrabajadores) {
  // Far more open streams than workers; ordinary requests still pass.
  std::vector<std::shared_ptr<FuentePrueba>> fuentes;
  std::vector<std::unique_ptr<Conexion>> flujos;
  for (int i = 0; i < 40; ++i) {
    flujos.push_back(std::make_unique<Conexion>(puerto_));
    ASSERT_TRUE(flujos.back()->enviar("GET /eventos HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (auto& f : flujos) {
    // Waiting for the 40 headers makes sure the streams are really open before the ordinary
    // request is sent.
    ASSERT_TRUE(f->leer_hasta([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }));
  }
  Conexion c(puerto_);
  ASSERT_TRUE(c.enviar("GET /salud HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = c.respuesta(false, 2s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cuerpo, "ok");
  // All streams share one source here: one push reaches the stream that takes it.
  fuente_->empujar("event: x\ndata: y\n\n");
}

TEST(Tareas, CadaCorreEnTrabajadoresSinSolaparse) {
  std::atomic<int> corridas{0};
  std::atomic<int> activas{0};
  std::atomic<bool> solapadas{false};
  std::thread::id principal = std::this_thread::get_id();
  std::atomic<bool> en_principal{false};
  std::atomic<int> veces{0};
  http::Servidor servidor;  // declared last: stopped before the counters go
  servidor.cada(30ms, [&] {
    // fetch_add returns the value before adding, so anything but 0 means that another run of the
    // same task was still active.
    if (activas.fetch_add(1) != 0) solapadas = true;
    if (std::this_thread::get_id() == principal) en_principal = true;
    // Longer than an instant, so that two runs would visibly overlap if the timer did not wait for
    // the first to end.
    std::this_thread::sleep_for(20ms);
    ++corridas;
    activas.fetch_sub(1);
  });
  servidor.cada(20ms, [&] {
    if (++veces == 1) throw std::runtime_error("la primera falla");
  });
  std::this_thread::sleep_for(600ms);
  EXPECT_GE(corridas.load(), 3);
  // That gives 12 runs, with one more allowed for the edges. The lower bound is loose because a
  // busy machine may delay the timer.
  EXPECT_LE(corridas.load(), 13);  // 600 ms / (30 + 20) ms
  EXPECT_FALSE(solapadas.load());
  EXPECT_FALSE(en_principal.load());
  EXPECT_GE(veces.load(), 2);  // an exception does not stop the timer
}

TEST(Tareas, EnBloqueoDevuelveValorYExcepcion) {
  auto f = http::en_bloqueo([] { return 41 + 1; });
  EXPECT_EQ(f.get(), 42);
  // The explicit int keeps the future typed although the body only throws. The exception is stored
  // in the future and comes out at get(), on the caller's thread.
  auto g = http::en_bloqueo([]() -> int { throw std::runtime_error("x"); });
  EXPECT_THROW(g.get(), std::runtime_error);
}

TEST(Servidor, PuertoOcupadoEsUnaFalla) {
  http::Servidor a;
  ASSERT_TRUE(a.escuchar("127.0.0.1", 0).ok());
  http::Servidor b;
  // The first server still holds the port, so the second must return a failure with a message
  // instead of throwing. A host that is not an address fails the same way.
  auto r = b.escuchar("127.0.0.1", a.puerto());
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().mensaje.empty());
  EXPECT_FALSE(b.escuchar("no es una dirección", 0).ok());
}

}  // namespace
