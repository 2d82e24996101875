#pragma once
// The shared application state handed to every handler, the event log with
// its live broadcast, and the rate limiter.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "plataforma/base/hash_texto.hpp"

namespace cobros {
struct Reacciones;
}
namespace config {
struct Config;
}
namespace SQLite {
class Database;
}
namespace db {
class Pool;
}
namespace estilos {
class CacheTemas;
}
namespace jinja {
class Entorno;
}
namespace pey {
class ClientePey;
}

namespace state {

// A live event: one line of the event log as the open pages of its business
// receive it.
struct Evento {
  std::string org_id;
  std::string tipo;  // cobro, pago, cargo, agenda, mapa, mesa, inventario, factura, egreso, sistema
  std::string mensaje;
  std::optional<std::string> cobro_id;
  std::optional<std::int64_t> monto_c;
  // "<process>.<number>" once a channel sent it (CanalEventos::enviar):
  // unique across restarts of the server, so that a browser relaying one
  // event between its tabs can tell it from another. Empty before.
  std::string identidad;

  // {"org_id":…,"tipo":…,"mensaje":…,"cobro_id":…|null,"monto_c":…|null}
  nlohmann::ordered_json a_json() const;
  // The same, compact (no blanks); text that is not valid UTF-8 is replaced.
  std::string json() const;
  // One Server-Sent Event: "event: <tipo>\ndata: <json>\n\n", preceded by
  // "id: <identidad>\n" once it has one.
  std::string marco_sse() const;
};

namespace detalle {
struct NucleoCanal;
}

// The receiving side of a CanalEventos: every event sent after it subscribed,
// in the one order all receivers share. Used by one consumer at a time (an
// event stream); its methods never block beyond the channel's short lock.
class Receptor {
 public:
  struct Lote {
    std::vector<Evento> eventos;  // oldest first
    // Events lost just before `eventos` because this receiver fell more than
    // the channel's capacity behind; they are skipped for good.
    std::uint64_t perdidos = 0;
  };

  ~Receptor();
  Receptor(const Receptor&) = delete;
  Receptor& operator=(const Receptor&) = delete;

  // Everything not yet taken, without waiting (possibly nothing).
  Lote tomar();
  // Like tomar(), but waits up to `espera` while there is nothing.
  Lote esperar(std::chrono::milliseconds espera);

  // `despertar` is called after every send, on the sending thread and outside
  // the channel's lock, and at once when events are already waiting. It must
  // not block; it may call tomar(). It can still run once while this receiver
  // is being destroyed on another thread. An empty function removes it.
  void al_haber_mas(std::function<void()> despertar);

 private:
  friend class CanalEventos;
  Receptor(std::shared_ptr<detalle::NucleoCanal> nucleo, std::uint64_t id, std::uint64_t siguiente);
  std::shared_ptr<detalle::NucleoCanal> nucleo_;
  const std::uint64_t id_;
  std::uint64_t siguiente_;  // guarded by the channel's mutex
};

// Broadcast of live events to every subscribed receiver, keeping the last
// `capacidad` events for receivers that are behind. Thread-safe; shared for
// the life of the process through EstadoApp.
class CanalEventos {
 public:
  static constexpr std::size_t capacidad_predeterminada = 256;

  explicit CanalEventos(std::size_t capacidad = capacidad_predeterminada);

  // Returns the number of receivers the event went to; with none listening
  // the event is dropped and 0 returned (not an error). Either way it is
  // counted: events are numbered from 0 in the order they are sent.
  std::size_t enviar(Evento evento);

  // A receiver of every event sent from now on.
  std::unique_ptr<Receptor> suscribir();

  std::size_t receptores() const;

  // How many events were ever sent: the number the next one will get.
  std::uint64_t enviados() const;
  // This channel's name, random, drawn when it was made: numbers of events
  // count from 0 in each process, so they mean something only beside it.
  const std::string& proceso() const;
  // The number of the last event sent for business `org_id`, if any was.
  std::optional<std::uint64_t> ultimo_de(const std::string& org_id) const;

 private:
  std::shared_ptr<detalle::NucleoCanal> nucleo_;
};

// The rate limiter's state: per key, the times (whole Unix seconds) of the
// calls allowed within its window. Thread-safe.
class Limites {
 public:
  using Reloj = std::function<std::int64_t()>;  // whole seconds since the Unix epoch

  Limites();
  explicit Limites(Reloj reloj);  // tests inject their clock

  // True when fewer than `limite` calls were allowed for `clave` within the
  // last `ventana_seg` seconds; the call is then counted. A refused call
  // counts nothing. An empty key is always refused. A long key is kept as
  // its digest, so memory per key is bounded.
  bool permitir(std::string_view clave, std::int64_t limite, std::int64_t ventana_seg);

  // Keys held now (expired ones are dropped as the map is used, and at
  // least once a minute while calls come).
  std::size_t claves() const;

 private:
  struct Sellos {
    std::vector<std::int64_t> tiempos;  // in order of the allowed calls
    std::int64_t ventana = 0;           // the window of the last call on the key
  };
  void podar_todo(std::int64_t ahora);  // needs mutex_

  const Reloj reloj_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Sellos, HashTexto, std::equal_to<>> mapa_;  // guarded by mutex_
  std::size_t umbral_poda_;                                             // guarded by mutex_
  std::int64_t ultima_poda_ = 0;                                        // guarded by mutex_
};

// Turns by key: holders of one key run one at a time, other keys never wait.
// For work that must not run twice at once but may not hold the database's
// write lock meanwhile: a check and the write it decides with a call to Pey
// between them, or one business's figures computed once for a crowd. One
// process serves an installation, so an in-process turn is enough. A key's
// entry lives while someone holds or waits for it.
class Turnos {
 private:
  struct Entrada {
    std::mutex mutex;
    std::size_t usuarios = 0;  // guarded by Turnos::mutex_
  };

 public:
  // How a wait for a held turn counts on the server's worker pool.
  enum class Espera {
    Local,    // holders only compute: the wait is short, like any other work
    Externa,  // holders may wait on an outside service: so does whoever waits for them
  };
  explicit Turnos(Espera espera = Espera::Local) : espera_(espera) {}

  // The turn of one key, held until destroyed.
  class Turno {
   public:
    Turno(Turno&& otro) noexcept
        : turnos_(std::exchange(otro.turnos_, nullptr)), clave_(std::move(otro.clave_)), entrada_(otro.entrada_) {}
    Turno(const Turno&) = delete;
    Turno& operator=(const Turno&) = delete;
    Turno& operator=(Turno&&) = delete;
    ~Turno();

   private:
    friend class Turnos;
    Turno(Turnos* turnos, std::string clave, Entrada* entrada)
        : turnos_(turnos), clave_(std::move(clave)), entrada_(entrada) {}
    Turnos* turnos_;
    std::string clave_;
    Entrada* entrada_;
  };

  // Waits for the turn of `clave`.
  Turno tomar(std::string clave);

  // Keys with an entry right now (tests check that none is left behind).
  std::size_t claves();

 private:
  const Espera espera_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Entrada>, HashTexto, std::equal_to<>> entradas_;  // guarded by mutex_
};


// Figures computed from one business's rows (the dashboard's month), kept
// until that business has an event (a charge, a payment, any line of its
// log), the day changes, or a short life ends, so that a change written by
// another program is seen soon as well. Bounded: when full, it starts over.
// Thread-safe.
class CacheCifras {
 public:
  static constexpr std::size_t maximo_predeterminado = 1024;
  static constexpr std::chrono::milliseconds vida_predeterminada{2000};

  // `reloj` tells the time figures are kept by (tests pass their own).
  using Reloj = std::function<std::chrono::steady_clock::time_point()>;
  explicit CacheCifras(std::size_t maximo = maximo_predeterminado,
                       std::chrono::milliseconds vida = vida_predeterminada,
                       Reloj reloj = std::chrono::steady_clock::now);

  struct Hallazgo {
    std::shared_ptr<const nlohmann::ordered_json> cifras;  // null: none valid
    // The business's version now: figures read from here on are stored
    // under it, so an event that comes while they are read is never kept.
    std::uint64_t version = 0;
  };

  Hallazgo buscar(std::string_view org_id, std::string_view dia) const;
  void guardar(std::string_view org_id, std::string dia, std::uint64_t version,
               std::shared_ptr<const nlohmann::ordered_json> cifras);

  // An event of the business, announced after its write was committed.
  void cambio(std::string_view org_id);

  // A page drawn from `cifras` (as found here), kept beside them for every
  // visitor whose page is drawn alike: `variante` names all else the page
  // was drawn from. Null when none is kept. The page goes with its figures.
  using Trozos = std::vector<std::string>;
  std::shared_ptr<const Trozos> pagina(std::string_view org_id, const std::shared_ptr<const nlohmann::ordered_json>& cifras,
                                       std::string_view variante) const;
  void guardar_pagina(std::string_view org_id, const std::shared_ptr<const nlohmann::ordered_json>& cifras,
                      std::string variante, std::shared_ptr<const Trozos> pagina);
  // Variants kept per business: a business's pages differ by role and theme.
  static constexpr std::size_t paginas_maximas = 8;

  // The business's turn to compute its figures: held while computing after
  // a miss, so that visitors arriving together wait for one computation
  // (and look again once they hold it) instead of each repeating it.
  Turnos::Turno turno_de_calculo(std::string_view org_id);

 private:
  struct Entrada {
    std::string dia;
    std::uint64_t version;
    std::chrono::steady_clock::time_point vence;
    std::shared_ptr<const nlohmann::ordered_json> cifras;
    std::vector<std::pair<std::string, std::shared_ptr<const Trozos>>> paginas;  // by variant
  };

  const std::size_t maximo_;
  const std::chrono::milliseconds vida_;
  const Reloj reloj_;
  mutable std::mutex mutex_;
  std::uint64_t ultima_version_ = 0;                                                  // guarded by mutex_
  std::unordered_map<std::string, std::uint64_t, HashTexto, std::equal_to<>> versiones_;  // guarded by mutex_
  std::unordered_map<std::string, Entrada, HashTexto, std::equal_to<>> entradas_;        // guarded by mutex_
  Turnos calculos_;  // by business
};

}  // namespace state

// Everything a handler needs besides its request. Built once at start-up;
// copies share every part, and no part is replaced afterwards.
struct EstadoApp {
  std::shared_ptr<pey::ClientePey> pey;
  std::shared_ptr<const config::Config> config;
  std::shared_ptr<db::Pool> db;
  std::shared_ptr<state::CanalEventos> eventos;
  std::shared_ptr<const jinja::Entorno> entorno;
  std::shared_ptr<state::Limites> limites;
  std::shared_ptr<state::CacheCifras> cifras;  // null: figures are always read afresh
  // Stored theme texts already sanitised and turned into CSS; null: each
  // themed request prepares its theme afresh.
  std::shared_ptr<estilos::CacheTemas> temas;
  // What each module does when one of its charges is paid; null: nothing.
  std::shared_ptr<const cobros::Reacciones> reacciones;
  // The origins' turns (state::turno_de_origen): their holders call Pey.
  std::shared_ptr<state::Turnos> turnos = std::make_shared<state::Turnos>(state::Turnos::Espera::Externa);
};

namespace state {

using ::EstadoApp;

// Broadcasts an event whose write is committed, after marking its business's
// kept figures as old.
void anunciar(const EstadoApp& estado, Evento evento);

// Writes a line of the event log with the current Mexico City time inside
// the caller's write transaction on `base`, to be announced after its commit.
// A failed insert loses the line only, unless it ended the transaction,
// which is then thrown (SQLite::Exception) rather than let the rest run
// outside it.
void anotar_bitacora(SQLite::Database& base, std::string_view org_id, std::string_view tipo,
                     std::string_view mensaje);

// The turn of one origin of charges (a receivable, an appointment, a service
// request) of a business: the reuse of its waiting charge and the creation of
// a new one run one at a time.
Turnos::Turno turno_de_origen(const EstadoApp& estado, std::string_view org_id, std::string_view tipo,
                              std::int64_t id);

// Appends a line to the event log with the current Mexico City time, then
// announces it. Never fails towards the caller: a failed insert loses the
// line silently and the event is still sent; nobody listening is normal.
void registrar_bitacora(const EstadoApp& estado, std::string_view org_id, std::string_view tipo,
                        std::string_view mensaje, std::optional<std::string> cobro_id = std::nullopt,
                        std::optional<std::int64_t> monto_c = std::nullopt);

// The sliding-window rate limiter over estado.limites (see Limites::permitir).
bool limitar_frecuencia(const EstadoApp& estado, std::string_view clave, std::int64_t limite,
                        std::int64_t ventana_seg);

}  // namespace state
