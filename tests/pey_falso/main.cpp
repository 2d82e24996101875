// pey_falso [--puerto N] [--llave K] [--secreto S]
// Environment: PEY_FALSO_PUERTO, PEY_FALSO_LLAVE, PEY_FALSO_SECRETO (the
// arguments win). Listens on 127.0.0.1 (port 0 picks a free one) and prints
// the port alone on one line of stdout once it accepts connections.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "falso.hpp"

namespace {

std::string entorno(const char* nombre, const char* predeterminado) {
  const char* v = std::getenv(nombre);
  return v && *v ? v : predeterminado;
}

}  // namespace

int main(int argc, char** argv) {
  std::string puerto = entorno("PEY_FALSO_PUERTO", "0");
  std::string llave = entorno("PEY_FALSO_LLAVE", "");
  std::string secreto = entorno("PEY_FALSO_SECRETO", "");
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool con_valor = i + 1 < argc;
    if (a == "--puerto" && con_valor)
      puerto = argv[++i];
    else if (a == "--llave" && con_valor)
      llave = argv[++i];
    else if (a == "--secreto" && con_valor)
      secreto = argv[++i];
    else {
      std::cerr << "uso: pey_falso [--puerto N] [--llave K] [--secreto S]\n";
      return 2;
    }
  }
  int numero = std::atoi(puerto.c_str());
  if (numero < 0 || numero > 65535) {
    std::cerr << "puerto inválido: " << puerto << "\n";
    return 2;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Enough workers that calls told to hang leave the control endpoints free.
  http::Servidor::Opciones opciones;
  opciones.hilos_trabajo = 96;
  http::Servidor servidor(opciones);
  if (auto r = servidor.escuchar("127.0.0.1", static_cast<std::uint16_t>(numero)); !r) {
    std::cerr << "pey_falso: " << r.error().mensaje << "\n";
    return 1;
  }
  pey_falso::PeyFalso falso(
      {llave, secreto, "http://127.0.0.1:" + std::to_string(servidor.puerto())});
  auto enrutador = std::make_shared<const http::Enrutador>(falso.enrutador());
  // Listening already: connections made from now on wait in the backlog.
  std::cout << servidor.puerto() << std::endl;
  auto fin = servidor.servir(enrutador);
  if (!fin) {
    std::cerr << "pey_falso: " << fin.error().mensaje << "\n";
    return 1;
  }
  return 0;
}
