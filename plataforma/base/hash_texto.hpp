#pragma once
// Hashing for maps keyed by std::string that are searched with a
// string_view, without building a string for each search.
#include <cstddef>
#include <functional>
#include <string_view>

struct HashTexto {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
