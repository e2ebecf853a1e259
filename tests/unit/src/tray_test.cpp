// SPDX-License-Identifier: MIT
#include "src/tray/tray.h"

#include <gtest/gtest.h>

namespace orlune::tray {
namespace {

using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayIconEventKind;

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

} // namespace
} // namespace orlune::tray
