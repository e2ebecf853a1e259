// SPDX-License-Identifier: MIT
#include "shell/win32/webview2_browsing.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace orlune::shell::win32 {

namespace {

// Virtual-key codes (winuser.h), spelled out: this file sees no Windows header.
constexpr unsigned kVkF3 = 0x72, kVkF5 = 0x74, kVkLeft = 0x25, kVkRight = 0x27, kVkAdd = 0x6B,
                   kVkSubtract = 0x6D, kVkNumpad0 = 0x60, kVkOemPlus = 0xBB, kVkOemMinus = 0xBD,
                   kVkBrowserBack = 0xA6, kVkBrowserForward = 0xA7;

const char* on_off(bool value) {
    return value ? "on" : "off";
}

// Shift is not looked at, so Shift+F3 and Ctrl+Shift+G pass along with F3 and Ctrl+G. Ctrl+F3, a
// bare G and anything with Alt do not.
bool is_find_next(unsigned vk, KeyModifiers m) {
    if (m.alt)
        return false;
    if (vk == kVkF3)
        return !m.ctrl;
    if (vk == 'G')
        return m.ctrl;
    return false;
}

} // namespace

RuntimeSettings runtime_settings(bool developer_tools, bool browsing_keys) noexcept {
    RuntimeSettings settings;
    settings.dev_tools = developer_tools;
    settings.status_bar = developer_tools;
    settings.browser_keys = developer_tools || browsing_keys;
    // Does not follow developer_tools: a developer build without browsing keys has the browser
    // keys on but this off.
    settings.zoom_control = browsing_keys;
    settings.context_menus = true;
    return settings;
}

std::string describe(const RuntimeSettings& s) {
    return fmt::format(
        "dev-tools={} status-bar={} browser-keys={} zoom-control={} context-menus={}",
        on_off(s.dev_tools), on_off(s.status_bar), on_off(s.browser_keys), on_off(s.zoom_control),
        on_off(s.context_menus));
}

// Letter and digit keys have their uppercase ASCII value as virtual-key code, so plain character
// literals match. Modifiers play no part here; decide_key weighs them through action_for_key.
std::optional<BrowsingKey> browsing_key_for_virtual_key(unsigned vk) noexcept {
    switch (vk) {
    case kVkF5:
        return BrowsingKey::F5;
    case 'R':
        return BrowsingKey::R;
    case 'P':
        return BrowsingKey::P;
    case 'F':
        return BrowsingKey::F;
    case kVkLeft:
        return BrowsingKey::Left;
    case kVkRight:
        return BrowsingKey::Right;
    case kVkOemPlus:
    case kVkAdd:
        return BrowsingKey::Plus;
    case kVkOemMinus:
    case kVkSubtract:
        return BrowsingKey::Minus;
    case '0':
    case kVkNumpad0:
        return BrowsingKey::Zero;
    case kVkBrowserBack:
        return BrowsingKey::BrowserBack;
    case kVkBrowserForward:
        return BrowsingKey::BrowserForward;
    default:
        return std::nullopt;
    }
}

KeyDecision decide_key(unsigned vk, KeyModifiers modifiers, bool developer_tools,
                       const std::function<bool(BrowsingAction)>& allow) {
    const auto key = browsing_key_for_virtual_key(vk);
    // Empty both for a key outside the table and for a listed key whose modifiers make no action.
    const auto action = key ? action_for_key(*key, modifiers) : std::nullopt;
    if (!action) {
        // Another key: the runtime keeps find next and previous; its other browser keys (save
        // page, caret browsing, …) are nothing for this window. Keys that are no browser key
        // never reach this decision's outcome (the runtime gives them to the page).
        if (developer_tools || is_find_next(vk, modifiers))
            return {KeyOutcome::Runtime, std::nullopt};
        return {KeyOutcome::PageOnly, std::nullopt};
    }
    // Has to come before the allow check, or a refusing or empty handler would swallow these two.
    switch (*action) {
    case BrowsingAction::Back:
    case BrowsingAction::Forward:
        return {KeyOutcome::Runtime, action};
    default:
        break;
    }
    // An empty handler counts as a refusal; testing it first also avoids calling an empty
    // std::function, which throws.
    if (!allow || !allow(*action))
        return {KeyOutcome::Swallowed, action};
    switch (*action) {
    case BrowsingAction::ZoomIn:
    case BrowsingAction::ZoomOut:
    case BrowsingAction::ZoomReset:
    case BrowsingAction::Print:
        return {KeyOutcome::Shell, action};
    // An action without a case above goes to the runtime, so one the shell is to do itself must be
    // added there.
    default:
        return {KeyOutcome::Runtime, action};
    }
}

// Names are compared exactly, case included, and an unknown name stays in the menu.
bool keep_context_menu_item(std::string_view name, bool developer_tools) noexcept {
    static constexpr std::array<std::string_view, 7> kUnwanted{
        "openLinkInNewWindow", "saveLinkAs", "saveAs", "saveImageAs", "back", "forward", "reload"};
    if (name == "inspectElement")
        return developer_tools;
    for (std::string_view unwanted : kUnwanted)
        if (name == unwanted)
            return false;
    return true;
}

// One pass drops each separator that follows no kept entry or a kept separator. For separator,
// item, separator, separator, item, separator it drops 0 and 3 in the loop and 5 after it.
// Positions refer to the list as passed in.
std::vector<std::size_t> separators_to_remove(const std::vector<bool>& is_separator) {
    std::vector<std::size_t> removed;
    std::optional<std::size_t> last_kept; // the last entry that stays
    bool last_kept_is_separator = true;   // nothing before the first entry
    for (std::size_t i = 0; i < is_separator.size(); ++i) {
        if (is_separator[i] && last_kept_is_separator) {
            removed.push_back(i);
            continue;
        }
        last_kept = i;
        last_kept_is_separator = is_separator[i];
    }
    // A trailing separator shows only once the loop is over. With nothing but separators, or an
    // empty list, last_kept stays empty and there is nothing more to drop.
    if (last_kept && last_kept_is_separator) {
        removed.push_back(*last_kept);
        // The late addition can be smaller than those before it: item, separator, separator gives
        // 2, then 1.
        std::sort(removed.begin(), removed.end());
    }
    return removed;
}

} // namespace orlune::shell::win32
