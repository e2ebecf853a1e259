// SPDX-License-Identifier: MIT
// The portable half of the opener: which addresses it takes.
#include "shell/opener.h"

#include <algorithm>

#include "base/url.h"
#include "config/shell_config.h"

namespace orlune::shell {

namespace {

// Decides from an address's text alone whether it may go to another program, and turns paths into
// file: addresses. Both checks run is_clean_url first, so an address with blanks, or one that does
// not parse, is refused before its pattern or scheme matters. After that, opener_scope_allows
// accepts only what the caller's patterns name, while is_system_scheme_address accepts whatever
// its fixed list does not name. Nothing here keeps state or opens anything.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return lower(a) == lower(b); });
}

/// Control characters and spaces never belong in an address handed to another program, and only
/// addresses that parse as URLs are handed over.
bool is_clean_url(std::string_view url) noexcept {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as control characters.
    if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        }))
        return false;
    // The callers are noexcept too, so an exception escaping the parser would end the program; it
    // counts as a refusal instead.
    try {
        return url::Url::parse(url).has_value();
    } catch (...) {
        return false;
    }
}

} // namespace

bool opener_scope_allows(const OpenerScope& scope, std::string_view url) noexcept {
    if (!is_clean_url(url)) return false;
    for (const auto& pattern : scope) {
        std::string_view p = pattern;
        // A lone "*" leaves an empty prefix, which matches every address that passed the check
        // above.
        if (!p.empty() && p.back() == '*') {
            p.remove_suffix(1);
            if (starts_with_ignoring_case(url, p)) return true;
        } else if (url == p) {
            return true;
        }
    }
    return false;
}

bool is_system_scheme_address(std::string_view url) noexcept {
    if (!is_clean_url(url)) return false;
    try {
        // Dereferenced unchecked below because is_clean_url has already parsed the same text
        // successfully.
        const auto parsed = url::Url::parse(url);
        const std::string_view scheme = parsed->scheme();
        static constexpr std::string_view kEngineSchemes[] = {
            "http", "https", "file", "javascript", "data", "blob", "about", "ws", "wss",
            config::kLocalScheme};
        return std::find(std::begin(kEngineSchemes), std::end(kEngineSchemes), scheme) ==
               std::end(kEngineSchemes);
    } catch (...) {
        return false;
    }
}

std::string file_url(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string text = path.generic_string();
    std::string url = text.starts_with('/') ? "file://" : "file:///"; // "C:/…" on Windows
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 15];
        }
    }
    return url;
}

} // namespace orlune::shell
