#pragma once
// The database: a pool of SQLite connections on one file, the queue of its
// writers and the migrations that bring its schema up to date. Every
// connection has the write-ahead log with full synchronous commits, enforced
// foreign keys and a 5-second wait for a lock held elsewhere.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "plataforma/base/hash_texto.hpp"
#include "plataforma/base/resultado.hpp"

struct sqlite3;

namespace db {

// A fixed number of connections handed out in arrival order. Thread-safe; it
// lives for the whole process inside EstadoApp (shared_ptr).
class Pool {
 private:
  // Statements kept prepared on one connection, by their text.
  using Preparadas = std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>, HashTexto, std::equal_to<>>;

  struct Conexion {
    std::unique_ptr<SQLite::Database> base;
    std::unique_ptr<Preparadas> preparadas;  // declared after base: finalized before it closes
    std::chrono::steady_clock::time_point creada;
    std::chrono::steady_clock::time_point devuelta;
  };

 public:
  struct Opciones {
    // A file path, or a text containing ":memory:" for an in-memory database
    // (then at most one connection, never closed for age or idleness, since
    // closing it would lose the database).
    std::string archivo;
    std::size_t maximo = 8;
    std::chrono::milliseconds espera_maxima{std::chrono::seconds(30)};
    std::chrono::milliseconds inactividad_maxima{std::chrono::minutes(10)};
    std::chrono::milliseconds vida_maxima{std::chrono::minutes(30)};
    // How long a statement waits for a lock SQLite finds taken (a writer
    // that bypassed the queue, or another program) before SQLITE_BUSY.
    std::chrono::milliseconds espera_ocupada{std::chrono::seconds(5)};
  };

  // A borrowed connection, returned to the pool when the lease is destroyed.
  // Keep it for one statement or one transaction, never across a wait on
  // anything else. A connection returned inside an open transaction is
  // rolled back, or discarded when that fails.
  class Prestamo {
   public:
    Prestamo(Prestamo&& otro) noexcept;
    Prestamo& operator=(Prestamo&&) = delete;
    Prestamo(const Prestamo&) = delete;
    ~Prestamo();

    SQLite::Database& operator*() const { return *conexion_.base; }
    SQLite::Database* operator->() const { return conexion_.base.get(); }

    // The statement of `sql` kept prepared on this connection, reset and
    // with no bindings: for the fixed queries of every page, which would
    // otherwise spend more time being parsed than run. Valid during the
    // lease; its cursor ends when the connection returns. Throws
    // SQLite::Exception when the text does not prepare.
    SQLite::Statement& preparada(std::string_view sql);

   private:
    friend class Pool;
    Prestamo(Pool* pool, Conexion conexion);
    Pool* pool_;
    Conexion conexion_;
  };

  // An open write transaction holding the write turn. Destroyed without
  // confirmar(), it rolls back; either way it then passes the turn on.
  // On a file, writers that follow each other closely share one commit:
  // each is a savepoint inside the group's transaction, and confirmar()
  // returns once the commit that holds it is on disk (group commit: one
  // sync serves every writer queued meanwhile).
  class Escritura {
   public:
    Escritura(Escritura&& otra) noexcept;
    Escritura& operator=(Escritura&&) = delete;
    Escritura(const Escritura&) = delete;
    ~Escritura();

    SQLite::Database& operator*() const { return *base_; }
    SQLite::Database* operator->() const { return base_; }

    // Commits and passes the turn on. Throws SQLite::Exception when the
    // commit fails (then nothing of this transaction was kept), also when
    // it was the group's commit that failed, or a later writer of the group
    // made SQLite roll the whole transaction back.
    void confirmar();

   private:
    friend class Pool;
    Escritura(Pool* pool, std::unique_ptr<Prestamo> prestamo, SQLite::Database* base);
    Pool* pool_;  // null once the turn was passed on
    std::unique_ptr<Prestamo> prestamo_;  // in memory: the pool's one connection
    SQLite::Database* base_;
  };

  explicit Pool(Opciones opciones);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Borrows a connection, opening one when fewer than the maximum exist.
  // Throws SQLite::Exception when no connection frees up within the waiting
  // time or when opening one fails (for example the file is not a database).
  Prestamo tomar();

  // Callers waiting for a connection right now (tests use it to order waiters).
  std::size_t esperando();

  // Waits for the write turn, then begins an IMMEDIATE transaction (or, on
  // a file, a savepoint in the open transaction of its group). Writers
  // queue here in arrival order, each asleep on its own condition until the
  // one before it ends, rather than polling SQLite's lock with growing
  // sleeps: a write waits for the writes ahead of it and no longer. The
  // transaction runs on the writers' own connection (not one of `maximo`,
  // so readers never wait behind queued writers; in memory, the one
  // connection). Throws SQLite::Exception: SQLITE_BUSY after `espera_maxima`
  // in the queue, SQLITE_MISUSE at once for a thread that already holds the
  // turn (its second transaction could only wait for its first), or the
  // error of beginning. Do not hold a Prestamo while calling it.
  Escritura escribir();

  // Writers waiting for the turn right now (tests use it to order waiters).
  std::size_t escritores_esperando();

  const Opciones& opciones() const { return opciones_; }
  bool en_memoria() const { return en_memoria_; }

  // A number that grows after every transaction committed through the pool's
  // connections, once the change is visible to the other connections: equal
  // readings before and after a read mean no write of ours came between.
  std::uint64_t generacion() const { return generacion_.load(std::memory_order_acquire); }

 private:
  struct Espera {
    std::condition_variable cv;
    bool servida = false;
    // With `servida`: the connection handed over, or none, which grants the
    // right to open one.
    std::unique_ptr<SQLite::Database> base;
    std::unique_ptr<Preparadas> preparadas;
    std::chrono::steady_clock::time_point creada;
  };

  struct EsperaTurno {
    std::condition_variable cv;
    std::thread::id hilo;
    bool servida = false;
  };

  // A confirmed writer waiting for the commit of its group.
  struct EsperaGrupo {
    std::condition_variable cv;
    bool hecho = false;
    std::string error;  // empty: committed
    int codigo = 0;
  };

  // Commits and passed turns, for statements waiting on a taken lock.
  struct Liberaciones {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t cuenta = 0;  // guarded by mutex
    void avisar();
  };

  Conexion abrir();
  void devolver(Conexion conexion);
  void tomar_turno();
  void soltar_turno();
  // Ends the turn of a writer on a file, `propia` when it confirmed: commits
  // the group when nobody is queued or the group is full or old, else
  // leaves the group open for the next writer; then passes the turn on. A
  // confirmed writer returns once its group's commit is done, and throws
  // when it failed.
  void cerrar_turno(EsperaGrupo* propia);
  static int al_estar_ocupada(void* pool, int veces);
  static int tras_escribir_wal(void* pool, ::sqlite3* base, const char* nombre, int paginas);
  void descartar_vencidas(std::vector<Conexion>& cerrar);  // needs mutex_
  bool vencida(const Conexion& c, std::chrono::steady_clock::time_point ahora) const;

  const Opciones opciones_;
  const bool en_memoria_;

  std::mutex mutex_;
  std::deque<Conexion> libres_;  // guarded by mutex_; most recently returned last
  std::size_t abiertas_ = 0;     // guarded by mutex_; idle, borrowed or being opened
  std::deque<Espera*> cola_;     // guarded by mutex_; waiting callers, oldest first
  // Counted by hooks on every connection (the pool never moves).
  mutable std::atomic<std::uint64_t> generacion_{0};
  Liberaciones liberaciones_;

  std::mutex turno_mutex_;
  bool turno_tomado_ = false;             // guarded by turno_mutex_
  std::thread::id turno_dueno_;           // guarded by turno_mutex_; empty while being handed over
  std::deque<EsperaTurno*> turno_cola_;   // guarded by turno_mutex_; oldest first
  // Confirmed writers of the open group, and when the first confirmed.
  std::vector<EsperaGrupo*> grupo_;                 // guarded by turno_mutex_
  std::chrono::steady_clock::time_point grupo_desde_;  // guarded by turno_mutex_
  // Used only by the holder of the turn; opened at the first write.
  std::unique_ptr<SQLite::Database> escritora_;
};

// One schema change compiled into the program.
struct Migracion {
  std::int64_t version;
  std::string_view descripcion;
  std::string_view sql;  // the exact text whose checksum is recorded
};

// The migrations of the program, in ascending version order.
std::span<const Migracion> migraciones();

// SHA-384 of `sql`, 48 bytes.
std::string suma_sha384(std::string_view sql);

// Name of the table that records the applied migrations.
inline constexpr std::string_view tabla_migraciones = "_migraciones";

// Applies the missing ones of `lista` (ascending versions) on `base`, each in
// its own transaction with its bookkeeping row, after checking that every
// applied version is known and unchanged.
Hecho<Falla> aplicar_migraciones(SQLite::Database& base, std::span<const Migracion> lista);

// Opens the pool on `archivo` (a path, or ":memory:"), opens its first
// connection and applies the program's migrations.
Resultado<std::shared_ptr<Pool>, Falla> abrir_archivo(const std::string& archivo);

// The same on "brenvoli.db" inside `datos`, a folder that must exist.
Resultado<std::shared_ptr<Pool>, Falla> abrir_base(const std::filesystem::path& datos);

}  // namespace db
