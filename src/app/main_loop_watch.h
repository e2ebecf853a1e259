// SPDX-License-Identifier: MIT
// Test builds only: a witness of the main loop's responsiveness. Work that blocks the main
// thread (a probe run there, a slow hook) freezes every window; end-to-end tests read these lines
// to show that nothing does.
#pragma once

#include "shell/app.h"

namespace orlune::app {

/// Starts a detached thread that posts a beat to the main thread every 20 ms and logs, once a
/// second, "main loop watch: {} beats, longest wait {} ms" (Debug, target `orlune_desktop_lib`):
/// how many beats ran on the main thread in that second and the longest time one waited there.
/// The thread ends once the event loop is gone.
void start_main_loop_watch(const shell::AppHandle& app);

} // namespace orlune::app
