// The dashboard: live events go to the top of the log, and after a payment
// the figures and the week's bars are refreshed in place.
(function () {
  "use strict";
  var lista = document.getElementById("bitacora");
  if (!lista) return;
  var T = window.Transformacion;
  var reloj = null;
  try {
    reloj = new Intl.DateTimeFormat("es-MX", {
      timeZone: "America/Mexico_City", hour: "2-digit", minute: "2-digit", hourCycle: "h23"
    });
  } catch (e) {
    reloj = null;
  }

  function horaActual() {
    if (reloj) return reloj.format(new Date());
    var d = new Date();
    return ("0" + d.getHours()).slice(-2) + ":" + ("0" + d.getMinutes()).slice(-2);
  }

  function enTransicion(cambio) {
    if (T && typeof T.transicion === "function") T.transicion(cambio);
    else cambio();
  }

  function agregar(evento) {
    var vacia = document.getElementById("bitacora-vacia");
    if (vacia) vacia.remove();
    var li = document.createElement("li");
    li.className = "t-" + String(evento.tipo || "") + " nuevo";
    var hora = document.createElement("time");
    hora.textContent = horaActual();
    var texto = document.createElement("span");
    texto.textContent = String(evento.mensaje || "");
    li.appendChild(hora);
    li.appendChild(texto);
    lista.insertBefore(li, lista.firstChild);
  }

  // A refresh asked while one is on its way runs again after it: the page
  // on its way may have been drawn before what asked for it.
  var refrescando = false, otraVez = false;

  function refrescar() {
    if (refrescando) {
      otraVez = true;
      return;
    }
    refrescando = true;
    otraVez = false;
    Brenvoli.pagina(location.pathname)
      .then(function (doc) {
        var nuevas = doc.querySelectorAll("#kpis .kpi");
        var actuales = document.querySelectorAll("#kpis .kpi");
        if (nuevas.length !== actuales.length) throw new Error("tarjetas distintas");
        for (var i = 0; i < actuales.length; i++) {
          var antes = actuales[i].querySelector("strong"), despues = nuevas[i].querySelector("strong");
          if (!antes || !despues) throw new Error("sin cifra");
          if (antes.textContent === despues.textContent) continue;
          var chicos = actuales[i].querySelectorAll("small, span"), chicosNuevos = nuevas[i].querySelectorAll("small, span");
          for (var j = 0; j < chicos.length && j < chicosNuevos.length; j++) chicos[j].textContent = chicosNuevos[j].textContent;
          if (T && typeof T.contar === "function") T.contar(antes, antes.textContent, despues.textContent);
          else antes.textContent = despues.textContent;
        }
        var semana = document.getElementById("semana"), semanaNueva = doc.getElementById("semana");
        if (!semana || !semanaNueva) throw new Error("sin semana");
        enTransicion(function () { semana.innerHTML = semanaNueva.innerHTML; });
        refrescando = false;
        if (otraVez) refrescar();
      })
      .catch(function () { location.reload(); });
  }

  document.addEventListener("brenvoli:evento", function (e) {
    var evento = e.detail || {};
    agregar(evento);
    if (evento.tipo === "pago") setTimeout(refrescar, 900);
  });
  Brenvoli.alReabrir(refrescar);
})();
