// What a business theme costs a page: the dashboard through the program's
// router (theme layer, guard, queries, render) with a stored theme against
// the factory theme, the page cache off, on one thread, with and without the
// cache of prepared themes; then the layer's own share and the theme context.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "auth.hpp"
#include "config.hpp"
#include "db.hpp"
#include "estilos.hpp"
#include "modulos/registro.hpp"
#include "pey.hpp"
#include "principal.hpp"
#include "state.hpp"
#include "web.hpp"

namespace {

using reloj = std::chrono::steady_clock;

// Microseconds per call of `f` over about `segundos`.
double medir(double segundos, const std::function<void()>& f) {
  // The first call runs before the clock starts, so one-off work such as filling a cache stays out
  // of the average.
  f();  // warm-up
  const auto inicio = reloj::now();
  const auto limite = inicio + std::chrono::duration<double>(segundos);
  std::size_t n = 0;
  // The clock is read once per batch of 20 calls, which keeps its own cost small. The last batch
  // may run past the limit, so the division below uses the real elapsed time and not `segundos`.
  while (reloj::now() < limite) {
    for (int i = 0; i < 20; ++i) f();
    n += 20;
  }
  // For example, 2.0 s for 40,000 calls gives 2.0 * 1e6 / 40000 = 50 µs.
  return std::chrono::duration<double>(reloj::now() - inicio).count() * 1e6 / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  double segundos = argc > 1 ? std::atof(argv[1]) : 2.0;
  // atof gives 0 for text that is not a number, so such an argument ends up with the default too.
  if (segundos <= 0) segundos = 2.0;

  auto cfg = std::make_shared<config::Config>();
  cfg->session_secret = std::string(40, 's');
  auto pool = db::abrir_archivo(":memory:");
  if (!pool) {
    std::fprintf(stderr, "base: %s\n", pool.error().mensaje.c_str());
    return 1;
  }
  auto estado = std::make_shared<EstadoApp>();
  estado->config = cfg;
  estado->db = *pool;
  estado->eventos = std::make_shared<state::CanalEventos>();
  estado->entorno = web::entorno(cfg->assets_dir);
  estado->limites = std::make_shared<state::Limites>();
  estado->pey = pey::nuevo_cliente("http://127.0.0.1:1", "llave");
  estado->reacciones = modulos::reacciones_pago();
  {
    auto c = estado->db->tomar();
    // Both businesses share name and type, and only `vitrina` gets a row in estilos, so the stored
    // theme is the one difference between the two dashboards.
    c->exec("INSERT INTO orgs (id, nombre, giro) VALUES ('fabrica', 'Tacos El Güero', 'restaurante'),"
            " ('vitrina', 'Tacos El Güero', 'restaurante')");
    SQLite::Statement q(*c, "INSERT INTO estilos (org_id, json) VALUES ('vitrina', ?)");
    q.bind(1, std::string(estilos::kDivaDigital));
    q.exec();
  }
  auto router = principal::enrutador(estado);

  const auto ahora = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The token is made with the same secret the configuration holds; with another one the guard
  // would turn the request away and the status check below would end the run.
  const std::string cookie =
      std::string(auth::kNombreCookie) + "=" + auth::crear_token(cfg->session_secret, auth::Rol::Admin, {}, ahora);
  auto tablero = [&](const char* ruta) {
    // `ruta` is copied because it is a parameter of the outer lambda and is gone by the time the
    // returned one runs.
    return [&, ruta] {
      http::Solicitud sol;
      sol.ruta = ruta;
      sol.encabezados.emplace_back("Cookie", cookie);
      auto r = router->despachar(sol);
      // A redirect or an error page would be timed as if it were a dashboard, so anything but 200
      // stops the program.
      if (r.estado != 200) {
        std::fprintf(stderr, "%s: %u\n", ruta, r.estado);
        std::exit(1);
      }
    };
  };

  // The uncached figures must be taken before `temas` is set further down.
  const double fabrica = medir(segundos, tablero("/o/fabrica"));
  const double sin_cache = medir(segundos, tablero("/o/vitrina"));
  http::Solicitud sol;
  sol.ruta = "/o/vitrina";
  const double capa_sin = medir(segundos, [&] { estilos::capa_tema(*estado, sol); });
  // The router was built on this same state object, so it is not rebuilt for the cached runs.
  estado->temas = std::make_shared<estilos::CacheTemas>();
  const double con_cache = medir(segundos, tablero("/o/vitrina"));
  const double capa_con = medir(segundos, [&] { estilos::capa_tema(*estado, sol); });
  const double contexto = medir(segundos, [&] { (void)estilos::contexto_tema(sol); });

  std::printf("tablero por el enrutador, sin caché de páginas, 1 hilo\n");
  std::printf("  tema de fábrica (sin fila):               %7.1f µs por página\n", fabrica);
  // The percentage is relative to the factory theme: 110 µs against 100 µs prints +10.0%.
  std::printf("  tema guardado (diva-digital), sin caché:  %7.1f µs por página (%+.1f%%)\n", sin_cache,
              (sin_cache / fabrica - 1) * 100);
  std::printf("  tema guardado (diva-digital), con caché:  %7.1f µs por página (%+.1f%%)\n", con_cache,
              (con_cache / fabrica - 1) * 100);
  std::printf("  capa de tema sin caché (leer, analizar, sanear, CSS): %6.1f µs\n", capa_sin);
  std::printf("  capa de tema con caché (leer, buscar):                %6.1f µs\n", capa_con);
  std::printf("  contexto de tema de una página:                       %6.1f µs\n", contexto);
  return 0;
}
