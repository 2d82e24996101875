// The setup wizard (one question per screen, recommendation, review and
// creation) and the reveal of the ready page. Everything the visitor types is
// drawn as text (textContent), never as markup.
(function () {
  "use strict";

  var reducido = window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

  function el(tag, attrs) {
    var n = document.createElement(tag);
    if (attrs) {
      for (var k in attrs) {
        if (!Object.prototype.hasOwnProperty.call(attrs, k) || attrs[k] == null || attrs[k] === false) continue;
        if (k === "texto") n.textContent = attrs[k];
        else if (k === "clase") n.className = attrs[k];
        else if (k.slice(0, 2) === "on") n.addEventListener(k.slice(2), attrs[k]);
        else n.setAttribute(k, attrs[k] === true ? "" : attrs[k]);
      }
    }
    for (var i = 2; i < arguments.length; i++) {
      var h = arguments[i];
      if (h == null || h === false) continue;
      n.appendChild(typeof h === "string" ? document.createTextNode(h) : h);
    }
    return n;
  }

  // ---------------------------------------------------------------- wizard
  function asistente(raiz) {
    var datos = JSON.parse(document.getElementById("asistente-datos").textContent);
    var giros = datos.giros || [];
    var catalogo = datos.catalogo || [];
    var OTRO = { id: "otro", nombre: "Otro giro", icono: "✧", color: "#A78BFA",
      lema: "Cuéntanos qué haces y armamos tu forma a la medida.", cliente: "cliente", clientes: "Clientes", modulos: [] };
    var CLAVE = "brenvoli-asistente";
    var VACIAS = { nombre: "", giro: "", reservas: null, mensualidades: null, domicilio: null, mesas: null,
      insumos: null, nomina: null, directorio: null, rieles: null, cobro: "", tamano: "" };

    var escena = document.getElementById("asis-escena");
    var progreso = document.getElementById("asis-progreso");
    var pasoTxt = document.getElementById("asis-paso");
    var atras = document.getElementById("asis-atras");
    var forma = document.getElementById("asis-forma");

    var estado = { r: Object.assign({}, VACIAS), paso: "portada" };
    var respuesta = null;  // last recommendation reply, memory only
    var temporizadores = [];

    function giroDe(id) {
      for (var i = 0; i < giros.length; i++) if (giros[i].id === id) return giros[i];
      return id ? OTRO : null;
    }
    function giroActual() { return giroDe(estado.r.giro); }
    function plural() { var g = giroActual(); return g ? String(g.clientes).toLowerCase() : "clientes"; }
    function segun(mapa, resto) { var g = estado.r.giro; return Object.prototype.hasOwnProperty.call(mapa, g) ? mapa[g] : resto; }
    function nombreNegocio() { return estado.r.nombre || "tu negocio"; }

    var PREGUNTAS = [
      { id: "nombre", tipo: "texto", ceja: "Empecemos", q: function () { return "¿Cómo se llama tu negocio?"; },
        sub: function () { return "Así lo verán tus clientes en cada cobro CoDi y en sus comprobantes."; } },
      { id: "giro", tipo: "giro", ceja: "Tu forma de partida", q: function () { return "¿A qué se dedica " + nombreNegocio() + "?"; },
        sub: function () { return "Elegimos el vocabulario y la forma típica; después la ajustamos a ti."; } },
      { id: "reservas", tipo: "sino", ceja: "Horarios", modulo: "agenda",
        q: function () { return segun({ hospital: "¿Tus pacientes agendan cita?", escuela: "¿Das clases individuales que se reservan?",
          gimnasio: "¿Tus socios reservan lugar en clases?", restaurante: "¿Tus comensales reservan mesa u horario?" }, "¿Tus " + plural() + " reservan horario?"); },
        sub: function () { return segun({ hospital: "Consultas, estudios o terapias con día y hora.", escuela: "Regularización, idiomas, música…",
          gimnasio: "Spinning, yoga, entrenamientos con cupo." }, "Citas, servicios o visitas con día y hora."); } },
      { id: "mensualidades", tipo: "sino", ceja: "Cobranza", modulo: "cargos",
        q: function () { return segun({ hospital: "¿Llevas cuentas de pacientes con abonos?", escuela: "¿Cobras colegiaturas o mensualidades?",
          gimnasio: "¿Tus socios pagan membresía?" }, "¿Cobras mensualidades o cuentas a plazos?"); },
        sub: function () { return segun({ hospital: "Hospitalización, tratamientos largos, planes de pago.",
          escuela: "Con becas, recargos y aviso CoDi al celular de cada tutor.",
          gimnasio: "Mensual, anual o por paquete; el aviso llega el día de corte." }, "Igualas, suscripciones o pagos en parcialidades."); } },
      { id: "domicilio", tipo: "sino", ceja: "En la calle", modulo: "mapa",
        q: function () { return segun({ hospital: "¿Haces visitas a domicilio?", escuela: "¿Das clases a domicilio?",
          restaurante: "¿Entregas pedidos a domicilio?" }, "¿Vas a domicilio o recibes pedidos con dirección?"); },
        sub: function () { return segun({ hospital: "Consultas, toma de muestras o enfermería en casa.",
          restaurante: "Cada pedido con su dirección y su cobro CoDi." }, "Instalaciones, reparaciones, entregas, visitas."); } },
      { id: "mesas", tipo: "sino", ceja: "Tu local", modulo: "mesas",
        q: function () { return "¿Atiendes en mesas?"; },
        sub: function () { return "Cada mesa tendrá su propio QR CoDi y se libera sola al pagar."; },
        visible: function (g) { return g === "restaurante" || g === "servicios" || g === "otro"; } },
      { id: "insumos", tipo: "sino", ceja: "Inventario", modulo: "inventario",
        q: function () { return segun({ restaurante: "¿Quieres que tus platillos descuenten insumos solos?",
          hospital: "¿Manejas farmacia o insumos que se gastan?" }, "¿Vendes productos o platillos que gastan insumos?"); },
        sub: function () { return segun({ restaurante: "Recetas que restan tortillas, carne, salsas… y te avisan antes de que se acaben." },
          "Te avisamos cuando algo esté por acabarse."); },
        visible: function (g) { return g !== "escuela"; } },
      { id: "nomina", tipo: "sino", ceja: "Lo que sale", modulo: "egresos",
        q: function () { return segun({ escuela: "¿Pagas a maestros o proveedores?", hospital: "¿Pagas nómina al personal o a proveedores?" },
          "¿Tienes empleados a los que pagas nómina, o proveedores?"); },
        sub: function () { return "Lo que entra por CoDi y lo que sale, en un solo lugar."; } },
      { id: "directorio", tipo: "sino", ceja: "Tus personas", modulo: "clientes",
        q: function () { return "¿Necesitas un directorio de " + plural() + " con RFC?"; },
        sub: function () { return "Teléfono para avisos CoDi y datos fiscales listos para sus comprobantes."; } },
      { id: "cobro", tipo: "opciones", ceja: "Cómo cobras", q: function () { return "¿Cómo prefieres que te paguen?"; },
        sub: function () { return "Destacamos el canal CoDi que más vas a usar."; },
        opciones: [["mostrador", "▣", "En mostrador", "QR CoDi al frente: escanean y listo."],
          ["distancia", "📲", "A distancia", "Notificación al celular o enlace por WhatsApp."],
          ["ambos", "⇆", "Ambos", "QR cuando están enfrente, aviso cuando no."]] },
      { id: "tamano", tipo: "opciones", ceja: "Tu equipo", q: function () { return "¿Cuántas personas cobran en tu negocio?"; },
        sub: function () { return "Nos ayuda a preparar tu tablero (puedes cambiarlo después)."; },
        opciones: [["solo", "●", "Sólo yo", "Lo llevas tú, de punta a punta."], ["equipo", "●●", "2 a 10 personas", "Un equipo pequeño."],
          ["grande", "●●●", "Más de 10", "Varias áreas cobrando."], ["sucursales", "⌂", "Varias sucursales", "Más de un local."]] },
      { id: "rieles", tipo: "sino", ceja: "Más allá de CoDi", modulo: "conectores",
        q: function () { return "¿Te interesan otros rieles de pago?"; },
        sub: function () { return "SPEI, referencias bancarias, CFDI… conviviendo con CoDi en el mismo tablero."; } },
    ];

    function visibles() {
      var g = estado.r.giro;
      return PREGUNTAS.filter(function (p) { return !p.visible || p.visible(g); });
    }
    function pregunta(id) { for (var i = 0; i < PREGUNTAS.length; i++) if (PREGUNTAS[i].id === id) return PREGUNTAS[i]; return null; }
    function ultimaVisible() { var v = visibles(); return v[v.length - 1].id; }

    function moduloTitulo(id) {
      var g = giroActual();
      if (g && g.modulos) for (var i = 0; i < g.modulos.length; i++) if (g.modulos[i].id === id) return g.modulos[i].titulo;
      for (var j = 0; j < catalogo.length; j++) if (catalogo[j].id === id) return catalogo[j].titulo;
      return id;
    }
    function opcionCatalogo(id) { for (var j = 0; j < catalogo.length; j++) if (catalogo[j].id === id) return catalogo[j]; return null; }

    function guardar() {
      try { sessionStorage.setItem(CLAVE, JSON.stringify({ r: estado.r, paso: estado.paso })); } catch (e) { /* storage refused */ }
    }
    function cargar() {
      try {
        var t = sessionStorage.getItem(CLAVE);
        if (!t) return;
        var s = JSON.parse(t);
        if (s && s.r) for (var k in VACIAS) if (Object.prototype.hasOwnProperty.call(s.r, k)) estado.r[k] = s.r[k];
        if (s && typeof s.paso === "string") estado.paso = s.paso;
      } catch (e) { /* unreadable storage: start afresh */ }
      if (estado.paso === "pensando" || estado.paso === "revision") estado.paso = ultimaVisible();
      else if (estado.paso !== "portada" && !pregunta(estado.paso)) estado.paso = "portada";
    }

    function limpiarTemporizadores() { temporizadores.forEach(clearTimeout); temporizadores = []; }
    function despues(ms, f) { if (reducido || ms <= 0) { f(); return; } temporizadores.push(setTimeout(f, ms)); }

    function ir(paso) {
      limpiarTemporizadores();
      estado.paso = paso;
      guardar();
      var viejo = escena.firstElementChild;
      if (viejo && !reducido) {
        viejo.classList.add("sale");
        temporizadores.push(setTimeout(dibujar, 180));
      } else {
        dibujar();
      }
    }

    function siguiente() {
      var v = visibles();
      if (estado.paso === "portada") return ir(v[0].id);
      for (var i = 0; i < v.length; i++) if (v[i].id === estado.paso) return ir(i + 1 < v.length ? v[i + 1].id : "pensando");
      ir(v[0].id);
    }
    function anterior() {
      var v = visibles();
      if (estado.paso === "pensando" || estado.paso === "revision") return ir(v[v.length - 1].id);
      for (var i = 0; i < v.length; i++) if (v[i].id === estado.paso) return ir(i === 0 ? "portada" : v[i - 1].id);
      ir("portada");
    }

    function pintarProgreso() {
      var v = visibles();
      var total = v.length + 1;
      var pos = 0;
      if (estado.paso === "pensando" || estado.paso === "revision") pos = total;
      else for (var i = 0; i < v.length; i++) if (v[i].id === estado.paso) pos = i + 1;
      var pct = Math.round((pos / total) * 100);
      progreso.firstElementChild.style.width = pct + "%";
      progreso.setAttribute("aria-valuenow", String(pct));
      pasoTxt.textContent = estado.paso === "portada" ? "" : estado.paso === "revision" ? "Revisión" : Math.min(pos, v.length) + " de " + v.length;
      atras.hidden = estado.paso === "portada";
      var g = giroActual();
      if (g) document.body.style.setProperty("--acento", g.color);
    }

    function pintarForma() {
      forma.textContent = "";
      var q = pregunta(estado.paso);
      if (!q) { forma.hidden = true; return; }
      forma.hidden = false;
      var g = giroActual();
      catalogo.forEach(function (o) {
        if (o.fijo) return;
        var chip = el("span", { clase: "asis-chip", title: o.descripcion, "data-modulo": o.id }, o.icono + " " + moduloTitulo(o.id));
        PREGUNTAS.forEach(function (p) {
          if (p.modulo !== o.id) return;
          var v = estado.r[p.id];
          if (v === true) chip.classList.add("on");
          else if (v == null && g && (g.modulos || []).some(function (m) { return m.id === o.id; })) chip.classList.add("quizas");
        });
        forma.appendChild(chip);
      });
    }

    function enfocar(pantalla) {
      var candidatos = pantalla.querySelectorAll("input:not([name=sitio_web]), .asis-carta.elegida, .asis-carta, .asis-principal");
      if (candidatos.length) candidatos[0].focus({ preventScroll: false });
    }

    function tarjeta(numero, contenido, elegida, alElegir, clase) {
      var b = el("button", { type: "button", clase: "asis-carta" + (clase ? " " + clase : "") + (elegida ? " elegida" : ""),
        "data-num": String(numero), "aria-pressed": elegida ? "true" : "false" }, el("span", { clase: "asis-num", texto: String(numero) }));
      contenido.forEach(function (c) { b.appendChild(c); });
      b.addEventListener("click", function () {
        Array.prototype.forEach.call(b.parentNode.querySelectorAll(".asis-carta"), function (x) { x.classList.remove("elegida"); x.setAttribute("aria-pressed", "false"); });
        b.classList.add("elegida");
        b.setAttribute("aria-pressed", "true");
        alElegir();
        guardar();
        pintarForma();
        despues(260, siguiente);
      });
      return b;
    }

    function cabezaPregunta(q) {
      return [el("p", { clase: "asis-ceja", texto: q.ceja }), el("h1", { clase: "asis-pregunta", texto: q.q() }), el("p", { clase: "asis-sub tenue", texto: q.sub() })];
    }

    function dibujar() {
      escena.textContent = "";
      var p = estado.paso;
      var pantalla;
      if (p === "portada") pantalla = portada();
      else if (p === "pensando") pantalla = pensando();
      else if (p === "revision") pantalla = respuesta ? revision() : null;
      else pantalla = pantallaPregunta(pregunta(p));
      if (!pantalla) return ir("pensando");
      pantalla.classList.add("asis-pantalla");
      escena.appendChild(pantalla);
      pintarProgreso();
      pintarForma();
      enfocar(pantalla);
    }

    function portada() {
      var iconos = el("p", { clase: "asis-iconos", "aria-hidden": "true" });
      giros.concat([OTRO]).forEach(function (g) { iconos.appendChild(el("span", { style: "color:" + g.color, title: g.nombre, texto: g.icono })); });
      return el("div", { clase: "asis-portada" },
        el("div", { clase: "asis-sello", "aria-hidden": "true", texto: "✦" }),
        el("p", { clase: "asis-ceja", texto: "Crea tu Brenvoli" }),
        el("h1", null, "Un sistema de cobro que ", el("em", { texto: "toma tu forma" }), "."),
        el("p", { clase: "tenue", texto: "Contesta unas preguntas rápidas y armamos tu sistema a la medida: sólo los plugins que tu negocio necesita, alrededor del mismo motor de cobro CoDi sin comisión por transacción." }),
        iconos,
        el("button", { type: "button", clase: "btn-primario asis-principal", onclick: siguiente, texto: estado.r.nombre ? "Continuar donde me quedé →" : "Empezar →" }),
        el("p", { clase: "nota" }, "Toma un minuto. ", el("a", { href: "/entrar", texto: "¿Ya tienes tu Brenvoli? Entra aquí" })));
    }

    function pantallaPregunta(q) {
      var caja = el("div", { clase: "asis-q" });
      cabezaPregunta(q).forEach(function (n) { caja.appendChild(n); });
      if (q.tipo === "texto") {
        var aviso = el("p", { clase: "asis-error", role: "alert" });
        var campo = el("input", { name: "nombre", maxlength: "80", required: true, placeholder: "Ej. Taquería La Esquina", autocomplete: "organization" });
        campo.value = estado.r.nombre;
        var f = el("form", { clase: "asis-texto", novalidate: true }, campo,
          el("button", { type: "submit", clase: "btn-primario asis-principal", texto: "Continuar ↵" }), aviso);
        f.addEventListener("submit", function (e) {
          e.preventDefault();
          var v = campo.value.trim();
          if (!v) { aviso.textContent = "Escribe el nombre de tu negocio."; campo.focus(); return; }
          estado.r.nombre = v;
          siguiente();
        });
        caja.appendChild(f);
        return caja;
      }
      var cartas = el("div", { clase: "asis-cartas" });
      if (q.tipo === "giro") {
        giros.concat([OTRO]).forEach(function (g, i) {
          var c = tarjeta(i + 1, [el("span", { clase: "asis-icono", texto: g.icono }), el("strong", { texto: g.nombre }), el("small", { clase: "tenue", texto: g.lema })],
            estado.r.giro === g.id, function () {
              if (estado.r.giro !== g.id) { estado.r.mesas = null; estado.r.insumos = null; }
              estado.r.giro = g.id;
              pintarProgreso();
            });
          c.style.setProperty("--color-giro", g.color);
          cartas.appendChild(c);
        });
      } else if (q.tipo === "sino") {
        var m = opcionCatalogo(q.modulo) || { icono: "", descripcion: "" };
        var v = estado.r[q.id];
        cartas.appendChild(tarjeta(1, [el("strong", { texto: "Sí" }), el("small", { clase: "tenue", texto: m.descripcion }),
          el("span", { clase: "asis-enciende", texto: "Enciende: " + m.icono + " " + moduloTitulo(q.modulo) })], v === true, function () { estado.r[q.id] = true; }));
        cartas.appendChild(tarjeta(2, [el("strong", { texto: "No" }), el("small", { clase: "tenue", texto: "Por ahora no; lo puedes encender después." })],
          v === false, function () { estado.r[q.id] = false; }));
        cartas.appendChild(tarjeta(3, [el("strong", { texto: "No estoy seguro" }), el("small", { clase: "tenue", texto: "Usa la forma típica de mi giro." })],
          false, function () { estado.r[q.id] = null; }, "asis-chica"));
      } else {
        q.opciones.forEach(function (o, i) {
          cartas.appendChild(tarjeta(i + 1, [el("span", { clase: "asis-icono", texto: o[1] }), el("strong", { texto: o[2] }), el("small", { clase: "tenue", texto: o[3] })],
            estado.r[q.id] === o[0], function () { estado.r[q.id] = o[0]; }));
        });
      }
      caja.appendChild(cartas);
      return caja;
    }

    function pedir(url, cuerpo) {
      return fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(cuerpo), credentials: "same-origin" })
        .then(function (res) {
          return res.json().catch(function () { return {}; }).then(function (d) { return { res: res, d: d || {} }; });
        });
    }

    function pensando() {
      var linea = el("p", { clase: "tenue", texto: "Buscando la forma ideal para " + nombreNegocio() + "." });
      var caja = el("div", { clase: "asis-pensando" }, el("div", { clase: "asis-orbe", "aria-hidden": "true" }),
        el("h1", { texto: "Brenvoli está leyendo tus respuestas…" }), linea);
      var espera = new Promise(function (ok) { if (reducido) ok(); else setTimeout(ok, 1100); });
      var consulta = pedir("/crear/recomendacion", estado.r).then(function (x) {
        if (!x.res.ok || x.d.ok !== true) throw new Error(x.d.error || "Error " + x.res.status);
        return x.d;
      });
      Promise.all([consulta, espera]).then(function (v) {
        if (estado.paso !== "pensando") return;
        respuesta = v[0];
        ir("revision");
      }, function (e) {
        if (estado.paso !== "pensando") return;
        caja.appendChild(el("p", { clase: "asis-error", role: "alert", texto: (e && e.message) || "No pudimos armar tu forma." }));
        var b = el("button", { type: "button", clase: "btn-primario asis-principal", texto: "Reintentar", onclick: function () { ir("pensando"); } });
        caja.appendChild(b);
        b.focus();
      });
      return caja;
    }

    function sugerirUsuario(nombre) {
      return String(nombre).normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase()
        .replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 24).replace(/-+$/, "");
    }

    function revision() {
      var d = respuesta;
      var elegidos = {};
      (d.elegidos || []).forEach(function (k) { elegidos[k] = true; });
      var tuyos = el("div", { clase: "asis-interruptores" });
      var siempre = el("div", { clase: "asis-interruptores" });
      (d.plugins || []).forEach(function (o) {
        var on = o.fijo || !!elegidos[o.id];
        var etiqueta = o.fijo ? (o.fijado ? "📌 Lo pediste" : "🔒 Incluido") : null;
        var texto = o.recomendado ? o.razon : o.descripcion + ". No lo necesitas según tus respuestas, pero puedes encenderlo.";
        var b = el("button", { type: "button", role: "switch", clase: "asis-interruptor" + (o.fijo ? " fijo" : ""), "aria-checked": on ? "true" : "false",
          "data-modulo": o.id, disabled: o.fijo ? true : null },
          el("span", { clase: "asis-icono", texto: o.icono }),
          el("span", { clase: "asis-int-texto" }, el("strong", { texto: o.titulo }), o.recomendado && !o.fijo ? el("em", { texto: " · sugerido" }) : null,
            etiqueta ? el("span", { clase: "asis-etiqueta", texto: " " + etiqueta }) : null, el("small", { clase: "tenue", texto: texto })),
          el("span", { clase: "asis-perilla", "aria-hidden": "true" }));
        if (!o.fijo) b.addEventListener("click", function () { b.setAttribute("aria-checked", b.getAttribute("aria-checked") === "true" ? "false" : "true"); });
        (o.fijo ? siempre : tuyos).appendChild(b);
      });
      var canales = el("div", { clase: "asis-canales" });
      var NOMBRES = { qr: "▣ QR en mostrador", pn: "📲 Notificación al celular", link: "🔗 Enlace de pago" };
      (d.canales || []).forEach(function (c) { canales.appendChild(el("span", { clase: "chip", texto: NOMBRES[c] || c })); });

      var usuario = el("input", { name: "usuario", required: true, maxlength: "24", autocapitalize: "off", autocorrect: "off", spellcheck: "false", autocomplete: "username" });
      usuario.value = sugerirUsuario(estado.r.nombre);
      usuario.addEventListener("input", function () {
        var pos = usuario.selectionStart;
        var antes = usuario.value;
        var nuevo = antes.toLowerCase().replace(/\s+/g, "-");
        if (nuevo !== antes) {
          var corrido = antes.slice(0, pos).toLowerCase().replace(/\s+/g, "-").length;
          usuario.value = nuevo;
          usuario.setSelectionRange(corrido, corrido);
        }
      });
      var generar = el("input", { type: "checkbox", name: "generar", checked: true });
      var clave = el("input", { type: "password", name: "clave", minlength: "8", placeholder: "Mínimo 8 caracteres", autocomplete: "new-password" });
      var filaClave = el("label", { clase: "campo asis-fila-clave", hidden: true }, el("span", { texto: "Tu clave" }), clave);
      generar.addEventListener("change", function () { filaClave.hidden = generar.checked; if (!generar.checked) clave.focus(); });
      var trampa = el("input", { name: "sitio_web", tabindex: "-1", autocomplete: "off" });
      var error = el("p", { clase: "asis-error", role: "alert" });
      var boton = el("button", { type: "submit", clase: "btn-primario asis-principal", texto: "✨ Crear mi Brenvoli" });
      var f = el("form", { clase: "asis-acceso formulario", novalidate: true },
        el("h2", { texto: "Tu acceso" }), el("p", { clase: "tenue", texto: "Con esto entrarás a tu Brenvoli. Sólo tú verás tu negocio." }),
        el("label", { clase: "campo" }, el("span", { texto: "Usuario" }), usuario),
        el("label", { clase: "asis-casilla" }, generar, " Generar una clave por mí"),
        filaClave,
        el("div", { clase: "asis-trampa", "aria-hidden": "true" }, el("label", null, "No llenar ", trampa)),
        error, boton);
      f.addEventListener("submit", function (e) {
        e.preventDefault();
        error.textContent = "";
        var u = usuario.value.trim().toLowerCase();
        usuario.value = u;
        if (!/^[a-z0-9._-]{3,24}$/.test(u)) {
          error.textContent = "El usuario debe tener de 3 a 24 caracteres: minúsculas, números, punto, guion o guion bajo.";
          usuario.focus();
          return;
        }
        if (!generar.checked && clave.value.length < 8) {
          error.textContent = "La clave debe tener al menos 8 caracteres (o deja que la generemos por ti).";
          clave.focus();
          return;
        }
        boton.disabled = true;
        boton.textContent = "Dando forma…";
        var cuerpo = Object.assign({}, estado.r);
        cuerpo.plugins = Array.prototype.filter.call(tuyos.querySelectorAll(".asis-interruptor"), function (b) { return b.getAttribute("aria-checked") === "true"; })
          .map(function (b) { return b.getAttribute("data-modulo"); });
        cuerpo.usuario = u;
        cuerpo.clave = generar.checked ? "" : clave.value;
        cuerpo.generar = generar.checked;
        cuerpo.sitio_web = trampa.value;
        pedir("/crear", cuerpo).then(function (x) {
          if (!x.res.ok || x.d.ok !== true) {
            boton.disabled = false;
            boton.textContent = "✨ Crear mi Brenvoli";
            error.textContent = x.d.error || "Error " + x.res.status;
            if (x.d.campo === "clave") { generar.checked = false; filaClave.hidden = false; clave.focus(); clave.select(); }
            else if (x.d.campo === "usuario") { usuario.focus(); usuario.select(); }
            else if (x.d.campo === "nombre" || x.d.campo === "giro") { var c = x.d.campo; temporizadores.push(setTimeout(function () { ir(c); }, 1400)); }
            return;
          }
          try { sessionStorage.removeItem(CLAVE); } catch (e2) { /* storage refused */ }
          document.body.classList.add("asis-saliendo");
          setTimeout(function () { location.href = x.d.url; }, reducido ? 0 : 350);
        }, function () {
          boton.disabled = false;
          boton.textContent = "✨ Crear mi Brenvoli";
          error.textContent = "No hubo conexión. Intenta de nuevo.";
        });
      });

      return el("div", { clase: "asis-revision" },
        el("p", { clase: "asis-ceja", texto: "Forma " + ((d.giro && d.giro.nombre) || "") }),
        el("h1", { texto: "Ésta es la forma que elegimos para " + estado.r.nombre }),
        el("p", { clase: "tenue", texto: "Cada plugin explica por qué está aquí. Enciende o apaga lo que quieras; la base viene siempre." }),
        el("div", { clase: "asis-rejilla" },
          el("div", null, el("h2", { texto: "Tus plugins" }), tuyos, el("h2", { texto: "Siempre incluidos" }), siempre),
          el("div", null, el("div", { clase: "tarjeta asis-estrella" }, el("h2", { texto: "Tu canal CoDi estrella" }), canales), f)));
    }

    document.addEventListener("keydown", function (e) {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      if (e.key === "Escape") {
        if (estado.paso !== "portada") { e.preventDefault(); anterior(); }
        return;
      }
      var t = e.target;
      var tag = t && t.tagName;
      if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return;
      var cartas = Array.prototype.slice.call(escena.querySelectorAll(".asis-carta"));
      if (/^[1-9]$/.test(e.key)) {
        var c = escena.querySelector('.asis-carta[data-num="' + e.key + '"]');
        if (c) { e.preventDefault(); c.click(); }
        return;
      }
      if (["ArrowRight", "ArrowDown", "ArrowLeft", "ArrowUp"].indexOf(e.key) >= 0 && cartas.length) {
        e.preventDefault();
        var i = cartas.indexOf(document.activeElement);
        var paso = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : -1;
        var j = i < 0 ? (paso > 0 ? 0 : cartas.length - 1) : (i + paso + cartas.length) % cartas.length;
        cartas[j].focus();
        return;
      }
      if (e.key === "Enter") {
        var q = pregunta(estado.paso);
        if (!q || q.tipo === "texto") return;
        if (t && t.classList && t.classList.contains("asis-carta")) return;
        var v = estado.r[q.id];
        if (v !== null && v !== "" && v !== undefined) { e.preventDefault(); siguiente(); }
      }
    });
    atras.addEventListener("click", anterior);

    cargar();
    raiz.classList.add("con-script");
    dibujar();
  }

  // ---------------------------------------------------------------- reveal
  function revelacion(raiz) {
    var piezas = Array.prototype.slice.call(raiz.querySelectorAll(".rev-pieza"));
    var lineas = document.getElementById("rev-lineas");
    var razon = document.getElementById("rev-razon");
    var saltar = document.getElementById("rev-saltar");
    var entrar = document.getElementById("rev-entrar");
    var copiar = document.getElementById("rev-copiar");
    var glifo = document.getElementById("rev-glifo");
    var chispas = document.getElementById("rev-chispas");
    var final = document.getElementById("rev-final");
    var n = piezas.length;
    var timers = [];
    var intervalo = null;
    var terminado = false;
    var NS = "http://www.w3.org/2000/svg";
    var trazos = [];

    piezas.forEach(function (p, i) {
      var grados = (n === 2 ? 180 : -90) + i * (360 / n);
      var a = (grados * Math.PI) / 180;
      var x = 50 + 38 * Math.cos(a);
      var y = 50 + 39 * Math.sin(a);
      p.style.left = x + "%";
      p.style.top = y + "%";
      var l = document.createElementNS(NS, "line");
      l.setAttribute("x1", "50"); l.setAttribute("y1", "50");
      l.setAttribute("x2", String(x)); l.setAttribute("y2", String(y));
      lineas.appendChild(l);
      trazos.push(l);
    });

    function fin() {
      if (terminado) return;
      terminado = true;
      timers.forEach(clearTimeout);
      if (intervalo) clearInterval(intervalo);
      piezas.forEach(function (p) { p.classList.add("visible"); });
      trazos.forEach(function (l) { l.classList.add("visible"); });
      if (glifo) glifo.textContent = glifo.getAttribute("data-final") || glifo.textContent;
      raiz.setAttribute("data-fase", "3");
      if (entrar) entrar.focus({ preventScroll: true });
      if (!reducido) setTimeout(function () { final.scrollIntoView({ behavior: "smooth", block: "start" }); }, 500);
    }

    saltar.addEventListener("click", fin);
    document.addEventListener("keydown", function (e) {
      if (e.key === "Escape" || (e.key === "Enter" && !terminado)) {
        if (!terminado) { e.preventDefault(); fin(); }
      }
    });
    if (copiar) {
      copiar.addEventListener("click", function () {
        var texto = "Usuario: " + document.getElementById("rev-usuario").textContent + "\nClave: " + document.getElementById("rev-clave").textContent;
        var hecho = function () { copiar.textContent = "¡Copiada!"; };
        var no = function () { copiar.textContent = "Selecciónala y cópiala"; };
        try { navigator.clipboard.writeText(texto).then(hecho, no); } catch (e) { no(); }
      });
    }

    if (reducido) { fin(); return; }
    for (var i = 0; i < 22; i++) {
      var s = document.createElement("span");
      var ang = Math.random() * Math.PI * 2;
      var dist = 90 + Math.random() * 170;
      s.className = "rev-chispa";
      s.style.setProperty("--dx", Math.cos(ang) * dist + "px");
      s.style.setProperty("--dy", Math.sin(ang) * dist + "px");
      s.style.animationDuration = (0.3 + Math.random() * 0.6).toFixed(2) + "s";
      chispas.appendChild(s);
    }
    raiz.setAttribute("data-fase", "1");
    var formas = Array.from(glifo.getAttribute("data-formas") || "");
    var k = 0;
    intervalo = setInterval(function () { if (formas.length) glifo.textContent = formas[k++ % formas.length]; }, 110);
    timers.push(setTimeout(function () { clearInterval(intervalo); intervalo = null; glifo.textContent = glifo.getAttribute("data-final"); }, 1150));
    timers.push(setTimeout(function () { raiz.setAttribute("data-fase", "2"); }, 1650));
    var paso = Math.min(520, 2800 / Math.max(n, 1));
    piezas.forEach(function (p, i) {
      timers.push(setTimeout(function () {
        piezas.forEach(function (q) { q.classList.remove("actual"); });
        p.classList.add("visible", "actual");
        trazos[i].classList.add("visible");
        razon.textContent = p.getAttribute("data-razon");
      }, 2100 + i * paso));
    });
    timers.push(setTimeout(fin, 2100 + n * paso + 1300));
  }

  var a = document.getElementById("asistente");
  if (a) asistente(a);
  var r = document.getElementById("revelacion");
  if (r) revelacion(r);
})();
