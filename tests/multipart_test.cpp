/*
 * Checks a pull-style reader of multipart/form-data bodies on in-memory requests, with no server
 * involved. A request is built from a content type and a body, a reader is opened on it, and parts
 * are then asked for one at a time until an empty result or an error. Opening reports a missing
 * boundary or an oversized body, while damage inside the body shows up only when the part
 * concerned is reached. Parts point into the request's body, so the request has to outlive them or
 * their bytes must be copied.
 */
#include "plataforma/http/http.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// An empty content type leaves the header out altogether, which is how the missing-header case is
// made. The excedido flag travels with the body and marks it as having passed the size limit.
http::Solicitud solicitud(std::string tipo, std::string cuerpo, bool excedido = false) {
  http::Solicitud s;
  s.metodo = http::Metodo::Post;
  s.ruta = "/subir";
  if (!tipo.empty()) s.encabezados.emplace_back("Content-Type", std::move(tipo));
  s.poner_cuerpo(std::move(cuerpo), excedido);
  return s;
}

// Owns copies of its texts, so the results stay valid after the request they came from is gone.
struct Leida {
  std::string nombre;
  std::optional<std::string> archivo;
  std::string tipo;
  std::string datos;
};

// Every part until the end, or the error that stopped the reading.
Resultado<std::vector<Leida>, http::ErrorMultipart> todas(const http::Solicitud& s) {
  auto lector = http::LectorMultipart::abrir(s);
  if (!lector) return inesperado(lector.error());
  std::vector<Leida> partes;
  while (true) {
    auto p = lector->siguiente();
    if (!p) return inesperado(p.error());
    // Three outcomes must be told apart: an error, a success holding no part, which is the normal
    // end, and a success holding a part.
    if (!p.valor()) return partes;
    const auto& parte = *p.valor();
    partes.push_back({parte.nombre, parte.nombre_archivo, parte.tipo, std::string(parte.datos)});
  }
}

const std::string kTipo = "multipart/form-data; boundary=XyZ";

TEST(Multipart, PartesEnOrden) {
  // The first part keeps its inner CRLF; only the CRLF just before a boundary is taken off. In the
  // second, `--XyZno` follows a bare line feed and runs on into other letters, so it must stay
  // data. One header name is in lower case and text follows the closing boundary.
  const std::string cuerpo =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"nota\"\r\n"
      "\r\n"
      "hola\r\nmundo\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"archivo\"; filename=\"logo final.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n"
      "\x89PNG\r\n\x1a\n--XyZno\r\n"
      "--XyZ--\r\n"
      "epilogo ignorado";
  auto r = todas(solicitud(kTipo, cuerpo));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].nombre, "nota");
  EXPECT_FALSE((*r)[0].archivo);
  EXPECT_EQ((*r)[0].datos, "hola\r\nmundo");
  EXPECT_EQ((*r)[1].nombre, "archivo");
  EXPECT_EQ((*r)[1].archivo, std::optional<std::string>("logo final.png"));
  EXPECT_EQ((*r)[1].tipo, "image/png");
  EXPECT_EQ((*r)[1].datos, std::string("\x89PNG\r\n\x1a\n--XyZno"));
}

TEST(Multipart, FronteraYLimite) {
  struct Caso {
    std::string tipo;
    std::optional<http::ErrorMultipart> error;
  };
  // Type and parameter names match in any case, the value may be quoted, and other parameters may
  // come first. A lone opening quote counts as no boundary, like an empty value.
  for (const auto& c : std::vector<Caso>{
           {kTipo, std::nullopt},
           {"Multipart/Form-Data; charset=utf-8; Boundary=\"XyZ\"", std::nullopt},
           {"multipart/form-data", http::ErrorMultipart::SinFrontera},
           {"multipart/form-data; boundary=", http::ErrorMultipart::SinFrontera},
           {"multipart/form-data; boundary=\"", http::ErrorMultipart::SinFrontera},
           {"multipart/mixed; boundary=XyZ", http::ErrorMultipart::SinFrontera},
           {"application/x-www-form-urlencoded", http::ErrorMultipart::SinFrontera},
           {"", http::ErrorMultipart::SinFrontera},
       }) {
    auto l = http::LectorMultipart::abrir(solicitud(c.tipo, "--XyZ--"));
    EXPECT_EQ(l.ok(), !c.error) << c.tipo;
    if (!l && c.error) {
      EXPECT_EQ(l.error(), *c.error) << c.tipo;
    }
  }
  auto excedido = http::LectorMultipart::abrir(solicitud(kTipo, "", true));
  ASSERT_FALSE(excedido);
  EXPECT_EQ(excedido.error(), http::ErrorMultipart::Excedido);

  EXPECT_EQ(http::texto_error(http::ErrorMultipart::SinFrontera),
            "Invalid `boundary` for `multipart/form-data` request");
  EXPECT_EQ(http::texto_error(http::ErrorMultipart::Ilegible), "Error parsing `multipart/form-data` request");
  EXPECT_EQ(http::texto_error(http::ErrorMultipart::Excedido),
            "Failed to buffer the request body: length limit exceeded");
}

TEST(Multipart, CuerposMalformados) {
  // Has no line end after its data, so each case below decides what follows the `x`.
  const std::string parte = "Content-Disposition: form-data; name=\"a\"\r\n\r\nx";
  struct Caso {
    std::string nombre, cuerpo;
    bool ilegible;
  };
  for (const auto& c : std::vector<Caso>{
           {"sin partes", "--XyZ--\r\n", false},
           {"preambulo", "basura\r\n--XyZ\r\n" + parte + "\r\n--XyZ--", false},
           {"sin cierre", "--XyZ\r\n" + parte, true},
           {"cierre a medias", "--XyZ\r\n" + parte + "\r\n--XyZ", true},
           {"sin frontera en el cuerpo", "hola", true},
           {"vacio", "", true},
           {"encabezados sin fin", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"", true},
           {"encabezado sin dos puntos", "--XyZ\r\nabc\r\n\r\nx\r\n--XyZ--", true},
           {"sin disposicion", "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--", true},
           {"frontera seguida de basura", "--XyZ\r\n" + parte + "\r\n--XyZ@@\r\n" + parte + "\r\n--XyZ--", true},
           {"nombre sin comilla de cierre", "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--XyZ--",
            true},
       }) {
    auto r = todas(solicitud(kTipo, c.cuerpo));
    EXPECT_EQ(!r.ok(), c.ilegible) << c.nombre;
    if (!r) {
      EXPECT_EQ(r.error(), http::ErrorMultipart::Ilegible) << c.nombre;
    }
  }
}

TEST(Multipart, LecturaPerezosa) {
  // A part after the wanted one is never looked at, so a broken tail does not
  // spoil a reader that stops early.
  const std::string cuerpo =
      "--XyZ\r\nContent-Disposition: form-data; name=\"otro\"\r\n\r\n1\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"archivo\"\r\n\r\nDATOS\r\n"
      "--XyZ\r\nesto no es un encabezado";
  // Named, not a temporary, because the reader goes on using its body in the loop.
  auto s = solicitud(kTipo, cuerpo);
  auto lector = http::LectorMultipart::abrir(s);
  ASSERT_TRUE(lector);
  std::optional<std::string> archivo;
  while (true) {
    auto p = lector->siguiente();
    ASSERT_TRUE(p);
    ASSERT_TRUE(p.valor());
    if (p.valor()->nombre == "archivo") {
      archivo = std::string(p.valor()->datos);
      break;
    }
  }
  EXPECT_EQ(archivo, "DATOS");
  // Only this further call reaches the third part, whose header line has neither a colon nor an
  // end.
  auto cola = lector->siguiente();
  ASSERT_FALSE(cola);
  EXPECT_EQ(cola.error(), http::ErrorMultipart::Ilegible);
}

// Random and mutated bodies never crash the reader, never loop, and every
// part it hands out lies inside the body.
TEST(Multipart, EntradasAlAzar) {
  // A fixed non-zero seed makes each run repeat the same inputs; with zero the shifts and xors
  // would give zero for ever.
  std::uint64_t semilla = 0x9E3779B97F4A7C15ull;
  auto azar = [&] {
    semilla ^= semilla << 13;
    semilla ^= semilla >> 7;
    semilla ^= semilla << 17;
    return semilla;
  };
  const std::vector<std::string> bases = {
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nuno\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"archivo\"; filename=\"f.png\"\r\n"
      "Content-Type: image/png\r\n\r\n\x89PNG\r\n--XyZ--\r\n",
      "pre\r\n--XyZ  \r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n\r\n--XyZ--",
      "--XyZ--",
  };
  // Built from a C string, the `\0` entry ends up empty; the insert case below turns it into one
  // real zero byte.
  const std::string trozos[] = {"\r\n", "--", "XyZ", "\"", ";", ":", "=", "name", "\\", "\0", "\xff", " "};
  for (int i = 0; i < 5000; ++i) {
    std::string s;
    if (i % 10 == 0) {
      std::size_t n = azar() % 200;
      for (std::size_t k = 0; k < n; ++k) s.push_back(static_cast<char>(azar()));
    } else {
      s = bases[azar() % bases.size()];
      int cambios = 1 + static_cast<int>(azar() % 8);
      for (int k = 0; k < cambios; ++k) {
        // May equal the size, which suits insertion at the end; overwriting and erasing test for
        // it first.
        std::size_t p = s.empty() ? 0 : azar() % (s.size() + 1);
        switch (azar() % 4) {
          case 0:
            if (p < s.size()) s[p] = static_cast<char>(azar());
            break;
          case 1:
            if (p < s.size()) s.erase(p, 1 + azar() % 6);
            break;
          case 2: {
            const auto& t = trozos[azar() % std::size(trozos)];
            s.insert(p, t.empty() ? std::string(1, '\0') : t);
            break;
          }
          default:
            s = s.substr(0, p);
            break;
        }
      }
    }
    auto sol = solicitud(kTipo, s);
    const char* inicio = sol.cuerpo().data();
    const char* fin = inicio + sol.cuerpo().size();
    auto lector = http::LectorMultipart::abrir(sol);
    ASSERT_TRUE(lector);
    std::size_t vueltas = 0;
    while (true) {
      // Allows one call per body byte plus two, so a reader that stops advancing fails here
      // instead of hanging.
      ASSERT_LE(++vueltas, s.size() + 2) << "no termina";
      auto p = lector->siguiente();
      if (!p) {
        EXPECT_EQ(p.error(), http::ErrorMultipart::Ilegible);
        // After an error the reader stays at its end.
        auto otra = lector->siguiente();
        EXPECT_TRUE(!otra || !otra.valor());
        break;
      }
      if (!p.valor()) break;
      const auto& d = p.valor()->datos;
      // An empty view need not point into the body, so only non-empty data is bounds-checked.
      if (!d.empty()) {
        EXPECT_GE(d.data(), inicio);
        EXPECT_LE(d.data() + d.size(), fin);
      }
    }
  }
}

}  // namespace
