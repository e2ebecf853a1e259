// SPDX-License-Identifier: MIT
// Small text helpers for HTTP header lines, shared by the platform HTTP clients.
#pragma once

#include <string_view>

namespace orlune::update {

/// `text` without leading blanks and without trailing blanks and line ends.
std::string_view trim_header_value(std::string_view text) noexcept;

/// ASCII case-insensitive equality (header names).
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

} // namespace orlune::update
