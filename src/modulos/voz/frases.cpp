// The phrase catalogue of the voice studio.
#include <array>

#include "modulos/voz/voz.hpp"

namespace voz {
namespace {

// Directions shared by many phrases: kNormal goes with phonetic readings and kNarrador with script
// lines. A phrase that needs a tone of its own writes its direction in place, as f05 does for its
// question.
constexpr std::string_view kNormal = "Léela con tu voz normal, a tu ritmo.";
constexpr std::string_view kNarrador = "Como narrador del video: claro, con energía, sin prisa.";
// Goes with the espontanea prompts, which are topics to talk about and not texts to read; their
// `seg` of 45 or 40 lies inside the range named here.
constexpr std::string_view kLibre = "Habla libre 30–60 s. No leas; si te equivocas, sigue como en una plática.";

// Filled by position: id, tipo, texto, indicacion and seg. The size is written by hand: 23 f
// entries, 10 g, 10 e and 4 m make 47. One entry more fails to compile, while a size larger than
// the list would add phrases with an empty id and text. Ids must be unique, since buscar_frase
// stops at the first match, and must keep to lower-case letters, digits, `_` and `-` within 40
// bytes, or frase_valida would refuse them.
constexpr std::array<Frase, 47> kFrases{{
    {"f01", "fonetica", "Rodrigo recorrió Azcapotzalco en un carro rojo y regresó rendido por el ruido.", kNormal, 5},
    {"f02", "fonetica", "En México, Oaxaca y Xalapa la equis suena como jota, pero en taxi y examen suena como ks.", kNormal, 7},
    {"f03", "fonetica", "Yo me llamo Yolanda, llevo la llave amarilla y me llevo bien con la lluvia.", kNormal, 5},
    {"f04", "fonetica", "La niña pidió una piñata de ñandú para su cumpleaños en el año nuevo.", kNormal, 5},
    {"f05", "fonetica", "¿Ya pagaste la colegiatura de marzo o todavía tienes que ir al banco?",
     "Pregunta de verdad, con la entonación que subes al final.", 4},
    {"f06", "fonetica", "¡Qué alivio! La transferencia llegó al instante y no tuve que hacer fila.",
     "Exclamación genuina, con gusto.", 4},
    {"f07", "fonetica", "El instructor de construcción inspeccionó tres estructuras en la transmisión.", kNormal, 4},
    {"f08", "fonetica", "De Tlalnepantla a Xochimilco pasamos por Tlaxcala y por el mercado de Tlatelolco.", kNormal, 4},
    {"f09", "fonetica", "Hoy bailé en el puerto y luego comí huevo con aire de fiesta.", kNormal, 5},
    {"f10", "fonetica", "El aguacate del baúl y el maíz del país llegaron juntos a la feria.", kNormal, 6},
    {"f11", "fonetica", "El joven gerente jugó ajedrez con un general en el jardín.", kNormal, 5},
    {"f12", "fonetica", "En la farmacia pedí jarabe, gasas, jeringas y un gel para la garganta.", kNormal, 5},
    {"f13", "fonetica", "El sábado vemos el partido de la selección en casa de Beto, ¿te late?",
     "Como si se lo contaras a un amigo.", 4},
    {"f14", "fonetica", "Anoche se fue la luz y tuvimos que cobrar en efectivo hasta cerrar.", kNormal, 5},
    {"f15", "fonetica", "El consultorio de la doctora Salinas abre de lunes a sábado, de nueve a siete.", kNormal, 5},
    {"f16", "fonetica", "Son mil doscientos cuarenta y nueve pesos con cincuenta centavos. ¿Cómo va a pagar?",
     "Como cajero amable.", 5},
    {"f17", "fonetica", "Pedimos chilaquiles, pozole, tamales de rajas y un champurrado bien caliente.", kNormal, 5},
    {"f18", "fonetica", "¿Ya supiste? Dicen que van a abrir otra sucursal en Monterrey el mes que entra.",
     "Sorpresa, tono de chisme.", 4},
    {"f19", "fonetica", "Tres tristes tigres tragaban trigo en un trigal.", "Sin prisa, pronunciando bien cada tr.", 4},
    {"f20", "fonetica", "El pájaro cantó junto al bebé mientras sonaba el reloj.", kNormal, 4},
    {"f21", "fonetica", "Ojalá que el examen de admisión sea en junio y no me toque esperar.", kNormal, 4},
    {"f22", "fonetica", "Buenas tardes, bienvenidos. Les voy a contar cómo funciona Brenvoli.",
     "Como si abrieras una presentación.", 4},
    {"f23", "fonetica",
     "El viento del norte y el sol discutían sobre cuál de los dos era el más fuerte, cuando pasó un viajero "
     "envuelto en una capa. Acordaron que ganaría quien lograra quitarle la capa. El viento sopló con toda su "
     "fuerza, pero cuanto más soplaba, más se abrigaba el viajero, hasta que el viento se dio por vencido. "
     "Entonces el sol brilló con calma y el viajero, sintiendo el calor, se quitó la capa. Así el viento tuvo que "
     "reconocer que el sol era el más fuerte.",
     "Lectura corrida de ~30 s. Lee tranquilo, como un cuento.", 32},
    {"g01", "guion",
     "¿Cuánto te cuesta cobrar? Para un hospital, una escuela o un restaurante, cada pago con tarjeta se lleva una "
     "comisión.",
     kNarrador, 7},
    {"g02", "guion", "Filas en la caja, colegiaturas atrasadas y cuentas que nadie concilia: así se vive cada fin de mes.",
     kNarrador, 7},
    {"g03", "guion", "Les presento Brenvoli: una sola plataforma de cobro con CoDi que cambia de forma según tu negocio.",
     kNarrador, 6},
    {"g04", "guion", "Hoy es un hospital: con agenda de citas, consultorios y cada consulta cobrada al momento.", kNarrador, 6},
    {"g05", "guion", "Al agendar la cita, Brenvoli crea un cobro CoDi con Pey y al paciente le llega la notificación al celular.",
     kNarrador, 7},
    {"g06", "guion", "El paciente paga desde la app de su banco, Pey envía un webhook firmado y la cita se confirma sola.",
     kNarrador, 7},
    {"g07", "guion", "Ahora es una escuela: colegiaturas, becas y avisos; cada papá paga con un QR y sin comisión de tarjeta.",
     kNarrador, 7},
    {"g08", "guion", "Y ahora un restaurante: mesas, comandas e inventario; la cuenta se paga en la mesa escaneando el código.",
     kNarrador, 7},
    {"g09", "guion", "Cada pago llega a la cuenta CLABE del negocio con su comprobante, conciliado en tiempo real.", kNarrador, 7},
    {"g10", "guion", "Brenvoli: un negocio, muchas formas, una sola manera de cobrar. Cobra con CoDi, cobra con pey.",
     "Cierre: más lento, con aplomo.", 6},
    {"e01", "espontanea", "Explícale a un amigo qué es CoDi, como se lo explicarías en una carne asada.", kLibre, 45},
    {"e02", "espontanea", "Cuenta qué te emociona del concurso para el que hiciste este proyecto y por qué decidiste construirlo.",
     kLibre, 45},
    {"e03", "espontanea", "Narra paso a paso cómo se cobra una cuenta en un restaurante, desde que piden hasta que se van.", kLibre,
     45},
    {"e04", "espontanea", "Platica la peor experiencia que has tenido haciendo fila para pagar algo.", kLibre, 45},
    {"e05", "espontanea", "Explícale a tu tía, que tiene una papelería, por qué le conviene un QR de CoDi en el mostrador.", kLibre,
     45},
    {"e06", "espontanea", "Describe tu día de ayer desde que te levantaste.", kLibre, 45},
    {"e07", "espontanea", "Explícale a la directora de una escuela el problema de cobrar colegiaturas y cómo lo resolverías.", kLibre,
     45},
    {"e08", "espontanea", "Recomienda tu taquería favorita y convence a alguien de ir hoy mismo.", kLibre, 40},
    {"e09", "espontanea",
     "El jurado te pregunta: «¿y esto en qué se diferencia de una terminal de tarjetas?». Contesta con tus palabras.",
     kLibre, 45},
    {"e10", "espontanea", "Cuenta una anécdota chistosa de un proyecto que se complicó más de la cuenta.", kLibre, 45},
    {"m01", "emocion", "¡No lo puedo creer! El pago llegó en dos segundos y la cita ya está confirmada. ¡Esto sí es magia!",
     "Emocionado: mucha energía, sonríe al hablar.", 6},
    {"m02", "emocion", "Respira. Aquí no hay prisa: el paciente paga desde su celular y tú sigues atendiendo con calma.",
     "Calmado: lento, voz grave y suave.", 7},
    {"m03", "emocion",
     "Señoras y señores del jurado: Brenvoli resuelve un problema real de millones de negocios en México, y se lo "
     "vamos a mostrar en vivo.",
     "Presentando ante el jurado: seguro, pausado, proyectando la voz.", 9},
    {"m04", "emocion",
     "Oye, ¿y si te dijera que puedes cobrar sin terminal, sin comisión de tarjeta y sin hacer fila? ¿A poco no suena "
     "bien?",
     "Cómplice, como platicando con un cliente.", 7},
}};

// The first field is the key that phrases carry in `tipo`, and the four keys here cover the values
// used in kFrases. Renaming one means changing both tables, as nothing at compile time ties them.
// The numbers in the titles are plain text, so moving a session leaves its number as written.
constexpr std::array<SesionVoz, 4> kSesiones{{
    {"fonetica", "1 · Lectura fonética",
     "Frases que cubren todos los sonidos del español de México. Léelas con tu voz normal, sin actuar."},
    {"guion", "2 · Líneas del guion", "Frases del video demo. Dilas como si ya estuvieras narrando el video."},
    {"espontanea", "3 · Habla espontánea",
     "Habla libre de 30 a 60 segundos. No leas: platica. Aquí salen tus muletillas y tu ritmo real."},
    {"emocion", "4 · Emociones y energía", "La misma voz con distinta energía, para que el narrador no suene plano."},
}};

}  // namespace

// The span points at constant data that lives as long as the program, so callers may keep it
// without copying.
std::span<const Frase> FRASES() { return kFrases; }
std::span<const SesionVoz> SESIONES() { return kSesiones; }

// Gives the whole catalogue as a JSON array in table order, built anew on each call, so a caller
// may change its copy. The sessions are not in it; each phrase names its own through `tipo`.
nlohmann::json frases() {
  nlohmann::json lista = nlohmann::json::array();
  // The five name and value pairs make nlohmann read the braces as one object per phrase. Its keys
  // come out sorted by name (id, indicacion, seg, texto, tipo), not in the order written.
  for (const auto& f : kFrases)
    lista.push_back({{"id", f.id}, {"tipo", f.tipo}, {"texto", f.texto}, {"indicacion", f.indicacion}, {"seg", f.seg}});
  return lista;
}

// Exact, case-sensitive match by a scan of the table, returned as a copy; empty when no phrase has
// the id.
std::optional<Frase> buscar_frase(std::string_view id) {
  for (const auto& f : kFrases)
    if (f.id == id) return f;
  return std::nullopt;
}

// Checks the form first and the catalogue second: f01 passes both, F01 stops at the character
// check, and f99 is well formed but not in the table. The refusals all come back empty, so a
// caller cannot tell a malformed id from an unknown one.
std::optional<Frase> frase_valida(std::string_view frase) {
  // The size counts bytes, and the limit also bounds the loop below however long the input is.
  if (frase.empty() || frase.size() > 40) return std::nullopt;
  // The ranges are plain ASCII and free of the locale: the bytes of an accented letter or of ñ
  // fall outside them whether char is signed or not, so such an id is refused, as is one with
  // spaces, dots or slashes.
  for (char c : frase)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return std::nullopt;
  return buscar_frase(frase);
}

}  // namespace voz
