// SPDX-License-Identifier: MIT
#include "shell/dropped_files.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/log.h"
#include "base/url.h"

namespace orlune::shell {

namespace {

// Carries a file drop from the drag's text to what the page receives: local_paths_of_uri_list()
// extracts paths, and dropped_files() reads those files into JSON with base64 contents.
// accept_extension_patterns() stands apart and turns an accept list into file name patterns. Both
// parsers skip an entry they cannot use and go on with the next.
constexpr std::string_view kTarget = "orlune_shell::drop";

// "\r" is removed at the end only: lines are split at "\n", so a CRLF ending leaves it there.
std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// Only `text` is folded, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

std::vector<std::string> local_paths_of_uri_list(std::string_view uri_list) {
    std::vector<std::string> paths;
    while (!uri_list.empty()) {
        const std::size_t end = uri_list.find('\n');
        const std::string_view line = trimmed(uri_list.substr(0, end));
        // Consumed before any `continue` below, so a skipped line cannot loop forever. A last line
        // without "\n" takes all that is left.
        uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
        if (line.empty() || line.front() == '#' || !starts_with_ci(line, "file:")) continue;
        std::string_view rest = line.substr(5);
        // "file:/tmp/a" without a host part is accepted as well and skips this block.
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            const std::size_t slash = rest.find('/');
            if (slash == std::string_view::npos) continue;
            const std::string_view host = rest.substr(0, slash);
            // The length test keeps out hosts that merely begin with the word, such as
            // "localhost.example".
            if (!host.empty() && !(host.size() == 9 && starts_with_ci(host, "localhost"))) continue;
            rest.remove_prefix(slash);
        }
        if (rest.empty() || rest.front() != '/') continue;
        rest = rest.substr(0, rest.find_first_of("?#"));
        std::string path = url::percent_decode(rest);
        // "%00" decodes to a NUL, at which the system's file calls would end the path and so reach
        // a different file.
        if (path.find('\0') != std::string::npos) continue;
        paths.push_back(std::move(path));
    }
    return paths;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter: a plain char above 0x7f may be negative and would spread its sign over
        // the other bytes.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left. Missing bytes count as zero bits and "=" fills the group: "M"
    // gives "TQ==", "Ma" gives "TWE=".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

nlohmann::json dropped_files(const std::vector<std::string>& paths,
                             const std::function<std::string(const std::string& path)>& media_type) {
    nlohmann::json files = nlohmann::json::array();
    std::uint64_t total = 0;
    for (const std::string& dropped : paths) {
        const std::filesystem::path path(dropped);
        std::error_code error;
        // The error_code overload returns false on failure instead of throwing, so a vanished file
        // is skipped here as well.
        if (!std::filesystem::is_regular_file(path, error)) {
            ORLUNE_LOG(Info, kTarget, "dropped {} is not a regular file; the page does not get it", path.string());
            continue;
        }
        const std::uint64_t size = std::filesystem::file_size(path, error);
        // Checked before reading, so an oversized file is never loaded. A file left out does not
        // count: of 200, 100 and 50 MiB, the first and third are handed over.
        if (error || total + size > kMaxDroppedBytes) {
            ORLUNE_LOG(Warn, kTarget, "dropped {} left out: the drop's files would exceed {} bytes", path.string(),
                       kMaxDroppedBytes);
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Catches a file that did not open, which leaves the stream's fail bit set.
        if (!in.good() && !in.eof()) {
            ORLUNE_LOG(Warn, kTarget, "dropped {} could not be read", path.string());
            continue;
        }
        total += bytes.size();
        const auto modified = std::filesystem::last_write_time(path, error);
        // Stays 0, the epoch, when the time cannot be read.
        std::int64_t modified_ms = 0;
        if (!error) {
            // The file clock may have another epoch than the system clock, so the file's age is
            // carried over: changed 5 s ago gives now - 5 s. The clocks are read one after the
            // other, so the result is approximate.
            const auto system = std::chrono::time_point_cast<std::chrono::milliseconds>(
                modified - std::filesystem::file_time_type::clock::now() + std::chrono::system_clock::now());
            modified_ms = system.time_since_epoch().count();
        }
        // `size` is the count of bytes read, so it matches `data` even if the file changed after
        // file_size().
        files.push_back({{"name", path.filename().string()},
                         {"type", media_type ? media_type(path.string()) : std::string()},
                         {"size", bytes.size()},
                         {"lastModified", modified_ms},
                         {"data", base64(bytes)}});
    }
    return files;
}

std::vector<std::string> accept_extension_patterns(std::string_view accept) {
    std::vector<std::string> patterns;
    while (!accept.empty()) {
        const std::size_t end = accept.find(',');
        const std::string_view entry = trimmed(accept.substr(0, end));
        accept.remove_prefix(end == std::string_view::npos ? accept.size() : end + 1);
        // Drops a bare "." and anything with a separator or a pattern character, which would
        // change what the pattern matches.
        if (entry.size() < 2 || entry.front() != '.' ||
            entry.find_first_of("/\\*?[]{} \t") != std::string_view::npos)
            continue;
        std::string pattern = "*.";
        for (const char c : entry.substr(1)) {
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            // Characters without case are copied as they are: ".mp3" becomes "*.[mM][pP]3".
            if (lower != upper) pattern += std::string{'[', lower, upper, ']'};
            else pattern += c;
        }
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

} // namespace orlune::shell
