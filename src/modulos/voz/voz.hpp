#pragma once
// The voice studio: the administrator records a fixed list of phrases; each
// WAV take is checked and measured, kept as a file in the data folder's
// "voz" folder with a row in voz_muestras (the newest take per phrase only),
// and described with every other take in manifiesto.json for outside tools.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "modulos/modulo.hpp"
#include "plataforma/base/resultado.hpp"
#include "plataforma/http/http.hpp"
#include "web.hpp"

struct EstadoApp;

namespace voz {

struct Frase {
  std::string_view id;
  std::string_view tipo;
  std::string_view texto;
  std::string_view indicacion;
  unsigned seg = 0;
};

struct SesionVoz {
  std::string_view id;
  std::string_view titulo;
  std::string_view descripcion;
};

// The 47 phrases and the four sections, in their fixed order.
std::span<const Frase> FRASES();
std::span<const SesionVoz> SESIONES();

// id, tipo, texto, indicacion, seg per phrase, in catalogue order.
nlohmann::json frases();
std::optional<Frase> buscar_frase(std::string_view id);
// 1 to 40 bytes of a-z, 0-9, "_" or "-", and a phrase of the catalogue.
std::optional<Frase> frase_valida(std::string_view frase);

// ---- WAV ----

struct AnalisisWav {
  std::uint64_t cuadros = 0;
  std::int64_t duracion_ms = 0;
  double pico_dbfs = -120;
  double rms_dbfs = -120;
  std::int64_t recortes = 0;
  std::uint32_t frecuencia = 0;
  std::uint16_t formato = 0;
  std::uint16_t canales = 0;
  std::uint16_t bits = 0;
};

// -120 at or below 0.000001, else 20·log10(v) to one decimal.
double dbfs(double v);
// Walks the RIFF chunks of `cuerpo`, checks the format and measures the first
// channel. The error is the message shown to the user. Float samples that
// are NaN are skipped and infinite ones count as clipped at full scale, so
// the levels are always finite.
Resultado<AnalisisWav, std::string> analizar_wav(std::string_view cuerpo);

inline constexpr std::size_t kMaximoBytes = 20971520;

// ---- Takes ----

struct VozMuestra {
  std::int64_t id = 0;
  std::string frase_id;
  std::string archivo;
  std::int64_t duracion_ms = 0;
  double pico_dbfs = -120;
  double rms_dbfs = -120;
  std::int64_t recortes = 0;
  std::string creado;

  nlohmann::json a_json() const;
};

std::filesystem::path carpeta(const EstadoApp& estado);
// "{frase}-{YYYYmmdd-HHMMSS-mmm UTC}.wav", or "…-mmm-{unico}.wav" with a
// unique part: takes uploaded in the same millisecond must not share a file.
std::string nombre_toma(std::string_view frase, std::chrono::system_clock::time_point instante,
                        std::string_view unico = {});
// The folder joined with the name when the name is 5 to 84 bytes, ends in
// ".wav", does not start with "-" or ".", and is ASCII letters, digits, "-"
// and "_" before ".wav"; otherwise nothing. Keeps file work inside the folder.
std::optional<std::filesystem::path> nombre_archivo_valido(const std::filesystem::path& carpeta,
                                                           std::string_view nombre);
// Removes a take's file (a missing one is fine); failures are only logged.
void borrar_archivo(const std::filesystem::path& carpeta, std::string_view nombre);

web::ResultadoWeb<VozMuestra> muestra(EstadoApp& estado, std::int64_t id);
web::ResultadoWeb<std::vector<VozMuestra>> listar_muestras(EstadoApp& estado);
nlohmann::json entrada_manifiesto(const VozMuestra& m);
web::ResultadoWeb<nlohmann::json> resumen(EstadoApp& estado);
// Rewrites manifiesto.json through a temporary file and a rename; one writer
// at a time, so readers only ever see a whole manifest. Never fails its caller.
void escribir_manifiesto(EstadoApp& estado);

// The bytes of a Range header against a file of `largo` bytes: nothing for
// the whole file (absent, malformed, several ranges, unsatisfiable).
struct Tramo {
  std::uint64_t desde = 0;
  std::uint64_t hasta = 0;  // inclusive
};
std::optional<Tramo> rango(std::string_view valor, std::uint64_t largo);

const modulos::Descriptor& descriptor();

}  // namespace voz
