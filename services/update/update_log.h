// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace orlune::update {

/// The log target of the update component's own debug and error lines. The program's updater
/// task logs under its own target (orlune_desktop_lib::updater).
inline constexpr std::string_view kUpdateTarget = "orlune_update";

} // namespace orlune::update
