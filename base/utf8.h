// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orlune::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

/// Decodes the code point at `text[index]` and advances `index` past it. An ill-formed
/// sequence yields U+FFFD and advances by its maximal subpart, as the WHATWG Encoding
/// Standard's UTF-8 decoder does. `index` must be below `text.size()`.
char32_t decode_next(std::string_view text, std::size_t& index) noexcept;

/// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid(std::string_view text) noexcept;

/// `text` with every ill-formed sequence replaced by U+FFFD.
std::string replace_invalid(std::string_view text);

/// Appends the UTF-8 form of `code_point` (a scalar value) to `out`.
void append(std::string& out, char32_t code_point);

} // namespace orlune::utf8
