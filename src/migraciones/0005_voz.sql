-- Quality figures of each take, measured when the WAV arrives, so that
-- clipped or too quiet takes can be discarded. -120 dBFS stands for silence.
ALTER TABLE voz_muestras ADD COLUMN pico_dbfs REAL NOT NULL DEFAULT -120;
ALTER TABLE voz_muestras ADD COLUMN rms_dbfs REAL NOT NULL DEFAULT -120;
ALTER TABLE voz_muestras ADD COLUMN recortes INTEGER NOT NULL DEFAULT 0;
CREATE INDEX voz_muestras_frase ON voz_muestras (frase_id);
