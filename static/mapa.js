// The service-request map: markers on a Leaflet map, the filtered list, live
// refresh on events, and every action through the map's JSON routes. Texts
// that come from requests are always set with textContent, never as markup.
(function () {
  "use strict";

  var caja = document.getElementById("mp-mapa");
  var B = window.Brenvoli;
  var L = window.L;
  if (!caja || !L || !B) return;

  var org = document.body.dataset.org || "";
  var base = "/o/" + encodeURIComponent(org);
  var datos = leerDatos();
  var TILES = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
  var ETIQUETAS = { nueva: "Nueva", asignada: "Asignada", en_camino: "En camino", atendida: "Atendida", cancelada: "Cancelada" };
  var SESION_EXPIRADA = "Tu sesión expiró. Recarga la página y vuelve a entrar.";

  var filtro = { estado: "activas", tecnico: "", periodo: "todo" };
  var marcadores = {}; // request id -> { m: marker, clave: icon key }
  var activa = null;
  var rutaActiva = null; // { tecnico, dia }
  var pin = null;
  var pinPos = null;
  var eligiendo = false;
  var montoSigue = true;
  var esperaRefresco = null;

  function leerDatos() {
    try {
      var d = JSON.parse(document.getElementById("mp-datos").textContent);
      if (d && d.solicitudes) return d;
    } catch (e) { /* an empty map below */ }
    return { ok: true, hoy: "", semana_hasta: "", solicitudes: [], kpis: {}, personal: [] };
  }

  // ---- Small helpers ----

  function el(etiqueta, clase, texto) {
    var e = document.createElement(etiqueta);
    if (clase) e.className = clase;
    if (texto !== undefined && texto !== null) e.textContent = String(texto);
    return e;
  }
  function abierta(s) {
    return s.estado === "nueva" || s.estado === "asignada" || s.estado === "en_camino";
  }
  function porCobrar(s) {
    return s.estado === "atendida" && !s.pagada && s.monto_c > 0;
  }
  function etiqueta(estado) {
    return ETIQUETAS[estado] || estado;
  }
  function cuando(p) {
    if (!p) return "Sin fecha";
    var dia = p.slice(0, 10), hora = p.slice(11, 16);
    if (dia === datos.hoy) return "Hoy " + hora;
    return dia.slice(8, 10) + "/" + dia.slice(5, 7) + " " + hora;
  }
  function buscar(id) {
    for (var i = 0; i < datos.solicitudes.length; i++) if (datos.solicitudes[i].id === id) return datos.solicitudes[i];
    return null;
  }
  function conPosicion(s) {
    return typeof s.lat === "number" && typeof s.lng === "number";
  }
  function dialogoAbierto() {
    return !!document.querySelector("dialog[open]");
  }
  function aviso(texto, tipo, ms) {
    B.aviso(texto, tipo, ms);
  }

  // GET with the expired-login and offline cases turned into replies.
  function obtener(url) {
    return fetch(url, { headers: { Accept: "application/json" }, credentials: "same-origin" })
      .then(function (r) {
        var tipo = r.headers.get("content-type") || "";
        if (tipo.indexOf("json") < 0) return { ok: false, error: r.redirected ? SESION_EXPIRADA : "Error " + r.status };
        return r.json();
      })
      .catch(function () {
        return { ok: false, error: "Sin conexión con el servidor" };
      });
  }

  // ---- The map ----

  var mapa = L.map(caja, { zoomControl: true }).setView([Number(caja.dataset.lat), Number(caja.dataset.lng)], 11);
  mapa.attributionControl.setPrefix('<a href="https://leafletjs.com">Leaflet</a>');
  function capa(oscura) {
    return L.tileLayer(TILES, {
      maxZoom: 19,
      referrerPolicy: "strict-origin-when-cross-origin",
      className: oscura ? "mp-capa-oscura" : "",
      attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a>',
    });
  }
  var capas = { "Oscuro": capa(true), "Calles (claro)": capa(false) };
  var guardada = null;
  try { guardada = localStorage.getItem("mp-capa"); } catch (e) { /* storage off */ }
  (guardada === "calles" ? capas["Calles (claro)"] : capas["Oscuro"]).addTo(mapa);
  L.control.layers(capas, null, { position: "topright" }).addTo(mapa);
  mapa.on("baselayerchange", function (e) {
    try { localStorage.setItem("mp-capa", e.name === "Calles (claro)" ? "calles" : "oscuro"); } catch (x) { /* storage off */ }
  });
  var capaRuta = L.layerGroup().addTo(mapa);

  // ---- Markers ----

  function iniciales(nombre) {
    var r = "";
    (nombre || "").split(/\s+/).forEach(function (p) {
      if (p && r.length < 2 && p.slice(-1) !== ".") r += p.charAt(0).toUpperCase();
    });
    return r || "•";
  }
  function signo(s) {
    if (s.estado === "nueva") return "+";
    if (s.estado === "asignada") return iniciales(s.personal);
    if (s.estado === "en_camino") return "➜";
    if (s.estado === "atendida") return "✓";
    if (s.estado === "cancelada") return "×";
    return "•";
  }
  function claveIcono(s) {
    return [s.estado, s.pagada, s.cobro_pendiente, s.prioridad, s.personal, s.monto_c].join("|");
  }
  function icono(s) {
    var p = el("div", "mp-pin " + s.estado + (s.pagada ? " pagada" : ""));
    p.appendChild(el("span", "mp-gota"));
    p.appendChild(el("span", "mp-signo", signo(s)));
    if (abierta(s) && s.prioridad === "urgente") {
      var u = el("span", "mp-urgente", "!");
      u.title = "Urgente";
      p.appendChild(u);
    }
    if (s.pagada) p.appendChild(el("span", "mp-chip ok", "CoDi ✓"));
    else if (s.cobro_pendiente) p.appendChild(el("span", "mp-chip aviso parpadea", "CoDi…"));
    else if (porCobrar(s)) p.appendChild(el("span", "mp-chip aviso", "$ cobrar"));
    return L.divIcon({ className: "mp-icono", html: p, iconSize: [34, 42], iconAnchor: [17, 37], popupAnchor: [0, -34] });
  }
  function apilado(s) {
    if (abierta(s) && s.prioridad === "urgente") return 600;
    return s.estado === "cancelada" ? -200 : 0;
  }

  function fila(dl, titulo, valor) {
    var d = el("div");
    d.appendChild(el("dt", null, titulo));
    d.appendChild(el("dd", null, valor));
    dl.appendChild(d);
  }
  function popup(s) {
    var c = el("div", "mp-popup");
    var chips = el("div", "acciones");
    chips.appendChild(el("span", "chip", etiqueta(s.estado)));
    if (abierta(s) && s.prioridad === "urgente") chips.appendChild(el("span", "chip mal", "Urgente"));
    if (s.pagada) chips.appendChild(el("span", "chip ok", "Pagada por CoDi"));
    else if (s.cobro_pendiente) chips.appendChild(el("span", "chip aviso", "Esperando pago CoDi"));
    else if (porCobrar(s)) chips.appendChild(el("span", "chip aviso", "Por cobrar"));
    c.appendChild(chips);
    c.appendChild(el("h3", null, s.titulo));
    if (s.descripcion) c.appendChild(el("p", null, s.descripcion));
    var dl = el("dl");
    fila(dl, "Cliente", s.cliente || "—");
    fila(dl, "Dirección", s.direccion || "—");
    fila(dl, "Técnico", s.personal || "Sin asignar");
    if (s.programada) fila(dl, "Programada", cuando(s.programada));
    fila(dl, "Servicio", s.servicio || "—");
    fila(dl, "Monto", (s.monto_c ? B.pesos(s.monto_c) : "Por definir") + (s.pagada ? " · pagado" : ""));
    c.appendChild(dl);

    if (abierta(s) && datos.personal.length) {
      var asignar = el("div", "acciones");
      var eleccion = el("select");
      eleccion.appendChild(new Option("Elegir técnico…", ""));
      datos.personal.forEach(function (t) {
        eleccion.appendChild(new Option(t.nombre, String(t.id), false, t.id === s.personal_id));
      });
      var b = el("button", "btn", s.personal_id ? "Reasignar" : "Asignar");
      b.type = "button";
      b.addEventListener("click", function () {
        if (!eleccion.value) return aviso("Elige un técnico de la lista", "error");
        accion(s.id, "/asignar", { personal_id: Number(eleccion.value) }, b);
      });
      asignar.appendChild(eleccion);
      asignar.appendChild(b);
      c.appendChild(asignar);
    }

    var acciones = el("div", "acciones");
    function boton(texto, clase, alHacer) {
      var b = el("button", "btn " + (clase || ""), texto);
      b.type = "button";
      b.addEventListener("click", function () { alHacer(b); });
      acciones.appendChild(b);
    }
    function enlace(texto, href) {
      var a = el("a", "btn", texto);
      a.href = href;
      acciones.appendChild(a);
    }
    if ((s.estado === "nueva" || s.estado === "asignada") && s.personal_id)
      boton("🚐 En camino", "", function (b) { accion(s.id, "/estado", { estado: "en_camino" }, b); });
    if (s.estado === "asignada" || s.estado === "en_camino")
      boton("✓ Atendida", "", function (b) { accion(s.id, "/estado", { estado: "atendida" }, b); });
    if (!s.pagada && s.estado !== "cancelada") {
      if (s.cobro_pendiente && s.cobro_id) {
        enlace("Ver cobro en curso", base + "/cobros/" + encodeURIComponent(s.cobro_id));
        boton("Cobrar por otro canal", "", function () { abrirCobro(s, true); });
      } else {
        boton("⌁ Cobrar con CoDi", "btn-primario", function () { abrirCobro(s, false); });
      }
    }
    if (s.pagada && s.cobro_id) enlace("Ver cobro y comprobante", base + "/cobros/" + encodeURIComponent(s.cobro_id));
    if (abierta(s) && !s.pagada)
      boton("Cancelar", "btn-fantasma", function (b) {
        B.confirmar("¿Cancelar «" + (s.titulo || "la solicitud") + "»?", { si: "Sí, cancelar", no: "No, conservar", destruye: true }).then(function (si) {
          if (si) accion(s.id, "/estado", { estado: "cancelada" }, b);
        });
      });
    c.appendChild(acciones);
    return c;
  }

  function ponerMarcador(s) {
    var ya = marcadores[s.id];
    var clave = claveIcono(s);
    if (!ya) {
      var m = L.marker([s.lat, s.lng], { icon: icono(s), title: s.titulo, keyboard: true, riseOnHover: true, zIndexOffset: apilado(s) });
      m.bindPopup(popup(s), { maxWidth: 330 });
      m.addTo(mapa);
      marcadores[s.id] = { m: m, clave: clave };
      return;
    }
    if (ya.clave !== clave) {
      ya.m.setIcon(icono(s));
      ya.m.setZIndexOffset(apilado(s));
      ya.clave = clave;
    }
    ya.m.setLatLng([s.lat, s.lng]);
    ya.m.setPopupContent(popup(s));
  }

  // ---- Filter, list and paint ----

  function pasa(s) {
    var f = filtro.estado;
    if (f === "activas" && s.estado === "cancelada") return false;
    if (f === "abiertas" && !abierta(s)) return false;
    if (f === "por_cobrar" && !porCobrar(s)) return false;
    if (f === "pagadas" && !s.pagada) return false;
    if (ETIQUETAS[f] && s.estado !== f) return false;
    if (filtro.tecnico === "sin" && s.personal_id) return false;
    if (filtro.tecnico && filtro.tecnico !== "sin" && String(s.personal_id) !== filtro.tecnico) return false;
    var dia = (s.programada || "").slice(0, 10);
    if (filtro.periodo === "hoy" && dia !== datos.hoy) return false;
    if (filtro.periodo === "semana" && (!dia || dia < datos.hoy || dia >= datos.semana_hasta)) return false;
    return true;
  }

  function itemDeLista(s) {
    var li = el("li", "mp-item " + s.estado + (s.id === activa ? " activo" : ""));
    li.dataset.id = String(s.id);
    li.appendChild(el("span", "mp-punto"));
    // The list keeps its items; the request's text is what takes the focus.
    var medio = el("div", "mp-item-cuerpo");
    medio.tabIndex = 0;
    medio.setAttribute("role", "button");
    medio.appendChild(el("strong", null, s.titulo));
    medio.appendChild(el("small", null, (s.cliente || "Sin cliente") + (s.colonia ? " · " + s.colonia : "")));
    medio.appendChild(el("small", null, [etiqueta(s.estado), s.personal || "Sin técnico", cuando(s.programada)].join(" · ")));
    li.appendChild(medio);
    var der = el("div", "mp-item-der");
    if (abierta(s) && s.prioridad === "urgente") der.appendChild(el("span", "chip mal", "Urgente"));
    if (s.monto_c) der.appendChild(el("span", null, B.pesos(s.monto_c)));
    if (s.pagada) der.appendChild(el("span", "chip ok", "CoDi ✓"));
    else if (s.cobro_pendiente) der.appendChild(el("span", "chip aviso", "Esperando pago"));
    else if (porCobrar(s)) der.appendChild(el("span", "chip aviso", "Por cobrar"));
    li.appendChild(der);
    li.addEventListener("click", function () { enfocar(s.id); });
    li.addEventListener("keydown", function (e) {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        enfocar(s.id);
      }
    });
    return li;
  }

  function pintar() {
    var visibles = datos.solicitudes.filter(pasa);
    var vistos = {};
    visibles.forEach(function (s) {
      if (!conPosicion(s)) return;
      vistos[s.id] = true;
      ponerMarcador(s);
    });
    Object.keys(marcadores).forEach(function (id) {
      if (!vistos[id]) {
        mapa.removeLayer(marcadores[id].m);
        delete marcadores[id];
      }
    });
    var lista = document.getElementById("mp-lista");
    lista.replaceChildren();
    if (!visibles.length) lista.appendChild(el("li", "vacio", "No hay solicitudes con estos filtros."));
    visibles.forEach(function (s) { lista.appendChild(itemDeLista(s)); });
    document.getElementById("mp-cuenta").textContent = visibles.length + " de " + datos.solicitudes.length + " solicitudes";
    document.querySelectorAll("[data-kpi]").forEach(function (e) {
      var v = (datos.kpis || {})[e.dataset.kpi] || 0;
      e.textContent = e.hasAttribute("data-pesos") ? B.pesos(v) : String(v);
    });
  }

  function itemDe(id) {
    return document.querySelector('#mp-lista [data-id="' + id + '"]');
  }

  function enfocar(id) {
    activa = id;
    document.querySelectorAll("#mp-lista .mp-item").forEach(function (li) {
      li.classList.toggle("activo", li.dataset.id === String(id));
    });
    var li = itemDe(id);
    if (li) li.scrollIntoView({ block: "nearest" });
    var m = marcadores[id];
    if (!m) return aviso("Esta solicitud no tiene ubicación o está oculta por los filtros.", "info");
    var abierto = false;
    function abrirPopup() {
      if (abierto) return;
      abierto = true;
      m.m.openPopup();
    }
    mapa.once("moveend", abrirPopup);
    setTimeout(abrirPopup, 1100);
    mapa.flyTo(m.m.getLatLng(), Math.max(15, mapa.getZoom()), { duration: 0.8 });
  }

  function saltar(id) {
    var m = marcadores[id];
    var pinEl = m && m.m.getElement() && m.m.getElement().querySelector(".mp-pin");
    if (pinEl) {
      pinEl.classList.remove("salta");
      void pinEl.offsetWidth;
      pinEl.classList.add("salta");
    }
    var li = itemDe(id);
    if (li) {
      li.classList.remove("destello");
      void li.offsetWidth;
      li.classList.add("destello");
    }
  }

  // ---- Live refresh ----

  function refrescar() {
    return obtener(base + "/mapa/datos").then(function (r) {
      if (!r || r.ok !== true) return;
      var antes = {};
      datos.solicitudes.forEach(function (s) { antes[s.id] = s; });
      datos = r;
      pintar();
      datos.solicitudes.forEach(function (s) {
        var a = antes[s.id];
        if (!a) return;
        if (s.pagada && !a.pagada) {
          saltar(s.id);
          var m = marcadores[s.id];
          if (m && !dialogoAbierto() && !m.m.isPopupOpen())
            mapa.flyTo(m.m.getLatLng(), Math.max(14, mapa.getZoom()), { duration: 0.8 });
        } else if (s.estado !== a.estado || s.personal_id !== a.personal_id) {
          saltar(s.id);
        }
      });
      if (rutaActiva) trazar(true);
    });
  }

  document.addEventListener("brenvoli:evento", function (e) {
    var t = e.detail && e.detail.tipo;
    if (t !== "mapa" && t !== "pago" && t !== "cobro") return;
    clearTimeout(esperaRefresco);
    esperaRefresco = setTimeout(refrescar, 350);
  });
  B.alReabrir(refrescar);

  function accion(id, ruta, cuerpo, boton) {
    if (boton) boton.disabled = true;
    return B.post(base + "/mapa/" + id + ruta, cuerpo).then(function (r) {
      if (boton) boton.disabled = false;
      if (!r || !r.ok) return aviso((r && r.error) || "No se pudo completar la acción", "error", 8000);
      return refrescar().then(function () {
        var m = marcadores[id];
        if (m && !m.m.isPopupOpen()) m.m.openPopup();
      });
    }, function () {
      if (boton) boton.disabled = false;
      aviso("No se pudo completar la acción", "error", 8000);
    });
  }

  // ---- Creating a request ----

  var dNueva = document.getElementById("mp-nueva");
  var fNueva = document.getElementById("mp-nueva-forma");
  var resultados = document.getElementById("mp-resultados");
  var avisoPunto = document.getElementById("mp-eligiendo");

  function errorEn(forma, texto) {
    var e = forma.querySelector("[data-error]");
    e.textContent = texto || "";
    e.hidden = !texto;
  }
  function quitarPin() {
    if (pin) mapa.removeLayer(pin);
    pin = null;
    pinPos = null;
    document.getElementById("mp-ubicacion").textContent = "Sin ubicación: búscala o márcala en el mapa";
  }
  function ponerPin(latlng) {
    var lat = Math.round(latlng.lat * 1e6) / 1e6, lng = Math.round(latlng.lng * 1e6) / 1e6;
    pinPos = { lat: lat, lng: lng };
    if (!pin) {
      var p = el("div", "mp-pin");
      var gota = el("span", "mp-gota");
      gota.style.setProperty("--c", "var(--mal)");
      p.appendChild(gota);
      p.appendChild(el("span", "mp-signo", "＋"));
      pin = L.marker([lat, lng], {
        draggable: true, zIndexOffset: 1000, title: "Arrastra para ajustar",
        icon: L.divIcon({ className: "mp-icono", html: p, iconSize: [34, 42], iconAnchor: [17, 37] }),
      }).addTo(mapa);
      pin.on("dragend", function () { ponerPin(pin.getLatLng()); });
    } else {
      pin.setLatLng([lat, lng]);
    }
    document.getElementById("mp-ubicacion").textContent = "📍 Ubicación marcada: " + lat.toFixed(5) + ", " + lng.toFixed(5);
  }
  function abrirNueva(punto) {
    fNueva.reset();
    montoSigue = true;
    fNueva.querySelector("[data-cliente-nuevo]").hidden = true;
    resultados.hidden = true;
    resultados.replaceChildren();
    errorEn(fNueva, "");
    quitarPin();
    if (punto) ponerPin(punto);
    if (!dNueva.open) dNueva.showModal();
    fNueva.elements.titulo.focus();
  }
  // Reopens the dialog as it was (choosing a point keeps the form).
  function reabrirNueva() {
    eligiendo = false;
    avisoPunto.hidden = true;
    caja.classList.remove("eligiendo");
    if (!dNueva.open) dNueva.showModal();
  }
  document.querySelector("[data-mp-nueva]").addEventListener("click", function () { abrirNueva(null); });
  dNueva.addEventListener("close", function () {
    if (!eligiendo) quitarPin();
  });
  document.querySelector("[data-mp-marcar]").addEventListener("click", function () {
    eligiendo = true;
    dNueva.close();
    avisoPunto.hidden = false;
    caja.classList.add("eligiendo");
    caja.scrollIntoView({ block: "center", behavior: "smooth" });
  });
  document.querySelector("[data-mp-cancelar-punto]").addEventListener("click", reabrirNueva);
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape" && eligiendo) reabrirNueva();
  });
  mapa.on("click", function (e) {
    if (eligiendo) {
      ponerPin(e.latlng);
      reabrirNueva();
      return;
    }
    var b = el("button", "btn btn-primario", "＋ Nueva solicitud aquí");
    b.type = "button";
    var aqui = L.popup().setLatLng(e.latlng).setContent(b).openOn(mapa);
    b.addEventListener("click", function () {
      mapa.closePopup(aqui);
      abrirNueva(e.latlng);
    });
  });

  fNueva.elements.cliente_id.addEventListener("change", function () {
    var nuevo = this.value === "nuevo";
    var campo = fNueva.querySelector("[data-cliente-nuevo]");
    campo.hidden = !nuevo;
    if (nuevo) fNueva.elements.cliente_nuevo.focus();
  });
  fNueva.elements.servicio_id.addEventListener("change", function () {
    var op = this.selectedOptions[0];
    var precio = Number((op && op.dataset.precio) || 0);
    var monto = fNueva.elements.monto;
    if (montoSigue || !monto.value.trim()) {
      monto.value = precio > 0 ? (precio / 100).toFixed(2) : "";
      montoSigue = true;
    }
    var titulo = fNueva.elements.titulo;
    if (!titulo.value.trim() && precio > 0 && op) titulo.value = op.textContent.split(" · ")[0];
  });
  fNueva.elements.monto.addEventListener("input", function () { montoSigue = false; });

  function buscarDireccion() {
    var q = fNueva.elements.direccion.value.trim();
    var boton = fNueva.querySelector("[data-mp-buscar]");
    resultados.hidden = false;
    resultados.replaceChildren();
    if (q.length < 4) {
      resultados.appendChild(el("li", "nota", "Escribe la dirección: calle y número, colonia y municipio."));
      return;
    }
    resultados.appendChild(el("li", "nota", "Buscando en OpenStreetMap…"));
    boton.disabled = true;
    obtener(base + "/mapa/geocodificar?q=" + encodeURIComponent(q)).then(function (r) {
      boton.disabled = false;
      resultados.replaceChildren();
      if (!r || !r.ok) return resultados.appendChild(el("li", "mp-error", (r && r.error) || "No se pudo buscar"));
      if (!r.resultados.length)
        return resultados.appendChild(el("li", "nota", "Sin resultados. Marca el punto directamente en el mapa."));
      r.resultados.forEach(function (l) {
        var li = el("li");
        var b = el("button", "btn btn-fantasma", l.nombre);
        b.type = "button";
        b.addEventListener("click", function () {
          ponerPin(L.latLng(l.lat, l.lng));
          mapa.setView([l.lat, l.lng], 16);
          resultados.hidden = true;
        });
        li.appendChild(b);
        resultados.appendChild(li);
      });
    }).catch(function () {
      boton.disabled = false;
      resultados.replaceChildren(el("li", "mp-error", "No se pudo buscar. Marca el punto directamente en el mapa."));
    });
  }
  fNueva.querySelector("[data-mp-buscar]").addEventListener("click", buscarDireccion);
  fNueva.elements.direccion.addEventListener("keydown", function (e) {
    if (e.key === "Enter") {
      e.preventDefault();
      buscarDireccion();
    }
  });

  function numeroO(valor) {
    return valor && valor !== "nuevo" ? Number(valor) : null;
  }
  fNueva.addEventListener("submit", function (e) {
    e.preventDefault();
    var f = fNueva.elements;
    if (!f.titulo.value.trim()) return errorEn(fNueva, "Escribe qué hay que hacer.");
    if (!pinPos) return errorEn(fNueva, "Marca la ubicación: busca la dirección o usa «Marcar en el mapa».");
    errorEn(fNueva, "");
    var guardar = fNueva.querySelector("button[type=submit]");
    guardar.disabled = true;
    B.post(base + "/mapa", {
      titulo: f.titulo.value,
      descripcion: f.descripcion.value,
      cliente_id: numeroO(f.cliente_id.value),
      cliente_nuevo: f.cliente_id.value === "nuevo" ? f.cliente_nuevo.value : "",
      servicio_id: numeroO(f.servicio_id.value),
      monto: f.monto.value,
      direccion: f.direccion.value,
      lat: pinPos.lat,
      lng: pinPos.lng,
      prioridad: f.prioridad.value,
      personal_id: numeroO(f.personal_id.value),
      programada: f.programada.value,
    }).then(function (r) {
      guardar.disabled = false;
      if (!r || !r.ok) return errorEn(fNueva, (r && r.error) || "No se pudo guardar la solicitud");
      dNueva.close();
      refrescar().then(function () {
        if (!marcadores[r.id]) {
          filtro = { estado: "activas", tecnico: "", periodo: "todo" };
          document.getElementById("mp-f-estado").value = "activas";
          document.getElementById("mp-f-tecnico").value = "";
          marcarPeriodo("todo");
          pintar();
        }
        enfocar(r.id);
      });
    }, function () {
      guardar.disabled = false;
      errorEn(fNueva, "No se pudo guardar la solicitud");
    });
  });

  // ---- Charging on site ----

  var dCobro = document.getElementById("mp-cobro");
  var fCobro = document.getElementById("mp-cobro-forma");
  var cobrando = null; // { id, nuevo }

  function abrirCobro(s, nuevo) {
    mapa.closePopup();
    cobrando = { id: s.id, nuevo: nuevo };
    fCobro.reset();
    errorEn(fCobro, "");
    dCobro.querySelector("[data-concepto]").textContent = s.concepto;
    dCobro.querySelector("[data-lugar]").textContent = [s.cliente, s.direccion].filter(Boolean).join(" · ");
    fCobro.elements.monto.value = s.monto_c > 0 ? (s.monto_c / 100).toFixed(2) : "";
    fCobro.querySelector("[data-telefono]").hidden = true;
    fCobro.elements.telefono.required = false;
    fCobro.elements.telefono.value = "";
    dCobro.showModal();
    if (!(s.monto_c > 0)) fCobro.elements.monto.focus();
  }
  fCobro.addEventListener("change", function (e) {
    if (e.target.name !== "canal") return;
    var pn = e.target.value === "pn";
    fCobro.querySelector("[data-telefono]").hidden = !pn;
    fCobro.elements.telefono.required = pn;
    if (pn) fCobro.elements.telefono.focus();
  });
  fCobro.addEventListener("submit", function (e) {
    e.preventDefault();
    if (!cobrando) return;
    var f = fCobro.elements;
    var canal = f.canal.value;
    var monto = Math.round(parseFloat(f.monto.value.replace(/[,$\s]/g, "")) * 100);
    if (!(monto > 0)) return errorEn(fCobro, "Escribe el monto a cobrar.");
    var telefono = "";
    if (canal === "pn") {
      telefono = f.telefono.value.replace(/\D/g, "");
      if (!(telefono.length === 10 || (telefono.length === 12 && telefono.slice(0, 2) === "52")))
        return errorEn(fCobro, "El celular debe tener 10 dígitos.");
    }
    errorEn(fCobro, "");
    var boton = fCobro.querySelector("[data-mp-cobrar]");
    boton.disabled = true;
    boton.textContent = "Creando cobro…";
    function listo() {
      boton.disabled = false;
      boton.textContent = "Cobrar con CoDi";
    }
    B.post(base + "/mapa/" + cobrando.id + "/cobro", { canal: canal, telefono: telefono, monto_c: monto, nuevo: cobrando.nuevo })
      .then(function (r) {
        listo();
        if (!r || !r.ok) return errorEn(fCobro, (r && r.error) || "No se pudo crear el cobro");
        if (r.canal === "pn" && !r.existente) {
          aviso("📲 Notificación CoDi enviada al celular del cliente. El pin se pondrá verde en cuanto pague.", "pago", 9000);
          f.telefono.value = "";
          dCobro.close();
          return refrescar();
        }
        window.location.href = r.url;
      }, function () {
        listo();
        errorEn(fCobro, "No se pudo crear el cobro");
      });
  });

  // ---- Day route ----

  var areaRuta = document.getElementById("mp-ruta");
  function limpiarRuta() {
    capaRuta.clearLayers();
  }
  function trazar(silencio) {
    var tecnico = silencio && rutaActiva ? rutaActiva.tecnico : document.getElementById("mp-r-tecnico").value;
    var dia = silencio && rutaActiva ? rutaActiva.dia : document.getElementById("mp-r-dia").value || datos.hoy;
    if (!tecnico) return aviso("Elige un técnico", "error");
    limpiarRuta();
    rutaActiva = { tecnico: tecnico, dia: dia };
    return obtener(base + "/mapa/ruta?personal_id=" + encodeURIComponent(tecnico) + "&dia=" + encodeURIComponent(dia))
      .then(function (r) {
        areaRuta.replaceChildren();
        if (!r || !r.ok) {
          var a = el("p", "alerta mal", (r && r.error) || "No se pudo trazar la ruta");
          a.setAttribute("role", "alert");
          return areaRuta.appendChild(a);
        }
        if (!r.paradas.length) {
          areaRuta.appendChild(el("p", "nota", r.tecnico + " no tiene visitas con ubicación ese día."));
        } else {
          var puntos = r.paradas.map(function (p) { return [p.solicitud.lat, p.solicitud.lng]; });
          var acento = getComputedStyle(document.body).getPropertyValue("--acento").trim() || "#4D7CFF";
          L.polyline(puntos, { color: acento, weight: 9, opacity: 0.22 }).addTo(capaRuta);
          L.polyline(puntos, { color: acento, weight: 3, opacity: 0.95, dashArray: "8 8" }).addTo(capaRuta);
          r.paradas.forEach(function (p) {
            var n = el("div", "mp-numero", p.orden);
            L.marker([p.solicitud.lat, p.solicitud.lng], {
              icon: L.divIcon({ className: "mp-icono", html: n, iconSize: [26, 26], iconAnchor: [13, 13] }),
              keyboard: false,
            }).addTo(capaRuta);
          });
          if (!silencio) mapa.flyToBounds(L.latLngBounds(puntos).pad(0.25), { maxZoom: 15, duration: 0.8 });
          var resumen = r.tecnico + " · " + r.paradas.length + (r.paradas.length === 1 ? " visita" : " visitas") + " · ~" + r.km +
            " km en línea recta" + (r.sin_ubicacion ? " · " + r.sin_ubicacion + " sin ubicación" : "");
          areaRuta.appendChild(el("p", null, resumen));
          var ol = el("ol");
          r.paradas.forEach(function (p) {
            var s = p.solicitud;
            var li = el("li");
            li.appendChild(el("strong", null, s.titulo));
            li.appendChild(el("small", null, cuando(s.programada) + " · " + (s.colonia || s.direccion) + (p.km ? " · +" + p.km + " km" : "")));
            li.addEventListener("click", function () { enfocar(s.id); });
            ol.appendChild(li);
          });
          areaRuta.appendChild(ol);
        }
        areaRuta.appendChild(el("p", "nota", "Orden sugerido: empieza por la visita más temprana y sigue con la más cercana. Distancias aproximadas, sin tráfico."));
        var quitar = el("button", "btn btn-chico", "Quitar ruta");
        quitar.type = "button";
        quitar.addEventListener("click", function () {
          limpiarRuta();
          rutaActiva = null;
          areaRuta.replaceChildren();
        });
        areaRuta.appendChild(quitar);
      });
  }
  document.querySelector("[data-mp-trazar]").addEventListener("click", function () { trazar(false); });

  // ---- Page controls ----

  document.querySelectorAll("[data-mp-pestana]").forEach(function (b) {
    b.addEventListener("click", function () {
      document.querySelectorAll("[data-mp-pestana]").forEach(function (o) {
        var esta = o === b;
        o.classList.toggle("activo", esta);
        o.setAttribute("aria-selected", esta ? "true" : "false");
      });
      document.querySelectorAll("[data-mp-panel]").forEach(function (p) {
        p.hidden = p.dataset.mpPanel !== b.dataset.mpPestana;
      });
    });
  });
  function marcarPeriodo(valor) {
    filtro.periodo = valor;
    document.querySelectorAll("[data-mp-periodo]").forEach(function (o) {
      o.classList.toggle("activo", o.dataset.mpPeriodo === valor);
    });
  }
  document.querySelectorAll("[data-mp-periodo]").forEach(function (b) {
    b.addEventListener("click", function () {
      marcarPeriodo(b.dataset.mpPeriodo);
      pintar();
    });
  });
  document.getElementById("mp-f-estado").addEventListener("change", function () {
    filtro.estado = this.value;
    pintar();
  });
  document.getElementById("mp-f-tecnico").addEventListener("change", function () {
    filtro.tecnico = this.value;
    pintar();
  });
  [dNueva, dCobro].forEach(function (d) {
    d.addEventListener("click", function (e) {
      if (e.target === d || e.target.closest("[data-cerrar]")) d.close();
    });
  });

  // ---- Start ----

  pintar();
  var ids = Object.keys(marcadores);
  if (ids.length) {
    var limites = L.latLngBounds(ids.map(function (id) { return marcadores[id].m.getLatLng(); }));
    mapa.fitBounds(limites.pad(0.15), { maxZoom: 14 });
  }
  var pedida = Number(new URLSearchParams(window.location.search).get("solicitud"));
  if (pedida && buscar(pedida)) setTimeout(function () { enfocar(pedida); }, 400);
  caja.dataset.listo = "1";
})();
