// SPDX-License-Identifier: MIT
// Semantic versions (https://semver.org, 2.0.0) as release manifests give them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::update {

/// A parsed semantic version. `pre_release` and `build` hold the dot-separated identifiers as
/// written (without the leading "-" or "+"); empty means none.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    /// The normalised text: "1.0.2", "1.0.2-beta.1", "1.0.2+7".
    std::string to_string() const;

    bool operator==(const Version&) const = default;
};

/// Parses a semantic version: three numbers without leading zeros, then optionally "-" and
/// pre-release identifiers, then optionally "+" and build metadata. No leading "v" here.
Result<Version> parse_version(std::string_view text);

/// `parse_version` after removing every leading letter "v" ("vv1.0.1" -> 1.0.1).
Result<Version> parse_release_version(std::string_view text);

/// Precedence order: major, minor, patch numerically; a pre-release ranks below its release;
/// pre-release identifiers as SemVer 2.0.0 says; then build metadata breaks the remaining tie
/// (none lowest, then identifier by identifier, numbers numerically, below alphanumerics).
/// Negative, zero or positive like `strcmp`.
int compare_versions(const Version& a, const Version& b) noexcept;

/// The version text with control characters, "+" and every non-ASCII byte percent-encoded, as
/// it is put into an endpoint URL.
std::string encode_version_for_url(std::string_view text);

} // namespace orlune::update
