// SPDX-License-Identifier: MIT
#include "shell/download_names.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace orlune::shell {

namespace {

// Turns a suggested name into the one a download is saved under. download_name() cleans the text
// with safe_download_name(), then tests the cleaned result with acts_when_shown() and adds the
// defusing extension if needed. unique_download_name() is a separate step that numbers a name
// until `taken` reports it free. Letter case is folded for ASCII only, independent of the locale,
// and no state is kept between calls.
constexpr std::size_t kMaxSuffixNumber = 9999;
/// A longer "extension" is just part of the name, and is cut like the rest of it.
constexpr std::size_t kMaxExtensionBytes = 16;

bool is_dropped(char32_t c) noexcept {
    // The first two ranges are the C0 controls, then DEL with the C1 controls.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) ||
           // Bidirectional embeddings, overrides and isolates: they make "txt.exe" show as "exe.txt".
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f;
}

// With both separators gone the result cannot name another folder: "../../x" becomes ".._.._x",
// and trimming leaves "_.._x".
bool is_replaced(char32_t c) noexcept {
    switch (c) {
    case '/': case '\\': case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return true;
    default:
        return false;
    }
}

bool is_trimmed(char c) noexcept { return c == '.' || c == ' '; }

/// Where the extension starts (its dot), or npos.
std::size_t extension_start(std::string_view name) noexcept {
    const std::size_t dot = name.rfind('.');
    // A dot in first place starts a hidden file's name, not an extension: ".profile" has none,
    // "a.tar.gz" has ".gz".
    return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, with any extension.
bool is_device_name(std::string_view name) noexcept {
    // Cut at the first dot, not the last, so "nul.tar.gz" is tested as "NUL"; spaces before the
    // dot go too, so "COM1 .txt" counts.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(), upper);
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

/// The longest prefix of `text` of at most `bytes` bytes that ends on a code point boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) noexcept {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so it moves back: "aé" (61 C3 A9) cut to 2 bytes gives "a".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

} // namespace

bool acts_when_shown(std::string_view name) {
    static constexpr std::array<std::string_view, 9> kExtensions = {
        ".url", ".lnk", ".scf", ".website", ".library-ms", ".searchconnector-ms", ".settingcontent-ms",
        ".desktop", ".directory"};
    // Windows drops trailing dots and spaces from a name: "site.url. " is "site.url".
    while (!name.empty() && is_trimmed(name.back())) name.remove_suffix(1);
    const std::string folded = lower(name);
    // Compared as a whole name, since other .ini files do not act this way.
    if (folded == "desktop.ini") return true;
    const std::size_t dot = folded.rfind('.'); // ".directory" alone counts too
    if (dot == std::string::npos) return false;
    const std::string_view extension = std::string_view(folded).substr(dot);
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

DownloadName download_name(std::string_view suggested) {
    DownloadName result{safe_download_name(suggested), false};
    // The cleaned name is tested, not the suggestion: a control character inside ".url" could hide
    // the extension until it is dropped. With ".txt" and " (9999)" a 240-byte name grows to 251
    // bytes.
    if (acts_when_shown(result.name)) {
        result.name += kDefusedExtension;
        result.defused = true;
    }
    return result;
}

std::string safe_download_name(std::string_view suggested) {
    // Done first so that the loop decodes well-formed text only; decode_next moves `i` forward.
    const std::string valid = utf8::replace_invalid(suggested);
    std::string cleaned;
    cleaned.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const char32_t c = utf8::decode_next(valid, i);
        if (is_dropped(c)) continue;
        if (is_replaced(c)) cleaned += '_';
        else utf8::append(cleaned, c);
    }

    std::string name(trim(cleaned));
    if (name.size() > kMaxDownloadNameBytes) {
        const std::size_t dot = extension_start(name);
        // The 16 bytes include the dot. A longer extension stays in the stem and is cut with it.
        const std::string_view extension =
            dot != std::string::npos && name.size() - dot <= kMaxExtensionBytes
                ? std::string_view(name).substr(dot)
                : std::string_view();
        const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
        // Trimmed again because the cut may end just after a dot or space.
        std::string cut(trim(utf8_prefix(stem, kMaxDownloadNameBytes - extension.size())));
        cut += extension;
        name = std::move(cut);
    }
    if (name.empty()) return std::string(kFallbackDownloadName);
    // Tested last, because trimming and cutting can themselves leave a device name: " con" becomes
    // "con", then "_con".
    if (is_device_name(name)) name.insert(0, "_");
    return name;
}

Result<std::string> unique_download_name(std::string_view name,
                                         const std::function<bool(std::string_view)>& taken) {
    if (!taken(name)) return std::string(name);
    // The number goes before the last extension: "a.tar.gz" becomes "a.tar (1).gz", and ".profile"
    // becomes ".profile (1)".
    const std::size_t dot = extension_start(name);
    const std::string_view stem = name.substr(0, dot == std::string_view::npos ? name.size() : dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    for (std::size_t n = 1; n <= kMaxSuffixNumber; ++n) {
        std::string candidate(stem);
        candidate += " (" + std::to_string(n) + ")";
        candidate += extension;
        // Nothing is reserved here; the name is free only as of this answer.
        if (!taken(candidate)) return candidate;
    }
    return fail("no free name for {} in the download folder", name);
}

} // namespace orlune::shell
