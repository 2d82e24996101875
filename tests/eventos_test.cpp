// Live events: the stream source of one business, and the stream as a
// browser receives it from the real server, of one business or of several.
#include "rutas.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "state.hpp"
#include "tests/cobros_prueba.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using pruebas_cobros::Banco;
using pruebas_cobros::credencial;
using pruebas_cobros::mas_rapida_de_tres;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

state::Evento evento(std::string org, std::string tipo, std::string mensaje,
                     std::optional<std::string> cobro = std::nullopt, std::optional<std::int64_t> monto = std::nullopt) {
  return {std::move(org), std::move(tipo), std::move(mensaje), std::move(cobro), monto};
}

// ---- The source, without a server ----

TEST(FlujoEventos, SoloLosDeSuNegocioEnFormaDeEvento) {
  state::CanalEventos canal;
  auto flujo = rutas::flujo_eventos(canal.suscribir(), "a");
  int avisos = 0;
  flujo->al_haber_mas([&] { ++avisos; });

  canal.enviar(evento("b", "cobro", "de otro", "X", 5));
  canal.enviar(evento("a", "cobro", "Cobro por QR CoDi creado: $1.00 · Café", "01J", 100));
  canal.enviar(evento("ab", "pago", "prefijo no basta"));
  canal.enviar(evento("a", "sistema", "Dijo \"hola\"\nadiós"));
  EXPECT_EQ(avisos, 4);  // woken for every send; the filter is in tomar()
  // Each carries its identity: the channel's process and the event's number.
  const std::string p = canal.proceso();
  EXPECT_THAT(flujo->tomar(),
              ElementsAre("id: " + p + ".1\nevent: cobro\ndata: {\"org_id\":\"a\",\"tipo\":\"cobro\",\"mensaje\":\"Cobro por QR CoDi "
                          "creado: $1.00 · Café\",\"cobro_id\":\"01J\",\"monto_c\":100}\n\n",
                          "id: " + p + ".3\nevent: sistema\ndata: {\"org_id\":\"a\",\"tipo\":\"sistema\",\"mensaje\":\"Dijo "
                          "\\\"hola\\\"\\nadiós\",\"cobro_id\":null,\"monto_c\":null}\n\n"));
  EXPECT_TRUE(flujo->tomar().empty());
}

// Numbers count from 0 in each process: each channel names its own, so that
// a number of one process is never taken for the same of another.
TEST(FlujoEventos, CadaProcesoTieneSuNombre) {
  state::CanalEventos uno, otro;
  EXPECT_THAT(uno.proceso(), ::testing::MatchesRegex("[0-9a-f]{12}"));
  EXPECT_NE(uno.proceso(), otro.proceso());
}

TEST(FlujoEventos, UnLectorLentoPierdeLosViejosYSigue) {
  state::CanalEventos canal;
  auto flujo = rutas::flujo_eventos(canal.suscribir(), "a");
  flujo->al_haber_mas([] {});
  for (int i = 0; i < 300; ++i) canal.enviar(evento("a", "cobro", std::to_string(i)));
  auto tramas = flujo->tomar();
  ASSERT_EQ(tramas.size(), 256u);
  EXPECT_THAT(tramas.front(), HasSubstr("\"mensaje\":\"44\""));
  EXPECT_THAT(tramas.back(), HasSubstr("\"mensaje\":\"299\""));
  canal.enviar(evento("a", "pago", "sigue"));
  auto despues = flujo->tomar();
  ASSERT_EQ(despues.size(), 1u);
  EXPECT_THAT(despues[0], HasSubstr("sigue"));
}

TEST(FlujoEventos, CerrarSueltaLaSuscripcion) {
  state::CanalEventos canal;
  auto flujo = rutas::flujo_eventos(canal.suscribir(), "a");
  int avisos = 0;
  flujo->al_haber_mas([&] { ++avisos; });
  EXPECT_EQ(canal.receptores(), 1u);
  flujo->cerrar();
  flujo->cerrar();
  EXPECT_EQ(canal.receptores(), 0u);
  EXPECT_EQ(canal.enviar(evento("a", "cobro", "nadie")), 0u);
  EXPECT_EQ(avisos, 0);
  EXPECT_TRUE(flujo->tomar().empty());
}

// ---- Over HTTP ----

// A bare HTTP/1.1 client that keeps reading an event stream, as a browser's
// EventSource does, and undoes the chunked framing.
class ClienteSse {
 public:
  ClienteSse(std::uint16_t puerto, const std::string& ruta, const std::string& cookie) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = htons(puerto);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) throw std::runtime_error("connect");
    std::string pedido = "GET " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    if (!cookie.empty()) pedido += "Cookie: " + cookie + "\r\n";
    pedido += "\r\n";
    ::send(fd_, pedido.data(), pedido.size(), MSG_NOSIGNAL);
    auto limite = std::chrono::steady_clock::now() + 5s;
    while (crudo_.find("\r\n\r\n") == std::string::npos && recibir(limite)) {
    }
    auto fin = crudo_.find("\r\n\r\n");
    if (fin == std::string::npos) throw std::runtime_error("sin cabecera");
    cabecera_ = crudo_.substr(0, fin + 2);
    crudo_.erase(0, fin + 4);
    troceado_ = cabecera_.find("chunked") != std::string::npos;
    desenmarcar();
  }
  ~ClienteSse() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClienteSse(ClienteSse&& otro) noexcept
      : fd_(std::exchange(otro.fd_, -1)),
        crudo_(std::move(otro.crudo_)),
        cabecera_(std::move(otro.cabecera_)),
        cuerpo_(std::move(otro.cuerpo_)),
        troceado_(otro.troceado_) {}
  ClienteSse& operator=(ClienteSse&&) = delete;

  const std::string& cabecera() const { return cabecera_; }
  int estado() const { return std::stoi(cabecera_.substr(9, 3)); }

  // Reads until the body so far holds `marca`, or the time runs out; the body so far.
  const std::string& esperar(std::string_view marca, std::chrono::milliseconds espera) {
    auto limite = std::chrono::steady_clock::now() + espera;
    while (cuerpo_.find(marca) == std::string::npos && recibir(limite)) desenmarcar();
    return cuerpo_;
  }
  const std::string& cuerpo() const { return cuerpo_; }

 private:
  bool recibir(std::chrono::steady_clock::time_point limite) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (resta.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) return false;
    char bufer[4096];
    auto n = ::recv(fd_, bufer, sizeof bufer, 0);
    if (n <= 0) return false;
    crudo_.append(bufer, static_cast<std::size_t>(n));
    return true;
  }
  void desenmarcar() {
    if (!troceado_) {
      cuerpo_ += crudo_;
      crudo_.clear();
      return;
    }
    while (true) {
      auto linea = crudo_.find("\r\n");
      if (linea == std::string::npos) return;
      std::size_t largo = std::stoul(crudo_.substr(0, linea), nullptr, 16);
      if (crudo_.size() < linea + 2 + largo + 2) return;
      cuerpo_ += crudo_.substr(linea + 2, largo);
      crudo_.erase(0, linea + 2 + largo + 2);
    }
  }

  int fd_ = -1;
  std::string crudo_, cabecera_, cuerpo_;
  bool troceado_ = false;
};

class Eventos : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    banco = new Banco(prueba::Pares{{"BRENVOLI_LATIDO_SSE_S", "1"}});
    banco->agregar_org("a", "Negocio A", true);
    banco->agregar_org("b", "Negocio B", false);
    banco->agregar_org("c", "Negocio C", true);
  }
  static void TearDownTestSuite() {
    delete banco;
    banco = nullptr;
  }
  static ClienteSse abrir(const std::string& org, const pruebas_cobros::Credencial& s) {
    return ClienteSse(banco->programa().puerto(), "/o/" + org + "/eventos", s.cookie);
  }
  // The session's stream of the businesses named in `negocios`.
  static ClienteSse abrir_varios(const std::string& negocios, const pruebas_cobros::Credencial& s) {
    return ClienteSse(banco->programa().puerto(), "/eventos?negocios=" + negocios, s.cookie);
  }
  // Opens a stream and keeps it in `abiertos` when it is accepted; a refused
  // one must be the 429 with its message. A name with a comma opens the
  // session's stream of those businesses.
  static bool tomar(std::vector<ClienteSse>& abiertos, const std::string& org, const pruebas_cobros::Credencial& s) {
    ClienteSse c = org.find(',') == std::string::npos ? abrir(org, s) : abrir_varios(org, s);
    if (c.estado() == 200) {
      abiertos.push_back(std::move(c));
      return true;
    }
    EXPECT_EQ(c.estado(), 429);
    EXPECT_EQ(c.esperar("pestañas", 5s), "Demasiadas conexiones en vivo abiertas; cierra otras pestañas");
    return false;
  }
  static Banco* banco;
};
Banco* Eventos::banco = nullptr;

TEST_F(Eventos, ElCobroLlegaSoloALasPaginasDeSuNegocio) {
  auto admin = credencial();
  ClienteSse de_a = abrir("a", admin);
  ClienteSse de_a_dueno = abrir("a", credencial(auth::Rol::Dueno, "a"));
  ClienteSse de_b = abrir("b", admin);
  for (auto* c : {&de_a, &de_a_dueno, &de_b}) {
    EXPECT_EQ(c->estado(), 200);
    EXPECT_THAT(c->cabecera(), HasSubstr("content-type: text/event-stream\r\n"));
    EXPECT_THAT(c->cabecera(), HasSubstr("cache-control: no-cache\r\n"));
    EXPECT_THAT(c->cabecera(), HasSubstr("x-content-type-options: nosniff\r\n"));
  }

  auto r = json::parse(banco->post_json(admin, "/o/a/cobros", R"({"canal":"qr","monto_c":100,"concepto":"Café"})").cuerpo);
  ASSERT_EQ(r["ok"], true) << r;
  const std::string esperado = "event: cobro\ndata: {\"org_id\":\"a\",\"tipo\":\"cobro\",\"mensaje\":\"Cobro por QR CoDi "
                               "creado: $1.00 · Café\",\"cobro_id\":\"" +
                               r["id"].get<std::string>() + "\",\"monto_c\":100}\n\n";
  EXPECT_THAT(de_a.esperar(esperado, 5s), HasSubstr(esperado));
  EXPECT_THAT(de_a_dueno.esperar(esperado, 5s), HasSubstr(esperado));
  // B sees keep-alives, never A's event.
  de_b.esperar(":\n\n:\n\n", 5s);
  EXPECT_THAT(de_b.cuerpo(), HasSubstr(":\n\n:\n\n"));
  EXPECT_THAT(de_b.cuerpo(), Not(HasSubstr("event:")));
}

// One stream for the tabs of several businesses carries the events of each
// of them, once, and nobody else's.
TEST_F(Eventos, ElFlujoDeVariosNegociosLlevaLosDeCadaUno) {
  auto admin = credencial();
  ClienteSse varios = abrir_varios("a,c,a", admin);
  ClienteSse del_dueno = abrir_varios("a", credencial(auth::Rol::Dueno, "a"));
  for (auto* c : {&varios, &del_dueno}) {
    EXPECT_EQ(c->estado(), 200);
    EXPECT_THAT(c->cabecera(), HasSubstr("content-type: text/event-stream\r\n"));
  }

  std::vector<std::string> ids;
  for (std::string org : {"b", "a", "c"}) {
    auto r = json::parse(
        banco->post_json(admin, "/o/" + org + "/cobros", R"({"canal":"qr","monto_c":100,"concepto":"Varios"})").cuerpo);
    ASSERT_EQ(r["ok"], true) << r;
    ids.push_back(r["id"].get<std::string>());
  }
  varios.esperar(ids[2], 5s);
  EXPECT_THAT(varios.cuerpo(), HasSubstr("event: cobro\ndata: {\"org_id\":\"a\",\"tipo\":\"cobro\""));
  EXPECT_THAT(varios.cuerpo(), HasSubstr("data: {\"org_id\":\"c\",\"tipo\":\"cobro\""));
  EXPECT_THAT(varios.cuerpo(), Not(HasSubstr(ids[0])));
  // Named twice, the business's events still come once.
  auto cuerpo = varios.cuerpo();
  EXPECT_EQ(cuerpo.find(ids[1]), cuerpo.rfind(ids[1]));

  del_dueno.esperar(ids[1], 5s);
  EXPECT_THAT(del_dueno.cuerpo(), HasSubstr(ids[1]));
  EXPECT_THAT(del_dueno.cuerpo(), Not(HasSubstr(ids[2])));
}

TEST_F(Eventos, LatidoEnSilencioYNadaDeAntes) {
  auto admin = credencial();
  // Written before the page opened: never replayed.
  auto r = json::parse(banco->post_json(admin, "/o/a/cobros", R"({"canal":"qr","monto_c":100,"concepto":"Antes"})").cuerpo);
  ASSERT_EQ(r["ok"], true);

  auto inicio = std::chrono::steady_clock::now();
  ClienteSse sse = abrir("a", admin);
  EXPECT_EQ(sse.esperar(":\n\n", 5s), ":\n\n");
  auto primero = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(primero, 900ms);
  EXPECT_LT(primero, 3s);
  EXPECT_EQ(sse.esperar(":\n\n:\n\n", 5s), ":\n\n:\n\n");  // and it stays open
}

TEST_F(Eventos, GuardiaDeSesion) {
  ClienteSse ajeno = abrir("a", credencial(auth::Rol::Dueno, "b"));
  EXPECT_EQ(ajeno.estado(), 403);
  ClienteSse anonimo = abrir("a", {});
  EXPECT_EQ(anonimo.estado(), 303);
  EXPECT_THAT(anonimo.cabecera(), HasSubstr("location: /entrar?siguiente=%2Fo%2Fa%2Feventos\r\n"));
}

// The stream of several businesses guards each name as its own stream does
// (an owner's other business is refused before any name is looked up; a name
// that is no business is refused), but a refused name refuses only itself:
// the stream serves the others and says first which it refused, and why.
TEST_F(Eventos, GuardiaDelFlujoDeVariosNegocios) {
  auto dueno_b = credencial(auth::Rol::Dueno, "b");
  auto admin = credencial();
  struct Caso {
    std::string negocios;
    const pruebas_cobros::Credencial* sesion;
    int estado;
    std::string primero;  // how the first event's data starts, when served
  } casos[] = {
      {"a", &dueno_b, 403, ""},
      {"a,inventado", &dueno_b, 403, ""},
      {"inventado", &admin, 404, ""},
      {"inventado,otro", &admin, 404, ""},
      {"", &admin, 400, ""},
      {",,", &admin, 400, ""},
      {"b", &dueno_b, 200, R"({"servidos":["b"],"rechazados":{},"ultimos":{)"},
      {"b,a,inventado", &dueno_b, 200, R"({"servidos":["b"],"rechazados":{"a":"prohibido","inventado":"prohibido"},"ultimos":{)"},
      {"a,inventado,c,b", &admin, 200, R"({"servidos":["a","c","b"],"rechazados":{"inventado":"inexistente"},"ultimos":{)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.negocios);
    ClienteSse flujo = abrir_varios(c.negocios, *c.sesion);
    EXPECT_EQ(flujo.estado(), c.estado);
    if (c.primero.empty()) continue;
    EXPECT_THAT(flujo.esperar("\n\n", 5s), ::testing::StartsWith("event: negocios\ndata: " + c.primero));
  }
  EXPECT_EQ(abrir_varios(",", admin).esperar("negocio", 5s), "Nombra al menos un negocio en «negocios»");
  ClienteSse anonimo = abrir_varios("a", {});
  EXPECT_EQ(anonimo.estado(), 303);
  EXPECT_THAT(anonimo.cabecera(), HasSubstr("location: /entrar?siguiente=%2Feventos%3Fnegocios%3Da\r\n"));
}

// A stale tab of a business the session may not see cuts no one off: an
// owner's stream naming it beside its own carries its own business's payment.
// Its first event numbers the last event of each business served, so that a
// page drawn before it knows it may have missed one.
TEST_F(Eventos, UnNegocioRechazadoNoCortaALosDemas) {
  auto dueno_a = credencial(auth::Rol::Dueno, "a");
  auto primero = [](ClienteSse& flujo) {
    const std::string& cuerpo = flujo.esperar("\n\n", 5s);
    return json::parse(cuerpo.substr(cuerpo.find('{'), cuerpo.find("\n\n") - cuerpo.find('{')));
  };
  ClienteSse flujo = abrir_varios("c,a", dueno_a);
  ASSERT_EQ(flujo.estado(), 200);
  auto antes = primero(flujo);
  EXPECT_EQ(antes["servidos"], json::array({"a"}));
  EXPECT_EQ(antes["rechazados"], json({{"c", "prohibido"}}));
  auto r = json::parse(banco->post_json(dueno_a, "/o/a/cobros", R"({"canal":"qr","monto_c":100,"concepto":"Propio"})").cuerpo);
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_THAT(flujo.esperar(r["id"].get<std::string>(), 5s),
              HasSubstr("event: cobro\ndata: {\"org_id\":\"a\",\"tipo\":\"cobro\""));

  ClienteSse despues = abrir_varios("a", dueno_a);
  auto ultimo = primero(despues)["ultimos"]["a"];
  ASSERT_TRUE(ultimo.is_number_unsigned()) << primero(despues);
  if (antes["ultimos"].contains("a")) {
    EXPECT_GT(ultimo.get<std::uint64_t>(), antes["ultimos"]["a"].get<std::uint64_t>());
  }
}

// A page names the process its events' number counts in, as the stream's
// first event and each event's identity do: the same one, so that a page
// drawn by another process (before a restart) knows it.
TEST_F(Eventos, LaPaginaYElFlujoNombranElMismoProceso) {
  auto admin = credencial();
  auto pagina = banco->get(admin, "/o/a");
  ASSERT_EQ(pagina.estado, 200);
  std::smatch m;
  const std::string tiempo = pagina.encabezado("server-timing");
  ASSERT_TRUE(std::regex_match(tiempo, m, std::regex("eventos;desc=([0-9]+), proceso;desc=([0-9a-f]{12})"))) << tiempo;
  const std::string proceso = m[2];
  const auto numero = std::stoull(m[1]);

  ClienteSse flujo = abrir_varios("a", admin);
  ASSERT_EQ(flujo.estado(), 200);
  const std::string& cuerpo = flujo.esperar("\n\n", 5s);
  auto primero = json::parse(cuerpo.substr(cuerpo.find('{'), cuerpo.find("\n\n") - cuerpo.find('{')));
  EXPECT_EQ(primero["proceso"], proceso) << primero;
  auto r = json::parse(banco->post_json(admin, "/o/a/cobros", R"({"canal":"qr","monto_c":100,"concepto":"Proceso"})").cuerpo);
  ASSERT_EQ(r["ok"], true) << r;
  const std::string& despues = flujo.esperar(r["id"].get<std::string>(), 5s);
  ASSERT_TRUE(std::regex_search(despues, m, std::regex("id: ([0-9a-f]{12})\\.([0-9]+)\nevent: cobro\n"))) << despues;
  EXPECT_EQ(m[1], proceso);
  EXPECT_GE(std::stoull(m[2]), numero);
}

// A list of names is bounded and checked in linear time: 16,500 distinct
// short names (they fit in the header limit) are refused at once, and 64
// distinct ones are still served.
TEST_F(Eventos, MuchosNombresSeRechazanSinCosto) {
  const std::string digitos = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::vector<std::string> nombres;
  for (std::size_t largo = 1; nombres.size() < 16'500; ++largo) {
    std::vector<std::size_t> i(largo, 0);
    while (nombres.size() < 16'500) {
      std::string n;
      for (auto d : i) n += digitos[d];
      nombres.push_back(n);
      std::size_t k = largo;
      while (k > 0 && ++i[k - 1] == digitos.size()) i[--k] = 0;
      if (k == 0) break;
    }
  }
  std::string lista;
  for (const auto& n : nombres) lista += (lista.empty() ? "" : ",") + n;
  ASSERT_LT(lista.size(), 65'000u);

  auto admin = credencial();
  ClienteSse muchos = abrir_varios(lista, admin);
  EXPECT_EQ(muchos.estado(), 400);
  EXPECT_EQ(muchos.esperar("distintos", 5s), "Demasiados negocios en «negocios»: a lo más 64 distintos");
  // The fastest of three: a loaded machine may delay any one of them.
  auto mejor = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(abrir_varios(lista, admin).estado(), 400);
    mejor = std::min(mejor, std::chrono::steady_clock::now() - inicio);
  }
  EXPECT_LT(mejor, 20ms);

  std::string sesenta_y_cuatro = "a,a,b";
  for (int i = 0; i < 62; ++i) sesenta_y_cuatro += ",x" + std::to_string(i);
  EXPECT_EQ(abrir_varios(sesenta_y_cuatro, admin).estado(), 200);
  EXPECT_EQ(abrir_varios(sesenta_y_cuatro + ",y", admin).estado(), 400);
}

// The administrator and the jury may listen to any business, but a name that
// is no business takes no place: kept open, refusals and streams naming it
// beside a real business still leave the session all of its 16 streams.
TEST_F(Eventos, UnNegocioInexistenteEs404YNoTomaPlaza) {
  for (auto rol : {auth::Rol::Admin, auth::Rol::Jurado}) {
    SCOPED_TRACE(std::string(auth::texto_rol(rol)));
    auto sesion = credencial(rol);
    std::vector<ClienteSse> inventados;
    for (int i = 0; i < 16; ++i) {
      inventados.push_back(abrir("inventado-" + std::to_string(i % 2), sesion));
      EXPECT_EQ(inventados.back().estado(), 404);
      inventados.push_back(abrir_varios("otro,inventado-" + std::to_string(i % 2), sesion));
      EXPECT_EQ(inventados.back().estado(), 404);
    }
    std::vector<ClienteSse> abiertos;
    int aceptados = 0;
    for (int i = 0; i < 17; ++i) aceptados += tomar(abiertos, i % 2 ? "b,inventado" : "b", sesion);
    EXPECT_EQ(aceptados, 16);
  }
}

// Each stream holds a connection: one session cannot take them all.
TEST_F(Eventos, UnaSesionNoAcaparaLasConexiones) {
  auto acaparador = credencial();
  std::vector<ClienteSse> abiertos;
  int aceptados = 0, rechazados = 0;
  for (int i = 0; i < 200; ++i) {
    if (tomar(abiertos, "a", acaparador)) ++aceptados;
    else ++rechazados;
  }
  EXPECT_EQ(aceptados, 16);
  EXPECT_EQ(rechazados, 184);
  // A stream of several businesses is one more of the session's.
  EXPECT_EQ(abrir_varios("a,b", acaparador).estado(), 429);
  auto otra = credencial();
  std::vector<ClienteSse> de_otra;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(tomar(de_otra, i % 2 ? "a,b" : "b", otra));
  EXPECT_FALSE(tomar(de_otra, "b", otra));

  prueba::Sesion cliente(banco->programa().url());
  EXPECT_EQ(cliente.get("/salud").estado, 200);
  EXPECT_EQ(abrir("a", credencial()).estado(), 200);  // another session is not held back

  // A closed page gives its place back once the server sees it gone.
  abiertos.pop_back();
  auto limite = std::chrono::steady_clock::now() + 10s;
  int estado = 0;
  while ((estado = abrir("a", acaparador).estado()) != 200 && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(estado, 200);
}

// One business cannot take the streams of the others: past its 512, its own
// sessions get the 429, while another business's owner still gets a stream
// and the server keeps answering at once.
TEST_F(Eventos, UnNegocioNoAcaparaLasConexiones) {
  std::vector<ClienteSse> abiertos;
  int aceptados = 0, rechazados = 0;
  auto peor_salud = std::chrono::steady_clock::duration::zero();
  prueba::Sesion cliente(banco->programa().url());
  // A server held up by the streams would delay every try.
  auto medir_salud = [&] { peor_salud = std::max(peor_salud, mas_rapida_de_tres(cliente, "/salud")); };
  for (int sesion = 0; sesion < 33; ++sesion) {
    auto dueno = credencial(auth::Rol::Dueno, "c");
    for (int i = 0; i < 16; ++i) {
      if (tomar(abiertos, "c", dueno)) ++aceptados;
      else ++rechazados;
    }
    medir_salud();
  }
  EXPECT_EQ(aceptados, 512);
  EXPECT_EQ(rechazados, 16);
  // The administrator's streams on that business count as its own, also
  // one that names it beside businesses with room; the refusal keeps no
  // place of theirs.
  EXPECT_EQ(abrir("c", credencial()).estado(), 429);
  EXPECT_EQ(abrir_varios("b,c", credencial()).estado(), 429);

  ClienteSse de_b = abrir("b", credencial(auth::Rol::Dueno, "b"));
  EXPECT_EQ(de_b.estado(), 200);
  EXPECT_EQ(de_b.esperar(":\n\n", 5s), ":\n\n");
  medir_salud();
  EXPECT_LT(peor_salud, 50ms);
}

}  // namespace
