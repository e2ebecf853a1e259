// SPDX-License-Identifier: MIT
// libFuzzer target: the local origin's request path (percent-decoding and the bundle lookup with
// its fallbacks), against a table of its own made here (the program's table is generated at
// build time; this one has the keys that make decoding matter). The first input byte picks the
// form of the rest:
// - even: the rest is a request path. What it resolves to is an entry of the table, with that
//   entry's bytes and script sources; an entry whose stream is broken is never served.
// - odd: the next byte picks an entry and the rest says which of its key's bytes are sent
//   percent-encoded (and whether a "/" ends the path). The request finds exactly that entry.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <fmt/format.h>

#include "pages/bundle.h"

using namespace orlune::pages;

namespace {

[[noreturn]] void fail_check(const char* what, std::string_view request, std::string_view key = {}) {
    std::fprintf(stderr, "%s\n  request: %.*s\n  key: %.*s\n", what, int(request.size()),
                 request.data(), int(key.size()), key.data());
    std::abort();
}

// Sorted by key, as the generated table is.
constexpr std::string_view kKeys[] = {
    "/a b.html", "/assets/app-AbC_x9Qz.js", "/broken.html", "/caf\xc3\xa9.html", "/dir/index.html",
    "/docs.html", "/index.html", "/x%2Fy.html", "/\xef\xbf\xbd.html",
};
constexpr std::string_view kBroken = "/broken.html";
constexpr std::string_view kDigests[] = {"'sha256-global'"};
constexpr std::string_view kIndexDigests[] = {"'sha256-index'"};

struct Table {
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<AssetEntry> entries;
    std::vector<PageDigestList> page_digests;
    PageBundle bundle;
};

std::string contents_of(std::string_view key) { return fmt::format("<p>the page {}</p>", key); }

const Table& table() {
    static const Table made = [] {
        Table t;
        for (std::string_view key : kKeys) {
            const std::string text = contents_of(key);
            std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(text.size()));
            std::size_t length = stream.size();
            if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                       reinterpret_cast<const std::uint8_t*>(text.data()), &length,
                                       stream.data()))
                fail_check("BrotliEncoderCompress", key);
            stream.resize(length);
            if (key == kBroken)
                stream.resize(length / 2);
            t.streams.push_back(std::move(stream));
        }
        for (std::size_t i = 0; i < std::size(kKeys); ++i)
            t.entries.push_back({kKeys[i], t.streams[i]});
        t.page_digests.push_back({"/index.html", kIndexDigests});
        t.bundle = {t.entries, kDigests, t.page_digests};
        return t;
    }();
    return made;
}

} // namespace

// The table the program's overloads without a bundle reach (the generated file's, in the program).
const PageBundle& orlune::pages::builtin_bundle() noexcept { return table().bundle; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const PageBundle& bundle = table().bundle;
    if ((data[0] & 1) == 0) {
        const std::string_view request(reinterpret_cast<const char*>(data + 1), size - 1);
        const auto resolved = resolve_request(bundle, request);
        if (!resolved)
            return 0; // possible only while the fallback itself is missing; it is not here
        if (!find_entry(bundle, resolved->key))
            fail_check("resolved to a key the table lacks", request, resolved->key);
        if (resolved->key == kBroken)
            fail_check("a broken stream served", request);
        const std::string expected = contents_of(resolved->key);
        if (std::string(resolved->bytes.begin(), resolved->bytes.end()) != expected)
            fail_check("the bytes are not the entry's", request, resolved->key);
        if (resolved->csp_script_sources != asset_digests(bundle, resolved->key))
            fail_check("the script sources are not the entry's", request, resolved->key);
        return 0;
    }

    std::size_t pick = data[1] % std::size(kKeys);
    if (kKeys[pick] == kBroken)
        pick = 0;
    const std::string_view key = kKeys[pick];
    std::string request;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::size_t bit = i + 1; // bit 0 of the mask: a final "/"
        // A "%" of the key itself is always sent encoded, as any client sends it.
        const bool encode = key[i] == '%' || (2 + bit / 8 < size && ((data[2 + bit / 8] >> (bit % 8)) & 1));
        if (encode)
            request += (i % 2) ? fmt::format("%{:02X}", static_cast<unsigned char>(key[i]))
                               : fmt::format("%{:02x}", static_cast<unsigned char>(key[i]));
        else
            request += key[i];
    }
    if (size > 2 && (data[2] & 1))
        request += '/';
    const auto resolved = resolve_request(bundle, request);
    if (!resolved || resolved->key != key)
        fail_check("an entry's own path does not find it", request, key);
    return 0;
}
