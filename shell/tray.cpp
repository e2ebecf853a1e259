// SPDX-License-Identifier: MIT
// The toolkit-free part of the tray service.
#include "shell/tray.h"

namespace orlune::shell {

// Moves each pixel's alpha byte from last to first, so the bytes 10 20 30 255 become 255 10 20 30,
// and answers a zero-sized or too short icon with an empty vector.
std::vector<std::uint8_t> argb32_network_order(const config::Icon& icon) {
    const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
    if (pixels == 0 || icon.rgba.size() < pixels * 4) return {};
    std::vector<std::uint8_t> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* rgba = &icon.rgba[i * 4];
        std::uint8_t* out = &argb[i * 4];
        out[0] = rgba[3];
        out[1] = rgba[0];
        out[2] = rgba[1];
        out[3] = rgba[2];
    }
    return argb;
}

} // namespace orlune::shell
