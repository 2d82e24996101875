/*
 * Receives payment notices from Pey over HTTP and turns them into recorded payments. recibir_pey
 * takes a delivery through fixed stages: size limit, signature, JSON, list of notices, then one
 * call to cobros::marcar_pagados that also stores the delivery. The signature is an HMAC over the
 * id, the timestamp and the raw body, so it is checked before the body is parsed. The answer tells
 * the stages apart: 401 for a rejected signature, 400 for unreadable JSON, 500 when recording
 * fails and 200 otherwise.
 */
#include "webhook.hpp"

#include <chrono>
#include <limits>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "auth.hpp"
#include "cobros.hpp"
#include "config.hpp"
#include "cuerpos.hpp"
#include "db.hpp"
#include "pey.hpp"
#include "plataforma/base/utf8.hpp"
#include "registro.hpp"
#include "state.hpp"

namespace webhook {

namespace {

using json = nlohmann::json;

// Applies in both directions from the server's clock; a difference of exactly 300 seconds still
// passes.
constexpr std::int64_t tolerancia_seg = 300;
constexpr std::string_view prefijo_secreto = "whsec_";

bool espacio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, which must outlive it; text made only of whitespace
// comes back empty.
std::string_view recortar(std::string_view s) {
  while (!s.empty() && espacio(s.front())) s.remove_prefix(1);
  while (!s.empty() && espacio(s.back())) s.remove_suffix(1);
  return s;
}

// Printable ASCII and tab pass; line breaks, other control bytes and everything from 0x7F up fail.
bool visible(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
  }
  return true;
}

std::string base64(std::string_view datos) {
  std::string salida(4 * ((datos.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator when the
  // output fills the buffer. The count it returns leaves that NUL out.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(salida.data()),
                          reinterpret_cast<const unsigned char*>(datos.data()), static_cast<int>(datos.size()));
  salida.resize(static_cast<std::size_t>(n));
  return salida;
}

// Standard Base64 with required padding; only the canonical spelling of a
// byte string decodes (unused bits zero), checked by encoding back.
std::optional<std::string> de_base64(std::string_view texto) {
  if (texto.size() % 4 != 0) return std::nullopt;
  auto valor = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // At most 2, and a text ending in '=' has at least four characters here, so the subtraction in
  // the loop cannot wrap.
  std::size_t relleno = texto.ends_with("==") ? 2 : texto.ends_with("=") ? 1 : 0;
  std::string salida;
  std::uint32_t acumulado = 0;
  int bits = 0;
  for (std::size_t i = 0; i < texto.size() - relleno; ++i) {
    int v = valor(texto[i]);
    if (v < 0) return std::nullopt;
    // For "TWE=", T and W give 19 * 64 + 22 = 1238 with 12 bits held; shifting out 4 yields 77,
    // 'M'. E brings the count to 10 and yields 'a', leaving two bits over. High bits lost from the
    // accumulator were already written out.
    acumulado = (acumulado << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      salida.push_back(static_cast<char>((acumulado >> bits) & 0xFF));
    }
  }
  // "TWF=" also decodes to "Ma", but that encodes back as "TWE=", so it is refused. Misplaced or
  // missing padding fails the same way.
  if (base64(salida) != texto) return std::nullopt;
  return salida;
}

// The prefix is optional, and a secret that is not canonical Base64 is used as its own bytes:
// "whsec_TWE=" gives the key "Ma", while "whsec_abc" gives "abc".
std::string llave_de_firma(std::string_view secreto) {
  if (secreto.size() >= prefijo_secreto.size() && secreto.starts_with(prefijo_secreto))
    secreto.remove_prefix(prefijo_secreto.size());
  auto decodificada = de_base64(secreto);
  return decodificada ? std::move(*decodificada) : std::string(secreto);
}

std::string firma_esperada(std::string_view llave, std::string_view contenido) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  HMAC(EVP_sha256(), llave.data(), static_cast<int>(llave.size()),
       reinterpret_cast<const unsigned char*>(contenido.data()), contenido.size(), mac, &largo);
  // SHA-256 gives 32 bytes, hence 44 Base64 characters and 47 with the version prefix.
  return "v1," + base64(std::string_view(reinterpret_cast<const char*>(mac), largo));
}

std::optional<std::int64_t> fecha_de(const json& objeto) {
  if (!objeto.is_object()) return std::nullopt;
  auto f = objeto.find("datePaid");
  if (f == objeto.end()) return std::nullopt;
  // Unsigned must be tested first, because is_number_integer() is also true for unsigned values
  // and a direct read as int64 would turn the largest ones negative. Fractions and numeric strings
  // count as no date.
  if (f->is_number_unsigned()) {
    auto u = f->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (f->is_number_integer()) return f->get<std::int64_t>();
  return std::nullopt;
}

// One notice per transaction the event reports; none for other event types.
std::vector<cobros::AvisoPago> avisos(const json& evento, const std::string& tipo) {
  std::vector<cobros::AvisoPago> lista;
  auto uno = [&](std::string pey_id, std::string canal) {
    cobros::AvisoPago a;
    a.fecha_pago = fecha_de(evento);
    a.pey_id = std::move(pey_id);
    a.transaction_id = pey::json_texto(evento, "transactionId");
    a.raw = evento;
    a.canal = std::move(canal);
    a.monto_c = pey::json_centavos(evento);
    lista.push_back(std::move(a));
  };
  if (tipo == "codi.qr.payment_received") {
    uno(pey::json_texto(evento, "codiQrId"), "qr");
  } else if (tipo == "codi.pn.payment_received") {
    // This event is identified by its transaction, so the same value fills both pey_id and
    // transaction_id.
    uno(pey::json_texto(evento, "transactionId"), "pn");
  } else if (tipo == "payment_link.status_updated") {
    // A missing or non-array "transactions" leaves the list empty instead of failing the delivery.
    auto t = evento.is_object() ? evento.find("transactions") : evento.end();
    if (evento.is_object() && t != evento.end() && t->is_array())
      lista = pey::avisos_link(t->get<std::vector<json>>(), pey::json_texto(evento, "paymentLinkId"));
  }
  return lista;
}

// Joins the message and its causes in order, as in "message: cause 1: cause 2".
std::string texto_falla(const Falla& f) {
  std::string t = f.mensaje;
  for (const auto& c : f.causas) t += ": " + c;
  return t;
}

std::int64_t ahora_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string_view nombre(ErrorFirma error) {
  switch (error) {
    case ErrorFirma::SinSecreto: return "SinSecreto";
    case ErrorFirma::Cabeceras: return "Cabeceras";
    case ErrorFirma::Timestamp: return "Timestamp";
    case ErrorFirma::Firma: return "Firma";
  }
  return "Firma";
}

Resultado<std::string, ErrorFirma> verificar_firma(std::string_view secreto, std::optional<std::string_view> id,
                                                   std::optional<std::string_view> timestamp,
                                                   std::optional<std::string_view> firma, std::string_view cuerpo,
                                                   std::int64_t ahora) {
  // Trimming comes first, so a secret of blanks alone counts as not configured.
  secreto = recortar(secreto);
  if (secreto.empty()) return inesperado(ErrorFirma::SinSecreto);
  for (const auto& h : {id, timestamp, firma}) {
    if (!h || !visible(*h)) return inesperado(ErrorFirma::Cabeceras);
  }
  auto marca = config::entero_decimal(recortar(*timestamp));
  if (!marca) return inesperado(ErrorFirma::Timestamp);
  // Compared without overflow: both sides are int64.
  if ((*marca > ahora && static_cast<std::uint64_t>(*marca) - static_cast<std::uint64_t>(ahora) >
                             static_cast<std::uint64_t>(tolerancia_seg)) ||
      (*marca < ahora && static_cast<std::uint64_t>(ahora) - static_cast<std::uint64_t>(*marca) >
                             static_cast<std::uint64_t>(tolerancia_seg)))
    return inesperado(ErrorFirma::Timestamp);

  // The signed text has the form id.timestamp.body. The body goes in byte for byte, since parsing
  // and writing the JSON again could change spacing or key order and break the match.
  std::string contenido = std::string(*id) + "." + std::to_string(*marca) + ".";
  contenido.append(cuerpo);
  const std::string esperada = firma_esperada(llave_de_firma(secreto), contenido);

  std::string_view resto = *firma;
  // The header may list several signatures separated by spaces, and one match is enough: "v1,AAA
  // v1,BBB" is tried as two pieces. Doubled spaces give an empty piece, which cannot equal a value
  // that starts with "v1,".
  while (true) {
    auto espacio_en = resto.find(' ');
    std::string_view pieza = recortar(resto.substr(0, espacio_en));
    if (auth::iguales_tiempo_constante(pieza, esperada))
      return std::string(*id);
    if (espacio_en == std::string_view::npos) break;
    resto.remove_prefix(espacio_en + 1);
  }
  return inesperado(ErrorFirma::Firma);
}

http::Respuesta recibir_pey(EstadoApp& estado, const http::Solicitud& sol) {
  if (sol.cuerpo_excedido()) return http::respuesta_cuerpo_excedido();
  const std::int64_t ahora = ahora_unix();
  // Keeps an absent header distinct from an empty one, so verificar_firma can answer Cabeceras for
  // the absent one.
  auto cabecera = [&](std::string_view nombre) -> std::optional<std::string_view> {
    if (!sol.tiene_encabezado(nombre)) return std::nullopt;
    return sol.encabezado(nombre);
  };
  auto aceptado = verificar_firma(estado.config ? std::string_view(estado.config->pey_webhook_secret) : "",
                                  cabecera("webhook-id"), cabecera("webhook-timestamp"),
                                  cabecera("webhook-signature"), sol.cuerpo(), ahora);
  if (!aceptado) {
    registro::log("brenvoli::webhook")->warn("webhook pey rechazado e={}", nombre(aceptado.error()));
    return http::Respuesta::vacia(401);
  }
  const std::string& webhook_id = *aceptado;

  auto leido = cuerpos::json_acotado(sol.cuerpo());
  if (!leido) return http::Respuesta::vacia(400);
  json evento = std::move(*leido);
  const std::string tipo = pey::json_texto(evento, "type");

  // The delivery is remembered in the same transaction as its payments: a
  // crash between the two must not leave it seen and its payment unrecorded,
  // or Pey's redelivery would be answered as already processed.
  const std::vector<cobros::AvisoPago> lista = avisos(evento, tipo);
  // INSERT OR IGNORE changes one row for a new delivery and none when the row conflicts with a
  // stored one, so the result tells marcar_pagados whether this delivery is new.
  auto recordar = [&](SQLite::Database& base) {
    SQLite::Statement insercion(base,
                                "INSERT OR IGNORE INTO webhook_eventos (webhook_id, tipo, payload) VALUES (?, ?, ?)");
    insercion.bind(1, webhook_id);
    insercion.bind(2, tipo);
    // The stored payload is text, so the body passes through UTF-8 replacement here; the signature
    // was checked on the original bytes.
    insercion.bind(3, utf8::con_reemplazo(sol.cuerpo()));
    return insercion.exec() == 1;
  };
  // Called even when the list is empty, so events without payments also go through the step that
  // remembers deliveries.
  auto r = cobros::marcar_pagados(estado, lista, "webhook", recordar);
  if (!r) {
    // Nothing was kept, so Pey's retry of the delivery is processed.
    registro::log("brenvoli::webhook")->error("webhook {}: {}", webhook_id, texto_falla(r.error()));
    return http::Respuesta::vacia(500);
  }
  return http::Respuesta::vacia(200);
}

}  // namespace webhook
