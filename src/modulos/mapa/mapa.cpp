/*
 * Seeds a demo home-services business for the map and connects service requests to the payment
 * flow. sembrar_demo opens a write transaction, sembrar_en fills it from the constant tables
 * below, and the commit happens only if every step succeeded. descriptor publishes the module's
 * routes, its demo business and the two payment hooks, monto_pedido for the amount to ask and
 * al_pagar for marking a request as paid. The demo tables refer to each other by name, and the ids
 * are resolved in SQL when the requests are inserted.
 */
#include "modulos/mapa/mapa.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "demo.hpp"
#include "modulos/fechas.hpp"
#include "modulos/mapa/rutas.hpp"
#include "registro.hpp"

namespace modulos::mapa {
namespace {

constexpr const char* nombre_demo = "Servicios Técnicos Regio";

// Requests find their service by this exact name, so a rename here must be repeated in
// solicitudes; a mismatch raises no error and leaves the request without a service. The third
// value matches the monto_c of the requests below, except for the cabling, which is charged per
// point: 3 × 45000 = 135000.
constexpr std::array<demo::EntradaCatalogo, 8> servicios_extra = {{
    {"Mantenimiento de minisplit", "Aire acondicionado", 95000, 90},
    {"Instalación de minisplit 1.5 ton", "Aire acondicionado", 280000, 240},
    {"Recarga de gas refrigerante", "Aire acondicionado", 120000, 60},
    {"Instalación de 4 cámaras de seguridad", "Cámaras", 450000, 240},
    {"Diagnóstico de red y wifi", "Redes", 60000, 60},
    {"Cableado de red (por punto)", "Redes", 45000, 45},
    {"Impermeabilización de azotea (hasta 50 m²)", "Impermeabilización", 650000, 360},
    {"Visita de diagnóstico", "Visitas", 35000, 45},
}};

// Shared constants, so the staff rows and the requests assigned to them hold identical text for
// the lookup by name.
constexpr const char* t1 = "Jorge Treviño Garza";
constexpr const char* t2 = "Karla Elizondo Cavazos";
constexpr const char* t3 = "Ramiro Villanueva Lozano";

const std::vector<demo::NuevoPersonal> tecnicos = {
    {t1, "Técnico", "Aire acondicionado", 1650000},
    {t2, "Técnica", "Cámaras y redes", 1700000},
    {t3, "Técnico", "Impermeabilización", 1550000},
};

// Used both in the client list and in the requests, for the same reason as the technicians' names.
constexpr const char* c1 = "Familia Garza Leal";
constexpr const char* c2 = "Mónica Salazar Ibarra";
constexpr const char* c3 = "Eduardo Cantú Rocha";
constexpr const char* c4 = "Condominio Torres del Valle";
constexpr const char* c5 = "Verónica Lozano Pérez";
constexpr const char* c6 = "Ferretería La Llave (demo)";
constexpr const char* c7 = "Arturo Benavides Soto";

const std::vector<demo::NuevoCliente> clientes = {
    {c1, "", "Residencial", 0},
    {c2, "", "Residencial", 0},
    {c3, "", "Residencial", 0},
    {c4, "", "Condominio", 0},
    {c5, "", "Residencial", 0},
    {c6, "", "Empresa", 0},
    {c7, "", "Residencial", 0},
};

// One request to seed, with its client, technician and service given by name instead of id.
struct SolicitudDemo {
  const char* titulo;
  const char* descripcion;
  const char* cliente;
  const char* tecnico;   // nullptr: unassigned
  const char* servicio;  // nullptr: none
  const char* prioridad;
  const char* estado;
  // Offset in days from the day of seeding: 0 is that day, 1 the next, -1 the one before. It has
  // no effect when hora is null.
  int dia;
  const char* hora;  // nullptr: not scheduled
  std::int64_t monto_c;
  double lat;
  double lng;
  const char* direccion;
};

// Dates are relative, so the demo has work for the current day whenever it is seeded. The two
// "nueva" requests are the ones without a technician; keep that pairing when editing. The size
// must follow the number of rows: one set too high would add an entry full of null pointers.
constexpr std::array<SolicitudDemo, 11> solicitudes = {{
    {"Minisplit de recámara no enfría", "Tira agua y no enfría desde ayer. Hay adultos mayores en casa.", c1, t1,
     "Recarga de gas refrigerante", "urgente", "en_camino", 0, "09:30", 120000, 25.6352, -100.2785,
     "Calle Río Nazas 2450, Col. Contry, Monterrey, N.L."},
    {"Mantenimiento preventivo de 2 minisplits", "Limpieza de filtros y serpentines.", c2, t1,
     "Mantenimiento de minisplit", "normal", "atendida", 0, "08:00", 95000, 25.6935, -100.3452,
     "Calle Ruperto Martínez 1820, Col. Mitras Centro, Monterrey, N.L."},
    {"Instalar minisplit 1.5 ton en oficina", "Oficina de mostrador, segundo piso. Llevar base de pared.", c6, t1,
     "Instalación de minisplit 1.5 ton", "normal", "asignada", 0, "13:00", 280000, 25.6745, -100.457,
     "Av. Manuel Ordóñez 510, Col. Centro, Santa Catarina, N.L."},
    {"Revisar fuga de agua del minisplit", "Gotea dentro de la sala.", c3, t1, "Visita de diagnóstico", "normal",
     "asignada", 0, "16:00", 35000, 25.6842, -100.2455, "Av. Benito Juárez 3100, Col. Linda Vista, Guadalupe, N.L."},
    {"Instalación de 4 cámaras de seguridad", "Accesos y estacionamiento. Grabador incluido.", c4, t2,
     "Instalación de 4 cámaras de seguridad", "normal", "asignada", 0, "11:00", 450000, 25.6573, -100.3608,
     "Calzada del Valle 400, Col. Del Valle, San Pedro Garza García, N.L."},
    {"El wifi no llega a la planta alta", "Revisar módem y proponer repetidor o cableado.", c5, t2,
     "Diagnóstico de red y wifi", "baja", "atendida", 0, "08:30", 60000, 25.6408, -100.3163,
     "Calle Loma Redonda 1450, Col. Loma Larga, Monterrey, N.L."},
    {"Goteras en azotea después de la lluvia", "Dos goteras en recámara principal.", c7, nullptr,
     "Visita de diagnóstico", "urgente", "nueva", -1, nullptr, 35000, 25.6773, -100.2597,
     "Calle Camelia 215, Col. La Quinta, Guadalupe, N.L."},
    {"Impermeabilizar azotea de 45 m²", "Sistema acrílico de 5 años. Subir por escalera lateral.", c2, t3,
     "Impermeabilización de azotea (hasta 50 m²)", "normal", "asignada", 1, "09:00", 650000, 25.7305, -100.3925,
     "Paseo de los Leones 3300, Col. Cumbres 3er Sector, Monterrey, N.L."},
    {"Cableado de red para 3 equipos", "Caja registradora, oficina y cámara del almacén.", c6, nullptr,
     "Cableado de red (por punto)", "normal", "nueva", 1, "10:00", 135000, 25.7812, -100.1885,
     "Carretera Miguel Alemán 2200, Col. Huinalá, Apodaca, N.L."},
    {"Cámara de cochera sin imagen", "El cliente reportó que ya volvió a funcionar.", c3, t2,
     "Visita de diagnóstico", "normal", "cancelada", -1, "12:00", 35000, 25.681, -100.288,
     "Calle Colón 850 Ote., Col. Obrera, Monterrey, N.L."},
    {"Revisión de impermeabilizante (garantía)", "Sin costo: revisión de garantía.", c5, t3, nullptr, "baja",
     "asignada", 1, "12:30", 0, 25.65, -100.387,
     "Calle Sierra Madre 230, Col. Lomas de San Agustín, San Pedro Garza García, N.L."},
}};

// Tests the pointer first so that a null one is bound as SQL NULL and not handed on as text.
void bind_o_nulo(SQLite::Statement& s, int n, const char* texto) {
  if (texto)
    s.bind(n, texto);
  else
    s.bind(n);
}

// Whether the business was written now.
Resultado<bool, Falla> sembrar_en(SQLite::Database& base) {
  // Runs on the caller's write transaction and does not commit. An error midway therefore leaves
  // its earlier inserts unconfirmed.
  const std::string id(id_demo);
  {
    SQLite::Statement s(base, "SELECT COUNT(*) FROM orgs WHERE id = ?");
    s.bind(1, id);
    s.executeStep();
    // An existing business is left untouched, which makes seeding repeatable at each start and
    // keeps whatever was changed in it since.
    if (s.getColumn(0).getInt64() >= 1) return false;
  }
  // Taken once, so the business, its requests and the log line carry the same time.
  const std::string ahora = config::ahora();
  {
    SQLite::Statement s(base,
                        "INSERT INTO orgs (id, nombre, giro, rfc, razon_social, color, plugins, creado) "
                        "VALUES (?, ?, 'servicios', ?, ?, '#4D7CFF', 'mapa,agenda,cargos,clientes,egresos', ?)");
    s.bind(1, id);
    s.bind(2, nombre_demo);
    s.bind(3, "STR130604KP2");
    s.bind(4, std::string(nombre_demo) + ", S.A. de C.V.");
    s.bind(5, ahora);
    s.exec();
  }
  // These four must run before the requests are inserted, because that INSERT looks up client,
  // technician and service ids among the rows they write.
  if (auto r = demo::sembrar_catalogo(base, id, "servicios"); !r) return inesperado(r.error());
  if (auto r = demo::insertar_servicios(base, id, servicios_extra); !r) return inesperado(r.error());
  if (auto r = demo::insertar_personal(base, id, tecnicos); !r) return inesperado(r.error());
  if (auto r = demo::insertar_cliente(base, id, clientes); !r) return inesperado(r.error());
  const std::string hoy_texto = config::hoy();
  const auto hoy = modulos::leer_fecha(hoy_texto);
  // Today's date is needed as a value to add days to; failing here also discards the rows already
  // inserted, since the caller returns without confirming.
  if (!hoy) return inesperado(Falla{"fecha de hoy ilegible: " + hoy_texto, {}});
  {
    // Numbered parameters let ?1, the business id, be bound once and used in four places. Each
    // subquery takes the lowest id if a name is repeated, and yields NULL if nothing matches or
    // the name bound is NULL.
    SQLite::Statement s(
        base,
        "INSERT INTO solicitudes (org_id, cliente_id, personal_id, servicio_id, titulo, descripcion, direccion, "
        "lat, lng, prioridad, estado, programada, monto_c, creado) VALUES (?1, "
        "(SELECT id FROM clientes WHERE org_id = ?1 AND nombre = ?2 ORDER BY id LIMIT 1), "
        "(SELECT id FROM personal WHERE org_id = ?1 AND nombre = ?3 ORDER BY id LIMIT 1), "
        "(SELECT id FROM servicios WHERE org_id = ?1 AND nombre = ?4 ORDER BY id LIMIT 1), "
        "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    for (const auto& r : solicitudes) {
      // The statement is reused for every row: it must be reset before it can run again, and
      // clearing drops the values of the previous request.
      s.reset();
      s.clearBindings();
      s.bind(1, id);
      s.bind(2, r.cliente);
      bind_o_nulo(s, 3, r.tecnico);
      bind_o_nulo(s, 4, r.servicio);
      s.bind(5, r.titulo);
      s.bind(6, r.descripcion);
      s.bind(7, r.direccion);
      s.bind(8, r.lat);
      s.bind(9, r.lng);
      s.bind(10, r.prioridad);
      s.bind(11, r.estado);
      // An unscheduled request stores empty text, not NULL. With dia 1 and hora "09:00" the value
      // is tomorrow's date followed by "T09:00".
      s.bind(12, r.hora ? demo::fecha_mas(*hoy, r.dia) + "T" + r.hora : std::string());
      s.bind(13, r.monto_c);
      s.bind(14, ahora);
      s.exec();
    }
  }
  {
    // The log line belongs to the same transaction, so it appears only if the business does.
    SQLite::Statement s(base, "INSERT INTO bitacora (org_id, ts, tipo, mensaje) VALUES (?, ?, 'sistema', ?)");
    s.bind(1, id);
    s.bind(2, ahora);
    s.bind(3,
           "✨ Brenvoli tomó la forma de Servicios técnicos a domicilio: mapa de solicitudes, agenda y cobro CoDi "
           "en sitio");
    s.exec();
  }
  return true;
}

}  // namespace

// Finding the business already there counts as success too, just without the notice.
Hecho<Falla> sembrar_demo(db::Pool& pool) {
  try {
    auto conexion = pool.escribir();
    auto escrito = sembrar_en(*conexion);
    // Returning here skips confirmar, so a half-written demo is never committed.
    if (!escrito) return inesperado(escrito.error());
    conexion.confirmar();
    // Announced after the commit, so the log does not claim data that failed to be saved.
    if (*escrito) aviso_demo(id_demo);
    return Nada{};
  } catch (const SQLite::Exception& e) {
    // Gives SQLite exceptions the same Falla form as the failures returned by sembrar_en.
    return inesperado(Falla{e.what(), {}});
  }
}

namespace {

// A service request asks its amount (none yet: any amount).
std::optional<std::int64_t> monto_pedido(SQLite::Database& base, const std::string& org_id, std::int64_t id) {
  // Filtering by business as well as id means that a request of another business gives nothing,
  // just like one that does not exist.
  SQLite::Statement q(base, "SELECT monto_c FROM solicitudes WHERE id = ? AND org_id = ?");
  q.bind(1, id);
  q.bind(2, org_id);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getInt64();
}

// Marks the request behind a payment as paid. Returns true if it was already paid and false if
// this call did the marking. cobro.origen_id must hold a value, since it is dereferenced without a
// test.
bool al_pagar(SQLite::Database& base, cobros::BitacoraPago& bitacora, const cobros::Cobro& cobro) {
  {
    SQLite::Statement q(base, "SELECT pagada FROM solicitudes WHERE id = ? AND org_id = ?");
    q.bind(1, *cobro.origen_id);
    q.bind(2, cobro.org_id);
    // A repeated notification stops here, so cobro_id keeps pointing at the first payment and the
    // log gets no second line.
    if (q.executeStep() && q.getColumn(0).getInt() != 0) return true;
  }
  SQLite::Statement u(base, "UPDATE solicitudes SET pagada = 1, cobro_id = ? WHERE id = ? AND org_id = ?");
  u.bind(1, cobro.id);
  u.bind(2, *cobro.origen_id);
  u.bind(3, cobro.org_id);
  u.exec();
  // Goes through the bitacora passed in by the caller instead of inserting into the table directly
  // as the seeding does.
  bitacora.linea(cobro, "mapa", "📍 Solicitud pagada por CoDi: " + cobro.concepto);
  return false;
}

}  // namespace

// Built on the first call and shared from then on; the static local makes that first call
// thread-safe.
const Descriptor& descriptor() {
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "mapa";
    d.rutas = &rutas;
    // Ties both hooks to payments whose origin is a "solicitud"; the key must match the one those
    // payments are created with.
    d.reacciones = {{"solicitud", al_pagar, monto_pedido}};
    d.negocio_demo = NegocioDemo{id_demo, "regio", sembrar_demo};
    return d;
  }();
  return d;
}

// Kept apart from the seeding so the notice can be logged on its own, with the id of the business.
void aviso_demo(std::string_view id) {
  registro::log("brenvoli::modulos::mapa")->info("datos demo del mapa sembrados ({})", id);
}

}  // namespace modulos::mapa
