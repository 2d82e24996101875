#pragma once
// The registry of plug-in modules, and what the program builds from it: the
// merged router of their routes, the payment reactions and the demo data.
#include <memory>
#include <span>

#include "db.hpp"
#include "modulos/modulo.hpp"
#include "plataforma/http/http.hpp"

struct EstadoApp;

namespace modulos {

// Every module, in the order their routers merge.
std::span<const Descriptor> registro();

// The routes of every module, each behind its access.
http::Enrutador rutas(const std::shared_ptr<EstadoApp>& estado);

// The payment reactions of every module, by origin type.
std::shared_ptr<const cobros::Reacciones> reacciones_pago();

// Every module's work left pending by the migrations (Descriptor::tras_migrar),
// in the registry's order; the first failure stops it.
Hecho<Falla> tras_migrar(db::Pool& pool);

// The whole demo world: the four demo businesses with every module's rows
// (only when no business exists), each module's own demo business when its
// id is missing, then owner accounts for businesses without users.
Hecho<Falla> sembrar_demo(db::Pool& pool);

}  // namespace modulos
