/*
 * Measures uploaded WAV takes, stores each as a file plus a database row, and serves them back to
 * the administrator. An upload passes through analizar_wav, is written to disk under a fresh name,
 * and then replaces the phrase's earlier row in one write to the database. Files of replaced or
 * deleted takes are removed after that write is confirmed, so a failure before it leaves the
 * earlier take in place. The rows are the source of truth: the page, the totals and the manifest
 * are built from listar_muestras, and both upload and delete end by rewriting the manifest. Disk
 * work goes through en_bloqueo, and the manifest writers share one mutex.
 */
#include "modulos/voz/voz.hpp"

#include <cmath>
#include <ctime>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "acceso.hpp"
#include "config.hpp"
#include "cuerpos.hpp"
#include "db.hpp"
#include "modulos/voz/cuerpos.hpp"
#include "state.hpp"
#include "ulid.hpp"

namespace voz {
namespace {

// Shown to the user as it stands. It covers a bad RIFF header, a format block that is too short,
// and a block size that disagrees with channels and bits.
constexpr std::string_view kNoWav = "El archivo no es un WAV válido";
constexpr std::string_view kSinFmt = "Al WAV le falta el bloque «fmt »";
constexpr std::string_view kSinData = "Al WAV le falta el bloque de audio («data»)";
// leer_fila reads these columns by position, so a column added or moved here must be added or
// moved there too.
constexpr std::string_view kColumnas = "id, frase_id, archivo, duracion_ms, pico_dbfs, rms_dbfs, recortes, creado";

// WAV numbers are little endian, and the bytes go through unsigned char so that values from 0x80
// up do not sign-extend. Bytes 44 AC give 0xAC44 = 44100. Bounds are not checked: the caller must
// know that p + 1 lies inside b.
std::uint16_t u16(std::string_view b, std::size_t p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[p]) | (static_cast<unsigned char>(b[p + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t p) {
  return static_cast<std::uint32_t>(u16(b, p)) | (static_cast<std::uint32_t>(u16(b, p + 2)) << 16);
}

// The first sample of a frame as a float; integers are scaled to [-1, 1).
double muestra_en(std::string_view b, std::size_t p, std::uint16_t formato, std::uint16_t bits) {
  // Format 3 is IEEE float. The four bytes are assembled by u32 and then copied bit for bit, so
  // 0x3F800000 becomes 1.0. Nothing is clamped: the result can exceed 1 or be NaN or infinite,
  // which analizar_wav deals with.
  if (formato == 3) {
    float f;
    const std::uint32_t crudo = u32(b, p);
    std::memcpy(&f, &crudo, sizeof f);
    return f;
  }
  switch (bits) {
    case 16: return static_cast<std::int16_t>(u16(b, p)) / 32768.0;
    case 24: {
      std::int32_t v = static_cast<std::int32_t>(u16(b, p)) | (static_cast<unsigned char>(b[p + 2]) << 16);
      // Sign extension from 24 to 32 bits: bytes FF FF FF read as 16777215, and subtracting
      // 16777216 gives -1.
      if (v & 0x800000) v -= 0x1000000;
      return v / 8388608.0;
    }
    // This means 32-bit PCM, because analizar_wav lets through no integer width other than 16, 24
    // and 32.
    default: return static_cast<std::int32_t>(u32(b, p)) / 2147483648.0;
  }
}

// JSON has no NaN or infinity, so such a level is sent as null.
nlohmann::json real_o_nulo(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Body for refusals the upload form shows to the user; failures of storage or lookup go through
// web::respuesta_error instead.
http::Respuesta error_json(unsigned estado, std::string_view texto) {
  return http::Respuesta::json(estado, nlohmann::json{{"error", texto}, {"ok", false}});
}

// The statement must be standing on a row, meaning executeStep() has just returned true, and must
// select kColumnas.
VozMuestra leer_fila(const SQLite::Statement& q) {
  VozMuestra m;
  m.id = q.getColumn(0).getInt64();
  m.frase_id = q.getColumn(1).getString();
  m.archivo = q.getColumn(2).getString();
  m.duracion_ms = q.getColumn(3).getInt64();
  m.pico_dbfs = q.getColumn(4).getDouble();
  m.rms_dbfs = q.getColumn(5).getDouble();
  m.recortes = q.getColumn(6).getInt64();
  m.creado = q.getColumn(7).getString();
  return m;
}

std::int64_t suma_ms(const std::vector<VozMuestra>& lista) {
  std::int64_t s = 0;
  for (const auto& m : lista) s += m.duracion_ms;
  return s;
}

// One rewrite of the manifest at a time: two uploads finishing together
// would otherwise share the temporary file and could rename a torn or older one.
std::mutex& cerrojo_manifiesto() {
  // A function-local static is created on first use, so no initialization order across translation
  // units matters.
  static std::mutex m;
  return m;
}

// Runs file work on the blocking pool and waits for it.
template <class F>
auto en_bloqueo(F f) {
  return http::en_bloqueo(std::move(f)).get();
}

// Returns an empty string on success and the reason otherwise. An existing file is truncated, and
// a failed write can leave a partial file behind.
std::string escribir_archivo(const std::filesystem::path& ruta, std::string_view datos) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  if (!f) return std::error_code(errno, std::generic_category()).message();
  f.write(datos.data(), static_cast<std::streamsize>(datos.size()));
  // Closing flushes the buffer, so the check comes after it: a full disk may show up only at this
  // point.
  f.close();
  if (!f) return "no se pudo escribir " + ruta.string();
  return {};
}

}  // namespace

// ---- WAV ----

double dbfs(double v) {
  // Written as a negated comparison so that NaN also lands on the floor, and so that silence never
  // reaches log10(0). For 0.5, log10 gives -6.0206, which rounds to -6.0.
  if (!(v > 0.000001)) return -120.0;
  return std::round(20.0 * std::log10(v) * 10.0) / 10.0;
}

Resultado<AnalisisWav, std::string> analizar_wav(std::string_view b) {
  const std::size_t n = b.size();
  // 44 bytes is the smallest usual layout: 12 for the RIFF header, 8 + 16 for the format block and
  // 8 for the data header. The total size stored at bytes 4 to 7 is not consulted.
  if (n <= 43 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return inesperado(std::string(kNoWav));
  AnalisisWav a;
  std::uint16_t bloque = 0;
  bool con_fmt = false;
  std::size_t datos = 0, fin = 0;
  bool con_data = false;
  std::size_t p = 12;
  // On every pass p + 8 <= n holds, so the chunk's id and size can be read. It holds at the start
  // because p is 12 and n is at least 44, and later because of the check before p moves on.
  while (true) {
    const std::string_view id = b.substr(p, 4);
    const std::uint64_t s = u32(b, p + 4);
    const std::size_t d = p + 8;
    // The declared size is cut to the bytes present. A recorder that left 0xFFFFFFFF as the data
    // size still gets its audio measured up to the end of the upload. The sum is done in 64 bits
    // so it cannot wrap.
    const std::size_t e = static_cast<std::size_t>(std::min<std::uint64_t>(d + s, n));
    if (id == "fmt ") {
      if (e - d < 16) return inesperado(std::string(kNoWav));
      a.formato = u16(b, d);
      a.canales = u16(b, d + 2);
      a.frecuencia = u32(b, d + 4);
      bloque = u16(b, d + 12);
      a.bits = u16(b, d + 14);
      // 0xFFFE marks the extensible layout, where the real format code is the first two bytes of
      // the subformat field, 24 bytes into the block. After this step, formato holds a code such
      // as 1 (PCM) or 3 (float).
      if (a.formato == 0xFFFE) {
        if (n < d + 26) return inesperado(std::string(kNoWav));
        a.formato = u16(b, d + 24);
      }
      con_fmt = true;
    } else if (id == "data") {
      // Without the format the samples cannot be interpreted, so audio that comes before it is
      // refused. The walk ends at the first data block, and any chunks after it are ignored.
      if (!con_fmt) return inesperado(std::string(kSinFmt));
      datos = d;
      fin = e;
      con_data = true;
      break;
    }
    // Chunks are padded to an even length and the padding byte is not part of s. A 5-byte chunk at
    // p = 36 has its content at 44, so the next one starts at 44 + 5 + 1 = 50.
    const std::uint64_t siguiente = d + s + (s % 2);
    if (siguiente + 8 > n) break;
    p = static_cast<std::size_t>(siguiente);
  }
  // When neither block was found, the missing format is what gets reported.
  if (!con_data) return inesperado(std::string(con_fmt ? kSinData : kSinFmt));

  const bool entero = a.formato == 1 && (a.bits == 16 || a.bits == 24 || a.bits == 32);
  const bool flotante = a.formato == 3 && a.bits == 32;
  if (!entero && !flotante) return inesperado(std::string("Formato no soportado: usa PCM de 16 bits (o 24/32 bits)"));
  if (a.canales != 1 && a.canales != 2) return inesperado(std::string("El WAV debe ser mono o estéreo"));
  if (a.frecuencia < 8000 || a.frecuencia > 192000) return inesperado(std::string("Frecuencia de muestreo fuera de rango"));
  // Stereo at 24 bits must declare 2 * 3 = 6 bytes per frame. With the checks above this also
  // makes bloque at least 2, which the division below and the sample reads rely on.
  if (a.canales * (a.bits / 8) != bloque) return inesperado(std::string(kNoWav));

  // Integer division drops an incomplete last frame: 1001 bytes at 4 per frame give 250 frames, so
  // each read stays before fin.
  a.cuadros = (fin - datos) / bloque;
  double pico = 0, suma = 0;
  std::uint64_t medidos = 0;
  for (std::uint64_t i = 0; i < a.cuadros; ++i) {
    // Stepping by bloque lands on the first channel, so the right channel of a stereo take does
    // not affect the levels.
    double x = muestra_en(b, datos + i * bloque, a.formato, a.bits);
    if (std::isnan(x)) continue;
    if (std::isinf(x)) x = 1.0;  // counted as a clipped sample at full scale
    const double v = std::fabs(x);
    pico = std::max(pico, v);
    // At 16 bits this counts values whose magnitude is 32736 or more, since 32736 / 32768 =
    // 0.99902. Float samples above 1 count as well, and can push the peak above 0 dBFS.
    if (v >= 0.999) ++a.recortes;
    suma += x * x;
    ++medidos;
  }
  // Skipped NaN samples do not dilute the average. With no measured samples the level is 0, which
  // dbfs turns into -120.
  const double rms = medidos == 0 ? 0 : std::sqrt(suma / static_cast<double>(medidos));
  // Multiplying first keeps the milliseconds, and the remainder is dropped: 72001 frames at 48000
  // Hz give 1500 ms.
  a.duracion_ms = static_cast<std::int64_t>(a.cuadros * 1000 / a.frecuencia);
  a.pico_dbfs = dbfs(pico);
  a.rms_dbfs = dbfs(rms);
  return a;
}

// ---- Takes ----

nlohmann::json VozMuestra::a_json() const {
  return {{"id", id},
          {"frase_id", frase_id},
          {"archivo", archivo},
          {"duracion_ms", duracion_ms},
          {"pico_dbfs", real_o_nulo(pico_dbfs)},
          {"rms_dbfs", real_o_nulo(rms_dbfs)},
          {"recortes", recortes},
          {"creado", creado}};
}

std::filesystem::path carpeta(const EstadoApp& estado) { return estado.config->data_dir / "voz"; }

std::string nombre_toma(std::string_view frase, std::chrono::system_clock::time_point instante,
                        std::string_view unico) {
  // The name uses UTC so that it does not depend on the server's time zone. Besides the phrase,
  // the fixed parts take 24 bytes, and the unique part adds its length plus a dash; together they
  // count toward the 84 bytes that nombre_archivo_valido accepts.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instante.time_since_epoch()).count();
  const std::time_t segundos = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&segundos, &utc);
  return fmt::format("{}-{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}{}{}.wav", frase, utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000, unico.empty() ? "" : "-", unico);
}

std::optional<std::filesystem::path> nombre_archivo_valido(const std::filesystem::path& carpeta,
                                                           std::string_view nombre) {
  // Five bytes means at least one character before the extension. The extension is compared in
  // lower case only.
  if (nombre.size() < 5 || nombre.size() > 84 || !nombre.ends_with(".wav")) return std::nullopt;
  if (nombre.front() == '-' || nombre.front() == '.') return std::nullopt;
  // Neither a slash nor a dot is in this set, so the name cannot contain a path separator or "..".
  for (char c : nombre.substr(0, nombre.size() - 4))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return std::nullopt;
  return carpeta / std::string(nombre);
}

void borrar_archivo(const std::filesystem::path& carpeta, std::string_view nombre) {
  auto ruta = nombre_archivo_valido(carpeta, nombre);
  // A name that fails the check is left alone without a log entry, even if a row carries it.
  if (!ruta) return;
  en_bloqueo([ruta = *ruta] {
    std::error_code ec;
    std::filesystem::remove(ruta, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      spdlog::warn("voz: no se pudo borrar {}: {}", ruta.string(), ec.message());
  });
}

namespace {

// Removes the files of replaced takes that no row names any more.
void borrar_sin_uso(EstadoApp& estado, const std::filesystem::path& dir, const std::vector<std::string>& nombres) {
  for (const auto& nombre : nombres) {
    try {
      auto conexion = estado.db->tomar();
      // Rows are checked again because a name in the list may be in use. The connection is scoped
      // to the try block, so it is not held while the file is deleted.
      SQLite::Statement q(*conexion, "SELECT 1 FROM voz_muestras WHERE archivo = ?");
      q.bind(1, nombre);
      if (q.executeStep()) continue;
    } catch (const std::exception& e) {
      // If the check itself fails the file stays: a leftover file costs space, while deleting one
      // that a row still names would lose a take.
      spdlog::warn("voz: no se pudo revisar {}: {}", nombre, e.what());
      continue;
    }
    borrar_archivo(dir, nombre);
  }
}

}  // namespace

web::ResultadoWeb<VozMuestra> muestra(EstadoApp& estado, std::int64_t id) {
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion, fmt::format("SELECT {} FROM voz_muestras WHERE id = ?", kColumnas));
    q.bind(1, id);
    // A missing row is a not-found error, distinct from a database failure, which becomes an
    // internal one. The handlers pass either on as their answer.
    if (!q.executeStep()) return inesperado(web::ErrorWeb::no_encontrado());
    return leer_fila(q);
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("voz: ") + e.what()));
  }
}

web::ResultadoWeb<std::vector<VozMuestra>> listar_muestras(EstadoApp& estado) {
  try {
    auto conexion = estado.db->tomar();
    // Sorting by phrase and then id gives the page and the manifest a stable order.
    SQLite::Statement q(*conexion, fmt::format("SELECT {} FROM voz_muestras ORDER BY frase_id, id", kColumnas));
    std::vector<VozMuestra> lista;
    while (q.executeStep()) lista.push_back(leer_fila(q));
    return lista;
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("voz: ") + e.what()));
  }
}

nlohmann::json entrada_manifiesto(const VozMuestra& m) {
  // A row whose phrase is no longer in the catalogue is still listed, with empty text and the type
  // "otro", instead of being dropped.
  const auto f = buscar_frase(m.frase_id);
  return {{"archivo", m.archivo},
          {"creado", m.creado},
          {"duracion_s", static_cast<double>(m.duracion_ms) / 1000.0},
          {"frase_id", m.frase_id},
          {"id", m.id},
          {"indicacion", f ? std::string(f->indicacion) : std::string()},
          {"pico_dbfs", real_o_nulo(m.pico_dbfs)},
          {"recortes", m.recortes},
          {"rms_dbfs", real_o_nulo(m.rms_dbfs)},
          {"texto", f ? std::string(f->texto) : std::string()},
          {"tipo", f ? std::string(f->tipo) : std::string("otro")}};
}

// Serves both the manifest route and the file on disk, so the two share one layout. The 60 and 600
// second figures also appear in pagina, with the latter repeated there as 10 minutes, and have to
// change together.
web::ResultadoWeb<nlohmann::json> resumen(EstadoApp& estado) {
  auto lista = listar_muestras(estado);
  if (!lista) return inesperado(std::move(lista).error());
  nlohmann::json muestras = nlohmann::json::array();
  for (const auto& m : *lista) muestras.push_back(entrada_manifiesto(m));
  return nlohmann::json{{"formato", "WAV PCM 16 bits, 48000 Hz, mono"},
                        {"frases", frases()},
                        {"generado", config::ahora()},
                        {"minimo_clon_s", 60},
                        {"muestras", std::move(muestras)},
                        {"objetivo_s", 600},
                        {"total_s", static_cast<double>(suma_ms(*lista)) / 1000.0},
                        {"version", 1}};
}

void escribir_manifiesto(EstadoApp& estado) {
  // Taken before the rows are read, not just before the write. Otherwise a thread holding an older
  // list could write last and undo a newer manifest.
  std::lock_guard<std::mutex> cerrojo(cerrojo_manifiesto());
  auto manifiesto = resumen(estado);
  if (!manifiesto) {
    spdlog::warn("voz: no se pudo escribir manifiesto.json: {}", manifiesto.error().depuracion());
    return;
  }
  const std::string texto = manifiesto->dump(2);
  const std::filesystem::path dir = carpeta(estado);
  // The lambda returns an empty string on success. Capturing by reference works because en_bloqueo
  // waits for the result before dir and texto go out of scope.
  const std::string falla = en_bloqueo([&] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.message();
    if (auto e = escribir_archivo(dir / "manifiesto.json.tmp", texto); !e.empty()) return e;
    // The temporary file sits in the same folder, so the rename stays within one file system and
    // replaces the old manifest in a single step.
    std::filesystem::rename(dir / "manifiesto.json.tmp", dir / "manifiesto.json", ec);
    return ec ? ec.message() : std::string();
  });
  if (!falla.empty()) spdlog::warn("voz: no se pudo escribir manifiesto.json: {}", falla);
}

// With a file of 1000 bytes, "bytes=200-" gives 200 to 999, "bytes=-300" gives 700 to 999 and
// "bytes=0-4999" is cut to 0 to 999. "bytes=1000-" and "bytes=-0" give nothing, and audio then
// answers with the whole file.
std::optional<Tramo> rango(std::string_view valor, std::uint64_t largo) {
  for (unsigned char c : valor)
    if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
  // An empty file has no last byte, and largo - 1 below would wrap around.
  if (!valor.starts_with("bytes=") || largo == 0) return std::nullopt;
  valor.remove_prefix(6);
  if (valor.find(',') != std::string_view::npos) return std::nullopt;
  const auto guion = valor.find('-');
  if (guion == std::string_view::npos) return std::nullopt;
  const auto numero = [](std::string_view t) -> std::optional<std::uint64_t> {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so v never wraps. For 18446744073709551616 the last step has v =
      // 1844674407370955161 and d = 6, above the limit of 1844674407370955160, so it is refused.
      if (v > (UINT64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    return v;
  };
  // The split is at the first dash. A second one ends up in der, where numero refuses it.
  const std::string_view izq = valor.substr(0, guion), der = valor.substr(guion + 1);
  Tramo t;
  if (!izq.empty()) {
    auto desde = numero(izq);
    if (!desde) return std::nullopt;
    t.desde = *desde;
    t.hasta = largo - 1;
    if (!der.empty()) {
      auto hasta = numero(der);
      if (!hasta) return std::nullopt;
      t.hasta = std::min(largo - 1, *hasta);
    }
  } else {
    // No left side means "the last N bytes". A bare "bytes=-" fails here because numero refuses an
    // empty text.
    auto sufijo = numero(der);
    if (!sufijo) return std::nullopt;
    // A suffix longer than the file means the whole file, and the test avoids an unsigned
    // subtraction below zero.
    t.desde = *sufijo > largo ? 0 : largo - *sufijo;
    t.hasta = largo - 1;
  }
  // Catches a start past the end of the file, a reversed range such as 5-2, and a suffix of zero.
  if (t.desde > t.hasta) return std::nullopt;
  return t;
}

// ---- Routes ----

namespace {

http::Respuesta pagina(const acceso::Contexto& ctx) {
  auto lista = listar_muestras(ctx.estado);
  if (!lista) return web::respuesta_error(std::move(lista).error());
  nlohmann::json sesiones = nlohmann::json::array();
  for (const auto& s : SESIONES())
    sesiones.push_back({{"id", s.id}, {"titulo", s.titulo}, {"descripcion", s.descripcion}});
  nlohmann::json muestras = nlohmann::json::array();
  for (const auto& m : *lista) muestras.push_back(m.a_json());
  const std::int64_t s = suma_ms(*lista);
  const std::int64_t minutos = s / 60000;
  nlohmann::ordered_json valores = nlohmann::ordered_json::object();
  valores["datos"] = nlohmann::json{{"frases", frases()},     {"sesiones", sesiones},     {"muestras", muestras},
                                    {"objetivo_s", 600},      {"minimo_clon_s", 60},      {"max_bytes", kMaximoBytes}};
  // Minutes and zero-padded seconds, with fractions dropped: 125000 ms gives 2 minutes and 125 -
  // 120 = 5 seconds, so "2:05".
  valores["total_txt"] = fmt::format("{}:{:02}", minutos, s / 1000 - minutos * 60);
  // Counts rows, not distinct phrases; the two agree because subir_muestra leaves one row per
  // phrase.
  valores["grabadas"] = lista->size();
  valores["total_frases"] = FRASES().size();
  valores["objetivo_min"] = 10;
  auto r = web::render(ctx.estado, ctx.sol, *ctx.sesion, web::Pagina{"voz", nullptr}, "voz.html", valores);
  if (!r) return web::respuesta_error(std::move(r).error());
  return std::move(r).valor();
}

http::Respuesta manifiesto(const acceso::Contexto& ctx) {
  // Built from the rows at the time of the request, so the answer does not depend on whether the
  // last write of manifiesto.json succeeded.
  auto m = resumen(ctx.estado);
  if (!m) return web::respuesta_error(std::move(m).error());
  auto r = http::Respuesta::json(200, *m);
  r.poner_encabezado("cache-control", "private, no-store");
  return r;
}

// The phrase, size, format and length are checked before anything touches the disk or the
// database, so a refused upload leaves no trace. After that the order is file, row, old files,
// manifest.
http::Respuesta subir_muestra(const acceso::Contexto& ctx) {
  auto q = cuerpos::leer_consulta<cuerpos::QFrase>(ctx.sol);
  if (!q) return std::move(q).error();
  if (ctx.sol.cuerpo_excedido()) return http::respuesta_cuerpo_excedido();
  const auto frase = frase_valida(q->frase);
  if (!frase) return error_json(400, "Frase desconocida");
  const std::string& cuerpo = ctx.sol.cuerpo();
  // At 48000 Hz mono 16 bits, 96000 bytes per second, the limit of 20971520 bytes allows about 218
  // seconds.
  if (cuerpo.size() > kMaximoBytes) return error_json(413, "La grabación pesa más de 20 MB: grábala más corta");
  auto analisis = analizar_wav(cuerpo);
  if (!analisis) return error_json(400, analisis.error());
  const AnalisisWav& a = *analisis;
  if (a.duracion_ms < 500) return error_json(400, "La grabación es demasiado corta");

  EstadoApp& estado = ctx.estado;
  const std::filesystem::path dir = carpeta(estado);
  const std::string creada = en_bloqueo([&] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return ec ? ec.message() : std::string();
  });
  if (!creada.empty()) return web::respuesta_error(web::ErrorWeb::interno("voz: " + creada));
  // The unique part gives a new take its own file, so writing it does not overwrite the one the
  // current row names.
  const std::string nombre = nombre_toma(frase->id, std::chrono::system_clock::now(), ulid::nuevo());
  // Applies the same rule that audio and borrar_archivo apply later. A name refused here would
  // produce a take that could be neither played nor deleted.
  const auto ruta = nombre_archivo_valido(dir, nombre);
  if (!ruta) return web::respuesta_error(web::ErrorWeb::interno("voz: nombre inválido"));
  // The file is complete before its row exists, so a reader that finds the row also finds the
  // audio.
  if (auto e = en_bloqueo([&] { return escribir_archivo(*ruta, cuerpo); }); !e.empty())
    return web::respuesta_error(web::ErrorWeb::interno("voz: " + e));

  std::vector<std::string> viejos;
  VozMuestra nueva;
  try {
    auto conexion = estado.db->escribir();
    // The old names have to be collected before the DELETE below, which removes the last record of
    // them.
    SQLite::Statement previos(*conexion, "SELECT archivo FROM voz_muestras WHERE frase_id = ?");
    previos.bind(1, std::string(frase->id));
    while (previos.executeStep()) viejos.push_back(previos.getColumn(0).getString());
    SQLite::Statement ins(*conexion,
                          "INSERT INTO voz_muestras (frase_id, archivo, duracion_ms, pico_dbfs, rms_dbfs, recortes, creado) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, std::string(frase->id));
    ins.bind(2, nombre);
    ins.bind(3, a.duracion_ms);
    ins.bind(4, a.pico_dbfs);
    ins.bind(5, a.rms_dbfs);
    ins.bind(6, a.recortes);
    ins.bind(7, config::ahora());
    ins.exec();
    const std::int64_t id = conexion->getLastInsertRowid();
    // Excluding the id just inserted leaves the new take as the phrase's single row, and clears
    // several older ones if there were any.
    SQLite::Statement del(*conexion, "DELETE FROM voz_muestras WHERE frase_id = ? AND id <> ?");
    del.bind(1, std::string(frase->id));
    del.bind(2, id);
    del.exec();
    // The answer's row is read here: a take uploaded right after may replace
    // it before this request answers, and the upload was still stored.
    SQLite::Statement fila(*conexion, fmt::format("SELECT {} FROM voz_muestras WHERE id = ?", kColumnas));
    fila.bind(1, id);
    if (!fila.executeStep()) throw std::runtime_error("la toma nueva no se leyó");
    nueva = leer_fila(fila);
    // The SELECT was stepped once and not run to its end, so it is closed before the commit.
    fila.reset();
    conexion.confirmar();
  } catch (const std::exception& e) {
    // Reached by any exception up to and including confirmar(). The new file was written earlier
    // and would otherwise remain with no row naming it.
    borrar_archivo(dir, nombre);
    return web::respuesta_error(web::ErrorWeb::interno(std::string("voz: ") + e.what()));
  }
  // Runs after the commit, since until then the old rows, and the files they name, are still the
  // valid takes.
  borrar_sin_uso(estado, dir, viejos);
  escribir_manifiesto(estado);

  auto lista = listar_muestras(estado);
  if (!lista) return web::respuesta_error(std::move(lista).error());
  const std::int64_t total = suma_ms(*lista);
  nlohmann::json avisos = nlohmann::json::array();
  // Other accepted formats are stored unconverted, so this is a notice beside a successful answer,
  // not a refusal.
  if (a.frecuencia != 48000 || a.canales != 1 || a.bits != 16)
    avisos.push_back(fmt::format("Se guardó como {} Hz, {} canal(es), {} bits (lo ideal es 48000 Hz mono 16 bits).",
                                 a.frecuencia, a.canales, a.bits));
  return http::Respuesta::json(
      200, nlohmann::json{{"avisos", avisos}, {"muestra", nueva.a_json()}, {"ok", true}, {"total_ms", total}});
}

http::Respuesta audio(const acceso::Contexto& ctx) {
  std::string_view segmento = ctx.sol.parametro("id").value_or("");
  // The address carries a file-like name: "12.wav" is cut to "12" and looked up as row 12. A
  // missing suffix, a non-numeric id, an unknown row and an unreadable file all answer not found.
  if (!segmento.ends_with(".wav")) return web::respuesta_error(web::ErrorWeb::no_encontrado());
  auto id = config::entero_decimal(segmento.substr(0, segmento.size() - 4));
  if (!id) return web::respuesta_error(web::ErrorWeb::no_encontrado());
  auto m = muestra(ctx.estado, *id);
  if (!m) return web::respuesta_error(std::move(m).error());
  auto ruta = nombre_archivo_valido(carpeta(ctx.estado), m->archivo);
  if (!ruta) return web::respuesta_error(web::ErrorWeb::no_encontrado());
  // The whole file is read into memory even when a small range is asked for. The lambda holds its
  // own copy of the path and returns nothing if the file cannot be opened or read.
  auto datos = en_bloqueo([ruta = *ruta]() -> std::optional<std::string> {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    if (f.bad()) return std::nullopt;
    return std::move(s).str();
  });
  if (!datos) return web::respuesta_error(web::ErrorWeb::no_encontrado());

  http::Respuesta r;
  // Taken before the body is moved out of datos, and needed for both the range check and the total
  // in content-range.
  const std::uint64_t largo = datos->size();
  const auto tramo = rango(ctx.sol.encabezado("range"), largo);
  if (tramo) {
    r.estado = 206;
    // Both ends are inclusive, hence the + 1: 200 to 999 is 800 bytes, announced as "bytes
    // 200-999/1000".
    r.cuerpo = datos->substr(tramo->desde, tramo->hasta - tramo->desde + 1);
    r.poner_encabezado("content-range", fmt::format("bytes {}-{}/{}", tramo->desde, tramo->hasta, largo));
  } else {
    r.estado = 200;
    r.cuerpo = std::move(*datos);
  }
  r.poner_encabezado("content-type", "audio/wav");
  r.poner_encabezado("cache-control", "private, no-store");
  r.poner_encabezado("accept-ranges", "bytes");
  // The stored name passed nombre_archivo_valido above, so it contains no quote or line break that
  // could break out of the header value.
  r.poner_encabezado("content-disposition", fmt::format("inline; filename=\"{}\"", m->archivo));
  return r;
}

http::Respuesta borrar_muestra(const acceso::Contexto& ctx) {
  // The wider route /voz/muestras/{id} holds this position as text, so the
  // integer is read here, refused as the path reader would refuse it.
  auto id = config::entero_decimal(ctx.parametro("id"));
  if (!id) return http::Respuesta::texto(400, "Invalid URL: Cannot parse `id` to a `i64`");
  // The row is read before it is deleted because its file name and phrase are needed afterwards,
  // and an unknown id is answered as not found.
  auto m = muestra(ctx.estado, *id);
  if (!m) return web::respuesta_error(std::move(m).error());
  try {
    auto conexion = ctx.estado.db->escribir();
    SQLite::Statement q(*conexion, "DELETE FROM voz_muestras WHERE id = ?");
    q.bind(1, *id);
    q.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    return web::respuesta_error(web::ErrorWeb::interno(std::string("voz: ") + e.what()));
  }
  // The file goes after the commit: if the DELETE fails, the row still has its audio.
  borrar_archivo(carpeta(ctx.estado), m->archivo);
  escribir_manifiesto(ctx.estado);
  auto lista = listar_muestras(ctx.estado);
  if (!lista) return web::respuesta_error(std::move(lista).error());
  const std::int64_t total = suma_ms(*lista);
  return http::Respuesta::json(200, nlohmann::json{{"frase_id", m->frase_id}, {"ok", true}, {"total_ms", total}});
}

std::vector<acceso::Ruta> rutas() {
  using acceso::Nivel;
  using http::Metodo;
  // Every route requires the Admin level, including the audio and the manifest.
  return {
      acceso::ruta(Metodo::Get, "/voz", Nivel::Admin, "", &pagina),
      acceso::ruta(Metodo::Get, "/voz/manifiesto.json", Nivel::Admin, "", &manifiesto),
      // Longer recordings are refused by the handler with their own message.
      acceso::ruta(Metodo::Post, "/voz/muestras", Nivel::Admin, "", &subir_muestra).hasta(http::limite_cuerpo),
      acceso::ruta(Metodo::Get, "/voz/muestras/{id}", Nivel::Admin, "", &audio),
      acceso::ruta(Metodo::Post, "/voz/muestras/{id}/borrar", Nivel::Admin, "", &borrar_muestra),
  };
}

}  // namespace

const modulos::Descriptor& descriptor() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid. The route table sits in an unnamed namespace and is reached from outside through
  // this pointer.
  static const modulos::Descriptor d = [] {
    modulos::Descriptor d;
    d.clave = "voz";
    d.rutas = &rutas;
    return d;
  }();
  return d;
}

}  // namespace voz
