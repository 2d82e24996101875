// The theme document's written forms and the sanitiser.
#include "estilos.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace estilos {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::size_t kMaxAvisos = 40;
// The warning text in sanear_sprites spells out "máximo 30 stickers", and the header's
// kMaxDocumento reasoning counts 30 as well, so a change here has to be carried to both.
constexpr std::size_t kMaxStickers = 30;
constexpr std::size_t kMaxFichas = 24;

// An id added here is accepted in themes at once, but pila_fuente answers with the stack of
// "sistema" for an id it does not know, so FUENTES needs a matching entry.
constexpr std::array<std::string_view, 8> kFuentes = {"sistema", "sistema-display", "sistema-mono", "jetbrains",
                                                      "plex",    "grotesk",         "serif",        "losa"};
// MODULOS_BARRA exposes this same array, so its order is the catalogue order other modules see.
constexpr std::array<std::string_view, 8> kModulosBarra = {"espacios", "reloj",       "negocio", "pey",
                                                           "vivo",     "ecualizador", "mascota", "tema"};
constexpr std::array<std::string_view, 19> kStickers = {
    "qr",     "ola",   "zabi",   "onda",    "rayo",    "nota",    "nota2",   "sinte",    "timon",   "cofre",
    "nopal",  "moneda", "chispa", "gaviota", "corazon", "bandera", "brujula", "estrella", "calavera"};
constexpr std::array<std::string_view, 3> kFiguras = {"gaviota", "zabi", "onda"};

template <std::size_t N>
bool en(const std::array<std::string_view, N>& lista, std::string_view v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// ---- written forms ----

template <class J>
J escribir_documento(const Tema& t) {
  auto lista = [](const std::vector<std::string>& v) {
    J a = J::array();
    for (const auto& s : v) a.push_back(s);
    return a;
  };
  // One body serves both JSON kinds. ordered_json keeps insertion order, so the sequence of
  // assignments below is the written order and a new field has to go at its declared position;
  // plain json sorts its keys, and there the sequence does not matter.
  J d = J::object();
  d["estilo"] = static_cast<std::uint64_t>(t.estilo);
  d["nombre"] = t.nombre;
  d["base"] = t.base;

  const auto& c = t.colores;
  d["colores"] = J::object();
  // ordered_json stores its members in a vector, so adding another key to `d` may move the
  // existing ones and leave this reference dangling. That is why a section is filled completely
  // before the next key is added to `d`; keep that pattern when adding sections.
  J& co = d["colores"];
  co["fondo"] = c.fondo;
  co["fondo2"] = c.fondo2;
  co["panel"] = c.panel;
  co["panel2"] = c.panel2;
  co["borde"] = c.borde;
  co["campo"] = c.campo;
  co["texto"] = c.texto;
  co["tenue"] = c.tenue;
  co["acento"] = c.acento;
  co["acento2"] = c.acento2;
  co["acento3"] = c.acento3;
  co["ok"] = c.ok;
  co["aviso"] = c.aviso;
  co["mal"] = c.mal;
  co["acento_giro"] = c.acento_giro;

  d["tipografia"] = J::object();
  J& ti = d["tipografia"];
  ti["texto"] = t.tipografia.texto;
  ti["titulos"] = t.tipografia.titulos;
  ti["mono"] = t.tipografia.mono;
  ti["escala"] = t.tipografia.escala;

  d["forma"] = J::object();
  J& fo = d["forma"];
  fo["radio"] = t.forma.radio;
  fo["borde"] = t.forma.borde;
  fo["borde_estilo"] = t.forma.borde_estilo;
  fo["sombra"] = t.forma.sombra;

  const auto& di = t.distribucion;
  d["distribucion"] = J::object();
  J& ds = d["distribucion"];
  ds["lateral"] = di.lateral;
  ds["ancho_lateral"] = di.ancho_lateral;
  ds["barra"] = di.barra;
  ds["barra_izq"] = lista(di.barra_izq);
  ds["barra_centro"] = lista(di.barra_centro);
  ds["barra_der"] = lista(di.barra_der);
  ds["decoracion"] = di.decoracion;
  ds["hueco"] = di.hueco;
  ds["relleno"] = di.relleno;
  ds["densidad"] = di.densidad;

  const auto& e = t.efectos;
  d["efectos"] = J::object();
  J& ef = d["efectos"];
  ef["grano"] = e.grano;
  ef["lineas"] = e.lineas;
  ef["vineta"] = e.vineta;
  ef["jitter"] = e.jitter;
  ef["cinta"] = e.cinta;
  ef["opacidad"] = e.opacidad;
  ef["desenfoque"] = e.desenfoque;
  ef["glitch"] = e.glitch;
  ef["niebla"] = e.niebla;
  ef["movimiento"] = e.movimiento;

  d["fondo"] = J::object();
  J& fn = d["fondo"];
  fn["patron"] = t.fondo.patron;
  fn["opacidad"] = t.fondo.opacidad;
  fn["imagen"] = t.fondo.imagen;
  fn["tinta"] = t.fondo.tinta;

  d["sprites"] = J::object();
  J& sp = d["sprites"];
  sp["mascota"] = t.sprites.mascota;
  sp["figura"] = t.sprites.figura;
  sp["esquina"] = t.sprites.esquina;
  sp["cursor"] = t.sprites.cursor;
  // The array is looked up again for each push instead of being held by reference, so it does not
  // depend on where the members of `sp` sit in memory.
  sp["colocados"] = J::array();
  for (const auto& s : t.sprites.colocados) {
    J o = J::object();
    o["s"] = s.s;
    o["x"] = s.x;
    o["y"] = s.y;
    o["t"] = s.t;
    o["r"] = s.r;
    o["capa"] = s.capa;
    o["anim"] = s.anim;
    sp["colocados"].push_back(std::move(o));
  }

  d["tablero"] = J::object();
  J& ta = d["tablero"];
  ta["mosaico"] = t.tablero.mosaico;
  ta["neofetch"] = t.tablero.neofetch;
  ta["fichas"] = J::object();
  // std::map iterates in ascending byte order, which the written form needs.
  for (const auto& [clave, f] : t.tablero.fichas) {
    J o = J::object();
    o["x"] = f.x;
    o["y"] = f.y;
    o["w"] = f.w;
    o["h"] = f.h;
    ta["fichas"][clave] = std::move(o);
  }
  return d;
}

// A negative `sangria` gives one line without blanks. Non-ASCII text is written as plain UTF-8,
// and the replace handler turns ill-formed bytes into U+FFFD where the default handler would
// throw.
std::string volcar(const ojson& j, int sangria) {
  return j.dump(sangria, ' ', false, ojson::error_handler_t::replace);
}

// ---- sanitiser ----

class Avisos {
 public:
  // Once the list is full, further warnings are dropped silently; the fields concerned are still
  // corrected. The early return also avoids building the text.
  void agregar(std::string_view ruta, std::string_view mensaje) {
    if (lista_.size() >= kMaxAvisos) return;
    std::string t;
    t.reserve(ruta.size() + mensaje.size() + 2);
    t.append(ruta).append(": ").append(mensaje);
    lista_.push_back(std::move(t));
  }
  // Moves the list out, so it is called once, after the last section has been read.
  std::vector<std::string> tomar() { return std::move(lista_); }

 private:
  std::vector<std::string> lista_;
};

std::string ruta_de(std::string_view seccion, std::string_view clave) {
  std::string r(seccion);
  r.append(".").append(clave);
  return r;
}

// The member `clave` of `seccion`, or null when the section is absent, not an
// object, or lacks the key.
const json* miembro(const json* seccion, std::string_view clave) {
  // Accepting a null section lets the readers below run unchanged over a section the input lacks:
  // they find no member and return their default without a warning.
  if (!seccion || !seccion->is_object()) return nullptr;
  auto it = seccion->find(clave);
  // The pointer leads into the input document, so it is good only while that document lives
  // unmodified.
  return it == seccion->end() ? nullptr : &*it;
}

// Three decimals, halves away from zero; -0 becomes 0 so that it is written "0".
double tres_decimales(double v) { return std::round(v * 1000.0) / 1000.0 + 0.0; }

// An absent key gives the default silently, a value of another type (null included) gives the
// default with a warning, and a number outside the range is moved to the nearest limit with a
// warning. For `jitter`, limited to 0 to 3, an input of 7 becomes 3 and 0.12345 becomes 0.123. The
// default is returned as it came, neither checked nor rounded.
double leer_numero(Avisos& avisos, const json* seccion, std::string_view clave, std::string_view ruta,
                   double predeterminado, double min, double max) {
  const json* m = miembro(seccion, clave);
  if (!m) return predeterminado;
  if (!m->is_number()) {
    avisos.agregar(ruta_de(ruta, clave), "se esperaba un número");
    return predeterminado;
  }
  double v = m->get<double>();
  if (v < min || v > max) {
    avisos.agregar(ruta_de(ruta, clave),
                   "fuera de rango (" + numero_css(min) + "\u2013" + numero_css(max) + "); se ajustó");
    v = std::clamp(v, min, max);
  }
  return tres_decimales(v);
}

std::int64_t leer_entero(Avisos& avisos, const json* seccion, std::string_view clave, std::string_view ruta,
                         std::int64_t predeterminado, std::int64_t min, std::int64_t max) {
  double v = leer_numero(avisos, seccion, clave, ruta, static_cast<double>(predeterminado),
                         static_cast<double>(min), static_cast<double>(max));
  return static_cast<std::int64_t>(std::llround(v));
}

// White space at both ends removed, in the Unicode sense.
std::string_view recortar(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  // The ICU macros index with signed 32-bit integers, hence the conversions here and on the way
  // out.
  std::int32_t largo = static_cast<std::int32_t>(s.size());
  std::int32_t ini = 0;
  while (ini < largo) {
    std::int32_t i = ini;
    UChar32 c;
    U8_NEXT(p, i, largo, c);
    // A negative `c` marks an ill-formed sequence; trimming stops there, so broken bytes are kept
    // rather than taken for white space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    ini = i;
  }
  std::int32_t fin = largo;
  // The backward scan is bounded by `ini`, so a text made only of white space ends with `ini`
  // equal to `fin` and gives an empty view. The result points into the caller's text and owns
  // nothing.
  while (fin > ini) {
    std::int32_t i = fin;
    UChar32 c;
    U8_PREV(p, ini, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    fin = i;
  }
  return s.substr(static_cast<std::size_t>(ini), static_cast<std::size_t>(fin - ini));
}

bool es_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char mayuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Gives "#" plus six upper-case digits, doubling the digits of the short form: "#1af" becomes
// "#11AAFF" and " #00ff7f " becomes "#00FF7F". Other lengths, such as the eight digits of a colour
// with alpha, are refused.
std::optional<std::string> normalizar_color(std::string_view texto) {
  std::string_view t = recortar(texto);
  if (t.empty() || t.front() != '#') return std::nullopt;
  t.remove_prefix(1);
  if (t.size() != 3 && t.size() != 6) return std::nullopt;
  if (!std::all_of(t.begin(), t.end(), es_hex)) return std::nullopt;
  std::string r = "#";
  for (char c : t) {
    r += mayuscula(c);
    if (t.size() == 3) r += mayuscula(c);
  }
  return r;
}

std::string leer_color(Avisos& avisos, const json* seccion, std::string_view clave, const std::string& predeterminado) {
  const json* m = miembro(seccion, clave);
  if (!m) return predeterminado;
  if (m->is_string()) {
    if (auto c = normalizar_color(m->get_ref<const std::string&>())) return *c;
  }
  // Reached both for a value that is not a string and for a string that normalizar_color refuses.
  avisos.agregar(ruta_de("colores", clave), "color inválido (usa #RRGGBB); se dejó el anterior");
  return predeterminado;
}

// The comparison is exact, case included, so a value taken from the input is one of `opciones` and
// not free text. `predeterminado` is returned without being checked against the list, which leaves
// its validity to the caller's base theme.
template <std::size_t N>
std::string leer_opcion(Avisos& avisos, const json* seccion, std::string_view clave, std::string_view ruta,
                        const std::string& predeterminado, const std::array<std::string_view, N>& opciones) {
  const json* m = miembro(seccion, clave);
  if (!m) return predeterminado;
  if (m->is_string() && en(opciones, m->get_ref<const std::string&>())) return m->get<std::string>();
  std::string msg = "opción desconocida; válidas: ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) msg += ", ";
    msg += opciones[i];
  }
  avisos.agregar(ruta_de(ruta, clave), msg);
  return predeterminado;
}

bool leer_bool(Avisos& avisos, const json* seccion, std::string_view clave, std::string_view ruta,
               bool predeterminado) {
  const json* m = miembro(seccion, clave);
  if (!m) return predeterminado;
  if (m->is_boolean()) return m->get<bool>();
  avisos.agregar(ruta_de(ruta, clave), "se esperaba verdadero/falso");
  return predeterminado;
}

// One list of the status bar; `colocados` is shared by the three lists of one
// sanitisation, so an id stays where it came first.
std::vector<std::string> leer_modulos_barra(const json* seccion, std::vector<std::string>& colocados,
                                            Avisos& avisos, std::string_view clave,
                                            const std::vector<std::string>& predeterminado) {
  // The three cases differ: a missing key starts from the base's list, an array from its string
  // elements (others are skipped silently), and any other type from nothing, so the result is then
  // an empty list and not the base's.
  std::vector<std::string> candidatos;
  if (const json* m = miembro(seccion, clave)) {
    if (m->is_array()) {
      for (const auto& e : *m)
        if (e.is_string()) candidatos.push_back(e.get<std::string>());
    } else {
      avisos.agregar(ruta_de("distribucion", clave), "se esperaba una lista");
    }
  } else {
    // The base's list goes through the same filter as an input list. If the input puts "reloj" in
    // `barra_izq` and the base has it in `barra_centro`, the centre list comes out without it.
    candidatos = predeterminado;
  }
  std::vector<std::string> r;
  for (auto& id : candidatos) {
    if (!en(kModulosBarra, id)) {
      avisos.agregar(ruta_de("distribucion", clave), "módulo de barra desconocido");
      continue;
    }
    // A repeated id is dropped without a warning, whether it repeats within this list or in one
    // read earlier.
    if (std::find(colocados.begin(), colocados.end(), id) != colocados.end()) continue;
    // The copy into `colocados` has to come before the move on the next line, which empties `id`.
    colocados.push_back(id);
    r.push_back(std::move(id));
  }
  return r;
}

// Accepts "u:" followed by the 26-character id of an uploaded image; stickers and the mascot
// figure share this form.
bool referencia_imagen(std::string_view s) { return s.starts_with("u:") && id_imagen_valido(s.substr(2)); }

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `resto` is what follows "/static/". The lower-case copy serves only the extension test, so
// "rice/FOTO.PNG" passes and keeps its spelling.
bool imagen_static(std::string_view resto) {
  std::string bajo(resto);
  for (char& c : bajo)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::array<std::string_view, 6> extensiones = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg"};
  bool extension = std::any_of(extensiones.begin(), extensiones.end(),
                               [&](std::string_view e) { return std::string_view(bajo).ends_with(e); });
  // ".." is refused wherever it appears, so "a..png" fails too. The character set below also
  // leaves out "%" and the backslash, so the path cannot climb by an encoded or alternative
  // spelling, and it leaves out quotes, blanks and parentheses.
  if (!extension || resto.find("..") != std::string_view::npos) return false;
  return std::all_of(resto.begin(), resto.end(),
                     [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_'; });
}

bool imagen_de_negocio(std::string_view resto) {
  std::vector<std::string_view> partes;
  // Empty pieces are kept, which makes the count of four strict: a trailing or doubled slash
  // yields a fifth piece and the path is refused. The accepted shape is slug/estilo/img/id. At the
  // last piece `barra` is npos, and substr then takes the whole rest.
  while (true) {
    auto barra = resto.find('/');
    partes.push_back(resto.substr(0, barra));
    if (barra == std::string_view::npos) break;
    resto.remove_prefix(barra + 1);
  }
  if (partes.size() != 4) return false;
  const auto slug = partes[0];
  bool slug_ok = !slug.empty() && std::all_of(slug.begin(), slug.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  return slug_ok && partes[1] == "estilo" && partes[2] == "img" && id_imagen_valido(partes[3]);
}

bool imagen_data(std::string_view s) {
  constexpr std::array<std::string_view, 4> prefijos = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                                        "data:image/gif;base64,", "data:image/webp;base64,"};
  // At most one prefix can match, so the first match decides the answer. The payload must not be
  // empty and is tested for the base64 alphabet only; it is not decoded here. SVG is absent from
  // the prefixes although imagen_static takes ".svg" files.
  for (auto p : prefijos) {
    if (!s.starts_with(p)) continue;
    if (s.size() <= p.size() || s.size() > kMaxDataUrl) return false;
    auto datos = s.substr(p.size());
    return std::all_of(datos.begin(), datos.end(),
                       [](char c) { return ascii_alnum(c) || c == '+' || c == '/' || c == '='; });
  }
  return false;
}

bool imagen_valida(std::string_view s) {
  // Empty means "no image" and is a valid choice, which lets an input remove the base's image
  // without a warning. Whatever matches neither path prefix must be a data URL, so an address with
  // a scheme and host is refused.
  if (s.empty()) return true;
  if (s.starts_with("/static/")) return imagen_static(s.substr(8));
  if (s.starts_with("/o/")) return imagen_de_negocio(s.substr(3));
  return imagen_data(s);
}

std::optional<Sticker> sanear_sticker(Avisos& avisos, const json& elemento) {
  // `s` is the one member a sticker cannot do without; the others fall back to defaults. An
  // element that is not an object has no members, so it is dropped here as well.
  const json* s = miembro(&elemento, "s");
  if (!s || !s->is_string() ||
      !(en(kStickers, s->get_ref<const std::string&>()) || referencia_imagen(s->get_ref<const std::string&>()))) {
    avisos.agregar("sprites.colocados", "sticker desconocido; se quitó");
    return std::nullopt;
  }
  constexpr std::string_view ruta = "sprites.colocados";
  Sticker r;
  // The defaults below are fixed values, not the base's, because an input list replaces the base's
  // stickers whole and there is no earlier sticker to fall back on.
  r.s = s->get<std::string>();
  r.x = leer_numero(avisos, &elemento, "x", ruta, 50, 0, 100);
  r.y = leer_numero(avisos, &elemento, "y", ruta, 50, 0, 100);
  r.t = leer_entero(avisos, &elemento, "t", ruta, 48, 16, 256);
  r.r = leer_entero(avisos, &elemento, "r", ruta, 0, -180, 180);
  r.capa = leer_opcion(avisos, &elemento, "capa", ruta, "pantalla", std::array<std::string_view, 2>{"pantalla", "tablero"});
  r.anim = leer_opcion(avisos, &elemento, "anim", ruta, "no",
                       std::array<std::string_view, 4>{"no", "flota", "gira", "late"});
  return r;
}

Ficha sanear_ficha(Avisos& avisos, const json& valor) {
  constexpr std::string_view ruta = "tablero.fichas";
  Ficha f;
  // The width is read first because it limits the column: `x` is lowered until x + w is at most
  // 12. With w = 4 and x = 10 the tile moves to x = 8, without a warning. A value that is not an
  // object yields the default tile, 4 by 3 at the origin.
  f.w = leer_entero(avisos, &valor, "w", ruta, 4, 1, 12);
  f.x = std::min(leer_entero(avisos, &valor, "x", ruta, 0, 0, 11), 12 - f.w);
  f.y = leer_entero(avisos, &valor, "y", ruta, 0, 0, 80);
  f.h = leer_entero(avisos, &valor, "h", ruta, 3, 1, 24);
  return f;
}

bool clave_ficha(std::string_view k) {
  return !k.empty() && k.size() <= 24 && std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool caracter_de_nombre(UChar32 c) {
  // Letters of any script pass. The combining acute accent U+0301 is not alphabetic, so a
  // decomposed "é" is reduced to "e", while the precomposed character is kept.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: break;
  }
  constexpr std::u32string_view extra = U" -_.,\u00B7'!\u00A1\u00BF?()#+&";
  return extra.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

// `c` arrives holding the base's colours, and each field is passed as its own default, so it
// either takes a valid input or stays as it was. The other section functions work the same way,
// which is why a null `s` leaves these colours untouched.
void sanear_colores(Avisos& av, const json* s, Colores& c) {
  c.fondo = leer_color(av, s, "fondo", c.fondo);
  c.fondo2 = leer_color(av, s, "fondo2", c.fondo2);
  c.panel = leer_color(av, s, "panel", c.panel);
  c.panel2 = leer_color(av, s, "panel2", c.panel2);
  c.borde = leer_color(av, s, "borde", c.borde);
  c.campo = leer_color(av, s, "campo", c.campo);
  c.texto = leer_color(av, s, "texto", c.texto);
  c.tenue = leer_color(av, s, "tenue", c.tenue);
  c.acento = leer_color(av, s, "acento", c.acento);
  c.acento2 = leer_color(av, s, "acento2", c.acento2);
  c.acento3 = leer_color(av, s, "acento3", c.acento3);
  c.ok = leer_color(av, s, "ok", c.ok);
  c.aviso = leer_color(av, s, "aviso", c.aviso);
  c.mal = leer_color(av, s, "mal", c.mal);
  c.acento_giro = leer_bool(av, s, "acento_giro", "colores", c.acento_giro);
}

void sanear_tipografia(Avisos& av, const json* s, Tipografia& t) {
  t.texto = leer_opcion(av, s, "texto", "tipografia", t.texto, kFuentes);
  t.titulos = leer_opcion(av, s, "titulos", "tipografia", t.titulos, kFuentes);
  t.mono = leer_opcion(av, s, "mono", "tipografia", t.mono, kFuentes);
  t.escala = leer_numero(av, s, "escala", "tipografia", t.escala, 0.85, 1.25);
}

void sanear_forma(Avisos& av, const json* s, Forma& f) {
  f.radio = leer_entero(av, s, "radio", "forma", f.radio, 0, 28);
  f.borde = leer_entero(av, s, "borde", "forma", f.borde, 0, 4);
  f.borde_estilo = leer_opcion(av, s, "borde_estilo", "forma", f.borde_estilo,
                               std::array<std::string_view, 4>{"solido", "discontinuo", "punteado", "ascii"});
  f.sombra = leer_opcion(av, s, "sombra", "forma", f.sombra, std::array<std::string_view, 3>{"suave", "dura", "ninguna"});
}

void sanear_distribucion(Avisos& av, const json* s, Distribucion& d) {
  // The order of the three calls is the priority for a module named more than once: left, then
  // centre, then right. Even without a section in the input, the base's own lists pass through
  // here and lose repeated or unknown ids.
  std::vector<std::string> colocados;
  d.barra_izq = leer_modulos_barra(s, colocados, av, "barra_izq", d.barra_izq);
  d.barra_centro = leer_modulos_barra(s, colocados, av, "barra_centro", d.barra_centro);
  d.barra_der = leer_modulos_barra(s, colocados, av, "barra_der", d.barra_der);
  constexpr std::string_view r = "distribucion";
  d.lateral = leer_opcion(av, s, "lateral", r, d.lateral,
                          std::array<std::string_view, 5>{"izquierda", "derecha", "arriba", "abajo", "oculta"});
  d.ancho_lateral = leer_entero(av, s, "ancho_lateral", r, d.ancho_lateral, 200, 340);
  d.barra = leer_opcion(av, s, "barra", r, d.barra, std::array<std::string_view, 3>{"no", "arriba", "abajo"});
  d.decoracion = leer_opcion(av, s, "decoracion", r, d.decoracion,
                             std::array<std::string_view, 4>{"ninguna", "titulo", "ascii", "cartel"});
  d.hueco = leer_entero(av, s, "hueco", r, d.hueco, 0, 40);
  d.relleno = leer_entero(av, s, "relleno", r, d.relleno, 8, 36);
  d.densidad = leer_opcion(av, s, "densidad", r, d.densidad,
                           std::array<std::string_view, 3>{"compacta", "normal", "amplia"});
}

void sanear_efectos(Avisos& av, const json* s, Efectos& e) {
  constexpr std::string_view r = "efectos";
  e.grano = leer_numero(av, s, "grano", r, e.grano, 0, 1);
  e.lineas = leer_numero(av, s, "lineas", r, e.lineas, 0, 1);
  e.vineta = leer_numero(av, s, "vineta", r, e.vineta, 0, 1);
  e.jitter = leer_numero(av, s, "jitter", r, e.jitter, 0, 3);
  e.cinta = leer_bool(av, s, "cinta", r, e.cinta);
  e.opacidad = leer_numero(av, s, "opacidad", r, e.opacidad, 0.3, 1);
  e.desenfoque = leer_entero(av, s, "desenfoque", r, e.desenfoque, 0, 30);
  e.glitch = leer_bool(av, s, "glitch", r, e.glitch);
  e.niebla = leer_bool(av, s, "niebla", r, e.niebla);
  e.movimiento = leer_opcion(av, s, "movimiento", r, e.movimiento, std::array<std::string_view, 2>{"normal", "reducido"});
}

void sanear_fondo(Avisos& av, const json* s, Fondo& f) {
  // The image is settled before the pattern because the last line of this function depends on it.
  // Unlike most fields, an invalid image does not keep the base's one: it is cleared.
  if (const json* m = miembro(s, "imagen")) {
    if (m->is_string() && imagen_valida(m->get_ref<const std::string&>())) {
      f.imagen = m->get<std::string>();
    } else {
      av.agregar("fondo.imagen", "sólo imágenes del mismo sitio o data:image en base64; se quitó");
      f.imagen.clear();
    }
  }
  constexpr std::string_view r = "fondo";
  f.patron = leer_opcion(av, s, "patron", r, f.patron,
                         std::array<std::string_view, 9>{"escamas", "ninguno", "puntos", "rejilla", "topo", "trama",
                                                         "escenario", "mapa", "imagen"});
  f.opacidad = leer_numero(av, s, "opacidad", r, f.opacidad, 0, 1);
  f.tinta = leer_opcion(av, s, "tinta", r, f.tinta,
                        std::array<std::string_view, 5>{"acento", "acento2", "acento3", "texto", "tenue"});
  // Keeps the rule that the pattern "imagen" comes with an image. It covers an input asking for
  // "imagen" over a base without one, and a base using "imagen" whose picture the input has just
  // removed. The change gives no warning of its own.
  if (f.patron == "imagen" && f.imagen.empty()) f.patron = "ninguno";
}

void sanear_sprites(Avisos& av, const json* s, Sprites& sp) {
  // leer_opcion cannot serve here because an uploaded image reference is valid besides the listed
  // ids. An invalid value keeps the base's figure.
  if (const json* m = miembro(s, "figura")) {
    if (m->is_string() && (en(kFiguras, m->get_ref<const std::string&>()) ||
                           referencia_imagen(m->get_ref<const std::string&>()))) {
      sp.figura = m->get<std::string>();
    } else {
      av.agregar("sprites.figura", "mascota desconocida");
    }
  }
  if (const json* m = miembro(s, "colocados")) {
    // A present key replaces the base's stickers as a whole, even when it is not a list or none of
    // its elements is valid; only a missing key keeps them.
    sp.colocados.clear();
    if (!m->is_array()) {
      av.agregar("sprites.colocados", "se esperaba una lista");
    } else {
      if (m->size() > kMaxStickers) av.agregar("sprites.colocados", "máximo 30 stickers; se ignoraron los demás");
      // The limit counts input elements before they are checked: of 35 elements with the first 5
      // invalid, elements 1 to 30 are examined and 25 stickers remain.
      const std::size_t n = std::min(m->size(), kMaxStickers);
      for (std::size_t i = 0; i < n; ++i)
        if (auto st = sanear_sticker(av, (*m)[i])) sp.colocados.push_back(std::move(*st));
    }
  }
  constexpr std::string_view r = "sprites";
  sp.mascota = leer_opcion(av, s, "mascota", r, sp.mascota, std::array<std::string_view, 3>{"no", "quieta", "pasea"});
  sp.esquina = leer_opcion(av, s, "esquina", r, sp.esquina,
                           std::array<std::string_view, 4>{"abajo-derecha", "abajo-izquierda", "arriba-derecha",
                                                           "arriba-izquierda"});
  sp.cursor = leer_opcion(av, s, "cursor", r, sp.cursor, std::array<std::string_view, 3>{"sistema", "pixel", "timon"});
}

void sanear_tablero(Avisos& av, const json* s, Tablero& t) {
  if (const json* m = miembro(s, "fichas")) {
    // As with the stickers, a present key replaces the base's tiles instead of merging with them.
    t.fichas.clear();
    if (!m->is_object()) {
      av.agregar("tablero.fichas", "se esperaba un objeto");
    } else {
      // A generic object hands out its members in ascending key order.
      for (const auto& [clave, valor] : m->items()) {
        // The limit counts accepted tiles, so entries with an invalid key do not use it up. With
        // 30 valid keys, the 24 lowest in byte order stay and the rest are dropped without a
        // warning.
        if (t.fichas.size() >= kMaxFichas) break;
        if (!clave_ficha(clave)) continue;
        t.fichas.emplace(clave, sanear_ficha(av, valor));
      }
    }
  }
  t.mosaico = leer_bool(av, s, "mosaico", "tablero", t.mosaico);
  t.neofetch = leer_bool(av, s, "neofetch", "tablero", t.neofetch);
}

}  // namespace

// ---- written forms ----

nlohmann::ordered_json documento(const Tema& tema) { return escribir_documento<ojson>(tema); }

nlohmann::json valor(const Tema& tema) { return escribir_documento<json>(tema); }

std::string compacto(const Tema& tema) { return volcar(documento(tema), -1); }

std::string bonito(const Tema& tema) { return volcar(documento(tema), 2); }

std::string json_para_pagina(const Tema& tema) {
  std::string texto;
  try {
    texto = compacto(tema);
  } catch (const nlohmann::json::exception&) {
    // "null" is valid JSON and valid script, so the page still gets a readable value if writing
    // the theme throws a JSON exception.
    texto = "null";
  }
  return para_script(texto);
}

std::string para_script(std::string_view texto) {
  std::string r;
  r.reserve(texto.size() + 32);
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '<') {
      r += "\\u003c";
    } else if (c == '>') {
      r += "\\u003e";
    } else if (c == '&') {
      r += "\\u0026";
    } else if (c == '\xE2' && i + 2 < texto.size() && texto[i + 1] == '\x80' &&
               (texto[i + 2] == '\xA8' || texto[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. The length test in the
      // condition keeps the look-ahead within the text; a cut-off sequence is copied as it is.
      r += texto[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Together with the loop's own increment this passes over all three bytes.
      i += 2;
    } else {
      r += c;
    }
  }
  return r;
}

bool id_imagen_valido(std::string_view id) {
  return id.size() == 26 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// ---- sanitiser ----

std::string limpiar_nombre(std::string_view texto, std::size_t limite) {
  std::string r;
  // Counts kept characters, not bytes, and does so before trimming: with a limit of 5, "   abcd"
  // keeps three blanks and "ab", and the result is "ab". Characters that are thrown away do not
  // count.
  std::size_t guardados = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(texto.data());
  const auto largo = static_cast<std::int32_t>(texto.size());
  for (std::int32_t i = 0; i < largo && guardados < limite;) {
    const std::int32_t inicio = i;
    UChar32 c;
    U8_NEXT(p, i, largo, c);
    // U8_NEXT has already advanced `i`, so skipping an unwanted character or an ill-formed
    // sequence cannot stall the loop.
    if (c < 0 || !caracter_de_nombre(c)) continue;
    r.append(texto.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(i - inicio)));
    ++guardados;
  }
  return std::string(recortar(r));
}

Saneado sanear(const nlohmann::json& entrada, const Tema& base) {
  // The result starts as a copy of the base and is overwritten field by field, so it is complete
  // whatever the input lacks. `base` is not assigned anywhere below.
  Saneado r{base, {}};
  Tema& t = r.tema;
  // Set before the early return, so the result carries version 1 even when the input is not an
  // object; that case returns the base without a warning.
  t.estilo = 1;
  if (!entrada.is_object()) return r;

  Avisos avisos;
  // A section of the wrong type counts as absent, without a warning. Its function still runs with
  // a null pointer, so the bar filtering and the pattern rule apply to the base's values too.
  auto seccion = [&](std::string_view clave) -> const json* {
    const json* m = miembro(&entrada, clave);
    return m && m->is_object() ? m : nullptr;
  };
  if (const json* n = miembro(&entrada, "nombre"); n && n->is_string()) {
    // A name with nothing left after cleaning, or one that is not a string, keeps the base's name
    // silently.
    if (auto limpio = limpiar_nombre(n->get_ref<const std::string&>()); !limpio.empty()) t.nombre = std::move(limpio);
  }
  // The order of these calls is the order of the warnings, and it decides which ones survive when
  // there are more than the list can hold.
  sanear_colores(avisos, seccion("colores"), t.colores);
  sanear_tipografia(avisos, seccion("tipografia"), t.tipografia);
  sanear_forma(avisos, seccion("forma"), t.forma);
  sanear_distribucion(avisos, seccion("distribucion"), t.distribucion);
  sanear_efectos(avisos, seccion("efectos"), t.efectos);
  sanear_fondo(avisos, seccion("fondo"), t.fondo);
  sanear_sprites(avisos, seccion("sprites"), t.sprites);
  sanear_tablero(avisos, seccion("tablero"), t.tablero);
  r.avisos = avisos.tomar();
  return r;
}

http::Respuesta respuesta_json(unsigned estado, std::string_view mensaje) {
  nlohmann::json j = nlohmann::json::object();
  j["error"] = std::string(mensaje);
  j["ok"] = false;
  // The replace handler keeps a message with ill-formed UTF-8 from making dump throw while an
  // error answer is being built.
  return http::Respuesta::json(estado, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string numero_css(double v) {
  v += 0.0;  // -0 is written "0"
  char buf[64];
  // to_chars ignores the locale, so the decimal mark is a point, as CSS needs. Fixed notation of a
  // huge value such as 1e300 does not fit the buffer, and the function then answers "0".
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, fin);
}

// The span views the constant array above and copies nothing, so an id added there appears here as
// well.
const std::span<const std::string_view> MODULOS_BARRA{kModulosBarra};

}  // namespace estilos
