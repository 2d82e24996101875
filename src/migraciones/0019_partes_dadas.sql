-- Every charge a split bill was ever given for a part, kept when the bill is
-- split again, charged whole or reopened (comanda_cobros holds only the
-- current parts): a dropped part paid late is still the order's money.
-- Whole-bill charges need no row: their origin already names the order.
CREATE TABLE comanda_partes_dadas (
    cobro_id TEXT PRIMARY KEY REFERENCES cobros(id),
    comanda_id INTEGER NOT NULL REFERENCES comandas(id)
);
CREATE INDEX comanda_partes_dadas_comanda ON comanda_partes_dadas (comanda_id);
INSERT OR IGNORE INTO comanda_partes_dadas (cobro_id, comanda_id) SELECT cobro_id, comanda_id FROM comanda_cobros;
