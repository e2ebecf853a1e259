// SPDX-License-Identifier: MIT
// Opening an address with the system's default handler, through GIO.
#include <gtk/gtk.h>

#include "shell/opener.h"

namespace orlune::shell {

Result<void> open_with_default_handler(std::string_view url) {
    // GIO needs a null-terminated string, which a string_view does not promise.
    const std::string text(url);
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the context stays null, which GIO accepts; otherwise this function owns
    // the new context and releases it after the launch.
    GAppLaunchContext* launch =
        display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
    GError* error = nullptr;
    const gboolean opened = g_app_info_launch_default_for_uri(text.c_str(), launch, &error);
    if (launch) g_object_unref(launch);
    if (!opened) {
        // Copy the message before g_error_free releases its text.
        std::string reason = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail(std::move(reason));
    }
    return {};
}

} // namespace orlune::shell
