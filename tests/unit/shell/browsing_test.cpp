// SPDX-License-Identifier: MIT
#include "shell/browsing.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

using enum BrowsingAction;
using enum BrowsingKey;

// The designated initializers below name only the keys held down; the remaining modifiers stay at
// their defaults.
constexpr KeyModifiers kNone{};
constexpr KeyModifiers kCtrl{.ctrl = true};
constexpr KeyModifiers kShift{.shift = true};
constexpr KeyModifiers kAlt{.alt = true};
constexpr KeyModifiers kCtrlShift{.ctrl = true, .shift = true};
constexpr KeyModifiers kCtrlAlt{.ctrl = true, .alt = true};
constexpr KeyModifiers kAltShift{.shift = true, .alt = true};

// Modifiers must match as a whole: an extra Alt or Shift normally means no action. Plus and Minus
// are the exceptions and accept Shift beside Ctrl. F5 bypasses the cache with Shift or with Ctrl,
// but does nothing with both.
TEST(BrowsingKeys, each_key_and_its_modifiers) {
    const struct {
        BrowsingKey key;
        KeyModifiers modifiers;
        // Empty means that the key is no browsing command, as with plain letters and caret
        // movement.
        std::optional<BrowsingAction> action;
    } cases[] = {
        {F5, kNone, Reload},
        {F5, kShift, ReloadBypassingCache},
        {F5, kCtrl, ReloadBypassingCache},
        {F5, kCtrlShift, std::nullopt},
        {F5, kAlt, std::nullopt},
        {R, kCtrl, Reload},
        {R, kCtrlShift, ReloadBypassingCache},
        {R, kNone, std::nullopt}, // typing "r"
        {R, kShift, std::nullopt},
        {R, kCtrlAlt, std::nullopt},
        {Left, kAlt, Back},
        {Right, kAlt, Forward},
        {Left, kNone, std::nullopt}, // the caret
        {Left, kCtrl, std::nullopt}, // a word to the left
        {Left, kAltShift, std::nullopt},
        {BrowserBack, kNone, Back},
        {BrowserForward, kNone, Forward},
        {Plus, kCtrl, ZoomIn},
        {Plus, kCtrlShift, ZoomIn}, // "+" is Shift+"=" on many layouts
        {Plus, kNone, std::nullopt},
        {Plus, kCtrlAlt, std::nullopt},
        {Minus, kCtrl, ZoomOut},
        {Minus, kCtrlShift, ZoomOut},
        {Zero, kCtrl, ZoomReset},
        {Zero, kCtrlShift, std::nullopt},
        {P, kCtrl, Print},
        {P, kCtrlShift, std::nullopt},
        {F, kCtrl, Find},
        {F, kNone, std::nullopt},
        {F, kCtrlAlt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(action_for_key(c.key, c.modifiers), c.action)
            << static_cast<int>(c.key) << " ctrl " << c.modifiers.ctrl << " shift "
            << c.modifiers.shift << " alt " << c.modifiers.alt;
    }
    EXPECT_EQ(action_for_mouse_button(8), Back);
    EXPECT_EQ(action_for_mouse_button(9), Forward);
    // The buttons on either side of 8 and 9 are tried as well, so a range check that is one too
    // wide fails.
    for (unsigned button : {1u, 2u, 3u, 4u, 5u, 10u})
        EXPECT_EQ(action_for_mouse_button(button), std::nullopt) << button;
}

TEST(BrowsingZoom, steps_through_the_browsers_levels_and_stops_at_the_ends) {
    // Climbs from the smallest level by feeding each result back into zoom_in. The size limit of
    // 40 ends the loop if a faulty step stops short of 5.0.
    std::vector<double> up{0.25};
    while (up.back() < 5.0 && up.size() < 40)
        up.push_back(zoom_in(up.back()));
    // The doubles are compared exactly, so a step has to return the level itself and not a value
    // computed close to it.
    EXPECT_EQ(up, (std::vector<double>{0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5,
                                       1.75, 2.0, 2.5, 3.0, 4.0, 5.0}));
    EXPECT_EQ(std::vector<double>(zoom_levels().begin(), zoom_levels().end()), up);
    // Going down must retrace the same levels, so zooming in and then out returns to where it
    // began.
    for (std::size_t i = 1; i < up.size(); ++i)
        EXPECT_EQ(zoom_out(up[i]), up[i - 1]) << up[i];
    EXPECT_EQ(zoom_in(5.0), 5.0);
    EXPECT_EQ(zoom_out(0.25), 0.25);

    // Factors that are not levels. For example, 1.101 counts as 1.1, so the steps lead to 1.25 and
    // 1.0; taken literally, stepping out would stop at 1.1. Values outside the range go to the
    // nearest end in both directions.
    const struct {
        double zoom;
        double in;
        double out;
    } between[] = {
        {1.05, 1.1, 1.0},      // between two levels: to the next one each way
        {1.101, 1.25, 1.0},    // a level read back a little off is that level
        {0.333333, 0.5, 0.25}, // the engine's 1/3
        {0.1, 0.25, 0.25},     // below the smallest
        {7.0, 5.0, 5.0},       // above the largest
    };
    for (const auto& c : between) {
        EXPECT_EQ(zoom_in(c.zoom), c.in) << c.zoom;
        EXPECT_EQ(zoom_out(c.zoom), c.out) << c.zoom;
    }
    // NaN and infinity have no place on the scale, so they give the default zoom; infinity is not
    // clamped to 5.0 as 7.0 is.
    EXPECT_EQ(zoom_in(std::numeric_limits<double>::quiet_NaN()), kDefaultZoom);
    EXPECT_EQ(zoom_out(std::numeric_limits<double>::infinity()), kDefaultZoom);
}

TEST(BrowsingZoom, valid_factors_and_percentages) {
    // Any finite factor from 0.25 to 5.0 is valid, both ends included. It need not be one of the
    // levels, as 0.3 shows.
    for (double zoom : {0.25, 1.0, 1.1, 5.0, 0.3})
        EXPECT_TRUE(is_valid_zoom(zoom)) << zoom;
    for (double zoom : {0.0, -1.0, 0.2, 5.1, 40.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(is_valid_zoom(zoom)) << zoom;
    // Percentages are whole numbers, so the engine's 0.333333 is shown as 33.
    EXPECT_EQ(zoom_percent(1.1), 110);
    EXPECT_EQ(zoom_percent(0.67), 67);
    EXPECT_EQ(zoom_percent(0.333333), 33);
}

} // namespace
} // namespace orlune::shell
