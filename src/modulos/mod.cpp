/*
 * Holds the constant tables of modules and business kinds and works out from them which modules a
 * business sees, and in what order. A kind's list is cut from the catalogue with its own wording;
 * navegacion then merges the stored comma list, or those defaults, with the fixed modules and
 * sorts by orden. modulos_de_org and org_tiene_modulo both go through it, so the menu and the
 * membership test agree. The rest turns the tables into template values, those of the kinds being
 * built on first use and shared from then on.
 */
#include "modulos/mod.hpp"

#include <algorithm>
#include <string>

#include "filas.hpp"

namespace modulos {

namespace {

// Entries are filled by position: id, titulo, icono, ruta, descripcion, categoria. Their order
// counts, since orden ranks a module outside a kind's list by its index here.
const std::array<Modulo, 11> kCatalogo = {{
    {"tablero", "Tablero", "◎", "", "Ingresos en vivo y bitácora", "Base"},
    {"mapa", "Mapa de solicitudes", "⌖", "mapa",
     "Pedidos, visitas y servicios a domicilio en el mapa, cada uno con su cobro CoDi", "Operación"},
    {"agenda", "Agenda", "◷", "agenda", "Citas y reservas que se confirman al pagar", "Operación"},
    {"mesas", "Mesas y comandas", "▦", "mesas", "Cada mesa cobra con su propio QR CoDi", "Operación"},
    {"inventario", "Inventario", "▣", "inventario", "Insumos que se descuentan por receta", "Operación"},
    {"cargos", "Cuentas por cobrar", "✎", "cargos", "Mensualidades, cuentas y cobro masivo al celular",
     "Cobranza"},
    {"caja", "Caja CoDi", "⌁", "caja", "Cobra con QR, notificación al celular o enlace", "Base"},
    {"egresos", "Gastos", "⇄", "egresos", "Proveedores y nómina", "Finanzas"},
    {"conectores", "Conectores de pago", "⧉", "conectores",
     "Otros rieles y herramientas de cobro: SPEI, DiMo, referencias bancarias, CFDI y más", "Pagos"},
    {"clientes", "Directorio", "☺", "clientes", "Personas a quienes cobras", "Clientes"},
    {"facturas", "Comprobantes", "▤", "facturas", "Comprobantes CFDI-ready automáticos", "Base"},
}};

// Each key must also be in kCatalogo, because navegacion silently drops a key it cannot find.
constexpr std::array<std::string_view, 4> kSiempre = {"tablero", "caja", "facturas", "conectores"};

const Modulo* en_catalogo(std::string_view clave) {
  for (const auto& m : kCatalogo)
    if (m.id == clave) return &m;
  return nullptr;
}

// A kind's entry: the catalogue's, without its group, with the kind's own
// wording where it has one.
struct Redaccion {
  std::string_view id, titulo, descripcion;
};

// Copies the catalogue entries in the order of `claves`, which is the order the menu will show.
// Every key must exist in the catalogue, as the lookup is dereferenced directly; wording for a key
// not in `claves` has no effect. In the school's list `cargos` becomes Colegiaturas but keeps its
// icon and route.
std::vector<Modulo> lista_de(std::initializer_list<std::string_view> claves,
                             std::initializer_list<Redaccion> propias = {}) {
  std::vector<Modulo> lista;
  for (auto clave : claves) {
    Modulo m = *en_catalogo(clave);
    m.categoria = {};
    for (const auto& r : propias) {
      if (r.id == clave) {
        m.titulo = r.titulo;
        m.descripcion = r.descripcion;
      }
    }
    lista.push_back(m);
  }
  return lista;
}

// Keep servicios last: giro falls back to the final entry. The order inside each lista_de call
// sets the menu order for that kind.
std::array<Giro, 5> construir_giros() {
  return {{
      {"hospital", "Hospital / Clínica", "✚", "#5CC8FF",
       "Citas que se confirman solas, cuentas claras y nómina en orden.", "paciente", "Pacientes",
       "Personal médico",
       lista_de({"tablero", "agenda", "caja", "cargos", "egresos", "clientes", "facturas"},
                {{"agenda", "Agenda de citas", "Citas que se confirman solas al pagar"},
                 {"cargos", "Cuentas de pacientes", "Hospitalización, estudios y abonos"},
                 {"egresos", "Nómina y pagos", "Salarios, transferencias y servicios externos"}}),
       {"Anticipo de cita por notificación CoDi: la cita se confirma al instante.",
        "QR en recepción para consultas, estudios y farmacia interna de insumos.",
        "Abonos a cuentas de hospitalización desde el celular del familiar."}},
      {"escuela", "Escuela / Academia", "✎", "#E86BD0",
       "Colegiaturas sin filas, clases individuales que se pagan al reservar.", "alumno", "Alumnos",
       "Docentes",
       lista_de({"tablero", "cargos", "agenda", "caja", "egresos", "clientes", "facturas"},
                {{"cargos", "Colegiaturas", "Cobro masivo mensual con becas y recargos"},
                 {"agenda", "Clases individuales", "Clases que se reservan al pagar"},
                 {"egresos", "Nómina docente", "Pagos a maestros y proveedores"}}),
       {"Cobro masivo de colegiaturas: una notificación CoDi al celular de cada tutor.",
        "Becas y recargos aplicados antes de cobrar; la referencia CoDi concilia sola.",
        "Clases individuales: el lugar se aparta cuando entra el pago."}},
      {"restaurante", "Restaurante / Cafetería", "♨", "#FF5A7A",
       "Cada mesa cobra con su QR CoDi; el inventario se descuenta solo.", "comensal", "Comensales",
       "Equipo", lista_de({"tablero", "mesas", "inventario", "caja", "egresos", "facturas"}),
       {"La cuenta de la mesa se vuelve un QR CoDi con propina incluida.",
        "Al pagar, la mesa se libera y se emite el comprobante.",
        "Cada platillo descuenta sus insumos por receta; alertas de stock bajo."}},
      {"gimnasio", "Gimnasio / Estudio", "◆", "#9A6BFF",
       "Membresías que se cobran solas y clases con cupo pagado.", "socio", "Socios", "Entrenadores",
       lista_de({"tablero", "cargos", "agenda", "caja", "clientes", "facturas"},
                {{"cargos", "Membresías", "Mensualidades con aviso al celular"},
                 {"agenda", "Clases y entrenamientos", "Reserva de lugar pagada por CoDi"}}),
       {"Mensualidad por notificación CoDi el día de corte.",
        "Clases con cupo: el lugar se reserva al pagar.", "QR en recepción para visitas y productos."}},
      {"servicios", "Servicios / Comercio", "✦", "#4D7CFF",
       "Cobra en mostrador o a distancia y factura en segundos.", "cliente", "Clientes", "Equipo",
       lista_de({"tablero", "caja", "clientes", "facturas", "egresos"}),
       {"QR CoDi en mostrador sin comisión por transacción.", "Enlace de pago para WhatsApp o correo.",
        "Comprobante automático al recibir el pago."}},
  }};
}

// Built on the first call, which the language guards against concurrent callers, and alive until
// exit, so giro can hand out references into it.
const std::array<Giro, 5>& tabla_giros() {
  static const std::array<Giro, 5> tabla = construir_giros();
  return tabla;
}

bool es_espacio(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns a view into the same text; a text of blanks alone gives an empty view.
std::string_view recortar(std::string_view s) {
  while (!s.empty() && es_espacio(s.front())) s.remove_prefix(1);
  while (!s.empty() && es_espacio(s.back())) s.remove_suffix(1);
  return s;
}

bool es_siempre(std::string_view clave) {
  return std::find(kSiempre.begin(), kSiempre.end(), clave) != kSiempre.end();
}

nlohmann::ordered_json texto(std::string_view s) { return std::string(s); }

}  // namespace

std::span<const Modulo> catalogo() { return kCatalogo; }

std::span<const Giro> giros() { return tabla_giros(); }

const Giro& giro(std::string_view clave) {
  for (const auto& g : tabla_giros())
    if (g.id == clave) return g;
  return tabla_giros().back();
}

std::optional<Modulo> buscar(std::string_view clave) {
  if (const Modulo* m = en_catalogo(clave)) return *m;
  return std::nullopt;
}

// Ranks fall into separate bands: 0 for the dashboard, then the kind's own list by position, then
// 101 to 111 for other catalogue modules, then 200 for unknown keys. For a restaurant, mesas is at
// index 1 and gets 2, while conectores, at catalogue index 8 and not in the kind's list, gets 109.
std::int64_t orden(std::span<const Modulo> lista_del_giro, std::string_view clave) {
  if (clave == "tablero") return 0;
  for (std::size_t i = 0; i < lista_del_giro.size(); ++i)
    if (lista_del_giro[i].id == clave) return static_cast<std::int64_t>(i) + 1;
  for (std::size_t i = 0; i < kCatalogo.size(); ++i)
    if (kCatalogo[i].id == clave) return 100 + static_cast<std::int64_t>(i) + 1;
  return 200;
}

// For a restaurant storing "agenda, caja" the fixed modules add tablero, facturas and conectores;
// the ranks are 103, 4, 0, 6 and 109, so the result is tablero, caja, facturas, agenda,
// conectores. The keys are views into `plugins`, but the returned entries point at constant texts,
// so the result may outlive the argument.
std::vector<Modulo> navegacion(const Giro& g, std::string_view plugins) {
  std::vector<std::string_view> claves;
  while (true) {
    auto coma = plugins.find(',');
    auto pieza = recortar(plugins.substr(0, coma));
    if (!pieza.empty()) claves.push_back(pieza);
    // Must leave before the remove_prefix: npos + 1 wraps to 0, so nothing would be cut and the
    // loop would never end.
    if (coma == std::string_view::npos) break;
    plugins.remove_prefix(coma + 1);
  }
  // Only a list with no key at all takes the defaults; " , " counts as blank, while a single
  // unknown key does not and leaves just the fixed modules.
  if (claves.empty())
    for (const auto& m : g.modulos) claves.push_back(m.id);
  for (auto clave : kSiempre)
    if (std::find(claves.begin(), claves.end(), clave) == claves.end()) claves.push_back(clave);

  std::stable_sort(claves.begin(), claves.end(), [&](std::string_view a, std::string_view b) {
    return orden(g.modulos, a) < orden(g.modulos, b);
  });
  // unique removes only neighbours, so it relies on the sort: repeated catalogue keys share a rank
  // that no other key has and end up side by side. Unknown keys all share 200 and may stay
  // repeated, but the loop below drops them.
  claves.erase(std::unique(claves.begin(), claves.end()), claves.end());

  std::vector<Modulo> lista;
  for (auto clave : claves) {
    // The kind's own wording wins over the catalogue's.
    auto propio = std::find_if(g.modulos.begin(), g.modulos.end(),
                               [&](const Modulo& m) { return m.id == clave; });
    if (propio != g.modulos.end()) {
      lista.push_back(*propio);
    } else if (const Modulo* m = en_catalogo(clave)) {
      Modulo copia = *m;
      copia.categoria = {};
      lista.push_back(copia);
    }
  }
  return lista;
}

const Giro& giro_de_org(const filas::Org& org) { return giro(org.giro); }

std::vector<Modulo> modulos_de_org(const filas::Org& org) {
  return navegacion(giro_de_org(org), org.plugins);
}

// Builds the whole list on each call, so the answer matches the menu; a key outside the catalogue
// gives false even when it is stored in `plugins`.
bool org_tiene_modulo(const filas::Org& org, std::string_view clave) {
  auto lista = modulos_de_org(org);
  return std::any_of(lista.begin(), lista.end(), [&](const Modulo& m) { return m.id == clave; });
}

std::vector<OpcionModulo> opciones_catalogo() {
  std::vector<OpcionModulo> opciones;
  for (const auto& m : kCatalogo)
    opciones.push_back({m.id, m.titulo, m.icono, m.descripcion, m.categoria, es_siempre(m.id)});
  return opciones;
}

// ---- template values ----

nlohmann::ordered_json Modulo::escribir() const {
  nlohmann::ordered_json m = nlohmann::ordered_json::object();
  m["id"] = texto(id);
  m["titulo"] = texto(titulo);
  m["icono"] = texto(icono);
  m["ruta"] = texto(ruta);
  m["descripcion"] = texto(descripcion);
  return m;
}

nlohmann::ordered_json lista_valor(std::span<const Modulo> modulos) {
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& m : modulos) lista.push_back(m.escribir());
  return lista;
}

nlohmann::ordered_json Giro::escribir() const {
  nlohmann::ordered_json g = nlohmann::ordered_json::object();
  g["id"] = texto(id);
  g["nombre"] = texto(nombre);
  g["icono"] = texto(icono);
  g["color"] = texto(color);
  g["lema"] = texto(lema);
  g["cliente"] = texto(cliente);
  g["clientes"] = texto(clientes);
  g["personal"] = texto(personal);
  g["modulos"] = lista_valor(modulos);
  g["codi_aqui"] = nlohmann::ordered_json::array();
  for (auto f : codi_aqui) g["codi_aqui"].push_back(texto(f));
  return g;
}

const nlohmann::ordered_json& giros_valor() {
  // Constant data: built once, then only read.
  static const nlohmann::ordered_json lista = [] {
    nlohmann::ordered_json l = nlohmann::ordered_json::array();
    for (const auto& g : tabla_giros()) l.push_back(g.escribir());
    return l;
  }();
  return lista;
}

// Matches by id, so a copy of a Giro works too. The index fits both lists because giros_valor
// walks the same table in order; an id not in the table gives a shared null value.
const nlohmann::ordered_json& giro_valor(const Giro& g) {
  const auto& tabla = tabla_giros();
  for (std::size_t i = 0; i < tabla.size(); ++i)
    if (tabla[i].id == g.id) return giros_valor()[i];
  static const nlohmann::ordered_json ninguno;
  return ninguno;
}

nlohmann::ordered_json OpcionModulo::escribir() const {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = texto(id);
  o["titulo"] = texto(titulo);
  o["icono"] = texto(icono);
  o["descripcion"] = texto(descripcion);
  o["categoria"] = texto(categoria);
  o["fijo"] = fijo;
  return o;
}

}  // namespace modulos
