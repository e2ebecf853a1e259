// SPDX-License-Identifier: MIT
#include "base/result.h"

#include <memory>

#include <gtest/gtest.h>

namespace orlune {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9')
        return fail("not a digit: {}", c);
    return c - '0';
}

Result<int> sum_of_digits(char a, char b) {
    ORLUNE_TRY(const int first, parse_digit(a));
    ORLUNE_TRY(const int second, parse_digit(b));
    return first + second;
}

Result<void> check_digit(char c) {
    ORLUNE_TRY_VOID(parse_digit(c));
    return {};
}

TEST(Result, try_propagates_the_first_failure) {
    EXPECT_EQ(*sum_of_digits('3', '4'), 7);
    const auto failed = sum_of_digits('3', 'x');
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "not a digit: x");
    EXPECT_TRUE(check_digit('1'));
    EXPECT_EQ(check_digit('?').error().message, "not a digit: ?");
}

TEST(Result, holds_move_only_values) {
    Result<std::unique_ptr<int>> boxed = std::make_unique<int>(5);
    ASSERT_TRUE(boxed);
    std::unique_ptr<int> taken = std::move(boxed).value();
    EXPECT_EQ(*taken, 5);
    EXPECT_EQ(fmt::format("{}", Error{"why"}), "why");
}

} // namespace
} // namespace orlune
