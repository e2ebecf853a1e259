// SPDX-License-Identifier: MIT
// The machine's graphics facts for the rendering choice (shell/rendering.h), and the choice
// applied: the engine's DMA-BUF variable before the first web view, the acceleration policy on
// each view.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "shell/gtk/core.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::rendering";

/// Whether libgbm makes a device on the render node: what the DMA-BUF renderer needs first.
/// The library is opened only here, where there is a node to ask.
bool makes_gbm_device(const std::string& node) {
    void* gbm = dlopen("libgbm.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!gbm)
        return false;
    using Create = void* (*)(int);
    using Destroy = void (*)(void*);
    auto create = reinterpret_cast<Create>(dlsym(gbm, "gbm_create_device"));
    auto destroy = reinterpret_cast<Destroy>(dlsym(gbm, "gbm_device_destroy"));
    bool made = false;
    if (create && destroy) {
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            if (void* device = create(fd)) {
                made = true;
                destroy(device);
            }
            ::close(fd);
        }
    }
    dlclose(gbm);
    return made;
}

GraphicsFacts gather_facts() {
    namespace fs = std::filesystem;
    GraphicsFacts facts;
    std::error_code failed;
    std::vector<std::string> nodes;
    for (const auto& entry : fs::directory_iterator("/dev/dri", failed)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("renderD"))
            continue;
        nodes.push_back(entry.path().string());
        std::error_code unread;
        const fs::path driver =
            fs::read_symlink("/sys/class/drm/" + name + "/device/driver", unread);
        facts.render_drivers.push_back(unread ? std::string() : driver.filename().string());
    }
    facts.nvidia_module = fs::exists("/proc/driver/nvidia/version", failed) ||
                          fs::exists("/sys/module/nvidia", failed);
    for (const std::string& node : nodes)
        if (makes_gbm_device(node)) {
            facts.gbm_device = true;
            break;
        }
    for (std::string_view name : rendering_variables())
        if (const char* value = std::getenv(std::string(name).c_str()))
            facts.environment.emplace_back(std::string(name), value);
    return facts;
}

} // namespace

RenderingChoice choose_rendering_for_this_run() {
    RenderingChoice choice = choose_rendering(gather_facts());
    // Read by the engine when it sets up its first web view.
    if (choice.disable_dmabuf)
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    return choice;
}

void log_rendering_choice(const RenderingChoice& choice) {
    if (choice.unknown_forced)
        ORLUNE_LOG(Warn, kTarget, "{}={} is neither \"software\" nor \"gpu\"; ignored",
                   kRenderingVariable, *choice.unknown_forced);
    ORLUNE_LOG(Info, kTarget, "{}", describe(choice));
}

void apply_rendering(WebKitWebView* view, bool software) {
    if (software)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

namespace {

/// The whole of `window` drawn again, once the main loop is idle.
void redraw_later(GtkWidget* window) {
    g_idle_add(
        +[](gpointer data) noexcept -> gboolean {
            gtk_widget_queue_draw(static_cast<GtkWidget*>(data));
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(window));
}

} // namespace

void connect_software_repaint(WindowState& state) {
    // Painted in software, the view draws the frames its web process hands over whenever GTK
    // asks it to; under load a window mapped while its page was still loading was seen to keep
    // only what an expose made it draw (the place a closing window uncovered), the rest showing
    // the window's background until something redrew it. The whole window is redrawn when its
    // page has loaded and whenever it is mapped or restored.
    g_signal_connect(state.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
                         GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
                         if (event == WEBKIT_LOAD_FINISHED && GTK_IS_WINDOW(top))
                             redraw_later(top);
                     }),
                     nullptr);
    g_signal_connect(state.window, "map-event",
                     G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) noexcept -> gboolean {
                         redraw_later(window);
                         return FALSE;
                     }),
                     nullptr);
}

} // namespace orlune::shell
