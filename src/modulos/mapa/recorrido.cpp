/*
 * Builds a walk greedily: ordenar_paradas moves the first candidate to the front, then keeps
 * moving over the candidate nearest to the last stop, measured with distancia_km, until none
 * remain. Each step scans all the remaining candidates, so the work grows with the square of the
 * stops.
 */
#include "modulos/mapa/recorrido.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace modulos::mapa {

double distancia_km(double lat1, double lng1, double lat2, double lng2) {
  constexpr double r = 0.017453292519943295;
  const double a = std::sin(0.5 * (lat2 - lat1) * r);
  const double b = std::sin(0.5 * (lng2 - lng1) * r);
  const double h = std::sqrt(a * a + std::cos(lat1 * r) * std::cos(lat2 * r) * b * b);
  // Rounding can push h just above 1 for nearly opposite points, where asin would return NaN.
  return 12742.0 * std::asin(std::min(h, 1.0));
}

std::vector<Parada> ordenar_paradas(std::vector<SolicitudServicio> candidatas) {
  std::vector<Parada> paradas;
  if (candidatas.empty()) return paradas;
  paradas.push_back({1, 0.0, std::move(candidatas.front())});
  candidatas.erase(candidatas.begin());
  while (!candidatas.empty()) {
    const SolicitudServicio& ultima = paradas.back().solicitud;
    std::size_t mejor = 0;
    double mejor_km = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < candidatas.size(); ++i) {
      const double km = distancia_km(*ultima.lat, *ultima.lng, *candidatas[i].lat, *candidatas[i].lng);
      if (km < mejor_km) {
        mejor_km = km;
        mejor = i;
      }
    }
    // This push may reallocate paradas and leave ultima dangling, so ultima is bound again on each
    // pass.
    paradas.push_back({static_cast<std::int64_t>(paradas.size()) + 1, mejor_km, std::move(candidatas[mejor])});
    candidatas.erase(candidatas.begin() + static_cast<std::ptrdiff_t>(mejor));
  }
  return paradas;
}

double redondear_km(double km) { return std::round(10.0 * km) / 10.0; }

}  // namespace modulos::mapa
