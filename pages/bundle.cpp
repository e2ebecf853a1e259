// SPDX-License-Identifier: MIT
#include "pages/bundle.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

#include "base/log.h"
#include "base/url.h"

namespace orlune::pages {
namespace {

// Serves the local pages from a compressed table held in memory. A request path is normalised into
// up to four candidate keys; each is looked up by binary search, and the first entry that
// decompresses is returned with its script digests. The overloads without a bundle argument
// forward to the built-in table, while the others work on whatever table they are given. Nothing
// is cached, so every successful lookup pays for decompression again.
constexpr std::string_view k_log_target = "orlune::pages";
// Input and output are fed to the decoder in windows of this size.
constexpr std::size_t k_window = 4096;

// Ties the decoder's lifetime to its pointer, so each early return of `decompress` releases it.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept {
        BrotliDecoderDestroyInstance(state);
    }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;

    std::vector<std::uint8_t> bytes;
    // An entry does not record its decompressed size, so the stored size is just a first guess and
    // the vector grows as needed.
    bytes.reserve(stored.size());
    std::array<std::uint8_t, k_window> window;
    std::size_t consumed = 0;
    for (;;) {
        // May be 0 once all input is taken while the decoder still holds output; the call below
        // then only drains that output.
        const std::size_t offered = std::min(k_window, stored.size() - consumed);
        std::size_t available_in = offered;
        const std::uint8_t* next_in = stored.data() + consumed;
        std::size_t available_out = window.size();
        std::uint8_t* next_out = window.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder need not take all it was offered. With 4096 offered and 96 left over,
        // `consumed` grows by 4000 and the 96 bytes are offered again next round.
        consumed += offered - available_in;
        // `next_out` now points just past the last byte written, so only fresh output is copied
        // before the window is reused.
        bytes.insert(bytes.end(), window.data(), next_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the entry is not what was stored.
            if (consumed != stored.size())
                return std::nullopt;
            return bytes;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // Without this check a cut-off stream would loop forever on empty input.
            if (consumed == stored.size())
                return std::nullopt; // truncated
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            break;
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::nullopt;
        }
    }
}

} // namespace

const AssetEntry* find_entry(const PageBundle& bundle, std::string_view key) noexcept {
    const auto entries = bundle.entries;
    // Binary search relies on the entries being sorted by key in this same `string_view` order. It
    // yields the first key not less than the wanted one, hence the equality test afterwards.
    const auto it = std::lower_bound(
        entries.begin(), entries.end(), key,
        [](const AssetEntry& entry, std::string_view wanted) { return entry.key < wanted; });
    return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::vector<std::uint8_t>> get_asset(const PageBundle& bundle, std::string_view key) {
    const AssetEntry* entry = find_entry(bundle, key);
    if (entry == nullptr)
        return std::nullopt;
    auto bytes = decompress(entry->stored);
    // Callers get the same empty result for a missing key and a damaged entry; only the damaged
    // one is logged as an error.
    if (!bytes)
        ORLUNE_LOG(Error, k_log_target, "page bundle entry {} does not decompress", key);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) {
    return get_asset(builtin_bundle(), key);
}

std::vector<std::string_view> asset_digests(const PageBundle& bundle, std::string_view key) {
    std::vector<std::string_view> digests(bundle.global_digests.begin(),
                                          bundle.global_digests.end());
    for (const auto& list : bundle.page_digests) {
        if (list.page != key)
            continue;
        digests.insert(digests.end(), list.digests.begin(), list.digests.end());
        // The first list for a page wins; a second one for the same key would be ignored.
        break;
    }
    return digests;
}

std::vector<std::string_view> asset_digests(std::string_view key) {
    return asset_digests(builtin_bundle(), key);
}

std::span<const AssetEntry> list_assets(const PageBundle& bundle) noexcept {
    return bundle.entries;
}

std::span<const AssetEntry> list_assets() noexcept {
    return list_assets(builtin_bundle());
}

std::optional<ResolvedAsset> resolve_request(const PageBundle& bundle,
                                             std::string_view request_path) {
    // The trailing slash goes before decoding, so an encoded one ("a%2F") survives as part of the
    // path. "/config/" becomes "config" and is tried as "/config", "/config.html",
    // "/config/index.html" and "/index.html".
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    std::string path = url::percent_decode_utf8(trimmed);
    if (path.starts_with('/'))
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";

    const std::string candidates[] = {
        "/" + path,
        "/" + path + ".html",
        "/" + path + "/index.html",
        "/index.html",
    };
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        if (i > 0)
            ORLUNE_LOG(Debug, k_log_target, "asset {} not found; trying {}", candidates[i - 1],
                       candidates[i]);
        // An entry that fails to decompress counts as not found here, so the next candidate is
        // tried.
        if (auto bytes = get_asset(bundle, candidates[i])) {
            return ResolvedAsset{.key = candidates[i],
                                 .bytes = std::move(*bytes),
                                 .csp_script_sources = asset_digests(bundle, candidates[i])};
        }
    }
    ORLUNE_LOG(Debug, k_log_target, "asset {} not found; no page for request {}",
               candidates[std::size(candidates) - 1], request_path);
    return std::nullopt;
}

std::optional<ResolvedAsset> resolve_request(std::string_view request_path) {
    return resolve_request(builtin_bundle(), request_path);
}

} // namespace orlune::pages
