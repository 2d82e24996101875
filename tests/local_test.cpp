// The executable in local mode: command line, data folder, env files,
// secrets, port choice, banner and credentials file.
#include "cliente_prueba.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <regex>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "escritorio.hpp"
#include "fixturas_prueba.hpp"

namespace {

namespace fs = std::filesystem;
using fixturas::escribir;
using fixturas::leer;
using fixturas::modo;
using prueba::Pares;
using prueba::Programa;

// Variables that would change what a local start does if the test's own
// environment carried them.
Pares entorno_local(Pares extra = {}) {
  // Blank values stand in for missing ones: the tests below count on the program treating an empty
  // variable as not set. PORT is not in the list, so a test that needs the port scan has to pass
  // it as an extra.
  Pares e = {{"BRENVOLI_MODO", ""},   {"ADMIN_CLAVE", ""},   {"SESSION_SECRET", ""}, {"PEY_API_KEY", ""},
             {"PUBLIC_URL", ""},      {"BRENVOLI_LOG", ""},  {"BRENVOLI_SIN_NAVEGADOR", ""},
             {"COOKIE_SECURE", ""},   {"DEMO_USUARIO", ""}};
  // An extra replaces the entry of the same name and is appended only when there is none. So
  // {"BRENVOLI_SIN_NAVEGADOR", "0"} overwrites the blank above, while {"PORT", ""} becomes a new
  // last entry, and no name ends up in the list twice.
  for (auto& [n, v] : extra) {
    bool hecho = false;
    for (auto& [n2, v2] : e)
      if (n2 == n) v2 = v, hecho = true;
    if (!hecho) e.emplace_back(n, v);
  }
  return e;
}

// Waits until the banner has been printed whole; the process keeps serving.
std::string esperar_aviso(Programa& p) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls because the banner is written by another process. The last line of the banner is the
  // marker, so a text that contains it also holds everything printed before it.
  while (std::chrono::steady_clock::now() < limite) {
    std::string s = p.salida();
    if (s.find("presiona Ctrl+C.\n") != std::string::npos) return s;
    // A process that has ended prints nothing more, so waiting out the 60 seconds would only delay
    // the failure.
    if (!p.vivo()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // A non-fatal failure, since the fatal gtest macros need a function returning void. The caller
  // goes on with whatever was printed, and its own checks then fail too.
  ADD_FAILURE() << "sin aviso de arranque:\n" << p.salida();
  return p.salida();
}

// The value of the "admin" row of the accounts table.
std::string clave_admin_del_aviso(const std::string& aviso) {
  std::smatch m;
  // The spacing is part of the check: "admin" and exactly 14 blanks put the password at a fixed
  // column. A row that is missing or laid out differently gives "", which no caller accepts as a
  // password.
  if (!std::regex_search(aviso, m, std::regex("\n  admin {14}(\\S+) +Dueño · todos los negocios\n"))) return "";
  return m[1];
}

std::map<std::string, std::int64_t> cuentas_de_tablas(const fs::path& base) {
  // Read-only, because the first call runs while the server still has the database in use. A
  // missing file or table throws and fails the test instead of counting as zero.
  SQLite::Database db(base.string(), SQLite::OPEN_READONLY);
  std::map<std::string, std::int64_t> r;
  for (const char* t : {"orgs", "usuarios", "servicios", "personal", "clientes", "citas", "cargos", "egresos",
                        "insumos", "recetas", "mesas", "solicitudes", "bitacora"})
    r[t] = db.execAndGet(std::string("SELECT COUNT(*) FROM ") + t).getInt64();
  return r;
}

// A short run of the executable with stdout and stderr kept apart.
struct Corrida {
  // Stays -1 when the process was ended by a signal, so a crash cannot be mistaken for an exit
  // code.
  int codigo = -1;
  std::string salida;
  std::string errores;
};

// Runs the program in a temporary folder of its own and blocks until it exits. There is no
// time-out, so it suits only command lines that end by themselves; one that starts serving would
// hang the test.
Corrida correr(const std::vector<std::string>& argumentos, const Pares& entorno = {}) {
  // mkdtemp writes the final name over the X's, so it needs a string it may modify.
  std::string plantilla = (fs::temp_directory_path() / "local_test_XXXXXX").string();
  fs::path carpeta = ::mkdtemp(plantilla.data());
  std::vector<std::string> args = {BRENVOLI_EJECUTABLE};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    // Set after the fork, so the test's own environment is untouched. DATA_DIR comes last and
    // therefore wins over one given in `entorno`.
    for (const auto& [n, v] : entorno) ::setenv(n.c_str(), v.c_str(), 1);
    ::setenv("DATA_DIR", (carpeta / "datos").c_str(), 1);
    // Files rather than pipes: the parent reads only after the exit, and a child that fills a pipe
    // nobody reads would block forever.
    int o = ::open((carpeta / "o").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open((carpeta / "e").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Any read from standard input meets end of file at once, so a prompt cannot hold the run.
    int n = ::open("/dev/null", O_RDONLY);
    ::dup2(o, 1), ::dup2(e, 2), ::dup2(n, 0);
    // execv takes a null-terminated array of pointers into `args`. It returns only on failure, and
    // _exit then leaves with 127 without running the test process's exit handlers in the child.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  Corrida c;
  // The raw wait status is not the exit code: an exit with 2 has to be unpacked to give 2.
  c.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  c.salida = leer(carpeta / "o");
  c.errores = leer(carpeta / "e");
  std::error_code ec;
  fs::remove_all(carpeta, ec);
  return c;
}

// Holds a loopback listener on a port for the length of a test.
class PuertoOcupado {
 public:
  // Port 0 lets the system pick a free one. Failure is not thrown but kept in ok_, which callers
  // must check before relying on the port.
  explicit PuertoOcupado(std::uint16_t puerto = 0) {
    s_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = htons(puerto);
    ok_ = ::bind(s_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0 && ::listen(s_, 1) == 0;
    // Reads the address back, because with port 0 the number is known only after the bind.
    socklen_t largo = sizeof dir;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&dir), &largo);
    puerto_ = ntohs(dir.sin_port);
  }
  ~PuertoOcupado() { ::close(s_); }
  bool ok() const { return ok_; }
  std::uint16_t puerto() const { return puerto_; }

 private:
  int s_ = -1;
  bool ok_ = false;
  std::uint16_t puerto_ = 0;
};

TEST(LineaDeOrdenes, AyudaVersionYOpcionesMalas) {
  const std::string uso(escritorio::texto_uso());
  for (std::string ayuda : {"--help", "-h", "/?", "--ayuda"}) {
    // "--version" goes first in each pair, so this also shows that help wins over another valid
    // option, whatever their order.
    auto c = correr({"--version", ayuda});
    EXPECT_EQ(c.codigo, 0) << ayuda;
    EXPECT_EQ(c.salida, uso + "\n") << ayuda;
    EXPECT_EQ(c.errores, "") << ayuda;
  }
  auto v = correr({"-V"});
  EXPECT_EQ(v.codigo, 0);
  EXPECT_EQ(v.salida, "brenvoli 1.0.0\n");

  // An unknown option beats even --help. In the second case "--red" takes no value, so the word
  // after it is judged as an option of its own.
  const std::vector<std::pair<std::vector<std::string>, std::string>> malas = {
      {{"--help", "--bogus"}, "opción desconocida: --bogus"},
      {{"--red", "salud"}, "opción desconocida: salud"},
      {{"--servidor", "--puerto", "abc"}, "--puerto debe ser un número (1-65535)"},
      {{"--datos"}, "--datos necesita un valor"},
  };
  for (const auto& [args, mensaje] : malas) {
    // A bad command line exits with 2, apart from the 1 of a failed start, and keeps standard
    // output empty so that the message and usage appear only among the errors.
    auto c = correr(args);
    EXPECT_EQ(c.codigo, 2) << mensaje;
    EXPECT_EQ(c.salida, "") << mensaje;
    EXPECT_EQ(c.errores, mensaje + "\n\n" + uso + "\n");
  }
}

// A port asked for by name is a demand: the program must fail, not move on to another as it does
// when it picks the port itself. With 40000 held, the message has to suggest 40001.
TEST(LineaDeOrdenes, PuertoDadoOcupadoFallaConCodigoUno) {
  // Lives to the end of the test, so the port stays taken during the whole run.
  PuertoOcupado ocupado;
  ASSERT_TRUE(ocupado.ok());
  const auto p = std::to_string(ocupado.puerto());
  auto c = correr({"--sin-navegador", "--puerto", p}, entorno_local());
  EXPECT_EQ(c.codigo, 1);
  EXPECT_NE(c.errores.find("el puerto " + p + " ya está ocupado; prueba con --puerto " +
                           std::to_string(ocupado.puerto() + 1)),
            std::string::npos)
      << c.errores;
  // A failure of the preparation does not pause nor say "no pudo arrancar".
  EXPECT_EQ(c.errores.find("no pudo arrancar"), std::string::npos) << c.errores;
}

TEST(ModoLocal, PrimerArranqueYSegundoArranque) {
  Programa p({.argumentos = {"--sin-navegador"}, .entorno = entorno_local()});
  const std::string aviso = esperar_aviso(p);
  // The banner is expected to show the resolved path, so symbolic links in the temporary folder
  // must be followed before comparing.
  const fs::path datos = fs::canonical(p.datos());
  const std::string puerto = std::to_string(p.puerto());

  EXPECT_NE(aviso.find("  En este equipo:   http://127.0.0.1:" + puerto + "/entrar\n"), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("  Celular/tableta:  ejecuta «brenvoli --red»"), std::string::npos);
  EXPECT_NE(aviso.find("  Datos:            " + datos.string() + "\n"), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("  pey (CoDi):       sin llave · modo demo"), std::string::npos);
  EXPECT_NE(aviso.find("  (guardado en " + (datos / "credenciales.txt").string() + ")\n"), std::string::npos);
  EXPECT_NE(aviso.find("  Primera vez: se generó la clave de «admin»; guárdala.\n"), std::string::npos);
  EXPECT_EQ(aviso.find("Escanea"), std::string::npos);
  // Each owner's password is the user name plus groups of four and two characters, such as
  // hospital-k7wd-3m. The digits 0 and 1 are outside the accepted set.
  for (const char* usuario : {"hospital", "colegio", "cocina", "pulso", "regio"})
    EXPECT_TRUE(std::regex_search(aviso, std::regex(std::string("\n  ") + usuario + " +" + usuario +
                                                     "-[a-z2-9]{4}-[a-z2-9]{2} +\\S")))
        << usuario << "\n" << aviso;

  const std::string secretos = leer(datos / "secretos.env");
  const std::string admin = clave_admin_del_aviso(aviso);
  EXPECT_TRUE(std::regex_match(admin, std::regex("[a-z2-9]{4}-[a-z2-9]{4}-[a-z2-9]{4}"))) << aviso;
  // The newlines on both sides tie the match to a whole line, so a longer value that merely begins
  // with the shown password does not pass.
  EXPECT_NE(secretos.find("\nADMIN_CLAVE=" + admin + "\n"), std::string::npos);
  EXPECT_EQ(modo(datos / "secretos.env"), 0600u);
  EXPECT_EQ(modo(datos / "credenciales.txt"), 0600u);

  // credenciales.txt: the banner (up to the accounts) plus the notes, CRLF throughout.
  const std::string credenciales = leer(datos / "credenciales.txt");
  // Two steps prove the line endings: once the pairs are removed no lone CR may remain, and equal
  // counts of CR and LF then rule out a lone LF.
  EXPECT_EQ(std::regex_replace(credenciales, std::regex("\r\n"), "\n").find('\r'), std::string::npos);
  EXPECT_EQ(std::count(credenciales.begin(), credenciales.end(), '\n'),
            std::count(credenciales.begin(), credenciales.end(), '\r'));
  const std::string sin_cr = std::regex_replace(credenciales, std::regex("\r"), "");
  const auto fin_tabla = aviso.find("\n\n  (guardado en");
  ASSERT_NE(fin_tabla, std::string::npos);
  const auto inicio = aviso.find("==========");
  // The slice runs from the first row of equals signs up to and including one newline after the
  // table. With inicio 10 and fin_tabla 500 it takes 491 characters, leaving out the blank line
  // and the "(guardado en" note.
  EXPECT_EQ(sin_cr, aviso.substr(inicio, fin_tabla + 1 - inicio) + std::string(escritorio::notas_credenciales()));

  // Exact row counts of the demo data, so a row added to or removed from it must be reflected
  // here.
  const std::map<std::string, std::int64_t> esperado = {
      {"orgs", 5},  {"usuarios", 5}, {"servicios", 41}, {"personal", 18}, {"clientes", 21},    {"citas", 8},
      {"cargos", 9}, {"egresos", 5}, {"insumos", 12},   {"recetas", 20},  {"solicitudes", 11}, {"mesas", 8},
      {"bitacora", 5}};
  EXPECT_EQ(cuentas_de_tablas(datos / "brenvoli.db"), esperado);
  // Stops the first process before another one opens the same folder. `p` itself stays in scope,
  // as its data folder is used again below.
  p.terminar();

  // Second start on the same folder: same secrets, same rows, no first-start line.
  Programa p2({.argumentos = {"--sin-navegador", "--datos", datos.string()}, .entorno = entorno_local()});
  const std::string aviso2 = esperar_aviso(p2);
  EXPECT_EQ(aviso2.find("Primera vez"), std::string::npos) << aviso2;
  EXPECT_EQ(clave_admin_del_aviso(aviso2), admin);
  // Compared as whole text, so even a reordered or rewritten file with the same password would
  // fail.
  EXPECT_EQ(leer(datos / "secretos.env"), secretos);
  EXPECT_EQ(cuentas_de_tablas(datos / "brenvoli.db"), esperado);
  // The owners' passwords are the ones kept in the database: unchanged too.
  auto tabla = [](const std::string& a) {
    // Cuts out the accounts table alone, from its heading to the next blank line, because the port
    // and the first-start line may rightly differ between the two runs.
    auto i = a.find("  ACCESOS");
    return a.substr(i, a.find("\n\n", i) - i);
  };
  EXPECT_EQ(tabla(aviso2), tabla(aviso));
}

// The order under test, strongest first: environment, brenvoli.env and then .env beside the
// executable, the same two in the data folder, and last the generated password.
TEST(ModoLocal, ArchivosEnvEnSuOrden) {
  // A copy of the executable with env files beside it.
  std::string plantilla = (fs::temp_directory_path() / "local_test_bin_XXXXXX").string();
  const fs::path bin = ::mkdtemp(plantilla.data());
  const fs::path exe = bin / "brenvoli";
  // Copied so that files can be put beside the executable without touching the build folder, where
  // other tests would pick them up.
  fs::copy_file(BRENVOLI_EJECUTABLE, exe);

  struct Caso {
    std::string nombre;
    std::map<std::string, std::string> archivos;  // "exe/brenvoli.env", "datos/.env" ...
    Pares entorno;
    std::string esperada;  // "" = the generated one
  };
  // Besides the order, the fourth case covers the "export" prefix and single quotes, which must
  // not become part of the value. In the fifth, one byte that UTF-8 never allows discards the
  // whole file, and the next in line is used.
  const std::vector<Caso> casos = {
      {"el entorno gana",
       {{"exe/brenvoli.env", "ADMIN_CLAVE=del-exe\n"}, {"datos/brenvoli.env", "ADMIN_CLAVE=de-datos\n"}},
       {{"ADMIN_CLAVE", "del-entorno"}},
       "del-entorno"},
      {"junto al ejecutable primero",
       {{"exe/brenvoli.env", "ADMIN_CLAVE=del-exe\n"},
        {"exe/.env", "ADMIN_CLAVE=del-exe-punto\n"},
        {"datos/brenvoli.env", "ADMIN_CLAVE=de-datos\n"}},
       {},
       "del-exe"},
      {".env del ejecutable antes que la carpeta de datos",
       {{"exe/.env", "ADMIN_CLAVE=del-exe-punto\n"}, {"datos/brenvoli.env", "ADMIN_CLAVE=de-datos\n"}},
       {},
       "del-exe-punto"},
      {"brenvoli.env antes que .env en datos",
       {{"datos/.env", "ADMIN_CLAVE=de-datos-punto\n"}, {"datos/brenvoli.env", "export ADMIN_CLAVE='de-datos'\n"}},
       {},
       "de-datos"},
      {"un archivo no UTF-8 se salta",
       {{"datos/brenvoli.env", "ADMIN_CLAVE=malo\xff\n"}, {"datos/.env", "ADMIN_CLAVE=bueno\n"}},
       {},
       "bueno"},
      {"sin archivos, la generada", {}, {}, ""},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The executable's folder is shared by all cases, so the previous case's files must go;
    // removing one that does not exist is no error. The data folder is new each time: datos0,
    // datos1 and so on.
    fs::remove(bin / "brenvoli.env");
    fs::remove(bin / ".env");
    const fs::path datos = bin / ("datos" + std::to_string(n++));
    fs::create_directories(datos);
    for (const auto& [donde, texto] : c.archivos) {
      // "exe/brenvoli.env" splits at the slash into the folder and the file name; a prefix other
      // than "exe" means the data folder.
      auto barra = donde.find('/');
      escribir((donde.substr(0, barra) == "exe" ? bin : datos) / donde.substr(barra + 1), texto);
    }
    // Where a case gives no variable, ADMIN_CLAVE is present but blank, and the files must still
    // be consulted.
    Programa p({.argumentos = {"--sin-navegador", "--datos", datos.string()},
                .entorno = entorno_local(c.entorno),
                .ejecutable = exe.string(),
                .esperar_puerto = false});
    const std::string aviso = esperar_aviso(p);
    const std::string admin = clave_admin_del_aviso(aviso);
    if (c.esperada.empty()) {
      EXPECT_TRUE(std::regex_match(admin, std::regex("[a-z2-9]{4}-[a-z2-9]{4}-[a-z2-9]{4}"))) << aviso;
      EXPECT_NE(aviso.find("Primera vez"), std::string::npos);
    } else {
      EXPECT_EQ(admin, c.esperada) << aviso;
      // A password was still generated into secretos.env, but it is not the one in effect.
      EXPECT_EQ(aviso.find("Primera vez"), std::string::npos);
      EXPECT_NE(leer(datos / "secretos.env").find("ADMIN_CLAVE="), std::string::npos);
    }
  }
  std::error_code ec;
  fs::remove_all(bin, ec);
}

TEST(ModoLocal, PuertoOcupadoSeSaltaAlSiguiente) {
  // Without PORT nor --puerto the scan starts at 8080; hold the first free
  // port of the range so the program must move past it.
  std::optional<PuertoOcupado> ocupado;
  // Stops at 8098 so that 8099, the last port accepted below, is still there to move to.
  for (std::uint16_t p = 8080; p < 8099 && !ocupado; ++p) {
    // Another process may take the port between this probe and the bind. The holder then reports
    // failure, is discarded, and the loop tries the next one.
    if (!escritorio::puerto_libre("127.0.0.1", p)) continue;
    ocupado.emplace(p);
    if (!ocupado->ok()) ocupado.reset();
  }
  ASSERT_TRUE(ocupado) << "ningún puerto libre entre 8080 y 8098";
  // The blank PORT lets the scan take place, and the port it settles on is learnt from the banner.
  Programa p({.argumentos = {"--sin-navegador"}, .entorno = entorno_local({{"PORT", ""}}), .esperar_puerto = false});
  const std::string aviso = esperar_aviso(p);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(aviso, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)/entrar"))) << aviso;
  const int elegido = std::stoi(m[1]);
  // Another process on a shared machine may free a lower port meanwhile, so
  // only the held port itself is ruled out.
  EXPECT_NE(elegido, ocupado->puerto());
  EXPECT_GE(elegido, 8080);
  EXPECT_LE(elegido, 8099);
  // The banner could name a port that was never opened, so a real connection is tried.
  EXPECT_TRUE(prueba::acepta_conexiones(static_cast<std::uint16_t>(elegido)));
}

TEST(ModoLocal, NavegadorConXdgOpenSalvoQueSeApague) {
  // A stand-in xdg-open first in PATH records the URL it was given.
  std::string plantilla = (fs::temp_directory_path() / "local_test_nav_XXXXXX").string();
  const fs::path bin = ::mkdtemp(plantilla.data());
  const fs::path registro = bin / "abierto.txt";
  // The script appends, so a second opening seen by the time of the read would show as an extra
  // line.
  escribir(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + registro.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* ruta = std::getenv("PATH");
  const std::string path = bin.string() + ":" + (ruta ? ruta : "/usr/bin:/bin");

  auto esperar_registro = [&] {
    // The opener is a separate process and may write after the banner is out, hence up to 200
    // waits of 25 ms, 5 seconds in all.
    for (int i = 0; i < 200 && !fs::exists(registro); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return leer(registro);
  };
  {
    Programa p({.argumentos = {}, .entorno = entorno_local({{"PATH", path}})});
    esperar_aviso(p);
    EXPECT_EQ(esperar_registro(), "http://127.0.0.1:" + std::to_string(p.puerto()) + "/entrar\n");
  }
  // From here on, the mere existence of the file means that a browser was opened again.
  fs::remove(registro);
  // Either the option or the variable turns the browser off. The value "0" also does so: what
  // counts is that the variable is not blank.
  for (const auto& [argumentos, entorno] : std::vector<std::pair<std::vector<std::string>, Pares>>{
           {{"--no-browser"}, {{"PATH", path}}}, {{}, {{"PATH", path}, {"BRENVOLI_SIN_NAVEGADOR", "0"}}}}) {
    Programa p({.argumentos = argumentos, .entorno = entorno_local(entorno)});
    esperar_aviso(p);
  }
  // Nothing signals that an opening will not happen, so a late one gets a moment to leave its
  // mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(registro));
  std::error_code ec;
  fs::remove_all(bin, ec);
}

TEST(ModoLocal, FallaDeArranqueSinConsolaNoEspera) {
  // The database path taken by a folder makes start-up fail after preparation.
  std::string plantilla = (fs::temp_directory_path() / "local_test_datos_XXXXXX").string();
  const fs::path datos = ::mkdtemp(plantilla.data());
  // The inner folder keeps "brenvoli.db" from being an empty directory that a plain remove could
  // clear away.
  fs::create_directories(datos / "brenvoli.db" / "x");
  Programa p({.argumentos = {"--sin-navegador", "--datos", datos.string()},
              .entorno = entorno_local(),
              .esperar_puerto = false});
  // Empty when the program is still running after 30 seconds, which is what waiting for a key
  // would look like.
  auto codigo = p.esperar_fin(std::chrono::seconds(30));
  ASSERT_TRUE(codigo) << p.salida();
  EXPECT_EQ(*codigo, 1);
  // This message marks a failure after preparation; an occupied port is reported without it,
  // though both exit with 1.
  EXPECT_NE(p.salida().find("\nBrenvoli no pudo arrancar: "), std::string::npos) << p.salida();
  EXPECT_EQ(p.salida().find("Presiona Enter"), std::string::npos) << p.salida();
  std::error_code ec;
  fs::remove_all(datos, ec);
}

}  // namespace
