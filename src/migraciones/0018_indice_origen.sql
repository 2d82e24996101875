-- The charges of one origin (an appointment, a receivable, a table's bill,
-- a service request): the pages of those modules look each row's charge up,
-- which without this index walked every charge of the business.
CREATE INDEX cobros_origen ON cobros (org_id, origen_tipo, origen_id, creado);
