// SPDX-License-Identifier: MIT
// The page bundle: the local pages, built into the program as a read-only table of
// Brotli-compressed files keyed by their absolute path at the local origin
// ("/splash.html", "/assets/config-Ab3_x9Qz.js"), with the CSP script digests that go with
// them. The table is generated at build time from pages/ (tools/bundle_builder.cpp); it needs
// no start-up work and nothing is read from disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orlune::pages {

/// One stored file: its key and its Brotli stream (RFC 7932, no framing of its own).
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

/// The extra script digests of one page (the digests of its own inline scripts).
struct PageDigestList {
    std::string_view page;
    std::span<const std::string_view> digests;
};

/// The whole table. `entries` are sorted by key; digests are CSP source expressions
/// ("'sha256-…'").
struct PageBundle {
    std::span<const AssetEntry> entries;
    std::span<const std::string_view> global_digests;
    std::span<const PageDigestList> page_digests;
};

/// The bundle built into the program.
const PageBundle& builtin_bundle() noexcept;

/// The screens' background colour ("#rrggbb"), the screen kit's `--bg0` token in
/// assets/config.css, taken from that file at build time.
std::string_view page_background_color() noexcept;

/// The entry stored under exactly `key`, or null.
const AssetEntry* find_entry(const PageBundle& bundle, std::string_view key) noexcept;

/// The bytes of the entry under exactly `key`, decompressed anew into a new buffer on every
/// call. Absent when no entry has that key or its stream fails to decompress.
std::optional<std::vector<std::uint8_t>> get_asset(const PageBundle& bundle, std::string_view key);
std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key);

/// The script digests for the page `key`: the global digests followed by the page's own; for
/// a key without a list, the global digests alone.
std::vector<std::string_view> asset_digests(const PageBundle& bundle, std::string_view key);
std::vector<std::string_view> asset_digests(std::string_view key);

/// Every entry with its stored bytes, in table order (by key).
std::span<const AssetEntry> list_assets(const PageBundle& bundle) noexcept;
std::span<const AssetEntry> list_assets() noexcept;

/// What the local origin serves for one request.
struct ResolvedAsset {
    std::string key;                 ///< the table key that matched
    std::vector<std::uint8_t> bytes; ///< decompressed
    /// Script sources the shell adds to the CSP of an HTML page (`asset_digests(key)`).
    std::vector<std::string_view> csp_script_sources;
};

/// Looks up the request path (the URL's path, without query or fragment) the way the local
/// origin serves it: one trailing "/" dropped, percent-decoded (ill-formed UTF-8 replaced),
/// one leading "/" dropped, "" meaning "index.html"; then the exact key, the key with
/// ".html", with "/index.html", and finally "/index.html". Absent when none exists (the
/// shell's asset-not-found error). Each fallback step is logged at debug level.
std::optional<ResolvedAsset> resolve_request(const PageBundle& bundle,
                                             std::string_view request_path);
std::optional<ResolvedAsset> resolve_request(std::string_view request_path);

} // namespace orlune::pages
