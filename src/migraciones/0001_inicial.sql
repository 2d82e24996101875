-- The core of the data model. Money is INTEGER cents (columns ending in _c),
-- percentages whole INTEGER percent (_pct), booleans INTEGER 0/1, times TEXT
-- "%Y-%m-%d %H:%M:%S". The value sets of text columns are kept by the code
-- that writes them; there are no CHECK constraints and no ON DELETE actions.

-- One business using the system, addressed by its slug.
CREATE TABLE orgs (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    giro TEXT NOT NULL,                           -- hospital, escuela, restaurante, gimnasio, servicios
    rfc TEXT NOT NULL DEFAULT '',
    razon_social TEXT NOT NULL DEFAULT '',
    color TEXT NOT NULL DEFAULT '#7C5CFF',
    clabe TEXT NOT NULL DEFAULT '',               -- own CLABE registered at Pey; CoDi deposits go there
    pey_bank_account_id TEXT NOT NULL DEFAULT '',
    pey_bank_status TEXT NOT NULL DEFAULT '',     -- PENDING, PROCESSING, ACTIVE, ERROR as Pey sends it
    modo_demo INTEGER NOT NULL DEFAULT 1,         -- 1: CoDi amounts are capped at the demo cap
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);

-- The people a business charges: patients, pupils, diners, members, customers.
CREATE TABLE clientes (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    nombre TEXT NOT NULL,
    telefono TEXT NOT NULL DEFAULT '',            -- ten digits; where push notifications go
    email TEXT NOT NULL DEFAULT '',
    rfc TEXT NOT NULL DEFAULT '',
    tutor TEXT NOT NULL DEFAULT '',               -- school: who pays for the pupil
    grupo TEXT NOT NULL DEFAULT '',               -- school: group; hospital: insurer; gym: plan
    beca_pct INTEGER NOT NULL DEFAULT 0,
    notas TEXT NOT NULL DEFAULT '',
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX clientes_org ON clientes (org_id);

-- The catalogue of a business: consultations, tuitions, classes, dishes.
CREATE TABLE servicios (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    nombre TEXT NOT NULL,
    categoria TEXT NOT NULL DEFAULT '',
    precio_c INTEGER NOT NULL,
    duracion_min INTEGER NOT NULL DEFAULT 0,      -- above 0: bookable as an appointment
    activo INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX servicios_org ON servicios (org_id);

-- Staff: doctors, teachers, waiters, cooks, trainers.
CREATE TABLE personal (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    nombre TEXT NOT NULL,
    rol TEXT NOT NULL DEFAULT '',
    especialidad TEXT NOT NULL DEFAULT '',
    salario_c INTEGER NOT NULL DEFAULT 0,         -- monthly
    clabe TEXT NOT NULL DEFAULT '',               -- payroll transfers
    activo INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX personal_org ON personal (org_id);

-- Appointments; one is confirmed when it is paid.
CREATE TABLE citas (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    cliente_id INTEGER NOT NULL REFERENCES clientes(id),
    personal_id INTEGER REFERENCES personal(id),
    servicio_id INTEGER NOT NULL REFERENCES servicios(id),
    inicio TEXT NOT NULL,                         -- YYYY-MM-DDTHH:MM
    fin TEXT NOT NULL,
    sala TEXT NOT NULL DEFAULT '',
    estado TEXT NOT NULL DEFAULT 'por_pagar',     -- por_pagar, confirmada, completada, cancelada
    monto_c INTEGER NOT NULL,
    cobro_id TEXT,                                -- no foreign key
    notas TEXT NOT NULL DEFAULT '',
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX citas_org_inicio ON citas (org_id, inicio);

-- Receivables: tuitions, enrolment fees, memberships, hospital bills.
CREATE TABLE cargos (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    cliente_id INTEGER NOT NULL REFERENCES clientes(id),
    concepto TEXT NOT NULL,
    periodo TEXT NOT NULL DEFAULT '',             -- YYYY-MM or ''
    monto_c INTEGER NOT NULL,                     -- scholarship already applied
    recargo_c INTEGER NOT NULL DEFAULT 0,
    vence TEXT NOT NULL,                          -- YYYY-MM-DD
    estado TEXT NOT NULL DEFAULT 'pendiente',     -- pendiente, pagado, cancelado
    cobro_id TEXT,                                -- no foreign key
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX cargos_org_estado ON cargos (org_id, estado);

-- One CoDi charge created at Pey; the id is a ULID made here.
CREATE TABLE cobros (
    id TEXT PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    canal TEXT NOT NULL,                          -- qr, pn, link
    monto_c INTEGER NOT NULL,                     -- the real amount of the concept
    monto_cobrado_c INTEGER NOT NULL,             -- sent to CoDi: capped in demo mode; 0 = payer chooses
    concepto TEXT NOT NULL,
    num_ref TEXT NOT NULL DEFAULT '0',
    telefono TEXT NOT NULL DEFAULT '',
    cliente_id INTEGER,                           -- no foreign key
    pey_id TEXT NOT NULL DEFAULT '',              -- IDC (qr), transactionId (pn), paymentLinkId (link)
    codi_folio TEXT NOT NULL DEFAULT '',
    qr_string TEXT NOT NULL DEFAULT '',
    link_url TEXT NOT NULL DEFAULT '',
    estado TEXT NOT NULL DEFAULT 'pendiente',     -- pendiente, pagado, expirado, error
    origen_tipo TEXT NOT NULL DEFAULT 'caja',     -- caja, cita, cargo, comanda, multipago, solicitud
    origen_id INTEGER,                            -- row of the table origen_tipo names; no foreign key
    expira_seg INTEGER NOT NULL DEFAULT 0,
    error TEXT NOT NULL DEFAULT '',
    pagado_en TEXT,
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX cobros_org_creado ON cobros (org_id, creado);
CREATE INDEX cobros_pey ON cobros (pey_id);
CREATE INDEX cobros_estado ON cobros (estado);

-- Payments received. A QR charge can be paid more than once before it
-- expires; the unique transaction id makes recording a payment idempotent.
CREATE TABLE pagos (
    id INTEGER PRIMARY KEY,
    cobro_id TEXT NOT NULL REFERENCES cobros(id),
    transaction_id TEXT NOT NULL UNIQUE,
    monto_c INTEGER NOT NULL,
    fuente TEXT NOT NULL,                         -- webhook, conciliacion
    pagado_en TEXT NOT NULL,
    raw TEXT NOT NULL DEFAULT '{}'
);

-- Webhooks received; the webhook id is the idempotency key.
CREATE TABLE webhook_eventos (
    webhook_id TEXT PRIMARY KEY,
    tipo TEXT NOT NULL,
    recibido TEXT NOT NULL DEFAULT (datetime('now')),
    payload TEXT NOT NULL
);

-- Receipts, issued when a payment is confirmed.
CREATE TABLE facturas (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    folio TEXT NOT NULL UNIQUE,
    cobro_id TEXT REFERENCES cobros(id),
    cliente_nombre TEXT NOT NULL DEFAULT 'Público en general',
    cliente_rfc TEXT NOT NULL DEFAULT 'XAXX010101000',
    cliente_email TEXT NOT NULL DEFAULT '',
    concepto TEXT NOT NULL,
    monto_c INTEGER NOT NULL,
    referencia TEXT NOT NULL DEFAULT '',
    emitida TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX facturas_org ON facturas (org_id);

-- Outgoing payments; the business's bank makes the transfers.
CREATE TABLE egresos (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    tipo TEXT NOT NULL,                           -- nomina, transferencia, servicio_externo, proveedor
    beneficiario TEXT NOT NULL,
    clabe TEXT NOT NULL DEFAULT '',
    concepto TEXT NOT NULL,
    monto_c INTEGER NOT NULL,
    fecha TEXT NOT NULL,                          -- YYYY-MM-DD
    estado TEXT NOT NULL DEFAULT 'programado',    -- programado, pagado
    referencia TEXT NOT NULL DEFAULT '',          -- SPEI tracking key
    personal_id INTEGER REFERENCES personal(id),
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX egresos_org ON egresos (org_id, fecha);

-- Restaurant supplies.
CREATE TABLE insumos (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    nombre TEXT NOT NULL,
    unidad TEXT NOT NULL DEFAULT 'pz',            -- kg, l, pz
    stock REAL NOT NULL DEFAULT 0,
    minimo REAL NOT NULL DEFAULT 0,
    costo_c INTEGER NOT NULL DEFAULT 0            -- per unit
);
CREATE INDEX insumos_org ON insumos (org_id);

-- How much of each supply one dish uses.
CREATE TABLE recetas (
    servicio_id INTEGER NOT NULL REFERENCES servicios(id),
    insumo_id INTEGER NOT NULL REFERENCES insumos(id),
    cantidad REAL NOT NULL,
    PRIMARY KEY (servicio_id, insumo_id)
);

-- Stock movements: positive in, negative out.
CREATE TABLE movimientos_inventario (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    insumo_id INTEGER NOT NULL REFERENCES insumos(id),
    cantidad REAL NOT NULL,
    motivo TEXT NOT NULL,                         -- venta, compra, merma, ajuste
    comanda_id INTEGER,                           -- no foreign key
    ts TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Restaurant tables.
CREATE TABLE mesas (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    nombre TEXT NOT NULL,
    lugares INTEGER NOT NULL DEFAULT 4
);

-- Restaurant orders.
CREATE TABLE comandas (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES orgs(id),
    mesa_id INTEGER NOT NULL REFERENCES mesas(id),
    mesero_id INTEGER REFERENCES personal(id),
    estado TEXT NOT NULL DEFAULT 'abierta',       -- abierta, por_cobrar, pagada, cancelada
    propina_pct INTEGER NOT NULL DEFAULT 0,
    cobro_id TEXT,                                -- no foreign key
    abierta TEXT NOT NULL DEFAULT (datetime('now')),
    cerrada TEXT
);
CREATE INDEX comandas_org_estado ON comandas (org_id, estado);

-- The lines of an order, with the unit price at the time of ordering.
CREATE TABLE comanda_items (
    id INTEGER PRIMARY KEY,
    comanda_id INTEGER NOT NULL REFERENCES comandas(id),
    servicio_id INTEGER NOT NULL REFERENCES servicios(id),
    cantidad INTEGER NOT NULL DEFAULT 1,
    precio_c INTEGER NOT NULL
);

-- The event log shown live on the dashboard. org_id has no foreign key, so
-- a line may name any business.
CREATE TABLE bitacora (
    id INTEGER PRIMARY KEY,
    org_id TEXT NOT NULL,
    ts TEXT NOT NULL DEFAULT (datetime('now')),
    tipo TEXT NOT NULL,
    mensaje TEXT NOT NULL
);
CREATE INDEX bitacora_org ON bitacora (org_id, id);

-- The voice studio's takes; they belong to the administrator, not to a business.
CREATE TABLE voz_muestras (
    id INTEGER PRIMARY KEY,
    frase_id TEXT NOT NULL,
    archivo TEXT NOT NULL,                        -- WAV file name in the voice folder
    duracion_ms INTEGER NOT NULL DEFAULT 0,
    creado TEXT NOT NULL DEFAULT (datetime('now'))
);
