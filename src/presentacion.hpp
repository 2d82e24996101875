#pragma once
// The public face of the program: the front door GET / (landing page for
// visitors, the business of an owner, the start page of the administrator and
// the jury), the downloads page with its files, and the installable-app files
// (web manifest, service worker, offline page).
//
// Public pages carry the header x-brenvoli-publico "1" so that the service
// worker may keep a copy of them for offline use.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "decimal.hpp"
#include "escritorio.hpp"
#include "plataforma/http/http.hpp"
#include "state.hpp"

namespace presentacion {

// ---- Front door --------------------------------------------------------------

// One featured connector of the landing page.
struct ConectorDestacado {
  std::string id, nombre, que_es;
  std::optional<std::pair<std::string, std::string>> fuente;  // first source: title, address
};

// What the landing reads of the connectors catalogue. The catalogue is a
// module, which the core does not include: the program's entry builds this
// once and hands it to inicio.
struct CatalogoConectores {
  std::function<std::optional<ConectorDestacado>(std::string_view id)> buscar;
  std::int64_t total = 0;
};

// GET /. No valid session (whatever the guard's reason): the landing page,
// public, with the featured connectors of `conectores` (none when null). An
// owner's session: 303 to "/o/" + its business, unread. Any other session:
// the start page with every business's takings of today.
http::Respuesta inicio(const EstadoApp& estado, const http::Solicitud& sol, const CatalogoConectores* conectores);

// Cents of an amount of pesos, halves to the even cent; 0 when they do not
// fit in 64 bits.
std::int64_t a_centavos(const Decimal& monto);

// ---- Installable app ---------------------------------------------------------

// GET /manifest.webmanifest: the static file unchanged, or 404 empty.
http::Respuesta manifiesto(const EstadoApp& estado);
// GET /sw.js: the static script with "__VERSION__" replaced by the template
// global `v` ("0" when that cannot be rendered), served no-cache; 404 empty
// when the file is missing.
http::Respuesta sw(const EstadoApp& estado);
// GET /sin-conexion: the self-contained offline page, public.
http::Respuesta sin_conexion(const EstadoApp& estado);

// ---- Downloads ---------------------------------------------------------------

// One file of the downloads folder.
struct Archivo {
  std::string nombre;
  std::uint64_t bytes = 0;
  std::string tam;     // tamano_texto(bytes)
  std::string sha256;  // 64 lower-case hex digits; empty when reading failed

  // Template map: nombre, bytes, tam, sha256.
  nlohmann::ordered_json escribir() const;
};

// One platform card of the downloads page.
struct Plataforma {
  std::string id;
  std::string archivo;  // the executable's fixed file name
  std::string nombre;
  std::string detalle;
  std::string icono;
  std::optional<Archivo> archivo_info;  // the folder's file of that exact name

  // Template map: id, archivo, nombre, detalle, icono, archivo_info (or null).
  nlohmann::ordered_json escribir() const;
};

// GET /descargas: the page, public.
http::Respuesta descargas(const EstadoApp& estado, const http::Solicitud& sol);
// GET /descargas/{archivo}: one file of the folder as an attachment, with
// ranges; the 404 page for an unsafe or absent name.
http::Respuesta descargar(const EstadoApp& estado, const http::Solicitud& sol);

// The folder's downloadable files sorted by name (bytes); empty when the
// folder cannot be listed. Blocking: run it with http::en_bloqueo.
std::vector<Archivo> listar_descargas(const std::filesystem::path& carpeta);
// One entry of that listing: nothing for names that are not UTF-8 or not
// safe, names ending in ".sha256" or ".part", and anything that is not a
// regular file (links followed). Blocking.
std::optional<Archivo> leer_descargas(const std::filesystem::directory_entry& entrada);
// The hex SHA-256 of a file, remembered per path while its size and
// modification time stay the same; empty (and not remembered) when the file
// cannot be read. Blocking; the cache's lock is never held while reading.
std::string sha256_archivo(const std::filesystem::path& ruta, std::uint64_t tam,
                           std::optional<std::filesystem::file_time_type> modificado);
// "512 B", "2 KB", "1.0 MB" (halves to the even digit).
std::string tamano_texto(std::uint64_t bytes);
// Not empty, no leading ".", and none of "/", "\", ":" or NUL.
bool nombre_seguro(std::string_view nombre);
// The entries that are not one of the three platform executables, in order.
std::vector<Archivo> otros_archivos(const std::vector<Archivo>& lista);
// The three platform cards, each with its file from `lista` when present.
std::vector<Plataforma> plataformas(const std::vector<Archivo>& lista);

// The address other devices can open this server at, for the QR code.
// Local mode (`local` given): only with --red and a LAN address found.
// Server mode: "http://" + the request's Host when it names neither this
// machine nor the public URL's host and is made of host characters only;
// otherwise the public URL.
std::optional<std::string> direccion_publica(const config::Config& config,
                                             const escritorio::InfoLocal* local,
                                             std::string_view host);

// Sets x-brenvoli-publico "1" (replacing any value) and returns the response.
http::Respuesta marcar_publico(http::Respuesta respuesta);

// ---- Router ------------------------------------------------------------------

// GET /sw.js, /manifest.webmanifest, /sin-conexion, /descargas and
// /descargas/{archivo}, bound to the shared state; no session needed.
http::Enrutador rutas(std::shared_ptr<EstadoApp> estado);

}  // namespace presentacion
