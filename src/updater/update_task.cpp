// SPDX-License-Identifier: MIT
#include "src/updater/update_task.h"

#include "src/lib/lib.h"
#include "src/updater/updater.h"

namespace orlune::updater {

void run_update_task(const shell::AppHandle& app) {
    app::UpdateHost host;
    // Ending the event loop runs every service's exit hook: that is the exit clean-up.
    host.run_exit_cleanup = [] {};
    host.exit_process = [app](int code) { app.exit(code); };
    host.restart = [app] { app.restart(); };
    host.args = app::launch_arguments();
    app::check_and_install_update(host, app.config());
}

} // namespace orlune::updater
