// SPDX-License-Identifier: MIT
// The display server going away. GDK ends the process at once when its connection is lost:
// on X11 its I/O error handler calls _exit(1), on Wayland its event source does when the
// compositor's socket hangs up. Nothing the services keep (the window-state file) would be
// written. The program therefore ends itself first, through the services' exit hooks
// (shell/goodbye.h), without another toolkit call.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

#include "shell/gtk/core.h"

namespace orlune::shell {

namespace {

/// The core whose services say goodbye when the display goes; null before the watch starts and
/// once the core's own exit is over.
std::atomic<AppCore*> g_watched{nullptr};

/// The thread that is ending the program for the lost display, once one is.
std::atomic<std::thread::id> g_ending{};

[[noreturn]] void connection_lost() noexcept {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id none{};
    if (!g_ending.compare_exchange_strong(none, self) && none != self) {
        // Another thread found the loss too and is saying goodbye; it ends the process.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (AppCore* core = g_watched.exchange(nullptr)) core->display_lost();
    // No core watched: the services have said goodbye already (the core's exit is over, or the
    // goodbye met the dead connection again on this thread), or never started.
    std::fflush(nullptr);
    std::_Exit(kDisplayLostExitCode);
}

#ifdef GDK_WINDOWING_X11
/// Xlib calls this wherever it finds the connection broken, inside whatever X call found it,
/// with the display locked: it must make no X call and must not return (Xlib would exit then).
int on_x_io_error(Display*) noexcept { connection_lost(); }

#ifdef ORLUNE_HAVE_X_IO_ERROR_EXIT_HANDLER
/// Xlib calls the display's exit handler after the I/O error handler, if that returns: the
/// handler above never does, but a library may install a returning one of its own later (the
/// I/O error handler is one for the whole process; this one belongs to the display).
void on_x_io_error_exit(Display*, void*) noexcept { connection_lost(); }
#endif
#endif

#ifdef GDK_WINDOWING_WAYLAND
/// A source on the compositor's socket that sees it hang up before GDK's event source does.
/// GLib prepares and checks sources in priority order and stops at the first priority that has
/// a ready source, so at G_PRIORITY_HIGH (GDK's events run at G_PRIORITY_DEFAULT) GDK's prepare
/// (which flushes requests and exits on a failed flush) and its check (which exits on a hang-up)
/// never run once this one has seen the hang-up. Its prepare asks the socket itself, without
/// waiting, for a compositor that went while the loop was busy: the hang-up is then known
/// before GDK would flush into the closed socket.
struct CompositorWatch {
    GSource source;
    GPollFD fd;
};

bool hung_up(int fd) noexcept {
    pollfd asked{fd, 0, 0};
    return ::poll(&asked, 1, 0) > 0 && (asked.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

GSourceFuncs compositor_watch_funcs = {
    .prepare = +[](GSource* source, gint* timeout) noexcept -> gboolean {
        *timeout = -1;
        return hung_up(reinterpret_cast<CompositorWatch*>(source)->fd.fd);
    },
    .check = +[](GSource* source) noexcept -> gboolean {
        const auto* watch = reinterpret_cast<CompositorWatch*>(source);
        return (watch->fd.revents & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) != 0;
    },
    .dispatch = +[](GSource*, GSourceFunc, gpointer) noexcept -> gboolean { connection_lost(); },
    .finalize = nullptr,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

void watch_compositor(GdkDisplay* display) {
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    GSource* source = g_source_new(&compositor_watch_funcs, sizeof(CompositorWatch));
    auto* watch = reinterpret_cast<CompositorWatch*>(source);
    watch->fd = GPollFD{fd, static_cast<gushort>(G_IO_HUP | G_IO_ERR), 0};
    g_source_add_poll(source, &watch->fd);
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_name(source, "orlune compositor watch");
    g_source_attach(source, nullptr);
    g_source_unref(source); // the main context keeps it for the rest of the process
}
#endif

} // namespace


void watch_display(AppCore& core) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    g_watched = &core;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        // GDK set its own handler when it opened the display; this replaces it.
        XSetIOErrorHandler(&on_x_io_error);
#ifdef ORLUNE_HAVE_X_IO_ERROR_EXIT_HANDLER
        XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), &on_x_io_error_exit, nullptr);
#endif
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) watch_compositor(display);
#endif
}

void forget_display_watch() noexcept { g_watched = nullptr; }

} // namespace orlune::shell
