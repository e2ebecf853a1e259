// SPDX-License-Identifier: MIT
// Desktop notifications: a short message beside the windows, with an optional action the user
// can pick. On Linux they go to the session bus's notification service
// (org.freedesktop.Notifications); without one nothing is shown and nothing waits.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace orlune::shell {

/// A button on a notification.
struct NotificationAction {
    std::string label;             ///< what the button says, for example "Open folder"
    std::function<void()> invoked; ///< runs on the main thread when the user picks it
};

/// The way back to a notification once it has been handed over (a page closed the notification
/// it made). Main thread.
struct NotificationTicket {
    /// Takes the notification off the desktop: at once when the service has it, as soon as it
    /// answers otherwise; nothing once the notification is closed.
    void withdraw();

    // The backend's side: `close` is set while the service shows the notification.
    bool withdrawn = false;
    std::function<void()> close;
};

struct Notification {
    std::string title;
    std::string body; ///< may be empty
    std::optional<NotificationAction> action;
    /// Runs on the main thread when the user clicks the notification itself (the service's
    /// default action); may be empty.
    std::function<void()> clicked;
    /// Runs on the main thread when the service has closed the notification (the user dismissed
    /// it, it expired or was clicked); may be empty.
    std::function<void()> closed;
    /// Filled in by the backend where notifications can be taken back (Linux); may be empty.
    std::shared_ptr<NotificationTicket> ticket;
    /// Runs once when the notification service has taken the notification or it was dropped,
    /// on the main thread or, when the main loop is gone, on the caller's; may be empty.
    std::function<void()> delivered;
};

/// Shows `notification` under the program's product name. Callable from any thread; never
/// waits for the notification service. When there is no service (no session bus, nothing
/// owning the name, an error reply) a debug line is logged and the notification is dropped.
void notify(const AppHandle& app, Notification notification);

/// `text` for a notification service that reads bodies as markup (its "body-markup"
/// capability): "&", "<" and ">" as entities, so that a body always shows as the plain text it
/// is (a page's "<a href=…>" or "<img src=…>" stays text). Everything else is kept.
std::string markup_escaped(std::string_view text);

namespace detail {
/// The backend's half of `notify`: shows `notification` and settles `delivered`. Main thread.
void show_notification(const AppHandle& app, Notification notification);
} // namespace detail

} // namespace orlune::shell
