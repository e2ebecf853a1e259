// SPDX-License-Identifier: MIT
#include "shell/browsing.h"

#include <array>
#include <cmath>

namespace orlune::shell {

namespace {

// The steps of the engines' own zoom menus (the same in the Windows runtime).
constexpr std::array<double, 17> kZoomLevels{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                             1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
// Factors closer than this are the same level (a level read back from a file or an engine).
constexpr double kSameLevel = 0.005;

} // namespace

// Turns key presses and mouse buttons into browsing actions and steps a zoom factor along a fixed
// ascending table. Nothing here keeps state or performs an action: the functions return a value,
// and an empty optional means the input is not bound to anything. The zoom functions share one
// tolerance, so a factor that comes back slightly off a level is still taken for that level.
std::string_view action_name(BrowsingAction action) noexcept {
    switch (action) {
    case BrowsingAction::Reload:
        return "reload";
    case BrowsingAction::ReloadBypassingCache:
        return "reload-bypassing-cache";
    case BrowsingAction::Back:
        return "back";
    case BrowsingAction::Forward:
        return "forward";
    case BrowsingAction::ZoomIn:
        return "zoom-in";
    case BrowsingAction::ZoomOut:
        return "zoom-out";
    case BrowsingAction::ZoomReset:
        return "zoom-reset";
    case BrowsingAction::Print:
        return "print";
    case BrowsingAction::Find:
        return "find";
    }
    // Reached only by a value that is none of the enumerators, for instance one cast from an
    // integer.
    return "unknown";
}

std::optional<BrowsingAction> action_for_key(BrowsingKey key, KeyModifiers m) noexcept {
    // Modifiers are matched as an exact set, so an extra one turns a bound key into an unbound
    // one.
    const bool none = !m.ctrl && !m.shift && !m.alt;
    const bool ctrl_only = m.ctrl && !m.shift && !m.alt;
    switch (key) {
    case BrowsingKey::F5:
        if (none)
            return BrowsingAction::Reload;
        // The inequality means exactly one of Ctrl and Shift: Ctrl+Shift+F5 gives no action.
        if (!m.alt && (m.ctrl != m.shift))
            return BrowsingAction::ReloadBypassingCache;
        return std::nullopt;
    case BrowsingKey::R:
        if (ctrl_only)
            return BrowsingAction::Reload;
        if (m.ctrl && m.shift && !m.alt)
            return BrowsingAction::ReloadBypassingCache;
        return std::nullopt;
    case BrowsingKey::Left:
        if (m.alt && !m.ctrl && !m.shift)
            return BrowsingAction::Back;
        return std::nullopt;
    case BrowsingKey::Right:
        if (m.alt && !m.ctrl && !m.shift)
            return BrowsingAction::Forward;
        return std::nullopt;
    case BrowsingKey::BrowserBack:
        return none ? std::optional(BrowsingAction::Back) : std::nullopt;
    case BrowsingKey::BrowserForward:
        return none ? std::optional(BrowsingAction::Forward) : std::nullopt;
    // "+" is Shift+"=" on many layouts: Shift is allowed with the zoom keys.
    case BrowsingKey::Plus:
        return m.ctrl && !m.alt ? std::optional(BrowsingAction::ZoomIn) : std::nullopt;
    case BrowsingKey::Minus:
        return m.ctrl && !m.alt ? std::optional(BrowsingAction::ZoomOut) : std::nullopt;
    // Unlike plus and minus, zero does not tolerate Shift: Ctrl+Shift+0 gives no action.
    case BrowsingKey::Zero:
        return ctrl_only ? std::optional(BrowsingAction::ZoomReset) : std::nullopt;
    case BrowsingKey::P:
        return ctrl_only ? std::optional(BrowsingAction::Print) : std::nullopt;
    case BrowsingKey::F:
        return ctrl_only ? std::optional(BrowsingAction::Find) : std::nullopt;
    }
    return std::nullopt;
}

// Expects X11 numbering, so a backend with other button numbers has to translate them first; any
// number but 8 and 9 gives no action.
std::optional<BrowsingAction> action_for_mouse_button(unsigned x11_button) noexcept {
    if (x11_button == 8)
        return BrowsingAction::Back;
    if (x11_button == 9)
        return BrowsingAction::Forward;
    return std::nullopt;
}

// The span points at the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const double> zoom_levels() noexcept {
    return kZoomLevels;
}

double zoom_in(double zoom) noexcept {
    // NaN would fail every comparison below and end up at the largest level, so non-finite input
    // restarts from the default instead.
    if (!std::isfinite(zoom))
        return kDefaultZoom;
    // The first level clearly above wins because the table ascends. With 1.097, the bar is 1.102,
    // so 1.1 is passed over as the current level and the result is 1.25; without the tolerance the
    // step would go to 1.1 and hardly show.
    for (double level : kZoomLevels)
        if (level > zoom + kSameLevel)
            return level;
    return kZoomLevels.back();
}

double zoom_out(double zoom) noexcept {
    if (!std::isfinite(zoom))
        return kDefaultZoom;
    // Walks from the largest level down, so the first match is the nearest one below: 1.102 gives
    // a bar of 1.097, which skips 1.1 and returns 1.0. A factor at or below the smallest level
    // finds no match and gets 0.25.
    for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
        if (*it < zoom - kSameLevel)
            return *it;
    return kZoomLevels.front();
}

bool is_valid_zoom(double zoom) noexcept {
    // The tolerance widens both ends, so 5.004 passes and 5.01 does not. Factors between levels,
    // such as 1.37, are valid too.
    return std::isfinite(zoom) && zoom >= kZoomLevels.front() - kSameLevel &&
           zoom <= kZoomLevels.back() + kSameLevel;
}

int zoom_percent(double zoom) noexcept {
    // Rounds because a product can land just under the whole number: 0.29 * 100 is slightly less
    // than 29 in binary, and a plain cast would give 28.
    return static_cast<int>(std::lround(zoom * 100));
}

} // namespace orlune::shell
