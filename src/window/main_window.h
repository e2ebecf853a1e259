// SPDX-License-Identifier: MIT
// The main window: where the web application lives.
#pragma once

#include <string>
#include <string_view>

namespace orlune::window {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kSplashLabel = "splashscreen";
inline constexpr std::string_view kOfflinePage = "offline.html";

/// Run at the start of every document of the main window's top frame, before the page's own
/// scripts: tells the web application that it runs inside the desktop program.
inline constexpr std::string_view kDesktopMarkerScript =
    "window.__ORLUNE_DESKTOP__ = true; try { localStorage.setItem('orlune.desktop', '1'); } "
    "catch (e) {}";

/// `web_app_url` without its trailing "/" characters, followed by `path` as it is.
std::string app_url(std::string_view path, std::string_view web_app_url);

} // namespace orlune::window
