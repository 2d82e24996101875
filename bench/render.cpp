// Pages per second of the signed-in layout with a full base context, on one
// thread: the cost every page of a business pays before its own content.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "auth.hpp"
#include "config.hpp"
#include "filas.hpp"
#include "pey.hpp"
#include "state.hpp"
#include "web.hpp"

int main(int argc, char** argv) {
  double segundos = argc > 1 ? std::atof(argv[1]) : 3.0;
  // Text that is not a number reads as 0 and so falls back to three seconds.
  if (segundos <= 0) segundos = 3.0;

  EstadoApp estado;
  auto cfg = std::make_shared<config::Config>();
  cfg->pey_webhook_secret = "whsec";
  cfg->tope_demo_c = 100;
  estado.config = cfg;
  estado.pey = std::make_shared<pey::ClientePey>("http://127.0.0.1:1", "llave", nullptr);
  estado.entorno = web::entorno(cfg->assets_dir);

  filas::Org org;
  org.id = "tacos-el-guero";
  org.nombre = "Tacos El Güero";
  org.giro = "restaurante";
  org.color = "#FF5A7A";
  org.modo_demo = 1;
  org.plugins = "mesas,inventario,caja,egresos,clientes,agenda";

  auth::Sesion sesion;
  sesion.rol = auth::Rol::Dueno;
  sesion.nonce = "Zq8xLm2PaW4rT9yB";
  sesion.csrf = "k3J9dLw0qP2xZr7TnB5vYe";
  // The session belongs to the same business as the page being drawn.
  sesion.org = org.id;

  http::Solicitud sol;
  sol.ruta = "/o/" + org.id;
  // The page holds the address of `org`, so `org` has to stay alive and in place until the last
  // render.
  const web::Pagina pagina{"mesas", &org};
  const auto valores = nlohmann::ordered_json::object();

  // Warm-up: compiles and caches the layout.
  auto primera = web::render(estado, sol, sesion, pagina, "base.html", valores);
  // A template that cannot be drawn is reported here, before any timing. The timed loop repeats
  // this render with the same inputs and reads each result directly.
  if (!primera) {
    std::fprintf(stderr, "no se pudo pintar base.html: %s\n", primera.error().texto.c_str());
    return 1;
  }

  using reloj = std::chrono::steady_clock;
  const auto inicio = reloj::now();
  const auto limite = inicio + std::chrono::duration<double>(segundos);
  std::size_t paginas = 0;
  std::size_t bytes = 0;
  // The clock is checked every 50 pages, so the run may pass the limit by part of a batch; the
  // rates use the real elapsed time.
  while (reloj::now() < limite) {
    for (int i = 0; i < 50; ++i) {
      auto r = web::render(estado, sol, sesion, pagina, "base.html", valores);
      bytes += r->cuerpo.size();
      ++paginas;
    }
  }
  double transcurrido = std::chrono::duration<double>(reloj::now() - inicio).count();
  std::printf("render base.html (restaurante, 8 módulos, sesión de dueño), 1 hilo\n");
  std::printf("  páginas:           %zu en %.2f s\n", paginas, transcurrido);
  // For example, 60,000 pages in 3.0 s are 20,000 pages per second, or 50 µs each.
  std::printf("  páginas/segundo:   %.0f\n", paginas / transcurrido);
  std::printf("  µs por página:     %.1f\n", transcurrido * 1e6 / paginas);
  std::printf("  bytes por página:  %zu\n", bytes / paginas);
  return 0;
}
