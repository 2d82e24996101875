#pragma once
// Pey's signed webhooks (Standard Webhooks form): the signature check and the
// handler of POST /webhooks/pey, which records each paid transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"

struct EstadoApp;

namespace webhook {

// Why a delivery was refused.
enum class ErrorFirma {
  SinSecreto,  // no webhook secret configured
  Cabeceras,   // a signature header is missing or not plain visible text
  Timestamp,   // not an integer, or more than 300 s away from now
  Firma,       // no signature entry matches
};

// "SinSecreto", "Cabeceras", "Timestamp", "Firma".
std::string_view nombre(ErrorFirma error);

// Checks a delivery against the configured secret. The three headers are
// webhook-id, webhook-timestamp and webhook-signature (nothing when absent);
// `ahora` is the current time in Unix seconds. The accepted webhook-id, or
// the reason of the refusal.
Resultado<std::string, ErrorFirma> verificar_firma(std::string_view secreto, std::optional<std::string_view> id,
                                                   std::optional<std::string_view> timestamp,
                                                   std::optional<std::string_view> firma, std::string_view cuerpo,
                                                   std::int64_t ahora);

// POST /webhooks/pey. No session: the signature is the guard. Answers a bare
// status: 401 refused signature, 400 body not JSON, 500 a payment could not
// be recorded (the delivery is then not kept, so Pey's retry is processed),
// 200 otherwise (a delivery id seen before is not processed again).
http::Respuesta recibir_pey(EstadoApp& estado, const http::Solicitud& sol);

}  // namespace webhook
