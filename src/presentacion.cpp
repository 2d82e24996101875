/*
 * Answers the public GET pages and files, plus the start page for sessions not tied to one
 * business. Handlers take the shared EstadoApp, gather values into an ordered JSON object, render
 * a template and, when that succeeds, mark public pages with marcar_publico; failures become error
 * responses. The downloads page lists the folder on a blocking worker, hashes files through a
 * process-wide cache behind one mutex, then splits the list between fixed platform cards and the
 * rest. A download checks the name first, then the folder's own listing, then the file type, and
 * that order must stay.
 */
#include "presentacion.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>
#include <openssl/evp.h>

#include "plataforma/base/utf8.hpp"
#include "activos.hpp"
#include "auth.hpp"
#include "comisiones.hpp"
#include "db.hpp"
#include "filas.hpp"
#include "modulos/mod.hpp"
#include "plataforma/jinja/jinja.hpp"
#include "web.hpp"

namespace presentacion {
namespace {

using json = nlohmann::ordered_json;

// ---- Landing page ----

// The landing's card of a catalogue module.
json tarjeta_plugin(const modulos::Modulo& m) {
  json j = json::object();
  j["titulo"] = m.titulo;
  j["icono"] = m.icono;
  j["descripcion"] = m.descripcion;
  j["categoria"] = m.categoria;
  return j;
}

// The order here is the order of the cards handed to the template.
constexpr std::array<std::string_view, 6> kDestacados{"clabe", "cep", "rep", "spei", "referencias", "layout-spei"};

// An id the catalogue does not hold is skipped.
json conectores_destacados(const CatalogoConectores* conectores) {
  // A null catalogue gives an empty array rather than null, so the template receives a list in
  // both cases.
  json lista = json::array();
  if (!conectores) return lista;
  for (auto id : kDestacados) {
    auto c = conectores->buscar(id);
    if (!c) continue;
    json j = json::object();
    j["id"] = c->id;
    j["nombre"] = c->nombre;
    j["que_es"] = c->que_es;
    // The source travels by position, title then address, or as null when the connector has none.
    j["fuente"] = c->fuente ? json::array({c->fuente->first, c->fuente->second}) : json(nullptr);
    lista.push_back(std::move(j));
  }
  return lista;
}
std::int64_t total_conectores(const CatalogoConectores* conectores) { return conectores ? conectores->total : 0; }

// What a card terminal would take from a sale of 500.00 pesos, for the
// landing's comparison with CoDi.
json ejemplo_tarjeta() {
  // 50000 with scale 2 is 500.00 pesos, so venta_c comes out as 50000 cents.
  const Decimal venta(50000, 2);
  const auto tarifa = comisiones::Tarifa::tarjeta();
  const auto d = comisiones::calcular(tarifa, venta);
  json j = json::object();
  j["venta_c"] = a_centavos(venta);
  j["comision_c"] = a_centavos(d.total);
  // The effective percentage is rounded to two decimals, halves to even. When that rescaling gives
  // no value, the unrounded text is shown instead of failing the page.
  auto pct = d.porcentaje.con_escala(2, Redondeo::MitadPar);
  j["pct_efectivo"] = pct ? pct->texto() : d.porcentaje.texto();
  // The tariff holds its rate as a fraction, so it is multiplied by 100 for display: 0.035 would
  // read as 3.5.
  j["pct_base"] = (tarifa.porcentaje * Decimal(100)).normalizado().texto();
  j["fijo_c"] = a_centavos(tarifa.fijo);
  return j;
}

http::Respuesta landing(const EstadoApp& estado, const CatalogoConectores* conectores) {
  json plugins = json::array();
  for (const auto& m : modulos::catalogo()) plugins.push_back(tarjeta_plugin(m));
  json valores = json::object();
  valores["plugins"] = std::move(plugins);
  valores["conectores"] = conectores_destacados(conectores);
  valores["total_conectores"] = total_conectores(conectores);
  valores["ejemplo"] = ejemplo_tarjeta();
  // Only a page that rendered gets the public mark. An error page goes out without it, so the
  // service worker is not told that it may keep a copy.
  auto r = web::render_publico(estado, "presentacion.html", valores);
  if (!r) return web::respuesta_error(std::move(r).error());
  return marcar_publico(std::move(r).valor());
}

// The two figures are separate subqueries because joining payments and pending charges in one
// query would multiply rows: 2 payments and 3 pending charges would give 6 rows and a tripled sum.
// SUM over no rows is NULL, which COALESCE turns into 0. The day is matched as text on the first
// ten characters of pagado_en, so config::hoy() must give the same date format.
constexpr const char* kConsultaInicio =
    "SELECT o.id, o.nombre, o.giro, o.color, "
    "COALESCE((SELECT SUM(p.monto_c) FROM pagos p JOIN cobros c ON c.id = p.cobro_id "
    "WHERE c.org_id = o.id AND substr(p.pagado_en,1,10) = ?), 0) AS cobrado_hoy, "
    "(SELECT COUNT(*) FROM cobros c WHERE c.org_id = o.id AND c.estado = 'pendiente') AS pendientes "
    "FROM orgs o ORDER BY o.creado";

web::ResultadoWeb<json> resumen_orgs(db::Pool& pool) {
  // Exceptions from the pool or from SQLite end here as an internal error, so callers have only
  // the result to check. One unreadable row fails the whole list instead of giving a partial one.
  try {
    auto conexion = pool.tomar();
    SQLite::Statement consulta(*conexion, kConsultaInicio);
    // SQLite numbers its parameters from 1.
    consulta.bind(1, config::hoy());
    json orgs = json::array();
    while (consulta.executeStep()) {
      auto fila = filas::OrgResumen::leer(consulta);
      if (!fila) return inesperado(web::ErrorWeb::interno(std::move(fila).error()));
      orgs.push_back(fila->escribir());
    }
    return orgs;
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(e.what()));
  }
}

// ---- Downloads ----

struct FilaPlataforma {
  // The views point at string literals, which live as long as the process. Plataforma copies them
  // into strings of its own.
  std::string_view id, archivo, nombre, detalle, icono;
};

// The second member must equal the file name in the downloads folder byte for byte. A file under
// another name leaves its card without a file and shows up among the other files instead. Cards
// appear in this order.
constexpr std::array<FilaPlataforma, 3> kPlataformas{{
    {"windows", "brenvoli-windows-x64.exe", "Windows", "Windows 10 y 11 · x64", "⊞"},
    {"linux", "brenvoli-linux-x64", "Linux", "PC o servidor · x86_64", "🐧"},
    {"arm", "brenvoli-linux-arm64", "Raspberry Pi y ARM", "Raspberry Pi 4/5 con sistema de 64 bits · aarch64", "◫"},
}};

// The digest holds only while both size and modification time match. When the time could not be
// read it is empty, and two empty times compare equal, so the size alone then decides.
struct EntradaCache {
  std::uint64_t tam = 0;
  std::optional<std::filesystem::file_time_type> modificado;
  std::string digesto;
};

// Digests live for the process: executables of tens of megabytes are read
// once per change, and the page then costs one metadata read per file.
std::mutex& candado_cache() {
  // A local static is built on first use, and the language makes that step thread-safe. Hold this
  // mutex for every access to cache_digestos().
  static std::mutex m;
  return m;
}
std::unordered_map<std::string, EntradaCache>& cache_digestos() {
  static std::unordered_map<std::string, EntradaCache> c;
  return c;
}

// True for text made of printable ASCII and tabs, the empty string included. Line breaks and bytes
// above 0x7E, such as those of accented letters in UTF-8, give false.
bool visible_o_tab(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// The size test must come first: with a shorter `s` the unsigned subtraction would wrap and substr
// would throw.
bool termina_en(std::string_view s, std::string_view fin) {
  return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

// substr stops at the end of a shorter `s`, which then simply compares unequal.
bool empieza_con(std::string_view s, std::string_view inicio) { return s.substr(0, inicio.size()) == inicio; }

// High half of the byte first, so 0x0A gives "0a" and the leading zero is kept.
std::string hex(const unsigned char* datos, unsigned largo) {
  static constexpr char digitos[] = "0123456789abcdef";
  std::string r;
  r.reserve(largo * 2);
  for (unsigned i = 0; i < largo; ++i) {
    r += digitos[datos[i] >> 4];
    r += digitos[datos[i] & 0x0F];
  }
  return r;
}

// SHA-256 of the whole file, read in 64 KiB chunks; nothing on any failure.
std::optional<std::string> digerir(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::nullopt;
  // The owning pointer frees the context on each of the early returns below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> bufer(65536);
  while (true) {
    // The last read is usually short, which sets eof and fail but not bad, so gcount tells how
    // much arrived and only bad counts as an error. A file of 100000 bytes is read as 65536 and
    // then 34464 with eof. One of exactly 65536 bytes needs a second read that yields 0 and ends
    // the loop.
    f.read(bufer.data(), static_cast<std::streamsize>(bufer.size()));
    auto leidos = f.gcount();
    if (f.bad()) return std::nullopt;
    if (leidos > 0 && EVP_DigestUpdate(ctx.get(), bufer.data(), static_cast<std::size_t>(leidos)) != 1)
      return std::nullopt;
    if (leidos == 0 || f.eof()) break;
  }
  // Sized for the largest digest OpenSSL can produce. SHA-256 sets `largo` to 32, which makes 64
  // hex digits.
  unsigned char digesto[EVP_MAX_MD_SIZE];
  unsigned largo = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digesto, &largo) != 1) return std::nullopt;
  return hex(digesto, largo);
}

// The names in the folder (UTF-8 only), for the download route's presence test.
std::vector<std::string> nombres_en(const std::filesystem::path& carpeta) {
  // Unlike listar_descargas, this keeps directories and names ending in ".sha256" or ".part", so a
  // listed name is not yet known to be a regular file. The error_code overloads do not throw for
  // file system errors: a folder that cannot be opened gives an empty list.
  std::vector<std::string> nombres;
  std::error_code ec;
  std::filesystem::directory_iterator it(carpeta, ec), fin;
  for (; !ec && it != fin; it.increment(ec)) {
    auto nombre = it->path().filename().string();
    if (utf8::valido(nombre)) nombres.push_back(std::move(nombre));
  }
  return nombres;
}

// get() rethrows whatever the blocking task threw. Here that becomes the fallback value, so a
// failed listing shows as an empty folder and not as an error.
template <class T>
T esperar_o(std::future<T> futuro, T si_falla) {
  try {
    return futuro.get();
  } catch (...) {
    return si_falla;
  }
}

}  // namespace

// ---- Front door ----

std::int64_t a_centavos(const Decimal& monto) { return monto.a_centavos(Redondeo::MitadPar).value_or(0); }

http::Respuesta inicio(const EstadoApp& estado, const http::Solicitud& sol, const CatalogoConectores* conectores) {
  // The front door never sends a visitor to the login page: any refusal of
  // the guard (no cookie, expired, forged) gets the landing page.
  auto sesion = auth::extraer_sesion(sol, estado);
  if (!sesion) return landing(estado, conectores);
  if (sesion->org) return http::Respuesta::redirigir("/o/" + *sesion->org);

  // Only sessions without a business get this far. The list covers all businesses, so the redirect
  // above must stay before it.
  auto orgs = resumen_orgs(*estado.db);
  if (!orgs) return web::respuesta_error(std::move(orgs).error());
  json valores = json::object();
  valores["orgs"] = std::move(orgs).valor();
  web::Pagina pagina{"inicio", nullptr};
  auto r = web::render(estado, sol, *sesion, pagina, "inicio.html", valores);
  if (!r) return web::respuesta_error(std::move(r).error());
  return std::move(r).valor();
}

// ---- Installable app ----

http::Respuesta manifiesto(const EstadoApp& estado) {
  auto datos = activos::leer(estado.config->assets_dir, "manifest.webmanifest");
  if (!datos) return http::Respuesta::vacia(404);
  http::Respuesta r;
  r.estado = 200;
  r.poner_encabezado("content-type", "application/manifest+json");
  // Browsers may reuse the manifest for an hour, so a change to it can take that long to be seen.
  r.poner_encabezado("cache-control", "public, max-age=3600");
  r.cuerpo = std::move(*datos);
  return r;
}

http::Respuesta sw(const EstadoApp& estado) {
  auto datos = activos::leer(estado.config->assets_dir, "sw.js");
  if (!datos) return http::Respuesta::vacia(404);
  std::string script = utf8::con_reemplazo(*datos);
  // The start time of the process: every start renews the browsers' caches.
  std::string version = "0";
  // Without a template engine, or when rendering fails, the version stays "0" and the script is
  // still served.
  if (estado.entorno) {
    if (auto v = estado.entorno->render_texto("{{ v }}", json::object())) version = std::move(v).valor();
  }
  static constexpr std::string_view marca = "__VERSION__";
  // The search resumes after the inserted text, so a version that contained the mark itself could
  // not keep the loop running forever.
  for (auto pos = script.find(marca); pos != std::string::npos; pos = script.find(marca, pos + version.size()))
    script.replace(pos, marca.size(), version);
  http::Respuesta r;
  r.estado = 200;
  r.poner_encabezado("content-type", "application/javascript; charset=utf-8");
  // no-cache lets the browser store the script but makes it check with the server before using it,
  // so a new version is noticed.
  r.poner_encabezado("cache-control", "no-cache");
  // Allows the worker to be registered with a scope as wide as the whole site.
  r.poner_encabezado("service-worker-allowed", "/");
  r.cuerpo = std::move(script);
  return r;
}

http::Respuesta sin_conexion(const EstadoApp& estado) {
  auto r = web::render_publico(estado, "presentacion_sin_conexion.html", json::object());
  if (!r) return web::respuesta_error(std::move(r).error());
  return marcar_publico(std::move(r).valor());
}

// ---- Downloads ----

json Archivo::escribir() const {
  json j = json::object();
  j["nombre"] = nombre;
  j["bytes"] = bytes;
  j["tam"] = tam;
  j["sha256"] = sha256;
  return j;
}

json Plataforma::escribir() const {
  json j = json::object();
  j["id"] = id;
  j["archivo"] = archivo;
  j["nombre"] = nombre;
  j["detalle"] = detalle;
  j["icono"] = icono;
  // Null tells the template that the folder holds no file for this platform.
  j["archivo_info"] = archivo_info ? archivo_info->escribir() : json(nullptr);
  return j;
}

// The length 4 is given explicitly because the set ends in a NUL, where a plain literal would be
// cut. The leading dot test also rejects "." and "..", and the backslash and colon matter in
// Windows paths.
bool nombre_seguro(std::string_view nombre) {
  if (nombre.empty() || nombre.front() == '.') return false;
  return nombre.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string tamano_texto(std::uint64_t n) {
  char bufer[64];
  // printf rounds an exact half to the even digit.
  if (n < 1024) return std::to_string(n) + " B";
  if (n < 1048576) {
    std::snprintf(bufer, sizeof bufer, "%.0f KB", static_cast<double>(n) / 1024.0);
  } else {
    std::snprintf(bufer, sizeof bufer, "%.1f MB", static_cast<double>(n) / 1048576.0);
  }
  return bufer;
}

std::string sha256_archivo(const std::filesystem::path& ruta, std::uint64_t tam,
                           std::optional<std::filesystem::file_time_type> modificado) {
  const std::string clave = ruta.string();
  {
    // The inner block releases the lock before the slow read, and the digest is copied out while
    // the lock is still held. Two threads that both miss may hash the same file, and the later one
    // then overwrites the entry.
    std::lock_guard<std::mutex> candado(candado_cache());
    auto& cache = cache_digestos();
    if (auto it = cache.find(clave); it != cache.end() && it->second.tam == tam &&
                                     it->second.modificado == modificado)
      return it->second.digesto;
  }
  auto digesto = digerir(ruta);
  if (!digesto) return {};
  std::lock_guard<std::mutex> candado(candado_cache());
  // Assigning by path replaces a stale entry, so a changed file does not add a second one.
  cache_digestos()[clave] = EntradaCache{tam, modificado, *digesto};
  return *digesto;
}

std::optional<Archivo> leer_descargas(const std::filesystem::directory_entry& entrada) {
  std::string nombre = entrada.path().filename().string();
  if (!utf8::valido(nombre) || !nombre_seguro(nombre)) return std::nullopt;
  if (termina_en(nombre, ".sha256") || termina_en(nombre, ".part")) return std::nullopt;
  std::error_code ec;
  const auto& ruta = entrada.path();
  auto estado = std::filesystem::status(ruta, ec);
  if (ec || !std::filesystem::is_regular_file(estado)) return std::nullopt;
  auto bytes = std::filesystem::file_size(ruta, ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::file_time_type> modificado;
  // An unreadable modification time does not drop the file, while a failed status or size does.
  if (auto t = std::filesystem::last_write_time(ruta, ec); !ec) modificado = t;
  Archivo a;
  a.nombre = std::move(nombre);
  a.bytes = bytes;
  // Size and time were taken before the hashing. If the file changes meanwhile, the entry carries
  // the old values and a later call that sees different ones computes the digest again.
  a.sha256 = sha256_archivo(ruta, bytes, modificado);
  a.tam = tamano_texto(bytes);
  return a;
}

std::vector<Archivo> listar_descargas(const std::filesystem::path& carpeta) {
  std::vector<Archivo> lista;
  std::error_code ec;
  std::filesystem::directory_iterator it(carpeta, ec), fin;
  for (; !ec && it != fin; it.increment(ec)) {
    if (auto a = leer_descargas(*it)) lista.push_back(std::move(*a));
  }
  // Directory iteration has no defined order, so sorting keeps the page stable between requests.
  std::sort(lista.begin(), lista.end(), [](const Archivo& a, const Archivo& b) { return a.nombre < b.nombre; });
  return lista;
}

// The complement of plataformas: a file goes either to its card or to this list, so it is not
// shown twice.
std::vector<Archivo> otros_archivos(const std::vector<Archivo>& lista) {
  std::vector<Archivo> otros;
  for (const auto& a : lista) {
    bool ejecutable = std::any_of(kPlataformas.begin(), kPlataformas.end(),
                                  [&](const FilaPlataforma& p) { return p.archivo == a.nombre; });
    if (!ejecutable) otros.push_back(a);
  }
  return otros;
}

// A card is produced even when its file is absent, with archivo_info left empty.
std::vector<Plataforma> plataformas(const std::vector<Archivo>& lista) {
  std::vector<Plataforma> r;
  for (const auto& p : kPlataformas) {
    Plataforma x{std::string(p.id),     std::string(p.archivo), std::string(p.nombre),
                 std::string(p.detalle), std::string(p.icono),   std::nullopt};
    auto it = std::find_if(lista.begin(), lista.end(), [&](const Archivo& a) { return a.nombre == p.archivo; });
    if (it != lista.end()) x.archivo_info = *it;
    r.push_back(std::move(x));
  }
  return r;
}

std::optional<std::string> direccion_publica(const config::Config& config, const escritorio::InfoLocal* local,
                                             std::string_view host) {
  // Local mode ignores the Host header. Without network access or a LAN address there is nothing
  // another device could open, so the page gets neither address nor QR.
  if (local) {
    if (local->red && local->ip_lan) return "http://" + *local->ip_lan + ":" + std::to_string(local->puerto);
    return std::nullopt;
  }
  // An unprintable Host counts as absent, which leads to the public URL at the end.
  if (!visible_o_tab(host)) host = {};
  std::string_view publico;
  std::string_view url = config.public_url;
  // Takes what lies between "://" and the next slash, port included, so a Host that differs only
  // in its port counts as another host. Without "://" `publico` stays empty and matches no Host
  // that was sent.
  if (auto p = url.find("://"); p != std::string_view::npos) {
    publico = url.substr(p + 3);
    publico = publico.substr(0, publico.find('/'));
  }
  // The Host is supplied by the client and ends up in an address that people open, so characters
  // such as "/", "@" or "?" that would change its meaning rule it out. An empty Host passes this
  // test, hence the separate check for emptiness below. The cast matters because isalnum is
  // undefined for negative values.
  bool caracteres_de_host = std::all_of(host.begin(), host.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  // A phone on the same network reached us by this address; the public URL
  // would not help it. Loopback names would point the phone at itself.
  if (!host.empty() && !empieza_con(host, "localhost") && !empieza_con(host, "127.") &&
      !empieza_con(host, "[::1]") && host != publico && caracteres_de_host)
    return "http://" + std::string(host);
  return config.public_url;
}

http::Respuesta marcar_publico(http::Respuesta respuesta) {
  respuesta.poner_encabezado("x-brenvoli-publico", "1");
  return respuesta;
}

http::Respuesta descargas(const EstadoApp& estado, const http::Solicitud& sol) {
  const auto carpeta = estado.config->descargas_dir;
  // The path is captured by copy, so the task does not depend on this function's variables.
  // Hashing happens inside the task too, which matters after a large file changes.
  auto lista = esperar_o(http::en_bloqueo([carpeta] { return listar_descargas(carpeta); }), std::vector<Archivo>{});

  json lista_plataformas = json::array();
  for (const auto& p : plataformas(lista)) lista_plataformas.push_back(p.escribir());
  json otros = json::array();
  for (const auto& a : otros_archivos(lista)) otros.push_back(a.escribir());
  const auto* local = escritorio::modo_local();
  auto direccion = direccion_publica(*estado.config, local, sol.encabezado("host"));

  json valores = json::object();
  valores["plataformas"] = std::move(lista_plataformas);
  valores["otros"] = std::move(otros);
  valores["direccion"] = direccion ? json(*direccion) : json(nullptr);
  // Marked as ready markup so that the template inserts the SVG without escaping it.
  valores["qr"] = direccion ? jinja::seguro(config::qr_svg(*direccion)) : json(nullptr);
  valores["modo_local"] = local != nullptr;
  valores["public_url"] = estado.config->public_url;
  auto r = web::render_publico(estado, "descargas.html", valores);
  if (!r) return web::respuesta_error(std::move(r).error());
  return marcar_publico(std::move(r).valor());
}

http::Respuesta descargar(const EstadoApp& estado, const http::Solicitud& sol) {
  // A missing parameter becomes an empty name, which nombre_seguro refuses, so it ends as a 404
  // before the disk is touched.
  auto archivo = sol.parametro("archivo").value_or("");
  if (!nombre_seguro(archivo)) return web::respuesta_error(web::ErrorWeb::no_encontrado());
  const auto carpeta = estado.config->descargas_dir;
  // Only a name the folder itself lists is served, so nothing outside it can be.
  auto nombres = esperar_o(http::en_bloqueo([carpeta] { return nombres_en(carpeta); }), std::vector<std::string>{});
  if (std::find(nombres.begin(), nombres.end(), archivo) == nombres.end())
    return web::respuesta_error(web::ErrorWeb::no_encontrado());
  const auto ruta = carpeta / archivo;
  std::error_code ec;
  // The listing also holds directories, and the file may have gone since it was read. Both cases
  // give the same 404 as an unknown name.
  if (!std::filesystem::is_regular_file(ruta, ec) || ec) return web::respuesta_error(web::ErrorWeb::no_encontrado());

  auto r = http::Respuesta::archivo(sol, ruta, "application/octet-stream");
  if (!r) return web::respuesta_error(web::ErrorWeb::interno("descarga " + archivo + ": " + r.error()));
  auto respuesta = std::move(r).valor();
  respuesta.poner_encabezado("content-type", "application/octet-stream");
  std::string disposicion = "attachment; filename=\"" + archivo + "\"";
  // A name with characters outside printable ASCII is served without this header instead of with
  // an invalid one.
  if (visible_o_tab(disposicion)) respuesta.poner_encabezado("content-disposition", disposicion);
  // After a file is replaced under the same name, caches may serve the former one for up to five
  // minutes.
  respuesta.poner_encabezado("cache-control", "public, max-age=300");
  return respuesta;
}

// ---- Router ----

http::Enrutador rutas(std::shared_ptr<EstadoApp> estado) {
  using http::Metodo;
  // The handlers hold the shared pointer by value, so the state outlives the caller's copy for as
  // long as the routes exist. GET / is not added here, because inicio also needs the connectors
  // catalogue.
  http::Enrutador r;
  r.agregar(Metodo::Get, "/sw.js", [estado](const http::Solicitud&) { return sw(*estado); });
  r.agregar(Metodo::Get, "/manifest.webmanifest", [estado](const http::Solicitud&) { return manifiesto(*estado); });
  r.agregar(Metodo::Get, "/sin-conexion", [estado](const http::Solicitud&) { return sin_conexion(*estado); });
  r.agregar(Metodo::Get, "/descargas", [estado](const http::Solicitud& s) { return descargas(*estado, s); });
  r.agregar(Metodo::Get, "/descargas/{archivo}",
            [estado](const http::Solicitud& s) { return descargar(*estado, s); });
  return r;
}

}  // namespace presentacion
