// SPDX-License-Identifier: MIT
#include "services/update/version.h"

#include <gtest/gtest.h>

namespace orlune::update {
namespace {

// For inputs that have to parse. A failure is recorded and a default Version returned, so the
// calling loop goes on to its other rows; ASSERT_TRUE cannot be used here because it needs a
// function that returns void.
Version must_parse(std::string_view text) {
    auto version = parse_version(text);
    EXPECT_TRUE(version) << text << ": " << (version ? "" : version.error().message);
    return version ? *version : Version{};
}

TEST(Version, parses_and_normalises) {
    struct Case {
        std::string_view input;
        std::string_view normalised;
    };
    // The braced list lives as long as the loop does, and the views point at string literals, so
    // no row dangles.
    for (const Case& c : std::initializer_list<Case>{
             {"1.0.1", "1.0.1"},
             {"0.0.0", "0.0.0"},
             {"10.20.30", "10.20.30"},
             {"1.0.2-beta.1", "1.0.2-beta.1"},
             {"1.0.2+2", "1.0.2+2"},
             {"1.0.2-rc.1+build.7", "1.0.2-rc.1+build.7"},
             {"1.0.0-alpha-a.b-c", "1.0.0-alpha-a.b-c"},
             {"1.0.0+001", "1.0.0+001"}, // leading zeros are fine in build metadata
         })
        EXPECT_EQ(must_parse(c.input).to_string(), c.normalised);
}

TEST(Version, rejects_what_is_not_a_semantic_version) {
    // Near misses of the accepted forms. "1.0.0-01" fails because a numeric pre-release part may
    // not have a leading zero, while "1.0.0+001" is accepted above. The twenty nines exceed
    // 18446744073709551615, the largest 64-bit value, and must be refused rather than wrapped.
    // "v1.0.0" is refused here because only parse_release_version strips the letter.
    for (std::string_view input :
         {"", "1", "1.0", "1.0.", "1..0", "01.0.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b",
          "1.0.0-a_b", "a.b.c", "1.0.0 ", "v1.0.0", "1.0.0.0", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_version(input)) << input;
}

TEST(Version, leading_letters_v_are_removed_for_releases) {
    EXPECT_EQ(parse_release_version("v1.0.1")->to_string(), "1.0.1");
    // Every leading 'v' goes, not just the first.
    EXPECT_EQ(parse_release_version("vvv1.0.1")->to_string(), "1.0.1");
    EXPECT_FALSE(parse_release_version("V1.0.1"));
    // Nothing is left once the letter is removed, and empty text is not a version.
    EXPECT_FALSE(parse_release_version("v"));
}

// The list covers one ordering rule after another. A shorter pre-release comes first (alpha before
// alpha.1), numbers come before words (alpha.1 before alpha.beta), numbers compare by value
// (beta.2 before beta.11) and a release follows its pre-releases. SemVer ignores build metadata,
// but here it decides between otherwise equal versions: 1.0.2, then +1, +2, +10 and +a.
TEST(Version, precedence_follows_semver_and_build_metadata_breaks_ties) {
    // Each version is newer than the one before it.
    const std::vector<std::string_view> ascending = {
        "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.1",        "1.0.2-beta.1",  "1.0.2",
        "1.0.2+1",    "1.0.2+2",      "1.0.2+10",      "1.0.2+a",
        "1.0.10",     "1.1.0",        "2.0.0",         "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        // Compares every ordered pair, not just neighbours, so swapped arguments and a version
        // against itself are covered too.
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const int order = compare_versions(must_parse(ascending[i]), must_parse(ascending[j]));
            // The result must be exactly -1, 0 or 1; a value with merely the right sign would
            // fail.
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(order, expected) << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(Version, url_encoding_escapes_plus_controls_and_non_ascii) {
    EXPECT_EQ(encode_version_for_url("1.0.1"), "1.0.1");
    EXPECT_EQ(encode_version_for_url("1.0.1+build.5"), "1.0.1%2Bbuild.5");
    // Escaping works byte by byte: U+00E9 is C3 A9 in UTF-8 and becomes two escapes, and the
    // control byte 01 becomes %01.
    EXPECT_EQ(encode_version_for_url("1.0.1-\xC3\xA9\x01"), "1.0.1-%C3%A9%01");
}

} // namespace
} // namespace orlune::update

#include "services/update/client.h"

namespace orlune::update {
namespace {

// A variable may be written with plain braces or with percent-encoded ones, %7B%7B and %7D%7D, as
// a URL library may leave them.
TEST(EndpointTemplate, fills_both_spellings_of_the_four_variables) {
    // The version contains a plus sign on purpose: it must reach the URL as 1.0.1%2B7, so the
    // filled value is escaped while the rest of the template is left alone.
    BuildFacts facts{.current_version = "1.0.1+7", .os_name = "windows", .arch_name = "x86_64"};
    struct Case {
        std::string_view endpoint;
        // No value means the installer kind is not known, and {{bundle_type}} is then filled with
        // "unknown".
        std::optional<InstallerKind> kind;
        std::string_view filled;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"https://u.test/desktop/latest.json", InstallerKind::Nsis,
              "https://u.test/desktop/latest.json"},
             {"https://u.test/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}",
              InstallerKind::Nsis, "https://u.test/windows/x86_64/1.0.1%2B7?b=nsis"},
             {"https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
              "%7B%7Bbundle_type%7D%7D",
              std::nullopt, "https://u.test/windows-x86_64/1.0.1%2B7/unknown"},
             {"https://u.test/{{bundle_type}}/{{bundle_type}}", InstallerKind::AppImage,
              "https://u.test/appimage/appimage"},
         }) {
        // The same facts serve all rows, so the kind has to be set again before each call.
        facts.installer_kind = c.kind;
        EXPECT_EQ(fill_endpoint_template(c.endpoint, facts), c.filled) << c.endpoint;
    }
}

TEST(InstallerKindNames, round_trip_and_none) {
    // A new installer kind has to be added to this list by hand, or its name goes untested.
    for (InstallerKind kind : {InstallerKind::Deb, InstallerKind::Rpm, InstallerKind::AppImage,
                               InstallerKind::Msi, InstallerKind::Nsis})
        EXPECT_EQ(parse_installer_kind(installer_kind_name(kind)), kind);
    EXPECT_FALSE(parse_installer_kind("none"));
    // Names are matched by exact case; the lower-case form is the one that goes into endpoints.
    EXPECT_FALSE(parse_installer_kind("NSIS"));
}

} // namespace
} // namespace orlune::update
