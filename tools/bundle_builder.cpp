// SPDX-License-Identifier: MIT
// Build step that turns the local pages into the generated page-bundle table.
//
//   bundle_builder --source-dir DIR --output FILE.cpp
//                  --entries REL... [--global-scripts FILE...]
//
// For each entry (a path relative to DIR): files under "assets/" get an eight-character
// content-hash suffix ("config.js" becomes "config-Ab3_x9Qz.js"), and every reference
// between entries (a quoted string starting with "./" or "../" that names another entry)
// is rewritten to the new name. A hash covers the rewritten bytes, so a change to a module
// renames it and everything that refers to it. Every file is compressed with Brotli
// (quality 11, 22-bit window, the whole file in one final meta-block, which lets the
// decoder size its ring buffer to the file). The output is a C++ source with the table,
// the CSP digests of the global scripts the shell injects, and one digest list per page
// (the digests of its inline scripts). The output is written only when it changes, so an
// unchanged bundle causes no recompilation.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace {

namespace fs = std::filesystem;

constexpr int k_brotli_quality = 11;
constexpr int k_brotli_window_bits = 22;
constexpr std::size_t k_hash_length = 8;
constexpr std::string_view k_hashed_folder = "assets/";

struct Reference {
    std::size_t offset; // of the first character inside the quotes
    std::size_t length; // of the quoted text
    std::string target; // entry path (relative to the source folder) it resolves to
};

struct Entry {
    std::string path;    // relative to the source folder, "/"-separated
    std::string content; // the source bytes
    std::vector<Reference> references;
    std::string final_content; // after rewriting
    std::string key;           // "/" + final path
    bool done = false;
    bool visiting = false;
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "bundle_builder: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_base64(std::string_view data, int variant) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, variant);
    return text;
}

/// "'sha256-<44 characters of Base64>'", the CSP source expression for a script's bytes.
std::string csp_digest(std::string_view script) {
    return "'sha256-" + sha256_base64(script, sodium_base64_VARIANT_ORIGINAL) + "'";
}

/// Lexically resolves `reference` against the folder of `from` ("a/b.html" + "./c.js" gives
/// "a/c.js"). Empty when the reference climbs above the source folder.
std::optional<std::string> resolve(const std::string& from, std::string_view reference) {
    const auto slash = from.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : from.substr(0, slash + 1);
    std::stringstream stream(folder + std::string(reference));
    std::vector<std::string> parts;
    std::string part;
    while (std::getline(stream, part, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (const auto& piece : parts)
        result += (result.empty() ? "" : "/") + piece;
    return result;
}

/// Finds every quoted "./…" or "../…" string in `entry` and resolves it to an entry.
void find_references(Entry& entry, const std::set<std::string>& paths) {
    const std::string& text = entry.content;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char quote = text[i];
        if (quote != '"' && quote != '\'')
            continue;
        const std::string_view rest = std::string_view(text).substr(i + 1);
        if (!rest.starts_with("./") && !rest.starts_with("../"))
            continue;
        const std::size_t end = rest.find_first_of(std::string{quote, '\n'});
        if (end == std::string_view::npos || rest[end] != quote)
            continue;
        const std::string_view reference = rest.substr(0, end);
        const auto target = resolve(entry.path, reference);
        if (!target || !paths.contains(*target))
            die(entry.path + ": reference \"" + std::string(reference) +
                "\" names no file of the bundle");
        entry.references.push_back({i + 1, end, *target});
        i += end + 1;
    }
}

std::string file_name(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

/// Gives `entry` its final bytes and key, after those of everything it refers to.
void finish(std::map<std::string, Entry>& entries, Entry& entry) {
    if (entry.done)
        return;
    if (entry.visiting)
        die("circular references through " + entry.path);
    entry.visiting = true;

    std::string out;
    std::size_t copied = 0;
    for (const auto& reference : entry.references) {
        Entry& target = entries.at(reference.target);
        finish(entries, target);
        // Only the last segment changes, so the reference keeps its own folder part.
        const std::string_view original(entry.content.data() + reference.offset, reference.length);
        const auto slash = original.find_last_of('/');
        out.append(entry.content, copied, reference.offset - copied);
        out.append(original.substr(0, slash + 1));
        out.append(file_name(target.key));
        copied = reference.offset + reference.length;
    }
    out.append(entry.content, copied);
    entry.final_content = std::move(out);

    std::string final_path = entry.path;
    if (entry.path.starts_with(k_hashed_folder)) {
        const std::string name = file_name(entry.path);
        const auto dot = name.find_last_of('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string extension = stem.size() == name.size() ? "" : name.substr(dot);
        const std::string hash =
            sha256_base64(entry.final_content, sodium_base64_VARIANT_URLSAFE_NO_PADDING)
                .substr(0, k_hash_length);
        final_path =
            entry.path.substr(0, entry.path.size() - name.size()) + stem + "-" + hash + extension;
    }
    entry.key = "/" + final_path;
    entry.visiting = false;
    entry.done = true;
}

/// The inline scripts of an HTML page: the bodies of `<script>` elements without `src`.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    std::size_t at = 0;
    while ((at = html.find("<script", at)) != std::string::npos) {
        const auto tag_end = html.find('>', at);
        if (tag_end == std::string::npos)
            break;
        const std::string tag = html.substr(at, tag_end - at);
        const auto close = html.find("</script>", tag_end);
        if (close == std::string::npos)
            break;
        if (tag.find(" src=") == std::string::npos)
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close;
    }
    return scripts;
}

/// Reads the stream header and the first meta-block header of a Brotli stream (RFC 7932,
/// sections 9.1 and 9.2) and checks that the stream declares `window_bits` and holds all
/// `size` bytes in one final meta-block.
bool is_single_final_meta_block(const std::string& stream, std::size_t size, int window_bits) {
    std::size_t bit = 0;
    auto read = [&](int count) -> std::optional<std::uint32_t> {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++bit) {
            if (bit / 8 >= stream.size())
                return std::nullopt;
            value |= static_cast<std::uint32_t>(
                         (static_cast<unsigned char>(stream[bit / 8]) >> (bit % 8)) & 1u)
                     << i;
        }
        return value;
    };
    // WBITS: 1 bit 0 means 16; else 3 bits n, n > 0 means 17 + n.
    const auto first = read(1);
    if (!first || *first == 0)
        return window_bits == 16;
    const auto n = read(3);
    if (!n || *n == 0 || static_cast<int>(17 + *n) != window_bits)
        return false;
    const auto is_last = read(1);
    if (!is_last || *is_last != 1)
        return false;
    const auto is_last_empty = read(1);
    if (!is_last_empty)
        return false;
    if (*is_last_empty == 1)
        return size == 0;
    const auto nibbles_code = read(2);
    if (!nibbles_code || *nibbles_code == 3)
        return false; // 3 marks a metadata block
    const auto length = read(4 * (static_cast<int>(*nibbles_code) + 4));
    return length && *length + 1 == size;
}

std::string compress(const Entry& entry) {
    const std::string& data = entry.final_content;
    const bool text = entry.path.ends_with(".html") || entry.path.ends_with(".js") ||
                      entry.path.ends_with(".css");
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(k_brotli_quality, k_brotli_window_bits,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        die("Brotli compression failed for " + entry.path);
    out.resize(size);
    if (!is_single_final_meta_block(out, data.size(), k_brotli_window_bits))
        die(entry.path + ": compressed stream is not one final meta-block with a 22-bit window");
    return out;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string generate(const std::vector<const Entry*>& table, const std::vector<std::string>& stored,
                     const std::vector<std::string>& global_digests,
                     const std::map<std::string, std::vector<std::string>>& page_digests) {
    std::ostringstream out;
    out << "// Generated by bundle_builder from the files in pages/. Do not edit.\n"
           "#include <cstdint>\n#include <string_view>\n\n#include \"pages/bundle.h\"\n\n"
           "namespace orlune::pages {\nnamespace {\n\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        out << "// " << table[i]->key << " (" << table[i]->final_content.size() << " bytes)\n"
            << "constexpr std::uint8_t k_stored_" << i << "[] = {";
        for (std::size_t b = 0; b < stored[i].size(); ++b) {
            if (b % 16 == 0)
                out << "\n   ";
            out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(stored[i][b])) << ',';
        }
        out << "\n};\n\n";
    }
    out << "constexpr AssetEntry k_entries[] = {\n";
    for (std::size_t i = 0; i < table.size(); ++i)
        out << "    {" << cpp_string(table[i]->key) << ", k_stored_" << i << "},\n";
    out << "};\n\nconstexpr std::string_view k_global_digests[] = {\n";
    for (const auto& digest : global_digests)
        out << "    " << cpp_string(digest) << ",\n";
    if (global_digests.empty())
        out << "    \"\",\n"; // keeps the array well-formed
    out << "};\n\n";
    std::size_t list = 0;
    for (const auto& [page, digests] : page_digests) {
        out << "[[maybe_unused]] constexpr std::string_view k_page_digests_" << list++ << "[] = {";
        for (const auto& digest : digests)
            out << cpp_string(digest) << ", ";
        out << "\"\"};\n";
    }
    out << "\nconstexpr PageDigestList k_page_lists[] = {\n";
    list = 0;
    for (const auto& [page, digests] : page_digests)
        out << "    {" << cpp_string(page) << ", std::span(k_page_digests_" << list++ << ", "
            << digests.size() << ")},\n";
    out << "};\n\n} // namespace\n\n"
           "const PageBundle& builtin_bundle() noexcept {\n"
           "    static constexpr PageBundle bundle{\n"
           "        .entries = k_entries,\n"
           "        .global_digests = std::span(k_global_digests, "
        << global_digests.size()
        << "),\n"
           "        .page_digests = k_page_lists,\n"
           "    };\n"
           "    return bundle;\n"
           "}\n\n} // namespace orlune::pages\n";
    return out.str();
}

void write_if_changed(const fs::path& path, const std::string& content) {
    std::error_code error;
    if (fs::exists(path, error) && read_file(path) == content)
        return;
    fs::create_directories(path.parent_path(), error);
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush())
            die("cannot write " + temporary.string());
    }
    fs::rename(temporary, path, error);
    if (error)
        die("cannot replace " + path.string() + ": " + error.message());
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0)
        die("libsodium failed to start");

    fs::path source_dir;
    fs::path output;
    std::vector<std::string> entry_paths;
    std::vector<fs::path> global_scripts;
    std::vector<std::string>* list = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--source-dir" && i + 1 < argc) {
            source_dir = argv[++i];
            list = nullptr;
        } else if (arg == "--output" && i + 1 < argc) {
            output = argv[++i];
            list = nullptr;
        } else if (arg == "--entries") {
            list = &entry_paths;
        } else if (arg == "--global-scripts") {
            list = nullptr;
            for (++i; i < argc && !std::string_view(argv[i]).starts_with("--"); ++i)
                global_scripts.emplace_back(argv[i]);
            --i;
        } else if (list != nullptr && !arg.starts_with("--")) {
            list->emplace_back(arg);
        } else {
            die("unexpected argument " + std::string(arg));
        }
    }
    if (source_dir.empty() || output.empty() || entry_paths.empty())
        die("usage: bundle_builder --source-dir DIR --output FILE --entries REL... "
            "[--global-scripts FILE...]");

    std::map<std::string, Entry> entries;
    for (const auto& path : entry_paths) {
        const std::string normal = fs::path(path).lexically_normal().generic_string();
        if (normal.starts_with("..") || fs::path(normal).is_absolute())
            die("entry outside the source folder: " + path);
        entries[normal] = Entry{.path = normal, .content = read_file(source_dir / normal)};
    }
    std::set<std::string> paths;
    for (const auto& [path, entry] : entries)
        paths.insert(path);
    for (auto& [path, entry] : entries)
        find_references(entry, paths);
    for (auto& [path, entry] : entries)
        finish(entries, entry);

    // Table order: by key, which lets the run-time lookup search it.
    std::vector<const Entry*> table;
    for (const auto& [path, entry] : entries)
        table.push_back(&entry);
    std::sort(table.begin(), table.end(),
              [](const Entry* a, const Entry* b) { return a->key < b->key; });
    for (std::size_t i = 1; i < table.size(); ++i)
        if (table[i]->key == table[i - 1]->key)
            die("two entries share the key " + table[i]->key);

    std::vector<std::string> stored;
    for (const Entry* entry : table)
        stored.push_back(compress(*entry));

    std::sort(global_scripts.begin(), global_scripts.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    std::vector<std::string> global_digests;
    for (const auto& script : global_scripts)
        global_digests.push_back(csp_digest(read_file(script)));

    std::map<std::string, std::vector<std::string>> page_digests;
    for (const Entry* entry : table) {
        if (!entry->key.ends_with(".html"))
            continue;
        auto& digests = page_digests[entry->key];
        for (const auto& script : inline_scripts(entry->final_content))
            digests.push_back(csp_digest(script));
    }

    write_if_changed(output, generate(table, stored, global_digests, page_digests));
    return 0;
}
