/*
 * Simulates the payment provider's HTTP API for tests, keeping charges, transactions and bank
 * accounts in memory. The API routes go through api(), which records the request, checks the key
 * and applies an armed failure before the endpoint runs. The routes under /_control bypass it and
 * steer the simulation: they arm failures, release held requests, read the record and pay charges.
 * A test creates a charge, pays it by id, and pagar can then post a signed webhook to a given
 * address. One mutex guards the shared state and is let go before any sleep or delivery.
 */
#include "falso.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace pey_falso {

using json = nlohmann::json;

namespace {

std::string base64(std::string_view datos) {
  // Three bytes become four characters, rounded up: a 32-byte MAC takes 44. EVP_EncodeBlock also
  // writes a closing NUL, which falls on the string's own terminator.
  std::string salida(4 * ((datos.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(salida.data()),
                          reinterpret_cast<const unsigned char*>(datos.data()), static_cast<int>(datos.size()));
  salida.resize(static_cast<std::size_t>(n));
  return salida;
}

// Only canonical Base64 decodes: encoding the result must give the text back.
std::optional<std::string> de_base64(std::string_view texto) {
  // Empty text is refused too, so an empty secret stays as it is instead of counting as decoded.
  if (texto.empty() || texto.size() % 4 != 0) return std::nullopt;
  std::string salida(texto.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(salida.data()),
                          reinterpret_cast<const unsigned char*>(texto.data()), static_cast<int>(texto.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so they have to be cut off: "TQ==" reports 3
  // bytes, of which 1 is real.
  std::size_t relleno = texto.ends_with("==") ? 2 : texto.ends_with("=") ? 1 : 0;
  salida.resize(static_cast<std::size_t>(n) - relleno);
  // "TR==" also decodes to "M", but that encodes back to "TQ==", so it is rejected.
  if (base64(salida) != texto) return std::nullopt;
  return salida;
}

std::int64_t ahora_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

http::Respuesta error_pey(unsigned status, std::string tipo, std::string mensaje) {
  return http::Respuesta::json(status, json{{"error", {{"type", tipo}, {"message", mensaje}}}});
}

// Parses without exceptions and accepts only an object, so callers may use find and value on the
// result; value would throw on an array or a plain number.
std::optional<json> cuerpo_json(const http::Solicitud& sol) {
  json v = json::parse(sol.cuerpo(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// Gives the default both when the field is missing and when it is not a string; json's own value()
// throws on the wrong type.
std::string texto_de(const json& v, const char* nombre, std::string predeterminado = {}) {
  auto it = v.find(nombre);
  return it != v.end() && it->is_string() ? it->get<std::string>() : predeterminado;
}

// Outcome of one delivery. status stays 0 when no HTTP answer arrived, and error then says why.
struct Entrega {
  long status = 0;
  std::string error;
};

// Posts the body and waits for the answer, up to 30 seconds. Both callers run it without the
// mutex, so a receiver that queries this API while handling the webhook does not block on it.
Entrega entregar(const std::string& url, const std::string& webhook_id, std::int64_t marca,
                 const std::string& firma, const std::string& cuerpo) {
  Entrega e;
  CURL* h = curl_easy_init();
  if (!h) return {0, "curl_easy_init"};
  curl_slist* enc = nullptr;
  enc = curl_slist_append(enc, "Content-Type: application/json");
  enc = curl_slist_append(enc, ("webhook-id: " + webhook_id).c_str());
  enc = curl_slist_append(enc, ("webhook-timestamp: " + std::to_string(marca)).c_str());
  enc = curl_slist_append(enc, ("webhook-signature: " + firma).c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, enc);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // curl keeps the pointer and does not copy, so cuerpo must live until the transfer ends. The
  // explicit size below sends the body whole even if it contains a NUL byte.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, cuerpo.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpo.size()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  // Keeps curl from using signals for its timeouts, which do not go well with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Drops the answer's body, which curl would otherwise print to standard output. Returning less
  // than the full size would abort the transfer.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t t, std::size_t n, void*) { return t * n; });
  CURLcode rc = curl_easy_perform(h);
  // A 4xx or 5xx answer also counts as CURLE_OK here, so a rejected webhook shows in status and
  // leaves error empty.
  if (rc == CURLE_OK)
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &e.status);
  else
    e.error = curl_easy_strerror(rc);
  // The transfer uses the header list, so it can be freed only once the transfer is over.
  curl_slist_free_all(enc);
  curl_easy_cleanup(h);
  return e;
}

}  // namespace

// Turns a secret into key bytes: drops the whsec_ prefix if there is one, then decodes the rest
// when it is canonical Base64 and otherwise uses its text. "whsec_TWFu" gives "Man", while
// "whsec_abc" gives "abc", as three characters are no full Base64 group.
std::string llave_de_firma(std::string_view secreto) {
  std::string_view resto = secreto;
  if (resto.starts_with("whsec_")) resto.remove_prefix(6);
  auto decodificada = de_base64(resto);
  return decodificada ? *decodificada : std::string(resto);
}

// Signs "id.timestamp.body" with HMAC-SHA256 and returns "v1," plus the Base64 of the MAC. The
// receiver must compute it over the same bytes, so callers pass the very string they send.
std::string firmar(std::string_view secreto, std::string_view webhook_id, std::int64_t marca,
                   std::string_view cuerpo) {
  std::string llave = llave_de_firma(secreto);
  std::string contenido = std::string(webhook_id) + "." + std::to_string(marca) + "." + std::string(cuerpo);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  HMAC(EVP_sha256(), llave.data(), static_cast<int>(llave.size()),
       reinterpret_cast<const unsigned char*>(contenido.data()), contenido.size(), mac, &largo);
  return "v1," + base64(std::string_view(reinterpret_cast<const char*>(mac), largo));
}

PeyFalso::PeyFalso(Opciones opciones) : opciones_(std::move(opciones)) {}

// One counter serves all prefixes, so qr_1 may be followed by tx_2 and no number repeats across
// kinds. The counter is changed without locking here: callers hold mutex_.
std::string PeyFalso::siguiente(std::string_view prefijo) {
  return std::string(prefijo) + std::to_string(++contador_);
}

// Records the request, checks the key, applies an armed failure, then runs
// the endpoint with the request's JSON body (null for a GET).
http::Respuesta PeyFalso::api(const http::Solicitud& sol,
                              const std::function<http::Respuesta(const json&)>& manejar) {
  // A private copy of the armed failure, so the waits below need no lock and a later change does
  // not affect this request.
  Falla falla;
  std::uint64_t ronda = 0;
  {
    std::lock_guard lock(mutex_);
    // Read under the same lock that records the request. A test that sees the request in the
    // record and then releases it is sure to change the counter after this value was taken.
    ronda = soltadas_;
    // Recorded before the key check, so rejected requests show up as well.
    solicitudes_.push_back(json{{"metodo", std::string(http::nombre_metodo(sol.metodo))},
                                {"ruta", sol.consulta.empty() ? sol.ruta : sol.ruta + "?" + sol.consulta},
                                {"autorizacion", std::string(sol.encabezado("authorization"))},
                                {"tipo_contenido", std::string(sol.encabezado("content-type"))},
                                {"cuerpo", sol.cuerpo()}});
    // The path is compared as a prefix, and an empty one matches every request.
    if (!falla_.modo.empty() && std::string_view(sol.ruta).starts_with(falla_.ruta)) {
      falla = falla_;
      // A count of 1 fires once and disarms; 2 fires twice. With 0 or less it is not counted down
      // and stays until replaced or cleared. A request with a bad key uses up a turn too.
      if (falla_.veces > 0 && --falla_.veces == 0) falla_ = Falla{};
    }
  }
  std::string_view autorizacion = sol.encabezado("authorization");
  // Without a configured key any bearer token will do, as long as something follows the seven
  // characters of "Bearer ".
  bool llave_buena = opciones_.llave.empty() ? autorizacion.size() > 7 && autorizacion.starts_with("Bearer ")
                                              : autorizacion == "Bearer " + opciones_.llave;
  if (!llave_buena) return error_pey(401, "UNAUTHORIZED", "llave inválida");

  if (falla.modo == "estado") return error_pey(falla.status, falla.tipo, falla.mensaje);
  if (falla.modo == "ilegible") return http::Respuesta::json(200, std::string("esto no es json"));
  // Waits the full time and then answers an error; a release does not shorten it and the endpoint
  // does not run.
  if (falla.modo == "colgar") {
    std::this_thread::sleep_for(std::chrono::seconds(falla.segundos));
    return error_pey(504, "TIMEOUT", "tarde");
  }
  // Holds the request until a release or the time limit, then goes on to the endpoint in both
  // cases. The wait gives up the mutex, so other requests proceed meanwhile.
  if (falla.modo == "retener") {
    std::unique_lock lock(mutex_);
    // Comparing with ronda covers a release that came before the wait began, and ignores spurious
    // wakeups.
    soltar_.wait_for(lock, std::chrono::seconds(falla.segundos), [&] { return soltadas_ != ronda; });
  }

  json cuerpo;
  if (sol.metodo == http::Metodo::Post) {
    auto leido = cuerpo_json(sol);
    if (!leido) return error_pey(400, "BAD_REQUEST", "cuerpo ilegible");
    cuerpo = std::move(*leido);
  }
  // Runs without the lock, because the endpoints take mutex_ themselves.
  return manejar(cuerpo);
}

// Stores the charge with its whole request, since pagar later takes the amount and metadata from
// there. QR codes and links start without transactions; a pn charge is its own transaction, so one
// id names both.
http::Respuesta PeyFalso::crear(const json& cuerpo, Clase clase) {
  auto monto = cuerpo.find("amount");
  if (monto == cuerpo.end() || !monto->is_number())
    return error_pey(400, "INVALID_AMOUNT", "amount debe ser un número");
  std::lock_guard lock(mutex_);
  switch (clase) {
    case Clase::Qr: {
      std::string id = siguiente("qr_");
      cobros_[id] = Cobro{clase, cuerpo, {}, "ACTIVE"};
      return http::Respuesta::json(200, json{{"id", id}, {"qrString", "PEYFALSO|" + id + "|" + monto->dump()}});
    }
    case Clase::Pn: {
      std::string id = siguiente("tx_");
      char folio[32];
      // Reuses the number siguiente just assigned, padded to 20 digits: tx_7 gets
      // 00000000000000000007. The lock held since above keeps the counter from moving in between.
      std::snprintf(folio, sizeof folio, "%020llu", static_cast<unsigned long long>(contador_));
      cobros_[id] = Cobro{clase, cuerpo, {id}, "PENDING"};
      // Exists as pending from the start, so it can be queried before it is paid.
      transacciones_[id] = json{{"id", id},        {"status", "PENDING"}, {"amount", *monto},
                                {"datePaid", nullptr}, {"payableId", nullptr},
                                {"metadata", cuerpo.value("metadata", json())}};
      return http::Respuesta::json(200, json{{"transactionId", id}, {"codiId", folio}});
    }
    case Clase::Link: {
      std::string id = siguiente("pl_");
      cobros_[id] = Cobro{clase, cuerpo, {}, "ACTIVE"};
      return http::Respuesta::json(200, json{{"id", id}, {"url", opciones_.base + "/pagar/" + id}});
    }
  }
  return error_pey(500, "INTERNAL", "clase desconocida");
}

// Builds the new failure completely before taking the lock, so an invalid request leaves the armed
// one in place. A valid one replaces it whole, with no fields carried over.
http::Respuesta PeyFalso::fallar(const http::Solicitud& sol) {
  auto cuerpo = cuerpo_json(sol);
  if (!cuerpo) return http::Respuesta::json(400, json{{"error", "cuerpo ilegible"}});
  Falla f;
  f.modo = texto_de(*cuerpo, "modo");
  // An empty mode means nothing is armed, so "ninguno" and a missing mode both switch the failure
  // off.
  if (f.modo == "ninguno") f.modo.clear();
  if (!f.modo.empty() && f.modo != "estado" && f.modo != "ilegible" && f.modo != "colgar" &&
      f.modo != "retener")
    return http::Respuesta::json(400, json{{"error", "modo desconocido"}});
  f.veces = cuerpo->value("veces", 1);
  f.ruta = texto_de(*cuerpo, "ruta");
  f.status = cuerpo->value("status", 500u);
  f.tipo = texto_de(*cuerpo, "tipo", "INTERNAL");
  f.mensaje = texto_de(*cuerpo, "mensaje", "falla simulada");
  f.segundos = cuerpo->value("segundos", 30);
  std::lock_guard lock(mutex_);
  falla_ = f;
  return http::Respuesta::json(200, json{{"ok", true}});
}

// Marks a charge as paid and builds the matching event in the form its kind uses. The event always
// comes back in the answer on success; it is also delivered when the request gives a webhook
// address.
http::Respuesta PeyFalso::pagar(const http::Solicitud& sol) {
  auto pedido = cuerpo_json(sol);
  if (!pedido) return http::Respuesta::json(400, json{{"error", "cuerpo ilegible"}});
  std::string id = texto_de(*pedido, "id");
  json evento;
  std::string tx;
  {
    std::lock_guard lock(mutex_);
    auto it = cobros_.find(id);
    if (it == cobros_.end()) return http::Respuesta::json(404, json{{"error", "cobro desconocido"}});
    Cobro& cobro = it->second;
    // A test may pay a different amount from the one asked; otherwise the charge's own applies, or
    // 0 if it had none.
    json monto = pedido->contains("monto") ? (*pedido)["monto"] : cobro.cuerpo.value("amount", json(0));
    json metadata = cobro.cuerpo.value("metadata", json());
    std::int64_t fecha = ahora_unix();
    switch (cobro.clase) {
      case Clase::Qr:
        // Each payment of a QR adds a new transaction and the charge stays active, so one code can
        // be paid several times.
        tx = siguiente("tx_");
        cobro.transacciones.push_back(tx);
        transacciones_[tx] = json{{"id", tx},          {"status", "PAID"},  {"amount", monto},
                                  {"datePaid", fecha}, {"payableId", id},   {"metadata", metadata}};
        evento = json{{"type", "codi.qr.payment_received"},
                      {"codiQrId", id},
                      {"transactionId", tx},
                      {"amount", monto},
                      {"datePaid", fecha},
                      {"metadata", metadata}};
        break;
      case Clase::Pn: {
        // No new id here: the pending transaction made by crear is updated, and paying again
        // overwrites it.
        tx = id;
        json& t = transacciones_[tx];
        t["status"] = "PAID";
        t["amount"] = monto;
        t["datePaid"] = fecha;
        evento = json{{"type", "codi.pn.payment_received"},
                      {"transactionId", tx},
                      {"amount", monto},
                      {"datePaid", fecha},
                      {"metadata", metadata}};
        break;
      }
      case Clase::Link: {
        tx = siguiente("tx_");
        cobro.transacciones.push_back(tx);
        cobro.estado = "PAID";
        // Link transactions use the key transactionId and have no id, which is why the
        // single-transaction route answers 404 for them.
        transacciones_[tx] = json{{"transactionId", tx},
                                  {"status", "PAID"},
                                  {"amount", monto},
                                  {"datePaid", fecha},
                                  {"metadata", metadata}};
        json lista = json::array();
        // The event carries all payments of the link so far, so a second payment repeats the first
        // one in its list.
        for (const auto& t : cobro.transacciones) lista.push_back(transacciones_[t]);
        evento = json{{"type", "payment_link.status_updated"},
                      {"paymentLinkId", id},
                      {"status", "PAID"},
                      {"transactions", lista}};
        break;
      }
    }
  }
  json respuesta = {{"ok", true}, {"transactionId", tx}, {"evento", evento}};
  std::string url = texto_de(*pedido, "webhook");
  if (!url.empty()) {
    // Giving the id, timestamp or secret lets a test send a repeated, old or wrongly signed
    // message. By default the id follows the transaction, as in msg_tx_5.
    std::string webhook_id = texto_de(*pedido, "webhook_id", "msg_" + tx);
    std::int64_t marca = pedido->value("timestamp", ahora_unix());
    // Serialized once, so that the signature covers exactly the bytes that are posted.
    std::string cuerpo = evento.dump();
    auto entrega = entregar(url, webhook_id, marca,
                            firmar(texto_de(*pedido, "secreto", opciones_.secreto), webhook_id, marca, cuerpo),
                            cuerpo);
    respuesta["webhook_id"] = webhook_id;
    // A failed delivery does not undo the payment: the answer is still 200, and the outcome is
    // told in these fields.
    respuesta["webhook_status"] = entrega.status;
    if (!entrega.error.empty()) respuesta["webhook_error"] = entrega.error;
  }
  return http::Respuesta::json(200, respuesta);
}

// Delivers an arbitrary signed message without touching any charge.
http::Respuesta PeyFalso::webhook(const http::Solicitud& sol) {
  auto pedido = cuerpo_json(sol);
  if (!pedido) return http::Respuesta::json(400, json{{"error", "cuerpo ilegible"}});
  std::string url = texto_de(*pedido, "url");
  // "cuerpo" is sent as it stands, so it may be text that is not JSON; "payload" is serialized
  // first, and comes out as null when both are missing.
  std::string cuerpo = pedido->contains("cuerpo") ? texto_de(*pedido, "cuerpo") : pedido->value("payload", json()).dump();
  std::string webhook_id = texto_de(*pedido, "webhook_id", "msg_control");
  std::int64_t marca = pedido->value("timestamp", ahora_unix());
  auto entrega = entregar(url, webhook_id, marca,
                          firmar(texto_de(*pedido, "secreto", opciones_.secreto), webhook_id, marca, cuerpo), cuerpo);
  json respuesta = {{"status", entrega.status}};
  if (!entrega.error.empty()) respuesta["error"] = entrega.error;
  return http::Respuesta::json(200, respuesta);
}

// The handlers capture this, so the object must outlive the router it returns.
http::Enrutador PeyFalso::enrutador() {
  using http::Metodo;
  http::Enrutador e;
  auto ok = [](json v) { return http::Respuesta::json(200, v); };
  auto no_existe = [] { return error_pey(404, "NOT_FOUND", "no existe"); };

  e.agregar(Metodo::Post, "/codi/qr", [this](const http::Solicitud& s) {
    return api(s, [this](const json& c) { return crear(c, Clase::Qr); });
  });
  e.agregar(Metodo::Post, "/codi/pn", [this](const http::Solicitud& s) {
    return api(s, [this](const json& c) {
      auto tel = c.find("phoneNumber");
      // Checks the length alone: ten characters of any kind pass.
      if (tel == c.end() || !tel->is_string() || tel->get<std::string>().size() != 10)
        return error_pey(400, "INVALID_PHONE", "phoneNumber debe tener 10 dígitos");
      return crear(c, Clase::Pn);
    });
  });
  e.agregar(Metodo::Post, "/payment-link/create", [this](const http::Solicitud& s) {
    return api(s, [this](const json& c) { return crear(c, Clase::Link); });
  });
  e.agregar(Metodo::Post, "/bank-account", [this, ok](const http::Solicitud& s) {
    return api(s, [this, ok](const json& c) {
      std::string clabe = texto_de(c, "clabe");
      if (clabe.size() != 18) return error_pey(400, "INVALID_CLABE", "la CLABE debe tener 18 dígitos");
      // Held until the answer is built, because it reads the account that was just stored. The
      // account stays pending until the control route changes it.
      std::lock_guard lock(mutex_);
      std::string id = siguiente("ba_");
      cuentas_[id] = json{{"id", id}, {"codiStatus", "PENDING"}, {"errorMessage", nullptr}};
      return ok(cuentas_[id]);
    });
  });
  e.agregar(Metodo::Get, "/transaction/codi/qr/{id}", [this, ok, no_existe](const http::Solicitud& s) {
    return api(s, [&](const json&) {
      std::lock_guard lock(mutex_);
      auto it = cobros_.find(s.parametro("id").value_or(""));
      // An id of another kind of charge gets the same 404 as an unknown one.
      if (it == cobros_.end() || it->second.clase != Clase::Qr) return no_existe();
      json items = json::array();
      for (const auto& t : it->second.transacciones) items.push_back(transacciones_[t]);
      // An unpaid code gives an empty list, and the null token says there is no further page.
      return ok(json{{"items", items}, {"nextToken", nullptr}});
    });
  });
  e.agregar(Metodo::Get, "/transaction/{id}", [this, ok, no_existe](const http::Solicitud& s) {
    return api(s, [&](const json&) {
      std::lock_guard lock(mutex_);
      auto it = transacciones_.find(s.parametro("id").value_or(""));
      if (it == transacciones_.end() || !it->second.contains("id")) return no_existe();
      return ok(it->second);
    });
  });
  e.agregar(Metodo::Get, "/payment-link/{id}", [this, ok, no_existe](const http::Solicitud& s) {
    return api(s, [&](const json&) {
      std::lock_guard lock(mutex_);
      auto it = cobros_.find(s.parametro("id").value_or(""));
      if (it == cobros_.end() || it->second.clase != Clase::Link) return no_existe();
      json lista = json::array();
      for (const auto& t : it->second.transacciones) lista.push_back(transacciones_[t]);
      return ok(json{{"id", it->first}, {"status", it->second.estado}, {"transactions", lista}});
    });
  });
  e.agregar(Metodo::Get, "/bank-account/{id}", [this, ok, no_existe](const http::Solicitud& s) {
    return api(s, [&](const json&) {
      std::lock_guard lock(mutex_);
      auto it = cuentas_.find(s.parametro("id").value_or(""));
      if (it == cuentas_.end()) return no_existe();
      return ok(it->second);
    });
  });

  e.agregar(Metodo::Get, "/_control/solicitudes", [this, ok](const http::Solicitud&) {
    std::lock_guard lock(mutex_);
    return ok(solicitudes_);
  });
  // Forgets the requests and the armed failure but keeps charges, transactions, accounts and the
  // counter, so ids are not reused afterwards.
  e.agregar(Metodo::Post, "/_control/limpiar", [this, ok](const http::Solicitud&) {
    std::lock_guard lock(mutex_);
    solicitudes_ = json::array();
    falla_ = Falla{};
    return ok(json{{"ok", true}});
  });
  e.agregar(Metodo::Post, "/_control/fallar", [this](const http::Solicitud& s) { return fallar(s); });
  e.agregar(Metodo::Post, "/_control/soltar", [this, ok](const http::Solicitud&) {
    {
      std::lock_guard lock(mutex_);
      // Changing the counter under the lock and notifying afterwards frees all requests held now.
      // Those that arrive later take the new value and wait for the next release.
      ++soltadas_;
    }
    soltar_.notify_all();
    return ok(json{{"ok", true}});
  });
  e.agregar(Metodo::Post, "/_control/pagar", [this](const http::Solicitud& s) { return pagar(s); });
  e.agregar(Metodo::Post, "/_control/webhook", [this](const http::Solicitud& s) { return webhook(s); });
  e.agregar(Metodo::Post, "/_control/cuenta", [this, ok, no_existe](const http::Solicitud& s) {
    auto c = cuerpo_json(s);
    if (!c) return http::Respuesta::json(400, json{{"error", "cuerpo ilegible"}});
    std::lock_guard lock(mutex_);
    auto it = cuentas_.find(texto_de(*c, "id"));
    if (it == cuentas_.end()) return no_existe();
    it->second["codiStatus"] = texto_de(*c, "codiStatus", "ACTIVE");
    // A missing errorMessage writes null, so activating an account also clears an earlier error.
    it->second["errorMessage"] = c->value("errorMessage", json());
    return ok(it->second);
  });
  return e;
}

}  // namespace pey_falso
