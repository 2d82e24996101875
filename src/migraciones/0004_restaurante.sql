-- Split bills: an order paid by several QR codes, one per diner. Each part's
-- charge has origin caja, so the first payment does not close the order.
CREATE TABLE comanda_cobros (
    comanda_id INTEGER NOT NULL REFERENCES comandas(id),
    cobro_id TEXT NOT NULL REFERENCES cobros(id),
    parte INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (comanda_id, cobro_id)
);
CREATE INDEX comanda_cobros_cobro ON comanda_cobros (cobro_id);
