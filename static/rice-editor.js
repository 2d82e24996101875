// The style editor page is its own preview: every control edits a draft theme
// that the whole page wears at once through Rice.aplicar. The draft reaches the
// business only through the save route, which sanitises it again and answers
// with what it stored; the checks here only spare the user a round trip.
// Everything a user typed or uploaded is drawn as text, never as markup.
(function () {
  "use strict";
  var datosEl = document.getElementById("estilo-datos");
  if (!datosEl || !window.Rice) return;
  var datos;
  try {
    datos = JSON.parse(datosEl.textContent);
  } catch (e) {
    return;
  }
  if (!datos || typeof datos !== "object") return;

  var org = typeof datos.org === "string" ? datos.org : "";
  var puede = datos.puede === true;
  var presets = Array.isArray(datos.presets) ? datos.presets : [];
  var base = "/o/" + encodeURIComponent(org) + "/estilo";
  var $ = function (id) { return document.getElementById(id); };
  var copia = function (t) { return JSON.parse(JSON.stringify(t)); };

  var borrador = Rice.actual();
  var sucio = false;

  function aviso(texto, tipo, ms) {
    if (window.Brenvoli) Brenvoli.aviso(texto, tipo, ms);
  }

  function estado(texto) {
    var el = $("estilo-estado");
    if (el) el.textContent = texto;
  }

  function marcarSucio(si) {
    sucio = si;
    var el = $("estilo-sucio");
    if (el) el.hidden = !si;
  }

  function leer(t, ruta) {
    return ruta.split(".").reduce(function (o, k) { return o == null ? undefined : o[k]; }, t);
  }

  function poner(t, ruta, v) {
    var partes = ruta.split(".");
    var o = t;
    for (var i = 0; i < partes.length - 1; i++) {
      if (o[partes[i]] == null || typeof o[partes[i]] !== "object") o[partes[i]] = {};
      o = o[partes[i]];
    }
    o[partes[partes.length - 1]] = v;
  }

  // The sanitiser's colour rule: #RGB or #RRGGBB, blanks around allowed.
  function leerColor(texto) {
    var m = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(String(texto).trim());
    if (!m) return null;
    var h = m[1].toUpperCase();
    if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
    return "#" + h;
  }

  // Replies of the style routes are JSON; an error page becomes "Error N".
  function respuesta(r) {
    var tipo = r.headers.get("content-type") || "";
    if (tipo.indexOf("json") !== -1) return r.json();
    return { ok: r.ok, error: r.ok ? "" : "Error " + r.status };
  }

  function enviar(ruta, cuerpo) {
    if (!window.Brenvoli) return Promise.resolve({ ok: false, error: "" });
    return Brenvoli.post(ruta, cuerpo);
  }

  // Every change ends here: the page wears the sanitised draft.
  function vivo() {
    borrador = Rice.aplicar(borrador, { animar: false });
    marcarSucio(true);
    contraste();
  }

  // ---- repainting the controls from the draft ----

  function salida(ruta, control) {
    document.querySelectorAll('[data-salida="' + ruta + '"]').forEach(function (o) {
      o.textContent = control.value + (control.getAttribute("data-sufijo") || "");
    });
  }

  function zonaDe(id) {
    var d = borrador.distribucion;
    if (d.barra_izq.indexOf(id) >= 0) return "izq";
    if (d.barra_centro.indexOf(id) >= 0) return "centro";
    if (d.barra_der.indexOf(id) >= 0) return "der";
    return "no";
  }

  function pintar() {
    document.querySelectorAll("[data-ruta]").forEach(function (el) {
      var ruta = el.getAttribute("data-ruta");
      var v = leer(borrador, ruta);
      if (el.type === "checkbox") {
        el.checked = !!v;
      } else if (el.tagName === "SELECT") {
        el.value = v == null ? "" : String(v);
        if (el.selectedIndex < 0) el.selectedIndex = 0;
      } else if (el.type === "color") {
        el.value = String(v).toLowerCase();
      } else {
        el.value = v == null ? "" : String(v);
      }
      if (el.type === "range") salida(ruta, el);
    });
    document.querySelectorAll("[data-hex]").forEach(function (el) {
      el.value = leer(borrador, el.getAttribute("data-hex")) || "";
    });
    document.querySelectorAll("[data-barra-mod]").forEach(function (el) {
      el.value = zonaDe(el.getAttribute("data-barra-mod"));
    });
    var fondo = $("estilo-fondo-imagen");
    if (fondo) {
      var hay = Array.prototype.some.call(fondo.options, function (o) { return o.value === borrador.fondo.imagen; });
      fondo.value = hay ? borrador.fondo.imagen : "";
    }
    var elegido = null;
    document.querySelectorAll("[data-preset]").forEach(function (b) {
      var si = b.getAttribute("data-preset") === borrador.base;
      b.setAttribute("aria-pressed", si ? "true" : "false");
    });
    presets.forEach(function (p) { if (p && p.id === borrador.base) elegido = p; });
    var linea = $("estilo-base");
    if (linea) linea.textContent = "base: " + (elegido ? elegido.nombre : borrador.base);
    pintarColocados();
    contraste();
  }

  // ---- contrast ----

  var PARES = [
    ["Texto sobre panel", "texto", "panel", 4.5],
    ["Texto tenue sobre panel", "tenue", "panel", 4.5],
    ["Texto sobre fondo", "texto", "fondo", 4.5],
    ["Texto tenue sobre panel 2", "tenue", "panel2", 4.5],
    ["Botón de acento", "(sobre)", "(acento)", 4.5],
    ["Acento sobre panel (íconos, foco)", "(acento)", "panel", 3],
    ["Éxito sobre panel", "ok", "panel", 4.5],
    ["Aviso sobre panel", "aviso", "panel", 4.5],
    ["Error sobre panel", "mal", "panel", 4.5],
  ];

  // A computed colour as "#RRGGBB": hex as written, or the first three
  // numbers of a functional rgb() text.
  function colorCalculado(texto) {
    var t = String(texto || "").trim();
    var h = leerColor(t);
    if (h) return h;
    var n = t.match(/-?\d+(\.\d+)?/g);
    if (!/^rgba?\(/i.test(t) || !n || n.length < 3) return null;
    return "#" + n.slice(0, 3).map(function (x) {
      return Math.min(255, Math.max(0, Math.round(Number(x)))).toString(16).toUpperCase().padStart(2, "0");
    }).join("");
  }

  function contraste() {
    var lista = $("estilo-contraste");
    if (!lista) return;
    var c = borrador.colores;
    var acento = c.acento;
    if (c.acento_giro) acento = colorCalculado(getComputedStyle(document.body).getPropertyValue("--acento")) || c.acento;
    var sobre = Rice.sobreAcento(Object.assign({}, c, { acento: acento }));
    var valor = function (k) { return k === "(acento)" ? acento : k === "(sobre)" ? sobre : c[k]; };
    var malos = 0;
    lista.textContent = "";
    PARES.forEach(function (p) {
      var r = Rice.contraste(valor(p[1]), valor(p[2]));
      var bien = r >= p[3];
      var li = document.createElement("li");
      li.className = bien ? "ok" : "mal";
      var etiqueta = document.createElement("span");
      etiqueta.textContent = p[0] + (p[3] < 4.5 ? " (mín. 3:1)" : "");
      var cifra = document.createElement("b");
      cifra.textContent = r.toFixed(2) + ":1";
      li.append(etiqueta, cifra);
      if (!bien) {
        li.title = "Contraste bajo: mínimo " + p[3] + ":1";
        malos++;
      }
      lista.append(li);
    });
    if (malos) lista.setAttribute("aria-label", malos + " combinaciones con contraste bajo");
    else lista.removeAttribute("aria-label");
  }

  // ---- placed stickers ----

  function campoNumero(texto, i, campo, min, max, paso, valor) {
    var l = document.createElement("label");
    var s = document.createElement("span");
    s.textContent = texto;
    var input = document.createElement("input");
    input.type = "number";
    input.min = String(min);
    input.max = String(max);
    input.step = String(paso);
    input.value = String(valor);
    input.setAttribute("data-i", String(i));
    input.setAttribute("data-campo", campo);
    l.append(s, input);
    return l;
  }

  function campoOpciones(texto, i, campo, opciones, valor) {
    var l = document.createElement("label");
    var s = document.createElement("span");
    s.textContent = texto;
    var sel = document.createElement("select");
    opciones.forEach(function (o) {
      var op = document.createElement("option");
      op.value = o[0];
      op.textContent = o[1];
      sel.append(op);
    });
    sel.value = valor;
    sel.setAttribute("data-i", String(i));
    sel.setAttribute("data-campo", campo);
    l.append(s, sel);
    return l;
  }

  function pintarColocados() {
    var ul = $("estilo-colocados");
    if (!ul) return;
    ul.textContent = "";
    borrador.sprites.colocados.forEach(function (s, i) {
      var li = document.createElement("li");
      li.className = "estilo-colocado";
      li.append(Rice.crearSprite(s.s),
        campoNumero("Tamaño", i, "t", 16, 256, 4, s.t),
        campoNumero("Giro", i, "r", -180, 180, 5, s.r),
        campoOpciones("Anim.", i, "anim", [["no", "ninguna"], ["flota", "flota"], ["gira", "gira"], ["late", "late"]], s.anim),
        campoOpciones("Capa", i, "capa", [["pantalla", "pantalla"], ["tablero", "sólo tablero"]], s.capa));
      var quitar = document.createElement("button");
      quitar.type = "button";
      quitar.className = "btn btn-chico btn-fantasma";
      quitar.textContent = "Quitar";
      quitar.setAttribute("aria-label", "Quitar sticker " + s.s);
      quitar.setAttribute("data-quitar", String(i));
      li.append(quitar);
      ul.append(li);
    });
  }

  function alMoverStickers(lista) {
    borrador.sprites.colocados = lista;
    vivo();
    pintarColocados();
  }

  function moverStickers(si) {
    var caja = $("estilo-mover");
    if (caja) caja.checked = si;
    Rice.stickersEditar(si, alMoverStickers);
  }

  function agregarSticker(id) {
    if (borrador.sprites.colocados.length >= 30) {
      aviso("Máximo 30 stickers", "error", 3000);
      return;
    }
    var azar = function () { return Math.floor(Math.random() * 21); };
    borrador.sprites.colocados.push({ s: id, x: 40 + azar(), y: 35 + azar(), t: 56, r: 0, capa: "pantalla", anim: "no" });
    vivo();
    moverStickers(true);
    pintarColocados();
    aviso("Sticker pegado: arrástralo a donde quieras", "info", 3000);
  }

  // ---- images ----

  function contarImagenes() {
    var cuenta = $("estilo-imagenes-cuenta");
    var lista = $("estilo-imagenes");
    if (cuenta && lista) cuenta.textContent = lista.querySelectorAll("[data-imagen]").length + " de 40";
  }

  function agregarImagen(r) {
    var nombre = r.nombre || "imagen";
    var figura = $("estilo-figura");
    if (figura) {
      var op = document.createElement("option");
      op.value = "u:" + r.id;
      op.textContent = "Propia: " + nombre;
      figura.append(op);
    }
    var fondo = $("estilo-fondo-imagen");
    if (fondo) {
      var opf = document.createElement("option");
      opf.value = r.url;
      opf.textContent = nombre;
      fondo.append(opf);
    }
    var paquete = $("estilo-paquete");
    if (paquete) {
      var li = document.createElement("li");
      var b = document.createElement("button");
      b.type = "button";
      b.className = "btn estilo-sprite";
      b.setAttribute("data-agregar", "u:" + r.id);
      b.title = nombre;
      b.setAttribute("aria-label", "Pegar " + nombre);
      b.append(Rice.crearSprite("u:" + r.id));
      li.append(b);
      paquete.append(li);
    }
    var lista = $("estilo-imagenes");
    if (lista) {
      var item = document.createElement("li");
      item.setAttribute("data-imagen", r.id);
      var n = document.createElement("span");
      n.textContent = nombre;
      var tipo = document.createElement("small");
      tipo.className = "tenue";
      tipo.textContent = r.mime || "";
      item.append(n, " ", tipo);
      if (puede) {
        var borrar = document.createElement("button");
        borrar.type = "button";
        borrar.className = "btn btn-chico btn-peligro";
        borrar.textContent = "Borrar";
        borrar.setAttribute("data-borrar", r.id);
        borrar.setAttribute("aria-label", "Borrar " + nombre);
        item.append(" ", borrar);
      }
      lista.append(item);
      contarImagenes();
    }
  }

  function subir(input) {
    if (!puede) {
      aviso("Sólo quien administra el negocio puede subir imágenes", "error");
      input.value = "";
      return;
    }
    var archivos = Array.prototype.slice.call(input.files || []);
    var progreso = $("estilo-subida");
    var ultima = null;
    var cadena = Promise.resolve();
    archivos.forEach(function (f) {
      cadena = cadena.then(function () {
        if (progreso) progreso.textContent = "Subiendo " + f.name + "…";
        if (f.size > 1500000) {
          aviso("«" + f.name + "» pesa más de 1.5 MB", "error");
          return null;
        }
        var cuerpo = new FormData();
        cuerpo.append("archivo", f, f.name);
        return fetch(base + "/imagenes", {
          method: "POST",
          headers: { "X-CSRF": window.Brenvoli ? Brenvoli.csrf : "" },
          body: cuerpo,
          credentials: "same-origin",
        }).then(respuesta).then(function (r) {
          if (!r || r.ok !== true) {
            aviso((r && r.error) || "No se pudo subir la imagen", "error");
            return;
          }
          agregarImagen(r);
          ultima = r;
        }).catch(function () {
          aviso("No se pudo subir la imagen", "error");
        });
      });
    });
    cadena.then(function () {
      if (progreso) progreso.textContent = "";
      input.value = "";
      if (!ultima) return;
      if (input.getAttribute("data-subir") === "fondo") {
        borrador.fondo.imagen = ultima.url;
        borrador.fondo.patron = "imagen";
        vivo();
        pintar();
      }
      aviso("Imagen lista en tu paquete de sprites", "pago", 3000);
    });
  }

  function borrarImagen(id) {
    Brenvoli.confirmar("¿Borrar esta imagen del paquete del negocio?", { destruye: true }).then(function (si) {
      if (si) borrarImagenYa(id);
    });
  }

  function borrarImagenYa(id) {
    enviar(base + "/imagenes/" + encodeURIComponent(id) + "/borrar", {}).then(function (r) {
      if (!r || r.ok !== true) {
        aviso((r && r.error) || "No se pudo borrar", "error");
        return;
      }
      var ref = "u:" + id;
      document.querySelectorAll("#estilo-imagenes [data-imagen]").forEach(function (li) {
        if (li.getAttribute("data-imagen") === id) li.remove();
      });
      document.querySelectorAll("[data-agregar]").forEach(function (b) {
        if (b.getAttribute("data-agregar") !== ref) return;
        if (b.parentNode && b.parentNode.tagName === "LI") b.parentNode.remove();
        else b.remove();
      });
      var figura = $("estilo-figura");
      if (figura) Array.prototype.slice.call(figura.options).forEach(function (o) { if (o.value === ref) o.remove(); });
      var fondo = $("estilo-fondo-imagen");
      if (fondo) {
        Array.prototype.slice.call(fondo.options).forEach(function (o) {
          if (o.value && o.value.slice(-(id.length + 1)) === "/" + id) o.remove();
        });
      }
      borrador.sprites.colocados = borrador.sprites.colocados.filter(function (s) { return s.s !== ref; });
      if (borrador.sprites.figura === ref) borrador.sprites.figura = "zabi";
      if (borrador.fondo.imagen && borrador.fondo.imagen.slice(-(id.length + 1)) === "/" + id) {
        borrador.fondo.imagen = "";
        borrador.fondo.patron = "ninguno";
      }
      contarImagenes();
      vivo();
      pintar();
    }).catch(function () {
      aviso("No se pudo borrar", "error");
    });
  }

  // ---- ways out ----

  function avisos(lista) {
    var ul = $("estilo-avisos");
    if (!ul) return;
    ul.textContent = "";
    (Array.isArray(lista) ? lista : []).forEach(function (t) {
      var li = document.createElement("li");
      li.textContent = String(t);
      ul.append(li);
    });
  }

  function aplicarNegocio(b) {
    b.disabled = true;
    b.setAttribute("aria-busy", "true");
    var listo = function () {
      b.disabled = false;
      b.removeAttribute("aria-busy");
    };
    enviar(base, { tema: borrador }).then(function (r) {
      listo();
      if (!r || r.ok !== true) {
        aviso((r && r.error) || "No se pudo guardar", "error");
        return;
      }
      Rice.fijarServidor(r.tema);
      if (Rice.local()) Rice.quitarLocal();
      else Rice.aplicar(r.tema, { animar: false });
      borrador = Rice.actual();
      marcarSucio(false);
      pintar();
      avisos(r.avisos);
      estado("Listo: «" + borrador.nombre + "» es el estilo de todo el negocio.");
      aviso("Estilo aplicado a todo el negocio ✦", "pago");
    }).catch(function () {
      listo();
      aviso("No se pudo guardar", "error");
    });
  }

  function guardarNavegador() {
    if (!Rice.guardarLocal(borrador)) return;
    borrador = Rice.actual();
    marcarSucio(false);
    pintar();
    estado("«" + borrador.nombre + "» se aplica sólo en este navegador.");
    aviso("Estilo guardado en este navegador", "pago", 3500);
  }

  function descartar() {
    borrador = Rice.aplicar(Rice.local() || Rice.servidor());
    marcarSucio(false);
    pintar();
    estado("Cambios descartados.");
  }

  function quitarLocal() {
    Rice.quitarLocal();
    borrador = Rice.actual();
    marcarSucio(false);
    pintar();
    estado("Este navegador vuelve a usar el estilo del negocio.");
  }

  function fabrica() {
    Brenvoli.confirmar("¿Volver al estilo de fábrica (Brenvoli) para todo el negocio?", { destruye: true }).then(function (si) {
      if (si) fabricaYa();
    });
  }

  function fabricaYa() {
    enviar(base + "/restablecer", {}).then(function (r) {
      if (!r || r.ok !== true) {
        aviso((r && r.error) || "No se pudo restablecer", "error");
        return;
      }
      Rice.fijarServidor(r.tema);
      if (Rice.local()) Rice.quitarLocal();
      else Rice.aplicar(r.tema);
      borrador = Rice.actual();
      marcarSucio(false);
      pintar();
      estado("Este negocio usa el estilo de fábrica.");
    }).catch(function () {
      aviso("No se pudo restablecer", "error");
    });
  }

  function exportar() {
    var texto = JSON.stringify(borrador, null, 2) + "\n";
    var url = URL.createObjectURL(new Blob([texto], { type: "application/json" }));
    var a = document.createElement("a");
    a.href = url;
    a.download = "brenvoli.estilo.json";
    a.hidden = true;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
  }

  function importar(texto) {
    var valor;
    try {
      valor = JSON.parse(texto);
    } catch (e) {
      avisos(["El archivo no es JSON válido."]);
      aviso("JSON inválido", "error", 3000);
      return;
    }
    var conTema = valor !== null && typeof valor === "object" && !Array.isArray(valor) &&
      Object.prototype.hasOwnProperty.call(valor, "tema");
    enviar("/estilo/sanear", { tema: conTema ? valor.tema : valor }).then(function (r) {
      if (!r || r.ok !== true) {
        aviso("No se pudo validar el estilo", "error");
        return;
      }
      borrador = Rice.aplicar(r.tema);
      marcarSucio(true);
      pintar();
      var ajustes = Array.isArray(r.avisos) ? r.avisos : [];
      avisos(ajustes);
      estado("Importado «" + borrador.nombre + "»" + (ajustes.length ? " con " + ajustes.length + " ajuste(s)" : "") +
        ". Aplícalo para conservarlo.");
    }).catch(function () {
      aviso("No se pudo validar el estilo", "error");
    });
  }

  // ---- binding ----

  document.addEventListener("input", function (e) {
    var el = e.target;
    var ruta = el.getAttribute && el.getAttribute("data-ruta");
    if (!ruta) return;
    if (el.type === "color") {
      var v = el.value.toUpperCase();
      poner(borrador, ruta, v);
      document.querySelectorAll('[data-hex="' + ruta + '"]').forEach(function (h) { h.value = v; });
    } else if (el.type === "range") {
      poner(borrador, ruta, Number(el.value));
      salida(ruta, el);
    } else if (el.tagName === "INPUT" && el.type === "text") {
      poner(borrador, ruta, el.value);
    } else {
      return;
    }
    vivo();
  });

  document.addEventListener("change", function (e) {
    var el = e.target;
    if (!el.getAttribute) return;
    if (el.hasAttribute("data-hex")) {
      var ruta = el.getAttribute("data-hex");
      var color = leerColor(el.value);
      if (!color) {
        el.value = leer(borrador, ruta) || "";
        aviso("Color inválido: usa #RRGGBB", "error", 3000);
        return;
      }
      poner(borrador, ruta, color);
      el.value = color;
      document.querySelectorAll('[data-ruta="' + ruta + '"]').forEach(function (c) {
        if (c.type === "color") c.value = color.toLowerCase();
      });
      vivo();
    } else if (el.hasAttribute("data-barra-mod")) {
      var id = el.getAttribute("data-barra-mod");
      var d = borrador.distribucion;
      ["barra_izq", "barra_centro", "barra_der"].forEach(function (k) {
        d[k] = d[k].filter(function (x) { return x !== id; });
      });
      var zona = { izq: "barra_izq", centro: "barra_centro", der: "barra_der" }[el.value];
      if (zona) {
        d[zona].push(id);
        if (d.barra === "no") d.barra = "arriba";
      }
      vivo();
      pintar();
    } else if (el.id === "estilo-fondo-imagen") {
      borrador.fondo.imagen = el.value;
      if (el.value) borrador.fondo.patron = "imagen";
      vivo();
      pintar();
    } else if (el.id === "estilo-mover") {
      moverStickers(el.checked);
    } else if (el.hasAttribute("data-subir")) {
      subir(el);
    } else if (el.id === "estilo-archivo") {
      var f = el.files && el.files[0];
      if (!f) return;
      el.value = "";
      if (f.size > 2000000) {
        aviso("Archivo demasiado grande", "error");
        return;
      }
      f.text().then(importar, function () { aviso("No se pudo leer el archivo", "error"); });
    } else if (el.hasAttribute("data-campo") && el.closest("#estilo-colocados")) {
      var s = borrador.sprites.colocados[Number(el.getAttribute("data-i"))];
      if (!s) return;
      var campo = el.getAttribute("data-campo");
      s[campo] = el.type === "number" ? Number(el.value) : el.value;
      vivo();
      pintarColocados();
    } else if (el.hasAttribute("data-ruta")) {
      var r = el.getAttribute("data-ruta");
      if (el.tagName === "SELECT") {
        poner(borrador, r, el.value);
        if (r === "fondo.patron" && el.value === "imagen" && !borrador.fondo.imagen) {
          aviso("Elige o sube una imagen de fondo", "info", 3500);
        }
        vivo();
      } else if (el.type === "checkbox") {
        poner(borrador, r, el.checked);
        vivo();
      }
    }
  });

  document.addEventListener("click", function (e) {
    var t = e.target.closest ? e.target : e.target.parentElement;
    if (!t) return;
    var preset = t.closest("[data-preset]");
    if (preset) {
      var id = preset.getAttribute("data-preset");
      var p = presets.filter(function (x) { return x && x.id === id; })[0];
      if (!p) return;
      borrador = copia(p.tema);
      borrador.nombre = p.nombre;
      borrador = Rice.aplicar(borrador, { animar: true });
      marcarSucio(true);
      pintar();
      estado("Probando «" + p.nombre + "». Aplícalo al negocio o sólo a este navegador.");
      return;
    }
    var agregar = t.closest("[data-agregar]");
    if (agregar) return agregarSticker(agregar.getAttribute("data-agregar"));
    var quitar = t.closest("[data-quitar]");
    if (quitar && quitar.closest("#estilo-colocados")) {
      borrador.sprites.colocados.splice(Number(quitar.getAttribute("data-quitar")), 1);
      vivo();
      pintarColocados();
      return;
    }
    var borrar = t.closest("[data-borrar]");
    if (borrar) return borrarImagen(borrar.getAttribute("data-borrar"));
    var boton = t.closest("button[id]");
    if (!boton) return;
    switch (boton.id) {
      case "estilo-negocio": return aplicarNegocio(boton);
      case "estilo-navegador": return guardarNavegador();
      case "estilo-descartar": return descartar();
      case "estilo-quitar-local": return quitarLocal();
      case "estilo-fabrica": return fabrica();
      case "estilo-exportar": return exportar();
      case "estilo-quitar-stickers":
        borrador.sprites.colocados = [];
        vivo();
        pintarColocados();
        return;
      case "estilo-fichas-reset":
        borrador.tablero.fichas = {};
        vivo();
        aviso("Posiciones del tablero de fábrica (aplica para guardar)", "info", 3000);
        return;
      case "estilo-importar": {
        var pegado = $("estilo-pegar");
        var texto = pegado ? pegado.value.trim() : "";
        if (texto) importar(texto);
        return;
      }
    }
  });

  // Tabs: a roving tab index, arrows move cyclically.
  var pestanas = Array.prototype.slice.call(document.querySelectorAll('[role="tab"]'));
  function elegirPestana(p, enfocar) {
    pestanas.forEach(function (q) {
      var si = q === p;
      q.setAttribute("aria-selected", si ? "true" : "false");
      q.tabIndex = si ? 0 : -1;
      var panel = $(q.getAttribute("aria-controls"));
      if (panel) panel.hidden = !si;
    });
    if (enfocar) p.focus();
  }
  pestanas.forEach(function (p, i) {
    p.addEventListener("click", function () { elegirPestana(p, false); });
    p.addEventListener("keydown", function (e) {
      if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
      e.preventDefault();
      var n = pestanas.length;
      elegirPestana(pestanas[(i + (e.key === "ArrowRight" ? 1 : n - 1)) % n], true);
    });
  });

  document.addEventListener("rice:local", function () {
    borrador = Rice.actual();
    marcarSucio(false);
    pintar();
  });

  window.addEventListener("beforeunload", function (e) {
    if (!sucio) return;
    e.preventDefault();
    e.returnValue = "";
  });

  pintar();
  if (Rice.local()) estado("Este navegador tiene su propio estilo (encima del del negocio).");
})();
