// SPDX-License-Identifier: MIT
#include "shell/permissions.h"

namespace orlune::shell {

// Maps each permission kind to fixed text for the log; the views point at string literals, so they
// stay valid for the whole run.
std::string_view permission_kind_name(PermissionKind kind) noexcept {
    switch (kind) {
    case PermissionKind::Notifications:
        return "notifications";
    case PermissionKind::Camera:
        return "camera";
    case PermissionKind::Microphone:
        return "microphone";
    case PermissionKind::DisplayCapture:
        return "screen sharing";
    case PermissionKind::Geolocation:
        return "location";
    case PermissionKind::ClipboardRead:
        return "clipboard read";
    case PermissionKind::PersistentStorage:
        return "persistent storage";
    case PermissionKind::DeviceEnumeration:
        return "device enumeration";
    case PermissionKind::StorageAccess:
        return "storage access";
    case PermissionKind::Other:
        break;
    }
    // Reached by Other and by any value without a case; leaving out a default label lets compilers
    // warn when a new kind is not handled.
    return "other";
}

} // namespace orlune::shell
