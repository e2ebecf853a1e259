// SPDX-License-Identifier: MIT
// What pages may ask of the system (notifications, the camera, the location, …): the requests the
// shell hands to a window's permission handler, and the answers it carries out. The shell only
// reports and carries out; the program decides (src/permissions).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orlune::shell {

enum class PermissionKind {
    Notifications,
    Camera,
    Microphone,
    DisplayCapture, ///< sharing the screen or a window
    Geolocation,
    ClipboardRead,
    PersistentStorage,
    DeviceEnumeration, ///< the names of cameras and microphones
    StorageAccess,     ///< a frame of another site asks for its own cookies and storage
    Other,             ///< anything else the engine asks about (sensors, MIDI, fonts, …)
};

/// The kind's name in log lines: "notifications", "camera", …
std::string_view permission_kind_name(PermissionKind kind) noexcept;

/// A page's request, as the engine reports it.
struct PermissionRequest {
    PermissionKind kind = PermissionKind::Other;
    /// The requesting document's origin ("https://host", "http://host:port"). Where the engine
    /// does not tell which frame asked (WebKitGTK), the top document's origin: the engine lets
    /// only documents of that origin ask, and frames the top document itself delegated a
    /// feature to (`<iframe allow=…>`).
    std::string origin;
};

enum class PermissionAnswer {
    Allow,          ///< granted without asking anyone
    Deny,           ///< refused without asking anyone
    SystemQuestion, ///< left to the system's (or the engine's) own question to the user
};

/// Decides one request. Main thread; an empty handler denies everything.
using PermissionHandler = std::function<PermissionAnswer(const PermissionRequest&)>;

/// Whether this platform puts a question of its own to the user for `kind` once the engine lets
/// the page go ahead; where it does not, SystemQuestion would grant without anyone being asked.
/// Linux: screen sharing (the desktop portal's picker) and the location (the location service's
/// agent); Windows: every kind the WebView2 runtime prompts for.
bool system_asks(PermissionKind kind) noexcept;

} // namespace orlune::shell
