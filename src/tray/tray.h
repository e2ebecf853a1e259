// SPDX-License-Identifier: MIT
// The tray icon and its menu: bring the main window back, look for a newer release, quit.
#pragma once

#include <string_view>

#include "base/result.h"
#include "config/shell_config.h"
#include "shell/app.h"
#include "shell/tray.h"

namespace orlune::tray {

inline constexpr std::string_view kTrayId = "orlune-tray";
inline constexpr std::string_view kTooltip = "orlune";
inline constexpr std::string_view kShowItem = "tray_show";
inline constexpr std::string_view kCheckUpdatesItem = "tray_check_updates";
inline constexpr std::string_view kQuitItem = "tray_quit";

/// The tray's fixed record: id, tooltip, a copy of `default_icon` (no icon when it has no
/// pixels), the four-entry menu, no menu on left click, and the two handlers below.
shell::TrayOptions tray_options(const config::Icon& default_icon);

/// Puts up the tray from `tray_options`; the tray service's error when it cannot. Main thread,
/// once.
Result<void> create_tray(const shell::AppHandle& app);

/// A picked menu entry: "tray_show" shows the main window, "tray_check_updates" starts an update
/// task in the background, "tray_quit" ends the program with code 0; other ids do nothing.
void handle_tray_menu_event(const shell::AppHandle& app, std::string_view item_id);

/// A pointer event on the icon: shows the main window for a left click released, nothing else.
void handle_tray_icon_event(const shell::TrayIcon& tray, const shell::TrayIconEvent& event);

/// True for the one icon event that brings the main window back: a left click, released.
bool shows_main_window(const shell::TrayIconEvent& event) noexcept;

} // namespace orlune::tray
