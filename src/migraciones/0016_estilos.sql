-- Each business's theme, stored already sanitised; at most one per business.
CREATE TABLE estilos (
    org_id TEXT PRIMARY KEY REFERENCES orgs(id),
    json TEXT NOT NULL,
    actualizado TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Images uploaded by a business for its theme; mime is sniffed from the bytes.
CREATE TABLE estilo_imagenes (
    id TEXT PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    nombre TEXT NOT NULL DEFAULT '',
    mime TEXT NOT NULL,
    tam INTEGER NOT NULL,
    datos BLOB NOT NULL,
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX estilo_imagenes_org ON estilo_imagenes (org_id);
