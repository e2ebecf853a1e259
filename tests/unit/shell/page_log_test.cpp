// SPDX-License-Identifier: MIT
#include "shell/page_log.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PageLogBudget::Clock;

TEST(PageLogBudget, a_flooding_page_gets_its_share_per_second_and_one_count_for_the_rest) {
    PageLogBudget budget;
    const Clock::time_point start{100s};
    // 1000 records within one second: the share is written, the rest only counted.
    std::uint32_t written = 0;
    for (int i = 0; i < 1000; ++i)
        if (budget.admit(start + i * 900us)) ++written;
    EXPECT_EQ(written, kPageRecordsPerSecond);
    EXPECT_EQ(budget.take_dropped(start + 950ms), 0u) << "the second is not over yet";
    EXPECT_EQ(budget.take_dropped(start + 1s), 1000u - kPageRecordsPerSecond);
    EXPECT_EQ(budget.take_dropped(start + 2s), 0u) << "reported once";

    // The next second has a share of its own, and a page that keeps flooding is reported
    // once for each second it floods.
    std::uint64_t reported = 0;
    written = 0;
    for (int second = 2; second < 5; ++second) {
        for (int i = 0; i < 100; ++i) {
            const auto now = start + second * 1s + i * 5ms;
            reported += budget.take_dropped(now);
            if (budget.admit(now)) ++written;
        }
    }
    reported += budget.take_dropped(start + 10s);
    EXPECT_EQ(written, 3 * kPageRecordsPerSecond);
    EXPECT_EQ(reported, 3 * (100u - kPageRecordsPerSecond));
}

TEST(PageLogBudget, a_quiet_page_loses_nothing) {
    PageLogBudget budget;
    for (int i = 0; i < 500; ++i) EXPECT_TRUE(budget.admit(Clock::time_point{i * 100ms}));
    EXPECT_EQ(budget.take_dropped(Clock::time_point{1000s}), 0u);
}

TEST(PageText, addresses_lose_query_and_fragment_and_texts_are_bounded) {
    struct Case {
        std::string_view url, expected;
    };
    const Case cases[] = {
        {"https://app.example/login?token=secret#state", "https://app.example/login"},
        {"https://app.example/a#b?c", "https://app.example/a"},
        {"orlune-app://localhost/offline.html", "orlune-app://localhost/offline.html"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(page_address(c.url), c.expected) << c.url;

    EXPECT_EQ(bounded_page_text("short"), "short");
    EXPECT_EQ(bounded_page_text(std::string(kPageTextBytes, 'x')).size(), kPageTextBytes);
    const std::string cut = bounded_page_text(std::string(100000, 'x'));
    EXPECT_EQ(cut, std::string(kPageTextBytes, 'x') + "\u2026");
    // A two-byte character across the limit is dropped whole, never split.
    EXPECT_EQ(bounded_page_text("ab\u00e9cd", 3), "ab\u2026");
    EXPECT_EQ(bounded_page_text("ab\u00e9cd", 4), "ab\u00e9\u2026");
}

} // namespace
} // namespace orlune::shell
