#include "web.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <SQLiteCpp/Statement.h>

#include "activos.hpp"
#include "config.hpp"
#include "db.hpp"
#include "estilos.hpp"
#include "modulos/mod.hpp"
#include "pey.hpp"
#include "registro.hpp"
#include "ulid.hpp"

namespace web {

namespace {

using json = nlohmann::ordered_json;

// A byte position that starts a character (or is the end of the text).
bool en_frontera(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Stands where the token goes in a shared drawing: letters and digits, which
// escaping leaves alone, and unguessable, so no page text can match it.
const std::string& testigo_csrf() {
  static const std::string testigo = "csrf" + ulid::nuevo();
  return testigo;
}

// Whether charges can reach Pey: the base context shows it, so pages differ by it.
bool pey_listo(const EstadoApp& estado) { return estado.pey && !estado.pey->api_key().empty(); }

Resultado<json, std::string> sin_argumentos(std::span<const json> args) {
  if (!args.empty()) return inesperado(std::string("el filtro no lleva argumentos"));
  return json();
}

ResultadoWeb<http::Respuesta> pintar(const EstadoApp& estado, std::string_view plantilla,
                                     std::span<const json* const> capas) {
  if (!estado.entorno) return inesperado(ErrorWeb::interno("plantilla: sin entorno de plantillas"));
  if (auto cargada = estado.entorno->cargar(plantilla); !cargada) {
    return inesperado(ErrorWeb::interno("plantilla: " + cargada.error().mensaje()));
  }
  auto texto = estado.entorno->render_capas(plantilla, capas);
  if (!texto) return inesperado(ErrorWeb::interno("plantilla: " + texto.error().mensaje()));
  return http::Respuesta::html(200, std::move(texto).valor());
}

// Constant parts of the base context, built once and passed as layers of
// their own instead of being copied into every page's context: the kinds of
// business, and each kind's own value under "giro".
const json& capa_giros() {
  static const json capa = json{{"giros", modulos::giros_valor()}};
  return capa;
}

// The layer holding `g` as "giro", or null for a kind not in the table.
const json* capa_giro(const modulos::Giro& g) {
  static const std::vector<json> capas = [] {
    std::vector<json> v;
    for (const auto& valor : modulos::giros_valor()) v.push_back(json{{"giro", valor}});
    return v;
  }();
  // giro_valor answers an element of giros_valor(): found by its address.
  const json& valor = modulos::giro_valor(g);
  const json& todos = modulos::giros_valor();
  for (std::size_t i = 0; i < capas.size(); ++i)
    if (&todos[i] == &valor) return &capas[i];
  return nullptr;
}

}  // namespace


// ---- environment and filters ----

std::shared_ptr<jinja::Entorno> entorno(const std::filesystem::path& assets_dir) {
  auto e = std::make_shared<jinja::Entorno>();
  activos::cargador_plantillas(*e, assets_dir);
  auto segundos = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  e->agregar_global("v", std::to_string(segundos));
  e->agregar_filtro("pesos", filtro_pesos);
  e->agregar_filtro("hora", filtro_hora);
  e->agregar_filtro("fecha", filtro_fecha);
  e->agregar_filtro("qr_svg", filtro_qr_svg);
  return e;
}

Resultado<json, std::string> filtro_pesos(const json& valor, std::span<const json> args) {
  if (auto r = sin_argumentos(args); !r) return r;
  auto centavos = jinja::como_entero(valor);
  if (!centavos) return inesperado("pesos: se esperaba un entero de centavos, no " + jinja::como_texto(valor));
  return json(config::pesos(*centavos));
}

Resultado<json, std::string> filtro_hora(const json& valor, std::span<const json> args) {
  if (auto r = sin_argumentos(args); !r) return r;
  std::string texto = jinja::como_texto(valor);
  if (texto.size() < 16 || !en_frontera(texto, 11) || !en_frontera(texto, 16)) return json("");
  return json(texto.substr(11, 5));
}

Resultado<json, std::string> filtro_fecha(const json& valor, std::span<const json> args) {
  if (auto r = sin_argumentos(args); !r) return r;
  std::string texto = jinja::como_texto(valor);
  std::string_view inicio;
  if (texto.size() >= 10 && en_frontera(texto, 10)) inicio = std::string_view(texto).substr(0, 10);
  std::vector<std::string_view> partes;
  std::string_view resto = inicio;
  while (true) {
    auto guion = resto.find('-');
    partes.push_back(resto.substr(0, guion));
    if (guion == std::string_view::npos) break;
    resto.remove_prefix(guion + 1);
  }
  if (partes.size() != 3) return json(std::string(inicio));
  std::string r;
  r.append(partes[2]).append("/").append(partes[1]).append("/").append(partes[0]);
  return json(r);
}

Resultado<json, std::string> filtro_qr_svg(const json& valor, std::span<const json> args) {
  if (auto r = sin_argumentos(args); !r) return r;
  return jinja::seguro(config::qr_svg(jinja::como_texto(valor)));
}

// ---- renderers ----

ResultadoWeb<http::Respuesta> render(const EstadoApp& estado, const http::Solicitud& sol,
                                     const auth::Sesion& sesion, const Pagina& pagina,
                                     std::string_view plantilla, const json& valores) {
  json base = json::object();

  json s = json::object();
  s["rol"] = std::string(auth::texto_rol(sesion.rol));
  s["admin"] = sesion.rol == auth::Rol::Admin;
  s["csrf"] = sesion.csrf;
  s["org"] = sesion.org ? json(*sesion.org) : json();
  base["sesion"] = std::move(s);

  const json* giro = nullptr;
  if (pagina.org) {
    const auto& g = modulos::giro(pagina.org->giro);
    base["org"] = pagina.org->escribir();
    giro = capa_giro(g);
    if (!giro) base["giro"] = modulos::giro_valor(g);
    base["nav"] = modulos::lista_valor(modulos::navegacion(g, pagina.org->plugins));
  } else {
    base["org"] = nullptr;
    base["giro"] = nullptr;
    base["nav"] = json::array();
  }
  base["modulo"] = pagina.modulo;
  base["pey_listo"] = pey_listo(estado);
  base["webhook_listo"] = estado.config && !estado.config->pey_webhook_secret.empty();
  base["tope_demo"] = estado.config ? estado.config->tope_demo_c : 0;
  base["rice"] = estilos::contexto_tema(sol);

  // Page values first: a key present in several is taken from the first.
  // The constant layers hold keys the base does not.
  const json* capas[] = {&valores, &base, giro, &capa_giros()};
  return pintar(estado, plantilla, capas);
}

bool compartible(const auth::Sesion& sesion) {
  return std::all_of(sesion.csrf.begin(), sesion.csrf.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string variante(const EstadoApp& estado, const http::Solicitud& sol, const auth::Sesion& sesion,
                     const Pagina& pagina) {
  // render() takes from the session its role and business besides the token;
  // from the state Pey's readiness (the rest is fixed at start); from the
  // request its theme; and the business row.
  std::string v(auth::texto_rol(sesion.rol));
  v += sesion.org ? "\n1" + *sesion.org : std::string("\n0");
  v += pey_listo(estado) ? "\n1" : "\n0";
  v += '\n';
  v += pagina.modulo;
  v += '\n';
  if (pagina.org) v += pagina.org->escribir().dump();
  v += '\n';
  v += estilos::texto_tema_actual(sol);
  return v;
}

ResultadoWeb<Trozos> render_compartido(const EstadoApp& estado, const http::Solicitud& sol,
                                       const auth::Sesion& sesion, const Pagina& pagina,
                                       std::string_view plantilla, const json& valores) {
  auth::Sesion testigo = sesion;
  testigo.csrf = testigo_csrf();
  auto r = render(estado, sol, testigo, pagina, plantilla, valores);
  if (!r) return inesperado(std::move(r).error());
  const std::string& cuerpo = r->cuerpo;
  Trozos trozos;
  std::size_t desde = 0;
  for (auto en = cuerpo.find(testigo.csrf); en != std::string::npos; en = cuerpo.find(testigo.csrf, desde)) {
    trozos.emplace_back(cuerpo, desde, en - desde);
    desde = en + testigo.csrf.size();
  }
  trozos.emplace_back(cuerpo, desde);
  return trozos;
}

http::Respuesta pagina_de(const Trozos& trozos, const auth::Sesion& sesion) {
  std::size_t largo = 0;
  for (const auto& t : trozos) largo += t.size() + sesion.csrf.size();
  std::string cuerpo;
  cuerpo.reserve(largo);
  for (std::size_t i = 0; i < trozos.size(); ++i) {
    if (i > 0) cuerpo += sesion.csrf;
    cuerpo += trozos[i];
  }
  return http::Respuesta::html(200, std::move(cuerpo));
}

ResultadoWeb<http::Respuesta> render_publico(const EstadoApp& estado, std::string_view plantilla,
                                             const json& valores) {
  // Here the base key wins: a page value named giros is not seen.
  const json* capas[] = {&capa_giros(), &valores};
  return pintar(estado, plantilla, capas);
}

// ---- error pages ----


// ---- business loading ----

ResultadoWeb<filas::Org> cargar_org(db::Pool& pool, std::string_view id) {
  try {
    auto conexion = pool.tomar();
    auto& consulta = conexion.preparada("SELECT * FROM orgs WHERE id = ?");
    consulta.bind(1, std::string(id));
    if (!consulta.executeStep()) return inesperado(ErrorWeb::no_encontrado());
    auto org = filas::Org::leer(consulta);
    if (!org) return inesperado(ErrorWeb::interno(std::move(org).error()));
    return std::move(org).valor();
  } catch (const std::exception& e) {
    return inesperado(ErrorWeb::interno(e.what()));
  }
}

ResultadoWeb<filas::Org> org_con_modulo(db::Pool& pool, std::string_view id, std::string_view modulo) {
  auto org = cargar_org(pool, id);
  if (!org) return org;
  if (!modulos::org_tiene_modulo(*org, modulo)) return inesperado(ErrorWeb::no_encontrado());
  return org;
}

}  // namespace web
