// The hero's signature object: one glossy low-polygon solid that keeps
// changing shape between the five business kinds. Every shape is a signed
// distance function; an icosphere's vertices are pushed out to each surface,
// giving one morph target per shape on the same mesh.
import * as THREE from "/static/vendor/three/three.module.min.js?r=187";

const COLORES = ["#5CC8FF", "#E86BD0", "#FF5A7A", "#9A6BFF", "#4D7CFF"];
const CICLO = 3.8;
const QUIETO = 2.3;
// Frames drawn per second at most, and the rate under which the scene gives
// up for the still picture (measured over every few seconds on screen).
const CUADROS = 30;
const MINIMO = 20;
const VENTANA_MS = 3000;

// ---- signed distances (negative inside) ----

function largo3(x, y, z) {
  return Math.sqrt(x * x + y * y + z * z);
}

function cajaRedonda(x, y, z, bx, by, bz, r) {
  const qx = Math.abs(x) - bx + r, qy = Math.abs(y) - by + r, qz = Math.abs(z) - bz + r;
  const fuera = largo3(Math.max(qx, 0), Math.max(qy, 0), Math.max(qz, 0));
  return fuera + Math.min(Math.max(qx, Math.max(qy, qz)), 0) - r;
}

// Cylinder around the vertical axis: radius ra, half-height h, edge radius r.
function cilindro(x, y, z, ra, h, r = 0) {
  const dx = Math.hypot(x, z) - ra + r, dy = Math.abs(y) - h + r;
  return Math.min(Math.max(dx, dy), 0) + Math.hypot(Math.max(dx, 0), Math.max(dy, 0)) - r;
}

function esfera(x, y, z, cx, cy, cz, r) {
  return largo3(x - cx, y - cy, z - cz) - r;
}

const C45 = Math.SQRT1_2;

const FORMAS = [
  // cross
  (x, y, z) => Math.min(cajaRedonda(x, y, z, 1.0, 0.33, 0.33, 0.07), cajaRedonda(x, y, z, 0.33, 1.0, 0.33, 0.07)),
  // mortarboard
  (x, y, z) => {
    const rx = C45 * x - C45 * z, rz = C45 * x + C45 * z;
    const tabla = cajaRedonda(rx, y - 0.3, rz, 0.74, 0.1, 0.74, 0.08);
    const gorro = cilindro(x, y + 0.14, z, 0.56, 0.36, 0.04);
    const boton = esfera(x, y, z, 0, 0.4, 0, 0.11);
    const borla = Math.min(cajaRedonda(x - 1.02, y + 0.02, z, 0.035, 0.3, 0.035, 0.015), esfera(x, y, z, 1.02, 0.3, 0, 0.13));
    return Math.min(tabla, gorro, boton, borla);
  },
  // cloche over a plate
  (x, y, z) => {
    const cupula = Math.max(esfera(x, y, z, 0, -0.2, 0, 0.95), -0.5 - y);
    const plato = cilindro(x, y + 0.36, z, 1.12, 0.1, 0.05);
    const perilla = esfera(x, y, z, 0, 0.75, 0, 0.15);
    return Math.min(cupula, plato, perilla);
  },
  // dumbbell (along x)
  (x, y, z) => {
    const barra = cilindro(y, x, z, 0.13, 0.98);
    const ax = Math.abs(x);
    const disco1 = cilindro(y, ax - 0.6, z, 0.52, 0.09, 0.04);
    const disco2 = cilindro(y, ax - 0.84, z, 0.4, 0.08, 0.04);
    return Math.min(barra, disco1, disco2);
  },
  // house
  (x, y, z) => {
    y += 0.1;
    const cuerpo = cajaRedonda(x, y + 0.32, z, 0.78, 0.5, 0.62, 0.04);
    const techo = Math.max((Math.abs(x) + y - 1.04) * C45, 0.16 - y, Math.abs(z) - 0.68);
    const chimenea = cajaRedonda(x - 0.42, y - 0.72, z - 0.2, 0.1, 0.26, 0.1, 0.02);
    return Math.min(cuerpo, techo, chimenea);
  },
];

// Distance from the centre to the surface along the unit direction d.
function radio(sdf, dx, dy, dz) {
  let fuera = 2.2;
  let dentro = 0;
  for (let r = 2.2; r > 0; r -= 0.02) {
    const s = Math.max(r - 0.02, 0);
    if (sdf(dx * s, dy * s, dz * s) < 0) {
      fuera = r;
      dentro = s;
      break;
    }
    fuera = s;
  }
  for (let i = 0; i < 10; i++) {
    const medio = (fuera + dentro) / 2;
    if (sdf(dx * medio, dy * medio, dz * medio) < 0) dentro = medio;
    else fuera = medio;
  }
  return (fuera + dentro) / 2;
}

function cederTurno() {
  return new Promise((r) => setTimeout(r, 0));
}

async function geometria(ligero) {
  const geo = new THREE.IcosahedronGeometry(1, ligero ? 16 : 26);
  geo.deleteAttribute("uv");
  const pos = geo.getAttribute("position");
  // Faces do not share vertices: group them by direction.
  const grupos = new Map();
  for (let i = 0; i < pos.count; i++) {
    const clave = Math.round(pos.getX(i) * 10000) + "," + Math.round(pos.getY(i) * 10000) + "," + Math.round(pos.getZ(i) * 10000);
    let g = grupos.get(clave);
    if (!g) grupos.set(clave, (g = []));
    g.push(i);
  }
  const objetivos = [];
  for (const sdf of FORMAS) {
    const arr = new Float32Array(pos.count * 3);
    for (const indices of grupos.values()) {
      const i0 = indices[0];
      const x = pos.getX(i0), y = pos.getY(i0), z = pos.getZ(i0);
      const l = largo3(x, y, z) || 1;
      const dx = x / l, dy = y / l, dz = z / l;
      const r = radio(sdf, dx, dy, dz);
      for (const i of indices) {
        arr[i * 3] = dx * r;
        arr[i * 3 + 1] = dy * r;
        arr[i * 3 + 2] = dz * r;
      }
    }
    objetivos.push(new THREE.Float32BufferAttribute(arr, 3));
    await cederTurno();
  }
  geo.setAttribute("position", objetivos[0].clone());
  geo.morphAttributes.position = objetivos;
  geo.morphTargetsRelative = false;
  geo.boundingSphere = new THREE.Sphere(new THREE.Vector3(), 1.6);
  return geo;
}

// A dark studio with four bright panels, prefiltered into the environment map.
function estudio(renderer) {
  const cuarto = new THREE.Scene();
  cuarto.add(new THREE.Mesh(new THREE.BoxGeometry(12, 12, 12),
    new THREE.MeshBasicMaterial({ color: "#05060C", side: THREE.BackSide })));
  const panel = (color, fuerza, w, h, x, y, z) => {
    const m = new THREE.MeshBasicMaterial({ color: new THREE.Color(color).multiplyScalar(fuerza), side: THREE.DoubleSide });
    const p = new THREE.Mesh(new THREE.PlaneGeometry(w, h), m);
    p.position.set(x, y, z);
    p.lookAt(0, 0, 0);
    cuarto.add(p);
  };
  panel("#FFFFFF", 4, 7, 2.2, 0, 5.5, 0.5);
  panel("#4D7CFF", 3, 3, 7, -5.5, 0.5, 0.5);
  panel("#D4163C", 3, 3, 7, 5.5, 0.5, 0.5);
  panel("#FFFFFF", 1.6, 5, 0.8, 0, -2.5, 5.5);
  const pmrem = new THREE.PMREMGenerator(renderer);
  const mapa = pmrem.fromScene(cuarto, 0.04).texture;
  pmrem.dispose();
  return mapa;
}

function suave(t) {
  return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2;
}

export async function iniciar(contenedor, opciones = {}) {
  if (!contenedor) throw new Error("sin contenedor");
  const alCambiar = typeof opciones.alCambiar === "function" ? opciones.alCambiar : () => {};
  const alRendirse = typeof opciones.alRendirse === "function" ? opciones.alRendirse : () => {};
  const ligero = (navigator.hardwareConcurrency || 8) <= 4 || Math.min(screen.width, screen.height) < 700;

  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 1.75));
  renderer.toneMapping = THREE.ACESFilmicToneMapping;
  renderer.toneMappingExposure = 1.05;
  renderer.setClearColor(0x000000, 0);

  const geo = await geometria(ligero);

  const escena = new THREE.Scene();
  escena.environment = estudio(renderer);
  const camara = new THREE.PerspectiveCamera(34, 1, 0.1, 50);
  camara.position.set(0, 0.15, 6.4);

  const colores = COLORES.map((c) => new THREE.Color(c));
  const material = new THREE.MeshPhysicalMaterial({
    color: colores[0].clone(), metalness: 0.2, roughness: 0.26, clearcoat: 1, clearcoatRoughness: 0.06,
    flatShading: true, envMapIntensity: 1.25, iridescence: 0.25, iridescenceIOR: 1.4,
  });
  const solido = new THREE.Mesh(geo, material);
  const contorno = new THREE.Mesh(geo, new THREE.MeshBasicMaterial({ color: 0x000000, side: THREE.BackSide }));
  contorno.scale.setScalar(1.045);
  const pesos = new Array(FORMAS.length).fill(0);
  pesos[0] = 1;
  solido.morphTargetInfluences = pesos;
  contorno.morphTargetInfluences = pesos;
  const cuerpo = new THREE.Group();
  cuerpo.add(solido, contorno);

  const anillo = new THREE.Group();
  anillo.rotation.set(1.15, 0.2, 0);
  const toro = new THREE.Mesh(new THREE.TorusGeometry(1.85, 0.016, 8, 180), new THREE.MeshBasicMaterial({ color: "#FF4D6A" }));
  const gemas = new THREE.Group();
  const gemaGeo = new THREE.OctahedronGeometry(0.11);
  const gemaMat = new THREE.MeshStandardMaterial({ color: "#FFFFFF", metalness: 0.1, roughness: 0.2, emissive: "#303850" });
  for (let i = 0; i < 6; i++) {
    const a = (i / 6) * Math.PI * 2;
    const g = new THREE.Mesh(gemaGeo, gemaMat);
    g.position.set(Math.cos(a) * 1.85, Math.sin(a) * 1.85, 0);
    gemas.add(g);
  }
  anillo.add(toro, gemas);

  const todo = new THREE.Group();
  todo.add(cuerpo, anillo);
  escena.add(todo);

  const luz1 = new THREE.DirectionalLight("#FFFFFF", 1.6);
  luz1.position.set(-3, 4, 5);
  const luz2 = new THREE.DirectionalLight("#FF4D6A", 2.2);
  luz2.position.set(4, -1, -4);
  escena.add(luz1, luz2, new THREE.AmbientLight("#4D7CFF", 0.25));

  contenedor.appendChild(renderer.domElement);
  renderer.domElement.style.width = "100%";
  renderer.domElement.style.height = "100%";
  renderer.domElement.style.display = "block";

  function medir() {
    const w = Math.max(1, contenedor.clientWidth), h = Math.max(1, contenedor.clientHeight);
    renderer.setSize(w, h, false);
    camara.aspect = w / h;
    camara.updateProjectionMatrix();
  }
  medir();
  if ("ResizeObserver" in window) new ResizeObserver(medir).observe(contenedor);
  else window.addEventListener("resize", medir);

  const puntero = { x: 0, y: 0, sx: 0, sy: 0 };
  window.addEventListener("pointermove", (e) => {
    puntero.x = e.clientX / window.innerWidth - 0.5;
    puntero.y = e.clientY / window.innerHeight - 0.5;
  }, { passive: true });

  let visible = true;
  let enPantalla = true;
  let pedido = 0;
  let dibujado = -Infinity;
  let ventana = -1;
  let enVentana = 0;
  let perdido = false;
  let inicio = -1;
  let anterior = 0;
  let tPrevio = 0;
  let reportada = -1;
  let primero = null;
  const primerCuadro = new Promise((r) => (primero = r));

  function cuadro(ahoraMs) {
    pedido = 0;
    if (perdido) return;
    // At most CUADROS frames a second: the screen's frames in between are skipped.
    if (ahoraMs - dibujado < 1000 / CUADROS - 4) return seguir();
    const ahora = ahoraMs / 1000;
    if (inicio < 0) {
      inicio = ahora - tPrevio;
      anterior = ahora;
    }
    // A frame's time stamp may precede the moment the first frame was drawn.
    const t = Math.max(0, ahora - inicio);
    tPrevio = t;
    const dt = Math.min(0.05, Math.max(0, ahora - anterior));
    anterior = ahora;

    const k = Math.floor(t / CICLO);
    const i = k % FORMAS.length, j = (k + 1) % FORMAS.length;
    const local = t - k * CICLO;
    const m = local < QUIETO ? 0 : suave(Math.min(1, (local - QUIETO) / (CICLO - QUIETO)));
    pesos.fill(0);
    pesos[i] = 1 - m;
    pesos[j] += m;
    const c = m * m * (3 - 2 * m);
    material.color.copy(colores[i]).lerp(colores[j], c);

    const mostrada = m < 0.5 ? k : k + 1;
    if (mostrada !== reportada) {
      reportada = mostrada;
      try { alCambiar(mostrada); } catch (e) { /* the page's own callback */ }
    }

    const b = Math.sin(Math.PI * m);
    cuerpo.scale.set(1 + 0.07 * b, 1 - 0.05 * b, 1 + 0.07 * b);
    cuerpo.rotation.y += (0.35 + 2.4 * b) * dt;
    cuerpo.rotation.x = 0.32 + 0.06 * Math.sin(0.7 * t);
    cuerpo.rotation.z = 0.05 * Math.sin(0.5 * t);

    puntero.sx += (puntero.x - puntero.sx) * 0.06;
    puntero.sy += (puntero.y - puntero.sy) * 0.06;
    todo.position.y = 0.06 * Math.sin(1.1 * t);
    todo.rotation.y = puntero.sx * 0.45;
    todo.rotation.x = puntero.sy * 0.7;
    gemas.rotation.z += 0.6 * dt;
    gemas.children.forEach((g) => { g.rotation.y += 0.6 * dt; });
    toro.rotation.z += 0.1 * dt;

    renderer.render(escena, camara);
    dibujado = ahoraMs;
    if (primero) {
      primero();
      primero = null;
    }
    if (ventana < 0) {
      ventana = ahoraMs;
      enVentana = 0;
    } else {
      enVentana++;
      if (ahoraMs - ventana >= VENTANA_MS) {
        if ((enVentana * 1000) / (ahoraMs - ventana) < MINIMO) return rendirse();
        ventana = ahoraMs;
        enVentana = 0;
      }
    }
    seguir();
  }

  function seguir() {
    if (!pedido && visible && enPantalla && !perdido) pedido = requestAnimationFrame(cuadro);
  }
  function parar() {
    if (pedido) cancelAnimationFrame(pedido);
    pedido = 0;
    // The cycle stands still while nothing is drawn and goes on from there.
    inicio = -1;
    ventana = -1;
  }
  function rendirse() {
    perdido = true;
    parar();
    renderer.dispose();
    try { alRendirse(); } catch (e) { /* the page's own callback */ }
  }

  document.addEventListener("visibilitychange", () => {
    visible = document.visibilityState !== "hidden";
    if (visible) seguir();
    else parar();
  });
  new IntersectionObserver((entradas) => {
    enPantalla = entradas.some((e) => e.isIntersecting);
    if (enPantalla) seguir();
    else parar();
  }).observe(contenedor);

  const escenaEl = contenedor.closest("[data-escena]") || contenedor;
  renderer.domElement.addEventListener("webglcontextlost", (e) => {
    e.preventDefault();
    perdido = true;
    parar();
    escenaEl.classList.remove("en-3d");
  });

  // The first frame is drawn now, visible or not, so the caller knows the
  // scene works before it hides the static picture.
  cuadro(performance.now());
  return primerCuadro;
}
