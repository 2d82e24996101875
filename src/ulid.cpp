/*
 * Packs a time in milliseconds and ten random bytes into one 128-bit value, highest byte first,
 * and writes it as 26 base32 digits; nuevo() feeds codificar() from the clock and the generator.
 */
#include "ulid.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include <openssl/rand.h>

namespace ulid {

namespace {

// Symbols rise in ASCII order, so comparing two texts as strings compares their values.
constexpr std::string_view kAlfabeto = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

}  // namespace

std::string codificar(std::uint64_t milisegundos, const std::array<unsigned char, 10>& azar) {
  std::array<unsigned char, 16> bytes{};
  for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(milisegundos >> (8 * (5 - i)));
  for (std::size_t i = 0; i < azar.size(); ++i) bytes[6 + i] = azar[i];

  // 26 digits of 5 bits cover 130 bits: the 128-bit value with two zero bits in front.
  std::string texto(26, '0');
  for (int i = 0; i < 26; ++i) {
    unsigned valor = 0;
    for (int b = 0; b < 5; ++b) {
      // Digit 0 starts at bit -2, so it carries three real bits and is at most 7; digit 1 reads
      // bits 3 to 7 of byte 0.
      int pos = i * 5 + b - 2;
      unsigned bit = pos < 0 ? 0u : (bytes[static_cast<std::size_t>(pos / 8)] >> (7 - pos % 8)) & 1u;
      valor = valor * 2 + bit;
    }
    texto[static_cast<std::size_t>(i)] = kAlfabeto[valor];
  }
  return texto;
}

std::string nuevo() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::array<unsigned char, 10> azar{};
  // Without the system's randomness two charges could share an id.
  if (RAND_bytes(azar.data(), static_cast<int>(azar.size())) != 1) std::abort();
  return codificar(static_cast<std::uint64_t>(ms), azar);
}

bool valido(std::string_view texto) {
  // Checking the size first keeps texto[0] from being read on an empty text.
  if (texto.size() != 26 || texto[0] > '7') return false;
  for (char c : texto)
    if (kAlfabeto.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace ulid
