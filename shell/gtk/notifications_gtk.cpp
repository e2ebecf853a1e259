// SPDX-License-Identifier: MIT
// Desktop notifications over the session bus, with GDBus.
//
// Everything here runs on the main thread: notify() posts there (notifications.cpp), the bus and every call to the
// service are asynchronous and their answers arrive through the main loop, so the loop never
// waits for the service. The session bus connection is GDBus's shared one. The service's
// ActionInvoked and NotificationClosed signals are followed once the bus is there; an action
// is kept by the id the service gave its notification until one of the two arrives. Before the
// first notification goes out the service is asked for its capabilities: where it reads bodies
// as markup, they are escaped (a body is plain text, often a page's).
//
// On Wayland a program may not bring its own window forward: the compositor raises or focuses
// it only with an activation token that came from the user's input. A service that was clicked
// sends one (ActivationToken) just before ActionInvoked; it is handed to GDK, whose next focus
// request (the window the click's handler presents) carries it.
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "base/log.h"
#include "shell/notifications.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::notifications";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
/// The key of the one action a notification may carry.
constexpr const char* kActionKey = "default-action";
/// The key services send when the notification itself is clicked.
constexpr const char* kClickKey = "default";

/// What a shown notification's signals run.
struct Handlers {
    std::function<void()> action;
    std::function<void()> clicked;
    std::function<void()> closed;
    std::shared_ptr<NotificationTicket> ticket;
};

struct Pending {
    std::string app_name;
    std::string identifier; // the launcher's name and the icon's in the theme
    Notification notification;
};

/// The notifier's state; main thread only.
struct Notifier {
    GDBusConnection* bus = nullptr; // one reference
    bool connecting = false;        // until the bus and the service's capabilities are known
    bool body_markup = false;       // the service renders markup in bodies
    bool no_bus = false;            // the session bus could not be reached: drop everything
    std::vector<Pending> waiting;   // posted before the bus was there
    std::map<guint32, Handlers> shown; // notification id -> what its signals run
};

Notifier& notifier() {
    static Notifier* state = new Notifier(); // lives as long as the process: signals refer to it
    return *state;
}

/// Tells whoever waits for it that `notification` has been taken or dropped.
void settle(Notification& notification) {
    if (auto delivered = std::exchange(notification.delivered, nullptr)) delivered();
}

/// What a Notify call carries to its reply.
struct InFlight {
    Handlers handlers;
    std::function<void()> delivered;
};

void close_notification(guint32 id) {
    if (GDBusConnection* bus = notifier().bus)
        g_dbus_connection_call(bus, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<InFlight> call(static_cast<InFlight*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        ORLUNE_LOG(Debug, kTarget, "no notification shown: {}", error ? error->message : "no reply");
        if (error) g_error_free(error);
    } else {
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        Handlers& handlers = call->handlers;
        if (handlers.ticket && handlers.ticket->withdrawn) {
            close_notification(id); // taken back while the service was being asked
        } else {
            if (handlers.ticket) handlers.ticket->close = [id] { close_notification(id); };
            if (handlers.action || handlers.clicked || handlers.closed || handlers.ticket)
                notifier().shown[id] = std::move(handlers);
        }
    }
    if (call->delivered) call->delivered();
}

void send(Pending& pending) {
    Notifier& state = notifier();
    Notification& n = pending.notification;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    auto* call = new InFlight{{}, std::exchange(n.delivered, nullptr)};
    if (n.clicked) {
        // The label is what services that show the default action as a button put on it.
        g_variant_builder_add(&actions, "s", kClickKey);
        g_variant_builder_add(&actions, "s", "Show");
        call->handlers.clicked = std::move(n.clicked);
    }
    if (n.action) {
        g_variant_builder_add(&actions, "s", kActionKey);
        g_variant_builder_add(&actions, "s", n.action->label.c_str());
        call->handlers.action = n.action->invoked;
    }
    call->handlers.closed = std::move(n.closed);
    call->handlers.ticket = n.ticket;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The launcher tells services that group or badge by program which one this is; the icon
    // is the package's own, named only where the icon theme has it (a program run from its
    // build folder would otherwise get the service's "image missing" sign).
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(pending.identifier.c_str()));
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    const char* icon = theme && gtk_icon_theme_has_icon(theme, pending.identifier.c_str())
                           ? pending.identifier.c_str()
                           : "";
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    const std::string body = state.body_markup ? markup_escaped(n.body) : n.body;
    g_dbus_connection_call(state.bus, kService, kPath, kInterface, "Notify",
                           g_variant_new("(susssasa{sv}i)", pending.app_name.c_str(), 0u, icon,
                                         n.title.c_str(), body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_notify_reply, call);
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) noexcept {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    auto& shown = notifier().shown;
    const auto found = shown.find(id);
    if (found == shown.end()) return;
    std::function<void()> run;
    if (g_strcmp0(key, kActionKey) == 0) run = std::exchange(found->second.action, nullptr);
    else if (g_strcmp0(key, kClickKey) == 0) run = std::exchange(found->second.clicked, nullptr);
    if (!run) return;
    try {
        run();
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "a notification action threw; ignored");
    }
}

void on_activation_token(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer) noexcept {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    if (!notifier().shown.contains(id) || !token || !*token) return;
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, token);
        ORLUNE_LOG(Debug, kTarget, "notification {}: activation token taken", id);
    }
#endif
    // X11 window managers let a program present its windows without one.
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer) noexcept {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    auto& shown = notifier().shown;
    const auto found = shown.find(id);
    if (found == shown.end()) return;
    std::function<void()> closed = std::move(found->second.closed);
    if (found->second.ticket) found->second.ticket->close = nullptr; // nothing left to take back
    shown.erase(found);
    if (!closed) return;
    try {
        closed();
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "a notification's close handler threw; ignored");
    }
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer) noexcept {
    Notifier& state = notifier();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        while (g_variant_iter_next(names, "&s", &name))
            if (g_strcmp0(name, "body-markup") == 0) state.body_markup = true;
        g_variant_iter_free(names);
        g_variant_unref(reply);
    } else {
        // No answer: the notifications go out as they are and meet the same failure.
        ORLUNE_LOG(Debug, kTarget, "no notification capabilities: {}", error ? error->message : "no reply");
        if (error) g_error_free(error);
    }
    state.connecting = false;
    std::vector<Pending> waiting = std::exchange(state.waiting, {});
    for (Pending& pending : waiting) send(pending);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) noexcept {
    Notifier& state = notifier();
    GError* error = nullptr;
    state.bus = g_bus_get_finish(result, &error);
    if (!state.bus) {
        std::vector<Pending> waiting = std::exchange(state.waiting, {});
        state.connecting = false;
        state.no_bus = true;
        ORLUNE_LOG(Debug, kTarget, "no session bus, {} notification(s) dropped: {}", waiting.size(),
                   error ? error->message : "unknown error");
        if (error) g_error_free(error);
        for (Pending& dropped : waiting) settle(dropped.notification);
        return;
    }
    g_dbus_connection_signal_subscribe(state.bus, kService, kInterface, "ActionInvoked", kPath,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked,
                                       nullptr, nullptr);
    g_dbus_connection_signal_subscribe(state.bus, kService, kInterface, "ActivationToken", kPath,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_activation_token,
                                       nullptr, nullptr);
    g_dbus_connection_signal_subscribe(state.bus, kService, kInterface, "NotificationClosed", kPath,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, nullptr,
                                       nullptr);
    // What was posted meanwhile waits for the capabilities.
    g_dbus_connection_call(state.bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities,
                           nullptr);
}

void show(Pending pending) {
    Notifier& state = notifier();
    if (state.bus && !state.connecting) return send(pending);
    if (state.no_bus) {
        ORLUNE_LOG(Debug, kTarget, "no session bus; notification \"{}\" dropped", pending.notification.title);
        return settle(pending.notification);
    }
    state.waiting.push_back(std::move(pending));
    if (!state.connecting) {
        state.connecting = true;
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
    }
}

} // namespace

void detail::show_notification(const AppHandle& app, Notification notification) {
    show(Pending{app.config().product_name, app.config().identifier, std::move(notification)});
}

} // namespace orlune::shell
