// SPDX-License-Identifier: MIT
// What the window-state service remembers of each window: one SavedWindow per window label.
// Sizes and positions are physical pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace orlune::window_state {

/// Which parts of a window's state are restored and recorded (a bit set).
enum StateFlags : std::uint32_t {
    kSize = 1,        ///< inner width and height
    kPosition = 2,    ///< outer position, and the position before the last move
    kMaximized = 4,
    kVisible = 8,
    kDecorations = 16,
    kFullscreen = 32,
    kAllFlags = 63,
};

/// One window's record, fields in file order.
struct SavedWindow {
    std::uint32_t width = 0;  ///< inner width
    std::uint32_t height = 0; ///< inner height
    std::int32_t x = 0;       ///< outer left edge
    std::int32_t y = 0;       ///< outer top edge
    std::int32_t prev_x = 0;  ///< x before the most recent recorded move
    std::int32_t prev_y = 0;  ///< y before the most recent recorded move
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const SavedWindow&) const = default;
    /// The default record counts as nothing saved.
    bool is_empty() const noexcept { return *this == SavedWindow{}; }
};

/// Window label -> record.
using SavedWindowTable = std::map<std::string, SavedWindow, std::less<>>;

/// The file's name inside the program's configuration folder.
inline constexpr const char* kStateFileName = ".window-state.json";

} // namespace orlune::window_state
