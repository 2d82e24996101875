/*
 * Tests the receipt of signed payment notices at three levels. The first tests call the signature
 * check directly, with fixed times. RecibirPeyTest then runs the handler against a temporary
 * database: entregar signs a body and calls the handler in-process, while control makes the fake
 * Pey server deliver over HTTP to a small server opened in SetUp. Results are read back from the
 * tables with valor and columna. The last test starts the whole program and lets the fake deliver
 * to it.
 */
#include "webhook.hpp"

#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "cliente_prueba.hpp"
#include "cobros.hpp"
#include "config.hpp"
#include "db.hpp"
#include "fixturas_prueba.hpp"
#include "pey.hpp"
#include "state.hpp"

namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using webhook::ErrorFirma;

// The published Standard Webhooks example.
const std::string secreto = "whgxl_GkQU2h4JPWokZwrDPK2CPUAMx9UaZoTo";
// The id, the time and the body are all part of the signed text, so altering one of these
// constants makes firma_ejemplo invalid.
const std::string id_ejemplo = "msg_p5jXN8AQM9LWM0D4loKWxJek";
const std::int64_t marca_ejemplo = 1614265330;
// The space after the colon matters: the signature covers the body's bytes as sent, and parsing
// and writing the JSON again would drop it.
const std::string cuerpo_ejemplo = R"({"test": 2432232314})";
const std::string firma_ejemplo = "v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=";
const std::string llave_pey = "sk_prueba_webhook";

// Four characters are reserved for each started group of three bytes: a 32-byte MAC needs 4 * ((32
// + 2) / 3) = 44. EVP_EncodeBlock also writes a closing zero, which lands on the string's own
// terminator.
std::string base64(std::string_view datos) {
  std::string salida(4 * ((datos.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(salida.data()),
                          reinterpret_cast<const unsigned char*>(datos.data()), static_cast<int>(datos.size()));
  salida.resize(static_cast<std::size_t>(n));
  return salida;
}

// The example secret without its prefix, decoded to key bytes. Its 32 characters carry no padding,
// so the 24 decoded bytes are all key; with "=" at the end, EVP_DecodeBlock would count extra zero
// bytes.
std::string llave_ejemplo() {
  const std::string b64 = "MfUB1a5RAKbbLzoQBX0NTYUYj5MlDvLh";
  std::string salida(b64.size() / 4 * 3, '\0');
  EVP_DecodeBlock(reinterpret_cast<unsigned char*>(salida.data()), reinterpret_cast<const unsigned char*>(b64.data()),
                  static_cast<int>(b64.size()));
  return salida;
}

// "v1," + Base64(HMAC-SHA256(llave, id.marca.cuerpo)), the key as raw bytes.
std::string firmar(std::string_view llave, std::string_view id, std::int64_t marca, std::string_view cuerpo) {
  std::string contenido = std::string(id) + "." + std::to_string(marca) + "." + std::string(cuerpo);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  // HMAC writes the real length to largo, 32 bytes for SHA-256. Only that part of the larger
  // buffer is encoded.
  HMAC(EVP_sha256(), llave.data(), static_cast<int>(llave.size()),
       reinterpret_cast<const unsigned char*>(contenido.data()), contenido.size(), mac, &largo);
  return "v1," + base64(std::string_view(reinterpret_cast<const char*>(mac), largo));
}

std::int64_t ahora_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- The signature check ----

TEST(VerificarFirma, VectorPublicadoDeStandardWebhooks) {
  // Checks the test's own firmar against the published signature first, so the tests that sign
  // with it do not merely confirm a mistake shared with the code under test.
  EXPECT_EQ(firmar(llave_ejemplo(), id_ejemplo, marca_ejemplo, cuerpo_ejemplo), firma_ejemplo);
  // The current time is a parameter, so an example from 2021 can be checked at its own moment and
  // not be rejected as too old.
  auto r = webhook::verificar_firma(secreto, id_ejemplo, std::to_string(marca_ejemplo), firma_ejemplo, cuerpo_ejemplo,
                                    marca_ejemplo);
  ASSERT_TRUE(r.ok()) << webhook::nombre(r.error());
  // On success the result holds the webhook id.
  EXPECT_EQ(*r, id_ejemplo);
}

TEST(VerificarFirma, CasosDeAceptacionYRechazo) {
  using Opt = std::optional<std::string>;
  const std::int64_t t = marca_ejemplo;
  const std::string ts = std::to_string(t);
  const std::string buena = firma_ejemplo;
  std::string cambiada = buena;
  // Index 10 lies past the "v1," prefix, and one Base64 letter is replaced by another. The
  // signature keeps its length and alphabet, so it is the comparison that must reject it.
  cambiada[10] = cambiada[10] == 'A' ? 'B' : 'A';
  // A well-formed signature made with a different key. The list cases use it as an entry that has
  // to be passed over.
  const std::string otra_llave = firmar("otra llave", id_ejemplo, t, cuerpo_ejemplo);
  // This key is not Base64, so its characters themselves serve as the key bytes. It backs the two
  // rows with a raw secret.
  const std::string cruda = firmar("no es base64!", id_ejemplo, t, cuerpo_ejemplo);
  // "QR==" is not the canonical spelling of any bytes, so it is a raw key.
  const std::string no_canonica = firmar("QR==", id_ejemplo, t, cuerpo_ejemplo);

  // The three headers are optional so that an absent one can be told from an empty one: no
  // webhook-timestamp is a Cabeceras error, while an empty value is a Timestamp error.
  struct Caso {
    const char* nombre;
    std::string secreto;
    Opt id, marca, firma;
    std::string cuerpo;
    std::int64_t ahora;
    std::optional<ErrorFirma> error;  // nothing: accepted
  };
  const std::string c = cuerpo_ejemplo;
  // The secret is checked before the headers, as the row that lacks both shows. The time may
  // differ by 300 s either way, inclusive. The lowest 64-bit time must be rejected although
  // subtracting it from the current time would overflow. Times written with "+", spaces or leading
  // zeros pass with a signature made over the plain number, so the parsed value is what gets
  // signed. Among several signatures separated by spaces one match is enough.
  const Caso casos[] = {
      {"byte cambiado del cuerpo", secreto, id_ejemplo, ts, buena, R"({"test": 2432232315})", t, ErrorFirma::Firma},
      {"byte cambiado de la firma", secreto, id_ejemplo, ts, cambiada, c, t, ErrorFirma::Firma},
      {"id cambiado", secreto, "msg_otro", ts, buena, c, t, ErrorFirma::Firma},
      {"prefijo v2", secreto, id_ejemplo, ts, "v2," + buena.substr(3), c, t, ErrorFirma::Firma},
      {"sin prefijo de versión", secreto, id_ejemplo, ts, buena.substr(3), c, t, ErrorFirma::Firma},
      {"301 s después", secreto, id_ejemplo, ts, buena, c, t + 301, ErrorFirma::Timestamp},
      {"301 s antes", secreto, id_ejemplo, ts, buena, c, t - 301, ErrorFirma::Timestamp},
      {"300 s después", secreto, id_ejemplo, ts, buena, c, t + 300, std::nullopt},
      {"300 s antes", secreto, id_ejemplo, ts, buena, c, t - 300, std::nullopt},
      {"sin webhook-id", secreto, std::nullopt, ts, buena, c, t, ErrorFirma::Cabeceras},
      {"sin webhook-timestamp", secreto, id_ejemplo, std::nullopt, buena, c, t, ErrorFirma::Cabeceras},
      {"sin webhook-signature", secreto, id_ejemplo, ts, std::nullopt, c, t, ErrorFirma::Cabeceras},
      {"id con byte de control", secreto, "msg\x01", ts, buena, c, t, ErrorFirma::Cabeceras},
      {"firma con UTF-8", secreto, id_ejemplo, ts, buena + " ñ", c, t, ErrorFirma::Cabeceras},
      {"marca con letras", secreto, id_ejemplo, "16142a5330", buena, c, t, ErrorFirma::Timestamp},
      {"marca vacía", secreto, id_ejemplo, "", buena, c, t, ErrorFirma::Timestamp},
      {"marca sólo signo", secreto, id_ejemplo, "+", buena, c, t, ErrorFirma::Timestamp},
      {"marca con fracción", secreto, id_ejemplo, ts + ".0", buena, c, t, ErrorFirma::Timestamp},
      {"marca desbordada", secreto, id_ejemplo, "99999999999999999999", buena, c, t, ErrorFirma::Timestamp},
      {"marca mínima", secreto, id_ejemplo, "-9223372036854775808", buena, c, t, ErrorFirma::Timestamp},
      {"secreto vacío", "", id_ejemplo, ts, buena, c, t, ErrorFirma::SinSecreto},
      {"secreto de espacios, antes que las cabeceras", "  \t", std::nullopt, std::nullopt, std::nullopt, c, t,
       ErrorFirma::SinSecreto},
      {"marca con +", secreto, id_ejemplo, "+" + ts, buena, c, t, std::nullopt},
      {"marca con espacios", secreto, id_ejemplo, "  " + ts + " ", buena, c, t, std::nullopt},
      {"marca con ceros a la izquierda", secreto, id_ejemplo, "00" + ts, buena, c, t, std::nullopt},
      {"varias firmas, la buena al final", secreto, id_ejemplo, ts, otra_llave + " v2,xyz " + buena, c, t,
       std::nullopt},
      {"varias firmas con espacios dobles", secreto, id_ejemplo, ts, " " + otra_llave + "  " + buena + " ", c, t,
       std::nullopt},
      {"sólo firmas de otra llave", secreto, id_ejemplo, ts, otra_llave + " " + otra_llave, c, t, ErrorFirma::Firma},
      {"secreto sin prefijo", "MfUB1a5RAKbbLzoQBX0NTYUYj5MlDvLh", id_ejemplo, ts, buena, c, t, std::nullopt},
      {"secreto con espacios alrededor", "  " + secreto + "\n", id_ejemplo, ts, buena, c, t, std::nullopt},
      {"secreto que no es Base64", "whsec_no es base64!", id_ejemplo, ts, cruda, c, t, std::nullopt},
      {"secreto crudo sin prefijo", "no es base64!", id_ejemplo, ts, cruda, c, t, std::nullopt},
      {"Base64 no canónico es crudo", "whsec_QR==", id_ejemplo, ts, no_canonica, c, t, std::nullopt},
  };
  for (const auto& k : casos) {
    // Takes the optional by reference so that the view points into casos, which outlives the call,
    // and not into a copy that ends with the lambda.
    auto vista = [](const Opt& o) { return o ? std::optional<std::string_view>(*o) : std::nullopt; };
    auto r = webhook::verificar_firma(k.secreto, vista(k.id), vista(k.marca), vista(k.firma), k.cuerpo, k.ahora);
    if (k.error) {
      ASSERT_FALSE(r.ok()) << k.nombre;
      // Compares names and not enum values, so a failed case prints readable text.
      EXPECT_EQ(webhook::nombre(r.error()), webhook::nombre(*k.error)) << k.nombre;
    } else {
      EXPECT_TRUE(r.ok()) << k.nombre << ": " << (r.ok() ? "" : webhook::nombre(r.error()));
    }
  }
}

// ---- The handler ----

class RecibirPeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = std::make_shared<config::Config>();
    cfg->pey_webhook_secret = secreto;
    *estado = fixturas::estado_app(carpeta.ruta(), cfg);
    // From here on, charges created through the state's client go to the fake server, which keeps
    // them and can later pay them.
    estado->pey = pey::nuevo_cliente(falso.url(), llave_pey);
    // The business that owns every charge inserted by cobro_qr.
    ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('taller-de-bicis', 'Taller', 'servicios')");

    // The route over HTTP, for the deliveries the fake makes itself.
    http::Enrutador r;
    // The handler keeps its own shared pointer to the state and reads the state on each request.
    r.agregar(http::Metodo::Post, "/webhooks/pey",
              [e = estado](const http::Solicitud& sol) { return webhook::recibir_pey(*e, sol); });
    // Port 0 lets the system pick a free port, so the real number is known only after listening
    // and the URL is built at the end.
    ASSERT_TRUE(servidor.escuchar("127.0.0.1", 0).ok());
    servidor.iniciar(std::make_shared<const http::Enrutador>(std::move(r)));
    url_webhook = "http://127.0.0.1:" + std::to_string(servidor.puerto()) + "/webhooks/pey";
  }

  void ejecutar(const std::string& sql) {
    auto c = estado->db->tomar();
    c->exec(sql);
  }
  // First column of the first row as text. The marker for an empty result keeps "no row" apart
  // from a row that holds an empty string.
  std::string valor(const std::string& sql) {
    auto c = estado->db->tomar();
    SQLite::Statement s(*c, sql);
    return s.executeStep() ? s.getColumn(0).getString() : "<sin filas>";
  }
  // Rows come in the order the query gives them, so a query that can return several rows needs an
  // ORDER BY for the comparison to be stable.
  std::vector<std::string> columna(const std::string& sql) {
    auto c = estado->db->tomar();
    SQLite::Statement s(*c, sql);
    std::vector<std::string> r;
    while (s.executeStep()) r.push_back(s.getColumn(0).getString());
    return r;
  }

  json control(const std::string& ruta, const json& cuerpo) { return falso.control(ruta, cuerpo); }

  // A QR charge created at the fake and stored here; its Pey id.
  std::string cobro_qr(const std::string& id, std::int64_t monto_c = 15000, const std::string& canal = "qr") {
    pey::CobroPey c{monto_c, "Afinación", "1", std::nullopt, json{{"brenvoli_cobro", id}}, 0};
    // The id that later identifies the charge depends on the channel: the QR's id, the
    // transactionId of a push notice, or the link's id. A canal other than "qr" or "pn" creates a
    // link.
    std::string pey_id = canal == "qr"     ? pey::crear_qr(*estado->pey, c)->id
                         : canal == "pn"   ? pey::crear_pn(*estado->pey, c, "5512345678")->transactionId
                                           : pey::crear_link(*estado->pey, c, "https://a", "https://b", "r")->id;
    // The connection is taken after the request to the fake has finished, so it is not held during
    // the network call.
    auto con = estado->db->tomar();
    // The state column is left out, so the charge starts with the table's default, which the retry
    // test sees as "pendiente". Both amount columns get the same value.
    SQLite::Statement s(*con,
                        "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, pey_id, creado) "
                        "VALUES (?, 'taller-de-bicis', ?, ?, ?, 'Afinación', ?, ?)");
    s.bind(1, id);
    s.bind(2, canal);
    s.bind(3, monto_c);
    s.bind(4, monto_c);
    s.bind(5, pey_id);
    s.bind(6, config::ahora());
    s.exec();
    return pey_id;
  }

  // A delivery signed now with the configured secret, handled directly.
  unsigned entregar(const std::string& webhook_id, const std::string& cuerpo) {
    // Signed with the present time, because the handler compares it with the clock and tolerates
    // 300 seconds.
    std::int64_t t = ahora_unix();
    http::Solicitud sol;
    sol.metodo = http::Metodo::Post;
    sol.ruta = "/webhooks/pey";
    // One header name is capitalised and the others are not, so the handler has to find them
    // regardless of case.
    sol.encabezados = {{"Webhook-Id", webhook_id},
                       {"webhook-timestamp", std::to_string(t)},
                       {"webhook-signature", firmar(llave_ejemplo(), webhook_id, t, cuerpo)}};
    sol.poner_cuerpo(cuerpo);
    auto r = webhook::recibir_pey(*estado, sol);
    // Checked for accepted and refused deliveries alike: the answer is just the status code.
    EXPECT_TRUE(r.cuerpo.empty());
    return r.estado;
  }

  // It signs its webhooks with the example secret.
  fixturas::PeyFalso falso{llave_pey, secreto};
  fixturas::CarpetaTemporal carpeta;
  std::shared_ptr<EstadoApp> estado = std::make_shared<EstadoApp>();
  // Members are destroyed in reverse order, so the server goes before the state, the temporary
  // folder and the fake that its handler works with.
  http::Servidor servidor;
  std::string url_webhook;
};

// Follows one payment through each table it touches, then repeats it in two ways to show that
// nothing is recorded twice.
TEST_F(RecibirPeyTest, WebhookQrFirmadoPorPeyRegistraUnPagoUnaVez) {
  std::string qr = cobro_qr("C1");
  // The fake marks the charge as paid, signs the notice and posts it to the given URL.
  // webhook_status is what our handler answered.
  auto pago = control("/_control/pagar", {{"id", qr}, {"webhook", url_webhook}});
  EXPECT_EQ(pago["webhook_status"], 200);
  const json& evento = pago["evento"];
  const std::string tx = pago["transactionId"];

  EXPECT_EQ(valor("SELECT cobro_id || '|' || transaction_id || '|' || monto_c || '|' || fuente FROM pagos"),
            "C1|" + tx + "|15000|webhook");
  EXPECT_EQ(valor("SELECT estado FROM cobros"), "pagado");
  // The time of payment comes from the notice's datePaid, not from the moment it was received.
  EXPECT_EQ(valor("SELECT pagado_en FROM cobros"), config::fecha_hora_texto(evento["datePaid"].get<std::int64_t>()));
  EXPECT_EQ(valor("SELECT folio || '|' || referencia FROM facturas"), "TDB-000001|" + qr + " · " + tx);
  EXPECT_THAT(columna("SELECT mensaje FROM bitacora ORDER BY id"),
              ElementsAre("💸 Pago CoDi recibido: $150.00 · Afinación (webhook firmado)",
                          "🧾 Comprobante TDB-000001 emitido por $150.00"));
  EXPECT_EQ(valor("SELECT tipo || '|' || payload FROM webhook_eventos"),
            "codi.qr.payment_received|" + evento.dump());

  // The same delivery again, and the same transaction under a new id.
  const std::string webhook_id = pago["webhook_id"];
  // Two separate guards are tested here. The same webhook id is recognised as already seen and
  // adds no row. A new id is stored as another event, but its transaction already has a payment.
  // Hence two events but still one payment, one receipt and two log lines.
  auto otra = control("/_control/webhook", {{"url", url_webhook}, {"payload", evento}, {"webhook_id", webhook_id}});
  EXPECT_EQ(otra["status"], 200);
  otra = control("/_control/webhook", {{"url", url_webhook}, {"payload", evento}, {"webhook_id", "msg_nuevo"}});
  EXPECT_EQ(otra["status"], 200);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "1");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM facturas"), "1");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora"), "2");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM webhook_eventos"), "2");

  // A wrong signature over HTTP: 401, nothing stored.
  otra = control("/_control/webhook",
                 {{"url", url_webhook}, {"payload", evento}, {"webhook_id", "msg_mala"}, {"secreto", "whsec_QUJD"}});
  // The delivery is signed with a different secret. A refused delivery leaves no event row, so its
  // id is not taken as seen.
  EXPECT_EQ(otra["status"], 401);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM webhook_eventos WHERE webhook_id = 'msg_mala'"), "0");
}

TEST_F(RecibirPeyTest, FechaDePagoEnHoraDeLaCiudadDeMexico) {
  std::string qr = cobro_qr("C1");
  // 1 July 2020 00:00 UTC fell in daylight saving time (UTC-5).
  json evento = {{"type", "codi.qr.payment_received"}, {"codiQrId", qr}, {"transactionId", "tx_1"},
                 {"amount", "99.5"},                  {"datePaid", 1593561600}};
  // The amount arrives as the text "99.5", in pesos, and must be stored as 9950 cents. It differs
  // from the 15000 of the charge, which shows that the payment takes the amount of the notice.
  EXPECT_EQ(entregar("msg_1", evento.dump()), 200u);
  // Midnight UTC minus five hours is 19:00 of the previous day, so the date changes too. A fixed
  // offset of six hours would give 18:00.
  EXPECT_EQ(valor("SELECT pagado_en FROM cobros"), "2020-06-30 19:00:00");
  EXPECT_EQ(valor("SELECT pagado_en || '|' || monto_c FROM pagos"), "2020-06-30 19:00:00|9950");
}

// Checks the two other kinds of notice, which identify their charge differently and may carry
// several transactions.
TEST_F(RecibirPeyTest, NotificacionYEnlace) {
  std::string pn = cobro_qr("PN", 2000, "pn");
  std::string link = cobro_qr("LINK", 3000, "link");
  // This notice names no charge. It is matched by its transactionId, which is the Pey id stored
  // for a push charge.
  json evento_pn = {{"type", "codi.pn.payment_received"}, {"transactionId", pn}, {"amount", 20}};
  EXPECT_EQ(entregar("msg_pn", evento_pn.dump()), 200u);
  json evento_link = {{"type", "payment_link.status_updated"},
                      {"paymentLinkId", link},
                      {"transactions",
                       {{{"transactionId", "tx_a"}, {"amount", 10}},
                        {{"transactionId", "tx_b"}, {"amount", 10}, {"status", "FAILED"}},
                        {{"transactionId", "tx_c"}, {"amount", "10.00"}},
                        {{"amount", 10}}}}};
  EXPECT_EQ(entregar("msg_link", evento_link.dump()), 200u);
  // The list entry without a transactionId creates no payment, and the amount written as "10.00"
  // gives the same 1000 cents as the number 10.
  EXPECT_THAT(columna("SELECT cobro_id || ':' || transaction_id || ':' || monto_c FROM pagos ORDER BY id"),
              ElementsAre("PN:" + pn + ":2000", "LINK:tx_a:1000", "LINK:tx_b:1000", "LINK:tx_c:1000"));
  // One receipt per charge: the link's later transactions find it paid.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM facturas"), "2");
}

// Separates bodies that cannot be parsed, which are refused and forgotten, from JSON that is
// simply not a payment, which is accepted and stored as an event without recording a payment.
TEST_F(RecibirPeyTest, CuerposQueNoSonPagos) {
  std::string qr = cobro_qr("C1");
  // Has neither amount nor datePaid, and still has to count as a payment.
  json valido = {{"type", "codi.qr.payment_received"}, {"codiQrId", qr}, {"transactionId", "tx_1"}};

  // Not JSON: 400 and no row, so the corrected redelivery is processed.
  EXPECT_EQ(entregar("msg_1", valido.dump() + "}"), 400u);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM webhook_eventos"), "0");
  // Reuses the id msg_1: had the refused body left a row behind, this delivery would be answered
  // as a repeat and the payment lost.
  EXPECT_EQ(entregar("msg_1", valido.dump()), 200u);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "1");

  // Nested far deeper than any event: refused like any other non-JSON body,
  // without exhausting the stack.
  for (const auto& [abre, cierra] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    // Brackets are opened and closed 100000 times around a 1, which makes well-formed JSON in both
    // variants. The depth alone is the reason for the 400.
    std::string hondo;
    for (int i = 0; i < 100000; ++i) hondo += abre;
    hondo += "1";
    for (int i = 0; i < 100000; ++i) hondo += cierra;
    EXPECT_EQ(entregar("msg_hondo", hondo), 400u) << abre;
  }
  EXPECT_EQ(valor("SELECT COUNT(*) FROM webhook_eventos WHERE webhook_id = 'msg_hondo'"), "0");

  // The type is compared with its case. The new transaction id makes sure that the absence of a
  // second payment is due to the type and not to a repeated transaction.
  json mayusculas = valido;
  mayusculas["type"] = "CODI.QR.PAYMENT_RECEIVED";
  mayusculas["transactionId"] = "tx_2";
  EXPECT_EQ(entregar("msg_2", mayusculas.dump()), 200u);
  EXPECT_EQ(entregar("msg_3", R"([{"type": "codi.qr.payment_received"}])"), 200u);
  EXPECT_EQ(entregar("msg_4", R"({"codiQrId": "x"})"), 200u);
  EXPECT_EQ(entregar("msg_5", R"({"type": 7, "transactions": "no"})"), 200u);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "1");
  // The stored type is empty when the body is an array or has no type, and a type that is not text
  // is stored as its JSON text, so 7 becomes "7".
  EXPECT_THAT(columna("SELECT webhook_id || '=' || tipo FROM webhook_eventos ORDER BY webhook_id"),
              ElementsAre("msg_1=codi.qr.payment_received", "msg_2=CODI.QR.PAYMENT_RECEIVED", "msg_3=", "msg_4=",
                          "msg_5=7"));
}

// A delivery whose recording failed is not remembered, so Pey's retry of the
// same delivery is processed instead of being answered as already seen.
TEST_F(RecibirPeyTest, EntregaFallidaSeProcesaAlReintentar) {
  std::string qr = cobro_qr("C1");
  json evento = {{"type", "codi.qr.payment_received"}, {"codiQrId", qr}, {"transactionId", "tx_1"}};
  // The trigger makes the receipt fail. ABORT undoes just that statement, so the empty tables
  // below show that the handler itself rolls back the payment, the change of state and the event.
  ejecutar("CREATE TRIGGER falla BEFORE INSERT ON facturas BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  EXPECT_EQ(entregar("msg_1", evento.dump()), 500u);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM webhook_eventos"), "0");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "0");
  EXPECT_EQ(valor("SELECT estado FROM cobros"), "pendiente");

  ejecutar("DROP TRIGGER falla");
  EXPECT_EQ(entregar("msg_1", evento.dump()), 200u);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM webhook_eventos"), "1");
  EXPECT_EQ(valor("SELECT estado FROM cobros"), "pagado");
  // The failed attempt has not used up a receipt number: the retry still gets the first one.
  EXPECT_EQ(valor("SELECT folio FROM facturas"), "TDB-000001");
}

// The delivery carries a valid signature for the old secret. It is refused because the replaced
// config has no secret to check it with.
TEST_F(RecibirPeyTest, SinSecretoTodoSeRechaza) {
  std::string qr = cobro_qr("C1");
  auto cfg = std::make_shared<config::Config>();
  estado->config = cfg;
  json evento = {{"type", "codi.qr.payment_received"}, {"codiQrId", qr}, {"transactionId", "tx_1"}};
  EXPECT_EQ(entregar("msg_1", evento.dump()), 401u);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM webhook_eventos"), "0");
}

// Twenty deliveries of one transaction under different ids, racing five
// reconciliations of the same charge: one payment, one receipt, one line.
TEST_F(RecibirPeyTest, EntregasYConciliacionesSimultaneasRegistranUnSoloPago) {
  // The charge exists both at the fake and in the database, so either route, webhook or
  // reconciliation, can find and record its payment.
  std::string qr = cobro_qr("C1");
  // No webhook URL is given, so the fake takes the payment without announcing it and the charge
  // here is still unpaid when the race begins.
  auto pago = control("/_control/pagar", {{"id", qr}});
  const json evento = pago["evento"];
  // Loaded before the race: the five reconciliations all work from this copy, taken while the
  // charge was unpaid, and must not trust its state.
  auto cobro = **cobros::cargar_cobro(*estado, "C1");

  // Serves as the starting gate: each thread spins until it is set, so the calls overlap instead
  // of running one after another as the threads are created.
  std::atomic<bool> salida{false};
  std::atomic<int> no_200{0}, fallas{0};
  std::uint64_t nuevos_total = 0;
  std::mutex m;
  std::vector<std::thread> hilos;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop goes on changing it. The other locals are
    // taken by reference and stay alive until the joins.
    hilos.emplace_back([&, i] {
      while (!salida) std::this_thread::yield();
      auto r = control("/_control/webhook",
                       {{"url", url_webhook}, {"payload", evento}, {"webhook_id", "msg_" + std::to_string(i)}});
      if (r["status"] != 200) ++no_200;
    });
  }
  for (int i = 0; i < 5; ++i) {
    hilos.emplace_back([&] {
      while (!salida) std::this_thread::yield();
      auto r = cobros::conciliar_cobro(*estado, cobro);
      if (!r.ok()) {
        ++fallas;
        return;
      }
      // nuevos_total is a plain integer, so the additions are made under the lock. It is read
      // without one only after the threads have been joined.
      std::lock_guard l(m);
      nuevos_total += *r;
    });
  }
  salida = true;
  for (auto& h : hilos) h.join();
  EXPECT_EQ(no_200, 0);
  EXPECT_EQ(fallas, 0);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "1");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM facturas"), "1");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora WHERE mensaje LIKE '💸%'"), "1");
  // Each delivery had its own id, so all twenty events are kept although just one of them could
  // record the payment.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM webhook_eventos"), "20");
  // Whoever recorded it, only one caller was told it was new.
  EXPECT_LE(nuevos_total, 1u);
}

// Through the real program: the route is mounted without a session and
// the fake's own signed delivery is recorded.
TEST(WebhookPrograma, EntregaFirmadaDePeyAlPrograma) {
  // Started before the program, which needs the fake's address in its environment.
  fixturas::PeyFalso falso(llave_pey, secreto);
  prueba::Programa::Opciones opciones;
  opciones.entorno = {{"PEY_BASE_URL", falso.url()}, {"PEY_API_KEY", llave_pey}, {"PEY_WEBHOOK_SECRET", secreto}};
  prueba::Programa programa(opciones);
  auto cliente = pey::nuevo_cliente(falso.url(), llave_pey);
  auto qr = pey::crear_qr(*cliente, pey::CobroPey{5000, "Llanta", "1", std::nullopt, json::object(), 0});
  ASSERT_TRUE(qr.ok());

  // A second connection to the database file that the running program uses, made to add the charge
  // and read the outcome from outside.
  SQLite::Database base((programa.datos() / "brenvoli.db").string(), SQLite::OPEN_READWRITE);
  // The program may hold a lock at that moment; SQLite then waits up to 5000 ms before it reports
  // the database as busy.
  base.setBusyTimeout(5000);
  // IGNORE, because the program's own database may already contain this business.
  base.exec("INSERT OR IGNORE INTO orgs (id, nombre, giro) VALUES ('taller-de-bicis', 'Taller', 'servicios')");
  SQLite::Statement s(base,
                      "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, pey_id, creado) "
                      "VALUES ('E2E', 'taller-de-bicis', 'qr', 5000, 5000, 'Llanta', ?, ?)");
  s.bind(1, qr->id);
  s.bind(2, config::ahora());
  s.exec();

  prueba::Sesion sesion(programa.url());
  // Posted without signature headers. The 401 shows that the request reaches the webhook handler
  // without a login, and the header check shows that the program's common response headers apply
  // here too.
  auto sin_firma = sesion.post_json("/webhooks/pey", R"({"type":"codi.qr.payment_received"})");
  EXPECT_EQ(sin_firma.estado, 401);
  EXPECT_EQ(sin_firma.cuerpo, "");
  EXPECT_EQ(sin_firma.encabezado("x-content-type-options"), "nosniff");
  // Pey's notices are small: a body past 64 KiB is refused unread.
  auto enorme = sesion.post_json("/webhooks/pey", "{\"x\":\"" + std::string(64 * 1024, 'a') + "\"}");
  // The body is 65536 letters plus 8 characters of JSON, 8 bytes over the limit. It is unsigned as
  // well, so 413 in place of 401 shows that the size is checked before the signature.
  EXPECT_EQ(enorme.estado, 413);

  // The order to pay goes to the fake, which then posts the signed notice to the program. The call
  // returns after that delivery, so the tables can be read at once.
  auto pago = pey::enviar(*cliente, {pey::Peticion::Metodo::Post, falso.url() + "/_control/pagar",
                                     json{{"id", qr->id}, {"webhook", programa.url() + "/webhooks/pey"}}.dump()});
  ASSERT_TRUE(pago.ok());
  EXPECT_EQ(pago->valor["webhook_status"], 200) << programa.salida();
  // The inner joins yield a row only if the charge has both a payment and a receipt, so one
  // executeStep checks that all three exist. On failure the program's output is printed to help
  // find the cause.
  SQLite::Statement q(base, "SELECT c.estado, p.fuente, f.folio FROM cobros c JOIN pagos p ON p.cobro_id = c.id "
                            "JOIN facturas f ON f.cobro_id = c.id WHERE c.id = 'E2E'");
  ASSERT_TRUE(q.executeStep()) << programa.salida();
  EXPECT_EQ(q.getColumn(0).getString(), "pagado");
  EXPECT_EQ(q.getColumn(1).getString(), "webhook");
  EXPECT_EQ(q.getColumn(2).getString(), "TDB-000001");
}

}  // namespace
