#pragma once
// ULIDs: 26-character identifiers that sort by creation time (48-bit Unix
// milliseconds followed by 80 random bits, in upper-case Crockford base32).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ulid {

// A new ULID for the current time, random bits from OpenSSL's generator.
// Safe from any thread. Two ids made in the same millisecond are unordered.
std::string nuevo();

// The text form of a given time and random part (for tests and for callers
// that need a fixed time). Only the low 48 bits of `milisegundos` count.
std::string codificar(std::uint64_t milisegundos, const std::array<unsigned char, 10>& azar);

// Whether `texto` is 26 characters of the Crockford alphabet (upper case) whose
// first one is at most '7', the form codificar() writes.
bool valido(std::string_view texto);

}  // namespace ulid
