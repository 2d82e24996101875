#pragma once
// A local stand-in for Pey's API, for tests: the eight endpoints the client
// calls, a bearer-key check, a record of every request received, and control
// endpoints under /_control to pay a charge (optionally posting a signed
// webhook), to make the next calls fail, and to read the record.
//
// Control endpoints (JSON bodies; no key needed):
//   GET  /_control/solicitudes  every API request received, oldest first:
//                               [{"metodo","ruta","autorizacion","tipo_contenido","cuerpo"}]
//   POST /_control/limpiar      forgets the record and any failure mode
//   POST /_control/fallar       {"modo": "estado"|"ilegible"|"colgar"|"retener"|"ninguno",
//                                "veces": n (default 1; 0 = until cleared),
//                                "ruta": prefix the failure applies to (default: all),
//                                "status", "tipo", "mensaje" (estado; default 500 INTERNAL),
//                                "segundos" (colgar; retener's limit; default 30)}
//                               retener holds the request, logged, until /_control/soltar,
//                               then answers it normally
//   POST /_control/soltar       lets every held request go on
//   POST /_control/pagar        {"id": QR, transaction or link id, "monto": pesos (default:
//                                the charge's amount), "webhook": URL to post the event to,
//                                "secreto", "webhook_id", "timestamp"}
//                               -> {"ok":true,"transactionId","evento","webhook_id","webhook_status"}
//   POST /_control/webhook      {"url", "payload": JSON value, or "cuerpo": raw text,
//                                "secreto", "webhook_id", "timestamp"} -> {"status": n}
//   POST /_control/cuenta       {"id", "codiStatus", "errorMessage"}
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/http/http.hpp"

namespace pey_falso {

struct Opciones {
  std::string llave;    // expected bearer key; empty accepts any non-empty key
  std::string secreto;  // default webhook signing secret
  std::string base;     // "http://127.0.0.1:PORT", for payment-link URLs
};

// The Standard Webhooks signing key of a secret: without the "whsec_"
// prefix, Base64-decoded when it is canonical Base64, else its own bytes.
std::string llave_de_firma(std::string_view secreto);
// "v1," + Base64(HMAC-SHA256(key, id "." timestamp "." body)).
std::string firmar(std::string_view secreto, std::string_view webhook_id, std::int64_t marca,
                   std::string_view cuerpo);

class PeyFalso {
 public:
  explicit PeyFalso(Opciones opciones);
  http::Enrutador enrutador();

 private:
  struct Falla {
    std::string modo;  // empty: none
    int veces = 0;     // 0 = until cleared
    std::string ruta;
    unsigned status = 500;
    std::string tipo, mensaje;
    int segundos = 30;
  };
  enum class Clase { Qr, Pn, Link };
  struct Cobro {
    Clase clase;
    nlohmann::json cuerpo;  // the request that created it
    std::vector<std::string> transacciones;
    std::string estado;  // links: ACTIVE or PAID
  };

  http::Respuesta api(const http::Solicitud& sol,
                      const std::function<http::Respuesta(const nlohmann::json&)>& manejar);
  http::Respuesta crear(const nlohmann::json& cuerpo, Clase clase);
  http::Respuesta pagar(const http::Solicitud& sol);
  http::Respuesta webhook(const http::Solicitud& sol);
  http::Respuesta fallar(const http::Solicitud& sol);
  std::string siguiente(std::string_view prefijo);  // needs mutex_

  const Opciones opciones_;
  std::mutex mutex_;
  std::uint64_t contador_ = 0;                       // guarded by mutex_
  nlohmann::json solicitudes_ = nlohmann::json::array();  // guarded by mutex_
  Falla falla_;                                      // guarded by mutex_
  std::map<std::string, Cobro> cobros_;              // guarded by mutex_; by QR, PN or link id
  std::map<std::string, nlohmann::json> transacciones_;  // guarded by mutex_
  std::map<std::string, nlohmann::json> cuentas_;        // guarded by mutex_
  std::uint64_t soltadas_ = 0;                           // guarded by mutex_; rounds of /_control/soltar
  std::condition_variable soltar_;                       // with mutex_
};

}  // namespace pey_falso
