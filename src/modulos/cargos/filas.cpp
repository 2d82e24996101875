/*
 * Turns a database row into a FilaCargo and that into the JSON the page's template reads. Both
 * directions use the same field names, so a renamed field must change in both and in the query.
 */
#include "modulos/cargos/filas.hpp"

#include <nlohmann/json.hpp>

namespace filas {

Resultado<FilaCargo, std::string> FilaCargo::leer(const SQLite::Statement& fila) {
  // Columns are read by name, so their order in the query does not matter, and fin decides at the
  // end between the finished row and an error.
  Lector l(fila);
  FilaCargo c;
  c.id = l.entero("id");
  c.cliente_id = l.entero("cliente_id");
  c.cliente = l.texto("cliente");
  c.tutor = l.texto("tutor");
  c.grupo = l.texto("grupo");
  c.beca_pct = l.entero("beca_pct");
  c.tiene_tel = l.entero("tiene_tel");
  c.concepto = l.texto("concepto");
  c.periodo = l.texto("periodo");
  c.monto_c = l.entero("monto_c");
  c.recargo_c = l.entero("recargo_c");
  c.vence = l.texto("vence");
  c.estado = l.texto("estado");
  c.cobro_id = l.texto_opcional("cobro_id");
  c.cobro_canal = l.texto_opcional("cobro_canal");
  c.cobro_estado = l.texto_opcional("cobro_estado");
  c.vencido = l.entero("vencido");
  return l.fin(std::move(c));
}

nlohmann::ordered_json FilaCargo::escribir() const {
  // Both branches build a JSON value, so an absent text becomes null and stays distinct from an
  // empty one.
  auto opcional = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["id"] = id;
  j["cliente_id"] = cliente_id;
  j["cliente"] = cliente;
  j["tutor"] = tutor;
  j["grupo"] = grupo;
  j["beca_pct"] = beca_pct;
  j["tiene_tel"] = tiene_tel;
  j["concepto"] = concepto;
  j["periodo"] = periodo;
  j["monto_c"] = monto_c;
  j["recargo_c"] = recargo_c;
  j["vence"] = vence;
  j["estado"] = estado;
  j["cobro_id"] = opcional(cobro_id);
  j["cobro_canal"] = opcional(cobro_canal);
  j["cobro_estado"] = opcional(cobro_estado);
  j["vencido"] = vencido;
  return j;
}

}  // namespace filas
