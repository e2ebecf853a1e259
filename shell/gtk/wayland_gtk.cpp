// SPDX-License-Identifier: MIT
#include "shell/gtk/wayland_gtk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "base/log.h"
#include "shell/wayland_socket.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell";

// The string is allocated once and never deleted, so no exit-time destructor can take it away
// before forget_compositor_link reads it. Empty means there is no link to remove.
std::string& made_link() {
    static std::string* link = new std::string();
    return *link;
}

} // namespace

void give_web_processes_the_compositor(const std::string& identifier) {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
    const char* runtime = g_get_user_runtime_dir();
    const char* named = g_getenv("WAYLAND_DISPLAY");
    const auto plan = web_process_display(runtime ? runtime : "", named ? named : "", identifier);
    if (!plan) return;
    // An empty link_target means plan->name needs no link, and only the environment changes.
    if (!plan->link_target.empty()) {
        const std::string link = std::string(runtime) + "/" + plan->name;
        struct stat info {};
        // lstat examines the link itself, so one whose target is gone is found too. Anything that
        // is not a symlink stays, and symlink then fails with EEXIST, leaving WAYLAND_DISPLAY as
        // it was.
        if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            ::unlink(link.c_str()); // an earlier run's, perhaps to another compositor
        if (::symlink(plan->link_target.c_str(), link.c_str()) != 0) {
            ORLUNE_LOG(Warn, kTarget, "cannot link {} to the compositor's socket {}: {}", link,
                       plan->link_target, std::strerror(errno));
            return;
        }
        // Recorded only once symlink has succeeded, so a path this run did not create is never
        // removed at the end.
        made_link() = link;
    }
    // Before any web process or other child exists: they all read it from the environment.
    g_setenv("WAYLAND_DISPLAY", plan->name.c_str(), TRUE);
    ORLUNE_LOG(Info, kTarget, "WAYLAND_DISPLAY {} is a path: the web processes reach the compositor as {} in {}",
               named, plan->name, runtime);
#else
    (void)identifier;
#endif
}

void forget_compositor_link() {
    std::string& link = made_link();
    if (!link.empty()) ::unlink(link.c_str());
    // Clearing the path makes a second call do nothing.
    link.clear();
}

} // namespace orlune::shell
