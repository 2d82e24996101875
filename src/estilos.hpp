#pragma once
// The style engine: a business's theme document, the sanitiser that is the
// only way from JSON to a theme, the factory theme and the built-in presets,
// the CSS and body attributes generated from a theme, and the theme layer
// that makes a business's stored theme current for each of its requests.
//
// Nothing here knows the web shell: the page renderer reads the current theme
// through contexto_tema(), and the style routes live in their own module.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/http/http.hpp"

struct EstadoApp;
namespace db {
class Pool;
}

namespace estilos {

// ---- The theme document ----------------------------------------------------
// Fields in declaration order, which is the order of the direct written forms.
// A Tema that left the sanitiser is complete and within every range.

struct Colores {
  std::string fondo, fondo2, panel, panel2, borde, campo, texto, tenue, acento, acento2, acento3, ok, aviso, mal;
  bool acento_giro = false;
  bool operator==(const Colores&) const = default;
};

struct Tipografia {
  std::string texto, titulos, mono;
  double escala = 1.0;
  bool operator==(const Tipografia&) const = default;
};

struct Forma {
  std::int64_t radio = 0;
  std::int64_t borde = 0;
  std::string borde_estilo, sombra;
  bool operator==(const Forma&) const = default;
};

struct Distribucion {
  std::string lateral;
  std::int64_t ancho_lateral = 0;
  std::string barra;
  std::vector<std::string> barra_izq, barra_centro, barra_der;
  std::string decoracion;
  std::int64_t hueco = 0;
  std::int64_t relleno = 0;
  std::string densidad;
  bool operator==(const Distribucion&) const = default;
};

struct Efectos {
  double grano = 0, lineas = 0, vineta = 0, jitter = 0;
  bool cinta = false;
  double opacidad = 1;
  std::int64_t desenfoque = 0;
  bool glitch = false;
  bool niebla = false;
  std::string movimiento;
  bool operator==(const Efectos&) const = default;
};

struct Fondo {
  std::string patron;
  double opacidad = 0;
  std::string imagen;  // empty: no image
  std::string tinta;
  bool operator==(const Fondo&) const = default;
};

struct Sticker {
  std::string s;
  double x = 50, y = 50;
  std::int64_t t = 48;
  std::int64_t r = 0;
  std::string capa = "pantalla";
  std::string anim = "no";
  bool operator==(const Sticker&) const = default;
};

struct Sprites {
  std::string mascota, figura, esquina, cursor;
  std::vector<Sticker> colocados;
  bool operator==(const Sprites&) const = default;
};

struct Ficha {
  std::int64_t x = 0, y = 0, w = 4, h = 3;
  bool operator==(const Ficha&) const = default;
};

struct Tablero {
  bool mosaico = false;
  bool neofetch = false;
  std::map<std::string, Ficha> fichas;  // by tile key, ascending bytes
  bool operator==(const Tablero&) const = default;
};

struct Tema {
  std::uint32_t estilo = 1;
  std::string nombre;
  std::string base;
  Colores colores;
  Tipografia tipografia;
  Forma forma;
  Distribucion distribucion;
  Efectos efectos;
  Fondo fondo;
  Sprites sprites;
  Tablero tablero;
  bool operator==(const Tema&) const = default;
};

// ---- Written forms (none can fail) -----------------------------------------

// A generic JSON value: objects list their keys in ascending byte order.
nlohmann::json valor(const Tema& tema);
// The record in declaration order; floating fields keep a fraction part
// when written (1.0, 22.0).
nlohmann::ordered_json documento(const Tema& tema);
// One line, no blanks: the stored text and the presets' `tema`.
std::string compacto(const Tema& tema);
// Indented by two spaces, no final line end: the export file.
std::string bonito(const Tema& tema);
// The compact form with < > & U+2028 U+2029 as \u escapes, so it can stand
// inside a script element.
std::string json_para_pagina(const Tema& tema);

// ---- The sanitiser -----------------------------------------------------------

// The longest background image kept inline: a data URL, prefix included.
inline constexpr std::size_t kMaxDataUrl = 900'000;
// The largest theme document the style routes take: the longest inline image
// with room for the rest of a theme (30 stickers, 24 tiles, colours, a name),
// indented or with "/" escaped as a hand-edited export may have it.
inline constexpr std::uint64_t kMaxDocumento = 1024 * 1024;

struct Saneado {
  Tema tema;
  // "ruta: mensaje", in the order the fields are read; at most 40 (41 with
  // the unknown-base warning of sanear_con_base).
  std::vector<std::string> avisos;
};

// Any JSON value over a complete base theme: every valid field is taken,
// every other keeps the base's value with a warning. Never fails. The input's
// `base` is not read; the result's is the base's.
Saneado sanear(const nlohmann::json& entrada, const Tema& base);

// The sanitiser with the base chosen by the input's `base` member: a built-in
// preset, or the factory theme (with a warning) for an unknown id. An input
// that is not an object gives the factory theme and one warning.
Saneado sanear_con_base(const nlohmann::json& entrada);

// Exactly 26 bytes, each an ASCII digit or upper-case letter: the id of an
// uploaded theme image.
bool id_imagen_valido(std::string_view id);

// A JSON text with < > & U+2028 U+2029 written as \u escapes, so it can
// stand inside a script element with the same meaning.
std::string para_script(std::string_view json);

// A theme name kept to letters, numbers and " -_.,·'!¡¿?()#+&", at most
// `limite` characters, trimmed.
std::string limpiar_nombre(std::string_view texto, std::size_t limite = 40);

// The JSON refusal of the style routes: {"error": mensaje, "ok": false}.
http::Respuesta respuesta_json(unsigned estado, std::string_view mensaje);

// ---- Factory theme and presets -------------------------------------------------

// A fresh copy of the factory theme; never passed through the sanitiser.
Tema tema_fabrica();

struct Preset {
  std::string_view id;
  std::string_view nombre;
  std::string_view descripcion;
  bool vitrina = false;
  Tema tema;
};

// The twelve built-in presets, built once per process on first use (callers
// arriving meanwhile wait); read-only afterwards, alive until exit.
std::span<const Preset> presets();

// Merges `parche` into `destino`: objects member by member, anything else
// (arrays included) replaces.
void fusionar_json(nlohmann::json& destino, const nlohmann::json& parche);

// The factory theme with `documento` merged over it, sanitised (warnings
// dropped), its base set to `id`.
Tema tema_desde_json(std::string_view id, const nlohmann::json& documento);

// The colores section of a partial preset document, acento_giro false.
nlohmann::json paleta(std::string_view fondo, std::string_view fondo2, std::string_view panel,
                      std::string_view panel2, std::string_view borde, std::string_view campo,
                      std::string_view texto, std::string_view tenue, std::string_view acento,
                      std::string_view acento2, std::string_view acento3, std::string_view ok,
                      std::string_view aviso, std::string_view mal);

// Complete theme documents of the two showcase presets, identical to the
// example files static/rice/ejemplos/<id>.estilo.json.
extern const std::string_view kDivaDigital;
extern const std::string_view kGranTravesia;

// The five sample colours of a theme: fondo, panel, texto, acento, acento2.
std::vector<std::string> muestra(const Tema& tema);
// The compact JSON array of every preset's view (id, nombre, descripcion,
// vitrina, tema, muestra), in list order. Built once.
const std::string& vistas_presets_json();
// The editor's preset cards: {id, nombre, descripcion, vitrina, muestra}.
nlohmann::ordered_json lista_presets();

// ---- CSS generation and colour arithmetic ---------------------------------------

struct Fuente {
  std::string_view id;
  std::string_view etiqueta;
  std::string_view pila;
};
extern const std::span<const Fuente> FUENTES;
// The stack of a font id; that of "sistema" for an unknown id.
std::string_view pila_fuente(std::string_view id);

struct Rgb {
  double r = 0, g = 0, b = 0;
};
// "#RRGGBB" (any number of leading "#", up to 32 bits of hex); black when
// unreadable.
Rgb rgb(std::string_view color);
double luminancia(std::string_view color);
// WCAG 2 contrast ratio, 1 to 21.
double contraste(std::string_view a, std::string_view b);
// Each channel a + (b - a) * t, rounded half away from zero: "#RRGGBB".
std::string mezclar(std::string_view a, std::string_view b, double t);
// The shortest decimal that reads back to `v`, without exponent and without
// a trailing ".0" (1.0 -> "1", 0.35 -> "0.35").
std::string numero_css(double v);

struct Css {
  std::string css;    // one ":root{...}" rule of 48 declarations; never holds "</"
  std::string attrs;  // " data-rice=\"1\" data-rice-base=..." (19 attributes, escaped)
};
Css generar_css(const Tema& tema);

// ---- The theme of a request ------------------------------------------------------

// The ids of the status-bar modules, in catalogue order.
extern const std::span<const std::string_view> MODULOS_BARRA;

// A theme with what every page of it needs, computed once.
struct TemaPreparado {
  Tema tema;
  Css css;
  std::string json;  // json_para_pagina(tema)
};
std::shared_ptr<const TemaPreparado> preparar(Tema tema);

// Stored theme texts already prepared (parsed, sanitised again, CSS made),
// so a business's pages pay one look-up instead. Exact: an entry answers only
// the very text it was made from, so a saved theme shows on the next page.
// Bounded: when full it starts over. Thread-safe.
class CacheTemas {
 public:
  static constexpr std::size_t maximo_predeterminado = 256;
  // Longer texts (a background in a data URL) are prepared each time rather
  // than kept.
  static constexpr std::size_t texto_maximo = 64 * 1024;

  explicit CacheTemas(std::size_t maximo = maximo_predeterminado) : maximo_(maximo) {}

  // The prepared theme of a stored text (the factory theme for a text that
  // is not JSON).
  std::shared_ptr<const TemaPreparado> obtener(const std::string& texto);

 private:
  const std::size_t maximo_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const TemaPreparado>> entradas_;  // guarded by mutex_
};

// The theme layer, run in front of every routed request (not the static
// tree): for a path under /o/{org} (but its event stream and its theme
// images) it reads the business's stored theme, sanitises it again (the
// factory theme when there is none or it is unreadable) and makes it the
// request's current theme. Never fails and never answers.
void capa_tema(const EstadoApp& estado, const http::Solicitud& sol);

// Makes `tema` the request's current theme (the layer's last step).
void poner_tema_actual(const http::Solicitud& sol, Tema tema);
// The current theme of the request, or null outside a themed request.
const Tema* tema_actual(const http::Solicitud& sol);
// The current theme as the page carries it (json_para_pagina), empty outside
// a themed request: what a cache of pages must key on.
std::string_view texto_tema_actual(const http::Solicitud& sol);

// The stored theme of a business, sanitised; nothing when it has none, its
// text is not JSON or the database fails.
std::optional<Tema> tema_guardado(db::Pool& pool, std::string_view org_id);

// The template value `rice` of a page (css, attrs, json, nombre, barra, izq,
// centro, der, modulos_barra), or null when no theme is current.
nlohmann::ordered_json contexto_tema(const http::Solicitud& sol);

}  // namespace estilos
