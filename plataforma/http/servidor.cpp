// The server on Beast/Asio. Each connection lives on one single-threaded I/O
// context; a parsed request is handed to the worker pool, and its answer
// comes back to the connection's context to be written.
//
// Threads: a few I/O threads (half the cores, 2 to 4) parse and write; no
// handler runs on them, so they never wait and more would only add wake-ups.
// Handlers block (a payment-service call may take 25 s, the database may be
// busy), so the worker pool has more threads than cores: at least 8, so that
// a few slow upstream calls do not stall every other request.
#include "plataforma/http/http.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <spdlog/logger.h>

#include "plataforma/http/interno.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t limite_encabezados = 64 * 1024;
// Bytes of request bodies held at once across all connections (those being
// received and those whose handlers still run): a request whose body would
// pass it is answered 503 unread, so stalled uploads cannot take the memory.
constexpr std::uint64_t memoria_cuerpos = 256ull * 1024 * 1024;
// The request head must arrive sooner than a body piece: a connection that
// sends nothing gives its descriptor back early.
constexpr std::chrono::seconds espera_encabezado{10};
// Descriptors kept free: near the limit new connections get 503 and are closed.
constexpr rlim_t reserva_descriptores = 64;
constexpr std::size_t trozo_archivo = 64 * 1024;
// A request whose body reached this size gives the allocator's free memory
// back to the system once it is handled (see devolver_memoria).
constexpr std::size_t cuerpo_grande = 256 * 1024;

class Trabajadores;

// The pool the calling thread works for; null off the pool.
thread_local Trabajadores* pool_del_hilo = nullptr;

// The worker pool: one queue under a mutex, and idle workers kept on a stack,
// each waiting on its own semaphore. A job wakes at most one worker, the one
// that went idle last (its cache is warm), and none when all are busy. Both
// asio::thread_pool and a shared condition variable spent more time waking
// and re-waking threads than the health benchmark's handlers took to run.
//
// A worker waiting on an outside service (EsperaExterna) does not count as
// running: another takes the queue's next job, started if need be, up to
// `maximo` threads, so requests that do not call out never queue behind
// ones that do. Threads started so stay (idle) for later waits, but no more
// than `n` jobs run at once beside the waits: past a burst of waits, the
// extra threads would only make the handlers contend for the database's
// connections and the cores.
class Trabajadores {
 public:
  Trabajadores(unsigned n, unsigned maximo) : base_(n), maximo_(std::max(n, maximo)) {
    std::lock_guard l(mu_);
    for (unsigned i = 0; i < n; ++i) arrancar();
  }
  ~Trabajadores() { detener(); }

  void entrar_espera() {
    Reposo* despertar = nullptr;
    {
      std::lock_guard l(mu_);
      ++esperando_;
      despertar = siguiente();
    }
    if (despertar) despertar->senal.release();
  }
  void salir_espera() {
    std::lock_guard l(mu_);
    --esperando_;
  }

  void publicar(std::function<void()> trabajo) {
    Reposo* despertar = nullptr;
    {
      std::lock_guard l(mu_);
      if (parar_) return;
      cola_.push_back(std::move(trabajo));
      despertar = siguiente();
    }
    if (despertar) despertar->senal.release();
  }

  // Drops queued jobs, waits for running ones.
  void detener() {
    std::vector<Reposo*> ociosos;
    std::vector<std::thread> hilos;
    {
      std::lock_guard l(mu_);
      parar_ = true;
      cola_.clear();
      ociosos.swap(ociosos_);
      hilos.swap(hilos_);
    }
    for (auto* o : ociosos) o->senal.release();
    for (auto& h : hilos) {
      if (h.joinable()) h.join();
    }
  }

 private:
  struct Reposo {
    std::binary_semaphore senal{0};
    bool llamado = false;  // guarded by mu_; woken for a job, counted in llamados_
  };

  // Needs mu_. A new thread looks at the queue as soon as it runs; until
  // then it counts as called, or a job arriving first would start another.
  void arrancar() {
    ++llamados_;
    hilos_.emplace_back([this] { bucle(); });
  }

  // Jobs running, or about to by a worker called for them, and not waiting
  // outside. Needs mu_.
  std::size_t corriendo() const { return ocupados_ + llamados_ - esperando_; }

  // The worker to wake for a queued job while fewer than `base_` run: the
  // idle one that went idle last (its cache is warm), or a new thread when
  // none is idle and the bound allows; none otherwise. Needs mu_.
  Reposo* siguiente() {
    if (parar_ || cola_.empty() || corriendo() >= base_) return nullptr;
    if (!ociosos_.empty()) {
      Reposo* r = ociosos_.back();
      ociosos_.pop_back();
      r->llamado = true;
      ++llamados_;
      return r;
    }
    if (hilos_.size() < maximo_) arrancar();
    return nullptr;
  }

  void bucle() {
    pool_del_hilo = this;
    Reposo reposo;
    std::unique_lock l(mu_);
    --llamados_;  // counted by arrancar()
    while (!parar_) {
      if (cola_.empty() || corriendo() >= base_) {
        ociosos_.push_back(&reposo);
        l.unlock();
        reposo.senal.acquire();
        l.lock();
        if (std::exchange(reposo.llamado, false)) --llamados_;
        continue;
      }
      auto trabajo = std::move(cola_.front());
      cola_.pop_front();
      ++ocupados_;
      l.unlock();
      try {
        trabajo();
      } catch (const std::exception& e) {
        interno::registro()->error("trabajo: {}", e.what());
      }
      trabajo = nullptr;  // captured state goes before the lock is taken again
      l.lock();
      --ocupados_;
    }
    // A worker still listed as idle must not be signalled after it is gone.
    std::erase(ociosos_, &reposo);
  }

  std::mutex mu_;
  std::deque<std::function<void()>> cola_;  // guarded by mu_
  std::vector<Reposo*> ociosos_;            // guarded by mu_
  bool parar_ = false;                      // guarded by mu_
  const std::size_t base_;
  const std::size_t maximo_;
  std::size_t esperando_ = 0;               // guarded by mu_; workers inside an EsperaExterna
  std::size_t ocupados_ = 0;                // guarded by mu_; workers running a job
  std::size_t llamados_ = 0;                // guarded by mu_; workers woken or started for a job, not yet back
  std::vector<std::thread> hilos_;          // guarded by mu_
};

// The allocator keeps what a large request freed (its body, what parsing
// made of it) for later use, so a few large requests at once would leave the
// process that size for good: after one, free memory goes back to the
// system. Calls arriving while a trim runs are folded into one more trim.
void devolver_memoria() {
#ifdef __GLIBC__
  static std::atomic<unsigned> pedidos{0};
  if (pedidos.fetch_add(1) > 0) return;
  unsigned vistos = 0;
  do {
    vistos = pedidos.load();
    ::malloc_trim(0);
  } while (pedidos.fetch_sub(vistos) != vistos);
#endif
}

// What every connection shares with the server.
struct Contexto {
  Servidor::Opciones opciones;
  Trabajadores* trabajadores = nullptr;
  std::shared_ptr<const Enrutador> enrutador;
  mutable std::atomic<std::uint64_t> cuerpos_en_vuelo{0};  // bytes reserved by Reserva

  // Reserves `n` bytes of body memory; false when that would pass the bound.
  bool reservar(std::uint64_t n) const {
    std::uint64_t actual = cuerpos_en_vuelo.load();
    do {
      if (n > memoria_cuerpos || actual > memoria_cuerpos - n) return false;
    } while (!cuerpos_en_vuelo.compare_exchange_weak(actual, actual + n));
    return true;
  }
};

// Body memory reserved for one request, given back when the request is done
// with (its handler returned, or the connection dropped it).
class Reserva {
 public:
  Reserva(std::shared_ptr<const Contexto> ctx, std::uint64_t n) : ctx_(std::move(ctx)), n_(n) {}
  ~Reserva() { ctx_->cuerpos_en_vuelo -= n_; }
  Reserva(const Reserva&) = delete;
  Reserva& operator=(const Reserva&) = delete;

 private:
  std::shared_ptr<const Contexto> ctx_;
  std::uint64_t n_;
};

Metodo metodo_de_verbo(bhttp::verb v) {
  switch (v) {
    case bhttp::verb::get: return Metodo::Get;
    case bhttp::verb::head: return Metodo::Head;
    case bhttp::verb::post: return Metodo::Post;
    case bhttp::verb::put: return Metodo::Put;
    case bhttp::verb::delete_: return Metodo::Delete;
    case bhttp::verb::patch: return Metodo::Patch;
    case bhttp::verb::options: return Metodo::Options;
    default: return Metodo::Otro;
  }
}

bool es_cierre_normal(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == beast::error::timeout || ec == asio::error::broken_pipe ||
         ec == bhttp::error::partial_message;
}

const std::string& fecha_actual() {
  thread_local std::string texto;
  thread_local std::int64_t segundo = -1;
  auto ahora = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (ahora != segundo) {
    segundo = ahora;
    texto = interno::fecha_http(ahora);
  }
  return texto;
}

// How the body of a response is framed on the wire.
enum class Marco { Largo, Troceado, HastaCierre };

// The status line and headers, written by hand: one buffer, no serializer.
// The handler's headers go out as set, except the framing headers the server
// owns and anything that could split the response.
std::string cabecera_http(const Respuesta& r, unsigned version, bool mantener, Marco marco, std::uint64_t largo) {
  std::string c;
  c.reserve(256);
  auto razon = bhttp::obsolete_reason(bhttp::int_to_status(r.estado));
  c += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  c += std::to_string(r.estado);
  c += ' ';
  c.append(razon.data(), razon.size());
  c += "\r\n";
  for (const auto& [nombre, valor] : r.encabezados) {
    if (!interno::es_token(nombre) || !interno::valor_encabezado_valido(valor)) {
      interno::registro()->warn("encabezado inválido descartado: {}", nombre);
      continue;
    }
    if (interno::iguales_sin_mayusculas(nombre, "content-length") ||
        interno::iguales_sin_mayusculas(nombre, "transfer-encoding") ||
        interno::iguales_sin_mayusculas(nombre, "connection") || interno::iguales_sin_mayusculas(nombre, "date")) {
      continue;
    }
    c += nombre;
    c += ": ";
    c += valor;
    c += "\r\n";
  }
  c += "date: ";
  c += fecha_actual();
  c += "\r\n";
  bool sin_cuerpo = r.estado < 200 || r.estado == 204 || r.estado == 304;
  if (marco == Marco::Largo && !sin_cuerpo) {
    c += "content-length: ";
    c += std::to_string(largo);
    c += "\r\n";
  } else if (marco == Marco::Troceado) {
    c += "transfer-encoding: chunked\r\n";
  }
  if (version == 10 && mantener) c += "connection: keep-alive\r\n";
  if (version != 10 && !mantener) c += "connection: close\r\n";
  c += "\r\n";
  return c;
}

unsigned estado_valido(unsigned e) { return (e >= 100 && e <= 599) ? e : 500; }

std::string direccion_texto(const tcp::endpoint& ep) {
  auto dir = ep.address();
  if (dir.is_v6() && dir.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, dir.to_v6()).to_string();
  }
  return dir.to_string();
}

// ---- Server-Sent Events: held on the connection's strand without any worker.
class FlujoEventos : public std::enable_shared_from_this<FlujoEventos> {
 public:
  FlujoEventos(tcp::socket socket, std::shared_ptr<FuenteEventos> fuente, std::chrono::seconds latido,
               bool troceado, std::chrono::milliseconds espera_escritura)
      : socket_(std::move(socket)),
        latido_timer_(socket_.get_executor()),
        escritura_timer_(socket_.get_executor()),
        fuente_(std::move(fuente)),
        latido_(latido),
        troceado_(troceado),
        espera_escritura_(espera_escritura) {}

  ~FlujoEventos() {
    if (!cerrado_) cerrar_fuente();
  }

  void iniciar() {
    std::weak_ptr<FlujoEventos> debil = weak_from_this();
    try {
      fuente_->al_haber_mas([debil] {
        if (auto yo = debil.lock()) {
          asio::post(yo->socket_.get_executor(), [debil] {
            if (auto s = debil.lock()) s->despertado();
          });
        }
      });
    } catch (const std::exception& e) {
      interno::registro()->error("flujo de eventos: {}", e.what());
      terminar();
      return;
    }
    ultimo_ = std::chrono::steady_clock::now();
    vigilar_cierre();
    bombear();
  }

 private:
  void despertado() {
    if (cerrado_) return;
    bombear();
  }

  void bombear() {
    if (cerrado_ || escribiendo_) return;
    std::vector<std::string> tramas;
    try {
      tramas = fuente_->tomar();
    } catch (const std::exception& e) {
      interno::registro()->error("flujo de eventos: {}", e.what());
      terminar();
      return;
    }
    std::string datos;
    for (auto& t : tramas) datos += t;
    if (datos.empty()) {
      programar_latido();
      return;
    }
    escribir(std::move(datos));
  }

  void programar_latido() {
    // The keep-alive is due `latido` after the last write, whatever woke us.
    latido_timer_.expires_at(ultimo_ + latido_);
    latido_timer_.async_wait([yo = shared_from_this()](const beast::error_code& ec) {
      if (ec || yo->cerrado_ || yo->escribiendo_) return;
      if (std::chrono::steady_clock::now() < yo->ultimo_ + yo->latido_) return;
      yo->escribir(":\n\n");
    });
  }

  void escribir(std::string datos) {
    escribiendo_ = true;
    latido_timer_.cancel();
    pendiente_ = troceado_ ? fmt::format("{:x}\r\n{}\r\n", datos.size(), datos) : std::move(datos);
    escritura_timer_.expires_after(espera_escritura_);
    escritura_timer_.async_wait([yo = shared_from_this()](const beast::error_code& ec) {
      // A client that stopped reading does not hold the stream for ever.
      if (!ec) yo->terminar();
    });
    asio::async_write(socket_, asio::buffer(pendiente_),
                      [yo = shared_from_this()](const beast::error_code& ec, std::size_t) {
                        yo->escritura_timer_.cancel();
                        yo->escribiendo_ = false;
                        if (ec) {
                          yo->terminar();
                          return;
                        }
                        yo->ultimo_ = std::chrono::steady_clock::now();
                        yo->bombear();
                      });
  }

  // The client sends nothing on a stream; a finished read means it left.
  void vigilar_cierre() {
    socket_.async_read_some(asio::buffer(lectura_), [yo = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) {
        yo->terminar();
        return;
      }
      yo->vigilar_cierre();
    });
  }

  void terminar() {
    if (cerrado_) return;
    beast::error_code ignorado;
    latido_timer_.cancel();
    escritura_timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignorado);
    socket_.close(ignorado);
    cerrar_fuente();
  }

  void cerrar_fuente() {
    cerrado_ = true;
    try {
      fuente_->cerrar();
    } catch (const std::exception& e) {
      interno::registro()->error("flujo de eventos al cerrar: {}", e.what());
    }
  }

  tcp::socket socket_;
  asio::steady_timer latido_timer_;
  asio::steady_timer escritura_timer_;
  std::shared_ptr<FuenteEventos> fuente_;
  std::chrono::seconds latido_;
  bool troceado_;
  std::chrono::milliseconds espera_escritura_;
  std::chrono::steady_clock::time_point ultimo_;
  bool escribiendo_ = false;
  bool cerrado_ = false;
  std::string pendiente_;
  std::array<char, 512> lectura_{};
};

// ---- One connection: read a request, hand it to a worker, write the answer.
class Conexion : public std::enable_shared_from_this<Conexion> {
 public:
  Conexion(tcp::socket socket, std::shared_ptr<const Contexto> ctx)
      : flujo_(std::move(socket)), ctx_(std::move(ctx)) {}

  void iniciar() {
    beast::error_code ec;
    flujo_.socket().set_option(tcp::no_delay(true), ec);
    auto ep = flujo_.socket().remote_endpoint(ec);
    if (!ec) par_ = direccion_texto(ep);
    asio::dispatch(flujo_.get_executor(), [yo = shared_from_this()] { yo->leer(); });
  }

 private:
  void leer() {
    parser_.emplace();
    parser_->header_limit(limite_encabezados);
    // The body limit is checked by hand once the header is known, so that a
    // too-large body still reaches the router (which decides whether the
    // route reads a body at all).
    parser_->body_limit(boost::none);
    excedido_ = false;
    flujo_.expires_after(std::min<std::chrono::milliseconds>(espera_encabezado, ctx_->opciones.espera_lectura));
    bhttp::async_read_header(flujo_, buffer_, *parser_,
                             [yo = shared_from_this()](const beast::error_code& ec, std::size_t) {
                               yo->al_leer_encabezado(ec);
                             });
  }

  void al_leer_encabezado(const beast::error_code& ec) {
    if (ec == bhttp::error::header_limit) return responder_falla(431);
    if (ec == bhttp::error::end_of_stream || (ec && es_cierre_normal(ec))) return cerrar();
    if (ec) return responder_falla(400);

    const std::uint64_t limite = limite_de_ruta();
    auto largo = parser_->content_length();
    if (largo && *largo > limite) {
      excedido_ = true;
      return despachar();
    }
    if (parser_->is_done()) return despachar();
    // A body of unknown length may grow up to the limit.
    const std::uint64_t reservar = largo ? *largo : limite;
    if (!ctx_->reservar(reservar)) return responder_falla(503);
    reserva_ = std::make_shared<Reserva>(ctx_, reservar);
    parser_->body_limit(limite);
    auto espera = parser_->get()[bhttp::field::expect];
    if (interno::iguales_sin_mayusculas(espera, "100-continue")) {
      static constexpr std::string_view continuar = "HTTP/1.1 100 Continue\r\n\r\n";
      flujo_.expires_after(ctx_->opciones.espera_escritura);
      asio::async_write(flujo_, asio::buffer(continuar.data(), continuar.size()),
                        [yo = shared_from_this()](const beast::error_code& ec2, std::size_t) {
                          if (ec2) return yo->cerrar();
                          yo->leer_cuerpo();
                        });
      return;
    }
    leer_cuerpo();
  }

  // The body limit of the request's path (without its query).
  std::uint64_t limite_de_ruta() const {
    const auto& destino = parser_->get().target();
    std::string_view ruta(destino.data(), destino.size());
    ruta = ruta.substr(0, ruta.find('?'));
    return ctx_->enrutador->limite_cuerpo(ruta);
  }

  // The body is read piece by piece, each piece with its own time-out: a
  // large upload over a slow link may take minutes but never stalls.
  void leer_cuerpo() {
    flujo_.expires_after(ctx_->opciones.espera_lectura);
    bhttp::async_read_some(flujo_, buffer_, *parser_, [yo = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec == bhttp::error::body_limit) {
        yo->excedido_ = true;
        return yo->despachar();
      }
      if (ec && es_cierre_normal(ec)) return yo->cerrar();
      if (ec) return yo->responder_falla(400);
      if (!yo->parser_->is_done()) return yo->leer_cuerpo();
      yo->despachar();
    });
  }

  void despachar() {
    auto& req = parser_->get();
    Solicitud sol;
    sol.metodo = metodo_de_verbo(req.method());
    std::string_view destino(req.target().data(), req.target().size());
    // An absolute-form target ("http://host/path") carries the path after the authority.
    if (destino.substr(0, 7) == "http://" || destino.substr(0, 8) == "https://") {
      auto tras = destino.find("//") + 2;
      auto barra = destino.find('/', tras);
      destino = barra == std::string_view::npos ? std::string_view("/") : destino.substr(barra);
    }
    if (destino.empty() || destino.front() != '/') return responder_falla(400);
    auto pregunta = destino.find('?');
    sol.ruta = std::string(destino.substr(0, pregunta));
    if (pregunta != std::string_view::npos) sol.consulta = std::string(destino.substr(pregunta + 1));
    sol.direccion_par = par_;
    sol.encabezados.reserve(std::distance(req.begin(), req.end()));
    for (const auto& campo : req) {
      sol.encabezados.emplace_back(std::string(campo.name_string()), std::string(campo.value()));
    }
    if (excedido_) {
      sol.poner_cuerpo({}, true);
    } else {
      sol.poner_cuerpo(std::move(req.body()));
    }
    version_ = req.version();
    // An unread body cannot be skipped reliably: the connection ends after the answer.
    mantener_ = req.keep_alive() && !excedido_;
    parser_.reset();

    ctx_->trabajadores->publicar([yo = shared_from_this(), sol = std::move(sol),
                                  reserva = std::move(reserva_)]() mutable {
      Respuesta r = yo->ctx_->enrutador->despachar(sol);
      const bool grande = sol.cuerpo().size() >= cuerpo_grande;
      sol = Solicitud{};
      reserva.reset();
      asio::post(yo->flujo_.get_executor(), [yo, r = std::move(r)]() mutable { yo->escribir(std::move(r)); });
      // The answer is on its way first: it does not wait for the trim.
      if (grande) devolver_memoria();
    });
  }

  void escribir(Respuesta r) {
    r.estado = estado_valido(r.estado);
    if (r.fuente_eventos()) return escribir_eventos(std::move(r));
    if (r.archivo_abierto()) return escribir_archivo(std::move(r));

    struct Envio {
      std::string cabecera;
      std::string cuerpo;
    };
    auto envio = std::make_shared<Envio>();
    bool sin_cuerpo = r.estado < 200 || r.estado == 204 || r.estado == 304;
    envio->cabecera =
        cabecera_http(r, version_, mantener_, Marco::Largo, r.largo_sin_cuerpo().value_or(r.cuerpo.size()));
    if (!sin_cuerpo) envio->cuerpo = std::move(r.cuerpo);
    std::array<asio::const_buffer, 2> partes = {asio::buffer(envio->cabecera), asio::buffer(envio->cuerpo)};
    flujo_.expires_after(ctx_->opciones.espera_escritura);
    asio::async_write(flujo_, partes, [yo = shared_from_this(), envio](const beast::error_code& ec, std::size_t) {
      yo->tras_escribir(ec);
    });
  }

  void tras_escribir(const beast::error_code& ec) {
    if (ec) return cerrar();
    if (!mantener_) return cerrar_con_demora();
    leer();
  }

  // Closing with unread bytes (a refused body, a pipelined request) makes the
  // kernel reset the connection, and the client may lose the answer it has
  // not read yet. So: stop sending, drain what still comes for a moment, close.
  void cerrar_con_demora() {
    beast::error_code ignorado;
    flujo_.socket().shutdown(tcp::socket::shutdown_send, ignorado);
    flujo_.expires_after(std::chrono::seconds(2));
    drenar();
  }

  void drenar() {
    buffer_.clear();
    flujo_.async_read_some(buffer_.prepare(64 * 1024), [yo = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return yo->flujo_.close();
      yo->drenar();
    });
  }

  // Files go out in 64 KiB chunks read with pread on the I/O thread: reads of
  // small, usually cached files are short, and no worker is held.
  struct EnvioArchivo {
    std::string cabecera;
    std::shared_ptr<const ArchivoAbierto> archivo;
    std::uint64_t posicion = 0;
    std::uint64_t restante = 0;
    std::vector<char> trozo;
  };

  void escribir_archivo(Respuesta r) {
    auto envio = std::make_shared<EnvioArchivo>();
    envio->cabecera = cabecera_http(r, version_, mantener_, Marco::Largo, r.archivo_largo());
    envio->archivo = r.archivo_abierto();
    envio->posicion = r.archivo_desde();
    envio->restante = r.archivo_largo();
    flujo_.expires_after(ctx_->opciones.espera_escritura);
    asio::async_write(flujo_, asio::buffer(envio->cabecera),
                      [yo = shared_from_this(), envio](const beast::error_code& ec, std::size_t) {
                        if (ec) return yo->cerrar();
                        yo->enviar_trozo(envio);
                      });
  }

  void enviar_trozo(std::shared_ptr<EnvioArchivo> envio) {
    if (envio->restante == 0) return tras_escribir({});
    auto cuanto = static_cast<std::size_t>(std::min<std::uint64_t>(envio->restante, trozo_archivo));
    envio->trozo.resize(cuanto);
    auto leidos = ::pread(envio->archivo->fd(), envio->trozo.data(), cuanto, static_cast<off_t>(envio->posicion));
    if (leidos <= 0) {
      // The length is already announced: all we can do is cut the connection.
      interno::registro()->error("lectura de archivo interrumpida: {}", leidos < 0 ? std::strerror(errno) : "fin inesperado");
      return cerrar();
    }
    envio->trozo.resize(static_cast<std::size_t>(leidos));
    envio->posicion += static_cast<std::uint64_t>(leidos);
    envio->restante -= static_cast<std::uint64_t>(leidos);
    flujo_.expires_after(ctx_->opciones.espera_escritura);
    asio::async_write(flujo_, asio::buffer(envio->trozo),
                      [yo = shared_from_this(), envio](const beast::error_code& ec, std::size_t) {
                        if (ec) return yo->cerrar();
                        yo->enviar_trozo(envio);
                      });
  }

  void escribir_eventos(Respuesta r) {
    bool troceado = version_ != 10;
    auto cabecera = std::make_shared<std::string>(
        cabecera_http(r, version_, false, troceado ? Marco::Troceado : Marco::HastaCierre, 0));
    auto fuente = r.fuente_eventos();
    auto latido = r.latido();
    flujo_.expires_after(ctx_->opciones.espera_escritura);
    asio::async_write(
        flujo_, asio::buffer(*cabecera),
        [yo = shared_from_this(), cabecera, fuente, latido, troceado](const beast::error_code& ec, std::size_t) {
          if (ec) {
            fuente->cerrar();
            return yo->cerrar();
          }
          // From here the stream owns the socket and its own timers.
          yo->flujo_.expires_never();
          auto flujo = std::make_shared<FlujoEventos>(yo->flujo_.release_socket(), fuente, latido, troceado,
                                                      yo->ctx_->opciones.espera_escritura);
          flujo->iniciar();
        });
  }

  void responder_falla(unsigned estado) {
    reserva_.reset();
    Respuesta r = Respuesta::vacia(estado);
    r.encabezados.emplace_back("x-content-type-options", "nosniff");
    r.encabezados.emplace_back("referrer-policy", "same-origin");
    r.encabezados.emplace_back("x-frame-options", "DENY");
    mantener_ = false;
    if (version_ == 0) version_ = 11;
    parser_.reset();
    escribir(std::move(r));
  }

  void cerrar() {
    beast::error_code ignorado;
    flujo_.socket().shutdown(tcp::socket::shutdown_send, ignorado);
    flujo_.close();
  }

  beast::tcp_stream flujo_;
  std::shared_ptr<const Contexto> ctx_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string par_;
  unsigned version_ = 11;
  bool mantener_ = true;
  bool excedido_ = false;
  std::shared_ptr<Reserva> reserva_;  // the body being read, until handed to a worker
};

asio::thread_pool& piscina_bloqueo() {
  // Lives until the process ends: blocking jobs may still run while static
  // objects are destroyed.
  static auto* piscina = new asio::thread_pool(4);
  return *piscina;
}

}  // namespace

EsperaExterna::EsperaExterna() : pool_(pool_del_hilo) {
  if (pool_) static_cast<Trabajadores*>(pool_)->entrar_espera();
}

EsperaExterna::~EsperaExterna() {
  if (pool_) static_cast<Trabajadores*>(pool_)->salir_espera();
}

namespace detalle {
void en_bloqueo_crudo(std::function<void()> trabajo) { asio::post(piscina_bloqueo(), std::move(trabajo)); }
}  // namespace detalle

struct Servidor::Impl {
  explicit Impl(Opciones o)
      : opciones(o),
        trabajadores(o.hilos_trabajo ? o.hilos_trabajo : std::max(8u, std::thread::hardware_concurrency()),
                     o.hilos_maximos) {
    unsigned n = opciones.hilos_io ? opciones.hilos_io : std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
    for (unsigned i = 0; i < n; ++i) {
      // One thread per context: a connection never needs a strand, and no
      // two I/O threads hand work to each other.
      ios.push_back(std::make_unique<asio::io_context>(1));
      guardias.push_back(asio::make_work_guard(*ios.back()));
    }
    for (unsigned i = 0; i < n; ++i) {
      hilos.emplace_back([this, i] {
        // An exception out of a completion handler ends only that handler;
        // the connection it belonged to is dropped with it.
        while (true) {
          try {
            ios[i]->run();
            return;
          } catch (const std::exception& e) {
            interno::registro()->error("E/S: {}", e.what());
          }
        }
      });
    }
  }

  ~Impl() {
    guardias.clear();
    for (auto& io : ios) io->stop();
    for (auto& h : hilos) h.join();
    trabajadores.detener();
    std::lock_guard l(mu);
    periodicas.clear();
  }

  // The acceptor and the timers live on the first context.
  asio::io_context& io() { return *ios.front(); }
  asio::io_context& io_para_conexion() { return *ios[siguiente++ % ios.size()]; }

  struct Periodica {
    Periodica(asio::io_context& io, std::chrono::milliseconds i, std::function<void()> t)
        : timer(io), intervalo(i), tarea(std::move(t)) {}
    asio::steady_timer timer;
    std::chrono::milliseconds intervalo;
    std::function<void()> tarea;
  };

  void armar(const std::shared_ptr<Periodica>& p) {
    p->timer.expires_after(p->intervalo);
    p->timer.async_wait([this, debil = std::weak_ptr<Periodica>(p)](const beast::error_code& ec) {
      if (ec) return;
      auto p = debil.lock();
      if (!p) return;
      trabajadores.publicar([this, p] {
        try {
          p->tarea();
        } catch (const std::exception& e) {
          interno::registro()->error("tarea periódica: {}", e.what());
        }
        asio::post(io(), [this, p] { armar(p); });
      });
    });
  }

  void aceptar() {
    aceptor->async_accept(io_para_conexion(), [this](const beast::error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Running out of descriptors or a connection reset before accept are
        // passing conditions; anything else ends serving.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::connection_aborted || ec == asio::error::no_memory ||
            ec.value() == ENFILE || ec == asio::error::connection_reset) {
          interno::registro()->warn("aceptar conexión: {}", ec.message());
          pausa = std::make_unique<asio::steady_timer>(io(), std::chrono::milliseconds(100));
          pausa->async_wait([this](const beast::error_code& e) {
            if (!e) aceptar();
          });
          return;
        }
        terminar(Falla{ec.message(), {}});
        return;
      }
      if (sin_descriptores(socket)) {
        rechazar_lleno(std::move(socket));
      } else {
        std::make_shared<Conexion>(std::move(socket), contexto)->iniciar();
      }
      aceptar();
    });
  }

  // Descriptors are numbered lowest-free first: a new one this high means
  // the process is close to its limit.
  static bool sin_descriptores(tcp::socket& socket) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return false;
    return static_cast<rlim_t>(socket.native_handle()) + reserva_descriptores >= lim.rlim_cur;
  }

  // One short answer without reading anything, then the descriptor is freed.
  static void rechazar_lleno(tcp::socket socket) {
    static constexpr std::string_view lleno =
        "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    beast::error_code ignorado;
    socket.non_blocking(true, ignorado);
    socket.write_some(asio::buffer(lleno.data(), lleno.size()), ignorado);
    socket.shutdown(tcp::socket::shutdown_both, ignorado);
    socket.close(ignorado);
  }

  void terminar(std::optional<Falla> f) {
    std::lock_guard l(mu);
    if (terminado) return;
    terminado = true;
    falla = std::move(f);
    cv.notify_all();
  }

  Opciones opciones;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guardias;
  Trabajadores trabajadores;
  std::vector<std::thread> hilos;
  std::size_t siguiente = 0;  // only touched on the acceptor's thread
  std::unique_ptr<tcp::acceptor> aceptor;
  std::unique_ptr<asio::steady_timer> pausa;  // only touched on the acceptor's thread
  std::shared_ptr<const Contexto> contexto;
  std::uint16_t puerto = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool terminado = false;                              // guarded by mu
  std::optional<Falla> falla;                          // guarded by mu
  std::vector<std::shared_ptr<Periodica>> periodicas;  // guarded by mu
};

Servidor::Servidor() : Servidor(Opciones{}) {}
Servidor::Servidor(Opciones opciones) : impl_(std::make_shared<Impl>(opciones)) {}
Servidor::~Servidor() {
  if (impl_->aceptor) {
    asio::post(impl_->io(), [a = impl_->aceptor.get()] {
      beast::error_code ignorado;
      a->close(ignorado);
    });
  }
  impl_.reset();
}

Hecho<Falla> Servidor::escuchar(const std::string& direccion, std::uint16_t puerto) {
  beast::error_code ec;
  auto dir = asio::ip::make_address(direccion, ec);
  if (ec) return inesperado(Falla{fmt::format("dirección inválida {}: {}", direccion, ec.message()), {}});
  tcp::endpoint punto(dir, puerto);
  auto aceptor = std::make_unique<tcp::acceptor>(impl_->io());
  aceptor->open(punto.protocol(), ec);
  if (!ec) aceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) aceptor->bind(punto, ec);
  if (!ec) aceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return inesperado(Falla{ec.message(), {}});
  impl_->puerto = aceptor->local_endpoint(ec).port();
  impl_->aceptor = std::move(aceptor);
  return Nada{};
}

std::uint16_t Servidor::puerto() const { return impl_->puerto; }

void Servidor::iniciar(std::shared_ptr<const Enrutador> enrutador) {
  auto ctx = std::make_shared<Contexto>();
  ctx->opciones = impl_->opciones;
  ctx->trabajadores = &impl_->trabajadores;
  ctx->enrutador = std::move(enrutador);
  impl_->contexto = std::move(ctx);
  if (!impl_->aceptor) {
    impl_->terminar(Falla{"el servidor no escucha", {}});
    return;
  }
  asio::post(impl_->aceptor->get_executor(), [impl = impl_.get()] { impl->aceptar(); });
}

Hecho<Falla> Servidor::servir(std::shared_ptr<const Enrutador> enrutador) {
  iniciar(std::move(enrutador));
  std::unique_lock l(impl_->mu);
  impl_->cv.wait(l, [&] { return impl_->terminado; });
  if (impl_->falla) return inesperado(*impl_->falla);
  return Nada{};
}

void Servidor::detener() {
  if (impl_->aceptor) {
    asio::post(impl_->aceptor->get_executor(), [a = impl_->aceptor.get()] {
      beast::error_code ignorado;
      a->close(ignorado);
    });
  }
  impl_->terminar(std::nullopt);
}

void Servidor::cada(std::chrono::milliseconds intervalo, std::function<void()> tarea) {
  auto p = std::make_shared<Impl::Periodica>(impl_->io(), intervalo, std::move(tarea));
  {
    std::lock_guard l(impl_->mu);
    impl_->periodicas.push_back(p);
  }
  asio::post(impl_->io(), [impl = impl_.get(), p] { impl->armar(p); });
}

}  // namespace http
