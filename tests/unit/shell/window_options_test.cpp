// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "config/shell_config.h"
#include "shell/app.h"

namespace orlune::shell {
namespace {

// Checks how window_options turns a configured window into the options used to create it. The
// splash window's real configuration is compared value by value, so a changed setting there fails
// here, while a hand-made configuration covers a minimum size given in one dimension only.
TEST(WindowOptions, the_splash_window_keeps_every_declared_setting) {
    const WindowOptions options = window_options(config::splash_window());
    EXPECT_EQ(options.label, "splashscreen");
    EXPECT_EQ(options.url, "splash.html");
    EXPECT_EQ(options.title, "orlune");
    EXPECT_EQ(options.inner_size, (Size{440, 320}));
    EXPECT_FALSE(options.min_inner_size.has_value());
    EXPECT_TRUE(options.centered);
    EXPECT_TRUE(options.visible);
    EXPECT_FALSE(options.decorations);
    EXPECT_FALSE(options.resizable);
    EXPECT_TRUE(options.always_on_top);
    EXPECT_TRUE(options.focused);
    EXPECT_FALSE(options.skip_taskbar);
    EXPECT_TRUE(options.init_scripts.empty());
    EXPECT_FALSE(options.on_navigation);
}

TEST(WindowOptions, a_single_minimum_dimension_leaves_the_other_free) {
    config::WindowConfig window;
    window.label = "w";
    window.min_width = 940;
    const WindowOptions options = window_options(window);
    ASSERT_TRUE(options.min_inner_size.has_value());
    // The missing height becomes 0 instead of cancelling the whole minimum, so {940, 0} limits the
    // width alone.
    EXPECT_EQ(*options.min_inner_size, (Size{940, 0}));
}

} // namespace
} // namespace orlune::shell
