// SPDX-License-Identifier: MIT
#include "shell/notifications.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

TEST(MarkupEscaped, a_body_stays_the_text_it_is_for_a_service_that_reads_markup) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain words", "plain words"},
        {"<a href=\"https://evil.test/\">Verify your account</a>",
         "&lt;a href=\"https://evil.test/\"&gt;Verify your account&lt;/a&gt;"},
        {"<img src=\"file:///etc/passwd\"/>", "&lt;img src=\"file:///etc/passwd\"/&gt;"},
        {"R&D &amp; co", "R&amp;D &amp;amp; co"}, // an entity in the text shows as typed
        {"caf\u00e9 \"quoted\" 'single'", "caf\u00e9 \"quoted\" 'single'"},
        {"/home/ana/Downloads\nsecond line", "/home/ana/Downloads\nsecond line"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markup_escaped(c.text), c.escaped) << c.text;
}

} // namespace
} // namespace orlune::shell
