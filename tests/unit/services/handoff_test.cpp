// SPDX-License-Identifier: MIT
// The hand-over payload and frame header, the same bytes on every platform.
#include "services/single_instance/handoff.h"

#include <gtest/gtest.h>

namespace orlune::single_instance {
namespace {

using namespace std::string_literals;

// Only a view of the text: the caller's string must outlive the span. The length comes from the
// view, so zero bytes inside a payload are kept.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Handoff, payload_is_the_directory_and_arguments_joined_with_bars_and_one_zero_byte) {
    const struct {
        std::string_view directory;
        std::vector<std::string> arguments;
        // A std::string built from s-literals, because a plain literal would be cut at its first
        // zero byte.
        std::string payload;
    } cases[] = {
        {"C:\\Work", {"C:\\Program Files\\orlune\\orlune.exe", "orlune://clients/7"},
         "C:\\Work|C:\\Program Files\\orlune\\orlune.exe|orlune://clients/7\0"s},
        {"/home/u", {"/usr/bin/orlune"}, "/home/u|/usr/bin/orlune\0"s},
        {"", {"orlune", ""}, "|orlune|\0"s},
        {"", {}, "\0"s},
        {"/tmp", {"orlune", "caf\xc3\xa9 \xe2\x98\x83"}, "/tmp|orlune|caf\xc3\xa9 \xe2\x98\x83\0"s},
    };
    for (const auto& c : cases) {
        // Each case runs both ways. That works because none of these arguments contains a bar,
        // which encoding does not mark in any way.
        EXPECT_EQ(encode_handoff(c.directory, c.arguments), c.payload) << c.directory;
        EXPECT_EQ(decode_handoff(bytes_of(c.payload)),
                  (Handoff{std::string(c.directory), c.arguments}))
            << c.directory;
    }
}

// An empty piece still counts: "w" followed by the zero has no arguments, while "w|" has one empty
// argument. Bad bytes are replaced after the split into pieces, so a cut sequence cannot swallow
// the bar behind it.
TEST(Handoff, decoding_stops_at_the_first_zero_splits_at_every_bar_and_replaces_bad_utf8) {
    const struct {
        std::string payload;
        Handoff expected;
    } cases[] = {
        {"w|a\0|b\0"s, {"w", {"a"}}},                                   // after the zero: ignored
        {"w|a"s, {"w", {"a"}}},                                         // no zero: every byte
        {""s, {"", {}}},                                                // nothing at all
        {"\0w|a"s, {"", {}}},
        {"w\0"s, {"w", {}}},
        {"w|\0"s, {"w", {""}}},
        {"|a||b|\0"s, {"", {"a", "", "b", ""}}},                        // empty pieces kept
        {"w|orlune://a?x=1|2\0"s, {"w", {"orlune://a?x=1", "2"}}},      // a bar splits a link
        {"w\xff|\xc3\x28|ok\0"s, {"w\xef\xbf\xbd", {"\xef\xbf\xbd(", "ok"}}}, // U+FFFD
        {"\xe2\x82|x\0"s, {"\xef\xbf\xbd", {"x"}}},                     // cut sequence
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_handoff(bytes_of(c.payload)), c.expected) << testing::PrintToString(c.payload);
}

TEST(Handoff, frame_header_is_the_tag_and_the_length_little_endian) {
    // Four different length bytes, so any mistake in their order shows. The tag bytes 06 06 00 00
    // read back as 6 * 256 + 6 = 1542.
    const FrameHeader header = frame_header(kHandoffTag, 0x01020304);
    EXPECT_EQ(header, (FrameHeader{0x06, 0x06, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}));
    const FrameInfo info = read_frame_header(header);
    EXPECT_EQ(info.tag, 1542u);
    EXPECT_EQ(info.payload_bytes, 0x01020304u);
}

// A directory with bad bytes is sent as empty and not repaired, since replacement characters would
// name a different folder.
TEST(Handoff, working_directory_is_sent_only_when_it_is_well_formed_utf8) {
    EXPECT_EQ(sendable_directory("/home/u/caf\xc3\xa9"), "/home/u/caf\xc3\xa9");
    EXPECT_EQ(sendable_directory("/home/u/\xff"), "");
    EXPECT_EQ(sendable_directory(std::nullopt), "");
}

} // namespace
} // namespace orlune::single_instance
