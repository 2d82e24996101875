// The voice studio: the phrase catalogue, the WAV reader and its analysis,
// take names and byte ranges, and over HTTP the upload, playback, delete and
// manifest, including concurrent uploads.
#include "modulos/voz/voz.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "tests/cliente_prueba.hpp"
#include "tests/fixturas_prueba.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// ---- WAV fixtures ----

void le16(std::string& s, std::uint32_t v) {
  // Takes the low 16 bits, low byte first, as WAV stores its numbers.
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& s, std::uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}
// A RIFF chunk: id, size, data, and after odd data a pad byte that the size does not count, so abc
// is announced as 3 and takes 4. Passing declarado writes a size at odds with the data and adds no
// pad.
std::string trozo(std::string_view id, std::string_view datos, std::optional<std::uint32_t> declarado = std::nullopt) {
  std::string s(id);
  le32(s, declarado.value_or(static_cast<std::uint32_t>(datos.size())));
  s += datos;
  if (!declarado && datos.size() % 2) s += '\0';
  return s;
}
// The 16 bytes of a plain fmt body. Byte rate and block size follow from the rest, 96000 and 2 for
// 48000 Hz mono at 16 bits; bloque overrides the block size, to make it wrong or for widths that
// are not whole bytes.
std::string fmt_trozo(std::uint16_t formato, std::uint16_t canales, std::uint32_t frecuencia, std::uint16_t bits,
                      std::optional<std::uint16_t> bloque = std::nullopt) {
  std::string d;
  le16(d, formato);
  le16(d, canales);
  le32(d, frecuencia);
  le32(d, frecuencia * canales * bits / 8);
  le16(d, bloque.value_or(static_cast<std::uint16_t>(canales * bits / 8)));
  le16(d, bits);
  return trozo("fmt ", d);
}
std::string riff(const std::string& trozos) {
  std::string s = "RIFF";
  // The size covers the WAVE mark and the chunks but not the eight bytes written before them.
  le32(s, static_cast<std::uint32_t>(4 + trozos.size()));
  return s + "WAVE" + trozos;
}
// 16-bit mono (or stereo, left then right) frames from sample values.
std::string pcm16(const std::vector<std::int16_t>& muestras) {
  std::string s;
  for (auto m : muestras) le16(s, static_cast<std::uint16_t>(m));
  return s;
}
// Constant signal of cuadros frames per channel. The file has 44 bytes of headers plus two per
// sample, so 24000 mono frames make 48044 bytes.
std::string wav16(std::uint32_t frecuencia, std::uint16_t canales, std::size_t cuadros, std::int16_t valor) {
  return riff(fmt_trozo(1, canales, frecuencia, 16) +
              trozo("data", pcm16(std::vector<std::int16_t>(cuadros * canales, valor))));
}

TEST(Frases, CatalogueAndIdRule) {
  auto lista = voz::frases();
  ASSERT_EQ(lista.size(), 47u);
  EXPECT_EQ(lista.front()["id"], "f01");
  EXPECT_EQ(lista.front()["tipo"], "fonetica");
  EXPECT_EQ(lista.front()["seg"], 5);
  EXPECT_EQ(lista.back()["id"], "m04");
  EXPECT_EQ(lista.back()["seg"], 7);
  unsigned suma = 0;
  for (const auto& f : voz::FRASES()) {
    suma += f.seg;
    std::size_t letras = 0;
    // Counts characters and not bytes: a UTF-8 continuation byte has the form 10xxxxxx and adds
    // nothing, so ñ counts once.
    for (unsigned char c : f.texto) letras += (c & 0xC0) != 0x80;
    // Fails both ways: f23 has to exceed 220 characters and the other phrases may not.
    EXPECT_EQ(letras > 220, f.id == "f23") << f.id << " " << letras;
  }
  EXPECT_EQ(suma, 676u);
  EXPECT_EQ(voz::buscar_frase("f19")->texto, "Tres tristes tigres tragaban trigo en un trigal.");
  for (std::string bien : {"f01", "g10", "m04"}) EXPECT_TRUE(voz::frase_valida(bien)) << bien;
  for (const std::string& mal : std::vector<std::string>{"F01", "f24", "x01", "f01.wav", "", std::string(41, 'f')})
    EXPECT_FALSE(voz::frase_valida(mal)) << mal;
}

TEST(Wav, AnalysisOfGoodFiles) {
  // 24000 frames at 48000 Hz last 500 ms. 16384 is half of 32768, and 20 log10(0.5) is -6.02,
  // given with one decimal; as the signal is constant, its RMS level equals its peak.
  auto a = voz::analizar_wav(wav16(48000, 1, 24000, 16384));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->duracion_ms, 500);
  EXPECT_EQ(a->pico_dbfs, -6.0);
  EXPECT_EQ(a->rms_dbfs, -6.0);
  EXPECT_EQ(a->recortes, 0);
  // 499.98 ms, cut down and not rounded, so one frame less is already under the half second
  // uploads need.
  EXPECT_EQ(voz::analizar_wav(wav16(48000, 1, 23999, 100))->duracion_ms, 499);

  // Full scale both ways counts as clipped; only the first channel is measured.
  auto extremos = voz::analizar_wav(riff(fmt_trozo(1, 1, 8000, 16) + trozo("data", pcm16({-32768, 32767, 0, 0}))));
  EXPECT_EQ(extremos->recortes, 2);
  EXPECT_EQ(extremos->pico_dbfs, 0.0);
  auto estereo = voz::analizar_wav(riff(fmt_trozo(1, 2, 44100, 16) + trozo("data", pcm16({0, 32767, 0, -32768}))));
  // The frames are (0, 32767) and (0, -32768): the left channel is silent, so the peak stays at
  // the -120 floor and nothing counts as clipped.
  EXPECT_EQ(estereo->recortes, 0);
  EXPECT_EQ(estereo->pico_dbfs, -120.0);

  // An odd LIST chunk and its pad byte are skipped; a data chunk that claims
  // more than the body holds is read to the end of the body.
  std::string lista = trozo("LIST", "abc");
  auto saltado = voz::analizar_wav(riff(lista + fmt_trozo(1, 1, 8000, 16) + trozo("data", pcm16({1000, 1000}), 1u << 30)));
  ASSERT_TRUE(saltado) << saltado.error();
  EXPECT_EQ(saltado->cuadros, 2u);

  // Extensible header with a PCM sub-format, 24 bits.
  std::string ext;
  // Tag 0xFFFE says the real format stands later on: after the usual 16 bytes come the extension's
  // size of 22, the valid bits, the channel mask and a 16-byte sub-format, whose first two bytes
  // hold the 1 reported as formato below.
  le16(ext, 0xFFFE); le16(ext, 1); le32(ext, 48000); le32(ext, 144000); le16(ext, 3); le16(ext, 24);
  le16(ext, 22); le16(ext, 24); le32(ext, 4); le16(ext, 1); ext += std::string(14, '\0');
  auto extensible = voz::analizar_wav(riff(trozo("fmt ", ext) + trozo("data", std::string("\x00\x00\x40", 3))));
  ASSERT_TRUE(extensible) << extensible.error();
  EXPECT_EQ(extensible->formato, 1);
  // The three data bytes are 0x400000, low byte first, half of the 24-bit full scale of 0x800000.
  EXPECT_EQ(extensible->pico_dbfs, -6.0);

  // Float samples: NaN is skipped, infinity counts as clipped at full scale,
  // and the levels stay finite.
  std::string f32;
  for (float v : {0.25f, std::nanf(""), INFINITY, -0.25f}) {
    std::uint32_t b;
    // Copies the bits, because a cast would convert the value to an integer, and NaN and infinity
    // have none.
    std::memcpy(&b, &v, 4);
    le32(f32, b);
  }
  auto flotante = voz::analizar_wav(riff(fmt_trozo(3, 1, 8000, 32) + trozo("data", f32)));
  ASSERT_TRUE(flotante) << flotante.error();
  EXPECT_EQ(flotante->recortes, 1);
  EXPECT_EQ(flotante->pico_dbfs, 0.0);
  EXPECT_TRUE(std::isfinite(flotante->rms_dbfs));

  // Silence would be minus infinity, so levels stop at -120, where 0.000001 also lands. dbfs
  // itself has no upper stop: 2.0 gives +6.0.
  struct Caso {
    double v, db;
  } niveles[] = {{0.000001, -120}, {0, -120}, {0.5, -6.0}, {1.0, 0.0}, {2.0, 6.0}};
  for (const auto& c : niveles) EXPECT_EQ(voz::dbfs(c.v), c.db) << c.v;
}

TEST(Wav, RefusesBadFilesWithoutReadingPastTheBody) {
  const std::string fmt48 = fmt_trozo(1, 1, 48000, 16);
  const std::string datos = trozo("data", pcm16({1, 2, 3, 4}));
  const std::string noWav = "El archivo no es un WAV válido";
  const std::string formato = "Formato no soportado: usa PCM de 16 bits (o 24/32 bits)";
  // The message is compared too, so a file refused with another one fails. For corto, the RIFF
  // header and fmt48 make just 36 bytes. The 20-bit case gets a block of 3, so that its width and
  // not its block is at odds. With data before fmt, the fmt chunk counts as missing, so order
  // matters. The fmt chunk that lies about its size is cut at the end of the body, which leaves no
  // data chunk to find.
  struct Caso {
    std::string que, cuerpo, error;
  } casos[] = {
      {"corto", riff(fmt48).substr(0, 40), noWav},
      {"no riff", "RIFX" + riff(fmt48 + datos).substr(4), noWav},
      {"no wave", riff(fmt48 + datos).replace(8, 4, "AVI "), noWav},
      {"data antes de fmt", riff(datos + fmt48), "Al WAV le falta el bloque «fmt »"},
      {"sin data", riff(fmt48 + trozo("LIST", "xxxxxxxxxxxxxxxxxxxxxxxxxxxx")), "Al WAV le falta el bloque de audio («data»)"},
      {"sin fmt ni data", riff(trozo("LIST", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")), "Al WAV le falta el bloque «fmt »"},
      {"fmt corto", riff(trozo("fmt ", "abcdefgh") + datos + std::string(20, '\0')), noWav},
      {"fmt que miente", riff(trozo("fmt ", fmt48.substr(8) + std::string(12, '\0'), 0xFFFFFFF0u)), "Al WAV le falta el bloque de audio («data»)"},
      {"8 bits", riff(fmt_trozo(1, 1, 48000, 8) + datos), formato},
      {"20 bits", riff(fmt_trozo(1, 1, 48000, 20, 3) + datos), formato},
      {"64 bits flotante", riff(fmt_trozo(3, 1, 48000, 64) + datos), formato},
      {"a-law", riff(fmt_trozo(6, 1, 48000, 16) + datos), formato},
      {"tres canales", riff(fmt_trozo(1, 3, 48000, 16) + datos), "El WAV debe ser mono o estéreo"},
      {"7999 Hz", riff(fmt_trozo(1, 1, 7999, 16) + datos), "Frecuencia de muestreo fuera de rango"},
      {"192001 Hz", riff(fmt_trozo(1, 1, 192001, 16) + datos), "Frecuencia de muestreo fuera de rango"},
      {"bloque falso", riff(fmt_trozo(1, 1, 48000, 16, 4) + datos), noWav},
      {"extensible truncado", riff(trozo("fmt ", std::string("\xFE\xFF\x01\x00", 4) + fmt48.substr(12, 12))), noWav},
  };
  for (const auto& c : casos) {
    auto a = voz::analizar_wav(c.cuerpo);
    ASSERT_FALSE(a) << c.que;
    EXPECT_EQ(a.error(), c.error) << c.que;
  }
  // Both ends of the allowed rate belong to it: 8000 and 192000 pass, while 7999 and 192001 above
  // do not.
  EXPECT_TRUE(voz::analizar_wav(riff(fmt_trozo(1, 1, 8000, 16) + datos)));
  EXPECT_TRUE(voz::analizar_wav(riff(fmt_trozo(1, 1, 192000, 16) + datos)));
  // Every truncation of a good file is answered without reading past its end.
  const std::string bueno = riff(trozo("LIST", "abc") + fmt48 + datos);
  for (std::size_t n = 0; n <= bueno.size(); ++n) (void)voz::analizar_wav(std::string_view(bueno).substr(0, n));
}

TEST(Tomas, NamesAndRanges) {
  using namespace std::chrono;
  // A sys_days time is UTC, and the name repeats its hours unshifted; the milliseconds are padded
  // to three digits, 26 to 026.
  const auto instante = sys_days{year{2026} / 3 / 14} + hours{18} + minutes{15} + seconds{2} + milliseconds{26};
  EXPECT_EQ(voz::nombre_toma("f01", instante), "f01-20260314-181502-026.wav");
  const std::string unica = voz::nombre_toma("f01", instante, "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(unica, "f01-20260314-181502-026-01ARZ3NDEKTSV4RRFFQ69G5FAV.wav");
  EXPECT_TRUE(voz::nombre_archivo_valido(std::filesystem::path("/v"), unica));
  const std::filesystem::path dir = "/datos/voz";
  EXPECT_EQ(voz::nombre_archivo_valido(dir, "f01-20260314-181502-026.wav"), dir / "f01-20260314-181502-026.wav");
  // A name may not start with a dash or a dot, nor hold spaces, slashes or ñ, and the extension
  // has to be lower case. A good name comes back joined to the folder; a bad one gives no value.
  for (const std::string& mal : std::vector<std::string>{".wav", "-x.wav", ".x.wav", "a b.wav", "a/b.wav", "ñ.wav", "a.WAV", std::string(81, 'a') + ".wav"})
    EXPECT_FALSE(voz::nombre_archivo_valido(dir, mal)) << mal;
  EXPECT_TRUE(voz::nombre_archivo_valido(dir, std::string(80, 'a') + ".wav"));

  // Ranges over 1000 bytes, both ends included. An end past the file is cut to 999, -100 means the
  // last hundred, and a suffix longer than the file means the whole. Lists, reversed ends and a
  // number past 64 bits give no range.
  struct Caso {
    std::string valor;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> tramo;
  } casos[] = {{"bytes=0-99", {{0, 99}}},     {"bytes=900-", {{900, 999}}},   {"bytes=-100", {{900, 999}}},
               {"bytes=-5000", {{0, 999}}},   {"bytes=500-10000", {{500, 999}}}, {"bytes=+5-+6", {{5, 6}}},
               {"bytes=1000-", std::nullopt}, {"bytes=0-1,5-9", std::nullopt}, {"bytes=abc", std::nullopt},
               {"bytes=5-4", std::nullopt},   {"bytes=-", std::nullopt},     {"items=0-1", std::nullopt},
               {"bytes=99999999999999999999-", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : casos) {
    auto t = voz::rango(c.valor, 1000);
    ASSERT_EQ(t.has_value(), c.tramo.has_value()) << c.valor;
    if (t) {
      EXPECT_EQ(std::make_pair(t->desde, t->hasta), *c.tramo) << c.valor;
    }
  }
  EXPECT_FALSE(voz::rango("bytes=0-1", 0));
}

// ---- over HTTP ----

const std::string kSecreto = "secreto-de-sesion-para-pruebas-voz-0123456789";

// Starts one program for the whole suite, so the tests share its database and folder. They stay
// apart by storing different phrases, and their counts look at their own phrase or type. A new
// test that stores a phrase already used here could upset those counts.
class Estudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prueba::Programa::Opciones o;
    o.entorno = {{"SESSION_SECRET", kSecreto}, {"BRENVOLI_LOG", "warn"}};
    programa_ = new prueba::Programa(o);
    admin_ = fixturas::credencial(kSecreto, auth::Rol::Admin);
  }
  static void TearDownTestSuite() {
    delete programa_;
    programa_ = nullptr;
  }
  static std::filesystem::path carpeta() { return programa_->datos() / "voz"; }

  // Opens its own session on each call, which lets the concurrent tests run it from many threads.
  // It sends the cookie together with the x-csrf token of the same credential.
  prueba::RespuestaHttp subir(const std::string& frase, const std::string& wav) {
    prueba::Sesion s(programa_->url());
    return s.post("/voz/muestras?frase=" + frase, wav, "audio/wav", {{"Cookie", admin_.cookie}, {"x-csrf", admin_.csrf}});
  }
  prueba::RespuestaHttp get(const std::string& ruta, prueba::Pares extra = {}) {
    prueba::Sesion s(programa_->url());
    extra.emplace_back("Cookie", admin_.cookie);
    return s.get(ruta, extra);
  }
  // Parsing throws on a half-written file, so a torn manifest fails the test that reads it.
  static json manifiesto() { return json::parse(fixturas::leer(carpeta() / "manifiesto.json")); }

  static prueba::Programa* programa_;
  static fixturas::Credencial admin_;
};

prueba::Programa* Estudio::programa_ = nullptr;
fixturas::Credencial Estudio::admin_;

TEST_F(Estudio, UploadReplacesThePhrasesTakeAndKeepsTheManifest) {
  auto primera = subir("g01", wav16(48000, 1, 24000, 16384));
  ASSERT_EQ(primera.estado, 200) << primera.cuerpo;
  auto j = json::parse(primera.cuerpo);
  EXPECT_EQ(j["avisos"], json::array());
  EXPECT_EQ(j["muestra"]["duracion_ms"], 500);
  EXPECT_EQ(j["muestra"]["pico_dbfs"], -6.0);
  const std::string archivo1 = j["muestra"]["archivo"];
  // The time stamp of nombre_toma, then 26 characters that tell apart takes stored within the same
  // millisecond.
  EXPECT_THAT(archivo1, ::testing::MatchesRegex("g01-[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9A-Z]{26}\\.wav"));
  EXPECT_EQ(fixturas::leer(carpeta() / archivo1), wav16(48000, 1, 24000, 16384));

  // A second take in another format is accepted with a warning, and the first one's file and
  // manifest entry go away.
  auto segunda = subir("g01", wav16(44100, 2, 44100, 1000));
  ASSERT_EQ(segunda.estado, 200) << segunda.cuerpo;
  auto k = json::parse(segunda.cuerpo);
  EXPECT_EQ(k["avisos"], json({"Se guardó como 44100 Hz, 2 canal(es), 16 bits (lo ideal es 48000 Hz mono 16 bits)."}));
  EXPECT_FALSE(std::filesystem::exists(carpeta() / archivo1));
  auto m = manifiesto();
  int de_g01 = 0;
  for (const auto& e : m["muestras"]) de_g01 += e["frase_id"] == "g01";
  EXPECT_EQ(de_g01, 1);
  EXPECT_EQ(m["frases"].size(), 47u);
  EXPECT_EQ(m["version"], 1);

  const std::int64_t id = k["muestra"]["id"];
  const std::string ruta = "/voz/muestras/" + std::to_string(id) + ".wav";
  const std::string wav = wav16(44100, 2, 44100, 1000);
  auto todo = get(ruta);
  EXPECT_EQ(todo.estado, 200);
  EXPECT_EQ(todo.cuerpo, wav);
  EXPECT_EQ(todo.encabezado("content-type"), "audio/wav");
  EXPECT_EQ(todo.encabezado("accept-ranges"), "bytes");
  // The file has 44 + 44100 * 4 = 176444 bytes, so its last hundred are 176344-176443/176444.
  auto parte = get(ruta, {{"Range", "bytes=-100"}});
  EXPECT_EQ(parte.estado, 206);
  EXPECT_EQ(parte.cuerpo, wav.substr(wav.size() - 100));
  EXPECT_EQ(parte.encabezado("content-range"),
            "bytes " + std::to_string(wav.size() - 100) + "-" + std::to_string(wav.size() - 1) + "/" +
                std::to_string(wav.size()));
  // A start past the last byte is not refused: rango gives no range and the whole file is sent.
  EXPECT_EQ(get(ruta, {{"Range", "bytes=" + std::to_string(wav.size()) + "-"}}).estado, 200);
  EXPECT_EQ(get("/voz/muestras/+" + std::to_string(id) + ".wav").estado, 200);
  for (const std::string& mal : std::vector<std::string>{std::to_string(id), ".wav", "abc.wav", std::to_string(id) + ".WAV", "99999.wav"})
    EXPECT_EQ(get("/voz/muestras/" + mal).estado, 404) << mal;

  prueba::Sesion s(programa_->url());
  auto borrada = s.post("/voz/muestras/" + std::to_string(id) + "/borrar", "", "text/plain",
                        {{"Cookie", admin_.cookie}, {"x-csrf", admin_.csrf}});
  ASSERT_EQ(borrada.estado, 200) << borrada.cuerpo;
  EXPECT_EQ(json::parse(borrada.cuerpo)["frase_id"], "g01");
  EXPECT_EQ(get(ruta).estado, 404);
  auto otra = s.post("/voz/muestras/" + std::to_string(id) + "/borrar", "", "text/plain",
                     {{"Cookie", admin_.cookie}, {"x-csrf", admin_.csrf}});
  EXPECT_EQ(otra.estado, 404);
}

TEST_F(Estudio, RefusalsAndAccess) {
  // 24000 frames are exactly 500 ms and pass; corta has one frame less, measures 499 and is
  // refused.
  const std::string bueno = wav16(48000, 1, 24000, 100);
  struct Caso {
    std::string que, frase, cuerpo;
    long estado;
    std::string error;
  } casos[] = {
      {"frase", "F01", bueno, 400, "Frase desconocida"},
      {"corta", "f01", wav16(48000, 1, 23999, 100), 400, "La grabación es demasiado corta"},
      {"8 bits", "f01", riff(fmt_trozo(1, 1, 48000, 8) + trozo("data", std::string(48000, '\x80'))), 400,
       "Formato no soportado: usa PCM de 16 bits (o 24/32 bits)"},
      {"no riff", "f01", std::string(100, 'x'), 400, "El archivo no es un WAV válido"},
      {"pesada", "f01", bueno + std::string(voz::kMaximoBytes + 1 - bueno.size(), '\0'), 413,
       "La grabación pesa más de 20 MB: grábala más corta"},
  };
  for (const auto& c : casos) {
    auto r = subir(c.frase, c.cuerpo);
    EXPECT_EQ(r.estado, c.estado) << c.que;
    EXPECT_EQ(json::parse(r.cuerpo, nullptr, false).value("error", ""), c.error) << c.que;
  }
  // The headers take 44 bytes, so this body is exactly kMaximoBytes and passes, while pesada above
  // is one byte over.
  auto justa = subir("f02", riff(fmt_trozo(1, 1, 48000, 16) + trozo("data", std::string(voz::kMaximoBytes - 44, '\0'))));
  EXPECT_EQ(justa.estado, 200) << justa.cuerpo.substr(0, 200);

  prueba::Sesion s(programa_->url());
  EXPECT_EQ(s.post("/voz/muestras?frase=f01&frase=f01", bueno, "audio/wav",
                   {{"Cookie", admin_.cookie}, {"x-csrf", admin_.csrf}})
                .estado,
            400);
  // This owner sends a matching cookie and token, so the 403 comes from the role and not from the
  // session.
  auto dueno = fixturas::credencial(kSecreto, auth::Rol::Dueno, std::string("demo-hospital"));
  EXPECT_EQ(s.get("/voz", {{"Cookie", dueno.cookie}}).estado, 403);
  EXPECT_EQ(s.post("/voz/muestras?frase=f01", bueno, "audio/wav", {{"Cookie", dueno.cookie}, {"x-csrf", dueno.csrf}}).estado,
            403);
  EXPECT_EQ(s.get("/voz").estado, 303);
  auto pagina = s.get("/voz", {{"Cookie", admin_.cookie}});
  EXPECT_EQ(pagina.estado, 200);
  EXPECT_THAT(pagina.cuerpo, HasSubstr("id=\"voz-datos\""));
  auto m = s.get("/voz/manifiesto.json", {{"Cookie", admin_.cookie}});
  EXPECT_EQ(m.encabezado("cache-control"), "private, no-store");
  EXPECT_EQ(json::parse(m.cuerpo)["objetivo_s"], 600);
}

TEST_F(Estudio, ConcurrentUploadsLeaveAWholeManifest) {
  std::vector<std::future<long>> subidas;
  for (int i = 0; i < 8; ++i) {
    subidas.push_back(std::async(std::launch::async, [this, i] {
      return subir("e0" + std::to_string(i + 1), wav16(48000, 1, 24000 + i, 2000)).estado;
    }));
  }
  for (auto& f : subidas) EXPECT_EQ(f.get(), 200);
  // Read once the uploads have been answered. A manifest written last from a list older than
  // another upload would hold fewer than eight.
  auto m = manifiesto();
  int espontaneas = 0;
  for (const auto& e : m["muestras"]) espontaneas += e["tipo"] == "espontanea";
  EXPECT_EQ(espontaneas, 8);
  for (const auto& entrada : std::filesystem::directory_iterator(carpeta()))
    EXPECT_NE(entrada.path().extension(), ".tmp") << entrada.path();
}

// Simultaneous uploads of one phrase: every one is stored and answered with
// its take, and each round ends with one take whose audio is served and no
// file left over.
TEST_F(Estudio, SimultaneousUploadsOfOnePhraseEndWithOneServedTake) {
  // From the second round on, the uploads also have to replace the take left by the round before.
  for (int ronda = 0; ronda < 10; ++ronda) {
    // A future from std::async waits in its destructor, so a failed ASSERT in the loop below
    // cannot leave threads using the fixture after the test.
    std::vector<std::future<prueba::RespuestaHttp>> subidas;
    for (int i = 0; i < 24; ++i)
      subidas.push_back(std::async(std::launch::async, [this, i] { return subir("g02", wav16(48000, 1, 24000 + i, 3000)); }));
    for (auto& f : subidas) {
      const auto r = f.get();
      ASSERT_EQ(r.estado, 200) << "ronda " << ronda << ": " << r.cuerpo;
      EXPECT_EQ(json::parse(r.cuerpo)["muestra"]["frase_id"], "g02");
    }
    SQLite::Database base((programa_->datos() / "brenvoli.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(base, "SELECT id, archivo FROM voz_muestras WHERE frase_id = 'g02'");
    ASSERT_TRUE(q.executeStep());
    // Both columns are copied out before the next step, which moves the statement off this row;
    // that step has to find no second row.
    const std::int64_t id = q.getColumn(0).getInt64();
    const std::string archivo = q.getColumn(1).getString();
    EXPECT_FALSE(q.executeStep()) << "ronda " << ronda;
    EXPECT_TRUE(std::filesystem::exists(carpeta() / archivo)) << "ronda " << ronda;
    EXPECT_EQ(get("/voz/muestras/" + std::to_string(id) + ".wav").estado, 200) << "ronda " << ronda;
    // Counts the phrase's files on disk: the replaced takes must have taken theirs with them.
    int archivos = 0;
    for (const auto& entrada : std::filesystem::directory_iterator(carpeta()))
      archivos += entrada.path().filename().string().starts_with("g02-");
    EXPECT_EQ(archivos, 1) << "ronda " << ronda;
  }
}

}  // namespace
