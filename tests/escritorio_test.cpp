/*
 * Checks what the program does when it starts on a desktop: reading options and env files,
 * creating its secrets, probing ports and addresses, and building the start-up text and the QR
 * drawing. Settings travel through the environment of the process, which env files and the secrets
 * file fill where a variable is missing or empty. The tests share that environment, so those that
 * touch it save it first and restore it at the end. Printed output is split into lines, and the
 * drawing is turned back into modules, so that single positions can be checked. One test expects
 * that no local-mode preparation has run in the process, and a new test that runs one could break
 * it.
 */
#include "escritorio.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixturas_prueba.hpp"

namespace {

namespace fs = std::filesystem;
using escritorio::Opciones;

// Saves the named variables and puts them back (or unsets them) afterwards.
class EntornoGuardado {
 public:
  // The value is copied into a string because the pointer from getenv may stop being valid once
  // the variable changes. A variable that is unset gets no entry, while an empty one gets an entry
  // with empty text, and the destructor depends on that difference.
  explicit EntornoGuardado(std::vector<std::string> nombres) : nombres_(std::move(nombres)) {
    for (const auto& n : nombres_) {
      const char* v = std::getenv(n.c_str());
      if (v) antes_[n] = v;
    }
  }
  // Runs also when an ASSERT leaves the test early, so a failed test does not pass its variables
  // on to the next one.
  ~EntornoGuardado() {
    for (const auto& n : nombres_) {
      auto it = antes_.find(n);
      if (it == antes_.end())
        ::unsetenv(n.c_str());
      else
        ::setenv(n.c_str(), it->second.c_str(), 1);
    }
  }

 private:
  // The names are kept apart from the values because antes_ lacks the variables that were unset,
  // and those have to be removed again.
  std::vector<std::string> nombres_;
  std::map<std::string, std::string> antes_;
};

using fixturas::CarpetaTemporal;
using fixturas::escribir;
using fixturas::leer;
using fixturas::modo;

// Unpacks a result that is expected to be good. On an error it records the failure and returns
// default options, so the caller goes on. EXPECT is used because the fatal ASSERT form works only
// in functions that return nothing.
Opciones leer_bien(const std::vector<std::string>& args) {
  auto r = escritorio::leer_opciones(args);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Opciones{};
}

// The port may follow an equals sign or be the next argument, and a plus sign or leading zeros do
// not change it. In the last row the option appears twice under two names, and the later value
// wins.
TEST(LineaDeOrdenes, FormasDeUnPuertoSonEquivalentes) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"--puerto=8081"},
                                                                            {"--puerto", "8081"},
                                                                            {"-p", "8081"},
                                                                            {"--port=8081"},
                                                                            {"--puerto", "+8081"},
                                                                            {"--puerto", "08081"},
                                                                            {"--puerto=1", "--port", "8081"}}) {
    auto o = leer_bien(args);
    // Stops here when there is no port, because the next line reads the optional without testing
    // it.
    ASSERT_TRUE(o.puerto) << args[0];
    EXPECT_EQ(*o.puerto, 8081) << args[0];
  }
  // Both ends of the range are accepted; the next test refuses their neighbours 0 and 65536.
  EXPECT_EQ(*leer_bien({"-p", "65535"}).puerto, 65535);
  EXPECT_EQ(*leer_bien({"-p", "1"}).puerto, 1);
}

TEST(LineaDeOrdenes, RechazosConSuMensaje) {
  // "--puerto=" counts as having an empty value, so it is a bad number and the 8081 after it is
  // never used. A missing value is reported under the main name of the option, so "--port"
  // complains about --puerto. "--help" does not stop the reading, so a later unknown option is
  // still an error. "salud" is a command only in first place, and after "--red" it is unknown.
  const std::vector<std::pair<std::vector<std::string>, std::string>> casos = {
      {{"-p=8081"}, "opción desconocida: -p=8081"},
      {{"--puerto="}, "--puerto debe ser un número (1-65535)"},
      {{"--puerto=", "8081"}, "--puerto debe ser un número (1-65535)"},
      {{"--puerto", "0"}, "--puerto debe ser un número (1-65535)"},
      {{"--puerto", "65536"}, "--puerto debe ser un número (1-65535)"},
      {{"--puerto", "-1"}, "--puerto debe ser un número (1-65535)"},
      {{"--puerto", "80a"}, "--puerto debe ser un número (1-65535)"},
      {{"--puerto", " 80"}, "--puerto debe ser un número (1-65535)"},
      {{"--puerto", "+"}, "--puerto debe ser un número (1-65535)"},
      {{"--puerto", "99999999999999999999999"}, "--puerto debe ser un número (1-65535)"},
      {{"--puerto"}, "--puerto necesita un valor"},
      {{"--port"}, "--puerto necesita un valor"},
      {{"-p"}, "--puerto necesita un valor"},
      {{"--data"}, "--datos necesita un valor"},
      {{"--help", "--bogus"}, "opción desconocida: --bogus"},
      {{"--bogus=1"}, "opción desconocida: --bogus"},
      {{"--Red"}, "opción desconocida: --Red"},
      {{"--re"}, "opción desconocida: --re"},
      {{"--red", "salud"}, "opción desconocida: salud"},
      {{"--servidor", "--puerto", "abc"}, "--puerto debe ser un número (1-65535)"},
      // The first fault stops the examination.
      {{"--x", "--puerto", "abc"}, "opción desconocida: --x"},
  };
  for (const auto& [args, mensaje] : casos) {
    auto r = escritorio::leer_opciones(args);
    // Fatal on purpose: the error text can be read only from a result that failed.
    ASSERT_FALSE(r.ok()) << args[0];
    EXPECT_EQ(r.error(), mensaje) << args[0];
  }
}

TEST(LineaDeOrdenes, BanderasYValores) {
  EXPECT_TRUE(leer_bien({"salud"}).salud);
  EXPECT_TRUE(leer_bien({"salud", "--bogus"}).salud);  // nothing after it is read

  // An option that needs a value takes the next argument as it stands, even one that looks like an
  // option, so --red becomes the folder and the flag stays off.
  auto datos = leer_bien({"--datos", "--red"});
  EXPECT_EQ(datos.datos, "--red");
  EXPECT_FALSE(datos.red);
  // The last value wins here as well. An empty folder after the equals sign is accepted, unlike an
  // empty port.
  EXPECT_EQ(leer_bien({"--data=", "--datos=x"}).datos, "x");
  EXPECT_EQ(leer_bien({"--datos="}).datos, "");

  // A flag is switched on by its presence, and the text after the equals sign is not consulted.
  EXPECT_TRUE(leer_bien({"--red=no"}).red);
  EXPECT_TRUE(leer_bien({"--lan"}).red);
  EXPECT_TRUE(leer_bien({"--no-browser"}).sin_navegador);
  EXPECT_TRUE(leer_bien({"--sin-navegador"}).sin_navegador);
  for (std::string ayuda : {"--help", "-h", "/?", "--ayuda"}) EXPECT_TRUE(leer_bien({ayuda}).ayuda) << ayuda;
  for (std::string version : {"--version", "-V"}) EXPECT_TRUE(leer_bien({version}).version) << version;
  // Both flags are recorded when both are given, so the choice between them is left to the caller.
  auto ambos = leer_bien({"--version", "--help"});
  EXPECT_TRUE(ambos.version && ambos.ayuda);
}

TEST(LineaDeOrdenes, ModoServidor) {
  struct Caso {
    // The modo field stands for the value of an environment variable, and a null pointer means
    // that it is not set.
    std::vector<std::string> args;
    const char* modo;
    bool servidor;
  };
  // The --servidor option decides first, even beside --local. Next, --red or --local on the
  // command line overrides the variable. The variable counts only when nothing on the command line
  // has decided, and it must be the exact word in any mix of capitals, without spaces or extra
  // bytes.
  const std::vector<Caso> casos = {
      {{}, nullptr, false},
      {{"--servidor"}, nullptr, true},
      {{"--servidor", "--local"}, nullptr, true},
      {{}, "servidor", true},
      {{}, "SERVIDOR", true},
      {{}, "Servidor", true},
      {{}, " servidor", false},
      {{}, "servidor ", false},
      {{}, "local", false},
      {{}, "", false},
      {{"--red"}, "servidor", false},
      {{"--local"}, "servidor", false},
      {{}, "servidor\xff", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(escritorio::es_modo_servidor(leer_bien(c.args), c.modo), c.servidor)
        << (c.modo ? c.modo : "(sin variable)") << " " << c.args.size();
  }
}

TEST(LineaDeOrdenes, TextoDeUso) {
  std::string uso(escritorio::texto_uso());
  // Fifteen line breaks make sixteen lines, because the text ends without a break and whoever
  // prints it has to add one.
  EXPECT_EQ(std::count(uso.begin(), uso.end(), '\n'), 15);
  EXPECT_TRUE(uso.starts_with("Brenvoli — cobro CoDi que cambia de forma según tu negocio.\n\nUso: brenvoli [opciones]\n"));
  EXPECT_TRUE(uso.ends_with("\nSin llave funciona en modo demo. Más: README del proyecto."));
}

TEST(ArchivoEnv, Sintaxis) {
  using Pares = std::vector<std::pair<std::string, std::string>>;
  // A name takes ASCII letters, digits and underscores, and a line with any other name is dropped
  // without an error. Quotes are removed only as a matching pair, so a lone quote stays, and
  // spaces inside the pair are kept. A # starts a comment only at the beginning of a line, and
  // $HOME is not expanded. A byte order mark becomes part of the first name and spoils that line
  // alone. Repeated names are all returned, in file order.
  const std::vector<std::pair<std::string, Pares>> casos = {
      {"export KEY=1", {{"KEY", "1"}}},
      {"export  KEY=1", {{"KEY", "1"}}},
      {"exportKEY=1", {{"exportKEY", "1"}}},
      {"export", {}},
      {"export =1", {}},
      {"MI-CLAVE=1\n=1\nKEY\n", {}},
      {"KEY=", {{"KEY", ""}}},
      {"KEY='a b'", {{"KEY", "a b"}}},
      {"KEY=\"a b\"", {{"KEY", "a b"}}},
      {"KEY='a b\"", {{"KEY", "'a b\""}}},
      {"KEY=''", {{"KEY", ""}}},
      {"KEY='", {{"KEY", "'"}}},
      {"KEY=  ' x '  ", {{"KEY", " x "}}},
      {"KEY=a # b", {{"KEY", "a # b"}}},
      {"KEY=a=b", {{"KEY", "a=b"}}},
      {"KEY=$HOME\\n", {{"KEY", "$HOME\\n"}}},
      {"  # comentario\n\n\t A_1 = x \r\nB=2\r\n", {{"A_1", "x"}, {"B", "2"}}},
      {"A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
      {"\xEF\xBB\xBF" "A=1\nB=2", {{"B", "2"}}},
      // Unicode white space (no-break space, ideographic space) is trimmed.
      {"\xC2\xA0" "A=\xE3\x80\x80" "x" "\xC2\xA0", {{"A", "x"}}},
      {"CLAVÉ=1", {}},
      {"A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(escritorio::leer_env(texto), esperado) << texto;
}

TEST(ArchivoEnv, SoloLlenaLoQueFalta) {
  // The guard has to come before the setenv calls, or it would save the test values as the
  // originals.
  EntornoGuardado guardado({"ESC_T_VACIA", "ESC_T_ESPACIO", "ESC_T_LLENA", "ESC_T_NUEVA", "ESC_T_DOBLE"});
  ::setenv("ESC_T_VACIA", "", 1);
  ::setenv("ESC_T_ESPACIO", " ", 1);
  ::setenv("ESC_T_LLENA", "entorno", 1);
  ::unsetenv("ESC_T_NUEVA");
  ::unsetenv("ESC_T_DOBLE");
  CarpetaTemporal carpeta;
  // The repeated name has an empty value first, which leaves the variable still missing, so
  // "segunda" fills it and "tercera" finds it taken. A variable holding a single space counts as
  // filled and is left alone.
  escribir(carpeta.ruta() / "a.env",
           "ESC_T_VACIA=archivo\nESC_T_ESPACIO=archivo\nESC_T_LLENA=archivo\nESC_T_NUEVA=archivo\n"
           "ESC_T_DOBLE=\nESC_T_DOBLE=segunda\nESC_T_DOBLE=tercera\n");
  escritorio::aplicar_archivo_env(carpeta.ruta() / "a.env");
  EXPECT_STREQ(std::getenv("ESC_T_VACIA"), "archivo");
  EXPECT_STREQ(std::getenv("ESC_T_ESPACIO"), " ");
  EXPECT_STREQ(std::getenv("ESC_T_LLENA"), "entorno");
  EXPECT_STREQ(std::getenv("ESC_T_NUEVA"), "archivo");
  // Within a file the first non-empty value wins.
  EXPECT_STREQ(std::getenv("ESC_T_DOBLE"), "segunda");
}

TEST(ArchivoEnv, ArchivosIlegiblesSeSaltan) {
  EntornoGuardado guardado({"ESC_T_MALO"});
  ::unsetenv("ESC_T_MALO");
  CarpetaTemporal carpeta;
  // The second line holds a byte that is not valid UTF-8. The file is then skipped as a whole, so
  // even its good first line must not reach the environment.
  escribir(carpeta.ruta() / "malo.env", "ESC_T_MALO=1\nX=\xff\n");
  escritorio::aplicar_archivo_env(carpeta.ruta() / "malo.env");
  // A missing file and a folder are passed over in silence, because the call has no result through
  // which to report them.
  escritorio::aplicar_archivo_env(carpeta.ruta() / "no-existe.env");
  escritorio::aplicar_archivo_env(carpeta.ruta());  // a folder
  EXPECT_EQ(std::getenv("ESC_T_MALO"), nullptr);
}

// Gives each test an empty folder and an environment without the two secrets. Members are built in
// the order declared: the guard saves the variables before SetUp removes them, and the folder
// exists before archivo_ takes its path. The guard is destroyed last and puts the old values back.
class Secretos : public ::testing::Test {
 protected:
  EntornoGuardado guardado_{{"ADMIN_CLAVE", "SESSION_SECRET", "ESC_T_OTRA"}};
  CarpetaTemporal carpeta_;
  fs::path archivo_ = carpeta_.ruta() / "secretos.env";

  void SetUp() override {
    ::unsetenv("ADMIN_CLAVE");
    ::unsetenv("SESSION_SECRET");
    ::unsetenv("ESC_T_OTRA");
  }
};

// The pattern leaves out i, l, o, 0 and 1, which are easily confused when someone types the key.
// That leaves 23 letters and 8 digits, the same 31 characters that the uniformity test counts.
const std::regex kClaveAdmin("[a-hjkmnp-z2-9]{4}-[a-hjkmnp-z2-9]{4}-[a-hjkmnp-z2-9]{4}");
const std::regex kSecretoSesion("[A-Za-z0-9]{48}");

TEST_F(Secretos, PrimerArranqueCreaElArchivoPrivado) {
  auto r = escritorio::preparar_secretos(carpeta_.ruta());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_EQ(modo(archivo_), 0600u);
  // Both values are copied into strings because the variables are removed further down, after
  // which the pointers could no longer be used.
  std::string admin = std::getenv("ADMIN_CLAVE");
  std::string sesion = std::getenv("SESSION_SECRET");
  EXPECT_TRUE(std::regex_match(admin, kClaveAdmin)) << admin;
  EXPECT_TRUE(std::regex_match(sesion, kSecretoSesion)) << sesion;
  EXPECT_EQ(leer(archivo_), "# Brenvoli (modo local): generado en el primer arranque. No lo compartas.\n"
                            "ADMIN_CLAVE=" + admin + "\nSESSION_SECRET=" + sesion + "\n");
  // No temporary file may remain next to the finished one.
  EXPECT_FALSE(fs::exists(carpeta_.ruta() / "secretos.env.tmp"));

  // The next start reads the same values back and leaves the file alone.
  ::unsetenv("ADMIN_CLAVE");
  ::unsetenv("SESSION_SECRET");
  std::string antes = leer(archivo_);
  // With the variables gone, the values can come only from the file. The result is now false
  // because no new key had to be made.
  auto r2 = escritorio::preparar_secretos(carpeta_.ruta());
  ASSERT_TRUE(r2.ok());
  EXPECT_FALSE(*r2);
  EXPECT_EQ(leer(archivo_), antes);
  EXPECT_EQ(std::getenv("ADMIN_CLAVE"), admin);
  EXPECT_EQ(std::getenv("SESSION_SECRET"), sesion);
}

TEST_F(Secretos, ArchivoCompletoNoSeReescribeYSeCierraSuAcceso) {
  const std::string texto = "# mío\nADMIN_CLAVE=uno\nSESSION_SECRET=dos\nESC_T_OTRA=tres\n";
  escribir(archivo_, texto);
  // The file starts with mode 0644, readable by everybody. Nothing in it needs to change, yet its
  // mode must still come down to 0600.
  fs::permissions(archivo_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  auto r = escritorio::preparar_secretos(carpeta_.ruta());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(leer(archivo_), texto);
  EXPECT_EQ(modo(archivo_), 0600u);
  // Other names in the file reach the environment too, not just the two secrets.
  EXPECT_STREQ(std::getenv("ESC_T_OTRA"), "tres");
  EXPECT_STREQ(std::getenv("ADMIN_CLAVE"), "uno");
}

TEST_F(Secretos, ClaveVaciaSeGeneraYElArchivoSeReescribeSinComentarios) {
  // ADMIN_CLAVE is present but empty, which counts as missing, while the session secret is kept.
  escribir(archivo_, "# viejo\nADMIN_CLAVE=\nSESSION_SECRET=dos\nbasura\n");
  auto r = escritorio::preparar_secretos(carpeta_.ruta());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  std::string admin = std::getenv("ADMIN_CLAVE");
  EXPECT_TRUE(std::regex_match(admin, kClaveAdmin));
  EXPECT_STREQ(std::getenv("SESSION_SECRET"), "dos");
  // The rewrite keeps the pairs that could be read and loses the old comment and the line without
  // an equals sign. The new key goes at the end and the empty line stays before it, which works
  // because the first non-empty value of a name wins when the file is applied.
  EXPECT_EQ(leer(archivo_), "# Brenvoli (modo local): generado en el primer arranque. No lo compartas.\n"
                            "ADMIN_CLAVE=\nSESSION_SECRET=dos\nADMIN_CLAVE=" + admin + "\n");
  EXPECT_EQ(modo(archivo_), 0600u);
}

TEST_F(Secretos, ClaveDelEntornoSigueVigente) {
  ::setenv("ADMIN_CLAVE", "de-brenvoli-env", 1);
  auto r = escritorio::preparar_secretos(carpeta_.ruta());
  ASSERT_TRUE(r.ok());
  // False although the file was created: the result says whether a newly made admin key took
  // effect, and here the one from the environment did.
  EXPECT_FALSE(*r);
  EXPECT_STREQ(std::getenv("ADMIN_CLAVE"), "de-brenvoli-env");
  // The generated one still waits in the file.
  auto pares = escritorio::leer_env(leer(archivo_));
  // Both secrets are in the file, so a later start without the variable would find an admin key
  // there.
  ASSERT_EQ(pares.size(), 2u);
  EXPECT_EQ(pares[0].first, "ADMIN_CLAVE");
  EXPECT_TRUE(std::regex_match(pares[0].second, kClaveAdmin));
}

TEST_F(Secretos, ArchivoQueNoSePuedeEscribirEsErrorYNadaSeAplica) {
  // A folder in the file's place cannot be read (treated as empty) nor replaced.
  fs::create_directory(archivo_);
  // The new content cannot be moved over a folder, and the error carries the system's own message
  // for that.
  auto r = escritorio::preparar_secretos(carpeta_.ruta());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().mensaje, "Is a directory");
  // The environment is filled only once the file is stored. Otherwise the program would run with a
  // key that is lost at the next start.
  EXPECT_EQ(std::getenv("ADMIN_CLAVE"), nullptr);
  EXPECT_EQ(std::getenv("SESSION_SECRET"), nullptr);
  EXPECT_FALSE(fs::exists(carpeta_.ruta() / "secretos.env.tmp"));
}

TEST_F(Secretos, ArchivoReemplazadoSinDejarElAnteriorAbierto) {
  // A file others could read is replaced by one only the owner can read.
  escribir(archivo_, "SESSION_SECRET=dos\n");
  // The admin key is missing from this file, which forces a rewrite. The new file must not inherit
  // the open mode of the old one.
  fs::permissions(archivo_, fs::perms::all);
  ASSERT_TRUE(escritorio::preparar_secretos(carpeta_.ruta()).ok());
  EXPECT_EQ(modo(archivo_), 0600u);
}

TEST(Claves, AlfabetoLargoYUniformidad) {
  const std::string alfabeto = "abcdefghjkmnpqrstuvwxyz23456789";
  std::map<char, int> cuentas;
  // A byte has 256 values, and 256 = 8 x 31 + 8. A plain modulo would therefore give the first
  // eight characters nine byte values each and the others eight, a bias that 620,000 characters
  // are enough to show.
  std::string todo = escritorio::generar_clave(31 * 20000);
  ASSERT_EQ(todo.size(), 31u * 20000);
  for (char c : todo) ++cuentas[c];
  // The text uses 31 different characters, and the loop finds each one of the alphabet among them,
  // so no other character can have appeared.
  ASSERT_EQ(cuentas.size(), alfabeto.size());
  for (char c : alfabeto) {
    // 20000 expected each, standard deviation about 140. A plain modulo of a
    // byte would give the first eight characters about 21800: far outside.
    EXPECT_GT(cuentas[c], 19300) << c;
    EXPECT_LT(cuentas[c], 20700) << c;
  }
  EXPECT_EQ(escritorio::generar_clave(0), "");
  // Two random keys of 16 characters could be equal, but with 31 to the power of 16 possibilities
  // that will not happen in practice.
  EXPECT_NE(escritorio::generar_clave(16), escritorio::generar_clave(16));
}

TEST(Claves, ClaveDeDueno) {
  const std::regex forma("hospital-[a-hjkmnp-z2-9]{4}-[a-hjkmnp-z2-9]{2}");
  auto c = escritorio::generar_clave_dueno("hospital");
  // The user name has 8 characters, and the hyphens and random groups add 1 + 4 + 1 + 2 = 8 more.
  // With an empty name those 8 remain, leading hyphen included.
  EXPECT_EQ(c.size(), 16u);
  EXPECT_TRUE(std::regex_match(c, forma)) << c;
  EXPECT_EQ(escritorio::generar_clave_dueno("").size(), 8u);
}

TEST(Puertos, UnPuertoEscuchadoNoEstaLibre) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  // The structure starts zeroed, so the port is 0 and the system picks a free one. getsockname
  // then tells which, so the test does not depend on a fixed port.
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t largo = sizeof dir;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo);
  const std::uint16_t puerto = ntohs(dir.sin_port);
  EXPECT_FALSE(escritorio::puerto_libre("127.0.0.1", puerto));
  EXPECT_FALSE(escritorio::puerto_libre("0.0.0.0", puerto));
  ::close(s);
  // The port is free at once after closing because no connection was ever accepted on it. An
  // address that cannot be parsed gives false, not an error.
  EXPECT_TRUE(escritorio::puerto_libre("127.0.0.1", puerto));
  EXPECT_FALSE(escritorio::puerto_libre("no es una ip", puerto));
}

TEST(Puertos, DireccionLanNuncaEsLoopback) {
  auto ip = escritorio::buscar_ip_lan();
  // A machine without a network has no address to return, which is a valid result, so the test is
  // skipped and does not fail.
  if (!ip) GTEST_SKIP() << "sin ruta de red";
  in_addr a{};
  ASSERT_EQ(::inet_pton(AF_INET, ip->c_str(), &a), 1) << *ip;
  // The whole block that begins with 127 is loopback, so the first byte is compared, after
  // conversion to host order.
  EXPECT_NE(ntohl(a.s_addr) >> 24, 127u);
  EXPECT_NE(*ip, "0.0.0.0");
}

TEST(Puertos, SinModoLocalSeEscuchaEnTodas) {
  // No preparation ran in this process: server mode.
  EXPECT_EQ(escritorio::modo_local(), nullptr);
  EXPECT_EQ(escritorio::direccion_escucha(8085), (std::pair<std::string, std::uint16_t>{"0.0.0.0", 8085}));
}

// The red flag stays at its default, so the text describes a program that can be reached from this
// computer alone.
escritorio::InfoLocal info_de_prueba() {
  escritorio::InfoLocal info;
  info.datos = "/home/ana/.local/share/brenvoli";
  info.puerto = 8081;
  return info;
}

TEST(Aviso, TextoCompletoSinRed) {
  std::vector<escritorio::CuentaAcceso> cuentas = {
      {"hospital", "hospital-abcd-ef", "Hospital San Rafael"},
      {"cocina", "cocina-2345-67", "Cocina Doña Chela"},
  };
  // The user column is 19 characters wide and the key column 21, after a margin of two spaces:
  // "hospital" gets 11 spaces and its key of 16 gets 5. With the network off, the second address
  // line says how to turn it on.
  const std::string esperado =
      "==================================================================\n"
      "  BRENVOLI · modo local                                   v1.0.0\n"
      "==================================================================\n"
      "  En este equipo:   http://127.0.0.1:8081/entrar\n"
      "  Celular/tableta:  ejecuta «brenvoli --red» para entrar desde la misma red Wi-Fi\n"
      "  Datos:            /home/ana/.local/share/brenvoli\n"
      "  pey (CoDi):       sin llave · modo demo (agrega PEY_API_KEY en brenvoli.env)\n"
      "\n"
      "  ACCESOS\n"
      "  ----------------------------------------------------------------\n"
      "  Usuario            Clave                Negocio\n"
      "  admin              abcd-efgh-jkmn       Dueño · todos los negocios\n"
      "  hospital           hospital-abcd-ef     Hospital San Rafael\n"
      "  cocina             cocina-2345-67       Cocina Doña Chela\n";
  EXPECT_EQ(escritorio::texto_arranque(info_de_prueba(), "abcd-efgh-jkmn", cuentas, false, std::nullopt), esperado);
}

std::vector<std::string> lineas(const std::string& t) {
  std::vector<std::string> r;
  std::istringstream s(t);
  // A final line break adds no extra empty line, while blank lines in the middle are kept, so the
  // indexes used below match the printed lines.
  for (std::string l; std::getline(s, l);) r.push_back(l);
  return r;
}

TEST(Aviso, RedLlaveYColumnas) {
  auto info = info_de_prueba();
  info.red = true;
  // A known address adds a second line about the network, which moves the later ones down by one:
  // 13 lines here against 12 without an address.
  auto con_ip = lineas(escritorio::texto_arranque(info, "x", {}, true, std::string("http://192.168.1.20:8081/entrar")));
  EXPECT_EQ(con_ip[4], "  En tu red Wi-Fi:  http://192.168.1.20:8081/entrar");
  EXPECT_EQ(con_ip[5], "                    (celulares y tabletas conectados a la misma red)");
  EXPECT_EQ(con_ip[7], "  pey (CoDi):       llave configurada · pagos confirmados por conciliación activa");
  EXPECT_EQ(con_ip.size(), 13u);

  auto sin_ip = lineas(escritorio::texto_arranque(info, "x", {}, false, std::nullopt));
  EXPECT_EQ(sin_ip[4],
            "  En tu red Wi-Fi:  no se detectó la IP de este equipo; usa la IP que muestre tu sistema");
  EXPECT_EQ(sin_ip.size(), 12u);
  EXPECT_EQ(sin_ip[5], "  Datos:            /home/ana/.local/share/brenvoli");

  // Widths count characters; longer values push the row to the right.
  auto filas = lineas(escritorio::texto_arranque(
      info_de_prueba(), "x",
      {{"ñandú", "clave", "Año"}, {"usuario-de-18-letr", "una-clave-de-veinte!", "Negocio"}}, false,
      std::nullopt));
  // "ñandú" has 5 characters but 7 bytes, and it gets 14 spaces to fill 19 columns. Padding by
  // bytes would shift its row two places to the left. The next row has 18 and 20 characters, which
  // leaves one space after each.
  EXPECT_EQ(filas[12], "  ñandú              clave                Año");
  EXPECT_EQ(filas[13], "  usuario-de-18-letr una-clave-de-veinte! Negocio");
}

TEST(Aviso, Notas) {
  std::string notas(escritorio::notas_credenciales());
  EXPECT_TRUE(notas.starts_with("\nNotas\n  - Los pagos CoDi se confirman"));
  EXPECT_TRUE(notas.ends_with("  - Para empezar de cero: cierra Brenvoli y borra esta carpeta.\n"));
  EXPECT_EQ(std::count(notas.begin(), notas.end(), '\n'), 6);
}

// Reads the drawing back into modules (true = dark) to check the mapping of
// module pairs to characters and the quiet zone.
std::vector<std::vector<bool>> modulos_de(const std::string& dibujo) {
  // Each text line holds two rows of modules, one above the other. A space means both are dark,
  // the full block both light, and a half block marks which half is light.
  std::vector<std::vector<bool>> m;
  for (const auto& linea : lineas(dibujo)) {
    std::vector<bool> arriba, abajo;
    for (std::size_t i = 0; i < linea.size();) {
      if (linea[i] == ' ') {
        arriba.push_back(true), abajo.push_back(true), i += 1;
        continue;
      }
      // The block characters take three bytes each in UTF-8 and the space takes one, so the
      // position moves by three here and by one above.
      std::string c = linea.substr(i, 3);
      i += 3;
      if (c == "\u2588") arriba.push_back(false), abajo.push_back(false);
      else if (c == "\u2580") arriba.push_back(false), abajo.push_back(true);
      else if (c == "\u2584") arriba.push_back(true), abajo.push_back(false);
      else ADD_FAILURE() << "carácter inesperado";
    }
    m.push_back(arriba);
    m.push_back(abajo);
  }
  return m;
}

TEST(Qr, DibujoConZonaDeSilencioYPatronesDeEsquina) {
  const std::string dibujo = escritorio::qr_terminal("http://192.168.1.20:8081/entrar");
  ASSERT_FALSE(dibujo.empty());
  EXPECT_NE(dibujo.back(), '\n');
  auto ls = lineas(dibujo);
  auto m = modulos_de(dibujo);
  const std::size_t lado = m[0].size();
  // The side of a QR code is always odd, and the margin of four modules on both sides adds 8, so
  // the width stays odd.
  ASSERT_EQ(lado % 2, 1u);
  const std::size_t n = lado - 8;
  // The number of rows is odd too, so one padding row is added to complete the last pair. For a
  // code of 29 modules that makes 29 + 8 + 1 = 38 rows, or 19 text lines.
  EXPECT_EQ(ls.size(), (n + 9) / 2);
  for (std::size_t f = 0; f < ls.size(); ++f) EXPECT_EQ(m[2 * f].size(), lado);
  // First line all upper-and-lower light; last line light over the padding row.
  std::string primera, ultima;
  // The last line uses the upper half block: its top half is the final row of the margin, and its
  // bottom half is the padding, which counts as dark.
  for (std::size_t i = 0; i < lado; ++i) primera += "\u2588", ultima += "\u2580";
  EXPECT_EQ(ls.front(), primera);
  EXPECT_EQ(ls.back(), ultima);
  // The three finder patterns: a 7x7 dark ring around a light ring around a
  // 3x3 dark core, at the top left, top right and bottom left.
  auto finder = [&](std::size_t f0, std::size_t c0) {
    for (std::size_t f = 0; f < 7; ++f)
      for (std::size_t c = 0; c < 7; ++c) {
        // Ring and core are dark, and what lies between them must be light, so the comparison
        // checks the light ring as well.
        bool borde = f == 0 || f == 6 || c == 0 || c == 6;
        bool nucleo = f >= 2 && f <= 4 && c >= 2 && c <= 4;
        EXPECT_EQ(m[f0 + f][c0 + c], borde || nucleo) << f0 << "," << c0 << " " << f << "," << c;
      }
  };
  // The code begins at row and column 4, after the margin. The far corners start 7 modules before
  // its end, and the fourth corner has no such pattern.
  finder(4, 4);
  finder(4, 4 + n - 7);
  finder(4 + n - 7, 4);
  // Rows 3 and 4 + n are the margin rows that touch the code above and below. A mapping shifted by
  // one row would put dark modules in one of them.
  for (std::size_t i = 0; i < lado; ++i) {
    EXPECT_FALSE(m[3][i]);
    EXPECT_FALSE(m[4 + n][i]);
  }
}

TEST(Qr, TextoDemasiadoLargo) {
  // The largest QR code holds fewer than 3000 bytes, so 5000 cannot fit, and the answer is an
  // empty text that the caller can test for.
  EXPECT_EQ(escritorio::qr_terminal(std::string(5000, 'x')), "");
  // The length is given explicitly because the string would otherwise end at the zero byte and
  // hold just "a". A text with a zero byte inside also yields no drawing.
  EXPECT_EQ(escritorio::qr_terminal(std::string("a\0b", 3)), "");
}

}  // namespace
