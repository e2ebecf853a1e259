// SPDX-License-Identifier: MIT
// What pages may put into the program's log: records cut to a bounded size, addresses without
// their query and fragment (tokens travel there), and a bounded number of records per second
// for each window, so a page cannot flood the log file or push everything else out of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orlune::shell {

/// Records one window's pages may write in any one second.
inline constexpr std::uint32_t kPageRecordsPerSecond = 20;
/// The longest page text (message or location) that reaches the log, in bytes.
inline constexpr std::size_t kPageTextBytes = 2000;

/// The longest location a page gives its record (part of the record's target), in bytes.
inline constexpr std::size_t kPageLocationBytes = 200;

/// `url` without its query and fragment.
std::string_view page_address(std::string_view url) noexcept;

/// `text` cut to at most `limit` bytes at a character boundary, with "…" added when cut.
std::string bounded_page_text(std::string_view text, std::size_t limit = kPageTextBytes);

/// The page records of one window: at most kPageRecordsPerSecond in each one-second interval;
/// the rest are counted so that one summary line can stand for them. Not thread-safe (the
/// shell uses it on the main thread).
class PageLogBudget {
public:
    using Clock = std::chrono::steady_clock;

    /// True when a record arriving at `now` may be written; false counts it as dropped.
    bool admit(Clock::time_point now) noexcept;

    /// The number of records dropped in an interval that has ended by `now`, once (then 0).
    /// While the interval in which they were dropped still runs, 0.
    std::uint64_t take_dropped(Clock::time_point now) noexcept;

private:
    Clock::time_point m_interval_start{};
    bool m_started = false;
    std::uint32_t m_written = 0;
    std::uint64_t m_dropped = 0;
};

} // namespace orlune::shell
