// SPDX-License-Identifier: MIT
#include "src/tray/tray.h"

#include "src/updater/update_task.h"
#include "src/window/main_window.h"

namespace orlune::tray {

namespace {
// Plain text: the second label ends in U+2026, one character, not three full stops.
constexpr std::string_view kShowLabel = "Show orlune";
constexpr std::string_view kCheckUpdatesLabel = "Check for Updates\u2026";
constexpr std::string_view kQuitLabel = "Quit orlune";
} // namespace

// Only fills in a record and puts nothing on screen; create_tray hands it to the tray service.
shell::TrayOptions tray_options(const config::Icon& default_icon) {
    shell::TrayOptions options;
    options.id = std::string(kTrayId);
    options.tooltip = std::string(kTooltip);
    if (default_icon.width && default_icon.height && !default_icon.rgba.empty())
        options.icon = default_icon;
    // These ids are what handle_tray_menu_event compares with: an entry added here does nothing
    // when picked until it has a branch there.
    options.menu.entries = {
        shell::MenuItem{std::string(kShowItem), std::string(kShowLabel)},
        shell::MenuItem{std::string(kCheckUpdatesItem), std::string(kCheckUpdatesLabel)},
        shell::MenuSeparator{},
        shell::MenuItem{std::string(kQuitItem), std::string(kQuitLabel)},
    };
    // A left click is already taken by handle_tray_icon_event, which shows the main window.
    options.menu_on_left_click = false;
    options.on_menu_event = handle_tray_menu_event;
    options.on_icon_event = handle_tray_icon_event;
    return options;
}

Result<void> create_tray(const shell::AppHandle& app) {
    return shell::create_tray(app, tray_options(app.default_window_icon()));
}

void handle_tray_menu_event(const shell::AppHandle& app, std::string_view item_id) {
    if (item_id == kShowItem)
        window::show_main_window(app);
    else if (item_id == kCheckUpdatesItem)
        (void)updater::start_update_task(app, updater::Trigger::Tray); // one task at a time, as for pages
    else if (item_id == kQuitItem)
        app.exit(0);
}

void handle_tray_icon_event(const shell::TrayIcon& tray, const shell::TrayIconEvent& event) {
    if (shows_main_window(event))
        window::show_main_window(tray.app);
}

// Matching the release alone shows the window once per click: a left press gives false, and so
// does the release of any other button.
bool shows_main_window(const shell::TrayIconEvent& event) noexcept {
    return event.kind == shell::TrayIconEventKind::Click &&
           event.button == shell::MouseButton::Left &&
           event.button_state == shell::MouseButtonState::Up;
}

} // namespace orlune::tray
