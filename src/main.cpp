#include <cstdio>

#include "principal.hpp"

int main(int argc, char** argv) {
  auto resultado = principal::arrancar(argc, argv);
  if (!resultado) {
    std::fputs(principal::texto_error(resultado.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
