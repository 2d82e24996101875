#include <cstdio>

#include "escritorio.hpp"
#include "principal.hpp"

int main(int argc, char** argv) {
  // Command line and local-mode preparation run before any other thread exists:
  // only here is the process environment changed.
  auto preparado = escritorio::preparar(argc, argv);
  if (!preparado) {
    std::fputs(principal::texto_error(preparado.error()).c_str(), stderr);
    return 1;
  }
  auto resultado = principal::arrancar(argc, argv);
  escritorio::pausa_si_falla(resultado);
  if (!resultado) {
    std::fputs(principal::texto_error(resultado.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
