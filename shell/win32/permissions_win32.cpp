// SPDX-License-Identifier: MIT
// What the WebView2 runtime asks the user about by itself.
#include "shell/permissions.h"

namespace orlune::shell {

bool system_asks(PermissionKind kind) noexcept {
    // The runtime has a question of its own for each of its permission kinds. Storage access and
    // the device names are no kinds of its: it decides them itself.
    return kind != PermissionKind::StorageAccess && kind != PermissionKind::DeviceEnumeration;
}

} // namespace orlune::shell
