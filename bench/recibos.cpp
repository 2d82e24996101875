// Receipts drawn per second on one thread: a Latin-only receipt, and one whose
// business name and concept need the embedded Japanese font (which makes the
// drawing read the font and build its subset every time).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "facturacion/src/pdf/invoice/comprobante.hpp"
#include "facturacion/src/pdf/invoice/letra.hpp"

using namespace facturacion::pdf::invoice;

namespace {

DatosComprobante datos(bool japones) {
  DatosComprobante d;
  d.folio = "BRV-000123";
  d.nombre_comercial = japones ? "東京ラーメン 山田" : "Clínica Santa Fe";
  d.receptor = {"María Pérez Núñez", "maria@example.com", "PENM800101ABC"};
  d.emisor = {"Clínica Santa Fe S.A. de C.V.", "", "CSF010101AB1"};
  d.concepto = japones ? "ラーメン定食 x2" : "Consulta general de medicina familiar";
  d.metodo_pago = "CoDi (transferencia SPEI)";
  d.total = Monto::de_centavos(123456);
  d.importe_letra = importe_con_letra(d.total, "MXN");
  d.referencia = "QR01HXYZ-TX998877";
  d.fecha = leer_fecha_hora("2024-05-01 13:07:00");
  return d;
}

void medir(const char* nombre, const DatosComprobante& d, const RecursosPdf& r) {
  using reloj = std::chrono::steady_clock;
  std::size_t bytes = 0;
  int n = 0;
  const auto inicio = reloj::now();
  auto fin = inicio;
  // At least 200 receipts and at least two seconds.
  while (n < 200 || fin - inicio < std::chrono::seconds(2)) {
    auto pdf = generar_pdf(d, r);
    if (!pdf) {
      std::fprintf(stderr, "%s: %s\n", nombre, pdf.error().c_str());
      return;
    }
    bytes = pdf->size();
    ++n;
    fin = reloj::now();
  }
  const double segundos = std::chrono::duration<double>(fin - inicio).count();
  std::printf("%-28s %8.0f recibos/s  %8.1f us/recibo  %7zu bytes\n", nombre, n / segundos, 1e6 * segundos / n, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // The assets folder, by default the source tree when run from its root.
  const std::filesystem::path assets = argc > 1 ? argv[1] : ".";
  const RecursosPdf con_fuente = cargar_recursos(assets);
  medir("latino, sin fuente", datos(false), RecursosPdf{});
  medir("latino, fuente cargada", datos(false), con_fuente);
  if (con_fuente.fuente_jp) {
    medir("japones, fuente incrustada", datos(true), con_fuente);
  } else {
    std::printf("sin %s/fonts/NotoSansJP-Regular-subset.ttf: se omite el recibo japones\n", assets.c_str());
  }
}
