// SPDX-License-Identifier: MIT
#include "shell/navigation_hints.h"

#include <string>

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

using Clock = NavigationHints::Clock;
constexpr auto kMs = std::chrono::milliseconds(1);

TEST(NavigationHints, a_hint_is_taken_once_and_only_while_fresh) {
    // Times are passed in, so the test moves the clock by adding to this point and never has to
    // wait.
    const Clock::time_point t0{};
    NavigationHints hints;
    hints.record("https://a.test/one", t0);
    hints.record("https://a.test/two", t0);
    EXPECT_FALSE(hints.take("https://a.test/three", false, t0));
    // The limit is inclusive: a hint aged exactly kLifetime still counts.
    EXPECT_TRUE(hints.take("https://a.test/one", false, t0 + NavigationHints::kLifetime));
    // Asked at t0, when the hint would be fresh, so only its earlier use can explain the refusal.
    EXPECT_FALSE(hints.take("https://a.test/one", false, t0)) << "used up";
    // One moment past its lifetime the hint is gone, and the table with it.
    EXPECT_FALSE(hints.take("https://a.test/two", false, t0 + NavigationHints::kLifetime + kMs));
    EXPECT_EQ(hints.size(), 0u);
}

TEST(NavigationHints, forms_compare_without_query_and_fragment_links_exactly) {
    const Clock::time_point t0{};
    NavigationHints hints;
    hints.record("https://a.test/search#top", t0);
    // A failed take leaves the hint in place, which the next line needs to succeed.
    EXPECT_FALSE(hints.take("https://a.test/search?q=1", false, t0));
    EXPECT_TRUE(hints.take("https://a.test/search?q=1", true, t0));
}

TEST(NavigationHints, the_table_is_capped_and_drops_its_oldest) {
    const Clock::time_point t0{};
    NavigationHints hints;
    const std::size_t clicks = NavigationHints::kCapacity + 8;
    // Each hint is one millisecond younger than the one before, so the oldest is well defined.
    for (std::size_t i = 0; i < clicks; ++i)
        hints.record("https://a.test/" + std::to_string(i), t0 + i * kMs);
    EXPECT_EQ(hints.size(), NavigationHints::kCapacity);
    // The oldest survivor, number 8, is kCapacity milliseconds old here and must still be within
    // its lifetime.
    const auto now = t0 + clicks * kMs;
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_FALSE(hints.take("https://a.test/" + std::to_string(i), false, now)) << i;
    for (std::size_t i = 8; i < clicks; ++i)
        EXPECT_TRUE(hints.take("https://a.test/" + std::to_string(i), false, now)) << i;
}

} // namespace
} // namespace orlune::shell
