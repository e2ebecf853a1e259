// SPDX-License-Identifier: MIT
// The toolkit-free half of notifications: the hop to the main thread, where the backend shows
// them (notifications_gtk.cpp, notifications_win32.cpp).
#include "shell/notifications.h"

#include <memory>
#include <utility>

#include "base/log.h"

namespace orlune::shell {

void NotificationTicket::withdraw() {
    if (close) std::exchange(close, nullptr)();
    else withdrawn = true;
}

std::string markup_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

void notify(const AppHandle& app, Notification notification) {
    if (app.on_main_thread()) return detail::show_notification(app, std::move(notification));
    // Kept out here too, so that a notification the main loop can no longer take is still
    // settled for whoever waits on it.
    auto delivered = std::make_shared<std::function<void()>>(std::exchange(notification.delivered, nullptr));
    if (*delivered) notification.delivered = [delivered] { std::exchange(*delivered, nullptr)(); };
    if (auto posted = app.run_on_main([app, notification = std::move(notification)]() mutable {
            detail::show_notification(app, std::move(notification));
        });
        !posted) {
        ORLUNE_LOG(Debug, "orlune_shell::notifications", "notification dropped: {}", posted.error().message);
        if (*delivered) std::exchange(*delivered, nullptr)();
    }
}

} // namespace orlune::shell
