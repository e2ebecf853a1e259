// SPDX-License-Identifier: MIT
#include "shell/rendering.h"

#include <algorithm>

namespace orlune::shell {

namespace {

// Decides how the web views paint from facts gathered beforehand, without touching the system or
// the environment itself. Small helpers look up variables and judge the render nodes.
// `choose_rendering` combines them into two separate decisions, compositing first and then the
// DMA-BUF renderer, each with a reason that `describe` puts into one log line. The remaining
// functions answer the later question of a crashed web process and translate the forced mode into
// WebView2 arguments.
constexpr std::string_view kDisableCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr std::string_view kForceCompositing = "WEBKIT_FORCE_COMPOSITING_MODE";
constexpr std::string_view kDisableDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr std::string_view kForceDmabuf = "WEBKIT_FORCE_DMABUF_RENDERER";
constexpr std::string_view kDmabufNoGbm = "WEBKIT_DMABUF_RENDERER_DISABLE_GBM";
constexpr std::string_view kDmabufShm = "WEBKIT_DMABUF_RENDERER_FORCE_SHM";
constexpr std::string_view kMesaSoftware = "LIBGL_ALWAYS_SOFTWARE";
constexpr std::string_view kGalliumDriver = "GALLIUM_DRIVER";

/// Kernel drivers of render nodes that have no GPU behind them (memory-only buffers).
constexpr std::string_view kSoftwareNodes[] = {"vgem", "vkms"};

// The result points into `facts`, so it lives only as long as they do. Null means unset, while a
// variable set to "" gives a non-null pointer; callers rely on that difference. If a name occurs
// twice, the first entry wins.
const std::string* variable(const GraphicsFacts& facts, std::string_view name) {
    for (const auto& [key, value] : facts.environment)
        if (key == name)
            return &value;
    return nullptr;
}

/// Mesa's own switches: true for a value other than "", "0" or "false".
bool switched_on(const std::string* value) {
    return value && !value->empty() && *value != "0" && *value != "false";
}

// Changes ASCII letters only, whatever the locale: 'G' (71) becomes 'g' (103), and the bytes of
// UTF-8 sequences stay as they are.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return text;
}

// The loaded module is enough, even when the render nodes list only another driver such as "i915".
bool is_nvidia(const GraphicsFacts& facts) {
    return facts.nvidia_module ||
           std::find(facts.render_drivers.begin(), facts.render_drivers.end(), "nvidia") !=
               facts.render_drivers.end();
}

/// The driver of the first render node with a GPU behind it, if any.
const std::string* first_gpu(const GraphicsFacts& facts) {
    // An unreadable driver, listed as "", counts as a GPU. With {"vgem", "i915"} the result is
    // "i915".
    for (const std::string& driver : facts.render_drivers)
        if (std::find(std::begin(kSoftwareNodes), std::end(kSoftwareNodes), driver) ==
            std::end(kSoftwareNodes))
            return &driver;
    return nullptr;
}

/// Why there is no GPU to composite on, or nothing.
std::optional<std::string> no_gpu(const GraphicsFacts& facts) {
    // The Mesa variables come before the render nodes, because they rule out GPU rendering even
    // where a real GPU is present.
    if (switched_on(variable(facts, kMesaSoftware)))
        return std::string("Mesa told to render in software (") + std::string(kMesaSoftware) + ")";
    if (const std::string* gallium = variable(facts, kGalliumDriver)) {
        const std::string driver = lower(*gallium);
        if (driver == "llvmpipe" || driver == "softpipe" || driver == "swr")
            return "Mesa's " + driver + " chosen (" + std::string(kGalliumDriver) + ")";
    }
    if (facts.render_drivers.empty())
        return std::string("no GPU render node");
    // `front()` is valid here because the empty list has already returned.
    if (!first_gpu(facts))
        return "only software render nodes (" + facts.render_drivers.front() + ")";
    return std::nullopt;
}

} // namespace

const std::vector<std::string_view>& rendering_variables() {
    static const std::vector<std::string_view> names = {
        kRenderingVariable, kDisableCompositing, kForceCompositing, kDisableDmabuf, kForceDmabuf,
        kDmabufNoGbm,       kDmabufShm,          kMesaSoftware,     kGalliumDriver};
    return names;
}

RenderingChoice choose_rendering(const GraphicsFacts& facts) {
    RenderingChoice choice;

    std::optional<std::string> forced;
    // An empty value counts as unset, so it neither forces a mode nor is reported as unknown.
    if (const std::string* value = variable(facts, kRenderingVariable); value && !value->empty()) {
        const std::string mode = lower(*value);
        // Case is ignored, so "GPU" forces "gpu". Another value is kept as the user spelled it,
        // and the choice goes on as if nothing were forced.
        if (mode == "software" || mode == "gpu")
            forced = mode;
        else
            choice.unknown_forced = *value;
    }
    if (forced) {
        choice.forced = true;
        choice.software = *forced == "software";
        choice.compositing_reason = std::string(kRenderingVariable) + "=" + *forced;
    } else if (variable(facts, kDisableCompositing) || variable(facts, kForceCompositing)) {
        // Being set is enough here, even to "" or "0". `software` stays false, which by itself
        // does not mean that the views composite.
        choice.engine_compositing = true;
        choice.compositing_reason = "the engine's variable set";
    } else if (auto why = no_gpu(facts)) {
        choice.software = true;
        choice.compositing_reason = *why;
    } else {
        // The dereference relies on `no_gpu` having returned nothing, which implies that
        // `first_gpu` finds a driver.
        choice.compositing_reason = "GPU: " + *first_gpu(facts);
    }

    // Checked before the driver rules so that the user's setting wins, even with NVIDIA:
    // `disable_dmabuf` stays false. If several are set, the reason names the first in this list.
    for (std::string_view name : {kDisableDmabuf, kForceDmabuf, kDmabufNoGbm, kDmabufShm})
        if (variable(facts, name)) {
            choice.dmabuf_reason = std::string(name) + " set by the user";
            return choice;
        }
    // Must precede the forced "gpu" branch, which would otherwise keep the renderer on with this
    // driver.
    if (is_nvidia(facts)) {
        choice.disable_dmabuf = true;
        choice.dmabuf_reason = "the proprietary NVIDIA driver";
    } else if (choice.forced && !choice.software) {
        // The engine composites only through this renderer (without it, it paints in software),
        // and without a GBM device it hands its frames over in shared memory by itself.
        choice.dmabuf_reason = "ORLUNE_RENDERING=gpu";
    } else if (!facts.gbm_device) {
        choice.disable_dmabuf = true;
        choice.dmabuf_reason =
            facts.render_drivers.empty() ? "no render node for a GBM device" : "no GBM device";
    } else {
        choice.dmabuf_reason = "GBM device";
    }
    return choice;
}

std::string describe(const RenderingChoice& choice) {
    std::string line = "rendering: ";
    // Tested before `software`, which is false in this case and would be logged as "accelerated
    // compositing".
    if (choice.engine_compositing)
        line += "the engine's compositing";
    else
        line += choice.software ? "software, without accelerated compositing"
                                : "accelerated compositing";
    line += " (" + choice.compositing_reason + "); DMA-BUF renderer ";
    line += choice.disable_dmabuf ? "off" : "as the engine chooses";
    line += " (" + choice.dmabuf_reason + ")";
    return line;
}

// Looks at the window's present state, not at `choice.software`: once a window has gone over to
// software, another crash gives false.
bool falls_back_to_software(const RenderingChoice& choice, bool window_software, bool crashed) {
    return crashed && !window_software && !choice.engine_compositing;
}

std::string webview2_rendering_arguments(std::optional<std::string_view> forced,
                                         bool engine_arguments_set) {
    if (engine_arguments_set || !forced)
        return {};
    // Accepts the same spellings as `choose_rendering`; an unknown mode gives no arguments, just
    // like an unset one.
    const std::string mode = lower(std::string(*forced));
    if (mode == "software")
        return "--disable-gpu";
    if (mode == "gpu")
        return "--ignore-gpu-blocklist";
    return {};
}

} // namespace orlune::shell
