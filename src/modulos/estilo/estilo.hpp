#pragma once
// The style routes: the editor page and the export, saving and resetting a
// business's theme, its images, the preset list and the sanitiser for the
// browser. The engine itself is the core's estilos.
#include <nlohmann/json.hpp>

#include "acceso.hpp"
#include "modulos/estilo/cuerpos.hpp"
#include "modulos/modulo.hpp"

namespace modulos::estilo {

const Descriptor& descriptor();

// Whether the session may change the business's style: owners only their own
// business; a session bound to no business must be the administrator's or
// the jury's.
bool puede_escribir(const auth::Sesion& sesion, const filas::Org& org);

// GET /o/{org}/estilo: the style editor with the business's theme, the
// presets, the catalogues and its images.
http::Respuesta pagina(const acceso::Contexto& ctx);
// GET /o/{org}/estilo/exportar: the business's theme as brenvoli.estilo.json.
http::Respuesta exportar(const acceso::Contexto& ctx);
// POST /o/{org}/estilo: the posted theme sanitised and stored for the
// business, one event-log line; {"avisos", "ok", "tema"}.
http::Respuesta guardar(const acceso::Contexto& ctx, const cuerpos::Guardar& cuerpo);
// POST /o/{org}/estilo/restablecer: the stored theme removed; {"ok", "tema"}
// with the factory theme.
http::Respuesta restablecer(const acceso::Contexto& ctx);
// GET /estilo/presets.json: every preset's view, kept privately 300 s.
http::Respuesta presets_json(const acceso::Contexto& ctx);
// POST /estilo/sanear: the sanitised form of a posted theme, nothing stored.
http::Respuesta sanear_json(const acceso::Contexto& ctx, const nlohmann::json& cuerpo);

}  // namespace modulos::estilo
