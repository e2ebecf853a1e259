// SPDX-License-Identifier: MIT
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace orlune::utf8 {
namespace {

// Table-driven checks of UTF-8 validation, repair and single code point coding. Each case gives
// the input, whether it is well formed, and its repaired text; for well-formed input that text
// equals the input.
struct Case {
    std::string_view input;
    bool valid;
    std::string_view replaced;
};

// Ill-formed sequences are replaced by maximal subpart, as browsers decode.
TEST(Utf8, validates_and_replaces_by_maximal_subpart) {
    // The number of replacements follows from where a sequence stops being possible. E2 80 is a
    // good start of three bytes, so it becomes one U+FFFD. After ED only 80 to 9F may follow, so
    // ED A0 80 gives three; after F4 only 80 to 8F, so F4 90 80 80 gives four.
    const Case cases[] = {
        {"plain ascii", true, "plain ascii"},
        {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},                       // U+FFFD itself
        {"a\xC0\xAFz", false, "a\xEF\xBF\xBD\xEF\xBF\xBDz"},          // overlong: two bytes, two
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xE2\x80", false, "\xEF\xBF\xBD"},                          // truncated: one
        {"\xE2\x80x", false, "\xEF\xBF\xBDx"},
        {"\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},         // above U+10FFFF
        {"\xFF", false, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid(c.input), c.valid) << c.input;
        EXPECT_EQ(replace_invalid(c.input), c.replaced) << c.input;
    }
}

TEST(Utf8, append_round_trips_through_decode) {
    // Covers encoded lengths of one to four bytes, with U+0000 as a real byte in the text.
    for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u2026', U'\uFFFF', U'\U0001F600', U'\U0010FFFF'}) {
        std::string text;
        append(text, cp);
        std::size_t index = 0;
        EXPECT_EQ(decode_next(text, index), cp);
        EXPECT_EQ(index, text.size());
    }
}

} // namespace
} // namespace orlune::utf8
