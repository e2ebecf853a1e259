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
        // A file never replaces the page, however it is spelt (a dropped file the page left).
        {"file:///C:/Windows/win.ini", true, false, true, O::Cancel, false},
        {"FILE:///home/ann/report.csv", true, false, true, O::Cancel, false},
        {" file://server/share/x.csv", false, false, true, O::Cancel, false},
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

TEST(NavigationRules, OnlyTheShellAndLocalPagesReachTheLocalOrigin) {
    constexpr std::string_view kRemote = "https://app.orlune.io/home";
    constexpr std::string_view kLocal = "orlune-app://localhost/offline.html";
    const struct {
        std::string_view from;
        std::string_view to;
        bool by_shell;
        bool redirected;
        bool reached;
    } cases[] = {
        // The shell's own navigations go anywhere, from whatever is shown.
        {kRemote, kLocal, true, false, true},
        {"", "orlune-app://localhost/splash.html", true, false, true},
        {"about:blank", kLocal, true, false, true},
        // A local screen's own links and the splash's hand-on stay possible.
        {"orlune-app://localhost/stopped.html", kLocal, false, false, true},
        {kLocal, "orlune-app://localhost/missing.html", false, false, true},
        {"orlune-app://localhost/splash.html", kRemote, false, false, true},
        // A remote document, a blank one and anything unparsable never lead there, in any
        // spelling of the scheme or host.
        {kRemote, kLocal, false, false, false},
        {kRemote, "ORLUNE-APP://localhost/offline.html", false, false, false},
        {kRemote, "orlune-app://elsewhere/offline.html", false, false, false},
        {kRemote, "orlune-app:offline.html", false, false, false},
        {kRemote, " orlune-app://localhost/offline.html", false, false, false},
        {"about:blank", kLocal, false, false, false},
        {"", kLocal, false, false, false},
        {"orlune-app://localhost:1/offline.html", kLocal, false, false, false},
        {"https://localhost/", kLocal, false, false, false},
        // A redirect into the local origin is a server's doing, whoever started the navigation.
        {kRemote, kLocal, true, true, false},
        {kLocal, kLocal, false, true, false},
        // Other addresses are the hook's to decide.
        {kRemote, "https://elsewhere.example/", false, false, true},
        {kRemote, "https://elsewhere.example/", false, true, true},
        {kRemote, "about:blank", false, false, true},
        {kRemote, "orlune-apps://localhost/", false, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(may_reach_address(c.from, c.to, c.by_shell, c.redirected), c.reached)
            << c.from << " -> " << c.to << (c.by_shell ? " shell" : " page") << (c.redirected ? " redirect" : "");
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

TEST(PageOpens, OnlyListedSchemesFromAGestureInTheTopDocumentAndNeverTheSystemsOwn) {
    using V = PageOpenVerdict;
    const std::string_view listed[] = {"zoommtg", "webcal", "search-ms", "smb"}; // the last two never count
    const PageOpenOrigin click{true, true}, frame_click{true, false}, script{false, true};
    const struct {
        std::string_view url;
        PageOpenOrigin origin;
        V verdict;
    } cases[] = {
        {"mailto:team@orlune.io", click, V::Open},
        {"MAILTO:team@orlune.io", click, V::Open},
        {"tel:+4930123", click, V::Open},
        {"zoommtg://meet.example/join?confno=1", click, V::Open},
        {"webcal://calendar.example/feed.ics", click, V::Open},
        {"mailto:team@orlune.io", script, V::NoGesture},
        {"mailto:team@orlune.io", frame_click, V::NoGesture},
        {"zoommtg://meet.example/join?confno=1", script, V::NoGesture},
        {"tel:+4930123", frame_click, V::NoGesture},
        // Not on the list, or never handed over whatever the list says.
        {"chatapp://open", click, V::SchemeRefused},
        {"search-ms:query=invoice&crumb=location:\\\\attacker.example\\share", click, V::SchemeRefused},
        {"smb://attacker.example/share/run.exe", click, V::SchemeRefused},
        {"ms-msdt:/id PCWDiagnostic", click, V::NotAnAddress},
        {"ms-msdt:/id%20PCWDiagnostic", click, V::SchemeRefused},
        {"ms-officecmd:eyJ9", click, V::SchemeRefused},
        {"MS-Settings:privacy", click, V::SchemeRefused},
        {"shell:startup", click, V::SchemeRefused},
        {"ghelp:x", click, V::SchemeRefused},
        {"help:x", click, V::SchemeRefused},
        {"file:///C:/Windows/System32/calc.exe", click, V::SchemeRefused},
        {"sftp://attacker.example/", click, V::SchemeRefused},
        {"ftp://attacker.example/", click, V::SchemeRefused},
        {"javascript:alert(1)", click, V::SchemeRefused},
        {"orlune-app://localhost/offline.html", click, V::SchemeRefused},
        // Web addresses: a gesture always opens.
        {"https://docs.example/guide", click, V::Open},
        {"https://docs.example/guide", frame_click, V::Open},
        {"mailto:a@b.example?subject=x y", click, V::NotAnAddress},
        {"", click, V::NotAnAddress},
    };
    OpenRateLimiter limiter(0); // admits nothing: a gesture alone must open
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.origin.user_gesture ? " gesture" : "") +
                     (c.origin.top_document ? " top" : ""));
        EXPECT_EQ(judge_page_open(c.url, c.origin, listed, limiter, {}), c.verdict);
    }
}

TEST(PageOpens, WebAddressesWithoutAGestureLeaveAFewAMinute) {
    using namespace std::chrono_literals;
    const OpenRateLimiter::Clock::time_point t0{};
    // Seconds since the first open, and whether that open leaves; three in any 60 s.
    const struct {
        int second;
        bool admitted;
    } cases[] = {{0, true},  {1, true},  {1, true},  {2, false}, {30, false}, {59, false},
                 {60, true}, {60, false}, {61, true}, {62, true}, {119, false}, {120, true},
                 {500, true}, {500, true}, {500, true}, {500, false}};
    OpenRateLimiter limiter;
    for (const auto& c : cases) EXPECT_EQ(limiter.admit(t0 + std::chrono::seconds(c.second)), c.admitted) << c.second;

    OpenRateLimiter gate;
    const std::string_view none[] = {"webcal"};
    int opened = 0, floods = 0;
    for (int i = 0; i < 20; ++i) {
        const auto verdict = judge_page_open("https://ads.example/" + std::to_string(i), {false, true}, none, gate, t0);
        opened += verdict == PageOpenVerdict::Open;
        floods += verdict == PageOpenVerdict::Flood;
    }
    EXPECT_EQ(opened, static_cast<int>(kFloodOpens));
    EXPECT_EQ(floods, 20 - static_cast<int>(kFloodOpens));
    // A click is not held back by the flood, and does not count against it.
    EXPECT_EQ(judge_page_open("https://docs.example/", {true, true}, none, gate, t0), PageOpenVerdict::Open);
    EXPECT_EQ(judge_page_open("https://ads.example/x", {false, true}, none, gate, t0 + 59s), PageOpenVerdict::Flood);
    EXPECT_EQ(judge_page_open("https://ads.example/x", {false, true}, none, gate, t0 + 60s), PageOpenVerdict::Open);
}

TEST(PageOpens, MailKeepsOnlySubjectBodyCcAndBcc) {
    const struct {
        std::string_view url;
        std::string_view kept;
    } cases[] = {
        {"mailto:a@b.example", "mailto:a@b.example"},
        {"mailto:a@b.example?subject=Hi%20there", "mailto:a@b.example?subject=Hi%20there"},
        {"mailto:a@b.example?subject=Hi&body=Text&cc=c@d.example&bcc=e@f.example",
         "mailto:a@b.example?subject=Hi&body=Text&cc=c@d.example&bcc=e@f.example"},
        {"mailto:a@b.example?attach=C:%5Cboot.ini&subject=Hi", "mailto:a@b.example?subject=Hi"},
        {"mailto:a@b.example?Attachment=/etc/passwd&BODY=x&to=x@evil.example", "mailto:a@b.example?BODY=x"},
        {"mailto:a@b.example?attach=/etc/passwd", "mailto:a@b.example"},
        {"mailto:a@b.example?subject=a&&cc=c@d.example#frag", "mailto:a@b.example?subject=a&cc=c@d.example"},
        {"MAILTO:a@b.example?x=1", "MAILTO:a@b.example"},
        {"tel:+4930123?attach=x", "tel:+4930123?attach=x"}, // only mail addresses are touched
        {"https://example.com/?attach=x", "https://example.com/?attach=x"},
    };
    for (const auto& c : cases) EXPECT_EQ(mailto_with_known_fields(c.url), c.kept) << c.url;
}

TEST(PageOpens, TheBuildsListLeavesOutWhatNeverGoesOut) {
    for (const std::string_view scheme : listed_external_schemes()) {
        EXPECT_FALSE(scheme.empty());
        EXPECT_FALSE(is_never_handed_over_scheme(scheme)) << scheme;
    }
    for (const std::string_view scheme : {"file", "FILE", "smb", "sftp", "ftp", "search-ms", "ms-msdt", "ms-officecmd",
                                          "ms-settings", "shell", "ghelp", "help", "ms-anything"})
        EXPECT_TRUE(is_never_handed_over_scheme(scheme)) << scheme;
    for (const std::string_view scheme : {"mailto", "tel", "zoommtg", "msteams", "webcal", "ms"})
        EXPECT_FALSE(is_never_handed_over_scheme(scheme)) << scheme;
}

} // namespace
} // namespace orlune::shell
