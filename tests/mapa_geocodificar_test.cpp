// Address look-up of the map against a local fake of the search service:
// the request sent, the cache, the two rate limits, failures and the bound
// on look-ups waiting at once; then the route through the program's router.
#include "modulos/mapa/geocodificador.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "fixturas_prueba.hpp"
#include "geocodificador_falso.hpp"
#include "modulos/mapa/mapa.hpp"
#include "principal.hpp"
#include "web.hpp"

namespace {

using json = nlohmann::json;
namespace mapa = modulos::mapa;

// One usable place and one whose latitude is text that is no number; the unused "class" member
// must be ignored.
const std::string kDosLugares =
    R"([{"display_name":"Calle Río Nazas 2450, Contry, Monterrey","lat":"25.6352","lon":"-100.2785","class":"place"},)"
    R"({"display_name":"Sin número","lat":"no es número","lon":"-100.3"}])";
const std::string kMasCompleta = "Escribe una dirección más completa (calle, número, colonia y municipio)";
// One message covers an HTTP error, a malformed answer, a time-out and too many look-ups waiting,
// so a test needs other evidence, such as the request count, to tell them apart.
const std::string kNoSePudo = "No se pudo consultar el buscador de direcciones. Marca el punto directamente en el mapa.";

// The limits run on a clock the tests move by hand, while the geocoder's time-out runs on real
// time. Advancing reloj_ by one therefore opens a new second for the limits without any sleeping.
class Geocodificar : public ::testing::Test {
 protected:
  void SetUp() override {
    estado_ = std::make_shared<EstadoApp>(fixturas::estado_app());
    estado_->limites = std::make_shared<state::Limites>([this] { return reloj_.load(); });
  }

  // Flattens the result to one text, "ok" or the error's message. The two outputs are written only
  // on success, so after a failure they keep their earlier values.
  std::string buscar(const std::string& q, const std::string& nonce = "sesion-a", bool* cache = nullptr,
                     std::vector<mapa::Lugar>* lugares = nullptr) {
    auto r = geo_.buscar(*estado_, nonce, q);
    if (!r) return r.error().texto;
    if (cache) *cache = r->cache;
    if (lugares) *lugares = r->lugares;
    return "ok";
  }

  fixturas::GeocodificadorFalso falso_;
  // Must stay declared after falso_, whose address it takes while the members are being built.
  mapa::Geocodificador geo_{falso_.url(), std::chrono::milliseconds(1500)};
  std::shared_ptr<EstadoApp> estado_ = std::make_shared<EstadoApp>();
  // Atomic because the slow-service test advances and reads it from several threads.
  std::atomic<std::int64_t> reloj_{1'700'000'000};
};

TEST_F(Geocodificar, EnviaUnaConsultaLimpiaYGuardaLaRespuesta) {
  // Length is judged after runs of blanks are collapsed: "a    b" counts as "a b", which is too
  // short. Neither query may reach the service.
  EXPECT_EQ(buscar("a    b"), kMasCompleta);
  EXPECT_EQ(buscar(" \t "), kMasCompleta);
  EXPECT_TRUE(falso_.solicitudes().empty());

  falso_.responder(200, kDosLugares);
  // Starts as true so that the check below proves it was written.
  bool cache = true;
  std::vector<mapa::Lugar> lugares;
  ASSERT_EQ(buscar("  Calle  Río   Nazas 2450,\tMonterrey ", "sesion-a", &cache, &lugares), "ok");
  EXPECT_FALSE(cache);
  ASSERT_EQ(lugares.size(), 1u);  // the element whose latitude does not read is left out
  EXPECT_EQ(lugares[0].nombre, "Calle Río Nazas 2450, Contry, Monterrey");
  EXPECT_DOUBLE_EQ(lugares[0].lat, 25.6352);
  EXPECT_DOUBLE_EQ(lugares[0].lng, -100.2785);
  auto vistas = falso_.solicitudes();
  ASSERT_EQ(vistas.size(), 1u);
  EXPECT_EQ(vistas[0].ruta, "/search");
  // The query goes out trimmed and with single blanks but in its original capitals. Blanks become
  // %20 and the two UTF-8 bytes of "í" become %C3%AD.
  EXPECT_EQ(vistas[0].consulta,
            "format=json&countrycodes=mx&limit=5&accept-language=es&viewbox=-100.65,25.95,-99.95,25.45"
            "&q=Calle%20R%C3%ADo%20Nazas%202450%2C%20Monterrey");
  EXPECT_EQ(vistas[0].agente, "Brenvoli-demo/1.0");

  // The same address in other capitals or spacing, even from a session whose
  // limit is used up and within the same second, comes from the cache.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(state::limitar_frecuencia(*estado_, "geo:sesion-llena", 40, 3600));
  // Shows that the cache is consulted before either limit, and that its key ignores case for
  // accented letters too, since "RÍO" finds "Río".
  ASSERT_EQ(buscar("CALLE RÍO nazas 2450, monterrey", "sesion-llena", &cache, &lugares), "ok");
  EXPECT_TRUE(cache);
  EXPECT_EQ(lugares.size(), 1u);
  EXPECT_EQ(falso_.solicitudes().size(), 1u);
}

TEST_F(Geocodificar, LimitesPorSegundoYPorSesion) {
  ASSERT_EQ(buscar("Calle Uno 100, Monterrey"), "ok");
  // The one-second limit is shared by all sessions: sesion-b is refused because of sesion-a's
  // look-up.
  EXPECT_EQ(buscar("Calle Dos 200, Monterrey", "sesion-b"), "Espera un segundo entre búsquedas (límite de OpenStreetMap).");
  ++reloj_;
  EXPECT_EQ(buscar("Calle Dos 200, Monterrey", "sesion-b"), "ok");
  EXPECT_EQ(falso_.solicitudes().size(), 2u);

  // The refused look-up still used one of sesion-b's 40.
  for (int i = 3; i <= 40; ++i) {
    // The count for sesion-b is 1 refused, 1 answered and 38 here (3 to 40), which makes 40. The
    // session's count is thus taken before the one-second limit is checked.
    ++reloj_;
    ASSERT_EQ(buscar("Calle número " + std::to_string(i), "sesion-b"), "ok") << i;
  }
  // A fresh second, so only the session's limit can be what refuses the next one.
  ++reloj_;
  EXPECT_EQ(buscar("Calle número 41", "sesion-b"),
            "Demasiadas búsquedas de dirección en esta sesión. Marca el punto directamente en el mapa.");
}

TEST_F(Geocodificar, LaSesionSeAgotaALas40) {
  for (int i = 1; i <= 40; ++i) {
    ++reloj_;
    ASSERT_EQ(buscar("Avenida " + std::to_string(i) + " centro"), "ok") << i;
  }
  ++reloj_;
  EXPECT_EQ(buscar("Avenida 41 centro"),
            "Demasiadas búsquedas de dirección en esta sesión. Marca el punto directamente en el mapa.");
  // Same second as the refusal above, so a look-up stopped by its session's limit does not use up
  // the shared second.
  EXPECT_EQ(buscar("Avenida 41 centro", "otra-sesion"), "ok");
}

TEST_F(Geocodificar, FallasNoSeGuardan) {
  struct Caso {
    unsigned estado;
    std::string cuerpo;
  };
  // A wrong type or a missing member in one element spoils the whole answer, unlike number text
  // that cannot be read, which drops only its element. The 503 carries a valid body, so the status
  // alone must make it fail.
  for (const auto& c : std::vector<Caso>{{503, "[]"},
                                         {200, R"({"display_name":"X","lat":"1","lon":"2"})"},
                                         {200, R"([{"display_name":"X","lat":1,"lon":"2"}])"},
                                         {200, R"([{"lat":"1","lon":"2"}])"},
                                         {200, "no es json"}}) {
    falso_.responder(c.estado, c.cuerpo);
    ++reloj_;
    EXPECT_EQ(buscar("Calle Falla 1, Monterrey"), kNoSePudo) << c.estado << " " << c.cuerpo;
  }
  EXPECT_EQ(geo_.entradas_cache(), 0u);
  // The address was the same all five times, so five requests prove that no failure was answered
  // from the cache.
  EXPECT_EQ(falso_.solicitudes().size(), 5u);

  // An answer with no usable place is a valid, empty and cached one.
  falso_.responder(200, R"([{"display_name":"X","lat":"nan","lon":"2"}])");
  ++reloj_;
  // Begins with one entry so that an empty list afterwards shows it was really replaced.
  std::vector<mapa::Lugar> lugares{{"x", 0, 0}};
  EXPECT_EQ(buscar("Calle Falla 1, Monterrey", "sesion-a", nullptr, &lugares), "ok");
  EXPECT_TRUE(lugares.empty());
  EXPECT_EQ(geo_.entradas_cache(), 1u);
}

TEST_F(Geocodificar, UnServicioLentoNoRetieneMasQueDosTrabajadores) {
  // Twice the geocoder's 1.5 s time-out, so a look-up that reaches the fake cannot succeed.
  falso_.demorar(std::chrono::milliseconds(3000));
  // Every call in its own second, so only the bound on waiting look-ups applies.
  auto lanzar = [&](int i) {
    // `i` is captured by value because the lambda outlives the call that started it. Each look-up
    // has its own session and address, which keeps the session limit and the cache out of the way.
    return std::async(std::launch::async, [&, i] {
      auto inicio = std::chrono::steady_clock::now();
      reloj_ += 1;
      auto texto = buscar("Calle Lenta " + std::to_string(i) + " Monterrey", "s" + std::to_string(i));
      return std::make_pair(texto, std::chrono::steady_clock::now() - inicio);
    });
  };
  // Each waits until the fake holds the previous look-up, so the third finds
  // two waiting however slow the machine is.
  auto esperar_solicitudes = [&](std::size_t n) {
    // Gives up after 10 seconds, so a look-up that never arrives ends in failed checks and not in
    // a hang.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (falso_.solicitudes().size() < n && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  auto a = lanzar(1);
  esperar_solicitudes(1);
  auto b = lanzar(2);
  esperar_solicitudes(2);
  auto c = lanzar(3).get();
  EXPECT_EQ(c.first, kNoSePudo);
  EXPECT_LT(c.second, std::chrono::milliseconds(1200));  // not the 1.5 s time-out
  // The time-out ends the two waiting ones.
  EXPECT_EQ(a.get().first, kNoSePudo);
  EXPECT_EQ(b.get().first, kNoSePudo);
  // The third never reached the service: it was turned away before sending anything.
  EXPECT_EQ(falso_.solicitudes().size(), 2u);
}

TEST_F(Geocodificar, LaCacheSeVaciaAl500) {
  // A new second and a new session each time keep both limits away, and 500 different addresses
  // fill the cache.
  for (int i = 0; i < 500; ++i) {
    ++reloj_;
    ASSERT_EQ(buscar("Calle " + std::to_string(i) + " norte", "s" + std::to_string(i)), "ok") << i;
  }
  EXPECT_EQ(geo_.entradas_cache(), 500u);
  ++reloj_;
  // The 501st address does not push out just the oldest entry: everything is dropped and the new
  // answer is stored alone.
  ASSERT_EQ(buscar("Calle nueva norte", "otra"), "ok");
  EXPECT_EQ(geo_.entradas_cache(), 1u);
}

TEST(LeerLugares, TextosDeNumeros) {
  // A sign and an exponent are accepted. The whole text must be a finite number, so "25,6" fails
  // at the comma, "inf" for not being finite and " 1" for its leading blank; each drops its own
  // element and the call still succeeds.
  auto r = mapa::leer_lugares(
      R"([{"display_name":"A","lat":"-25.5e0","lon":"+100","otro":1},{"display_name":"B","lat":"25,6","lon":"1"},)"
      R"({"display_name":"C","lat":"inf","lon":"1"},{"display_name":"D","lat":" 1","lon":"1"}])");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].nombre, "A");
  EXPECT_DOUBLE_EQ((*r)[0].lat, -25.5);
  EXPECT_DOUBLE_EQ((*r)[0].lng, 100);
}

// ---- Through the router: the process's geocoder reads GEOCODER_BASE_URL ----

TEST(GeocodificarRuta, RespondeJsonYRespetaElAcceso) {
  // Static, so the address placed in the environment stays served for the rest of the process.
  static fixturas::GeocodificadorFalso falso;
  // Set before any request, so the process's geocoder finds it whenever it first reads it.
  setenv("GEOCODER_BASE_URL", (falso.url() + "//").c_str(), 1);
  falso.responder(200, kDosLugares);
  const std::string secreto(40, 'g');
  auto cfg = std::make_shared<config::Config>();
  // The same secret is used for the administrator's cookie below; with a different one the session
  // would not be accepted.
  cfg->session_secret = secreto;
  cfg->public_url = "http://localhost:8080";
  auto estado = std::make_shared<EstadoApp>(fixturas::estado_app({}, cfg));
  // These limits use their default clock. Only the first request below gets as far as the service,
  // so the one-second limit does not interfere.
  estado->limites = std::make_shared<state::Limites>();
  estado->entorno = web::entorno("/no/existe");
  ASSERT_TRUE(mapa::sembrar_demo(*estado->db).ok());
  {
    auto c = estado->db->tomar();
    // This business has "clientes" but not the map among its plugins, so the last request must get
    // a 404 even from an administrator.
    c->exec("INSERT INTO orgs (id, nombre, giro, plugins) VALUES ('tienda', 'Tienda', 'hospital', 'clientes')");
  }
  auto enrutador = principal::enrutador(estado);
  auto admin = fixturas::credencial(secreto, auth::Rol::Admin);
  // Hands the request straight to the router, without a socket; the query is given still encoded,
  // as it would arrive.
  auto pedir = [&](const std::string& ruta, const std::string& consulta) {
    http::Solicitud sol;
    sol.ruta = ruta;
    sol.consulta = consulta;
    sol.encabezados.emplace_back("Cookie", admin.cookie);
    return enrutador->despachar(sol);
  };
  const std::string ruta = "/o/" + std::string(mapa::id_demo) + "/mapa/geocodificar";
  auto r = pedir(ruta, "q=Calle+R%C3%ADo+Nazas+2450%2C+Monterrey");
  EXPECT_EQ(r.estado, 200);
  // The members come in alphabetical order because nlohmann's default object type sorts its keys,
  // which makes an exact text comparison possible.
  EXPECT_EQ(r.cuerpo,
            R"({"cache":false,"ok":true,"resultados":[{"lat":25.6352,"lng":-100.2785,"nombre":"Calle Río Nazas 2450, Contry, Monterrey"}]})");
  ASSERT_EQ(falso.solicitudes().size(), 1u);
  EXPECT_EQ(falso.solicitudes()[0].ruta, "/search");  // trailing slashes of the setting dropped
  EXPECT_EQ(pedir(ruta, "q=ab").cuerpo, json({{"error", kMasCompleta}, {"ok", false}}).dump());
  // A repeated parameter is refused instead of one of its values being picked.
  EXPECT_EQ(pedir(ruta, "q=a&q=b").estado, 400);
  EXPECT_EQ(pedir("/o/tienda/mapa/geocodificar", "q=Calle+Uno+100").estado, 404);
}

}  // namespace
