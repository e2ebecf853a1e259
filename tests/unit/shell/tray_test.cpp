// SPDX-License-Identifier: MIT
#include "shell/tray.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TrayPixmap, rgba_becomes_argb_in_network_byte_order) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        Bytes rgba;
        Bytes argb;
    };
    const Case cases[] = {
        {"opaque red", 1, 1, {255, 0, 0, 255}, {255, 255, 0, 0}},
        {"translucent colour keeps its alpha, unpremultiplied", 1, 1, {10, 20, 30, 128},
         {128, 10, 20, 30}},
        {"fully transparent", 1, 1, {1, 2, 3, 0}, {0, 1, 2, 3}},
        {"pixels keep their order, rows top to bottom", 2, 2,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {4, 1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11, 16, 13, 14, 15}},
        {"bytes past the image are ignored", 1, 1, {1, 2, 3, 4, 99, 99}, {4, 1, 2, 3}},
        {"too few bytes for the size", 2, 1, {1, 2, 3, 4}, {}},
        {"no pixels", 0, 0, {}, {}},
        {"zero width", 0, 3, {1, 2, 3, 4}, {}},
    };
    for (const Case& c : cases) {
        const config::Icon icon{c.width, c.height, c.rgba};
        EXPECT_EQ(argb32_network_order(icon), c.argb) << c.name;
    }
}

} // namespace
} // namespace orlune::shell
