// The back office of a business: clients, business settings, the CLABE
// account at Pey, creating a further demo business and the accounts list.
#include "rutas.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <SQLiteCpp/Statement.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "acceso.hpp"
#include "auth.hpp"
#include "config.hpp"
#include "cuerpos.hpp"
#include "db.hpp"
#include "demo.hpp"
#include "filas.hpp"
#include "modulos/mod.hpp"
#include "plataforma/base/utf8.hpp"
#include "pey.hpp"
#include "state.hpp"
#include "web.hpp"

namespace rutas {
namespace {

using Json = nlohmann::ordered_json;

// ---- text helpers ----

// Without the Unicode white space at both ends, as text to store.
std::string recortar(std::string_view texto) { return std::string(config::recortar_unicode(texto)); }

// Holds views only, so the texts must outlive the call to excedido. A temporary such as
// recortar(forma.rfc) written inside the call does, because it lives until the end of the full
// expression; a Limite kept in a variable would be left dangling.
struct Limite {
  std::string_view etiqueta;  // "El nombre", "La razón social"
  std::string_view texto;
  std::size_t maximo;         // characters
};

// The refusal of the first text over its limit; nothing when all fit. No
// stored text is unbounded: one huge field would bloat the database and
// every page that shows it.
std::optional<web::ErrorWeb> excedido(std::initializer_list<Limite> limites) {
  // Limits are tried in the order listed, so that order decides which refusal the user sees when
  // several texts are too long. A text of exactly the maximum passes, and length is counted in
  // characters, so an accented letter counts once although it takes two bytes.
  for (const auto& l : limites) {
    if (utf8::caracteres(l.texto) > l.maximo)
      return web::ErrorWeb::solicitud(std::string(l.etiqueta) + " admite a lo más " + std::to_string(l.maximo) +
                                      " caracteres");
  }
  return std::nullopt;
}

// Full Unicode case mappings (one letter may become several: "ß" -> "SS").
std::string mayusculas(std::string_view texto) {
  std::string r;
  // The root locale keeps the result independent of the server's language settings; under Turkish
  // rules, for one, "i" would not become a plain "I". toUTF8String appends, hence the empty string
  // to start from.
  icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), static_cast<std::int32_t>(texto.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(r);
  return r;
}


// A scholarship percent as typed: a whole number (config::entero_decimal) clamped to
// 0..100; anything else is 0.
std::int64_t leer_beca(std::string_view texto) {
  // A bad percent never refuses the form, unlike a bad phone number: "150" is stored as 100, and
  // "abc" as 0.
  std::int64_t valor = config::entero_decimal(texto).value_or(0);
  return valor < 0 ? 0 : valor > 100 ? 100 : valor;
}

// Drops everything but ASCII digits, so an account number may be typed with spaces or dashes:
// "12-34 5" gives "12345". The caller must check the length afterwards.
std::string solo_digitos(std::string_view texto) {
  std::string r;
  for (char c : texto)
    if (c >= '0' && c <= '9') r.push_back(c);
  return r;
}

// ---- answers ----

http::Respuesta error(web::ErrorWeb e) { return web::respuesta_error(std::move(e)); }

// The id is encoded but `resto` is appended as it is, so it must already be a valid tail, such as
// "/clientes" or "?nuevo=1".
http::Respuesta a_org(const std::string& org_id, std::string_view resto = {}) {
  return http::Respuesta::redirigir("/o/" + auth::codificar_componente(org_id) + std::string(resto));
}

http::Respuesta pintar(const EstadoApp& estado, const http::Solicitud& sol, const auth::Sesion& sesion,
                       const web::Pagina& pagina, std::string_view plantilla, const Json& valores) {
  auto r = web::render(estado, sol, sesion, pagina, plantilla, valores);
  if (!r) return error(std::move(r).error());
  return std::move(r).valor();
}

// The failure of a bank-account call as the user sees it; a reply that could
// not be read already arrives as Red with its "cuenta: " cause.
http::Respuesta error_pey(const pey::ErrorPey& e) { return error(web::ErrorWeb::solicitud(e.texto())); }

}  // namespace

// ---- Clients ----

http::Respuesta clientes(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;
  const auto& org = ctx.org;

  Json valores = Json::object();
  try {
    auto conexion = estado.db->tomar();
    // clientes_y_servicios reports an unreadable row through its result and lets SQLite errors
    // fly, so both this test and the catch below are needed.
    if (auto r = clientes_y_servicios(*conexion, org->id, valores); !r) return error(std::move(r).error());
  } catch (const std::exception& e) {
    return error(web::ErrorWeb::interno(std::string("clientes: ") + e.what()));
  }
  // The connection went out of scope with the try block, so it is not held while the template
  // renders.
  return pintar(estado, sol, *sesion, web::Pagina{"clientes", &*org}, "clientes.html", valores);
}

http::Respuesta clientes_crear(const acceso::Contexto& ctx, const cuerpos::ClienteForm& forma) {
  EstadoApp& estado = ctx.estado;
  const auto& org = ctx.org;

  // Trimmed before the test, so a name made only of spaces is refused as empty.
  std::string nombre = recortar(forma.nombre);
  if (nombre.empty()) return error(web::ErrorWeb::solicitud("El nombre es obligatorio"));
  // E-mail, guardian and group are measured as typed but stored trimmed, so what is stored can
  // only be shorter than what was checked.
  if (auto e = excedido({{"El nombre", nombre, 120},
                         {"El correo", forma.email, 254},
                         {"El RFC", recortar(forma.rfc), 13},
                         {"El tutor", forma.tutor, 120},
                         {"El grupo", forma.grupo, 120}}))
    return error(std::move(*e));
  std::string telefono = recortar(forma.telefono);
  // The phone is optional, and an empty one is stored empty. Any other must normalise, and the
  // normalised form replaces the typed one, so the table does not mix styles of writing. That is
  // also why it has no entry among the limits above.
  if (!telefono.empty()) {
    auto normal = config::normalizar_telefono(telefono);
    if (!normal) return error(web::ErrorWeb::solicitud("El celular debe tener 10 dígitos"));
    telefono = std::move(*normal);
  }

  try {
    auto conexion = estado.db->escribir();
    SQLite::Statement q(*conexion,
                        "INSERT INTO clientes (org_id, nombre, telefono, email, rfc, tutor, grupo, beca_pct) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // The business comes from the request's context and not from the form, so a form cannot file a
    // client under another business.
    q.bind(1, org->id);
    q.bind(2, nombre);
    q.bind(3, telefono);
    q.bind(4, recortar(forma.email));
    q.bind(5, mayusculas(recortar(forma.rfc)));
    q.bind(6, recortar(forma.tutor));
    q.bind(7, recortar(forma.grupo));
    q.bind(8, leer_beca(recortar(forma.beca_pct)));
    q.exec();
    // The write counts only once confirmed; an exception before this point leaves no client
    // behind.
    conexion.confirmar();
  } catch (const std::exception& e) {
    return error(web::ErrorWeb::interno(std::string("cliente nuevo: ") + e.what()));
  }
  // Answering with a redirect means that reloading the list does not send the form again.
  return a_org(org->id, "/clientes");
}

// ---- Business settings ----

http::Respuesta config(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;
  const auto& org = ctx.org;
  Json valores = Json::object();
  valores["public_url"] = estado.config->public_url;
  return pintar(estado, sol, *sesion, web::Pagina{"config", &*org}, "config.html", valores);
}

http::Respuesta config_guardar(const acceso::Contexto& ctx, const cuerpos::ConfigForm& forma) {
  EstadoApp& estado = ctx.estado;
  const auto& sesion = ctx.sesion;
  const auto& org = ctx.org;

  // An empty kind in the form keeps the current one. The lookup's entry, not the text sent,
  // supplies the id and colour stored below, so the two always belong together.
  const auto& giro = modulos::giro(forma.giro.empty() ? std::string_view(org->giro) : forma.giro);
  // Only the administrator may take a business out of demo mode.
  const std::int64_t modo_demo = sesion->es_admin() ? (forma.modo_demo ? 1 : 0) : 1;
  if (auto e = excedido({{"El nombre", recortar(forma.nombre), 80},
                         {"La razón social", forma.razon_social, 200},
                         {"El RFC", recortar(forma.rfc), 13}}))
    return error(std::move(*e));

  try {
    // Nothing is written until every check above has passed, and all the settings go in one
    // UPDATE, so they change together or not at all.
    auto conexion = estado.db->escribir();
    SQLite::Statement q(*conexion,
                        "UPDATE orgs SET nombre = ?, razon_social = ?, rfc = ?, giro = ?, color = ?, modo_demo = ? "
                        "WHERE id = ?");
    q.bind(1, recortar(forma.nombre));
    q.bind(2, recortar(forma.razon_social));
    q.bind(3, mayusculas(recortar(forma.rfc)));
    q.bind(4, std::string(giro.id));
    q.bind(5, std::string(giro.color));
    q.bind(6, modo_demo);
    q.bind(7, org->id);
    q.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    return error(web::ErrorWeb::interno(std::string("configuración: ") + e.what()));
  }

  // `org` still holds the values from before the UPDATE, which is what makes the change visible
  // here. Saving again with the same kind neither seeds a catalogue nor adds a line to the event
  // log.
  if (giro.id != org->giro) {
    if (auto r = demo::sembrar_catalogo(*estado.db, org->id, std::string(giro.id)); !r)
      return error(web::ErrorWeb::interno("catálogo del giro nuevo: " + r.error().mensaje));
    state::registrar_bitacora(estado, org->id, "sistema",
                              "✨ Brenvoli cambió de forma: ahora es " + std::string(giro.nombre));
  }
  return a_org(org->id);
}

// ---- The CLABE account at Pey ----

http::Respuesta clabe(const acceso::Contexto& ctx, const cuerpos::ClabeConfigForm& forma) {
  EstadoApp& estado = ctx.estado;
  const auto& org = ctx.org;

  std::string digitos = solo_digitos(forma.clabe);
  // Only the count of digits is tested here. The log line further down relies on it: with 18
  // digits, substr(14) is exactly the last four.
  if (digitos.size() != 18) return error(web::ErrorWeb::solicitud("La CLABE debe tener 18 dígitos"));
  if (auto e = excedido({{"El titular", forma.titular, 120}})) return error(std::move(*e));

  // Pey is asked before the write connection is taken, so a slow reply does not hold up other
  // writers, and a refusal leaves the stored account as it was. persona_moral counts by its
  // presence, because browsers leave an unticked checkbox out of the form.
  auto cuenta = pey::registrar_cuenta(*estado.pey, org->nombre, recortar(forma.titular), digitos,
                                      forma.persona_moral.has_value(), org->rfc);
  if (!cuenta) return error_pey(cuenta.error());

  try {
    auto conexion = estado.db->escribir();
    // Number, Pey's id and status change in one statement, so the row never pairs one account's
    // number with the id or status of another.
    SQLite::Statement q(*conexion,
                        "UPDATE orgs SET clabe = ?, pey_bank_account_id = ?, pey_bank_status = ? WHERE id = ?");
    q.bind(1, digitos);
    q.bind(2, cuenta->id);
    q.bind(3, cuenta->codiStatus);
    q.bind(4, org->id);
    q.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    // By now Pey has the account and the database does not; the text says so, to tell this case
    // from a failed registration.
    return error(web::ErrorWeb::interno(std::string("cuenta CLABE registrada en pey sin guardar: ") + e.what()));
  }
  // Only the last four digits ever leave for the event log and the pages.
  state::registrar_bitacora(estado, org->id, "sistema",
                            "🏦 CLABE ****" + digitos.substr(14) + " registrada en pey (" + cuenta->codiStatus + ")");
  return a_org(org->id, "/config");
}

http::Respuesta clabe_estado(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const auto& org = ctx.org;
  // Without an id there is no account to ask about, so the user goes straight back to the settings
  // page and Pey is not called.
  if (org->pey_bank_account_id.empty()) return a_org(org->id, "/config");

  auto cuenta = pey::consultar_cuenta(*estado.pey, org->pey_bank_account_id);
  if (!cuenta) return error_pey(cuenta.error());

  try {
    auto conexion = estado.db->escribir();
    // Only the status is refreshed; the number and the id stay as clabe stored them.
    SQLite::Statement q(*conexion, "UPDATE orgs SET pey_bank_status = ? WHERE id = ?");
    q.bind(1, cuenta->codiStatus);
    q.bind(2, org->id);
    q.exec();
    conexion.confirmar();
  } catch (const std::exception& e) {
    return error(web::ErrorWeb::interno(std::string("estado de la cuenta CLABE: ") + e.what()));
  }
  return a_org(org->id, "/config");
}

// ---- New demo business and the accounts list ----

std::string slug_negocio(std::string_view nombre) {
  // Lower-casing first means that the cases below need only the small accented letters. For
  // example, "Café Ñandú, S.A." is mapped to "cafe-nandu--s-a-" and then joined as
  // "cafe-nandu-s-a".
  std::string minus = config::minusculas_unicode(config::recortar_unicode(nombre));
  std::string mapeado;
  const auto* s = reinterpret_cast<const std::uint8_t*>(minus.data());
  const auto largo = static_cast<std::int32_t>(minus.size());
  for (std::int32_t i = 0; i < largo;) {
    UChar32 c;
    // U8_NEXT moves `i` past one whole character, which is why the loop has no step of its own. On
    // malformed UTF-8 it yields a negative value, which falls to the default case and becomes a
    // separator.
    U8_NEXT(s, i, largo, c);
    switch (c) {
      case U'á': mapeado.push_back('a'); break;
      case U'é': mapeado.push_back('e'); break;
      case U'í': mapeado.push_back('i'); break;
      case U'ñ': mapeado.push_back('n'); break;
      case U'ó': mapeado.push_back('o'); break;
      case U'ú':
      case U'ü': mapeado.push_back('u'); break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
          mapeado.push_back(static_cast<char>(c));
        else
          mapeado.push_back('-');
    }
  }
  std::string unido;
  std::size_t pos = 0;
  // The bound includes the size itself, so a trailing "-" just leads to one last empty piece. With
  // no more dashes `guion` is the size, and `pos` then goes one past it, which ends the loop.
  while (pos <= mapeado.size()) {
    std::size_t guion = mapeado.find('-', pos);
    if (guion == std::string::npos) guion = mapeado.size();
    // Empty pieces are skipped, so runs of separators collapse, and none remains at the start or
    // the end.
    if (guion > pos) {
      if (!unido.empty()) unido.push_back('-');
      unido.append(mapeado, pos, guion - pos);
    }
    pos = guion + 1;
  }
  // Reached by names made only of symbols, so the id is never empty.
  if (unido.empty()) return "negocio";
  // Only ASCII is left, so 40 bytes are 40 characters.
  return unido.substr(0, 40);
}

http::Respuesta nueva(const acceso::Contexto& ctx, const cuerpos::NuevaOrgForm& forma) {
  EstadoApp& estado = ctx.estado;
  const auto& sesion = ctx.sesion;

  std::string nombre = recortar(forma.nombre);
  if (nombre.empty() || utf8::caracteres(nombre) > 80)
    return error(web::ErrorWeb::solicitud("Escribe el nombre del negocio"));
  // Counted only after the name has passed, so a refused name uses up none of the session's ten in
  // 3600 seconds.
  if (!state::limitar_frecuencia(estado, "nueva:" + sesion->nonce, 10, 3600))
    return error(web::ErrorWeb::solicitud("Demasiados negocios nuevos en esta sesión"));

  const auto& giro = modulos::giro(forma.giro);
  // `base` stays fixed while `id` changes, so suffixes do not pile up: "cafe", "cafe-2", "cafe-3".
  // The 40-character cap applies to the base, and an id with a suffix may be longer.
  const std::string base = slug_negocio(nombre);
  std::string id = base;
  // The business, its catalogue and its owner go in together: a failure
  // halfway leaves nothing behind. The write lock taken first also keeps two
  // requests from choosing the same id.
  try {
    auto conexion = estado.db->escribir();
    for (int n = 2;; ++n) {
      SQLite::Statement existe(*conexion, "SELECT COUNT(*) FROM orgs WHERE id = ?");
      existe.bind(1, id);
      existe.executeStep();
      if (existe.getColumn(0).getInt64() == 0) break;
      id = base + "-" + std::to_string(n);
    }
    SQLite::Statement q(*conexion,
                        "INSERT INTO orgs (id, nombre, giro, color, modo_demo, creado) VALUES (?, ?, ?, ?, 1, ?)");
    q.bind(1, id);
    q.bind(2, nombre);
    q.bind(3, std::string(giro.id));
    q.bind(4, std::string(giro.color));
    q.bind(5, config::ahora());
    q.exec();
    // Takes the open connection, unlike the call in config_guardar, so the catalogue joins the
    // uncommitted business. Returning early here or below skips confirmar, and the new row is
    // dropped with the rest.
    if (auto r = demo::sembrar_catalogo(*conexion, id, std::string(giro.id)); !r)
      return error(web::ErrorWeb::interno("catálogo del negocio nuevo: " + r.error().mensaje));
    // It is given no id, so it has to run on this same connection, where the business just
    // inserted is already visible, and after that INSERT.
    if (auto r = demo::crear_duenos(*conexion); !r)
      return error(web::ErrorWeb::interno("dueño del negocio nuevo: " + r.error().mensaje));
    conexion.confirmar();
  } catch (const std::exception& e) {
    return error(web::ErrorWeb::interno(std::string("negocio nuevo: ") + e.what()));
  }

  // Logged only after the commit, so a creation that failed leaves no line for a business that
  // does not exist.
  state::registrar_bitacora(estado, id, "sistema", "✨ Brenvoli tomó la forma de " + std::string(giro.nombre));
  return a_org(id, "?nuevo=1");
}

http::Respuesta accesos(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;

  Json cuentas = Json::array();
  try {
    auto conexion = estado.db->tomar();
    // The stored demo password is deliberately not selected: this page never
    // shows a password.
    SQLite::Statement q(*conexion,
                        "SELECT u.usuario, '' AS clave_demo, u.org_id, o.nombre AS org_nombre, o.giro, o.plugins "
                        "FROM usuarios u LEFT JOIN orgs o ON o.id = u.org_id ORDER BY o.creado, u.id");
    auto lista = filas::leer_todas<filas::Acceso>(q);
    if (!lista) return error(web::ErrorWeb::interno("accesos: " + lista.error()));
    for (const auto& a : *lista) {
      Json fila = a.escribir();
      // The row type writes this key, so it is removed from each entry and the template receives
      // no password field at all.
      fila.erase("clave_demo");
      cuentas.push_back(std::move(fila));
    }
  } catch (const std::exception& e) {
    return error(web::ErrorWeb::interno(std::string("accesos: ") + e.what()));
  }

  Json valores = Json::object();
  valores["cuentas"] = std::move(cuentas);
  valores["jurado_usuario"] = estado.config->demo_usuario;
  valores["public_url"] = estado.config->public_url;
  // The list spans all businesses, so the page is drawn with none as its own.
  return pintar(estado, sol, *sesion, web::Pagina{"accesos", nullptr}, "accesos.html", valores);
}

}  // namespace rutas
