// Load on a health route over loopback keep-alive connections: requests per
// second, latency percentiles and the server's resident memory.
//
//   bench_salud                       # serves GET /salud itself, in a child process
//   bench_salud --url http://127.0.0.1:8080/salud
//   options: --conexiones 64 --hilos 4 --segundos 10 --calentar 1
//            --io N --trabajadores N (threads of the built-in server)
//
// The built-in server runs in a forked child so that its VmRSS is not mixed
// with the load generator's buffers.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plataforma/http/http.hpp"

namespace {

using Reloj = std::chrono::steady_clock;

// Port 0 is a placeholder until --url or the child process supplies the real one. A zero in `io`
// or `trabajadores` keeps the server's own default.
struct Opciones {
  std::string host = "127.0.0.1";
  std::uint16_t puerto = 0;
  std::string ruta = "/salud";
  int conexiones = 64;
  int hilos = 4;
  double segundos = 10;
  double calentar = 1;
  unsigned io = 0;
  unsigned trabajadores = 0;
};

bool leer_url(std::string_view url, Opciones& o) {
  constexpr std::string_view esquema = "http://";
  if (url.substr(0, esquema.size()) != esquema) return false;
  url.remove_prefix(esquema.size());
  auto barra = url.find('/');
  std::string_view autoridad = url.substr(0, barra);
  o.ruta = barra == std::string_view::npos ? "/" : std::string(url.substr(barra));
  auto dos = autoridad.rfind(':');
  o.host = std::string(autoridad.substr(0, dos));
  o.puerto = dos == std::string_view::npos ? 80 : static_cast<std::uint16_t>(std::stoi(std::string(autoridad.substr(dos + 1))));
  // inet_pton in conectar accepts only numeric addresses, so this name is replaced here.
  if (o.host == "localhost") o.host = "127.0.0.1";
  return true;
}

// Latencies in microseconds, 1 µs buckets up to 100 ms, then one overflow bucket.
struct Histograma {
  static constexpr std::size_t tope = 100'000;
  std::vector<std::uint64_t> cubetas = std::vector<std::uint64_t>(tope + 1, 0);
  std::uint64_t total = 0;
  void anotar(std::chrono::nanoseconds d) {
    // Whole microseconds, rounded down: 1,234,567 ns goes to bucket 1234. Anything from 100 ms up
    // lands in the last bucket, index 100,000.
    auto us = static_cast<std::size_t>(d.count() / 1000);
    ++cubetas[std::min(us, tope)];
    ++total;
  }
  // Each load thread fills its own histogram, and main adds them up after the join, so no locking
  // is needed.
  void sumar(const Histograma& o) {
    for (std::size_t i = 0; i <= tope; ++i) cubetas[i] += o.cubetas[i];
    total += o.total;
  }
  // Walks the buckets until the running count passes p * total and returns that bucket in
  // milliseconds. With 1000 samples and p = 0.99 it looks for the 991st; if that is in bucket 850
  // the result is 0.850. With no samples the walk finds nothing and the upper limit, 100, is
  // returned.
  double percentil(double p) const {
    auto objetivo = static_cast<std::uint64_t>(p * static_cast<double>(total));
    std::uint64_t acumulado = 0;
    for (std::size_t i = 0; i <= tope; ++i) {
      acumulado += cubetas[i];
      if (acumulado > objetivo) return static_cast<double>(i) / 1000.0;
    }
    return static_cast<double>(tope) / 1000.0;
  }
};

// One connection with at most one request awaiting its answer. `entrada` keeps the bytes of a
// response that is not complete yet, `inicio` is when the current request was sent, and fd -1
// marks a connection that is not open.
struct Cliente {
  int fd = -1;
  std::string entrada;
  Reloj::time_point inicio;
};

// Connects in blocking mode and only then switches to non-blocking, so the result of connect is
// known at once. Returns -1 on failure.
int conectar(const Opciones& o) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = htons(o.puerto);
  ::inet_pton(AF_INET, o.host.c_str(), &dir.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    ::close(fd);
    return -1;
  }
  // TCP_NODELAY keeps Nagle's algorithm from delaying small requests, which would distort the
  // latencies.
  int uno = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Length of one complete response at the start of `b`, or 0 when incomplete.
std::size_t respuesta_completa(const std::string& b, bool& ok) {
  auto fin = b.find("\r\n\r\n");
  if (fin == std::string::npos) return 0;
  // `ok` is written only once the headers are complete; the caller must not rely on it when the
  // result is 0.
  ok = b.compare(0, 12, "HTTP/1.1 200") == 0;
  std::size_t largo = 0;
  // `p` stands on the CRLF before each header line, so the name starts at p + 2 and the value at p
  // + 17, after the 15 characters of "content-length:". strtoull skips the space in between.
  for (std::size_t p = b.find("\r\n"); p < fin; p = b.find("\r\n", p + 2)) {
    if (strncasecmp(b.data() + p + 2, "content-length:", 15) == 0) {
      largo = std::strtoull(b.data() + p + 17, nullptr, 10);
      break;
    }
  }
  // With the blank line found at 76 and a length of 2, the response takes 76 + 4 + 2 = 82 bytes.
  // Without a Content-Length header the body counts as empty.
  return b.size() >= fin + 4 + largo ? fin + 4 + largo : 0;
}

struct ResultadoHilo {
  Histograma histograma;
  std::uint64_t errores = 0;
};

// Runs the load of one thread. Each open connection sends its next request only after the previous
// answer is complete, so the number of connections sets the concurrency. Answers are counted only
// while `midiendo` is set, but connection and send failures count during the warm-up too.
void cargar(const Opciones& o, int conexiones, std::atomic<bool>& midiendo, Reloj::time_point fin,
            ResultadoHilo& r) {
  const std::string peticion = "GET " + o.ruta + " HTTP/1.1\r\nHost: " + o.host + "\r\n\r\n";
  int ep = ::epoll_create1(0);
  std::vector<Cliente> clientes(static_cast<std::size_t>(conexiones));
  auto enviar = [&](Cliente& c) {
    // Taken before the send, so the latency includes the system call.
    c.inicio = Reloj::now();
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the whole program.
    if (::send(c.fd, peticion.data(), peticion.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(peticion.size())) ++r.errores;
  };
  for (std::size_t i = 0; i < clientes.size(); ++i) {
    auto& c = clientes[i];
    c.fd = conectar(o);
    if (c.fd < 0) {
      ++r.errores;
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The event carries the index into `clientes`, which is how the loop below finds the
    // connection again.
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    enviar(c);
  }
  std::array<epoll_event, 256> eventos{};
  char buf[16384];
  while (Reloj::now() < fin) {
    // The 100 ms timeout lets the loop check `fin` even when nothing arrives. If the wait fails, n
    // is -1 and the loop over events does nothing.
    int n = ::epoll_wait(ep, eventos.data(), static_cast<int>(eventos.size()), 100);
    for (int k = 0; k < n; ++k) {
      auto& c = clientes[eventos[static_cast<std::size_t>(k)].data.u64];
      // Reads until the socket has nothing left, which works only because conectar made it
      // non-blocking.
      while (true) {
        auto leidos = ::recv(c.fd, buf, sizeof buf, 0);
        if (leidos > 0) {
          c.entrada.append(buf, static_cast<std::size_t>(leidos));
          continue;
        }
        // Zero means that the server closed the connection, while EAGAIN only means that there is
        // no more data for now. A closed connection is not opened again.
        if (leidos == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          ++r.errores;
          ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
          ::close(c.fd);
          c.fd = -1;
        }
        break;
      }
      if (c.fd < 0) continue;
      bool ok = false;
      while (std::size_t largo = respuesta_completa(c.entrada, ok)) {
        c.entrada.erase(0, largo);
        // Relaxed order is enough because the flag protects no other data. A request sent in the
        // warm-up counts if its answer arrives after the switch.
        if (midiendo.load(std::memory_order_relaxed)) {
          if (ok) {
            r.histograma.anotar(Reloj::now() - c.inicio);
          } else {
            ++r.errores;
          }
        }
        enviar(c);
      }
    }
  }
  for (auto& c : clientes) {
    if (c.fd >= 0) ::close(c.fd);
  }
  ::close(ep);
}

// Reads the resident memory from /proc, in KiB. stol skips the blanks before the number and stops
// at the unit. Returns -1 if the file or the entry cannot be found.
long vm_rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linea;
  while (std::getline(f, linea)) {
    if (linea.rfind("VmRSS:", 0) == 0) return std::stol(linea.substr(6));
  }
  return -1;
}

// Child: serves GET /salud until killed; writes its port to `tubo`.
[[noreturn]] void servir_en_hijo(const Opciones& o, int tubo) {
  auto e = std::make_shared<http::Enrutador>();
  e->agregar(http::Metodo::Get, "/salud", [](const http::Solicitud&) { return http::Respuesta::texto(200, "ok"); });
  http::Servidor::Opciones so;
  if (o.io) so.hilos_io = o.io;
  if (o.trabajadores) so.hilos_trabajo = o.trabajadores;
  http::Servidor servidor(so);
  // Port 0 lets the kernel choose a free port, so puerto() is asked only after this succeeds.
  auto r = servidor.escuchar("127.0.0.1", 0);
  if (!r) {
    std::fprintf(stderr, "escuchar: %s\n", r.error().mensaje.c_str());
    // _Exit leaves without running the exit handlers or flushing the stdio buffers that the child
    // inherited from its parent.
    std::_Exit(1);
  }
  std::uint16_t puerto = servidor.puerto();
  // Written once the socket is listening, so the parent's read of the port also tells it that
  // connections will be accepted.
  if (::write(tubo, &puerto, sizeof puerto) != sizeof puerto) std::_Exit(1);
  ::close(tubo);
  auto fin = servidor.servir(e);
  std::_Exit(fin ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  Opciones o;
  bool con_url = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Advances `i` past the value it takes, so the loop does not read that value as another
    // option.
    auto valor = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--url") {
      if (!leer_url(valor(), o)) {
        std::fprintf(stderr, "URL no válida (sólo http://host:puerto/ruta)\n");
        return 2;
      }
      con_url = true;
    } else if (a == "--conexiones") {
      o.conexiones = std::stoi(valor());
    } else if (a == "--hilos") {
      o.hilos = std::stoi(valor());
    } else if (a == "--segundos") {
      o.segundos = std::stod(valor());
    } else if (a == "--calentar") {
      o.calentar = std::stod(valor());
    } else if (a == "--io") {
      o.io = static_cast<unsigned>(std::stoul(valor()));
    } else if (a == "--trabajadores") {
      o.trabajadores = static_cast<unsigned>(std::stoul(valor()));
    } else {
      std::fprintf(stderr, "opción desconocida: %s\n", argv[i]);
      return 2;
    }
  }
  // At least one thread, and no more threads than connections: 2 connections with 4 threads
  // requested run on 2.
  o.hilos = std::max(1, std::min(o.hilos, o.conexiones));

  pid_t hijo = -1;
  if (!con_url) {
    int tubo[2];
    if (::pipe(tubo) != 0) return 1;
    // The fork happens before any load thread exists, since a child gets a copy of the calling
    // thread only.
    hijo = ::fork();
    if (hijo == 0) {
      ::close(tubo[0]);
      servir_en_hijo(o, tubo[1]);
    }
    ::close(tubo[1]);
    // With the parent's write end closed, a child that dies early makes this read return 0 instead
    // of waiting forever.
    if (::read(tubo[0], &o.puerto, sizeof o.puerto) != sizeof o.puerto) {
      std::fprintf(stderr, "el servidor no arrancó\n");
      return 1;
    }
    ::close(tubo[0]);
  }

  std::atomic<bool> midiendo{false};
  auto inicio = Reloj::now();
  auto desde = inicio + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(o.calentar));
  auto fin = desde + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(o.segundos));
  // Sized before the threads start, because each thread keeps a reference to its own element.
  std::vector<ResultadoHilo> resultados(static_cast<std::size_t>(o.hilos));
  std::vector<std::thread> hilos;
  for (int h = 0; h < o.hilos; ++h) {
    // The remainder goes to the first threads: 10 connections over 4 threads are 3, 3, 2 and 2.
    int mias = o.conexiones / o.hilos + (h < o.conexiones % o.hilos ? 1 : 0);
    hilos.emplace_back([&, h, mias] { cargar(o, mias, midiendo, fin, resultados[static_cast<std::size_t>(h)]); });
  }
  // The threads are already sending during the warm-up; the flag then starts the counting for all
  // of them.
  std::this_thread::sleep_until(desde);
  midiendo = true;
  for (auto& t : hilos) t.join();

  Histograma total;
  std::uint64_t errores = 0;
  for (auto& r : resultados) {
    total.sumar(r.histograma);
    errores += r.errores;
  }
  std::printf("destino: http://%s:%u%s%s\n", o.host.c_str(), o.puerto, o.ruta.c_str(),
              con_url ? "" : " (servidor propio)");
  std::printf("conexiones: %d, hilos de carga: %d, segundos medidos: %.1f\n", o.conexiones, o.hilos, o.segundos);
  std::printf("peticiones: %llu, errores: %llu\n", static_cast<unsigned long long>(total.total),
              static_cast<unsigned long long>(errores));
  std::printf("peticiones/s: %.0f\n", static_cast<double>(total.total) / o.segundos);
  std::printf("latencia p50: %.3f ms, p99: %.3f ms\n", total.percentil(0.50), total.percentil(0.99));
  // The memory has to be read while the child is still alive. waitpid then collects it so that no
  // zombie remains.
  if (hijo > 0) {
    std::printf("VmRSS del servidor: %.1f MiB\n", static_cast<double>(vm_rss_kib(hijo)) / 1024.0);
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, nullptr, 0);
  }
  return 0;
}
