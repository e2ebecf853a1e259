// SPDX-License-Identifier: MIT
#include "src/tray/tray.h"

#include <gtest/gtest.h>

namespace orlune::tray {
namespace {

using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayIconEventKind;

// Checks two decisions of the tray code: which icon events bring the main window back, and which
// options the tray is built with. The first test walks all 30 combinations listed (5 kinds x 3
// buttons x 2 states) and expects true for just one of them; the second passes icons with and
// without pixel data to tray_options.
TEST(TrayIconEvents, only_a_released_left_click_brings_the_main_window_back) {
    for (auto kind : {TrayIconEventKind::Click, TrayIconEventKind::DoubleClick,
                      TrayIconEventKind::Enter, TrayIconEventKind::Move, TrayIconEventKind::Leave})
        for (auto button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle})
            for (auto state : {MouseButtonState::Up, MouseButtonState::Down}) {
                shell::TrayIconEvent event;
                event.kind = kind;
                event.button = button;
                event.button_state = state;
                const bool expected = kind == TrayIconEventKind::Click &&
                                      button == MouseButton::Left && state == MouseButtonState::Up;
                EXPECT_EQ(shows_main_window(event), expected)
                    << static_cast<int>(kind) << '/' << static_cast<int>(button) << '/'
                    << static_cast<int>(state);
            }
}

TEST(TrayRecord, takes_the_default_icon_when_there_is_one) {
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        config::Icon icon;
        bool has_icon;
    };
    // The last row shows that a size alone is not enough: 16 by 16 with an empty pixel range must
    // give no icon, while the 1 by 1 row brings four bytes for its single pixel.
    const Case cases[] = {
        {"an icon", {1, 1, pixel}, true},
        {"no pixels", {0, 0, {}}, false},
        {"a size but no data", {16, 16, {}}, false},
    };
    for (const Case& c : cases) {
        const shell::TrayOptions options = tray_options(c.icon);
        EXPECT_EQ(options.icon.has_value(), c.has_icon) << c.name;
        // With or without an icon, the menu and its handlers are there.
        EXPECT_EQ(options.menu.entries.size(), 4u) << c.name;
        EXPECT_TRUE(options.on_menu_event && options.on_icon_event) << c.name;
        EXPECT_FALSE(options.menu_on_left_click) << c.name;
    }
}

} // namespace
} // namespace orlune::tray
