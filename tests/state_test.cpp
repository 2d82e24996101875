/*
 * Checks the shared state pieces behind the server: event encoding and broadcast, the log table,
 * the sliding-window limiter, the figures cache and the per-key turns. An event passed to
 * registrar_bitacora is written as a row and then reaches the subscribed receivers, which queue it
 * until tomar or esperar drains them. Time-dependent tests mostly inject a clock lambda that reads
 * a local variable, so windows and lifetimes move by assignment instead of by sleeping. Threaded
 * tests join their workers before reading results those workers wrote without a lock.
 */
#include "state.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <SQLiteCpp/Statement.h>

#include "db.hpp"
#include "fixturas_prueba.hpp"

namespace {

using fixturas::CarpetaTemporal;
using state::Evento;

// The number goes into both the message and the amount, so a test can tell from "#44" alone which
// event arrived and which ones were dropped before it.
Evento evento(int n) { return Evento{"org", "pago", "#" + std::to_string(n), std::nullopt, n}; }

std::vector<std::string> mensajes(const std::vector<Evento>& eventos) {
  std::vector<std::string> lista;
  for (const auto& e : eventos) lista.push_back(e.mensaje);
  return lista;
}

TEST(Evento, JsonCompactoConLasCincoLlavesEnOrden) {
  struct Caso {
    Evento evento;
    std::string json;
  };
  // An absent cobro_id or monto_c becomes null, while an empty string and a zero stay as "" and 0.
  // Readers of the JSON can therefore tell "not given" from "given but empty". The keys are
  // compared as text, so their order matters too.
  const Caso casos[] = {
      {{"clinica", "sistema", "🏥 Negocio listo", std::nullopt, std::nullopt},
       R"({"org_id":"clinica","tipo":"sistema","mensaje":"🏥 Negocio listo","cobro_id":null,"monto_c":null})"},
      {{"clinica", "pago", "✅ Pago \"recibido\"\n", "01HX", -150},
       R"({"org_id":"clinica","tipo":"pago","mensaje":"✅ Pago \"recibido\"\n","cobro_id":"01HX","monto_c":-150})"},
      {{"a", "cobro", "", std::string(), 0}, R"({"org_id":"a","tipo":"cobro","mensaje":"","cobro_id":"","monto_c":0})"},
      // Text that is not UTF-8 must not make the broadcast throw.
      {{"a", "cobro", "x\xff", std::nullopt, std::nullopt},
       "{\"org_id\":\"a\",\"tipo\":\"cobro\",\"mensaje\":\"x\xEF\xBF\xBD\",\"cobro_id\":null,\"monto_c\":null}"},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(caso.evento.json(), caso.json);
    // The line break inside the second message must come out escaped in the JSON. A raw one would
    // split the data line, since the frame gives each event a single data field and ends it with a
    // blank line.
    EXPECT_EQ(caso.evento.marco_sse(), "event: " + caso.evento.tipo + "\ndata: " + caso.json + "\n\n");
  }
}

// Gives each test its own folder, database and limiter, so rows and counts from one test never
// reach another.
class Bitacora : public ::testing::Test {
 protected:
  void SetUp() override {
    estado = fixturas::estado_app(carpeta.ruta());
    estado.limites = std::make_shared<state::Limites>();
  }

  std::vector<std::vector<std::string>> lineas() {
    auto c = estado.db->tomar();
    // Reads the rows back in insertion order. The statement is declared after the connection
    // handle, so it is finalized before the handle is given back on return.
    SQLite::Statement st(*c, "SELECT org_id, tipo, mensaje, ts FROM bitacora ORDER BY id");
    std::vector<std::vector<std::string>> filas;
    while (st.executeStep()) {
      filas.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                       st.getColumn(3).getString()});
    }
    return filas;
  }

  // Declared before estado because members are destroyed in reverse order: the state goes first
  // and the folder it was built on goes last.
  CarpetaTemporal carpeta;
  EstadoApp estado;
};

TEST_F(Bitacora, EscribeLaLineaYLlegaADosReceptores) {
  auto a = estado.eventos->suscribir();
  auto b = estado.eventos->suscribir();
  state::registrar_bitacora(estado, "clinica", "pago", "✅ Pago recibido", "01HXCOBRO", 12345);
  state::registrar_bitacora(estado, "escuela", "cargo", "📚 Colegiatura");

  auto filas = lineas();
  ASSERT_EQ(filas.size(), 2u);
  EXPECT_EQ(filas[0][0], "clinica");
  EXPECT_EQ(filas[0][1], "pago");
  EXPECT_EQ(filas[0][2], "✅ Pago recibido");
  // regex_match has to cover the whole text, so a fraction of a second, a "T" separator or a zone
  // suffix would fail. The stored value is printed on failure.
  EXPECT_TRUE(std::regex_match(filas[0][3], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << filas[0][3];

  // Borrowed pointers; a and b keep ownership. Each receiver has its own queue, so draining the
  // first must leave both events waiting in the second.
  for (auto* r : {a.get(), b.get()}) {
    auto lote = r->tomar();
    EXPECT_EQ(lote.perdidos, 0u);
    ASSERT_EQ(lote.eventos.size(), 2u);
    EXPECT_EQ(lote.eventos[0].json(),
              R"({"org_id":"clinica","tipo":"pago","mensaje":"✅ Pago recibido","cobro_id":"01HXCOBRO","monto_c":12345})");
    EXPECT_EQ(lote.eventos[1].org_id, "escuela");
    EXPECT_FALSE(lote.eventos[1].cobro_id);
    // The first tomar emptied the queue, so a second one returns nothing rather than the same
    // events again.
    EXPECT_TRUE(r->tomar().eventos.empty());
  }
}

TEST_F(Bitacora, SinReceptoresOSinTablaNoFallaHaciaQuienLlama) {
  // With nobody subscribed the broadcast reaches no one, yet the row must still be written.
  state::registrar_bitacora(estado, "clinica", "sistema", "nadie escucha");
  EXPECT_EQ(lineas().size(), 1u);

  // A receiver subscribed later sees nothing of what was sent before it.
  auto r = estado.eventos->suscribir();
  EXPECT_TRUE(r->tomar().eventos.empty());

  // The handle is a temporary that dies at the end of this statement, so the connection is free
  // again before the next call tries to insert.
  estado.db->tomar()->exec("DROP TABLE bitacora");
  // The insert cannot succeed without its table. The call must still return normally and the event
  // must still reach the receiver, so a database failure does not silence live listeners.
  state::registrar_bitacora(estado, "clinica", "sistema", "sin tabla");
  EXPECT_EQ(mensajes(r->tomar().eventos), std::vector<std::string>{"sin tabla"});
}

TEST(CanalEventos, ReceptorAtrasadoSaltaLoPerdidoYSigue) {
  state::CanalEventos canal;
  auto lento = canal.suscribir();
  auto al_dia = canal.suscribir();
  for (int i = 0; i < 256; ++i) canal.enviar(evento(i));
  auto lote = al_dia->tomar();
  EXPECT_EQ(lote.perdidos, 0u);
  EXPECT_EQ(lote.eventos.size(), 256u);  // exactly the capacity: nothing lost

  // The slow receiver has drained nothing, so 300 events compete for 256 places. The oldest 44, #0
  // to #43, are dropped and its next batch runs from #44 to #299. Sending goes on regardless of
  // how far behind it is.
  for (int i = 256; i < 300; ++i) canal.enviar(evento(i));
  lote = lento->tomar();
  EXPECT_EQ(lote.perdidos, 44u);
  ASSERT_EQ(lote.eventos.size(), 256u);
  EXPECT_EQ(lote.eventos.front().mensaje, "#44");
  EXPECT_EQ(lote.eventos.back().mensaje, "#299");

  canal.enviar(evento(300));
  lote = lento->tomar();
  // Taking a batch also resets the loss count, so the earlier 44 are not reported twice.
  EXPECT_EQ(lote.perdidos, 0u);
  EXPECT_EQ(mensajes(lote.eventos), std::vector<std::string>{"#300"});
  // This receiver was drained at #255, so it now holds #256 to #300, which is 45 events.
  EXPECT_EQ(al_dia->tomar().eventos.size(), 45u);
}

TEST(CanalEventos, EnvioSinReceptoresSeDescarta) {
  state::CanalEventos canal;
  // enviar returns how many receivers got the event. Event 1 has none and is dropped, not stored
  // for later subscribers.
  EXPECT_EQ(canal.enviar(evento(1)), 0u);
  {
    auto r = canal.suscribir();
    EXPECT_EQ(canal.receptores(), 1u);
    EXPECT_EQ(canal.enviar(evento(2)), 1u);
  }
  // Destroying the receiver at the end of the block is what unsubscribes it; there is no explicit
  // call.
  EXPECT_EQ(canal.receptores(), 0u);
  EXPECT_EQ(canal.enviar(evento(3)), 0u);
}

TEST(CanalEventos, AvisaTrasCadaEnvioSinBloquear) {
  state::CanalEventos canal;
  auto r = canal.suscribir();
  canal.enviar(evento(0));

  // Registered with an event already waiting: called at once.
  std::vector<std::string> vistos;
  int avisos = 0;
  // The callback captures locals by reference, so those must outlive its registration. It runs
  // once here for the waiting event and once for each later send, which gives 1 + 2 = 3.
  r->al_haber_mas([&] {
    ++avisos;
    // Draining from inside the wake-up must not deadlock.
    for (auto& e : r->tomar().eventos) vistos.push_back(e.mensaje);
  });
  EXPECT_EQ(avisos, 1);
  canal.enviar(evento(1));
  canal.enviar(evento(2));
  EXPECT_EQ(avisos, 3);
  EXPECT_EQ(vistos, (std::vector<std::string>{"#0", "#1", "#2"}));

  // An empty function removes the callback. Event #3 then stays queued without a notice, and that
  // is why the next registration fires immediately.
  r->al_haber_mas({});
  canal.enviar(evento(3));
  EXPECT_EQ(avisos, 3);

  int otro = 0;
  r->al_haber_mas([&] { ++otro; });
  // Once the receiver is gone its callback must not run again, so sending event 4 leaves the count
  // at 1.
  r.reset();
  canal.enviar(evento(4));
  EXPECT_EQ(otro, 1);  // only the one for the event that was pending at registration
}

TEST(CanalEventos, TodosLosReceptoresVenElMismoOrden) {
  constexpr int kHilos = 4;
  constexpr int kPorHilo = 2000;
  state::CanalEventos canal(kHilos * kPorHilo);  // room for everything: nothing is lost
  auto a = canal.suscribir();
  auto b = canal.suscribir();

  // Drains until 8,000 messages have arrived or 200 ms pass without one. The timeout keeps a lost
  // event from hanging the test.
  auto drenar = [](state::Receptor& r, std::vector<std::string>& vistos) {
    while (vistos.size() < static_cast<std::size_t>(kHilos * kPorHilo)) {
      auto lote = r.esperar(std::chrono::milliseconds(200));
      if (lote.eventos.empty()) return;  // stalled: the assertion below reports it
      for (auto& e : lote.eventos) vistos.push_back(std::move(e.mensaje));
    }
  };
  std::vector<std::string> vistos_a, vistos_b;
  std::thread ta([&] { drenar(*a, vistos_a); });
  std::thread tb([&] { drenar(*b, vistos_b); });
  std::vector<std::thread> emisores;
  for (int h = 0; h < kHilos; ++h) {
    // h is captured by value because the loop changes it while the threads run. Thread 2 sends
    // 4000 to 5999, so no number repeats across senders.
    emisores.emplace_back([&, h] {
      for (int i = 0; i < kPorHilo; ++i) canal.enviar(evento(h * kPorHilo + i));
    });
  }
  for (auto& t : emisores) t.join();
  ta.join();
  tb.join();
  EXPECT_EQ(vistos_a.size(), static_cast<std::size_t>(kHilos * kPorHilo));
  // The interleaving of the four senders is free, but both receivers must see the same one.
  // Comparing against a fixed sequence would fail at random.
  EXPECT_EQ(vistos_a, vistos_b);
}

TEST(Limites, VentanaDeslizante) {
  struct Paso {
    std::int64_t segundo;
    const char* clave;
    std::int64_t limite;
    std::int64_t ventana;
    bool permitido;
  };
  struct Caso {
    const char* nombre;
    std::vector<Paso> pasos;
  };
  // Each step gives the second, key, limit, window and expected answer. A mark made at 0 with a
  // window of 60 still counts at 59 and is gone at 60. Rejected calls leave no mark: with a window
  // of 10, the refusal at 5 does not stop the call at 10. After the clock steps back from 100 to
  // 50, the mark at 100 keeps blocking through 109 and frees at 110.
  const Caso casos[] = {
      {"tres por minuto",
       {{0, "k", 3, 60, true}, {0, "k", 3, 60, true}, {0, "k", 3, 60, true}, {0, "k", 3, 60, false},
        {59, "k", 3, 60, false}, {60, "k", 3, 60, true}, {60, "k", 3, 60, true}, {60, "k", 3, 60, true},
        {60, "k", 3, 60, false}}},
      {"un rechazo no alarga la espera", {{0, "k", 1, 10, true}, {5, "k", 1, 10, false}, {10, "k", 1, 10, true}}},
      {"claves independientes",
       {{0, "login:a", 1, 600, true}, {0, "login:b", 1, 600, true}, {1, "login:a", 1, 600, false},
        {1, "login:b", 1, 600, false}}},
      {"límite cero o negativo", {{0, "k", 0, 60, false}, {0, "k", -1, 60, false}}},
      {"ventana cero o negativa no guarda nada",
       {{0, "k", 1, 0, true}, {0, "k", 1, 0, true}, {0, "k", 1, -5, true}}},
      {"clave vacía", {{0, "", 5, 60, false}}},
      {"reloj atrasado: la marca futura cuenta hasta que pasa la ventana",
       {{100, "k", 1, 10, true}, {50, "k", 1, 10, false}, {109, "k", 1, 10, false}, {110, "k", 1, 10, true}}},
  };
  for (const auto& caso : casos) {
    std::int64_t ahora = 0;
    // A new limiter for each case, since most cases reuse the key "k". The lambda reads ahora by
    // reference, so setting it before each step moves the limiter's clock.
    state::Limites limites([&] { return ahora; });
    for (std::size_t i = 0; i < caso.pasos.size(); ++i) {
      const auto& p = caso.pasos[i];
      ahora = p.segundo;
      EXPECT_EQ(limites.permitir(p.clave, p.limite, p.ventana), p.permitido) << caso.nombre << ", paso " << i;
    }
  }
}

TEST(Limites, LasClavesVencidasNoSeAcumulan) {
  std::int64_t ahora = 1'700'000'000;
  state::Limites limites([&] { return ahora; });
  EXPECT_FALSE(limites.permitir("", 5, 60));
  limites.permitir("k", 1, 0);
  limites.permitir("nunca", 0, 60);
  // An empty key, a zero window and a zero limit must each leave no entry behind, whether the call
  // was allowed or refused.
  EXPECT_EQ(limites.claves(), 0u);

  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(limites.permitir("login:" + std::to_string(i), 12, 600));
  EXPECT_EQ(limites.claves(), 10'000u);
  // Keys inside their window stay and keep counting.
  ahora += 599;
  // This key already has one mark from the loop, now 599 seconds old and still inside its window.
  // Eleven more make twelve, the limit, so the following call is refused.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(limites.permitir("login:7", 12, 600));
  EXPECT_FALSE(limites.permitir("login:7", 12, 600));

  // The logins expire; then a new key a second, each with a one-second window.
  ahora += 1;
  EXPECT_TRUE(limites.permitir("geo:vivo", 1, 1'000'000));
  // The peak is tracked on every step because the final count alone would hide a map that grew
  // large and was swept late.
  std::size_t mayor = 0;
  for (int i = 0; i < 40'000; ++i) {
    ++ahora;
    limites.permitir("nueva:" + std::to_string(i), 10, 1);
    mayor = std::max(mayor, limites.claves());
  }
  EXPECT_LE(mayor, 2 * 10'012u) << "the map grew past twice its live keys";
  EXPECT_LE(limites.claves(), 1024u) << "expired keys must not pile up";
  // Only about 40,000 of its 1,000,000 seconds have passed, so a refusal proves the sweeps kept
  // its mark. Had they removed it, this call would be allowed.
  EXPECT_FALSE(limites.permitir("geo:vivo", 1, 1'000'000));  // a live key survives the sweeps
}

// A burst of keys is dropped once its window passes, even when the map
// never doubles again afterwards.
TEST(Limites, LasClavesVencidasSeVanConElTiempo) {
  std::int64_t ahora = 1'700'000'000;
  state::Limites limites([&] { return ahora; });
  for (int i = 0; i < 5'000; ++i) limites.permitir("login:" + std::to_string(i), 12, 600);
  EXPECT_EQ(limites.claves(), 5'000u);
  ahora += 600;
  // All 5,000 marks are exactly 600 seconds old and have expired. One call for a new key must
  // clear them, leaving just that key.
  limites.permitir("otra", 12, 600);
  EXPECT_EQ(limites.claves(), 1u);
}

// Resident memory in KB. The second field of statm counts pages, so 1,000 pages of 4,096 bytes
// give 4,000. Both values stay 0 if the file cannot be read.
long residente_kb() {
  std::ifstream f("/proc/self/statm");
  long total = 0, residente = 0;
  f >> total >> residente;
  return residente * (sysconf(_SC_PAGESIZE) / 1024);
}

// Twenty thousand distinct 60,000-byte keys inside one window once took over
// a gigabyte; a long key is now kept as a short digest. Bound: 64 MB.
TEST(Limites, ClavesLargasNoAgotanLaMemoria) {
  // The clock stands still, so no key expires and all 20,000 must be held at once.
  state::Limites limites([] { return std::int64_t{1'700'000'000}; });
  std::string clave(60'000, 'x');
  // Measured after the key buffer is allocated, so the buffer itself is not counted as growth.
  const long antes = residente_kb();
  for (int i = 0; i < 20'000; ++i) {
    // Writes eleven digits and a terminator inside the string without changing its length. The
    // keys therefore share their first 100 bytes and their size, and telling them apart requires
    // looking further in.
    std::snprintf(clave.data() + 100, 12, "%011d", i);
    ASSERT_TRUE(limites.permitir(clave, 12, 600));
  }
  EXPECT_EQ(limites.claves(), 20'000u);
  EXPECT_LT(residente_kb() - antes, 64 * 1024);
  // Equal long keys still count together; different ones apart.
  std::snprintf(clave.data() + 100, 12, "%011d", 7);
  // Key 7 was counted once in the loop, so these eleven calls bring it to its limit of 12.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(limites.permitir(clave, 12, 600));
  EXPECT_FALSE(limites.permitir(clave, 12, 600));
}

TEST(Limites, LimitarFrecuenciaUsaElMapaCompartido) {
  EstadoApp estado;
  estado.limites = std::make_shared<state::Limites>();
  // Copying the state copies the shared pointer, not the limiter. The use made through estado must
  // therefore block the same key through copia.
  EstadoApp copia = estado;
  EXPECT_TRUE(state::limitar_frecuencia(estado, "conciliar:X", 1, 60));
  EXPECT_FALSE(state::limitar_frecuencia(copia, "conciliar:X", 1, 60));
  EXPECT_TRUE(state::limitar_frecuencia(copia, "conciliar:Y", 1, 60));
}

TEST(Limites, SeguroEntreHilos) {
  state::Limites limites;
  std::atomic<int> permitidos = 0;
  std::vector<std::thread> hilos;
  for (int h = 0; h < 8; ++h) {
    hilos.emplace_back([&] {
      // Eight threads make 8,000 attempts and each true adds one. The day-long window keeps marks
      // from expiring during the run, so exactly 600 may pass; a race between checking and
      // recording would let more through.
      for (int i = 0; i < 1000; ++i) permitidos += limites.permitir("cobros:global", 600, 86400);
    });
  }
  for (auto& t : hilos) t.join();
  EXPECT_EQ(permitidos, 600);
}

// Kept figures answer for their business and day until that business has
// an event or their life ends; an event while they were read keeps them out.
TEST(CacheCifras, HastaElSiguienteEventoDelNegocioElDiaOLaVida) {
  using J = nlohmann::ordered_json;
  auto ahora = std::chrono::steady_clock::time_point{};
  state::CacheCifras cache(8, std::chrono::milliseconds(300), [&ahora] { return ahora; });
  auto cifras = [](int n) { return std::make_shared<const J>(J{{"n", n}}); };

  // A miss still returns a version, which guardar needs later to tell whether the business had an
  // event in the meantime.
  auto h = cache.buscar("a", "2025-03-10");
  EXPECT_EQ(h.cifras, nullptr);
  cache.guardar("a", "2025-03-10", h.version, cifras(1));
  ASSERT_NE(cache.buscar("a", "2025-03-10").cifras, nullptr);
  EXPECT_EQ((*cache.buscar("a", "2025-03-10").cifras)["n"], 1);
  EXPECT_EQ(cache.buscar("a", "2025-03-11").cifras, nullptr) << "another day";
  EXPECT_EQ(cache.buscar("b", "2025-03-10").cifras, nullptr) << "another business";

  cache.cambio("b");
  EXPECT_NE(cache.buscar("a", "2025-03-10").cifras, nullptr) << "another business's event";
  cache.cambio("a");
  EXPECT_EQ(cache.buscar("a", "2025-03-10").cifras, nullptr) << "its own event";

  // Read before an event, stored after it: not kept.
  h = cache.buscar("a", "2025-03-10");
  // The event arrives between reading the version and storing, so the version handed to guardar is
  // stale and the figures are discarded. Keeping them would serve totals that lack the event.
  cache.cambio("a");
  cache.guardar("a", "2025-03-10", h.version, cifras(2));
  EXPECT_EQ(cache.buscar("a", "2025-03-10").cifras, nullptr);

  h = cache.buscar("a", "2025-03-10");
  cache.guardar("a", "2025-03-10", h.version, cifras(3));
  // The entry is still served at 299 ms and gone at exactly 300, so its life excludes the end
  // point.
  ahora += std::chrono::milliseconds(299);
  ASSERT_NE(cache.buscar("a", "2025-03-10").cifras, nullptr) << "within its life";
  EXPECT_EQ((*cache.buscar("a", "2025-03-10").cifras)["n"], 3);
  ahora += std::chrono::milliseconds(1);
  EXPECT_EQ(cache.buscar("a", "2025-03-10").cifras, nullptr) << "past its life";
}

TEST(CacheCifras, LlenaEmpiezaDeNuevo) {
  using J = nlohmann::ordered_json;
  state::CacheCifras cache(2);
  // Version 0 is accepted here because neither business has had an event.
  for (std::string org : {"a", "b"}) cache.guardar(org, "d", 0, std::make_shared<const J>(org));
  cache.guardar("b", "d", 0, std::make_shared<const J>("b2"));  // replacing a kept business does not count as new
  EXPECT_NE(cache.buscar("a", "d").cifras, nullptr);
  // A third business does not fit in a cache of two, so the kept entries are dropped and the new
  // one is stored.
  cache.guardar("c", "d", 0, std::make_shared<const J>("c"));
  EXPECT_EQ(cache.buscar("a", "d").cifras, nullptr);
  EXPECT_EQ(*cache.buscar("c", "d").cifras, "c");
}

// One key's holders run one at a time while another key goes on, and no
// entry outlives its last holder.
TEST(Turnos, SerializeOneKeyOnlyAndLeaveNothingBehind) {
  state::Turnos turnos;
  std::atomic<int> dentro{0}, maximo{0};
  std::vector<std::thread> hilos;
  for (int i = 0; i < 8; ++i) {
    hilos.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        auto turno = turnos.tomar("org\ncargo\n1");
        // Counted while the turn is held. If two holders of this key ever overlapped, one of them
        // would read 2 here.
        const int ahora = ++dentro;
        int visto = maximo.load();
        // Raises the maximum without a lock. A failed exchange reloads visto, so the loop ends
        // once this value is stored or another thread has stored one at least as high.
        while (ahora > visto && !maximo.compare_exchange_weak(visto, ahora)) {
        }
        // Must come before the turn is released at the end of the loop body; otherwise the next
        // holder could enter while this one was still counted.
        --dentro;
      }
    });
  }
  for (auto& h : hilos) h.join();
  {
    // Another key is taken while this one is held.
    auto turno = turnos.tomar("org\ncargo\n1");
    // Joined while the first key is held, so if the two keys shared a lock this would never
    // return. The other turn ends with its thread, leaving one entry.
    std::thread([&] { auto otro = turnos.tomar("org\ncita\n1"); }).join();
    EXPECT_EQ(turnos.claves(), 1u);
  }
  EXPECT_EQ(maximo.load(), 1);
  EXPECT_EQ(turnos.claves(), 0u);
}

}  // namespace
