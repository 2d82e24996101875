/*
 * Carries a business's events from the log to listening pages, and keeps the per-key bookkeeping
 * beside them: rate limits, cached figures and turns. registrar_bitacora writes the line and
 * commits it, then anunciar first outdates the cached figures and then sends the event, so a page
 * woken by it cannot be served figures older than the event. Sending stores a shared event in a
 * ring under the channel's lock, and receivers read it at their own position. A reader of figures
 * calls buscar, computes on a miss, and hands the version it was given back to guardar, which
 * refuses it if an event came in between. Callbacks run after the locks are released.
 */
#include "state.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "config.hpp"
#include "db.hpp"
#include "plataforma/http/http.hpp"

namespace state {

namespace detalle {

// Owned jointly by the channel and its receivers, so a receiver stays usable after the channel is
// gone. The ring has at least one slot even for a capacity of 0, because slot numbers are taken
// modulo its size.
struct NucleoCanal {
  explicit NucleoCanal(std::size_t capacidad) : anillo(std::max<std::size_t>(capacidad, 1)), proceso(nombre_de_proceso()) {}

  // Twelve hex digits from the system's random generator: a name, not a
  // secret, so a failing generator only makes it all zeros.
  static std::string nombre_de_proceso() {
    unsigned char bytes[6] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::fill(std::begin(bytes), std::end(bytes), 0);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string nombre;
    for (unsigned char b : bytes) {
      nombre += kHex[b >> 4];
      nombre += kHex[b & 15];
    }
    return nombre;
  }

  std::mutex mutex;
  std::condition_variable hay_mas;
  // Slot of event number n is n % size; shared_ptr so that copying a batch
  // under the lock costs no string copies.
  std::vector<std::shared_ptr<const Evento>> anillo;                             // guarded by mutex
  // Counts only events placed in the ring, and receivers' positions are measured against it. It
  // falls behind numerados whenever something is sent with nobody subscribed, so the two must not
  // be mixed.
  std::uint64_t enviados = 0;                                                    // guarded by mutex
  // Events ever sent, also with nobody listening, and the last of each business.
  std::uint64_t numerados = 0;                                                   // guarded by mutex
  std::unordered_map<std::string, std::uint64_t> ultimos;                        // guarded by mutex
  // Ids are not reused, so a receiver's key in avisos cannot clash with that of an earlier one.
  std::uint64_t siguiente_id = 0;                                                // guarded by mutex
  std::size_t receptores = 0;                                                    // guarded by mutex
  std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>> avisos;  // guarded by mutex
  const std::string proceso;
};

}  // namespace detalle

namespace {

std::int64_t segundos_unix() {
  auto ahora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return ahora.time_since_epoch().count();
}

// A mark counts while it is less than `ventana` seconds old; marks in the
// future (the clock went back) count until the clock passes them.
void podar(std::vector<std::int64_t>& tiempos, std::int64_t ahora, std::int64_t ventana) {
  // With a window of 60, a mark made at 100 still counts at 159 and is dropped at 160. The whole
  // vector is scanned, so marks need not be sorted.
  std::erase_if(tiempos, [&](std::int64_t t) { return ahora - t >= ventana; });
}

constexpr std::size_t kUmbralPodaMinimo = 1024;
constexpr std::int64_t kPodaCadaSeg = 60;
constexpr std::size_t kClaveLarga = 128;

// A long key's stand-in: its first bytes (for logs and debugging) and its
// SHA-256, which cannot be made to collide with another key on purpose.
std::string digerir(std::string_view clave) {
  // The result has a fixed size: 32 bytes of the key, 8 of label and 64 hex digits make 104, which
  // is below kClaveLarga.
  unsigned char suma[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  EVP_Digest(clave.data(), clave.size(), suma, &largo, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string r(clave.substr(0, 32));
  r += "#sha256:";
  for (unsigned int i = 0; i < largo; ++i) {
    r += kHex[suma[i] >> 4];
    r += kHex[suma[i] & 0xF];
  }
  return r;
}

}  // namespace

// ---- Evento ----

nlohmann::ordered_json Evento::a_json() const {
  nlohmann::ordered_json j;
  j["org_id"] = org_id;
  j["tipo"] = tipo;
  j["mensaje"] = mensaje;
  // An absent value is written as an explicit null, so the key is present in the object either
  // way.
  j["cobro_id"] = cobro_id ? nlohmann::ordered_json(*cobro_id) : nlohmann::ordered_json(nullptr);
  j["monto_c"] = monto_c ? nlohmann::ordered_json(*monto_c) : nlohmann::ordered_json(nullptr);
  return j;
}

std::string Evento::json() const {
  // The replace handler matters because dump throws on invalid UTF-8 by default, and a stray byte
  // in a message would then stop the event.
  return a_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// JSON escapes line breaks inside strings, so the data fits on a single data line and the blank
// line at the end closes the event. The type is copied unescaped and must be a single line.
std::string Evento::marco_sse() const {
  std::string marco;
  if (!identidad.empty()) {
    marco += "id: ";
    marco += identidad;
    marco += '\n';
  }
  marco += "event: ";
  marco += tipo;
  marco += "\ndata: ";
  marco += json();
  marco += "\n\n";
  return marco;
}

// ---- Receptor ----

Receptor::Receptor(std::shared_ptr<detalle::NucleoCanal> nucleo, std::uint64_t id, std::uint64_t siguiente)
    : nucleo_(std::move(nucleo)), id_(id), siguiente_(siguiente) {}

// The wake-up and the count go under one lock, so a concurrent send sees this receiver either
// complete or not at all.
Receptor::~Receptor() {
  std::lock_guard bloqueo(nucleo_->mutex);
  nucleo_->avisos.erase(id_);
  --nucleo_->receptores;
}

Receptor::Lote Receptor::tomar() {
  return esperar(std::chrono::milliseconds(0));
}

// Works in two steps: under the lock it only copies pointers and moves the position forward, and
// afterwards it copies the events' strings. A wait that times out returns an empty batch.
Receptor::Lote Receptor::esperar(std::chrono::milliseconds espera) {
  auto& n = *nucleo_;
  std::vector<std::shared_ptr<const Evento>> tomados;
  Lote lote;
  {
    std::unique_lock bloqueo(n.mutex);
    if (espera.count() > 0) {
      // The predicate covers spurious wake-ups and events that were already there before the wait
      // began.
      n.hay_mas.wait_for(bloqueo, espera, [&] { return n.enviados != siguiente_; });
    }
    const std::uint64_t capacidad = n.anillo.size();
    // With capacity 256, 1000 events in the ring's count and position 700, the receiver is 300
    // behind: 44 are reported lost and reading resumes at 744. The unsigned subtraction cannot
    // wrap, since the position never passes enviados.
    if (n.enviados - siguiente_ > capacidad) {
      lote.perdidos = n.enviados - capacidad - siguiente_;
      siguiente_ = n.enviados - capacidad;
    }
    tomados.reserve(n.enviados - siguiente_);
    for (; siguiente_ < n.enviados; ++siguiente_) tomados.push_back(n.anillo[siguiente_ % capacidad]);
  }
  lote.eventos.reserve(tomados.size());
  // No lock is needed here: stored events are not modified, and the pointers keep them alive even
  // if their slots are overwritten meanwhile.
  for (const auto& e : tomados) lote.eventos.push_back(*e);
  return lote;
}

void Receptor::al_haber_mas(std::function<void()> despertar) {
  std::shared_ptr<const std::function<void()>> aviso;
  bool pendientes = false;
  {
    std::lock_guard bloqueo(nucleo_->mutex);
    if (!despertar) {
      nucleo_->avisos.erase(id_);
      return;
    }
    aviso = std::make_shared<const std::function<void()>>(std::move(despertar));
    nucleo_->avisos[id_] = aviso;
    // Checked under the same lock as the registration, so no event can slip between the two. A
    // send right after the unlock may make the function run twice, even at once on two threads.
    pendientes = nucleo_->enviados != siguiente_;
  }
  // Events sent before the wake-up was registered would otherwise wait for
  // the next send.
  if (pendientes) (*aviso)();
}

// ---- CanalEventos ----

CanalEventos::CanalEventos(std::size_t capacidad) : nucleo_(std::make_shared<detalle::NucleoCanal>(capacidad)) {}

std::size_t CanalEventos::enviar(Evento evento) {
  auto& n = *nucleo_;
  auto compartido = std::make_shared<Evento>(std::move(evento));
  std::vector<std::shared_ptr<const std::function<void()>>> avisos;
  std::size_t receptores = 0;
  {
    std::lock_guard bloqueo(n.mutex);
    // Numbering under the lock keeps the numbers in the same order as the ring. The first event
    // ends in ".0".
    compartido->identidad = n.proceso + "." + std::to_string(n.numerados);
    n.ultimos[compartido->org_id] = n.numerados++;
    receptores = n.receptores;
    // The event has used up its number and become its business's last, but the ring is untouched,
    // so a later subscriber will not receive it.
    if (receptores == 0) return 0;
    n.anillo[n.enviados % n.anillo.size()] = std::move(compartido);
    ++n.enviados;
    avisos.reserve(n.avisos.size());
    // Copied so that the functions can run without the lock. A wake-up that calls tomar() would
    // otherwise deadlock on this mutex, and the shared pointers keep a function alive if it is
    // removed meanwhile.
    for (const auto& [id, aviso] : n.avisos) avisos.push_back(aviso);
  }
  n.hay_mas.notify_all();
  for (const auto& aviso : avisos) (*aviso)();
  return receptores;
}

std::unique_ptr<Receptor> CanalEventos::suscribir() {
  std::lock_guard bloqueo(nucleo_->mutex);
  ++nucleo_->receptores;
  // Starting at enviados skips what the ring already holds. The constructor is private, so
  // std::make_unique could not call it.
  return std::unique_ptr<Receptor>(new Receptor(nucleo_, nucleo_->siguiente_id++, nucleo_->enviados));
}

std::size_t CanalEventos::receptores() const {
  std::lock_guard bloqueo(nucleo_->mutex);
  return nucleo_->receptores;
}

std::uint64_t CanalEventos::enviados() const {
  std::lock_guard bloqueo(nucleo_->mutex);
  // Returns the numbering counter, not the ring's count of the same name, so events sent to nobody
  // are included.
  return nucleo_->numerados;
}

// Needs no lock because the name is const from construction on.
const std::string& CanalEventos::proceso() const { return nucleo_->proceso; }

std::optional<std::uint64_t> CanalEventos::ultimo_de(const std::string& org_id) const {
  std::lock_guard bloqueo(nucleo_->mutex);
  auto it = nucleo_->ultimos.find(org_id);
  if (it == nucleo_->ultimos.end()) return std::nullopt;
  return it->second;
}

// ---- Limites ----

Limites::Limites() : Limites(segundos_unix) {}

Limites::Limites(Reloj reloj) : reloj_(std::move(reloj)), umbral_poda_(kUmbralPodaMinimo) {}

// Prunes the key's expired marks, counts what is left and adds a mark only if the call is allowed.
// All of this happens under one lock, so two simultaneous calls cannot both take the last place.
bool Limites::permitir(std::string_view clave_dada, std::int64_t limite, std::int64_t ventana_seg) {
  if (clave_dada.empty()) return false;
  std::string resumen;
  if (clave_dada.size() > kClaveLarga) resumen = digerir(clave_dada);
  // May point into resumen, which therefore has to live until the end of the call.
  const std::string_view clave = resumen.empty() ? clave_dada : std::string_view(resumen);
  const std::int64_t ahora = reloj_();
  std::lock_guard bloqueo(mutex_);

  auto it = mapa_.find(clave);
  if (it != mapa_.end()) {
    // Pruning uses this call's window and is permanent: a call with a short window discards marks
    // that a later, longer one on the same key would have counted.
    podar(it->second.tiempos, ahora, ventana_seg);
    it->second.ventana = ventana_seg;
  }
  const std::size_t contados = it == mapa_.end() ? 0 : it->second.tiempos.size();
  // A window of 0 or less keeps no mark.
  const bool permitido = limite > 0 && static_cast<std::uint64_t>(contados) < static_cast<std::uint64_t>(limite);
  if (permitido && ventana_seg > 0) {
    if (it == mapa_.end()) {
      it = mapa_.emplace(std::string(clave), Sellos{{}, ventana_seg}).first;
    }
    it->second.tiempos.push_back(ahora);
  }
  // Reached with no marks when the old ones expired and this call added none, for example with a
  // limit of 0.
  if (it != mapa_.end() && it->second.tiempos.empty()) mapa_.erase(it);

  // Keys whose marks all expired are dropped in a sweep whenever the map has
  // doubled since the last one, so it holds at most about twice the keys
  // that are live, at an amortised constant cost per call.
  // A sweep a minute as well, so keys of a past burst do not stay until
  // the map doubles again.
  if (mapa_.size() >= umbral_poda_ || ahora - ultima_poda_ >= kPodaCadaSeg) {
    podar_todo(ahora);
    ultima_poda_ = ahora;
    // With 3000 keys left the next size-driven sweep comes at 6000; with 100 left it comes at
    // 1024, so small maps are not swept constantly.
    umbral_poda_ = std::max(kUmbralPodaMinimo, 2 * mapa_.size());
  }
  return permitido;
}

void Limites::podar_todo(std::int64_t ahora) {
  for (auto it = mapa_.begin(); it != mapa_.end();) {
    // Each key is judged by the window of its own last call, since keys with different windows
    // share the map.
    podar(it->second.tiempos, ahora, it->second.ventana);
    it = it->second.tiempos.empty() ? mapa_.erase(it) : std::next(it);
  }
}

std::size_t Limites::claves() const {
  std::lock_guard bloqueo(mutex_);
  return mapa_.size();
}

// ---- Event log and limiter over the shared state ----

void anotar_bitacora(SQLite::Database& base, std::string_view org_id, std::string_view tipo,
                     std::string_view mensaje) {
  try {
    SQLite::Statement insercion(base, "INSERT INTO bitacora (org_id, tipo, mensaje, ts) VALUES (?, ?, ?, ?)");
    insercion.bind(1, std::string(org_id));
    insercion.bind(2, std::string(tipo));
    insercion.bind(3, std::string(mensaje));
    insercion.bind(4, config::ahora());
    insercion.exec();
  } catch (const SQLite::Exception&) {
    // Autocommit is on again when SQLite has rolled the transaction back by itself. While it is
    // off, the caller's transaction still stands and only this line is dropped.
    if (sqlite3_get_autocommit(base.getHandle())) throw;
  }
}

void registrar_bitacora(const EstadoApp& estado, std::string_view org_id, std::string_view tipo,
                        std::string_view mensaje, std::optional<std::string> cobro_id,
                        std::optional<std::int64_t> monto_c) {
  // Without a database the event is still announced, just not logged. The write handle goes out of
  // scope before the announcement.
  if (estado.db) {
    try {
      auto escritura = estado.db->escribir();
      anotar_bitacora(*escritura, org_id, tipo, mensaje);
      escritura.confirmar();
    } catch (const SQLite::Exception&) {
      // The line is lost; the live event below still goes out.
    }
  }
  anunciar(estado, Evento{std::string(org_id), std::string(tipo), std::string(mensaje), std::move(cobro_id), monto_c});
}

void anunciar(const EstadoApp& estado, Evento evento) {
  // Must come before the send: receivers may ask for figures as soon as they are woken, and the
  // event is moved away on the next line.
  if (estado.cifras) estado.cifras->cambio(evento.org_id);
  if (estado.eventos) estado.eventos->enviar(std::move(evento));
}

bool limitar_frecuencia(const EstadoApp& estado, std::string_view clave, std::int64_t limite,
                        std::int64_t ventana_seg) {
  // Without a limiter the answer is false, which means refused.
  return estado.limites && estado.limites->permitir(clave, limite, ventana_seg);
}

// ---- Kept figures ----

CacheCifras::CacheCifras(std::size_t maximo, std::chrono::milliseconds vida, Reloj reloj)
    : maximo_(std::max<std::size_t>(maximo, 1)), vida_(vida), reloj_(std::move(reloj)) {}

// Figures count only if version and day match and their life has not ended. The version is
// returned on a miss too, because guardar needs it; a business with no event so far has version 0.
CacheCifras::Hallazgo CacheCifras::buscar(std::string_view org_id, std::string_view dia) const {
  const auto ahora = reloj_();
  Hallazgo h;
  std::lock_guard bloqueo(mutex_);
  if (auto v = versiones_.find(org_id); v != versiones_.end()) h.version = v->second;
  auto it = entradas_.find(org_id);
  if (it != entradas_.end() && it->second.version == h.version && it->second.dia == dia && ahora < it->second.vence)
    h.cifras = it->second.cifras;
  return h;
}

void CacheCifras::guardar(std::string_view org_id, std::string dia, std::uint64_t version,
                          std::shared_ptr<const nlohmann::ordered_json> cifras) {
  // The life runs from the moment of storing, and the page list starts empty because old pages
  // were drawn from other figures.
  Entrada entrada{std::move(dia), version, reloj_() + vida_, std::move(cifras), {}};
  std::unordered_map<std::string, Entrada, HashTexto, std::equal_to<>> viejas;  // freed after the lock
  std::lock_guard bloqueo(mutex_);
  auto v = versiones_.find(org_id);
  // If the figures were read under version 7 and an event raised it to 9, they may lack that
  // change and are not stored.
  if ((v == versiones_.end() ? 0 : v->second) != version) return;  // already old
  auto it = entradas_.find(org_id);
  if (it != entradas_.end()) {
    std::swap(it->second, entrada);  // the old entry's figures are freed with `entrada`, after the lock
    return;
  }
  // Only a new business can trigger this. All entries are dropped at once, but versions stay, so
  // late results are still recognised as old.
  if (entradas_.size() >= maximo_) viejas.swap(entradas_);
  entradas_.emplace(std::string(org_id), std::move(entrada));
}

std::shared_ptr<const CacheCifras::Trozos> CacheCifras::pagina(
    std::string_view org_id, const std::shared_ptr<const nlohmann::ordered_json>& cifras,
    std::string_view variante) const {
  std::lock_guard bloqueo(mutex_);
  auto it = entradas_.find(org_id);
  // Compares the pointer, not the contents: a page is valid only for the very figures it was drawn
  // from. The caller's pointer keeps that address from being reused.
  if (it == entradas_.end() || it->second.cifras != cifras) return nullptr;
  for (const auto& [v, p] : it->second.paginas)
    if (v == variante) return p;
  return nullptr;
}

void CacheCifras::guardar_pagina(std::string_view org_id, const std::shared_ptr<const nlohmann::ordered_json>& cifras,
                                 std::string variante, std::shared_ptr<const Trozos> pagina) {
  std::pair<std::string, std::shared_ptr<const Trozos>> vieja;  // freed after the lock
  std::lock_guard bloqueo(mutex_);
  auto it = entradas_.find(org_id);
  if (it == entradas_.end() || it->second.cifras != cifras) return;  // the figures are already gone
  auto& paginas = it->second.paginas;
  for (auto& [v, p] : paginas) {
    if (v == variante) {
      vieja.second = std::exchange(p, std::move(pagina));
      return;
    }
  }
  // Drops the variant that was added first; replacing a page does not move it back in line. With 8
  // kept, a ninth pushes out the first.
  if (paginas.size() >= paginas_maximas) {
    vieja = std::move(paginas.front());
    paginas.erase(paginas.begin());
  }
  paginas.emplace_back(std::move(variante), std::move(pagina));
}

Turnos::Turno Turnos::tomar(std::string clave) {
  Entrada* entrada = nullptr;
  {
    std::lock_guard bloqueo(mutex_);
    auto& e = entradas_[clave];
    if (!e) e = std::make_unique<Entrada>();
    // Counted before waiting, so the entry cannot be erased while this thread is still queued on
    // its mutex. The map's lock is released first, so other keys go on.
    ++e->usuarios;
    entrada = e.get();
  }
  // Trying first means the external-wait marker exists only when there is a real wait, and it is
  // gone by the time the turn is returned.
  if (!entrada->mutex.try_lock()) {
    std::optional<http::EsperaExterna> afuera;
    if (espera_ == Espera::Externa) afuera.emplace();
    entrada->mutex.lock();
  }
  return Turno(this, std::move(clave), entrada);
}

Turnos::Turno::~Turno() {
  // A moved-from turn has a null pointer and must not release anything.
  if (!turnos_) return;
  // Unlocked before the count drops: this holder's own count keeps the entry alive until then, and
  // a mutex must not be destroyed while locked.
  entrada_->mutex.unlock();
  std::lock_guard bloqueo(turnos_->mutex_);
  if (--entrada_->usuarios == 0) turnos_->entradas_.erase(clave_);
}

std::size_t Turnos::claves() {
  std::lock_guard bloqueo(mutex_);
  return entradas_.size();
}

Turnos::Turno turno_de_origen(const EstadoApp& estado, std::string_view org_id, std::string_view tipo,
                              std::int64_t id) {
  // The line breaks keep the parts apart; without them "ab" with "c" and "a" with "bc" would share
  // a turn.
  std::string clave(org_id);
  clave += '\n';
  clave += tipo;
  clave += '\n';
  clave += std::to_string(id);
  return estado.turnos->tomar(std::move(clave));
}

Turnos::Turno CacheCifras::turno_de_calculo(std::string_view org_id) { return calculos_.tomar(std::string(org_id)); }

void CacheCifras::cambio(std::string_view org_id) {
  std::lock_guard bloqueo(mutex_);
  // One counter serves all businesses: events of A, B and A give versions 1, 2 and 3. The cached
  // entry is not removed here; its version simply stops matching.
  const std::uint64_t version = ++ultima_version_;
  if (auto v = versiones_.find(org_id); v != versiones_.end()) {
    v->second = version;
  } else {
    versiones_.emplace(std::string(org_id), version);
  }
}

}  // namespace state
