#pragma once
// The HTTP layer: request and response values, the router, and the server that
// runs handlers as plain synchronous functions on a worker pool.
//
// Nothing here names a library type: Beast and Asio stay in the .cpp files, so
// business code compiles without them and can call handlers directly in tests.
#include <any>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "plataforma/base/resultado.hpp"

namespace http {

enum class Metodo { Get, Head, Post, Put, Delete, Patch, Options, Otro };

// "GET", "HEAD", ...; "OTRO" for Metodo::Otro.
std::string_view nombre_metodo(Metodo m);
// Exact, case-sensitive: "get" is Metodo::Otro, as HTTP methods are.
Metodo metodo_de_texto(std::string_view texto);

// Largest request body a handler may read: 25 MiB.
inline constexpr std::uint64_t limite_cuerpo = 26'214'400;

using Encabezados = std::vector<std::pair<std::string, std::string>>;

// One request as a handler sees it. Filled by the server (or by a test) and
// by the router (path parameters); handlers get it as const.
class Solicitud {
 public:
  Metodo metodo = Metodo::Get;
  std::string ruta;           // raw path as sent, without the query; never decoded
  std::string consulta;       // raw query without '?'; empty when absent
  std::string direccion_par;  // peer IP as text ("127.0.0.1", "::1"); empty in tests
  Encabezados encabezados;    // in arrival order, names as sent

  // Case-insensitive; the first header of that name, or empty when absent.
  std::string_view encabezado(std::string_view nombre) const;
  bool tiene_encabezado(std::string_view nombre) const;

  // Path parameter of the matched route, percent-decoded; "*" is the rest of
  // the path under a mounted prefix. Nothing when the route has no such name.
  std::optional<std::string> parametro(std::string_view nombre) const;
  // A parameter declared "{nombre:i64}"; the router has already refused the
  // request when it does not read as one, so this is only empty for a name
  // the route does not declare.
  std::optional<std::int64_t> parametro_entero(std::string_view nombre) const;

  // Value of the first cookie of that name in the Cookie headers, as sent.
  std::optional<std::string> cookie(std::string_view nombre) const;

  // The body as received. When cuerpo_excedido() is true the body was larger
  // than the limit of its path (Enrutador::limite_cuerpo) and was not kept: a
  // handler that reads a body must answer respuesta_cuerpo_excedido() instead.
  const std::string& cuerpo() const { return cuerpo_; }
  bool cuerpo_excedido() const { return excedido_; }
  void poner_cuerpo(std::string cuerpo, bool excedido = false) {
    cuerpo_ = std::move(cuerpo);
    excedido_ = excedido;
  }

  // Per-request values set by layers (the session, the current theme), one
  // per type; poner replaces a value of the same type. Not thread-safe: a
  // request is handled by one thread at a time.
  template <class T>
  void poner(T v) const {
    for (auto& e : extensiones_) {
      if (auto* p = std::any_cast<T>(&e)) {
        *p = std::move(v);
        return;
      }
    }
    extensiones_.emplace_back(std::move(v));
  }
  template <class T>
  const T* obtener() const {
    for (const auto& e : extensiones_) {
      if (const auto* p = std::any_cast<T>(&e)) return p;
    }
    return nullptr;
  }

  // Set by the router; tests may set parameters to call a handler directly.
  void poner_parametro(std::string nombre, std::string valor);
  void limpiar_parametros() { parametros_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> parametros_;
  std::string cuerpo_;
  bool excedido_ = false;
  mutable std::vector<std::any> extensiones_;
};

// A long-lived Server-Sent Events body. The HTTP layer owns the connection and
// the keep-alive timer; the source only hands over frames.
class FuenteEventos {
 public:
  virtual ~FuenteEventos() = default;
  // Called on the stream's strand: frames ready now, each already formatted
  // ("event: x\ndata: y\n\n"); may be empty.
  virtual std::vector<std::string> tomar() = 0;
  // Called once, before the first tomar(). The source calls `despertar` (from
  // any thread; it never blocks) whenever tomar() has more to give. It may
  // be called after the stream ended; it then does nothing.
  virtual void al_haber_mas(std::function<void()> despertar) = 0;
  // Called once when the client has gone away or the stream failed.
  virtual void cerrar() {}
};

// An open file shared by the response and the connection writing it.
class ArchivoAbierto;

struct Respuesta {
  unsigned estado = 200;
  Encabezados encabezados;
  std::string cuerpo;

  static Respuesta vacia(unsigned estado);
  static Respuesta texto(unsigned estado, std::string texto);  // text/plain; charset=utf-8
  static Respuesta html(unsigned estado, std::string html);    // text/html; charset=utf-8
  static Respuesta json(unsigned estado, std::string json);    // application/json
  // Any JSON value with dump() (nlohmann::json, ordered_json).
  template <class J>
    requires requires(const J& j) { { j.dump() } -> std::convertible_to<std::string>; }
  static Respuesta json(unsigned estado, const J& valor) {
    return json(estado, std::string(valor.dump()));
  }
  // 303 See Other by default. A location holding CR or LF becomes "/".
  static Respuesta redirigir(std::string_view ubicacion, unsigned estado = 303);

  // In-memory content answering Range requests: 200 with Accept-Ranges, 206
  // with Content-Range for one satisfiable range, 416 for an unsatisfiable
  // one. Several ranges or a malformed Range header give the whole content.
  // An empty cache_control adds no Cache-Control header.
  static Respuesta contenido(const Solicitud& sol, std::string datos, std::string tipo_mime,
                             std::string cache_control = {});
  // A file streamed from disk in 64 KiB chunks, with ranges as contenido()
  // and Last-Modified / If-Modified-Since. Fails with the system's text when
  // the file cannot be opened or is not a regular file.
  static Resultado<Respuesta, std::string> archivo(const Solicitud& sol,
                                                   const std::filesystem::path& ruta,
                                                   std::string tipo_mime,
                                                   std::string cache_control = {});
  // A Server-Sent Events stream: 200, text/event-stream, no-cache. A comment
  // line ":" is written whenever `latido` passes with nothing written.
  static Respuesta eventos(std::shared_ptr<FuenteEventos> fuente, std::chrono::seconds latido);

  // Replaces every header of that name (case-insensitive). Refuses (returns
  // false, changes nothing) a name that is not an HTTP token or a value with
  // CR, LF or NUL.
  bool poner_encabezado(std::string_view nombre, std::string_view valor);
  // Adds one more header of that name (Set-Cookie); same refusals.
  bool agregar_encabezado(std::string_view nombre, std::string_view valor);
  void quitar_encabezado(std::string_view nombre);
  // First value of that header, case-insensitive; empty when absent.
  std::string_view encabezado(std::string_view nombre) const;

  // For the server: what kind of body this is.
  const std::shared_ptr<const ArchivoAbierto>& archivo_abierto() const { return archivo_; }
  std::uint64_t archivo_desde() const { return archivo_desde_; }
  std::uint64_t archivo_largo() const { return archivo_largo_; }
  const std::shared_ptr<FuenteEventos>& fuente_eventos() const { return fuente_; }
  std::chrono::seconds latido() const { return latido_; }
  // A HEAD answer keeps the length of the body it left out.
  std::optional<std::uint64_t> largo_sin_cuerpo() const { return largo_sin_cuerpo_; }
  void quitar_cuerpo_para_head();

 private:
  std::shared_ptr<const ArchivoAbierto> archivo_;
  std::uint64_t archivo_desde_ = 0;
  std::uint64_t archivo_largo_ = 0;
  std::shared_ptr<FuenteEventos> fuente_;
  std::chrono::seconds latido_{15};
  std::optional<std::uint64_t> largo_sin_cuerpo_;
};

// 413 "Failed to buffer the request body: length limit exceeded".
Respuesta respuesta_cuerpo_excedido();

// Type of a file from its extension ("a/b.css" -> "text/css");
// "application/octet-stream" when unknown.
std::string_view tipo_mime(std::string_view nombre_archivo);

// Whether the request's Accept-Encoding headers admit the content coding
// `codificacion` ("gzip", "br"): named, or covered by "*" when not named, with
// a q value above zero. No header admits none.
bool acepta_codificacion(const Solicitud& sol, std::string_view codificacion);

// Serves `ruta` (already percent-decoded, relative, "/" separated) from the
// folder `carpeta`: type from the extension, ranges, 404 with an empty body
// for a missing file, a directory or a path that climbs with "..".
Respuesta servir_carpeta(const Solicitud& sol, const std::filesystem::path& carpeta,
                         std::string_view ruta);

// application/x-www-form-urlencoded (also a query string): pairs in order,
// '+' as space, percent escapes decoded. Never fails, as browsers' decoders:
// a malformed escape is kept as written, each maximal invalid UTF-8
// subpart becomes one U+FFFD, empty pieces ("a=1&&b=2") are skipped, a key without "=" has an
// empty value.
std::vector<std::pair<std::string, std::string>> decodificar_formulario(std::string_view texto);

// Percent-encodes every byte but ASCII letters, digits and "-._~", so the
// text fits in a path segment or a query value as it is.
std::string codificar_componente(std::string_view texto);

// multipart/form-data, read part by part so that parts after the wanted one
// are never looked at. The parts point into the request's body: they live as
// long as the Solicitud.
struct ParteMultipart {
  std::string nombre;                         // name of Content-Disposition
  std::optional<std::string> nombre_archivo;  // filename, when given
  std::string tipo;                           // Content-Type of the part; empty when absent
  std::string_view datos;
};
enum class ErrorMultipart {
  SinFrontera,  // no usable boundary in Content-Type
  Excedido,     // body over the limit of its path
  Ilegible,     // malformed body
};
// "Invalid `boundary` for `multipart/form-data` request", the 413 reason,
// "Error parsing `multipart/form-data` request".
std::string_view texto_error(ErrorMultipart e);

class LectorMultipart {
 public:
  static Resultado<LectorMultipart, ErrorMultipart> abrir(const Solicitud& sol);
  // The next part, nothing at the closing boundary.
  Resultado<std::optional<ParteMultipart>, ErrorMultipart> siguiente();

 private:
  LectorMultipart(std::string_view cuerpo, std::string frontera)
      : resto_(cuerpo), frontera_(std::move(frontera)) {}
  std::string_view resto_;
  std::string frontera_;  // "--" + boundary
  bool primero_ = true;
  bool fin_ = false;
};

using Manejador = std::function<Respuesta(const Solicitud&)>;

// Routes by method and path pattern. Patterns are "/"-separated segments;
// "{nombre}" matches one non-empty segment (text) and "{nombre:i64}" one that
// must read as a signed 64-bit integer, else 400 "Invalid URL: ...". Matching
// is on the raw path: literal segments compare byte for byte, only parameter
// values are decoded, and nothing is normalised ("/o/x/" never matches
// "/o/{org}"). A literal segment wins over a parameter at the same position.
//
// Built once, then shared read-only by every connection.
class Enrutador {
 public:
  Enrutador();
  ~Enrutador();
  Enrutador(Enrutador&&) noexcept;
  Enrutador& operator=(Enrutador&&) noexcept;

  // A second route with the same method and path, or two parameter names at
  // one position, is a programming error: the process stops here.
  void agregar(Metodo metodo, std::string_view patron, Manejador manejador);
  // Adds every route of `otro` (same rules). Layers and mounts of `otro` are
  // not taken: set them on the final router.
  void fusionar(Enrutador&& otro);
  // Runs before every routed handler and before the router's own answers
  // (404, 405, 400), but not for mounted prefixes.
  void capa_previa(std::function<void(const Solicitud&)> capa);
  // Paths equal to `prefijo` or under `prefijo` + "/" go to `manejador` for
  // GET and HEAD (others get 405); parametro("*") is the rest after the
  // prefix and its "/", percent-decoded.
  void montar(std::string prefijo, Manejador manejador);
  // The most a request body sent to a path of the route pattern `patron`
  // ("/o/{org}/estilo") may carry; longer ones reach the handler marked as
  // exceeded (Solicitud::cuerpo_excedido) without being read. A pattern
  // limited twice (routes of two methods on one path) keeps the larger. Kept
  // by fusionar. Never more than limite_cuerpo.
  // Routes that read small bodies get small limits, so the server reserves
  // and buffers no more than they can use.
  void limitar_cuerpo(std::string_view patron, std::uint64_t maximo);
  // The limit of every other path (routes without their own, unrouted paths,
  // mounted prefixes); limite_cuerpo unless set.
  void limitar_cuerpo(std::uint64_t maximo);
  // The limit of a request path as sent (without the query).
  std::uint64_t limite_cuerpo(std::string_view ruta) const;

  // Answers one request: routing, the router's own answers, HEAD without
  // body, the last-resort 500 for an exception escaping a handler, and the
  // three security headers on every answer. Sets the path parameters of
  // `sol`. Callable directly from tests.
  Respuesta despachar(Solicitud& sol) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The HTTP/1.1 server. Connections are read and written on a few I/O threads;
// every handler runs on the worker pool, never on an I/O thread.
class Servidor {
 public:
  struct Opciones {
    unsigned hilos_io = 0;       // 0: half the hardware threads, between 2 and 4
    unsigned hilos_trabajo = 0;  // 0: max(8, hardware threads)
    // The most workers while some wait on outside services (EsperaExterna).
    unsigned hilos_maximos = 256;
    std::chrono::milliseconds espera_lectura{std::chrono::seconds(60)};
    std::chrono::milliseconds espera_escritura{std::chrono::seconds(60)};
  };

  // Starts the I/O threads and the worker pool; nothing listens yet.
  Servidor();
  explicit Servidor(Opciones opciones);
  // Stops listening, ends every connection and waits for the threads.
  ~Servidor();
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  // Binds and listens; port 0 picks a free one (see puerto()).
  Hecho<Falla> escuchar(const std::string& direccion, std::uint16_t puerto);
  std::uint16_t puerto() const;

  // Starts accepting with `enrutador` and returns at once.
  void iniciar(std::shared_ptr<const Enrutador> enrutador);
  // iniciar(), then blocks until the listener fails for good (its error) or
  // detener() is called (success).
  Hecho<Falla> servir(std::shared_ptr<const Enrutador> enrutador);
  void detener();

  // Runs `tarea` on the worker pool `intervalo` after registration and then
  // `intervalo` after each run ends (runs never overlap). An exception is
  // logged and the timer goes on. Usable before escuchar().
  void cada(std::chrono::milliseconds intervalo, std::function<void()> tarea);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Marks, for its lifetime, the calling thread as waiting on an outside
// service (a payment service, a geocoder). On a worker of a Servidor the pool
// starts another worker meanwhile when needed (up to Opciones::hilos_maximos),
// so requests that do not call out never queue behind ones that do. Off the
// pool it does nothing. Not movable; create on the stack around the call.
class EsperaExterna {
 public:
  EsperaExterna();
  ~EsperaExterna();
  EsperaExterna(const EsperaExterna&) = delete;
  EsperaExterna& operator=(const EsperaExterna&) = delete;

 private:
  void* pool_;
};

namespace detalle {
void en_bloqueo_crudo(std::function<void()> trabajo);
}

// Runs blocking work (listing folders, digesting files, drawing PDFs) on the
// process-wide blocking pool, apart from the workers that run handlers, so a
// handler may wait for the future without starving them. An exception of
// `trabajo` reaches whoever calls get().
template <class F>
auto en_bloqueo(F trabajo) -> std::future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto tarea = std::make_shared<std::packaged_task<R()>>(std::move(trabajo));
  auto futuro = tarea->get_future();
  detalle::en_bloqueo_crudo([tarea] { (*tarea)(); });
  return futuro;
}

}  // namespace http
