// SPDX-License-Identifier: MIT
#include "config/shell_config.h"

#include <fmt/format.h>

namespace orlune::config {

namespace {

// Builds the configuration record the shell starts from, out of program constants and the settings
// of one build. `make_shell_config` first refuses an updater endpoint that is not https, then
// fills in the splash window, the page security policy and the updater settings. The default icon
// is separate: its pixels are computed at compile time, and `default_window_icon` hands out a view
// of them. No mutable state is shared, so the functions can be called in any order.
bool has_https_scheme(std::string_view url) {
    // Leading C0 controls and spaces are not part of a URL (WHATWG URL Standard); the scheme
    // is compared ASCII case-insensitively.
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
        url.remove_prefix(1);
    constexpr std::string_view kHttps = "https:";
    if (url.size() < kHttps.size())
        return false;
    for (std::size_t i = 0; i < kHttps.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kHttps[i])
            return false;
    }
    return true;
}

// The default icon: the logo's dark tile with a gold ring, drawn once at compile time.
constexpr std::array<std::uint8_t, 16 * 16 * 4> make_icon_pixels() {
    std::array<std::uint8_t, 16 * 16 * 4> pixels{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Doubling keeps the arithmetic in integers although the centre lies between pixels 7
            // and 8: x = 7 gives -1 and x = 8 gives 1.
            const int dx2 = 2 * x - 15, dy2 = 2 * y - 15; // doubled offsets from the centre
            const int d2 = dx2 * dx2 + dy2 * dy2;         // (2r)^2
            const bool corner = (x < 2 || x > 13) && (y < 2 || y > 13) &&
                                ((dx2 < 0 ? -dx2 : dx2) + (dy2 < 0 ? -dy2 : dy2) > 24);
            // Doubled radii 8 to 11 are 4 to 5.5 pixels. Pixel (12, 8) has offsets 9 and 1, so d2
            // = 82 lies in 64..121 and is gold; (11, 8) gives 50 and stays dark.
            const bool ring = d2 >= 8 * 8 && d2 <= 11 * 11;
            std::uint8_t* p = &pixels[static_cast<std::size_t>(4 * (16 * y + x))];
            if (corner) {
                p[0] = p[1] = p[2] = p[3] = 0;
            } else if (ring) {
                p[0] = 0xC9, p[1] = 0xA8, p[2] = 0x4C, p[3] = 0xFF;
            } else {
                p[0] = 0x16, p[1] = 0x16, p[2] = 0x18, p[3] = 0xFF;
            }
        }
    }
    return pixels;
}

// Static storage matters here: the `Icon` returned below holds only a span into this array.
constexpr auto kIconPixels = make_icon_pixels();

} // namespace

std::string content_security_policy(std::string_view web_app_url, std::string_view staging_url) {
    const std::string bridge = fmt::format("{} {}", kBridgeOrigins[0], kBridgeOrigins[1]);
    // The numbered placeholders let the bridge origins appear in two directives. `frame-src`
    // replaces `default-src` for frames, so a new framed origin has to be added there as well as
    // to `connect-src`.
    return fmt::format("default-src 'self' {0}; "
                       "connect-src 'self' {0} {1} {2} {3}; "
                       "img-src 'self' data: blob: https:; "
                       "style-src 'self' 'unsafe-inline'; "
                       "script-src 'self'; "
                       "frame-src {1} {2} {3}",
                       bridge, web_app_url, staging_url, kDevServerOrigin);
}

WindowConfig splash_window() {
    WindowConfig window;
    window.label = "splashscreen";
    window.page = "splash.html";
    window.title = std::string(kProductName);
    window.width = 440;
    window.height = 320;
    window.centered = true;
    window.resizable = false;
    window.decorations = false;
    window.always_on_top = true;
    return window; // every other option keeps its default
}

Result<ShellConfig> make_shell_config(const BuildSettings& settings) {
    // Checked before anything is built, so a failure never yields a half-filled record.
    if (!has_https_scheme(settings.update_endpoint))
        return fail("The configured updater endpoint must use a secure protocol like `https`.");

    ShellConfig config;
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersion);
    config.identifier = settings.identifier;
    config.windows.push_back(splash_window());
    config.security.content_security_policy =
        content_security_policy(settings.web_app_url, settings.staging_url);
    config.deep_link.schemes = {"orlune"};
    config.updater.endpoints = {settings.update_endpoint};
    config.updater.public_key = settings.updater_public_key;
    config.updater.installer_kind = settings.installer_kind;
    config.updater.tls_ca_file = settings.tls_ca_file;
    config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
    return config;
}

Icon default_window_icon() { return Icon{16, 16, kIconPixels}; }

} // namespace orlune::config
