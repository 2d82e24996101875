-- Payment connectors a business marked as interesting; they are listed first.
CREATE TABLE conectores_interes (
    org_id TEXT NOT NULL REFERENCES orgs(id),
    conector TEXT NOT NULL,
    creado TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (org_id, conector)
);
