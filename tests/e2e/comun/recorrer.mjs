// Finding a site's pages by following the links each page offers, breadth
// first, one visit per kind of page, shared among tabs of one account.

// Same-origin page addresses a page links to: no files, no sign-out, no
// downloads, no static tree.
export async function enlaces(pagina, base) {
  const hrefs = await pagina.evaluate(() =>
    [...document.querySelectorAll("a[href]")].filter((e) => !e.hasAttribute("download")).map((e) => e.href));
  const propias = [];
  for (const h of hrefs) {
    const u = new URL(h);
    if (u.origin !== base) continue;
    const ruta = u.pathname;
    if (ruta === "/salir" || ruta.startsWith("/static/") || ruta.startsWith("/descargas/")) continue;
    if (/\.[a-z0-9]{2,5}$/i.test(ruta)) continue;  // files: receipts, the worker, the manifest
    propias.push(ruta + u.search);
  }
  return propias;
}

// One visit per kind of page: identifiers collapse, and so does the business
// of its sections (one business's agenda stands for all; a module's section
// is met in the first business that has it); each business's dashboard is
// its own kind.
export function forma(ruta) {
  const [camino, consulta = ""] = ruta.split("?");
  const partes = camino.split("/").map((p) => (/^[0-9A-HJKMNP-TV-Z]{26}$|^\d+$|^(qr|tx|pl)_\d+$/.test(p) ? "{id}" : p));
  if (partes[1] === "o" && partes.length > 3) partes[2] = "{org}";
  if (partes[1] === "pagado" || partes[1] === "pantalla") partes[2] = "{id}";
  return partes.join("/") + (consulta ? "?" + consulta.replace(/=[^&]*/g, "=") : "");
}

// Breadth-first from `semillas`, staying inside `dentro`, each kind of page
// once; `propias` are visited whatever their kind (a charge in each state).
// Each of `paginas` (tabs of one account) takes the next address in turn and
// hands it to `revisar(pagina, ruta)`, which returns what went wrong there
// and leaves the page on it, to read its links from. Pages at `base`.
export async function recorrer(paginas, base, { semillas, dentro, revisar, vistas = new Set(), propias = [] }) {
  const cola = [...propias, ...semillas];
  const fallas = [];
  const visitadas = [];
  let enCurso = 0;
  const esperan = [];
  const tomar = () => {
    while (cola.length) {
      const ruta = cola.shift();
      const f = propias.includes(ruta) ? ruta : forma(ruta);
      if (vistas.has(f) || !dentro(ruta)) continue;
      vistas.add(f);
      return ruta;
    }
    return undefined;
  };
  const trabajar = async (pagina) => {
    for (;;) {
      const ruta = tomar();
      if (ruta === undefined) {
        // Nothing queued: done unless another tab may still find more.
        if (enCurso === 0) return;
        await new Promise((listo) => esperan.push(listo));
        continue;
      }
      enCurso++;
      try {
        visitadas.push(ruta);
        fallas.push(...(await revisar(pagina, ruta)));
        for (const siguiente of await enlaces(pagina, base)) if (!vistas.has(forma(siguiente))) cola.push(siguiente);
      } finally {
        enCurso--;
        for (const listo of esperan.splice(0)) listo();
      }
    }
  };
  await Promise.all(paginas.map(trabajar));
  return { fallas, visitadas };
}
