// SPDX-License-Identifier: MIT
// libFuzzer target: the hand-over payload decoder and the frame header, on any bytes a peer may
// send. Whatever comes in, the result is well-formed UTF-8, has one piece per "|" before the
// first zero byte, and encoding it again gives a payload that decodes to the same record.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/utf8.h"
#include "services/single_instance/handoff.h"

using namespace orlune;

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const single_instance::Handoff decoded = single_instance::decode_handoff(bytes);

    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    const auto bars = static_cast<std::size_t>(std::count(bytes.begin(), end, std::uint8_t{'|'}));
    check(decoded.arguments.size() == bars);
    check(utf8::is_valid(decoded.working_directory));
    for (const std::string& argument : decoded.arguments) {
        check(utf8::is_valid(argument));
        check(argument.find('|') == std::string::npos && argument.find('\0') == std::string::npos);
    }

    const std::string again = single_instance::encode_handoff(decoded.working_directory, decoded.arguments);
    check(!again.empty() && again.back() == '\0');
    const auto* again_bytes = reinterpret_cast<const std::uint8_t*>(again.data());
    check(single_instance::decode_handoff({again_bytes, again.size()}) == decoded);

    if (size >= single_instance::kFrameHeaderBytes) {
        single_instance::FrameHeader header{};
        std::copy_n(data, header.size(), header.begin());
        const auto info = single_instance::read_frame_header(header);
        check(single_instance::frame_header(info.tag, info.payload_bytes) == header);
    }
    return 0;
}
