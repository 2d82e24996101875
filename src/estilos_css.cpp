// The CSS custom properties and body attributes of a theme, and the colour
// arithmetic behind them. rice.js repeats this recipe in the browser: a change
// here is a change there.
#include "estilos.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "config.hpp"

namespace estilos {

namespace {

// The first entry doubles as the fallback in pila_fuente, so it must stay a stack that works
// without a web font. Each stack ends in a generic family. The raw strings keep their double
// quotes because the text goes into the CSS as written.
constexpr std::array<Fuente, 8> kCatalogoFuentes = {{
    {"sistema", "Sistema (Segoe UI)",
     R"("Segoe UI Variable Text", "Segoe UI", system-ui, -apple-system, "Helvetica Neue", Arial, sans-serif)"},
    {"sistema-display", "Sistema display (Bahnschrift)",
     R"("Bahnschrift", "Segoe UI Variable Display", "Segoe UI", system-ui, -apple-system, sans-serif)"},
    {"sistema-mono", "Mono del sistema (Cascadia)", R"("Cascadia Code", "SFMono-Regular", Consolas, monospace)"},
    {"jetbrains", "JetBrains Mono", R"("JetBrains Mono", "Cascadia Code", Consolas, monospace)"},
    {"plex", "IBM Plex Mono", R"("IBM Plex Mono", "Cascadia Code", Consolas, monospace)"},
    {"grotesk", "Space Grotesk", R"("Space Grotesk", "Segoe UI", system-ui, sans-serif)"},
    {"serif", "Serif de imprenta", R"(Georgia, "Times New Roman", serif)"},
    {"losa", "Losa de cartel", R"(Rockwell, "Roboto Slab", "Courier New", Georgia, serif)"},
}};

// The corner "+" marks and side dashes of the ASCII border image.
constexpr int kRectangulosAscii[12][4] = {{3, 0, 2, 8},  {0, 3, 8, 2},  {19, 0, 2, 8},  {16, 3, 8, 2},
                                          {3, 16, 2, 8}, {0, 19, 8, 2}, {19, 16, 2, 8}, {16, 19, 8, 2},
                                          {9, 3, 6, 2},  {9, 19, 6, 2}, {3, 9, 2, 6},   {19, 9, 2, 6}};

// Undoes the sRGB gamma curve for one channel of 0 to 255, giving light from 0.0 to 1.0. Luminance
// has to be summed from these linear values; summing the raw channels would misjudge contrast.
double lineal(double canal) {
  const double s = canal / 255.0;
  // The straight segment covers channels up to 10 (10 / 255 is about 0.0392); from 11 on the power
  // curve applies.
  return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// Takes a value of 0 to 255: the buffer holds two digits and the terminator, so a third digit
// would be cut off. Small values are padded, 10 becoming "0A", which keeps mixed colours at six
// digits.
std::string hex2(long v) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v));
  return buf;
}

// Rounded half away from zero and written as a whole number.
std::string entero_redondeado(double v) { return numero_css(std::round(v)); }

// Picks the colour for text laid over the accent, preferring the theme's own colours and falling
// back on black or white when neither reads well enough.
std::string sobre_acento(const Colores& c) {
  const double lf = luminancia(c.fondo), lt = luminancia(c.texto);
  if (c.acento_giro) {
    // The page's accent is then the kind's colour; judge against the factory blue.
    const std::string& oscuro = lt > lf ? c.fondo : c.texto;
    // The factory theme reaches about 5.5 here with #04050A on the blue, so it keeps its own
    // background colour.
    return contraste(oscuro, "#4D7CFF") >= 4.5 ? oscuro : "#04050A";
  }
  // 4.5 is the WCAG AA ratio for normal text. The background is tried first, so it wins when both
  // colours pass.
  if (contraste(c.fondo, c.acento) >= 4.5) return c.fondo;
  if (contraste(c.texto, c.acento) >= 4.5) return c.texto;
  // Getting here means both theme colours fell short of 4.5. For any accent either black or white
  // reaches at least about 4.58, so one of those two ends up as the winner.
  const std::array<std::string_view, 4> candidatos = {c.fondo, c.texto, "#000000", "#FFFFFF"};
  std::string_view mejor = candidatos[0];
  double mejor_contraste = contraste(mejor, c.acento);
  for (std::size_t i = 1; i < candidatos.size(); ++i) {
    const double k = contraste(candidatos[i], c.acento);
    if (k > mejor_contraste) {  // strictly greater: a tie keeps the earlier one
      mejor = candidatos[i];
      mejor_contraste = k;
    }
  }
  return std::string(mejor);
}

// A hard shadow is offset by three times the border width, with no blur and in the border colour:
// a border of 2 gives "6px 6px 0", while 0 or 1 gives 3px. Any value other than "dura" and
// "ninguna" gets the soft shadow, tinted brown on light themes.
std::string sombra(const Tema& t, bool claro) {
  if (t.forma.sombra == "dura") {
    const std::string n = std::to_string(t.forma.borde >= 2 ? t.forma.borde * 3 : 3);
    return n + "px " + n + "px 0 " + t.colores.borde;
  }
  if (t.forma.sombra == "ninguna") return "none";
  return claro ? "0 10px 30px rgba(40, 30, 10, .14), 0 1px 2px rgba(40, 30, 10, .08)"
               : "0 12px 40px rgba(0, 0, 0, .45), 0 0 0 1px rgba(255, 255, 255, .02) inset";
}

// Returns a reference to a custom property rather than a colour, so the tint follows the property
// if it is redefined. The second accent lives in --carmesi and the third in --azul, as generar_css
// declares them. An unknown name falls to the main accent.
std::string_view tinta(std::string_view t) {
  if (t == "texto") return "var(--texto)";
  if (t == "tenue") return "var(--tenue)";
  if (t == "acento2") return "var(--carmesi)";
  if (t == "acento3") return "var(--azul)";
  return "var(--acento)";
}

std::string borde_ascii(std::string_view borde) {
  while (!borde.empty() && borde.front() == '#') borde.remove_prefix(1);
  // The SVG sits inside a double-quoted url(), hence its single quotes and percent-encoded
  // brackets. A bare # would start a URL fragment, so it is stripped from the colour and written
  // as %23: "#26325E" becomes fill='%2326325E'.
  std::string r = "url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='24' height='24'%3E%3Cg fill='%23";
  r.append(borde).append("'%3E");
  for (const auto& q : kRectangulosAscii) {
    r.append("%3Crect x='").append(std::to_string(q[0])).append("' y='").append(std::to_string(q[1]));
    r.append("' width='").append(std::to_string(q[2])).append("' height='").append(std::to_string(q[3]));
    r.append("'/%3E");
  }
  r.append("%3C/g%3E%3C/svg%3E\")");
  return r;
}

}  // namespace

const std::span<const Fuente> FUENTES{kCatalogoFuentes};

std::string_view pila_fuente(std::string_view id) {
  for (const auto& f : kCatalogoFuentes)
    if (f.id == id) return f.pila;
  return kCatalogoFuentes[0].pila;
}

// Reads a hexadecimal colour, with or without #. Empty text, stray characters or a number beyond
// 32 bits give a default Rgb instead of an error. Short forms are not expanded: "#FFF" is the
// number 0x000FFF, that is 0, 15, 255.
Rgb rgb(std::string_view color) {
  while (!color.empty() && color.front() == '#') color.remove_prefix(1);
  if (!color.empty() && color.front() == '+') color.remove_prefix(1);
  std::uint32_t v = 0;
  auto [fin, ec] = std::from_chars(color.data(), color.data() + color.size(), v, 16);
  // from_chars stops at the first bad character and still reports success, so the end pointer must
  // be checked as well.
  if (color.empty() || ec != std::errc() || fin != color.data() + color.size()) return {};
  return {static_cast<double>((v >> 16) & 0xFF), static_cast<double>((v >> 8) & 0xFF), static_cast<double>(v & 0xFF)};
}

double luminancia(std::string_view color) {
  const Rgb c = rgb(color);
  return 0.2126 * lineal(c.r) + 0.7152 * lineal(c.g) + 0.0722 * lineal(c.b);
}

// Symmetric in its arguments. The result runs from 1 for equal luminances to 21 for black on white
// (1.05 / 0.05).
double contraste(std::string_view a, std::string_view b) {
  const double la = luminancia(a), lb = luminancia(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Moves each channel from a towards b: t = 0 gives a and t = 1 gives b. Halves round away from
// zero, so black and white at 0.5 give 127.5, then 128, "#808080". The clamp keeps hex2 within two
// digits even for a t outside that range.
std::string mezclar(std::string_view a, std::string_view b, double t) {
  const Rgb x = rgb(a), y = rgb(b);
  auto canal = [t](double p, double q) { return hex2(std::clamp(std::lround(p + (q - p) * t), 0L, 255L)); };
  return "#" + canal(x.r, y.r) + canal(x.g, y.g) + canal(x.b, y.b);
}

Css generar_css(const Tema& t) {
  const auto& c = t.colores;
  const double lf = luminancia(c.fondo), lt = luminancia(c.texto);
  // One threshold drives color-scheme, data-esquema and the soft shadow, so they agree. A mid grey
  // such as #808080 has a luminance near 0.22 and counts as dark.
  const bool claro = lf > 0.4;

  std::string css = ":root{";
  css.reserve(2600);
  auto decl = [&css](std::string_view nombre, std::string_view valor) {
    css.append(nombre).append(":").append(valor).append(";");
  };
  decl("--fondo", c.fondo);
  decl("--fondo-2", c.fondo2);
  decl("--panel", c.panel);
  decl("--panel-2", c.panel2);
  decl("--borde", c.borde);
  decl("--borde-campo", c.campo);
  decl("--texto", c.texto);
  decl("--tenue", c.tenue);
  decl("--azul-400", c.acento);
  decl("--azul", c.acento3);
  decl("--carmesi", c.acento2);
  // The -200 and -400 shades lean towards the text and the -700 to -900 ones towards the
  // background, so on a light theme the low numbers are the darker ones.
  decl("--azul-200", mezclar(c.acento, c.texto, 0.55));
  decl("--carmesi-200", mezclar(c.acento2, c.texto, 0.5));
  decl("--carmesi-400", mezclar(c.acento2, c.texto, 0.22));
  decl("--azul-700", mezclar(c.acento3, c.fondo, 0.35));
  decl("--azul-900", mezclar(c.acento3, c.fondo, 0.75));
  decl("--carmesi-800", mezclar(c.acento2, c.fondo, 0.5));
  decl("--ok", c.ok);
  decl("--aviso", c.aviso);
  decl("--mal", c.mal);
  // These follow luminance, not role: on a light theme --negro is the text colour and --blanco the
  // background.
  decl("--negro", lf < lt ? c.fondo : c.texto);
  decl("--blanco", lf < lt ? c.texto : c.fondo);
  decl("--foco", c.texto);
  decl("--rice-acento", c.acento);
  decl("--sobre-acento", sobre_acento(c));
  decl("--radio", std::to_string(t.forma.radio) + "px");
  decl("--radio-chico", std::to_string(std::llround(static_cast<double>(t.forma.radio) * 0.625)) + "px");
  decl("--sombra", sombra(t, claro));
  decl("--fuente", pila_fuente(t.tipografia.texto));
  decl("--display", pila_fuente(t.tipografia.titulos));
  decl("--mono", pila_fuente(t.tipografia.mono));
  decl("--rice-escala", numero_css(t.tipografia.escala));
  decl("--rice-borde", std::to_string(t.forma.borde) + "px");
  decl("--rice-hueco", std::to_string(t.distribucion.hueco) + "px");
  decl("--rice-relleno", std::to_string(t.distribucion.relleno) + "px");
  decl("--rice-ancho-lateral", std::to_string(t.distribucion.ancho_lateral) + "px");
  decl("--rice-alfa", entero_redondeado(t.efectos.opacidad * 100) + "%");
  // Twelve points below --rice-alfa and floored at zero: an opacity of 0.9 gives 90% and 78%, one
  // of 0.05 gives 5% and 0%.
  decl("--rice-alfa2", entero_redondeado(std::max(t.efectos.opacidad * 100 - 12, 0.0)) + "%");
  decl("--rice-blur", std::to_string(t.efectos.desenfoque) + "px");
  decl("--rice-grano", numero_css(t.efectos.grano));
  decl("--rice-lineas", numero_css(t.efectos.lineas));
  decl("--rice-vineta", numero_css(t.efectos.vineta));
  decl("--rice-jitter", numero_css(t.efectos.jitter));
  decl("--rice-fondo-op", numero_css(t.fondo.opacidad));
  decl("--rice-tinta", tinta(t.fondo.tinta));
  decl("--rice-imagen", t.fondo.imagen.empty() ? std::string("none") : "url(\"" + t.fondo.imagen + "\")");
  decl("--rice-ascii", borde_ascii(c.borde));
  decl("color-scheme", claro ? "light" : "dark");
  css += "}";
  // The text stands inside a style element: nothing may close it.
  for (std::size_t i = css.find("</"); i != std::string::npos; i = css.find("</", i + 3)) css.replace(i, 2, "<\\/");

  std::string attrs;
  attrs.reserve(400);
  // Each attribute brings its own leading space, so the result can follow a tag name directly.
  // Values are HTML-escaped here, unlike the CSS values above.
  auto attr = [&attrs](std::string_view nombre, std::string_view valor) {
    attrs.append(" data-").append(nombre).append("=\"").append(config::escapar_html(valor)).append("\"");
  };
  auto si_no = [](bool b) { return b ? "si" : "no"; };
  attr("rice", "1");
  attr("rice-base", t.base);
  attr("lado", t.distribucion.lateral);
  attr("barra", t.distribucion.barra);
  attr("deco", t.distribucion.decoracion);
  attr("borde", t.forma.borde_estilo);
  attr("densidad", t.distribucion.densidad);
  attr("patron", t.fondo.patron);
  attr("acento", c.acento_giro ? "giro" : "tema");
  attr("niebla", si_no(t.efectos.niebla));
  attr("cinta", si_no(t.efectos.cinta));
  attr("glitch", si_no(t.efectos.glitch));
  attr("movimiento", t.efectos.movimiento);
  attr("cursor", t.sprites.cursor);
  attr("mascota", t.sprites.mascota);
  attr("mosaico", si_no(t.tablero.mosaico));
  attr("esquema", claro ? "claro" : "oscuro");
  attr("vidrio", t.efectos.desenfoque > 0 ? "si" : "no");
  std::string fx;
  // The order of this table is the order of names in data-fx. Effects at zero are left out: grain
  // 0.06 and vignette 0.35 alone give "grano vineta". With none active the attribute is still
  // written, empty.
  const std::pair<const char*, double> efectos[] = {
      {"grano", t.efectos.grano}, {"lineas", t.efectos.lineas}, {"vineta", t.efectos.vineta}, {"jitter", t.efectos.jitter}};
  for (const auto& [nombre, v] : efectos) {
    if (v <= 0) continue;
    if (!fx.empty()) fx += ' ';
    fx += nombre;
  }
  attr("fx", fx);
  return Css{std::move(css), std::move(attrs)};
}

}  // namespace estilos
