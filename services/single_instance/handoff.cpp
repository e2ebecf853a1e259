// SPDX-License-Identifier: MIT
#include "services/single_instance/handoff.h"

#include <algorithm>

#include "base/utf8.h"

namespace orlune::single_instance {

// Converts a launch's working directory and arguments to one zero-terminated byte string and back,
// and packs the tag and length that precede it on a socket. Encoding does not escape "|", so
// decoding reverses it only for values without that character, without zero bytes and in
// well-formed UTF-8.
std::string encode_handoff(std::string_view working_directory,
                           std::span<const std::string> arguments) {
    std::string payload(working_directory);
    for (const std::string& argument : arguments) {
        payload += '|';
        payload += argument;
    }
    payload += '\0';
    return payload;
}

Handoff decode_handoff(std::span<const std::uint8_t> payload) {
    const auto end = std::find(payload.begin(), payload.end(), std::uint8_t{0});
    const std::string text = utf8::replace_invalid(std::string_view(
        reinterpret_cast<const char*>(payload.data()),
        static_cast<std::size_t>(end - payload.begin())));

    Handoff handoff;
    std::string_view rest = text;
    // With no bar, substr takes the whole rest and the loop does not run. "/a|x|" gives the
    // directory "/a" and the arguments "x" and "".
    std::size_t bar = rest.find('|');
    handoff.working_directory = std::string(rest.substr(0, bar));
    while (bar != std::string_view::npos) {
        rest.remove_prefix(bar + 1);
        bar = rest.find('|');
        handoff.arguments.emplace_back(rest.substr(0, bar));
    }
    return handoff;
}

FrameHeader frame_header(std::uint32_t tag, std::uint32_t payload_bytes) {
    FrameHeader header{};
    for (std::size_t i = 0; i < 4; ++i) {
        // Shifting fixes the byte order whatever the machine's own: tag 1542 (0x0606) becomes 06
        // 06 00 00.
        header[i] = static_cast<std::uint8_t>(tag >> (8 * i));
        header[4 + i] = static_cast<std::uint8_t>(payload_bytes >> (8 * i));
    }
    return header;
}

FrameInfo read_frame_header(const FrameHeader& header) {
    FrameInfo info;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast comes before the shift because a byte would otherwise be promoted to signed
        // int, which a shift by 24 can overflow.
        info.tag |= static_cast<std::uint32_t>(header[i]) << (8 * i);
        info.payload_bytes |= static_cast<std::uint32_t>(header[4 + i]) << (8 * i);
    }
    return info;
}

std::string sendable_directory(std::optional<std::string> directory) {
    if (!directory || !utf8::is_valid(*directory))
        return {};
    return std::move(*directory);
}

} // namespace orlune::single_instance
