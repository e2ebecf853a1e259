// SPDX-License-Identifier: MIT
// Start-up trace marks of a window: its first frame drawn and its page loads (see
// base/startup_trace.h; nothing is connected unless the trace is on).
#include "base/startup_trace.h"
#include "shell/gtk/core.h"

namespace orlune::shell {

namespace {

struct TraceLabel {
    std::string label;
    gulong first_draw = 0;
};

} // namespace

void trace_window(WindowState& state) {
    if (!startup_trace::enabled())
        return;
    auto* traced = new TraceLabel{state.label};
    g_signal_connect_data(
        state.view, "load-changed",
        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
            const auto* traced = static_cast<TraceLabel*>(data);
            const char* uri = webkit_web_view_get_uri(view);
            const std::string detail = traced->label + " " + (uri ? uri : "");
            if (event == WEBKIT_LOAD_STARTED)
                startup_trace::mark("load-started", detail);
            if (event == WEBKIT_LOAD_COMMITTED)
                startup_trace::mark("load-committed", detail);
            if (event == WEBKIT_LOAD_FINISHED)
                startup_trace::mark("load-finished", detail);
        }),
        traced, [](gpointer data, GClosure*) noexcept { delete static_cast<TraceLabel*>(data); },
        G_CONNECT_DEFAULT);
    // The window's first frame on screen (the view's own: its background or a page's frame).
    traced->first_draw = g_signal_connect_after(
        state.view, "draw",
        G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) noexcept -> gboolean {
            auto* traced = static_cast<TraceLabel*>(data);
            startup_trace::mark("first-draw", traced->label);
            g_signal_handler_disconnect(widget, std::exchange(traced->first_draw, 0));
            return FALSE;
        }),
        traced);
}

} // namespace orlune::shell
