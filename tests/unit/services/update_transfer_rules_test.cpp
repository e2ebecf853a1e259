// SPDX-License-Identifier: MIT
// The rules the HTTP clients share: the low-speed rule (kept by the WinHTTP client itself) and
// where a redirect leads.
#include "services/update/transfer_rules.h"

#include <gtest/gtest.h>

namespace orlune::update {
namespace {

using namespace std::chrono_literals;

// Pins when LowSpeedWatch calls a transfer stalled and where redirect_target leads. The watch is
// told of arrivals with their times and then asked about a later moment, so the test passes in
// made-up times and does not wait.
TEST(LowSpeedWatch, fewer_bytes_than_the_limit_over_the_window_is_a_stall) {
    // One byte a second over 30 seconds means 30 bytes per window. A byte every two seconds brings
    // about 15 and stalls; a byte a second reaches 30 and does not.
    const TransferLimits limits{.low_speed_bytes = 1, .low_speed_time = 30s};
    struct Arrival {
        std::chrono::milliseconds at;
        std::uint64_t bytes;
    };
    const struct {
        const char* name;
        std::vector<Arrival> arrivals;
        std::chrono::milliseconds checked_at;
        bool stalled;
    } cases[] = {
        {"nothing, before the window has passed", {}, 29'999ms, false},
        {"nothing for the whole window", {}, 30s, true},
        {"one byte every two seconds", [] {
             std::vector<Arrival> trickle;
             for (auto at = 0ms; at < 40s; at += 2s)
                 trickle.push_back({at, 1});
             return trickle;
         }(), 40s, true},
        {"one byte a second", [] {
             std::vector<Arrival> steady;
             for (auto at = 0ms; at <= 40s; at += 1s)
                 steady.push_back({at, 1});
             return steady;
         }(), 40s, false},
        {"a burst, then nothing for less than the window", {{5s, 1000}}, 34s, false},
        {"a burst, then nothing for the whole window", {{5s, 1000}}, 35s, true},
        {"a burst inside the window, long after the start", {{100s, 30}}, 120s, false},
    };
    // Case times are offsets from this start. A full window must pass after it before silence
    // counts, hence false at 29'999ms and true at 30s.
    const auto start = LowSpeedWatch::Clock::time_point{} + 1000s;
    for (const auto& c : cases) {
        // A new watch for each case, so that bytes of one do not count in the next.
        LowSpeedWatch watch(limits, start);
        for (const Arrival& arrival : c.arrivals)
            watch.received(arrival.bytes, start + arrival.at);
        EXPECT_EQ(watch.stalled(start + c.checked_at), c.stalled) << c.name;
    }
}

TEST(RedirectTarget, resolves_against_the_address_that_answered) {
    const struct {
        std::string_view location;
        std::string_view target;
    } cases[] = {
        {"https://other.test/x", "https://other.test/x"},
        {"/latest.json", "https://updates.test:8443/latest.json"},
        {"next?v=2#part", "https://updates.test:8443/desktop/next?v=2"},
        {"http://updates.test/plain", "http://updates.test/plain"},
    };
    for (const auto& c : cases) {
        // A path from the root keeps host and port 8443, a relative one replaces latest.json, and
        // the fragment is dropped.
        auto target = redirect_target("https://updates.test:8443/desktop/latest.json", c.location);
        ASSERT_TRUE(target) << c.location;
        EXPECT_EQ(*target, c.target);
        // A redirect to plain http still resolves; refusing it is left to whoever asks
        // is_https_address.
        EXPECT_EQ(is_https_address(*target), c.target.starts_with("https:")) << c.location;
    }
}

} // namespace
} // namespace orlune::update
