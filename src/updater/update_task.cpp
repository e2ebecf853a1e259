// SPDX-License-Identifier: MIT
#include "src/updater/update_task.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "base/log.h"
#include "src/app/app.h"
#include "src/updater/updater.h"

namespace orlune::updater {

namespace {

// Runs the updater inside the application and turns its notices into notifications.
// start_update_task claims a process-wide flag and spawns run_update_task, which fills an
// UpdateHost with callbacks and hands it to check_and_install_update. Notices come back through
// tell_user, where update_notification picks the text or silence according to the trigger. The
// flag is released through the ended callback, or when the spawned closure is destroyed.
constexpr std::string_view kTarget = "orlune_desktop_lib::updater";

// One update task per process: set by the start that spawns it, cleared when it ends.
std::atomic<bool> g_task_running{false};

} // namespace

bool start_update_task(const shell::AppHandle& app, Trigger trigger) {
    bool idle = false;
    // Tests and sets the flag in one atomic step; with a separate load and store, a tray click and
    // a page's command arriving together could both start a task.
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
        // The shared pointer keeps the closure copyable while Running itself exists once, so the
        // flag is cleared once, when the last reference goes. The lambda is mutable because the
        // reset changes its captured pointer.
        app.spawn([app, trigger, running = std::make_shared<Running>()]() mutable {
            run_update_task(app, trigger, [&running] { running.reset(); });
        });
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "could not start the update task: {}", error.what());
        return false;
    }
    return true;
}

std::string short_reason(std::string_view error) {
    const auto last = error.rfind(": ");
    // With no separator, or with nothing after the last one, the whole text is kept so that the
    // user never gets an empty reason from a non-empty error. "download: connect: timed out" gives
    // "timed out".
    if (last == std::string_view::npos || last + 2 == error.size()) return std::string(error);
    return std::string(error.substr(last + 2));
}

std::optional<shell::Notification> update_notification(const UpdateNotice& notice,
                                                        Trigger trigger, std::string_view product) {
    using Kind = UpdateNotice::Kind;
    // Only UpToDate, CheckFailed and Managed depend on this; the other kinds are told whoever
    // started the task.
    const bool asked = trigger == Trigger::Tray;
    switch (notice.kind) {
    case Kind::UpToDate:
        if (!asked) return std::nullopt;
        return shell::Notification{.title = fmt::format("{} is up to date", product)};
    case Kind::CheckFailed:
        if (!asked) return std::nullopt;
        return shell::Notification{.title = "Couldn't check for updates", .body = short_reason(notice.reason)};
    case Kind::Updating:
        return shell::Notification{.title = fmt::format("Updating {} to {}\u2026", product, notice.version)};
    case Kind::Available:
        // The body is chosen by searching the blocker's text for "package manager", so rewording
        // that reason where it is produced changes what the user reads here.
        return shell::Notification{
            .title = fmt::format("{} {} is available", product, notice.version),
            .body = notice.reason.find("package manager") != std::string::npos
                        ? "Install it with your system's package manager."
                        : "This copy can't update itself: install the new version as you installed this one."};
    case Kind::InstallFailed:
        return shell::Notification{
            .title = fmt::format("The update to {} couldn't be installed", notice.version),
            .body = short_reason(notice.reason)};
    case Kind::Reopening:
        return shell::Notification{.title = fmt::format("{} will reopen after the update", product)};
    case Kind::Managed:
        if (!asked) return std::nullopt;
        return shell::Notification{
            .title = "Updates are managed by your organisation",
            .body = fmt::format("Your administrator installs new versions of {} on this computer.", product)};
    }
    // Reached only when kind holds a value that no case handles.
    return std::nullopt;
}

namespace {

/// How long the exit for an installer waits for its notification to reach the service.
constexpr auto kReopeningNoticeWait = std::chrono::seconds(1);

// Blocks for up to kReopeningNoticeWait for a Reopening notice; other kinds are passed to the
// service without waiting.
void tell_user(const shell::AppHandle& app, Trigger trigger, const UpdateNotice& notice) {
    auto notification = update_notification(notice, trigger, app.config().product_name);
    if (!notification) return;
    if (notice.kind != UpdateNotice::Kind::Reopening) return shell::notify(app, std::move(*notification));
    // The windows are about to go: let the service take the notification first, briefly.
    auto taken = std::make_shared<std::promise<void>>();
    auto done = taken->get_future();
    // The callback owns a share of the promise, since it may run after the wait has timed out and
    // this function has returned.
    notification->delivered = [taken] { taken->set_value(); };
    shell::notify(app, std::move(*notification));
    if (done.wait_for(kReopeningNoticeWait) != std::future_status::ready)
        ORLUNE_LOG(Debug, kTarget, "the update notification was not taken in time; exiting");
}

} // namespace

// The callbacks capture app and trigger by value, so they do not depend on this function's
// parameters staying alive.
void run_update_task(const shell::AppHandle& app, Trigger trigger, std::function<void()> ended) {
    UpdateHost host;
    host.ended = std::move(ended);
    host.notice = [app, trigger](const UpdateNotice& notice) { tell_user(app, trigger, notice); };
    const auto reopening = [app, trigger] {
        tell_user(app, trigger, {.kind = UpdateNotice::Kind::Reopening, .version = {}, .reason = {}});
    };
    // Ending the event loop runs every service's exit hook: that is the exit clean-up.
    host.run_exit_cleanup = [] {};
    // The notice must come before app.exit: once the loop is ending, the notification might not be
    // delivered. restart below keeps the same order.
    host.exit_process = [app, reopening](int code) {
        reopening();
        app.exit(code);
    };
    host.restart = [app, reopening] {
        reopening();
        app.restart();
    };
    // Polled by the transfers through the updater's limits, which is how quitting stops a
    // download.
    host.cancelled = [app] { return app.quitting(); };
    host.args = app::launch_arguments();
    check_and_install_update(host, app.config());
}

} // namespace orlune::updater
