// Payment connectors: the catalogue and its cards, the SPEI participant table
// and the CLABE analysis, payment references, the cost comparison, and the
// hub's routes over HTTP against the real program.
#include "modulos/conectores/conectores.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "filas.hpp"
#include "tests/cliente_prueba.hpp"
#include "tests/cobros_prueba.hpp"

namespace {

namespace cx = modulos::conectores;
using nlohmann::json;

// ---- catalogue ----

filas::Org negocio(const std::string& giro, const std::string& plugins = "") {
  // Builds a business in memory, with no database behind it. The fixed id "neg" is what the card
  // tests later expect inside links such as /o/neg/egresos, so changing it here breaks those
  // strings.
  filas::Org o;
  o.id = "neg";
  o.giro = giro;
  o.plugins = plugins;
  return o;
}

// Pins the size and both ends of the catalogue. The page tests further down count 26 cards and
// expect codi-qr first, so adding or moving a record means updating them too.
TEST(Catalogo, HoldsTheRecordsInOrder) {
  // An assertion rather than an expectation, because front() and back() on an empty list would be
  // undefined behaviour.
  ASSERT_EQ(cx::CONECTORES().size(), 26u);
  EXPECT_EQ(cx::CONECTORES().front().id, "codi-qr");
  EXPECT_EQ(cx::CONECTORES().back().id, "comparador");
  for (const auto& c : cx::CONECTORES()) {
    EXPECT_FALSE(c.fuentes.empty()) << c.id;
    // Looks each record up again by its own id. If two records shared an id but had different
    // names, the lookup would return the wrong name for one of them and fail here.
    EXPECT_EQ(cx::catalogo(c.id)->nombre, c.nombre);
  }
  // An unknown id gives an empty result, not an exception. The second check shows that ids are
  // case-sensitive, since "clabe" exists and "CLABE" does not.
  EXPECT_FALSE(cx::catalogo("nada"));
  EXPECT_FALSE(cx::catalogo("CLABE"));
}

// The same record yields different cards depending on the business. The transfer layout card
// depends on the egresos module, which the giro "hospital" has on and "gimnasio" has off, with no
// plugins given in either case.
TEST(Catalogo, CardFollowsTheKindAndTheModules) {
  auto layout = *cx::catalogo("layout-spei");
  auto con = cx::vista_conector(negocio("hospital"), layout, true);
  EXPECT_EQ(con["estado"], "incluida");
  EXPECT_EQ(con["chip"], "chip-acento");
  EXPECT_EQ(con["enlace"], "/o/neg/egresos");
  EXPECT_EQ(con["enlace_txt"], "Ir a egresos y descargar el layout");
  // The interest flag is whatever the caller passes as third argument. In the routes it comes from
  // the business's saved interests.
  EXPECT_EQ(con["interes"], true);
  auto sin = cx::vista_conector(negocio("gimnasio"), layout, false);
  // Without the module the card stays in the list but drops to "info", loses its link and chip,
  // and explains in "requiere" what would turn it on.
  EXPECT_EQ(sin["estado"], "info");
  EXPECT_EQ(sin["chip"], "");
  EXPECT_EQ(sin["enlace"], "");
  EXPECT_EQ(sin["enlace_txt"], "");
  EXPECT_EQ(sin["requiere"], "Disponible cuando el negocio tiene encendido el módulo de egresos (nómina y pagos).");

  auto clabe = *cx::catalogo("clabe");
  // The purpose text can be worded for a giro. A restaurant gets its own sentence about suppliers,
  // while "servicios" has none and falls back to the text of the record.
  EXPECT_EQ(cx::vista_conector(negocio("restaurante"), clabe, false)["para_que"],
            "Valida la CLABE de tus proveedores de insumos antes de pagarles.");
  EXPECT_EQ(cx::vista_conector(negocio("servicios"), clabe, false)["para_que"], clabe.para_que);
  EXPECT_EQ(cx::vista_conector(negocio("servicios"), clabe, false)["enlace_txt"], "Abrir herramienta");
}

// ---- SPEI participants and CLABE ----

TEST(Instituciones, LookUpByFullCodeAndByBankCode) {
  // The table is keyed by the five-digit participant number, but a CLABE carries just a
  // three-digit bank code. So 40012 is found by the full key, 12 is not, and the second lookup
  // matches 12 against the last three digits.
  EXPECT_EQ(cx::INSTITUCIONES().size(), 97u);
  EXPECT_EQ(cx::institucion(40012), "BBVA MEXICO");
  EXPECT_FALSE(cx::institucion(12));
  EXPECT_EQ(cx::institucion_por_codigo(12), "BBVA MEXICO");
  EXPECT_EQ(cx::institucion_por_codigo(1), "BANXICO");
  EXPECT_EQ(cx::institucion_por_codigo(638), "NUBANK");
  EXPECT_FALSE(cx::institucion_por_codigo(999));
}

// Each row gives an input and the full analysis expected. The check digit weighs the first 17
// digits by 3, 7, 1 in turn and keeps the last digit of each product. For 00201007777777777 those
// add up to 69, and 10 - 9 gives 1. Messages have an order: foreign characters first, then length,
// then check digit, then unknown bank.
TEST(AnalizarClabe, TableOfInputs) {
  struct Caso {
    std::string entrada;
    std::string clabe, banco, codigo, plaza, cuenta, digito;
    bool valida;
    // Empty when there are fewer than 17 digits to compute from. With 17 digits or more it is
    // present, even if the input is refused for its length or for a letter.
    std::optional<int> esperado;
    std::string mensaje;
  } casos[] = {
      {"002 010 07777777777 1", "002010077777777771", "BANAMEX", "002", "010", "07777777777", "1", true, 1,
       "CLABE válida de BANAMEX."},
      {"002-010-07777777777-1", "002010077777777771", "BANAMEX", "002", "010", "07777777777", "1", true, 1,
       "CLABE válida de BANAMEX."},
      {"002010077777777770", "002010077777777770", "BANAMEX", "002", "010", "07777777777", "0", false, 1,
       "El dígito de control no coincide: con estos 17 dígitos debería ser 1."},
      {"012180026050783858", "012180026050783858", "BBVA MEXICO", "012", "180", "02605078385", "8", true, 8,
       "CLABE válida de BBVA MEXICO."},
      {"00201007777777777A1", "002010077777777771", "BANAMEX", "002", "010", "07777777777", "1", false, 1,
       "La CLABE sólo lleva dígitos."},
      {"0020100777777777A1", "00201007777777771", "BANAMEX", "002", "010", "07777777771", "", false, 3,
       "La CLABE sólo lleva dígitos."},
      {"00201007777777777", "00201007777777777", "BANAMEX", "002", "010", "07777777777", "", false, 1,
       "La CLABE tiene 18 dígitos; escribiste 17."},
      {"00201007777777777123", "00201007777777777123", "BANAMEX", "002", "010", "07777777777", "1", false, 1,
       "La CLABE tiene 18 dígitos; escribiste 20."},
      {"999180000118359713", "999180000118359713", "", "999", "180", "00011835971", "3", true, 3,
       "Estructura válida, pero el código de banco no está en el catálogo de Banxico que trae Brenvoli."},
      {"---", "", "", "", "", "", "", false, std::nullopt, "La CLABE tiene 18 dígitos; escribiste 0."},
      {"0020", "0020", "BANAMEX", "002", "0", "", "", false, std::nullopt, "La CLABE tiene 18 dígitos; escribiste 4."},
      {"\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x92", "", "", "", "", "", "", false, std::nullopt, "La CLABE sólo lleva dígitos."},
  };
  // The rows show that partial input is still taken apart: "0020" gives bank 002 and plaza "0".
  // Full-width digits are not accepted as digits, so they leave an empty CLABE and the message
  // about digits.
  for (const auto& c : casos) {
    auto a = cx::analizar_clabe(c.entrada);
    EXPECT_EQ(a.clabe, c.clabe) << c.entrada;
    EXPECT_EQ(a.valida, c.valida) << c.entrada;
    EXPECT_EQ(a.banco, c.banco) << c.entrada;
    // Joining the four parts with a separator makes a digit that slipped from one part into the
    // next visible in a single failure message.
    EXPECT_EQ(a.codigo_banco + "|" + a.plaza + "|" + a.cuenta + "|" + a.digito,
              c.codigo + "|" + c.plaza + "|" + c.cuenta + "|" + c.digito)
        << c.entrada;
    // Converts to optional<int> explicitly, so the comparison does not depend on which integer
    // type the analysis uses for the digit.
    EXPECT_EQ(a.digito_esperado ? std::optional<int>(*a.digito_esperado) : std::nullopt, c.esperado) << c.entrada;
    EXPECT_EQ(a.mensaje, c.mensaje) << c.entrada;
  }
  // Compares the serialized text, which fixes the order of the keys as well as their values, and
  // shows that an expected digit that cannot be computed is written as null instead of being left
  // out.
  EXPECT_EQ(cx::analizar_clabe("---").escribir().dump(),
            R"({"clabe":"","valida":false,"banco":"","codigo_banco":"","plaza":"","cuenta":"","digito":"",)"
            R"("digito_esperado":null,"mensaje":"La CLABE tiene 18 dígitos; escribiste 0."})");
}

// ---- references ----

json generar(const std::string& algoritmo, const std::string& id, const std::string& fecha = "") {
  // A refusal comes back as a JSON string holding the message, a success as an object. Asking a
  // string for a key such as "referencia" makes the library throw, so an unexpected refusal stops
  // the test instead of passing unnoticed.
  auto r = cx::referencia("generar", algoritmo, id, fecha, "");
  return r.objeto ? json::parse(r.objeto->dump()) : json(r.mensaje);
}
json validar(const std::string& texto) {
  auto r = cx::referencia("validar", "", "", "", texto);
  return r.objeto ? json::parse(r.objeto->dump()) : json(r.mensaje);
}

TEST(Referencias, Generation) {
  // Luhn doubles every second digit starting from the right and adds the digits of the results.
  // For 1042 that is 4 + 4 + 0 + 1 = 9, so the check digit is 1.
  EXPECT_EQ(generar("luhn", "1042")["referencia"], "10421");
  EXPECT_EQ(generar("luhn", "1042")["detalle"], "Folio + dígito verificador.");
  // A date goes between folio and check digit as AAMMDD, so the digit covers both: 1042 and 260131
  // add up to 21 and give 9.
  EXPECT_EQ(generar("luhn", "1042", "2026-01-31")["referencia"], "10422601319");
  EXPECT_EQ(generar("luhn", "1042", "2026-01-31")["detalle"], "Folio + fecha AAMMDD (260131) + dígito verificador.");
  // This form has seven digits: six of the folio and one Luhn digit. A short folio is padded with
  // zeros on the left, 1042 to 001042.
  EXPECT_EQ(generar("spei7", "1042")["referencia"], "0010421");
  // A long folio keeps its last six digits, 765432, whose Luhn sum is 30 and whose check digit is
  // therefore 0. The date does not enter this form.
  EXPECT_EQ(generar("spei7", "98765432", "2026-01-31")["referencia"], "7654320");
  EXPECT_EQ(generar("rf", "539007547034")["referencia"], "RF18539007547034");
  EXPECT_EQ(generar("rf", "539007547034")["impresa"], "RF18 5390 0754 7034");
  // ISO 11649 moves RF00 behind the base, turns letters into numbers and takes 98 minus the
  // remainder by 97. Here 1042271500 leaves 1, which gives 97. The printed form is grouped in
  // fours.
  EXPECT_EQ(generar("rf", "1042")["impresa"], "RF97 1042");
  // Punctuation and spaces are removed and letters raised to capitals before the check digits are
  // computed.
  EXPECT_EQ(generar("rf", " a-b#c ")["referencia"], *cx::generar_rf("ABC"));
  // The longest base accepted is 21 characters, plus four for RF and its two digits.
  EXPECT_EQ(generar("rf", std::string(21, '7'))["referencia"].get<std::string>().size(), 25u);

  // An empty folio is reported ahead of a bad date or an unknown algorithm, as the second row
  // shows. Limits apply to the base after the date is added: 16 digits plus six make 22, one over
  // the ISO limit.
  struct Caso {
    std::string algoritmo, id, fecha, mensaje;
  } refusals[] = {
      {"rf", " -#- ", "", "Escribe el folio del cargo o del cliente."},
      {"nada", "", "x", "Escribe el folio del cargo o del cliente."},
      {"rf", "1", "2026-1-31", "La fecha debe ser AAAA-MM-DD."},
      {"rf", "1", "2026-02-30", "La fecha debe ser AAAA-MM-DD."},
      {"RF", "1", "", "Algoritmo desconocido."},
      {"rf", std::string(16, '1'), "2026-01-31", "La base ISO 11649 es de 1 a 21 letras o dígitos."},
      {"luhn", "A12", "", "Luhn sólo admite dígitos: usa un folio numérico o elige ISO 11649."},
      {"luhn", std::string(31, '1'), "", "La base no puede pasar de 30 dígitos."},
      {"spei7", "123456789012345678901", "", "Para la referencia SPEI de 7 dígitos el folio debe ser numérico."},
      {"spei7", "12A", "", "Para la referencia SPEI de 7 dígitos el folio debe ser numérico."},
  };
  for (const auto& c : refusals) EXPECT_EQ(generar(c.algoritmo, c.id, c.fecha), json(c.mensaje)) << c.algoritmo << c.id;
}

TEST(Referencias, Validation) {
  // Spaces, hyphens and small letters are accepted when validating, and the answer carries the
  // normalized form.
  for (std::string ok : {"RF18 5390 0754 7034", "rf18 5390 0754 7034", "RF18-5390-0754-7034"}) {
    auto r = validar(ok);
    EXPECT_EQ(r["valida"], true) << ok;
    EXPECT_EQ(r["referencia"], "RF18539007547034") << ok;
    EXPECT_TRUE(r["sugerida"].is_null()) << ok;
  }
  // When the check digits are wrong the answer suggests the same base with the right ones. A bare
  // "RF" has no base to compute from, so it is invalid without a suggestion.
  EXPECT_EQ(validar("RF19539007547034")["sugerida"], "RF18539007547034");
  EXPECT_EQ(validar("RF19539007547034")["valida"], false);
  EXPECT_TRUE(validar("RF")["sugerida"].is_null());
  EXPECT_EQ(validar("RF")["valida"], false);
  EXPECT_EQ(validar("79927398713")["valida"], true);
  // The last digit is taken as the check digit. The rest, 234567, adds up to 24 under Luhn and
  // needs a 6.
  EXPECT_EQ(validar("2345674")["sugerida"], "2345676");
  EXPECT_EQ(validar("2345674")["algoritmo"], "Luhn (módulo 10)");
  EXPECT_EQ(validar(" \t- "), json("Pega la referencia que quieres validar."));
  for (std::string malo : {"7", "ABC12", "RFé1234"})
    EXPECT_EQ(validar(malo), json("Una referencia Luhn es numérica (al menos 2 dígitos); una ISO 11649 empieza con RF."))
        << malo;
  // This text has 27 characters, beyond the 25 the format allows.
  EXPECT_FALSE(cx::rf_valida("RF18539007547034X1234567890"));
  EXPECT_EQ(cx::digito_luhn("7992739871"), 3);
  EXPECT_FALSE(cx::digito_luhn("12a"));
}

// ---- costs ----

TEST(Costos, NineRowsForFiveHundredPesos) {
  // Row 1 shows the arithmetic: 3.6 % of $500 is $18, plus $3 is $21, plus 16 % IVA is $24.36, or
  // 2436 centavos. The percentage is the fee over the amount, 4.872 % rounded to 4.87.
  auto filas = cx::costos(50000);
  ASSERT_EQ(filas.size(), 9u);
  const std::vector<std::optional<std::int64_t>> comisiones = {0, 2436, 2088, 845, 1495, 2668, 812, std::nullopt,
                                                               std::nullopt};
  const std::vector<std::string> pct = {"0.00 %", "4.87 %", "4.18 %", "1.69 %", "2.99 %", "5.34 %", "1.62 %", "", ""};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(filas[i].comision_c, comisiones[i]) << i;
    // The last two rows depend on a contract, so fee and net are both empty and the percentage is
    // blank. An empty value must not be read as a free service.
    EXPECT_EQ(filas[i].neto_c, comisiones[i] ? std::optional<std::int64_t>(50000 - *comisiones[i]) : std::nullopt) << i;
    EXPECT_EQ(filas[i].pct, pct[i]) << i;
    EXPECT_EQ(filas[i].en_brenvoli, i == 0) << i;
  }
  EXPECT_EQ(filas[1].tarifa, "3.6 % + $3 + IVA");
  EXPECT_EQ(filas[8].tarifa, "Varía según contrato");
}

TEST(Costos, SmallAndLargeAmounts) {
  auto uno = cx::costos(100);
  // A fixed fee may exceed the payment, so the net can go below zero: 100 - 353 = -253. Rounding
  // happens in two steps: 3.6 centavos become 4, and 304 with IVA is 352.64, hence 353. Rounding
  // once at the end would give 352.
  EXPECT_EQ(uno[1].neto_c, -253);
  EXPECT_EQ(uno[1].pct, "353.00 %");
  EXPECT_EQ(uno[5].comision_c, 353);
  EXPECT_EQ(uno[6].pct, "812.00 %");
  EXPECT_EQ(uno[2].comision_c, 5);
  EXPECT_EQ(uno[3].comision_c, 2);
  EXPECT_EQ(uno[4].comision_c, 3);
  auto centavo = cx::costos(1);
  // On one centavo the 3.6 % part rounds to nothing and just the $3 with IVA remain.
  EXPECT_EQ(centavo[1].comision_c, 348);
  EXPECT_EQ(centavo[2].comision_c, 0);
  // This is $100,000,000.00 in centavos, the largest amount the route accepts, so it covers the
  // upper end of the arithmetic.
  auto tope = cx::costos(10'000'000'000);
  EXPECT_EQ(tope[1].comision_c, 417600348);
  EXPECT_EQ(tope[5].comision_c, 464000348);
  EXPECT_EQ(tope[6].pct, "0.00 %");
  // A zero amount would divide by zero in the percentage; the text has to come out as 0.00 %
  // instead.
  EXPECT_EQ(cx::costos(0)[1].pct, "0.00 %");
}

TEST(Costos, CardEstimateForTheLanding) {
  auto e = cx::estimar_tarjeta(cx::TarifaTarjeta::estandar(), Decimal(50000, 2), false);
  EXPECT_EQ(e[3].texto(), "24.36");
  EXPECT_EQ(e[5].texto(), "4.87");
  auto i = cx::estimar_tarjeta(cx::TarifaTarjeta::estandar(), Decimal(50000, 2), true);
  EXPECT_EQ(i[1].texto(), "23.50");  // 500 × 0.041 + 3
}

// ---- routes ----

using pruebas_cobros::Credencial;
using pruebas_cobros::credencial;

class ConectoresTest : public pruebas_cobros::ConBanco {
 protected:
  // The default giro has the egresos module on, which the tests of the tools and interests rely on
  // without asking for it.
  std::string org(const std::string& giro = "hospital") { return nueva_org("cx-", "Negocio ", giro); }
  prueba::RespuestaHttp post(const std::string& ruta, const std::string& cuerpo) {
    return b().post_json(admin_, ruta, cuerpo);
  }
  Credencial admin_ = credencial(auth::Rol::Admin);

};

// The ids of the cards in page order.
std::vector<std::string> orden(const std::string& html) {
  std::vector<std::string> ids;
  const std::string marca = "class=\"tarjeta cx-tarjeta";
  for (auto p = html.find(marca); p != std::string::npos; p = html.find(marca, p + 1)) {
    // The 9 is the length of the marker data-id=", so d points at the first character of the id.
    // This needs data-id to follow the class attribute in the page.
    auto d = html.find("data-id=\"", p) + 9;
    ids.push_back(html.substr(d, html.find('"', d) - d));
  }
  return ids;
}

TEST_F(ConectoresTest, InterestTogglesAndReordersTheCards) {
  auto id = org();
  auto r = b().get(admin_, "/o/" + id + "/conectores");
  ASSERT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("Todas (26)"), std::string::npos);
  auto ids = orden(r.cuerpo);
  ASSERT_EQ(ids.size(), 26u);
  EXPECT_EQ(ids.front(), "codi-qr");

  // Stores an interest in a connector that is not in the catalogue. The page must ignore it: the
  // list keeps its 26 cards.
  b().ejecutar("INSERT INTO conectores_interes (org_id, conector) VALUES ('" + id + "', 'ya-no-existe')");
  auto t = post("/o/" + id + "/conectores/interes/kueski-pay", "{}");
  EXPECT_EQ(t.estado, 200);
  EXPECT_EQ(json::parse(t.cuerpo), json({{"interes", true}, {"ok", true}}));
  post("/o/" + id + "/conectores/interes/clabe", "{}");
  ids = orden(b().get(admin_, "/o/" + id + "/conectores").cuerpo);
  ASSERT_EQ(ids.size(), 26u);
  EXPECT_EQ(ids[0], "clabe");
  EXPECT_EQ(ids[1], "kueski-pay");
  EXPECT_EQ(ids[2], "codi-qr");

  // A second post to the same route turns the interest off and removes its row, as the next query
  // confirms.
  EXPECT_EQ(json::parse(post("/o/" + id + "/conectores/interes/kueski-pay", "{}").cuerpo)["interes"], false);
  EXPECT_EQ(b().entero("SELECT COUNT(*) FROM conectores_interes WHERE org_id = ? AND conector = 'kueski-pay'", id), 0);
  EXPECT_EQ(post("/o/" + id + "/conectores/interes/nada", "{}").estado, 404);
  // What remains is the stale row and clabe. The request for the unknown id answered 404 and left
  // no row behind.
  EXPECT_EQ(b().entero("SELECT COUNT(*) FROM conectores_interes WHERE org_id = ?", id), 2);
}

TEST_F(ConectoresTest, LandingShowsTheCountAndTheFeaturedCards) {
  prueba::Sesion visitante(b().programa().url());
  auto r = visitante.get("/");
  ASSERT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("26 conectores y guías documentados con su fuente oficial. Algunos:"), std::string::npos);
  std::size_t desde = 0;
  for (std::string id : {"clabe", "cep", "rep", "spei", "referencias", "layout-spei"}) {
    const auto nombre = std::string(cx::catalogo(id)->nombre);
    const auto p = r.cuerpo.find("<h3>" + nombre + "</h3>", desde);
    EXPECT_NE(p, std::string::npos) << id;  // in this order
    // Moves the starting point forward just when a card was found, so one missing card does not
    // make the ones after it fail as well.
    if (p != std::string::npos) desde = p;
  }
  EXPECT_NE(r.cuerpo.find(">Banxico · preguntas frecuentes (CLABE)</a>"), std::string::npos);
}

TEST_F(ConectoresTest, CountsFollowTheOutgoingPaymentsModule) {
  auto con = b().get(admin_, "/o/" + org("hospital") + "/conectores").cuerpo;
  auto sin = b().get(admin_, "/o/" + org("gimnasio") + "/conectores").cuerpo;
  auto cifra = [](const std::string& h, const std::string& etiqueta) {
    auto p = h.find("<small>" + etiqueta + "</small><strong>");
    p = h.find("<strong>", p) + 8;
    return h.substr(p, h.find('<', p) - p);
  };
  EXPECT_EQ(cifra(con, "Activo") + cifra(con, "Herramientas incluidas") + cifra(con, "Requieren cuenta del negocio") +
                cifra(con, "Informativos"),
            "46106");
  // Without the module one card moves from included to informative, so 6 and 6 become 5 and 7.
  EXPECT_EQ(cifra(sin, "Herramientas incluidas") + "/" + cifra(sin, "Informativos"), "5/7");
  EXPECT_NE(con.find("⇄ Layout de dispersión SPEI"), std::string::npos);
  EXPECT_EQ(sin.find("⇄ Layout de dispersión SPEI"), std::string::npos);
}

TEST_F(ConectoresTest, ToolEndpointsAnswerJson) {
  auto id = org();
  auto r = post("/o/" + id + "/conectores/api/clabe", R"({"clabe": "002 010 07777777777 1"})");
  EXPECT_EQ(r.estado, 200);
  auto j = json::parse(r.cuerpo);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["clabe"]["mensaje"], "CLABE válida de BANAMEX.");
  for (std::string vacio : {R"({"clabe": "   "})", "{}"}) {
    r = post("/o/" + id + "/conectores/api/clabe", vacio);
    EXPECT_EQ(r.estado, 400);
    EXPECT_EQ(json::parse(r.cuerpo), json({{"error", "Escribe una CLABE."}, {"ok", false}}));
  }

  r = post("/o/" + id + "/conectores/api/referencia", R"({"accion": "generar", "algoritmo": "rf", "id": "539007547034"})");
  EXPECT_EQ(json::parse(r.cuerpo)["referencia"], "RF18539007547034");
  r = post("/o/" + id + "/conectores/api/referencia", R"({"accion": "generar", "algoritmo": "luhn", "id": ""})");
  EXPECT_EQ(r.estado, 400);
  EXPECT_EQ(json::parse(r.cuerpo)["error"], "Escribe el folio del cargo o del cliente.");

  for (std::string monto : {"500", "$500.00", "500.00"}) {
    r = post("/o/" + id + "/conectores/api/costos", json({{"monto", monto}}).dump());
    j = json::parse(r.cuerpo);
    EXPECT_EQ(j["monto_c"], 50000) << monto;
    EXPECT_EQ(j["filas"].size(), 9u);
    EXPECT_EQ(j["filas"][1]["comision_c"], 2436);
  }
  EXPECT_EQ(json::parse(post("/o/" + id + "/conectores/api/costos", R"({"monto": "100000000"})").cuerpo)["ok"], true);
  // The limit itself is accepted above, while one centavo more is refused here with the same
  // message as zero, negatives and text that is not a number.
  for (std::string monto : {"0", "-5", "diez", "", "100000000.01"}) {
    r = post("/o/" + id + "/conectores/api/costos", json({{"monto", monto}}).dump());
    EXPECT_EQ(r.estado, 400) << monto;
    EXPECT_EQ(json::parse(r.cuerpo)["error"], "Escribe un monto mayor a cero (hasta $100,000,000).") << monto;
  }
  // A body that is not complete JSON is answered with 400 too.
  EXPECT_EQ(post("/o/" + id + "/conectores/api/costos", "{").estado, 400);
}

}  // namespace
