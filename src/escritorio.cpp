/*
 * Prepares a local run on the user's own machine and announces it. preparar reads the options,
 * settles the data folder, loads the env files, completes the stored secrets and picks a port,
 * then publishes the outcome as environment variables and as one process-wide InfoLocal. Other
 * functions read that record through modo_local, where null means that no local run was prepared.
 * anunciar_local later joins it with the accounts in the database to print the banner, save a
 * private copy and open the browser. Most settings are written only where missing, so the order of
 * the loading steps decides which source wins.
 */
#include "escritorio.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <openssl/rand.h>
#include <qrencode.h>

#include "config.hpp"
#include "db.hpp"
#include "plataforma/base/utf8.hpp"
#include "registro.hpp"
#include "state.hpp"

namespace escritorio {
namespace {

constexpr std::string_view uso =
    "Brenvoli — cobro CoDi que cambia de forma según tu negocio.\n"
    "\n"
    "Uso: brenvoli [opciones]\n"
    "\n"
    "  (sin opciones)     Modo local: abre http://127.0.0.1:8080 en este equipo.\n"
    "  --red              Permite entrar desde celulares/tabletas de la misma red Wi-Fi (muestra un QR).\n"
    "  --puerto N         Puerto (por defecto 8080, o el siguiente libre).\n"
    "  --datos CARPETA    Dónde guardar la base de datos (por defecto la carpeta de datos del usuario).\n"
    "  --sin-navegador    No abrir el navegador al arrancar.\n"
    "  --servidor         Modo servidor (configuración sólo por variables de entorno, como en Docker).\n"
    "  --version          Muestra la versión.\n"
    "\n"
    "Llaves de pey (opcional): crea brenvoli.env junto al ejecutable o en la carpeta de datos con\n"
    "  PEY_API_KEY=...\n"
    "  PEY_WEBHOOK_SECRET=...\n"
    "Sin llave funciona en modo demo. Más: README del proyecto.";

constexpr std::string_view notas =
    "\n"
    "Notas\n"
    "  - Los pagos CoDi se confirman consultando a pey cada pocos segundos (conciliación activa):\n"
    "    los webhooks no pueden llegar a un equipo local.\n"
    "  - Para entrar desde otro dispositivo de la misma red: ejecuta «brenvoli --red».\n"
    "  - Para empezar de cero: cierra Brenvoli y borra esta carpeta.\n";

// Leaves out i, l, o, 0 and 1, which are easily confused when a password is copied by hand. That
// makes 31 symbols.
constexpr std::string_view alfabeto_clave = "abcdefghjkmnpqrstuvwxyz23456789";
constexpr std::string_view alfabeto_secreto =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ---- UTF-8 ----


// ---- Environment ----

bool vacia(const char* nombre) {
  // Unset and set-but-empty count alike, so poner_si_falta can fill a variable that exists without
  // a value.
  const char* v = std::getenv(nombre);
  return v == nullptr || *v == '\0';
}

std::string texto_entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v ? v : "";
}

// Decimal digits with an optional leading "+"; the value saturates above
// 65535 so that long inputs cannot overflow.
std::optional<std::uint32_t> leer_numero_puerto(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint32_t valor = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    valor = valor * 10 + static_cast<std::uint32_t>(c - '0');
    // Clamping in each round keeps the next product at 655369 or less, far inside 32 bits. An
    // input such as 99999999999 ends as 65536, which the callers then reject as above 65535.
    if (valor > 65536) valor = 65536;
  }
  return valor;
}

// ---- Random codes ----

// Each accepted byte maps to an index below `n` without bias: bytes from the
// largest multiple of `n` up are drawn again.
std::string codigo_aleatorio(std::string_view alfabeto, std::size_t n) {
  // For 31 symbols 256 % 31 is 8, so the limit is 248 and bytes 248 to 255 are drawn again; the
  // 62-symbol alphabet gives 248 too. The alphabet must not be empty and must not exceed 256
  // symbols, or the remainder fails or no byte is ever accepted.
  const unsigned limite = 256 - 256 % alfabeto.size();
  std::string r;
  r.reserve(n);
  unsigned char lote[64];
  while (r.size() < n) {
    if (RAND_bytes(lote, sizeof lote) != 1) {
      // Without the operating system's randomness no password or secret may
      // be made at all.
      std::fputs("brenvoli: el generador aleatorio del sistema no responde\n", stderr);
      std::abort();
    }
    for (unsigned char b : lote) {
      if (b >= limite) continue;
      r.push_back(alfabeto[b % alfabeto.size()]);
      if (r.size() == n) break;
    }
  }
  return r;
}

// ---- Private files ----

std::string mensaje_sistema(int error) { return std::strerror(error); }

// Writes the whole file readable by its owner only. It is written beside its
// final name and renamed over it, so a failure leaves any previous file as
// it was. Returns the system's message on failure.
std::optional<std::string> escribir_privado(const std::filesystem::path& ruta, std::string_view contenido) {
  auto temporal = ruta;
  temporal += ".tmp";
  // The mode applies only when the file is created, and O_TRUNC empties a leftover one. O_NOFOLLOW
  // makes the open fail if the temporary name is a symbolic link, so the contents cannot land in
  // the file it points to.
  int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return mensaje_sistema(errno);
  // The error number arrives as an argument because close and unlink may overwrite errno before
  // the message is built.
  auto fallar = [&](int error) {
    ::close(fd);
    ::unlink(temporal.c_str());
    return mensaje_sistema(error);
  };
  // A leftover temporary file may carry wider permissions than the mode above.
  if (::fchmod(fd, 0600) != 0) return fallar(errno);
  std::size_t escrito = 0;
  while (escrito < contenido.size()) {
    ssize_t n = ::write(fd, contenido.data() + escrito, contenido.size() - escrito);
    if (n < 0) {
      // A signal interrupted the call before any byte was written, so the same range is tried
      // again. A short write is no error: the loop goes on from the new offset.
      if (errno == EINTR) continue;
      return fallar(errno);
    }
    escrito += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // pointing at an empty or partial file.
  if (::fsync(fd) != 0) return fallar(errno);
  // fallar is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temporal.c_str());
    return mensaje_sistema(error);
  }
  if (::rename(temporal.c_str(), ruta.c_str()) != 0) {
    int error = errno;
    ::unlink(temporal.c_str());
    return mensaje_sistema(error);
  }
  return std::nullopt;
}

// An existing secrets file that others could read is narrowed to its owner.
void restringir_si_abierto(const std::filesystem::path& ruta) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is left alone. Masking with 0700 keeps the
  // owner's bits and drops the rest: 0644 becomes 0600. A failed chmod does not stop the start.
  if (::lstat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
    ::chmod(ruta.c_str(), st.st_mode & 0700);
}

std::optional<std::string> leer_archivo(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  // For an empty file this sets the fail bit on s and not on f, so the result is an empty string
  // and not a missing file.
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return std::move(s).str();
}

// ---- Folders ----

std::optional<std::filesystem::path> carpeta_ejecutable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// The per-user data folder of this platform ($XDG_DATA_HOME, or
// ~/.local/share), or the relative "brenvoli-datos" without either.
std::filesystem::path carpeta_datos_elegida(const Opciones& o) {
  // The --datos option comes first, then DATA_DIR, then the per-user folders. XDG_DATA_HOME and
  // HOME count only as absolute paths; a relative value is passed over as if unset.
  if (o.datos) return *o.datos;
  if (!vacia("DATA_DIR")) return texto_entorno("DATA_DIR");
  std::string xdg = texto_entorno("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg) / "brenvoli";
  std::string casa = texto_entorno("HOME");
  if (!casa.empty() && casa.front() == '/')
    return std::filesystem::path(casa) / ".local" / "share" / "brenvoli";
  return "brenvoli-datos";
}

// ---- Ports ----

Resultado<std::uint16_t, Falla> elegir_puerto(const Opciones& o, const std::string& ip) {
  // --puerto beats PORT. A port given either way is tried alone and never replaced by another, so
  // a busy one is an error; the range 8080 to 8099 is searched only when neither source gives a
  // usable number.
  std::optional<std::uint16_t> dado = o.puerto;
  if (!dado) {
    // PORT 0 would always "bind" and then show port 0 everywhere; it is
    // treated like an unreadable value.
    const char* p = std::getenv("PORT");
    if (p) {
      auto n = leer_numero_puerto(p);
      if (n && *n >= 1 && *n <= 65535) dado = static_cast<std::uint16_t>(*n);
    }
  }
  if (dado) {
    if (puerto_libre(ip, *dado)) return *dado;
    unsigned siguiente = *dado == 65535 ? 65535u : *dado + 1u;
    return inesperado(Falla{"el puerto " + std::to_string(*dado) + " ya está ocupado; prueba con --puerto " +
                                std::to_string(siguiente),
                            {}});
  }
  for (std::uint16_t p = 8080; p <= 8099; ++p)
    if (puerto_libre(ip, p)) return p;
  return inesperado(Falla{"no hay puertos libres entre 8080 y 8099; usa --puerto N", {}});
}

// ---- InfoLocal ----

// Written once by preparar on the main thread before other threads exist.
std::optional<InfoLocal>& info_guardada() {
  static std::optional<InfoLocal> info;
  return info;
}

// Never returns, which is why preparar can dereference the parsed options right after the check
// that calls it.
[[noreturn]] void terminar_mal(const std::string& mensaje) {
  std::string salida = mensaje + "\n\n" + std::string(uso) + "\n";
  std::fwrite(salida.data(), 1, salida.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

[[noreturn]] void terminar_bien(std::string_view texto) {
  std::fwrite(texto.data(), 1, texto.size(), stdout);
  std::fflush(stdout);
  std::exit(0);
}

std::string columna(std::string_view t, std::size_t ancho) {
  std::string r(t);
  // Counts characters and not bytes, so that names with accents line up. A text wider than the
  // column is kept whole and pushes the next one right.
  for (std::size_t n = utf8::caracteres(t); n < ancho; ++n) r.push_back(' ');
  return r;
}

// Owner accounts whose generated password is kept, in business order. A
// failed query gives none: the banner must never stop the start.
std::vector<CuentaAcceso> leer_cuentas(db::Pool& pool) {
  std::vector<CuentaAcceso> cuentas;
  try {
    auto conexion = pool.tomar();
    SQLite::Statement s(*conexion,
                        "SELECT u.usuario, u.clave_demo, o.nombre FROM usuarios u JOIN orgs o ON o.id = u.org_id "
                        "WHERE u.clave_demo != '' ORDER BY o.creado, u.id");
    while (s.executeStep())
      cuentas.push_back({s.getColumn(0).getString(), s.getColumn(1).getString(), s.getColumn(2).getString()});
  } catch (const SQLite::Exception&) {
    // Drops rows read before the failure too, so the banner shows the full list or none of it.
    cuentas.clear();
  }
  return cuentas;
}

std::string con_fin_de_linea_crlf(std::string_view t) {
  std::string r;
  r.reserve(t.size() + t.size() / 32);
  for (char c : t) {
    // Expects lines that end in a bare line feed; a text already in CRLF form would get a second
    // carriage return.
    if (c == '\n') r.push_back('\r');
    r.push_back(c);
  }
  return r;
}

// The third column is last in the row and needs no padding.
std::string fila_accesos(std::string_view a, std::string_view b, std::string_view c) {
  return "  " + columna(a, 18) + " " + columna(b, 20) + " " + std::string(c) + "\n";
}

}  // namespace

std::string_view texto_uso() { return uso; }
std::string_view notas_credenciales() { return notas; }

Resultado<Opciones, std::string> leer_opciones(const std::vector<std::string>& args) {
  Opciones o;
  // Recognized only as the first argument. It ends the parsing, so anything after it is not
  // checked.
  if (!args.empty() && args[0] == "salud") {
    o.salud = true;
    return o;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string nombre = args[i];
    std::optional<std::string> en_linea;
    if (nombre.starts_with("--")) {
      // Only double-dash names are split: "--puerto=9000" becomes the name "--puerto" and the
      // value "9000", while "-p" takes its value from the next argument.
      auto igual = nombre.find('=', 2);
      if (igual != std::string::npos) {
        en_linea = nombre.substr(igual + 1);
        nombre.resize(igual);
      }
    }
    // Consuming the next argument advances the loop's own index, so that argument is not read
    // again as an option. An inline value wins even when empty: "--puerto=" gets past this step
    // and fails at the number check.
    auto valor = [&](std::string_view larga) -> Resultado<std::string, std::string> {
      if (en_linea) return *en_linea;
      if (i + 1 < args.size()) return args[++i];
      return inesperado(std::string(larga) + " necesita un valor");
    };
    if (nombre == "--puerto" || nombre == "--port" || nombre == "-p") {
      auto v = valor("--puerto");
      if (!v) return inesperado(v.error());
      auto n = leer_numero_puerto(*v);
      if (!n || *n < 1 || *n > 65535) return inesperado(std::string("--puerto debe ser un número (1-65535)"));
      o.puerto = static_cast<std::uint16_t>(*n);
    } else if (nombre == "--datos" || nombre == "--data") {
      auto v = valor("--datos");
      if (!v) return inesperado(v.error());
      o.datos = *v;
    } else if (nombre == "--red" || nombre == "--lan") {
      o.red = true;
    } else if (nombre == "--local") {
      o.local = true;
    } else if (nombre == "--servidor") {
      o.servidor = true;
    } else if (nombre == "--sin-navegador" || nombre == "--no-browser") {
      o.sin_navegador = true;
    } else if (nombre == "--version" || nombre == "-V") {
      o.version = true;
    } else if (nombre == "--help" || nombre == "-h" || nombre == "/?" || nombre == "--ayuda") {
      o.ayuda = true;
    } else {
      return inesperado("opción desconocida: " + nombre);
    }
  }
  return o;
}

bool es_modo_servidor(const Opciones& o, const char* brenvoli_modo) {
  // The option outranks everything else. The variable selects server mode only when neither
  // --local nor --red is given, so either flag brings a configured machine back to local mode. Its
  // value is compared without regard to ASCII case, and invalid UTF-8 counts as unset.
  if (o.servidor) return true;
  std::string modo = brenvoli_modo ? brenvoli_modo : "";
  if (!utf8::valido(modo)) modo.clear();
  for (char& c : modo)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return modo == "servidor" && !o.local && !o.red;
}

// Lines that do not form a usable pair are skipped without an error. Order and duplicates are
// kept; because the callers apply the pairs with poner_si_falta, the first non-empty value of a
// repeated key wins.
std::vector<std::pair<std::string, std::string>> leer_env(std::string_view texto) {
  std::vector<std::pair<std::string, std::string>> pares;
  while (!texto.empty()) {
    auto salto = texto.find('\n');
    std::string_view linea = texto.substr(0, salto);
    // Without a line feed this was the last line, and the empty view ends the loop.
    texto = salto == std::string_view::npos ? std::string_view{} : texto.substr(salto + 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    linea = config::recortar_unicode(linea);
    if (linea.empty() || linea.front() == '#') continue;
    if (linea.size() > 6 && linea.starts_with("export ")) linea.remove_prefix(7);
    // Only the first equals sign separates, so a value may contain more of them: A=b=c gives the
    // key A and the value b=c.
    auto igual = linea.find('=');
    if (igual == std::string_view::npos) continue;
    std::string_view clave = config::recortar_unicode(linea.substr(0, igual));
    std::string_view valor = config::recortar_unicode(linea.substr(igual + 1));
    if (clave.empty()) continue;
    bool clave_valida = true;
    for (char c : clave) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) clave_valida = false;
    }
    if (!clave_valida) continue;
    // Strips one matching pair of quotes and interprets no escapes inside. The size test matters
    // for a value that is a single quote character: it is both front and back and cannot lose two
    // characters.
    if (valor.size() >= 2 && valor.front() == valor.back() && (valor.front() == '\'' || valor.front() == '"')) {
      valor.remove_prefix(1);
      valor.remove_suffix(1);
    }
    pares.emplace_back(std::string(clave), std::string(valor));
  }
  return pares;
}

void poner_si_falta(const std::string& clave, const std::string& valor) {
  // The overwrite flag is 1 because the variable may exist with an empty value, which setenv would
  // keep if the flag were 0.
  if (vacia(clave.c_str())) ::setenv(clave.c_str(), valor.c_str(), 1);
}

void aplicar_archivo_env(const std::filesystem::path& archivo) {
  auto texto = leer_archivo(archivo);
  // A file that is absent or is not valid UTF-8 is passed over whole, so env files stay optional.
  if (!texto || !utf8::valido(*texto)) return;
  for (const auto& [clave, valor] : leer_env(*texto)) poner_si_falta(clave, valor);
}

// Keeps the stored secrets the same from one start to the next: it reads the existing pairs,
// generates only what is missing and writes the file only if something was added. The result is
// true when the admin password is new and also the one in effect, which is what the banner's
// first-time notice relies on.
Resultado<bool, Falla> preparar_secretos(const std::filesystem::path& carpeta) {
  const auto ruta = carpeta / "secretos.env";
  std::vector<std::pair<std::string, std::string>> pares;
  if (auto texto = leer_archivo(ruta); texto && utf8::valido(*texto)) pares = leer_env(*texto);
  // A key with an empty value counts as missing. The generated pair is then appended behind the
  // empty one and still takes effect, since poner_si_falta fills a variable that is set but empty.
  auto tiene = [&](std::string_view clave) {
    for (const auto& [k, v] : pares)
      if (k == clave && !v.empty()) return true;
    return false;
  };
  const std::size_t viejos = pares.size();
  bool clave_nueva = false;
  if (!tiene("ADMIN_CLAVE")) {
    // Three groups of four symbols joined by hyphens, in the shape abcd-efgh-jkmn.
    pares.emplace_back("ADMIN_CLAVE", generar_clave(4) + "-" + generar_clave(4) + "-" + generar_clave(4));
    clave_nueva = true;
  }
  if (!tiene("SESSION_SECRET")) pares.emplace_back("SESSION_SECRET", codigo_aleatorio(alfabeto_secreto, 48));
  if (pares.size() > viejos) {
    std::string contenido = "# Brenvoli (modo local): generado en el primer arranque. No lo compartas.\n";
    for (const auto& [k, v] : pares) contenido += k + "=" + v + "\n";
    if (auto error = escribir_privado(ruta, contenido)) return inesperado(Falla{*error, {}});
  } else {
    restringir_si_abierto(ruta);
  }
  // Must be evaluated before the loop below, which sets ADMIN_CLAVE and would make this false
  // every time. If the environment already supplies a password, the generated one is stored but
  // not in use, so it is not announced.
  bool generada = clave_nueva && vacia("ADMIN_CLAVE");
  for (const auto& [k, v] : pares) poner_si_falta(k, v);
  return generada;
}

std::string generar_clave(std::size_t n) { return codigo_aleatorio(alfabeto_clave, n); }

std::string generar_clave_dueno(std::string_view base) {
  // With the base "tacos" the result looks like tacos-k7mf-2p: six random symbols after the
  // readable part.
  return std::string(base) + "-" + generar_clave(4) + "-" + generar_clave(2);
}

// Tests by really binding and listening on the address, then closing the socket. Any failure
// counts as not free, including an address that cannot be parsed or a port this user may not bind.
bool puerto_libre(const std::string& ip, std::uint16_t puerto) {
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = htons(puerto);
  if (::inet_pton(AF_INET, ip.c_str(), &dir.sin_addr) != 1) return false;
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  // The server's acceptor sets SO_REUSEADDR too; without it a port with
  // connections in TIME_WAIT would look taken although the server can bind it.
  int uno = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
  bool libre = ::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0 && ::listen(s, 1) == 0;
  ::close(s);
  return libre;
}

// Lets the kernel's routing choose the outgoing interface and then reads the address it assigned
// to the socket. With no route the connect fails and the result is empty, which the banner reports
// as an undetected IP.
std::optional<std::string> buscar_ip_lan() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  std::optional<std::string> ip;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in destino{};
  destino.sin_family = AF_INET;
  destino.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &destino.sin_addr);
  socklen_t largo = sizeof local;
  // Connecting a UDP socket only picks the route; no packet leaves.
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(s, reinterpret_cast<sockaddr*>(&destino), sizeof destino) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &largo) == 0 && local.sin_family == AF_INET) {
    std::uint32_t a = ntohl(local.sin_addr.s_addr);
    // In host order the top byte is the first octet. Zero means no address was chosen, and 127 is
    // loopback, which a phone on the network cannot reach.
    if (a != 0 && (a >> 24) != 127) {
      char texto[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &local.sin_addr, texto, sizeof texto)) ip = texto;
    }
  }
  ::close(s);
  return ip;
}

Resultado<Nada, Falla> preparar(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto leidas = leer_opciones(args);
  if (!leidas) terminar_mal(leidas.error());
  const Opciones& o = *leidas;
  // This return and the server-mode one below come before any folder, file or variable is touched,
  // and they leave modo_local null.
  if (o.salud) return Nada{};
  if (o.ayuda) terminar_bien(std::string(uso) + "\n");
  if (o.version) terminar_bien("brenvoli 1.0.0\n");
  if (es_modo_servidor(o, std::getenv("BRENVOLI_MODO"))) return Nada{};

  const std::filesystem::path elegida = carpeta_datos_elegida(o);
  std::error_code ec;
  std::filesystem::create_directories(elegida, ec);
  if (ec)
    return inesperado(
        Falla{"no se pudo crear la carpeta de datos " + elegida.string() + ": " + ec.message(), {}});
  // canonical needs an existing path, so it follows the creation of the folder. An absolute path
  // keeps DATA_DIR valid if the working directory changes later; if it cannot be resolved, the
  // path stays as given.
  std::filesystem::path absoluta = std::filesystem::canonical(elegida, ec);
  if (ec) absoluta = elegida;
  const std::filesystem::path datos(utf8::con_reemplazo(absoluta.string()));

  // The earlier source wins: the real environment, then the files beside the executable, then
  // those in the data folder, with brenvoli.env ahead of .env in each. A PORT in these files still
  // counts because the port is chosen later, but a DATA_DIR there comes too late to move the
  // folder.
  if (auto exe = carpeta_ejecutable()) {
    aplicar_archivo_env(*exe / "brenvoli.env");
    aplicar_archivo_env(*exe / ".env");
  }
  aplicar_archivo_env(datos / "brenvoli.env");
  aplicar_archivo_env(datos / ".env");

  // Runs after the env files, so an admin password or session secret set there takes precedence
  // over the stored one.
  auto generada = preparar_secretos(datos);
  if (!generada) return inesperado(generada.error());

  // Probes the same address that direccion_escucha returns later. A port can be free on loopback
  // and taken on another interface, so both must agree.
  auto puerto = elegir_puerto(o, o.red ? "0.0.0.0" : "127.0.0.1");
  if (!puerto) return inesperado(puerto.error());

  InfoLocal info;
  info.datos = datos;
  info.puerto = *puerto;
  info.red = o.red;
  info.clave_generada = *generada;
  if (o.red) info.ip_lan = buscar_ip_lan();

  ::setenv("DATA_DIR", datos.c_str(), 1);
  ::setenv("PORT", std::to_string(info.puerto).c_str(), 1);
  ::setenv("BRENVOLI_MODO", "local", 1);
  // The three variables above are overwritten because they record decisions already made. From
  // here on the values are defaults that give way to the user's own. Local mode is served over
  // plain http, where a cookie marked Secure would not come back from another device.
  poner_si_falta("COOKIE_SECURE", "false");
  poner_si_falta("PUBLIC_URL", "http://" + info.ip_lan.value_or("127.0.0.1") + ":" + std::to_string(info.puerto));
  poner_si_falta("DEMO_USUARIO", "admin");
  poner_si_falta(registro::variable_filtro, registro::filtro_local);
  info.abrir_navegador = !o.sin_navegador && vacia("BRENVOLI_SIN_NAVEGADOR");

  // The first record stays for the life of the process, so pointers handed out by modo_local are
  // not invalidated by a second call.
  if (!info_guardada()) info_guardada() = std::move(info);
  return Nada{};
}

const InfoLocal* modo_local() {
  const auto& info = info_guardada();
  return info ? &*info : nullptr;
}

std::pair<std::string, std::uint16_t> direccion_escucha(std::uint16_t puerto) {
  const InfoLocal* info = modo_local();
  // Without --red only programs on this machine can connect. Server mode has no record and listens
  // on all interfaces, as --red does.
  if (info && !info->red) return {"127.0.0.1", puerto};
  return {"0.0.0.0", puerto};
}

void pausa_si_falla(const Resultado<Nada, Falla>& resultado) {
  if (!modo_local() || resultado.ok()) return;
  // The message and its causes are chained with colons, as in "message: cause: deeper cause".
  std::string texto = "\nBrenvoli no pudo arrancar: " + resultado.error().mensaje;
  for (const auto& causa : resultado.error().causas) texto += ": " + causa;
  texto += "\n";
  std::fwrite(texto.data(), 1, texto.size(), stderr);
  std::fflush(stderr);
  // The pause keeps a terminal window open long enough to read the error. When standard input is
  // not a terminal nobody can press Enter, so the wait is skipped.
  if (!::isatty(STDIN_FILENO)) return;
  std::fputs("Presiona Enter para cerrar…\n", stderr);
  std::fflush(stderr);
  std::string linea;
  std::getline(std::cin, linea);
}

// Only builds the text, so that the same banner can go to the screen and to the credentials file.
// It contains passwords in the clear, and whoever stores it must restrict access to the copy.
std::string texto_arranque(const InfoLocal& info, std::string_view clave_admin,
                           const std::vector<CuentaAcceso>& cuentas, bool pey_listo,
                           const std::optional<std::string>& url_lan) {
  const std::string iguales(66, '=');
  const std::string puerto = std::to_string(info.puerto);
  std::string t;
  t += iguales + "\n";
  // The title takes 23 columns, the gap 35 and the version 6, which ends the line at column 64 of
  // the 66-wide rule and mirrors the indent of two on the left.
  t += "  BRENVOLI · modo local" + std::string(35, ' ') + "v1.0.0\n";
  t += iguales + "\n";
  t += "  En este equipo:   http://127.0.0.1:" + puerto + "/entrar\n";
  if (!info.red) {
    t += "  Celular/tableta:  ejecuta «brenvoli --red» para entrar desde la misma red Wi-Fi\n";
  } else if (url_lan) {
    t += "  En tu red Wi-Fi:  " + *url_lan + "\n";
    t += std::string(20, ' ') + "(celulares y tabletas conectados a la misma red)\n";
  } else {
    t += "  En tu red Wi-Fi:  no se detectó la IP de este equipo; usa la IP que muestre tu sistema\n";
  }
  t += "  Datos:            " + info.datos.string() + "\n";
  t += std::string("  pey (CoDi):       ") +
       (pey_listo ? "llave configurada · pagos confirmados por conciliación activa"
                  : "sin llave · modo demo (agrega PEY_API_KEY en brenvoli.env)") +
       "\n";
  t += "\n";
  t += "  ACCESOS\n";
  t += "  " + std::string(64, '-') + "\n";
  t += fila_accesos("Usuario", "Clave", "Negocio");
  t += fila_accesos("admin", clave_admin, "Dueño · todos los negocios");
  for (const auto& c : cuentas) t += fila_accesos(c.usuario, c.clave, c.negocio);
  return t;
}

std::string qr_terminal(std::string_view texto) {
  std::string cadena(texto);
  // The encoder takes a C string and would stop at an embedded NUL, giving a code for a cut text.
  if (cadena.find('\0') != std::string::npos) return {};
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeString(cadena.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!qr) return {};
  const int n = qr->width;
  // Adds the quiet border of four modules on each side that scanners need. Two module rows share
  // one text line: a code 29 modules wide becomes 37 with the border and prints as 19 lines.
  const int m = n + 8;
  auto oscuro = [&](int fila, int col) {
    // Shifts from bordered to code coordinates; whatever falls outside the code is border and
    // counts as light.
    fila -= 4, col -= 4;
    if (fila < 0 || col < 0 || fila >= n || col >= n) return false;
    // libqrencode keeps a module's colour in the lowest bit of its byte; the other bits describe
    // its role and must be masked off.
    return (qr->data[fila * n + col] & 1) != 0;
  };
  std::string r;
  for (int fila = 0; fila < m; fila += 2) {
    if (fila > 0) r += "\n";
    for (int col = 0; col < m; ++col) {
      bool arriba = oscuro(fila, col);
      // A QR code has an odd width, so the last text line has no second row. Treating that row as
      // dark leaves its half blank.
      bool abajo = fila + 1 < m ? oscuro(fila + 1, col) : true;
      // Light modules are drawn and dark ones left blank, which gives the right contrast on a
      // terminal with a dark background.
      if (!arriba && !abajo)
        r += "\u2588";
      else if (!arriba)
        r += "\u2580";
      else if (!abajo)
        r += "\u2584";
      else
        r += " ";
    }
  }
  return r;
}

void abrir_navegador(const std::string& url) {
  // Everything the children need is prepared here: between fork and exec
  // only async-signal-safe calls are allowed, since other threads exist.
  std::string programa;
  std::string ruta = texto_entorno("PATH");
  if (ruta.empty()) ruta = "/usr/local/bin:/usr/bin:/bin";
  std::istringstream partes(ruta);
  for (std::string dir; std::getline(partes, dir, ':');) {
    // An empty PATH entry traditionally means the current directory; it is skipped, so xdg-open is
    // not picked up from there.
    if (dir.empty()) continue;
    std::string candidato = dir + "/xdg-open";
    if (::access(candidato.c_str(), X_OK) == 0) {
      programa = candidato;
      break;
    }
  }
  if (programa.empty()) return;
  std::string arg0 = "xdg-open";
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  sigset_t vacio;
  sigemptyset(&vacio);

  // Double fork: the intermediate child exits at once and is reaped here, the
  // grandchild is adopted by init, so no zombie is left behind and we never
  // wait for the browser.
  pid_t hijo = ::fork();
  if (hijo < 0) return;
  if (hijo == 0) {
    ::setsid();
    pid_t nieto = ::fork();
    // Also covers a failed second fork, where the result is negative: the intermediate child exits
    // in both cases.
    if (nieto != 0) ::_exit(0);
    int nulo = ::open("/dev/null", O_RDWR);
    if (nulo >= 0) {
      ::dup2(nulo, STDIN_FILENO);
      ::dup2(nulo, STDOUT_FILENO);
      ::dup2(nulo, STDERR_FILENO);
      // If the descriptor itself landed on 0, 1 or 2 it is now one of the standard streams and
      // must stay open.
      if (nulo > STDERR_FILENO) ::close(nulo);
    }
    // Ignored signals and the signal mask survive exec, so without this reset the browser would
    // inherit the settings of this process.
    struct sigaction predeterminada {};
    predeterminada.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &predeterminada, nullptr);
    ::sigprocmask(SIG_SETMASK, &vacio, nullptr);
    ::execv(programa.c_str(), argv);
    ::_exit(127);
  }
  int estado = 0;
  // Waits only for the short-lived intermediate child, and again if a signal interrupts the wait.
  while (::waitpid(hijo, &estado, 0) < 0 && errno == EINTR) {
  }
}

// Needs the database and configuration in place to show everything, but accepts either as null:
// the account list or the admin password is then left empty and the start goes on.
void anunciar_local(const EstadoApp& estado, const InfoLocal& info) {
  const std::string puerto = std::to_string(info.puerto);
  std::vector<CuentaAcceso> cuentas;
  if (estado.db) cuentas = leer_cuentas(*estado.db);
  std::optional<std::string> url_lan;
  // preparar looks for the address only with --red, so in a run without it there is no network
  // link and no QR code below.
  if (info.ip_lan) url_lan = "http://" + *info.ip_lan + ":" + puerto + "/entrar";
  const std::string clave_admin = estado.config ? estado.config->admin_clave : "";
  const bool pey_listo = estado.config && !estado.config->pey_api_key.empty();

  std::string aviso = texto_arranque(info, clave_admin, cuentas, pey_listo, url_lan);
  const auto credenciales = info.datos / "credenciales.txt";
  // An empty result means success, so the note about the saved file appears only if it was
  // written. The file holds the banner and the notes; the hints and the QR code added below go to
  // the screen alone.
  if (!escribir_privado(credenciales, con_fin_de_linea_crlf(aviso + std::string(notas))))
    aviso += "\n  (guardado en " + credenciales.string() + ")\n";
  if (info.clave_generada) aviso += "  Primera vez: se generó la clave de «admin»; guárdala.\n";
  if (url_lan) {
    aviso += "\n  Escanea con tu celular (misma red Wi-Fi):\n";
    aviso += qr_terminal(*url_lan) + "\n";
    aviso += "  Si Windows pregunta por el firewall, permite «redes privadas».\n";
  }
  aviso += "\n  Para cerrar Brenvoli cierra esta ventana o presiona Ctrl+C.\n";
  aviso += "\n";
  std::fwrite(aviso.data(), 1, aviso.size(), stdout);
  std::fflush(stdout);

  // The loopback address works with and without --red, since listening on all interfaces includes
  // it.
  if (info.abrir_navegador) abrir_navegador("http://127.0.0.1:" + puerto + "/entrar");
}

}  // namespace escritorio
