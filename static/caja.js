// The till: channel switch, catalogue shortcuts, busy submit, and payments
// arriving live on the list of recent charges.
(function () {
  "use strict";
  var forma = document.getElementById("caja-forma");
  if (!forma) return;
  var enviar = document.getElementById("caja-enviar");

  function enTransicion(cambio) {
    var t = window.Transformacion;
    if (t && typeof t.transicion === "function") t.transicion(cambio);
    else cambio();
  }

  // Shows the parts of the chosen channel; the others' fields are disabled so
  // the form only sends what that channel uses.
  function mostrarCanal(canal) {
    forma.dataset.canal = canal;
    var partes = document.querySelectorAll("[data-canal-de]");
    for (var i = 0; i < partes.length; i++) {
      var propia = partes[i].getAttribute("data-canal-de") === canal;
      partes[i].hidden = !propia;
      var campos = partes[i].querySelectorAll("input, select, textarea");
      for (var j = 0; j < campos.length; j++) campos[j].disabled = !propia;
      if (/^(INPUT|SELECT|TEXTAREA)$/.test(partes[i].tagName)) partes[i].disabled = !propia;
    }
  }

  var radios = forma.querySelectorAll("input[name=canal]");
  for (var i = 0; i < radios.length; i++) {
    radios[i].addEventListener("change", function (e) {
      var canal = e.target.value;
      enTransicion(function () { mostrarCanal(canal); });
    });
  }
  var marcado = forma.querySelector("input[name=canal]:checked");
  mostrarCanal(marcado ? marcado.value : "qr");

  function resaltar(campo) {
    campo.classList.remove("resalte");
    void campo.offsetWidth;  // restarts the animation
    campo.classList.add("resalte");
  }

  var atajos = forma.querySelectorAll(".atajo");
  for (var k = 0; k < atajos.length; k++) {
    atajos[k].addEventListener("click", function (e) {
      var boton = e.currentTarget;
      var monto = forma.elements.monto, concepto = forma.elements.concepto;
      monto.value = (Number(boton.dataset.precio) / 100).toFixed(2);
      concepto.value = boton.dataset.nombre;
      resaltar(monto);
      resaltar(concepto);
    });
  }

  forma.addEventListener("submit", function () {
    // A double click must not create two charges.
    enviar.disabled = true;
    enviar.setAttribute("aria-busy", "true");
  });
  // Coming back through the browser's history shows the page as it was left.
  window.addEventListener("pageshow", function () {
    enviar.disabled = false;
    enviar.removeAttribute("aria-busy");
  });

  // A payment of a charge the list does not show brings the list again from
  // the server and swaps it in, leaving the form and what was typed alone.
  // The charges heard paid stay so after a swap: the list may have been
  // drawn before their payment.
  var espera = 0, pendiente = null, refrescando = false, pagados = {};
  function marcarPagado(fila) {
    var chip = fila.querySelector(".estado");
    if (!chip) return;
    chip.textContent = "pagado";
    chip.className = "estado pagado";
  }
  function resaltarFila(fila) {
    fila.classList.remove("recien-pagado");
    void fila.offsetWidth;
    fila.classList.add("recien-pagado");
  }
  function refrescar() {
    espera = 0;
    if (refrescando) {
      espera = setTimeout(refrescar, 1200);
      return;
    }
    refrescando = true;
    var cobro = pendiente;
    pendiente = null;
    Brenvoli.pagina(location.pathname)
      .then(function (doc) {
        var nuevo = doc.querySelector("#caja-cobros tbody");
        var viejo = document.querySelector("#caja-cobros tbody");
        if (!nuevo || !viejo) throw new Error("sin lista");
        viejo.innerHTML = nuevo.innerHTML;
        var filas = viejo.querySelectorAll("tr[data-cobro]");
        for (var i = 0; i < filas.length; i++) {
          var id = filas[i].getAttribute("data-cobro");
          if (pagados[id]) marcarPagado(filas[i]);
          if (id === cobro) resaltarFila(filas[i]);
        }
      })
      .catch(function () {
        // Without the list, the page is reloaded only when nothing was typed.
        if (formaVacia()) location.reload();
      })
      .then(function () { refrescando = false; });
  }
  function formaVacia() {
    var campos = forma.querySelectorAll("input[type=text], input:not([type]), textarea");
    for (var i = 0; i < campos.length; i++) if (campos[i].value) return false;
    return true;
  }

  // Payments made while the live stream was down, or before the page joined
  // it, are not replayed: the list is brought again.
  Brenvoli.alReabrir(refrescar);

  document.addEventListener("brenvoli:evento", function (e) {
    var evento = e.detail || {};
    if (evento.tipo !== "pago") return;
    if (evento.cobro_id) pagados[evento.cobro_id] = true;
    var fila = null;
    var filas = document.querySelectorAll("#caja-cobros tr[data-cobro]");
    for (var i = 0; i < filas.length; i++) {
      if (filas[i].getAttribute("data-cobro") === evento.cobro_id) fila = filas[i];
    }
    if (!fila) {
      pendiente = evento.cobro_id || pendiente || "";
      if (!espera) espera = setTimeout(refrescar, 1200);
      return;
    }
    marcarPagado(fila);
    resaltarFila(fila);
  });
})();
