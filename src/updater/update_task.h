// SPDX-License-Identifier: MIT
#pragma once

#include "shell/app.h"

namespace orlune::updater {

/// Starts the update task on a background thread, unless one is running: then it logs "Update
/// check already running" and returns false. The tray and the "check_for_updates" command both
/// start the task here, so at most one package is ever held in memory or installed at a time.
bool start_update_task(const shell::AppHandle& app);

/// The update task itself: checks, downloads, verifies and installs a newer release through the
/// running application; its transfers stop when the program quits. `ended` runs once its work
/// is over, before its last log line. Worker thread.
void run_update_task(const shell::AppHandle& app, std::function<void()> ended = {});

} // namespace orlune::updater
