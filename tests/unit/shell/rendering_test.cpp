// SPDX-License-Identifier: MIT
#include "shell/rendering.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Case {
    const char* what;
    std::vector<std::string> drivers;
    bool nvidia_module;
    bool gbm;
    Env environment;
    bool software;
    bool engine_compositing;
    bool disable_dmabuf;
};

const Case kCases[] = {
    // what, render nodes, NVIDIA module, GBM, environment -> software, engine's, DMA-BUF off
    {"no render node, as under Xvfb in a container", {}, false, false, {}, true, false, true},
    {"an Intel GPU", {"i915"}, false, true, {}, false, false, false},
    {"an AMD GPU whose node cannot make a GBM device", {"amdgpu"}, false, false, {}, false, false, true},
    {"the proprietary NVIDIA driver, node and module", {"nvidia"}, true, true, {}, false, false, true},
    {"the NVIDIA module loaded beside an Intel node", {"i915"}, true, true, {}, false, false, true},
    {"a virtual GPU", {"virtio_gpu"}, false, true, {}, false, false, false},
    {"only a memory-only node", {"vgem"}, false, true, {}, true, false, false},
    {"a memory-only node beside a GPU", {"vgem", "amdgpu"}, false, true, {}, false, false, false},
    {"Mesa told to render in software", {"i915"}, false, true, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, false, false},
    {"LIBGL_ALWAYS_SOFTWARE=0 changes nothing", {"i915"}, false, true, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false, false, false},
    {"Mesa's llvmpipe chosen", {"i915"}, false, true, {{"GALLIUM_DRIVER", "llvmpipe"}}, true, false, false},
    {"a Gallium hardware driver chosen", {"amdgpu"}, false, true, {{"GALLIUM_DRIVER", "radeonsi"}}, false, false, false},
    {"forced software with a GPU", {"i915"}, false, true, {{"ORLUNE_RENDERING", "software"}}, true, false, false},
    {"forced gpu without one keeps the renderer compositing needs", {}, false, false, {{"ORLUNE_RENDERING", "GPU"}}, false, false, false},
    {"forced gpu on NVIDIA: the renderer still off", {"nvidia"}, true, true, {{"ORLUNE_RENDERING", "gpu"}}, false, false, true},
    {"an unknown forced mode is ignored", {}, false, false, {{"ORLUNE_RENDERING", "fast"}}, true, false, true},
    {"the engine's compositing variable wins over the guess", {}, false, false, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false, true, true},
    {"ours wins over the engine's", {}, false, false, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}, {"ORLUNE_RENDERING", "software"}}, true, false, true},
    {"the user's DMA-BUF variable is left alone on NVIDIA", {"nvidia"}, true, true, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, false, false, false},
    {"the user's DMA-BUF force is left alone without GBM", {}, false, false, {{"WEBKIT_FORCE_DMABUF_RENDERER", "1"}}, true, false, false},
    {"the user's shared-memory choice is left alone", {"nvidia"}, true, true, {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}}, false, false, false},
};

TEST(Rendering, the_decision_table) {
    for (const Case& c : kCases) {
        GraphicsFacts facts;
        facts.render_drivers = c.drivers;
        facts.nvidia_module = c.nvidia_module;
        facts.gbm_device = c.gbm;
        facts.environment = c.environment;
        const RenderingChoice choice = choose_rendering(facts);
        EXPECT_EQ(choice.software, c.software) << c.what;
        EXPECT_EQ(choice.engine_compositing, c.engine_compositing) << c.what;
        EXPECT_EQ(choice.disable_dmabuf, c.disable_dmabuf) << c.what;
        // Every choice has its reasons in the log line.
        const std::string line = describe(choice);
        EXPECT_NE(line.find("(" + choice.compositing_reason + ")"), std::string::npos) << line;
        EXPECT_NE(line.find("(" + choice.dmabuf_reason + ")"), std::string::npos) << line;
        EXPECT_FALSE(choice.compositing_reason.empty()) << c.what;
        EXPECT_FALSE(choice.dmabuf_reason.empty()) << c.what;
    }
}

TEST(Rendering, the_log_line_says_the_mode_and_why) {
    GraphicsFacts none;
    EXPECT_EQ(describe(choose_rendering(none)),
              "rendering: software, without accelerated compositing (no GPU render node); "
              "DMA-BUF renderer off (no render node for a GBM device)");
    GraphicsFacts nvidia{{"nvidia"}, true, true, {}};
    EXPECT_EQ(describe(choose_rendering(nvidia)),
              "rendering: accelerated compositing (GPU: nvidia); DMA-BUF renderer off (the proprietary NVIDIA driver)");
    GraphicsFacts mixed{{"vgem", "amdgpu"}, false, true, {}};
    EXPECT_EQ(choose_rendering(mixed).compositing_reason, "GPU: amdgpu");
    GraphicsFacts odd{{}, false, false, {{"ORLUNE_RENDERING", "fast"}}};
    EXPECT_EQ(choose_rendering(odd).unknown_forced, "fast");
    EXPECT_EQ(choose_rendering(nvidia).unknown_forced, std::nullopt);
}

TEST(Rendering, only_a_gpu_window_whose_process_crashed_falls_back_unless_the_engine_decides) {
    GraphicsFacts gpu{{"i915"}, false, true, {}};
    const RenderingChoice chosen = choose_rendering(gpu);
    EXPECT_TRUE(falls_back_to_software(chosen, false, true));
    EXPECT_FALSE(falls_back_to_software(chosen, false, false)) << "ended, not crashed";
    EXPECT_FALSE(falls_back_to_software(chosen, true, true)) << "already painting in software";
    gpu.environment = {{"ORLUNE_RENDERING", "gpu"}};
    EXPECT_TRUE(falls_back_to_software(choose_rendering(gpu), false, true)) << "forced is where it starts";
    gpu.environment = {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}};
    EXPECT_FALSE(falls_back_to_software(choose_rendering(gpu), false, true));
}

TEST(Rendering, webview2_arguments_for_the_forced_mode) {
    EXPECT_EQ(webview2_rendering_arguments(std::nullopt, false), "");
    EXPECT_EQ(webview2_rendering_arguments("software", false), "--disable-gpu");
    EXPECT_EQ(webview2_rendering_arguments("GPU", false), "--ignore-gpu-blocklist");
    EXPECT_EQ(webview2_rendering_arguments("fast", false), "");
    EXPECT_EQ(webview2_rendering_arguments("software", true), "") << "the engine's own variable wins";
}

} // namespace
} // namespace orlune::shell
