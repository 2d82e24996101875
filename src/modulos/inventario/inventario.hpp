#pragma once
// The restaurant's stock room: the inventory page with its figures, the
// suggested purchase list and menu costing; the forms that record an entry,
// waste or a physical count; and receiving the whole suggested purchase in
// one click.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errores.hpp"
#include "modulos/modulo.hpp"

struct EstadoApp;

namespace modulos::inventario {

// One ingredient line of a dish's costing.
struct LineaReceta {
  std::string nombre;
  std::string cantidad;  // the quantity text
  std::string unidad;
  std::int64_t costo_c = 0;
};

// The costing of one active dish.
struct RecetaCosteada {
  std::string nombre;
  std::string categoria;
  std::vector<LineaReceta> lineas;
  std::int64_t id = 0;
  std::int64_t precio_c = 0;
  std::int64_t costo_c = 0;
  std::int64_t margen_pct = 0;
  std::int64_t food_cost_pct = 0;
};

// The template value of a costing card, with its traffic light ("sano" up to
// 30 %, "atento" up to 38 %, "caro" above, and below 0), gross profit and bar
// width.
nlohmann::ordered_json valores_receta(const RecetaCosteada& r);

// Every value of the inventory page of the business but the notice, computed
// now from the tables (nothing cached). Interno on a database failure.
web::ResultadoWeb<nlohmann::ordered_json> valores_pagina(const EstadoApp& estado, std::string_view org_id);

// Refills every supply below its minimum to twice it and schedules one
// payment to the supplier, all in one immediate transaction that also reads
// which supplies are short (so a second click finds none). The redirect back
// to the inventory page with its notice, or Interno.
web::ResultadoWeb<http::Respuesta> compra_sugerida(const EstadoApp& estado, std::string_view org_id);

const Descriptor& descriptor();

}  // namespace modulos::inventario
