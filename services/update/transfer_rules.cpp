// SPDX-License-Identifier: MIT
#include "services/update/transfer_rules.h"

#include <fmt/format.h>

#include "base/url.h"

namespace orlune::update {

namespace {

std::string seconds_text(std::chrono::milliseconds duration) {
    // The general format drops trailing zeros: 30000 ms reads "30 s" and 1500 ms reads "1.5 s".
    return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000.0);
}

} // namespace

Error request_failure(std::string_view url, std::string_view reason) {
    return Error{fmt::format("error sending request for url ({}): {}", url, reason)};
}

std::string connect_timeout_reason(const TransferLimits& limits) {
    return fmt::format("no connection within {}", seconds_text(limits.connect_timeout));
}

std::string stall_reason(const TransferLimits& limits) {
    return fmt::format("the transfer stalled: less than {} byte/s for {}", limits.low_speed_bytes,
                       seconds_text(limits.low_speed_time));
}

std::string redirect_refused_reason(std::string_view target) {
    return fmt::format("refused the redirect to {}: only https is followed", target);
}

std::string too_many_redirects_reason() {
    return fmt::format("Maximum ({}) redirects followed", kMaxRedirects);
}

std::string cut_short_reason(std::optional<std::uint64_t> remaining) {
    if (remaining)
        return fmt::format("transfer closed with {} bytes remaining to read", *remaining);
    return "transfer closed with outstanding read data remaining";
}

// An address that does not parse counts as not https.
bool is_https_address(std::string_view url) {
    auto parsed = url::Url::parse(url);
    return parsed && parsed->scheme() == "https";
}

// Other 3xx codes, such as 300 and 304, are not followed.
bool is_followed_redirect(long status) noexcept {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> redirect_target(std::string_view from, std::string_view location) {
    // The base lets a relative Location work: "/b" keeps the scheme and host of the address that
    // answered. The target's scheme is not checked here; is_https_address answers that.
    ORLUNE_TRY(const url::Url base, url::Url::parse(from));
    ORLUNE_TRY(url::Url target, url::Url::parse(location, &base));
    std::string href = target.href();
    // The fragment stays on this side; the request line never carries one.
    if (const std::size_t hash = href.find('#'); hash != std::string::npos)
        href.resize(hash);
    return href;
}

// A speed limit of zero or less makes m_needed 0, and since no unsigned count is below 0, such a
// watch never reports a stall.
LowSpeedWatch::LowSpeedWatch(const TransferLimits& limits, Clock::time_point start)
    : m_window(limits.low_speed_time),
      m_needed(static_cast<std::uint64_t>(std::max<long>(0, limits.low_speed_bytes)) *
               static_cast<std::uint64_t>(std::max<std::int64_t>(1, limits.low_speed_time.count()))),
      m_start(start) {}

// Stores running totals, so the bytes in a window come from one subtraction instead of a sum over
// the samples.
void LowSpeedWatch::received(std::uint64_t bytes, Clock::time_point now) {
    m_total += bytes;
    m_samples.emplace_back(now, m_total);
}

bool LowSpeedWatch::stalled(Clock::time_point now) {
    // Before a full window has passed there is too little history to judge, so a slow start is not
    // a stall.
    if (now - m_start < m_window)
        return false;
    const Clock::time_point window_start = now - m_window;
    // The total at the window's start: the last sample at or before it (0 when none).
    while (m_samples.size() > 1 && m_samples[1].first <= window_start)
        m_samples.pop_front();
    // With a 30 s window at 55 s and totals of 1000 at 5 s, 1500 at 20 s and 1600 at 50 s, the
    // window starts at 25 s. The 5 s sample is dropped, before is 1500 and the window holds 100
    // bytes. Dropped samples are gone, so calls must not go back in time.
    const std::uint64_t before =
        !m_samples.empty() && m_samples.front().first <= window_start ? m_samples.front().second : 0;
    return m_total - before < m_needed;
}

} // namespace orlune::update
