// SPDX-License-Identifier: MIT
#include "config/access_policy.h"

#include <algorithm>

namespace orlune::config {

namespace {

// Read-only operations and the few harmless actions local pages may use. Everything that
// changes a window or web view (show, hide, close, move, resize, drag, create), the data store,
// deep links, updates, window state and process exit or restart is absent on purpose.
constexpr std::array<std::string_view, 102> kGranted = {
    // Application information (8)
    "app.name", "app.version", "app.identifier", "app.shell_version", "app.package_type",
    "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
    // Events (4)
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // Images (5)
    "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
    // Logging (1)
    "log.write",
    // Menus (22)
    "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.get",
    "menu.remove", "menu.remove_at", "menu.items", "menu.text", "menu.set_text",
    "menu.is_enabled", "menu.set_enabled", "menu.is_checked", "menu.set_checked",
    "menu.set_accelerator", "menu.set_icon", "menu.popup", "menu.set_as_app_menu",
    "menu.set_as_window_menu", "menu.set_as_windows_menu_for_macos",
    "menu.set_as_help_menu_for_macos",
    // Opener (2)
    "opener.open_url", "opener.reveal_item_in_folder",
    // OS information (7)
    "os.arch", "os.exe_extension", "os.family", "os.locale", "os.type", "os.platform",
    "os.version",
    // Paths (8)
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.basename",
    "path.dirname", "path.extname", "path.is_absolute",
    // Resources (1)
    "resources.close",
    // Tray (12)
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon",
    "tray.set_icon_as_template", "tray.set_icon_with_as_template", "tray.set_menu",
    "tray.set_title", "tray.set_tooltip", "tray.set_visible", "tray.set_show_menu_on_left_click",
    "tray.set_temp_folder",
    // Web views (4)
    "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
    // Windows (28)
    "window.list", "window.title", "window.theme", "window.inner_position",
    "window.outer_position", "window.inner_size", "window.outer_size", "window.scale_factor",
    "window.current_monitor", "window.primary_monitor", "window.available_monitors",
    "window.monitor_from_point", "window.cursor_position", "window.is_always_on_top",
    "window.is_closable", "window.is_decorated", "window.is_enabled", "window.is_focused",
    "window.is_fullscreen", "window.is_maximizable", "window.is_maximized",
    "window.is_minimizable", "window.is_minimized", "window.is_resizable", "window.is_visible",
    "window.activity_name", "window.scene_identifier", "window.toggle_maximize",
};

} // namespace

std::span<const std::string_view> granted_operations() noexcept { return kGranted; }

bool is_listed(std::string_view operation) noexcept {
    return std::ranges::find(kGranted, operation) != kGranted.end();
}

bool is_granted(std::string_view operation, PageOrigin origin,
                std::string_view window_label) noexcept {
    return origin == PageOrigin::Local &&
           std::ranges::find(kGrantedWindows, window_label) != kGrantedWindows.end() &&
           std::ranges::find(kGranted, operation) != kGranted.end();
}

} // namespace orlune::config
