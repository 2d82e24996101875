// The receivables routes: each reads its input, calls the operation and
// turns the result into a page, a redirect or JSON.
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "config.hpp"
#include "modulos/cargos/cargos.hpp"
#include "modulos/fechas.hpp"

namespace modulos::cargos {

namespace {

using nlohmann::json;  // free JSON values: keys in byte order

http::Respuesta error(web::ErrorWeb e) { return web::respuesta_error(std::move(e)); }

std::string org_en_ruta(const filas::Org& org) { return auth::codificar_componente(org.id); }

// Takes the id of the collection, not that of the charge it pays for; the two are separate
// numberings.
std::string url_cobro(const filas::Org& org, const std::string& cobro_id) {
  return "/o/" + org_en_ruta(org) + "/cobros/" + auth::codificar_componente(cobro_id);
}

// Sends the browser back to the list after a form, with the outcome in the URL for aviso to word.
// The hecho text goes in unencoded, so callers pass plain fixed words.
http::Respuesta a_pagina(const filas::Org& org, const std::string& periodo, std::string_view hecho,
                         std::optional<std::int64_t> n = std::nullopt) {
  std::string destino = "/o/" + org_en_ruta(org) + "/cargos?periodo=" + auth::codificar_componente(periodo) +
                        "&hecho=" + std::string(hecho);
  // A count of 0 is still sent, as the page has its own sentence for it; only an absent one, as
  // after "nuevo", leaves the parameter out.
  if (n) destino += "&n=" + std::to_string(*n);
  return http::Respuesta::redirigir(destino);
}

// The path's {id} read after the session and before the body, as the
// route's refusals are ordered; the text is the router's own for i64 segments.
acceso::Ruta ruta_cobro() {
  // Written by hand because the handlers given to con_cuerpo receive just the context and the
  // body, while this one also needs the number from the path.
  acceso::Paso paso = [](acceso::Contexto& ctx) -> http::Respuesta {
    const std::string texto = ctx.parametro("id");
    auto id = config::entero_decimal(texto);
    if (!id) return http::Respuesta::texto(400, "Invalid URL: Cannot parse `" + texto + "` to a `i64`");
    auto cuerpo = cuerpos::leer_json<cuerpos::CobroCargo>(ctx.sol);
    if (!cuerpo) return std::move(cuerpo).error();
    // Comes after the id and the body, so a malformed request is refused before the business is
    // considered. It must succeed before cobrar runs, which dereferences the context's business
    // and session.
    if (auto cargado = acceso::cargar_negocio(ctx, acceso::Nivel::Negocio, "cargos"); !cargado)
      return std::move(cargado).error();
    return cobrar(ctx, *id, *cuerpo);
  };
  return acceso::Ruta{http::Metodo::Post, "/o/{org}/cargos/{id}/cobro", acceso::Nivel::Negocio, "cargos",
                      std::move(paso), true};
}

}  // namespace

// Each con_cuerpo entry ties a body type to its reader and handler, and the three must agree: the
// page reads the query string, the forms read form fields and the batch reads JSON.
std::vector<acceso::Ruta> rutas() {
  using acceso::con_cuerpo;
  using acceso::Nivel;
  using http::Metodo;
  return {
      con_cuerpo<cuerpos::ConsultaCargos>(Metodo::Get, "/o/{org}/cargos", Nivel::Negocio, "cargos",
                                          cuerpos::leer_consulta<cuerpos::ConsultaCargos>, &pagina),
      con_cuerpo<cuerpos::PeriodoForm>(Metodo::Post, "/o/{org}/cargos/generar", Nivel::Negocio, "cargos",
                                       cuerpos::leer_formulario<cuerpos::PeriodoForm>, &generar),
      con_cuerpo<cuerpos::PeriodoForm>(Metodo::Post, "/o/{org}/cargos/recargos", Nivel::Negocio, "cargos",
                                       cuerpos::leer_formulario<cuerpos::PeriodoForm>, &recargos),
      con_cuerpo<cuerpos::CargoForm>(Metodo::Post, "/o/{org}/cargos/nuevo", Nivel::Negocio, "cargos",
                                     cuerpos::leer_formulario<cuerpos::CargoForm>, &nuevo),
      con_cuerpo<cuerpos::Masivo>(Metodo::Post, "/o/{org}/cargos/masivo", Nivel::Negocio, "cargos",
                                  cuerpos::leer_json<cuerpos::Masivo>, &masivo),
      ruta_cobro(),
  };
}

http::Respuesta pagina(const acceso::Contexto& ctx, const cuerpos::ConsultaCargos& consulta) {
  auto r = armar_pagina(ctx, consulta);
  if (!r) return error(std::move(r).error());
  return std::move(r).valor();
}

// The redirect uses the period the operation reports, not the raw form field, so the notice names
// the month that was really processed.
http::Respuesta generar(const acceso::Contexto& ctx, const cuerpos::PeriodoForm& forma) {
  auto r = generar_periodo(ctx.estado, *ctx.org, forma.periodo);
  if (!r) return error(std::move(r).error());
  return a_pagina(*ctx.org, r->periodo, "generar", r->creados);
}

// The operation receives no period, so the surcharge is not tied to the month on screen; the
// form's period only decides which page to return to.
http::Respuesta recargos(const acceso::Contexto& ctx, const cuerpos::PeriodoForm& forma) {
  auto n = aplicar_recargos(ctx.estado, *ctx.org);
  if (!n) return error(std::move(n).error());
  // Back to the period that was shown; a bad one is no reason to fail here.
  const std::string periodo =
      modulos::periodo_valido(forma.periodo) ? forma.periodo : config::hoy().substr(0, 7);
  return a_pagina(*ctx.org, periodo, "recargos", *n);
}

// The operation answers with the new charge's period, so the user lands on the month whose list
// contains it.
http::Respuesta nuevo(const acceso::Contexto& ctx, const cuerpos::CargoForm& forma) {
  auto periodo = registrar_cargo(ctx.estado, *ctx.org, forma);
  if (!periodo) return error(std::move(periodo).error());
  return a_pagina(*ctx.org, *periodo, "nuevo");
}

// Answers a batch refused as a whole. It has the same top-level keys as the success answer in
// masivo, with 0 sent and an empty list, so the caller can read one shape in both cases.
http::Respuesta rechazo_masivo(std::string_view mensaje, bool demo) {
  json r;
  r["ok"] = false;
  r["error"] = std::string(mensaje);
  r["demo"] = demo;
  r["enviados"] = 0;
  r["resultados"] = json::array();
  return http::Respuesta::json(200, r);
}

// Failure has two levels. A refused batch goes through rechazo_masivo; once the batch is accepted,
// each charge reports its own outcome. The top-level "ok" therefore stays true even if every
// single charge failed.
http::Respuesta masivo(const acceso::Contexto& ctx, const cuerpos::Masivo& lote) {
  const filas::Org& org = *ctx.org;
  const bool demo = org.modo_demo != 0;
  auto r = cobrar_masivo(ctx.estado, ctx.sesion->nonce, org, lote);
  if (!r) return rechazo_masivo(r.error(), demo);

  json resultados = json::array();
  for (const auto& item : r->resultados) {
    json i;
    i["id"] = item.id;
    if (item.resultado) {
      const CargoCobrado& c = *item.resultado;
      i["ok"] = true;
      i["cliente"] = c.cliente;
      i["tutor"] = c.tutor;
      i["existente"] = c.existente;
      i["url"] = url_cobro(org, c.cobro.id);
      i["error"] = "";
    } else {
      // A failed item has a null url and carries no cliente, tutor or existente, so the reader
      // must test "ok" before using those.
      i["ok"] = false;
      i["url"] = nullptr;
      i["error"] = item.resultado.error();
    }
    resultados.push_back(std::move(i));
  }
  json respuesta;
  respuesta["ok"] = true;
  respuesta["error"] = "";
  respuesta["demo"] = demo;
  respuesta["enviados"] = r->enviados;
  respuesta["resultados"] = std::move(resultados);
  return http::Respuesta::json(200, respuesta);
}

// Replies with status 200 on refusal too; the caller tells the cases apart by "ok".
http::Respuesta cobrar(const acceso::Contexto& ctx, std::int64_t id, const cuerpos::CobroCargo& cuerpo) {
  const filas::Org& org = *ctx.org;
  auto r = cobrar_cargo(ctx.estado, ctx.sesion->nonce, org, id, cuerpo.canal, cuerpo.telefono);
  json respuesta;
  if (!r) {
    respuesta["ok"] = false;
    respuesta["url"] = nullptr;
    // With no collection to ask, the channel requested in the body is returned; on success the one
    // stored in the collection is used, which may matter when an existing collection is reused.
    respuesta["canal"] = cuerpo.canal;
    respuesta["error"] = r.error();
    return http::Respuesta::json(200, respuesta);
  }
  respuesta["ok"] = true;
  // This is the collection's id, not the charge id that came in the path.
  respuesta["id"] = r->cobro.id;
  respuesta["url"] = url_cobro(org, r->cobro.id);
  respuesta["canal"] = r->cobro.canal;
  respuesta["link"] = r->cobro.link_url;
  respuesta["existente"] = r->existente;
  respuesta["error"] = "";
  return http::Respuesta::json(200, respuesta);
}

}  // namespace modulos::cargos
