-- 0021 gave each whole-bill charge asked before it its order's tip, which is
-- the newest request's, so an older QR paid later settled at another tip.
-- The tip each really asked follows from its amount by the bill's own
-- arithmetic, which the restaurant module holds: it sets those tips at the
-- next start and then empties this table. The instant 0021 was installed
-- tells the charges it filled from later ones, whose tips the program wrote
-- as they were asked.
CREATE TABLE comanda_propinas_por_revisar (
    desde TEXT NOT NULL  -- UTC, as _migraciones records it
);
INSERT INTO comanda_propinas_por_revisar (desde) SELECT installed_on FROM _migraciones WHERE version = 21;
