// Content and file responses: byte ranges, Last-Modified, types by extension.
#include "plataforma/http/http.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "plataforma/http/interno.hpp"

namespace http {

// The object owns the descriptor. Responses hold it through a shared_ptr, so the file closes when
// the last holder goes.
ArchivoAbierto::~ArchivoAbierto() { ::close(fd_); }

namespace {

// The callers turn these into status 200, 206 and 416.
enum class Rango { Completo, Parcial, Insatisfacible };

// A start and a length, not a start and an end; rango_texto converts to the inclusive end that the
// header wants.
struct Tramo {
  std::uint64_t desde = 0;
  std::uint64_t largo = 0;
};

// The whole text must be digits: "12x" leaves a rest, "-1" is refused for an unsigned type, and a
// number past 64 bits comes back as an error.
std::optional<std::uint64_t> leer_numero(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// One "bytes=" range is honoured. Several ranges, another unit or a header
// that does not parse are ignored and the whole content is sent, which a
// server may always do.
Rango evaluar_rango(const Solicitud& sol, std::uint64_t tamano, std::string_view ultima_modificacion,
                    Tramo& tramo) {
  if (sol.metodo != Metodo::Get && sol.metodo != Metodo::Head) return Rango::Completo;
  if (!sol.tiene_encabezado("range")) return Rango::Completo;
  // The client holds part of an older copy and wants the range only if nothing changed. The dates
  // are compared as text, and contenido() passes an empty one, so there If-Range gives the whole
  // content.
  if (sol.tiene_encabezado("if-range")) {
    // No ETags are issued, so only a date equal to Last-Modified validates.
    if (ultima_modificacion.empty() || interno::recortar(sol.encabezado("if-range")) != ultima_modificacion) {
      return Rango::Completo;
    }
  }
  std::string_view rango = interno::recortar(sol.encabezado("range"));
  constexpr std::string_view unidad = "bytes=";
  if (rango.size() < unidad.size() || !interno::iguales_sin_mayusculas(rango.substr(0, unidad.size()), unidad)) {
    return Rango::Completo;
  }
  rango = interno::recortar(rango.substr(unidad.size()));
  if (rango.find(',') != std::string_view::npos) return Rango::Completo;
  auto guion = rango.find('-');
  if (guion == std::string_view::npos) return Rango::Completo;
  std::string_view izq = interno::recortar(rango.substr(0, guion));
  std::string_view der = interno::recortar(rango.substr(guion + 1));
  // Suffix form, the last n bytes: "-500" of 2000 bytes gives start 1500 and length 500. A suffix
  // longer than the content is cut to all of it, still as a partial answer.
  if (izq.empty()) {
    auto sufijo = leer_numero(der);
    if (!sufijo) return Rango::Completo;
    if (*sufijo == 0 || tamano == 0) return Rango::Insatisfacible;
    std::uint64_t n = std::min(*sufijo, tamano);
    tramo = {tamano - n, n};
    return Rango::Parcial;
  }
  auto desde = leer_numero(izq);
  if (!desde) return Rango::Completo;
  std::uint64_t hasta = 0;
  if (der.empty()) {
    // With empty content, tamano - 1 would wrap around; the 0 is only a placeholder, because the
    // check of `desde` below then refuses the range.
    hasta = tamano == 0 ? 0 : tamano - 1;
  } else {
    auto h = leer_numero(der);
    // An end before the start makes the header invalid, which means ignoring it rather than
    // answering 416.
    if (!h || *h < *desde) return Rango::Completo;
    hasta = *h;
  }
  if (*desde >= tamano) return Rango::Insatisfacible;
  // An end past the content is cut: "0-999" of 500 bytes gives start 0 and length 500. The size is
  // above `desde` here, so the subtraction cannot wrap and the length is at least 1.
  hasta = std::min(hasta, tamano - 1);
  tramo = {*desde, hasta - *desde + 1};
  return Rango::Parcial;
}

// Indexed by days since 1970-01-01 modulo 7; that day was a Thursday, hence the order.
constexpr std::array<const char*, 7> dias = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<const char*, 12> meses = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Gives seconds since the epoch, or nothing for a text that does not fit, which the caller treats
// as if the header had not been sent.
std::optional<std::int64_t> leer_fecha_http(std::string_view t) {
  t = interno::recortar(t);
  // "Sun, 06 Nov 1994 08:49:37 GMT" is 29 characters; other forms are ignored.
  if (t.size() != 29 || t.substr(3, 2) != ", " || t.substr(25) != " GMT") return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t n) -> std::optional<unsigned> {
    unsigned v = 0;
    auto s = t.substr(pos, n);
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
    return v;
  };
  auto d = num(5, 2), y = num(12, 4), h = num(17, 2), mi = num(20, 2), se = num(23, 2);
  if (!d || !y || !h || !mi || !se || t[19] != ':' || t[22] != ':') return std::nullopt;
  unsigned mes = 0;
  for (unsigned i = 0; i < meses.size(); ++i) {
    if (t.substr(8, 3) == meses[i]) mes = i + 1;
  }
  using namespace std::chrono;
  year_month_day fecha{year{static_cast<int>(*y)}, month{mes}, day{*d}};
  // `mes` is still 0 when no month name matched. ok() refuses days such as 30 February, and second
  // 60 is let through for leap seconds.
  if (mes == 0 || !fecha.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  auto dias_epoca = sys_days{fecha}.time_since_epoch().count();
  return static_cast<std::int64_t>(dias_epoca) * 86400 + *h * 3600 + *mi * 60 + *se;
}

// Needs a length of at least 1, which evaluar_rango ensures for a partial range. Start 1500 and
// length 500 of 2000 give "bytes 1500-1999/2000".
std::string rango_texto(const Tramo& t, std::uint64_t tamano) {
  return fmt::format("bytes {}-{}/{}", t.desde, t.desde + t.largo - 1, tamano);
}

}  // namespace

namespace interno {
// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string fecha_http(std::int64_t segundos) {
  using namespace std::chrono;
  // Rounds down where integer division rounds towards zero. For -1 the day is -1 and the remainder
  // 86399, so the result is Wednesday 31 December 1969 at 23:59:59.
  std::int64_t dias_epoca = segundos / 86400 - (segundos % 86400 < 0 ? 1 : 0);
  sys_days dia{days{dias_epoca}};
  year_month_day fecha{dia};
  std::int64_t resto = segundos - dias_epoca * 86400;
  // The second modulo keeps the index within 0 to 6 for days before 1970: day -1 gives 6, "Wed".
  auto dia_semana = ((dias_epoca % 7) + 7) % 7;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", dias[dia_semana],
                     static_cast<unsigned>(fecha.day()), meses[static_cast<unsigned>(fecha.month()) - 1],
                     static_cast<int>(fecha.year()), resto / 3600, (resto / 60) % 60, resto % 60);
}

}  // namespace interno

Respuesta Respuesta::contenido(const Solicitud& sol, std::string datos, std::string tipo_mime,
                               std::string cache_control) {
  Respuesta r;
  Tramo tramo;
  // No modification date is known for content in memory, hence the empty argument.
  switch (evaluar_rango(sol, datos.size(), {}, tramo)) {
    case Rango::Insatisfacible:
      r.estado = 416;
      r.encabezados.emplace_back("content-range", fmt::format("bytes */{}", datos.size()));
      // Returns before the type and cache headers are set, since no content is sent.
      return r;
    case Rango::Parcial:
      r.estado = 206;
      r.encabezados.emplace_back("content-range", rango_texto(tramo, datos.size()));
      r.cuerpo = datos.substr(tramo.desde, tramo.largo);
      break;
    case Rango::Completo:
      r.estado = 200;
      r.cuerpo = std::move(datos);
      break;
  }
  r.poner_encabezado("content-type", tipo_mime);
  r.encabezados.emplace_back("accept-ranges", "bytes");
  if (!cache_control.empty()) r.poner_encabezado("cache-control", cache_control);
  return r;
}

Resultado<Respuesta, std::string> Respuesta::archivo(const Solicitud& sol, const std::filesystem::path& ruta,
                                                     std::string tipo_mime, std::string cache_control) {
  // O_CLOEXEC keeps the descriptor out of programs started by this process.
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return inesperado(std::string(std::strerror(errno)));
  struct stat info {};
  // Asks about the open descriptor, not the path, so size, type and date belong to the file that
  // will be sent even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    // close() may overwrite errno, so the cause is saved first.
    int e = errno;
    ::close(fd);
    return inesperado(std::string(std::strerror(e)));
  }
  // A directory can be opened read-only without error, so it has to be turned away here.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return inesperado(std::string("no es un archivo regular"));
  }
  auto tamano = static_cast<std::uint64_t>(info.st_size);
  // From here the object closes the descriptor, so the early 304 and 416 returns need no close of
  // their own.
  auto abierto = std::make_shared<ArchivoAbierto>(fd, tamano);

  Respuesta r;
  std::string modificado = interno::fecha_http(static_cast<std::int64_t>(info.st_mtime));
  r.poner_encabezado("content-type", tipo_mime);
  r.encabezados.emplace_back("accept-ranges", "bytes");
  r.encabezados.emplace_back("last-modified", modificado);
  if (!cache_control.empty()) r.poner_encabezado("cache-control", cache_control);

  // Judged before the range, so an unchanged file answers 304 even when a range was asked for. An
  // unreadable date is ignored.
  if ((sol.metodo == Metodo::Get || sol.metodo == Metodo::Head) && sol.tiene_encabezado("if-modified-since")) {
    auto desde = leer_fecha_http(sol.encabezado("if-modified-since"));
    if (desde && static_cast<std::int64_t>(info.st_mtime) <= *desde) {
      r.estado = 304;
      r.quitar_encabezado("content-type");
      return r;
    }
  }
  Tramo tramo{0, tamano};
  switch (evaluar_rango(sol, tamano, modificado, tramo)) {
    case Rango::Insatisfacible:
      r.estado = 416;
      r.quitar_encabezado("content-type");
      r.encabezados.emplace_back("content-range", fmt::format("bytes */{}", tamano));
      return r;
    case Rango::Parcial:
      r.estado = 206;
      r.encabezados.emplace_back("content-range", rango_texto(tramo, tamano));
      break;
    case Rango::Completo:
      r.estado = 200;
      tramo = {0, tamano};
      break;
  }
  // Nothing has been read from the file: the response carries the open file and the stretch of it
  // to send.
  r.archivo_ = std::move(abierto);
  r.archivo_desde_ = tramo.desde;
  r.archivo_largo_ = tramo.largo;
  return r;
}

std::string_view tipo_mime(std::string_view nombre) {
  auto barra = nombre.find_last_of('/');
  // The folder part goes first, so that the dot in "v1.2/LEEME" is not taken for the start of an
  // extension.
  if (barra != std::string_view::npos) nombre.remove_prefix(barra + 1);
  auto punto = nombre.find_last_of('.');
  if (punto == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = nombre.substr(punto + 1);
  static constexpr std::pair<std::string_view, std::string_view> tabla[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"xml", "text/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
      {"zip", "application/zip"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"weba", "audio/webm"},
      {"webm", "video/webm"},
      {"mp4", "video/mp4"},
  };
  for (const auto& [e, tipo] : tabla) {
    if (interno::iguales_sin_mayusculas(e, ext)) return tipo;
  }
  return "application/octet-stream";
}

// A coding named in the header outweighs "*", wherever each appears: with "gzip;q=0, *", gzip is
// refused and br accepted. Without any mention the answer is no.
bool acepta_codificacion(const Solicitud& sol, std::string_view codificacion) {
  // Unset means not mentioned, which must stay distinct from refused. A later mention replaces an
  // earlier one, across repeated headers too.
  std::optional<bool> nombrada, comodin;
  for (const auto& [nombre, valor] : sol.encabezados) {
    if (!interno::iguales_sin_mayusculas(nombre, "accept-encoding")) continue;
    std::string_view resto = valor;
    while (!resto.empty()) {
      auto coma = resto.find(',');
      std::string_view elemento = resto.substr(0, coma);
      resto = coma == std::string_view::npos ? std::string_view{} : resto.substr(coma + 1);
      auto punto_coma = elemento.find(';');
      std::string_view token = interno::recortar(elemento.substr(0, punto_coma));
      bool admitida = true;
      // Walks the parameters after each ';'. Those other than q are skipped, and an element
      // without q counts as accepted.
      while (punto_coma != std::string_view::npos) {
        elemento.remove_prefix(punto_coma + 1);
        punto_coma = elemento.find(';');
        std::string_view parametro = interno::recortar(elemento.substr(0, punto_coma));
        if (parametro.size() >= 2 && (parametro[0] == 'q' || parametro[0] == 'Q') && parametro[1] == '=') {
          // "q=0", "q=0.0", "q=0.000" refuse; any other digit admits.
          std::string_view q = parametro.substr(2);
          admitida = q.find_first_of("123456789") != std::string_view::npos;
        }
      }
      if (interno::iguales_sin_mayusculas(token, codificacion)) nombrada = admitida;
      else if (token == "*") comodin = admitida;
    }
  }
  if (nombrada) return *nombrada;
  return comodin.value_or(false);
}

// Empty and "." parts are dropped, so "css//./a.css" is looked up as "css/a.css". A ".." part ends
// in 404 instead of being resolved.
Respuesta servir_carpeta(const Solicitud& sol, const std::filesystem::path& carpeta, std::string_view ruta) {
  std::filesystem::path completa = carpeta;
  std::string_view resto = ruta;
  while (!resto.empty()) {
    auto barra = resto.find('/');
    std::string_view parte = resto.substr(0, barra);
    resto = barra == std::string_view::npos ? std::string_view{} : resto.substr(barra + 1);
    if (parte.empty() || parte == ".") continue;
    // System calls take the path as a C string and would stop at a NUL, reaching another file than
    // the one named.
    if (parte == ".." || parte.find('\0') != std::string_view::npos) return Respuesta::vacia(404);
    completa /= std::string(parte);
  }
  std::error_code ec;
  // The overload with `ec` reports trouble as false instead of throwing, so a missing file and a
  // folder both give 404.
  if (!std::filesystem::is_regular_file(completa, ec)) return Respuesta::vacia(404);
  auto r = Respuesta::archivo(sol, completa, std::string(tipo_mime(completa.filename().string())));
  // The file was there a moment ago, so this is a server-side trouble such as missing permission:
  // the cause goes to the log, not to the client.
  if (!r) {
    interno::registro()->error("no se pudo servir {}: {}", completa.string(), r.error());
    return Respuesta::vacia(500);
  }
  return std::move(r).valor();
}

}  // namespace http
