/*
 * Checks the page helpers in two layers: first by calling them directly on values and scratch
 * folders, then by sending HTTP requests to a running program. Scratch folders supply the download
 * files, and expected digests come from the system's own tool, so the code under test is not
 * compared with itself. The fixture starts one program for its whole suite, so its tests share a
 * database and a downloads folder. Session cookies are signed here with the same secret that the
 * program receives in its environment, which lets a test act as any role.
 */
#include "presentacion.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "auth.hpp"
#include "cliente_prueba.hpp"
#include "config.hpp"
#include "decimal.hpp"

namespace fs = std::filesystem;

namespace {

// A scratch folder removed at the end of the test.
struct Carpeta {
  fs::path ruta;
  Carpeta() {
    std::string plantilla = (fs::temp_directory_path() / "presentacion-XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX in place, so it needs a mutable buffer. The
    // path copies the result before that buffer goes away.
    ruta = ::mkdtemp(plantilla.data());
  }
  ~Carpeta() {
    std::error_code ec;
    // The overload with an error code reports a failed removal instead of throwing, since an
    // exception leaving a destructor would end the test process.
    fs::remove_all(ruta, ec);
  }
  fs::path escribir(const std::string& nombre, const std::string& datos) const {
    // The temporary stream closes at the end of this statement, so the data is on disk before the
    // path is returned. An existing file is truncated, which the digest cache test uses to replace
    // contents.
    std::ofstream(ruta / nombre, std::ios::binary) << datos;
    return ruta / nombre;
  }
};

std::string leer_archivo(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream ss;
  // An empty file makes this insertion set the fail bit on the string stream, but str() still
  // gives the empty text. A file that cannot be opened gives the same result.
  ss << f.rdbuf();
  return ss.str();
}

// The digest as the system's own tool computes it.
std::string sha256sum(const fs::path& ruta) {
  std::string orden = "sha256sum '" + ruta.string() + "'";
  std::FILE* p = ::popen(orden.c_str(), "r");
  if (!p) return {};
  char bufer[128] = {};
  std::string salida = std::fgets(bufer, sizeof bufer, p) ? bufer : "";
  ::pclose(p);
  // The tool prints the digest first and the file name after it, so the first 64 characters are
  // the hexadecimal digest. If nothing was read, the result is empty and the comparison fails.
  return salida.substr(0, 64);
}

std::size_t contar(const std::string& texto, const std::string& pieza) {
  std::size_t n = 0;
  // Counts matches that don't overlap, because the search resumes after the whole match: "aa"
  // occurs twice in "aaaa". The piece must not be empty, or the search would never advance.
  for (auto p = texto.find(pieza); p != std::string::npos; p = texto.find(pieza, p + pieza.size())) ++n;
  return n;
}

std::vector<std::string> nombres(const std::vector<presentacion::Archivo>& lista) {
  std::vector<std::string> r;
  for (const auto& a : lista) r.push_back(a.nombre);
  return r;
}

}  // namespace

// ---- pure helpers ----------------------------------------------------------

TEST(Presentacion, TamanoTexto) {
  // Ties go to the even number: 1536 bytes are 1.5 KB and show as 2, while 2560 are 2.5 KB and
  // also show as 2. The unit is chosen before rounding, so 1048575 gives "1024 KB" and not "1.0
  // MB".
  const std::pair<std::uint64_t, const char*> casos[] = {
      {0, "0 B"},         {512, "512 B"},     {1023, "1023 B"},        {1024, "1 KB"},
      {1536, "2 KB"},     {2560, "2 KB"},     {1048575, "1024 KB"},    {1048576, "1.0 MB"},
      {1572864, "1.5 MB"}, {52428800, "50.0 MB"},
  };
  for (const auto& [n, esperado] : casos) EXPECT_EQ(presentacion::tamano_texto(n), esperado) << n;
}

TEST(Presentacion, NombreSeguro) {
  for (std::string_view bueno : {"notas.pdf", "brenvoli-linux-x64", "a b.txt", "año.zip", "x.sha256"})
    EXPECT_TRUE(presentacion::nombre_seguro(bueno)) << bueno;
  for (std::string_view malo : {"", ".", "..", ".oculto", "../secretos.env", "a/b", "a\\b", "c:x"})
    EXPECT_FALSE(presentacion::nombre_seguro(malo)) << malo;
  // The explicit length keeps the zero byte inside the view. Built from the literal alone, the
  // view would stop at "a", which is an acceptable name.
  EXPECT_FALSE(presentacion::nombre_seguro(std::string_view("a\0b", 3)));
}

TEST(Presentacion, ACentavosRedondeaAlPar) {
  // Half cents go to the even cent: 0.015 is 1.5 cents and 0.025 is 2.5, and both give 2. The rule
  // holds below zero too, where -125.5 becomes -126.
  const std::pair<const char*, std::int64_t> casos[] = {
      {"24.36", 2436}, {"0.005", 0}, {"0.015", 2}, {"0.025", 2}, {"-1.255", -126}, {"3.00", 300},
      {"99999999999999999999", 0},  // beyond 64 bits of cents
  };
  for (const auto& [texto, esperado] : casos)
    EXPECT_EQ(presentacion::a_centavos(*Decimal::leer(texto)), esperado) << texto;
}

TEST(Presentacion, MarcarPublicoReemplaza) {
  auto r = http::Respuesta::texto(201, "hola");
  // The header starts with the opposite value, so a marker that was merely added behind it could
  // leave "0" as the value found.
  r.poner_encabezado("x-brenvoli-publico", "0");
  r = presentacion::marcar_publico(std::move(r));
  EXPECT_EQ(r.estado, 201u);
  EXPECT_EQ(r.cuerpo, "hola");
  EXPECT_EQ(r.encabezado("x-brenvoli-publico"), "1");
}

TEST(Presentacion, DireccionParaOtrosEquipos) {
  config::Config c;
  c.public_url = "https://cobros.ejemplo.mx";

  // Each of the three local cases adds one condition to the previous one: no network, network
  // without an address, then both. The first two have no address to offer other devices, whatever
  // the Host header says.
  escritorio::InfoLocal sin_red;
  sin_red.puerto = 8085;
  EXPECT_EQ(presentacion::direccion_publica(c, &sin_red, "192.168.1.5:8085"), std::nullopt);
  escritorio::InfoLocal red_sin_ip = sin_red;
  red_sin_ip.red = true;
  EXPECT_EQ(presentacion::direccion_publica(c, &red_sin_ip, ""), std::nullopt);
  escritorio::InfoLocal red = red_sin_ip;
  red.ip_lan = "192.168.1.20";
  EXPECT_EQ(presentacion::direccion_publica(c, &red, "localhost:8085"), "http://192.168.1.20:8085");

  // With no local info the Host header decides. An IP address that other devices can reach is used
  // with http, while loopback, empty or malformed values fall back to the configured public
  // address.
  const std::pair<const char*, const char*> servidor[] = {
      {"192.168.1.5:8080", "http://192.168.1.5:8080"},
      {"[fe80::1]:8080", "http://[fe80::1]:8080"},
      {"localhost:8080", "https://cobros.ejemplo.mx"},
      {"127.0.0.1:8080", "https://cobros.ejemplo.mx"},
      {"[::1]:8080", "https://cobros.ejemplo.mx"},
      {"cobros.ejemplo.mx", "https://cobros.ejemplo.mx"},
      {"", "https://cobros.ejemplo.mx"},
      {"mal host", "https://cobros.ejemplo.mx"},
      {"x\"><script>", "https://cobros.ejemplo.mx"},
      {"ñ.mx", "https://cobros.ejemplo.mx"},
  };
  for (const auto& [host, esperado] : servidor)
    EXPECT_EQ(presentacion::direccion_publica(c, nullptr, host), esperado) << host;
}

// ---- the downloads folder --------------------------------------------------

TEST(Descargas, ListadoFiltraOrdenaYDigiere) {
  Carpeta c;
  auto linux = c.escribir("brenvoli-linux-x64", std::string(200000, 'L'));
  c.escribir("notas.pdf", "%PDF-1.4 notas");
  c.escribir("notas.pdf.sha256", "x");
  c.escribir(".oculto", "x");
  c.escribir("descarga.part", "x");
  c.escribir("brenvoli-linux-x64.old", "viejo");
  c.escribir("Zeta.txt", "z");
  fs::create_directory(c.ruta / "carpeta");
  // A link to a regular file is listed under its own name. The folder above and the dangling link
  // below are left out.
  fs::create_symlink(c.ruta / "notas.pdf", c.ruta / "enlace.pdf");
  fs::create_symlink(c.ruta / "no-existe", c.ruta / "roto");

  auto lista = presentacion::listar_descargas(c.ruta);
  // The order is by byte value, so the capital Z comes before the lowercase names, and a name
  // comes before a longer one that starts with it.
  EXPECT_EQ(nombres(lista), (std::vector<std::string>{"Zeta.txt", "brenvoli-linux-x64", "brenvoli-linux-x64.old",
                                                       "enlace.pdf", "notas.pdf"}));
  ASSERT_EQ(lista[1].nombre, "brenvoli-linux-x64");
  EXPECT_EQ(lista[1].bytes, 200000u);
  // 200000 / 1024 is 195.3, shown without decimals.
  EXPECT_EQ(lista[1].tam, "195 KB");
  EXPECT_EQ(lista[1].sha256, sha256sum(linux));
  EXPECT_EQ(lista[3].sha256, lista[4].sha256);  // the link is followed

  // Taking out the platform files goes by exact name, so the ".old" copy stays among the others.
  EXPECT_EQ(nombres(presentacion::otros_archivos(lista)),
            (std::vector<std::string>{"Zeta.txt", "brenvoli-linux-x64.old", "enlace.pdf", "notas.pdf"}));
  auto plataformas = presentacion::plataformas(lista);
  // The platforms are present even when their file is not: the first and last carry no file info,
  // and the last is written as a JSON null.
  ASSERT_EQ(plataformas.size(), 3u);
  EXPECT_FALSE(plataformas[0].archivo_info);
  ASSERT_TRUE(plataformas[1].archivo_info);
  EXPECT_EQ(plataformas[1].archivo_info->nombre, "brenvoli-linux-x64");
  EXPECT_TRUE(plataformas[2].escribir()["archivo_info"].is_null());

  // A folder that doesn't exist counts as empty and raises no error.
  EXPECT_TRUE(presentacion::listar_descargas(c.ruta / "no-hay").empty());
}

TEST(Descargas, CacheDeDigestosPorTamanoYFecha) {
  Carpeta c;
  auto ruta = c.escribir("app.bin", std::string(70000, 'a'));
  auto fecha = fs::last_write_time(ruta);
  // This first call fills the cache. The caller passes the size and time, so they must match the
  // file for the digest to be current.
  const auto original = presentacion::sha256_archivo(ruta, 70000, fecha);
  EXPECT_EQ(original, sha256sum(ruta));

  // Same size and modification time: the cached digest, the file is not read.
  c.escribir("app.bin", std::string(70000, 'b'));
  // Rewriting the file moved its modification time, so it is put back to make the two versions
  // look alike.
  fs::last_write_time(ruta, fecha);
  EXPECT_EQ(presentacion::sha256_archivo(ruta, 70000, fecha), original);

  // A new modification time: digested again.
  auto nueva = fecha + std::chrono::seconds(5);
  fs::last_write_time(ruta, nueva);
  EXPECT_EQ(presentacion::sha256_archivo(ruta, 70000, nueva), sha256sum(ruta));
  // Confirms that the contents really changed, and so that the equal digest above came from the
  // cache.
  EXPECT_NE(sha256sum(ruta), original);

  // An unreadable file gives the empty text and leaves nothing cached.
  EXPECT_EQ(presentacion::sha256_archivo(c.ruta / "falta", 0, std::nullopt), "");
  // The file now exists, and the next call repeats the arguments of the failed one. A cached empty
  // text would show up here.
  c.escribir("falta", "");
  EXPECT_EQ(presentacion::sha256_archivo(c.ruta / "falta", 0, std::nullopt),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// ---- against the running program -------------------------------------------

namespace {

// Shared by the cookie builder and the program's environment. If the two differed, the cookies
// would not verify and the signed-in tests would see the visitors' page.
const std::string kSecreto = "secreto-de-sesion-para-pruebas-de-portada";

// The issue time is a parameter so that a test can create a token that has already expired.
std::string cookie(auth::Rol rol, std::optional<std::string> org, std::int64_t ahora = std::time(nullptr)) {
  return std::string(auth::kNombreCookie) + "=" + auth::crear_token(kSecreto, rol, org, ahora);
}

// Whatever one test writes to the database stays there for the tests that run after it.
class PresentacionHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    descargas_ = new Carpeta();
    descargas_->escribir("brenvoli-linux-x64", std::string(300000, '\x7f'));
    descargas_->escribir("notas.pdf", std::string(1000, 'n'));
    descargas_->escribir("notas.pdf.sha256", "x");
    descargas_->escribir(".oculto", "x");
    descargas_->escribir("descarga.part", "x");
    prueba::Programa::Opciones o;
    o.entorno = {{"DESCARGAS_DIR", descargas_->ruta.string()},
                 {"SESSION_SECRET", kSecreto},
                 {"PUBLIC_URL", "https://cobros.ejemplo.mx"}};
    programa_ = new prueba::Programa(o);
  }
  static void TearDownTestSuite() {
    // The program goes before the folder it was told to serve from.
    delete programa_;
    delete descargas_;
  }

  static prueba::RespuestaHttp get(const std::string& ruta, prueba::Pares encabezados = {}) {
    // A new session for each call keeps requests from sharing client state.
    prueba::Sesion s(programa_->url());
    return s.get(ruta, encabezados);
  }

  static inline Carpeta* descargas_ = nullptr;
  static inline prueba::Programa* programa_ = nullptr;
};

}  // namespace

TEST_F(PresentacionHttp, PortadaParaVisitantesConSesionInvalida) {
  // Issued eight days ago (8 × 86400 seconds) and expected to be expired, so a session lifetime of
  // eight days or more would break this test.
  const std::string caducada = cookie(auth::Rol::Admin, std::nullopt, std::time(nullptr) - 8 * 86400);
  const prueba::Pares sin_sesion[] = {{},
                                      {{"Cookie", caducada}},
                                      {{"Cookie", std::string(auth::kNombreCookie) + "=falsa.firma"}}};
  for (const auto& encabezados : sin_sesion) {
    auto r = get("/", encabezados);
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.encabezado("x-brenvoli-publico"), "1");
    EXPECT_NE(r.cuerpo.find("<html lang=\"es-MX\">"), std::string::npos);
    // The figures agree for a sale of $500 with 16 % IVA: (18.00 + 3.00) × 1.16 = 24.36, and 24.36
    // / 500 is 4.87 %.
    EXPECT_NE(r.cuerpo.find("Estimación con una tarifa pública típica: 3.6 % + $3.00 + IVA ≈ 4.87 % de esta venta."),
              std::string::npos);
    EXPECT_NE(r.cuerpo.find("− $24.36"), std::string::npos);
    EXPECT_EQ(contar(r.cuerpo, "class=\"plugin revela\""), 11u);
    EXPECT_NE(r.cuerpo.find("forma: <span data-forma-nombre>Hospital / Clínica</span>"), std::string::npos);
  }
}

TEST_F(PresentacionHttp, DuenoVaASuNegocioAunqueNoExista) {
  // The redirect is built from the business named in the token, without a check that it exists.
  // That is left to the page it leads to.
  auto r = get("/", {{"Cookie", cookie(auth::Rol::Dueno, "ya-no-existe")}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/o/ya-no-existe");
}

TEST_F(PresentacionHttp, InicioDelAdministradorConLosTotalesDeHoy) {
  {
    // The inner scope closes this second connection before the requests are made. Without the
    // create flag, a wrong path fails here and doesn't produce an empty database.
    SQLite::Database base((programa_->datos() / "brenvoli.db").string(), SQLite::OPEN_READWRITE);
    // The far future creation date puts this business after the demo ones, and its unknown kind
    // exercises the fallback icon and label.
    base.exec("INSERT INTO orgs (id, nombre, giro, color, creado) "
              "VALUES ('zz-prueba', 'Negocio Raro', 'desconocido', '#123456', '2999-01-01 00:00:00')");
    // Both charges date from 2020, so a total based on the charge's creation date would miss
    // today's money. The pending one must be counted despite its age.
    base.exec("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, estado, creado) VALUES "
              "('c-hoy', 'zz-prueba', 'qr', 12345, 12345, 'a', 'pagado', '2020-01-01 10:00:00'),"
              "('c-viejo', 'zz-prueba', 'qr', 500, 500, 'b', 'pendiente', '2020-01-01 10:00:00')");
    SQLite::Statement pagos(base,
                            "INSERT INTO pagos (cobro_id, transaction_id, monto_c, fuente, pagado_en) VALUES "
                            "('c-hoy', 't1', 12345, 'conciliacion', ?), ('c-hoy', 't2', 700, 'conciliacion', "
                            "'2020-01-01 23:59:59')");
    // The day comes from the program's own notion of today. This payment alone makes $123.45;
    // counting the old one of 700 cents would give $130.45.
    pagos.bind(1, config::hoy() + " 00:30:00");
    pagos.exec();
  }
  for (auto rol : {auth::Rol::Admin, auth::Rol::Jurado}) {
    auto r = get("/", {{"Cookie", cookie(rol, std::nullopt)}});
    ASSERT_EQ(r.estado, 200) << r.cuerpo;
    EXPECT_FALSE(r.tiene("x-brenvoli-publico"));
    EXPECT_NE(r.cuerpo.find("<title>Mis negocios</title>"), std::string::npos);
    EXPECT_NE(r.cuerpo.find("action=\"/nueva\""), std::string::npos);
    auto desde = r.cuerpo.find("href=\"/o/zz-prueba\"");
    ASSERT_NE(desde, std::string::npos);
    // Cuts out this business's card, from its link to the closing tag, so the checks below can't
    // be met by another card.
    auto tarjeta = r.cuerpo.substr(desde, r.cuerpo.find("</a>", desde) - desde);
    EXPECT_NE(tarjeta.find("--tinte: #123456"), std::string::npos) << tarjeta;
    EXPECT_NE(tarjeta.find("✦"), std::string::npos);
    EXPECT_NE(tarjeta.find("desconocido"), std::string::npos);
    EXPECT_NE(tarjeta.find("$123.45"), std::string::npos);
    // The closing "<" rules out a plural ending after the word.
    EXPECT_NE(tarjeta.find("1 pendiente<"), std::string::npos);
    // The demo businesses come first, in creation order, with their kind.
    EXPECT_LT(r.cuerpo.find("Gimnasio / Estudio"), desde);
  }
}

TEST_F(PresentacionHttp, ArchivosDeLaAppInstalable) {
  auto m = get("/manifest.webmanifest");
  EXPECT_EQ(m.estado, 200);
  EXPECT_EQ(m.encabezado("content-type"), "application/manifest+json");
  EXPECT_EQ(m.encabezado("cache-control"), "public, max-age=3600");
  // The manifest must be served byte for byte as it stands in the source tree.
  EXPECT_EQ(m.cuerpo, leer_archivo(fs::path(BRENVOLI_FUENTES) / "static/manifest.webmanifest"));
  auto manifiesto = nlohmann::json::parse(m.cuerpo);
  for (const auto& icono : manifiesto["icons"]) {
    std::string src = icono["src"];
    EXPECT_EQ(get(src).estado, 200) << src;
  }

  auto sw = get("/sw.js");
  EXPECT_EQ(sw.estado, 200);
  // Collected in response order and compared as a list, so a repeated, missing or reordered header
  // fails as well as a wrong value.
  std::vector<std::string> cabeceras;
  for (const auto& [n, v] : sw.encabezados) {
    if (n == "content-type" || n == "cache-control" || n == "service-worker-allowed") cabeceras.push_back(n + ": " + v);
  }
  EXPECT_EQ(cabeceras, (std::vector<std::string>{"content-type: application/javascript; charset=utf-8",
                                                  "cache-control: no-cache", "service-worker-allowed: /"}));
  EXPECT_EQ(sw.cuerpo.find("__VERSION__"), std::string::npos);
  auto p = sw.cuerpo.find("const VERSION = \"");
  ASSERT_NE(p, std::string::npos);
  // 17 is the length of the text searched for, including its opening quote, so the piece runs from
  // there to the next quote.
  auto version = sw.cuerpo.substr(p + 17, sw.cuerpo.find('"', p + 17) - p - 17);
  EXPECT_FALSE(version.empty());
  EXPECT_NE(version, "0");
  EXPECT_EQ(version.find_first_not_of("0123456789"), std::string::npos);

  auto fuera = get("/sin-conexion");
  EXPECT_EQ(fuera.estado, 200);
  EXPECT_EQ(fuera.encabezado("x-brenvoli-publico"), "1");
  EXPECT_NE(fuera.cuerpo.find("<title>Sin conexión · Brenvoli</title>"), std::string::npos);
  // This page is for use without a connection, when a linked stylesheet could not be counted on to
  // load.
  EXPECT_EQ(fuera.cuerpo.find("<link rel=\"stylesheet\""), std::string::npos);
}

TEST_F(PresentacionHttp, PaginaDeDescargas) {
  // The Host header imitates a visit from the local network. It changes the address in the QR
  // code, while the curl command keeps the configured public one.
  auto r = get("/descargas", {{"Host", "192.168.1.5:8080"}});
  ASSERT_EQ(r.estado, 200);
  EXPECT_EQ(r.encabezado("x-brenvoli-publico"), "1");
  EXPECT_NE(r.cuerpo.find(sha256sum(descargas_->ruta / "brenvoli-linux-x64")), std::string::npos);
  EXPECT_NE(r.cuerpo.find(sha256sum(descargas_->ruta / "notas.pdf")), std::string::npos);
  // 300000 / 1024 is 292.97, which rounds to 293.
  EXPECT_NE(r.cuerpo.find("⤓ Descargar (293 KB)"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<h2>Otros archivos</h2>"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("href=\"/descargas/notas.pdf\""), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("notas.pdf.sha256"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("descarga.part"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("oculto"), std::string::npos);
  // Windows and ARM are missing; the Android card repeats the ARM notice.
  EXPECT_EQ(contar(r.cuerpo, "aún no está publicado en este servidor."), 3u);
  EXPECT_NE(r.cuerpo.find("aria-label=\"Código QR para abrir http://192.168.1.5:8080\""), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<svg"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("curl -LO https://cobros.ejemplo.mx/descargas/brenvoli-linux-arm64"), std::string::npos);

  auto local = get("/descargas");
  EXPECT_NE(local.cuerpo.find("Código QR para abrir https://cobros.ejemplo.mx\""), std::string::npos);
}

TEST_F(PresentacionHttp, DescargarArchivos) {
  auto r = get("/descargas/notas.pdf");
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(r.cuerpo, std::string(1000, 'n'));
  EXPECT_EQ(r.encabezado("content-type"), "application/octet-stream");
  EXPECT_EQ(r.encabezado("content-disposition"), "attachment; filename=\"notas.pdf\"");
  EXPECT_EQ(r.encabezado("cache-control"), "public, max-age=300");

  // Both ends of the range are included, so 0-99 is 100 bytes. The partial answer must carry the
  // same headers as a full one.
  auto parte = get("/descargas/brenvoli-linux-x64", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(parte.estado, 206);
  EXPECT_EQ(parte.cuerpo, std::string(100, '\x7f'));
  EXPECT_EQ(parte.encabezado("content-type"), "application/octet-stream");
  EXPECT_EQ(parte.encabezado("content-disposition"), "attachment; filename=\"brenvoli-linux-x64\"");
  EXPECT_EQ(parte.encabezado("cache-control"), "public, max-age=300");

  // Present and safe, though the listing leaves it out.
  EXPECT_EQ(get("/descargas/notas.pdf.sha256").estado, 200);
  // The escapes decode to a slash, two dots, a backslash and a colon, which the name check
  // rejects. A refused name gets the same 404 as a missing file, even for ".oculto", which does
  // exist.
  for (const char* ruta : {"/descargas/.oculto", "/descargas/..%2Fsecretos.env", "/descargas/no-existe",
                           "/descargas/%2E%2E", "/descargas/a%5Cb", "/descargas/c%3A"}) {
    auto no = get(ruta);
    EXPECT_EQ(no.estado, 404) << ruta;
    EXPECT_NE(no.cuerpo.find("No encontrado"), std::string::npos) << ruta;
  }
}

TEST(DescargasHttp, CarpetaVaciaOInexistente) {
  Carpeta vacia;
  for (auto carpeta : {vacia.ruta, vacia.ruta / "no-hay"}) {
    prueba::Programa::Opciones o;
    o.entorno = {{"DESCARGAS_DIR", carpeta.string()}};
    // The folder is passed through the environment at startup, so each case needs its own program.
    prueba::Programa programa(o);
    prueba::Sesion s(programa.url());
    auto r = s.get("/descargas");
    ASSERT_EQ(r.estado, 200);
    EXPECT_EQ(contar(r.cuerpo, ">Próximamente</button>"), 3u);
    // Three platforms without a file, plus the Android card that repeats the ARM notice.
    EXPECT_EQ(contar(r.cuerpo, "aún no está publicado en este servidor."), 4u);
    EXPECT_EQ(r.cuerpo.find("Otros archivos"), std::string::npos);
    EXPECT_EQ(s.get("/descargas/brenvoli-linux-x64").estado, 404);
  }
}
