// SPDX-License-Identifier: MIT
#include "services/update/manifest.h"

#include <array>

#include <fmt/format.h>

#include "base/log.h"
#include "services/update/update_log.h"
#include "services/update/url_check.h"

namespace orlune::update {

namespace {

using nlohmann::json;
using Path = std::vector<std::string>;

// The member names a manifest knows, in the order the array form takes them.
constexpr std::array<std::string_view, 6> kMembers = {"version",   "notes", "pub_date",
                                                      "platforms", "url",   "signature"};

// "integer `5`", "boolean `true`", "map", … : what was found where something else belonged.
std::string describe(const json& value) {
    // Turns a parsed JSON document into a release manifest and picks the package for the running
    // platform. The root may be an object or an array; both are first reduced to one table of
    // member pointers, so the later checks are the same for each. Packages come either as a map of
    // platforms or as a single url and signature, and a successful parse fills exactly one of the
    // two. Choosing a package relies on that. The first problem met ends the parse with an error.
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
        return fmt::format("string {}", value.dump());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "binary data";
    }
}

Unexpected<Error> invalid_type(const json& value, std::string_view expected) {
    return fail("invalid type: {}, expected {}", describe(value), expected);
}

// A member as the manifest gives it; null counts as absent for the optional members.
struct Members {
    // Borrowed pointers into the JSON document, in the order of kMembers; null marks a member that
    // was not given. The document must stay alive and unchanged while they are used.
    std::array<const json*, kMembers.size()> value{};
    const json* get(std::string_view name) const {
        for (std::size_t i = 0; i < kMembers.size(); ++i)
            if (kMembers[i] == name)
                return value[i];
        return nullptr;
    }
};

Result<std::string> read_string(const json& value) {
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::string> read_url(const json& value) {
    ORLUNE_TRY(std::string text, read_string(value));
    auto parsed = parse_absolute_url(text);
    // The text is printed as a JSON string, so its quotes and control characters appear escaped in
    // the message.
    if (!parsed)
        return fail("invalid value: string {}, expected an absolute URL: {}", json(text).dump(),
                    parsed.error().message);
    return std::move(parsed).value(); // serialized: what the transfer library is given

}

Result<PlatformEntry> read_platform_entry(const JsonDocument& document, const json& value,
                                          const Path& path) {
    PlatformEntry entry;
    if (value.is_array()) {
        // Only a minimum is enforced: the first element is the url, the second the signature, and
        // further elements are ignored.
        if (value.size() < 2)
            return fail("invalid length {}, expected struct PlatformEntry with 2 elements",
                        value.size());
        ORLUNE_TRY(entry.url, read_url(value[0]));
        ORLUNE_TRY(entry.signature, read_string(value[1]));
        return entry;
    }
    if (!value.is_object())
        return invalid_type(value, "struct PlatformEntry");
    // Repeats must be looked up in the document's list, since the tree holds only the last value.
    // The path has to be the one under which the reader recorded this object. Repeats of other
    // member names are let through.
    for (std::string_view name : {"url", "signature"})
        if (document.has_duplicate(path, name))
            return fail("duplicate field `{}`", name);
    const auto url = value.find("url");
    if (url == value.end())
        return fail("missing field `url`");
    // Both members are looked up before either is read, so a missing signature is reported ahead
    // of a malformed url.
    const auto signature = value.find("signature");
    if (signature == value.end())
        return fail("missing field `signature`");
    ORLUNE_TRY(entry.url, read_url(*url));
    ORLUNE_TRY(entry.signature, read_string(*signature));
    return entry;
}

Result<Members> collect_object_members(const JsonDocument& document, const json& object) {
    const Path root;
    // "name" is another name of "version": giving both is giving "version" twice.
    if (document.has_duplicate(root, "version") || document.has_duplicate(root, "name") ||
        (object.contains("version") && object.contains("name")))
        return fail("duplicate field `version`");
    for (std::string_view name : kMembers)
        if (document.has_duplicate(root, name))
            return fail("duplicate field `{}`", name);
    Members members;
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        auto found = object.find(std::string(kMembers[i]));
        // Index 0 is "version", the only member with a second name: {"name": "1.2.0"} is read as
        // version 1.2.0.
        if (i == 0 && found == object.end())
            found = object.find("name");
        if (found != object.end())
            members.value[i] = &*found;
    }
    return members;
}

Result<Members> collect_array_members(const json& array) {
    if (array.empty())
        return fail("invalid length 0, expected struct ReleaseManifest");
    if (array.size() > kMembers.size())
        return fail("invalid length {}, expected at most {} elements", array.size(),
                    kMembers.size());
    Members members;
    // Position alone decides the meaning, so a member can be skipped only by writing null in its
    // place. In ["1.2.0", null, null, {}] the map at index 3 is the platforms member, while url
    // and signature stay unset.
    for (std::size_t i = 0; i < array.size(); ++i)
        members.value[i] = &array[i];
    return members;
}

// Folds a missing member and an explicit null into one case. The version does not go through here,
// so a null version is reported as a wrong type rather than as missing.
const json* present(const json* value) {
    return value && !value->is_null() ? value : nullptr;
}

} // namespace

Result<ReleaseManifest> parse_manifest(const JsonDocument& document) {
    const json& root = document.value;
    Members members;
    Path platforms_path;
    if (root.is_object()) {
        ORLUNE_TRY(members, collect_object_members(document, root));
        platforms_path = {"platforms"};
    } else if (root.is_array()) {
        ORLUNE_TRY(members, collect_array_members(root));
        // In the array form the reader records paths by index, and "platforms" stands at index 3
        // of kMembers. If that order changes, this text must change too, or repeated fields inside
        // platform entries would go unnoticed.
        platforms_path = {"3"};
    } else {
        return invalid_type(root, "struct ReleaseManifest");
    }

    ReleaseManifest manifest;
    const json* version = members.get("version");
    if (!version)
        return fail("missing field `version`");
    ORLUNE_TRY(const std::string version_text, read_string(*version));
    ORLUNE_TRY(manifest.version, parse_release_version(version_text));

    if (const json* notes = present(members.get("notes"))) {
        ORLUNE_TRY(std::string text, read_string(*notes));
        manifest.notes = std::move(text);
    }
    if (const json* pub_date = present(members.get("pub_date"))) {
        ORLUNE_TRY(const std::string text, read_string(*pub_date));
        // The failure is wrapped by hand so that the message names the field; the version's error
        // above is passed on as it is.
        auto parsed = parse_rfc3339(text);
        if (!parsed)
            return fail("invalid value for `pub_date`: {}", parsed.error().message);
        manifest.pub_date = std::move(*parsed);
    }

    // A platforms member that is not null settles the shape, even as an empty map, which parses
    // but offers no package to choose.
    if (const json* platforms = present(members.get("platforms"))) {
        if (!platforms->is_object())
            return invalid_type(*platforms, "a map");
        std::map<std::string, PlatformEntry> entries;
        for (const auto& [key, value] : platforms->items()) {
            Path path = platforms_path;
            path.push_back(key);
            // Every entry is checked, not just the one for this platform, so a single malformed
            // entry rejects the whole manifest.
            ORLUNE_TRY(PlatformEntry entry, read_platform_entry(document, value, path));
            entries.emplace(key, std::move(entry));
        }
        manifest.platforms = std::move(entries);
        return manifest; // top-level url and signature are ignored in this shape
    }

    // Without platforms, url and signature become mandatory, although either may be absent in the
    // other shape.
    const json* url = present(members.get("url"));
    if (!url)
        return fail("the `url` field was not set on the updater response");
    const json* signature = present(members.get("signature"));
    if (!signature)
        return fail("the `signature` field was not set on the updater response");
    PlatformEntry flat;
    ORLUNE_TRY(flat.url, read_url(*url));
    ORLUNE_TRY(flat.signature, read_string(*signature));
    manifest.flat = std::move(flat);
    return manifest;
}

Result<ReleaseManifest> parse_manifest_text(std::string_view text) {
    ORLUNE_TRY(const JsonDocument document, read_json(text));
    // The document ends with this function; that is fine because the manifest holds copies of the
    // strings, not pointers into the tree.
    return parse_manifest(document);
}

std::string render_manifest_debug(const ReleaseManifest& manifest) {
    // Prints an optional as Some(...) or None, calling the given formatter only when there is a
    // value.
    auto optional_text = [](const auto& value, auto&& text) {
        return value ? fmt::format("Some({})", text(*value)) : std::string("None");
    };
    auto entry_text = [](const PlatformEntry& entry) {
        return fmt::format("PlatformEntry {{ url: {}, signature: {} }}", json(entry.url).dump(),
                           json(entry.signature).dump());
    };
    std::string data;
    if (manifest.platforms) {
        // A plain literal, so its braces are single; in the fmt format strings a literal brace has
        // to be doubled.
        data = "Dynamic { platforms: {";
        bool first = true;
        for (const auto& [key, entry] : *manifest.platforms) {
            data += fmt::format("{}{}: {}", first ? "" : ", ", json(key).dump(), entry_text(entry));
            first = false;
        }
        data += "} }";
    } else if (manifest.flat) {
        data = fmt::format("Static {{ {} }}", entry_text(*manifest.flat));
    }
    return fmt::format(
        "ReleaseManifest {{ version: {}, notes: {}, pub_date: {}, data: {} }}",
        manifest.version.to_string(),
        optional_text(manifest.notes, [](const std::string& s) { return json(s).dump(); }),
        optional_text(manifest.pub_date, [](const Timestamp& t) { return t.text; }), data);
}

std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> installer) {
    std::vector<std::string> keys;
    // The more specific key goes first because choose_package takes the first match. For linux,
    // x86_64 and appimage the list is "linux-x86_64-appimage", then "linux-x86_64".
    if (installer)
        keys.push_back(fmt::format("{}-{}-{}", os, arch, *installer));
    keys.push_back(fmt::format("{}-{}", os, arch));
    return keys;
}

Result<ChosenPackage> choose_package(const ReleaseManifest& manifest,
                                     const std::vector<std::string>& keys) {
    // The single package fits any platform, so the keys are not compared and the first one serves
    // only as a label, empty if there are none. The dereference needs flat to be set whenever
    // platforms is not, which parse_manifest ensures.
    if (!manifest.platforms)
        return ChosenPackage{keys.empty() ? std::string() : keys.front(), *manifest.flat};
    for (const std::string& key : keys) {
        ORLUNE_LOG(Debug, kUpdateTarget, "Searching for updater target '{}' in release data", key);
        // The order of the keys decides, not the order of the map, and the key that matched is
        // returned with the entry.
        if (auto found = manifest.platforms->find(key); found != manifest.platforms->end())
            return ChosenPackage{key, found->second};
    }
    // Lists every key that was tried, in order, as in ["linux-x86_64-appimage", "linux-x86_64"];
    // with no keys it is [].
    std::string listed = "[";
    for (std::size_t i = 0; i < keys.size(); ++i)
        listed += fmt::format("{}\"{}\"", i ? ", " : "", keys[i]);
    listed += "]";
    return fail("None of the fallback platforms `{}` were found in the response `platforms` "
                "object",
                listed);
}

} // namespace orlune::update
