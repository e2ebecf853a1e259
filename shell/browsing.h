// SPDX-License-Identifier: MIT
// What a user expects of a web application in a window of its own: reload, history, zoom,
// print and find in page by the usual keys. The shell provides the mechanism (which key is
// which action, the zoom steps); the window's `BrowsingHandler` decides where each applies.
// No toolkit type appears here: the backends translate their key codes into `BrowsingKey`.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace orlune::shell {

enum class BrowsingAction {
    Reload,
    ReloadBypassingCache,
    Back,
    Forward,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    Print,
    Find,
};

/// "reload", "reload-bypassing-cache", "back", "forward", "zoom-in", "zoom-out", "zoom-reset",
/// "print", "find": the names the backends' log lines use.
std::string_view action_name(BrowsingAction action) noexcept;

/// The keys the browsing actions are bound to, as the backends see them. `Plus` is every key
/// that types "+" or "=" (the main row's and the keypad's), `Minus` "-" and `Zero` "0", so
/// Ctrl+plus works with and without Shift on any layout.
enum class BrowsingKey { F5, R, P, F, Left, Right, Plus, Minus, Zero, BrowserBack, BrowserForward };

struct KeyModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

/// The action a key press asks for, if any: F5 and Ctrl+R reload; Shift+F5, Ctrl+F5 and
/// Ctrl+Shift+R reload bypassing the cache; Alt+Left and Alt+Right (and the keyboards' own
/// back and forward keys) go back and forward; Ctrl with plus, minus or 0 zooms; Ctrl+P
/// prints; Ctrl+F finds. Any other modifier on top of those means no action.
std::optional<BrowsingAction> action_for_key(BrowsingKey key, KeyModifiers modifiers) noexcept;

/// Mouse buttons: the fourth and fifth of a mouse's side buttons (X11 buttons 8 and 9,
/// Windows' XBUTTON1 and XBUTTON2) go back and forward.
std::optional<BrowsingAction> action_for_mouse_button(unsigned x11_button) noexcept;

/// The zoom levels browsers step through, as factors (1 = 100 %), ascending.
std::span<const double> zoom_levels() noexcept;
inline constexpr double kDefaultZoom = 1.0;
/// The next level above (below) `zoom`; the largest (smallest) stays where it is. A factor
/// between two levels steps to the nearer one in that direction.
double zoom_in(double zoom) noexcept;
double zoom_out(double zoom) noexcept;
/// True for a finite factor from the smallest level to the largest.
bool is_valid_zoom(double zoom) noexcept;
/// The factor as a whole percentage (1.1 -> 110).
int zoom_percent(double zoom) noexcept;

/// Whether the shell performs `action` for the page at `address` (for Back and Forward: the
/// history entry it would go to). False: the key does nothing more (the handler may have
/// answered it itself). Zoom: the window's zoom is applied to the pages where ZoomIn is
/// allowed; every other page shows at 100 %. Main thread.
using BrowsingHandler = std::function<bool(BrowsingAction action, std::string_view address)>;

/// The browsing keys of a window. Without them (the default) a window has none of the keys.
struct BrowsingOptions {
    BrowsingHandler allow;
    double zoom = kDefaultZoom;                    ///< the zoom the window starts with
    std::function<void(double zoom)> zoom_changed; ///< after every change by the user
};

} // namespace orlune::shell
