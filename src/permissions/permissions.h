// SPDX-License-Identifier: MIT
// Who may ask what of the system: the web application's own origin may show notifications
// without being asked and gets the system's own question for the rest; every other origin is
// refused without anyone being asked.
#pragma once

#include <string_view>

#include "shell/app.h"
#include "shell/permissions.h"

namespace orlune::permissions {

/// Whether the platform puts its own question to the user for a kind (shell::system_asks).
using SystemAsks = bool (*)(shell::PermissionKind kind) noexcept;

/// The answer to `request`:
/// - another origin than `web_app_url`'s (also the local pages, and a request whose origin is
///   unknown): Deny;
/// - the web application's notifications: Allow (remembered for the run by the engine);
/// - persistent storage: Allow (its own data in its own folder, nothing leaves the machine);
/// - any other kind the system asks the user about: SystemQuestion;
/// - the rest (the camera, the microphone, the clipboard, the device names, storage access,
///   others where the system has no question): Deny, since granting would ask nobody.
shell::PermissionAnswer decide_permission(const shell::PermissionRequest& request,
                                          std::string_view web_app_url, SystemAsks system_asks);

/// The main window's permission handler: `decide_permission` for the program's web application
/// on this platform, with one debug line for each refusal (the origin and the kind).
shell::PermissionHandler main_window_permissions();

/// The origins whose notifications are granted up front: the web application's.
std::vector<std::string> notification_origins();

} // namespace orlune::permissions
