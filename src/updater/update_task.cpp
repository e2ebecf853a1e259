// SPDX-License-Identifier: MIT
#include "src/updater/update_task.h"

#include <atomic>

#include "base/log.h"
#include "src/lib/lib.h"
#include "src/updater/updater.h"

namespace orlune::updater {

namespace {

constexpr std::string_view kTarget = "orlune_desktop_lib::updater";

// One update task per process: set by the start that spawns it, cleared when it ends.
std::atomic<bool> g_task_running{false};

} // namespace

bool start_update_task(const shell::AppHandle& app) {
    bool idle = false;
    if (!g_task_running.compare_exchange_strong(idle, true)) {
        ORLUNE_LOG(Info, kTarget, "Update check already running");
        return false;
    }
    // Cleared when the task's work is over (before its last log line) or, at the latest, when
    // the task is gone.
    struct Running {
        ~Running() { g_task_running = false; }
    };
    try {
        app.spawn([app, running = std::make_shared<Running>()]() mutable {
            run_update_task(app, [&running] { running.reset(); });
        });
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "could not start the update task: {}", error.what());
        return false;
    }
    return true;
}

void run_update_task(const shell::AppHandle& app, std::function<void()> ended) {
    app::UpdateHost host;
    host.ended = std::move(ended);
    // Ending the event loop runs every service's exit hook: that is the exit clean-up.
    host.run_exit_cleanup = [] {};
    host.exit_process = [app](int code) { app.exit(code); };
    host.restart = [app] { app.restart(); };
    host.cancelled = [app] { return app.quitting(); };
    host.args = app::launch_arguments();
    app::check_and_install_update(host, app.config());
}

} // namespace orlune::updater
