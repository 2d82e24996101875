-- A business's own set of modules ('' = its kind's defaults) and the answers
-- it gave the setup wizard, as a JSON object.
ALTER TABLE orgs ADD COLUMN plugins TEXT NOT NULL DEFAULT '';
ALTER TABLE orgs ADD COLUMN perfil TEXT NOT NULL DEFAULT '{}';

-- Accounts that sign in to one business.
CREATE TABLE usuarios (
    id INTEGER PRIMARY KEY,
    usuario TEXT NOT NULL UNIQUE,
    clave_hash TEXT NOT NULL,
    clave_demo TEXT NOT NULL DEFAULT '',          -- generated password kept for display; '' = not shown
    org_id TEXT REFERENCES orgs(id),
    nombre TEXT NOT NULL DEFAULT '',
    rol TEXT NOT NULL DEFAULT 'dueno',
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);
