/*
 * Takes in, lists, deletes and serves the images a business uploads for its themes. An upload
 * passes the permission check, the hourly limit and the image count before its multipart body is
 * walked; then its name is cleaned, its size checked and its type read from the bytes, and only
 * then is it inserted. SVG is the one text format accepted, so it goes through extra textual
 * checks. Rows live in estilo_imagenes with the bytes beside the metadata, and reads and deletes
 * filter by business, so an id alone never reaches another's image.
 */
#include "modulos/estilo/imagenes.hpp"

#include "modulos/estilo/estilo.hpp"

#include <algorithm>
#include <array>

#include <SQLiteCpp/Statement.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "config.hpp"
#include "db.hpp"
#include "estilos.hpp"
#include "plataforma/base/utf8.hpp"
#include "state.hpp"
#include "ulid.hpp"

namespace modulos::estilo {

namespace {

// The number is also written out in the kMaximo message, so the two must change together. The same
// holds for kMaxBytes and the "1.5 MB" text in subir_imagen.
constexpr std::size_t kMaxImagenes = 40;
constexpr std::size_t kMaxBytes = 1'500'000;
constexpr std::int64_t kSubidasPorHora = 30;
// Counted in characters, not bytes, so a name with accents can take more than 60 bytes.
constexpr std::size_t kMaxNombre = 60;
constexpr std::string_view kTipoMalo = "Sólo PNG, GIF, JPG, WebP o SVG sin scripts";
constexpr std::string_view kMaximo = "Llegaste al máximo de 40 imágenes; borra alguna primero";

bool blanco(UChar32 c) { return u_isUWhiteSpace(c); }

// The text after leading U+FEFFs and then leading white space.
std::string_view sin_bom_ni_blancos(std::string_view s) {
  while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto largo = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < largo) {
    // Decoding advances j, and i follows only once the character proves to be white space. The
    // view returned therefore starts exactly at the first character that is not, or at the first
    // ill-formed byte.
    std::int32_t j = i;
    UChar32 c;
    U8_NEXT(p, j, largo, c);
    if (c < 0 || !blanco(c)) break;
    i = j;
  }
  return s.substr(static_cast<std::size_t>(i));
}

bool es_svg(std::string_view datos) {
  // Ill-formed UTF-8 is refused before any text search runs on the data.
  if (!utf8::valido(datos)) return false;
  std::string_view doc = sin_bom_ni_blancos(datos);
  if (doc.size() < 4) return false;
  // An XML declaration or a comment may come first, but "<svg" must still appear somewhere. These
  // tests are case-sensitive, unlike those in svg_seguro.
  bool inicio = doc.starts_with("<svg") || (doc.size() >= 5 && doc.starts_with("<?xml")) || doc.starts_with("<!--");
  return inicio && doc.find("<svg") != std::string_view::npos && svg_seguro(doc);
}

bool letra_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The element name after one "<": leading "/"s skipped, up to white space, "/" or ">".
std::string_view nombre_elemento(std::string_view resto) {
  while (!resto.empty() && resto.front() == '/') resto.remove_prefix(1);
  const auto* p = reinterpret_cast<const std::uint8_t*>(resto.data());
  const auto largo = static_cast<std::int32_t>(resto.size());
  std::int32_t i = 0;
  while (i < largo) {
    std::int32_t j = i;
    UChar32 c;
    U8_NEXT(p, j, largo, c);
    // Ill-formed bytes have a negative c and stay in the name. For "/svg:a id=" the result is
    // "svg:a".
    if (c == '/' || c == '>' || (c >= 0 && blanco(c))) break;
    i = j;
  }
  return resto.substr(0, static_cast<std::size_t>(i));
}

http::Respuesta error_pagina(web::ErrorWeb e) { return web::respuesta_error(std::move(e)); }

}  // namespace

// Makes three textual passes over a lowercased copy: blocked fragments, prefixed element names,
// then event attributes. It does not parse XML, so a match inside a comment or visible text also
// refuses the document.
bool svg_seguro(std::string_view documento) {
  std::string copia(documento);
  for (char& c : copia)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The two entries for the "a" element include the character after the name, because a bare "<a"
  // would also match elements such as "<animate". The others match as prefixes.
  constexpr std::array<std::string_view, 18> bloqueados = {
      "<script", "javascript:", "<foreignobject", "<iframe", "<embed", "<object", "<!entity", "<!doctype", "@import",
      "data:text", "<use", "<a ", "<a>", "<image", "<link", "<style", "href", "url("};
  for (auto b : bloqueados)
    if (copia.find(b) != std::string::npos) return false;

  // Names compared after a namespace prefix. The fragments above cannot find "<svg:script",
  // because the prefix stands between "<" and the name.
  constexpr std::array<std::string_view, 14> prohibidos = {"a",     "use",    "link",   "meta",    "base",
                                                           "embed", "image",  "style",  "script",  "iframe",
                                                           "object", "handler", "listener", "foreignobject"};
  const std::string_view t = copia;
  for (auto i = t.find('<'); i != std::string_view::npos; i = t.find('<', i + 1)) {
    std::string_view nombre = nombre_elemento(t.substr(i + 1));
    // The last colon is used, so "x:y:script" is still compared as "script". Names without a colon
    // are left to the first pass.
    auto dos = nombre.rfind(':');
    if (dos == std::string_view::npos) continue;
    if (std::find(prohibidos.begin(), prohibidos.end(), nombre.substr(dos + 1)) != prohibidos.end()) return false;
  }

  constexpr std::string_view separadores = "\t\n\f\r \"'/";
  // Looks for a separator, "on", at least one letter, optional blanks and "=". Thus " onload ="
  // refuses the document, while " one two" passes for lack of "=" and "font=" for lack of a
  // separator before "on". Adding 3 to i, rather than subtracting from the size, avoids unsigned
  // wrap-around on very short texts.
  for (std::size_t i = 0; i + 3 < t.size(); ++i) {
    if (separadores.find(t[i]) == std::string_view::npos || t[i + 1] != 'o' || t[i + 2] != 'n') continue;
    std::size_t j = i + 3;
    if (j >= t.size() || !letra_ascii(t[j])) continue;
    while (j < t.size() && letra_ascii(t[j])) ++j;
    while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\r' || t[j] == '\f')) ++j;
    if (j < t.size() && t[j] == '=') return false;
  }
  return true;
}

// Decides from leading signatures, never from the type the client declares. SVG goes last because
// it has no fixed signature and needs its whole text searched.
std::optional<std::string_view> tipo_imagen(std::string_view d) {
  if (d.size() >= 8 && d.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (d.size() >= 6 && (d.starts_with("GIF87a") || d.starts_with("GIF89a"))) return "image/gif";
  if (d.size() >= 3 && d.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // Bytes 4 to 7 hold the RIFF length and are not compared. The size test also keeps substr(8, 4)
  // from throwing on short data.
  if (d.size() >= 13 && d.substr(0, 4) == "RIFF" && d.substr(8, 4) == "WEBP") return "image/webp";
  if (es_svg(d)) return "image/svg+xml";
  return std::nullopt;
}

std::string limpiar_nombre_archivo(std::string_view nombre) {
  std::string r;
  std::size_t guardados = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(nombre.data());
  const auto largo = static_cast<std::int32_t>(nombre.size());
  // The limit counts characters kept, not characters read, so dropped ones do not use it up.
  for (std::int32_t i = 0; i < largo && guardados < kMaxNombre;) {
    const std::int32_t inicio = i;
    UChar32 c;
    U8_NEXT(p, i, largo, c);
    if (c < 0) continue;
    const auto tipo = u_charType(c);
    const bool numero = tipo == U_DECIMAL_DIGIT_NUMBER || tipo == U_LETTER_NUMBER || tipo == U_OTHER_NUMBER;
    // Slashes, quotes and angle brackets are dropped rather than replaced: "a/b<1>.png" becomes
    // "ab1.png". The three number categories also admit characters such as "½".
    if (!(u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || numero || c == ' ' || c == '-' || c == '_' || c == '.')) continue;
    // Copies the original bytes of the one character just decoded, so a multi-byte character is
    // never split.
    r.append(nombre.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(i - inicio)));
    ++guardados;
  }
  return r;
}

web::ResultadoWeb<std::vector<Imagen>> listar_imagenes(const EstadoApp& estado, std::string_view org_id) {
  try {
    auto conexion = estado.db->tomar();
    // The image bytes are left out of the query, so a listing does not load up to 40 files.
    SQLite::Statement q(*conexion,
                        "SELECT id, nombre, mime, tam FROM estilo_imagenes WHERE org_id = ? ORDER BY creado, id");
    q.bind(1, std::string(org_id));
    std::vector<Imagen> r;
    while (q.executeStep())
      r.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                   q.getColumn(3).getInt64()});
    return r;
  } catch (const std::exception& e) {
    return inesperado(web::ErrorWeb::interno(std::string("imágenes de estilo: ") + e.what()));
  }
}

http::Respuesta subir_imagen(const acceso::Contexto& ctx, const http::LectorMultipart& abierto) {
  const auto& org = *ctx.org;
  if (!puede_escribir(*ctx.sesion, org)) return estilos::respuesta_json(403, "No puedes subir imágenes a este negocio");
  // The key holds the business id, so all its sessions share the 30 uploads per 3600 seconds.
  if (!state::limitar_frecuencia(ctx.estado, "estilo-img:" + org.id, kSubidasPorHora, 3600))
    return estilos::respuesta_json(429, "Demasiadas imágenes en una hora; intenta más tarde");
  // An early check that spares reading the file when the business is already full. Its block also
  // ends the read connection's scope before the write connection is requested.
  try {
    auto conexion = ctx.estado.db->tomar();
    SQLite::Statement q(*conexion, "SELECT COUNT(*) FROM estilo_imagenes WHERE org_id = ?");
    q.bind(1, org.id);
    q.executeStep();
    if (q.getColumn(0).getInt64() >= static_cast<std::int64_t>(kMaxImagenes)) return estilos::respuesta_json(400, kMaximo);
  } catch (const std::exception& e) {
    return error_pagina(web::ErrorWeb::interno(std::string("contar imágenes: ") + e.what()));
  }

  // Walking the parts advances the reader and the one received is const, so a copy is walked.
  http::LectorMultipart lector = abierto;
  std::optional<http::ParteMultipart> archivo;
  while (true) {
    // There are three outcomes: an error means an unreadable body, an empty optional means the
    // parts ran out, and otherwise there is a part to look at. Parts with other names are skipped
    // and the first "archivo" wins.
    auto parte = lector.siguiente();
    if (!parte)
      return error_pagina(web::ErrorWeb::solicitud("Archivo ilegible: " + std::string(http::texto_error(parte.error()))));
    if (!*parte) break;
    if ((*parte)->nombre == "archivo") {
      archivo = std::move(**parte);
      break;
    }
  }
  if (!archivo) return estilos::respuesta_json(400, "Falta el archivo");

  const std::string nombre = limpiar_nombre_archivo(archivo->nombre_archivo.value_or("imagen"));
  // A view into archivo, which must stay alive and unchanged until the insert has run.
  const std::string_view datos = archivo->datos;
  // The size is checked before the type, so the SVG searches never run on an oversized file.
  // Exactly 1,500,000 bytes is accepted.
  if (datos.size() > kMaxBytes) return estilos::respuesta_json(413, "La imagen pesa más de 1.5 MB");
  const auto mime = tipo_imagen(datos);
  if (!mime) return estilos::respuesta_json(415, kTipoMalo);

  const std::string id = ulid::nuevo();
  try {
    auto conexion = ctx.estado.db->escribir();
    // The count is checked again inside the insert, so uploads racing past
    // the check above cannot take a business beyond its limit.
    SQLite::Statement ins(*conexion,
                          "INSERT INTO estilo_imagenes (id, org_id, nombre, mime, tam, datos, creado) "
                          "SELECT ?, ?, ?, ?, ?, ?, ? "
                          "WHERE (SELECT COUNT(*) FROM estilo_imagenes WHERE org_id = ?2) < ?8");
    // The seven plain ? take numbers 1 to 7. In the subquery ?2 reuses the business id, and ?8 is
    // the limit bound last.
    ins.bind(1, id);
    ins.bind(2, org.id);
    ins.bind(3, nombre.empty() ? std::string("imagen") : nombre);
    ins.bind(4, std::string(*mime));
    ins.bind(5, static_cast<std::int64_t>(datos.size()));
    ins.bind(6, datos.data(), static_cast<int>(datos.size()));
    ins.bind(7, config::ahora());
    ins.bind(8, static_cast<std::int64_t>(kMaxImagenes));
    // No inserted row means the count condition failed, so another upload took the last place; it
    // returns without confirming.
    if (ins.exec() == 0) return estilos::respuesta_json(400, kMaximo);
    conexion.confirmar();
  } catch (const std::exception& e) {
    return error_pagina(web::ErrorWeb::interno(std::string("guardar imagen: ") + e.what()));
  }
  nlohmann::json r = nlohmann::json::object();
  r["id"] = id;
  r["mime"] = std::string(*mime);
  r["nombre"] = nombre;
  r["ok"] = true;
  r["url"] = "/o/" + org.id + "/estilo/img/" + id;
  // A plain dump is enough for the name, since cleaning kept only characters that decoded as valid
  // UTF-8.
  return http::Respuesta::json(200, r.dump());
}

http::Respuesta imagenes(const acceso::Contexto& ctx) {
  auto lista = listar_imagenes(ctx.estado, ctx.org->id);
  if (!lista) return error_pagina(std::move(lista).error());
  nlohmann::json r = nlohmann::json::object();
  r["imagenes"] = nlohmann::json::array();
  // Only metadata is sent; the browser fetches each image through its own route by id.
  for (const auto& i : *lista)
    r["imagenes"].push_back({{"id", i.id}, {"mime", i.mime}, {"nombre", i.nombre}, {"tam", i.tam}});
  r["ok"] = true;
  return http::Respuesta::json(200, r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

http::Respuesta borrar_imagen(const acceso::Contexto& ctx) {
  const auto& org = *ctx.org;
  if (!puede_escribir(*ctx.sesion, org)) return estilos::respuesta_json(403, "No puedes borrar imágenes de este negocio");
  try {
    auto conexion = ctx.estado.db->escribir();
    // The business condition makes an id belonging to someone else match nothing. The number of
    // deleted rows is not read, so a repeated delete also answers ok.
    SQLite::Statement q(*conexion, "DELETE FROM estilo_imagenes WHERE id = ? AND org_id = ?");
    q.bind(1, ctx.parametro("id"));
    q.bind(2, org.id);
    q.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    return error_pagina(web::ErrorWeb::interno(std::string("borrar imagen: ") + e.what()));
  }
  return http::Respuesta::json(200, std::string(R"({"ok":true})"));
}

http::Respuesta imagen(const acceso::Contexto& ctx) {
  const std::string id = ctx.parametro("id");
  // A malformed id gets the same not-found answer as an absent one, without a query.
  if (!estilos::id_imagen_valido(id)) return error_pagina(web::ErrorWeb::no_encontrado());
  std::string mime, datos;
  try {
    auto conexion = ctx.estado.db->tomar();
    SQLite::Statement q(*conexion, "SELECT mime, datos FROM estilo_imagenes WHERE id = ? AND org_id = ?");
    q.bind(1, id);
    // The business id comes from the path because this route is registered at session level and
    // loads no business row.
    q.bind(2, ctx.parametro("org"));
    if (!q.executeStep()) return error_pagina(web::ErrorWeb::no_encontrado());
    mime = q.getColumn(0).getString();
    const auto columna = q.getColumn(1);
    // The blob pointer belongs to SQLite and lasts only while the statement stays on this row, so
    // the bytes are copied before the block ends.
    datos.assign(static_cast<const char*>(columna.getBlob()), static_cast<std::size_t>(columna.getBytes()));
  } catch (const std::exception& e) {
    return error_pagina(web::ErrorWeb::interno(std::string("servir imagen: ") + e.what()));
  }
  http::Respuesta r = http::Respuesta::vacia(200);
  r.encabezados.clear();
  // If the stored type is not accepted as a header value, the bytes go out as generic binary.
  if (!r.agregar_encabezado("Content-Type", mime)) r.agregar_encabezado("Content-Type", "application/octet-stream");
  // 31536000 seconds is 365 days. Caching this long works because every upload gets a new id and
  // nothing here rewrites a stored image.
  r.agregar_encabezado("Cache-Control", "private, max-age=31536000, immutable");
  // This matters when an SVG is opened as a page of its own: the policy loads nothing external,
  // allows inline styles, and the bare sandbox disables scripts.
  r.agregar_encabezado("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  r.agregar_encabezado("Content-Disposition", "inline");
  r.cuerpo = std::move(datos);
  return r;
}

}  // namespace modulos::estilo
