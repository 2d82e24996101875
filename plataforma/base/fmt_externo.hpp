#pragma once
// spdlog formats through fmt's vformat_to<char>. fmt 9's headers hold its
// definition without declaring it extern, so every file that logs compiled
// and optimised a copy of its own (seconds each); the shared library
// already exports one. Only for g++: the library's symbol carries g++'s
// mangling of the signature, which clang spells differently.
#include <fmt/format.h>

#if FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY) && !defined(__clang__)
FMT_BEGIN_NAMESPACE
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<buffer_context<char>>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
