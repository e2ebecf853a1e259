// SPDX-License-Identifier: MIT
#include "shell/process_failures.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ProcessFailures, the_third_failure_within_two_minutes_stops_and_the_count_starts_over) {
    ProcessFailures failures;
    const Clock::time_point start{1000s};
    EXPECT_FALSE(failures.too_many(start));
    EXPECT_FALSE(failures.too_many(start + 30s));
    EXPECT_TRUE(failures.too_many(start + 119s));
    // After the stopped screen the user's reload has the whole allowance again.
    EXPECT_FALSE(failures.too_many(start + 120s));
    EXPECT_FALSE(failures.too_many(start + 121s));
    EXPECT_TRUE(failures.too_many(start + 122s));
}

TEST(ProcessFailures, failures_spread_wider_than_two_minutes_keep_reloading) {
    ProcessFailures failures;
    const Clock::time_point start{1000s};
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(failures.too_many(start + i * 61s)) << "failure " << i;
}

TEST(ProcessFailures, recovery_goes_back_to_the_address_then_to_the_stopped_screen_with_it) {
    ProcessFailures failures;
    const Clock::time_point start{1000s};
    const std::string shown = "https://app.example.test/clients/42?tab=seo&x=a b#top";
    for (int i = 0; i < 2; ++i) {
        const Recovery again = recover(failures, "main", WebProcessFailure::Crashed, shown, "stopped.html", start + i * 1s);
        EXPECT_EQ(again.address, shown);
        EXPECT_FALSE(again.stopped);
    }
    const Recovery stopped = recover(failures, "main", WebProcessFailure::Crashed, shown, "stopped.html", start + 2s);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.address, "orlune-app://localhost/stopped.html?address="
                               "https%3A%2F%2Fapp.example.test%2Fclients%2F42%3Ftab%3Dseo%26x%3Da%20b%23top");

    // No stopped page: the window reloads whatever happens.
    ProcessFailures unlimited;
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(recover(unlimited, "splash", WebProcessFailure::MemoryLimit, "orlune-app://localhost/splash.html", "",
                             start + i * 1s).stopped);
}

TEST(ProcessFailures, the_stopped_screen_keeps_its_own_address) {
    const std::string stopped = "orlune-app://localhost/stopped.html?address=https%3A%2F%2Fapp.example.test%2F";
    EXPECT_EQ(stopped_screen_url("stopped.html", stopped), stopped);
    EXPECT_EQ(stopped_screen_url("stopped.html", "orlune-app://localhost/offline.html"),
              "orlune-app://localhost/stopped.html?address=orlune-app%3A%2F%2Flocalhost%2Foffline.html");
}

} // namespace
} // namespace orlune::shell
