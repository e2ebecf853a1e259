// SPDX-License-Identifier: MIT
// Options of the statically declared windows, from the configuration.
#include "shell/app.h"

namespace orlune::shell {

// Translates one window declared in the configuration into the options a window is created from,
// copying field by field and reshaping only the sizes.
WindowOptions window_options(const config::WindowConfig& window) {
    WindowOptions options;
    options.label = window.label;
    options.url = window.page;
    options.title = window.title;
    options.inner_size = {static_cast<int>(window.width), static_cast<int>(window.height)};
    // Either minimum is enough to set a limit, and the absent one becomes 0: min_width 800 alone
    // gives {800, 0}. With neither present, min_inner_size keeps its default.
    if (window.min_width || window.min_height)
        options.min_inner_size = Size{static_cast<int>(window.min_width.value_or(0)),
                                      static_cast<int>(window.min_height.value_or(0))};
    options.centered = window.centered;
    options.visible = window.visible;
    options.decorations = window.decorations;
    options.resizable = window.resizable;
    options.always_on_top = window.always_on_top;
    options.focused = window.focus;
    options.skip_taskbar = window.skip_taskbar;
    return options;
}

} // namespace orlune::shell
