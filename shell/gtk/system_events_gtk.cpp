// SPDX-License-Identifier: MIT
// The system's news for the services: GIO's network monitor (a connection that came or went,
// an address that changed) and logind's PrepareForSleep signal on the system bus (false: the
// machine woke up).
#include <gio/gio.h>

#include "base/log.h"
#include "shell/gtk/core.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::system";
constexpr char kLogind[] = "org.freedesktop.login1";

} // namespace

struct SystemWatch {
    AppCore* core = nullptr; ///< null once the watch is given up
    GNetworkMonitor* monitor = nullptr; ///< GIO's default, not owned
    gulong network_handler = 0;
    GDBusConnection* system_bus = nullptr;
    guint sleep_subscription = 0;
    bool bus_pending = false; ///< the system bus is still being connected to; it frees the watch then
};

namespace {

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept {
    auto* watch = static_cast<SystemWatch*>(data);
    ORLUNE_LOG(Debug, kTarget, "the network changed (a network is {}available)", available ? "" : "not ");
    watch->core->report_system_event(SystemEvent::NetworkChanged);
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) noexcept {
    auto* watch = static_cast<SystemWatch*>(data);
    if (!watch->core || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_to_sleep = FALSE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (going_to_sleep) return;
    ORLUNE_LOG(Debug, kTarget, "the machine woke up");
    watch->core->report_system_event(SystemEvent::Resumed);
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
    auto* watch = static_cast<SystemWatch*>(data);
    watch->bus_pending = false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!watch->core) { // given up while connecting
        if (bus) g_object_unref(bus);
        if (error) g_error_free(error);
        delete watch;
        return;
    }
    if (!bus) {
        ORLUNE_LOG(Debug, kTarget, "no system bus ({}); waking up from sleep is not seen",
                   error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return;
    }
    watch->system_bus = bus;
    // Only logind's own signal: the sender is the bus name's owner, which the bus vouches for.
    watch->sleep_subscription = g_dbus_connection_signal_subscribe(
        bus, kLogind, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, watch, nullptr);
    ORLUNE_LOG(Debug, kTarget, "watching logind's sleep signal");
}

} // namespace

void destroy_system_watch(SystemWatch* watch) noexcept {
    if (watch->network_handler) g_signal_handler_disconnect(watch->monitor, watch->network_handler);
    if (watch->sleep_subscription) g_dbus_connection_signal_unsubscribe(watch->system_bus, watch->sleep_subscription);
    if (watch->system_bus) g_object_unref(watch->system_bus);
    watch->core = nullptr;
    if (!watch->bus_pending) delete watch;
}

std::unique_ptr<SystemWatch, SystemWatchDeleter> watch_system_events(AppCore& core) {
    std::unique_ptr<SystemWatch, SystemWatchDeleter> watch(new SystemWatch);
    watch->core = &core;
    watch->monitor = g_network_monitor_get_default();
    watch->network_handler =
        g_signal_connect(watch->monitor, "network-changed", G_CALLBACK(on_network_changed), watch.get());
    watch->bus_pending = true;
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, watch.get());
    return watch;
}

} // namespace orlune::shell
