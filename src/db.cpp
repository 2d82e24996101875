#include "db.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <sqlite3.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "plataforma/incrustados/incrustados.hpp"

namespace db {

namespace {

using Reloj = std::chrono::steady_clock;

constexpr int kPaginasPorCheckpoint = 1000;  // SQLite's own default
// A statement waiting on a taken lock looks again at least this often, even
// when no commit of ours announced its end (the holder may be another program).
constexpr std::chrono::milliseconds kReintentoOcupada{2};
// A group of writers commits once nobody is queued behind it, or sooner when
// it is this large or its first writer has waited this long for the disk.
constexpr std::size_t kGrupoMaximo = 64;
constexpr std::chrono::milliseconds kEsperaDeGrupo{10};

struct Fuente {
  std::int64_t version;
  std::string_view descripcion;
  std::string_view ruta;
};

constexpr std::array<Fuente, 13> kFuentes{{
    {1, "inicial", "src/migraciones/0001_inicial.sql"},
    {4, "restaurante", "src/migraciones/0004_restaurante.sql"},
    {5, "voz", "src/migraciones/0005_voz.sql"},
    {6, "plugins usuarios", "src/migraciones/0006_plugins_usuarios.sql"},
    {7, "mapa", "src/migraciones/0007_mapa.sql"},
    {9, "conectores", "src/migraciones/0009_conectores.sql"},
    {16, "estilos", "src/migraciones/0016_estilos.sql"},
    {17, "indices tablero", "src/migraciones/0017_indices_tablero.sql"},
    {18, "indice origen", "src/migraciones/0018_indice_origen.sql"},
    {19, "partes dadas", "src/migraciones/0019_partes_dadas.sql"},
    {20, "partes por origen", "src/migraciones/0020_partes_por_origen.sql"},
    {21, "propina del cobro", "src/migraciones/0021_propina_del_cobro.sql"},
    {22, "propinas previas", "src/migraciones/0022_propinas_previas.sql"},
}};

std::array<Migracion, kFuentes.size()> cargar_migraciones() {
  std::array<Migracion, kFuentes.size()> lista{};
  for (std::size_t i = 0; i < kFuentes.size(); ++i) {
    auto texto = incrustados::buscar(kFuentes[i].ruta);
    if (!texto) {
      // A build without the scripts would create an empty schema: refuse to run.
      std::fprintf(stderr, "falta la migración incrustada %.*s\n",
                   static_cast<int>(kFuentes[i].ruta.size()), kFuentes[i].ruta.data());
      std::abort();
    }
    lista[i] = Migracion{kFuentes[i].version, kFuentes[i].descripcion, *texto};
  }
  return lista;
}

std::string formato(std::string_view plantilla, std::int64_t version, std::string_view resto = {}) {
  std::string texto;
  auto hueco = plantilla.find("{}");
  texto.append(plantilla.substr(0, hueco));
  texto.append(std::to_string(version));
  auto cola = plantilla.substr(hueco + 2);
  if (auto segundo = cola.find("{}"); segundo != std::string_view::npos) {
    texto.append(cola.substr(0, segundo));
    texto.append(resto);
    texto.append(cola.substr(segundo + 2));
  } else {
    texto.append(cola);
  }
  return texto;
}

struct Aplicada {
  std::int64_t version;
  std::string suma;
};

// Errors of the runner's own statements, as opposed to a migration's SQL.
Falla falla_general(const SQLite::Exception& e) {
  return Falla{std::string("while executing migrations: ") + e.what(), {}};
}

}  // namespace

// ---- Pool ----

Pool::Prestamo::Prestamo(Pool* pool, Conexion conexion) : pool_(pool), conexion_(std::move(conexion)) {}

Pool::Prestamo::Prestamo(Prestamo&& otro) noexcept
    : pool_(std::exchange(otro.pool_, nullptr)), conexion_(std::move(otro.conexion_)) {}

Pool::Prestamo::~Prestamo() {
  if (pool_ != nullptr) pool_->devolver(std::move(conexion_));
}

SQLite::Statement& Pool::Prestamo::preparada(std::string_view sql) {
  if (!conexion_.preparadas) conexion_.preparadas = std::make_unique<Preparadas>();
  auto& lista = *conexion_.preparadas;
  if (auto it = lista.find(sql); it != lista.end()) {
    it->second->tryReset();  // the error of its last use, if any, was already reported
    it->second->clearBindings();
    return *it->second;
  }
  auto nueva = std::make_unique<SQLite::Statement>(*conexion_.base, std::string(sql));
  return *lista.emplace(std::string(sql), std::move(nueva)).first->second;
}

namespace {

// SQLite's memory statistics take one process-wide mutex on every allocation,
// which serialises all connections; nothing here reads those statistics. The
// setting only takes effect before the library initialises, so it is tried
// once, before the first connection opens.
void sin_estadisticas_de_memoria() {
  [[maybe_unused]] static const int hecho = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

// A commit counts once before it is made (the only signal without the
// write-ahead log, as for an in-memory database) and once more after it is
// visible to other connections, so a reader that saw the number grow also
// sees the change.
int al_confirmar(void* generacion) {
  static_cast<std::atomic<std::uint64_t>*>(generacion)->fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

}  // namespace

Pool::Pool(Opciones opciones)
    : opciones_([&] {
        sin_estadisticas_de_memoria();
        if (opciones.archivo.find(":memory:") != std::string::npos) opciones.maximo = 1;
        if (opciones.maximo == 0) opciones.maximo = 1;
        return std::move(opciones);
      }()),
      en_memoria_(opciones_.archivo.find(":memory:") != std::string::npos) {}

void Pool::Liberaciones::avisar() {
  {
    std::lock_guard bloqueo(mutex);
    ++cuenta;
  }
  cv.notify_all();
}

// Runs after a commit, once the write lock is released.
int Pool::tras_escribir_wal(void* pool, sqlite3* base, const char* nombre, int paginas) {
  auto* p = static_cast<Pool*>(pool);
  p->generacion_.fetch_add(1, std::memory_order_acq_rel);
  p->liberaciones_.avisar();
  // This hook takes the place of SQLite's automatic checkpoint: do what it did.
  if (paginas >= kPaginasPorCheckpoint) sqlite3_wal_checkpoint(base, nombre);
  return SQLITE_OK;
}

// SQLite's own busy handler sleeps in growing steps (up to 100 ms) however
// soon the lock frees; this one sleeps until a commit or a passed turn of
// ours says it may have, looking again every few milliseconds for locks held
// by others. The time runs from the statement's first refusal (per thread:
// a connection runs one statement at a time, on its caller's thread).
int Pool::al_estar_ocupada(void* pool, int veces) {
  thread_local Reloj::time_point inicio;
  const auto ahora = Reloj::now();
  if (veces == 0) inicio = ahora;
  auto* p = static_cast<Pool*>(pool);
  if (ahora - inicio >= p->opciones_.espera_ocupada) return 0;
  Liberaciones& l = p->liberaciones_;
  std::unique_lock bloqueo(l.mutex);
  const std::uint64_t vista = l.cuenta;
  l.cv.wait_for(bloqueo, kReintentoOcupada, [&] { return l.cuenta != vista; });
  return 1;
}

Pool::Conexion Pool::abrir() {
  auto base = std::make_unique<SQLite::Database>(opciones_.archivo, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  sqlite3_busy_handler(base->getHandle(), &Pool::al_estar_ocupada, this);
  // journal_mode reads the file header, so a file that is not a database fails here.
  base->exec("PRAGMA journal_mode = WAL");
  // A payment answered is a payment on disk: each commit is synced.
  base->exec("PRAGMA synchronous = FULL");
  base->exec("PRAGMA foreign_keys = ON");
  sqlite3_commit_hook(base->getHandle(), al_confirmar, &generacion_);
  sqlite3_wal_hook(base->getHandle(), &Pool::tras_escribir_wal, this);
  auto ahora = Reloj::now();
  return Conexion{std::move(base), nullptr, ahora, ahora};
}

bool Pool::vencida(const Conexion& c, Reloj::time_point ahora) const {
  if (en_memoria_) return false;
  return ahora - c.creada >= opciones_.vida_maxima || ahora - c.devuelta >= opciones_.inactividad_maxima;
}

void Pool::descartar_vencidas(std::vector<Conexion>& cerrar) {
  auto ahora = Reloj::now();
  for (auto it = libres_.begin(); it != libres_.end();) {
    if (vencida(*it, ahora)) {
      cerrar.push_back(std::move(*it));
      it = libres_.erase(it);
      --abiertas_;
    } else {
      ++it;
    }
  }
}

std::size_t Pool::esperando() {
  std::lock_guard bloqueo(mutex_);
  return cola_.size();
}

Pool::Prestamo Pool::tomar() {
  std::vector<Conexion> cerrar;  // closed after the lock is released
  Conexion conexion;
  bool abrir_nueva = false;
  {
    std::unique_lock bloqueo(mutex_);
    descartar_vencidas(cerrar);
    if (cola_.empty() && !libres_.empty()) {
      conexion = std::move(libres_.back());
      libres_.pop_back();
    } else if (cola_.empty() && abiertas_ < opciones_.maximo) {
      ++abiertas_;
      abrir_nueva = true;
    } else {
      Espera espera;
      cola_.push_back(&espera);
      auto limite = Reloj::now() + opciones_.espera_maxima;
      if (!espera.cv.wait_until(bloqueo, limite, [&] { return espera.servida; })) {
        cola_.erase(std::find(cola_.begin(), cola_.end(), &espera));
        throw SQLite::Exception("pool timed out while waiting for an open connection", SQLITE_BUSY);
      }
      if (espera.base) {
        conexion = Conexion{std::move(espera.base), std::move(espera.preparadas), espera.creada, Reloj::now()};
      } else {
        abrir_nueva = true;  // the slot of a discarded connection passed to us
      }
    }
  }
  if (abrir_nueva) {
    try {
      conexion = abrir();
    } catch (...) {
      devolver(Conexion{});  // gives the slot back
      throw;
    }
  }
  return Prestamo(this, std::move(conexion));
}

void Pool::devolver(Conexion conexion) {
  // A kept statement left mid-way would hold its snapshot of the database
  // open on the idle connection.
  if (conexion.preparadas)
    for (auto& [sql, sentencia] : *conexion.preparadas) sentencia->tryReset();
  bool sana = conexion.base != nullptr;
  if (sana && sqlite3_get_autocommit(conexion.base->getHandle()) == 0) {
    // Left inside a transaction by a caller that gave up on it.
    sana = conexion.base->tryExec("ROLLBACK") == SQLITE_OK &&
           sqlite3_get_autocommit(conexion.base->getHandle()) != 0;
  }
  auto ahora = Reloj::now();
  if (sana && !en_memoria_ && ahora - conexion.creada >= opciones_.vida_maxima) sana = false;
  if (!sana) {
    conexion.preparadas.reset();
    conexion.base.reset();
  }
  conexion.devuelta = ahora;

  std::lock_guard bloqueo(mutex_);
  if (!cola_.empty()) {
    // Notified under the lock: the waiter's Espera lives on its stack and may
    // be gone as soon as the lock is free.
    Espera* siguiente = cola_.front();
    cola_.pop_front();
    siguiente->servida = true;
    siguiente->base = std::move(conexion.base);
    siguiente->preparadas = std::move(conexion.preparadas);
    siguiente->creada = conexion.creada;
    siguiente->cv.notify_one();
    return;
  }
  if (sana) {
    libres_.push_back(std::move(conexion));
  } else {
    --abiertas_;
  }
}

// ---- The write queue ----

Pool::Escritura::Escritura(Pool* pool, std::unique_ptr<Prestamo> prestamo, SQLite::Database* base)
    : pool_(pool), prestamo_(std::move(prestamo)), base_(base) {}

Pool::Escritura::Escritura(Escritura&& otra) noexcept
    : pool_(std::exchange(otra.pool_, nullptr)), prestamo_(std::move(otra.prestamo_)), base_(otra.base_) {}

Pool::Escritura::~Escritura() {
  if (pool_ == nullptr) return;
  Pool* pool = std::exchange(pool_, nullptr);
  const auto en_transaccion = [&] { return sqlite3_get_autocommit(base_->getHandle()) == 0; };
  if (prestamo_) {
    // In memory: a transaction of its own on the pool's one connection,
    // handled by the pool as it comes back if this rollback fails.
    if (en_transaccion()) base_->tryExec("ROLLBACK");
    prestamo_.reset();
    pool->soltar_turno();
    return;
  }
  // Only this writer's savepoint goes; the confirmed writers before it in
  // the group keep theirs.
  if (en_transaccion() &&
      (base_->tryExec("ROLLBACK TO escritura") != SQLITE_OK || base_->tryExec("RELEASE escritura") != SQLITE_OK)) {
    base_->tryExec("ROLLBACK");
    // A writers' connection stuck in a transaction would fail every next
    // writer: the next one opens a fresh connection.
    if (en_transaccion()) pool->escritora_.reset();
  }
  pool->cerrar_turno(nullptr);
}

void Pool::Escritura::confirmar() {
  if (prestamo_) {
    base_->exec("COMMIT");
    return;
  }
  // The group commits on another writer's turn, while this one's statements
  // still live: a write statement left stepped would make that commit fail.
  // Its change is already made; only its cursor ends here.
  ::sqlite3* handle = base_->getHandle();
  for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s != nullptr; s = sqlite3_next_stmt(handle, s))
    if (sqlite3_stmt_busy(s) && !sqlite3_stmt_readonly(s)) sqlite3_reset(s);
  base_->exec("RELEASE escritura");
  Pool* pool = std::exchange(pool_, nullptr);
  EsperaGrupo espera;
  pool->cerrar_turno(&espera);
  if (!espera.error.empty()) throw SQLite::Exception(espera.error, espera.codigo);
}

std::size_t Pool::escritores_esperando() {
  std::lock_guard bloqueo(turno_mutex_);
  return turno_cola_.size();
}

void Pool::tomar_turno() {
  const auto yo = std::this_thread::get_id();
  std::unique_lock bloqueo(turno_mutex_);
  if (turno_tomado_ && turno_dueno_ == yo)
    throw SQLite::Exception("a write transaction inside another one of the same thread", SQLITE_MISUSE);
  if (!turno_tomado_ && turno_cola_.empty()) {
    turno_tomado_ = true;
    turno_dueno_ = yo;
    return;
  }
  EsperaTurno espera;
  espera.hilo = yo;
  turno_cola_.push_back(&espera);
  auto limite = Reloj::now() + opciones_.espera_maxima;
  if (!espera.cv.wait_until(bloqueo, limite, [&] { return espera.servida; })) {
    turno_cola_.erase(std::find(turno_cola_.begin(), turno_cola_.end(), &espera));
    throw SQLite::Exception("timed out while waiting for the write turn", SQLITE_BUSY);
  }
}

void Pool::soltar_turno() {
  {
    std::lock_guard bloqueo(turno_mutex_);
    if (turno_cola_.empty()) {
      turno_tomado_ = false;
      turno_dueno_ = {};
    } else {
      // Handed straight to the oldest waiter, so no newcomer can pass it.
      // Notified under the lock: the waiter's EsperaTurno lives on its stack.
      EsperaTurno* siguiente = turno_cola_.front();
      turno_cola_.pop_front();
      turno_dueno_ = siguiente->hilo;
      siguiente->servida = true;
      siguiente->cv.notify_one();
    }
  }
  liberaciones_.avisar();
}

void Pool::cerrar_turno(EsperaGrupo* propia) {
  std::unique_lock bloqueo(turno_mutex_);
  if (propia) {
    if (grupo_.empty()) grupo_desde_ = Reloj::now();
    grupo_.push_back(propia);
  }
  const bool abierta = escritora_ && sqlite3_get_autocommit(escritora_->getHandle()) == 0;
  std::string error;
  int codigo = 0;
  if (!abierta && !grupo_.empty()) {
    // SQLite rolled the whole transaction back under a later writer.
    error = "the group's transaction was rolled back by a later writer";
    codigo = SQLITE_ABORT;
  } else if (abierta && !turno_cola_.empty() && grupo_.size() < kGrupoMaximo &&
             Reloj::now() - grupo_desde_ < kEsperaDeGrupo) {
    // The next writer joins the open transaction; the group commits after it.
    bloqueo.unlock();
    soltar_turno();
    if (propia) {
      bloqueo.lock();
      propia->cv.wait(bloqueo, [&] { return propia->hecho; });
    }
    return;
  } else if (abierta) {
    bloqueo.unlock();
    try {
      escritora_->exec("COMMIT");
    } catch (const SQLite::Exception& e) {
      error = std::string("commit: ") + e.what();
      codigo = e.getErrorCode();
      escritora_->tryExec("ROLLBACK");
      if (sqlite3_get_autocommit(escritora_->getHandle()) == 0) escritora_.reset();
    }
    bloqueo.lock();
  }
  // Notified under the lock: each waiter's EsperaGrupo lives on its stack.
  for (EsperaGrupo* g : grupo_) {
    g->hecho = true;
    g->error = error;
    g->codigo = codigo;
    if (g != propia) g->cv.notify_one();
  }
  grupo_.clear();
  bloqueo.unlock();
  soltar_turno();
}

Pool::Escritura Pool::escribir() {
  tomar_turno();
  if (en_memoria_) {
    try {
      auto prestamo = std::make_unique<Prestamo>(tomar());
      SQLite::Database* base = &**prestamo;
      base->exec("BEGIN IMMEDIATE");
      return Escritura(this, std::move(prestamo), base);
    } catch (...) {
      soltar_turno();
      throw;
    }
  }
  try {
    if (!escritora_) escritora_ = abrir().base;
    // The group's transaction is open while confirmed writers wait for its commit.
    if (sqlite3_get_autocommit(escritora_->getHandle()) != 0) escritora_->exec("BEGIN IMMEDIATE");
    escritora_->exec("SAVEPOINT escritura");
  } catch (...) {
    cerrar_turno(nullptr);
    throw;
  }
  return Escritura(this, nullptr, escritora_.get());
}

// ---- Migrations ----

std::span<const Migracion> migraciones() {
  static const auto lista = cargar_migraciones();
  return lista;
}

std::string suma_sha384(std::string_view sql) {
  unsigned char suma[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (EVP_Digest(sql.data(), sql.size(), suma, &largo, EVP_sha384(), nullptr) != 1) {
    std::fprintf(stderr, "SHA-384 no disponible\n");
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(suma), largo);
}

Hecho<Falla> aplicar_migraciones(SQLite::Database& base, std::span<const Migracion> lista) {
  std::vector<Aplicada> aplicadas;
  try {
    base.exec(
        "CREATE TABLE IF NOT EXISTS _migraciones (\n"
        "    version BIGINT PRIMARY KEY,\n"
        "    description TEXT NOT NULL,\n"
        "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
        "    success BOOLEAN NOT NULL,\n"
        "    checksum BLOB NOT NULL,\n"
        "    execution_time BIGINT NOT NULL\n"
        ")");

    SQLite::Statement parcial(base, "SELECT version FROM _migraciones WHERE NOT success ORDER BY version LIMIT 1");
    if (parcial.executeStep()) {
      return inesperado(Falla{formato("migration {} is partially applied; repair the database and remove its "
                                      "row from the _migraciones table by hand",
                                      parcial.getColumn(0).getInt64()),
                              {}});
    }

    SQLite::Statement lectura(base, "SELECT version, checksum FROM _migraciones ORDER BY version");
    while (lectura.executeStep()) {
      auto suma = lectura.getColumn(1);
      aplicadas.push_back(Aplicada{lectura.getColumn(0).getInt64(),
                                   std::string(static_cast<const char*>(suma.getBlob()),
                                               static_cast<std::size_t>(suma.getBytes()))});
    }
  } catch (const SQLite::Exception& e) {
    return inesperado(falla_general(e));
  }

  for (const auto& a : aplicadas) {
    bool conocida = std::any_of(lista.begin(), lista.end(), [&](const Migracion& m) { return m.version == a.version; });
    if (!conocida) {
      return inesperado(
          Falla{formato("migration {} was previously applied but is missing in the resolved migrations", a.version), {}});
    }
  }

  for (const auto& m : lista) {
    auto suma = suma_sha384(m.sql);
    auto previa = std::find_if(aplicadas.begin(), aplicadas.end(), [&](const Aplicada& a) { return a.version == m.version; });
    if (previa != aplicadas.end()) {
      if (previa->suma != suma) {
        return inesperado(Falla{formato("migration {} was previously applied but has been modified", m.version), {}});
      }
      continue;
    }

    try {
      SQLite::Transaction transaccion(base);
      auto inicio = Reloj::now();
      try {
        base.exec(std::string(m.sql));
      } catch (const SQLite::Exception& e) {
        return inesperado(Falla{formato("while executing migration {}: {}", m.version, e.what()), {}});
      }
      SQLite::Statement registro(base,
                                 "INSERT INTO _migraciones (version, description, success, checksum, execution_time) "
                                 "VALUES (?, ?, TRUE, ?, -1)");
      registro.bind(1, m.version);
      registro.bind(2, std::string(m.descripcion));
      registro.bind(3, suma.data(), static_cast<int>(suma.size()));
      registro.exec();
      transaccion.commit();
      auto duracion = std::chrono::duration_cast<std::chrono::nanoseconds>(Reloj::now() - inicio).count();

      SQLite::Statement medida(base, "UPDATE _migraciones SET execution_time = ? WHERE version = ?");
      medida.bind(1, static_cast<std::int64_t>(duracion));
      medida.bind(2, m.version);
      medida.exec();
    } catch (const SQLite::Exception& e) {
      return inesperado(falla_general(e));
    }
  }
  return Nada{};
}

Resultado<std::shared_ptr<Pool>, Falla> abrir_archivo(const std::string& archivo) {
  auto pool = std::make_shared<Pool>(Pool::Opciones{.archivo = archivo});
  try {
    // The first connection creates the file and switches it to WAL; the
    // migrations run on it before any other user of the pool exists.
    auto conexion = pool->tomar();
    auto hecho = aplicar_migraciones(*conexion, migraciones());
    if (!hecho) return inesperado(std::move(hecho).error());
  } catch (const SQLite::Exception& e) {
    return inesperado(Falla{e.what(), {}});
  }
  return pool;
}

Resultado<std::shared_ptr<Pool>, Falla> abrir_base(const std::filesystem::path& datos) {
  // The database holds owner passwords: the folder and the files are the
  // program's own. An installation made before this is narrowed here.
  const std::string archivo = (datos / "brenvoli.db").string();
  if (::chmod(datos.c_str(), 0700) != 0)
    return inesperado(Falla{"no se pudo restringir la carpeta de datos", {std::strerror(errno)}});
  int fd = ::open(archivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return inesperado(Falla{"no se pudo abrir la base", {std::strerror(errno)}});
  const bool restringida = ::fchmod(fd, 0600) == 0;
  const int error = errno;
  ::close(fd);
  if (!restringida) return inesperado(Falla{"no se pudo restringir la base", {std::strerror(error)}});
  // SQLite gives the -wal and -shm files it creates the database's mode;
  // ones left by an older run keep theirs unless narrowed.
  for (const char* sufijo : {"-wal", "-shm"}) {
    struct stat st {};
    const std::string ruta = archivo + sufijo;
    if (::lstat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(ruta.c_str(), 0600);
  }
  return abrir_archivo(archivo);
}

}  // namespace db
