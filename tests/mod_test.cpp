/*
 * Pins down which modules a business sees, in what order and with what wording. The list starts
 * from the business's kind; a stored comma-separated choice replaces it, four fixed modules stay
 * in either way, and a sort key sets the order. The tests go from that full list to what it rests
 * on: the check for a single module, the lookup of kinds, the sort key and the catalogue, and last
 * the JSON values. Businesses are built in memory, with no database or router.
 */
#include "modulos/mod.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filas.hpp"

namespace {

// Reduces a list to its ids, so that one comparison covers both content and order and a failure
// prints readable names.
std::vector<std::string> claves(const std::vector<modulos::Modulo>& lista) {
  std::vector<std::string> v;
  for (const auto& m : lista) v.emplace_back(m.id);
  return v;
}

// The id is a filler; the tests vary giro and plugins, from which the modules are worked out.
filas::Org org_de(std::string giro, std::string plugins) {
  filas::Org o;
  o.id = "x";
  o.giro = std::move(giro);
  o.plugins = std::move(plugins);
  return o;
}

using Lista = std::vector<std::string>;

TEST(Navegacion, DefaultListsOfEachKind) {
  struct Caso {
    const char* giro;
    Lista esperado;
  } casos[] = {
      {"hospital", {"tablero", "agenda", "caja", "cargos", "egresos", "clientes", "facturas", "conectores"}},
      {"escuela", {"tablero", "cargos", "agenda", "caja", "egresos", "clientes", "facturas", "conectores"}},
      {"restaurante", {"tablero", "mesas", "inventario", "caja", "egresos", "facturas", "conectores"}},
      {"gimnasio", {"tablero", "cargos", "agenda", "caja", "clientes", "facturas", "conectores"}},
      {"servicios", {"tablero", "caja", "clientes", "facturas", "egresos", "conectores"}},
  };
  for (const auto& c : casos) {
    // An empty choice means the kind's own list.
    EXPECT_EQ(claves(modulos::navegacion(modulos::giro(c.giro), "")), c.esperado) << c.giro;
  }
}

TEST(Navegacion, KindWordingWinsOverTheCatalogue) {
  auto nav = modulos::navegacion(modulos::giro("hospital"), "");
  ASSERT_EQ(nav.size(), 8u);
  EXPECT_EQ(nav[1].titulo, "Agenda de citas");
  EXPECT_EQ(nav[1].descripcion, "Citas que se confirman solas al pagar");
  EXPECT_EQ(nav[3].titulo, "Cuentas de pacientes");
  EXPECT_EQ(nav[4].titulo, "Nómina y pagos");
  EXPECT_EQ(nav[7].titulo, "Conectores de pago");  // from the catalogue
  // tablero has an empty route, while caja uses its id as the route.
  EXPECT_EQ(nav[0].ruta, "");
  EXPECT_EQ(nav[2].ruta, "caja");
  // Navigation entries leave the category empty, even conectores, whose wording comes from the
  // catalogue and for which buscar does give one.
  for (const auto& m : nav) EXPECT_TRUE(m.categoria.empty()) << m.id;

  auto gym = modulos::navegacion(modulos::giro("gimnasio"), "");
  EXPECT_EQ(gym[1].titulo, "Membresías");
  EXPECT_EQ(gym[2].titulo, "Clases y entrenamientos");
  EXPECT_EQ(gym[2].descripcion, "Reserva de lugar pagada por CoDi");
}

TEST(Navegacion, StoredChoiceReplacesTheKindList) {
  struct Caso {
    const char* giro;
    const char* plugins;
    Lista esperado;
  } casos[] = {
      // Caja and facturas keep their places in the kind's list; the rest sort by catalogue.
      {"servicios", "mapa, agenda", {"tablero", "caja", "facturas", "mapa", "agenda", "conectores"}},
      {"servicios", " , ,, ", {"tablero", "caja", "clientes", "facturas", "egresos", "conectores"}},
      {"servicios", "agenda,agenda,xyz", {"tablero", "caja", "facturas", "agenda", "conectores"}},
      {"hospital", "mapa", {"tablero", "caja", "facturas", "mapa", "conectores"}},
      {"restaurante", "conectores,\tclientes\n,tablero", {"tablero", "caja", "facturas", "conectores", "clientes"}},
  };
  // Blanks, tabs and line breaks around a name are trimmed, and duplicates and unknown names such
  // as xyz drop out. A choice of nothing but commas and blanks counts as no choice and gives the
  // kind's list. Otherwise the kind's modules that were not named disappear, as clientes and
  // egresos do in the first case, unless they are fixed.
  for (const auto& c : casos) {
    EXPECT_EQ(claves(modulos::navegacion(modulos::giro(c.giro), c.plugins)), c.esperado)
        << c.giro << " / " << c.plugins;
  }
  // Agenda outside the kind's list takes the catalogue wording.
  auto nav = modulos::navegacion(modulos::giro("servicios"), "mapa, agenda");
  EXPECT_EQ(nav[4].titulo, "Agenda");
  EXPECT_EQ(nav[3].titulo, "Mapa de solicitudes");
}

TEST(Navegacion, OrgHasModule) {
  auto hospital = org_de("hospital", "");
  EXPECT_TRUE(modulos::org_tiene_modulo(hospital, "agenda"));
  EXPECT_FALSE(modulos::org_tiene_modulo(hospital, "mapa"));
  // From here the stored choice counts: cargos belongs to the hospital list but is lost because it
  // was not named.
  hospital.plugins = "agenda,mapa";
  EXPECT_TRUE(modulos::org_tiene_modulo(hospital, "mapa"));
  EXPECT_FALSE(modulos::org_tiene_modulo(hospital, "cargos"));

  auto otro = org_de("servicios", "agenda,agenda,xyz");
  // Being named in the stored text is not enough; the module has to exist.
  EXPECT_FALSE(modulos::org_tiene_modulo(otro, "xyz"));
  for (const char* siempre : {"tablero", "caja", "facturas", "conectores"}) {
    EXPECT_TRUE(modulos::org_tiene_modulo(otro, siempre)) << siempre;
    // These four hold even though neither choice names any of them.
    EXPECT_TRUE(modulos::org_tiene_modulo(org_de("restaurante", "mesas"), siempre)) << siempre;
  }
  EXPECT_FALSE(modulos::org_tiene_modulo(otro, ""));
}

TEST(Giros, UnknownKeysAreServicios) {
  // Keys match exactly, so a capital letter or a leading blank is enough to fall back to
  // servicios.
  for (const char* clave : {"otro", "", "Hospital", "servicios", " escuela"}) {
    EXPECT_EQ(modulos::giro(clave).id, "servicios") << clave;
  }
  EXPECT_EQ(modulos::giro("restaurante").nombre, "Restaurante / Cafetería");
  EXPECT_EQ(modulos::giro_de_org(org_de("otro", "")).id, "servicios");
  EXPECT_EQ(claves(modulos::modulos_de_org(org_de("", ""))),
            (Lista{"tablero", "caja", "clientes", "facturas", "egresos", "conectores"}));
}

TEST(Giros, SortKey) {
  const auto& hospital = modulos::giro("hospital").modulos;
  const auto& escuela = modulos::giro("escuela").modulos;
  // Modules in the kind's list sort by their place counted from 1: agenda is third for escuela,
  // facturas seventh for hospital. tablero gets 0 and so comes first. Modules outside the list get
  // keys above 100, which puts them after the kind's own, and an unknown name gets 200.
  EXPECT_EQ(modulos::orden(hospital, "tablero"), 0);
  EXPECT_EQ(modulos::orden(escuela, "tablero"), 0);
  EXPECT_EQ(modulos::orden(hospital, "mapa"), 102);
  EXPECT_EQ(modulos::orden(escuela, "agenda"), 3);
  EXPECT_EQ(modulos::orden(hospital, "facturas"), 7);
  EXPECT_EQ(modulos::orden(hospital, "conectores"), 109);
  EXPECT_EQ(modulos::orden(hospital, "xyz"), 200);
}

TEST(Catalogo, EntriesAndLookups) {
  ASSERT_EQ(modulos::catalogo().size(), 11u);
  ASSERT_EQ(modulos::giros().size(), 5u);
  auto m = modulos::buscar("conectores");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->descripcion, "Otros rieles y herramientas de cobro: SPEI, DiMo, referencias bancarias, CFDI y más");
  EXPECT_EQ(m->categoria, "Pagos");
  // The lookup is case-sensitive and gives an empty result when nothing matches.
  EXPECT_FALSE(modulos::buscar("Conectores"));
  EXPECT_FALSE(modulos::buscar(""));

  auto opciones = modulos::opciones_catalogo();
  ASSERT_EQ(opciones.size(), 11u);
  std::vector<std::string> fijos;
  for (const auto& o : opciones)
    if (o.fijo) fijos.emplace_back(o.id);
  // The same four modules that OrgHasModule expects whatever the stored choice says.
  EXPECT_EQ(fijos, (Lista{"tablero", "caja", "conectores", "facturas"}));
  EXPECT_EQ(opciones[5].categoria, "Cobranza");
}

TEST(Catalogo, TemplateValuesKeepFieldOrder) {
  auto g = modulos::giro("escuela").escribir();
  std::vector<std::string> llaves;
  // items() walks the keys in the order the object holds them, so the comparison fixes the order
  // of the fields; alphabetical keys would fail it.
  for (const auto& [k, v] : g.items()) llaves.push_back(k);
  EXPECT_EQ(llaves, (Lista{"id", "nombre", "icono", "color", "lema", "cliente", "clientes", "personal",
                           "modulos", "codi_aqui"}));
  EXPECT_EQ(g["color"], "#E86BD0");
  EXPECT_EQ(g["codi_aqui"].size(), 3u);
  EXPECT_EQ(g["codi_aqui"][2], "Clases individuales: el lugar se aparta cuando entra el pago.");
  llaves.clear();
  for (const auto& [k, v] : g["modulos"][1].items()) llaves.push_back(k);
  // An entry in a kind's list carries a route but no categoria or fijo; the catalogue option
  // checked below is the other way round.
  EXPECT_EQ(llaves, (Lista{"id", "titulo", "icono", "ruta", "descripcion"}));
  EXPECT_EQ(g["modulos"][1]["titulo"], "Colegiaturas");

  const auto& todos = modulos::giros_valor();
  ASSERT_EQ(todos.size(), 5u);
  Lista ids;
  for (const auto& x : todos) ids.push_back(x["id"]);
  EXPECT_EQ(ids, (Lista{"hospital", "escuela", "restaurante", "gimnasio", "servicios"}));
  // Both ways of getting a kind's value must agree.
  EXPECT_EQ(modulos::giro_valor(modulos::giro("gimnasio")), modulos::giro("gimnasio").escribir());

  auto op = modulos::opciones_catalogo()[0].escribir();
  llaves.clear();
  for (const auto& [k, v] : op.items()) llaves.push_back(k);
  EXPECT_EQ(llaves, (Lista{"id", "titulo", "icono", "descripcion", "categoria", "fijo"}));
  EXPECT_EQ(op["fijo"], true);
}

}  // namespace
