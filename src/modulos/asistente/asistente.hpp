#pragma once
// The setup wizard: a visitor's answers about a new business, the modules
// recommended for them with one reason each, and the creation of the business
// with its owner account. Everything but crear_negocio is a pure function of
// its arguments and the two constant catalogues; thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modulos/asistente/cuerpos.hpp"
#include "modulos/mod.hpp"
#include "modulos/modulo.hpp"
#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"

struct EstadoApp;

namespace asistente {

using cuerpos::Respuestas;
using cuerpos::SiONo;

// ---- Answers ----

// A yes/no answer typed as text: trimmed (Unicode white space), lower-cased,
// then "1 si sí yes on true" / "0 no off false"; empty is not answered.
// Anything else fails with "se esperaba sí o no".
Resultado<SiONo, std::string> leer_si_no(std::string_view texto);

// Module keys of a comma text: each piece trimmed, empty pieces dropped.
std::vector<std::string> lista_plugins(std::string_view texto);

// The compact JSON text of the answers, keys in field order; yes/no as
// true/false/null. Never fails.
std::string perfil(const Respuestas& r);

// Answers read back from a stored profile text.
Resultado<Respuestas, std::string> desde_json(std::string_view texto);

// ---- Recommendation ----

struct Recomendacion {
  std::vector<std::string> plugins;                            // catalogue order
  std::vector<std::pair<std::string, std::string>> razones;    // one per key of plugins
  std::vector<std::string> canales;                            // among qr, pn, link
  const modulos::Giro* giro = nullptr;                         // the resolved kind (never null after recomendar)
  bool rieles = false;

  // The reason for a key, or null when the key is not recommended.
  const std::string* razon(std::string_view clave) const;
};

// The answer-driven flags, resolved against the kind's own list.
struct Banderas {
  bool agenda = false, cargos = false, mapa = false, mesas = false, inventario = false, egresos = false,
       clientes = false;
  bool directorio_cargos = false;  // clientes only because receivables need someone to charge
};

// "otro" and anything unknown resolve to servicios.
const modulos::Giro& giro_resuelto(std::string_view giro);
Banderas banderas(const modulos::Giro& g, const Respuestas& r);

Recomendacion recomendar(const Respuestas& r);
bool recomendado(const Banderas& b, std::string_view clave);
std::string razones(const modulos::Giro& g, std::string_view clave, const Respuestas& r, bool directorio_cargos);
// The text for a module of a business's list: the recommendation's reason, or
// "Lo encendiste tú en la revisión: " + its description.
std::string razon_manual(const modulos::Giro& g, const Recomendacion& rec, std::string_view clave);
std::string minuscula_inicial(std::string_view texto);

bool es_base(std::string_view clave);
bool elegido(const std::vector<std::string>& lista, std::string_view clave);
// Catalogue keys, in catalogue order, that are base modules or in the list.
std::vector<std::string> plugins_elegidos(const std::vector<std::string>& lista);
// The kind's own entry for the key, else the catalogue's, else none.
std::optional<modulos::Modulo> modulo_de_giro(const modulos::Giro& g, std::string_view clave);
// Titles of the keys, in their order, without tablero, caja and facturas.
std::vector<std::string> titulos_elegidos(const std::vector<std::string>& claves, const modulos::Giro& g);

// ---- Creation ----

struct NegocioCreado {
  std::string org;
  std::string usuario;
  std::string cookie_sesion;
  std::string cookie_recien;
};

struct ErrorCreacion {
  std::string mensaje;
  std::string campo;  // nombre, giro, usuario, clave, or empty
  unsigned estado = 400;
};

// Base of a business id: accents of Spanish folded, everything else a dash.
std::string slug_de_nombre(std::string_view nombre);
std::string primeros_alfanumericos(std::string_view texto, std::size_t n);

// The Origin rule of the public creation route: absent, the public URL, or
// http on localhost / 127.0.0.1 with an optional port.
bool origen_aceptado(std::optional<std::string_view> origen, std::string_view public_url);

// The just-created cookie's value: the business id, the creation time and a
// signature under the session secret, so that nobody can forge one for a
// business they did not create and read its generated password.
std::string valor_recien(std::string_view secreto, std::string_view org, std::int64_t ahora);
// Whether such a value names `org`, is signed and is at most 900 seconds old.
bool recien_valido(std::string_view secreto, std::string_view valor, std::string_view org, std::int64_t ahora);
// The business id a value names (signed or not).
std::string_view org_de_recien(std::string_view valor);

inline constexpr std::string_view kCookieRecien = "brenvoli_recien";
inline constexpr std::int64_t kVidaRecien = 900;

Resultado<NegocioCreado, ErrorCreacion> crear_negocio(EstadoApp& estado, const http::Solicitud& sol,
                                                      const cuerpos::Solicitud& solicitud);

// ---- Module ----

const modulos::Descriptor& descriptor();

}  // namespace asistente
