// Build-time helper: writes the gzip form (and the Brotli form when built with
// the Brotli encoder) of one file, so that text files under static/ can be
// served compressed without compressing them on each request.
//
//   brenvoli_comprimir ENTRADA SALIDA_GZ [SALIDA_BR]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <zlib.h>
#ifdef BRENVOLI_CON_BROTLI
#include <brotli/encode.h>
#endif

namespace {

bool escribir(const std::string& ruta, const std::string& datos) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f.write(datos.data(), static_cast<std::streamsize>(datos.size()));
  return static_cast<bool>(f);
}

// gzip with the best ratio and no name or time in its header, so that the
// output depends only on the input.
bool gzip(const std::string& entrada, std::string& salida) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  salida.resize(deflateBound(&z, entrada.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entrada.data()));
  z.avail_in = static_cast<uInt>(entrada.size());
  z.next_out = reinterpret_cast<Bytef*>(salida.data());
  z.avail_out = static_cast<uInt>(salida.size());
  int r = deflate(&z, Z_FINISH);
  salida.resize(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END;
}

#ifdef BRENVOLI_CON_BROTLI
bool brotli(const std::string& entrada, std::string& salida) {
  std::size_t largo = BrotliEncoderMaxCompressedSize(entrada.size());
  if (largo == 0) largo = entrada.size() + 1024;
  salida.resize(largo);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, entrada.size(),
                             reinterpret_cast<const uint8_t*>(entrada.data()), &largo,
                             reinterpret_cast<uint8_t*>(salida.data())))
    return false;
  salida.resize(largo);
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "uso: brenvoli_comprimir ENTRADA SALIDA_GZ [SALIDA_BR]\n";
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  std::string entrada((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f && !f.eof()) {
    std::cerr << "no se pudo leer " << argv[1] << "\n";
    return 1;
  }
  std::string gz;
  if (!gzip(entrada, gz) || !escribir(argv[2], gz)) {
    std::cerr << "no se pudo escribir " << argv[2] << "\n";
    return 1;
  }
  if (argc == 4) {
#ifdef BRENVOLI_CON_BROTLI
    std::string br;
    if (!brotli(entrada, br) || !escribir(argv[3], br)) {
      std::cerr << "no se pudo escribir " << argv[3] << "\n";
      return 1;
    }
#else
    std::cerr << "compilado sin Brotli\n";
    return 1;
#endif
  }
  return 0;
}
