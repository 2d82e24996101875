// The connectors' tool pages, the REP 2.0 draft and the CEP data, over HTTP
// against the real program; the draft is checked by xmllint for
// well-formedness.
#include "modulos/conectores/rep.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "modulos/conectores/cep.hpp"
#include "tests/cliente_prueba.hpp"
#include "tests/cobros_prueba.hpp"
#include "tests/fixturas_prueba.hpp"

namespace {

namespace cx = modulos::conectores;
using nlohmann::json;

// The raw text of a payment may hold anything, so datos_rastreo never reports an error: a part
// that it cannot use comes back as an empty key or no bank, independently of the other part.
TEST(DatosRastreo, ReadsKeyAndBankCodeLeniently) {
  struct Caso {
    std::string raw, rastreo;
    std::optional<std::uint32_t> banco;
  } casos[] = {
      {R"({"metadata":{"trackingKey":"MBAN 0100-2612","bankCode":40012}})", "MBAN01002612", 40012},
      {R"({"metadata":{"trackingKey":1234,"bankCode":" +40002 "}})", "1234", 40002},
      {R"({"metadata":{"trackingKey":-5,"bankCode":"-1"}})", "", std::nullopt},
      {R"({"metadata":{"bankCode":4294967296}})", "", std::nullopt},
      {R"({"metadata":{"trackingKey":")" + std::string(40, 'A') + R"("}})", std::string(30, 'A'), std::nullopt},
      {"no es json", "", std::nullopt},
      {R"({"metadata":"x"})", "", std::nullopt},
  };
  // Spaces and hyphens are removed, so "MBAN 0100-2612" gives MBAN01002612, and 40 letters are cut
  // to 30. A numeric key is accepted, but -5 gives an empty key rather than "5". A bank code may
  // be text with blanks and a plus sign. 4294967296 is one more than 32 unsigned bits can hold, so
  // it counts as absent rather than wrapping to 0.
  for (const auto& c : casos) {
    auto d = cx::datos_rastreo(c.raw);
    EXPECT_EQ(d.rastreo, c.rastreo) << c.raw;
    EXPECT_EQ(d.banco, c.banco) << c.raw;
  }
}

TEST(EscaparXml, EntitiesBlanksAndDroppedCharacters) {
  // Tab and newline become spaces, while byte 01 and the character U+FFFE, which XML 1.0 does not
  // allow, disappear. In the literal, the letters right after \x01 and \xBE must not be hex
  // digits, or they would become part of the escape.
  EXPECT_EQ(cx::escapar_xml("A&B \"C\" <d> 'e'\tf\ng\x01h\xEF\xBF\xBEi"),
            "A&amp;B &quot;C&quot; &lt;d&gt; &apos;e&apos; f ghi");
  EXPECT_EQ(cx::fecha_iso(" 2026-12-09 10:15:00 "), "2026-12-09T10:15:00");
  // A date without a time is placed at noon. Outer blanks and fractions of a second are dropped, a
  // time without seconds is kept as it is, and an unexpected tail makes the whole result empty.
  EXPECT_EQ(cx::fecha_iso("2026-12-09"), "2026-12-09T12:00:00");
  EXPECT_EQ(cx::fecha_iso("2026-12-09 10:15:00.123"), "2026-12-09T10:15:00");
  EXPECT_EQ(cx::fecha_iso("2026-12-09 10:15"), "2026-12-09T10:15");
  EXPECT_EQ(cx::fecha_iso("2026-12-09 10:15:00 ñ"), "");
}

TEST(DatosCep, EmptyFormAndCompleteForm) {
  // Today is passed in as an argument, so the future-date checks do not depend on the clock.
  auto vacia = cx::datos_cep(cuerpos::CepForm{}, "2026-12-17");
  EXPECT_EQ(vacia["ok"], false);
  EXPECT_EQ(vacia["errores"], nlohmann::ordered_json::parse(R"([
    "Escribe la fecha del pago (AAAA-MM-DD).",
    "La clave de rastreo tiene hasta 30 letras y números, sin espacios.",
    "Indica el banco desde el que se envió el pago (institución emisora).",
    "Indica el banco que recibió el pago (institución receptora)."])"));
  EXPECT_EQ(vacia["avisos"].size(), 1u);
  // The steps are written even when the form has errors. The seven here grow to nine in the
  // complete form, because the account and the amount get a step only when filled in.
  EXPECT_EQ(vacia["pasos"].size(), 7u);

  // No receiving bank is set: BANAMEX in the steps comes from the CLABE prefix 002. The key is
  // trimmed and put in capitals, the account loses its inner spaces, and 850 is shown as 850.00.
  cuerpos::CepForm f;
  f.fecha = "2026-12-09";
  f.clave = " mban01002612090001 ";
  f.emisor = "BBVA MEXICO";
  f.cuenta = "002 010 07777777777 1";
  f.monto = "850";
  auto r = cx::datos_cep(f, "2026-12-17");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["pasos"], nlohmann::ordered_json::parse(R"([
    "Abre https://www.banxico.org.mx/cep/ (sitio oficial de Banco de México).",
    "Fecha en la que realizó el pago: 2026-12-09",
    "Criterio de búsqueda: Clave de rastreo",
    "Clave de rastreo: MBAN01002612090001",
    "Institución emisora del pago: BBVA MEXICO",
    "Institución receptora del pago: BANAMEX",
    "Cuenta beneficiaria (CLABE): 002010077777777771",
    "Monto del pago: 850.00",
    "Escribe el código de la imagen de seguridad y consulta; descarga el CEP en PDF o XML."])"));

  // The receiving bank is deduced from a valid CLABE only: with a bad account
  // it is missing too.
  const std::string sin_receptor = "Indica el banco que recibió el pago (institución receptora).";
  // Each case changes one field of the valid form. A date that can be read is shown padded,
  // 2026-1-5 as 2026-01-05, even when it is rejected for being in the future. One that cannot be
  // read is shown as typed.
  struct Caso {
    std::string campo, valor;
    std::vector<std::string> errores;
    std::string fecha_en_pasos = "";  // the date step's value, when the case checks it
  } casos[] = {
      {"fecha", "2026-12-18", {"La fecha del pago no puede ser futura."}},
      {"fecha", "2027-1-1", {"La fecha del pago no puede ser futura."}, "2027-01-01"},
      {"fecha", "2026-02-30", {"Escribe la fecha del pago (AAAA-MM-DD)."}, "2026-02-30"},
      // Read with "%Y-%m-%d": one-digit month and day, compared as dates
      // (as text "2026-9-30" and "2026-12-9" come after "2026-12-17").
      {"fecha", "2026-1-5", {}, "2026-01-05"},
      {"fecha", "2026-9-30", {}, "2026-09-30"},
      {"fecha", "2026-12-9", {}, "2026-12-09"},
      {"fecha", "2026-1-5x", {"Escribe la fecha del pago (AAAA-MM-DD)."}, "2026-1-5x"},
      {"clave", "MBAN 01", {"La clave de rastreo tiene hasta 30 letras y números, sin espacios."}},
      {"clave", "MBAN-01", {"La clave de rastreo tiene hasta 30 letras y números, sin espacios."}},
      {"cuenta", "12345678901",
       {"La cuenta beneficiaria es una CLABE (18), tarjeta de débito (16) o celular (10 dígitos).", sin_receptor}},
      {"cuenta", "002010077777777770",
       {"El dígito de control no coincide: con estos 17 dígitos debería ser 1.", sin_receptor}},
      {"monto", "abc", {"El monto debe ser mayor a cero."}},
      {"monto", "0", {"El monto debe ser mayor a cero."}},
  };
  // The expected control digit 1 follows from the CLABE weights 3, 7, 1 repeated over the first 17
  // digits: the last digits of the products add up to 69, and 10 - 9 = 1. The account ending in 0
  // therefore fails.
  for (const auto& c : casos) {
    // A fresh copy for each case keeps one changed field from leaking into the next.
    auto g = f;
    if (c.campo == "fecha") g.fecha = c.valor;
    if (c.campo == "clave") g.clave = c.valor;
    if (c.campo == "cuenta") g.cuenta = c.valor;
    if (c.campo == "monto") g.monto = c.valor;
    auto e = cx::datos_cep(g, "2026-12-17");
    // The whole list is compared, so an extra error fails the case as well as a missing one.
    EXPECT_EQ(e["errores"], nlohmann::ordered_json(c.errores)) << c.campo << "=" << c.valor;
    if (!c.fecha_en_pasos.empty()) {
      EXPECT_EQ(e["pasos"][1], "Fecha en la que realizó el pago: " + c.fecha_en_pasos) << c.valor;
    }
  }
  auto ref = f;
  ref.criterio = "referencia";
  // Seven digits is the longest reference accepted. The loop below tries one digit more, and a
  // letter among the digits.
  ref.clave = "1234567";
  EXPECT_EQ(cx::datos_cep(ref, "2026-12-17")["ok"], true);
  for (std::string mala : {"12345678", "12A4"}) {
    ref.clave = mala;
    EXPECT_EQ(cx::datos_cep(ref, "2026-12-17")["errores"][0], "La referencia numérica SPEI tiene de 1 a 7 dígitos.");
  }
  auto once = f;
  once.cuenta = "12345678901";
  // Eleven digits fit none of the known kinds of account (18, 16 or 10), so the brackets that name
  // the kind stay empty, yet the step still shows the number.
  EXPECT_EQ(cx::datos_cep(once, "2026-12-17")["pasos"][6], "Cuenta beneficiaria (): 12345678901");
}

// ---- over HTTP ----

using pruebas_cobros::Credencial;
using pruebas_cobros::credencial;

// Each test creates its own business and builds its charge ids from that id, so rows made by
// different tests do not collide.
class HerramientasTest : public pruebas_cobros::ConBanco {
 protected:
  std::string org(const std::string& giro = "hospital") { return nueva_org("hx-", "Clínica ", giro); }
  // A paid charge of `cobro_c` with one payment per transaction id.
  void pago(const std::string& org, const std::string& cobro, std::int64_t cobro_c, const std::string& tx,
            std::int64_t monto_c, const std::string& raw = "{}", const std::string& pagado_en = "2026-12-09 10:15:00",
            const std::string& estado = "pagado") {
    // The charge is inserted on the first call for its id only. Later calls add a payment to it,
    // and their cobro_c and estado have no effect.
    if (b().entero("SELECT COUNT(*) FROM cobros WHERE id = ?", cobro) == 0) {
      b().insertar("INSERT INTO cobros (id, org_id, canal, concepto, monto_c, monto_cobrado_c, estado, pagado_en) "
                   "VALUES (?, ?, 'qr', 'Consulta', ?, ?, ?, ?)",
                   cobro, org, cobro_c, cobro_c, estado, pagado_en);
    }
    b().insertar("INSERT INTO pagos (cobro_id, transaction_id, monto_c, fuente, pagado_en, raw) "
                 "VALUES (?, ?, ?, 'webhook', ?, ?)",
                 cobro, tx, monto_c, pagado_en, raw);
  }
  // The referencia ties the receipt to one payment of the charge, in the form "pey:" plus the
  // transaction id. The amount is fixed at 50000 whatever the payment was.
  void factura(const std::string& org, const std::string& cobro, const std::string& folio, const std::string& referencia,
               const std::string& nombre = "Público en general", const std::string& rfc = "XAXX010101000") {
    b().insertar("INSERT INTO facturas (org_id, folio, cobro_id, cliente_nombre, cliente_rfc, concepto, monto_c, "
                 "referencia) VALUES (?, ?, ?, ?, ?, 'Consulta', 50000, ?)",
                 org, folio, cobro, nombre, rfc, referencia);
  }
  prueba::RespuestaHttp get(const std::string& ruta) { return b().get(admin_, ruta); }

  Credencial admin_ = credencial(auth::Rol::Admin);

};

// Relies on the exit status of xmllint, which is zero for well-formed input. Where xmllint is not
// installed the shell returns non-zero, so the function answers false and the tests fail rather
// than pass unchecked.
bool bien_formado(const std::string& xml) {
  fixturas::CarpetaTemporal carpeta;
  const auto ruta = carpeta.ruta() / "rep.xml";
  fixturas::escribir(ruta, xml);
  const std::string orden = "xmllint --noout '" + ruta.string() + "' 2>&1";
  return std::system(orden.c_str()) == 0;
}

// Returns the value of the first attribute with this name in the whole document, so later ones
// have to be searched for as text. The leading space stops a match on the tail of a longer name.
std::string atributo(const std::string& xml, const std::string& nombre) {
  auto p = xml.find(" " + nombre + "=\"");
  if (p == std::string::npos) return "<ausente>";
  // Skips the name plus three characters: the space before it, the equals sign and the opening
  // quote. For Folio that is 8.
  p += nombre.size() + 3;
  return xml.substr(p, xml.find('"', p) - p);
}

TEST_F(HerramientasTest, DraftOfAPartialPaymentIsWellFormed) {
  auto id = org();
  // A payment of 10.00 on a charge of 500.00, so the draft must show a balance of 490.00 left. No
  // invoice is added, which makes the draft fall back on default values.
  pago(id, "c-" + id, 50000, "tx-" + id, 1000,
       R"({"metadata":{"trackingKey":"MBAN 0100-2612","bankCode":40012}})");
  auto r = get("/o/" + id + "/conectores/rep/tx-" + id + ".xml");
  ASSERT_EQ(r.estado, 200);
  EXPECT_EQ(r.encabezado("content-type"), "application/xml; charset=utf-8");
  EXPECT_EQ(r.encabezado("content-disposition"), "attachment; filename=\"REP-BORRADOR-tx-" + id + ".xml\"");
  EXPECT_EQ(r.encabezado("cache-control"), "no-store");
  const auto& x = r.cuerpo;
  EXPECT_TRUE(bien_formado(x)) << x;
  EXPECT_EQ(atributo(x, "MontoTotalPagos"), "10.00");
  EXPECT_EQ(atributo(x, "Monto"), "10.00");
  EXPECT_EQ(atributo(x, "ImpSaldoAnt"), "500.00");
  EXPECT_EQ(atributo(x, "ImpPagado"), "10.00");
  EXPECT_EQ(atributo(x, "ImpSaldoInsoluto"), "490.00");
  EXPECT_EQ(atributo(x, "NumOperacion"), "MBAN01002612");
  EXPECT_EQ(atributo(x, "FechaPago"), "2026-12-09T10:15:00");
  // This is the date of the draft itself, while FechaPago is that of the payment. The time of day
  // is left out because it changes from run to run.
  EXPECT_EQ(atributo(x, "Fecha").substr(0, 10), config::hoy());
  const std::string tx = "tx-" + id;  // the folio is its last 10 characters, all of it when shorter
  EXPECT_EQ(atributo(x, "Folio"), tx.size() > 10 ? tx.substr(tx.size() - 10) : tx);
  // The business has no RFC yet, so bracketed text holds its place in the draft.
  EXPECT_EQ(atributo(x, "Rfc"), "[RFC_EMISOR]");
  EXPECT_EQ(atributo(x, "Nombre"), "Clínica " + id);
  // Without an invoice the receiver is the general public. This and the next check search the text
  // because atributo would stop at the issuer's Rfc and at the draft's own Folio.
  EXPECT_NE(x.find("<cfdi:Receptor Rfc=\"XAXX010101000\" Nombre=\"Público en general\""), std::string::npos);
  EXPECT_NE(x.find("Folio=\"[FOLIO_FACTURA]\""), std::string::npos);
  EXPECT_EQ(x.back(), '\n');

  // The same draft without the suffix; none for another business or an unpaid charge.
  EXPECT_EQ(get("/o/" + id + "/conectores/rep/tx-" + id).estado, 200);
  auto otro = org();
  // The transaction exists but belongs to another business, and the answer is the same 404 as for
  // an unknown one.
  EXPECT_EQ(get("/o/" + otro + "/conectores/rep/tx-" + id + ".xml").estado, 404);
  // The payment row is there, but its charge is still 'pendiente', and that alone rules out a
  // draft.
  pago(id, "p-" + id, 50000, "pend-" + id, 500, "{}", "2026-12-09 10:15:00", "pendiente");
  EXPECT_EQ(get("/o/" + id + "/conectores/rep/pend-" + id + ".xml").estado, 404);
}

TEST_F(HerramientasTest, EachPaymentGetsItsOwnReceipt) {
  auto id = org();
  b().ejecutar("UPDATE orgs SET rfc = 'AAA010101AAA', razon_social = 'Clínica & Hijos \"SA\"' WHERE id = '" + id + "'");
  const std::string cobro = "m-" + id;
  pago(id, cobro, 50000, "txRepA9", 20000);
  // In a LIKE pattern the underscore stands for any one character, so t_RepA9 would also match
  // txRepA9. The ids were chosen for that.
  pago(id, cobro, 50000, "t_RepA9", 30000);
  // The receipt of txRepA9 comes first: a LIKE match would lend it to t_RepA9.
  factura(id, cobro, "F-A/1 b", "pey:txRepA9", "Ana & \"Beto\"", "ABC010101AB1");
  factura(id, cobro, "F-0007", "pey:t_RepA9");

  auto a = get("/o/" + id + "/conectores/rep/txRepA9.xml");
  ASSERT_EQ(a.estado, 200);
  // The file name drops the slash and the space of the folio "F-A/1 b" but keeps its hyphen. The
  // Folio attribute in the XML keeps the folio unchanged.
  EXPECT_EQ(a.encabezado("content-disposition"), "attachment; filename=\"REP-BORRADOR-F-A1b.xml\"");
  EXPECT_EQ(atributo(a.cuerpo, "Folio"), "F-A/1 b");
  EXPECT_NE(a.cuerpo.find("Nombre=\"Ana &amp; &quot;Beto&quot;\""), std::string::npos);
  EXPECT_NE(a.cuerpo.find("Nombre=\"Clínica &amp; Hijos &quot;SA&quot;\""), std::string::npos);
  EXPECT_TRUE(bien_formado(a.cuerpo));

  auto t = get("/o/" + id + "/conectores/rep/t_RepA9.xml");
  ASSERT_EQ(t.estado, 200);
  EXPECT_EQ(t.encabezado("content-disposition"), "attachment; filename=\"REP-BORRADOR-F-0007.xml\"");
  EXPECT_EQ(atributo(t.cuerpo, "Folio"), "F-0007");
  EXPECT_EQ(atributo(t.cuerpo, "ImpSaldoAnt"), "500.00");
  // The balance is worked out from this payment alone: 500.00 - 300.00 = 200.00, without taking
  // off the 200.00 paid by txRepA9.
  EXPECT_EQ(atributo(t.cuerpo, "ImpSaldoInsoluto"), "200.00");

  // Letter case counts too.
  pago(id, "u-" + id, 1000, "TXREPB1", 1000);
  pago(id, "u-" + id, 1000, "txrepb1", 1000);
  factura(id, "u-" + id, "F-UP", "pey:TXREPB1");
  // SQLite's LIKE ignores the case of ASCII letters by default, and would have lent F-UP to this
  // payment. With no receipt of its own, the folio falls back to the transaction id, kept whole
  // because it has fewer than 10 characters.
  EXPECT_EQ(atributo(get("/o/" + id + "/conectores/rep/txrepb1.xml").cuerpo, "Folio"), "txrepb1");
}

TEST_F(HerramientasTest, ToolPagesAndTheCepEndpoint) {
  auto id = org();
  b().ejecutar("UPDATE orgs SET clabe = '012180026050783858' WHERE id = '" + id + "'");
  // Here the bank code is text, unlike the number in the draft test, and it still resolves to
  // SANTANDER.
  pago(id, "c-" + id, 50000, "tx-" + id, 50000, R"({"metadata":{"trackingKey":"ABC123","bankCode":"40014"}})");
  // This payment has no tracking key, so the REP page has to name the Pey transaction id instead.
  pago(id, "d-" + id, 50000, "sin-" + id, 50000, "{}");

  auto costos = get("/o/" + id + "/conectores/h/costos");
  EXPECT_EQ(costos.estado, 200);
  // $24.36 is the card cost of 500.00: 3.6 % is 18.00, plus 3.00 fixed gives 21.00, and 3.36 of
  // VAT completes it.
  EXPECT_NE(costos.cuerpo.find("$24.36"), std::string::npos);
  EXPECT_EQ(get("/o/" + id + "/conectores/h/comparador").estado, 404);

  auto cep = get("/o/" + id + "/conectores/h/cep").cuerpo;
  EXPECT_NE(cep.find("value=\"BBVA MEXICO\""), std::string::npos);  // the bank of the business's CLABE
  EXPECT_NE(cep.find("desde SANTANDER"), std::string::npos);
  // The "Usar" button carries the look-up data as JSON.
  auto usar = cep.find("data-cx-usar='");
  // Stops the test here if the button is missing, since adding 14 to npos would wrap round to a
  // wrong position.
  ASSERT_NE(usar, std::string::npos);
  // 14 is the length of the searched text, so usar now points at the first character of the JSON.
  // The value runs to the next single quote, which closes the attribute.
  usar += 14;
  EXPECT_EQ(json::parse(cep.substr(usar, cep.find('\'', usar) - usar)),
            json({{"fecha", "2026-12-09"}, {"criterio", "rastreo"}, {"clave", "ABC123"}, {"emisor", "SANTANDER"},
                  {"monto_c", 50000}}));
  auto rep = get("/o/" + id + "/conectores/h/rep").cuerpo;
  EXPECT_NE(rep.find("id de transacción pey"), std::string::npos);
  EXPECT_NE(rep.find("BORRADOR — sin timbrar, requiere PAC."), std::string::npos);
  auto clabe = get("/o/" + id + "/conectores/h/clabe").cuerpo;
  EXPECT_NE(clabe.find("Catálogo de instituciones de Banxico (97)"), std::string::npos);
  EXPECT_NE(clabe.find("Herramienta incluida"), std::string::npos);
  EXPECT_EQ(clabe.find("cx-estrella"), std::string::npos);

  auto r = b().post_json(admin_, "/o/" + id + "/conectores/api/cep", "{}");
  EXPECT_EQ(r.estado, 200);
  // An empty object gives the same four errors as the empty form. They travel in the body, and the
  // status stays 200.
  EXPECT_EQ(json::parse(r.cuerpo)["errores"].size(), 4u);
}

}  // namespace
