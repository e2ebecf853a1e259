// SPDX-License-Identifier: MIT
#include "config/shell_config.h"

#include <array>

#include <gtest/gtest.h>

namespace orlune::config {
namespace {

// Checks the configuration built from the compiled settings. test_settings copies those settings
// and replaces the three addresses, so the expected texts do not depend on the addresses of a
// build; make_shell_config then yields either a configuration or an error, and the tests read its
// policy text, updater, identity and window. The last test looks at the package information and
// the icon's pixels, which need no settings.
BuildSettings test_settings() {
    BuildSettings settings = compiled_settings();
    settings.web_app_url = "https://app.example.test";
    settings.staging_url = "https://staging.example.test";
    settings.update_endpoint = "https://updates.example.test/desktop/latest.json";
    return settings;
}

// Unit tests link the shipped variant: no page console on standard output, no main-loop watch.
TEST(ShellConfig, shipped_settings_have_no_test_instrumentation) {
    EXPECT_FALSE(compiled_settings().test_instrumentation);
}

// The whole policy is compared as one string, so a changed order, space or separator fails too.
// The web application and staging addresses from test_settings must appear under both connect-src
// and frame-src.
TEST(ShellConfig, csp_lists_directives_and_sources_in_order) {
    const auto config = make_shell_config(test_settings());
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->security.content_security_policy,
              "default-src 'self' orlune-ipc: http://orlune-ipc.localhost; "
              "connect-src 'self' orlune-ipc: http://orlune-ipc.localhost "
              "https://app.example.test https://staging.example.test http://localhost:3000; "
              "img-src 'self' data: blob: https:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self'; "
              "frame-src https://app.example.test https://staging.example.test "
              "http://localhost:3000");
}

TEST(ShellConfig, updater_endpoint_must_be_https) {
    // Another scheme, no scheme and an empty text all fail with the same message.
    for (const char* endpoint : {"http://updates.example.test/latest.json",
                                 "ftp://updates.example.test/latest.json", "updates.example.test",
                                 ""}) {
        BuildSettings settings = test_settings();
        settings.update_endpoint = endpoint;
        const auto config = make_shell_config(settings);
        ASSERT_FALSE(config) << endpoint;
        EXPECT_EQ(config.error().message,
                  "The configured updater endpoint must use a secure protocol like `https`.");
    }
    // The scheme is matched without regard to case.
    BuildSettings upper = test_settings();
    upper.update_endpoint = "HTTPS://updates.example.test/latest.json";
    EXPECT_TRUE(make_shell_config(upper));
}

TEST(ShellConfig, identity_services_and_the_one_declared_window) {
    const auto config = make_shell_config(test_settings());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->product_name, "orlune");
    EXPECT_EQ(config->version, "1.0.1");
    EXPECT_TRUE(config->identifier.ends_with(".desktop"));
    EXPECT_EQ(config->deep_link.schemes, std::vector<std::string>{"orlune"});
    EXPECT_EQ(config->updater.endpoints,
              std::vector<std::string>{"https://updates.example.test/desktop/latest.json"});
    // Only the key's length is checked here, not its content.
    EXPECT_EQ(config->updater.public_key.size(), 152u);
    EXPECT_FALSE(config->updater.windows_install_mode.has_value());

    // Must stop the test when it fails, since windows[0] is read next.
    ASSERT_EQ(config->windows.size(), 1u);
    const WindowConfig& splash = config->windows[0];
    EXPECT_EQ(splash.label, "splashscreen");
    EXPECT_EQ(splash.page, "splash.html");
    EXPECT_EQ(splash.title, "orlune");
    EXPECT_EQ(splash.width, 440);
    EXPECT_EQ(splash.height, 320);
    EXPECT_TRUE(splash.centered);
    EXPECT_FALSE(splash.resizable);
    EXPECT_FALSE(splash.decorations);
    EXPECT_TRUE(splash.always_on_top);
    EXPECT_TRUE(splash.visible && splash.focus && splash.create);
    EXPECT_FALSE(splash.skip_taskbar);
}

TEST(ShellConfig, package_information_and_default_icon) {
    const PackageInfo package;
    EXPECT_EQ(package.version, "1.0.1");
    EXPECT_EQ(package.package_name, "orlune-desktop");
    const Icon icon = default_window_icon();
    // Four bytes per pixel. A wrong size has to end the test here, because the lookups below index
    // the buffer without a bounds check of their own.
    ASSERT_EQ(icon.rgba.size(), std::size_t{4} * icon.width * icon.height);
    const auto pixel = [&](unsigned x, unsigned y) {
        // Rows lie one after another from the top: in an icon 16 pixels wide, pixel (3, 7) starts
        // at byte 4 * (7 * 16 + 3) = 460.
        const auto* p = &icon.rgba[4 * (y * icon.width + x)];
        // Widened to unsigned so that a failure prints the channels as numbers, not characters.
        return std::array<unsigned, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0), (std::array<unsigned, 4>{0, 0, 0, 0}));             // rounded corner
    EXPECT_EQ(pixel(15, 15), (std::array<unsigned, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(7, 7), (std::array<unsigned, 4>{0x16, 0x16, 0x18, 0xFF}));  // the tile
    EXPECT_EQ(pixel(3, 7), (std::array<unsigned, 4>{0xC9, 0xA8, 0x4C, 0xFF}));  // the ring
    // The same point mirrored across the diagonal, so the ring must look alike on its left and
    // upper sides.
    EXPECT_EQ(pixel(7, 3), pixel(3, 7));
}

} // namespace
} // namespace orlune::config
