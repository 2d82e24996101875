// The process entry in server mode, driven from outside: health route and
// probe, router answers, exit codes.
#include <gtest/gtest.h>

#include <chrono>

#include "cliente_prueba.hpp"
#include "principal.hpp"

namespace {

using namespace std::chrono_literals;

// The header check takes any response, so the same three values are demanded of a 200, a 404 and a
// 405 alike.
void tiene_encabezados_seguridad(const prueba::RespuestaHttp& r) {
  EXPECT_EQ(r.encabezado("x-content-type-options"), "nosniff");
  EXPECT_EQ(r.encabezado("referrer-policy"), "same-origin");
  EXPECT_EQ(r.encabezado("x-frame-options"), "DENY");
}

// Runs `brenvoli salud` with PORT set and returns its exit code.
int sondear(const std::string& puerto) {
  // The probe is a command that runs and exits, so there is no listening port to wait for.
  prueba::Programa sonda({.argumentos = {"salud"},
                          .entorno = {{"PORT", puerto}},
                          .esperar_puerto = false});
  auto codigo = sonda.esperar_fin(20s);
  EXPECT_TRUE(codigo.has_value());
  EXPECT_EQ(sonda.salida(), "") << "the probe writes nothing";
  // -1 differs from both 0 and 1, so a probe that never ends also fails the caller's comparison.
  return codigo.value_or(-1);
}

TEST(Arranque, ServidorRespondeSaludYLasReglasDelEnrutador) {
  prueba::Programa brenvoli;
  prueba::Sesion s(brenvoli.url());

  auto salud = s.get("/salud");
  EXPECT_EQ(salud.estado, 200);
  EXPECT_EQ(salud.cuerpo, "ok");
  tiene_encabezados_seguridad(salud);

  auto head = s.pedir({.metodo = "HEAD", .ruta = "/salud"});
  EXPECT_EQ(head.estado, 200);
  EXPECT_EQ(head.cuerpo, "");
  tiene_encabezados_seguridad(head);

  auto put = s.pedir({.metodo = "PUT", .ruta = "/salud"});
  EXPECT_EQ(put.estado, 405);
  EXPECT_EQ(put.encabezado("allow"), "GET,HEAD");
  tiene_encabezados_seguridad(put);

  // Near misses of real routes: an empty last piece, a doubled slash and an encoded letter (%6F is
  // "o"). The router matches the path as sent, without decoding or tidying it first.
  for (const char* ruta : {"/o/x/", "//o/x/caja", "/%6F/x/caja", "/no-existe"}) {
    auto r = s.get(ruta);
    EXPECT_EQ(r.estado, 404) << ruta;
    EXPECT_EQ(r.cuerpo, "") << ruta;
    tiene_encabezados_seguridad(r);
  }
}

TEST(Arranque, SondaDeSaludSaleConCeroSoloSiHayServidor) {
  prueba::Programa brenvoli;
  EXPECT_EQ(sondear(std::to_string(brenvoli.puerto())), 0);
  // The number is kept before stopping the server, so the second probe knocks on a port that has
  // just lost its listener.
  auto libre = std::to_string(brenvoli.puerto());
  brenvoli.terminar();
  EXPECT_EQ(sondear(libre), 1);
}

TEST(Arranque, PuertoOcupadoTerminaConErrorYCodigoUno) {
  prueba::Programa primero;
  // The first server stays alive until the test returns, which keeps the port taken while the
  // second one tries it.
  prueba::Programa segundo({.entorno = {{"PORT", std::to_string(primero.puerto())}},
                            .esperar_puerto = false});
  auto codigo = segundo.esperar_fin(30s);
  ASSERT_TRUE(codigo.has_value());
  EXPECT_EQ(*codigo, 1);
  EXPECT_NE(segundo.salida().find("Error: "), std::string::npos) << segundo.salida();
}

TEST(Arranque, TextoDeErrorConCausas) {
  // A single cause is printed bare; from two on, they are numbered from 0.
  EXPECT_EQ(principal::texto_error({"falló", {}}), "Error: falló\n");
  EXPECT_EQ(principal::texto_error({"falló", {"uno"}}), "Error: falló\n\nCaused by:\n    uno\n");
  EXPECT_EQ(principal::texto_error({"falló", {"uno", "dos"}}),
            "Error: falló\n\nCaused by:\n    0: uno\n    1: dos\n");
}

}  // namespace
