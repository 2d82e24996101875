#include "principal.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <curl/curl.h>
#include <sys/resource.h>

#include "acceso.hpp"
#include "activos.hpp"
#include "auth.hpp"
#include "cobros.hpp"
#include "config.hpp"
#include "cuerpos.hpp"
#include "db.hpp"
#include "escritorio.hpp"
#include "estilos.hpp"
#include "facturas.hpp"
#include "modulos/conectores/conectores.hpp"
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

// A public handler written as f(EstadoApp&, const Solicitud&).
template <auto F>
http::Respuesta publico(const acceso::Contexto& ctx) {
  return F(ctx.estado, ctx.sol);
}

// The landing shows the connectors catalogue, a module the core does not
// include: it is built here, once, and handed in.
http::Respuesta inicio(const EstadoApp& estado, const http::Solicitud& sol) {
  static const auto conectores = modulos::conectores::para_presentacion();
  return presentacion::inicio(estado, sol, conectores.get());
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

std::vector<acceso::Ruta> rutas_nucleo() {
  using acceso::Nivel;
  using acceso::con_cuerpo;
  using acceso::ruta;
  using cuerpos::leer_formulario;
  using cuerpos::leer_json;
  return {
      ruta(Metodo::Get, "/", Nivel::Publico, "", publico<inicio>),
      ruta(Metodo::Get, "/salud", Nivel::Publico, "", publico<rutas::salud>),
      ruta(Metodo::Get, "/entrar", Nivel::Publico, "", publico<auth::pagina_entrar>),
      ruta(Metodo::Post, "/entrar", Nivel::Publico, "", publico<auth::entrar>),
      ruta(Metodo::Get, "/salir", Nivel::Publico, "", [](const acceso::Contexto&) { return auth::salir(); }),
      con_cuerpo(Metodo::Post, "/nueva", Nivel::Sesion, "", leer_formulario<cuerpos::NuevaOrgForm>, rutas::nueva),
      ruta(Metodo::Get, "/accesos", Nivel::Admin, "", rutas::accesos),
      // Pey's notices are small; a body past this is not one, and is not kept.
      ruta(Metodo::Post, "/webhooks/pey", Nivel::Publico, "", publico<webhook::recibir_pey>).hasta(64 * 1024),
      ruta(Metodo::Get, "/pagado/{id}", Nivel::Publico, "", publico<rutas::pagado>),
      // The charge decides the business: an owner sees only its own.
      ruta(Metodo::Get, "/pantalla/{id}", Nivel::Sesion, "", rutas::pantalla),
      // Kept pages answer before the business is read; the handler loads it.
      ruta(Metodo::Get, "/o/{org}", Nivel::Sesion, "", rutas::tablero),
      // The business is read before a stream takes a place: none is held for
      // a name that is no business.
      ruta(Metodo::Get, "/o/{org}/eventos", Nivel::Negocio, "", rutas::eventos),
      // Several businesses: the handler guards and loads each one named.
      ruta(Metodo::Get, "/eventos", Nivel::Sesion, "", rutas::eventos_negocios),
      ruta(Metodo::Get, "/o/{org}/caja", Nivel::Negocio, "", rutas::caja),
      con_cuerpo(Metodo::Post, "/o/{org}/caja", Nivel::Negocio, "", leer_formulario<cuerpos::CajaForm>,
                 rutas::caja_cobrar),
      // A script's endpoint: its business failures are JSON, answered by the handler.
      con_cuerpo(Metodo::Post, "/o/{org}/cobros", Nivel::Sesion, "", leer_json<cuerpos::CobroJson>,
                 rutas::cobros_crear),
      ruta(Metodo::Get, "/o/{org}/cobros/{id}", Nivel::Negocio, "", rutas::cobro),
      // Polled often: the charge is looked up within its business, which is not read.
      ruta(Metodo::Get, "/o/{org}/cobros/{id}/estado", Nivel::Sesion, "", rutas::cobro_estado),
      ruta(Metodo::Post, "/o/{org}/cobros/{id}/conciliar", Nivel::Sesion, "", rutas::cobro_conciliar),
      ruta(Metodo::Get, "/o/{org}/clientes", Nivel::Negocio, "clientes", rutas::clientes),
      con_cuerpo(Metodo::Post, "/o/{org}/clientes", Nivel::Negocio, "", leer_formulario<cuerpos::ClienteForm>,
                 rutas::clientes_crear),
      ruta(Metodo::Get, "/o/{org}/config", Nivel::Negocio, "", rutas::config),
      con_cuerpo(Metodo::Post, "/o/{org}/config", Nivel::Negocio, "", leer_formulario<cuerpos::ConfigForm>,
                 rutas::config_guardar),
      con_cuerpo(Metodo::Post, "/o/{org}/config/clabe", Nivel::NegocioAdmin, "",
                 leer_formulario<cuerpos::ClabeConfigForm>, rutas::clabe),
      ruta(Metodo::Post, "/o/{org}/config/clabe/estado", Nivel::Negocio, "", rutas::clabe_estado),
      ruta(Metodo::Get, "/o/{org}/facturas", Nivel::Negocio, "", facturas::lista),
      ruta(Metodo::Get, "/o/{org}/facturas/{archivo}", Nivel::Negocio, "", facturas::descargar),
  };
}

std::shared_ptr<const http::Enrutador> enrutador(std::shared_ptr<EstadoApp> estado) {
  http::Enrutador r;
  const auto nucleo = rutas_nucleo();
  acceso::agregar(r, estado, nucleo);
  r.fusionar(modulos::rutas(estado));
  r.fusionar(presentacion::rutas(estado));
  // Every routed request (and the router's own answers) passes the theme
  // layer; the static tree, mounted below, does not.
  r.capa_previa([estado](const http::Solicitud& sol) { estilos::capa_tema(*estado, sol); });
  // Mounted after the theme layer, so static files never pass it.
  r.montar("/static", activos::rutas(estado->config->assets_dir));
  // Each route declares the body it can use; no other path reads one.
  r.limitar_cuerpo(acceso::cuerpo_chico);
  return std::make_shared<const http::Enrutador>(std::move(r));
}

Hecho<Falla> arrancar(int argc, char** argv) {
  // Connections and live streams need descriptors: take all the system allows.
  if (rlimit lim{}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  registro::iniciar();
  if (argc > 1 && std::string_view(argv[1]) == "salud") sondear_salud();
  auto log = registro::log("brenvoli");

  auto cfg = std::make_shared<const config::Config>(config::desde_entorno());

  std::error_code ec;
  std::filesystem::create_directories(cfg->data_dir, ec);
  if (ec) return inesperado(Falla{ec.message(), {}});

  auto pool = db::abrir_base(cfg->data_dir);
  if (!pool) return inesperado(std::move(pool).error());
  if (auto r = modulos::tras_migrar(**pool); !r) return inesperado(std::move(r).error());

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
  estado->cifras = std::make_shared<state::CacheCifras>();
  estado->temas = std::make_shared<estilos::CacheTemas>();
  estado->reacciones = modulos::reacciones_pago();

  http::Servidor servidor;
  cobros::conciliar_pendientes(estado, servidor, cfg->intervalo_conciliacion);

  auto [direccion, puerto] = escritorio::direccion_escucha(cfg->port);
  log->info("Brenvoli escuchando en http://{}:{}", direccion, puerto);
  if (auto r = servidor.escuchar(direccion, puerto); !r) return inesperado(std::move(r).error());


  if (const auto* info = escritorio::modo_local()) escritorio::anunciar_local(*estado, *info);

  return servidor.servir(enrutador(estado));
}

}  // namespace principal
