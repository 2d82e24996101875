/*
 * Turns a visitor's answers into modules with reasons and payment channels, then into a stored
 * business whose owner is already logged in. Answers resolve to a kind, answers and kind to flags,
 * and the flags filter a walk of the catalogue, which fixes the order of the results.
 * crear_negocio runs that path itself instead of taking a recommendation from its caller, once the
 * form, rate and username checks have passed. It writes both rows in one transaction and seeds the
 * catalogue after the commit. The signed cookie it issues is the one org_de_recien and
 * recien_valido read.
 */
#include "modulos/asistente/asistente.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "auth.hpp"
#include "config.hpp"
#include "db.hpp"
#include "demo.hpp"
#include "escritorio.hpp"
#include "plataforma/base/utf8.hpp"
#include "state.hpp"

namespace asistente {
namespace {

using modulos::Giro;
using modulos::Modulo;

// Modules a business gets whatever it answers: recomendado and elegido both let them through
// before looking at flags or lists.
constexpr std::string_view kBase[] = {"tablero", "caja", "facturas", "conectores"};

// Counts characters for the length limits, so "ñ" is one and not two. Where no valid sequence
// starts, the step is one byte, which also keeps the loop advancing on malformed text.
std::size_t caracteres(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const std::size_t largo = utf8::secuencia(s, i);
    i += largo == 0 ? 1 : largo;
  }
  return n;
}

bool lista_del_giro(const Giro& g, std::string_view clave) {
  return std::any_of(g.modulos.begin(), g.modulos.end(), [&](const Modulo& m) { return m.id == clave; });
}

// The kind's own wording wins over the catalogue's; a key found in neither still gets a printable
// title.
std::string titulo(const Giro& g, std::string_view clave) {
  auto m = modulo_de_giro(g, clave);
  return m ? std::string(m->titulo) : std::string("Plugin");
}

std::string descripcion(const Giro& g, std::string_view clave) {
  auto m = modulo_de_giro(g, clave);
  return m ? std::string(m->descripcion) : std::string();
}

// True only for an explicit yes; an unanswered question counts as no here, unlike in banderas,
// where the kind fills the gap.
bool si(const SiONo& v) { return v.has_value() && *v; }

void json_texto(std::string& r, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  r += '"';
  // Read as unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char, pass the c
  // < 0x20 test and be escaped by mistake.
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\b': r += "\\b"; break;
      case '\t': r += "\\t"; break;
      case '\n': r += "\\n"; break;
      case '\f': r += "\\f"; break;
      case '\r': r += "\\r"; break;
      default:
        if (c < 0x20) {
          r += "\\u00";
          r += kHex[c >> 4];
          r += kHex[c & 0xF];
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  r += '"';
}

void json_si_no(std::string& r, const SiONo& v) { r += !v ? "null" : (*v ? "true" : "false"); }

ErrorCreacion fallo(unsigned estado, std::string campo, std::string mensaje) {
  return ErrorCreacion{std::move(mensaje), std::move(campo), estado};
}

// Wall-clock time, because the value travels in cookies and is compared with the clock of a later
// request.
std::int64_t segundos_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string unir(const std::vector<std::string>& piezas, std::string_view sep) {
  std::string r;
  for (std::size_t i = 0; i < piezas.size(); ++i) {
    if (i) r += sep;
    r += piezas[i];
  }
  return r;
}

// Five digits at most keep n at or below 99999, so the sum cannot overflow before the range test:
// "65535" passes, "65536" does not. Signs and spaces fail as non-digits.
bool puerto(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  std::uint32_t n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n <= 65535;
}

}  // namespace

// ---- Answers ----

Resultado<SiONo, std::string> leer_si_no(std::string_view texto) {
  // Borrows the form reader of Respuestas by posing as its reservas field, so typed text and form
  // bodies share one set of yes/no words. Encoding the text keeps an "&" or "=" in it from being
  // read as another field.
  auto r = cuerpos::leer_texto_urlencoded<Respuestas>("reservas=" + http::codificar_componente(texto));
  if (!r) return inesperado(std::string("se esperaba s\xC3\xAD o no"));
  return r->reservas;
}

std::vector<std::string> lista_plugins(std::string_view texto) {
  std::vector<std::string> lista;
  while (true) {
    auto coma = texto.find(',');
    // Without a comma left, coma is npos and substr takes the whole rest, so the last piece is
    // handled like the others. Repeated keys are kept; plugins_elegidos is what collapses them.
    auto pieza = config::recortar_unicode(texto.substr(0, coma));
    if (!pieza.empty()) lista.emplace_back(pieza);
    if (coma == std::string_view::npos) break;
    texto.remove_prefix(coma + 1);
  }
  return lista;
}

std::string perfil(const Respuestas& r) {
  // Every text reached us through a reader that only yields valid UTF-8; a
  // text that is not would make the profile unreadable, so it is not written.
  for (const auto* t : {&r.nombre, &r.giro, &r.cobro, &r.tamano})
    if (!utf8::valido(*t)) return "{}";
  std::string s = "{\"nombre\":";
  json_texto(s, r.nombre);
  s += ",\"giro\":";
  json_texto(s, r.giro);
  // The keys must stay equal to the names in the field table of Respuestas, since desde_json reads
  // this text back through that table. Pointers keep the third state, unanswered, which is written
  // as null.
  const std::pair<const char*, const SiONo*> si_no[] = {
      {"reservas", &r.reservas}, {"mensualidades", &r.mensualidades}, {"domicilio", &r.domicilio},
      {"mesas", &r.mesas},       {"insumos", &r.insumos},             {"nomina", &r.nomina},
      {"directorio", &r.directorio}, {"rieles", &r.rieles}};
  for (const auto& [clave, valor] : si_no) {
    s += ",\"";
    s += clave;
    s += "\":";
    json_si_no(s, *valor);
  }
  s += ",\"cobro\":";
  json_texto(s, r.cobro);
  s += ",\"tamano\":";
  json_texto(s, r.tamano);
  s += '}';
  return s;
}

Resultado<Respuestas, std::string> desde_json(std::string_view texto) {
  auto r = cuerpos::leer_texto_json<Respuestas>(texto);
  // Only the message of the reader's error is passed on.
  if (!r) return inesperado(r.error().mensaje);
  return std::move(r).valor();
}

// ---- Recommendation ----

const std::string* Recomendacion::razon(std::string_view clave) const {
  for (const auto& [k, texto] : razones)
    if (k == clave) return &texto;
  return nullptr;
}

const Giro& giro_resuelto(std::string_view giro) { return modulos::giro(giro == "otro" ? "servicios" : giro); }

Banderas banderas(const Giro& g, const Respuestas& r) {
  // An explicit answer beats the kind: "no" to reservas drops agenda even where the kind lists it,
  // and no answer takes whatever the kind lists.
  const auto resolver = [&](const SiONo& respuesta, std::string_view clave) {
    return respuesta ? *respuesta : lista_del_giro(g, clave);
  };
  Banderas b;
  b.agenda = resolver(r.reservas, "agenda");
  b.cargos = resolver(r.mensualidades, "cargos");
  // Home visits never come from the kind; without an explicit yes there is no map.
  b.mapa = r.domicilio.value_or(false);
  b.mesas = resolver(r.mesas, "mesas");
  b.inventario = resolver(r.insumos, "inventario");
  b.egresos = resolver(r.nomina, "egresos");
  // Needs b.cargos, so it must come after that line. Unanswered, the directory comes with the kind
  // or with receivables; an explicit no wins over both.
  b.clientes = r.directorio ? *r.directorio : (b.cargos || lista_del_giro(g, "clientes"));
  // Marks the case where receivables alone brought in the directory, so that razones can say so.
  // Example: directorio unanswered, mensualidades yes and a kind without clientes give clientes
  // and this flag both true.
  b.directorio_cargos = !r.directorio && b.cargos && !lista_del_giro(g, "clientes");
  return b;
}

// A catalogue key with no flag here is not recommended, so a new optional module needs a flag in
// Banderas and a line below.
bool recomendado(const Banderas& b, std::string_view clave) {
  if (es_base(clave)) return true;
  if (clave == "agenda") return b.agenda;
  if (clave == "cargos") return b.cargos;
  if (clave == "mapa") return b.mapa;
  if (clave == "mesas") return b.mesas;
  if (clave == "inventario") return b.inventario;
  if (clave == "egresos") return b.egresos;
  if (clave == "clientes") return b.clientes;
  return false;
}

// Picks the first sentence that fits, from the most specific cause to the least. Optional modules
// other than mapa name an answer only if it was an explicit yes; one that came from the kind falls
// through to the last sentence.
std::string razones(const Giro& g, std::string_view clave, const Respuestas& r, bool directorio_cargos) {
  const std::string t = titulo(g, clave);
  const std::string cliente(g.cliente);
  const std::string clientes = config::minusculas_unicode(g.clientes);
  if (clave == "tablero") return t + " siempre viene: ves cada pago CoDi entrar en vivo, sin recargar.";
  if (clave == "caja") {
    if (r.cobro == "mostrador")
      return t + " con el QR al frente: cobras en mostrador y cada " + cliente +
             " paga escaneando, sin comisión por transacción.";
    if (r.cobro == "distancia")
      return t + " con notificación al celular y enlace de pago: cobras a distancia sin que nadie tenga que venir.";
    return t + " lista para ambos mundos: QR en mostrador y notificación CoDi o enlace cuando cobras a distancia.";
  }
  if (clave == "facturas") return t + " siempre viene: cada pago CoDi emite su comprobante CFDI-ready en automático.";
  if (clave == "conectores") {
    if (si(r.rieles))
      return "Fijamos " + t +
             " porque te interesan otros rieles: SPEI, referencias bancarias y CFDI conviven con CoDi en el mismo "
             "tablero.";
    return t + " viene incluido: cuando lo necesites, SPEI, referencias bancarias y CFDI están a un clic.";
  }
  // No answer to test here: the mapa flag is set only by an explicit yes to domicilio.
  if (clave == "mapa") return "Elegimos " + t + " porque vas a domicilio: cada visita queda en el mapa con su cobro CoDi.";
  if (clave == "agenda" && si(r.reservas))
    return "Elegimos " + t + " porque tus " + clientes +
           " reservan horario: el lugar se aparta solo cuando entra el pago CoDi.";
  if (clave == "cargos" && si(r.mensualidades))
    return "Elegimos " + t +
           " porque cobras mensualidades o a plazos: el día de corte llega un aviso CoDi al celular de cada " +
           cliente + " y el pago se concilia solo.";
  if (clave == "mesas" && si(r.mesas))
    return "Elegimos " + t + " porque atiendes en mesas: cada mesa cobra con su propio QR CoDi y se libera al pagar.";
  if (clave == "inventario" && si(r.insumos))
    return "Elegimos " + t +
           " porque lo que vendes gasta insumos: cada venta pagada descuenta su receta y te avisa del stock bajo.";
  if (clave == "egresos" && si(r.nomina))
    return "Elegimos " + t +
           " porque pagas nómina o proveedores: lo que entra por CoDi y lo que sale queda en un solo lugar.";
  if (clave == "clientes" && si(r.directorio))
    return "Elegimos " + t + " porque necesitas a tus " + clientes +
           " con RFC: sus comprobantes salen con los datos fiscales listos.";
  // Must follow the RFC sentence; directorio_cargos is set only when directorio was left
  // unanswered, so the two never compete.
  if (clave == "clientes" && directorio_cargos)
    return "Elegimos " + t + " porque cada cargo necesita a quién cobrarle: ahí viven tus " + clientes +
           " y su celular para el aviso CoDi.";
  return "Elegimos " + t + " porque es parte de la forma " + std::string(g.nombre) + ": " +
         minuscula_inicial(descripcion(g, clave)) + ".";
}

Recomendacion recomendar(const Respuestas& r) {
  const Giro& g = giro_resuelto(r.giro);
  const Banderas b = banderas(g, r);
  Recomendacion rec;
  rec.giro = &g;
  rec.rieles = si(r.rieles);
  for (const auto& m : modulos::catalogo()) {
    if (!recomendado(b, m.id)) continue;
    // Key and reason are pushed together, which keeps one reason per plugin; razon() returning
    // null therefore means not recommended.
    rec.plugins.emplace_back(m.id);
    rec.razones.emplace_back(std::string(m.id), razones(g, m.id, r, b.directorio_cargos));
  }
  // Any other value of cobro, empty included, opens all three channels.
  if (r.cobro == "mostrador")
    rec.canales = {"qr"};
  else if (r.cobro == "distancia")
    rec.canales = {"pn", "link"};
  else
    rec.canales = {"qr", "pn", "link"};
  return rec;
}

std::string razon_manual(const Giro& g, const Recomendacion& rec, std::string_view clave) {
  // A module switched on by hand has no reason in the recommendation, so its description stands in
  // for one.
  if (const std::string* r = rec.razon(clave)) return *r;
  return "Lo encendiste tú en la revisión: " + minuscula_inicial(descripcion(g, clave)) + ".";
}

std::string minuscula_inicial(std::string_view texto) {
  if (texto.empty()) return {};
  // Lowers one whole character, not one byte, so "Órdenes" becomes "órdenes". A malformed first
  // byte is taken alone.
  std::size_t n = utf8::secuencia(texto, 0);
  if (n == 0) n = 1;
  return config::minusculas_unicode(texto.substr(0, n)) + std::string(texto.substr(n));
}

bool es_base(std::string_view clave) { return std::find(std::begin(kBase), std::end(kBase), clave) != std::end(kBase); }

bool elegido(const std::vector<std::string>& lista, std::string_view clave) {
  return es_base(clave) || std::find(lista.begin(), lista.end(), clave) != lista.end();
}

// Walking the catalogue instead of the list drops unknown keys, removes duplicates, fixes the
// order and adds the base modules even for an empty list.
std::vector<std::string> plugins_elegidos(const std::vector<std::string>& lista) {
  std::vector<std::string> r;
  for (const auto& m : modulos::catalogo())
    if (elegido(lista, m.id)) r.emplace_back(m.id);
  return r;
}

// Returns a copy. The kind's list is searched first, so its title and description replace the
// general ones.
std::optional<Modulo> modulo_de_giro(const Giro& g, std::string_view clave) {
  for (const auto& m : g.modulos)
    if (m.id == clave) return m;
  return modulos::buscar(clave);
}

std::vector<std::string> titulos_elegidos(const std::vector<std::string>& claves, const Giro& g) {
  std::vector<std::string> r;
  for (const auto& c : claves) {
    // conectores is a base module too, but its title stays in the result.
    if (c == "tablero" || c == "caja" || c == "facturas") continue;
    r.push_back(titulo(g, c));
  }
  return r;
}

// ---- Creation ----

std::string slug_de_nombre(std::string_view nombre) {
  // Lower-cased first, so the fold table needs only lower-case accents. "Café & Té 24" becomes
  // "cafe---te-24" and then "cafe-te-24".
  const std::string bajo = config::minusculas_unicode(config::recortar_unicode(nombre));
  struct Pliegue {
    std::string_view de;
    char a;
  };
  static constexpr Pliegue kPliegues[] = {
      {"\xC3\xA0", 'a'}, {"\xC3\xA1", 'a'}, {"\xC3\xA4", 'a'}, {"\xC3\xA8", 'e'}, {"\xC3\xA9", 'e'},
      {"\xC3\xAB", 'e'}, {"\xC3\xAC", 'i'}, {"\xC3\xAD", 'i'}, {"\xC3\xAF", 'i'}, {"\xC3\xB1", 'n'},
      {"\xC3\xB2", 'o'}, {"\xC3\xB3", 'o'}, {"\xC3\xB6", 'o'}, {"\xC3\xB9", 'u'}, {"\xC3\xBA", 'u'},
      {"\xC3\xBC", 'u'}};
  std::string plano;
  for (std::size_t i = 0; i < bajo.size();) {
    std::size_t n = utf8::secuencia(bajo, i);
    if (n == 0) n = 1;
    const std::string_view c(bajo.data() + i, n);
    char fuera = '-';
    if (n == 1 && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= '0' && c[0] <= '9'))) {
      fuera = c[0];
    } else {
      for (const auto& p : kPliegues)
        if (p.de == c) fuera = p.a;
    }
    plano += fuera;
    i += n;
  }
  std::string base;
  // Dashes become commas so that lista_plugins can split the text and drop the empty pieces, which
  // removes leading, trailing and repeated dashes.
  for (const auto& pieza : lista_plugins([&] {
         std::string t = plano;
         std::replace(t.begin(), t.end(), '-', ',');
         return t;
       }())) {
    if (!base.empty()) base += '-';
    base += pieza;
  }
  if (base.empty()) return "negocio";
  // The text is plain ASCII by now, so cutting at 40 bytes cannot split a character. The cut can
  // land just after a dash, hence the trimming that follows.
  base.resize(std::min<std::size_t>(base.size(), 40));
  while (!base.empty() && base.back() == '-') base.pop_back();
  return base;
}

// Skips other characters instead of stopping at them: "ana.lopez_99" with n = 8 gives "analopez".
std::string primeros_alfanumericos(std::string_view texto, std::size_t n) {
  std::string r;
  for (char c : texto) {
    if (r.size() == n) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) r += c;
  }
  return r;
}

// An absent header passes, but a present one must match in full. After a local host only nothing
// or a valid port may follow, so a longer host name that merely begins with localhost is refused.
bool origen_aceptado(std::optional<std::string_view> origen, std::string_view public_url) {
  if (!origen) return true;
  for (unsigned char c : *origen)
    if (c < 0x20 || c > 0x7E) return false;
  if (!public_url.empty() && *origen == public_url) return true;
  for (std::string_view anfitrion : {"http://localhost", "http://127.0.0.1"}) {
    if (!origen->starts_with(anfitrion)) continue;
    std::string_view resto = origen->substr(anfitrion.size());
    if (resto.empty()) return true;
    if (resto.front() == ':' && puerto(resto.substr(1))) return true;
  }
  return false;
}

// Builds "id.seconds.signature". The cookie name is signed along with the payload, tying the
// signature to this use. Readers split at dots, so the id must hold none; slug_de_nombre yields
// only letters, digits and dashes.
std::string valor_recien(std::string_view secreto, std::string_view org, std::int64_t ahora) {
  const std::string carga = std::string(org) + "." + std::to_string(ahora);
  return carga + "." + auth::firmar(secreto, std::string(kCookieRecien) + "|" + carga);
}

// With no dot, find gives npos and the whole value is returned.
std::string_view org_de_recien(std::string_view valor) { return valor.substr(0, valor.find('.')); }

bool recien_valido(std::string_view secreto, std::string_view valor, std::string_view org, std::int64_t ahora) {
  // The last dot separates the signature from exactly the text that was signed; the first dot
  // inside that text ends the id.
  const auto punto_firma = valor.rfind('.');
  if (punto_firma == std::string_view::npos) return false;
  const std::string_view carga = valor.substr(0, punto_firma);
  const auto punto = carga.find('.');
  if (punto == std::string_view::npos || carga.substr(0, punto) != org) return false;
  auto creado = config::entero_decimal(carga.substr(punto + 1));
  // A creation time in the future is refused, and the limit is inclusive: an age of 900 seconds
  // passes, 901 does not.
  if (!creado || ahora < *creado || ahora - *creado > kVidaRecien) return false;
  return auth::iguales_tiempo_constante(auth::firmar(secreto, std::string(kCookieRecien) + "|" + std::string(carga)),
                                        valor.substr(punto_firma + 1));
}

Resultado<NegocioCreado, ErrorCreacion> crear_negocio(EstadoApp& estado, const http::Solicitud& sol,
                                                      const cuerpos::Solicitud& solicitud) {
  const config::Config& cfg = *estado.config;
  std::optional<std::string_view> origen;
  if (sol.tiene_encabezado("origin")) origen = sol.encabezado("origin");
  if (!origen_aceptado(origen, cfg.public_url)) return inesperado(fallo(403, "", "Origen no permitido"));
  if (!config::recortar_unicode(solicitud.sitio_web).empty())
    return inesperado(fallo(400, "", "Solicitud rechazada"));

  // A copy, since the request is const; from here on the trimmed name is the one measured, stored
  // and turned into the id.
  Respuestas respuestas = solicitud.respuestas;
  respuestas.nombre = std::string(config::recortar_unicode(respuestas.nombre));
  const std::size_t largo_nombre = caracteres(respuestas.nombre);
  if (largo_nombre < 1 || largo_nombre > 80)
    return inesperado(fallo(400, "nombre", "Escribe el nombre de tu negocio (máximo 80 letras)."));
  const auto& g = respuestas.giro;
  if (g != "otro" && g != "hospital" && g != "escuela" && g != "restaurante" && g != "gimnasio" && g != "servicios")
    return inesperado(fallo(400, "giro", "Elige a qué se dedica tu negocio."));

  // Normalised before every check, so " Ana " is validated, compared with the reserved names and
  // stored as "ana".
  const std::string usuario = config::minusculas_unicode(config::recortar_unicode(solicitud.usuario));
  if (!auth::usuario_valido(usuario))
    return inesperado(fallo(400, "usuario",
                            "El usuario debe tener de 3 a 24 caracteres: letras minúsculas, números, punto, guion o "
                            "guion bajo."));
  if (usuario == "admin" || usuario == config::minusculas_unicode(cfg.demo_usuario))
    return inesperado(fallo(400, "usuario", "Ese usuario está reservado; prueba otro."));

  const bool generada = solicitud.generar.value_or(false);
  std::string clave;
  if (generada) {
    // A username made only of punctuation leaves no letters or digits, so a fixed prefix replaces
    // it.
    std::string prefijo = primeros_alfanumericos(usuario, 8);
    clave = escritorio::generar_clave_dueno(prefijo.empty() ? "brenvoli" : prefijo);
  } else {
    // Taken as typed, spaces included; 8 and 128 characters are both accepted.
    clave = solicitud.clave;
    const std::size_t n = caracteres(clave);
    if (n < 8)
      return inesperado(fallo(400, "clave", "La clave debe tener al menos 8 caracteres (o deja que la generemos por ti)."));
    if (n > 128) return inesperado(fallo(400, "clave", "La clave es demasiado larga."));
  }

  const std::string cliente = auth::clave_cliente(sol, cfg.modo_local);
  // Placed after the form checks, so a mistyped form returns earlier and does not reach this
  // limit.
  if (!state::limitar_frecuencia(estado, "crear-intento:" + cliente, 40, 3600))
    return inesperado(fallo(429, "", "Demasiados intentos; espera un rato."));

  // Answers the common case of a taken username before the stricter creation limit is touched. The
  // connection is released at the end of this block, before the write connection is requested.
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion, "SELECT COUNT(*) FROM usuarios WHERE usuario = ?");
    q.bind(1, usuario);
    q.executeStep();
    if (q.getColumn(0).getInt64() > 0) return inesperado(fallo(400, "usuario", "Ese usuario ya existe; prueba otro."));
  } catch (const std::exception& e) {
    return inesperado(fallo(500, "", std::string("No se pudo crear: ") + e.what()));
  }

  if (!state::limitar_frecuencia(estado, "crear:" + cliente, 5, 3600))
    return inesperado(
        fallo(429, "", "Ya se crearon varios Brenvoli desde aquí; intenta de nuevo en una hora."));

  const Recomendacion rec = recomendar(respuestas);
  // A list sent by the visitor replaces the recommendation, even an empty one, which leaves just
  // the base modules.
  const std::vector<std::string> plugins = solicitud.plugins ? plugins_elegidos(*solicitud.plugins) : rec.plugins;
  const std::string texto_perfil = perfil(respuestas);

  std::string id;
  try {
    auto conexion = estado.db->escribir();
    const std::string base = slug_de_nombre(respuestas.nombre);
    id = base;
    // Tries "cafe", "cafe-2", "cafe-3" and so on, always building from base so suffixes do not
    // pile up. It runs on the writing connection, together with the insert that claims the id.
    for (int n = 2;; ++n) {
      SQLite::Statement existe(*conexion, "SELECT COUNT(*) FROM orgs WHERE id = ?");
      existe.bind(1, id);
      existe.executeStep();
      if (existe.getColumn(0).getInt64() == 0) break;
      id = base + "-" + std::to_string(n);
    }
    SQLite::Statement org(*conexion,
                          "INSERT INTO orgs (id, nombre, giro, color, modo_demo, creado, plugins, perfil) "
                          "VALUES (?, ?, ?, ?, 1, ?, ?, ?)");
    org.bind(1, id);
    org.bind(2, respuestas.nombre);
    // The resolved kind goes in this column; the profile keeps the answer as given, so "otro" is
    // stored there while this says servicios.
    org.bind(3, std::string(rec.giro->id));
    org.bind(4, std::string(rec.giro->color));
    org.bind(5, config::ahora());
    org.bind(6, unir(plugins, ","));
    org.bind(7, texto_perfil);
    org.exec();
    // Another request may have taken the username since the earlier lookup. This inner block
    // covers the user insert alone, so a UNIQUE error from the orgs insert is not reported as a
    // taken username.
    try {
      SQLite::Statement u(*conexion,
                          "INSERT INTO usuarios (usuario, clave_hash, clave_demo, org_id, nombre, rol) "
                          "VALUES (?, ?, ?, ?, ?, 'dueno')");
      u.bind(1, usuario);
      u.bind(2, auth::hash_clave(clave));
      // A generated password is also kept as text; a typed one leaves this column empty and is
      // stored just as its hash.
      u.bind(3, generada ? clave : std::string());
      u.bind(4, id);
      u.bind(5, "Dueño de " + respuestas.nombre);
      u.exec();
    } catch (const SQLite::Exception& e) {
      // Leaving this scope rolls the transaction back.
      if (std::string_view(e.what()).find("UNIQUE") != std::string_view::npos)
        return inesperado(fallo(400, "usuario", "Ese usuario ya existe; prueba otro."));
      return inesperado(fallo(500, "", std::string("No se pudo crear: ") + e.what()));
    }
    conexion.confirmar();
  } catch (const std::exception& e) {
    return inesperado(fallo(500, "", std::string("No se pudo crear: ") + e.what()));
  }

  // Receives the database and not the open transaction, so it runs once the business row is
  // committed.
  if (auto r = demo::sembrar_catalogo(*estado.db, id, std::string(rec.giro->id)); !r) {
    std::string texto = "Catálogo: " + r.error().mensaje;
    for (const auto& causa : r.error().causas) texto += ": " + causa;
    return inesperado(fallo(500, "", std::move(texto)));
  }

  std::vector<std::string> piezas{std::string(rec.giro->nombre)};
  for (auto& t : titulos_elegidos(plugins, *rec.giro)) piezas.push_back(std::move(t));
  state::registrar_bitacora(estado, id, "sistema", "✨ Brenvoli tomó tu forma: " + unir(piezas, " · "));

  // One reading of the clock serves both cookies.
  const std::int64_t ahora = segundos_unix();
  NegocioCreado creado;
  creado.org = id;
  creado.usuario = usuario;
  creado.cookie_sesion =
      auth::cookie_sesion(auth::crear_token(cfg.session_secret, auth::Rol::Dueno, id, ahora), cfg.cookie_secure);
  // Max-Age repeats kVidaRecien as text, so the two must change together. Path limits the cookie
  // to the ready page.
  creado.cookie_recien = std::string(kCookieRecien) + "=" + valor_recien(cfg.session_secret, id, ahora) +
                         "; Path=/crear/listo; HttpOnly; SameSite=Lax; Max-Age=900" +
                         (cfg.cookie_secure ? "; Secure" : "");
  return creado;
}

}  // namespace asistente
