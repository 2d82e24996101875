-- The tip each whole-bill charge was asked at: a bill asked again at another
-- tip replaces the order's, yet the diner may still pay the older QR, and the
-- order is then measured against the bill that QR asked.
CREATE TABLE comanda_propinas (
    cobro_id TEXT PRIMARY KEY REFERENCES cobros(id),
    propina_pct INTEGER NOT NULL
);
-- Earlier charges were asked at the tip their order stores, as far as can
-- be told.
INSERT OR IGNORE INTO comanda_propinas (cobro_id, propina_pct)
SELECT co.id, c.propina_pct FROM cobros co JOIN comandas c ON c.id = co.origen_id AND c.org_id = co.org_id
WHERE co.origen_tipo = 'comanda';
