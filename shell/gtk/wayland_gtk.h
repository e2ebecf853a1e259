// SPDX-License-Identifier: MIT
// The web processes' way to the Wayland compositor (shell/wayland_socket.h), carried out.
#pragma once

#include <string>

namespace orlune::shell {

/// On a Wayland display whose WAYLAND_DISPLAY the sandboxed web processes cannot follow (an
/// absolute path), gives them a name in the runtime folder instead: the socket's own, or a
/// link to it. Before the first web process starts, after GTK has connected; main thread.
void give_web_processes_the_compositor(const std::string& identifier);

/// Removes the link made above, if any. At the program's end.
void forget_compositor_link();

} // namespace orlune::shell
