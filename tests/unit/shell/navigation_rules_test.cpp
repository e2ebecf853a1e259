// SPDX-License-Identifier: MIT
// What becomes of top-level navigations and new-window requests, in both backends.
#include "shell/navigation_rules.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

TEST(NavigationRules, DecisionTable) {
    using O = NavigationOutcome;
    struct Case {
        std::string_view url;
        bool user_initiated;
        bool redirected;
        bool allowed;
        O outcome;
        bool started;
    };
    const Case cases[] = {
        // The hook's refusal stops every navigation, redirects included.
        {"https://elsewhere.example/", true, false, false, O::Cancel, false},
        {"https://elsewhere.example/", false, true, false, O::Cancel, false},
        {"orlune-app://localhost/offline.html", false, false, false, O::Cancel, false},
        {"webcal://calendar.example/feed.ics", true, false, false, O::Cancel, false},
        // Allowed web and local addresses load; Started once per navigation, not per redirect.
        {"https://app.orlune.io/login", false, false, true, O::Proceed, true},
        {"https://app.orlune.io/", true, false, true, O::Proceed, true},
        {"https://app.orlune.io/home", false, true, true, O::Proceed, false},
        {"orlune-app://localhost/offline.html", false, false, true, O::Proceed, true},
        {"about:blank", false, false, true, O::Proceed, true},
        // Another program's scheme the hook lets stay: the system's only by the user's own gesture.
        {"webcal://calendar.example/feed.ics", true, false, true, O::OpenExternal, false},
        {"webcal://calendar.example/feed.ics", false, false, true, O::Cancel, false},
        {"webcal://calendar.example/feed.ics", true, true, true, O::Cancel, false},
        {"zoommtg://meet.example/join?confno=1", true, false, true, O::OpenExternal, false},
        {"zoommtg://meet.example/join?confno=1", false, false, true, O::Cancel, false},
        {"mailto:team@orlune.io", true, false, true, O::OpenExternal, false},
        {"tel:+4930123", false, false, true, O::Cancel, false},
        // Never to the system: the engine's own schemes, or text that could smuggle arguments.
        // (Where the engine then cannot show them, the GTK backend keeps the page.)
        {"file:///C:/Windows/win.ini", true, false, true, O::Proceed, true},
        {"javascript:alert(1)", true, false, true, O::Proceed, true},
        {"data:text/html,x", true, false, true, O::Proceed, true},
        {"webcal://calendar.example/a b", true, false, true, O::Proceed, true},
        {"zoommtg://meet.example/join\n", true, false, true, O::Proceed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.user_initiated ? " user" : "") + (c.redirected ? " redirect" : "") +
                     (c.allowed ? " allowed" : " refused"));
        const auto verdict = decide_navigation({std::string(c.url), c.user_initiated, c.redirected}, c.allowed);
        EXPECT_EQ(verdict.outcome, c.outcome);
        EXPECT_EQ(verdict.report_started, c.started);
    }
}

TEST(NavigationRules, NewWindowsLeaveOnlyForWebMailAndPhoneAddresses) {
    const struct {
        std::string_view url;
        bool external;
    } cases[] = {
        {"https://docs.example/guide", true},
        {"http://docs.example/", true},
        {"HTTPS://docs.example/", true},
        {"mailto:team@orlune.io", true},
        {"tel:+4930123", true},
        {"tel:1", true},
        {"https://docs.example/a b", false}, // nothing with spaces goes to another program
        {"https://docs.example/\n--flag", false},
        {"file:///C:/Windows/win.ini", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"orlune-app://localhost/offline.html", false},
        {"webcal://calendar.example/feed.ics", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(new_window_opens_externally(c.url), c.external) << c.url;
}

} // namespace
} // namespace orlune::shell
