#pragma once
// Local (desktop) mode: the command line, the data folder, env files and the
// secrets file, the port and the LAN address, decided on the bare main thread
// before any other thread exists; then, once the listener is bound, the
// console banner, credenciales.txt and the browser.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plataforma/base/resultado.hpp"

struct EstadoApp;

namespace escritorio {

// Facts of a local-mode start: written once before the runtime starts and
// only read afterwards, so readers on any thread need no lock.
struct InfoLocal {
  std::filesystem::path datos;  // absolute data folder
  std::uint16_t puerto = 8080;
  bool red = false;              // --red: listen on every interface
  bool abrir_navegador = true;
  bool clave_generada = false;   // the admin password in effect was generated at this start
  std::optional<std::string> ip_lan;  // dotted IPv4; only with --red and when found
};

// Reads the command line and, in local mode, prepares the environment and
// stores InfoLocal. Ends the process itself for --help/--version (0) and a bad
// command line (2). Does nothing for a first argument "salud" and in server
// mode. Changes the process environment: call only while single-threaded.
Resultado<Nada, Falla> preparar(int argc, char** argv);

// The InfoLocal stored by preparar, or nullptr (server mode, health probe).
const InfoLocal* modo_local();

// Address and port to bind: 127.0.0.1 in local mode without --red, otherwise
// 0.0.0.0.
std::pair<std::string, std::uint16_t> direccion_escucha(std::uint16_t puerto);

// In local mode, after a failed start-up: says so on stderr and, when stdin
// is a terminal, waits for Enter. Does nothing otherwise.
void pausa_si_falla(const Resultado<Nada, Falla>& resultado);

// Local-mode tail of start-up: banner on stdout, credenciales.txt, first-start
// hint, LAN QR code and browser. Never fails; call once after binding.
void anunciar_local(const EstadoApp& estado, const InfoLocal& info);

// ---- The pieces above, exposed for tests and for other modules ----

// The sixteen-line usage text, without a final line feed.
std::string_view texto_uso();

struct Opciones {
  bool salud = false;
  std::optional<std::uint16_t> puerto;
  std::optional<std::string> datos;
  bool red = false;
  bool local = false;
  bool servidor = false;
  bool sin_navegador = false;
  bool version = false;
  bool ayuda = false;
};

// Examines the arguments after the program name. The error is the message of
// a bad command line ("opción desconocida: --x", ...).
Resultado<Opciones, std::string> leer_opciones(const std::vector<std::string>& args);

// Server mode for these options and this BRENVOLI_MODO value (nullptr: unset).
bool es_modo_servidor(const Opciones& opciones, const char* brenvoli_modo);

// Env-file syntax: the (key, value) pairs of `texto` in file order.
std::vector<std::pair<std::string, std::string>> leer_env(std::string_view texto);

// Sets the variable only when it is unset or empty.
void poner_si_falta(const std::string& clave, const std::string& valor);

// Applies an env file with poner_si_falta; a missing, unreadable or non-UTF-8
// file is skipped silently.
void aplicar_archivo_env(const std::filesystem::path& archivo);

// Creates or completes `carpeta`/secretos.env (owner-only access) with a
// generated ADMIN_CLAVE and SESSION_SECRET, then applies its pairs. Returns
// whether the admin password in effect was generated now; the error is the
// system's message when the file cannot be written (nothing applied then).
Resultado<bool, Falla> preparar_secretos(const std::filesystem::path& carpeta);

// `n` characters drawn uniformly from "abcdefghjkmnpqrstuvwxyz23456789" with
// the cryptographic generator. Thread-safe.
std::string generar_clave(std::size_t n);
// base + "-" + 4 code characters + "-" + 2 code characters. Thread-safe.
std::string generar_clave_dueno(std::string_view base);

// Whether a TCP listener can be opened on ip:puerto right now.
bool puerto_libre(const std::string& ip, std::uint16_t puerto);
// The machine's IPv4 address on the local network, found by routing a UDP
// socket towards a documentation address (nothing is sent).
std::optional<std::string> buscar_ip_lan();

struct CuentaAcceso {
  std::string usuario;
  std::string clave;
  std::string negocio;
};

// The banner (every line ends with "\n"). Pure.
std::string texto_arranque(const InfoLocal& info, std::string_view clave_admin,
                           const std::vector<CuentaAcceso>& cuentas, bool pey_listo,
                           const std::optional<std::string>& url_lan);

// The notes that follow the banner in credenciales.txt.
std::string_view notas_credenciales();

// QR code (level M) of `texto` drawn with block characters, light modules as
// blocks; empty when the text does not fit a QR code.
std::string qr_terminal(std::string_view texto);

// Opens `url` in the default browser (xdg-open), detached; returns at once and
// reports nothing.
void abrir_navegador(const std::string& url);

}  // namespace escritorio
