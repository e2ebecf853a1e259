// SPDX-License-Identifier: MIT
#pragma once

#include "shell/app.h"

namespace orlune::updater {

/// The update task as the tray and the "check_for_updates" command start it: checks, downloads,
/// verifies and installs a newer release through the running application. Worker thread.
void run_update_task(const shell::AppHandle& app);

} // namespace orlune::updater
