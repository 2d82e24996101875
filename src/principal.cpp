#include "principal.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <curl/curl.h>

#include "activos.hpp"
#include "auth.hpp"
#include "cobros.hpp"
#include "config.hpp"
#include "db.hpp"
#include "escritorio.hpp"
#include "facturas.hpp"
#include "modulos/registro.hpp"
#include "pey.hpp"
#include "presentacion.hpp"
#include "registro.hpp"
#include "rutas.hpp"
#include "state.hpp"
#include "web.hpp"
#include "webhook.hpp"

namespace principal {
namespace {

using http::Metodo;

// Binds the shared state to a handler written as f(EstadoApp&, const Solicitud&).
template <class F>
http::Manejador con(const std::shared_ptr<EstadoApp>& estado, F f) {
  return [estado, f](const http::Solicitud& sol) { return f(*estado, sol); };
}

}  // namespace

std::string texto_error(const Falla& falla) {
  std::string t = "Error: " + falla.mensaje + "\n";
  if (!falla.causas.empty()) {
    t += "\nCaused by:\n";
    for (std::size_t i = 0; i < falla.causas.size(); ++i) {
      t += "    ";
      if (falla.causas.size() > 1) t += std::to_string(i) + ": ";
      t += falla.causas[i] + "\n";
    }
  }
  return t;
}

void sondear_salud() {
  const char* puerto = std::getenv("PORT");
  std::string url = "http://127.0.0.1:" + std::string(puerto ? puerto : "8080") + "/salud";
  int codigo = 1;
  if (CURL* curl = curl_easy_init()) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t tam, size_t n, void*) -> size_t { return tam * n; });
    long estado = 0;
    if (curl_easy_perform(curl) == CURLE_OK &&
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &estado) == CURLE_OK && estado >= 200 && estado <= 299)
      codigo = 0;
    curl_easy_cleanup(curl);
  }
  std::exit(codigo);
}

std::shared_ptr<const http::Enrutador> enrutador(std::shared_ptr<EstadoApp> estado) {
  http::Enrutador r;
  r.agregar(Metodo::Get, "/", con(estado, presentacion::inicio));
  r.agregar(Metodo::Get, "/salud", con(estado, rutas::salud));
  r.agregar(Metodo::Get, "/entrar", con(estado, auth::pagina_entrar));
  r.agregar(Metodo::Post, "/entrar", con(estado, auth::entrar));
  r.agregar(Metodo::Get, "/salir", [](const http::Solicitud&) { return auth::salir(); });
  r.agregar(Metodo::Post, "/nueva", con(estado, rutas::nueva));
  r.agregar(Metodo::Get, "/accesos", con(estado, rutas::accesos));
  r.agregar(Metodo::Post, "/webhooks/pey", con(estado, webhook::recibir_pey));
  r.agregar(Metodo::Get, "/pagado/{id}", con(estado, rutas::pagado));
  r.agregar(Metodo::Get, "/pantalla/{id}", con(estado, rutas::pantalla));
  r.agregar(Metodo::Get, "/o/{org}", con(estado, rutas::tablero));
  r.agregar(Metodo::Get, "/o/{org}/eventos", con(estado, rutas::eventos));
  r.agregar(Metodo::Get, "/o/{org}/caja", con(estado, rutas::caja));
  r.agregar(Metodo::Post, "/o/{org}/caja", con(estado, rutas::caja_cobrar));
  r.agregar(Metodo::Post, "/o/{org}/cobros", con(estado, rutas::cobros_crear));
  r.agregar(Metodo::Get, "/o/{org}/cobros/{id}", con(estado, rutas::cobro));
  r.agregar(Metodo::Get, "/o/{org}/cobros/{id}/estado", con(estado, rutas::cobro_estado));
  r.agregar(Metodo::Post, "/o/{org}/cobros/{id}/conciliar", con(estado, rutas::cobro_conciliar));
  r.agregar(Metodo::Get, "/o/{org}/clientes", con(estado, rutas::clientes));
  r.agregar(Metodo::Post, "/o/{org}/clientes", con(estado, rutas::clientes_crear));
  r.agregar(Metodo::Get, "/o/{org}/config", con(estado, rutas::config));
  r.agregar(Metodo::Post, "/o/{org}/config", con(estado, rutas::config_guardar));
  r.agregar(Metodo::Post, "/o/{org}/config/clabe", con(estado, rutas::clabe));
  r.agregar(Metodo::Post, "/o/{org}/config/clabe/estado", con(estado, rutas::clabe_estado));
  r.agregar(Metodo::Get, "/o/{org}/facturas", con(estado, facturas::lista));
  r.agregar(Metodo::Get, "/o/{org}/facturas/{archivo}", con(estado, facturas::descargar));
  r.fusionar(modulos::rutas(estado));
  r.fusionar(presentacion::rutas(estado));
  // Mounted after the theme layer, so static files never pass it.
  r.montar("/static", activos::rutas(estado->config->assets_dir));
  return std::make_shared<const http::Enrutador>(std::move(r));
}

Hecho<Falla> arrancar(int argc, char** argv) {
  registro::iniciar();
  if (argc > 1 && std::string_view(argv[1]) == "salud") sondear_salud();
  auto log = registro::log("brenvoli");

  auto cfg = std::make_shared<const config::Config>(config::desde_entorno());

  std::error_code ec;
  std::filesystem::create_directories(cfg->data_dir, ec);
  if (ec) return inesperado(Falla{ec.message(), {}});

  auto pool = db::abrir_base(cfg->data_dir);
  if (!pool) return inesperado(std::move(pool).error());


  if (auto r = modulos::sembrar_demo(**pool); !r) return inesperado(std::move(r).error());

  if (cfg->pey_api_key.empty()) log->warn("PEY_API_KEY vacía: los cobros CoDi fallarán con un mensaje claro");
  if (cfg->pey_webhook_secret.empty())
    log->warn("PEY_WEBHOOK_SECRET vacío: los webhooks se rechazan; la conciliación activa sigue funcionando");

  auto estado = std::make_shared<EstadoApp>();
  estado->pey = pey::nuevo_cliente(cfg->pey_base_url, cfg->pey_api_key);
  estado->config = cfg;
  estado->db = *pool;
  estado->eventos = std::make_shared<state::CanalEventos>();
  estado->entorno = web::entorno(cfg->assets_dir);
  estado->limites = std::make_shared<state::Limites>();
  estado->paginas = std::make_shared<state::CachePaginas>();
  estado->reacciones = modulos::reacciones_pago();

  http::Servidor servidor;
  cobros::conciliar_pendientes(estado, servidor);

  auto [direccion, puerto] = escritorio::direccion_escucha(cfg->port);
  log->info("Brenvoli escuchando en http://{}:{}", direccion, puerto);
  if (auto r = servidor.escuchar(direccion, puerto); !r) return inesperado(std::move(r).error());


  if (const auto* info = escritorio::modo_local()) escritorio::anunciar_local(*estado, *info);

  return servidor.servir(enrutador(estado));
}

}  // namespace principal
