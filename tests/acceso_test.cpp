// The access of every route of the program, core and modules alike: who is
// refused, and how, before any handler runs.
#include "acceso.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config.hpp"
#include "fixturas_prueba.hpp"
#include "modulos/mod.hpp"
#include "modulos/registro.hpp"
#include "principal.hpp"
#include "state.hpp"
#include "web.hpp"

namespace {

// Set as the configuration's session_secret and also given to fixturas::credencial() by de(). Both
// sides must use the same value, or the credentials made here would not belong to the sessions the
// server accepts.
constexpr const char* kSecreto = "secreto-de-prueba-de-acceso-de-32-bytes";

// Order matters: negocio() returns the first match in this list, and the first entry stands in for
// routes that name no module.
const std::vector<std::string> kNegocios = {"hospital-san-rafael", "colegio-nuevo-horizonte", "cocina-dona-chela",
                                            "gimnasio-pulso", "servicios-regio"};

class Acceso : public ::testing::Test {
 protected:
  // Builds the real router over a database seeded with the demo businesses. The state gets its
  // template environment, limits and data before any request is sent. A seeding error stops the
  // test here with its message, not later as a run of confusing 404s.
  void SetUp() override {
    auto cfg = std::make_shared<config::Config>();
    cfg->session_secret = kSecreto;
    cfg->public_url = "http://127.0.0.1";
    estado_ = std::make_shared<EstadoApp>(fixturas::estado_app({}, cfg));
    estado_->entorno = web::entorno("");
    estado_->limites = std::make_shared<state::Limites>();
    auto sembrado = modulos::sembrar_demo(*estado_->db);
    ASSERT_TRUE(sembrado.ok()) << sembrado.error().mensaje;
    enrutador_ = principal::enrutador(estado_);

    // The list joins the core routes with those of each registered module that has any, so a route
    // added to a module is covered by the tests below without editing them.
    rutas_ = principal::rutas_nucleo();
    for (const auto& m : modulos::registro())
      if (m.rutas)
        for (auto& r : m.rutas()) rutas_.push_back(std::move(r));
  }

  // The path of a route with {org} set to `org` and every other parameter to "1".
  static std::string ruta_de(std::string_view patron, const std::string& org) {
    // "/pagado/{id}" becomes "/pagado/1", while {org} takes the business id. Each "{" in a pattern
    // needs its "}", because the copy resumes just after the closing brace.
    std::string ruta;
    std::size_t i = 0;
    while (i < patron.size()) {
      if (patron[i] == '{') {
        auto fin = patron.find('}', i);
        ruta += patron.substr(i, fin - i + 1) == "{org}" ? org : "1";
        i = fin + 1;
      } else {
        ruta += patron[i++];
      }
    }
    return ruta;
  }

  // Sends no body and no Content-Type, so a handler that is reached may well answer 400 or 404.
  // That is why the tests check who is let through by the absence of a login redirect or a 403,
  // not by a 200.
  http::Respuesta pedir(const acceso::Ruta& r, const std::string& org, std::optional<fixturas::Credencial> quien) {
    http::Solicitud s;
    s.metodo = r.metodo;
    s.ruta = ruta_de(r.patron, org);
    s.direccion_par = "127.0.0.1";
    if (quien) {
      s.encabezados.emplace_back("Cookie", quien->cookie);
      s.encabezados.emplace_back("x-csrf", quien->csrf);
    }
    return enrutador_->despachar(s);
  }

  fixturas::Credencial de(auth::Rol rol, std::optional<std::string> org = std::nullopt) {
    return fixturas::credencial(kSecreto, rol, std::move(org));
  }

  // The status alone is not enough: a handler may also answer 303 after doing its work, so the
  // target must be the login page.
  static bool a_entrar(const http::Respuesta& r) {
    return r.estado == 303 && r.encabezado("location").starts_with("/entrar?siguiente=");
  }

  // A business among the demo ones that has the module (or lacks it).
  std::optional<std::string> negocio(std::string_view modulo, bool con) {
    // With `con` true this finds a business that has the module, with false one that lacks it.
    // Nothing is returned when no demo business fits.
    for (const auto& id : kNegocios) {
      auto org = web::cargar_org(*estado_->db, id);
      if (org && modulos::org_tiene_modulo(*org, modulo) == con) return id;
    }
    return std::nullopt;
  }

  std::shared_ptr<EstadoApp> estado_;
  std::shared_ptr<const http::Enrutador> enrutador_;
  std::vector<acceso::Ruta> rutas_;
};

TEST_F(Acceso, CadaRutaDeNegocioRechazaAlQueNoEsDeEse) {
  using acceso::Nivel;
  // Counts the routes really checked. Without it, a changed prefix would leave the loop with
  // nothing to test and the test would still pass.
  int vistas = 0;
  for (const auto& r : rutas_) {
    if (!std::string_view(r.patron).starts_with("/o/{org}")) continue;
    ++vistas;
    const std::string org = r.modulo.empty() ? kNegocios[0] : negocio(r.modulo, true).value_or(kNegocios[0]);
    const std::string donde = std::string(r.patron) + " @ " + org;
    // On these routes the jury is refused as well; on the other business routes it gets in like
    // the owner.
    const bool solo_admin = r.nivel == Nivel::Admin || r.nivel == Nivel::NegocioAdmin;

    EXPECT_TRUE(a_entrar(pedir(r, org, std::nullopt))) << "sin sesión: " << donde;
    // A valid session of the wrong business gets a plain 403. Only a request without a session is
    // sent to log in.
    EXPECT_EQ(pedir(r, org, de(auth::Rol::Dueno, "otro-negocio")).estado, 403u) << "otro dueño: " << donde;

    auto jurado = pedir(r, org, de(auth::Rol::Jurado));
    if (solo_admin) {
      EXPECT_EQ(jurado.estado, 403u) << "jurado: " << donde;
    } else {
      EXPECT_FALSE(a_entrar(jurado) || jurado.estado == 403u) << "jurado: " << donde;
    }
    auto admin = pedir(r, org, de(auth::Rol::Admin));
    EXPECT_FALSE(a_entrar(admin) || admin.estado == 403u) << "admin: " << donde;
    auto dueno = pedir(r, org, de(auth::Rol::Dueno, org));
    if (!solo_admin) {
      EXPECT_FALSE(a_entrar(dueno) || dueno.estado == 403u) << "su dueño: " << donde;
    }

    // A business without the route's module does not show it, whoever asks
    // (routes that read a body refuse a missing one first).
    if (!r.modulo.empty() && !r.cuerpo_primero) {
      // A module that all the demo businesses have leaves nothing to ask here, so the check is
      // skipped. The request is made as admin, so the 404 cannot come from a lack of permission.
      if (auto sin = negocio(r.modulo, false)) {
        EXPECT_EQ(pedir(r, *sin, de(auth::Rol::Admin)).estado, 404u) << "sin módulo: " << r.patron << " @ " << *sin;
      }
    }
  }
  EXPECT_GE(vistas, 15);
}

TEST_F(Acceso, RutasFueraDeUnNegocio) {
  struct Caso {
    std::string_view patron;
    bool publica;
    bool dueno_pasa;
    bool jurado_pasa;
  };
  // Read "/nueva" as: not public, so no session means the login page; an owner gets 403; jury and
  // admin pass. The admin has no column because it must pass everywhere.
  for (const auto& c : std::vector<Caso>{{"/", true, true, true},
                                         {"/salud", true, true, true},
                                         {"/pagado/{id}", true, true, true},
                                         {"/pantalla/{id}", false, true, true},
                                         {"/nueva", false, false, true},
                                         {"/accesos", false, false, false}}) {
    // Stays null if the pattern is no longer registered, which the ASSERT reports before the
    // pointer is used. If several methods share a pattern, the last one listed is requested.
    const acceso::Ruta* r = nullptr;
    for (const auto& x : rutas_)
      if (x.patron == c.patron) r = &x;
    ASSERT_NE(r, nullptr) << c.patron;
    EXPECT_EQ(a_entrar(pedir(*r, "", std::nullopt)), !c.publica) << c.patron;
    if (c.publica) continue;
    EXPECT_EQ(pedir(*r, "", de(auth::Rol::Dueno, kNegocios[0])).estado == 403u, !c.dueno_pasa) << c.patron;
    EXPECT_EQ(pedir(*r, "", de(auth::Rol::Jurado)).estado == 403u, !c.jurado_pasa) << c.patron;
    EXPECT_NE(pedir(*r, "", de(auth::Rol::Admin)).estado, 403u) << c.patron;
  }
}

// A bad body is refused before an unknown business, as the handlers always did.
TEST_F(Acceso, ElCuerpoSeRechazaAntesQueElNegocio) {
  http::Solicitud s;
  s.metodo = http::Metodo::Post;
  s.ruta = "/o/no-existe/clientes";
  s.direccion_par = "127.0.0.1";
  auto admin = de(auth::Rol::Admin);
  s.encabezados.emplace_back("Cookie", admin.cookie);
  s.encabezados.emplace_back("x-csrf", admin.csrf);
  s.encabezados.emplace_back("Content-Type", "text/plain");
  s.poner_cuerpo("x");
  // The business does not exist, so a 404 here would mean it was looked up before the unreadable
  // content type was refused.
  EXPECT_NE(enrutador_->despachar(s).estado, 404u);
  // Content-Type must stay the last header added, since back() changes it in place. With a
  // readable form the same path now gives 404, which shows that the earlier answer came from the
  // body.
  s.encabezados.back().second = "application/x-www-form-urlencoded";
  s.poner_cuerpo("nombre=Ana");
  EXPECT_EQ(enrutador_->despachar(s).estado, 404u);
}

}  // namespace
