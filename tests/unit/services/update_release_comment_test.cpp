// SPDX-License-Identifier: MIT
// The release a signature's trusted comment names, against the release being installed: what a
// server that serves old or foreign signed packages under a newer manifest runs into.
#include "services/update/release_comment.h"

#include <gtest/gtest.h>

namespace orlune::update {
namespace {

// Runs check_release_comment over a table of signed comments, each with the manifest's version and
// the package address, and compares the outcome with an exact error text. To pass, a comment must
// name its file and version once each, the version must equal the manifest's and be newer than the
// running one, and the file must be the one the address ends in. The second test pins how
// package_file_name gets that file name out of an address.
TEST(ReleaseComment, only_the_comment_of_this_release_and_package_passes) {
    const std::string url = "https://releases.example.test/desktop/orlune_1.0.2_x64-setup.exe";
    struct Case {
        std::string name;
        std::string comment;
        std::string release; // the manifest's version
        std::string url;
        std::string error; // empty: accepted
    };
    // Fields are separated by tabs, and a field's name ends at its first colon. So in the last
    // case `file:version:1.0.2` is a file called version:1.0.2 and does not count as a second
    // version.
    const std::string good = "timestamp:1767225600\tfile:orlune_1.0.2_x64-setup.exe\tversion:1.0.2\thashed";
    // Most rows change one thing against the good comment. The row with 1.0.0 under a manifest of
    // 9.9.9 is the important one: the manifest alone would look like an update, and only the
    // signed version shows that the package is old.
    const std::vector<Case> cases = {
        {"the release command's comment", good, "1.0.2", url, ""},
        {"fields in another order, no others", "version:1.0.2\tfile:orlune_1.0.2_x64-setup.exe", "1.0.2", url, ""},
        {"a percent-encoded address names the decoded file",
         "file:orlune 1.0.2.exe\tversion:1.0.2", "1.0.2", "https://r.example.test/orlune%201.0.2.exe", ""},
        {"old release under a newer manifest",
         "timestamp:1\tfile:orlune_1.0.2_x64-setup.exe\tversion:1.0.0\thashed", "9.9.9", url,
         "the package was signed as version 1.0.0 but the release manifest offers 9.9.9: refusing a "
         "package of another release"},
        {"newer pre-release of the same numbers", "file:orlune_1.0.2_x64-setup.exe\tversion:1.0.2-rc.1", "1.0.2", url,
         "the package was signed as version 1.0.2-rc.1 but the release manifest offers 1.0.2: "
         "refusing a package of another release"},
        {"version not a version", "file:orlune_1.0.2_x64-setup.exe\tversion:latest", "1.0.2", url,
         "the package was signed as version latest but the release manifest offers 1.0.2: refusing a "
         "package of another release"},
        {"same release, a signed release that is not newer than the running one",
         "file:orlune_1.0.2_x64-setup.exe\tversion:1.0.1", "1.0.1", url,
         "the package was signed as version 1.0.1, which is not newer than the running 1.0.1"},
        {"another platform's package of the release",
         "file:orlune_1.0.2_x64_en-US.msi\tversion:1.0.2", "1.0.2", url,
         "the package was signed as `orlune_1.0.2_x64_en-US.msi` but the release manifest's address "
         "names `orlune_1.0.2_x64-setup.exe`: refusing a package of another platform or release"},
        {"signed before the release command named anything", "orlune 1.0.2", "1.0.2", url,
         "the package's signature does not name its file and version: only packages signed by the "
         "release command (its trusted comment holds `file:` and `version:`) are installed"},
        {"minisign's own default comment", "timestamp:1767225600\tfile:orlune_1.0.2_x64-setup.exe\thashed",
         "1.0.2", url,
         "the package's signature does not name its version: only packages signed by the release "
         "command (its trusted comment holds `file:` and `version:`) are installed"},
        {"a version given twice counts as none",
         "file:orlune_1.0.2_x64-setup.exe\tversion:1.0.0\tversion:1.0.2", "1.0.2", url,
         "the package's signature does not name its version: only packages signed by the release "
         "command (its trusted comment holds `file:` and `version:`) are installed"},
        {"a field name inside a value is not a field", "file:version:1.0.2\tversion:1.0.2", "1.0.2",
         "https://r.example.test/version:1.0.2", ""},
    };
    // The running version, older than the 1.0.2 of most rows. The row that offers 1.0.1 has
    // matching file and version and fails only because equal is not newer.
    const Version current = *parse_version("1.0.1");
    for (const Case& c : cases) {
        // Both versions are dereferenced unchecked, so a row's release must be a valid version;
        // text that is not a version belongs in the comment column.
        const auto checked = check_release_comment(c.comment, *parse_version(c.release), current, c.url);
        if (c.error.empty())
            EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
        else
            EXPECT_EQ(checked ? std::string("(accepted)") : checked.error().message, c.error) << c.name;
    }
}

TEST(ReleaseComment, package_file_name_is_the_last_segment_of_the_path) {
    // The query and fragment are cut off before the last slash is looked for, otherwise the slash
    // in ?x=/b.deb would give b.deb.
    EXPECT_EQ(package_file_name("https://r.example.test/desktop/a.deb?x=/b.deb#c"), "a.deb");
    // Percent-decoding comes after the split: an encoded slash stays inside the segment, where
    // decoding first would give just b.deb.
    EXPECT_EQ(package_file_name("https://r.example.test/desktop/a%2Fb.deb"), "a/b.deb");
    // An address that ends in a slash names no file, and the result is empty rather than the
    // folder's name.
    EXPECT_EQ(package_file_name("https://r.example.test/desktop/"), std::nullopt);
    EXPECT_EQ(package_file_name("not a url"), std::nullopt);
}

} // namespace
} // namespace orlune::update
