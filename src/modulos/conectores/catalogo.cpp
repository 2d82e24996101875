// The constant catalogue of the hub: 26 payment rails, standards and tools
// with their official sources, and the card each business sees of them.
#include "modulos/conectores/conectores.hpp"

#include <array>

#include "filas.hpp"
#include "modulos/mod.hpp"
#include "presentacion.hpp"

namespace modulos::conectores {
namespace {

using Giro = std::pair<std::string_view, std::string_view>;
using E = EstadoConector;

// Headings that entries carry as their category. Entries repeat the constant instead of the text,
// so a heading can be reworded in one place. Position does not tell the category: kCodi heads the
// first four entries and also the last one, the cost comparison.
constexpr std::string_view kCodi = "CoDi en Brenvoli";
constexpr std::string_view kBanxico = "Transferencias Banxico";
constexpr std::string_view kReferencias = "Referencias y conciliación";
constexpr std::string_view kSat = "Facturación SAT";
constexpr std::string_view kEfectivo = "Efectivo, QR y terminales";
constexpr std::string_view kRecurrente = "Cobro recurrente y datos";
constexpr std::string_view kPlazos = "Pago a plazos (informativo)";

// Sources cited by more than one entry are named once here, so a changed address is corrected in a
// single line. They must be constexpr and stand before the lists below, which are themselves
// constexpr and copy them.
constexpr Fuente kBanxicoCodi{"Banxico · CoDi®", "https://www.banxico.org.mx/sistemas-de-pago/codi-cobro-digital-banco-me.html"};
constexpr Fuente kBanxicoSpei{"Banxico · SPEI", "https://www.banxico.org.mx/sistemas-de-pago/spei-sistema-pagos-electronicos-.html"};
// Shared by the receipt entry and the tracking key entry.
constexpr Fuente kBanxicoCep{"Banxico · CEP", "https://www.banxico.org.mx/cep/"};
// Cited both by the payment complement and by the entry that compares the two payment methods.
constexpr Fuente kSatRep{"SAT · Complemento Recepción de pagos",
                         "https://www.sat.gob.mx/consultas/92764/comprobante-de-recepcion-de-pagos"};
// Serves the cash payment entry and, as second source, the cost comparison.
constexpr Fuente kStripe{"Stripe México · precios", "https://stripe.com/es-mx/pricing"};

// One list of sources per entry. The order counts: vista_conector shows them all in this order,
// but para_presentacion hands over only the first, so the most authoritative source belongs at the
// front. The lists have static lifetime, so an entry that merely refers to its list stays valid
// for the whole run.
constexpr Fuente f_codi_qr[] = {kBanxicoCodi, {"pey · crear QR", "https://docs.pey.mx/codi/qr"}};
constexpr Fuente f_codi_pn[] = {kBanxicoCodi, {"pey · notificación de cobro", "https://docs.pey.mx/codi/pn"}};
constexpr Fuente f_enlace[] = {{"pey · enlace de pago", "https://docs.pey.mx/payment-link"}};
// The provider's own page leads, so that is the one shown where a connector is highlighted; the
// general standard follows as background.
constexpr Fuente f_webhooks[] = {{"pey · webhooks", "https://docs.pey.mx/webhooks"},
                                 {"Standard Webhooks", "https://www.standardwebhooks.com/"}};
constexpr Fuente f_spei[] = {kBanxicoSpei};
constexpr Fuente f_dimo[] = {{"Dimo® · Banco de México", "https://www.dimo.org.mx/"},
                             {"Banxico · comunicado Dimo (2024)", "https://www.banxico.org.mx/publicaciones-y-prensa/"}};
constexpr Fuente f_cep[] = {kBanxicoCep};
// The official lookup page comes first and the notice that delivers the key second.
constexpr Fuente f_rastreo[] = {kBanxicoCep, {"pey · aviso de pago QR", "https://docs.pey.mx/codi/qr/webhook"}};
constexpr Fuente f_clabe[] = {
    {"Banxico · preguntas frecuentes (CLABE)", "https://www.banxico.org.mx/servicios/preguntas-frecuentes-spei.html"},
    {"Banxico · claves de instituciones (CEP)", "https://www.banxico.org.mx/cep/instituciones.do"},
    {"Wikipedia · CLABE (dígito de control)", "https://es.wikipedia.org/wiki/CLABE"}};
constexpr Fuente f_referencias[] = {
    {"Wikipedia · algoritmo de Luhn (ISO/IEC 7812-1)", "https://es.wikipedia.org/wiki/Algoritmo_de_Luhn"},
    {"Wikipedia · Creditor Reference (ISO 11649)", "https://en.wikipedia.org/wiki/Creditor_Reference"}};
constexpr Fuente f_cie[] = {{"BBVA · Depósitos con referencia (CIE)",
                             "https://www.bbva.mx/empresas/productos/cobros-y-pagos/deposito-referenciado.html"}};
// Repeats the source of the transfer system itself, because the file for the bank is a batch of
// such transfers.
constexpr Fuente f_layout[] = {kBanxicoSpei};
constexpr Fuente f_rep[] = {kSatRep,
                            {"SAT · esquema Pagos20.xsd", "https://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos20.xsd"}};
constexpr Fuente f_pue[] = {kSatRep};
constexpr Fuente f_pac[] = {
    {"SAT · lista de PAC autorizados", "https://www.sat.gob.mx/consultas/43310/proveedores-de-certificacion-autorizados"},
    {"SAT · obligaciones de los PAC", "https://www.sat.gob.mx/consultas/20796/obligaciones-de-los-pac"}};
constexpr Fuente f_paynet[] = {{"Openpay · Paynet", "https://www.openpay.mx/paynet"},
                               {"Openpay · pagos en tiendas (API)", "https://documents.openpay.mx/docs/store-charge.html"}};
constexpr Fuente f_paycash[] = {{"PayCash", "https://www.paycashglobal.com/"}};
constexpr Fuente f_oxxo[] = {kStripe};
constexpr Fuente f_mp[] = {{"Mercado Pago · costo de cobrar con QR",
                            "https://www.mercadopago.com.mx/ayuda/cuanto-cuesta-recibir-pagos-con-codigo-QR_3605"}};
constexpr Fuente f_clip[] = {{"Clip · ficha oficial en App Store", "https://apps.apple.com/mx/app/clip/id771245360"}};
constexpr Fuente f_domiciliacion[] = {
    {"Banxico · domiciliación", "https://www.banxico.org.mx/servicios/domiciliacion.html"},
    {"Banxico · Circular 23/2009", "https://www.banxico.org.mx/marco-normativo/normativa-emitida-por-el-banco-de-mexico/circular-23-2009/"}};
constexpr Fuente f_belvo[] = {{"Belvo · documentación de la API", "https://developers.belvo.com/"},
                              {"Belvo · domiciliación con Banco Plata", "https://belvo.com/es/"}};
constexpr Fuente f_sie[] = {{"Banxico · SIE API", "https://www.banxico.org.mx/SieAPIRest/"}};
constexpr Fuente f_aplazo[] = {{"Aplazo · comercios", "https://aplazo.mx/comercios"}};
constexpr Fuente f_kueski[] = {{"Kueski Pay", "https://kueskipay.com/"}};
// Only general sources are listed here; the first is the documentation, so that is what a
// highlighted view of the comparison would cite.
constexpr Fuente f_comparador[] = {{"Documentación de pey", "https://docs.pey.mx/"}, kStripe};

// Pairs of a line of business and the sentence that replaces the general purpose text for it. The
// key is compared exactly with the business's giro, so a misspelt one is never shown and raises no
// error. Keys do not repeat within a list; if one did, only its first sentence would be used.
constexpr Giro g_codi_qr[] = {
    {"hospital", "QR en recepción para consultas, estudios y abonos a cuentas de hospitalización."},
    {"escuela", "QR en caja para inscripciones, uniformes y colegiaturas atrasadas."},
    {"restaurante", "Cada mesa cobra con su propio QR; la mesa se libera al confirmarse el pago."},
    {"gimnasio", "QR en recepción para visitas de un día y productos."}};
// There is no sentence for "restaurante", so a restaurant sees the entry's general purpose text.
constexpr Giro g_codi_pn[] = {
    {"hospital", "Anticipo de cita al celular del paciente: la cita se confirma sola al pagar."},
    {"escuela", "Colegiatura al celular del tutor, una solicitud por alumno."},
    {"gimnasio", "Membresía mensual al celular del socio el día de corte."}};
constexpr Giro g_clabe[] = {
    {"hospital", "Valida las CLABE de médicos, laboratorios e imagenología subrogada antes de la dispersión."},
    {"escuela", "Valida las CLABE de docentes antes de dispersar la nómina."},
    {"restaurante", "Valida la CLABE de tus proveedores de insumos antes de pagarles."}};
constexpr Giro g_referencias[] = {
    {"escuela", "Una referencia por alumno: cada colegiatura transferida se identifica sola."},
    {"hospital", "Una referencia por cuenta de paciente para abonos por transferencia."},
    {"gimnasio", "Una referencia por socio para membresías pagadas por transferencia."}};
// A single pair is enough: every giro other than "escuela" falls back to the general text.
constexpr Giro g_cie[] = {{"escuela", "Muy usado para colegiaturas: cada familia paga con la referencia de su alumno."}};
constexpr Giro g_rep[] = {
    {"hospital", "Cuentas de hospitalización facturadas antes de pagarse: cada abono CoDi tiene su borrador de REP."},
    {"escuela", "Colegiaturas facturadas antes del pago: cada pago CoDi tiene su borrador de REP."}};
// The order of the pairs has no effect, since the giro decides which one is taken.
constexpr Giro g_domiciliacion[] = {{"gimnasio", "Membresías que se cobran solas cada mes."},
                                    {"escuela", "Colegiaturas mensuales sin recordatorios."}};

// Each entry gives, in order: id, name, category, what it is, what it is for, sentences per giro,
// what it requires, sources, link and state. Neighbouring fields are plain texts, so two swapped
// ones would compile. The ids are used as lookup keys and must stay unique. When adding an entry,
// raise the 26 as well: too many entries fail to compile, but too few would leave blank ones at
// the end without complaint.
const std::array<Conector, 26> kConectores{{
    {"codi-qr", "CoDi® con código QR", kCodi,
     "La plataforma de Banco de México para cobrar con una transferencia desde el celular: el cliente escanea el QR "
     "con la app de su banco y autoriza; el dinero llega a la cuenta del negocio en segundos, las 24 horas, todos los "
     "días.",
     "Cobra en mostrador sin terminal: Brenvoli crea el QR con la API de pey y marca el cobro pagado sólo cuando llega "
     "la confirmación.",
     g_codi_qr, "", f_codi_qr, "caja", E::Activo},
    {"codi-notificacion", "CoDi® por notificación al celular", kCodi,
     "Una solicitud de cobro que llega a la app bancaria del cliente a través de su número de celular: la forma a "
     "distancia de CoDi (el QR es la forma presencial).",
     "Cobra anticipos y mensualidades sin que el cliente esté presente.", g_codi_pn, "", f_codi_pn, "caja",
     E::Activo},
    {"codi-enlace", "Enlace de pago (pey)", kCodi,
     "Una página de pago alojada por pey que compartes por WhatsApp, correo o redes sociales; pey avisa a Brenvoli "
     "cuando se paga.",
     "Cobra a distancia cuando no tienes a la mano el celular del cliente.", {}, "", f_enlace, "caja", E::Activo},
    {"webhooks", "Webhooks firmados (Standard Webhooks)", kCodi,
     "pey avisa cada pago recibido con un mensaje firmado; Brenvoli revisa la firma antes de marcar el cobro pagado "
     "y le pregunta a pey cuando un aviso se retrasa.",
     "Conciliación automática: la cita, la colegiatura o la mesa cambian de estado sin que nadie lea el estado de "
     "cuenta.",
     {}, "", f_webhooks, "caja", E::Activo},
    {"spei", "SPEI", kBanxico,
     "El Sistema de Pagos Electrónicos Interbancarios que opera Banco de México, sobre el que corren CoDi y Dimo.",
     "Es el riel por el que llegan los cobros CoDi de tu negocio; cada transferencia tiene clave de rastreo y se "
     "puede consultar en el CEP.",
     {}, "", f_spei, "", E::Info},
    {"dimo", "Dimo® (Dinero Móvil)", kBanxico,
     "El esquema de Banco de México para transferir a un número de celular de 10 dígitos ligado a una cuenta, en "
     "lugar de la CLABE; la app muestra el nombre del destinatario antes de autorizar.",
     "Tus clientes pueden transferir al celular del negocio si tu banco participa; el pago llega como SPEI y se "
     "verifica igual en el CEP.",
     {},
     "Ligar el celular del negocio a su cuenta desde la app de un banco participante (la lista está en el sitio "
     "público de Dimo). Brenvoli no envía ni recibe transferencias Dimo.",
     f_dimo, "", E::Info},
    {"cep", "CEP · Comprobante Electrónico de Pago", kBanxico,
     "El comprobante que emite Banco de México de una transferencia SPEI; se consulta con la fecha, la clave de "
     "rastreo (o la referencia numérica), los bancos emisor y receptor, la cuenta beneficiaria y el monto.",
     "Verifica que una transferencia de verdad llegó antes de entregar la mercancía; Brenvoli prepara los datos "
     "exactos de la consulta.",
     {}, "", f_cep, "conectores/h/cep", E::Incluida},
    {"clave-rastreo", "Clave de rastreo y referencia numérica", kBanxico,
     "Toda transferencia SPEI lleva una clave de rastreo de hasta 30 caracteres alfanuméricos y puede llevar una "
     "referencia numérica de hasta 7 dígitos.",
     "Con la clave de rastreo el negocio concilia y consulta el CEP; pey la entrega en el aviso de pago y Brenvoli la "
     "usa como número de operación del complemento de pago.",
     {}, "", f_rastreo, "conectores/h/cep", E::Info},
    {"clabe", "Validador de CLABE", kBanxico,
     "La CLABE tiene 18 dígitos: banco (3), plaza (3), cuenta (11) y dígito de control (1), que se calcula con los "
     "pesos 3-7-1 módulo 10.",
     "Evita transferencias rechazadas: revisa la CLABE de proveedores y personal y ve a qué institución pertenece "
     "antes de mandarla al banco.",
     g_clabe, "", f_clabe, "conectores/h/clabe", E::Incluida},
    {"referencias", "Referencias de pago con dígito verificador", kReferencias,
     "Una referencia con dígito verificador detecta errores de captura; Brenvoli implementa dos estándares "
     "públicos: Luhn (módulo 10, ISO/IEC 7812-1) y la referencia «RF» de ISO 11649 (MOD 97-10 de ISO/IEC 7064).",
     "Da a cada cargo una referencia que el cliente escribe al transferir y que se puede validar al conciliar.",
     g_referencias, "", f_referencias, "conectores/h/referencias", E::Incluida},
    {"convenio-cie", "Depósitos referenciados del banco (p. ej. CIE de BBVA)", kReferencias,
     "Un convenio de cobranza con el banco: el cliente paga al número de convenio con una referencia, el banco la "
     "valida y reporta cada pago. CIE significa «Concentración Inmediata Empresarial».",
     "Cobranza masiva identificada por referencia y conciliada por el banco.", g_cie,
     "Contratar el convenio con tu banco y pedir su anexo técnico: cada banco define su propio algoritmo de "
     "referencia y Brenvoli no lo adivina.",
     f_cie, "", E::Cuenta},
    {"layout-spei", "Layout de dispersión SPEI", kReferencias,
     "Un CSV con beneficiario, CLABE, monto, concepto y referencia numérica de los egresos programados del mes, para "
     "subirlo al portal empresarial de tu banco.",
     "Paga nómina y proveedores en un solo lote desde tu banco y después registra la clave de rastreo de cada pago.",
     {}, "", f_layout, "egresos", E::Incluida},
    {"rep", "Complemento para recepción de pagos (REP 2.0)", kSat,
     "Un CFDI de tipo «P» que se emite cuando una factura se emitió como PPD (parcialidades o diferido) y el pago "
     "llega después; vence a más tardar el quinto día natural del mes siguiente al pago.",
     "Brenvoli arma un borrador XML (CFDI 4.0 + Pagos 2.0) de cada pago CoDi recibido, con la clave de rastreo como "
     "número de operación; tu PAC lo sella y lo timbra.",
     g_rep, "", f_rep, "conectores/h/rep", E::Incluida},
    {"pue-ppd", "Método de pago PUE vs. PPD", kSat,
     "En el CFDI, PUE significa pago en una sola exhibición y PPD pago en parcialidades o diferido; sólo las "
     "facturas PPD llevan un complemento por cada pago.",
     "Facturar cuando el cobro CoDi ya está pagado completo es PUE y no necesita REP; facturar antes de cobrar es "
     "PPD y cada pago necesita su REP.",
     {}, "", f_pue, "facturas", E::Info},
    {"pac", "Timbrado con un PAC", kSat,
     "Un CFDI es válido cuando un proveedor de certificación autorizado (PAC) lo valida y lo devuelve con el folio "
     "fiscal y el sello digital del SAT.",
     "Convierte los comprobantes CFDI-ready y los borradores de REP de Brenvoli en CFDI timbrados.", {},
     "Contrato con un PAC de la lista del SAT, tu certificado de sello digital (CSD), régimen fiscal y código postal. "
     "Brenvoli no timbra.",
     f_pac, "", E::Cuenta},
    {"paynet", "Paynet (Openpay)", kEfectivo,
     "Una red de pago en efectivo: el cliente recibe una referencia y paga en una tienda afiliada; Openpay reporta "
     "más de 32,000 puntos de pago en México.",
     "Cobra a clientes que no tienen cuenta bancaria ni tarjeta.", {},
     "Cuenta de comercio en Openpay y sus llaves de API; la comisión depende de tu contrato.", f_paynet, "",
     E::Cuenta},
    {"paycash", "PayCash", kEfectivo,
     "Pagos con referencia que se liquidan en efectivo en puntos físicos o desde la banca digital; más de 31 mil "
     "puntos de pago.",
     "Una referencia que el cliente paga en la tiendita de la esquina o desde su banco.", {},
     "Contrato y API de PayCash; la comisión depende de tu contrato.", f_paycash, "", E::Cuenta},
    {"oxxo-stripe", "Pago en OXXO (vía Stripe)", kEfectivo,
     "El cliente recibe un comprobante con referencia y paga en efectivo en OXXO; Stripe México publica una "
     "comisión de 4 % + MXN 3.00 por pago (sin IVA).",
     "Ventas en línea a clientes que prefieren pagar en efectivo.", {}, "Cuenta de Stripe México con OXXO habilitado.",
     f_oxxo, "", E::Cuenta},
    {"mercado-pago-qr", "QR de Mercado Pago", kEfectivo,
     "El QR del agregador Mercado Pago, que se paga desde su app con saldo, débito o crédito; comisiones publicadas "
     "de 0.99 % (saldo), 1.69 % (débito) y 2.99 % (crédito).",
     "Una alternativa para clientes que quieren pagar con tarjeta de crédito o saldo de Mercado Pago.", {},
     "Cuenta de Mercado Pago del negocio.", f_mp, "", E::Cuenta},
    {"clip", "Terminal Clip", kEfectivo,
     "Terminal y agregador para pagos con tarjeta; Clip publica 3.6 % + IVA por pago de contado.",
     "Acepta tarjetas en persona cuando el cliente no puede pagar con CoDi.", {}, "Cuenta Clip y lector.", f_clip, "",
     E::Cuenta},
    {"domiciliacion", "Domiciliación", kRecurrente,
     "Cargos recurrentes que el banco del cliente aplica a su cuenta con su autorización previa por escrito; las "
     "reglas (formatos de alta, cancelación y objeción) las fija Banxico.",
     "Mensualidades que se cobran solas, sin que el cliente autorice cada mes.", g_domiciliacion,
     "Contrato de cobranza domiciliada con tu banco o un proveedor autorizado y la autorización de cada cliente. "
     "Brenvoli no hace cargos automáticos: con CoDi el cliente autoriza cada pago.",
     f_domiciliacion, "", E::Cuenta},
    {"belvo", "Open Finance con Belvo", kRecurrente,
     "Una API de finanzas abiertas: con permiso del usuario conecta cuentas bancarias para leer movimientos y "
     "saldos, y ofrece domiciliación en México.",
     "Verifica ingresos de un cliente o automatiza cobros recurrentes con su consentimiento.", {},
     "Cuenta y llaves de API de Belvo.", f_belvo, "", E::Cuenta},
    {"banxico-sie", "API SIE de Banxico (tipo de cambio FIX)", kRecurrente,
     "La API pública de series económicas de Banco de México; la serie SF43718 es el tipo de cambio FIX "
     "peso-dólar.",
     "Toma el tipo de cambio oficial al cotizar o facturar en dólares.", {},
     "Token gratuito de Banxico (cabecera Bmx-Token). Brenvoli todavía no lo consulta.", f_sie, "", E::Cuenta},
    {"aplazo", "Aplazo", kPlazos,
     "Compra ahora y paga después, hecho en México: el comprador paga en quincenas sin tarjeta de crédito, en línea "
     "o en tienda; Aplazo otorga el crédito.",
     "Tickets altos que el cliente quiere diferir; el comercio cobra según su contrato con Aplazo.", {},
     "Contrato de comercio con Aplazo. Brenvoli no otorga ni intermedia crédito.", f_aplazo, "", E::Info},
    {"kueski-pay", "Kueski Pay", kPlazos,
     "Compra ahora y paga después en quincenas sin tarjeta, en tiendas físicas o en línea; Kueski otorga el "
     "crédito.",
     "Como Aplazo: diferir compras grandes sin que el negocio dé crédito.", {},
     "Contrato de comercio con Kueski Pay. Brenvoli no otorga ni intermedia crédito.", f_kueski, "", E::Info},
    {"comparador", "Comparador de costos por riel", kCodi,
     "Calcula cuánto de un cobro conserva el negocio en cada riel, sólo con tarifas publicadas y citadas; donde no "
     "hay tarifa pública dice «varía según contrato».",
     "Ve en pesos cuánto ahorras al cobrar con CoDi en lugar de tarjeta, efectivo en tienda o pago a plazos.", {}, "",
     f_comparador, "conectores/h/costos", E::Incluida},
}};

// How a state is shown: its key for code, its label for people and its style class. The class may
// be empty, as for "info", which means no special style.
struct TextoEstado {
  std::string_view clave, texto, chip;
};
// Rows are found by the numeric value of the state, not by their key, so they must follow the
// order of EstadoConector, counting from 0. The states also follow a pattern in the catalogue:
// "incluida" entries have a link and no requirement, while "cuenta" entries have a requirement and
// no link.
constexpr TextoEstado kEstados[] = {{"activo", "Activo", "chip-pagado"},
                                    {"incluida", "Herramienta incluida", "chip-acento"},
                                    {"cuenta", "Requiere cuenta del negocio", "chip-pendiente"},
                                    {"info", "Informativo", ""}};

// The state's number is the index, so a new state needs its row in kEstados at the same time. The
// reference points into a constant table and stays valid after the call.
const TextoEstado& texto_estado(EstadoConector e) { return kEstados[static_cast<int>(e)]; }

}  // namespace

// Gives a view of the constant array in catalogue order; nothing is copied, and the view stays
// valid for the whole run.
std::span<const Conector> CONECTORES() { return kConectores; }

// Compares ids exactly, walking the array from the start; with 26 entries no index is needed. The
// caller gets a copy of the entry, or nothing for an unknown id, so the result must be tested
// before use.
std::optional<Conector> catalogo(std::string_view id) {
  for (const auto& c : kConectores)
    if (c.id == id) return c;
  return std::nullopt;
}

// Hands the presentation side a count and a lookup function rather than the list, converting each
// entry to that side's own type. The shared pointer lets several holders keep the same object.
std::shared_ptr<const presentacion::CatalogoConectores> para_presentacion() {
  auto c = std::make_shared<presentacion::CatalogoConectores>();
  // Taken from the array's size, so the number shown follows the catalogue when entries are added.
  c->total = static_cast<std::int64_t>(kConectores.size());
  // Captures nothing and reads only constant data, so it can be called long after this function
  // has returned.
  c->buscar = [](std::string_view id) -> std::optional<presentacion::ConectorDestacado> {
    auto r = catalogo(id);
    // An unknown id is passed on as an empty result, leaving the caller to decide what to show.
    if (!r) return std::nullopt;
    // The texts are copied into strings owned by the result, and the source starts out absent.
    presentacion::ConectorDestacado d{std::string(r->id), std::string(r->nombre), std::string(r->que_es), std::nullopt};
    // Only the first source is taken, which is why the order of each list matters. The test for an
    // empty list protects the access to element 0 and leaves the source absent.
    if (!r->fuentes.empty()) d.fuente = {std::string(r->fuentes[0].texto), std::string(r->fuentes[0].url)};
    return d;
  };
  return c;
}

// Gives only the key and the label of a state. The style class is left out here, unlike in
// vista_conector; code that needs it must take it from there.
nlohmann::ordered_json valores_estado(EstadoConector estado) {
  const auto& t = texto_estado(estado);
  // The JSON library reads a braced list as an object when every element is a pair that starts
  // with a string, so this is an object with two keys and not a list of lists.
  return {{"clave", t.clave}, {"texto", t.texto}};
}

// Builds the card of one entry as one business sees it. The entry is constant, so the fields that
// may change are first copied into locals, then adjusted to the business's modules and giro, and
// only then written out. Whether the business has shown interest is not looked up here: the caller
// passes it in.
nlohmann::ordered_json vista_conector(const filas::Org& org, const Conector& c, bool interes) {
  EstadoConector estado = c.estado;
  // These are views, so giving them another literal below changes neither the catalogue nor what
  // other businesses see.
  std::string_view requiere = c.requiere, enlace = c.enlace, para_que = c.para_que;
  // The only entry that depends on a module of the business. Without "egresos" its link would lead
  // to a page of a module that is off, so the state drops to informative, the link disappears and
  // a requirement explains why. With the module on, the entry stays as the catalogue has it.
  if (c.id == "layout-spei" && !modulos::org_tiene_modulo(org, "egresos")) {
    estado = EstadoConector::Info;
    enlace = "";
    requiere = "Disponible cuando el negocio tiene encendido el módulo de egresos (nómina y pagos).";
  }
  // Looks for a sentence written for this giro. With "escuela", the validator entry speaks of
  // teachers' accounts; with a giro that is not in the list, the loop ends and the general text
  // copied above remains.
  for (const auto& [giro, texto] : c.por_giro) {
    if (giro == org.giro) {
      para_que = texto;
      break;
    }
  }
  // The button's label follows from the link. The last case takes any other link, in the present
  // catalogue those that start with "conectores/h/". A link to a new kind of page would also be
  // labelled as a tool unless it gets its own case here.
  std::string_view enlace_txt;
  if (enlace.empty()) enlace_txt = "";
  else if (enlace == "caja") enlace_txt = "Abrir caja CoDi";
  else if (enlace == "egresos") enlace_txt = "Ir a egresos y descargar el layout";
  else if (enlace == "facturas") enlace_txt = "Ver comprobantes";
  else enlace_txt = "Abrir herramienta";

  // Must come after the module check, so that key, label and style all describe the adjusted state
  // and not the one in the catalogue.
  const auto& t = texto_estado(estado);
  // Created explicitly as an array, so that an entry without sources would give an empty list
  // instead of null.
  nlohmann::ordered_json fuentes = nlohmann::ordered_json::array();
  // Each source becomes an object with "texto" and "url", in the order of the catalogue.
  for (const auto& f : c.fuentes) fuentes.push_back({{"texto", f.texto}, {"url", f.url}});
  // The ordered type keeps the keys in the order they are written below.
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["id"] = c.id;
  v["nombre"] = c.nombre;
  v["categoria"] = c.categoria;
  // Key, label and style come from the same row of kEstados, so they cannot contradict each other.
  v["estado"] = t.clave;
  v["estado_txt"] = t.texto;
  v["chip"] = t.chip;
  v["que_es"] = c.que_es;
  // Uses the local, which by now holds either the sentence for the giro or the general one;
  // reading the entry's own field here would undo the choice.
  v["para_que"] = para_que;
  v["requiere"] = requiere;
  v["fuentes"] = std::move(fuentes);
  // Catalogue links are relative to the business. For an org with id "a1", "conectores/h/clabe"
  // becomes "/o/a1/conectores/h/clabe". An empty link has to stay empty, since adding the prefix
  // would turn it into "/o/a1/" and the card would seem to have somewhere to go.
  v["enlace"] = enlace.empty() ? std::string() : "/o/" + org.id + "/" + std::string(enlace);
  v["enlace_txt"] = enlace_txt;
  v["interes"] = interes;
  return v;
}

}  // namespace modulos::conectores
