// SPDX-License-Identifier: MIT
// Pieces of the URL parser shared by url.cpp and url_host.cpp; not part of base's interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url.h"

namespace orlune::url::detail {

/// The percent-encode sets of the URL Standard, as bits of one table entry per byte.
enum EncodeSet : std::uint8_t {
    kC0Control = 1 << 0,
    kFragment = 1 << 1,
    kQuery = 1 << 2,
    kSpecialQuery = 1 << 3,
    kPath = 1 << 4,
    kUserinfo = 1 << 5,
    kComponent = 1 << 6,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
    std::array<std::uint8_t, 256> table{};
    const auto add = [&](std::string_view bytes, std::uint8_t sets) {
        for (char c : bytes)
            table[static_cast<unsigned char>(c)] |= sets;
    };
    constexpr std::uint8_t kAll =
        kC0Control | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo | kComponent;
    for (int byte = 0; byte < 0x20; ++byte)
        table[byte] = kAll;
    for (int byte = 0x7F; byte < 0x100; ++byte)
        table[byte] = kAll;
    // Each set is a superset of the one before it in these chains:
    //   C0 control < fragment;  C0 control < query < special-query;
    //   query < path < userinfo < component.
    add(" \"<>", kFragment | kQuery | kSpecialQuery | kPath | kUserinfo | kComponent);
    add("`", kFragment | kPath | kUserinfo | kComponent);
    add("#", kQuery | kSpecialQuery | kPath | kUserinfo | kComponent);
    add("'", kSpecialQuery);
    add("?^{}", kPath | kUserinfo | kComponent);
    add("/:;=@[\\]|", kUserinfo | kComponent);
    add("$%&+,", kComponent);
    return table;
}

/// For each byte, the sets that contain it. Bytes 0x80..0xFF (the pieces of non-ASCII code
/// points) are in every set.
inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

inline bool in_set(unsigned char byte, EncodeSet set) noexcept {
    return (kEncodeTable[byte] & set) != 0;
}

/// Appends `byte` to `out`, as "%XX" when it is in `set`.
inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(byte, set)) {
        const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escaped, 3);
    } else {
        out.push_back(static_cast<char>(byte));
    }
}

/// Appends `text` (UTF-8) to `out`, percent-encoding the bytes in `set`.
void append_encoded(std::string& out, std::string_view text, EncodeSet set);

inline bool is_ascii_alpha(char c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char c) noexcept {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; }
inline int hex_value(char c) noexcept {
    return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

/// The host parser. `input` is the text between the authority's "@" (if any) and its port or
/// path; `is_special` selects domain/IPv4 handling over an opaque host. The serialised host
/// replaces the contents of `out`.
Result<HostKind> parse_host(std::string_view input, bool is_special, std::string& out);

} // namespace orlune::url::detail
