// SPDX-License-Identifier: MIT
#include "shell/opener.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

TEST(OpenerScope, allows_exactly_the_four_scheme_prefixes) {
    const OpenerScope scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"mailto:someone@example.com", true},
        {"tel:+4912345", true},
        {"http://example.com/", true},
        {"https://example.com/a?b=1", true},
        {"HTTPS://example.com/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https:/example.com", false},
        {"ftp://example.com/", false},
        {"orlune://open", false},
        {"https://exa mple.com/", false}, // spaces never go to another program
        {"https://example.com/\n--flag", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_scope_allows(scope, c.url), c.allowed) << c.url;
}

TEST(OpenerScope, exact_patterns_match_only_themselves) {
    const OpenerScope scope = {"https://example.com/only"};
    EXPECT_TRUE(opener_scope_allows(scope, "https://example.com/only"));
    EXPECT_FALSE(opener_scope_allows(scope, "https://example.com/only/more"));
}

TEST(SystemSchemes, only_schemes_the_web_view_has_nothing_for_go_to_the_system) {
    struct Case {
        const char* url;
        bool handed_over;
    };
    const Case cases[] = {
        {"zoommtg://meet.example/join?confno=123&pwd=x", true},
        {"chatapp://open", true},
        {"meetings:/l/meetup-join/19", true},
        {"webcal://calendar.example/feed.ics", true},
        {"WebCal://calendar.example/feed.ics", true}, // schemes compare in lower case
        {"orlune://open/projects", true},
        // What the web view loads or runs itself is never another program's business.
        {"https://example.com/", false},
        {"http://example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"blob:https://example.com/0b7c", false},
        {"about:blank", false},
        {"wss://example.com/socket", false},
        {"orlune-app://localhost/offline.html", false},
        // Nor anything with spaces or control characters, or what does not parse.
        {"zoommtg://meet.example/join?confno=1 --flag", false},
        {"zoommtg://meet.example/join\n", false},
        {"zoommtg://meet.example/join\x7f", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_system_scheme_address(c.url), c.handed_over) << c.url;
}

TEST(FileUrl, percent_encodes_every_byte_outside_the_plain_set) {
    struct Case {
        const char* path;
        const char* url;
    };
    const Case cases[] = {
        {"/home/ana/Downloads", "file:///home/ana/Downloads"},
        {"/home/ana/My Downloads", "file:///home/ana/My%20Downloads"},
        {"/tmp/a#b?c%d", "file:///tmp/a%23b%3Fc%25d"},
        {"/home/zoë/Téléchargements", "file:///home/zo%C3%AB/T%C3%A9l%C3%A9chargements"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
}

} // namespace
} // namespace orlune::shell
