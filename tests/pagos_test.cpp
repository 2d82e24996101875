/*
 * Exercises cobros::marcar_pagado, which turns a payment notice into a payment row, a paid charge,
 * a receipt, log lines and events, and checks facturas::prefijo_folio apart. The fixture builds an
 * application state in a temporary folder, and its helpers insert charges, pay them and read
 * tables back as text. A typical test inserts rows, calls pagar with a notice and compares whole
 * rows. The events are read from a subscription opened in SetUp, so a later read shows what came
 * since the one before. The last tests call marcar_pagado from many threads on the shared state.
 */
#include "cobros.hpp"

#include <set>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.hpp"
#include "db.hpp"
#include "fixturas_prueba.hpp"
#include "state.hpp"

namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;

// A charge row with defaults for a pending till QR of $150.00. Tests override fields with
// designated initializers, which C++ accepts only in declaration order, so moving a field here
// breaks the callers that name it.
struct NuevoCobroFila {
  std::string id;
  std::string org = "taller-de-bicis";
  std::string canal = "qr";
  std::string pey_id;
  // Amounts are in cents. monto_c is the real price and monto_cobrado_c what was sent to CoDi;
  // they differ just in the demo-capped case, where 90000 is charged as 1.
  std::int64_t monto_c = 15000;
  std::int64_t monto_cobrado_c = 15000;
  std::string concepto = "Afinación";
  std::string estado = "pendiente";
  std::string origen_tipo = "caja";
  std::optional<std::int64_t> origen_id = std::nullopt;
  std::optional<std::int64_t> cliente_id = std::nullopt;
  std::string error = "";
};

// Builds a notice whose defaults match NuevoCobroFila: same amount, same channel. A monto_c of 0
// stands for a notice that reports no amount.
cobros::AvisoPago aviso(std::string pey_id, std::string tx, std::int64_t monto_c = 15000,
                        std::optional<std::int64_t> fecha = 1700000000, std::string canal = "qr") {
  cobros::AvisoPago a;
  a.fecha_pago = fecha;
  a.pey_id = std::move(pey_id);
  a.transaction_id = std::move(tx);
  // Read from a.transaction_id and not from tx, which the line above has moved from and may have
  // left empty.
  a.raw = json{{"id", a.transaction_id}, {"status", "PAID"}};
  a.canal = std::move(canal);
  a.monto_c = monto_c;
  return a;
}

class PagosTest : public ::testing::Test {
 protected:
  // The subscription opens before any payment, so the first eventos() call sees them all. Two
  // businesses exist in every test; charges belong to the first by default, and the second
  // supplies foreign rows.
  void SetUp() override {
    estado = fixturas::estado_app(carpeta.ruta());
    receptor = estado.eventos->suscribir();
    ejecutar("INSERT INTO orgs (id, nombre, giro) VALUES ('taller-de-bicis', 'Taller de bicis', 'servicios'), "
             "('todo-de-barro', 'Todo de barro', 'servicios')");
  }

  // The connection handle goes out of scope at the return, so no helper still holds it when
  // marcar_pagado runs.
  void ejecutar(const std::string& sql) {
    auto c = estado.db->tomar();
    c->exec(sql);
  }

  // Leaves pagado_en out, so a new charge reads as NULL there until it is paid. All rows get the
  // same creado, so a test that depends on age has to change it afterwards.
  void insertar(const NuevoCobroFila& f) {
    auto c = estado.db->tomar();
    SQLite::Statement s(*c,
                        "INSERT INTO cobros (id, org_id, canal, monto_c, monto_cobrado_c, concepto, pey_id, estado, "
                        "origen_tipo, origen_id, cliente_id, error, creado) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2025-01-02 10:00:00')");
    s.bind(1, f.id);
    s.bind(2, f.org);
    s.bind(3, f.canal);
    s.bind(4, f.monto_c);
    s.bind(5, f.monto_cobrado_c);
    s.bind(6, f.concepto);
    s.bind(7, f.pey_id);
    s.bind(8, f.estado);
    s.bind(9, f.origen_tipo);
    // A parameter left unbound is NULL in SQLite, which is how a charge without origin id or
    // client is stored.
    if (f.origen_id) s.bind(10, *f.origen_id);
    if (f.cliente_id) s.bind(11, *f.cliente_id);
    s.bind(12, f.error);
    s.exec();
  }

  // Rows of a query, each as its columns joined by "|".
  std::vector<std::string> filas(const std::string& sql) {
    auto c = estado.db->tomar();
    SQLite::Statement s(*c, sql);
    std::vector<std::string> r;
    while (s.executeStep()) {
      std::string fila;
      for (int i = 0; i < s.getColumnCount(); ++i) {
        if (i) fila += "|";
        // NULL is spelled out so that it differs from empty text: an unpaid charge reads
        // "pendiente|NULL", while a cleared error column leaves nothing after the bar.
        fila += s.getColumn(i).isNull() ? "NULL" : s.getColumn(i).getString();
      }
      r.push_back(fila);
    }
    return r;
  }
  std::string valor(const std::string& sql) {
    auto f = filas(sql);
    // The marker keeps a query without rows from passing as one that returned an empty string.
    return f.empty() ? "<sin filas>" : f[0];
  }

  // Reduces the result to one bool: true when a payment was recorded, false when the notice
  // changed nothing. An error fails the test here, so a false seen by the caller's EXPECT_FALSE
  // cannot hide one. A test that wants the error calls marcar_pagado itself.
  bool pagar(const cobros::AvisoPago& a, std::string_view fuente = "webhook") {
    auto r = cobros::marcar_pagado(estado, a, fuente);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().mensaje);
    return r.ok() && *r;
  }

  // Takes the pending events from the receiver and writes them as type|charge|amount|message, with
  // "-" for an absent field. Reading consumes them: the repeated transaction below expects an
  // empty list although two events were read before.
  std::vector<std::string> eventos() {
    std::vector<std::string> r;
    for (const auto& e : receptor->tomar().eventos)
      r.push_back(e.tipo + "|" + e.cobro_id.value_or("-") + "|" +
                  (e.monto_c ? std::to_string(*e.monto_c) : "-") + "|" + e.mensaje);
    return r;
  }

  // Members are destroyed in reverse order: the receiver first, then the state, and last the
  // folder that holds its files. Keep this order when adding one.
  fixturas::CarpetaTemporal carpeta;
  EstadoApp estado;
  std::unique_ptr<state::Receptor> receptor;
};

TEST_F(PagosTest, PrimerPagoRegistraPagoCobroComprobanteYDosLineas) {
  // Starts from a failed charge with an old error text, to show that a payment still settles it
  // and clears the error.
  insertar({.id = "C1", .pey_id = "qr_1", .estado = "error", .error = "viejo"});
  EXPECT_TRUE(pagar(aviso("qr_1", "tx_1")));

  // The stored time is local: 1700000000 is 22:13:20 UTC, which is 16:13:20 at six hours behind.
  // The raw notice is kept as compact JSON.
  EXPECT_EQ(valor("SELECT cobro_id, transaction_id, monto_c, fuente, pagado_en, raw FROM pagos"),
            R"(C1|tx_1|15000|webhook|2023-11-14 16:13:20|{"id":"tx_1","status":"PAID"})");
  EXPECT_EQ(valor("SELECT estado, pagado_en, error FROM cobros WHERE id = 'C1'"), "pagado|2023-11-14 16:13:20|");
  // The charge has no client, so the receipt falls back to the general public and the generic tax
  // id. The reference joins the Pey id and the transaction, and the folio prefix comes from the
  // initials of the business id.
  EXPECT_EQ(valor("SELECT org_id, folio, cobro_id, cliente_nombre, cliente_rfc, cliente_email, concepto, monto_c, "
                  "referencia FROM facturas"),
            "taller-de-bicis|TDB-000001|C1|Público en general|XAXX010101000||Afinación|15000|qr_1 · tx_1");
  EXPECT_THAT(filas("SELECT org_id, tipo, mensaje FROM bitacora ORDER BY id"),
              ElementsAre("taller-de-bicis|pago|💸 Pago CoDi recibido: $150.00 · Afinación (webhook firmado)",
                          "taller-de-bicis|factura|🧾 Comprobante TDB-000001 emitido por $150.00"));
  EXPECT_THAT(eventos(), ElementsAre("pago|C1|15000|💸 Pago CoDi recibido: $150.00 · Afinación (webhook firmado)",
                                     "factura|C1|-|🧾 Comprobante TDB-000001 emitido por $150.00"));

  // The same transaction again: nothing at all.
  EXPECT_FALSE(pagar(aviso("qr_1", "tx_1"), "conciliacion"));
  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "1");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora"), "2");
  EXPECT_TRUE(eventos().empty());

  // A further transaction of the paid till charge: payment and line, no
  // second receipt, the first paid time kept, and the owner told that the
  // money is extra. Daylight saving time of 2020.
  EXPECT_TRUE(pagar(aviso("qr_1", "tx_2", 0, 1593561600), "conciliacion"));
  // The notice said 0, so the payment takes the charge's 15000. 1593561600 is midnight UTC on 1
  // July 2020, shown as 19:00 of the day before because summer time put the clock five hours
  // behind.
  EXPECT_THAT(filas("SELECT transaction_id, monto_c, fuente, pagado_en FROM pagos ORDER BY id"),
              ElementsAre("tx_1|15000|webhook|2023-11-14 16:13:20", "tx_2|15000|conciliacion|2020-06-30 19:00:00"));
  EXPECT_EQ(valor("SELECT pagado_en FROM cobros WHERE id = 'C1'"), "2023-11-14 16:13:20");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM facturas"), "1");
  EXPECT_THAT(eventos(),
              ElementsAre("pago|C1|15000|💸 Pago CoDi recibido: $150.00 · Afinación (conciliación con pey)",
                          "pago|C1|15000|⚠️ Pago de más: Afinación ya estaba saldado; llegaron $150.00 de más (cobro C1)"));
}

TEST_F(PagosTest, BusquedaDelCobroPorPeyIdYCanalOPorMetadata) {
  insertar({.id = "VIEJO", .pey_id = "qr_1"});
  insertar({.id = "SIN_PEY", .pey_id = ""});
  insertar({.id = "PN", .canal = "pn", .pey_id = "tx_pn"});
  // Backdates the first charge by a day, since insertar gives both the same creado and the search
  // would otherwise have no newest one by date.
  ejecutar("UPDATE cobros SET creado = '2025-01-01 00:00:00' WHERE id = 'VIEJO'");
  insertar({.id = "NUEVO", .pey_id = "qr_1"});

  // Empty id: no trace at all.
  EXPECT_FALSE(pagar(aviso("qr_1", "")));
  // Unknown Pey id, no metadata; the wrong channel is no match either.
  EXPECT_FALSE(pagar(aviso("qr_9", "tx_a")));
  // The id exists, but on a charge of channel pn, and the notice says qr.
  EXPECT_FALSE(pagar(aviso("tx_pn", "tx_b", 100, 1, "qr")));
  // An empty Pey id never matches a charge whose own Pey id is empty.
  EXPECT_FALSE(pagar(aviso("", "tx_c")));
  // None of the four notices left a row or a log line, and pagar has checked that they were not
  // errors either: a notice without a charge is an ordinary false result.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "0");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora"), "0");

  // The newest charge with that Pey id wins.
  EXPECT_TRUE(pagar(aviso("qr_1", "tx_1")));
  EXPECT_EQ(valor("SELECT cobro_id FROM pagos WHERE transaction_id = 'tx_1'"), "NUEVO");

  // Through the metadata, when the Pey id finds nothing.
  auto a = aviso("", "tx_2");
  // Replaces the default raw, so the charge's own id inside the metadata is the one thing left
  // that leads to it.
  a.raw = json{{"metadata", {{"brenvoli_cobro", "SIN_PEY"}}}};
  EXPECT_TRUE(pagar(a));
  // Here the notice does carry a Pey id, but an unknown one, and the search still goes on to the
  // metadata.
  a = aviso("qr_otro", "tx_3");
  a.raw = json{{"metadata", {{"brenvoli_cobro", "VIEJO"}}}};
  EXPECT_TRUE(pagar(a));
  EXPECT_THAT(filas("SELECT transaction_id, cobro_id FROM pagos ORDER BY id"),
              ElementsAre("tx_1|NUEVO", "tx_2|SIN_PEY", "tx_3|VIEJO"));
  // With no Pey id the reference shows a dash in its place.
  EXPECT_EQ(valor("SELECT referencia FROM facturas WHERE cobro_id = 'SIN_PEY'"), "— · tx_2");
}

TEST_F(PagosTest, MultipagoEmiteUnComprobantePorPagoConElMontoPagado) {
  // An open-amount charge: both amounts are 0 and the payer decides. Unlike a till charge, it is
  // not settled by its first payment, so the second one gets its own receipt and the next folio.
  insertar({.id = "M", .pey_id = "qr_m", .monto_c = 0, .monto_cobrado_c = 0, .origen_tipo = "multipago"});
  EXPECT_TRUE(pagar(aviso("qr_m", "tx_1", 5000)));
  EXPECT_TRUE(pagar(aviso("qr_m", "tx_2", 7550)));
  EXPECT_THAT(filas("SELECT folio, monto_c, referencia FROM facturas ORDER BY id"),
              ElementsAre("TDB-000001|5000|qr_m · tx_1", "TDB-000002|7550|qr_m · tx_2"));

  // No amount reported: the payment takes the amount sent to CoDi, and a
  // demo-capped charge's receipt carries the real amount.
  insertar({.id = "D", .pey_id = "qr_d", .monto_c = 90000, .monto_cobrado_c = 1});
  // The two amounts part here: the payment row takes monto_cobrado_c, 1, and the receipt takes
  // monto_c, 90000.
  EXPECT_TRUE(pagar(aviso("qr_d", "tx_3", 0)));
  EXPECT_EQ(valor("SELECT monto_c FROM pagos WHERE transaction_id = 'tx_3'"), "1");
  EXPECT_EQ(valor("SELECT monto_c FROM facturas WHERE cobro_id = 'D'"), "90000");
}

// Pays one charge for each kind of origin and checks what happens to the origin row, plus two odd
// cases: a cancelled appointment and a charge that names an origin type without an id.
TEST_F(PagosTest, ReaccionesDelOrigen) {
  ejecutar("INSERT INTO clientes (id, org_id, nombre, rfc, email) VALUES "
           "(1, 'taller-de-bicis', 'Ana Ruiz', '', 'ana@x.mx'), (2, 'todo-de-barro', 'Beto', 'BETO800101AB1', 'b@x')");
  ejecutar("INSERT INTO servicios (id, org_id, nombre, precio_c) VALUES (1, 'taller-de-bicis', 'Revisión', 100)");
  // Appointment 10 waits for payment and must become confirmed; 11 is cancelled and must stay so.
  ejecutar("INSERT INTO citas (id, org_id, cliente_id, servicio_id, inicio, fin, estado, monto_c) VALUES "
           "(10, 'taller-de-bicis', 1, 1, '2025-03-04T10:30', '2025-03-04T11:00', 'por_pagar', 100), "
           "(11, 'taller-de-bicis', 1, 1, '2025-03-05T09:00', '2025-03-05T09:30', 'cancelada', 100)");
  ejecutar("INSERT INTO mesas (id, org_id, nombre) VALUES (1, 'taller-de-bicis', 'M1')");
  // The table's order starts cancelled as well, yet its payment is expected to close it as paid,
  // so the two origins do not share one rule for cancelled rows.
  ejecutar("INSERT INTO comandas (id, org_id, mesa_id, estado) VALUES (20, 'taller-de-bicis', 1, 'cancelada')");
  ejecutar("INSERT INTO cargos (id, org_id, cliente_id, concepto, monto_c, vence) VALUES "
           "(30, 'taller-de-bicis', 1, 'Colegiatura', 100, '2025-03-01')");
  ejecutar("INSERT INTO solicitudes (id, org_id, titulo) VALUES (40, 'taller-de-bicis', 'Ponchadura')");

  insertar({.id = "CITA", .pey_id = "q1", .concepto = "Revisión", .origen_tipo = "cita", .origen_id = 10,
            .cliente_id = 1});
  insertar({.id = "CANC", .pey_id = "q2", .origen_tipo = "cita", .origen_id = 11});
  insertar({.id = "COM", .pey_id = "q3", .concepto = "Mesa M1", .origen_tipo = "comanda", .origen_id = 20});
  insertar({.id = "CAR", .pey_id = "q4", .concepto = "Colegiatura", .origen_tipo = "cargo", .origen_id = 30});
  insertar({.id = "SOL", .pey_id = "q5", .concepto = "Ponchadura", .origen_tipo = "solicitud", .origen_id = 40});
  insertar({.id = "SIN", .pey_id = "q6", .origen_tipo = "cita"});
  // All six must count as recorded: a missing or cancelled origin does not stop the payment
  // itself.
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(pagar(aviso("q" + std::to_string(i), "tx_" + std::to_string(i))));

  // The cancelled appointment does not get the charge's id either, so it does not look settled by
  // it.
  EXPECT_THAT(filas("SELECT id, estado, cobro_id FROM citas ORDER BY id"),
              ElementsAre("10|confirmada|CITA", "11|cancelada|NULL"));
  // The closing time depends on the clock, so the query checks only that it was set.
  EXPECT_EQ(valor("SELECT estado, cobro_id, cerrada IS NOT NULL FROM comandas"), "pagada|COM|1");
  EXPECT_EQ(valor("SELECT estado, cobro_id FROM cargos"), "pagado|CAR");
  EXPECT_EQ(valor("SELECT pagada, cobro_id FROM solicitudes"), "1|SOL");
  // The cancelled appointment keeps its state and is not logged as confirmed.
  EXPECT_THAT(filas("SELECT tipo, mensaje FROM bitacora WHERE tipo NOT IN ('pago', 'factura') ORDER BY id"),
              ElementsAre("agenda|📅 Cita de Ana Ruiz (2025-03-04 10:30) confirmada automáticamente al pagar",
                          "mesa|🍽️ Cuenta pagada y mesa liberada: Mesa M1", "cargo|✅ Cuenta saldada: Colegiatura",
                          "mapa|📍 Solicitud pagada por CoDi: Ponchadura"));
  // Every charge is receipted, the one without origin id too; a client
  // without tax id keeps the name and gets the generic one.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM facturas"), "6");
  EXPECT_EQ(valor("SELECT cliente_nombre, cliente_rfc, cliente_email FROM facturas WHERE cobro_id = 'CITA'"),
            "Ana Ruiz|XAXX010101000|ana@x.mx");
}

// A payment of a second charge of an origin already settled (an old QR of a
// paid receivable, a replaced table charge, a second advance of a confirmed
// appointment, a paid service request) is recorded and receipted, the origin
// keeps the charge that settled it, and one line tells the owner; a
// redelivery adds none. So does a second transaction on the settling charge
// itself (one QR scanned by two phones), without a second receipt.
TEST_F(PagosTest, PagoDeMasSobreUnOrigenYaSaldado) {
  ejecutar("INSERT INTO clientes (id, org_id, nombre) VALUES (1, 'taller-de-bicis', 'Ana Ruiz')");
  ejecutar("INSERT INTO servicios (id, org_id, nombre, precio_c) VALUES (1, 'taller-de-bicis', 'Revisión', 100)");
  ejecutar("INSERT INTO citas (id, org_id, cliente_id, servicio_id, inicio, fin, estado, monto_c) VALUES "
           "(10, 'taller-de-bicis', 1, 1, '2025-03-04T10:30', '2025-03-04T11:00', 'por_pagar', 100)");
  ejecutar("INSERT INTO mesas (id, org_id, nombre) VALUES (1, 'taller-de-bicis', 'M1')");
  ejecutar("INSERT INTO comandas (id, org_id, mesa_id, estado) VALUES (20, 'taller-de-bicis', 1, 'por_cobrar')");
  // One item of 15000, the same as the charge, so a single payment covers the whole bill and the
  // next one is extra.
  ejecutar("INSERT INTO comanda_items (comanda_id, servicio_id, cantidad, precio_c) VALUES (20, 1, 1, 15000)");
  ejecutar("INSERT INTO cargos (id, org_id, cliente_id, concepto, monto_c, vence) VALUES "
           "(30, 'taller-de-bicis', 1, 'Colegiatura', 100, '2025-03-01')");
  ejecutar("INSERT INTO solicitudes (id, org_id, titulo) VALUES (40, 'taller-de-bicis', 'Ponchadura')");
  // A table's bill counts each payment at its charge's amount, as the sales do.
  struct Caso {
    // de_mas is the extra amount expected in the owner's line when the second charge is paid with
    // 137550. It reads $1,375.50 for most origins, but $150.00 for the table, whose charge is of
    // 15000.
    std::string origen;
    std::int64_t id;
    std::string concepto, tabla, de_mas;
  } casos[] = {
      {"cita", 10, "Revisión", "citas", "$1,375.50"},
      {"comanda", 20, "Mesa M1", "comandas", "$150.00"},
      {"cargo", 30, "Colegiatura", "cargos", "$1,375.50"},
      {"solicitud", 40, "Ponchadura", "solicitudes", "$1,375.50"},
  };
  // The origins take turns on the same database, so each case builds its own charge, Pey and
  // transaction ids from the origin's name, and its queries filter by them.
  for (const auto& c : casos) {
    const std::string primero = "A-" + c.origen, segundo = "B-" + c.origen;
    // Both charges exist before either is paid, as when an old QR is still around after a new one
    // was made.
    insertar({.id = primero, .pey_id = "qa_" + c.origen, .concepto = c.concepto, .origen_tipo = c.origen,
              .origen_id = c.id});
    insertar({.id = segundo, .pey_id = "qb_" + c.origen, .concepto = c.concepto, .origen_tipo = c.origen,
              .origen_id = c.id});
    // Settles the origin through the first charge. The rest of the case means nothing if this
    // fails, hence ASSERT.
    ASSERT_TRUE(pagar(aviso("qa_" + c.origen, "ta_" + c.origen)));
    const std::string linea = "pago|⚠️ Pago de más: " + c.concepto + " ya estaba saldado; llegaron " + c.de_mas + " de más (cobro " +
                              segundo + ")";
    // Picks out overpayment lines that name the second charge, because the log also holds those of
    // the earlier origins.
    const std::string lineas = "SELECT tipo || '|' || mensaje FROM bitacora WHERE mensaje LIKE '%Pago de más%' AND "
                               "mensaje LIKE '%" + segundo + "%'";
    EXPECT_TRUE(filas(lineas).empty()) << c.origen;

    // The second charge was itself unpaid, so it is receipted; what makes the money extra is the
    // origin, already settled by the first. The same call right after adds nothing.
    ASSERT_TRUE(pagar(aviso("qb_" + c.origen, "tb_" + c.origen, 137550)));
    EXPECT_FALSE(pagar(aviso("qb_" + c.origen, "tb_" + c.origen, 137550)));
    EXPECT_THAT(filas(lineas), ElementsAre(linea)) << c.origen;
    EXPECT_EQ(valor("SELECT COUNT(*) FROM facturas WHERE cobro_id = '" + segundo + "'"), "1") << c.origen;
    // The link from the origin must still point to the charge that settled it, not to the latest
    // one paid.
    EXPECT_EQ(valor("SELECT cobro_id FROM " + c.tabla + " WHERE id = " + std::to_string(c.id)), primero) << c.origen;

    const std::string otra = "SELECT mensaje FROM bitacora WHERE mensaje LIKE '⚠️ Pago de más%(cobro " + primero + ")'";
    // A new transaction on the settling charge. The redelivery that follows comes from another
    // source, which shows that the transaction id decides what is a repeat and the source does
    // not.
    ASSERT_TRUE(pagar(aviso("qa_" + c.origen, "tc_" + c.origen, 50000)));
    EXPECT_FALSE(pagar(aviso("qa_" + c.origen, "tc_" + c.origen, 50000), "conciliacion"));
    // A table's bill counts it at its charge's amount; any other origin, at
    // the transaction's.
    EXPECT_THAT(filas(otra), ElementsAre("⚠️ Pago de más: " + c.concepto + " ya estaba saldado; llegaron " +
                                         (c.origen == "comanda" ? "$150.00" : "$500.00") + " de más (cobro " +
                                         primero + ")"))
        << c.origen;
    EXPECT_EQ(valor("SELECT COUNT(*) FROM facturas WHERE cobro_id = '" + primero + "'"), "1") << c.origen;
  }
}

// Ids of rows of another business must neither be updated nor lend their
// data to a receipt.
TEST_F(PagosTest, OrigenYClienteDeOtroNegocioNoSeTocan) {
  ejecutar("INSERT INTO clientes (id, org_id, nombre, rfc, email) VALUES (2, 'todo-de-barro', 'Beto', "
           "'BETO800101AB1', 'b@x')");
  ejecutar("INSERT INTO servicios (id, org_id, nombre, precio_c) VALUES (1, 'todo-de-barro', 'Horno', 100)");
  ejecutar("INSERT INTO citas (id, org_id, cliente_id, servicio_id, inicio, fin, monto_c) VALUES "
           "(10, 'todo-de-barro', 2, 1, '2025-03-04T10:30', '2025-03-04T11:00', 100)");
  ejecutar("INSERT INTO cargos (id, org_id, cliente_id, concepto, monto_c, vence) VALUES "
           "(30, 'todo-de-barro', 2, 'Curso', 100, '2025-03-01')");
  // Both charges belong to the default business, while their origin and client ids are rows of the
  // other one.
  insertar({.id = "CITA", .pey_id = "q1", .origen_tipo = "cita", .origen_id = 10, .cliente_id = 2});
  insertar({.id = "CAR", .pey_id = "q2", .origen_tipo = "cargo", .origen_id = 30, .cliente_id = 2});
  EXPECT_TRUE(pagar(aviso("q1", "tx_1")));
  EXPECT_TRUE(pagar(aviso("q2", "tx_2")));

  // The appointment was inserted without a state, so por_pagar is the column's default, untouched.
  EXPECT_EQ(valor("SELECT estado, cobro_id FROM citas"), "por_pagar|NULL");
  EXPECT_EQ(valor("SELECT estado, cobro_id FROM cargos"), "pendiente|NULL");
  // DISTINCT folds the two receipts into one row, so this also proves that neither took Beto's
  // data.
  EXPECT_THAT(filas("SELECT DISTINCT cliente_nombre, cliente_rfc, cliente_email FROM facturas"),
              ElementsAre("Público en general|XAXX010101000|"));
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora WHERE tipo = 'agenda'"), "0");
}

// Empty words between hyphens are skipped, so "a--b" gives AB, and words after the third are
// ignored, so "uno-dos-tres-cuatro" gives UDT. Digits are kept. Uppercasing goes beyond ASCII and
// can lengthen the text: "ß-x" becomes SSX. An id without words gives an empty prefix.
TEST(PrefijoFolio, InicialesDeHastaTresPalabras) {
  struct Caso {
    const char* id;
    const char* prefijo;
  };
  const Caso casos[] = {
      {"taller-de-bicis", "TDB"}, {"hospital", "H"},       {"a--b", "AB"},     {"-uno-", "U"},
      {"uno-dos-tres-cuatro", "UDT"}, {"", ""},            {"--", ""},         {"ñandú-éxito", "ÑÉ"},
      {"straße", "S"},            {"ß-x", "SSX"},          {"9-lunas", "9L"},
  };
  for (const auto& c : casos) EXPECT_EQ(facturas::prefijo_folio(c.id), c.prefijo) << c.id;
}

// Another business whose id gives the same initials already used the number.
TEST_F(PagosTest, FolioDeOtroNegocioConElMismoPrefijoSeSalta) {
  // The other business holds 1 and 2 under the same prefix. The first receipt of this one must
  // therefore skip to 3, and the next continues at 4 instead of starting the search result over.
  ejecutar("INSERT INTO facturas (org_id, folio, concepto, monto_c) VALUES "
           "('todo-de-barro', 'TDB-000001', 'x', 1), ('todo-de-barro', 'TDB-000002', 'x', 1)");
  insertar({.id = "A", .pey_id = "q1"});
  insertar({.id = "B", .pey_id = "q2"});
  EXPECT_TRUE(pagar(aviso("q1", "tx_1")));
  EXPECT_TRUE(pagar(aviso("q2", "tx_2")));
  EXPECT_THAT(filas("SELECT cobro_id, folio FROM facturas WHERE org_id = 'taller-de-bicis' ORDER BY id"),
              ElementsAre("A|TDB-000003", "B|TDB-000004"));
}

// A failure anywhere after the payment row leaves nothing behind, and the
// same transaction is recorded in full once the cause is gone.
TEST_F(PagosTest, UnaFallaAMitadNoDejaNadaYElReintentoRegistraTodo) {
  ejecutar("INSERT INTO mesas (id, org_id, nombre) VALUES (1, 'taller-de-bicis', 'M1')");
  ejecutar("INSERT INTO comandas (id, org_id, mesa_id) VALUES (20, 'taller-de-bicis', 1)");
  ejecutar("INSERT INTO servicios (id, org_id, nombre, precio_c) VALUES (1, 'taller-de-bicis', 'Tacos', 15000)");
  ejecutar("INSERT INTO comanda_items (comanda_id, servicio_id, cantidad, precio_c) VALUES (20, 1, 1, 15000)");
  insertar({.id = "COM", .pey_id = "q1", .origen_tipo = "comanda", .origen_id = 20});
  // Each trigger breaks a different step: writing the receipt, then updating the table's order.
  // Both use the same name, so one has to be dropped before the next is created.
  const char* disparadores[] = {
      "CREATE TRIGGER falla BEFORE INSERT ON facturas BEGIN SELECT RAISE(ABORT, 'disco lleno'); END",
      "CREATE TRIGGER falla BEFORE UPDATE ON comandas BEGIN SELECT RAISE(ABORT, 'disco lleno'); END",
  };
  for (const char* disparador : disparadores) {
    ejecutar(disparador);
    // Called directly because pagar would report the expected error as a test failure.
    auto r = cobros::marcar_pagado(estado, aviso("q1", "tx_1"), "webhook");
    ASSERT_FALSE(r.ok()) << disparador;
    EXPECT_EQ(r.error().mensaje, "no se pudo registrar el pago tx_1");
    // The database's own message travels as the cause, under a general one that names the
    // transaction.
    EXPECT_THAT(r.error().causas, ElementsAre("disco lleno"));
    EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "0");
    EXPECT_EQ(valor("SELECT estado, pagado_en FROM cobros"), "pendiente|NULL");
    EXPECT_EQ(valor("SELECT estado FROM comandas"), "abierta");
    EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora"), "0");
    // Events cannot be rolled back, so none may have gone out for work that was undone.
    EXPECT_TRUE(eventos().empty());
    ejecutar("DROP TRIGGER falla");
  }
  // The same transaction id as in the failed attempts. Had a payment row survived, this would be
  // taken for a repeat and return false.
  EXPECT_TRUE(pagar(aviso("q1", "tx_1")));
  EXPECT_EQ(valor("SELECT estado FROM comandas"), "pagada");
  // The failed attempts used up no number.
  EXPECT_EQ(valor("SELECT folio FROM facturas"), "TDB-000001");
  // Payment, receipt and table: one event for each reaction.
  EXPECT_EQ(eventos().size(), 3u);
}

TEST_F(PagosTest, CincuentaCobrosPagadosALaVezTienenFoliosConsecutivos) {
  constexpr int n = 50;
  for (int i = 0; i < n; ++i) insertar({.id = "C" + std::to_string(i), .pey_id = "q" + std::to_string(i)});
  std::vector<std::thread> hilos;
  std::atomic<int> fallas{0};
  for (int i = 0; i < n; ++i) {
    // i is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them, as they are joined below.
    hilos.emplace_back([&, i] {
      auto r = cobros::marcar_pagado(estado, aviso("q" + std::to_string(i), "tx_" + std::to_string(i)), "webhook");
      // Counts an error and a notice that recorded nothing alike, since every thread has its own
      // charge and transaction.
      if (!r.ok() || !*r) ++fallas;
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(fallas, 0);
  // Comparing sets leaves the order free, as the threads finish in any order, but still catches a
  // gap or a repeated folio: with 50 receipts, a repeat would leave an expected number out.
  std::set<std::string> folios;
  for (const auto& f : filas("SELECT folio FROM facturas")) folios.insert(f);
  std::set<std::string> esperados;
  for (int i = 1; i <= n; ++i) {
    char folio[16];
    std::snprintf(folio, sizeof folio, "TDB-%06d", i);
    esperados.insert(folio);
  }
  EXPECT_EQ(folios, esperados);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM cobros WHERE estado = 'pagado'"), std::to_string(n));
}

// Two different transactions of one charge at the same moment: the charge
// is paid once, so it reacts and is receipted once.
TEST_F(PagosTest, TransaccionesSimultaneasDeUnCobroDanUnSoloComprobante) {
  insertar({.id = "C", .pey_id = "q"});
  std::vector<std::thread> hilos;
  for (int i = 0; i < 12; ++i) {
    hilos.emplace_back([&, i] {
      // Half of them repeat one transaction id.
      auto r = cobros::marcar_pagado(estado, aviso("q", i % 2 ? "tx_igual" : "tx_" + std::to_string(i)), "webhook");
      // Checks for errors only: of the six threads that share an id, five are repeats and rightly
      // return false.
      EXPECT_TRUE(r.ok());
    });
  }
  for (auto& h : hilos) h.join();
  // Even i gives six distinct ids and odd i one shared id, so seven payments remain of twelve
  // calls.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM pagos"), "7");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM facturas"), "1");
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora WHERE tipo = 'pago' AND mensaje LIKE '💸%'"), "7");
  // One of the seven transactions settles the charge and the other six are extra, whichever thread
  // wins.
  EXPECT_EQ(valor("SELECT COUNT(*) FROM bitacora WHERE tipo = 'pago' AND mensaje LIKE '⚠️ Pago de más%'"), "6");
}

}  // namespace
