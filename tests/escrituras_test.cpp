// Writes under load, driven through the real server: every write route keeps
// its answer while other requests write at the same moment, instead of
// failing with a busy database.
#include <atomic>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cliente_prueba.hpp"
#include "tests/cobros_prueba.hpp"

namespace {

using pruebas_cobros::Credencial;

// One request of the sweep: the method is always POST.
struct Envio {
  // Path alone, with no query string of its own: for a form, `enviar` appends "?csrf=" to it as it
  // stands.
  std::string ruta;
  prueba::Pares formulario;  // sent as a form when `json` is empty
  std::string json = {};
};

// The tests prepare rows straight in the database through `b()`, send the requests under test over
// HTTP as an admin, and then count rows to see what really landed.
class EscriturasTest : public pruebas_cobros::ConBanco {
 protected:
  // Sends on a client of its own, so that threads never share one.
  prueba::RespuestaHttp enviar(const Envio& e) {
    prueba::Sesion s(b().programa().url());
    // The csrf value travels in a header with a JSON body and in the query string with a form.
    // Choosing here lets one list of requests mix both kinds; a non-empty `json` wins even if a
    // form is also given.
    if (!e.json.empty())
      return s.post_json(e.ruta, e.json, {{"Cookie", admin_.cookie}, {"x-csrf", admin_.csrf}});
    return s.post_formulario(e.ruta + "?csrf=" + admin_.csrf, e.formulario, {{"Cookie", admin_.cookie}});
  }

  // Sends every request at once and gives back their statuses in order.
  std::vector<long> a_la_vez(const std::vector<Envio>& envios) {
    std::vector<std::future<long>> futuros;
    // `std::launch::async` is needed: the default policy may put a request off until `get()` and
    // so run them one by one. Capturing `e` by reference holds because it points into `envios`,
    // and the function does not return before the requests have ended.
    for (const auto& e : envios)
      futuros.push_back(std::async(std::launch::async, [this, &e] { return enviar(e).estado; }));
    std::vector<long> estados;
    // Read in launch order, not in order of completion, so `estados[i]` belongs to `envios[i]`.
    // The callers rely on that pairing.
    for (auto& f : futuros) estados.push_back(f.get());
    return estados;
  }

  // Another business's outgoing payments, entered one after another until
  // the object goes: writes that commit between a handler's read and its write.
  class EscritorDeFondo {
   public:
    // Keeps a reference to the fixture and uses it from another thread, so the object has to go
    // before the fixture does. Both tests that use it hold it as a local variable.
    EscritorDeFondo(EscriturasTest& t, std::string org) : t_(t), org_(std::move(org)) {
      hilo_ = std::thread([this] {
        while (!parar_) {
          auto r = t_.enviar({"/o/" + org_ + "/egresos",
                              {{"tipo", "proveedor"}, {"beneficiario", "Fondo"}, {"concepto", "Compra"},
                               {"monto", "10"}, {"fecha", "2025-01-02"}}});
          // A stored payment is answered with a 303 redirect, so another status counts as a
          // failure. `hechas_` goes up either way, and last: the constructor's wait therefore ends
          // even if the first payment is refused.
          if (r.estado != 303) ++fallos_;
          ++hechas_;
        }
      });
      // The batch starts once the background writes are under way.
      while (hechas_ == 0) std::this_thread::yield();
    }
    // The flag is looked at between requests, so `join` waits for the one in flight. The join
    // can't be left out: destroying a `std::thread` that is still joinable ends the program.
    ~EscritorDeFondo() {
      parar_ = true;
      hilo_.join();
    }
    // Can be called while the thread is still writing, as both tests do, because the counter is
    // atomic.
    int fallos() const { return fallos_; }

   private:
    EscriturasTest& t_;
    std::string org_;
    std::atomic<bool> parar_{false};
    std::atomic<int> hechas_{0}, fallos_{0};
    // Starts out empty and gets its thread in the constructor body, when the flag and the counters
    // that the loop reads already exist.
    std::thread hilo_;
  };

  // Goes around the server, so a test can prepare payments without using the route it is about to
  // check. The amount also makes the beneficiary distinct: 1007 gives "Prov 1007". The returned id
  // is what the route needs.
  std::int64_t egreso(const std::string& org, std::int64_t monto_c) {
    return b().insertar(
        "INSERT INTO egresos (org_id, tipo, beneficiario, concepto, monto_c, fecha) VALUES (?, 'proveedor', ?, "
        "'Compra', ?, '2025-01-20')",
        org, "Prov " + std::to_string(monto_c), monto_c);
  }

  // One admin credential serves the requests to all the businesses here. The threads share it and
  // only read it.
  Credencial admin_ = pruebas_cobros::credencial(auth::Rol::Admin);
};

TEST_F(EscriturasTest, PaymentsMarkedPaidInParallelAllLandWhileAnotherBusinessWrites) {
  const auto org = nueva_org("esc-", "Clínica ", "hospital");
  const auto otra = nueva_org("esc-", "Otra ", "hospital");
  std::vector<Envio> envios;
  for (int i = 0; i < 20; ++i) {
    // Twenty separate rows, with amounts from 1000 to 1019. No two requests compete for the same
    // payment, so a refusal can't be excused as a payment already marked.
    auto id = egreso(org, 1000 + i);
    envios.push_back({"/o/" + org + "/egresos/" + std::to_string(id) + "/pagado",
                      {{"referencia", "RASTREO" + std::to_string(i)}}});
  }
  // Declared outside the block so that the statuses outlive the background writer, which is
  // stopped and joined at the closing brace, before the rows are counted.
  std::vector<long> estados;
  {
    EscritorDeFondo fondo(*this, otra);
    estados = a_la_vez(envios);
    EXPECT_EQ(fondo.fallos(), 0);
  }
  EXPECT_EQ(estados, std::vector<long>(20, 303));
  EXPECT_EQ(b().entero("SELECT COUNT(*) FROM egresos WHERE org_id = ? AND estado = 'pagado'", org), 20);
  // The log must match the payments one to one: a line lost or written twice would move the count
  // off 20. Filtering by business leaves out what the background writer did.
  EXPECT_EQ(b().entero("SELECT COUNT(*) FROM bitacora WHERE org_id = ? AND tipo = 'egreso'", org), 20);
}

// Each write route of the core and the modules, several times at once, while
// another business writes: refusals are fine, a failure of the server is not.
TEST_F(EscriturasTest, NoWriteRouteFailsUnderConcurrentWrites) {
  const auto clinica = nueva_org("esc-", "Clínica ", "hospital");
  const auto fonda = nueva_org("esc-", "Fonda ", "restaurante");
  const auto taller = nueva_org("esc-", "Taller ", "servicios");
  const auto otra = nueva_org("esc-", "Otra ", "hospital");
  // Sets the plugin list by hand so that it includes `mapa`, whose routes are called below for
  // this business.
  b().ejecutar("UPDATE orgs SET plugins = 'mapa,clientes,caja' WHERE id = '" + taller + "'");
  const auto cliente = b().insertar("INSERT INTO clientes (org_id, nombre) VALUES (?, 'Ana')", clinica);
  const auto tecnico = b().insertar("INSERT INTO personal (org_id, nombre, activo) VALUES (?, 'Karla', 1)", taller);
  // An active employee with a salary, so that the payroll request below has someone to work on.
  b().insertar("INSERT INTO personal (org_id, nombre, salario_c, activo) VALUES (?, 'Beto', 100000, 1)", clinica);
  const auto cargo = b().insertar(
      "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence) VALUES (?, ?, 'Estudio', "
      "'2025-01', 5000, '2025-01-05')",
      clinica, cliente);
  // Ten units last through the sweep in whatever order the requests land: a round takes out 3 and
  // puts in 3, so with all of them accepted the stock doesn't go below 7.
  const auto insumo = b().insertar(
      "INSERT INTO insumos (org_id, nombre, unidad, stock, minimo, costo_c) VALUES (?, 'Harina', 'kg', 10, 1, 100)",
      fonda);
  const auto mesa = b().insertar("INSERT INTO mesas (org_id, nombre, lugares) VALUES (?, 'Mesa 1', 4)", fonda);
  // The second table already holds the open order that receives items, which leaves the first one
  // free for the `/abrir` request. Neither route depends on the other having run.
  const auto otra_mesa = b().insertar("INSERT INTO mesas (org_id, nombre, lugares) VALUES (?, 'Mesa 2', 4)", fonda);
  const auto comanda = std::to_string(b().insertar(
      "INSERT INTO comandas (org_id, mesa_id, estado, abierta) VALUES (?, ?, 'abierta', '2025-01-02 10:00:00')", fonda,
      otra_mesa));
  const auto platillo = b().insertar(
      "INSERT INTO servicios (org_id, nombre, categoria, precio_c) VALUES (?, 'Tacos', 'Platillos', 9000)", fonda);
  const auto servicio = b().insertar(
      "INSERT INTO servicios (org_id, nombre, precio_c, duracion_min) VALUES (?, 'Consulta', 50000, 30)", clinica);
  const auto cita = std::to_string(b().insertar(
      "INSERT INTO citas (org_id, cliente_id, servicio_id, inicio, fin, monto_c) VALUES (?, ?, ?, "
      "'2030-01-10T10:00', '2030-01-10T10:30', 50000)",
      clinica, cliente, servicio));

  const auto o = [](const std::string& org, const std::string& resto) { return "/o/" + org + resto; };
  // The `/mapa` entry has to stay last, since `rutas.back()` is sent once on its own before the
  // batch. Entries with an empty form carry a JSON body, or send nothing but the csrf value.
  std::vector<Envio> rutas = {
      {o(clinica, "/egresos"),
       {{"tipo", "proveedor"}, {"beneficiario", "P"}, {"concepto", "C"}, {"monto", "5"}, {"fecha", "2025-01-09"}}},
      {o(clinica, "/egresos/nomina"), {{"mes", "2025-01"}, {"quincena", "1"}}},
      {o(clinica, "/clientes"), {{"nombre", "Beatriz"}}},
      {o(clinica, "/config"), {{"nombre", "Clínica nueva"}, {"giro", "hospital"}}},
      {o(clinica, "/cargos/nuevo"),
       {{"cliente_id", std::to_string(cliente)}, {"concepto", "Consulta"}, {"monto", "100"}, {"vence", "2025-01-01"}}},
      {o(clinica, "/cargos/recargos"), {}},
      {o(clinica, "/cargos/" + std::to_string(cargo) + "/cobro"), {}, R"({"canal":"qr"})"},
      {o(clinica, "/estilo"), {}, R"({"tema":{"nombre":"Claro"}})"},
      {o(clinica, "/estilo/restablecer"), {}, "{}"},
      {o(fonda, "/inventario/entrada"), {{"insumo_id", std::to_string(insumo)}, {"cantidad", "1"}}},
      {o(fonda, "/inventario/salida"), {{"insumo_id", std::to_string(insumo)}, {"cantidad", "1"}, {"tipo", "merma"}}},
      {o(fonda, "/mesas/" + std::to_string(mesa) + "/abrir"), {{"mesero_id", ""}}},
      {o(fonda, "/mesas/comandas/" + comanda + "/items"), {}, R"({"servicio_id":)" + std::to_string(platillo) + "}"},
      {o(clinica, "/agenda/" + cita + "/cobro"), {}, R"({"canal":"qr"})"},
      {o(clinica, "/agenda/" + cita + "/completar"), {}},
      {o(taller, "/mapa"), {}, R"({"titulo":"Fuga","lat":25.6,"lng":-100.3,"direccion":"Calle 1"})"},
  };
  // Requests on one service request, created first.
  ASSERT_EQ(enviar(rutas.back()).estado, 200);
  // Taken before any parallel request runs, when the business has just the one service request
  // created above, so the highest id is that one.
  const auto solicitud = std::to_string(b().entero("SELECT MAX(id) FROM solicitudes WHERE org_id = ?", taller));
  rutas.push_back({o(taller, "/mapa/" + solicitud + "/asignar"), {}, R"({"personal_id":)" + std::to_string(tecnico) + "}"});
  rutas.push_back({o(taller, "/mapa/" + solicitud + "/estado"), {}, R"({"estado":"en_camino"})"});
  rutas.push_back({o(taller, "/mapa/" + solicitud + "/cobro"), {}, R"({"canal":"qr","monto_c":15000})"});

  // The three copies of a route stand side by side: route `r` fills positions `r * 3` to `r * 3 +
  // 2`. With 19 routes that makes 57 requests a round, and the check on `escrita` depends on this
  // layout.
  std::vector<Envio> envios;
  for (const auto& r : rutas)
    for (int i = 0; i < 3; ++i) envios.push_back(r);
  EscritorDeFondo fondo(*this, otra);
  // A few rounds: a handler's read and write are split by another commit
  // only now and then.
  for (int ronda = 0; ronda < 4; ++ronda) {
    const auto estados = a_la_vez(envios);
    for (std::size_t i = 0; i < envios.size(); ++i) {
      // Both bounds are needed: a status of 0 would pass as "under 500" without being an answer.
      EXPECT_GT(estados[i], 0) << envios[i].ruta;
      EXPECT_LT(estados[i], 500) << envios[i].ruta;
    }
    // Later rounds repeat requests whose work may already be done, such as completing the same
    // appointment, so there all three copies may rightly be refused.
    if (ronda > 0) continue;
    // Each route was really written through at least once, not only refused.
    for (std::size_t r = 0; r < rutas.size(); ++r) {
      bool escrita = false;
      // One accepted copy out of three is enough, and a redirect such as 303 counts as accepted.
      for (int i = 0; i < 3; ++i) escrita = escrita || estados[r * 3 + i] < 400;
      EXPECT_TRUE(escrita) << rutas[r].ruta;
    }
  }
  EXPECT_EQ(fondo.fallos(), 0);
}

// Ten simultaneous QR requests for one receivable, one appointment and one
// service request: the first makes the charge, the others are answered
// with it as already existing.
TEST_F(EscriturasTest, SimultaneousChargeRequestsForOneOriginMakeOneCharge) {
  const auto clinica = nueva_org("esc-", "Clínica ", "hospital");
  const auto taller = nueva_org("esc-", "Taller ", "servicios");
  b().ejecutar("UPDATE orgs SET plugins = 'mapa,clientes,caja' WHERE id = '" + taller + "'");
  const auto cliente = b().insertar("INSERT INTO clientes (org_id, nombre) VALUES (?, 'Ana')", clinica);
  const auto servicio = b().insertar(
      "INSERT INTO servicios (org_id, nombre, precio_c, duracion_min) VALUES (?, 'Consulta', 50000, 30)", clinica);
  const auto cargo = b().insertar(
      "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence) VALUES (?, ?, 'Estudio', "
      "'2025-01', 5000, '2025-01-05')",
      clinica, cliente);
  const auto cita = b().insertar(
      "INSERT INTO citas (org_id, cliente_id, servicio_id, inicio, fin, monto_c) VALUES (?, ?, ?, "
      "'2030-01-10T10:00', '2030-01-10T10:30', 50000)",
      clinica, cliente, servicio);
  // The amount is stored with the row, so the charge request can leave out `monto_c`. In the sweep
  // above the service request is created without one, and the body has to bring it.
  const auto solicitud = b().insertar(
      "INSERT INTO solicitudes (org_id, titulo, monto_c) VALUES (?, 'Fuga', 15000)", taller);

  struct Caso {
    // `origen` is more than a label for messages: it goes into the SQL below as `origen_tipo`, so
    // it must match the stored word exactly.
    std::string origen, ruta;
    std::int64_t id;
  } casos[] = {
      {"cargo", "/o/" + clinica + "/cargos/" + std::to_string(cargo) + "/cobro", cargo},
      {"cita", "/o/" + clinica + "/agenda/" + std::to_string(cita) + "/cobro", cita},
      {"solicitud", "/o/" + taller + "/mapa/" + std::to_string(solicitud) + "/cobro", solicitud},
  };
  for (const auto& c : casos) {
    // Origins are tried one after another: the ten requests for one are over before the next
    // begins. The references the lambda captures stay valid, because these futures wait for their
    // threads even when an ASSERT leaves the loop early.
    std::vector<std::future<prueba::RespuestaHttp>> futuros;
    for (int i = 0; i < 10; ++i)
      futuros.push_back(std::async(std::launch::async, [&] { return enviar({c.ruta, {}, R"({"canal":"qr"})"}); }));
    std::set<std::string> ids;
    int nuevos = 0;
    for (auto& f : futuros) {
      const auto r = f.get();
      ASSERT_EQ(r.estado, 200) << c.origen << " " << r.cuerpo;
      const auto j = nlohmann::json::parse(r.cuerpo);
      ASSERT_EQ(j["ok"], true) << c.origen << " " << r.cuerpo;
      // The set folds repeats: ten replies naming the same charge leave one entry, while a second
      // charge would leave two.
      ids.insert(j["id"].get<std::string>());
      if (j["existente"] == false) ++nuevos;
    }
    EXPECT_EQ(ids.size(), 1u) << c.origen;
    EXPECT_EQ(nuevos, 1) << c.origen;
    // Asks the table as well as the replies, so a second pending charge that no reply mentions
    // would still be noticed.
    EXPECT_EQ(b().entero("SELECT COUNT(*) FROM cobros WHERE estado = 'pendiente' AND origen_tipo = '" + c.origen +
                         "' AND origen_id = " + std::to_string(c.id)),
              1)
        << c.origen;
  }
}

}  // namespace
