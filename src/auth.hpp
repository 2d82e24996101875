#pragma once
// Sessions, passwords and the access guards.
//
// Sessions are stateless: a signed token in the cookie `brenvoli_sesion`
// carries the role, the expiry, a random nonce and, for an owner, the
// business. Only the session secret recognises a token, so changing the
// secret ends every session. All functions here are safe to call from any
// thread; the random draws use OpenSSL's generator.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"
#include "state.hpp"

namespace auth {

enum class Rol { Admin, Jurado, Dueno };

// "admin", "jurado", "dueno": the role's text in tokens and templates.
std::string_view texto_rol(Rol rol);

// The verified session of one request. A plain value: copy it freely, never
// keep it beyond the request.
struct Sesion {
  Rol rol = Rol::Admin;
  std::string nonce;
  std::string csrf;                // 22 URL-safe characters, fixed for the token's life
  std::optional<std::string> org;  // always present for Rol::Dueno

  bool es_admin() const { return rol == Rol::Admin; }
};

inline constexpr std::string_view kNombreCookie = "brenvoli_sesion";
inline constexpr std::int64_t kDuracionSesion = 604800;  // seven days, in seconds

// --- Tokens -----------------------------------------------------------------

// Padless URL-safe Base64. Decoding accepts only the one canonical encoding of
// each byte string: no "=", no stray characters, unused low bits zero.
std::string base64url(std::string_view bytes);
std::optional<std::string> desde_base64url(std::string_view texto);

// HMAC-SHA256 of `texto` under `secreto`, as 43 padless URL-safe characters.
std::string firmar(std::string_view secreto, std::string_view texto);

// Whether two secrets (signatures, tokens, passwords) are equal, looking at
// every byte without an early exit; only the lengths may differ visibly.
bool iguales_tiempo_constante(std::string_view a, std::string_view b);

// A new token for `rol` expiring kDuracionSesion after `ahora` (Unix seconds).
std::string crear_token(std::string_view secreto, Rol rol,
                        const std::optional<std::string>& org, std::int64_t ahora);

// The session the token proves at `ahora`, or nullopt; never says why.
std::optional<Sesion> verificar_sesion(std::string_view secreto, std::string_view token,
                                       std::int64_t ahora);

// The raw value of the session cookie from the request's Cookie header values,
// in the order received; values holding bytes other than visible ASCII and tab
// are skipped. The first match wins.
std::optional<std::string> leer_cookie_sesion(std::span<const std::string_view> cookies);

// The same from the request's Cookie headers.
std::optional<std::string> leer_cookie_sesion(const http::Solicitud& sol);

// Set-Cookie values: the session as set at login, and as cleared at logout.
std::string cookie_sesion(std::string_view token, bool segura);
std::string cookie_borrada();

// --- Passwords --------------------------------------------------------------

// "sha256$" + 12-character salt + "$" + 64 lower-case hex digits.
std::string hash_clave(std::string_view clave);

// Whether `clave` matches a stored hash of that form (compared in constant
// time). Hashes of any other form never match.
bool clave_coincide(std::string_view hash_guardado, std::string_view clave);

// 3 to 24 bytes of a-z, 0-9, "-", "." and "_".
bool usuario_valido(std::string_view usuario);

// --- Guards -----------------------------------------------------------------

// The session of a protected request, read from its head only (never the
// body). The refusal is a complete answer for the handler to return:
//  - no valid session: 303 to "/entrar?siguiente=" + the encoded path and query;
//  - a business session outside its business, or on "/voz...", "/accesos..."
//    or "/nueva": the 403 error page;
//  - a method other than GET, HEAD, OPTIONS without the session's CSRF token
//    (header "x-csrf", or a raw "csrf=" query piece) or with a foreign Origin:
//    403 "Solicitud rechazada (CSRF)".
Resultado<Sesion, http::Respuesta> extraer_sesion(const http::Solicitud& sol, const EstadoApp& estado);

// extraer_sesion, and the 403 error page for any role but "admin".
Resultado<Sesion, http::Respuesta> exigir_admin(const http::Solicitud& sol, const EstadoApp& estado);

// Whether a state-changing request may come from `origen`: the public URL
// itself, http on localhost, 127.0.0.1 or [::1] at any port, and in local mode
// an http(s) origin whose authority is the request's Host.
bool origen_permitido(std::string_view origen, std::string_view public_url,
                      std::optional<std::string_view> host, bool modo_local);

// The rate-limit key of the request's client. In local mode the peer address
// of the connection. Otherwise the "cf-connecting-ip" header, but only when
// it is an IPv4 or IPv6 address and the peer is a loopback or private
// address (the proxy in front of us), so a client on the open network cannot
// choose its own key; else the peer address. "local" when there is neither.
std::string clave_cliente(const http::Solicitud& sol, bool modo_local);

// Percent-encoding of redirect targets and path pieces; the HTTP layer's own.
using http::codificar_componente;

// Whether a post-login destination stays on this site: it begins with a
// single "/", is not "/\..." and holds no control character, which browsers
// drop or read as another host.
bool destino_local(std::string_view destino);

// --- Login and logout -------------------------------------------------------

// GET /entrar: the login page (query `Siguiente`).
http::Respuesta pagina_entrar(const EstadoApp& estado, const http::Solicitud& sol);

// POST /entrar (form `Entrar`): 303 with the session cookie to the business of
// an owner or to `siguiente`, or 303 back to "/entrar?error=1...". At most 12
// attempts per client key in 600 seconds, successful or not.
http::Respuesta entrar(const EstadoApp& estado, const http::Solicitud& sol);

// GET /salir: 303 to "/entrar" clearing the cookie; needs no session.
http::Respuesta salir();

}  // namespace auth
