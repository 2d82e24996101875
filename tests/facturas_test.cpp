/*
 * Tests the receipt list page, the PDF download and the helpers behind them,
 * facturas::folio_de_archivo, disposicion and datos_comprobante. The fixture builds an in-memory
 * database with two businesses, forges session tokens, and sends hand-made requests through the
 * registered routes, so access checks run before the handler. Tests insert receipts first, then
 * request a page or file and search the returned body for exact text. GoogleTest makes a new
 * fixture object for each test, so rows and settings changed in one don't reach the next. The last
 * two tests call the helpers directly and need no database.
 */
#include "facturas.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "auth.hpp"
#include "config.hpp"
#include "db.hpp"
#include "principal.hpp"
#include "web.hpp"

namespace {

namespace fs = std::filesystem;
namespace invoice = facturacion::pdf::invoice;

// Signs the forged tokens and is also the configured session secret; if the two differed, the
// signed-in requests would not be accepted.
const std::string kSecreto = "secreto-de-prueba-de-al-menos-32-bytes!!";

// Unix time in seconds from the real clock, because acceso::atender is given no time of its own to
// match against.
std::int64_t ahora() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class Facturas : public ::testing::Test {
 protected:
  // Runs before each test. The ASSERT on the pool is fatal, so a database that fails to open skips
  // the test body instead of letting it dereference a missing pool.
  void SetUp() override {
    unsetenv("ASSETS_DIR");
    cfg_->session_secret = kSecreto;
    cfg_->public_url = "https://brenvoli.example";
    cfg_->assets_dir = BRENVOLI_FUENTES;
    // Shares the object rather than copying it: a test that later changes cfg_ changes what the
    // handlers see through estado_.
    estado_.config = cfg_;
    estado_.limites = std::make_shared<state::Limites>();
    auto pool = db::abrir_archivo(":memory:");
    ASSERT_TRUE(pool) << pool.error().mensaje;
    estado_.db = pool.valor();
    estado_.entorno = web::entorno("");
    // The two rows differ on purpose: clinica has a legal name and an RFC, while taller has both
    // empty, which exercises the fallbacks in the PDF.
    ejecutar(
        "INSERT INTO orgs (id, nombre, giro, rfc, razon_social) VALUES "
        "('clinica', 'Clínica Sur', 'hospital', 'CSU010101AB1', 'Servicios Médicos del Sur SA de CV'),"
        "('taller', 'Taller Norte', 'servicios', '', '')");
  }

  void ejecutar(const std::string& sql) {
    auto c = estado_.db->tomar();
    c->exec(sql);
  }

  // Inserts one receipt with a fixed customer and payment reference. The amount is in cents, so
  // 150050 is $1,500.50. No id is given, so the database assigns it and insertion order decides
  // which receipt is newest.
  void factura(const std::string& org, const std::string& folio, std::int64_t monto_c,
               const std::string& emitida = "2024-05-01 13:07:00", const std::string& concepto = "Consulta") {
    auto c = estado_.db->tomar();
    SQLite::Statement q(*c,
                        "INSERT INTO facturas (org_id, folio, cliente_nombre, cliente_rfc, cliente_email, concepto, "
                        "monto_c, referencia, emitida) VALUES (?, ?, 'Ana López', 'LOPA800101AB1', 'ana@example.com', "
                        "?, ?, 'QR1-TX1', ?)");
    q.bind(1, org);
    q.bind(2, folio);
    q.bind(3, concepto);
    q.bind(4, monto_c);
    q.bind(5, emitida);
    q.exec();
  }

  // Without a token no Cookie header is added, which makes the request anonymous.
  http::Solicitud pedir(std::string ruta, std::optional<std::string> token) {
    http::Solicitud s;
    s.metodo = http::Metodo::Get;
    s.ruta = std::move(ruta);
    s.direccion_par = "127.0.0.1";
    if (token) s.encabezados.emplace_back("Cookie", "brenvoli_sesion=" + *token);
    return s;
  }

  // The route behind its access, as the router runs it.
  http::Respuesta atender(std::string_view patron, const http::Solicitud& s) {
    // Finds the route by its literal pattern, not by matching the request path. That is why lista
    // and descargar must set the path parameters themselves and keep them in step with the path.
    for (const auto& r : principal::rutas_nucleo())
      if (r.patron == patron) return acceso::atender(estado_, s, r);
    // A renamed or removed route pattern ends here, and the exception fails the test.
    throw std::logic_error("sin ruta");
  }

  http::Respuesta lista(const std::string& org, std::optional<std::string> token) {
    auto s = pedir("/o/" + org + "/facturas", std::move(token));
    s.poner_parametro("org", org);
    return atender("/o/{org}/facturas", s);
  }

  http::Respuesta descargar(const std::string& org, const std::string& archivo, std::optional<std::string> token) {
    auto s = pedir("/o/" + org + "/facturas/" + archivo, std::move(token));
    s.poner_parametro("org", org);
    s.poner_parametro("archivo", archivo);
    return atender("/o/{org}/facturas/{archivo}", s);
  }

  // An administrator's token names no business, unlike the owner's token below, which is tied to
  // one.
  std::string admin() const { return auth::crear_token(kSecreto, auth::Rol::Admin, std::nullopt, ahora()); }
  std::string dueno(const std::string& org) const {
    return auth::crear_token(kSecreto, auth::Rol::Dueno, org, ahora());
  }

  std::shared_ptr<config::Config> cfg_ = std::make_shared<config::Config>();
  EstadoApp estado_;
};

int contar(const std::string& texto, const std::string& buscado) {
  int n = 0;
  // Advances one character past each match, so overlapping matches count too: "aa" occurs twice in
  // "aaa".
  for (auto p = texto.find(buscado); p != std::string::npos; p = texto.find(buscado, p + 1)) ++n;
  return n;
}

TEST_F(Facturas, ListaLasDoscientasMasRecientesYSuTotal) {
  std::int64_t total = 0;
  for (int i = 1; i <= 250; ++i) {
    // Adding 100000 keeps every folio at six digits, so searching for one folio can't match the
    // beginning of a longer one. All rows share the default date, which leaves the id to settle
    // the order.
    factura("clinica", "CS-" + std::to_string(100000 + i), 1000 + i);
    // Sums receipts 51 to 250, the 200 expected on the page: 200 × 1000 + 30100 = 230100 cents.
    if (i > 50) total += 1000 + i;
  }
  // A receipt of another business; were it included, both the count and the total would change.
  factura("taller", "TN-000001", 99999);
  const auto r = lista("clinica", admin());
  ASSERT_EQ(r.estado, 200u) << r.cuerpo;
  EXPECT_EQ(contar(r.cuerpo, "data-folio=\""), 200);
  // Newest (highest id) first; the oldest 50 and other businesses are left out.
  const auto primera = r.cuerpo.find("data-folio=\"CS-100250\"");
  ASSERT_NE(primera, std::string::npos);
  EXPECT_LT(primera, r.cuerpo.find("data-folio=\"CS-100249\""));
  EXPECT_EQ(r.cuerpo.find("CS-100050"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("CS-100051"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("TN-000001"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<small>Total amparado</small><strong>" + config::pesos(total) + "</strong>"),
            std::string::npos);
  EXPECT_NE(r.cuerpo.find("href=\"/o/clinica/facturas/CS-100250.pdf\""), std::string::npos);
  EXPECT_NE(r.cuerpo.find("aria-label=\"PDF del comprobante CS-100250\""), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<title>Comprobantes · Clínica Sur</title>"), std::string::npos);
}

TEST_F(Facturas, ListaVaciaYNegocioDesconocido) {
  auto r = lista("taller", dueno("taller"));
  ASSERT_EQ(r.estado, 200u) << r.cuerpo;
  EXPECT_NE(r.cuerpo.find("Todavía no hay comprobantes. Aparecen en cuanto entra el primer pago CoDi."),
            std::string::npos);
  EXPECT_NE(r.cuerpo.find("<strong>$0.00</strong>"), std::string::npos);
  EXPECT_EQ(lista("no-existe", admin()).estado, 404u);
}

TEST_F(Facturas, LasGuardiasVanPrimero) {
  // The receipt exists, so the refusals below come from the access checks and not from a missing
  // row.
  factura("clinica", "CS-000001", 5000);
  auto sin = lista("clinica", std::nullopt);
  EXPECT_EQ(sin.estado, 303u);
  // The page asked for travels percent-encoded, each "/" as %2F, so that login can return to it.
  EXPECT_EQ(sin.encabezado("location"), "/entrar?siguiente=%2Fo%2Fclinica%2Ffacturas");
  EXPECT_EQ(descargar("clinica", "CS-000001.pdf", std::nullopt).estado, 303u);
  // An owner of another business.
  EXPECT_EQ(lista("clinica", dueno("taller")).estado, 403u);
  EXPECT_EQ(descargar("clinica", "CS-000001.pdf", dueno("taller")).estado, 403u);
}

TEST_F(Facturas, DescargaPorFolioConOSinExtension) {
  factura("clinica", "CS-000007", 123456);
  for (const char* archivo : {"CS-000007.pdf", "CS-000007", "CS-000007.pdf.pdf"}) {
    const auto r = descargar("clinica", archivo, dueno("clinica"));
    ASSERT_EQ(r.estado, 200u) << archivo << " " << r.cuerpo.substr(0, 200);
    EXPECT_EQ(r.encabezado("content-type"), "application/pdf");
    EXPECT_EQ(r.encabezado("content-disposition"), "inline; filename=\"CS-000007.pdf\"");
    // Searching backwards from position 0 can match only at the start, so this checks the PDF
    // header as a prefix.
    EXPECT_EQ(r.cuerpo.rfind("%PDF-1.3\n", 0), 0u);
    EXPECT_TRUE(r.cuerpo.ends_with("%%EOF\n"));
  }
  // Exact text: no case folding, no other business, not even for the administrator.
  EXPECT_EQ(descargar("clinica", "CS-000007.PDF", admin()).estado, 404u);
  EXPECT_EQ(descargar("clinica", "cs-000007.pdf", admin()).estado, 404u);
  EXPECT_EQ(descargar("taller", "CS-000007.pdf", admin()).estado, 404u);
  EXPECT_EQ(descargar("no-existe", "CS-000007.pdf", admin()).estado, 404u);
}

TEST_F(Facturas, ElPdfLlevaLosDatosDelNegocioYDelComprobante) {
  factura("clinica", "CS-000008", 150050);
  factura("taller", "TN-000002", 4200, "no es fecha");
  // The body is searched as raw PDF, where drawn text appears as "(text) Tj". Non-ASCII letters
  // are octal escapes of their single-byte codes: \351 is é and \355 is í.
  const auto clinica = descargar("clinica", "CS-000008.pdf", admin()).cuerpo;
  // The seller box shows the legal name; the amount and words follow the row.
  EXPECT_NE(clinica.find("(Servicios M\\351dicos del Sur SA de CV) Tj"), std::string::npos);
  EXPECT_NE(clinica.find("(Cl\\355nica Sur) Tj"), std::string::npos);
  EXPECT_NE(clinica.find("(RFC: CSU010101AB1) Tj"), std::string::npos);
  EXPECT_NE(clinica.find("($1,500.50) Tj"), std::string::npos);
  EXPECT_NE(clinica.find("(IMPORTE CON LETRA: MIL QUINIENTOS PESOS 50/100 M.N.) Tj"), std::string::npos);
  EXPECT_NE(clinica.find("(01/05/2024 13:07) Tj"), std::string::npos);
  EXPECT_NE(clinica.find("(Referencia de pago CoDi: QR1-TX1) Tj"), std::string::npos);

  // Without a legal name the seller is the display name; an unreadable date prints nothing.
  const auto taller = descargar("taller", "TN-000002", admin()).cuerpo;
  EXPECT_EQ(contar(taller, "(Taller Norte) Tj"), 2);  // band and seller box
  // Parentheses inside a PDF string are escaped with a backslash, hence the doubled ones here.
  EXPECT_NE(taller.find("(RFC: \\(no proporcionado\\)) Tj"), std::string::npos);
  EXPECT_NE(taller.find("() Tj"), std::string::npos);
}

TEST_F(Facturas, LaFuenteJaponesaSaleDeLaCarpetaDeRecursos) {
  ejecutar("UPDATE orgs SET nombre = '東京ラーメン' WHERE id = 'taller'");
  factura("taller", "TN-000003", 1000);
  const auto con = descargar("taller", "TN-000003.pdf", admin());
  ASSERT_EQ(con.estado, 200u);
  EXPECT_NE(con.cuerpo.find("/FontFile2"), std::string::npos);

  // An assets folder without the font: the same receipt in the standard fonts alone.
  const auto vacia = fs::temp_directory_path() / ("facturas_test_" + std::to_string(::getpid()));
  fs::create_directories(vacia);
  // Takes effect on the next request because estado_ holds the same settings object.
  cfg_->assets_dir = vacia;
  const auto sin = descargar("taller", "TN-000003.pdf", admin());
  ASSERT_EQ(sin.estado, 200u);
  EXPECT_EQ(sin.cuerpo.find("/FontFile2"), std::string::npos);
  // The name has six characters, and each becomes one "?", not one per UTF-8 byte, which would
  // give eighteen.
  EXPECT_NE(sin.cuerpo.find("(" + std::string(6, '?') + ") Tj"), std::string::npos);
  fs::remove_all(vacia);
}

TEST(FacturasAyudantes, FolioYNombreDeArchivo) {
  EXPECT_EQ(facturas::folio_de_archivo("F.pdf"), "F");
  EXPECT_EQ(facturas::folio_de_archivo("F.pdf.pdf"), "F");
  EXPECT_EQ(facturas::folio_de_archivo("F"), "F");
  // The suffix is matched in lower case and only at the very end; nothing is trimmed, so the
  // trailing space in the next case keeps its ".pdf".
  EXPECT_EQ(facturas::folio_de_archivo("F.PDF"), "F.PDF");
  EXPECT_EQ(facturas::folio_de_archivo(" F.pdf "), " F.pdf ");
  EXPECT_EQ(facturas::folio_de_archivo(".pdf"), "");
  EXPECT_EQ(facturas::disposicion("CS-000001"), "inline; filename=\"CS-000001.pdf\"");
  // Quotes, separators and line breaks of a stored folio never reach the header.
  EXPECT_EQ(facturas::disposicion("a\"b;c\r\nd/é"), "inline; filename=\"abcd.pdf\"");
}

TEST(FacturasAyudantes, DatosDelComprobante) {
  cobros::Factura f;
  f.folio = "CS-000009";
  f.cliente_nombre = "Público en general";
  f.cliente_rfc = "XAXX010101000";
  f.cliente_email = "";
  f.concepto = "Consulta";
  f.monto_c = -150;
  f.referencia = "R";
  // Well formed, but February has no 30th, so the date comes out empty below.
  f.emitida = "2024-02-30 10:00:00";
  filas::Org org;
  org.nombre = "Clínica";
  org.razon_social = " ";  // not empty: used as it is
  org.rfc = "CLI010101AB1";
  const auto d = facturas::datos_comprobante(f, org);
  EXPECT_EQ(d.emisor.nombre, " ");
  EXPECT_EQ(d.emisor.email, "");
  EXPECT_EQ(d.emisor.rfc, "CLI010101AB1");
  EXPECT_EQ(d.receptor.nombre, "Público en general");
  EXPECT_EQ(d.receptor.rfc, "XAXX010101000");
  EXPECT_EQ(d.nombre_comercial, "Clínica");
  EXPECT_EQ(d.metodo_pago, "CoDi (transferencia SPEI)");
  // Minus 150 cents keeps its sign in figures, after the "$", while the amount in words drops it.
  EXPECT_EQ(invoice::pesos(d.total), "$-1.50");
  EXPECT_EQ(d.importe_letra, "UN PESO 50/100 M.N.");
  EXPECT_FALSE(d.fecha);
  // Only a truly empty legal name falls back to the display name; the single space above did not.
  org.razon_social.clear();
  EXPECT_EQ(facturas::datos_comprobante(f, org).emisor.nombre, "Clínica");
}

}  // namespace
