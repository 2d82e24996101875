#pragma once
// The client of Pey's HTTPS API: one ClientePey per process, the eight
// operations the system performs, their request bodies and the strict readers
// of their replies, plus small readers of Pey's JSON payloads.
//
// Every call is a plain blocking function (up to the client's time-out); run
// it off the io threads. All functions are safe to call from any thread at the
// same time: the client holds no per-call state and keeps its idle connections
// behind its own lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/base/resultado.hpp"

namespace pey {

// One Pey transaction confirmed as paid, on its way to payment recording.
struct AvisoPago {
  std::optional<std::int64_t> fecha_pago;  // Unix seconds
  std::string pey_id;  // the charge's Pey id (QR id, transaction id or link id); may be empty
  std::string transaction_id;
  nlohmann::json raw;
  std::string canal;  // "qr", "pn" or "link"
  std::int64_t monto_c = 0;
};

// The failure of a Pey call. Callers branch on `variante`; `texto()` is the
// display text for logs and for pages that show the failure unchanged.
struct ErrorPey {
  enum class Variante {
    SinLlave,  // no API key: nothing was sent
    Api,       // Pey answered with a status outside 200..299
    Red,       // no usable answer: transport failure, time-out, unreadable reply
  };
  Variante variante = Variante::Red;
  std::uint16_t status = 0;  // Api only
  std::string tipo;          // Api only
  std::string mensaje;       // Api only
  std::string detalle;       // Red only: what went wrong (never the URL or the key)

  static ErrorPey sin_llave();
  static ErrorPey api(std::uint16_t status, std::string tipo, std::string mensaje);
  static ErrorPey red(std::string detalle);

  std::string texto() const;
  bool operator==(const ErrorPey&) const = default;
};

// The Spanish sentence a user sees when a charge fails because of Pey.
std::string mensaje_error(const ErrorPey& error);

// Shared pool of HTTP connections; defined in pey.cpp.
class TransporteHttp;

// The Pey client. Never changes after it is built; share it freely (EstadoApp
// holds it as shared_ptr). Copies share the one transport and its connections.
class ClientePey {
 public:
  ClientePey(std::string base_url, std::string api_key, std::shared_ptr<TransporteHttp> http);

  const std::string& base_url() const { return base_url_; }
  // May be empty: then every call fails with SinLlave. Never log it.
  const std::string& api_key() const { return api_key_; }
  TransporteHttp& http() const { return *http_; }

 private:
  std::string base_url_;  // without trailing '/'
  std::string api_key_;
  std::shared_ptr<TransporteHttp> http_;
};

inline constexpr std::chrono::milliseconds tiempo_limite_pey{25'000};

// Builds the process's client: user agent "brenvoli/1.0", a total time-out
// per request (25 s; tests pass a shorter one), certificate checks on. An
// empty key is accepted. When the HTTP client cannot be set up the process
// ends here with a fatal message.
std::shared_ptr<ClientePey> nuevo_cliente(std::string base_url, std::string api_key,
                                          std::chrono::milliseconds tiempo_limite = tiempo_limite_pey);

// A parsed reply body. Keeps, besides the value, where an object repeated a
// member (as JSON pointers such as "/items/0/id"), because the DOM keeps only
// the last of them and the readers must refuse repeated members.
struct Documento {
  nlohmann::json valor;  // null when the text was empty or not JSON
  std::set<std::string> duplicados;
};

// Parses one JSON text (only white space may follow it); never fails. Text
// nested more than 128 levels deep counts as not JSON.
Documento analizar(std::string_view texto);

// One request, prepared by an operation.
struct Peticion {
  enum class Metodo { Get, Post };
  Metodo metodo = Metodo::Get;
  std::string url;                    // base URL followed by the path
  std::optional<std::string> cuerpo;  // POST: JSON text, sent as application/json
};

// Adds the bearer key and Accept, sends, and sorts the outcome: the parsed
// body of a 2xx reply (null when empty, cut off or not JSON), Api for any other
// status, Red when no answer came, SinLlave without a key. Nothing is retried.
Resultado<Documento, ErrorPey> enviar(const ClientePey& cliente, const Peticion& peticion);

// ---- Request values and bodies ----

// One charge request, fields named after the members they fill (`concept`
// is a keyword, so `concepto`). Money travels as cents; the body writes it as
// pesos.
struct CobroPey {
  std::int64_t monto_c = 0;  // written as `amount` = monto_c / 100
  std::string concepto;      // cleaned on the way out
  std::string num_ref;
  std::optional<std::string> bank_account_id;  // left out when absent or empty
  nlohmann::json metadata;                     // sent only when it is an object
  std::int64_t expiration = 0;                 // seconds; 0 = none
};

// The common charge body of the QR and push-notification charges.
nlohmann::json cuerpo_cobro(const CobroPey& cobro);

// Drops control characters, keeps the first 40 characters (code points), then
// trims Unicode white space at both ends.
std::string limpiar_concepto(std::string_view concepto);

// ---- Replies ----

struct QrCreado {
  std::string id;
  std::string qrString;
};

struct PnCreada {
  std::string transactionId;
  std::string codiId;
};

struct LinkCreado {
  std::string id;
  std::string url;
};

struct Transaccion {
  std::string id;
  std::string status;  // "PAID" when paid
  double amount = 0;   // pesos as Pey sent them; convert with centavos_de_pesos
  std::optional<nlohmann::json> datePaid;  // any value; absent when missing or null
  std::optional<std::string> payableId;
  std::optional<nlohmann::json> metadata;
};

// The transaction as the raw record of a payment: exactly its six members.
nlohmann::json a_json(const Transaccion& t);

struct Pagina {
  std::vector<Transaccion> items;
  std::optional<std::string> nextToken;
};

struct LinkEstado {
  std::string id;
  std::string status;
  std::vector<nlohmann::json> transactions;
};

struct CuentaBanco {
  std::string id;
  std::string codiStatus;
  std::optional<std::string> errorMessage;
};

// Reads a reply as T: an object by member names (extra members ignored) or an
// array by position. Missing required, repeated or mistyped members give the
// reader's description of the problem. Defined for the seven reply types.
template <typename T>
Resultado<T, std::string> leer(const Documento& documento);

// ---- Operations ----

Resultado<QrCreado, ErrorPey> crear_qr(const ClientePey& cliente, const CobroPey& cobro);
Resultado<PnCreada, ErrorPey> crear_pn(const ClientePey& cliente, const CobroPey& cobro, std::string_view telefono);
Resultado<LinkCreado, ErrorPey> crear_link(const ClientePey& cliente, const CobroPey& cobro, std::string_view exito,
                                           std::string_view regreso, std::string_view referencia);
Resultado<Pagina, ErrorPey> transacciones_qr(const ClientePey& cliente, std::string_view id);
Resultado<Transaccion, ErrorPey> transaccion(const ClientePey& cliente, std::string_view id);
Resultado<LinkEstado, ErrorPey> estado_link(const ClientePey& cliente, std::string_view id);
// `alias` is cut to 40 characters; `rfc` is sent only when 12 or 13 bytes long.
Resultado<CuentaBanco, ErrorPey> registrar_cuenta(const ClientePey& cliente, std::string_view alias,
                                                  std::string_view nombre, std::string_view clabe, bool persona_moral,
                                                  std::string_view rfc);
Resultado<CuentaBanco, ErrorPey> consultar_cuenta(const ClientePey& cliente, std::string_view id);

// ---- Readers of Pey payloads ----

// A string member as it is, a number member as its JSON text; anything else,
// a missing member or a non-object `valor` give "".
std::string json_texto(const nlohmann::json& valor, std::string_view nombre);

// Pesos times 100, rounded half away from zero; NaN gives 0, values beyond
// the int64 range give its nearest end.
std::int64_t centavos_de_pesos(double pesos);

// Cents of the member `amount`: a number, or a string holding a decimal
// number; 0 for anything else.
std::int64_t json_centavos(const nlohmann::json& valor);

// One notice per transaction element of a payment link, in order.
std::vector<AvisoPago> avisos_link(const std::vector<nlohmann::json>& elementos, std::string_view pey_id);

}  // namespace pey
