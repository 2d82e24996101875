// The CEP tool: checks the data of a received transfer and answers with the
// values to type on Banco de México's look-up page, in its order. The system
// never queries that site.
#include "modulos/conectores/cep.hpp"

#include "config.hpp"
#include "modulos/conectores/conectores.hpp"
#include "modulos/fechas.hpp"

namespace modulos::conectores {

// A const at namespace scope is private to its file by default; the extern declaration in the
// included header is what lets other files link to it.
const std::string_view URL_CEP = "https://www.banxico.org.mx/cep/";

nlohmann::ordered_json datos_cep(const cuerpos::CepForm& f, std::string_view hoy) {
  using Json = nlohmann::ordered_json;
  const std::string F(config::recortar_unicode(f.fecha));
  // Anything other than exactly "referencia" is handled as a tracking key, so an empty or unknown
  // criterion gets the looser check of 30 letters and digits.
  const bool R = f.criterio == "referencia";
  std::string K(config::recortar_unicode(f.clave));
  // Only ASCII letters are raised. Accented letters keep their bytes and are refused by the
  // character check further down.
  for (auto& c : K)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Spaces and dashes are dropped before the length decides the account type: "55 1234 5678"
  // becomes ten digits and counts as a mobile number.
  std::string C;
  for (char c : f.cuenta)
    if (c >= '0' && c <= '9') C.push_back(c);
  const std::string E(config::recortar_unicode(f.emisor));
  std::string V(config::recortar_unicode(f.receptor));
  // A plain value and a flag: the optional form trips a false
  // maybe-uninitialized warning of g++ 12 at -O2.
  const auto leido = config::centavos(f.monto);
  // An unreadable, zero or negative amount leaves this false, which drops the amount step; it is
  // an error only when something was typed.
  const bool hay_monto = leido.has_value() && *leido > 0;
  const std::int64_t M = hay_monto ? *leido : 0;

  Json errores = Json::array(), avisos = Json::array(), pasos = Json::array();
  const auto fecha = modulos::leer_fecha(F);
  // The future check needs both dates: if today's date can't be read, it is skipped and the
  // payment date stands.
  if (!fecha) errores.push_back("Escribe la fecha del pago (AAAA-MM-DD).");
  else if (const auto dia = modulos::leer_fecha(hoy); dia && *fecha > *dia)
    errores.push_back("La fecha del pago no puede ser futura.");

  bool clave_bien = !K.empty() && K.size() <= (R ? 7u : 30u);
  // The flag can only go from true to false, so one bad character is enough. Letters pass for a
  // tracking key, never for a numeric reference.
  for (char c : K) clave_bien = clave_bien && ((c >= '0' && c <= '9') || (!R && c >= 'A' && c <= 'Z'));
  if (!clave_bien)
    errores.push_back(R ? "La referencia numérica SPEI tiene de 1 a 7 dígitos."
                        : "La clave de rastreo tiene hasta 30 letras y números, sin espacios.");

  std::string tipo_cuenta;
  switch (C.size()) {
    case 0:
      avisos.push_back("Sin cuenta beneficiaria ni monto, Banxico sólo muestra el estado del pago, no el comprobante.");
      break;
    case 10: tipo_cuenta = "número celular (Dimo)"; break;
    case 16: tipo_cuenta = "tarjeta de débito"; break;
    case 18: {
      tipo_cuenta = "CLABE";
      // Of the accepted lengths, only the CLABE is analysed beyond its digit count. Its bank fills
      // an empty receiving bank, so this must run before the check that V is present; a bank the
      // user typed is kept.
      const auto a = analizar_clabe(C);
      if (!a.valida) errores.push_back(a.mensaje);
      else if (V.empty() && !a.banco.empty()) V = a.banco;
      break;
    }
    default:
      errores.push_back("La cuenta beneficiaria es una CLABE (18), tarjeta de débito (16) o celular (10 dígitos).");
  }
  if (!config::recortar_unicode(f.monto).empty() && !hay_monto) errores.push_back("El monto debe ser mayor a cero.");
  if (E.empty()) errores.push_back("Indica el banco desde el que se envió el pago (institución emisora).");
  if (V.empty()) errores.push_back("Indica el banco que recibió el pago (institución receptora).");

  const std::string criterio = R ? "Número de referencia" : "Clave de rastreo";
  pasos.push_back("Abre " + std::string(URL_CEP) + " (sitio oficial de Banco de México).");
  pasos.push_back("Fecha en la que realizó el pago: " + (fecha ? modulos::texto_fecha(*fecha) : F));
  pasos.push_back("Criterio de búsqueda: " + criterio);
  pasos.push_back(criterio + ": " + K);
  pasos.push_back("Institución emisora del pago: " + E);
  pasos.push_back("Institución receptora del pago: " + V);
  if (!C.empty()) pasos.push_back("Cuenta beneficiaria (" + tipo_cuenta + "): " + C);
  if (hay_monto) {
    // M is positive here, so the remainder is 0 to 99 and needs a padding zero below 10: 150005
    // centavos gives 1500 and 5, written "1500.05".
    const auto resto = M % 100;
    pasos.push_back("Monto del pago: " + std::to_string(M / 100) + (resto < 10 ? ".0" : ".") + std::to_string(resto));
  }
  pasos.push_back("Escribe el código de la imagen de seguridad y consulta; descarga el CEP en PDF o XML.");

  Json r = Json::object();
  // Must be read before the next line moves the errors out. Warnings don't affect it.
  r["ok"] = errores.empty();
  r["errores"] = std::move(errores);
  r["avisos"] = std::move(avisos);
  r["pasos"] = std::move(pasos);
  r["url"] = URL_CEP;
  return r;
}

}  // namespace modulos::conectores
