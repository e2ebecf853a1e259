// SPDX-License-Identifier: MIT
// Where the sandboxed web processes find the Wayland compositor. The engine gives its sandbox
// the socket at "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" only, taking WAYLAND_DISPLAY as a name in
// the runtime folder. An absolute WAYLAND_DISPLAY, which Wayland clients accept, then names
// nothing inside the sandbox: the web process cannot open the display and the engine ends the
// whole program. Toolkit-free; the GTK backend carries the answer out before the first web
// process starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlune::shell {

/// What the web processes are given instead of the program's own WAYLAND_DISPLAY.
struct WebProcessDisplay {
    /// Their WAYLAND_DISPLAY: a name in the runtime folder.
    std::string name;
    /// When not empty, a symbolic link `name` in the runtime folder is made to point here
    /// first (the compositor's socket lies outside that folder).
    std::string link_target;
};

/// For the program's runtime folder and WAYLAND_DISPLAY (either may be empty: unset): nothing
/// when the web processes find the compositor as they are (a name, or nothing set); the
/// socket's own name when WAYLAND_DISPLAY is an absolute path in the runtime folder; else a
/// link named "<identifier>.wayland" to that path.
std::optional<WebProcessDisplay> web_process_display(std::string_view runtime_folder,
                                                     std::string_view wayland_display,
                                                     std::string_view identifier);

} // namespace orlune::shell
