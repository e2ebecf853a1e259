// SPDX-License-Identifier: MIT
// The tray on Linux: a StatusNotifierItem of our own on the session bus, registered with the
// desktop's org.kde.StatusNotifierWatcher, with its menu exported as com.canonical.dbusmenu by
// libdbusmenu-glib's server.
//
// Why not the packaged indicator library: the item it exports has no Activate method, so a
// left click always opens the menu and never reaches the program. The item here answers
// Activate (left click), SecondaryActivate (middle click), ContextMenu and Scroll itself.
// The menu exporter is libdbusmenu-glib's: it speaks the menu protocol hosts expect
// (layout revisions, group properties, events, about-to-show) and we only describe the items.
//
// Hosts differ on the context gesture: most show the exported menu themselves; some call
// ContextMenu, and then we pop up the same menu as a GtkMenu at the given point.
//
// Every callback here runs on the main thread: the objects are exported from it, and GDBus
// calls them in the thread-default main context of that thread, which gtk_main runs.
#include <unistd.h>

#include <exception>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "base/log.h"
#include "shell/gtk/core.h"
#include "shell/tray.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::tray";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/StatusNotifierItem/Menu";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr int kBusCallTimeoutMs = 2000; // the bus daemon itself answers at once

constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

} // namespace

struct TrayState {
    AppCore* core = nullptr;
    TrayOptions options;
    std::string bus_name;
    std::vector<std::uint8_t> pixmap; // ARGB32, network order; empty: no image
    GDBusConnection* bus = nullptr;   // one reference
    GCancellable* cancellable = nullptr;
    guint item_registration = 0;
    guint watcher_watch = 0;
    bool name_owned = false;
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    std::vector<std::pair<DbusmenuMenuitem*, std::string>> menu_items; // item -> id, not owned
    GtkWidget* popup = nullptr; // the ContextMenu fallback, made on first use; one reference

    ~TrayState();

    void deliver_menu_event(const std::string& id) noexcept;
    void deliver_icon_event(MouseButton button, int x, int y) noexcept;
    void pop_up_menu(int x, int y) noexcept;
    void register_with_watcher() noexcept;
};

void destroy_tray(TrayState* state) noexcept { delete state; }

namespace {

GVariant* pixmap_variant(const TrayState& tray) {
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    if (!tray.pixmap.empty()) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, tray.pixmap.data(),
                                                    tray.pixmap.size(), 1);
        g_variant_builder_add(&images, "(ii@ay)", static_cast<gint32>(tray.options.icon->width),
                              static_cast<gint32>(tray.options.icon->height), bytes);
    }
    return g_variant_builder_end(&images);
}

GVariant* empty_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* name, GError** error, gpointer data) noexcept {
    const auto& tray = *static_cast<TrayState*>(data);
    const std::string_view property(name);
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(tray.options.id.c_str());
    if (property == "Title") return g_variant_new_string(tray.options.tooltip.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconPixmap") return pixmap_variant(tray);
    if (property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName")
        return g_variant_new_string("");
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
        return empty_pixmap();
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap(), tray.options.tooltip.c_str(), "");
    if (property == "ItemIsMenu") return g_variant_new_boolean(tray.options.menu_on_left_click);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
    auto& tray = *static_cast<TrayState*>(data);
    const std::string_view method(name);
    gint32 x = 0;
    gint32 y = 0;
    if (method != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: the host waits for the reply, and what the program does may take a while.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (method == "Activate") {
        // A host calls Activate when the left button is released over the icon.
        if (tray.options.menu_on_left_click) tray.pop_up_menu(x, y);
        tray.deliver_icon_event(MouseButton::Left, x, y);
    } else if (method == "ContextMenu") {
        tray.pop_up_menu(x, y);
        tray.deliver_icon_event(MouseButton::Right, x, y);
    } else if (method == "SecondaryActivate") {
        tray.deliver_icon_event(MouseButton::Middle, x, y);
    }
    // Scroll: the tray service has no event for it.
}

const GDBusInterfaceVTable kItemVTable = {item_method, item_property, nullptr, {}};

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                         gpointer data) noexcept {
    ORLUNE_LOG(Debug, kTarget, "StatusNotifierWatcher appeared ({})", owner ? owner : "");
    static_cast<TrayState*>(data)->register_with_watcher();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) noexcept {
    // Nothing to undo: the next watcher gets the item again when it appears.
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        ORLUNE_LOG(Debug, kTarget, "tray item registered with the StatusNotifierWatcher");
        return;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error); // the tray is gone; `data` with it
        return;
    }
    (void)data;
    ORLUNE_LOG(Warn, kTarget, "the StatusNotifierWatcher refused the tray item: {}",
               take_message(error));
}

void on_dbusmenu_item_activated(DbusmenuMenuitem* item, guint, gpointer data) noexcept {
    auto& tray = *static_cast<TrayState*>(data);
    for (const auto& [known, id] : tray.menu_items)
        if (known == item) tray.deliver_menu_event(id);
}

void on_popup_item_activated(GtkMenuItem* item, gpointer data) noexcept {
    auto& tray = *static_cast<TrayState*>(data);
    const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), "orlune-id"));
    if (id) tray.deliver_menu_event(*id);
}

/// Sends a D-Bus call to the bus daemon and waits for its answer (it answers at once).
Result<GVariant*> call_bus_daemon(GDBusConnection* bus, const char* method, GVariant* parameters,
                                  const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr,
        &error);
    if (!reply) return fail("{}: {}", method, take_message(error));
    return reply;
}

} // namespace

TrayState::~TrayState() {
    if (cancellable) {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
    }
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    if (popup) {
        gtk_widget_destroy(popup);
        g_object_unref(popup);
    }
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (bus) {
        if (item_registration) g_dbus_connection_unregister_object(bus, item_registration);
        if (name_owned) {
            // The watcher drops the item as soon as its name is gone.
            g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "ReleaseName",
                                   g_variant_new("(s)", bus_name.c_str()), nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        g_object_unref(bus);
    }
}

void TrayState::deliver_menu_event(const std::string& id) noexcept {
    if (!options.on_menu_event) return;
    try {
        options.on_menu_event(core->handle(), id);
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "the tray's menu handler threw: {}", error.what());
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "the tray's menu handler threw");
    }
}

void TrayState::deliver_icon_event(MouseButton button, int x, int y) noexcept {
    if (!options.on_icon_event) return;
    // The item protocol reports a finished click only: no presses, double clicks or hovering.
    TrayIconEvent event;
    event.kind = TrayIconEventKind::Click;
    event.position = {x, y};
    event.button = button;
    event.button_state = MouseButtonState::Up;
    try {
        options.on_icon_event(TrayIcon{options.id, core->handle()}, event);
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "the tray's icon handler threw: {}", error.what());
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "the tray's icon handler threw");
    }
}

void TrayState::pop_up_menu(int x, int y) noexcept {
    if (!popup) {
        popup = gtk_menu_new();
        g_object_ref_sink(popup);
        for (const MenuEntry& entry : options.menu.entries) {
            GtkWidget* widget = nullptr;
            if (const auto* item = std::get_if<MenuItem>(&entry)) {
                widget = gtk_menu_item_new_with_label(item->label.c_str());
                gtk_widget_set_sensitive(widget, item->enabled);
                g_object_set_data_full(G_OBJECT(widget), "orlune-id", new std::string(item->id),
                                       [](gpointer p) { delete static_cast<std::string*>(p); });
                g_signal_connect(widget, "activate", G_CALLBACK(on_popup_item_activated), this);
            } else {
                widget = gtk_separator_menu_item_new();
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(popup), widget);
        }
        gtk_widget_show_all(popup);
    }
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* root = gdk_get_default_root_window();
    if (!display || !root) return;
    // The request comes over D-Bus, not from an input event of ours: the menu needs a trigger
    // event to take its pointer grab from, so make one for the pointer at the given point.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x_root = x;
    trigger->button.y_root = y;
    gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

void TrayState::register_with_watcher() noexcept {
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable,
                           on_registered, this);
}

Result<void> create_tray(const AppHandle& app, TrayOptions options) {
    AppCore* core = AppCore::of(app);
    if (!core) return fail("no application");
    if (!core->on_main_thread()) return fail("the tray is created on the main thread");
    if (gtk_backend(*core).has_tray()) return fail("the tray exists already");

    auto tray = std::unique_ptr<TrayState, TrayStateDeleter>(new TrayState);
    tray->core = core;
    tray->options = std::move(options);
    if (tray->options.icon) tray->pixmap = argb32_network_order(*tray->options.icon);
    tray->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());

    GError* error = nullptr;
    tray->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!tray->bus) return fail("no session bus: {}", take_message(error));
    tray->cancellable = g_cancellable_new();

    // The menu first, so the item never points at a menu that is not there.
    tray->menu_root = dbusmenu_menuitem_new_with_id(0);
    gint number = 0;
    for (const MenuEntry& entry : tray->options.menu.entries) {
        DbusmenuMenuitem* child = dbusmenu_menuitem_new_with_id(++number);
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item->label.c_str());
            dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled);
            g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(on_dbusmenu_item_activated), tray.get());
            tray->menu_items.emplace_back(child, item->id);
        } else {
            dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        }
        dbusmenu_menuitem_child_append(tray->menu_root, child);
        g_object_unref(child); // the root holds it
    }
    tray->menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(tray->menu_server, tray->menu_root);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!node) return fail("the item's interface: {}", take_message(error));
    tray->item_registration = g_dbus_connection_register_object(
        tray->bus, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface),
        &kItemVTable, tray.get(), nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!tray->item_registration) return fail("cannot export the item: {}", take_message(error));

    ORLUNE_TRY(GVariant * requested,
               call_bus_daemon(tray->bus, "RequestName",
                               g_variant_new("(su)", tray->bus_name.c_str(),
                                             4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
                               "(u)"));
    guint32 answer = 0;
    g_variant_get(requested, "(u)", &answer);
    g_variant_unref(requested);
    if (answer != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */)
        return fail("the bus name {} is taken", tray->bus_name);
    tray->name_owned = true;

    // From now on every watcher that appears (now, or after a panel restart) gets the item.
    tray->watcher_watch = g_bus_watch_name_on_connection(
        tray->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
        on_watcher_vanished, tray.get(), nullptr);

    ORLUNE_TRY(GVariant * owned, call_bus_daemon(tray->bus, "NameHasOwner",
                                                 g_variant_new("(s)", kWatcherName), "(b)"));
    gboolean watcher_present = FALSE;
    g_variant_get(owned, "(b)", &watcher_present);
    g_variant_unref(owned);

    gtk_backend(*core).set_tray(std::move(tray));
    if (!watcher_present)
        return fail("no StatusNotifierWatcher on the session bus (no tray host is running); "
                    "the icon appears when one starts");
    return {};
}

} // namespace orlune::shell
