// SPDX-License-Identifier: MIT
#include "shell/assets.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

// The scheme and host must match whole, and the host must end at the end of the string or at "/",
// "?" or "#". A longer host, a port or a user part makes the address Remote, and so does the local
// address standing inside another URL's path, so neither a prefix test nor a substring search
// would pass.
TEST(ClassifyOrigin, only_the_shells_own_origin_is_local) {
    struct Case {
        const char* href;
        OriginClass expected;
    };
    const Case cases[] = {
        {"orlune-app://localhost/", OriginClass::Local},
        {"orlune-app://localhost/splash.html", OriginClass::Local},
        {"orlune-app://localhost", OriginClass::Local},
        {"orlune-app://localhost?x=1", OriginClass::Local},
        {"orlune-app://localhost#top", OriginClass::Local},
        {"orlune-app://localhost.evil.example/", OriginClass::Remote},
        {"orlune-app://localhost:8080/", OriginClass::Remote},
        {"orlune-app://user@localhost/", OriginClass::Remote},
        {"orlune-app://other/", OriginClass::Remote},
        {"https://localhost/", OriginClass::Remote},
        {"http://127.0.0.1/orlune-app://localhost/", OriginClass::Remote},
        {"about:blank", OriginClass::Remote},
        {"", OriginClass::Remote},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_origin(c.href), c.expected) << c.href;
}

TEST(LocalPageUrl, joins_pages_to_the_local_origin) {
    EXPECT_EQ(local_page_url("splash.html"), "orlune-app://localhost/splash.html");
    // A leading slash is not doubled: both spellings of a page give one slash after the host.
    EXPECT_EQ(local_page_url("/offline.html"), "orlune-app://localhost/offline.html");
    EXPECT_EQ(local_page_url(""), "orlune-app://localhost/");
}

// The extension is matched without regard to case, so "/logo.SVG" is an image. A key with no known
// extension gets the generic binary type, even where a directory in its path has a dot.
TEST(MimeTypeFor, picks_by_extension_and_javascript_for_modules) {
    struct Case {
        const char* key;
        const char* type;
    };
    const Case cases[] = {
        {"/splash.html", "text/html"},
        {"/assets/config-BaRYZH0a.js", "text/javascript"},
        {"/assets/x.mjs", "text/javascript"},
        {"/assets/config-NtyHeNGy.css", "text/css"},
        {"/logo.SVG", "image/svg+xml"},
        {"/a.woff2", "font/woff2"},
        {"/.gitkeep", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.key), c.type) << c.key;
}

// The digests come already in their single quotes and are appended in order after the existing
// script-src sources; the directives around them keep their place.
TEST(ContentSecurityPolicyWith, adds_digests_to_script_src) {
    const std::vector<std::string> digests = {"'sha256-AAA='", "'sha256-BBB='"};
    EXPECT_EQ(content_security_policy_with("default-src 'self'; script-src 'self'; img-src data:", digests),
              "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; img-src data:");
    // Without script-src, default-src's sources are copied so that nothing else becomes allowed.
    EXPECT_EQ(content_security_policy_with("default-src 'self' orlune-ipc:", digests),
              "default-src 'self' orlune-ipc:; script-src 'self' orlune-ipc: 'sha256-AAA=' 'sha256-BBB='");
    // Neither directive: scripts are unrestricted already; the policy is left alone.
    EXPECT_EQ(content_security_policy_with("img-src data:", digests), "img-src data:");
    // With no digests to add, the policy comes back as it was.
    EXPECT_EQ(content_security_policy_with("script-src 'self'", {}), "script-src 'self'");
    // Directive names are matched in either case but keep their spelling, while outer blanks and
    // empty directives between semicolons are dropped.
    EXPECT_EQ(content_security_policy_with("  SCRIPT-SRC 'self' ;; ", {"'sha256-C='"}),
              "SCRIPT-SRC 'self' 'sha256-C='");
}

} // namespace
} // namespace orlune::shell
