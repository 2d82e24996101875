/*
 * Checks the strict UTF-8 validator and the function that puts U+FFFD in place of ill-formed
 * bytes. Hand-picked sequences come first, at the edges of what is well formed; then random ones
 * are compared with ICU's decoder, which serves as the reference for both functions.
 */
#include "plataforma/base/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidezEstricta) {
  struct Caso {
    std::string texto;
    bool valido;
  };
  // The last case gives its length, because a plain literal would end at the NUL and test just the
  // first letter.
  const std::vector<Caso> casos = {
      {"", true},
      {"año ✓ 😀", true},
      {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF
      {"\xED\x9F\xBF", true},         // U+D7FF
      {"\xC0\xAF", false},            // overlong "/"
      {"\xE0\x9F\xBF", false},        // overlong
      {"\xF0\x8F\xBF\xBF", false},    // overlong
      {"\xED\xA0\x80", false},        // surrogate
      {"\xF4\x90\x80\x80", false},    // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82", false},            // cut off at the end
      {"a\x80", false},               // lone continuation byte
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : casos) EXPECT_EQ(utf8::valido(c.texto), c.valido) << c.texto;
}

TEST(Utf8, ReemplazoPorSubparteMaxima) {
  const std::string f(kFffd);
  EXPECT_EQ(utf8::con_reemplazo("año"), "año");
  EXPECT_EQ(utf8::con_reemplazo("\xE2\x82" "A"), f + "A");
  EXPECT_EQ(utf8::con_reemplazo("\xF0\x9F\x98"), f);
  // A0 cannot follow ED, so each of the three bytes gets its own mark, while the cut-off F0 9F 98
  // above is one valid beginning and gets one.
  EXPECT_EQ(utf8::con_reemplazo("\xED\xA0\x80"), f + f + f);
  EXPECT_EQ(utf8::con_reemplazo("\xC0\xAF"), f + f);
  EXPECT_EQ(utf8::con_reemplazo("\xFF" "b\x80"), f + "b" + f);
}

// ICU's decoder follows the same replacement rule; random bytes biased to
// lead and boundary values must give the same text and the same verdict.
TEST(Utf8, ConcuerdaConIcu) {
  const auto icu = [](std::string_view s) {
    std::string r;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto largo = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < largo;) {
      const std::int32_t inicio = i;
      UChar32 c;
      // Moves i past a character or an ill-formed run and makes c negative for the latter.
      U8_NEXT(p, i, largo, c);
      if (c < 0) {
        r += kFffd;
      } else {
        r.append(s.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(i - inicio)));
      }
    }
    return r;
  };
  const unsigned char bordes[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                  0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  // The fixed seed repeats the same strings in each run.
  std::mt19937 azar(7);
  for (int n = 0; n < 200000; ++n) {
    std::string s;
    const int largo = static_cast<int>(azar() % 8);
    for (int k = 0; k < largo; ++k) {
      s.push_back(static_cast<char>(azar() % 3 ? bordes[azar() % sizeof bordes] : azar() % 256));
    }
    const std::string esperado = icu(s);
    ASSERT_EQ(utf8::con_reemplazo(s), esperado) << testing::PrintToString(s);
    if (s.find(kFffd) == std::string::npos) {
      // Replacement leaves well-formed text as it was, so an unchanged copy means valid.
      ASSERT_EQ(utf8::valido(s), esperado == s) << testing::PrintToString(s);
    }
  }
}

}  // namespace
