#pragma once
// The fixed catalogues of business kinds (Giro) and plug-in modules (Modulo),
// and what follows from them for one business: its module list in display
// order (the side-bar navigation) and whether a module page may be opened.
// Everything here is constant data or a pure function of it; thread-safe.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace filas {
struct Org;
}

namespace modulos {

// Texts point into the program's constant tables, so entries copy cheaply.
struct Modulo {
  std::string_view id;
  std::string_view titulo;
  std::string_view icono;
  std::string_view ruta;  // segment under /o/{org}/; empty for the dashboard
  std::string_view descripcion;
  // Only catalogue entries carry a group; navigation entries and a kind's own
  // entries leave it empty and never write it as a template value.
  std::string_view categoria;

  // Template map: id, titulo, icono, ruta, descripcion.
  nlohmann::ordered_json escribir() const;
};

struct Giro {
  std::string_view id;
  std::string_view nombre;
  std::string_view icono;
  std::string_view color;
  std::string_view lema;
  std::string_view cliente;
  std::string_view clientes;
  std::string_view personal;
  std::vector<Modulo> modulos;  // the kind's default list, in its own wording
  std::array<std::string_view, 3> codi_aqui;

  // Template map: id, nombre, icono, color, lema, cliente, clientes, personal,
  // modulos (list of Modulo maps), codi_aqui (list of texts).
  nlohmann::ordered_json escribir() const;
};

// Wizard option of the module catalogue.
struct OpcionModulo {
  std::string_view id;
  std::string_view titulo;
  std::string_view icono;
  std::string_view descripcion;
  std::string_view categoria;
  bool fijo = false;  // one of the four modules every business has

  nlohmann::ordered_json escribir() const;
};

// The eleven modules in catalogue order, with their groups.
std::span<const Modulo> catalogo();
// The five kinds in catalogue order (hospital, escuela, restaurante, gimnasio, servicios).
std::span<const Giro> giros();
// All five kinds as a list of template maps, in catalogue order.
const nlohmann::ordered_json& giros_valor();
// The template map of one kind of the catalogue (built once, shared).
const nlohmann::ordered_json& giro_valor(const Giro& g);

// The kind with this exact key; anything else (empty, other letter case,
// unknown) is the kind "servicios".
const Giro& giro(std::string_view clave);
std::optional<Modulo> buscar(std::string_view clave);

// The module list of a business of kind `g` whose stored choice is `plugins`
// (comma list; blank means the kind's defaults). The dashboard, till, receipts
// and connectors are always in it.
std::vector<Modulo> navegacion(const Giro& g, std::string_view plugins);
// Display sort key of a module key for a kind whose default list is `lista_del_giro`.
std::int64_t orden(std::span<const Modulo> lista_del_giro, std::string_view clave);

const Giro& giro_de_org(const filas::Org& org);
std::vector<Modulo> modulos_de_org(const filas::Org& org);
bool org_tiene_modulo(const filas::Org& org, std::string_view clave);

std::vector<OpcionModulo> opciones_catalogo();

// A list of modules as a list of template maps.
nlohmann::ordered_json lista_valor(std::span<const Modulo> modulos);

}  // namespace modulos
