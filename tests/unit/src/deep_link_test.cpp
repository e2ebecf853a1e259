// SPDX-License-Identifier: MIT
#include "src/deep_link/deep_link.h"

#include <gtest/gtest.h>

namespace orlune::deep_link {
namespace {

// Checks two steps of deep-link handling: mapping a parsed link to an address under the web
// application, and picking links out of program arguments. The mapping cases go through target_of,
// which parses the text first, so their expected values show URL parsing and link_target combined.
constexpr std::string_view kWebApp = "https://app.example.test";

std::optional<std::string> target_of(std::string_view link_text,
                                     std::string_view web_app = kWebApp) {
    const auto link = url::Url::parse(link_text);
    // Without this check, a link that fails to parse would return nullopt and pass as a refused
    // scheme in other_schemes_map_to_nothing.
    EXPECT_TRUE(link) << link_text;
    return link ? link_target(*link, web_app) : std::nullopt;
}

TEST(DeepLink, maps_links_under_the_web_application) {
    const struct {
        std::string_view link, target;
    } cases[] = {
        {"orlune://clients/42/reports?tab=seo#top", "https://app.example.test/clients/42/reports?tab=seo"},
        {"orlune://clients/42?x=1#frag", "https://app.example.test/clients/42?x=1"},
        {"orlune:settings", "https://app.example.test/settings"},
        {"orlune:///a//b/", "https://app.example.test/a/b"},
        {"orlune://", "https://app.example.test/"},
        {"orlune://x?", "https://app.example.test/x?"},
        {"orlune://a//b///c/", "https://app.example.test/a/b/c"},
        {"ORLUNE://Clients/1", "https://app.example.test/Clients/1"}, // scheme lower-cased by parsing
        {"orlune://user:pw@host:99/p", "https://app.example.test/host/p"}, // credentials and port dropped
        // Dot segments are resolved when the link itself is parsed: the host always stays the
        // first segment, so a link cannot climb out of its place under the web application.
        {"orlune://h/%2e%2e/x", "https://app.example.test/h/x"},
        {"orlune://h/../../x", "https://app.example.test/h/x"},
        {"orlune:a/../../b", "https://app.example.test/a/../../b"}, // opaque path: the final parse

        {"orlune://ex%41mple/caf%C3%A9", "https://app.example.test/ex%41mple/caf%C3%A9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(target_of(c.link), c.target) << c.link;
}

TEST(DeepLink, base_loses_every_trailing_slash) {
    EXPECT_EQ(target_of("orlune://a", "https://app.example.test//"), "https://app.example.test/a");
}

TEST(DeepLink, other_schemes_map_to_nothing) {
    // orlunex begins with the accepted scheme's letters, so comparing only those letters would let
    // it through.
    for (std::string_view other : {"mailto:x", "https://app.example.test/a", "orlunex://a"})
        EXPECT_EQ(target_of(other), std::nullopt) << other;
}

TEST(DeepLink, arguments_are_picked_by_their_exact_prefix) {
    const std::vector<std::string> args = {"/usr/bin/orlune", "--flag",  "ORLUNE://clients/1",
                                           "orlune://a/1",    "orlune:b", "orlune://[bad",
                                           "orlune://b/2"};
    const auto links = links_in_args(args);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].href(), "orlune://a/1");
    EXPECT_EQ(links[1].href(), "orlune://b/2");
}

} // namespace
} // namespace orlune::deep_link
