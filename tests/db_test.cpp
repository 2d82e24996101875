/*
 * Exercises the database layer against real SQLite files in temporary folders and against
 * in-memory databases. The first tests start from the migration list, open or half-build a
 * database, and compare the resulting schema, migration record, error texts and file modes with
 * fixed expectations. The pool tests then lease connections and write turns from several threads;
 * they wait on the pool's own queue counters before starting the next thread, so arrival order is
 * decided by the test and not by the scheduler. The last part seeds a small set of businesses,
 * clients and charges, reads rows back by column name and compares their JSON text exactly. Tests
 * share no database: each builds its own, and blocks close a pool or return a lease where the next
 * step depends on it.
 */
#include "db.hpp"

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "filas.hpp"
#include "fixturas_prueba.hpp"
#include "modulos/cargos/filas.hpp"

namespace {

namespace fs = std::filesystem;
using fixturas::CarpetaTemporal;

// One row of the migration record, copied out of the statement. The defaulted equality compares
// the six fields, so a row that was written again shows up through its install time or duration
// even when version and checksum are unchanged.
struct FilaMigracion {
  std::int64_t version;
  std::string descripcion;
  std::string instalada;
  std::int64_t exito;
  std::string suma;
  std::int64_t tiempo;
  bool operator==(const FilaMigracion&) const = default;
};

// Sorting by version lets callers pair row i with entry i of db::migraciones(), whose versions are
// checked to be ascending.
std::vector<FilaMigracion> registro(SQLite::Database& base) {
  SQLite::Statement st(base,
                       "SELECT version, description, installed_on, success, checksum, execution_time "
                       "FROM _migraciones ORDER BY version");
  std::vector<FilaMigracion> filas;
  while (st.executeStep()) {
    // The checksum is raw bytes and may hold a zero byte, so it is copied by pointer and length;
    // reading it as a C string could cut it short. The copy must happen before the next step,
    // because the pointer belongs to the statement's current row.
    auto suma = st.getColumn(4);
    filas.push_back({st.getColumn(0).getInt64(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                     st.getColumn(3).getInt64(),
                     std::string(static_cast<const char*>(suma.getBlob()), static_cast<std::size_t>(suma.getBytes())),
                     st.getColumn(5).getInt64()});
  }
  return filas;
}

// Takes 'table' or 'index' as the type. The name filter drops SQLite's own objects, such as
// sqlite_sequence and the sqlite_autoindex entries behind primary keys, so the expected lists hold
// just what the migrations declare.
std::vector<std::string> nombres(SQLite::Database& base, const char* tipo) {
  SQLite::Statement st(base, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name");
  st.bind(1, tipo);
  std::vector<std::string> lista;
  while (st.executeStep()) lista.push_back(st.getColumn(0).getString());
  return lista;
}

// Gives a fixed text on success, so a test that expects a failure can compare one string in both
// outcomes and never reads error() from a result that holds a pool.
std::string error_de(const Resultado<std::shared_ptr<db::Pool>, Falla>& r) {
  return r ? std::string("(abrió sin error)") : r.error().mensaje;
}

TEST(Migraciones, SonLosTextosDeLosArchivosSinCambios) {
  std::vector<std::int64_t> versiones;
  for (const auto& m : db::migraciones()) versiones.push_back(m.version);
  // The numbering has gaps (1, 4, ... 9, 16), so a version cannot be derived from its position.
  // Adding a migration means extending this list, the file names below and the counts of 13
  // further on.
  EXPECT_EQ(versiones, (std::vector<std::int64_t>{1, 4, 5, 6, 7, 9, 16, 17, 18, 19, 20, 21, 22}));

  // Parallel to db::migraciones(): entry i must name the file of migration i, and the loop reads
  // one name per migration, so the two must have the same length.
  const char* archivos[] = {"0001_inicial", "0004_restaurante", "0005_voz", "0006_plugins_usuarios",
                            "0007_mapa", "0009_conectores", "0016_estilos", "0017_indices_tablero",
                            "0018_indice_origen", "0019_partes_dadas", "0020_partes_por_origen",
                            "0021_propina_del_cobro", "0022_propinas_previas"};
  for (std::size_t i = 0; i < db::migraciones().size(); ++i) {
    // Binary mode keeps line endings untouched, since the checksum covers exact bytes. A file that
    // cannot be opened leaves the text empty, which then differs from any migration that has text.
    std::ifstream f(fs::path(BRENVOLI_FUENTES) / "src/migraciones" / (std::string(archivos[i]) + ".sql"),
                    std::ios::binary);
    std::stringstream contenido;
    contenido << f.rdbuf();
    EXPECT_EQ(db::migraciones()[i].sql, contenido.str()) << archivos[i];
    // SHA-384 yields 384 / 8 = 48 raw bytes; a hexadecimal form would be 96 characters long.
    EXPECT_EQ(db::suma_sha384(db::migraciones()[i].sql).size(), 48u);
  }
  // Known digest, so a change of algorithm cannot pass unnoticed.
  EXPECT_EQ(db::suma_sha384("abc").substr(0, 4), std::string("\xcb\x00\x75\x3f", 4));
}

TEST(AbrirBase, PrimerArranqueCreaElEsquemaYUnRegistroPorMigracion) {
  CarpetaTemporal carpeta;
  auto pool = db::abrir_base(carpeta.ruta());
  ASSERT_TRUE(pool) << error_de(pool);
  EXPECT_TRUE(fs::exists(carpeta.ruta() / "brenvoli.db"));

  // foreign_keys and synchronous belong to a connection and not to the file, so they are read
  // through a leased connection, the way the program would see them.
  auto c = (*pool)->tomar();
  EXPECT_EQ(c->execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(c->execAndGet("PRAGMA foreign_keys").getInt(), 1);
  EXPECT_EQ(c->execAndGet("PRAGMA synchronous").getInt(), 2);  // FULL

  // Names sort by byte value: the underscore comes before lower-case letters, which puts
  // _migraciones first and comanda_cobros ahead of comandas.
  EXPECT_EQ(nombres(*c, "table"),
            (std::vector<std::string>{"_migraciones", "bitacora", "cargos", "citas", "clientes", "cobros",
                                      "comanda_cobros", "comanda_items", "comanda_partes_dadas", "comanda_propinas", "comanda_propinas_por_revisar", "comandas", "conectores_interes",
                                      "egresos", "estilo_imagenes", "estilos", "facturas", "insumos", "mesas",
                                      "movimientos_inventario", "orgs", "pagos", "personal", "recetas",
                                      "servicios", "solicitudes", "usuarios", "voz_muestras",
                                      "webhook_eventos"}));
  EXPECT_EQ(nombres(*c, "index"),
            (std::vector<std::string>{"bitacora_org", "cargos_org_estado", "citas_org_inicio", "clientes_org",
                                      "cobros_estado", "cobros_org_creado", "cobros_org_estado_pagado", "cobros_origen", "cobros_pey",
                                      "comanda_cobros_cobro", "comanda_partes_dadas_comanda", "comandas_org_estado", "egresos_org",
                                      "estilo_imagenes_org", "facturas_cobro", "facturas_org", "insumos_org",
                                      "pagos_cobro", "pagos_pagado", "personal_org", "servicios_org",
                                      "solicitudes_org", "voz_muestras_frase"}));

  auto filas = registro(*c);
  ASSERT_EQ(filas.size(), 13u);
  // A description is the file name without its number and with underscores turned into spaces:
  // 0017_indices_tablero is recorded as "indices tablero".
  const char* descripciones[] = {"inicial",         "restaurante",   "voz",          "plugins usuarios",
                                 "mapa",            "conectores",    "estilos",      "indices tablero",
                                 "indice origen",   "partes dadas",  "partes por origen", "propina del cobro",
                                 "propinas previas"};
  for (std::size_t i = 0; i < filas.size(); ++i) {
    EXPECT_EQ(filas[i].version, db::migraciones()[i].version);
    EXPECT_EQ(filas[i].descripcion, descripciones[i]);
    EXPECT_EQ(filas[i].exito, 1);
    // The stored checksum has to be the digest of the text shipped now, because later starts
    // compare the two to detect a changed migration.
    EXPECT_EQ(filas[i].suma, db::suma_sha384(db::migraciones()[i].sql));
    // Even the smallest migration must record a duration above zero.
    EXPECT_GT(filas[i].tiempo, 0) << filas[i].version;
  }
}

// Compares the whole record before and after a second start. Since the rows carry install time and
// duration, a migration that ran again or a row that was rewritten would break the equality.
TEST(AbrirBase, SegundoArranqueNoEscribeNada) {
  CarpetaTemporal carpeta;
  std::vector<FilaMigracion> antes;
  {
    auto pool = db::abrir_base(carpeta.ruta());
    ASSERT_TRUE(pool) << error_de(pool);
    // The lease is a temporary that lasts until the end of this statement, long enough for
    // registro to read. The block then lets go of the first pool before the folder is opened
    // again.
    antes = registro(*(*pool)->tomar());
  }
  auto pool = db::abrir_base(carpeta.ruta());
  ASSERT_TRUE(pool) << error_de(pool);
  EXPECT_EQ(registro(*(*pool)->tomar()), antes);
}

TEST(AbrirBase, AplicaSoloLasQueFaltan) {
  CarpetaTemporal carpeta;
  auto archivo = (carpeta.ruta() / "brenvoli.db").string();
  std::vector<FilaMigracion> primeras;
  {
    // A pool built directly opens the file without applying migrations, which lets the test stop
    // part of the way through the list.
    db::Pool pool({.archivo = archivo});
    auto c = pool.tomar();
    // The first five are versions 1, 4, 5, 6 and 7, so the next start has eight left to apply,
    // beginning with 9.
    auto hecho = db::aplicar_migraciones(*c, db::migraciones().first(5));
    ASSERT_TRUE(hecho) << hecho.error().mensaje;
    primeras = registro(*c);
    ASSERT_EQ(primeras.size(), 5u);
  }
  auto pool = db::abrir_base(carpeta.ruta());
  ASSERT_TRUE(pool) << error_de(pool);
  auto filas = registro(*(*pool)->tomar());
  ASSERT_EQ(filas.size(), 13u);
  // The five early rows must be identical down to their times, which shows they were recognised
  // and skipped, not run again.
  EXPECT_EQ(std::vector<FilaMigracion>(filas.begin(), filas.begin() + 5), primeras);
  EXPECT_EQ(filas[5].version, 9);
  EXPECT_EQ(filas[6].version, 16);
  EXPECT_EQ(filas[7].version, 17);
  EXPECT_EQ(filas[8].version, 18);
  EXPECT_EQ(filas[9].version, 19);
  EXPECT_EQ(filas[10].version, 20);
  EXPECT_EQ(filas[11].version, 21);
  EXPECT_EQ(filas[12].version, 22);
}

// Parts dropped before the kept parts existed are found by their charge's
// origin; a till charge that merely names an order is not made its part.
// Whole-bill charges made before their tips were kept take their order's.
TEST(AbrirBase, LasPartesSoltadasYLasPropinasDeAntesSeEncuentranPorSuOrigen) {
  CarpetaTemporal carpeta;
  auto archivo = (carpeta.ruta() / "brenvoli.db").string();
  {
    db::Pool pool({.archivo = archivo});
    auto c = pool.tomar();
    // Ten migrations end at version 19. The charges are inserted at that point, so versions 20, 21
    // and 22 run over existing data when the folder is opened below.
    auto hecho = db::aplicar_migraciones(*c, db::migraciones().first(10));
    ASSERT_TRUE(hecho) << hecho.error().mensaje;
    // The rows are near misses around SOLTADA, the dropped part to be found. ANTES was made at
    // 12:00, before order 7 opened at 13:00; AJENA belongs to another business; CAJA names the
    // order but its concept has no part number; ENTERA is a whole-bill charge; VIGENTE is already
    // recorded and must not be added twice.
    c->exec(
        "INSERT INTO orgs (id, nombre, giro) VALUES ('cocina', 'Cocina', 'restaurante'), ('otra', 'Otra', 'restaurante');"
        "INSERT INTO mesas (id, org_id, nombre) VALUES (1, 'cocina', 'Mesa 1');"
        "INSERT INTO comandas (id, org_id, mesa_id, estado, abierta, propina_pct) "
        "VALUES (7, 'cocina', 1, 'por_cobrar', '2026-05-01 13:00:00', 15);"
        "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, origen_tipo, origen_id, creado) "
        "VALUES "
        "('VIGENTE', 'cocina', 'qr', 100, 100, 'Mesa 1 · Cocina · parte 1/2', 'caja', 7, '2026-05-01 13:30:00'),"
        "('SOLTADA', 'cocina', 'qr', 100, 100, 'Mesa 1 · Cocina · parte 2/3', 'caja', 7, '2026-05-01 13:20:00'),"
        "('ANTES', 'cocina', 'qr', 100, 100, 'Mesa 1 · Cocina · parte 1/2', 'caja', 7, '2026-05-01 12:00:00'),"
        "('AJENA', 'otra', 'qr', 100, 100, 'Mesa 1 · Otra · parte 1/2', 'caja', 7, '2026-05-01 13:30:00'),"
        "('CAJA', 'cocina', 'qr', 100, 100, 'Propina', 'caja', 7, '2026-05-01 13:30:00'),"
        "('ENTERA', 'cocina', 'qr', 100, 100, 'Mesa 1 · Cocina', 'comanda', 7, '2026-05-01 13:30:00');"
        "INSERT INTO comanda_cobros (comanda_id, cobro_id, parte) VALUES (7, 'VIGENTE', 1);"
        "INSERT INTO comanda_partes_dadas (cobro_id, comanda_id) VALUES ('VIGENTE', 7);");
  }
  auto pool = db::abrir_base(carpeta.ruta());
  ASSERT_TRUE(pool) << error_de(pool);
  auto c = (*pool)->tomar();
  SQLite::Statement q(*c, "SELECT cobro_id || '|' || comanda_id FROM comanda_partes_dadas ORDER BY cobro_id");
  std::vector<std::string> partes;
  while (q.executeStep()) partes.push_back(q.getColumn(0).getString());
  // SOLTADA is added and VIGENTE stays as a single row; the other four charges are left out.
  EXPECT_EQ(partes, (std::vector<std::string>{"SOLTADA|7", "VIGENTE|7"}));
  // The whole-bill charge takes the 15 percent of its order, and the part charges get no row in
  // this table.
  EXPECT_EQ(c->execAndGet("SELECT group_concat(cobro_id || '|' || propina_pct) FROM comanda_propinas").getString(),
            "ENTERA|15");
}

// Opens a good database, tampers with its migration record through SQL, and checks that the next
// starts refuse it with the exact message.
TEST(AbrirBase, RechazaRegistrosAjenosOAlterados) {
  struct Caso {
    const char* nombre;
    const char* sql;
    const char* mensaje;
  };
  // Version 8 falls in the gap between 7 and 9, so it is unknown although higher versions exist.
  // The last case marks both 7 and 9 as failed and expects the message to name 7, the lower one.
  const Caso casos[] = {
      {"suma alterada", "UPDATE _migraciones SET checksum = zeroblob(48) WHERE version = 4",
       "migration 4 was previously applied but has been modified"},
      {"versión desconocida",
       "INSERT INTO _migraciones (version, description, success, checksum, execution_time) "
       "VALUES (8, 'x', TRUE, zeroblob(48), 1)",
       "migration 8 was previously applied but is missing in the resolved migrations"},
      {"aplicada a medias", "UPDATE _migraciones SET success = FALSE WHERE version IN (7, 9)",
       "migration 7 is partially applied; repair the database and remove its row from the _migraciones table by "
       "hand"},
  };
  for (const auto& caso : casos) {
    // A fresh folder for each case keeps one kind of tampering from hiding the next.
    CarpetaTemporal carpeta;
    {
      auto pool = db::abrir_base(carpeta.ruta());
      ASSERT_TRUE(pool) << error_de(pool);
      (*pool)->tomar()->exec(caso.sql);
    }
    // Every later start keeps failing the same way.
    for (int arranque = 0; arranque < 2; ++arranque) {
      // The second pass shows that a refused start leaves the record as it found it: had the first
      // one repaired or altered a row, this message would change.
      EXPECT_EQ(error_de(db::abrir_base(carpeta.ruta())), caso.mensaje) << caso.nombre;
    }
  }
}

// Works on a bare in-memory connection, without a pool, and feeds the same database a series of
// hand-made migration lists.
TEST(AplicarMigraciones, TextoCambiadoOFallidoNoDejaNadaDeSuParte) {
  SQLite::Database base(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  const db::Migracion originales[] = {{1, "uno", "CREATE TABLE a (x INTEGER);\n"},
                                      {3, "tres", "CREATE TABLE b (x INTEGER);\n"}};
  ASSERT_TRUE(db::aplicar_migraciones(base, originales));

  // This list is wrong in two ways: version 3 is absent and the text of version 1 has one more
  // space. The expected message speaks of version 3, so missing versions are reported ahead of
  // changed texts.
  const db::Migracion cambiada[] = {{1, "uno", "CREATE TABLE a (x INTEGER); \n"}};
  auto r = db::aplicar_migraciones(base, cambiada);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mensaje, "migration 3 was previously applied but is missing in the resolved migrations");

  // The first statement of migration 5 is valid and the second collides with table a. The failure
  // must therefore undo a table that had already been created within the same migration.
  const db::Migracion con_error[] = {originales[0], originales[1],
                                     {5, "cinco", "CREATE TABLE c (x INTEGER);\nCREATE TABLE a (y INTEGER);\n"}};
  r = db::aplicar_migraciones(base, con_error);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mensaje, "while executing migration 5: table a already exists");
  // Neither table c nor a record row for version 5 remains, so the migration's statements and its
  // row stand or fall together.
  EXPECT_EQ(nombres(base, "table"), (std::vector<std::string>{"_migraciones", "a", "b"}));
  EXPECT_EQ(registro(base).size(), 2u);

  // With version 3 back in the list, the extra space in version 1 is what gets reported: one byte
  // of whitespace is enough to change the checksum.
  const db::Migracion modificada[] = {{1, "uno", "CREATE TABLE a (x INTEGER); \n"}, originales[1]};
  r = db::aplicar_migraciones(base, modificada);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mensaje, "migration 1 was previously applied but has been modified");
}

// Keeps the permission bits along with setuid, setgid and sticky. On a failed stat it returns
// 0xFFFF, which is above the largest masked value (07777) and so cannot match an expected mode.
unsigned modo(const fs::path& ruta) {
  struct stat st {};
  return ::stat(ruta.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// Both a new installation and one created world-readable by an older
// version end with the folder and every database file the owner's alone.
TEST(AbrirBase, CarpetaYArchivosSoloDelDueno) {
  for (bool existente : {false, true}) {
    CarpetaTemporal carpeta;
    const fs::path base = carpeta.ruta() / "brenvoli.db";
    // The second pass builds an installation first and then loosens its modes, so the opening
    // below has to tighten what is there and not merely create new files with narrow modes.
    if (existente) {
      {
        auto pool = db::abrir_base(carpeta.ruta());
        ASSERT_TRUE(pool) << error_de(pool);
        (*pool)->tomar()->exec("CREATE TABLE x (a)");
      }
      ::chmod(carpeta.ruta().c_str(), 0755);
      // SQLite normally removes the -wal and -shm files when the last connection closes, so they
      // may be gone by now; chmod then fails and its result is ignored.
      for (const char* s : {"", "-wal", "-shm"}) ::chmod((base.string() + s).c_str(), 0644);
    }
    // This pool has to stay open while the modes are read, because closing its last connection
    // could remove the two side files.
    auto pool = db::abrir_base(carpeta.ruta());
    ASSERT_TRUE(pool) << error_de(pool);
    (*pool)->tomar()->exec("CREATE TABLE y (a)");  // the -wal and -shm files exist now
    EXPECT_EQ(modo(carpeta.ruta()), 0700u) << existente;
    for (const char* s : {"", "-wal", "-shm"}) {
      ASSERT_TRUE(fs::exists(base.string() + s)) << s;
      EXPECT_EQ(modo(base.string() + s), 0600u) << s << " " << existente;
    }
  }
}

TEST(AbrirBase, ArchivoQueNoEsBaseFalla) {
  CarpetaTemporal carpeta;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is opened as a database.
  std::ofstream(carpeta.ruta() / "brenvoli.db") << "esto no es una base de datos, solo texto suficiente para fallar";
  // This is SQLite's own wording, handed through without the "while executing migration" prefix
  // that a failing migration gets.
  EXPECT_EQ(error_de(db::abrir_base(carpeta.ruta())), "file is not a database");
}

// SQLite leaves foreign keys off by default and the switch is per connection. Holding two leases
// at once forces two connections, so a setting applied to just the first would be caught.
TEST(Esquema, LasLlavesForaneasSeAplicanEnCadaConexion) {
  CarpetaTemporal carpeta;
  auto pool = db::abrir_base(carpeta.ruta());
  ASSERT_TRUE(pool) << error_de(pool);
  auto a = (*pool)->tomar();
  auto b = (*pool)->tomar();  // a second, new connection
  a->exec("INSERT INTO orgs (id, nombre, giro) VALUES ('uno', 'Uno', 'hospital')");
  a->exec("INSERT INTO orgs (id, nombre, giro) VALUES ('dos', 'Dos', 'escuela')");

  // No business is called 'nadie', so the insert must be refused on both connections.
  for (auto* base : {&*a, &*b}) {
    EXPECT_THROW(base->exec("INSERT INTO clientes (org_id, nombre) VALUES ('nadie', 'X')"), SQLite::Exception);
  }
  // The database is new, so this client and the service after it receive id 1, the ids the
  // appointments below refer to.
  b->exec("INSERT INTO clientes (org_id, nombre) VALUES ('uno', 'Ana')");
  b->exec("INSERT INTO servicios (org_id, nombre, precio_c) VALUES ('uno', 'Consulta', 50000)");
  // A NULL reference names nothing and is accepted; a dangling one is not.
  b->exec("INSERT INTO citas (org_id, cliente_id, servicio_id, inicio, fin, monto_c) "
          "VALUES ('uno', 1, 1, '2025-01-01T10:00', '2025-01-01T11:00', 50000)");
  // Differs from the accepted appointment by naming staff member 77, who does not exist.
  EXPECT_THROW(b->exec("INSERT INTO citas (org_id, cliente_id, personal_id, servicio_id, inicio, fin, monto_c) "
                       "VALUES ('uno', 1, 77, 1, '2025-01-01T10:00', '2025-01-01T11:00', 50000)"),
               SQLite::Exception);
  // Business 'uno' now has a client, a service and an appointment pointing at it, so deleting it
  // is refused and nothing cascades.
  EXPECT_THROW(a->exec("DELETE FROM orgs WHERE id = 'uno'"), SQLite::Exception);
  // bitacora names businesses without a foreign key.
  a->exec("INSERT INTO bitacora (org_id, tipo, mensaje) VALUES ('dos', 'sistema', 'hola')");
  // exec returns the number of changed rows. The log entry for 'dos' does not hold the deletion
  // back.
  EXPECT_EQ(a->exec("DELETE FROM orgs WHERE id = 'dos'"), 1);

  b->exec("INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto) "
          "VALUES ('C1', 'uno', 'qr', 100, 100, 'x')");
  b->exec("INSERT INTO pagos (cobro_id, transaction_id, monto_c, fuente, pagado_en) "
          "VALUES ('C1', 'T1', 100, 'webhook', '2025-01-01 10:00:00')");
  // Repeats transaction T1 of charge C1 with another amount and another source. The insert must
  // fail, and the next check shows that the first amount, 100, is kept and not replaced by 999.
  EXPECT_THROW(b->exec("INSERT INTO pagos (cobro_id, transaction_id, monto_c, fuente, pagado_en) "
                       "VALUES ('C1', 'T1', 999, 'conciliacion', '2025-01-01 10:00:00')"),
               SQLite::Exception);
  EXPECT_EQ(b->execAndGet("SELECT monto_c FROM pagos WHERE transaction_id = 'T1'").getInt64(), 100);
}

TEST(Pool, EsperaUnaConexionLibreYAgotaElTiempo) {
  CarpetaTemporal carpeta;
  // The waiting limit is cut to 300 ms so that the expected timeout does not slow the test.
  db::Pool pool({.archivo = (carpeta.ruta() / "p.db").string(), .espera_maxima = std::chrono::milliseconds(300)});
  std::vector<db::Pool::Prestamo> prestados;
  // Eight leases use up the pool at its default size, so the ninth request waits out its limit and
  // throws.
  for (int i = 0; i < 8; ++i) prestados.push_back(pool.tomar());
  EXPECT_THROW(pool.tomar(), SQLite::Exception);

  std::atomic<int> servidos = 0;
  std::thread espera([&] {
    auto c = pool.tomar();
    c->exec("CREATE TABLE IF NOT EXISTS t (x INTEGER)");
    ++servidos;
  });
  // Well below the 300 ms limit: long enough for the thread to ask and be held back, short enough
  // that it has not given up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(servidos, 0);
  // Destroying a lease returns its connection, which is what wakes the waiting thread.
  prestados.pop_back();
  espera.join();
  EXPECT_EQ(servidos, 1);
}

TEST(Pool, AtiendeALosQueEsperanEnOrdenDeLlegada) {
  CarpetaTemporal carpeta;
  db::Pool pool({.archivo = (carpeta.ruta() / "p.db").string()});
  std::vector<db::Pool::Prestamo> prestados;
  for (int i = 0; i < 8; ++i) prestados.push_back(pool.tomar());

  std::mutex mutex;
  std::string orden;
  std::vector<std::thread> hilos;
  for (char quien : std::string("vwxyz")) {
    // Read before the thread starts. While the eight leases are out nobody can leave the queue, so
    // a changed count means that this thread has joined it.
    const auto antes = pool.esperando();
    // The letter is captured by value because the loop variable moves on while the thread still
    // waits; the rest is shared by reference.
    hilos.emplace_back([&, quien] {
      auto c = pool.tomar();
      // Declared after the lease, so it is released first and the letter is already written when
      // the connection passes to the next waiter. The recorded order is therefore the serving
      // order.
      std::lock_guard l(mutex);
      orden += quien;
    });
    // The next waiter starts only once this one is queued, however slow the machine.
    while (pool.esperando() == antes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One connection passes from each waiter to the next as each returns it.
  prestados.pop_back();
  for (auto& h : hilos) h.join();
  EXPECT_EQ(orden, "vwxyz");
}

TEST(Pool, ConexionDevueltaEnTransaccionSeRevierte) {
  db::Pool pool({.archivo = ":memory:"});
  // Separate connections to ":memory:" would each see their own empty database, so the pool keeps
  // a single one for it.
  EXPECT_EQ(pool.opciones().maximo, 1u);
  pool.tomar()->exec("CREATE TABLE t (x INTEGER)");
  {
    // The lease ends with its transaction still open, as happens when a caller leaves early.
    auto c = pool.tomar();
    c->exec("BEGIN");
    c->exec("INSERT INTO t VALUES (1)");
  }
  auto c = pool.tomar();  // the same in-memory database, without the abandoned row
  EXPECT_EQ(c->execAndGet("SELECT count(*) FROM t").getInt(), 0);
  // SQLite reports autocommit as nonzero outside a transaction, so this also shows that the
  // abandoned BEGIN does not reach the next borrower.
  EXPECT_NE(sqlite3_get_autocommit(c->getHandle()), 0);
}

TEST(Pool, ConexionesVencidasSeReemplazan) {
  CarpetaTemporal carpeta;
  // With a maximum age of zero a connection counts as expired by the time it is wanted again. The
  // file keeps the data; settings that live in the connection have to be applied again.
  db::Pool pool({.archivo = (carpeta.ruta() / "p.db").string(), .vida_maxima = std::chrono::milliseconds(0)});
  {
    auto c = pool.tomar();
    c->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7)");
  }
  auto c = pool.tomar();
  EXPECT_EQ(c->execAndGet("SELECT x FROM t").getInt(), 7);
  // A new connection starts with SQLite's default, so this catches a replacement opened without
  // the pool's settings.
  EXPECT_EQ(c->execAndGet("PRAGMA foreign_keys").getInt(), 1);
}

// Writers are served in arrival order, one at a time: each waits for the
// one before it, never for SQLite's back-off, and none fails however many
// queue behind a slow one.
TEST(Escritura, UnEscritorALaVezEnOrdenDeLlegada) {
  CarpetaTemporal carpeta;
  db::Pool pool({.archivo = (carpeta.ruta() / "e.db").string()});
  pool.tomar()->exec("CREATE TABLE t (quien TEXT)");

  // Held in an optional so the turn can be ended at a chosen point with reset() instead of at the
  // end of the test.
  std::optional<db::Pool::Escritura> primera(pool.escribir());
  (*primera)->exec("INSERT INTO t VALUES ('a')");
  std::vector<std::thread> hilos;
  std::atomic<int> fallas = 0;
  for (char quien : std::string("bcdefgh")) {
    const auto antes = pool.escritores_esperando();
    hilos.emplace_back([&, quien] {
      // An exception that escaped the thread function would end the whole process, so failures are
      // counted and checked after the joins.
      try {
        auto e = pool.escribir();
        // Each sees every row committed before it was served.
        const int filas = e->execAndGet("SELECT count(*) FROM t").getInt();
        // The row joins the writer's letter with the number of rows it saw. Writer b sees the
        // single row 'a' and stores "b1", c sees two and stores "c2", and so on up to "h7".
        e->exec("INSERT INTO t VALUES ('" + std::string(1, quien) + std::to_string(filas) + "')");
        e.confirmar();
      } catch (const SQLite::Exception&) {
        ++fallas;
      }
    });
    while (pool.escritores_esperando() == antes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The first writer takes its time; the queue behind it just waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // 'a' is confirmed before the turn is released, so the queued writers find it and start counting
  // from 1.
  primera->confirmar();
  primera.reset();
  for (auto& h : hilos) h.join();
  EXPECT_EQ(fallas, 0);

  std::string orden;
  auto c = pool.tomar();
  // The inner query sorts by rowid, which is insertion order here, so the joined text shows who
  // was served when.
  SQLite::Statement q(*c, "SELECT group_concat(quien, ' ') FROM (SELECT quien FROM t ORDER BY rowid)");
  ASSERT_TRUE(q.executeStep());
  // A writer served out of turn would change the letters, and one that missed an earlier row would
  // change the numbers.
  EXPECT_EQ(q.getColumn(0).getString(), "a b1 c2 d3 e4 f5 g6 h7");
}

TEST(Escritura, SinConfirmarSeRevierteYElTurnoPasa) {
  CarpetaTemporal carpeta;
  // The in-memory pool has a single connection that reads and writes share, so rollback and
  // passing the turn are checked there as well as on a file.
  for (std::string archivo : {(carpeta.ruta() / "r.db").string(), std::string(":memory:")}) {
    db::Pool pool({.archivo = archivo});
    pool.tomar()->exec("CREATE TABLE t (x INTEGER)");
    {
      // Destroyed without confirmar(), so its row has to be undone.
      auto e = pool.escribir();
      e->exec("INSERT INTO t VALUES (1)");
    }
    // Unwinding destroys the write before the handler runs, so both of its rows are undone by the
    // same path as a plain early exit.
    try {
      auto e = pool.escribir();
      e->exec("INSERT INTO t VALUES (2)");
      e->exec("INSERT INTO t VALUES (3)");
      throw std::runtime_error("a failure half-way");
    } catch (const std::runtime_error&) {
    }
    {
      auto e = pool.escribir();
      e->exec("INSERT INTO t VALUES (4)");
      e.confirmar();
    }
    // Just the confirmed row is left. That the third write was granted at all shows the two
    // abandoned ones gave up their turn.
    EXPECT_EQ(pool.tomar()->execAndGet("SELECT group_concat(x) FROM t").getString(), "4") << archivo;
  }
}

// Writers queued behind each other share one commit. Each one's confirmar()
// returns only once its row is committed, and the group's fate is each
// member's: a later writer that only abandons its own work leaves the
// others' rows, one that makes SQLite roll the whole transaction back makes
// every confirmed member of the group fail, with nothing of it kept.
TEST(Escritura, ElGrupoConfirmaJuntoYCadaUnoConoceSuSuerte) {
  struct Caso {
    const char* nombre;
    const char* segundo;  // what the queued writer does after its insert
    // Whether the first writer's confirmar() is expected to return normally; the next field holds
    // the rows that must remain, joined by commas.
    bool primero_guardado;
    const char* filas;
  };
  const Caso casos[] = {
      {"confirma", "confirmar", true, "a,b"},
      {"abandona su parte", "abandonar", true, "a"},
      {"revierte todo", "revertir", false, ""},
  };
  for (const auto& caso : casos) {
    CarpetaTemporal carpeta;
    const auto archivo = (carpeta.ruta() / "g.db").string();
    db::Pool pool({.archivo = archivo});
    // RAISE(ROLLBACK) ends the whole transaction and not just the failing statement. Inserting
    // 'boom' thus also removes the row that the first writer had already confirmed within the
    // group.
    pool.tomar()->exec(
        "CREATE TABLE t (x TEXT);"
        "CREATE TRIGGER todo_o_nada BEFORE INSERT ON t WHEN NEW.x = 'boom' BEGIN SELECT RAISE(ROLLBACK, 'boom'); END");

    std::optional<db::Pool::Escritura> primera(pool.escribir());
    (*primera)->exec("INSERT INTO t VALUES ('a')");
    std::string visto_al_confirmar;
    std::thread segundo([&] {
      // Blocks until the first writer confirms. The turn is handed over inside the still open
      // transaction, before anything is committed.
      auto e = pool.escribir();
      // It works inside the same transaction: the first one's row is there,
      // and not yet visible to anyone else.
      EXPECT_EQ(e->execAndGet("SELECT count(*) FROM t").getInt(), 1) << caso.nombre;
      // Reads through another connection, which sees committed data alone, so the count is still 0
      // here while this writer counts 1.
      EXPECT_EQ(pool.tomar()->execAndGet("SELECT count(*) FROM t").getInt(), 0) << caso.nombre;
      const std::string_view que = caso.segundo;
      if (que == "revertir") {
        // The insert fails and takes the shared transaction with it. The thread then leaves
        // without confirming, and the first writer has to learn of the loss from its own
        // confirmar().
        EXPECT_THROW(e->exec("INSERT INTO t VALUES ('boom')"), SQLite::Exception);
        return;
      }
      e->exec("INSERT INTO t VALUES ('b')");
      // In the "abandonar" case the write is destroyed unconfirmed: row 'b' goes, while 'a' from
      // the same transaction stays.
      if (que == "confirmar") e.confirmar();
    });
    while (pool.escritores_esperando() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    bool guardado = true;
    try {
      // Does not return until the group is settled: normally once it has been committed, by
      // exception if it was rolled back.
      primera->confirmar();
      visto_al_confirmar = pool.tomar()->execAndGet("SELECT coalesce(group_concat(x), '') FROM t").getString();
    } catch (const SQLite::Exception&) {
      guardado = false;
    }
    primera.reset();
    segundo.join();
    EXPECT_EQ(guardado, caso.primero_guardado) << caso.nombre;
    // Answered means committed: a reader sees the row as soon as confirmar() returns.
    if (guardado) {
      // Searches for 'a' instead of comparing the full text, since the second writer's row is
      // present in one case and absent in the other.
      EXPECT_NE(visto_al_confirmar.find('a'), std::string::npos) << caso.nombre;
    }
    EXPECT_EQ(pool.tomar()->execAndGet("SELECT coalesce(group_concat(x), '') FROM t").getString(), caso.filas)
        << caso.nombre;
    // Whatever happened, the next writer goes through.
    auto e = pool.escribir();
    e->exec("INSERT INTO t VALUES ('c')");
    e.confirmar();
    // Opens the file on a connection of its own, outside the pool, so the row counts only if it
    // was really committed.
    EXPECT_EQ(SQLite::Database(archivo).execAndGet("SELECT count(*) FROM t WHERE x = 'c'").getInt(), 1)
        << caso.nombre;
  }
}

// Many writers at once: every confirmed row is there, and they took fewer
// commits than writers.
TEST(Escritura, MuchosEscritoresCompartenCommits) {
  CarpetaTemporal carpeta;
  db::Pool pool({.archivo = (carpeta.ruta() / "m.db").string()});
  pool.tomar()->exec("CREATE TABLE t (hilo INTEGER, n INTEGER)");
  // 16 threads with 40 writes apiece make 640 rows.
  constexpr int kHilos = 16, kCada = 40;
  const auto antes = pool.generacion();
  std::atomic<int> fallas = 0;
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h) {
    hilos.emplace_back([&, h] {
      for (int n = 0; n < kCada; ++n) {
        try {
          auto e = pool.escribir();
          // RETURNING makes the insert produce a row, so after one step the statement is still
          // unfinished when confirmar() is called. It is declared after the write and so is
          // finalised before the write ends.
          SQLite::Statement q(*e, "INSERT INTO t VALUES (?, ?) RETURNING rowid");
          q.bind(1, h);
          q.bind(2, n);
          q.executeStep();  // left stepped, as a caller may
          e.confirmar();
        } catch (const SQLite::Exception&) {
          ++fallas;
        }
      }
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(fallas, 0);
  // n stays below 1000, so hilo * 1000 + n is unique per write: thread 3 with n = 7 gives 3007.
  // Counting distinct values catches lost rows as well as repeated ones.
  EXPECT_EQ(pool.tomar()->execAndGet("SELECT count(DISTINCT hilo * 1000 + n) FROM t").getInt(), kHilos * kCada);
  // Each commit adds two to the generation.
  EXPECT_LT((pool.generacion() - antes) / 2, static_cast<std::uint64_t>(kHilos * kCada));
}

TEST(Escritura, DentroDeOtraDelMismoHiloSeRechazaAlMomento) {
  CarpetaTemporal carpeta;
  // The limit of 20 s is far above the 5 s checked at the end, so a refusal that came from waiting
  // out the queue would fail the test.
  db::Pool pool({.archivo = (carpeta.ruta() / "n.db").string(), .espera_maxima = std::chrono::seconds(20)});
  auto e = pool.escribir();
  const auto inicio = std::chrono::steady_clock::now();
  try {
    auto otra = pool.escribir();
    ADD_FAILURE() << "a nested write was granted";
  } catch (const SQLite::Exception& ex) {
    // The misuse code sets this refusal apart from a busy or timed-out database, which a caller
    // might reasonably retry.
    EXPECT_EQ(ex.getErrorCode(), SQLITE_MISUSE);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
}

// A lock held outside the queue (another program, or a writer that did not
// queue) is waited for until it frees, then the write goes through; past
// the waiting time, the write fails as busy.
TEST(Escritura, EsperaUnCandadoAjenoHastaSuLimite) {
  CarpetaTemporal carpeta;
  const auto archivo = (carpeta.ruta() / "c.db").string();
  // This limit covers a lock held outside the pool's queue, unlike espera_maxima, which the
  // earlier tests use for waiting on the pool itself.
  db::Pool pool({.archivo = archivo, .espera_ocupada = std::chrono::milliseconds(400)});
  pool.tomar()->exec("CREATE TABLE t (x INTEGER)");
  // A plain connection that takes no part in the pool's queue and stands in for another program.
  SQLite::Database ajena(archivo, SQLite::OPEN_READWRITE);

  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write.
  ajena.exec("BEGIN IMMEDIATE");
  std::thread soltar([&] {
    // 150 ms is well inside the 400 ms limit, so the waiting write should succeed as soon as the
    // lock is freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ajena.exec("COMMIT");
  });
  {
    auto e = pool.escribir();
    e->exec("INSERT INTO t VALUES (1)");
    e.confirmar();
  }
  soltar.join();

  ajena.exec("BEGIN IMMEDIATE");
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_THROW(pool.escribir(), SQLite::Exception);
  // Shows that the write really waited and was not refused at once. The bound sits 50 ms under the
  // limit to leave room for timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(350));
  ajena.exec("ROLLBACK");
  // The refused writer passed the turn on.
  auto e = pool.escribir();
  e->exec("INSERT INTO t VALUES (2)");
  e.confirmar();
  // One row from the write that waited and one from the write after the refusal; the refused
  // attempt left nothing behind.
  EXPECT_EQ(pool.tomar()->execAndGet("SELECT count(*) FROM t").getInt(), 2);
}

// The generation is what kept pages trust: it must grow with every commit
// (on a file and in memory) and stay put on reads and rolled-back work.
TEST(Pool, GeneracionCreceConCadaEscrituraConfirmada) {
  CarpetaTemporal carpeta;
  for (std::string archivo : {(carpeta.ruta() / "g.db").string(), std::string(":memory:")}) {
    db::Pool pool({.archivo = archivo});
    pool.tomar()->exec("CREATE TABLE t (x INTEGER)");
    // Taken after the table is created, since that is itself a commit and would otherwise blur the
    // comparison.
    auto g = pool.generacion();
    pool.tomar()->exec("INSERT INTO t VALUES (1)");
    // Asks for growth and not for a fixed step, so callers should compare generations for change
    // and not for distance.
    EXPECT_GT(pool.generacion(), g) << archivo;
    g = pool.generacion();
    {
      auto c = pool.tomar();
      EXPECT_EQ(c->execAndGet("SELECT count(*) FROM t").getInt(), 1);
      // The insert is undone by an explicit ROLLBACK, so neither it nor the read before it may
      // move the generation.
      c->exec("BEGIN; INSERT INTO t VALUES (2); ROLLBACK");
    }
    EXPECT_EQ(pool.generacion(), g) << archivo;
  }
}

// A kept statement is the same one lease after lease, starts each lease
// reset and unbound, and holds no snapshot of the database between leases:
// a write made meanwhile is seen.
TEST(Pool, SentenciaPreparadaSeGuardaSinRetenerNada) {
  CarpetaTemporal carpeta;
  db::Pool pool({.archivo = (carpeta.ruta() / "s.db").string()});
  pool.tomar()->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2)");
  const std::string sql = "SELECT count(*), min(x), ? FROM t";
  // Kept for its address alone, to tell later whether the same statement object comes back.
  const SQLite::Statement* vista = nullptr;
  {
    auto c = pool.tomar();
    auto& q = c.preparada(sql);
    // The value 42 is a marker: if the binding outlived the lease, the third column would show it
    // again below.
    q.bind(1, 42);
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 2);
    vista = &q;
    // An open read keeps its snapshot of the database. Leaving this one at its first row checks
    // that the end of the lease resets it.
    auto& lista = c.preparada("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(lista.executeStep());  // left open at its first row
  }
  {
    auto e = pool.escribir();
    e->exec("INSERT INTO t VALUES (0)");
    e.confirmar();
  }
  auto c = pool.tomar();
  auto& q = c.preparada(sql);
  // The same address means the text was not prepared a second time.
  EXPECT_EQ(&q, vista);
  ASSERT_TRUE(q.executeStep());
  // Three rows with a minimum of 0 include the row written between the leases, so no old snapshot
  // was kept. The parameter reads as NULL because it is no longer bound.
  EXPECT_EQ(q.getColumn(0).getInt(), 3);
  EXPECT_EQ(q.getColumn(1).getInt(), 0);
  EXPECT_TRUE(q.getColumn(2).isNull());
  auto& lista = c.preparada("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(lista.executeStep());
  // Starts over at the first row, now 0; a statement that had not been reset would have gone on to
  // a later row.
  EXPECT_EQ(lista.getColumn(0).getInt(), 0);
  // A text that does not prepare throws and leaves nothing kept.
  EXPECT_THROW(c.preparada("SELEC x FROM t"), SQLite::Exception);
  // The repeated call has to fail as well, which shows that the first failure left no entry to be
  // handed back as if it were usable.
  EXPECT_THROW(c.preparada("SELEC x FROM t"), SQLite::Exception);
}

// Counting commits takes SQLite's own checkpoint hook: the log must still be
// folded into the database file as it grows.
TEST(Pool, ElRegistroDeEscriturasSeSigueVaciando) {
  CarpetaTemporal carpeta;
  const auto archivo = carpeta.ruta() / "w.db";
  db::Pool pool({.archivo = archivo.string()});
  pool.tomar()->exec("CREATE TABLE t (x BLOB)");
  // Each insert commits on its own: 300 rows of 32,768 random bytes come to 9,830,400 bytes, about
  // 9.4 MiB.
  for (int i = 0; i < 300; ++i) pool.tomar()->exec("INSERT INTO t VALUES (randomblob(32768))");
  // ~10 MB written: without checkpoints it would all still sit in the log.
  EXPECT_GT(fs::file_size(archivo), 4u << 20);
  // The bounds are 4 MiB in the database file and 8 MiB in the log. The total written is above 8
  // MiB, so a log that was never emptied would break the second one.
  EXPECT_LT(fs::file_size(fs::path(archivo.string() + "-wal")), 8u << 20);
}

}  // namespace

// ---- Shared row types ----

namespace {

// ordered_json keeps insertion order, so this returns the keys in the order they are written out;
// plain nlohmann::json would sort them.
std::vector<std::string> llaves(const nlohmann::ordered_json& j) {
  std::vector<std::string> lista;
  for (const auto& [llave, valor] : j.items()) lista.push_back(llave);
  return lista;
}

class Filas : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure during SetUp makes GoogleTest skip the test body, so the tests can use pool
    // without checking it.
    auto abierta = db::abrir_base(carpeta.ruta());
    ASSERT_TRUE(abierta) << abierta.error().mensaje;
    pool = *abierta;
    auto c = pool->tomar();
    // Columns are left out on purpose so that the schema's defaults get read. Ana (client 1) has a
    // phone, a group and a charge linked to C1, while Beto (client 2) has none of them. The user
    // 'suelto' has no business, which supplies the NULLs of the outer join.
    c->exec(
        "INSERT INTO orgs (id, nombre, giro, modo_demo) VALUES ('colegio', 'Colegio', 'escuela', 1);"
        "INSERT INTO orgs (id, nombre, giro, modo_demo, plugins) VALUES ('gym', 'Gym', 'gimnasio', 0, 'caja,cargos');"
        "INSERT INTO clientes (org_id, nombre, telefono, tutor, grupo, beca_pct) "
        "  VALUES ('colegio', 'Ana', '5512345678', 'Luis', '3A', 50);"
        "INSERT INTO clientes (org_id, nombre) VALUES ('colegio', 'Beto');"
        "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto) "
        "  VALUES ('C1', 'colegio', 'pn', 150000, 100, 'Colegiatura');"
        "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence, cobro_id) "
        "  VALUES ('colegio', 1, 'Colegiatura', '2025-03', 150000, '2025-03-10', 'C1');"
        "INSERT INTO cargos (org_id, cliente_id, concepto, periodo, monto_c, vence) "
        "  VALUES ('colegio', 2, 'Colegiatura', '2025-03', 300000, '2025-03-10');"
        "INSERT INTO usuarios (usuario, clave_hash, clave_demo, org_id) VALUES ('dueno-colegio', 'h', 'abc', 'colegio');"
        "INSERT INTO usuarios (usuario, clave_hash) VALUES ('suelto', 'h');");
  }

  // Declared before the pool and so destroyed after it: the fixture's hold on the database is gone
  // before the folder object is.
  CarpetaTemporal carpeta;
  std::shared_ptr<db::Pool> pool;
};

TEST_F(Filas, OrgPorNombreDeColumnaYSuValorDePagina) {
  auto c = pool->tomar();
  SQLite::Statement todo(*c, "SELECT * FROM orgs WHERE id = ?");
  todo.bind(1, "colegio");
  ASSERT_TRUE(todo.executeStep());
  auto org = filas::Org::leer(todo);
  ASSERT_TRUE(org) << org.error();
  EXPECT_EQ(org->giro, "escuela");
  // Colour and profile were not given on insert, so these are the column defaults of the schema.
  EXPECT_EQ(org->color, "#7C5CFF");
  EXPECT_EQ(org->plugins, "");
  EXPECT_EQ(org->perfil, "{}");

  auto valor = org->escribir();
  // Key order is part of the expectation, because the written value is compared and sent as text.
  EXPECT_EQ(llaves(valor), (std::vector<std::string>{"id", "nombre", "giro", "rfc", "razon_social", "color", "clabe",
                                                     "pey_bank_account_id", "pey_bank_status", "modo_demo", "creado",
                                                     "plugins", "perfil"}));
  // The flag is written as the number 1, not as true; a reader of the page that expects a number
  // would notice the difference.
  EXPECT_TRUE(valor["modo_demo"].is_number_integer());
  EXPECT_EQ(valor["modo_demo"], 1);

  // Lists the columns of orgs without perfil. Reading must then fail and name the column, not fill
  // in an empty value.
  SQLite::Statement sin_perfil(*c, "SELECT id, nombre, giro, rfc, razon_social, color, clabe, pey_bank_account_id, "
                                   "pey_bank_status, modo_demo, creado, plugins FROM orgs");
  ASSERT_TRUE(sin_perfil.executeStep());
  auto fallida = filas::Org::leer(sin_perfil);
  ASSERT_FALSE(fallida);
  EXPECT_EQ(fallida.error(), "falta la columna perfil");
}

TEST_F(Filas, ClasesDeValorNulosYUtf8) {
  struct Caso {
    const char* sql;
    const char* error;  // nullptr: reads
  };
  // The byte cases are classic UTF-8 errors: ff never occurs, c0af is an overlong form, eda080
  // encodes a surrogate, and e282 is a three-byte character cut short. The case with tipo = 7 has
  // a bad mensaje too, yet expects the error about tipo, so the first column in field order is the
  // one reported.
  const Caso casos[] = {
      {"SELECT 'x' AS mensaje, 'pago' AS tipo, '2025' AS ts, 3 AS id", nullptr},  // position does not matter
      {"SELECT 3 AS id, NULL AS ts, NULL AS tipo, NULL AS mensaje", nullptr},
      {"SELECT 1 < 2 AS id, 'a' AS ts, 'b' AS tipo, 'c' AS mensaje", nullptr},   // an expression's integer fits
      {"SELECT '3' AS id, 'a' AS ts, 'b' AS tipo, 'c' AS mensaje", "la columna id no es un entero"},
      {"SELECT 3.5 AS id, 'a' AS ts, 'b' AS tipo, 'c' AS mensaje", "la columna id no es un entero"},
      {"SELECT 3 AS id, 20250101 AS ts, 'b' AS tipo, 'c' AS mensaje", "la columna ts no es texto"},
      {"SELECT 3 AS id, x'61' AS ts, 'b' AS tipo, 'c' AS mensaje", "la columna ts no es texto"},
      {"SELECT 3 AS id, 'a' AS ts, 7 AS tipo, CAST(x'ff' AS TEXT) AS mensaje", "la columna tipo no es texto"},
      {"SELECT 3 AS id, 'a' AS ts, 'b' AS tipo, CAST(x'ff' AS TEXT) AS mensaje", "la columna mensaje no es UTF-8 válido"},
      {"SELECT 3 AS id, 'a' AS ts, 'b' AS tipo, CAST(x'c0af' AS TEXT) AS mensaje", "la columna mensaje no es UTF-8 válido"},
      {"SELECT 3 AS id, 'a' AS ts, 'b' AS tipo, CAST(x'eda080' AS TEXT) AS mensaje", "la columna mensaje no es UTF-8 válido"},
      {"SELECT 3 AS id, 'a' AS ts, 'b' AS tipo, CAST(x'e282' AS TEXT) AS mensaje", "la columna mensaje no es UTF-8 válido"},
      {"SELECT 3 AS id, 'a' AS ts, 'b' AS tipo, 'ñ€😀' AS mensaje", nullptr},
      {"SELECT 3 AS id, 'a' AS ts, 'b' AS tipo", "falta la columna mensaje"},
  };
  auto c = pool->tomar();
  for (const auto& caso : casos) {
    SQLite::Statement st(*c, caso.sql);
    ASSERT_TRUE(st.executeStep());
    auto fila = filas::Bitacora::leer(st);
    if (caso.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a row that was read.
      EXPECT_TRUE(fila) << caso.sql << ": " << fila.error();
    } else {
      EXPECT_EQ(fila ? std::string("(sin error)") : fila.error(), caso.error) << caso.sql;
    }
  }
  // Columns in another order than the reader asks for them are found all the same.
  SQLite::Statement revueltas(*c, "SELECT 'x' AS mensaje, 3 AS id, 'pago' AS tipo, '2025' AS ts");
  ASSERT_TRUE(revueltas.executeStep());
  auto r = filas::Bitacora::leer(revueltas);
  ASSERT_TRUE(r);
  // Output follows the type's field order and not the order of the SELECT.
  EXPECT_EQ(r->escribir().dump(), R"({"id":3,"ts":"2025","tipo":"pago","mensaje":"x"})");
  SQLite::Statement nulos(*c, "SELECT 3 AS id, NULL AS ts, NULL AS tipo, NULL AS mensaje");
  ASSERT_TRUE(nulos.executeStep());
  auto b = filas::Bitacora::leer(nulos);
  ASSERT_TRUE(b);
  // NULL in these text fields becomes an empty string, unlike the optional fields of Acceso, which
  // stay null.
  EXPECT_EQ(b->escribir().dump(), R"({"id":3,"ts":"","tipo":"","mensaje":""})");
}

TEST_F(Filas, AccesoSinNegocioLlevaNulos) {
  auto c = pool->tomar();
  // The left join keeps users without a business. SQLite sorts NULL first in ascending order, so
  // 'suelto' comes ahead of 'dueno-colegio' although it was inserted later.
  SQLite::Statement st(*c,
                       "SELECT u.usuario, u.clave_demo, u.org_id, o.nombre AS org_nombre, o.giro, o.plugins "
                       "FROM usuarios u LEFT JOIN orgs o ON o.id = u.org_id ORDER BY o.creado, u.id");
  auto accesos = filas::leer_todas<filas::Acceso>(st);
  ASSERT_TRUE(accesos) << accesos.error();
  // An unset clave_demo is written as "", while the four fields of the absent business are null. A
  // business with no plugins gives "", so the two situations stay distinct.
  EXPECT_EQ(filas::escribir_lista(*accesos).dump(),
            R"([{"usuario":"suelto","clave_demo":"","org_id":null,"org_nombre":null,"giro":null,"plugins":null},)"
            R"({"usuario":"dueno-colegio","clave_demo":"abc","org_id":"colegio","org_nombre":"Colegio",)"
            R"("giro":"escuela","plugins":""}])");
}

TEST_F(Filas, CargosClientesYServicios) {
  auto c = pool->tomar();
  // The comparisons for tiene_tel and vencido yield the integers 0 or 1, which is what the row
  // type expects and what appears in the JSON.
  SQLite::Statement st(*c,
                       "SELECT g.id, g.cliente_id, cl.nombre AS cliente, cl.tutor, cl.grupo, cl.beca_pct, "
                       "  (cl.telefono <> '') AS tiene_tel, g.concepto, g.periodo, g.monto_c, g.recargo_c, g.vence, "
                       "  g.estado, g.cobro_id, co.canal AS cobro_canal, co.estado AS cobro_estado, "
                       "  (g.estado = 'pendiente' AND g.vence < ?) AS vencido "
                       "FROM cargos g JOIN clientes cl ON cl.id = g.cliente_id "
                       "LEFT JOIN cobros co ON co.id = g.cobro_id "
                       "WHERE g.org_id = ? AND g.periodo = ? ORDER BY cl.grupo, cl.nombre, g.id");
  // Due dates are compared as ISO text. '2025-03-10' sorts before '2025-03-11', so both pending
  // charges count as overdue.
  st.bind(1, "2025-03-11");
  st.bind(2, "colegio");
  st.bind(3, "2025-03");
  nlohmann::ordered_json cargos = nlohmann::ordered_json::array();
  while (st.executeStep()) {
    auto fila = filas::FilaCargo::leer(st);
    ASSERT_TRUE(fila) << fila.error();
    cargos.push_back(fila->escribir());
  }
  ASSERT_EQ(cargos.size(), 2u);
  // Beto comes first because his empty group sorts before '3A'. His charge has no payment, so the
  // three fields taken from it are null.
  EXPECT_EQ(cargos.dump(),
            R"([{"id":2,"cliente_id":2,"cliente":"Beto","tutor":"","grupo":"","beca_pct":0,"tiene_tel":0,)"
            R"("concepto":"Colegiatura","periodo":"2025-03","monto_c":300000,"recargo_c":0,"vence":"2025-03-10",)"
            R"("estado":"pendiente","cobro_id":null,"cobro_canal":null,"cobro_estado":null,"vencido":1},)"
            R"({"id":1,"cliente_id":1,"cliente":"Ana","tutor":"Luis","grupo":"3A","beca_pct":50,"tiene_tel":1,)"
            R"("concepto":"Colegiatura","periodo":"2025-03","monto_c":150000,"recargo_c":0,"vence":"2025-03-10",)"
            R"("estado":"pendiente","cobro_id":"C1","cobro_canal":"pn","cobro_estado":"pendiente","vencido":1}])");

  SQLite::Statement cl(*c, "SELECT id, nombre, telefono, email, rfc, tutor, grupo, beca_pct, notas FROM clientes "
                           "WHERE org_id = ? ORDER BY nombre");
  cl.bind(1, "colegio");
  auto clientes = filas::leer_todas<filas::Cliente>(cl);
  ASSERT_TRUE(clientes) << clientes.error();
  // Sorted by name, index 1 is Beto, whose unset columns show the defaults for text and for the
  // scholarship percentage.
  EXPECT_EQ((*clientes)[1].escribir().dump(),
            R"({"id":2,"nombre":"Beto","telefono":"","email":"","rfc":"","tutor":"","grupo":"","beca_pct":0,"notas":""})");

  c->exec("INSERT INTO servicios (org_id, nombre, categoria, precio_c, duracion_min) "
          "VALUES ('colegio', 'Inscripción', 'Cuotas', 250000, 0)");
  SQLite::Statement sv(*c, "SELECT id, nombre, categoria, precio_c, duracion_min FROM servicios "
                           "WHERE org_id = ? AND activo = 1 ORDER BY categoria, nombre");
  sv.bind(1, "colegio");
  auto servicios = filas::leer_todas<filas::Servicio>(sv);
  ASSERT_TRUE(servicios) << servicios.error();
  EXPECT_EQ(filas::escribir_lista(*servicios).dump(),
            R"([{"id":1,"nombre":"Inscripción","categoria":"Cuotas","precio_c":250000,"duracion_min":0}])");

  // Counts pending charges per business with a correlated subquery; C1 is the one pending charge
  // of 'colegio'. The constant 0 fills cobrado_hoy, since the reader looks for a column of that
  // name.
  SQLite::Statement resumen(*c, "SELECT id, nombre, giro, color, 0 AS cobrado_hoy, "
                                "(SELECT count(*) FROM cobros WHERE org_id = orgs.id AND estado = 'pendiente') "
                                "AS pendientes FROM orgs ORDER BY creado, id");
  auto orgs = filas::leer_todas<filas::OrgResumen>(resumen);
  ASSERT_TRUE(orgs) << orgs.error();
  // The id breaks ties, so 'colegio' comes before 'gym' even when both have the same creation
  // time.
  EXPECT_EQ((*orgs)[0].escribir().dump(),
            R"({"id":"colegio","nombre":"Colegio","giro":"escuela","color":"#7C5CFF","cobrado_hoy":0,"pendientes":1})");
}

}  // namespace
