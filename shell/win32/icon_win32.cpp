// SPDX-License-Identifier: MIT
#include "shell/win32/icon.h"

#include <cstdint>

namespace orlune::shell::win32 {

// Copies RGBA pixels into a 32-bit bitmap section, pairs it with a mask and has CreateIconIndirect
// build the icon from the two; both bitmaps are released here and only the icon goes to the
// caller.
HICON icon_from_rgba(const config::Icon& icon) {
    // The copy loop reads width × height × 4 bytes, so a shorter buffer must stop here; a 16×16
    // image needs 1024.
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(icon.width);
    header.bV5Height = -static_cast<LONG>(icon.height); // top-down
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                      &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    // The masks put blue in the lowest byte, so red and blue change places: bytes 10 20 30 FF
    // become 30 20 10 FF.
    for (std::size_t i = 0; i < static_cast<std::size_t>(icon.width) * icon.height; ++i) {
        out[i * 4 + 0] = icon.rgba[i * 4 + 2];
        out[i * 4 + 1] = icon.rgba[i * 4 + 1];
        out[i * 4 + 2] = icon.rgba[i * 4 + 0];
        out[i * 4 + 3] = icon.rgba[i * 4 + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON result = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
    DeleteObject(colour);
    DeleteObject(mask);
    return result;
}

} // namespace orlune::shell::win32
