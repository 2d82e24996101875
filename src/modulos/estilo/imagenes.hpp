#pragma once
// A business's own theme images: stored in the database, uploaded, listed,
// deleted and served back for its themes (backgrounds, stickers, mascot).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acceso.hpp"
#include "errores.hpp"
#include "plataforma/http/http.hpp"

namespace modulos::estilo {

struct Imagen {
  std::string id;
  std::string nombre;
  std::string mime;
  std::int64_t tam = 0;
};

// The business's images, oldest first (ties by id); Interno when the
// database fails.
web::ResultadoWeb<std::vector<Imagen>> listar_imagenes(const EstadoApp& estado, std::string_view org_id);

// The media type read from the bytes (PNG, GIF, JPEG, WebP, then a safe SVG),
// or nothing for anything else, an empty file included.
std::optional<std::string_view> tipo_imagen(std::string_view datos);

// Whether an SVG document carries nothing that could run or fetch: no script,
// link, foreign object, entity, style or href, no prefixed element of those
// kinds, no on...= attribute. Case is ignored for ASCII letters.
bool svg_seguro(std::string_view documento);

// An uploaded file's name kept to Unicode letters and numbers, space, "-",
// "_" and ".", at most 60 characters; possibly empty.
std::string limpiar_nombre_archivo(std::string_view nombre);

// POST /o/{org}/estilo/imagenes (multipart, part "archivo").
http::Respuesta subir_imagen(const acceso::Contexto& ctx, const http::LectorMultipart& lector);
// GET /o/{org}/estilo/imagenes: {"imagenes": [...], "ok": true}.
http::Respuesta imagenes(const acceso::Contexto& ctx);
// POST /o/{org}/estilo/imagenes/{id}/borrar: {"ok": true}, found or not.
http::Respuesta borrar_imagen(const acceso::Contexto& ctx);
// GET /o/{org}/estilo/img/{id}: the bytes, cacheable for a year, sandboxed.
http::Respuesta imagen(const acceso::Contexto& ctx);

}  // namespace modulos::estilo
