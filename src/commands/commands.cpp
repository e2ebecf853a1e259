// SPDX-License-Identifier: MIT
#include "src/commands/commands.h"

#include <memory>

#include "base/log.h"
#include "config/shell_config.h"
#include "src/deep_link/deep_link.h"
#include "src/network/network.h"
#include "src/updater/update_task.h"
#include "src/window/main_window.h"

namespace orlune::commands {

namespace {
constexpr std::string_view kTarget = "orlune_desktop_lib::commands";
}

void check_for_updates(const shell::AppHandle& app) {
    (void)updater::start_update_task(app, updater::Trigger::Page);
}

void retry_connection(const shell::AppHandle& app, std::function<void()> done) {
    // The probe may take the resolver's time plus 4 s per address: on the main thread it would
    // freeze every window that long, every few seconds while offline. It runs on a worker; the
    // window is navigated back on the main thread.
    app.spawn([app, done = std::move(done)]() mutable {
        if (!network::is_reachable(config::kWebAppUrl)) {
            ORLUNE_LOG(Info, kTarget, "retry_connection: still offline");
            done();
            return;
        }
        // Shared, so that `done` still runs if the event loop is gone and the task is dropped.
        auto finish = std::make_shared<std::function<void()>>(std::move(done));
        const auto posted = app.run_on_main([app, finish] {
            // The link the program was started with, kept while it was offline, goes first.
            if (auto kept = deep_link::take_launch_target())
                window::navigate_main(app, *kept);
            else if (const auto root = url::Url::parse(config::kWebAppUrl))
                window::navigate_main(app, *root);
            else
                ORLUNE_LOG(Error, kTarget, "retry_connection: invalid URL: {}", root.error());
            (*finish)();
        });
        if (!posted)
            (*finish)();
    });
}

} // namespace orlune::commands
