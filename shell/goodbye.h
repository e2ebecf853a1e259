// SPDX-License-Identifier: MIT
// The services' goodbye: their exit hooks, run once whichever way the program ends (the loop's
// end, the end of the session, the display server gone). Toolkit-free, shared by both backends.
#pragma once

#include <cstddef>
#include <span>

#include "shell/app.h"

namespace orlune::shell {

/// The exit status when the display server (the X server, the Wayland compositor) went away.
/// 0 as for SIGHUP, its terminal counterpart: the program ended in order, its state written; it
/// did not fail, and a supervisor that restarts failed programs would only meet "cannot open the
/// display".
inline constexpr int kDisplayLostExitCode = 0;

/// Runs the services' exit hooks. Main thread; not thread-safe.
class Goodbye {
public:
    /// Runs the exit hook of every service that has not said goodbye yet, in registration order,
    /// with `exit_code`; what a hook throws is logged and dropped. A hook that is still under way
    /// when this is called again (the display went away while the hook asked a window, and the
    /// toolkit's error callback ends the program from inside it) runs again from its start, so
    /// it finishes, then the ones after it.
    void say(std::span<const Service> services, const AppHandle& app, int exit_code);
    /// True once every hook of the services passed last has finished.
    bool said(std::span<const Service> services) const noexcept { return m_finished >= services.size(); }

private:
    std::size_t m_finished = 0; // services whose hook has finished (or that have none)
};

/// The display server went away: logs it, runs the exit hooks that have not finished with
/// `exit_code`, flushes and ends the process with it (kDisplayLostExitCode, or the code of an
/// exit already under way). The backend has made its windows unreachable
/// first (AppHandle::window answers none), so no hook asks the toolkit: the window-state file
/// is written from the geometry last reported. Called from the toolkit's own callback for the
/// lost connection, from which nothing may return into the toolkit.
[[noreturn]] void end_without_display(Goodbye& goodbye, std::span<const Service> services,
                                      const AppHandle& app, int exit_code = kDisplayLostExitCode);

} // namespace orlune::shell
