// SPDX-License-Identifier: MIT
// libFuzzer target: the release manifest reader (both shapes, dates, versions). A manifest that
// reads renders for the debug line, picks its package without fault, and written out again as
// the object shape (normalised version, the date as given) reads back to the same manifest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/update/manifest.h"

using namespace orlune::update;

namespace {

// The views carry no terminating zero, so each is printed with its length. The abort is what makes
// libFuzzer record the input as a failure.
[[noreturn]] void fail_check(const char* what, std::string_view text, std::string_view other = {}) {
    std::fprintf(stderr, "%s\n  manifest: %.*s\n  again: %.*s\n", what, int(text.size()),
                 text.data(), int(other.size()), other.data());
    std::abort();
}

nlohmann::json entry_json(const PlatformEntry& entry) {
    return {{"url", entry.url}, {"signature", entry.signature}};
}

// An absent field is left out, not written as null or as an empty string: same() compares the
// optional fields, and there absent and empty differ.
std::string written(const ReleaseManifest& manifest) {
    nlohmann::json out = nlohmann::json::object();
    out["version"] = manifest.version.to_string();
    if (manifest.notes)
        out["notes"] = *manifest.notes;
    if (manifest.pub_date)
        out["pub_date"] = manifest.pub_date->text;
    if (manifest.platforms) {
        // The object is made before the loop so that an empty platform map still writes
        // "platforms": {}. Without it the key would vanish and the text would lose its shape.
        out["platforms"] = nlohmann::json::object();
        for (const auto& [key, entry] : *manifest.platforms)
            out["platforms"][key] = entry_json(entry);
    }
    if (manifest.flat) {
        out["url"] = manifest.flat->url;
        out["signature"] = manifest.flat->signature;
    }
    // dump() throws on a string that is not valid UTF-8, which would end the run, so this relies
    // on the reader giving only valid text.
    return out.dump();
}

bool same(const ReleaseManifest& a, const ReleaseManifest& b) {
    return a.version == b.version && a.notes == b.notes && a.pub_date == b.pub_date &&
           a.platforms == b.platforms && a.flat == b.flat;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = parse_manifest_text(text);
    if (!manifest) {
        if (manifest.error().message.empty())
            fail_check("failure without a reason", text);
        return 0;
    }
    // Equal answers mean both shapes or neither; written() would then emit a mixture or no package
    // at all.
    if (manifest->platforms.has_value() == manifest->flat.has_value())
        fail_check("a manifest is not of exactly one shape", text);
    if (render_manifest_debug(*manifest).empty())
        fail_check("empty debug rendering", text);
    // The platform is fixed, so finding nothing is a fair result for a manifest with a platform
    // map. A flat manifest names no platform and must give its package whatever the keys are.
    const auto chosen = choose_package(*manifest, platform_keys("linux", "x86_64", "appimage"));
    if (chosen && manifest->platforms && !manifest->platforms->contains(chosen->platform_key))
        fail_check("a package chosen under a key the manifest lacks", text);
    if (manifest->flat && !chosen)
        fail_check("a flat manifest without its package", text);

    const std::string again_text = written(*manifest);
    const auto again = parse_manifest_text(again_text);
    if (!again)
        fail_check(("written out again, it does not read: " + again.error().message).c_str(), text,
                   again_text);
    if (!same(*again, *manifest))
        fail_check("written out again, it reads as another manifest", text, again_text);
    return 0;
}
