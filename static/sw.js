// Brenvoli's service worker. The server writes its start time over
// __VERSION__ when it serves this file, so every start brings a new worker
// whose activation drops the caches of the previous run.
"use strict";

const VERSION = "__VERSION__";
const CACHE_ESTATICOS = "brenvoli-estaticos-" + VERSION;
const CACHE_PAGINAS = "brenvoli-paginas-" + VERSION;
const SIN_CONEXION = "/sin-conexion";
const PRECARGA = [SIN_CONEXION, "/static/iconos/icono-192.png", "/static/iconos/brenvoli.svg"];

self.addEventListener("install", (evento) => {
  evento.waitUntil(
    caches.open(CACHE_PAGINAS)
      .then((cache) => cache.addAll(PRECARGA))
      .then(() => self.skipWaiting())
  );
});

self.addEventListener("activate", (evento) => {
  evento.waitUntil(
    caches.keys()
      .then((nombres) => Promise.all(
        nombres
          .filter((n) => n.startsWith("brenvoli-") && n !== CACHE_ESTATICOS && n !== CACHE_PAGINAS)
          .map((n) => caches.delete(n))
      ))
      .then(() => self.clients.claim())
  );
});

// Requests the worker must never answer: anything that changes state, live
// streams, webhooks, charges and what a customer is looking at, downloads,
// logging out and the worker itself.
function intocable(peticion, url) {
  if (peticion.method !== "GET") return true;
  if (url.origin !== self.location.origin) return true;
  if ((peticion.headers.get("accept") || "").includes("text/event-stream")) return true;
  const ruta = url.pathname;
  if (ruta.endsWith("/eventos")) return true;
  if (ruta.startsWith("/webhooks")) return true;
  if (/^\/o\/[^/]+\/cobros(\/|$)/.test(ruta)) return true;
  if (ruta.startsWith("/pagado/") || ruta.startsWith("/pantalla/") || ruta.startsWith("/descargas/")) return true;
  return ruta === "/salir" || ruta === "/sw.js";
}

self.addEventListener("fetch", (evento) => {
  const peticion = evento.request;
  const url = new URL(peticion.url);
  if (intocable(peticion, url)) return;
  if (url.pathname.startsWith("/static/")) {
    evento.respondWith(estatico(evento, url));
  } else if (peticion.mode === "navigate") {
    evento.respondWith(pagina(evento));
  }
});

function guardable(respuesta) {
  return respuesta && respuesta.ok && respuesta.type === "basic";
}

// Cache first. Versioned files (a ?v= query, vendor and icons) never change
// within a version; others are refreshed in the background.
async function estatico(evento, url) {
  const peticion = evento.request;
  const cache = await caches.open(CACHE_ESTATICOS);
  const guardada = await cache.match(peticion);
  const versionado = url.searchParams.has("v") ||
    url.pathname.startsWith("/static/vendor/") || url.pathname.startsWith("/static/iconos/");
  const desdeRed = () => fetch(peticion).then((respuesta) => {
    if (guardable(respuesta)) cache.put(peticion, respuesta.clone());
    return respuesta;
  });
  if (guardada) {
    if (!versionado) evento.waitUntil(desdeRed().catch(() => {}));
    return guardada;
  }
  return desdeRed();
}

// Network first; only public pages are kept for offline use.
async function pagina(evento) {
  const peticion = evento.request;
  try {
    const respuesta = await fetch(peticion);
    if (respuesta.ok && respuesta.headers.get("x-brenvoli-publico") === "1") {
      const copia = respuesta.clone();
      evento.waitUntil(caches.open(CACHE_PAGINAS).then((cache) => cache.put(peticion, copia)));
    }
    return respuesta;
  } catch (e) {
    const cache = await caches.open(CACHE_PAGINAS);
    return (await cache.match(peticion)) ||
      (await cache.match(SIN_CONEXION)) ||
      new Response("Sin conexión", {
        status: 503,
        headers: { "content-type": "text/plain; charset=utf-8" },
      });
  }
}
