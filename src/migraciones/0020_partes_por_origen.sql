-- Parts dropped before their order's parts were kept: a split part's charge
-- names its order in origen_id, so it is found again when paid late. Only
-- till charges of that order's business that were created as its parts
-- (their concept ends in "· parte k/n") after it was opened count: a till
-- charge made through the API may name any number as its origin.
INSERT OR IGNORE INTO comanda_partes_dadas (cobro_id, comanda_id)
SELECT co.id, c.id FROM cobros co JOIN comandas c ON c.id = co.origen_id AND c.org_id = co.org_id
WHERE co.origen_tipo = 'caja' AND co.concepto LIKE '% · parte %/%' AND co.creado >= c.abierta;
