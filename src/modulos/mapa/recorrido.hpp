#pragma once
// A technician's day route: the day's located requests ordered by a
// nearest-neighbour walk from the earliest one, with straight-line distances.
#include <cstdint>
#include <vector>

#include "modulos/mapa/solicitudes.hpp"

namespace modulos::mapa {

// Great-circle distance in kilometres between two points in degrees
// (haversine, 12742 km as the Earth's diameter).
double distancia_km(double lat1, double lng1, double lat2, double lng2);

struct Parada {
  std::int64_t orden = 0;  // 1-based
  double km = 0;           // leg from the previous stop, unrounded; 0 for the first
  SolicitudServicio solicitud;
};

// The stops in suggested order. `ubicadas` must all have lat and lng, in the
// order of their planned time and id: the walk starts at the first and then
// goes each time to the nearest remaining one (ties to the earlier one).
std::vector<Parada> ordenar_paradas(std::vector<SolicitudServicio> ubicadas);

// 10 × km to the nearest integer (halves away from zero), divided by 10.
double redondear_km(double km);

}  // namespace modulos::mapa
