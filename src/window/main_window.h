// SPDX-License-Identifier: MIT
// The main window: where the web application lives. At most one window labelled "main"
// exists; the shell's registry is the only record of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "config/shell_config.h"
#include "shell/app.h"

namespace orlune::window {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kSplashLabel = "splashscreen";
inline constexpr std::string_view kOfflinePage = "offline.html";
/// Shown in a window whose web process failed again and again (shell::Context::stopped_page).
inline constexpr std::string_view kStoppedPage = "stopped.html";

/// Run at the start of every document of the main window's top frame, before the page's own
/// scripts: tells the web application that it runs inside the desktop program.
inline constexpr std::string_view kDesktopMarkerScript =
    "window.__ORLUNE_DESKTOP__ = true; try { localStorage.setItem('orlune.desktop', '1'); } "
    "catch (e) {}";

/// `web_app_url` without its trailing "/" characters, followed by `path` as it is.
inline std::string app_url(std::string_view path, std::string_view web_app_url) {
    while (web_app_url.ends_with('/'))
        web_app_url.remove_suffix(1);
    std::string url(web_app_url);
    url += path;
    return url;
}

/// The fixed options both creators build the main window with; sizes in logical pixels.
/// Everything not named here is the shell's window default.
struct MainWindowSpec {
    static constexpr std::string_view label = kMainLabel;
    static constexpr std::string_view title = config::kProductName;
    static constexpr shell::Size inner_size{1280, 800};
    static constexpr shell::Size min_inner_size{940, 600};
    static constexpr bool centered = true;
};

/// The window options of `MainWindowSpec` on `url`, with the desktop marker in the top frame and
/// the navigation policy bound to `app`. Visible, with no page-load hook.
shell::WindowOptions main_window_options(const shell::AppHandle& app, std::string url);

/// Start-up: creates the hidden main window on the web application's login page when
/// `reachable` (on `link_address` instead when given: where the link the program was started
/// with maps to), else on the offline screen; every finished page load reveals it. Main thread.
void create_main_window(const shell::AppHandle& app, bool reachable,
                        const std::optional<url::Url>& link_address = std::nullopt);

/// Points the main window at `url` (creating a visible one when there is none, which closes
/// the splash window once its first page has loaded), then restores, shows and focuses it.
void navigate_main(const shell::AppHandle& app, const url::Url& url);

/// Restores, shows and focuses the main window, if there is one.
void show_main_window(const shell::AppHandle& app);

/// A close request of the main window closes the splash too while it is still there (the main
/// window closed before its first page loaded): the frameless splash is never left behind, and
/// the program ends with the last window as usual. Main thread.
void on_window_event(const shell::AppHandle& app, const shell::Window& window,
                     const shell::WindowEvent& event);

/// The start-up page-load hook: shows and focuses the main window, closes the splash window.
void reveal_main_window(const shell::AppHandle& app);

/// The main window's load-failed hook: a top-level load of the web application that failed
/// for want of the network shows the offline screen instead of the engine's error page, and
/// the address is kept for the retry to go back to. Other failures are left to the engine.
bool show_offline_screen_for(const shell::AppHandle& app, std::string_view url,
                             shell::LoadFailure failure);

/// Whether `address` is the local offline screen.
bool is_offline_screen(const url::Url& address);

/// The main window's system_event hook: while the offline screen is shown, a change of the
/// network or a wake-up from sleep retries the connection at once, rather than at the
/// screen's next turn.
void on_system_event(const shell::AppHandle& app, shell::SystemEvent event);

/// The address of the web application whose load last failed for want of the network, taken
/// (the next call gives nothing until another load fails).
std::optional<url::Url> take_failed_address();

} // namespace orlune::window
