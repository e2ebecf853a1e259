// SPDX-License-Identifier: MIT
#include "shell/process_failures.h"

#include <algorithm>

#include "base/log.h"
#include "base/url.h"
#include "shell/assets.h"

namespace orlune::shell {

namespace {

// Chooses where a window goes after its web process has failed, and logs that choice. recover asks
// the window's ProcessFailures whether failures have piled up; if not, it returns the shown
// address, otherwise the address built by stopped_screen_url. The only state is the list of
// failure times, which the caller owns and passes in for each window.
constexpr std::string_view kTarget = "orlune_shell::web_process";

/// `text` as a query parameter's value: everything but the unreserved characters escaped.
std::string query_value(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Taken as unsigned so that the shift below gives an index from 0 to 15 for bytes above 0x7F
    // as well.
    for (const unsigned char byte : text) {
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += static_cast<char>(byte);
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

} // namespace

std::string_view describe(WebProcessFailure failure) noexcept {
    switch (failure) {
    case WebProcessFailure::Crashed: return "crashed";
    case WebProcessFailure::MemoryLimit: return "ran out of memory";
    case WebProcessFailure::Ended: return "was ended";
    case WebProcessFailure::Unresponsive: return "stopped responding";
    case WebProcessFailure::EngineGone: return "went with the web engine";
    }
    return "ended";
}

bool ProcessFailures::too_many(std::chrono::steady_clock::time_point now) {
    // Failures at 0:00, 0:50 and 1:40 make three and return true; were the third at 2:00, the
    // first would be exactly kSpan old and dropped, leaving two.
    std::erase_if(m_times, [now](auto when) { return now - when >= kSpan; });
    m_times.push_back(now);
    if (static_cast<int>(m_times.size()) < kLimit) return false;
    m_times.clear();
    return true;
}

std::string stopped_screen_url(std::string_view stopped_page, std::string_view shown) {
    const std::string page = local_page_url(stopped_page);
    if (const auto address = url::Url::parse(shown)) {
        std::string bare = address->href();
        // Compared without query and fragment, since a stopped screen already carries its address
        // parameter. Wrapping it again would make the page's own address the one to go back to.
        if (const auto query = bare.find_first_of("?#"); query != std::string::npos) bare.resize(query);
        if (bare == page) return std::string(shown);
    }
    // Escaping keeps the shown address a single parameter: "a?b=1&c" becomes "a%3Fb%3D1%26c", so
    // its "&" cannot start another one.
    return page + "?address=" + query_value(shown);
}

Recovery recover(ProcessFailures& failures, std::string_view label, WebProcessFailure failure,
                 std::string_view shown, std::string_view stopped_page,
                 std::chrono::steady_clock::time_point now) {
    // The order matters: too_many records the failure and may clear the list, so it must run once
    // per failure, and with no stopped page nothing is counted.
    if (!stopped_page.empty() && failures.too_many(now)) {
        ORLUNE_LOG(Error, kTarget,
                   "window {}: the web process {}; it failed {} times within {} minutes, so the stopped screen is shown",
                   label, describe(failure), ProcessFailures::kLimit, ProcessFailures::kSpan.count());
        return {stopped_screen_url(stopped_page, shown), true};
    }
    ORLUNE_LOG(Error, kTarget, "window {}: the web process {}; loading {} again", label, describe(failure),
               shown);
    return {std::string(shown), false};
}

} // namespace orlune::shell
