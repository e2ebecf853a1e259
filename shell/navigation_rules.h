// SPDX-License-Identifier: MIT
// What becomes of a top-level navigation and of a request for a new window, once the window's
// navigation hook has answered. Both backends follow these rules; each only reports what its
// engine tells it (who started a navigation, whether it was redirected) and carries out the
// outcome.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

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

/// Whether `url` is a file: address (in any case, after the blanks an engine strips). Such an
/// address never loads into a window or a frame: engines load a file there when it is dropped
/// where no drop zone takes it.
bool is_file_address(std::string_view url) noexcept;

/// What becomes of a top-level navigation once the window's hook answered `allowed`. An address
/// of another program's scheme (is_system_scheme_address) the hook lets stay has nothing to show
/// in the view: it goes to the system only when the user's own gesture (not a redirect) led
/// there; otherwise nothing opens. A file: address never loads (a dropped file the page did not
/// take). Everything else the hook allows is the engine's to load.
NavigationVerdict decide_navigation(const NavigationStart& start, bool allowed) noexcept;

/// Whether a top-level navigation may go to `to`. An address of the local scheme (any host: the
/// scheme's handler answers them all) is reached only by the shell's own navigations
/// (`started_by_shell`) and by a document on the local origin (`from`, classify_origin) leading to
/// another local page; a remote document, about:blank and a redirect (servers redirect, the
/// local origin never does) do not reach it. Every other address is left to the window's hook.
bool may_reach_address(std::string_view from, std::string_view to, bool started_by_shell,
                       bool redirected) noexcept;

/// Whether a request for a new window (target=_blank, window.open, a modified or middle click)
/// may hand its address to the system's handler: for http, https, mailto and tel addresses that
/// are clean enough to hand over. No new view is ever made; every other address goes nowhere.
bool new_window_opens_externally(std::string_view url) noexcept;

/// What led a page to an address that would leave the program.
struct PageOpenOrigin {
    bool user_gesture = false; ///< a user's click or key press, not a script or a redirect on its own
    bool top_document = false; ///< the top document of the window, not a frame inside it
};

/// Schemes that never go to another program, whatever the build's list says: file-system,
/// network-share and remote-shell schemes, the system's shell, search, help and settings
/// schemes, and every "ms-" scheme (the system's and office programs' own handlers, several of
/// which open remote files or run diagnostics). Compared in lower case.
bool is_never_handed_over_scheme(std::string_view scheme) noexcept;

/// Opens without a user gesture that may leave within kFloodWindow; the rest are refused.
inline constexpr std::size_t kFloodOpens = 3;
inline constexpr std::chrono::seconds kFloodWindow{60};

/// Counts opens in a sliding window: at most `limit` admitted in any `window`.
class OpenRateLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    OpenRateLimiter(std::size_t limit = kFloodOpens, Clock::duration window = kFloodWindow) noexcept
        : m_limit(limit), m_window(window) {}
    /// Admits one open at `now` (times never go back) when fewer than the limit were admitted
    /// in the window before it.
    bool admit(Clock::time_point now);

  private:
    std::size_t m_limit;
    Clock::duration m_window;
    std::deque<Clock::time_point> m_admitted;
};

enum class PageOpenVerdict {
    Open,          ///< hand it over
    NotAnAddress,  ///< spaces, control characters, or no URL at all
    SchemeRefused, ///< a scheme that is not on the list, or one that never goes out
    NoGesture,     ///< a scheme (or a new window) that needs the user's own gesture in the top document
    Flood,         ///< a web address without a gesture, beyond the few the limiter lets go
};

/// Whether an address a page led to goes to the system's handler:
///  - http and https: with a user gesture always; without one while `limiter` admits it;
///  - mailto, tel and the build's `listed_schemes`: only from a user gesture in the top
///    document, and never a scheme of is_never_handed_over_scheme;
///  - anything else: never.
/// `limiter` is consulted only for a web address without a gesture.
PageOpenVerdict judge_page_open(std::string_view url, PageOpenOrigin origin,
                                std::span<const std::string_view> listed_schemes,
                                OpenRateLimiter& limiter, OpenRateLimiter::Clock::time_point now);

/// The build's list of other programs' schemes a page may hand over (config::kExternalSchemes,
/// comma-separated), split; names on the never list are left out.
std::span<const std::string_view> listed_external_schemes();

/// A mailto: address with only subject, body, cc and bcc kept in its query (in their order; any
/// other field, such as one naming an attachment, is dropped). Other addresses come back as
/// they are.
std::string mailto_with_known_fields(std::string_view url);

/// While one lives, addresses handed over through open_for_page on this thread count as led to
/// by `origin`. The backends set one around the window's navigation hook. Without one an open
/// has no gesture and no top document.
class PageOpenScope {
  public:
    explicit PageOpenScope(PageOpenOrigin origin) noexcept;
    ~PageOpenScope();
    PageOpenScope(const PageOpenScope&) = delete;
    PageOpenScope& operator=(const PageOpenScope&) = delete;

  private:
    PageOpenOrigin m_previous;
    bool m_had_previous;
};

/// Hands `url`, which a page led to, to the system's handler when judge_page_open allows it
/// (with the origin of the current PageOpenScope, the build's list and the process's one
/// limiter); mailto: addresses lose their unknown fields first. A refusal is one Debug line and
/// success; only a handler that fails is an error. Main thread only.
Result<void> open_for_page(std::string_view url);

/// A top-level navigation as an engine that asks before it starts reports it: the window's
/// `hook` is asked (what it hands to the system counts as led to by the navigation's own user
/// gesture, in the top document), then decide_navigation; an OpenExternal outcome is handed over
/// through open_for_page here. Main thread only.
NavigationVerdict start_top_level_navigation(const NavigationStart& start,
                                             const std::function<bool(std::string_view)>& hook);

/// Carries out a new-window request: the address goes to the system's handler when
/// new_window_opens_externally allows it and the user's own gesture asked for it (then as
/// open_for_page), and is dropped otherwise (a Debug line; a handler that fails is a Warn line).
/// Main thread only.
void open_new_window_request(std::string_view url, PageOpenOrigin origin);

} // namespace orlune::shell
