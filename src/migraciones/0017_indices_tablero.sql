-- The dashboard's figures: a business's charges by state and payment time,
-- with the amount, so the sums of a day or a month read this index alone.
CREATE INDEX cobros_org_estado_pagado ON cobros (org_id, estado, pagado_en, monto_c);
-- The payments of a charge, and those of a period.
CREATE INDEX pagos_cobro ON pagos (cobro_id);
CREATE INDEX pagos_pagado ON pagos (pagado_en);
-- The receipt of a charge, looked up each time its state is asked.
CREATE INDEX facturas_cobro ON facturas (cobro_id);
