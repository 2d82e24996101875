#pragma once
// The tips of whole-bill charges asked before each charge kept its own.
#include "db.hpp"
#include "plataforma/base/resultado.hpp"

namespace modulos::mesas {

// Gives each whole-bill charge that migration 0021 filled with its order's
// tip the tip its own amount tells (propina_de_monto over the order's dishes
// now); one whose amount tells none, or several, keeps what it has. Runs at
// every start once the migrations are applied; does the work only once,
// when migration 0022 left it pending, in one write transaction, so a crash
// midway leaves it pending still. Tips the program wrote as they were asked
// (charges made from the instant 0021 was installed on) are never touched.
Hecho<Falla> revisar_propinas_previas(db::Pool& pool);

}  // namespace modulos::mesas
