// SPDX-License-Identifier: MIT
// Desktop notifications on Windows: a balloon from the notification-area icon, which Windows 10
// and 11 show as a toast. Without the icon (no taskbar) a notification is dropped with a debug
// line, as on Linux without a notification service. Shown on the main thread, which owns the icon.
#include "shell/notifications.h"

#include <utility>

#include "base/log.h"
#include "shell/win32/core.h"
#include "shell/win32/tray_win32.h"

namespace orlune::shell {

namespace {
constexpr std::string_view kTarget = "orlune_shell::notifications";
} // namespace

void detail::show_notification(const AppHandle& app, Notification notification) {
    AppCore* core = AppCore::of(app);
    TrayState* tray = core ? win32_backend(*core).tray() : nullptr;
    std::function<void()> clicked;
    if (notification.action) clicked = std::move(notification.action->invoked);
    else if (notification.clicked) clicked = std::move(notification.clicked);
    if (!tray)
        ORLUNE_LOG(Debug, kTarget, "no notification area icon; notification \"{}\" dropped", notification.title);
    else if (auto shown = tray->show_balloon(notification.title, notification.body, std::move(clicked)); !shown)
        ORLUNE_LOG(Debug, kTarget, "notification \"{}\" dropped: {}", notification.title, shown.error());
    if (auto delivered = std::exchange(notification.delivered, nullptr)) delivered();
}

} // namespace orlune::shell
