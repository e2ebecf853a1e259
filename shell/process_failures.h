// SPDX-License-Identifier: MIT
// What a window does when its web process goes: it loads again the address it showed, unless
// that has happened too often lately; then it shows the stopped screen, whose button goes back to
// the address. Written once for both backends, which only say what ended and why.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orlune::shell {

/// Why a window's web process ended.
enum class WebProcessFailure {
    Crashed,      ///< it crashed, or a signal killed it
    MemoryLimit,  ///< it was ended for the memory it used
    Ended,        ///< something else ended it
    Unresponsive, ///< it stopped responding and the shell ended it
    EngineGone,   ///< the engine's own process went, with every web view (Windows)
};

/// How long a web process may go without responding before the shell ends it (and the window
/// recovers as from any other failure).
inline constexpr std::chrono::seconds kUnresponsiveLimit{30};

/// "crashed", "ran out of memory", … for the log.
std::string_view describe(WebProcessFailure failure) noexcept;

/// The recent failures of one window's web process.
class ProcessFailures {
public:
    static constexpr int kLimit = 3;
    static constexpr std::chrono::minutes kSpan{2};

    /// Counts a failure at `now`; true when it is the kLimit-th within kSpan. The count starts
    /// over then: after the stopped screen, the user's reload has the whole allowance again.
    bool too_many(std::chrono::steady_clock::time_point now);

private:
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

/// The address the stopped screen `stopped_page` (a local page) has for a window that showed
/// `shown`: the page with the address in its "address" query parameter. A window that already
/// shows the stopped screen keeps its address as it is.
std::string stopped_screen_url(std::string_view stopped_page, std::string_view shown);

/// Where a window that showed `shown` goes after its web process failed with `failure`, and the
/// one log line about it. `stopped_page` empty: always `shown` again.
struct Recovery {
    std::string address;
    bool stopped = false; ///< the stopped screen, rather than the address again
};
Recovery recover(ProcessFailures& failures, std::string_view label, WebProcessFailure failure,
                 std::string_view shown, std::string_view stopped_page,
                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

} // namespace orlune::shell
