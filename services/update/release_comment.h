// SPDX-License-Identifier: MIT
// What a release signature vouches for beyond the bytes: the release command writes the
// package's file name and the release version into the signature's trusted comment
// ("timestamp:…<TAB>file:<name><TAB>version:X.Y.Z<TAB>hashed"), which the global signature
// covers. Checking them stops a server from serving an older signed package as a newer release.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "services/update/version.h"

namespace orlune::update {

/// The `file:` and `version:` fields of a trusted comment (tab-separated `name:value` fields;
/// other fields are ignored). A field given twice counts as not given.
struct ReleaseComment {
    std::optional<std::string> file;
    std::optional<std::string> version;
};

ReleaseComment parse_release_comment(std::string_view trusted_comment);

/// The file name a package address ends in: its last path segment, percent-decoded. None
/// when the address does not parse or ends in "/".
std::optional<std::string> package_file_name(std::string_view address);

/// Checks a verified signature's trusted comment against the release being installed: its
/// version must equal `release` (and be newer than `current`), its file name must be the one
/// `download_url` ends in. A comment without those fields (a package not signed by the
/// release command) is refused.
Result<void> check_release_comment(std::string_view trusted_comment, const Version& release,
                                   const Version& current, std::string_view download_url);

} // namespace orlune::update
