/*
 * Turns a typed address into candidate places by asking a search service over HTTP. buscar cleans
 * the text, tries the cache, then passes two rate limits and a cap on simultaneous look-ups before
 * consultar makes the request through Cliente and leer_lugares parses the reply. Successful
 * answers go into the cache; failures are logged and the user gets a fixed message. One mutex
 * guards the cache and another guards Cliente's idle handles, and neither is held during the
 * transfer.
 */
#include "modulos/mapa/geocodificador.hpp"

#include <cctype>
#include <cmath>
#include <optional>
#include <utility>
#include <cstdlib>
#include <locale.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "modulos/mapa/solicitudes.hpp"
#include "modulos/mapa/texto.hpp"
#include "plataforma/http/http.hpp"
#include "registro.hpp"

namespace modulos::mapa {

namespace {

// "q=" has to stay last, because consultar appends the encoded address directly to this text. The
// view box comes without the "bounded" parameter, so it favours that area without excluding places
// outside it.
constexpr std::string_view ruta_busqueda =
    "/search?format=json&countrycodes=mx&limit=5&accept-language=es&viewbox=-100.65,25.95,-99.95,25.45&q=";
constexpr std::string_view no_se_pudo =
    "No se pudo consultar el buscador de direcciones. Marca el punto directamente en el mapa.";
// A reply larger than this is not a list of five places.
constexpr std::size_t maximo_cuerpo = 2 * 1024 * 1024;

// A finite decimal number: optional sign, digits with an optional fraction,
// optional exponent; nothing else.
std::optional<double> leer_decimal(const std::string& t) {
  // Digits are counted across both sides of the point, so ".5" and "5." pass while "." does not.
  std::size_t i = 0, digitos = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digitos;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digitos;
  }
  if (digitos == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t inicio = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == inicio) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  // strtod follows the C locale's decimal point, whatever the process locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // The text has already passed the whole grammar, so no end pointer is needed. A huge exponent
  // such as "1e999" still overflows to infinity and is dropped by the next test.
  const double v = strtod_l(t.c_str(), nullptr, c_locale);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// libcurl's write callback, called once per chunk with the string set as CURLOPT_WRITEDATA.
// Returning a count other than the one received makes curl fail the transfer, which get then
// reports as an error.
std::size_t al_recibir(char* datos, std::size_t tam, std::size_t n, void* usuario) {
  auto* cuerpo = static_cast<std::string*>(usuario);
  if (cuerpo->size() + tam * n > maximo_cuerpo) return 0;  // ends the transfer
  cuerpo->append(datos, tam * n);
  return tam * n;
}

}  // namespace

// Idle curl handles, each keeping its connections and TLS sessions, so that
// later look-ups reuse them; a look-up borrows one for its whole transfer.
class Geocodificador::Cliente {
 public:
  // curl's global set-up must run once per process, before any handle exists, however many clients
  // are created.
  explicit Cliente(std::chrono::milliseconds limite) : limite_(limite) {
    static std::once_flag una_vez;
    std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }
  // Only idle handles are freed here, so no get may still be running when the client is destroyed.
  ~Cliente() {
    for (CURL* h : libres_) curl_easy_cleanup(h);
  }

  // The reply's status and body, or the transport's failure.
  Resultado<std::pair<long, std::string>, std::string> get(const std::string& url) {
    CURL* h = tomar();
    if (!h) return inesperado(std::string("no se pudo preparar la conexión"));
    // A reset clears the options of the previous transfer but keeps open connections and the TLS
    // session cache. That is why every option is set again on each call.
    curl_easy_reset(h);
    std::string cuerpo;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Brenvoli-demo/1.0");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limite_.count()));
    // Keeps curl from using signals for its time-outs, which is not workable in a multithreaded
    // process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Applies the same protocol limit to the first address and to redirects, so a redirect cannot
    // lead to another scheme such as file.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, al_recibir);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &cuerpo);
    const CURLcode codigo = curl_easy_perform(h);
    long estado = 0;
    // Read before the handle goes back, since another thread may borrow and reset it right after
    // devolver.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
    // The error buffer lives on this stack frame, so the handle must forget it before it outlives
    // the call in the pool.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    devolver(h);
    // Only transport failures count as errors here; an HTTP 404 or 500 is returned as a normal
    // pair for consultar to judge. curl may leave the buffer empty, hence the generic text as
    // fallback.
    if (codigo != CURLE_OK) return inesperado(error[0] ? std::string(error) : std::string(curl_easy_strerror(codigo)));
    return std::pair{estado, std::move(cuerpo)};
  }

 private:
  static constexpr std::size_t max_libres = 4;

  // Takes the handle returned last, whose connection is the likeliest to be still open. A new one
  // is created outside the lock.
  CURL* tomar() {
    {
      std::lock_guard l(mutex_);
      if (!libres_.empty()) {
        CURL* h = libres_.back();
        libres_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void devolver(CURL* h) {
    {
      std::lock_guard l(mutex_);
      if (libres_.size() < max_libres) {
        libres_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

  const std::chrono::milliseconds limite_;
  std::mutex mutex_;
  std::vector<CURL*> libres_;  // guarded by mutex_
};

Resultado<std::vector<Lugar>, std::string> leer_lugares(std::string_view cuerpo) {
  // The false argument turns off parse exceptions; bad JSON gives a discarded value instead.
  const auto valor = nlohmann::json::parse(cuerpo, nullptr, false);
  if (valor.is_discarded()) return inesperado(std::string("la respuesta no es JSON"));
  if (!valor.is_array()) return inesperado(std::string("la respuesta no es una lista"));
  std::vector<Lugar> lugares;
  for (const auto& e : valor) {
    if (!e.is_object()) return inesperado(std::string("un resultado no es un objeto"));
    for (const char* campo : {"display_name", "lat", "lon"}) {
      auto it = e.find(campo);
      if (it == e.end() || !it->is_string())
        return inesperado(std::string("un resultado no trae ") + campo + " como texto");
    }
    // The loop above must come first: e is const, and operator[] on a const object is undefined
    // for a missing key.
    auto lat = leer_decimal(e["lat"].get<std::string>());
    auto lng = leer_decimal(e["lon"].get<std::string>());
    // Unreadable coordinates drop just this place, whereas a missing field or wrong type above
    // fails the whole reply.
    if (!lat || !lng) continue;
    lugares.push_back({e["display_name"].get<std::string>(), *lat, *lng});
  }
  return lugares;
}

Geocodificador::Geocodificador(std::string base_url, std::chrono::milliseconds limite)
    : base_url_(std::move(base_url)), cliente_(std::make_unique<Cliente>(limite)) {}

Geocodificador::~Geocodificador() = default;

Geocodificador& Geocodificador::del_proceso() {
  // The environment is read only on the first call. Trailing slashes are removed because
  // ruta_busqueda starts with one and the join would give "//search".
  static Geocodificador g([] {
    std::string base = config::entorno_o("GEOCODER_BASE_URL", "https://nominatim.openstreetmap.org");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }());
  return g;
}

std::size_t Geocodificador::entradas_cache() const {
  std::lock_guard l(mutex_);
  return cache_.size();
}

Resultado<std::vector<Lugar>, std::string> Geocodificador::consultar(const std::string& consulta) {
  auto r = cliente_->get(base_url_ + std::string(ruta_busqueda) + http::codificar_componente(consulta));
  if (!r) return inesperado(std::move(r).error());
  const auto& [estado, cuerpo] = *r;
  // Checked before parsing, so an error page is reported by its status and not as bad JSON.
  if (estado >= 400 && estado <= 599) return inesperado("el servicio respondió " + std::to_string(estado));
  auto lugares = leer_lugares(cuerpo);
  if (!lugares) return inesperado(std::move(lugares).error());
  return std::move(lugares).valor();
}

web::ResultadoWeb<Geocodificador::Respuesta> Geocodificador::buscar(const EstadoApp& estado, std::string_view nonce,
                                                                   std::string_view q) {
  const std::string consulta = limpiar_texto(q, 160);
  if (texto::caracteres(consulta) < 4)
    return inesperado(web::ErrorWeb::solicitud("Escribe una dirección más completa (calle, número, colonia y municipio)"));
  // Only the cache key is lowercased, so "Calle Colón" and "CALLE COLÓN" share an entry; the
  // service gets the text as cleaned.
  const std::string clave = config::minusculas_unicode(consulta);
  {
    std::lock_guard l(mutex_);
    // A hit returns before the limits, so repeating a search costs no quota. The list is copied
    // while the lock is held.
    if (auto it = cache_.find(clave); it != cache_.end()) return Respuesta{it->second, true};
  }
  // The session's limit comes before the shared one, so a session that is over its quota does not
  // use up the turn of the others.
  if (!state::limitar_frecuencia(estado, "geo:" + std::string(nonce), 40, 3600))
    return inesperado(web::ErrorWeb::solicitud(
        "Demasiadas búsquedas de dirección en esta sesión. Marca el punto directamente en el mapa."));
  if (!state::limitar_frecuencia(estado, "geo:nominatim", 1, 1))
    return inesperado(web::ErrorWeb::solicitud("Espera un segundo entre búsquedas (límite de OpenStreetMap)."));

  Resultado<std::vector<Lugar>, std::string> lugares = inesperado(std::string("demasiadas búsquedas en curso"));
  // fetch_add returns the count before adding: 0 and 1 go ahead, 2 is refused. A refused look-up
  // has been counted too, so the decrement below runs in both cases.
  if (en_curso_.fetch_add(1) < maximo_en_curso) lugares = consultar(consulta);
  en_curso_.fetch_sub(1);
  if (!lugares) {
    registro::log("brenvoli::modulos::mapa")->warn("geocodificar: {}", lugares.error());
    return inesperado(web::ErrorWeb::solicitud(std::string(no_se_pudo)));
  }
  {
    std::lock_guard l(mutex_);
    // A full cache is emptied whole, with no tracking of age or use. An empty list is stored like
    // any other answer, so an address without matches is not asked again while its entry lasts.
    if (cache_.size() >= maximo_cache) cache_.clear();
    cache_[clave] = *lugares;
  }
  return Respuesta{std::move(lugares).valor(), false};
}

}  // namespace modulos::mapa
