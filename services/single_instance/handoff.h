// SPDX-License-Identifier: MIT
// The hand-over message a second launch sends to the running instance: its working directory
// and its whole argument list, as one UTF-8 text "{cwd}|{arg0}|{arg1}…" followed by a zero
// byte. Both platforms send exactly these bytes; only the carrier differs (a copy-data message
// tagged 1542 on Windows, a Unix socket frame with the same tag on Linux).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orlune::single_instance {

/// The tag that marks a hand-over; messages with any other tag are answered and ignored.
inline constexpr std::uint32_t kHandoffTag = 1542;

/// What a second launch hands over.
struct Handoff {
    std::string working_directory; ///< empty when the sender could not read it
    std::vector<std::string> arguments; ///< program path first, as the sender was started

    bool operator==(const Handoff&) const = default;
};

/// The payload bytes: `working_directory`, "|", the arguments joined with "|", then one zero
/// byte. A "|" inside a value is sent as it is (the receiver splits there).
std::string encode_handoff(std::string_view working_directory,
                           std::span<const std::string> arguments);

/// Reads a payload: the bytes up to the first zero byte (all of them when there is none),
/// ill-formed UTF-8 replaced by U+FFFD, split at every "|": the first piece is the working
/// directory, every further piece one argument, empty pieces included.
Handoff decode_handoff(std::span<const std::uint8_t> payload);

/// The largest payload a receiver accepts, in bytes.
inline constexpr std::uint32_t kMaxPayloadBytes = 16u << 20;

/// The frame header on the socket carrier: the tag, then the payload length, each a 32-bit
/// little-endian number.
inline constexpr std::size_t kFrameHeaderBytes = 8;
using FrameHeader = std::array<std::uint8_t, kFrameHeaderBytes>;

/// The header of a frame carrying `payload_bytes` bytes under `tag`.
FrameHeader frame_header(std::uint32_t tag, std::uint32_t payload_bytes);

struct FrameInfo {
    std::uint32_t tag = 0;
    std::uint32_t payload_bytes = 0;
};
/// The tag and length of a received header.
FrameInfo read_frame_header(const FrameHeader& header);

/// The working directory to send: `directory` when it is well-formed UTF-8, else empty.
std::string sendable_directory(std::optional<std::string> directory);

} // namespace orlune::single_instance
