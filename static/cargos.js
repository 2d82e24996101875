// The receivables page: filters, the selection bar, charging one row, the
// bulk sending dialog and the live refresh of the rows when payments arrive.
// Names and concepts come from data attributes and server replies: they are
// always drawn as text.
(function () {
  "use strict";

  var raiz = document.getElementById("cargos");
  var B = window.Brenvoli;
  if (!raiz || !B) return;

  var base = "/o/" + encodeURIComponent(document.body.dataset.org || "") + "/cargos";
  var demo = raiz.dataset.demo === "1";
  var maxDemo = parseInt(raiz.dataset.maxDemo, 10) || 5;
  var seleccion = new Set(); // row ids, as text

  function $(id) {
    return document.getElementById(id);
  }
  function cajas() {
    return Array.prototype.slice.call(document.querySelectorAll("#cg-vivo .cg-sel"));
  }
  function filas() {
    return Array.prototype.slice.call(document.querySelectorAll("#cg-tabla tbody tr[data-id]"));
  }
  function fila(id) {
    return filas().filter(function (f) { return f.dataset.id === id; })[0] || null;
  }
  function texto(el, t) {
    el.textContent = t;
    return el;
  }
  function nuevo(etiqueta, clase, t) {
    var el = document.createElement(etiqueta);
    if (clase) el.className = clase;
    if (t !== undefined) el.textContent = t;
    return el;
  }

  // ---- filters ----
  var filtros = $("cg-filtros");
  if (filtros) {
    Array.prototype.forEach.call(filtros.querySelectorAll("select"), function (s) {
      s.addEventListener("change", function () { filtros.submit(); });
    });
  }

  // ---- selection ----
  function pintarSeleccion() {
    var vivas = {};
    cajas().forEach(function (c) { vivas[c.value] = c; });
    Array.from(seleccion).forEach(function (id) {
      if (!vivas[id]) seleccion.delete(id);
    });
    var total = 0;
    cajas().forEach(function (c) {
      c.checked = seleccion.has(c.value);
      if (c.checked) {
        var f = c.closest("tr");
        total += Number(f && f.dataset.monto) || 0;
      }
    });
    var todas = cajas();
    var todos = $("cg-todos");
    if (todos) todos.checked = todas.length > 0 && todas.every(function (c) { return c.checked; });

    var n = seleccion.size;
    var demasiados = demo && n > maxDemo;
    texto($("cg-sel-cuenta"), String(n));
    texto($("cg-sel-total"), B.pesos(total));
    texto($("cg-sel-aviso"), demasiados ? " · En modo demo el lote es de máximo " + maxDemo : "");
    $("cg-masivo-abrir").disabled = n === 0 || demasiados;
    $("cg-seleccion").hidden = n === 0;
  }

  document.addEventListener("change", function (e) {
    var t = e.target;
    if (t.classList && t.classList.contains("cg-sel")) {
      if (t.checked) seleccion.add(t.value);
      else seleccion.delete(t.value);
      pintarSeleccion();
    } else if (t.id === "cg-todos") {
      cajas().forEach(function (c) {
        if (t.checked) seleccion.add(c.value);
        else seleccion.delete(c.value);
      });
      pintarSeleccion();
    }
  });
  $("cg-sel-limpiar").addEventListener("click", function () {
    seleccion.clear();
    pintarSeleccion();
  });

  document.addEventListener("click", function (e) {
    var cerrar = e.target.closest && e.target.closest("[data-cerrar]");
    if (cerrar) {
      var dlg = cerrar.closest("dialog");
      if (dlg) dlg.close();
      return;
    }
    var cobrar = e.target.closest && e.target.closest("[data-cobrar]");
    if (cobrar) abrirCobro(cobrar.closest("tr"));
  });

  // ---- charging one row ----
  var dlgCobro = $("cg-dlg-cobro");
  var formaCobro = $("cg-c-forma");
  var enviarCobro = $("cg-c-enviar");
  var errorCobro = $("cg-c-error");
  var cobrando = null;

  function canalElegido() {
    var r = formaCobro.querySelector('input[name="canal"]:checked');
    return r ? r.value : "qr";
  }
  function mostrarCelular() {
    $("cg-c-celular").hidden = canalElegido() !== "pn";
  }
  formaCobro.addEventListener("change", mostrarCelular);

  function abrirCobro(f) {
    if (!f) return;
    cobrando = f.dataset.id;
    var tutor = f.dataset.tutor || "";
    texto($("cg-c-cliente"), (f.dataset.cliente || "") + (tutor ? " (" + tutor + ")" : ""));
    texto($("cg-c-concepto"), f.dataset.concepto || "");
    texto($("cg-c-monto"), B.pesos(Number(f.dataset.monto) || 0));
    errorCobro.hidden = true;
    formaCobro.querySelector('input[name="canal"][value="qr"]').checked = true;
    mostrarCelular();
    dlgCobro.showModal();
  }

  formaCobro.addEventListener("submit", function (e) {
    e.preventDefault();
    if (!cobrando) return;
    var canal = canalElegido();
    var telefono = formaCobro.querySelector('input[name="telefono"]').value;
    texto(enviarCobro, "Creando…");
    enviarCobro.disabled = true;
    errorCobro.hidden = true;
    B.post(base + "/" + encodeURIComponent(cobrando) + "/cobro", { canal: canal, telefono: telefono })
      .then(function (r) {
        if (!r || r.ok !== true) {
          texto(errorCobro, (r && r.error) || "No se pudo crear el cobro").hidden = false;
        } else if (canal === "pn") {
          dlgCobro.close();
          B.aviso(r.existente ? "📲 Ya había una notificación pendiente para este cargo"
            : "📲 Notificación CoDi enviada al celular", "pago");
          refrescar();
        } else {
          location.href = r.url;
        }
      })
      .catch(function () {
        texto(errorCobro, "No se pudo crear el cobro").hidden = false;
      })
      .then(function () {
        texto(enviarCobro, "Crear cobro CoDi");
        enviarCobro.disabled = false;
      });
  });

  // ---- bulk sending ----
  var dlgMasivo = $("cg-dlg-masivo");
  var formaMasivo = $("cg-m-forma");
  var enviarMasivo = $("cg-m-enviar");
  var errorMasivo = $("cg-m-error");
  var lista = $("cg-m-lista");
  var lote = [];

  $("cg-masivo-abrir").addEventListener("click", function () {
    var elegidas = filas().filter(function (f) { return seleccion.has(f.dataset.id); });
    lote = elegidas.map(function (f) { return f.dataset.id; });
    var total = 0;
    lista.replaceChildren();
    elegidas.forEach(function (f) {
      var tutor = f.dataset.tutor || "";
      var li = nuevo("li");
      li.dataset.id = f.dataset.id;
      li.appendChild(nuevo("strong", "", tutor || f.dataset.cliente || ""));
      li.appendChild(nuevo("span", "num", B.pesos(Number(f.dataset.monto) || 0)));
      li.appendChild(nuevo("small", "", tutor ? (f.dataset.cliente || "") + " · " + (f.dataset.concepto || "")
        : f.dataset.concepto || ""));
      if (!demo && f.dataset.tel !== "1") li.appendChild(nuevo("span", "cg-m-nota", "Sin celular registrado: se omitirá"));
      li.appendChild(nuevo("span", "cg-m-res"));
      lista.appendChild(li);
      total += Number(f.dataset.monto) || 0;
    });
    texto($("cg-m-resumen"), lote.length + " notificación(es) CoDi por " + B.pesos(total) + " en total.");
    errorMasivo.hidden = true;
    enviarMasivo.hidden = false;
    enviarMasivo.disabled = false;
    texto(enviarMasivo, "Enviar " + lote.length + " notificación(es)");
    dlgMasivo.showModal();
  });

  formaMasivo.addEventListener("submit", function (e) {
    e.preventDefault();
    var campo = formaMasivo.querySelector('input[name="telefono"]');
    var ids = lote.map(function (id) { return parseInt(id, 10); });
    var etiqueta = enviarMasivo.textContent;
    texto(enviarMasivo, "Enviando…");
    enviarMasivo.disabled = true;
    errorMasivo.hidden = true;

    function fallo(mensaje) {
      texto(errorMasivo, mensaje || "No se pudo enviar el lote").hidden = false;
      texto(enviarMasivo, etiqueta);
      enviarMasivo.disabled = false;
    }

    B.post(base + "/masivo", { ids: ids, telefono: demo && campo ? campo.value : "" })
      .then(function (r) {
        if (!r || r.ok !== true) return fallo(r && r.error);
        (r.resultados || []).forEach(function (item) {
          var li = lista.querySelector('li[data-id="' + String(item.id) + '"]');
          if (!li) return;
          li.classList.remove("ok", "mal");
          li.classList.add(item.ok ? "ok" : "mal");
          var res = li.querySelector(".cg-m-res");
          res.replaceChildren();
          if (item.ok) {
            res.appendChild(document.createTextNode(item.existente ? "✓ Ya tenía una notificación pendiente · "
              : "✓ Notificación enviada · "));
            if (item.url) {
              var a = nuevo("a", "", "ver cobro");
              a.href = item.url;
              res.appendChild(a);
            }
          } else {
            res.textContent = "✗ " + (item.error || "");
          }
        });
        enviarMasivo.hidden = true;
        texto($("cg-m-resumen"), r.enviados + " de " + ids.length +
          " notificación(es) enviadas. Las filas cambian a “Pagado” en cuanto pagan.");
        if (r.enviados > 0) {
          B.aviso("📲 " + r.enviados + " notificación(es) CoDi enviadas", "pago");
          seleccion.clear();
          refrescar();
        }
      })
      .catch(function () { fallo(""); });
  });

  // ---- live refresh ----
  function firmar(contenedor) {
    if (!B.csrf) return;
    Array.prototype.forEach.call(contenedor.querySelectorAll("form"), function (f) {
      if ((f.getAttribute("method") || "").toLowerCase() !== "post") return;
      var accion = f.getAttribute("action") || location.pathname;
      if (accion.indexOf("csrf=") !== -1) return;
      f.setAttribute("action", accion + (accion.indexOf("?") !== -1 ? "&" : "?") + "csrf=" + encodeURIComponent(B.csrf));
    });
  }

  function refrescar() {
    return B.pagina(location.href)
      .then(function (doc) {
        var nuevoVivo = doc.getElementById("cg-vivo");
        var viejo = $("cg-vivo");
        if (!nuevoVivo || !viejo) return;
        var antes = {};
        filas().forEach(function (f) { antes[f.dataset.id] = f.dataset.estado; });
        firmar(nuevoVivo);
        viejo.replaceWith(document.adoptNode(nuevoVivo));
        filas().forEach(function (f) {
          var previo = antes[f.dataset.id];
          if (f.dataset.estado === "pagado" && previo !== undefined && previo !== "pagado") {
            f.classList.add("cg-recien");
            setTimeout(function () { f.classList.remove("cg-recien"); }, 2600);
          }
        });
        pintarSeleccion();
      })
      .catch(function () { /* the next event tries again */ });
  }

  var espera = null;
  document.addEventListener("brenvoli:evento", function (e) {
    var tipo = e.detail && e.detail.tipo;
    if (tipo !== "pago" && tipo !== "cargo" && tipo !== "cobro") return;
    clearTimeout(espera);
    espera = setTimeout(refrescar, 450);
  });
  B.alReabrir(refrescar);

  pintarSeleccion();
})();
