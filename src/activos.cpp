#include "activos.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "plataforma/base/utf8.hpp"
#include "plataforma/incrustados/incrustados.hpp"
#include "plataforma/jinja/jinja.hpp"

namespace activos {

namespace {

constexpr std::string_view kCache = "public, max-age=3600";

// The path's components joined by "/", with "/" and "\" both accepted between
// them and empty or "." components dropped. Nothing when a component is ".."
// or holds a NUL, so a request can never climb out of its tree.
std::optional<std::string> normalizar(std::string_view ruta) {
  std::string limpia;
  while (true) {
    auto sep = ruta.find_first_of("/\\");
    std::string_view parte = ruta.substr(0, sep);
    if (parte == ".." || parte.find('\0') != std::string_view::npos) return std::nullopt;
    if (!parte.empty() && parte != ".") {
      if (!limpia.empty()) limpia += '/';
      limpia += parte;
    }
    if (sep == std::string_view::npos) break;
    ruta.remove_prefix(sep + 1);
  }
  return limpia;
}

// A file of a built-in tree ("templates" or "static"); a directory or a
// missing path is nothing.
std::optional<std::string_view> incrustado(std::string_view arbol, std::string_view ruta) {
  auto limpia = normalizar(ruta);
  if (!limpia || limpia->empty()) return std::nullopt;
  return incrustados::buscar(std::string(arbol) + "/" + *limpia);
}

bool es_absoluta(std::string_view ruta) {
  if (!ruta.empty() && (ruta.front() == '/' || ruta.front() == '\\')) return true;
  // "C:..." names a drive on Windows, where the program also runs.
  return ruta.size() >= 2 && ruta[1] == ':' &&
         ((ruta[0] >= 'A' && ruta[0] <= 'Z') || (ruta[0] >= 'a' && ruta[0] <= 'z'));
}

std::optional<std::string> leer_archivo(const std::filesystem::path& ruta) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(ruta, ec)) return std::nullopt;
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::nullopt;
  std::string datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return datos;
}

}  // namespace

bool carpeta_activa() {
  const char* valor = std::getenv("ASSETS_DIR");
  return valor != nullptr && *valor != '\0';
}

void cargador_plantillas(jinja::Entorno& entorno, const std::filesystem::path& assets_dir) {
  if (!carpeta_activa()) {
    entorno.poner_cargador([](std::string_view nombre) -> std::optional<std::string> {
      auto fuente = plantilla_incrustada(nombre);
      if (!fuente) return std::nullopt;
      return std::string(*fuente);
    });
    return;
  }
  auto carpeta = assets_dir / "templates";
  entorno.poner_cargador([carpeta](std::string_view nombre) -> std::optional<std::string> {
    // A name is a relative path of plain segments: nothing hidden, no climbing,
    // no backslashes, so a name can never reach outside the folder.
    std::filesystem::path ruta = carpeta;
    std::string_view resto = nombre;
    while (true) {
      auto barra = resto.find('/');
      std::string_view parte = resto.substr(0, barra);
      if (parte.empty() || parte.front() == '.' || parte.find('\\') != std::string_view::npos ||
          parte.find('\0') != std::string_view::npos) {
        return std::nullopt;
      }
      ruta /= std::string(parte);
      if (barra == std::string_view::npos) break;
      resto.remove_prefix(barra + 1);
    }
    auto fuente = leer_archivo(ruta);
    if (!fuente || !utf8::valido(*fuente)) return std::nullopt;
    return fuente;
  });
}

std::optional<std::string_view> plantilla_incrustada(std::string_view nombre) {
  auto fuente = incrustado("templates", nombre);
  if (!fuente || !utf8::valido(*fuente)) return std::nullopt;
  return fuente;
}

std::optional<std::string> leer(const std::filesystem::path& assets_dir, std::string_view ruta) {
  while (!ruta.empty() && ruta.front() == '/') ruta.remove_prefix(1);
  auto limpia = normalizar(ruta);
  if (!limpia || limpia->empty()) return std::nullopt;
  if (carpeta_activa()) return leer_archivo(assets_dir / "static" / *limpia);
  auto datos = incrustados::buscar("static/" + *limpia);
  if (!datos) return std::nullopt;
  return std::string(*datos);
}

http::Respuesta servir(const http::Solicitud& sol, std::string_view ruta) {
  auto limpia = normalizar(ruta);
  if (!limpia || limpia->empty()) return http::Respuesta::vacia(404);
  auto datos = incrustados::buscar("static/" + *limpia);
  if (!datos) return http::Respuesta::vacia(404);
  std::string tipo(http::tipo_mime(*limpia));
  // Text files carry compressed forms made at build time. A range always
  // counts in bytes of the plain file, so a request with one gets that.
  const std::pair<std::string_view, std::optional<std::string_view>> formas[] = {
      {"br", incrustados::buscar("br/static/" + *limpia)},
      {"gzip", incrustados::buscar("gz/static/" + *limpia)},
  };
  bool con_formas = formas[0].second || formas[1].second;
  if (con_formas && !sol.tiene_encabezado("range")) {
    for (const auto& [codificacion, forma] : formas) {
      if (!forma || forma->size() >= datos->size() || !http::acepta_codificacion(sol, codificacion)) continue;
      auto r = http::Respuesta::contenido(sol, std::string(*forma), tipo, std::string(kCache));
      r.quitar_encabezado("accept-ranges");
      r.poner_encabezado("content-encoding", codificacion);
      r.poner_encabezado("vary", "Accept-Encoding");
      return r;
    }
  }
  auto r = http::Respuesta::contenido(sol, std::string(*datos), tipo, std::string(kCache));
  if (con_formas) r.poner_encabezado("vary", "Accept-Encoding");
  return r;
}

http::Manejador rutas(const std::filesystem::path& assets_dir) {
  if (carpeta_activa()) {
    auto carpeta = assets_dir / "static";
    return [carpeta](const http::Solicitud& sol) {
      std::string resto = sol.parametro("*").value_or("");
      // The HTTP layer's folder service already refuses ".."; an absolute
      // path, a drive name, a backslash climb or a NUL are refused here too.
      if (es_absoluta(resto)) return http::Respuesta::vacia(404);
      auto limpia = normalizar(resto);
      if (!limpia || limpia->empty()) return http::Respuesta::vacia(404);
      return http::servir_carpeta(sol, carpeta, *limpia);
    };
  }
  return [](const http::Solicitud& sol) { return servir(sol, sol.parametro("*").value_or("")); };
}

}  // namespace activos
