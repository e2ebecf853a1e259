// SPDX-License-Identifier: MIT
#include "src/navigation/navigation.h"

#include <gtest/gtest.h>

#include "config/shell_config.h"

namespace orlune::navigation {
namespace {

// Checks where a navigation may go and which hosts count as the program's own. decide() looks at
// the scheme first and at the host for http and https targets; is_internal_host() answers the host
// question alone. may_ask_for_credentials() takes just an origin and measures it against the
// configured web application address, so its test uses that address instead of the constant here.
constexpr std::string_view kWebApp = "https://app.example.test";

// A failed parse is reported with EXPECT because ASSERT returns without a value, which a function
// with a result cannot do. The text is printed, so the bad table entry can be found.
url::Url parse(std::string_view text) {
    auto parsed = url::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return std::move(parsed).value();
}

TEST(Navigation, decides_by_scheme_and_host) {
    const struct {
        std::string_view target;
        Decision expected;
    } cases[] = {
        {"https://app.example.test/clients", Decision::Allow},
        {"https://APP.Example.TEST/x", Decision::Allow},          // host case folds
        {"http://app.example.test:8080/", Decision::Allow},       // any port, plain http too
        {"https://sub.app.example.test/", Decision::OpenExternally}, // sub-domains are other sites
        {"https://other.test/", Decision::OpenExternally},
        {"http://localhost:5173/", Decision::Allow},
        {"http://127.0.0.1:9/", Decision::Allow},
        {"http://127.0.0.2/", Decision::OpenExternally},
        {"mailto:someone@example.test", Decision::OpenExternally},
        {"tel:+441234", Decision::OpenExternally},
        {"data:text/html,hi", Decision::Allow},
        {"about:blank", Decision::Allow},
        {"blob:https://app.example.test/uuid", Decision::Allow},
        {"orlune-app://localhost/offline.html", Decision::Allow},
        // Every other scheme is left to the web view and the shell's handling of foreign
        // schemes: the policy neither opens them externally nor blocks them.
        {"file:///etc/passwd", Decision::Allow},
        {"ftp://app.example.test/report.csv", Decision::Allow},
        {"ftp://other.test/", Decision::Allow},
        {"javascript:alert(1)", Decision::Allow},
        {"zoommtg://zoom.example.test/join?confno=1", Decision::Allow},
        {"orlune://open/clients", Decision::Allow},
        {"MAILTO:someone@example.test", Decision::OpenExternally}, // parsing folds the scheme
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(parse(c.target), kWebApp), c.expected) << c.target;
}

TEST(Navigation, loopback_names_are_internal_on_any_port) {
    EXPECT_TRUE(is_internal_host(parse("http://localhost/"), kWebApp));
    EXPECT_TRUE(is_internal_host(parse("http://127.0.0.1:3000/"), kWebApp));
    EXPECT_TRUE(is_internal_host(parse("http://LOCALHOST/"), kWebApp)); // parsing folds it
}

// The loopback names depend on the web application address as well: when that does not parse, even
// localhost stops being internal.
TEST(Navigation, unparsable_web_app_url_makes_no_host_internal) {
    for (std::string_view target : {"https://app.example.test/", "http://localhost/",
                                    "http://127.0.0.1/"})
        EXPECT_FALSE(is_internal_host(parse(target), "not a url")) << target;
}

// Both sides need a host. In a mailto address the part after the @ is path text, so
// app.example.test there does not count as one, and a web application address without a host
// matches nothing.
TEST(Navigation, a_target_without_host_is_not_internal) {
    EXPECT_FALSE(is_internal_host(parse("mailto:a@app.example.test"), kWebApp));
    EXPECT_FALSE(is_internal_host(parse("https://app.example.test/"), "mailto:x"));
}

TEST(Navigation, only_internal_hosts_may_have_the_user_asked_for_credentials) {
    const std::string web_app(config::kWebAppUrl);
    const struct {
        std::string origin;
        bool asked;
    } cases[] = {
        {web_app, true},
        {"http://localhost:8080", true},
        {"http://127.0.0.1:3000", true},
        {"https://sign-in.other.test", false},
        {"http://127.0.0.4:8080", false},
        {"", false},
        {"not an origin", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_ask_for_credentials(c.origin), c.asked) << c.origin;
}

} // namespace
} // namespace orlune::navigation
