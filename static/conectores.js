// Connectors hub: search with accent folding, category and state filters and
// the interest star; on the tool pages, the forms posted as JSON and their
// answers. Everything drawn as text.
(function () {
  "use strict";

  function normalizar(t) {
    return String(t || "").toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g, "");
  }

  function presionar(fila, boton) {
    fila.querySelectorAll("button").forEach(function (b) {
      b.setAttribute("aria-pressed", b === boton ? "true" : "false");
    });
  }

  function elegido(fila, atributo) {
    var b = fila && fila.querySelector('button[aria-pressed="true"]');
    return b ? b.getAttribute(atributo) || "" : "";
  }

  function iniciarCatalogo(org) {
    var rejilla = document.getElementById("cx-rejilla");
    if (!rejilla) return;
    var buscar = document.getElementById("cx-buscar");
    var categorias = document.getElementById("cx-categorias");
    var estados = document.getElementById("cx-estados");
    var vacio = document.getElementById("cx-vacio");

    function filtrar() {
      var palabras = normalizar(buscar.value).split(/\s+/).filter(Boolean);
      var categoria = elegido(categorias, "data-categoria");
      var estado = elegido(estados, "data-estado");
      var visibles = 0;
      rejilla.querySelectorAll(".cx-tarjeta").forEach(function (t) {
        var texto = normalizar(t.dataset.buscar);
        var ver = (!categoria || t.dataset.categoria === categoria) && (!estado || t.dataset.estado === estado) &&
          palabras.every(function (p) { return texto.indexOf(p) !== -1; });
        t.hidden = !ver;
        if (ver) visibles++;
      });
      vacio.hidden = visibles !== 0;
    }

    buscar.addEventListener("input", filtrar);
    [categorias, estados].forEach(function (fila) {
      fila.addEventListener("click", function (e) {
        var b = e.target.closest("button");
        if (!b) return;
        presionar(fila, b);
        filtrar();
      });
    });

    rejilla.addEventListener("click", function (e) {
      var estrella = e.target.closest(".cx-estrella");
      if (!estrella) return;
      var tarjeta = estrella.closest(".cx-tarjeta");
      estrella.disabled = true;
      window.Brenvoli.post("/o/" + encodeURIComponent(org) + "/conectores/interes/" + encodeURIComponent(tarjeta.dataset.id), {})
        .then(function (r) {
          if (!r || r.ok !== true) {
            window.Brenvoli.aviso((r && r.error) || "No se pudo guardar", "error");
            return;
          }
          estrella.setAttribute("aria-pressed", r.interes ? "true" : "false");
          tarjeta.classList.toggle("cx-interes", !!r.interes);
          if (r.interes) rejilla.insertBefore(tarjeta, rejilla.firstElementChild);
          window.Brenvoli.aviso(r.interes ? "★ Fijado arriba: te interesa" : "Quitado de tus intereses", "info", 2500);
        })
        .catch(function () {
          window.Brenvoli.aviso("No se pudo guardar", "error");
        })
        .then(function () {
          estrella.disabled = false;
        });
    });
  }


  // ---- tool pages ----

  function el(etiqueta, clase, texto) {
    var e = document.createElement(etiqueta);
    if (clase) e.className = clase;
    if (texto !== undefined && texto !== null) e.textContent = String(texto);
    return e;
  }

  function alerta(texto, clase) {
    return el("p", clase || "alerta", texto);
  }

  var renderizadores = {
    referencia: function (r) {
      var caja = el("div", "tarjeta");
      if (r.valida === true || r.valida === false) caja.appendChild(el("p", null, r.valida ? "✓ Referencia válida" : "✗ Referencia no válida"));
      var ref = el("p", "mono");
      ref.appendChild(el("strong", null, r.impresa || r.referencia));
      var copiar = el("button", "btn btn-chico btn-fantasma", "Copiar");
      copiar.type = "button";
      copiar.addEventListener("click", function () {
        if (navigator.clipboard) navigator.clipboard.writeText(r.referencia).catch(function () {});
      });
      ref.appendChild(document.createTextNode(" "));
      ref.appendChild(copiar);
      caja.appendChild(ref);
      caja.appendChild(el("p", "tenue", r.algoritmo));
      caja.appendChild(el("p", "tenue", r.detalle));
      if (r.sugerida) caja.appendChild(el("p", null, "¿Quisiste decir? " + r.sugerida));
      return caja;
    },
    clabe: function (r) {
      var a = r.clabe || {};
      var caja = el("div", "tarjeta");
      caja.appendChild(el("p", null, (a.valida ? "✓ " : "✗ ") + a.mensaje));
      var partes = el("div", "cx-partes mono");
      [["Banco", a.codigo_banco], ["Plaza", a.plaza], ["Cuenta", a.cuenta], ["Dígito", a.digito]].forEach(function (p) {
        partes.appendChild(el("small", "tenue", p[0]));
      });
      [a.codigo_banco, a.plaza, a.cuenta, a.digito].forEach(function (v) {
        partes.appendChild(el("span", null, v || "—"));
      });
      caja.appendChild(partes);
      if (a.banco) caja.appendChild(el("p", null, "Institución: " + a.banco + " · plaza " + a.plaza));
      return caja;
    },
    cep: function (r) {
      var caja = el("div", "tarjeta");
      (r.errores || []).forEach(function (t) { caja.appendChild(alerta(t, "alerta")); });
      (r.avisos || []).forEach(function (t) { caja.appendChild(alerta(t, "nota")); });
      if (r.ok) {
        var lista = el("ol");
        (r.pasos || []).forEach(function (p) {
          var li = el("li");
          var i = p.indexOf(": ");
          if (i === -1) li.textContent = p;
          else {
            li.appendChild(document.createTextNode(p.slice(0, i + 2)));
            li.appendChild(el("code", null, p.slice(i + 2)));
          }
          lista.appendChild(li);
        });
        caja.appendChild(lista);
        var ir = el("a", "btn btn-primario", "Abrir el CEP de Banxico ↗");
        ir.href = r.url;
        ir.target = "_blank";
        ir.rel = "noopener noreferrer";
        caja.appendChild(ir);
      }
      return caja;
    },
    costos: function (r) {
      var envoltura = el("div", "tabla-envoltura");
      var tabla = el("table", "tabla");
      var cabeza = el("thead");
      var fila = el("tr");
      ["Riel", "Tarifa publicada", "Comisión", "Te queda", "Fuente"].forEach(function (t) { fila.appendChild(el("th", null, t)); });
      cabeza.appendChild(fila);
      tabla.appendChild(cabeza);
      var cuerpo = el("tbody");
      (r.filas || []).forEach(function (f) {
        var tr = el("tr", f.en_brenvoli ? "cx-resaltada" : null);
        var riel = el("td", null, f.riel);
        riel.appendChild(el("br"));
        riel.appendChild(el("small", "tenue", f.nota));
        tr.appendChild(riel);
        tr.appendChild(el("td", null, f.tarifa));
        var comision = el("td", "num", f.comision_c === null ? "—" : window.Brenvoli.pesos(f.comision_c));
        if (f.comision_c !== null) {
          comision.appendChild(el("br"));
          comision.appendChild(el("small", "tenue", f.pct));
        }
        tr.appendChild(comision);
        tr.appendChild(el("td", "num", f.neto_c === null ? "—" : window.Brenvoli.pesos(f.neto_c)));
        var fuente = el("td");
        var a = el("a", null, "ver");
        a.href = f.fuente;
        a.target = "_blank";
        a.rel = "noopener noreferrer";
        fuente.appendChild(a);
        tr.appendChild(fuente);
        cuerpo.appendChild(tr);
      });
      tabla.appendChild(cuerpo);
      envoltura.appendChild(tabla);
      return envoltura;
    },
  };

  function enviar(org, forma) {
    var endpoint = forma.dataset.endpoint;
    var datos = {};
    new FormData(forma).forEach(function (v, k) { datos[k] = String(v); });
    if (forma.dataset.accion) datos.accion = forma.dataset.accion;
    var boton = forma.querySelector("button");
    var respuesta = forma.querySelector(".cx-respuesta");
    if (boton) boton.disabled = true;
    return window.Brenvoli.post("/o/" + encodeURIComponent(org) + "/conectores/api/" + endpoint, datos)
      .then(function (r) {
        respuesta.textContent = "";
        if (!r || (r.ok !== true && !r.errores)) {
          respuesta.appendChild(alerta((r && r.error) || "No se pudo procesar", "alerta"));
          return;
        }
        respuesta.appendChild(renderizadores[endpoint](r));
      })
      .catch(function () {
        respuesta.textContent = "";
        respuesta.appendChild(alerta("No se pudo procesar", "alerta"));
      })
      .then(function () {
        if (boton) boton.disabled = false;
      });
  }

  function iniciarHerramientas(org) {
    document.querySelectorAll("form[data-endpoint]").forEach(function (forma) {
      forma.addEventListener("submit", function (e) {
        e.preventDefault();
        enviar(org, forma);
      });
    });

    var cargo = document.getElementById("cx-cargo");
    if (cargo) {
      cargo.addEventListener("change", function () {
        var opcion = cargo.options[cargo.selectedIndex];
        if (!opcion || !opcion.value) return;
        var forma = cargo.closest("form");
        forma.elements.id.value = opcion.value;
        forma.elements.fecha.value = opcion.dataset.vence || "";
      });
    }

    document.addEventListener("click", function (e) {
      var b = e.target.closest("[data-cx-usar]");
      if (!b) return;
      var d;
      try {
        d = JSON.parse(b.getAttribute("data-cx-usar"));
      } catch (_) {
        return;
      }
      var forma = document.getElementById("cx-forma-cep");
      if (!forma || !d) return;
      ["fecha", "criterio", "clave", "emisor"].forEach(function (k) {
        if (d[k] !== undefined && d[k] !== null) forma.elements[k].value = d[k];
      });
      if (typeof d.monto_c === "number") forma.elements.monto.value = (d.monto_c / 100).toFixed(2);
      enviar(org, forma);
    });
  }

  function iniciar() {
    var org = document.body.dataset.org;
    if (!org) return;
    iniciarCatalogo(org);
    iniciarHerramientas(org);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", iniciar);
  else iniciar();
})();
