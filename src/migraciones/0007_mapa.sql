-- Service requests on the map: orders, visits and home services with a
-- location and a CoDi charge.
CREATE TABLE solicitudes (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    cliente_id INTEGER REFERENCES clientes(id),
    personal_id INTEGER REFERENCES personal(id),  -- the assigned technician
    servicio_id INTEGER REFERENCES servicios(id),
    titulo TEXT NOT NULL,
    descripcion TEXT NOT NULL DEFAULT '',
    direccion TEXT NOT NULL DEFAULT '',
    lat REAL,                                     -- NULL while not located
    lng REAL,
    prioridad TEXT NOT NULL DEFAULT 'normal',     -- baja, normal, urgente
    estado TEXT NOT NULL DEFAULT 'nueva',         -- nueva, asignada, en_camino, atendida, cancelada
    programada TEXT NOT NULL DEFAULT '',          -- YYYY-MM-DDTHH:MM or ''
    monto_c INTEGER NOT NULL DEFAULT 0,
    pagada INTEGER NOT NULL DEFAULT 0,
    cobro_id TEXT,                                -- no foreign key
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX solicitudes_org ON solicitudes (org_id, estado);
