// SPDX-License-Identifier: MIT
#include "src/commands/commands.h"

#include <exception>
#include <functional>
#include <mutex>
#include <vector>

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

namespace {

/// The answers owed to every caller of retry_connection while one probe runs: one probe at a
/// time, whoever asks (the offline screen's timer and button, F5, a page calling in a loop).
class ProbeWaiters {
public:
    /// Adds `done`; true when the caller is to start the probe, none being under way.
    bool add(std::function<void()> done) {
        std::lock_guard hold(m_lock);
        m_waiting.push_back(std::move(done));
        return m_waiting.size() == 1;
    }
    /// The probe is over: everyone who asked is answered.
    void answer_all() {
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard hold(m_lock);
            waiting.swap(m_waiting);
        }
        for (auto& done : waiting)
            done();
    }

private:
    std::mutex m_lock;
    std::vector<std::function<void()>> m_waiting;
};

ProbeWaiters g_probe_waiters;

} // namespace

void retry_connection(const shell::AppHandle& app, std::function<void()> done) {
    if (!g_probe_waiters.add(std::move(done))) {
        ORLUNE_LOG(Debug, kTarget, "retry_connection: a probe is under way; answered with it");
        return;
    }
    // The probe may take the resolver's time plus 4 s per address: on the main thread it would
    // freeze every window that long, every few seconds while offline. It runs on a worker; the
    // window is navigated back on the main thread.
    try {
        app.spawn([app] {
            if (!network::is_reachable(config::kWebAppUrl)) {
                ORLUNE_LOG(Info, kTarget, "retry_connection: still offline");
                g_probe_waiters.answer_all();
                return;
            }
            const auto posted = app.run_on_main([app] {
                // The callers are answered before the window leaves their page.
                g_probe_waiters.answer_all();
                // The link the program was started with, kept while it was offline, goes first.
                // Then the address whose load failed for want of the network.
                if (auto kept = deep_link::take_launch_target())
                    window::navigate_main(app, *kept);
                else if (auto failed = window::take_failed_address())
                    window::navigate_main(app, *failed);
                else if (const auto root = url::Url::parse(config::kWebAppUrl))
                    window::navigate_main(app, *root);
                else
                    ORLUNE_LOG(Error, kTarget, "retry_connection: invalid URL: {}", root.error());
            });
            if (!posted)
                g_probe_waiters.answer_all(); // the loop is gone; still nobody is left waiting
        });
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "retry_connection: could not start the probe: {}", error.what());
        g_probe_waiters.answer_all();
    }
}

} // namespace orlune::commands
