// The voice studio's recorder: microphone without browser processing, live
// level meter, countdown, recording to WAV 48 kHz mono 16-bit in the browser,
// upload, playback, delete and progress. Texts from the server are drawn as text.
(function () {
  "use strict";

  var FR = 48000;
  var TOPE_SEG = { espontanea: 120, fonetica: 60, guion: 40, emocion: 40 };
  var $ = function (id) { return document.getElementById(id); };

  var datos = JSON.parse($("voz-datos").textContent);
  var frases = datos.frases || [];
  var sesiones = datos.sesiones || [];
  var muestras = {};
  (datos.muestras || []).forEach(function (m) { muestras[m.frase_id] = m; });
  var locales = {};

  var idx = 0;
  for (var i0 = 0; i0 < frases.length; i0++) if (!muestras[frases[i0].id]) { idx = i0; break; }
  if (frases.length && frases.every(function (f) { return muestras[f.id]; })) idx = 0;

  var fase = "libre";
  var bloques = [], cuadros = 0, recortesToma = 0, picoToma = 0;
  var rmsBloque = 0, picoDecae = 0, picoFijo = 0, picoFijoT = 0, ultimoRecorte = 0;
  var stream = null, contexto = null, nodo = null, fuente = null, silencio = null;
  var inicio = 0, reloj = null, cuentaTimers = [], medidorActivo = false;
  var audio = new Audio();

  function csrf() {
    if (window.Brenvoli && window.Brenvoli.csrf) return window.Brenvoli.csrf;
    var m = document.querySelector('meta[name="csrf"]');
    return m ? m.getAttribute("content") || "" : "";
  }

  function estado(texto, clase) {
    var e = $("voz-estado");
    e.textContent = texto;
    e.className = "voz-estado" + (clase ? " " + clase : "");
  }

  function frase() { return frases[idx]; }
  function tituloSesion(id) {
    for (var i = 0; i < sesiones.length; i++) if (sesiones[i].id === id) return sesiones[i].titulo.replace(/^\s*\d+\s*·\s*/, "");
    return id;
  }
  function dB(v) { return v <= 0.000001 ? -120 : 20 * Math.log10(v); }
  function minSeg(s) { s = Math.floor(s); return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0"); }
  function segundos(ms) { return (ms / 1000).toFixed(1); }

  // ---- microphone ----
  async function activar() {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      estado("Este navegador no permite grabar. Usa Chrome, Edge o Firefox recientes (y https o localhost).", "mal");
      return false;
    }
    if (stream) stream.getTracks().forEach(function (t) { t.stop(); });
    var sel = $("voz-dispositivo");
    var elegido = sel.disabled ? "" : sel.value;
    var audioPide = { echoCancellation: false, noiseSuppression: false, autoGainControl: false,
      channelCount: { ideal: 1 }, sampleRate: { ideal: 48000 }, sampleSize: { ideal: 16 } };
    if (elegido) audioPide.deviceId = { exact: elegido };
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: audioPide });
    } catch (e) {
      stream = null;
      estado("No se pudo abrir el micrófono: " + (e && e.message ? e.message : e) + ". Revisa el permiso del navegador.", "mal");
      return false;
    }
    try {
      await armarGrafo();
    } catch (e) {
      estado("No se pudo abrir el micrófono: " + (e && e.message ? e.message : e) + ". Revisa el permiso del navegador.", "mal");
      return false;
    }
    await listarDispositivos();
    var pista = stream.getAudioTracks()[0];
    var ajustes = pista && pista.getSettings ? pista.getSettings() : {};
    var info = "Micrófono: " + (ajustes.sampleRate || contexto.sampleRate) + " Hz → WAV 48 kHz · mono · 16 bits";
    if (contexto.sampleRate !== FR) info += " (se convierte de " + contexto.sampleRate + " Hz al guardar)";
    var quejas = [];
    if (ajustes.echoCancellation) quejas.push("el navegador dejó la cancelación de eco encendida");
    if (ajustes.noiseSuppression) quejas.push("el navegador dejó la supresión de ruido encendida");
    if (ajustes.autoGainControl) quejas.push("el navegador dejó la ganancia automática encendida");
    info += quejas.length ? " · ⚠ " + quejas.join(", ") : " · sin procesamiento ✓";
    $("voz-info").textContent = info;
    var boton = $("voz-activar");
    boton.textContent = "🎤 Micrófono activo";
    boton.classList.remove("btn-primario");
    sel.disabled = false;
    if (!medidorActivo) { medidorActivo = true; requestAnimationFrame(medidor); }
    return true;
  }

  async function crearNodo() {
    if (contexto.audioWorklet && window.AudioWorkletNode) {
      try {
        await contexto.audioWorklet.addModule("/static/voz-grabadora.js");
        var n = new AudioWorkletNode(contexto, "grabadora-brenvoli", { numberOfInputs: 1, numberOfOutputs: 1,
          channelCount: 1, channelCountMode: "explicit" });
        n.port.onmessage = function (e) { recibir(e.data); };
        return n;
      } catch (e) { /* fall back to the script processor */ }
    }
    var p = contexto.createScriptProcessor(4096, 1, 1);
    p.onaudioprocess = function (e) { recibir(new Float32Array(e.inputBuffer.getChannelData(0))); };
    return p;
  }

  async function nuevoContexto(opciones) {
    if (contexto) { try { await contexto.close(); } catch (e) { /* already closed */ } }
    try { contexto = new AudioContext(opciones); } catch (e) { contexto = new AudioContext(); }
    silencio = contexto.createGain();
    silencio.gain.value = 0;
    silencio.connect(contexto.destination);
    nodo = await crearNodo();
    nodo.connect(silencio);
  }

  async function armarGrafo() {
    if (!contexto) await nuevoContexto({ sampleRate: FR, latencyHint: "interactive" });
    await contexto.resume();
    if (fuente) { try { fuente.disconnect(); } catch (e) { /* not connected */ } }
    try {
      fuente = contexto.createMediaStreamSource(stream);
    } catch (e) {
      var pista = stream.getAudioTracks()[0];
      var tasa = pista && pista.getSettings ? pista.getSettings().sampleRate : undefined;
      await nuevoContexto(tasa ? { sampleRate: tasa } : undefined);
      await contexto.resume();
      fuente = contexto.createMediaStreamSource(stream);
    }
    fuente.connect(nodo);
  }

  async function listarDispositivos() {
    var sel = $("voz-dispositivo");
    try {
      var lista = (await navigator.mediaDevices.enumerateDevices()).filter(function (d) { return d.kind === "audioinput"; });
      var actual = stream && stream.getAudioTracks()[0] && stream.getAudioTracks()[0].getSettings().deviceId;
      sel.textContent = "";
      lista.forEach(function (d, i) {
        var o = document.createElement("option");
        o.value = d.deviceId;
        o.textContent = d.label || "Micrófono " + (i + 1);
        if (d.deviceId === actual) o.selected = true;
        sel.appendChild(o);
      });
    } catch (e) { /* the list is only a convenience */ }
  }

  function recibir(bloque) {
    var p = 0, suma = 0, rec = 0;
    for (var i = 0; i < bloque.length; i++) {
      var a = Math.abs(bloque[i]);
      if (a > p) p = a;
      suma += bloque[i] * bloque[i];
      if (a >= 0.999) rec++;
    }
    rmsBloque = Math.sqrt(suma / (bloque.length || 1));
    picoDecae = Math.max(picoDecae * 0.85, p);
    if (rec > 0) ultimoRecorte = performance.now();
    if (fase === "grabando") {
      bloques.push(bloque);
      cuadros += bloque.length;
      recortesToma += rec;
      if (p > picoToma) picoToma = p;
    }
  }

  function medidor() {
    var ahora = performance.now();
    var nivel = Math.max(0, Math.min(100, ((dB(picoDecae) + 60) / 60) * 100));
    var barra = $("voz-nivel").firstElementChild;
    barra.style.width = nivel + "%";
    barra.style.setProperty("--ancho-total", nivel > 0 ? (100 / nivel) * 100 + "%" : "100%");
    if (nivel >= picoFijo || ahora - picoFijoT > 1500) { picoFijo = nivel; picoFijoT = ahora; }
    $("voz-pico").style.left = picoFijo + "%";
    var d = dB(picoDecae);
    $("voz-db").textContent = (d <= -119 ? "−∞" : d.toFixed(1)) + " dBFS (RMS " + Math.round(dB(rmsBloque)) + ")";
    $("voz-clip").classList.toggle("encendido", ahora - ultimoRecorte < 1500);
    picoDecae *= 0.92;
    requestAnimationFrame(medidor);
  }

  // ---- recording ----
  async function alternar() {
    if (fase === "cuenta") return cancelar();
    if (fase === "grabando") return detener();
    if (fase !== "libre") return;
    if (!stream && !(await activar())) return;
    audio.pause();
    fase = "cuenta";
    $("voz-grabar").textContent = "✕ Cancelar";
    var c = $("voz-cuenta");
    c.hidden = false;
    c.textContent = "3";
    cuentaTimers = [
      setTimeout(function () { c.textContent = "2"; }, 750),
      setTimeout(function () { c.textContent = "1"; }, 1500),
      setTimeout(function () { c.hidden = true; empezar(); }, 2250),
    ];
  }

  function botonGrabar(texto, tecla) {
    var b = $("voz-grabar");
    b.textContent = texto + " ";
    var k = document.createElement("kbd");
    k.textContent = tecla;
    b.appendChild(k);
  }

  function empezar() {
    bloques = []; cuadros = 0; recortesToma = 0; picoToma = 0;
    fase = "grabando";
    botonGrabar("■ Detener", "Espacio");
    $("voz-grabar").classList.add("grabando");
    $("voz-prompter").classList.add("grabando");
    var f = frase();
    estado(f.tipo === "espontanea" ? "Grabando… habla con naturalidad. Después de 30 s ya cuenta; detén cuando cierres la idea." : "Grabando…", "aviso");
    inicio = performance.now();
    var tope = TOPE_SEG[f.tipo] || 60;
    reloj = setInterval(function () {
      var s = (performance.now() - inicio) / 1000;
      var t = $("voz-tiempo");
      t.textContent = Math.floor(s / 60) + ":" + (s % 60).toFixed(1).padStart(4, "0");
      t.classList.toggle("lista", s >= (f.tipo === "espontanea" ? 30 : 1));
      if (s >= tope) detener();
    }, 100);
  }

  function limpiarGrabacion() {
    clearInterval(reloj);
    reloj = null;
    cuentaTimers.forEach(clearTimeout);
    cuentaTimers = [];
    $("voz-cuenta").hidden = true;
    $("voz-grabar").classList.remove("grabando");
    $("voz-prompter").classList.remove("grabando");
    botonGrabar("● Grabar", "Espacio");
  }

  function cancelar() {
    var eraGrabando = fase === "grabando";
    limpiarGrabacion();
    bloques = [];
    fase = "libre";
    mostrar();
    estado(eraGrabando ? "Toma descartada." : "Cancelado.");
  }

  function unir(lista, total) {
    var r = new Float32Array(total);
    var p = 0;
    lista.forEach(function (b) { r.set(b, p); p += b.length; });
    return r;
  }

  async function remuestrear(muestrasIn, de, a) {
    var largo = Math.round((muestrasIn.length * a) / de);
    var off = new OfflineAudioContext(1, largo, a);
    var buf = off.createBuffer(1, muestrasIn.length, de);
    buf.copyToChannel(muestrasIn, 0);
    var src = off.createBufferSource();
    src.buffer = buf;
    src.connect(off.destination);
    src.start(0);
    var hecho = await off.startRendering();
    return hecho.getChannelData(0);
  }

  function codificarWav(m, tasa) {
    var n = m.length;
    var vista = new DataView(new ArrayBuffer(44 + 2 * n));
    var texto = function (p, t) { for (var i = 0; i < t.length; i++) vista.setUint8(p + i, t.charCodeAt(i)); };
    texto(0, "RIFF"); vista.setUint32(4, 36 + 2 * n, true); texto(8, "WAVE");
    texto(12, "fmt "); vista.setUint32(16, 16, true); vista.setUint16(20, 1, true); vista.setUint16(22, 1, true);
    vista.setUint32(24, tasa, true); vista.setUint32(28, tasa * 2, true); vista.setUint16(32, 2, true); vista.setUint16(34, 16, true);
    texto(36, "data"); vista.setUint32(40, 2 * n, true);
    for (var i = 0; i < n; i++) {
      var x = Math.max(-1, Math.min(1, m[i]));
      vista.setInt16(44 + 2 * i, Math.floor((x < 0 ? x * 32768 : x * 32767) + 0.5), true);
    }
    return new Blob([vista.buffer], { type: "audio/wav" });
  }

  async function pedir(url, opciones) {
    var res = await fetch(url, Object.assign({ method: "POST", credentials: "same-origin" }, opciones));
    var tipo = res.headers.get("content-type") || "";
    if (tipo.indexOf("json") < 0) return { ok: false, error: "Error " + res.status };
    try { return await res.json(); } catch (e) { return { ok: false, error: "Error " + res.status }; }
  }

  async function detener() {
    if (fase !== "grabando") return;
    fase = "guardando";
    limpiarGrabacion();
    var f = frase();
    var tasa = contexto.sampleRate;
    if (cuadros < 0.6 * tasa) {
      estado("La toma fue demasiado corta; no se guardó.", "aviso");
      fase = "libre";
      return;
    }
    estado("Guardando…");
    var recortes = recortesToma, pico = picoToma;
    var m = unir(bloques, cuadros);
    bloques = [];
    if (tasa !== FR) m = await remuestrear(m, tasa, FR);
    var blob = codificarWav(m, FR);
    if (locales[f.id]) URL.revokeObjectURL(locales[f.id]);
    locales[f.id] = URL.createObjectURL(blob);
    var r;
    try {
      r = await pedir("/voz/muestras?frase=" + encodeURIComponent(f.id), { headers: { "Content-Type": "audio/wav", "X-CSRF": csrf() }, body: blob });
    } catch (e) {
      r = { ok: false, error: "No hubo conexión" };
    }
    fase = "libre";
    if (!r || r.ok !== true) {
      estado("No se guardó: " + ((r && r.error) || "Error") + ". La toma sigue disponible en «Escuchar» hasta que salgas de la página.", "mal");
      $("voz-escuchar").disabled = false;
      return;
    }
    muestras[f.id] = r.muestra;
    pintarProgreso();
    var s = segundos(r.muestra.duracion_ms);
    var picoDb = dB(pico).toFixed(1);
    if (recortes > 0) estado("⚠ Guardada (" + s + " s) pero se saturó " + recortes + " veces. Baja el volumen del micrófono o aléjate y vuelve a grabar (Espacio).", "mal");
    else if (dB(pico) < -24) estado("⚠ Guardada (" + s + " s) pero quedó bajita (pico " + picoDb + " dB). Acércate o sube el volumen del micrófono.", "aviso");
    else if (f.tipo === "espontanea" && r.muestra.duracion_ms < 25000) estado("Guardada (" + s + " s). Para el análisis de estilo conviene que las espontáneas duren 30 s o más.", "aviso");
    else estado("✓ Guardada: " + s + " s · pico " + picoDb + " dBFS." + (r.avisos || []).map(function (a) { return " " + a; }).join(""), "ok");
    $("voz-escuchar").disabled = false;
    $("voz-borrar").disabled = false;
    pintarLista();
    if ($("voz-avanzar").checked && recortes === 0 && idx < frases.length - 1) {
      var turno = ++avance;
      setTimeout(function () { if (fase === "libre" && turno === avance) { idx++; mostrar(); } }, 900);
    }
  }

  // ---- phrases, list, progress ----
  // Showing any phrase calls off a pending move to the next one, so that a
  // phrase picked right after a take is saved stays on screen.
  var avance = 0;
  function mostrar() {
    avance++;
    var f = frase();
    if (!f) return;
    var m = muestras[f.id];
    $("voz-tipo").textContent = tituloSesion(f.tipo);
    $("voz-num").textContent = "Frase " + (idx + 1) + " de " + frases.length + " · " + f.id + " · ~" + f.seg + " s";
    var t = $("voz-texto");
    t.textContent = f.texto;
    t.classList.toggle("largo", f.texto.length > 220);
    $("voz-indicacion").textContent = f.indicacion;
    $("voz-tiempo").textContent = m ? Math.floor(m.duracion_ms / 60000) + ":" + ((m.duracion_ms / 1000) % 60).toFixed(1).padStart(4, "0") : "0:00.0";
    $("voz-tiempo").classList.remove("lista");
    var hay = !!(m || locales[f.id]);
    $("voz-escuchar").disabled = !hay;
    $("voz-borrar").disabled = !m;
    $("voz-anterior").disabled = idx === 0;
    $("voz-siguiente").disabled = idx === frases.length - 1;
    if (m) {
      var calidad = m.recortes > 0 ? "⚠ saturó " + m.recortes + " veces: conviene regrabar" : m.pico_dbfs < -24 ? "⚠ quedó bajita" : "✓ nivel bien";
      estado("Grabada: " + segundos(m.duracion_ms) + " s · pico " + m.pico_dbfs + " dBFS · " + calidad, m.recortes > 0 ? "mal" : "ok");
    } else {
      estado(f.tipo === "espontanea" ? "Sin grabar. Habla libre de 30 a 60 segundos." : "Sin grabar.");
    }
    audio.pause();
    $("voz-escuchar").textContent = "▶ Escuchar ";
    $("voz-escuchar").appendChild(Object.assign(document.createElement("kbd"), { textContent: "P" }));
    pintarLista();
  }

  function pintarLista() {
    var cont = $("voz-lista");
    cont.textContent = "";
    sesiones.forEach(function (s) {
      var deSesion = frases.map(function (f, i) { return [f, i]; }).filter(function (x) { return x[0].tipo === s.id; });
      var hechas = deSesion.filter(function (x) { return muestras[x[0].id]; }).length;
      var h = document.createElement("h3");
      h.appendChild(document.createTextNode(s.titulo));
      var c = document.createElement("span");
      c.className = "tenue";
      c.textContent = hechas + "/" + deSesion.length;
      h.appendChild(c);
      cont.appendChild(h);
      deSesion.forEach(function (x) {
        var f = x[0], i = x[1], m = muestras[f.id];
        var b = document.createElement("button");
        b.type = "button";
        b.title = f.texto;
        b.dataset.frase = f.id;
        if (i === idx) b.classList.add("actual");
        var marca = document.createElement("strong");
        marca.textContent = (m ? "✓ " : "") + f.id;
        b.appendChild(marca);
        var t = document.createElement("span");
        t.textContent = f.texto;
        b.appendChild(t);
        if (m) {
          var d = document.createElement("span");
          d.textContent = (m.recortes > 0 ? "⚠ " : "") + segundos(m.duracion_ms) + " s";
          if (m.recortes > 0) { d.className = "mal"; d.title = "Saturada: conviene regrabar"; }
          b.appendChild(d);
        }
        b.addEventListener("click", function () { if (fase === "libre") { idx = i; mostrar(); } });
        cont.appendChild(b);
        if (i === idx && b.scrollIntoView) b.scrollIntoView({ block: "nearest" });
      });
    });
  }

  function pintarProgreso() {
    var total = 0, limpio = 0, n = 0;
    Object.keys(muestras).forEach(function (k) {
      var m = muestras[k];
      n++;
      total += m.duracion_ms / 1000;
      if (m.recortes === 0) limpio += m.duracion_ms / 1000;
    });
    $("voz-total").textContent = minSeg(total);
    $("voz-limpio").textContent = minSeg(limpio);
    $("voz-cuenta-frases").textContent = String(n);
    var barra = $("voz-medidor");
    $("voz-barra").style.width = Math.min(100, (total / datos.objetivo_s) * 100) + "%";
    barra.setAttribute("aria-valuenow", String(Math.round(total)));
    var meta = $("voz-meta");
    if (limpio < datos.minimo_clon_s) meta.textContent = "Faltan " + Math.ceil(datos.minimo_clon_s - limpio) + " s de audio limpio para poder clonar tu voz.";
    else if (total < datos.objetivo_s) meta.textContent = "✓ Ya alcanza para clonar. Sigue hasta " + datos.objetivo_s / 60 + " min (sobre todo las espontáneas) para el análisis de estilo.";
    else meta.textContent = "✓ ¡Meta cumplida! Ya puedes correr tools/voz/run.sh (ver README).";
  }

  // ---- listening and deleting ----
  function escuchar() {
    if (fase !== "libre") return;
    var f = frase();
    var src = locales[f.id] || (muestras[f.id] ? "/voz/muestras/" + muestras[f.id].id + ".wav" : null);
    if (!src) return;
    var b = $("voz-escuchar");
    var etiqueta = function (t) { b.textContent = t + " "; b.appendChild(Object.assign(document.createElement("kbd"), { textContent: "P" })); };
    if (!audio.paused) { audio.pause(); etiqueta("▶ Escuchar"); return; }
    audio.src = src;
    audio.currentTime = 0;
    audio.onended = function () { etiqueta("▶ Escuchar"); };
    etiqueta("❚❚ Pausa");
    audio.play().catch(function (e) { etiqueta("▶ Escuchar"); estado("No se pudo reproducir: " + (e && e.message ? e.message : e), "mal"); });
  }

  async function borrar() {
    if (fase !== "libre") return;
    var f = frase();
    var m = muestras[f.id];
    if (!m || !(await Brenvoli.confirmar("¿Borrar la toma de " + f.id + "?", { destruye: true }))) return;
    var r;
    try { r = await pedir("/voz/muestras/" + m.id + "/borrar", { headers: { "X-CSRF": csrf() } }); } catch (e) { r = { ok: false, error: "No hubo conexión" }; }
    if (!r || r.ok !== true) { estado("No se borró: " + ((r && r.error) || "Error"), "mal"); return; }
    delete muestras[f.id];
    if (locales[f.id]) { URL.revokeObjectURL(locales[f.id]); delete locales[f.id]; }
    pintarProgreso();
    mostrar();
    estado("Toma borrada.");
  }

  // ---- wiring ----
  function soltar(f) { return function (e) { f(); if (e.currentTarget && e.currentTarget.blur) e.currentTarget.blur(); }; }
  $("voz-activar").addEventListener("click", soltar(activar));
  $("voz-dispositivo").addEventListener("change", function () { if (fase === "libre") activar(); });
  $("voz-grabar").addEventListener("click", soltar(alternar));
  $("voz-escuchar").addEventListener("click", soltar(escuchar));
  $("voz-borrar").addEventListener("click", soltar(borrar));
  $("voz-anterior").addEventListener("click", soltar(function () { if (fase === "libre" && idx > 0) { idx--; mostrar(); } }));
  $("voz-siguiente").addEventListener("click", soltar(function () { if (fase === "libre" && idx < frases.length - 1) { idx++; mostrar(); } }));

  document.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    var t = e.target;
    if (t && (/^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName) || t.isContentEditable)) return;
    if (e.key === " ") { e.preventDefault(); if (!e.repeat) alternar(); return; }
    if (e.key === "ArrowRight") { if (fase === "libre" && idx < frases.length - 1) { idx++; mostrar(); } return; }
    if (e.key === "ArrowLeft") { if (fase === "libre" && idx > 0) { idx--; mostrar(); } return; }
    if (e.key === "p" || e.key === "P") { escuchar(); return; }
    if (e.key === "Delete") { borrar(); return; }
    if (e.key === "Escape" && (fase === "cuenta" || fase === "grabando")) cancelar();
  });
  document.addEventListener("keyup", function (e) {
    if (e.key === " " && e.target && e.target.tagName === "BUTTON") e.preventDefault();
  });
  window.addEventListener("beforeunload", function (e) {
    if (fase === "grabando" || fase === "guardando") { e.preventDefault(); e.returnValue = ""; }
  });

  pintarProgreso();
  mostrar();
})();
