// The table board: opening a free table with its waiter, the floor plan
// reloaded on live events, the celebration of a table just paid, and the
// table clocks.
(function () {
  "use strict";

  var plano = document.getElementById("plano");
  if (!plano) return;
  var org = plano.dataset.org;
  var dialogo = document.getElementById("abrir-dialogo");
  var forma = document.getElementById("abrir-forma");

  plano.addEventListener("click", function (e) {
    var tarjeta = e.target.closest(".mesa-tarjeta");
    if (!tarjeta || tarjeta.dataset.estado !== "libre" || !dialogo || !dialogo.showModal) return;
    e.preventDefault();
    forma.setAttribute("action", "/o/" + encodeURIComponent(org) + "/mesas/" + tarjeta.dataset.mesa +
      "/abrir?csrf=" + encodeURIComponent(forma.dataset.csrf));
    document.getElementById("abrir-mesa").textContent = tarjeta.dataset.nombre;
    dialogo.showModal();
  });
  document.getElementById("abrir-cerrar").addEventListener("click", function () { dialogo.close(); });

  function reloj(minutos) {
    if (minutos < 60) return minutos + " min";
    var m = minutos % 60;
    return Math.floor(minutos / 60) + " h " + (m < 10 ? "0" : "") + m;
  }
  function pintarRelojes() {
    plano.querySelectorAll(".mesa-reloj").forEach(function (el) {
      var m = Math.floor(Number(el.dataset.minutos) || 0);
      el.textContent = reloj(m);
      el.classList.toggle("tarde", m >= 90);
    });
  }
  // Half a minute per tick; the next reload brings the server's count.
  setInterval(function () {
    plano.querySelectorAll(".mesa-reloj").forEach(function (el) {
      el.dataset.minutos = String((Number(el.dataset.minutos) || 0) + 0.5);
    });
    pintarRelojes();
  }, 30000);

  function festejar(tarjeta, total) {
    var capa = document.createElement("div");
    capa.className = "mesa-fiesta";
    var a = document.createElement("span");
    a.textContent = "💸 ¡Pagada con CoDi!";
    var b = document.createElement("strong");
    b.textContent = Brenvoli.pesos(total);
    var c = document.createElement("small");
    c.textContent = "Mesa liberada · comprobante emitido";
    capa.appendChild(a);
    capa.appendChild(b);
    capa.appendChild(c);
    tarjeta.appendChild(capa);
    setTimeout(function () { capa.classList.add("sale"); }, 4200);
    setTimeout(function () { if (capa.parentNode) capa.parentNode.removeChild(capa); }, 4900);
  }

  function recargar() {
    var antes = {};
    plano.querySelectorAll(".mesa-tarjeta").forEach(function (t) {
      antes[t.dataset.mesa] = { estado: t.dataset.estado, total: Number(t.dataset.total) || 0 };
    });
    fetch("/o/" + encodeURIComponent(org) + "/mesas/plano", { credentials: "same-origin" })
      .then(function (r) {
        if (!r.ok) throw new Error("Error " + r.status);
        return r.text();
      })
      .then(function (html) {
        plano.innerHTML = html;
        pintarRelojes();
        plano.querySelectorAll(".mesa-tarjeta").forEach(function (t) {
          var a = antes[t.dataset.mesa];
          if (a && a.estado === "por_cobrar" && t.dataset.estado === "libre") festejar(t, a.total);
        });
      })
      .catch(function () { /* the old plan stays */ });
  }

  var espera = null;
  document.addEventListener("brenvoli:evento", function (e) {
    var tipo = e.detail && e.detail.tipo;
    if (tipo !== "pago" && tipo !== "mesa" && tipo !== "cobro") return;
    clearTimeout(espera);
    espera = setTimeout(recargar, 300);
  });
  Brenvoli.alReabrir(recargar);
  setInterval(recargar, 20000);
  pintarRelojes();
})();
