// SPDX-License-Identifier: MIT
#include "services/update/byte_buffer.h"

#include <string>

#include <gtest/gtest.h>

namespace orlune::update {
namespace {

TEST(ByteBuffer, appends_across_growth_and_moves) {
    ByteBuffer buffer;
    EXPECT_EQ(buffer.size(), 0u);
    std::string expected;
    // Lengths run from 1000 to 1199, 219900 bytes in total, and the letter changes with each
    // piece, so a lost or misplaced piece shows up in the comparison.
    for (int i = 0; i < 200; ++i) {
        const std::string piece(static_cast<std::size_t>(1000 + i),
                                static_cast<char>('a' + i % 26));
        ASSERT_TRUE(buffer.append(piece));
        expected += piece;
    }
    EXPECT_EQ(buffer.view(), expected);
    buffer.shrink_to_fit();
    EXPECT_EQ(buffer.view(), expected);

    ByteBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.view(), expected);
    EXPECT_EQ(buffer.size(), 0u); // NOLINT(bugprone-use-after-move): moved-from is empty
    // Asking for less than is already stored must neither shrink nor cut the content.
    ASSERT_TRUE(moved.reserve(1));
    EXPECT_EQ(moved.size(), expected.size());
    EXPECT_EQ(moved.view(), expected);
}

} // namespace
} // namespace orlune::update
