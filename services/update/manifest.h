// SPDX-License-Identifier: MIT
// The release manifest an update endpoint serves, and the choice of the package that fits the
// running build.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "services/update/json_document.h"
#include "services/update/rfc3339.h"
#include "services/update/version.h"

namespace orlune::update {

/// Where one package lives and its signature (the Base64 text of its minisign file).
struct PlatformEntry {
    std::string url;
    std::string signature;

    bool operator==(const PlatformEntry&) const = default;
};

/// A parsed manifest. Per-platform shape: `platforms` set (top-level url and signature are
/// ignored). Flat shape: `platforms` empty and `flat` holds the one package for every platform.
struct ReleaseManifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<Timestamp> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<PlatformEntry> flat;
};

/// Reads a manifest from a JSON document (object, or array taken by position: version, notes,
/// pub_date, platforms, url, signature). Fails with the messages users see in the log:
/// "missing field `version`", "duplicate field `url`", "invalid value for `pub_date`: …",
/// "the `url` field was not set on the updater response", …
Result<ReleaseManifest> parse_manifest(const JsonDocument& document);

/// `read_json` then `parse_manifest`, for callers holding the text.
Result<ReleaseManifest> parse_manifest_text(std::string_view text);

/// The manifest rendered for debug lines: version, notes, time and package data.
std::string render_manifest_debug(const ReleaseManifest& manifest);

/// The package chosen for this build and the platform key it was found under.
struct ChosenPackage {
    std::string platform_key;
    PlatformEntry entry;
};

/// The platform keys tried, most specific first: "{os}-{arch}-{installer}" (when the build
/// has an installer kind) and "{os}-{arch}".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> installer);

/// Picks the package: the flat one, or the first of `keys` present in "platforms" (logging
/// each try at debug level). Fails with "None of the fallback platforms `[…]` were found in
/// the response `platforms` object".
Result<ChosenPackage> choose_package(const ReleaseManifest& manifest,
                                     const std::vector<std::string>& keys);

} // namespace orlune::update
