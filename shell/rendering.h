// SPDX-License-Identifier: MIT
// How the web views paint, chosen once per run from what the machine tells about its graphics.
// The backends gather the facts and apply the settings; the choice itself is written once here.
//
// Two settings. Accelerated compositing: where there is no GPU (no render node, or only a
// software one, or Mesa told to render in software) its layers are composited by the software
// GL renderer, which costs each page's first frame 0.25-0.45 s, about 50 MB per web process and,
// for a page that changes once a second, up to a fifth of a core (docs/performance.md); there the
// views paint without it. The DMA-BUF renderer (how the engine's web processes hand their frames to
// the program): it leaves windows blank with the proprietary NVIDIA driver and where no GBM
// device can be made, so it is switched off there, unless the user has set the engine's own
// variables. (The engine, 2.50, composites only through that renderer: where it is off, the
// pages are painted in software whatever the compositing setting; a forced "gpu" therefore
// keeps it, except with the NVIDIA driver.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlune::shell {

/// The variable that forces the compositing mode: "software" or "gpu".
inline constexpr std::string_view kRenderingVariable = "ORLUNE_RENDERING";

/// What the machine tells. Environment variables by name, with their values, as the user set
/// them (only the ones `rendering_variables()` names are looked at).
struct GraphicsFacts {
    /// The kernel driver of each render node (/dev/dri/renderD*), e.g. "i915", "amdgpu",
    /// "nvidia", "virtio_gpu", "vgem"; "" where it could not be read. Empty: no render node.
    std::vector<std::string> render_drivers;
    bool nvidia_module = false; ///< the proprietary NVIDIA kernel driver is loaded
    bool gbm_device = false;    ///< a GBM device could be made on a render node
    std::vector<std::pair<std::string, std::string>> environment;
};

/// The environment variables `choose_rendering` reads: ours and the engine's own.
const std::vector<std::string_view>& rendering_variables();

struct RenderingChoice {
    /// Views paint without accelerated compositing (WebKit's "never" acceleration policy).
    bool software = false;
    /// The mode was forced with ORLUNE_RENDERING.
    bool forced = false;
    /// The user set the engine's own compositing variable: its policy is left alone.
    bool engine_compositing = false;
    /// Set WEBKIT_DISABLE_DMABUF_RENDERER=1 before the first web view.
    bool disable_dmabuf = false;
    std::string compositing_reason; ///< e.g. "no GPU render node"
    std::string dmabuf_reason;      ///< e.g. "the proprietary NVIDIA driver"
    /// A value of ORLUNE_RENDERING that means neither mode (it is then ignored), for a warning.
    std::optional<std::string> unknown_forced;
};

/// The decision: facts in, settings out.
RenderingChoice choose_rendering(const GraphicsFacts& facts);

/// The one log line about the choice ("rendering: software compositing (no GPU render node);
/// DMA-BUF renderer off (no GBM device)").
std::string describe(const RenderingChoice& choice);

/// Whether a window whose web process crashed goes over to software painting before it loads
/// again: a web process that cannot paint with the GPU (it cannot make its GL display or
/// buffers) ends itself, and would do so again on every reload. Only while the window still
/// composites on the GPU; a forced "gpu" is where the window starts, and a window that cannot
/// paint there does not stay blank either. The engine's own compositing variable is left to the
/// engine.
bool falls_back_to_software(const RenderingChoice& choice, bool window_software, bool crashed);

/// WebView2: the browser arguments for the forced mode ("--disable-gpu" for "software",
/// "--ignore-gpu-blocklist" for "gpu"), empty when the engine chooses (it keeps a list of GPUs
/// and drivers known to fail and falls back to software itself). None when the user set the
/// engine's own WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, which the engine takes instead anyway.
std::string webview2_rendering_arguments(std::optional<std::string_view> forced,
                                         bool engine_arguments_set);

} // namespace orlune::shell
