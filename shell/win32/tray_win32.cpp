// SPDX-License-Identifier: MIT
// The tray on Windows: Shell_NotifyIconW with a hidden window of its own (see tray_win32.h).
//
// Callbacks come in NOTIFYICON_VERSION_4 packing. A left click arrives as WM_LBUTTONDOWN,
// WM_LBUTTONUP and NIN_SELECT; a right click as WM_RBUTTONDOWN, WM_RBUTTONUP and WM_CONTEXTMENU
// (also sent for the keyboard's menu key). The mouse messages become icon events; WM_CONTEXTMENU
// opens the menu; the selection notices are not reported (the left button's release is).
#include "shell/win32/tray_win32.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include <shellapi.h>
#include <windowsx.h>

#include "base/log.h"
#include "shell/win32/icon.h"
#include "shell/win32/text.h"

namespace orlune::shell {

namespace {

// Keeps a notification-area icon and its popup menu behind a hidden window that receives their
// messages. create_tray checks the preconditions, build_tray makes the menu, image and window, and
// add_icon registers the icon. From then on the window procedure finds the TrayState in the
// window's user data and hands messages to handle_message, which sorts them into balloon clicks,
// icon events, menu picks and taskbar restarts. The `added` flag records whether the taskbar holds
// the icon; balloons and removal depend on it.
constexpr std::string_view kTarget = "orlune_shell::tray";

LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    // The user data is zero until build_tray stores the pointer and again once the destructor
    // clears it, so messages during creation and destruction take the default path. An empty
    // result from handle_message does the same.
    if (auto* tray = reinterpret_cast<TrayState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        if (const auto handled = tray->handle_message(message, wparam, lparam)) return *handled;
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

/// The icon's record as Shell_NotifyIconW takes it: window, number, callback, image, tooltip.
NOTIFYICONDATAW icon_data(const TrayState& tray) {
    // Adding, changing and deleting all start from this record, because the taskbar recognises the
    // icon by its window and number together.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray.window;
    data.uID = win32::kTrayIconId;
    // Under version 4 the standard tooltip is shown only with NIF_SHOWTIP; NIF_TIP alone just
    // supplies the text.
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = win32::kTrayCallbackMessage;
    if (tray.icon) {
        data.uFlags |= NIF_ICON;
        data.hIcon = tray.icon;
    }
    // The tooltip holds 127 UTF-16 units and its end; a longer one is cut, never a pair split.
    const std::wstring tip = win32::to_wide(tray.options.tooltip);
    std::size_t length = std::min(tip.size(), std::size(data.szTip) - 1);
    // With 130 units and a pair at indexes 126 and 127, a cut at 127 would keep only the pair's
    // first half, so the length drops to 126.
    if (length < tip.size() && length > 0 && IS_HIGH_SURROGATE(tip[length - 1])) --length;
    tip.copy(data.szTip, length);
    data.szTip[length] = L'\0';
    return data;
}

} // namespace

namespace win32 {

// Version 4 puts the event in the low word of lparam, the icon's number in the high word, and the
// screen position in wparam. A callback for another number returns empty, with neither an event
// nor a menu request.
TrayCallback decode_tray_callback(WPARAM wparam, LPARAM lparam) noexcept {
    TrayCallback callback;
    if (HIWORD(lparam) != kTrayIconId) return callback;
    TrayIconEvent event;
    // The macros read signed words, as monitors left of or above the primary one have negative
    // coordinates: a low word of 0xFFF6 is x = -10.
    event.position = {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
    const auto click = [&](TrayIconEventKind kind, MouseButton button, MouseButtonState state) {
        event.kind = kind;
        event.button = button;
        event.button_state = state;
        callback.icon_event = event;
    };
    using enum MouseButton;
    using enum MouseButtonState;
    switch (LOWORD(lparam)) {
    case WM_LBUTTONDOWN: click(TrayIconEventKind::Click, Left, Down); break;
    case WM_LBUTTONUP: click(TrayIconEventKind::Click, Left, Up); break;
    case WM_RBUTTONDOWN: click(TrayIconEventKind::Click, Right, Down); break;
    case WM_RBUTTONUP: click(TrayIconEventKind::Click, Right, Up); break;
    case WM_MBUTTONDOWN: click(TrayIconEventKind::Click, Middle, Down); break;
    case WM_MBUTTONUP: click(TrayIconEventKind::Click, Middle, Up); break;
    // A double click's second press.
    case WM_LBUTTONDBLCLK: click(TrayIconEventKind::DoubleClick, Left, Down); break;
    case WM_RBUTTONDBLCLK: click(TrayIconEventKind::DoubleClick, Right, Down); break;
    case WM_MBUTTONDBLCLK: click(TrayIconEventKind::DoubleClick, Middle, Down); break;
    // Only kind and position are set for a move; the button fields keep their defaults and mean
    // nothing here.
    case WM_MOUSEMOVE:
        event.kind = TrayIconEventKind::Move;
        callback.icon_event = event;
        break;
    case WM_CONTEXTMENU: callback.context_menu = true; break;
    default: break; // NIN_SELECT, NIN_KEYSELECT, balloons, pop-ups
    }
    return callback;
}

// Menus read a single '&' as the mark of an access key and hide it, so each one is doubled: "Save
// & quit" becomes "Save && quit" and shows as written.
std::wstring menu_text(std::string_view label) {
    std::wstring text;
    for (wchar_t c : to_wide(label)) {
        if (c == L'&') text += L'&';
        text += c;
    }
    return text;
}

Result<PopupMenu> PopupMenu::build(const Menu& menu) {
    HMENU handle = CreatePopupMenu();
    if (!handle) return fail("cannot make the tray menu: {}", system_message(GetLastError()));
    // `popup` owns the handle from here on, so the error return inside the loop destroys the
    // half-built menu.
    PopupMenu popup(handle, {});
    for (const MenuEntry& entry : menu.entries) {
        // Commands start at 1, because 0 stands for no command, and separators use up a number
        // too. For Open, separator, Quit the commands are 1, 2 and 3, and entry n always sits at
        // m_ids[n - 1].
        const UINT command = static_cast<UINT>(popup.m_ids.size() + 1);
        BOOL appended = FALSE;
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            appended = AppendMenuW(handle, MF_STRING | (item->enabled ? MF_ENABLED : MF_GRAYED),
                                   command, menu_text(item->label).c_str());
            popup.m_ids.emplace_back(item->id);
        } else {
            appended = AppendMenuW(handle, MF_SEPARATOR, 0, nullptr);
            popup.m_ids.emplace_back(std::nullopt);
        }
        if (!appended)
            return fail("cannot add entry {} to the tray menu: {}", command,
                        system_message(GetLastError()));
    }
    return popup;
}

// The source is left with a null handle, so only one object ever destroys the menu.
PopupMenu::PopupMenu(PopupMenu&& other) noexcept
    : m_menu(std::exchange(other.m_menu, nullptr)), m_ids(std::move(other.m_ids)) {}

PopupMenu& PopupMenu::operator=(PopupMenu&& other) noexcept {
    if (this != &other) {
        if (m_menu) DestroyMenu(m_menu);
        m_menu = std::exchange(other.m_menu, nullptr);
        m_ids = std::move(other.m_ids);
    }
    return *this;
}

PopupMenu::~PopupMenu() {
    if (m_menu) DestroyMenu(m_menu);
}

// Reverses the numbering of build: with Open, separator, Quit, command 3 gives Quit's id, while 0,
// 2 and 4 give nothing. The view points into m_ids and is valid only as long as this menu is
// neither changed nor destroyed.
std::optional<std::string_view> PopupMenu::item_for_command(UINT command) const {
    if (command == 0 || command > m_ids.size() || !m_ids[command - 1]) return std::nullopt;
    return std::string_view(*m_ids[command - 1]);
}

} // namespace win32

void destroy_tray(TrayState* state) noexcept { delete state; }

TrayState::~TrayState() {
    // The icon goes first, since the taskbar finds it by the window that is destroyed next.
    if (added) {
        NOTIFYICONDATAW data = icon_data(*this);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (window) {
        // Clearing the pointer keeps the messages sent by DestroyWindow from reaching an object
        // that is being torn down.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    if (icon) DestroyIcon(icon);
}

// Also runs after a taskbar restart, so the version is requested again with each add; the setting
// belongs to the added icon. On either failure `added` ends up false.
Result<void> TrayState::add_icon() {
    NOTIFYICONDATAW data = icon_data(*this);
    if (!Shell_NotifyIconW(NIM_ADD, &data))
        return fail("the taskbar's notification area did not take the icon (no taskbar is "
                    "running); the icon appears when one starts");
    added = true;
    // Without version 4 the callbacks would come packed the old way, which the tray does not read.
    data.uVersion = NOTIFYICON_VERSION_4;
    if (!Shell_NotifyIconW(NIM_SETVERSION, &data)) {
        Shell_NotifyIconW(NIM_DELETE, &data);
        added = false;
        return fail("the notification area refused version 4 of the icon's callbacks");
    }
    ORLUNE_LOG(Debug, kTarget, "tray icon added to the notification area");
    return {};
}

Result<void> TrayState::show_balloon(std::string_view title, std::string_view body,
                                     std::function<void()> clicked) {
    if (!added) return fail("the notification area does not have the icon");
    NOTIFYICONDATAW data = icon_data(*this);
    data.uFlags |= NIF_INFO;
    // The program's own icon on the balloon, as on the Linux desktop's bubbles; the system's
    // information sign only while the tray has no image.
    data.dwInfoFlags = NIIF_INFO;
    if (icon) {
        data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
        data.hBalloonIcon = icon;
    }
    // Both fields are cut to what they hold, never in the middle of a pair.
    const auto put = [](std::string_view text, wchar_t* field, std::size_t capacity) {
        const std::wstring wide = win32::to_wide(text);
        std::size_t length = std::min(wide.size(), capacity - 1);
        if (length < wide.size() && length > 0 && IS_HIGH_SURROGATE(wide[length - 1])) --length;
        wide.copy(field, length);
        field[length] = L'\0';
    };
    put(title, data.szInfoTitle, std::size(data.szInfoTitle));
    put(body, data.szInfo, std::size(data.szInfo));
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return fail("the notification area refused the balloon");
    balloon_clicked = std::move(clicked);
    return {};
}

// Returns a result for messages the tray has dealt with and nothing for the rest. The balloon
// notices are tested before the general callback branch, which would otherwise swallow them as
// unknown events.
std::optional<LRESULT> TrayState::handle_message(UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == win32::kTrayCallbackMessage && LOWORD(lparam) == NIN_BALLOONUSERCLICK) {
        // The action is taken out before it runs, so it runs at most once, and an action that
        // shows another balloon can store a new one without losing it.
        if (auto clicked = std::exchange(balloon_clicked, nullptr)) {
            try {
                clicked();
            } catch (...) {
                ORLUNE_LOG(Error, kTarget, "a notification action threw; ignored");
            }
        }
        return 0;
    }
    if (message == win32::kTrayCallbackMessage &&
        (LOWORD(lparam) == NIN_BALLOONTIMEOUT || LOWORD(lparam) == NIN_BALLOONHIDE)) {
        // A balloon that timed out or was hidden can no longer be clicked, so its action and
        // whatever it captured are released.
        balloon_clicked = nullptr;
        return 0;
    }
    if (message == win32::kTrayCallbackMessage) {
        const win32::TrayCallback callback = win32::decode_tray_callback(wparam, lparam);
        if (callback.icon_event) {
            const TrayIconEvent& event = *callback.icon_event;
            // The menu opens on release, not on press. open_menu returns only after the menu has
            // closed, so the handler learns of this click afterwards.
            if (options.menu_on_left_click && event.kind == TrayIconEventKind::Click &&
                event.button == MouseButton::Left && event.button_state == MouseButtonState::Up)
                open_menu(event.position);
            deliver_icon_event(event);
        }
        if (callback.context_menu) open_menu({GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
        return 0;
    }
    // A high word of 0 and no control handle mark a menu pick; accelerators and controls also send
    // WM_COMMAND but with other values.
    if (message == WM_COMMAND && HIWORD(wparam) == 0 && lparam == 0) { // from a menu
        if (menu)
            if (const auto id = menu->item_for_command(LOWORD(wparam))) deliver_menu_event(*id);
        return 0;
    }
    // The number is 0 if registration failed, and 0 is also WM_NULL, which open_menu posts;
    // without the first test that message would be taken for a taskbar restart.
    if (taskbar_created != 0 && message == taskbar_created) {
        // The taskbar (re)started and knows no icon. Should it still hold ours, the add fails:
        // take it away first.
        if (added) {
            NOTIFYICONDATAW data = icon_data(*this);
            Shell_NotifyIconW(NIM_DELETE, &data);
            added = false;
        }
        if (auto readded = add_icon(); !readded)
            ORLUNE_LOG(Warn, kTarget, "the tray icon could not be added again: {}", readded.error());
        return 0;
    }
    return std::nullopt;
}

void TrayState::open_menu(Position at) noexcept {
    // Tracking a menu runs a message loop of its own, so another click on the icon can arrive here
    // while the menu is open; the flag turns it away.
    if (!menu || menu_open) return;
    menu_open = true;
    // The menu closes when the user clicks elsewhere only if its owner is the foreground window.
    SetForegroundWindow(window);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    // The pick arrives as WM_COMMAND once the menu has closed.
    if (!TrackPopupMenuEx(menu->handle(), align | TPM_RIGHTBUTTON, at.x, at.y, window, nullptr))
        ORLUNE_LOG(Debug, kTarget, "the tray menu did not open: {}",
                   win32::system_message(GetLastError()));
    // Lets the next opening of the menu work after a dismissal (a known quirk of menus owned by
    // a hidden window).
    PostMessageW(window, WM_NULL, 0, 0);
    menu_open = false;
}

// The handler is the application's code, and an exception leaving this noexcept method would end
// the process, so it is caught and logged here. deliver_icon_event does the same.
void TrayState::deliver_menu_event(std::string_view id) noexcept {
    if (!options.on_menu_event) return;
    try {
        options.on_menu_event(core ? core->handle() : AppHandle(), id);
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "the tray's menu handler threw: {}", error.what());
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "the tray's menu handler threw");
    }
}

void TrayState::deliver_icon_event(const TrayIconEvent& event) noexcept {
    if (!options.on_icon_event) return;
    try {
        options.on_icon_event(TrayIcon{options.id, core ? core->handle() : AppHandle()}, event);
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "the tray's icon handler threw: {}", error.what());
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "the tray's icon handler threw");
    }
}

// Makes everything except the taskbar entry. Each failure returns early, and the TrayState
// destructor then frees whatever parts exist, skipping those still null.
Result<std::unique_ptr<TrayState, TrayStateDeleter>> build_tray(AppCore* core, TrayOptions options) {
    auto tray = std::unique_ptr<TrayState, TrayStateDeleter>(new TrayState);
    tray->core = core;
    tray->options = std::move(options);
    if (!tray->options.menu.entries.empty()) {
        ORLUNE_TRY(auto menu, win32::PopupMenu::build(tray->options.menu));
        tray->menu.emplace(std::move(menu));
    }
    if (tray->options.icon) {
        tray->icon = win32::icon_from_rgba(*tray->options.icon);
        if (!tray->icon)
            return fail("cannot make the tray's image: {}", win32::system_message(GetLastError()));
    }
    // The taskbar broadcasts this message when it starts. Broadcasts reach top-level windows only,
    // so the window below must not become a message-only one.
    tray->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = tray_window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = win32::kTrayWindowClass;
    // The class outlives the tray's window, so a tray built later in the same process finds it
    // registered already; that counts as success.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("cannot register the tray's window class: {}",
                    win32::system_message(GetLastError()));
    // Never shown: WS_POPUP without WS_VISIBLE; a tool window keeps it off the task switcher.
    tray->window = CreateWindowExW(WS_EX_TOOLWINDOW, win32::kTrayWindowClass,
                                   win32::to_wide(tray->options.id).c_str(), WS_POPUP, 0, 0, 0, 0,
                                   nullptr, nullptr, instance, nullptr);
    if (!tray->window)
        return fail("cannot create the tray's window: {}", win32::system_message(GetLastError()));
    // The window keeps a raw pointer to the object itself. Moving the unique_ptr leaves that
    // address unchanged, so the pointer holds until the destructor clears it.
    SetWindowLongPtrW(tray->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
    return tray;
}

Result<void> create_tray(const AppHandle& app, TrayOptions options) {
    AppCore* core = AppCore::of(app);
    if (!core) return fail("no application");
    if (!core->on_main_thread()) return fail("the tray is created on the main thread");
    if (win32_backend(*core).has_tray()) return fail("the tray exists already");
    ORLUNE_TRY(auto tray, build_tray(core, std::move(options)));
    auto added = tray->add_icon();
    // Kept either way: a taskbar that starts later announces itself and gets the icon.
    win32_backend(*core).set_tray(std::move(tray));
    return added;
}

} // namespace orlune::shell
