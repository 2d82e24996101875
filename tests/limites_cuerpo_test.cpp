// Request bodies against the real server: each route reads no more than it
// can use, and large requests leave no memory behind.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acceso.hpp"
#include "estilos.hpp"
#include "tests/cobros_prueba.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using pruebas_cobros::Banco;
using pruebas_cobros::Credencial;
using pruebas_cobros::credencial;

const std::string k413 = "Failed to buffer the request body: length limit exceeded";

// A theme document {"tema": ...} of exactly `tam` bytes holding the longest
// inline background image the sanitiser keeps; blanks fill the rest.
std::string tema_de(std::size_t tam) {
  const std::string prefijo = "data:image/png;base64,";
  const std::string imagen = prefijo + std::string(estilos::kMaxDataUrl - prefijo.size(), 'A');
  const std::string tema = R"("tema":{"nombre":"Grande","fondo":{"imagen":")" + imagen + R"(","patron":"imagen"}}})";
  return "{" + std::string(tam - tema.size() - 1, ' ') + tema;
}

// A JSON document of exactly `tam` bytes made of small members, the most
// that parsing makes of a body of that size.
std::string menudo_de(std::size_t tam) {
  std::string t = "{";
  for (int i = 0; t.size() + 24 < tam; ++i) t += "\"k" + std::to_string(i) + "\":[1],";
  t += "\"z\":1";
  return t + std::string(tam - t.size() - 1, ' ') + "}";
}

// A form of exactly `tam` bytes: `campos`, then a field no record reads.
std::string formulario_de(const std::string& campos, std::size_t tam) {
  const std::string relleno = "&relleno=";
  return campos + relleno + std::string(tam - campos.size() - relleno.size(), 'x');
}

// The same for a JSON record: its members, then one it does not read.
std::string json_de(const std::string& miembros, std::size_t tam) {
  const std::string relleno = R"(,"relleno":")";
  return "{" + miembros + relleno + std::string(tam - miembros.size() - relleno.size() - 3, 'x') + "\"}";
}

// One field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"); 0 when unreadable.
std::uint64_t memoria(pid_t pid, const std::string& campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linea;
  while (std::getline(f, linea)) {
    if (linea.rfind(campo + ":", 0) == 0) return std::stoull(linea.substr(campo.size() + 1)) * 1024;
  }
  return 0;
}

constexpr std::uint64_t MB = 1'000'000;

class LimitesCuerpo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    banco = new Banco();
    banco->agregar_org("a", "Negocio A", true);
  }
  static void TearDownTestSuite() {
    delete banco;
    banco = nullptr;
  }

  // A POST with the session's cookie and token, on a connection of its own.
  static prueba::RespuestaHttp enviar(const Credencial& quien, const std::string& ruta, std::string cuerpo,
                                      const std::string& tipo) {
    prueba::Sesion cliente(banco->programa().url());
    const char separador = ruta.find('?') == std::string::npos ? '?' : '&';
    return cliente.post(ruta + separador + "csrf=" + quien.csrf, std::move(cuerpo), tipo,
                        {{"Cookie", quien.cookie}, {"x-csrf", quien.csrf}});
  }

  // `veces` copies of one request sent at the same time, each on its own
  // connection; their statuses.
  static std::vector<long> a_la_vez(int veces, const Credencial& quien, const std::string& ruta,
                                    const std::string& cuerpo) {
    std::vector<long> estados(static_cast<std::size_t>(veces));
    std::vector<std::thread> hilos;
    for (std::size_t i = 0; i < estados.size(); ++i) {
      hilos.emplace_back([&, i] { estados[i] = enviar(quien, ruta, cuerpo, "application/json").estado; });
    }
    for (auto& h : hilos) h.join();
    return estados;
  }

  pid_t pid() { return banco->programa().pid(); }

  static Banco* banco;
  Credencial dueno_ = credencial(auth::Rol::Dueno, "a");
  Credencial admin_ = credencial();
};
Banco* LimitesCuerpo::banco = nullptr;

// Each kind of route: the largest body it can use reaches its handler, one
// byte more is refused unread with the reader's 413.
TEST_F(LimitesCuerpo, CadaRutaTomaLoQuePuedeUsarYNiUnByteMas) {
  const std::string kForm = "application/x-www-form-urlencoded";
  const std::string kJson = "application/json";
  struct Caso {
    std::string nombre;
    std::string ruta;
    std::string tipo;
    std::function<std::string(std::size_t)> cuerpo;
    std::size_t limite;
    long estado;  // with a body of exactly `limite` bytes
  };
  const std::vector<Caso> casos = {
      {"tema a sanear", "/estilo/sanear", kJson, tema_de, estilos::kMaxDocumento, 200},
      {"tema a guardar", "/o/a/estilo", kJson, tema_de, estilos::kMaxDocumento, 200},
      {"formulario", "/o/a/clientes", kForm,
       [](std::size_t t) { return formulario_de("nombre=Ana", t); }, acceso::cuerpo_chico, 303},
      {"registro JSON", "/o/a/cobros", kJson,
       [](std::size_t t) { return json_de(R"("canal":"qr","monto_c":100)", t); }, acceso::cuerpo_chico, 200},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto justo = enviar(dueno_, c.ruta, c.cuerpo(c.limite), c.tipo);
    EXPECT_EQ(justo.estado, c.estado) << justo.cuerpo.substr(0, 300);
    auto pasado = enviar(dueno_, c.ruta, c.cuerpo(c.limite + 1), c.tipo);
    EXPECT_EQ(pasado.estado, 413);
    EXPECT_EQ(pasado.cuerpo, k413);
  }
  // The largest image is kept whole, without a warning.
  auto r = json::parse(enviar(dueno_, "/estilo/sanear", tema_de(estilos::kMaxDocumento), kJson).cuerpo);
  EXPECT_EQ(r["avisos"], json::array());
  EXPECT_EQ(r["tema"]["fondo"]["imagen"].get<std::string>().size(), estilos::kMaxDataUrl);
  EXPECT_EQ(banco->entero("SELECT COUNT(*) FROM clientes WHERE org_id = 'a' AND nombre = 'Ana'"), 1);

  // Uploads keep the server's limit and refuse large files themselves.
  const std::string imagen = "--XyZ\r\nContent-Disposition: form-data; name=\"archivo\"; filename=\"a.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n" + std::string(2'000'000, 'x') + "\r\n--XyZ--\r\n";
  auto subida = enviar(dueno_, "/o/a/estilo/imagenes", imagen, "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(subida.estado, 413);
  EXPECT_EQ(subida.cuerpo, R"({"error":"La imagen pesa más de 1.5 MB","ok":false})");
  auto voz = enviar(admin_, "/voz/muestras?frase=F01", std::string(2'000'000, '\0'), "audio/wav");
  EXPECT_EQ(voz.estado, 400);
  EXPECT_THAT(voz.cuerpo, ::testing::HasSubstr("Frase desconocida"));

  // A route that reads no body is not refused for one it does not read.
  auto restablecer = enviar(dueno_, "/o/a/estilo/restablecer", std::string(100'000, 'x'), kForm);
  EXPECT_EQ(restablecer.estado, 200);
  EXPECT_THAT(restablecer.cuerpo, ::testing::HasSubstr(R"("ok":true)"));
}

// Twelve oversized theme documents at once are refused before they are read,
// so the server's peak memory barely moves; twelve of the largest size are
// answered, and the memory they took goes back to the system.
TEST_F(LimitesCuerpo, CuerposGrandesALaVezNoSeQuedanConLaMemoria) {
  {
    // The peak so far is forgotten, where the system allows it.
    std::ofstream borrar("/proc/" + std::to_string(pid()) + "/clear_refs");
    borrar << "5";
  }
  const auto enormes = a_la_vez(12, admin_, "/estilo/sanear", tema_de(20 * MB));
  EXPECT_THAT(enormes, ::testing::Each(413));
  EXPECT_LT(memoria(pid(), "VmHWM"), 200 * MB);

  const auto grandes = a_la_vez(12, admin_, "/estilo/sanear", menudo_de(estilos::kMaxDocumento));
  EXPECT_THAT(grandes, ::testing::Each(200));
  // What parsing made of them (some 100 MB together) is not kept by the
  // allocator once they are answered.
  const auto limite = std::chrono::steady_clock::now() + 10s;
  std::uint64_t rss = memoria(pid(), "VmRSS");
  while (rss >= 100 * MB && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(50ms);
    rss = memoria(pid(), "VmRSS");
  }
  EXPECT_GT(rss, 0u);
  EXPECT_LT(rss, 100 * MB);
}

}  // namespace
