#pragma once
// A local stand-in for the OpenStreetMap search service, for tests: an HTTP
// server on a free loopback port, in the test's own process, that records
// the path, query and user agent of every request and answers as told.
//
//   GeocodificadorFalso falso;                 // falso.url(): "http://127.0.0.1:<port>"
//   falso.responder(200, R"([{"display_name":"X","lat":"25.6","lon":"-100.3"}])");
//   falso.demorar(std::chrono::seconds(3));    // every answer waits first
//   auto vistas = falso.solicitudes();         // [{ruta, consulta, agente}]
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plataforma/http/http.hpp"

namespace fixturas {

class GeocodificadorFalso {
 public:
  struct Vista {
    std::string ruta;
    std::string consulta;
    std::string agente;
  };

  GeocodificadorFalso() : servidor_(http::Servidor::Opciones{.hilos_io = 1, .hilos_trabajo = 4, .espera_lectura = std::chrono::seconds(10), .espera_escritura = std::chrono::seconds(10)}) {
    http::Enrutador r;
    r.agregar(http::Metodo::Get, "/search", [this](const http::Solicitud& sol) { return atender(sol); });
    if (!servidor_.escuchar("127.0.0.1", 0).ok()) throw std::runtime_error("geocodificador falso: no escucha");
    servidor_.iniciar(std::make_shared<const http::Enrutador>(std::move(r)));
    url_ = "http://127.0.0.1:" + std::to_string(servidor_.puerto());
  }

  const std::string& url() const { return url_; }

  void responder(unsigned estado, std::string cuerpo) {
    std::lock_guard l(mutex_);
    estado_ = estado;
    cuerpo_ = std::move(cuerpo);
  }
  void demorar(std::chrono::milliseconds espera) {
    std::lock_guard l(mutex_);
    espera_ = espera;
  }
  std::vector<Vista> solicitudes() const {
    std::lock_guard l(mutex_);
    return vistas_;
  }
  void limpiar() {
    std::lock_guard l(mutex_);
    vistas_.clear();
  }

 private:
  http::Respuesta atender(const http::Solicitud& sol) {
    unsigned estado;
    std::string cuerpo;
    std::chrono::milliseconds espera;
    {
      std::lock_guard l(mutex_);
      vistas_.push_back({sol.ruta, sol.consulta, std::string(sol.encabezado("user-agent"))});
      estado = estado_;
      cuerpo = cuerpo_;
      espera = espera_;
    }
    if (espera.count() > 0) std::this_thread::sleep_for(espera);
    return http::Respuesta::json(estado, cuerpo);
  }

  mutable std::mutex mutex_;
  unsigned estado_ = 200;                     // guarded by mutex_
  std::string cuerpo_ = "[]";                 // guarded by mutex_
  std::chrono::milliseconds espera_{0};       // guarded by mutex_
  std::vector<Vista> vistas_;                 // guarded by mutex_
  http::Servidor servidor_;
  std::string url_;
};

}  // namespace fixturas
