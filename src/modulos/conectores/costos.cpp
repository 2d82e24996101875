// The cost comparison of payment rails for one amount, with published
// tariffs only, and the card-fee estimate it shares with the landing page.
#include "modulos/conectores/conectores.hpp"

#include "comisiones.hpp"

namespace modulos::conectores {
namespace {

using i128 = __int128;

// Source pages for the comparison. Every row that costos() builds carries one of these as its
// fuente, so a tariff and its page have to be kept in step.
constexpr std::string_view kPey = "https://docs.pey.mx/";
constexpr std::string_view kStripe = "https://stripe.com/es-mx/pricing";
constexpr std::string_view kClip = "https://apps.apple.com/mx/app/clip/id771245360";
constexpr std::string_view kMercadoPago =
    "https://www.mercadopago.com.mx/ayuda/cuanto-cuesta-recibir-pagos-con-codigo-QR_3605";
constexpr std::string_view kPaynet = "https://www.openpay.mx/paynet";
constexpr std::string_view kAplazo = "https://aplazo.mx/comercios";

// b × p / 10000, half up to a cent.
std::int64_t fraccion(std::int64_t b, std::int64_t p) {
  // The product is widened to 128 bits so a large b cannot overflow before the division. With p in
  // hundredths of a percent, b = 50000 and p = 360 give 18005000 / 10000, which truncates to 1800.
  return static_cast<std::int64_t>((static_cast<i128>(b) * p + 5000) / 10000);
}
// Adds 16 % tax to a fee in cents, rounding the tax on its own half up: 1800 bears 288 and becomes
// 2088.
std::int64_t con_iva(std::int64_t f) { return f + (16 * f + 50) / 100; }

std::string porcentaje(std::int64_t comision, std::int64_t b) {
  if (b < 1) return "0.00 %";
  // q is the fee in hundredths of a percent, and adding b / 2 rounds it half up: 2088 of 50000
  // gives 418, printed as "4.18 %". The guard above keeps b from being a zero divisor.
  const auto q = static_cast<std::int64_t>((static_cast<i128>(comision) * 10000 + b / 2) / b);
  const auto resto = q % 100;
  return std::to_string(q / 100) + (resto < 10 ? ".0" : ".") + std::to_string(resto) + " %";
}

}  // namespace

TarifaTarjeta TarifaTarjeta::estandar() {
  // Each value is an integer followed by its number of decimals: 0.036, 3.00, 0.005 and 0.16. They
  // are positional, so they must follow the order of the fields.
  return {Decimal(36, 3), Decimal(300, 2), Decimal(5, 3), Decimal(16, 2)};
}

std::array<Decimal, 6> estimar_tarjeta(const TarifaTarjeta& t, const Decimal& venta, bool internacional) {
  // The international surcharge joins the rate before the calculation, so it is taxed together
  // with the base rate.
  const comisiones::Tarifa base{internacional ? t.porcentaje + t.extra : t.porcentaje, t.fijo, t.iva};
  const auto d = comisiones::calcular(base, venta);
  // Callers pick results by position, and costos() reads the total at index 3, so this order must
  // not change.
  return {d.monto, d.comision, d.iva, d.total, d.neto, d.porcentaje};
}

nlohmann::ordered_json FilaCosto::escribir() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["riel"] = riel;
  j["tarifa"] = tarifa;
  // An unknown fee is written as null, which keeps it apart from a real fee of 0.
  j["comision_c"] = comision_c ? nlohmann::ordered_json(*comision_c) : nlohmann::ordered_json(nullptr);
  j["neto_c"] = neto_c ? nlohmann::ordered_json(*neto_c) : nlohmann::ordered_json(nullptr);
  j["pct"] = pct;
  j["nota"] = nota;
  j["fuente"] = fuente;
  j["en_brenvoli"] = en_brenvoli;
  return j;
}

std::vector<FilaCosto> costos(std::int64_t b) {
  const auto tarifa = TarifaTarjeta::estandar();
  // The amount in cents becomes a decimal with two places, and the total returns to cents rounded
  // half to even, unlike the half up of the integer helpers. A failed conversion counts as 0.
  const auto tarjeta = estimar_tarjeta(tarifa, Decimal(b, 2), false)[3].a_centavos(Redondeo::MitadPar).value_or(0);
  // The label is built from the same tariff as the fee, so the two cannot drift apart.
  const std::string tarifa_tarjeta = (tarifa.porcentaje * Decimal(100)).normalizado().texto() + " % + $" +
                                     tarifa.fijo.normalizado().texto() + " + IVA";
  const std::string nota_stripe = "Tarifa estándar publicada; Stripe publica sus tarifas sin IVA.";
  const std::string nota_mp = "Según su ayuda, no incluye retenciones ni impuestos ajenos a Mercado Pago.";

  auto fila = [&](std::string riel, std::string tar, std::optional<std::int64_t> comision, std::string nota,
                  std::string_view fuente) {
    FilaCosto f;
    f.riel = std::move(riel);
    f.tarifa = std::move(tar);
    f.comision_c = comision;
    if (comision) {
      // The net goes below zero when a fixed fee exceeds the amount: b = 500 with a fee of 812
      // leaves -312.
      f.neto_c = b - *comision;
      f.pct = porcentaje(*comision, b);
    }
    f.nota = std::move(nota);
    f.fuente = std::string(fuente);
    return f;
  };
  std::vector<FilaCosto> filas;
  filas.push_back(fila("CoDi vía pey (Brenvoli)", "$0 por transacción", 0,
                       "Banxico: las operaciones CoDi no generan comisiones adicionales. pey: «Por el momento, la API "
                       "no tiene costo».",
                       kPey));
  // This relies on the CoDi row having been pushed first.
  filas.front().en_brenvoli = true;
  filas.push_back(fila("Tarjeta nacional (Stripe México)", tarifa_tarjeta, tarjeta, nota_stripe, kStripe));
  filas.push_back(fila("Terminal Clip (pago de contado)", "3.6 % + IVA", con_iva(fraccion(b, 360)),
                       "Tarifa publicada por Clip para pagos en una sola exhibición.", kClip));
  filas.push_back(fila("QR Mercado Pago · tarjeta de débito", "1.69 %", fraccion(b, 169), nota_mp, kMercadoPago));
  filas.push_back(fila("QR Mercado Pago · tarjeta de crédito", "2.99 %", fraccion(b, 299), nota_mp, kMercadoPago));
  // The fixed 300 cents are added before the tax, so they bear it too: b = 50000 gives 2000 + 300
  // = 2300, and 2668 with tax.
  filas.push_back(fila("Efectivo en OXXO (Stripe México)", "4 % + $3 + IVA", con_iva(fraccion(b, 400) + 300),
                       nota_stripe, kStripe));
  // 700 cents plus 16 % is 812, whatever the amount.
  filas.push_back(fila("Transferencia SPEI (Stripe México)", "$7 + IVA", 812, "Tarifa publicada por transacción.",
                       kStripe));
  // Without a single tariff there is no fee to compute, so fila() leaves the net and the
  // percentage unset.
  filas.push_back(fila("Efectivo con referencia (Paynet, PayCash)", "Varía según contrato", std::nullopt,
                       "No publican una tarifa única para comercios.", kPaynet));
  filas.push_back(fila("Compra ahora, paga después (Aplazo, Kueski Pay)", "Varía según contrato", std::nullopt,
                       "La comisión al comercio se negocia; el crédito lo otorga el proveedor.", kAplazo));
  return filas;
}

}  // namespace modulos::conectores
