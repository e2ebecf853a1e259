// SPDX-License-Identifier: MIT
// What becomes of a top-level navigation and of a request for a new window, once the window's
// navigation hook has answered. Both backends follow these rules; each only reports what its
// engine tells it (who started a navigation, whether it was redirected) and carries out the
// outcome.
#pragma once

#include <string>
#include <string_view>

namespace orlune::shell {

/// A top-level navigation, as the engine reports it.
struct NavigationStart {
    std::string url;
    bool user_initiated = false; ///< a user's own gesture led there
    bool redirected = false;
};

enum class NavigationOutcome {
    Proceed,      ///< the engine loads it
    Cancel,       ///< stopped; the page stays
    OpenExternal, ///< stopped, and the address goes to the system's default handler
};

struct NavigationVerdict {
    NavigationOutcome outcome = NavigationOutcome::Cancel;
    bool report_started = false; ///< raise page-load Started (once per navigation, not per redirect)
};

/// What becomes of a top-level navigation once the window's hook answered `allowed`. An address
/// of another program's scheme (is_system_scheme_address) the hook lets stay has nothing to show
/// in the view: it goes to the system only when the user's own gesture (not a redirect) led
/// there; otherwise nothing opens. Everything else the hook allows is the engine's to load.
NavigationVerdict decide_navigation(const NavigationStart& start, bool allowed) noexcept;

/// Whether a request for a new window (target=_blank, window.open, a modified or middle click)
/// hands its address to the system's handler: for http, https, mailto and tel addresses that
/// are clean enough to hand over. No new view is ever made; every other address goes nowhere.
bool new_window_opens_externally(std::string_view url) noexcept;

/// Carries out a new-window request: the address goes to the system's handler when
/// new_window_opens_externally allows it, and is dropped otherwise (a Debug line; a handler that
/// fails is a Warn line). Main thread only.
void open_new_window_request(std::string_view url);

} // namespace orlune::shell
