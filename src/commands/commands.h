// SPDX-License-Identifier: MIT
// The program's own commands, which every page may call: "check_for_updates" and
// "retry_connection".
#pragma once

#include "shell/app.h"

namespace orlune::commands {

/// Starts the update task in the background and returns at once.
void check_for_updates(const shell::AppHandle& app);

/// Probes the web application off the main thread; when it is reachable, loads into the main
/// window (on the main thread) the link the program was started with, else the address whose
/// load failed for want of the network, else the web application's root. One probe runs at a time: a call while one is under
/// way is answered with that one. `done` runs once the probe is over, whatever its outcome,
/// and before the main window is navigated.
void retry_connection(const shell::AppHandle& app, std::function<void()> done);

} // namespace orlune::commands
