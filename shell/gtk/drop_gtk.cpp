// SPDX-License-Identifier: MIT
// Files dropped from other programs, on WebKitGTK. The engine gives a page's drop of files from
// another program no File objects, with or without its web-process sandbox: only the types
// text/uri-list (whose file: addresses it hides from scripts) and text/html. So the view keeps
// the local paths of the latest drag whose source is not in this program (a drag the page itself
// started can carry any file: address it likes), and the drop guard's world (drop_guard.js)
// asks for them on a real drop, through a message handler that exists in that world only; it
// then gives the page the same drop with the files (shell/dropped_files.h). They are handed
// over once: a later drop asks for the files of its own drag.
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "base/log.h"
#include "shell/dropped_files.h"
#include "shell/gtk/core.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::drop";
constexpr const char* kDropWorld = "orlune-drop";  // the drop guard's world (bridge_gtk.cpp)
constexpr const char* kDropHandler = "orlune-drop";

std::string media_type_of(const std::string& path) {
    gboolean uncertain = FALSE;
    gchar* content_type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    gchar* mime = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
    std::string type = mime && !uncertain ? mime : "";
    g_free(mime);
    g_free(content_type);
    return type;
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                  gpointer user) noexcept {
    auto& state = *static_cast<WindowState*>(user);
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
    const bool uri_list = target && std::string_view(target) == "text/uri-list";
    g_free(target);
    if (context != state.offered_drag) state.offered_drop.clear(); // a new drag
    state.offered_drag = context;
    if (!uri_list) return;
    state.offered_drop.clear();
    // A drag that started in this program (a page's own element) brings no files.
    if (gtk_drag_get_source_widget(context)) return;
    const gint length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    if (length <= 0 || !bytes) return;
    try {
        state.offered_drop = local_paths_of_uri_list(
            std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    } catch (...) {
        state.offered_drop.clear();
    }
}

gboolean on_drop_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer user) noexcept {
    auto& state = *static_cast<WindowState*>(user);
    try {
        const std::vector<std::string> paths = std::exchange(state.offered_drop, {});
        const nlohmann::json files = dropped_files(paths, media_type_of);
        ORLUNE_LOG(Debug, kTarget, "window {}: {} of {} dropped file(s) handed to the page", state.label,
                   files.size(), paths.size());
        const std::string text = files.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), text.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "window {}: dropped files failed: {}", state.label, error.what());
        webkit_script_message_reply_return_error_message(reply, "dropped files failed");
    }
    return TRUE;
}

} // namespace

void connect_drop(WindowState& state) {
    g_signal_connect(state.view, "drag-data-received", G_CALLBACK(on_drag_data), &state);
    g_signal_connect(state.content, "script-message-with-reply-received::orlune-drop",
                     G_CALLBACK(on_drop_message), &state);
    webkit_user_content_manager_register_script_message_handler_with_reply(state.content, kDropHandler, kDropWorld);
}

} // namespace orlune::shell
