// SPDX-License-Identifier: MIT
// The browsing keys (shell/browsing.h) on WebView2. The runtime already does most of what a
// user expects once its browser keys are on: reload (F5, Ctrl+R, Ctrl+Shift+R), back and forward
// (Alt+Left/Right, the mouse's side buttons), its own find bar (Ctrl+F), Ctrl+wheel zoom. The
// shell turns them on only in windows with browsing options and takes each of these keys first
// (AcceleratorKeyPressed): the window's handler decides where it applies, and the shell does
// itself what differs from Linux (zoom by the shared steps, remembered across pages; the
// system's print dialog). Plain C++ with no Windows type, tested on Linux and under Wine.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/browsing.h"

namespace orlune::shell::win32 {

/// The settings a web view gives the runtime.
struct RuntimeSettings {
    bool dev_tools = false;
    bool status_bar = false;
    bool browser_keys = false; ///< AreBrowserAcceleratorKeysEnabled
    bool zoom_control = false; ///< IsZoomControlEnabled (Ctrl+wheel, pinch)
    bool context_menus =
        true; ///< AreDefaultContextMenusEnabled (trimmed by keep_context_menu_item)
    bool operator==(const RuntimeSettings&) const = default;
};

/// Developer builds get every runtime tool; the shipped build turns on the browser keys and the
/// zoom control only for windows with the browsing keys (the main window), never the splash.
RuntimeSettings runtime_settings(bool developer_tools, bool browsing_keys) noexcept;
/// "dev-tools=off status-bar=off browser-keys=on zoom-control=on context-menus=on"
std::string describe(const RuntimeSettings& settings);

/// The browsing key a virtual-key code stands for (VK_F5, 'R', VK_OEM_PLUS, VK_ADD, …).
std::optional<BrowsingKey> browsing_key_for_virtual_key(unsigned virtual_key) noexcept;

/// What becomes of a key the runtime reports (key-down or system-key-down) in a window with the
/// browsing keys.
enum class KeyOutcome {
    Runtime,   ///< the runtime does it (its own key)
    Shell,     ///< the shell does `action` itself; the runtime does nothing
    Swallowed, ///< nothing happens (not for this page, or a runtime key that makes no sense here)
    PageOnly,  ///< the page gets it as usual; any browser function of the runtime for it is off
};
struct KeyDecision {
    KeyOutcome outcome = KeyOutcome::PageOnly;
    std::optional<BrowsingAction> action;
    bool operator==(const KeyDecision&) const = default;
};

/// Who does an allowed action on Windows: the runtime reloads, goes back and forward (asked again
/// for the entry's address at NavigationStarting, so they are not asked here) and finds; the shell
/// zooms (the runtime's own zoom is per page and resets on every navigation) and prints.
/// `allow` is the window's handler bound to the page's address. Among the runtime's other browser
/// keys only find next and previous (F3, Shift+F3, Ctrl+G, Ctrl+Shift+G) stay, for its find bar,
/// unless `developer_tools`.
KeyDecision decide_key(unsigned virtual_key, KeyModifiers modifiers, bool developer_tools,
                       const std::function<bool(BrowsingAction)>& allow);

/// Whether an entry of the runtime's context menu (its `Name`) stays: not "openLinkInNewWindow",
/// "saveLinkAs", "saveAs", "saveImageAs", "back", "forward", "reload", nor "inspectElement"
/// outside developer builds. Cut, copy, paste, select all, "copyLinkLocation", "copyImage" and
/// the spelling suggestions stay.
bool keep_context_menu_item(std::string_view name, bool developer_tools) noexcept;

/// The positions, ascending, of the separators to take out of a menu (`is_separator` per entry)
/// so that none is first, last or next to another.
std::vector<std::size_t> separators_to_remove(const std::vector<bool>& is_separator);

} // namespace orlune::shell::win32
