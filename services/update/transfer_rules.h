// SPDX-License-Identifier: MIT
// The transfer rules both HTTP clients keep alike (see http_client.h): the failure texts, which
// addresses and redirects are followed, and the low-speed rule. libcurl applies the time limits
// and redirects itself; WinHTTP gets them from here.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "services/update/http_client.h"

namespace orlune::update {

/// Redirects followed per request; the next one ends it.
inline constexpr int kMaxRedirects = 10;

/// "error sending request for url (URL): REASON", every transfer failure's form.
Error request_failure(std::string_view url, std::string_view reason);

// The reasons, as the failure texts carry them.
std::string connect_timeout_reason(const TransferLimits& limits);
std::string stall_reason(const TransferLimits& limits);
inline constexpr std::string_view kCancelledReason = "cancelled, the program is quitting";
inline constexpr std::string_view kNotHttpsReason = "only https addresses are fetched";
std::string redirect_refused_reason(std::string_view target);
std::string too_many_redirects_reason();
/// The connection ended before the body did: `remaining` bytes short of the announced length,
/// or (no length announced) before the chunked body's end.
std::string cut_short_reason(std::optional<std::uint64_t> remaining);

/// True for an address whose scheme is https (the only one fetched).
bool is_https_address(std::string_view url);

/// Whether a response with this status is followed to its Location (the GET is repeated).
bool is_followed_redirect(long status) noexcept;

/// Where a redirect leads: `location` resolved against the address that answered. Fails with
/// the URL parser's reason.
Result<std::string> redirect_target(std::string_view from, std::string_view location);

/// The low-speed rule: a transfer that received fewer than `low_speed_bytes` per second,
/// counted over the last `low_speed_time`, has stalled. Watched from `start` (once the
/// connection stands) on; only body bytes count.
class LowSpeedWatch {
  public:
    using Clock = std::chrono::steady_clock;
    LowSpeedWatch(const TransferLimits& limits, Clock::time_point start);

    void received(std::uint64_t bytes, Clock::time_point now);
    bool stalled(Clock::time_point now);

  private:
    std::chrono::milliseconds m_window;
    std::uint64_t m_needed; // bytes the window must hold
    Clock::time_point m_start;
    std::uint64_t m_total = 0;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> m_samples; // (when, total after)
};

} // namespace orlune::update
