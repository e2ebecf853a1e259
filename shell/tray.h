// SPDX-License-Identifier: MIT
// The tray service: one notification-area icon with a context menu. No toolkit type appears
// here; each backend puts the icon where its desktop keeps such icons (shell/gtk: a
// StatusNotifierItem on the session bus with its menu over D-Bus).
//
// Threads: create_tray runs on the main thread; both handlers are called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "config/shell_config.h"
#include "shell/app.h"

namespace orlune::shell {

/// A menu entry the user can pick; `id` is what the menu handler receives.
struct MenuItem {
    std::string id;
    std::string label; ///< plain UTF-8 text: no mnemonic underscores, no accelerator
    bool enabled = true;
};

/// A line between entries.
struct MenuSeparator {};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

/// A context menu: its entries in order. It does not change once the tray is created.
struct Menu {
    std::vector<MenuEntry> entries;
};

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct Rect {
    Position position;
    Size size;
    bool operator==(const Rect&) const = default;
};

/// A pointer event on the icon. `button` and `button_state` mean something only for clicks and
/// double clicks. Positions are in screen pixels; a backend that does not know the icon's
/// rectangle leaves it empty.
struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::Click;
    Position position;
    Rect icon_rect;
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
};

/// The tray as its handlers see it: its identifier and the application it belongs to.
struct TrayIcon {
    std::string id;
    AppHandle app;
};

/// Called when the user picks a menu entry, with the entry's id. Main thread.
using TrayMenuHandler = std::function<void(const AppHandle& app, std::string_view item_id)>;
/// Called for every pointer event the backend can report on the icon. Main thread.
using TrayIconHandler = std::function<void(const TrayIcon& tray, const TrayIconEvent& event)>;

/// Everything a tray is built from.
struct TrayOptions {
    std::string id;                   ///< the icon's identifier, as the desktop sees it
    std::string tooltip;              ///< also the icon's title where the desktop shows one
    std::optional<config::Icon> icon; ///< none: the tray is made without an image
    Menu menu;
    /// True: a left click opens the menu. False: a left click is an icon event only and the
    /// menu opens on the desktop's context gesture (a right click).
    bool menu_on_left_click = true;
    TrayMenuHandler on_menu_event;
    TrayIconHandler on_icon_event;
};

/// Puts the icon up; the shell keeps it until the event loop ends (it holds no window, so the
/// program still ends when its last window closes). Main thread. Fails with the platform's
/// reason when no icon can be shown: on Linux, no session bus or no StatusNotifierWatcher on
/// it. On Linux the item stays on the bus after that failure and registers whenever a watcher
/// appears (a panel started after the program, or restarted).
Result<void> create_tray(const AppHandle& app, TrayOptions options);

/// The icon's pixels for a StatusNotifierItem "IconPixmap": ARGB32 in network byte order (A, R,
/// G, B bytes per pixel, rows top to bottom). Empty when `icon` has no pixels or fewer bytes
/// than its size needs.
std::vector<std::uint8_t> argb32_network_order(const config::Icon& icon);

} // namespace orlune::shell
