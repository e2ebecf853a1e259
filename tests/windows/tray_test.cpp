// SPDX-License-Identifier: MIT
// The tray's Windows parts on the system (under Wine in CI): the callback packing, the menu as
// the system holds it, the hidden window and what its messages reach. The notification area
// itself (a taskbar taking the icon) is shown end to end by e2e_tray.py with a test host.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "config/shell_config.h"
#include "shell/win32/icon.h"
#include "shell/win32/tray_win32.h"
#include "src/tray/tray.h"

namespace orlune::shell {
namespace {

using win32::decode_tray_callback;

/// A callback message as the notification area packs it with NOTIFYICON_VERSION_4.
std::pair<WPARAM, LPARAM> packed(UINT event, int x, int y, UINT icon = win32::kTrayIconId) {
    // The position goes in wparam, x in the low word and y in the high word; the event and the
    // icon number share lparam the same way. The WORD cast keeps the low 16 bits, so -5 travels as
    // 0xFFFB and the decoder has to restore the sign.
    return {MAKEWPARAM(static_cast<WORD>(x), static_cast<WORD>(y)), MAKELPARAM(event, icon)};
}

// ---- Callback packing ----------------------------------------------------------------------

TEST(TrayCallback, version_4_packing_becomes_icon_events) {
    using enum TrayIconEventKind;
    using enum MouseButton;
    using enum MouseButtonState;
    struct Case {
        UINT event;
        TrayIconEventKind kind;
        MouseButton button;
        MouseButtonState state;
    };
    // Windows sends a double-click message in place of the second button-down, so those rows
    // expect the Down state.
    const Case cases[] = {
        {WM_LBUTTONUP, Click, Left, Up},
        {WM_LBUTTONDOWN, Click, Left, Down},
        {WM_RBUTTONUP, Click, Right, Up},
        {WM_RBUTTONDOWN, Click, Right, Down},
        {WM_MBUTTONUP, Click, Middle, Up},
        {WM_MBUTTONDOWN, Click, Middle, Down},
        {WM_LBUTTONDBLCLK, DoubleClick, Left, Down},
        {WM_RBUTTONDBLCLK, DoubleClick, Right, Down},
        {WM_MBUTTONDBLCLK, DoubleClick, Middle, Down},
    };
    for (const Case& c : cases) {
        // All rows fail at the same source lines, so the trace adds the message number that tells
        // them apart.
        SCOPED_TRACE(c.event);
        const auto [wparam, lparam] = packed(c.event, 1900, 1060);
        const win32::TrayCallback callback = decode_tray_callback(wparam, lparam);
        // A fatal check, because the lines after it dereference the optional.
        ASSERT_TRUE(callback.icon_event);
        EXPECT_EQ(callback.icon_event->kind, c.kind);
        EXPECT_EQ(callback.icon_event->button, c.button);
        EXPECT_EQ(callback.icon_event->button_state, c.state);
        EXPECT_EQ(callback.icon_event->position, (Position{1900, 1060}));
        // Holds for the right button too: the menu is asked for by WM_CONTEXTMENU, which the
        // system sends besides the button messages. Asking here as well would request it twice for
        // one right click.
        EXPECT_FALSE(callback.context_menu);
    }
}

TEST(TrayCallback, points_left_of_and_above_the_primary_monitor_stay_negative) {
    // -1280 is packed as 0xFB00 and -5 as 0xFFFB. Read as unsigned words they would come out as
    // 64256 and 65531, far off to the right and below.
    const auto [wparam, lparam] = packed(WM_LBUTTONUP, -1280, -5);
    const auto callback = decode_tray_callback(wparam, lparam);
    ASSERT_TRUE(callback.icon_event);
    EXPECT_EQ(callback.icon_event->position, (Position{-1280, -5}));
}

TEST(TrayCallback, context_gesture_asks_for_the_menu_and_notices_are_not_events) {
    struct Case {
        UINT event;
        UINT icon;
        bool icon_event;
        bool context_menu;
    };
    // The NIN_ notices come on top of the raw mouse messages, so turning NIN_SELECT into an event
    // would report one left click twice. The last two rows repeat messages that do count for our
    // icon, which leaves the icon number as the sole reason to drop them.
    const Case cases[] = {
        {WM_CONTEXTMENU, win32::kTrayIconId, false, true},
        {WM_MOUSEMOVE, win32::kTrayIconId, true, false},
        {NIN_SELECT, win32::kTrayIconId, false, false},
        {NIN_KEYSELECT, win32::kTrayIconId, false, false},
        {NIN_BALLOONUSERCLICK, win32::kTrayIconId, false, false},
        {NIN_POPUPOPEN, win32::kTrayIconId, false, false},
        // Another icon's number: not ours.
        {WM_LBUTTONUP, win32::kTrayIconId + 1, false, false},
        {WM_CONTEXTMENU, win32::kTrayIconId + 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.event << " icon " << c.icon);
        const auto [wparam, lparam] = packed(c.event, 10, 20, c.icon);
        const auto callback = decode_tray_callback(wparam, lparam);
        EXPECT_EQ(callback.icon_event.has_value(), c.icon_event);
        EXPECT_EQ(callback.context_menu, c.context_menu);
        // WM_MOUSEMOVE is the one row that yields an icon event, so the kind can be fixed here.
        // The guard keeps the other rows from dereferencing an empty optional.
        if (callback.icon_event) {
            EXPECT_EQ(callback.icon_event->kind, TrayIconEventKind::Move);
        }
    }
}

// ---- The menu ------------------------------------------------------------------------------

TEST(TrayMenu, labels_are_plain_text) {
    // In menu text a single ampersand underlines the next letter and a double one shows as itself,
    // so each ampersand in a label is doubled: two become four. An empty label stays empty.
    const std::pair<std::string, std::wstring> cases[] = {
        {"Show orlune", L"Show orlune"},
        {"Check for Updates\u2026", L"Check for Updates\u2026"},
        {"R&D", L"R&&D"},
        {"&&", L"&&&&"},
        {"", L""},
    };
    for (const auto& [label, text] : cases) EXPECT_EQ(win32::menu_text(label), text) << label;
}

// Looks the entry up by position, so the separator can be asked for as well. The zeroed buffer
// makes an entry without text, or a failed call, come back as an empty string; text beyond 255
// characters is cut.
std::wstring menu_string(HMENU menu, UINT position) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
    return text;
}

TEST(TrayMenu, the_programs_menu_as_the_system_holds_it) {
    const TrayOptions options = tray::tray_options(config::default_window_icon());
    auto built = win32::PopupMenu::build(options.menu);
    ASSERT_TRUE(built) << built.error().message;
    const HMENU menu = built->handle();
    // Three items and one separator. The check is fatal because the loop below walks exactly four
    // positions of the expected table.
    ASSERT_EQ(GetMenuItemCount(menu), 4);

    // A null id marks an entry that must not lead to any item, here the separator.
    struct Entry {
        std::wstring text; // as shown: no accelerator after a tab, no mnemonic
        bool separator;
        const char* id;
    };
    const Entry expected[] = {
        {L"Show orlune", false, "tray_show"},
        {L"Check for Updates\u2026", false, "tray_check_updates"},
        {L"", true, nullptr},
        {L"Quit orlune", false, "tray_quit"},
    };
    for (UINT position = 0; position < 4; ++position) {
        SCOPED_TRACE(position);
        const Entry& entry = expected[position];
        MENUITEMINFOW info{};
        // The system reads cbSize to learn which layout of the structure it was given, so it must
        // be set before the call. fMask then selects the fields that are filled in; one not named
        // there would keep its zero and prove nothing.
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU;
        ASSERT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info));
        EXPECT_EQ((info.fType & MFT_SEPARATOR) != 0, entry.separator);
        // Items are enabled and unchecked (the system greys separators itself).
        if (!entry.separator) {
            // Enabled and unchecked are the absence of bits, not bits of their own, hence the
            // comparison with zero. Other state bits are left out of the mask and may be set.
            EXPECT_EQ(info.fState & (MFS_DISABLED | MFS_GRAYED | MFS_CHECKED), 0u);
        }
        EXPECT_EQ(info.hSubMenu, nullptr);
        EXPECT_EQ(menu_string(menu, position), entry.text);
        // The command number is taken from the system's menu and not assumed, so this proves the
        // whole way back from a picked entry to its id. The separator's number goes through the
        // same lookup and must find nothing.
        const auto id = built->item_for_command(info.wID);
        if (entry.id) {
            ASSERT_TRUE(id);
            EXPECT_EQ(*id, entry.id);
        } else {
            EXPECT_FALSE(id);
        }
    }
    // The numbers just outside the four entries: 0, which TrackPopupMenu returns under
    // TPM_RETURNCMD when nothing was picked, and 5, one past the last entry.
    EXPECT_FALSE(built->item_for_command(0));
    EXPECT_FALSE(built->item_for_command(5));
}

TEST(TrayMenu, a_disabled_item_is_greyed) {
    // The flag that ends each item is its enabled state: A has false and must be greyed, B has
    // true and must not be.
    Menu menu{{MenuItem{"a", "A", false}, MenuItem{"b", "B", true}}};
    auto built = win32::PopupMenu::build(menu);
    ASSERT_TRUE(built);
    EXPECT_NE(GetMenuState(built->handle(), 0, MF_BYPOSITION) & MF_GRAYED, 0u);
    EXPECT_EQ(GetMenuState(built->handle(), 1, MF_BYPOSITION) & MF_GRAYED, 0u);
}

// ---- The image -----------------------------------------------------------------------------

TEST(TrayImage, rgba_becomes_a_32_bit_icon_with_its_alpha) {
    // 2 x 1: an opaque red pixel, then a half-transparent blue one.
    const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 128};
    const HICON icon = win32::icon_from_rgba(config::Icon{2, 1, rgba});
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    // GetIconInfo hands out fresh copies of the colour and mask bitmaps, which belong to the
    // caller and are deleted at the end of the test.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = 2;
    // A negative height asks for the rows from the top down. With 32 bits and BI_RGB each pixel
    // comes back as four bytes in the order blue, green, red, alpha.
    header.bmiHeader.biHeight = -1;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    // Two pixels of four bytes; a 32-bit row needs no padding.
    std::uint8_t bgra[8] = {};
    HDC screen = GetDC(nullptr);
    // The result is the number of rows copied, so 1 means the single row arrived.
    EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, 1, bgra, &header, DIB_RGB_COLORS), 1);
    ReleaseDC(nullptr, screen);
    const std::vector<std::uint8_t> got(bgra, bgra + 8);
    // Red 255, 0, 0, 255 turns into 0, 0, 255, 255, and blue 0, 0, 255, 128 into 255, 0, 0, 128.
    // The blue stays at 255 beside an alpha of 128, so the colours are not premultiplied.
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 128}));
    // Destroying the icon does not free these copies, so they are deleted separately.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
}

TEST(TrayImage, too_few_bytes_make_no_icon) {
    const std::uint8_t rgba[] = {1, 2, 3, 4};
    // Two by two pixels need 16 bytes and 4 are given.
    EXPECT_EQ(win32::icon_from_rgba(config::Icon{2, 2, rgba}), nullptr);
    // For a size of zero the byte count does match, 0 of 0, so a length check alone would let it
    // through; the size itself has to be refused.
    EXPECT_EQ(win32::icon_from_rgba(config::Icon{0, 0, {}}), nullptr);
}

// ---- The hidden window ---------------------------------------------------------------------

struct Recorded {
    // The icon handler adds to events and tray_ids together, so the same index in both belongs to
    // one event.
    std::vector<std::string> items;
    std::vector<TrayIconEvent> events;
    std::vector<std::string> tray_ids;
};

// Both handlers keep a reference to the record, so it must outlive the tray. The tests declare it
// before the tray, which makes it the last of the two to be destroyed.
TrayOptions recording_options(Recorded& recorded) {
    TrayOptions options = tray::tray_options(config::default_window_icon());
    options.on_menu_event = [&recorded](const AppHandle&, std::string_view id) {
        // The id arrives as a view, so a string of its own is stored for reading after the handler
        // has returned.
        recorded.items.emplace_back(id);
    };
    options.on_icon_event = [&recorded](const TrayIcon& tray, const TrayIconEvent& event) {
        recorded.tray_ids.push_back(tray.id);
        recorded.events.push_back(event);
    };
    return options;
}

/// True when another program could find `window` by the tray's class and title (other test
/// processes may have such windows of their own at the same time).
bool findable(HWND window) {
    // Each search resumes behind the window found last, starting from the first, until none is
    // left. Stopping at the first match could settle on another process's window.
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, win32::kTrayWindowClass, L"orlune-tray")))
        if (found == window) return true;
    return false;
}

TEST(TrayWindow, is_a_hidden_top_level_window_named_by_the_tray_id) {
    Recorded recorded;
    auto tray = build_tray(nullptr, recording_options(recorded));
    ASSERT_TRUE(tray) << tray.error().message;
    // Copied out because the tray is gone when the handle is checked again after the reset.
    const HWND window = (*tray)->window;
    EXPECT_TRUE(findable(window));
    EXPECT_FALSE(IsWindowVisible(window));
    // Top level (the taskbar's restart message reaches only those), so not message-only.
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
    EXPECT_NE((*tray)->icon, nullptr);
    // Resets the pointer inside the result, which destroys the tray; its window must be gone by
    // the time this returns.
    tray->reset();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(findable(window));
}

TEST(TrayWindow, callback_messages_and_menu_commands_reach_the_handlers) {
    Recorded recorded;
    auto tray = build_tray(nullptr, recording_options(recorded));
    ASSERT_TRUE(tray) << tray.error().message;
    const HWND window = (*tray)->window;

    // A left click as the notification area reports it, then a move and another icon's click.
    for (UINT event : {UINT(WM_LBUTTONDOWN), UINT(WM_LBUTTONUP), UINT(NIN_SELECT)}) {
        const auto [wparam, lparam] = packed(event, 700, 1050);
        // SendMessageW to a window of the same thread runs its procedure before returning, so the
        // handlers are done and the record can be read without a message loop.
        EXPECT_EQ(SendMessageW(window, win32::kTrayCallbackMessage, wparam, lparam), 0);
    }
    const auto [other_w, other_l] = packed(WM_LBUTTONUP, 1, 1, win32::kTrayIconId + 1);
    SendMessageW(window, win32::kTrayCallbackMessage, other_w, other_l);
    // Four messages were sent and two count: NIN_SELECT is a notice and the last click carries
    // another icon's number.
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[0].button_state, MouseButtonState::Down);
    EXPECT_EQ(recorded.events[1].kind, TrayIconEventKind::Click);
    EXPECT_EQ(recorded.events[1].button, MouseButton::Left);
    EXPECT_EQ(recorded.events[1].button_state, MouseButtonState::Up);
    EXPECT_EQ(recorded.events[1].position, (Position{700, 1050}));
    EXPECT_EQ(recorded.tray_ids, (std::vector<std::string>{"orlune-tray", "orlune-tray"}));
    EXPECT_TRUE(recorded.items.empty()) << "no menu opens on a left click";

    // Menu picks arrive as WM_COMMAND with the entry's command; the separator and unknown
    // commands pick nothing.
    for (WPARAM command : {1, 2, 3, 4, 9}) SendMessageW(window, WM_COMMAND, command, 0);
    // Commands count the entries from 1 with the separator included: 1 is show, 2 the update
    // check, 3 the separator, 4 quit. 3 and 9 add nothing.
    EXPECT_EQ(recorded.items,
              (std::vector<std::string>{"tray_show", "tray_check_updates", "tray_quit"}));
}

TEST(TrayWindow, a_throwing_handler_is_contained) {
    TrayOptions options = tray::tray_options(config::default_window_icon());
    options.on_menu_event = [](const AppHandle&, std::string_view) { throw std::runtime_error("x"); };
    auto tray = build_tray(nullptr, std::move(options));
    ASSERT_TRUE(tray);
    // Command 1 is a real item, so the handler does run and throw. Getting 0 back shows that the
    // exception stopped inside the window procedure and did not unwind through the system's call.
    EXPECT_EQ(SendMessageW((*tray)->window, WM_COMMAND, 1, 0), 0);
}

TEST(TrayWindow, without_an_image_the_tray_is_still_built) {
    Recorded recorded;
    TrayOptions options = recording_options(recorded);
    options.icon.reset();
    auto tray = build_tray(nullptr, std::move(options));
    ASSERT_TRUE(tray) << tray.error().message;
    EXPECT_EQ((*tray)->icon, nullptr);
    // Menu commands do not depend on the image: 4 still picks the quit entry.
    SendMessageW((*tray)->window, WM_COMMAND, 4, 0);
    EXPECT_EQ(recorded.items, std::vector<std::string>{"tray_quit"});
}

} // namespace
} // namespace orlune::shell
