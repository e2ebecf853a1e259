// SPDX-License-Identifier: MIT
// Windows icons from the configuration's raw RGBA images.
#pragma once

#include <windows.h>

#include "config/shell_config.h"

namespace orlune::shell::win32 {

/// `icon` as a 32-bit icon with alpha (CreateIconIndirect); the caller owns it (DestroyIcon).
/// Null when `icon` has no pixels, fewer bytes than its size needs, or the system refuses.
HICON icon_from_rgba(const config::Icon& icon);

} // namespace orlune::shell::win32
