#include "rutas.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "acceso.hpp"
#include "auth.hpp"
#include "cobros.hpp"
#include "config.hpp"
#include "cuerpos.hpp"
#include "db.hpp"
#include "filas.hpp"
#include "state.hpp"

namespace rutas {

http::Respuesta salud(EstadoApp&, const http::Solicitud&) { return http::Respuesta::texto(200, "ok"); }

// ---- The till, the JSON charge endpoint and live events ----

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kMontoInvalido = "Escribe un monto válido";

web::ErrorWeb error_web(const cobros::FallaCobro& falla) {
  if (const auto* e = std::get_if<cobros::ErrorCobro>(&falla)) return web::ErrorWeb::solicitud(e->mensaje);
  return web::ErrorWeb::interno(cobros::texto_falla(falla));
}

// Internal failures are logged through the error page's path; the page itself
// is not sent to a script.
http::Respuesta json_interno(web::ErrorWeb error) {
  (void)web::respuesta_error(std::move(error));
  return json_error("Error interno");
}

// The phone of the till form: the typed one, or, when only blanks were typed
// and a client was chosen, that client's phone in this business ("" when the
// client is not one of its own).
Resultado<std::string, std::string> telefono_de_caja(const EstadoApp& estado, const std::string& org_id,
                                                      const std::string& tecleado,
                                                      std::optional<std::int64_t> cliente_id) {
  if (!config::recortar_unicode(tecleado).empty() || !cliente_id) return tecleado;
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion, "SELECT telefono FROM clientes WHERE id = ? AND org_id = ?");
    q.bind(1, *cliente_id);
    q.bind(2, org_id);
    if (!q.executeStep()) return std::string();
    return q.getColumn(0).getString();
  } catch (const SQLite::Exception& e) {
    return inesperado(std::string("teléfono del cliente: ") + e.what());
  }
}

// Each live stream holds a connection (a descriptor) for as long as the page
// is open: one session, one business and all of them together hold a bounded
// number, so neither a session nor a business can starve the others. A
// stream of several businesses is one connection: it takes one place of its
// session and of the whole, and one of each business it names.
class CupoFlujos {
 public:
  static constexpr int kPorSesion = 16;
  static constexpr int kPorNegocio = 512;
  static constexpr int kTotal = 2048;
  class Plaza;

  // A place for one more stream of `sesion` on the businesses `orgs` (no
  // repeats), given back when the result is dropped; nothing when the
  // session, any of the businesses or the process is at its limit.
  std::unique_ptr<Plaza> tomar(const std::string& sesion, std::vector<std::string> orgs) {
    std::lock_guard candado(mutex_);
    if (total_ >= kTotal || lleno(por_sesion_, sesion, kPorSesion)) return nullptr;
    for (const auto& org : orgs)
      if (lleno(por_negocio_, org, kPorNegocio)) return nullptr;
    ++por_sesion_[sesion];
    for (const auto& org : orgs) ++por_negocio_[org];
    ++total_;
    return std::make_unique<Plaza>(*this, sesion, std::move(orgs));
  }

  class Plaza {
   public:
    Plaza(CupoFlujos& cupo, std::string sesion, std::vector<std::string> orgs)
        : cupo_(cupo), sesion_(std::move(sesion)), orgs_(std::move(orgs)) {}
    ~Plaza() { cupo_.soltar(sesion_, orgs_); }
    Plaza(const Plaza&) = delete;
    Plaza& operator=(const Plaza&) = delete;

   private:
    CupoFlujos& cupo_;
    std::string sesion_;
    std::vector<std::string> orgs_;
  };

 private:
  using Cuentas = std::unordered_map<std::string, int>;

  static bool lleno(const Cuentas& cuentas, const std::string& clave, int limite) {
    auto it = cuentas.find(clave);
    return it != cuentas.end() && it->second >= limite;
  }
  static void descontar(Cuentas& cuentas, const std::string& clave) {
    if (auto it = cuentas.find(clave); it != cuentas.end() && --it->second <= 0) cuentas.erase(it);
  }

  void soltar(const std::string& sesion, const std::vector<std::string>& orgs) {
    std::lock_guard candado(mutex_);
    --total_;
    descontar(por_sesion_, sesion);
    for (const auto& org : orgs) descontar(por_negocio_, org);
  }

  std::mutex mutex_;
  Cuentas por_sesion_;
  Cuentas por_negocio_;
  int total_ = 0;
};

CupoFlujos& cupo_flujos() {
  static CupoFlujos cupo;  // outlives every stream: streams end before exit
  return cupo;
}

class FlujoEventos final : public http::FuenteEventos {
 public:
  // `primeras`: frames written before any event (may be empty).
  FlujoEventos(std::unique_ptr<state::Receptor> receptor, std::vector<std::string> orgs,
               std::unique_ptr<CupoFlujos::Plaza> plaza = nullptr, std::vector<std::string> primeras = {})
      : receptor_(std::move(receptor)), orgs_(std::move(orgs)), plaza_(std::move(plaza)),
        primeras_(std::move(primeras)) {}

  std::vector<std::string> tomar() override {
    std::vector<std::string> tramas = std::exchange(primeras_, {});
    if (!receptor_) return tramas;
    for (const auto& evento : receptor_->tomar().eventos)
      if (std::find(orgs_.begin(), orgs_.end(), evento.org_id) != orgs_.end()) tramas.push_back(evento.marco_sse());
    return tramas;
  }

  void al_haber_mas(std::function<void()> despertar) override {
    if (receptor_) receptor_->al_haber_mas(std::move(despertar));
  }

  void cerrar() override {
    plaza_.reset();
    if (!receptor_) return;
    receptor_->al_haber_mas({});
    receptor_.reset();
  }

 private:
  std::unique_ptr<state::Receptor> receptor_;
  const std::vector<std::string> orgs_;
  std::unique_ptr<CupoFlujos::Plaza> plaza_;
  std::vector<std::string> primeras_;
};

// The first frame of a stream of several businesses: the names it serves;
// for each refused one why ("prohibido": the session may not see it;
// "inexistente": no business has that name); for each served one that had
// any, the number of its last event sent before the stream listened, so that
// a page drawn at an earlier point knows it may have missed it; and the
// process those numbers count in.
std::string marco_negocios(const state::CanalEventos& canal, const std::vector<std::string>& servidos,
                           const Json& rechazados) {
  Json ultimos = Json::object();
  for (const auto& org : servidos)
    if (auto n = canal.ultimo_de(org)) ultimos[org] = *n;
  Json datos;
  datos["servidos"] = servidos;
  datos["rechazados"] = rechazados;
  datos["ultimos"] = std::move(ultimos);
  datos["proceso"] = canal.proceso();
  return "event: negocios\ndata: " + datos.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

// The live stream of `sesion` on the businesses `orgs` (no repeats), once a
// place is free for it; 429 otherwise. With `rechazados` (a stream of
// several businesses) its first frame is marco_negocios().
http::Respuesta abrir_flujo(EstadoApp& estado, const std::string& sesion, std::vector<std::string> orgs,
                            const Json* rechazados = nullptr) {
  auto plaza = cupo_flujos().tomar(sesion, orgs);
  if (!plaza) return http::Respuesta::texto(429, "Demasiadas conexiones en vivo abiertas; cierra otras pestañas");
  auto receptor = estado.eventos->suscribir();
  // Read once listening: an event sent meanwhile is both counted here and
  // carried by the stream, and none falls between.
  std::vector<std::string> primeras;
  if (rechazados) primeras.push_back(marco_negocios(*estado.eventos, orgs, *rechazados));
  return http::Respuesta::eventos(
      std::make_shared<FlujoEventos>(std::move(receptor), std::move(orgs), std::move(plaza), std::move(primeras)),
      latido_eventos());
}

// A browser names the businesses of its open tabs: a few dozen at most.
constexpr std::size_t kMaxNegociosFlujo = 64;

// The distinct non-empty names of the comma list `lista`, in their first
// order; nothing when there are more than kMaxNegociosFlujo. Stops at the
// first name past the limit, so a long list costs no more than a short one.
std::optional<std::vector<std::string>> negocios_distintos(std::string_view lista) {
  std::vector<std::string> nombres;
  std::unordered_set<std::string_view> vistos;  // views into `lista`
  while (!lista.empty()) {
    auto coma = lista.find(',');
    std::string_view id = lista.substr(0, coma);
    lista = coma == std::string_view::npos ? std::string_view() : lista.substr(coma + 1);
    if (id.empty() || !vistos.insert(id).second) continue;
    if (vistos.size() > kMaxNegociosFlujo) return std::nullopt;
    nombres.emplace_back(id);
  }
  return nombres;
}

}  // namespace

web::ResultadoWeb<std::int64_t> error_monto(std::optional<std::int64_t> monto_c) {
  if (!monto_c) return inesperado(web::ErrorWeb::solicitud(std::string(kMontoInvalido)));
  return *monto_c;
}

http::Respuesta json_error(std::string_view mensaje) {
  nlohmann::json r;  // keys in byte order
  r["error"] = std::string(mensaje);
  r["ok"] = false;
  return http::Respuesta::json(200, r);
}

Hecho<web::ErrorWeb> clientes_y_servicios(SQLite::Database& base, const std::string& org_id,
                                          nlohmann::ordered_json& valores) {
  SQLite::Statement c(base,
                      "SELECT id, nombre, telefono, email, rfc, tutor, grupo, beca_pct, notas FROM clientes "
                      "WHERE org_id = ? ORDER BY nombre");
  c.bind(1, org_id);
  auto clientes = filas::leer_todas<filas::Cliente>(c);
  if (!clientes) return inesperado(web::ErrorWeb::interno("clientes: " + clientes.error()));
  valores["clientes"] = filas::escribir_lista(*clientes);

  SQLite::Statement s(base,
                      "SELECT id, nombre, categoria, precio_c, duracion_min FROM servicios "
                      "WHERE org_id = ? AND activo = 1 ORDER BY categoria, nombre");
  s.bind(1, org_id);
  auto servicios = filas::leer_todas<filas::Servicio>(s);
  if (!servicios) return inesperado(web::ErrorWeb::interno("servicios: " + servicios.error()));
  valores["servicios"] = filas::escribir_lista(*servicios);
  return Nada{};
}

http::Respuesta caja(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;
  const auto& org = ctx.org;

  Json valores = Json::object();
  try {
    auto conexion = estado.db->tomar();
    SQLite::Statement q(*conexion, "SELECT * FROM cobros WHERE org_id = ? ORDER BY creado DESC LIMIT 30");
    q.bind(1, org->id);
    Json lista = Json::array();
    while (q.executeStep()) {
      auto cobro = cobros::Cobro::leer(q);
      if (!cobro) return web::respuesta_error(web::ErrorWeb::interno("cobros de la caja: " + cobro.error()));
      lista.push_back(cobro->escribir());
    }
    valores["cobros"] = std::move(lista);
    if (auto r = clientes_y_servicios(*conexion, org->id, valores); !r)
      return web::respuesta_error(std::move(r).error());
  } catch (const SQLite::Exception& e) {
    return web::respuesta_error(web::ErrorWeb::interno(std::string("caja: ") + e.what()));
  }

  auto pagina = web::render(estado, sol, *sesion, web::Pagina{"caja", &*org}, "caja.html", valores);
  if (!pagina) return web::respuesta_error(std::move(pagina).error());
  return std::move(pagina).valor();
}

http::Respuesta caja_cobrar(const acceso::Contexto& ctx, const cuerpos::CajaForm& forma) {
  EstadoApp& estado = ctx.estado;
  const auto& sesion = ctx.sesion;
  const auto& org = ctx.org;

  const bool libre = forma.libre.has_value() && forma.canal == "qr";
  std::int64_t monto_c = 0;
  if (!libre) {
    auto leido = config::centavos(forma.monto);
    if (!leido || *leido < 1) return web::respuesta_error(web::ErrorWeb::solicitud(std::string(kMontoInvalido)));
    monto_c = *leido;
  }
  std::optional<std::int64_t> cliente_id = forma.cliente_id ? config::entero_decimal(*forma.cliente_id) : std::nullopt;
  auto telefono = telefono_de_caja(estado, org->id, forma.telefono, cliente_id);
  if (!telefono) return web::respuesta_error(web::ErrorWeb::interno(std::move(telefono).error()));
  std::optional<std::int64_t> minutos = forma.expira_min ? config::entero_decimal(*forma.expira_min) : std::nullopt;
  // Minutes times 60, wrapping like the machine does rather than failing.
  const std::int64_t expira_seg =
      minutos ? static_cast<std::int64_t>(static_cast<std::uint64_t>(*minutos) * 60u) : 0;

  cobros::NuevoCobro nuevo;
  nuevo.org_id = org->id;
  nuevo.canal = forma.canal;
  nuevo.monto_c = monto_c;
  nuevo.concepto = forma.concepto;
  nuevo.telefono = std::move(telefono).valor();
  nuevo.cliente_id = cliente_id;
  nuevo.origen_tipo = libre ? "multipago" : "caja";
  nuevo.expira_seg = expira_seg;
  nuevo.clave_limite = sesion->nonce;

  auto cobro = cobros::crear_cobro(estado, nuevo);
  if (!cobro) return web::respuesta_error(error_web(cobro.error()));
  return http::Respuesta::redirigir("/o/" + org->id + "/cobros/" + cobro->id);
}

http::Respuesta cobros_crear(const acceso::Contexto& ctx, const cuerpos::CobroJson& cuerpo) {
  EstadoApp& estado = ctx.estado;
  const http::Solicitud& sol = ctx.sol;
  const auto& sesion = ctx.sesion;
  auto org = web::cargar_org(*estado.db, sol.parametro("org").value_or(""));
  if (!org) return json_interno(std::move(org).error());

  cobros::NuevoCobro nuevo;
  nuevo.org_id = org->id;
  nuevo.canal = cuerpo.canal;
  nuevo.monto_c = cuerpo.monto_c;
  nuevo.concepto = cuerpo.concepto;
  nuevo.telefono = cuerpo.telefono;
  nuevo.cliente_id = cuerpo.cliente_id;
  nuevo.origen_tipo = cuerpo.origen_tipo;
  nuevo.origen_id = cuerpo.origen_id;
  nuevo.clave_limite = sesion->nonce;

  // The origin comes from the client here: a paid charge updates its row.
  auto origen = cobros::revisar_origen(estado, nuevo);
  if (!origen) {
    if (const auto* e = std::get_if<cobros::ErrorCobro>(&origen.error())) return json_error(e->mensaje);
    return json_interno(error_web(origen.error()));
  }
  auto cobro = cobros::crear_cobro(estado, nuevo);
  if (!cobro) {
    if (const auto* e = std::get_if<cobros::ErrorCobro>(&cobro.error())) return json_error(e->mensaje);
    return json_interno(error_web(cobro.error()));
  }
  nlohmann::json r;  // keys in byte order
  r["canal"] = cobro->canal;
  r["id"] = cobro->id;
  r["link"] = cobro->link_url;
  r["ok"] = true;
  r["url"] = "/o/" + cobro->org_id + "/cobros/" + cobro->id;
  return http::Respuesta::json(200, r);
}

std::chrono::seconds latido_eventos() {
  static const std::chrono::seconds latido = [] {
    const char* texto = std::getenv("BRENVOLI_LATIDO_SSE_S");
    auto segundos = texto ? config::entero_decimal(texto) : std::nullopt;
    return segundos && *segundos > 0 ? std::chrono::seconds(*segundos) : std::chrono::seconds(15);
  }();
  return latido;
}

std::shared_ptr<http::FuenteEventos> flujo_eventos(std::unique_ptr<state::Receptor> receptor, std::string org_id) {
  return std::make_shared<FlujoEventos>(std::move(receptor), std::vector<std::string>{std::move(org_id)});
}

http::Respuesta eventos(const acceso::Contexto& ctx) {
  return abrir_flujo(ctx.estado, ctx.sesion->nonce, {ctx.org->id});
}

http::Respuesta eventos_negocios(const acceso::Contexto& ctx) {
  EstadoApp& estado = ctx.estado;
  const auto& sesion = *ctx.sesion;
  auto consulta = cuerpos::leer_consulta<cuerpos::ConsultaEventos>(ctx.sol);
  if (!consulta) return std::move(consulta).error();

  auto orgs = negocios_distintos(consulta->negocios);
  if (!orgs)
    return http::Respuesta::texto(
        400, "Demasiados negocios en «negocios»: a lo más " + std::to_string(kMaxNegociosFlujo) + " distintos");
  if (orgs->empty()) return http::Respuesta::texto(400, "Nombra al menos un negocio en «negocios»");

  // As on each business's own stream, an owner reaches only its business and
  // a name that is no business is refused; but a refused name refuses only
  // itself, so that a tab left open on a business the session may no longer
  // see does not cut the others off. Refused names take no place.
  std::vector<std::string> servidos;
  Json rechazados = Json::object();
  bool prohibido = false;
  for (auto& id : *orgs) {
    if (sesion.org && id != *sesion.org) {
      rechazados[id] = "prohibido";
      prohibido = true;
      continue;
    }
    auto org = web::cargar_org(*estado.db, id);
    if (!org && org.error().tipo != web::ErrorWeb::NoEncontrado) return web::respuesta_error(std::move(org).error());
    if (!org) rechazados[id] = "inexistente";
    else servidos.push_back(std::move(id));
  }
  if (servidos.empty())
    return web::respuesta_error(prohibido ? web::ErrorWeb::prohibido() : web::ErrorWeb::no_encontrado());

  return abrir_flujo(estado, sesion.nonce, std::move(servidos), &rechazados);
}

// ---- end of the till and live events ----

}  // namespace rutas
