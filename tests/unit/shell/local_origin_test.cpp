// SPDX-License-Identifier: MIT
// The local origin's answers, as both backends serve them.
#include "shell/local_origin.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orlune::shell {
namespace {

// Checks the answers given for addresses of the local origin by calling local_response with a fake
// bundle and reading back status, headers and body. The fake serves two files, throws for one path
// and finds nothing for others, and it logs each path it is asked for. That log lets the tests
// tell an address refused before the lookup from one whose file was not found. Successful pages
// and scripts are checked first, then the path handed to the bundle, then the shared not-found
// page.
std::string header(const LocalResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return "<none>";
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

/// A bundle of two files; records the paths it was asked for.
struct Bundle {
    std::vector<std::string> asked;
    // The returned callable holds a pointer to this Bundle, so the Bundle must outlive it.
    AssetResolver resolver() {
        return [this](std::string_view path) -> std::optional<LocalAsset> {
            // Logged before any outcome is chosen, so a miss or a throw still leaves its path in
            // the list.
            asked.emplace_back(path);
            if (path == "/offline.html")
                return LocalAsset{"/offline.html", {'<', 'p', '>'}, {"'sha256-abc='"}};
            if (path == "/assets/offline-12345678.js") return LocalAsset{std::string(path), {'x'}, {}};
            // Stands for a resolver that fails midway; the caller is expected to turn the
            // exception into a 404 and not let it escape.
            if (path == "/throws") throw std::runtime_error("broken stream");
            return std::nullopt;
        };
    }
};

// script-src comes last here, and the page test expects the digest right after its 'self',
// followed by a separate frame-ancestors directive.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";

TEST(LocalOrigin, AnHtmlPageCarriesThePolicyWithItsDigests) {
    Bundle bundle;
    const auto response = local_response("orlune-app://localhost/offline.html?retry=1#top", bundle.resolver(), kPolicy);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.mime_type, "text/html");
    EXPECT_EQ(text(response.body), "<p>");
    EXPECT_EQ(bundle.asked, std::vector<std::string>{"/offline.html"}); // no query, no fragment
    // The whole vector is compared, so the order of the headers counts as well as their values,
    // and an extra header fails the test.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "text/html"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", "default-src 'self'; script-src 'self' 'sha256-abc='; frame-ancestors 'none'"},
    };
    EXPECT_EQ(response.headers, expected);
}

TEST(LocalOrigin, AScriptHasItsTypeAndNoPolicy) {
    Bundle bundle;
    const auto response = local_response("orlune-app://localhost/assets/offline-12345678.js", bundle.resolver(), kPolicy);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime_type, "text/javascript");
    EXPECT_EQ(header(response, "Content-Type"), "text/javascript");
    EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(response, "Cache-Control"), "no-store");
    EXPECT_EQ(header(response, "Content-Security-Policy"), "<none>");
}

// The bundle is asked for the address's path as the URL parser gives it: dot segments
// resolved, still percent-encoded, without query or fragment. (The GTK backend once took the
// engine's own path; the two agree on these.)
TEST(LocalOrigin, TheBundleIsAskedForTheParsedPath) {
    const struct {
        std::string_view address;
        std::string_view path;
    } cases[] = {
        {"orlune-app://localhost/offline.html", "/offline.html"},
        {"orlune-app://localhost/assets/../offline.html", "/offline.html"},
        {"orlune-app://localhost/./assets/./offline-12345678.js", "/assets/offline-12345678.js"},
        {"orlune-app://localhost/a%20b.html?x=%20", "/a%20b.html"},
        {"orlune-app://localhost/a b.html", "/a%20b.html"},
        {"orlune-app://localhost/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // A new bundle for each case, so the log holds exactly the one path asked for by this
        // address.
        Bundle bundle;
        (void)local_response(c.address, bundle.resolver(), kPolicy);
        EXPECT_EQ(bundle.asked, std::vector<std::string>{std::string(c.path)});
    }
}

TEST(LocalOrigin, EverythingElseIsAStaticNotFoundPage) {
    struct Case {
        std::string_view address;
        // True when the address itself is accepted and only the lookup fails; false when it must
        // be refused without consulting the bundle.
        bool asks_bundle;
    };
    const Case cases[] = {
        {"orlune-app://localhost/missing.html", true},
        {"orlune-app://localhost/throws", true},
        {"orlune-app://other/offline.html", false},          // another host of the scheme
        {"orlune-app://localhost:8080/offline.html", false}, // a port
        {"orlune-app://user@localhost/offline.html", false},
        {"https://localhost/offline.html", false},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Bundle bundle;
        const auto response = local_response(c.address, bundle.resolver(), kPolicy);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.reason, "Not Found");
        EXPECT_EQ(response.mime_type, "text/html");
        // The header carries a charset while mime_type above stays the bare type, unlike the
        // bundle's page, where both are "text/html".
        EXPECT_EQ(header(response, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header(response, "Cache-Control"), "no-store");
        EXPECT_EQ(header(response, "Content-Security-Policy"), "default-src 'none'; sandbox; frame-ancestors 'none'");
        EXPECT_EQ(text(response.body).find("<script"), std::string::npos);
        EXPECT_NE(text(response.body).find("Not found"), std::string::npos);
        // Every case looks the same from outside, so the log is the only sign of where the request
        // was turned down.
        EXPECT_EQ(bundle.asked.empty(), !c.asks_bundle);
    }
    // With an empty resolver even an address that the fake bundle would serve gets the 404.
    EXPECT_EQ(local_response("orlune-app://localhost/offline.html", AssetResolver{}, kPolicy).status, 404);
}

} // namespace
} // namespace orlune::shell
