// Audio worklet of the voice studio: hands the first input channel to the
// page in blocks of 2048 samples, transferring each block's memory.
class GrabadoraBrenvoli extends AudioWorkletProcessor {
  constructor() {
    super();
    this.bloque = new Float32Array(2048);
    this.lleno = 0;
  }

  process(entradas) {
    const canal = entradas[0] && entradas[0][0];
    if (canal) {
      let i = 0;
      while (i < canal.length) {
        const n = Math.min(canal.length - i, this.bloque.length - this.lleno);
        this.bloque.set(canal.subarray(i, i + n), this.lleno);
        this.lleno += n;
        i += n;
        if (this.lleno === this.bloque.length) {
          this.port.postMessage(this.bloque, [this.bloque.buffer]);
          this.bloque = new Float32Array(2048);
          this.lleno = 0;
        }
      }
    }
    return true;
  }
}

registerProcessor("grabadora-brenvoli", GrabadoraBrenvoli);
