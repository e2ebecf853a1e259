// SPDX-License-Identifier: MIT
// The built-in page bundle against the page sources, and the run-time lookup.
#include "pages/bundle.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "base/log.h"

namespace orlune::pages {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// Both folders come from macros that the build has to define; the tests compare the bundle linked
// into the program with the files found there at run time.
const fs::path k_pages_dir = ORLUNE_PAGES_SOURCE_DIR;
const fs::path k_shell_scripts_dir = ORLUNE_SHELL_SCRIPTS_DIR;

// Opened in binary mode so the bytes are hashed and compared exactly as stored. A file that cannot
// be opened gives an empty string rather than an error, so a wrong path shows up later as a
// content mismatch.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The variant picks the base64 alphabet and padding. Asset names need the URL-safe form without
// padding, while script digests in a policy need the original form with padding.
std::string sha256_base64(std::string_view data, int variant) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // A 32-byte digest takes 44 base64 characters with padding, plus the closing zero, so 64 is
    // enough for either variant.
    char text[64];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, variant);
    return text;
}

// "/assets/config-Ab3_x9Qz.js" -> "assets/config.js"; pages keep their names.
std::string source_path_of(std::string_view key) {
    // The hash part is exactly eight characters and may itself contain a dash, so the pattern
    // counts back from the extension instead of splitting at a dash.
    static const std::regex hashed(R"(^/(assets/.+)-[A-Za-z0-9_-]{8}(\.[a-z]+)$)");
    std::cmatch match;
    // The match keeps pointers into this copy, so the copy has to live until the groups have been
    // joined below.
    const std::string k(key);
    if (std::regex_match(k.c_str(), match, hashed))
        return match[1].str() + match[2].str();
    // Drops the leading slash: "/splash.html" becomes "splash.html". The key must not be empty,
    // since substr(1) throws on an empty string.
    return k.substr(1);
}

// Keeps the trailing slash so that a file name can be appended directly: "assets/splash.js" gives
// "assets/", and "splash.html" gives "".
std::string folder_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
}

// Lexical resolution of a relative reference against the folder of `from` (both relative to
// the bundle root); "" when it climbs out.
std::string resolve(std::string_view from, std::string_view reference) {
    // Works as a stack of path parts. From "assets/splash.js", the reference "./config.js" is read
    // as "assets/./config.js"; the dot is skipped and the result is "assets/config.js". From
    // "splash.html", "../x" finds the stack empty at ".." and gives "".
    std::vector<std::string> parts;
    std::stringstream stream(folder_of(from) + std::string(reference));
    for (std::string part; std::getline(stream, part, '/');) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return "";
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out;
}

// Every reference a browser would follow: script src, link href, static and dynamic imports.
std::vector<std::string> references_in(const std::string& text) {
    // Group 1 is the opening quote, which the closing quote must repeat, and group 2 is the
    // reference. The space after "from" is optional because minified scripts write it without one.
    // This is a plain text search, so a match inside a comment counts too.
    static const std::regex pattern(
        R"re((?:\bsrc=|\bhref=|\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(["'])([^"']*)\1)re");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[2].str());
    return found;
}

class BuiltinBundle : public ::testing::Test {
  protected:
    // libsodium must be initialised before it is used. It returns 1 when that was already done, so
    // only a negative result is a failure.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    // source path -> key, for every entry.
    static std::map<std::string, std::string> keys_by_source() {
        // Two entries with the same source path would collapse into one here; the count check in
        // the first test below is what rules that out.
        std::map<std::string, std::string> keys;
        for (const auto& entry : list_assets())
            keys[source_path_of(entry.key)] = entry.key;
        return keys;
    }
};

TEST_F(BuiltinBundle, HoldsEveryPageSourceOnceInKeyOrder) {
    std::set<std::string> sources;
    for (const auto& file : fs::recursive_directory_iterator(k_pages_dir)) {
        const auto relative = fs::relative(file.path(), k_pages_dir).generic_string();
        const auto extension = file.path().extension();
        // Directories are skipped, and so are files in the root folder that are neither pages nor
        // .gitkeep. A new kind of root file would have to be added here as well as to the bundle.
        if (file.is_regular_file() &&
            (relative.starts_with("assets/") || extension == ".html" || relative == ".gitkeep"))
            sources.insert(relative);
    }
    std::set<std::string> bundled;
    std::vector<std::string_view> keys;
    for (const auto& entry : list_assets()) {
        bundled.insert(source_path_of(entry.key));
        keys.push_back(entry.key);
    }
    EXPECT_EQ(bundled, sources);
    // The set comparison above cannot see a source bundled twice, since a set drops duplicates.
    // Comparing the number of keys closes that gap.
    EXPECT_EQ(keys.size(), sources.size());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const char* page : {"/splash.html", "/offline.html", "/welcome.html", "/.gitkeep"})
        EXPECT_NE(find_entry(builtin_bundle(), page), nullptr) << page;
}

// The bytes served are the source bytes with each reference renamed to the hashed key, and
// each hashed name is the content hash of exactly the bytes served under it.
TEST_F(BuiltinBundle, EntriesAreTheSourcesWithRenamedReferences) {
    const auto keys = keys_by_source();
    // Matches a quoted string that starts with "./" or "../" and stays on one line. Unlike
    // references_in it does not look at what comes before the quote, so any such string in a
    // source must name a bundled file.
    static const std::regex quoted(R"re((["'])(\.\.?/[^"'\n]*)\1)re");
    for (const auto& entry : list_assets()) {
        SCOPED_TRACE(std::string(entry.key));
        const std::string source_path = source_path_of(entry.key);
        const std::string source = read_file(k_pages_dir / source_path);
        std::string expected;
        // Marks the end of the source text already copied. Each round appends the untouched text
        // up to the reference, then the renamed reference, and moves the mark past the old one.
        auto last = source.cbegin();
        for (auto it = std::sregex_iterator(source.begin(), source.end(), quoted);
             it != std::sregex_iterator(); ++it) {
            const std::string reference = (*it)[2].str();
            const auto target = keys.find(resolve(source_path, reference));
            ASSERT_NE(target, keys.end()) << "unresolved reference " << reference;
            expected.append(last, source.cbegin() + it->position(2));
            // Keeps the folder as the source spells it and swaps only the file name:
            // "./assets/config.js" with the key "/assets/config-Ab3_x9Qz.js" becomes
            // "./assets/config-Ab3_x9Qz.js".
            expected += folder_of(reference) + target->second.substr(target->second.rfind('/') + 1);
            last = source.cbegin() + it->position(2) + it->length(2);
        }
        // Copies the rest after the last reference, or the whole source when it has none.
        expected.append(last, source.cend());

        const auto bytes = get_asset(entry.key);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(text_of(*bytes), expected);

        // Only files under assets carry a hash in their name. The hash covers the bytes after
        // renaming, so a change in one script also changes the name of every script or page asset
        // that refers to it.
        if (source_path.starts_with("assets/")) {
            const auto dash = entry.key.rfind('-');
            EXPECT_EQ(entry.key.substr(dash + 1, 8),
                      sha256_base64(text_of(*bytes), sodium_base64_VARIANT_URLSAFE_NO_PADDING)
                          .substr(0, 8));
        }
    }
}

TEST_F(BuiltinBundle, EveryReferenceResolvesToAKey) {
    std::map<std::string, std::set<std::string>> graph;
    for (const auto& entry : list_assets()) {
        const std::string key(entry.key);
        const auto bytes = get_asset(key);
        ASSERT_TRUE(bytes.has_value()) << key;
        for (const auto& reference : references_in(text_of(*bytes))) {
            if (reference.starts_with("http://www.w3.org/"))
                continue; // SVG namespace
            // A reference that climbs out of the bundle resolves to "", which leaves a bare "/" to
            // look up and so fails the check below.
            const std::string target = "/" + resolve(key.substr(1), reference);
            EXPECT_NE(find_entry(builtin_bundle(), target), nullptr)
                << key << " refers to " << reference;
            // Stored by source path rather than by key, so the expected graph below stays the same
            // when a file's content, and with it its hash, changes.
            graph[source_path_of(key)].insert(source_path_of(target));
        }
    }
    using Refs = std::set<std::string>;
    const Refs page_refs{"assets/config.js", "assets/config.css"};
    // Takes the set by value, so adding the page's own script leaves the shared page_refs
    // unchanged.
    auto with = [](Refs refs, const std::string& more) {
        refs.insert(more);
        return refs;
    };
    EXPECT_EQ(graph["splash.html"], with(page_refs, "assets/splash.js"));
    EXPECT_EQ(graph["offline.html"], with(page_refs, "assets/offline.js"));
    EXPECT_EQ(graph["welcome.html"], with(page_refs, "assets/welcome.js"));
    EXPECT_EQ(graph["assets/splash.js"], (Refs{"assets/config.js", "assets/event.js"}));
    EXPECT_EQ(graph["assets/offline.js"], (Refs{"assets/config.js", "assets/core.js"}));
    EXPECT_EQ(graph["assets/welcome.js"], (Refs{"assets/config.js", "assets/core.js"}));
    EXPECT_EQ(graph["assets/event.js"], (Refs{"assets/core.js"}));
    // A file without references was never added to the graph. The index operator then creates an
    // empty set, which is what these two lines expect.
    EXPECT_TRUE(graph["assets/config.js"].empty());
    EXPECT_TRUE(graph["assets/core.js"].empty());
}

// RFC 7932: WBITS in the stream header, then ISLAST, ISLASTEMPTY, MNIBBLES and MLEN - 1 of
// the first meta-block, all least-significant bit first.
struct StreamHeader {
    int window_bits = 0;
    bool first_block_is_last = false;
    bool first_block_is_empty = false;
    // Counts uncompressed bytes. It stays 0 when the first block is empty or holds metadata.
    std::uint64_t first_block_length = 0;
};

// Reads just enough of the header to describe the first block and decodes no data. Bytes are
// indexed without a length check, so the stream must contain all the header bits.
StreamHeader read_header(std::span<const std::uint8_t> stream) {
    std::size_t bit = 0;
    auto take = [&](int count) {
        std::uint64_t value = 0;
        // The first bit read becomes the lowest bit of the value, and reading goes on across byte
        // boundaries because the bit position is shared by all calls.
        for (int i = 0; i < count; ++i, ++bit)
            value |= static_cast<std::uint64_t>((stream[bit / 8] >> (bit % 8)) & 1u) << i;
        return value;
    };
    StreamHeader header;
    // The window size has a variable-length code. A single 0 bit means 16. A 1 bit followed by a
    // non-zero three-bit n means 17 + n, so the 22 expected below is n = 5. With n = 0 three more
    // bits follow, where 0 means 17 and 2 means 10.
    if (take(1) == 0) {
        header.window_bits = 16;
    } else if (const auto n = take(3); n != 0) {
        header.window_bits = static_cast<int>(17 + n);
    } else {
        const auto m = take(3);
        header.window_bits = m == 0 ? 17 : static_cast<int>(8 + m);
    }
    header.first_block_is_last = take(1) == 1;
    // The empty flag exists only for a last block. Reading it in other cases would shift every
    // field after it by one bit.
    if (header.first_block_is_last)
        header.first_block_is_empty = take(1) == 1;
    if (header.first_block_is_empty)
        return header;
    const auto nibbles = take(2);
    if (nibbles == 3)
        return header; // metadata block
    // Codes 0 to 2 stand for 4 to 6 nibbles, and the stored number is one less than the length. A
    // 5000-byte page fits 4 nibbles: 16 bits holding 4999, plus 1.
    header.first_block_length = take(static_cast<int>(4 * (nibbles + 4))) + 1;
    return header;
}

TEST_F(BuiltinBundle, EveryStreamIsOneFinalMetaBlockWithA22BitWindow) {
    for (const auto& entry : list_assets()) {
        SCOPED_TRACE(std::string(entry.key));
        const auto bytes = get_asset(entry.key);
        ASSERT_TRUE(bytes.has_value());
        const StreamHeader header = read_header(entry.stored);
        EXPECT_EQ(header.window_bits, 22);
        EXPECT_TRUE(header.first_block_is_last);
        EXPECT_FALSE(header.first_block_is_empty);
        // The block is both the last one and as long as the whole decoded file, which together
        // prove that nothing follows it.
        EXPECT_EQ(header.first_block_length, bytes->size());
        // Strictly smaller, so every bundled file needs some content; an empty .gitkeep would fail
        // here and at the empty-block check.
        EXPECT_LT(entry.stored.size(), bytes->size());
    }
}

TEST_F(BuiltinBundle, GlobalDigestsHashTheInjectedShellScripts) {
    std::vector<fs::path> scripts;
    for (const auto& file : fs::directory_iterator(k_shell_scripts_dir))
        if (file.path().extension() == ".js")
            scripts.push_back(file.path());
    // Directory iteration has no defined order, while the digests are compared position by
    // position, so the bundle must list them by script name.
    std::sort(scripts.begin(), scripts.end());
    // Adding or removing an injected script means changing this number.
    ASSERT_EQ(scripts.size(), 7u);

    std::vector<std::string> expected;
    for (const auto& script : scripts)
        expected.push_back("'sha256-" +
                           sha256_base64(read_file(script), sodium_base64_VARIANT_ORIGINAL) + "'");
    const auto& globals = builtin_bundle().global_digests;
    EXPECT_THAT(std::vector<std::string>(globals.begin(), globals.end()),
                ElementsAreArray(expected));
    // Checks the shape on its own: 32 bytes always give 43 base64 characters and one padding sign,
    // inside the single quotes a policy source needs.
    for (const auto digest : globals)
        EXPECT_TRUE(
            std::regex_match(std::string(digest), std::regex(R"('sha256-[A-Za-z0-9+/]{43}=')")))
            << digest;

    // The pages have no inline script of their own, so each gets the global list exactly.
    for (const char* page : {"/offline.html", "/splash.html", "/welcome.html", "/nope.html"})
        EXPECT_THAT(asset_digests(page), ElementsAreArray(globals)) << page;
}

// Collects log records, for the fallback lines.
class RecordingSink final : public log::Sink {
  public:
    // Keeps only Debug records, the level of the fallback lines, so records of other levels do not
    // disturb the counts.
    void write(const log::Record& record) noexcept override {
        if (record.level == log::Level::Debug)
            messages.emplace_back(record.message);
    }
    std::vector<std::string> messages;
};

class RequestLookup : public ::testing::Test {
  protected:
    // The facade gets a pointer to a member of this fixture. TearDown uninstalls it before the
    // fixture is destroyed, so no later record reaches a dead sink.
    void SetUp() override { log::install(&m_sink, log::Level::Trace); }
    void TearDown() override { log::uninstall(); }
    RecordingSink m_sink;
};

struct RequestCase {
    const char* request;
    const char* key; // nullptr: not found
    // Counts every Debug line: one per fallback tried, plus a last one when nothing was found.
    // "/splash" succeeds on its first fallback and logs 1; a missing page logs 3 + 1 = 4.
    std::size_t fallback_lines;
};

TEST_F(RequestLookup, ServesExactKeysAndFallbacks) {
    const RequestCase cases[] = {
        {"/splash.html", "/splash.html", 0},
        {"/splash", "/splash.html", 1},
        {"/splash/", "/splash.html", 1},
        {"splash.html", "/splash.html", 0},
        {"/%73plash.html", "/splash.html", 0},
        {"/%2Fsplash.html", nullptr, 4}, // decodes to "//splash.html": no such key
        {"/", nullptr, 4},
        {"", nullptr, 4},
        {"/assets", nullptr, 4},
        {"/missing.js", nullptr, 4},
        {"/%ZZ", nullptr, 4},
    };
    const auto splash = get_asset("/splash.html");
    ASSERT_TRUE(splash.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The sink is shared by all cases, so it is emptied to count the lines of this request
        // alone.
        m_sink.messages.clear();
        const auto resolved = resolve_request(c.request);
        if (c.key == nullptr) {
            EXPECT_FALSE(resolved.has_value());
        } else {
            ASSERT_TRUE(resolved.has_value());
            EXPECT_EQ(resolved->key, c.key);
            EXPECT_EQ(resolved->bytes, *splash);
            EXPECT_THAT(resolved->csp_script_sources,
                        ElementsAreArray(builtin_bundle().global_digests));
        }
        EXPECT_EQ(m_sink.messages.size(), c.fallback_lines);
    }
}

// The root is first turned into /index.html, and the general fallbacks are then applied to that
// name, which is why the odd /index.html.html is tried. The last line quotes the request as it
// came in.
TEST_F(RequestLookup, RootBecomesIndexAndFailsAfterEveryFallback) {
    EXPECT_FALSE(resolve_request("/").has_value());
    EXPECT_THAT(m_sink.messages,
                ElementsAreArray({"asset /index.html not found; trying /index.html.html",
                                  "asset /index.html.html not found; trying /index.html/index.html",
                                  "asset /index.html/index.html not found; trying /index.html",
                                  "asset /index.html not found; no page for request /"}));
}

// A made-up bundle, for streams the build never produces.
std::vector<std::uint8_t> brotli(std::string_view data) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    // Holds the room available on the way in and the number of bytes written on the way out; the
    // buffer is then cut to that length.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

TEST(MadeUpBundle, FailingStreamsCountAsAbsent) {
    // Incompressible-ish data larger than several 4096-byte windows, in and out.
    std::string large;
    // A fixed seed gives the same text on every run. The letter is taken from the upper bits
    // because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 12345;
    for (int i = 0; i < 100000; ++i) {
        state = state * 1103515245u + 12345u;
        large.push_back(static_cast<char>('a' + (state >> 16) % 26));
    }
    const auto good = brotli(large);
    // Makes sure the input really spans several windows. Random letters from 26 carry about 4.7
    // bits each, so 100000 of them need roughly 58 kB.
    ASSERT_GT(good.size(), 3 * 4096u);
    // Brotli carries no checksum, so only malformed structure is a failure: here a header
    // that ends the stream at once, followed by non-zero padding and more bytes.
    const std::vector<std::uint8_t> garbage(16, 0xff);
    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 10);
    // A complete stream followed by one extra byte: decoding ends well, but the unread input must
    // still make the entry fail.
    auto trailing = good;
    trailing.push_back(0);
    const std::vector<std::uint8_t> empty;

    // Listed in key order, as the real bundle is.
    const AssetEntry entries[] = {
        {"/empty", empty},       {"/garbage", garbage},     {"/good", good},
        {"/trailing", trailing}, {"/truncated", truncated},
    };
    // Only the entries are set, so this bundle has no global digests and the last check below
    // expects an empty list.
    const PageBundle bundle{.entries = entries};

    const auto bytes = get_asset(bundle, "/good");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(text_of(*bytes), large);
    // The final "good" has no leading slash. A direct lookup takes the key as it stands, whereas
    // resolve_request adds the slash.
    for (const char* key : {"/empty", "/garbage", "/trailing", "/truncated", "/missing", "good"})
        EXPECT_FALSE(get_asset(bundle, key).has_value()) << key;
    // A broken stream is treated like a missing page, so the request goes through its fallbacks
    // and ends with nothing.
    EXPECT_FALSE(resolve_request(bundle, "/garbage").has_value());
    EXPECT_TRUE(asset_digests(bundle, "/good").empty());
}

} // namespace
} // namespace orlune::pages
