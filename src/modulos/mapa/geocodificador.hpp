#pragma once
// Address look-up through an outside OpenStreetMap search service, for the
// map's new-request dialog: a shared HTTPS client, an in-memory cache of the
// answers and two rate limits (per session and for the whole process).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plataforma/base/resultado.hpp"
#include "state.hpp"
#include "web.hpp"

namespace modulos::mapa {

// One candidate place.
struct Lugar {
  std::string nombre;
  double lat = 0;
  double lng = 0;
};

// Reads the service's reply: a JSON array of objects whose display_name, lat
// and lon are strings (other members skipped). An element whose lat or lon
// is not a finite decimal number is left out; anything else that does not
// fit fails with the reason.
Resultado<std::vector<Lugar>, std::string> leer_lugares(std::string_view cuerpo);

class Geocodificador {
 public:
  static constexpr std::chrono::milliseconds tiempo_limite{8000};
  static constexpr std::size_t maximo_cache = 500;
  // Look-ups waiting on the service at once; more are answered as a failure
  // at once, so a slow service never holds more than this many workers.
  static constexpr unsigned maximo_en_curso = 2;

  struct Respuesta {
    std::vector<Lugar> lugares;
    bool cache = false;
  };

  // `base_url` without trailing "/"; the search path and query follow it.
  explicit Geocodificador(std::string base_url, std::chrono::milliseconds limite = tiempo_limite);
  ~Geocodificador();
  Geocodificador(const Geocodificador&) = delete;
  Geocodificador& operator=(const Geocodificador&) = delete;

  // The process's one, built on first use from GEOCODER_BASE_URL (trailing
  // slashes dropped; the public service by default). Thread-safe.
  static Geocodificador& del_proceso();

  // The places for a typed address, or a user error (ErrorWeb::Solicitud)
  // with the message to show. `nonce` keys the session's limit. Blocks on the
  // service for at most the time-out; holds no lock meanwhile.
  web::ResultadoWeb<Respuesta> buscar(const EstadoApp& estado, std::string_view nonce, std::string_view q);

  std::size_t entradas_cache() const;

 private:
  class Cliente;

  Resultado<std::vector<Lugar>, std::string> consultar(const std::string& consulta);

  const std::string base_url_;
  std::unique_ptr<Cliente> cliente_;
  std::atomic<unsigned> en_curso_{0};
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Lugar>> cache_;  // guarded by mutex_
};

}  // namespace modulos::mapa
