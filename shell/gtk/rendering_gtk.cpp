// SPDX-License-Identifier: MIT
// How web views composite their pages. Without a GPU, WebKit's accelerated compositing runs on
// Mesa's software renderer (llvmpipe). Measured under Xvfb (bench/program_startup.py, see
// docs/performance.md): a web process's first frame then came 0.25 to 0.45 s after its page had
// loaded (the splash's never reached the screen before it closed), each web process took about
// 50 MB more, and the offline screen's once-a-second countdown kept a fifth of a core busy.
// Painted without it, the first frame follows the load. So where the system has no render node
// (no /dev/dri/renderD*), the views paint without accelerated compositing; with a GPU, WebKit's
// own default stays.
#include <filesystem>
#include <string_view>

#include "shell/gtk/core.h"

namespace orlune::shell {

namespace {

bool has_render_node() {
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", failed))
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    return false;
}

} // namespace

void apply_rendering_policy(WebKitWebView* view) {
    static const bool software_only = !has_render_node();
    if (software_only)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

} // namespace orlune::shell
