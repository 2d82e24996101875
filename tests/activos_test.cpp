/*
 * Checks how static files and templates are served from their two sources: the copy built into the
 * program and, when ASSETS_DIR has a value, a folder on disk. Requests go through a router with
 * only /static mounted, and direct calls cover the reading functions beneath it. The environment
 * variable is shared by the whole process, so each fixture sets or clears it before a test builds
 * its router. Built-in answers are compared byte for byte with the source tree, and disk answers
 * with small files written for each test. Both modes must refuse paths that climb out, however the
 * climb is spelled.
 */
#include "activos.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "plataforma/http/http.hpp"
#include "plataforma/incrustados/incrustados.hpp"

namespace {

namespace fs = std::filesystem;

// Opened in binary so the bytes match the embedded ones exactly. A file that cannot be opened
// gives an empty string, not an error.
std::string leer_fuente(const fs::path& relativa) {
  std::ifstream f(fs::path(BRENVOLI_FUENTES) / relativa, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The /static mount exactly as the main router sets it up.
http::Enrutador enrutador(const fs::path& assets_dir) {
  http::Enrutador e;
  e.montar("/static", activos::rutas(assets_dir));
  return e;
}

// An empty `rango` sends no Range header at all, which asks for the whole file.
http::Respuesta pedir(const http::Enrutador& e, std::string ruta, std::string rango = {}) {
  http::Solicitud sol;
  sol.metodo = http::Metodo::Get;
  sol.ruta = std::move(ruta);
  if (!rango.empty()) sol.encabezados.emplace_back("Range", rango);
  return e.despachar(sol);
}

class Incrustados : public ::testing::Test {
 protected:
  // The variable may be inherited from the shell that runs the tests, and a value there would
  // switch the server to disk mode.
  void SetUp() override { unsetenv("ASSETS_DIR"); }
};

TEST_F(Incrustados, ServesAFileWithTypeAndCache) {
  // The folder does not exist, so a 200 can only come from the embedded copy.
  auto e = enrutador("/no/existe");
  auto r = pedir(e, "/static/brenvoli.css");
  EXPECT_EQ(r.estado, 200u);
  EXPECT_EQ(r.encabezado("content-type"), "text/css");
  EXPECT_EQ(r.encabezado("cache-control"), "public, max-age=3600");
  EXPECT_EQ(r.cuerpo, leer_fuente("static/brenvoli.css"));

  // LICENSE has no extension and falls back to application/octet-stream; the other types follow
  // the file's extension.
  struct Caso {
    const char* ruta;
    const char* tipo;
  } casos[] = {
      {"/static/vendor/leaflet/LICENSE", "application/octet-stream"},
      {"/static/vendor/leaflet/leaflet.js", "text/javascript"},
      {"/static/favicon.svg", "image/svg+xml"},
      {"/static/vendor/fonts/JetBrainsMono-Regular.woff2", "font/woff2"},
      {"/static/vendor/fonts/LEEME.txt", "text/plain"},
  };
  for (const auto& c : casos) {
    auto r2 = pedir(e, c.ruta);
    EXPECT_EQ(r2.estado, 200u) << c.ruta;
    EXPECT_EQ(r2.encabezado("content-type"), c.tipo) << c.ruta;
  }
}

TEST_F(Incrustados, MissingDirectoriesAndClimbsAreEmpty404) {
  auto e = enrutador("/no/existe");
  // The climbs come plain, percent-encoded in both letter cases, and with encoded slashes or
  // backslashes. "/static/vendor/leaflet/../../brenvoli.css" would resolve to a file that exists,
  // yet it is 404 too: a ".." component is refused, not resolved. The last path hides a NUL byte
  // after a real file name.
  for (const char* ruta : {"/static/nada.css", "/static/vendor", "/static/vendor/leaflet", "/static/",
                           "/static/../CMakeLists.txt", "/static/%2e%2e/CMakeLists.txt",
                           "/static/%2E%2E/%2e%2e/etc/passwd", "/static/vendor/..%2f..%2fCMakeLists.txt",
                           "/static/vendor/leaflet/../../brenvoli.css", "/static/vendor%5c..%5cbrenvoli.css",
                           "/static/brenvoli.css%00.png"}) {
    auto r = pedir(e, ruta);
    EXPECT_EQ(r.estado, 404u) << ruta;
    EXPECT_TRUE(r.cuerpo.empty()) << ruta;
  }
}

TEST_F(Incrustados, BackslashesSeparateComponents) {
  auto e = enrutador("/no/existe");
  // %5c decodes to a backslash, which must lead to the same file as a slash. Since it separates
  // components, the climbs written with it have to be refused as well.
  auto r = pedir(e, "/static/vendor%5cleaflet%5cLICENSE");
  EXPECT_EQ(r.estado, 200u);
  EXPECT_EQ(r.encabezado("content-type"), "application/octet-stream");
}

TEST_F(Incrustados, RangeGivesPartialContent) {
  auto e = enrutador("/no/existe");
  auto completo = leer_fuente("static/brenvoli.css");
  auto r = pedir(e, "/static/brenvoli.css", "bytes=0-9");
  EXPECT_EQ(r.estado, 206u);
  // Both ends of a byte range are inclusive, so 0-9 is ten bytes. Content-Range still gives the
  // size of the whole file.
  EXPECT_EQ(r.cuerpo, completo.substr(0, 10));
  EXPECT_EQ(r.encabezado("content-range"), "bytes 0-9/" + std::to_string(completo.size()));
  EXPECT_EQ(r.encabezado("cache-control"), "public, max-age=3600");
}

// Text files go compressed to a browser that takes it, Brotli first; a range,
// a refusal (q=0) or no header gets the plain file. Every answer of such a file
// varies on the header; a file kept plain (fonts, images) never does.
TEST_F(Incrustados, CompressedFormsFollowAcceptEncoding) {
  auto e = enrutador("/no/existe");
  const std::string ruta = "/static/vendor/three/three.module.min.js";
  const auto plano = leer_fuente("static/vendor/three/three.module.min.js");
  // Names ignore letter case, and weights only matter when they are zero: "GZIP;q=1, BR;q=0.5"
  // still gives Brotli. A wildcard speaks for the codings not named, so "br;q=0, *" leaves gzip.
  // The last row shows that a range wins over compression.
  struct Caso {
    const char* acepta;
    const char* rango;
    const char* codificacion;
  } casos[] = {
      {nullptr, nullptr, ""},
      {"identity", nullptr, ""},
      {"gzip, deflate", nullptr, "gzip"},
      {"gzip, deflate, br, zstd", nullptr, "br"},
      {"GZIP;q=1, BR;q=0.5", nullptr, "br"},
      {"br;q=0, gzip", nullptr, "gzip"},
      {"br ; q=0.0 , gzip ; q=0.000", nullptr, ""},
      {"*", nullptr, "br"},
      {"*;q=0", nullptr, ""},
      {"br;q=0, *", nullptr, "gzip"},
      {"gzip, br", "bytes=0-9", ""},
  };
  for (const auto& c : casos) {
    http::Solicitud sol;
    sol.metodo = http::Metodo::Get;
    sol.ruta = ruta;
    if (c.acepta) sol.encabezados.emplace_back("Accept-Encoding", c.acepta);
    if (c.rango) sol.encabezados.emplace_back("Range", c.rango);
    auto r = e.despachar(sol);
    const std::string donde = std::string(c.acepta ? c.acepta : "(sin encabezado)") + (c.rango ? " + rango" : "");
    EXPECT_EQ(r.encabezado("vary"), "Accept-Encoding") << donde;
    EXPECT_EQ(r.encabezado("content-encoding"), c.codificacion) << donde;
    EXPECT_EQ(r.encabezado("content-type"), "text/javascript") << donde;
    if (c.rango) {
      EXPECT_EQ(r.estado, 206u) << donde;
      EXPECT_EQ(r.cuerpo, plano.substr(0, 10)) << donde;
    } else if (std::string_view(c.codificacion).empty()) {
      EXPECT_EQ(r.estado, 200u) << donde;
      EXPECT_EQ(r.cuerpo, plano) << donde;
    } else {
      EXPECT_EQ(r.estado, 200u) << donde;
      // A loose bound: it proves the body is really compressed without tying the test to an exact
      // size that changes with the compressor.
      EXPECT_LT(r.cuerpo.size(), plano.size() / 3) << donde;
      // Ranges are answered from the plain file, so a compressed answer must not offer them.
      EXPECT_TRUE(r.encabezado("accept-ranges").empty()) << donde;
      if (std::string_view(c.codificacion) == "gzip") {
        // These are the two bytes that open every gzip stream. Brotli has no such signature, so
        // only its header and size are checked.
        EXPECT_EQ(r.cuerpo.substr(0, 2), "\x1f\x8b") << donde;
      }
    }
  }
  for (const char* plana : {"/static/vendor/fonts/JetBrainsMono-Regular.woff2", "/static/vendor/leaflet/LICENSE"}) {
    http::Solicitud sol;
    sol.metodo = http::Metodo::Get;
    sol.ruta = plana;
    sol.encabezados.emplace_back("Accept-Encoding", "gzip, br");
    auto r = e.despachar(sol);
    EXPECT_EQ(r.estado, 200u) << plana;
    EXPECT_TRUE(r.encabezado("content-encoding").empty()) << plana;
    EXPECT_TRUE(r.encabezado("vary").empty()) << plana;
  }
}

TEST_F(Incrustados, OtherMethodsAreRefused) {
  auto e = enrutador("/no/existe");
  http::Solicitud sol;
  sol.metodo = http::Metodo::Post;
  sol.ruta = "/static/brenvoli.css";
  // The path exists but not for POST, hence 405 and not 404.
  EXPECT_EQ(e.despachar(sol).estado, 405u);
}

TEST_F(Incrustados, LeerFindsFilesAndRefusesClimbs) {
  auto css = activos::leer("/no/existe", "/brenvoli.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(*css, leer_fuente("static/brenvoli.css"));
  // Leading slashes are dropped, so the path stays relative to the static tree and is not taken as
  // absolute.
  EXPECT_TRUE(activos::leer("/no/existe", "//vendor/leaflet/LICENSE"));
  EXPECT_FALSE(activos::leer("/no/existe", "../secreto.txt"));
  EXPECT_FALSE(activos::leer("/no/existe", "vendor\\..\\..\\secreto.txt"));
  // Resolved, this would name the existing brenvoli.css. The refusal therefore comes from the ".."
  // itself, even with the two separators mixed.
  EXPECT_FALSE(activos::leer("/no/existe", "vendor/..\\brenvoli.css"));
  EXPECT_FALSE(activos::leer("/no/existe", "vendor"));
  EXPECT_FALSE(activos::leer("/no/existe", ""));
}

TEST_F(Incrustados, BuiltInTemplates) {
  auto base = activos::plantilla_incrustada("base.html");
  ASSERT_TRUE(base);
  // Names are relative to the templates folder, so "base.html" stands for templates/base.html. The
  // lookup must not reach the static files next to it, which the climb below tries.
  EXPECT_EQ(std::string(*base), leer_fuente("templates/base.html"));
  EXPECT_FALSE(activos::plantilla_incrustada("no-existe.html"));
  EXPECT_FALSE(activos::plantilla_incrustada("../static/brenvoli.css"));
  EXPECT_FALSE(activos::plantilla_incrustada(""));
}

TEST_F(Incrustados, EveryEmbeddedTemplateIsUtf8AndEveryVendorLicenceIsThere) {
  for (const char* ruta : {"static/vendor/leaflet/LICENSE", "static/vendor/three/LICENSE",
                           "static/vendor/three/VERSION.txt", "static/vendor/fonts/OFL-JetBrainsMono.txt",
                           "static/vendor/fonts/OFL-IBMPlexMono.txt", "static/vendor/fonts/OFL-SpaceGrotesk.txt"}) {
    EXPECT_TRUE(incrustados::buscar(ruta)) << ruta;
  }
  for (const auto& a : incrustados::todos()) {
    // substr(10) drops the ten characters of "templates/", giving the name that
    // plantilla_incrustada() expects.
    if (a.ruta.starts_with("templates/")) {
      EXPECT_TRUE(activos::plantilla_incrustada(a.ruta.substr(10))) << a.ruta;
    }
  }
}

// Disk mode: a temporary assets folder with a file outside static/ that no
// request may reach.
class Carpeta : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running at the same time apart. a.css
  // is longer than ten bytes so that a 0-9 range is a true part of it.
  void SetUp() override {
    raiz_ = fs::temp_directory_path() / ("activos-" + std::to_string(::getpid()));
    fs::create_directories(raiz_ / "static" / "sub");
    escribir(raiz_ / "static" / "a.css", "body{color:red}\n/* 0123456789 */\n");
    escribir(raiz_ / "static" / "sub" / "b.js", "console.log(1)");
    escribir(raiz_ / "secreto.txt", "no");
    setenv("ASSETS_DIR", raiz_.c_str(), 1);
  }
  // Clearing the variable matters as much as deleting the folder: a later test in this process
  // would otherwise look for its files in a folder that is gone.
  void TearDown() override {
    unsetenv("ASSETS_DIR");
    fs::remove_all(raiz_);
  }
  static void escribir(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  fs::path raiz_;
};

TEST_F(Carpeta, ServesFromDiskWithoutCacheHeader) {
  auto e = enrutador(raiz_);
  auto r = pedir(e, "/static/a.css");
  EXPECT_EQ(r.estado, 200u);
  EXPECT_EQ(r.encabezado("content-type"), "text/css");
  EXPECT_TRUE(r.encabezado("cache-control").empty());

  auto parcial = pedir(e, "/static/a.css", "bytes=0-9");
  EXPECT_EQ(parcial.estado, 206u);
  // In disk mode the length is read from the answer's file part, not from `cuerpo` as in the
  // embedded tests.
  EXPECT_EQ(parcial.archivo_largo(), 10u);

  // No fall-back to the built-in tree.
  EXPECT_EQ(pedir(e, "/static/brenvoli.css").estado, 404u);
}

TEST_F(Carpeta, NeverLeavesTheFolder) {
  auto e = enrutador(raiz_);
  // "%2fetc%2fpasswd" and "//etc/passwd" try to pass an absolute path, which std::filesystem would
  // put in place of the base folder when joined. "C:" tries the same with a drive, and "sub" is a
  // real directory, which has no listing.
  for (const char* ruta : {"/static/../secreto.txt", "/static/%2e%2e/secreto.txt", "/static/sub/%2E%2E/%2e%2e/secreto.txt",
                           "/static/sub%5c..%5c..%5csecreto.txt", "/static/%2fetc%2fpasswd", "/static//etc/passwd",
                           "/static/a.css%00", "/static/sub", "/static/C:%5cWindows"}) {
    auto r = pedir(e, ruta);
    EXPECT_EQ(r.estado, 404u) << ruta;
    EXPECT_TRUE(r.cuerpo.empty()) << ruta;
  }
}

TEST_F(Carpeta, LeerReadsTheFolderOnly) {
  EXPECT_EQ(activos::leer(raiz_, "/a.css").value_or(""), "body{color:red}\n/* 0123456789 */\n");
  EXPECT_EQ(activos::leer(raiz_, "sub/b.js").value_or(""), "console.log(1)");
  EXPECT_FALSE(activos::leer(raiz_, "../secreto.txt"));
  EXPECT_FALSE(activos::leer(raiz_, "sub\\..\\..\\secreto.txt"));
  // This file exists in the embedded tree, so finding nothing shows that direct reads do not fall
  // back to it either.
  EXPECT_FALSE(activos::leer(raiz_, "brenvoli.css"));
  EXPECT_FALSE(activos::leer(raiz_, "sub"));
}

TEST_F(Carpeta, EmptyValueMeansBuiltIn) {
  // Overrides what SetUp stored. The router still receives the folder, but a.css is no longer
  // found there: the variable decides the source, not the argument.
  setenv("ASSETS_DIR", "", 1);
  EXPECT_FALSE(activos::carpeta_activa());
  auto e = enrutador(raiz_);
  EXPECT_EQ(pedir(e, "/static/brenvoli.css").estado, 200u);
  EXPECT_EQ(pedir(e, "/static/a.css").estado, 404u);
}

}  // namespace
