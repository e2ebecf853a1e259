// SPDX-License-Identifier: MIT
// Desktop notifications on Windows: a balloon from the notification-area icon, which Windows 10
// and 11 show as a toast. Without the icon (no taskbar) a notification is dropped with a debug
// line, as on Linux without a notification service. Shown on the main thread, which owns the icon.
#include "shell/notifications.h"

#include <memory>
#include <utility>

#include "base/log.h"
#include "shell/win32/core.h"
#include "shell/win32/tray_win32.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::notifications";

void show(const AppHandle& app, Notification notification) {
    AppCore* core = AppCore::of(app);
    TrayState* tray = core ? core->tray() : nullptr;
    std::function<void()> clicked;
    if (notification.action) clicked = std::move(notification.action->invoked);
    if (!tray)
        ORLUNE_LOG(Debug, kTarget, "no notification area icon; notification \"{}\" dropped", notification.title);
    else if (auto shown = tray->show_balloon(notification.title, notification.body, std::move(clicked)); !shown)
        ORLUNE_LOG(Debug, kTarget, "notification \"{}\" dropped: {}", notification.title, shown.error());
    if (auto delivered = std::exchange(notification.delivered, nullptr)) delivered();
}

} // namespace

void notify(const AppHandle& app, Notification notification) {
    if (app.on_main_thread()) return show(app, std::move(notification));
    // Kept out here too, so that a notification the main loop can no longer take is still
    // settled for whoever waits on it.
    auto delivered = std::make_shared<std::function<void()>>(std::exchange(notification.delivered, nullptr));
    if (*delivered) notification.delivered = [delivered] { std::exchange(*delivered, nullptr)(); };
    if (auto posted = app.run_on_main([app, notification = std::move(notification)]() mutable {
            show(app, std::move(notification));
        });
        !posted) {
        ORLUNE_LOG(Debug, kTarget, "notification dropped: {}", posted.error().message);
        if (*delivered) std::exchange(*delivered, nullptr)();
    }
}

} // namespace orlune::shell
