#include "modulos/egresos/egresos.hpp"

#include <cstdint>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace modulos::egresos {
namespace {

void egreso(SQLite::Database& base, std::string_view org_id, const char* tipo, const char* beneficiario,
            const char* concepto, std::int64_t monto_c, const std::string& fecha) {
  SQLite::Statement s(base,
                      "INSERT INTO egresos (org_id, tipo, beneficiario, concepto, monto_c, fecha) "
                      "VALUES (?, ?, ?, ?, ?, ?)");
  s.bind(1, std::string(org_id));
  s.bind(2, tipo);
  s.bind(3, beneficiario);
  s.bind(4, concepto);
  s.bind(5, monto_c);
  s.bind(6, fecha);
  s.exec();
}

void sembrar_demo(SQLite::Database& base, const demo::Dias& d) {
  const auto hospital = demo::id_hospital;
  egreso(base, hospital, "servicio_externo", "Laboratorio Clínico Biomédica (demo)",
         "Estudios de laboratorio de la semana", 1845000, d.hoy);
  egreso(base, hospital, "servicio_externo", "Centro de Imagen Diagnóstica del Valle (demo)",
         "Tomografías subrogadas", 2260000, d.hoy);
  egreso(base, hospital, "transferencia", "Fondo de reserva", "Transferencia a cuenta de reserva", 5000000, d.hoy);
  egreso(base, hospital, "proveedor", "Suministros Médicos Alfa (demo)", "Material de curación", 932000, d.hoy);
  egreso(base, demo::id_restaurante, "proveedor", "Carnes Selectas El Rancho (demo)", "Compra semanal de carne",
         1250000, d.hoy);
}

}  // namespace

const Descriptor& descriptor() {
  static const Descriptor d = [] {
    Descriptor d;
    d.clave = "egresos";
    d.sembrar_demo = sembrar_demo;
    return d;
  }();
  return d;
}

}  // namespace modulos::egresos
