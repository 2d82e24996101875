// libFuzzer target for the readers of untrusted bodies: multipart parts and
// the typed JSON, form and query readers. Not part of the normal build:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -Isrc \
//     tests/fuzz/lectores_fuzz.cpp src/{cuerpos,config,decimal,zona_mexico}.cpp \
//     src/modulos/{asistente,cargos,inventario,mapa}/cuerpos.cpp plataforma/http/{multipart,solicitud}.cpp \
//     -licuuc -lboost_url -lspdlog -lfmt -lqrencode -lcrypto -o /tmp/lectores_fuzz
//   /tmp/lectores_fuzz -max_total_time=60
//
// The first byte picks the reader; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cuerpos.hpp"
#include "modulos/asistente/cuerpos.hpp"
#include "modulos/cargos/cuerpos.hpp"
#include "modulos/inventario/cuerpos.hpp"
#include "modulos/mapa/cuerpos.hpp"
#include "plataforma/http/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  if (largo == 0) return 0;
  const unsigned selector = datos[0];
  std::string cuerpo(reinterpret_cast<const char*>(datos + 1), largo - 1);
  http::Solicitud s;
  s.metodo = http::Metodo::Post;
  s.ruta = "/x";
  switch (selector % 5) {
    case 0: {
      s.encabezados.emplace_back("Content-Type", "multipart/form-data; boundary=XyZ");
      s.poner_cuerpo(std::move(cuerpo));
      auto lector = http::LectorMultipart::abrir(s);
      if (!lector) return 0;
      for (int i = 0; i < 100000; ++i) {
        auto p = lector->siguiente();
        if (!p || !p.valor()) break;
      }
      break;
    }
    case 1:
      s.encabezados.emplace_back("Content-Type", "application/json");
      s.poner_cuerpo(std::move(cuerpo));
      (void)cuerpos::leer_json<cuerpos::CobroJson>(s);
      (void)cuerpos::leer_json<cuerpos::Solicitud>(s);
      (void)cuerpos::leer_json_valor(s);
      break;
    case 2:
      s.encabezados.emplace_back("Content-Type", "application/json");
      s.poner_cuerpo(std::move(cuerpo));
      (void)cuerpos::leer_json<cuerpos::Masivo>(s);
      (void)cuerpos::leer_json<cuerpos::NuevaSolicitud>(s);
      break;
    case 3:
      s.encabezados.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      s.poner_cuerpo(std::move(cuerpo));
      (void)cuerpos::leer_formulario<cuerpos::Solicitud>(s);
      (void)cuerpos::leer_formulario<cuerpos::EntradaForm>(s);
      break;
    default:
      s.consulta = std::move(cuerpo);
      (void)cuerpos::leer_consulta<cuerpos::ConsultaCargos>(s);
      break;
  }
  return 0;
}
