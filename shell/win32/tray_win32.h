// SPDX-License-Identifier: MIT
// The tray on Windows: one Shell_NotifyIconW icon on a hidden window of its own, with a popup
// menu. Internal to shell/win32 and its tests.
//
// The hidden window is a top-level window that is never shown, not a message-only window: the
// taskbar announces a restart with the "TaskbarCreated" message, which it sends to top-level
// windows only. Its class is kTrayWindowClass and its title the tray's id.
//
// Main thread only: the window belongs to the thread that runs the message loop, and the
// handlers are called from its window procedure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "base/result.h"
#include "shell/tray.h"
#include "shell/win32/core.h"

namespace orlune::shell::win32 {

inline constexpr wchar_t kTrayWindowClass[] = L"orlune.tray";
/// The message the notification area sends the hidden window about the icon.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 20;
/// The icon's number on its window (one icon per window).
inline constexpr UINT kTrayIconId = 1;

/// What one callback message asks of the tray.
struct TrayCallback {
    std::optional<TrayIconEvent> icon_event; ///< for the icon handler
    bool context_menu = false;               ///< the context gesture: right click, or the keyboard's
};

/// Reads a callback message in NOTIFYICON_VERSION_4 packing: the event in LOWORD(lparam), the
/// icon's number in HIWORD(lparam), the point (screen pixels, signed) in wparam. Empty for
/// another icon's number and for the selection, balloon and pop-up notices. Mouse moves are
/// Move events; the notification area reports no Enter or Leave, nor the icon's rectangle.
TrayCallback decode_tray_callback(WPARAM wparam, LPARAM lparam) noexcept;

/// `label` as menu text: every '&' doubled, so plain text shows as it is (no mnemonics).
std::wstring menu_text(std::string_view label);

/// The popup menu of a tray `Menu`. Entry k (counted from 0, separators included) has the
/// command id k + 1. Owns its HMENU.
class PopupMenu {
public:
    /// Fails with the system's reason when the menu or an entry cannot be made.
    static Result<PopupMenu> build(const Menu& menu);

    PopupMenu(PopupMenu&& other) noexcept;
    PopupMenu& operator=(PopupMenu&& other) noexcept;
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;
    ~PopupMenu();

    HMENU handle() const noexcept { return m_menu; }
    /// The item id of a menu command; none for a separator or an unknown command.
    std::optional<std::string_view> item_for_command(UINT command) const;

private:
    PopupMenu(HMENU menu, std::vector<std::optional<std::string>> ids)
        : m_menu(menu), m_ids(std::move(ids)) {}

    HMENU m_menu = nullptr;
    std::vector<std::optional<std::string>> m_ids; // by command id - 1; none for separators
};

} // namespace orlune::shell::win32

namespace orlune::shell {

/// The tray's window, icon image and menu, and its place in the notification area.
struct TrayState {
    AppCore* core = nullptr; ///< null in tests: the handlers then receive an empty handle
    TrayOptions options;
    HWND window = nullptr;
    HICON icon = nullptr;                 ///< none when the options have no image
    std::optional<win32::PopupMenu> menu; ///< none when the menu has no entries
    UINT taskbar_created = 0;             ///< the registered "TaskbarCreated" message
    bool added = false;                   ///< the notification area has the icon
    bool menu_open = false;

    TrayState() = default;
    TrayState(const TrayState&) = delete;
    TrayState& operator=(const TrayState&) = delete;
    /// Removes the icon, then destroys the window, the image and the menu.
    ~TrayState();

    /// Puts the icon in the notification area and asks for version-4 callbacks. Fails when no
    /// taskbar takes it (none running yet); the icon is then added when one starts.
    Result<void> add_icon();
    /// The hidden window's messages; none for those it leaves to DefWindowProc.
    std::optional<LRESULT> handle_message(UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    /// Shows the menu at the point (screen pixels) until the user picks or dismisses it.
    void open_menu(Position at) noexcept;
    void deliver_menu_event(std::string_view id) noexcept;
    /// Shows a balloon (a toast on Windows 10 and 11) from the icon; `clicked` runs when the
    /// user clicks it. Fails when the notification area does not have the icon.
    Result<void> show_balloon(std::string_view title, std::string_view body, std::function<void()> clicked);

    std::function<void()> balloon_clicked; ///< the shown balloon's action, if any
    void deliver_icon_event(const TrayIconEvent& event) noexcept;
};

/// Builds the hidden window, the icon image and the menu from `options`; the icon is not in
/// the notification area yet (`add_icon`). `core` may be null (tests). Main thread.
Result<std::unique_ptr<TrayState, TrayStateDeleter>> build_tray(AppCore* core, TrayOptions options);

} // namespace orlune::shell
