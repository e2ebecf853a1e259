// SPDX-License-Identifier: MIT
// Files dropped from other programs, on WebKitGTK. The engine gives a page's drop of files from
// another program no File objects, with or without its web-process sandbox: only the types
// text/uri-list (whose file: addresses it hides from scripts) and text/html. So the view keeps
// the local paths of the latest drag whose source is not in this program (a drag the page itself
// started can carry any file: address it likes), and the drop guard's world (drop_guard.js)
// asks for them on a real drop, through a message handler that exists in that world only; it
// then gives the page the same drop with the files (shell/dropped_files.h). They are handed
// over once: a later drop asks for the files of its own drag. A pasted picture is given no type
// and no file either: on a paste with nothing readable the same world asks for the clipboard's
// picture.
#include <chrono>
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

void reply_json(WebKitScriptMessageReply* reply, JSCContext* context, const nlohmann::json& value) {
    const std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    JSCValue* answer = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

/// A paste waiting for the clipboard's picture.
struct PendingPaste {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string label;
};

void answer_paste(PendingPaste* pending, const std::string& png) noexcept {
    try {
        nlohmann::json files = nlohmann::json::array();
        if (!png.empty()) {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            // The name browsers give a pasted picture.
            files.push_back({{"name", "image.png"}, {"type", "image/png"}, {"size", png.size()},
                             {"lastModified", now.count()}, {"data", base64(png)}});
        }
        ORLUNE_LOG(Debug, kTarget, "window {}: a pasted picture of {} bytes handed to the page", pending->label,
                   png.size());
        reply_json(pending->reply, pending->context, files);
    } catch (...) {
        webkit_script_message_reply_return_error_message(pending->reply, "the pasted picture failed");
    }
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
}

/// The clipboard's picture as PNG: its own PNG bytes when it offers them, else whatever picture
/// it holds, converted.
void read_clipboard_picture(PendingPaste* pending) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern_static_string("image/png"),
        +[](GtkClipboard* clipboard, GtkSelectionData* data, gpointer user) noexcept {
            auto* pending = static_cast<PendingPaste*>(user);
            const gint length = data ? gtk_selection_data_get_length(data) : -1;
            if (length > 0) {
                answer_paste(pending, std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                                  static_cast<std::size_t>(length)));
                return;
            }
            gtk_clipboard_request_image(
                clipboard,
                +[](GtkClipboard*, GdkPixbuf* picture, gpointer user) noexcept {
                    std::string png;
                    gchar* buffer = nullptr;
                    gsize size = 0;
                    if (picture && gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "png", nullptr, nullptr))
                        png.assign(buffer, size);
                    g_free(buffer);
                    answer_paste(static_cast<PendingPaste*>(user), png);
                },
                pending);
        },
        pending);
}

/// The engine's chooser for <input type=file> filters by the media types of the input's accept
/// list only: its file name extensions (".csv") are added to that filter here, as the drop
/// guard's world told them at the click that opens it. The engine then shows its own dialog.
gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer user) noexcept {
    auto& state = *static_cast<WindowState*>(user);
    try {
        const std::string accept = std::exchange(state.chooser_accept, {});
        GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request);
        if (filter)
            for (const std::string& pattern : accept_extension_patterns(accept))
                gtk_file_filter_add_pattern(filter, pattern.c_str());
    } catch (...) {
    }
    return FALSE;
}

gboolean on_drop_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer user) noexcept {
    auto& state = *static_cast<WindowState*>(user);
    try {
        bool paste = false;
        if (jsc_value_is_object(value)) {
            JSCValue* flag = jsc_value_object_get_property(value, "paste");
            paste = jsc_value_to_boolean(flag);
            g_object_unref(flag);
            JSCValue* accept = jsc_value_object_get_property(value, "chooser");
            const bool chooser = jsc_value_is_string(accept);
            if (chooser) {
                gchar* text = jsc_value_to_string(accept);
                state.chooser_accept = text ? text : "";
                g_free(text);
            }
            g_object_unref(accept);
            if (chooser) {
                reply_json(reply, jsc_value_get_context(value), nullptr);
                return TRUE;
            }
        }
        if (paste) {
            read_clipboard_picture(new PendingPaste{webkit_script_message_reply_ref(reply),
                                                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                                    state.label});
            return TRUE;
        }
        const std::vector<std::string> paths = std::exchange(state.offered_drop, {});
        const nlohmann::json files = dropped_files(paths, media_type_of);
        ORLUNE_LOG(Debug, kTarget, "window {}: {} of {} dropped file(s) handed to the page", state.label,
                   files.size(), paths.size());
        reply_json(reply, jsc_value_get_context(value), files);
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "window {}: dropped files failed: {}", state.label, error.what());
        webkit_script_message_reply_return_error_message(reply, "dropped files failed");
    }
    return TRUE;
}

} // namespace

void connect_drop(WindowState& state) {
    g_signal_connect(state.view, "drag-data-received", G_CALLBACK(on_drag_data), &state);
    g_signal_connect(state.view, "run-file-chooser", G_CALLBACK(on_file_chooser), &state);
    // A drag that leaves the view without a drop takes its files with it. GTK announces a drop
    // as a leave followed at once by the drop, so the leave only forgets them once the events
    // of that moment have run and no drop came.
    g_signal_connect(state.view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) noexcept
                                    -> gboolean {
                         static_cast<WindowState*>(user)->dropped_drag = context;
                         return FALSE;
                     }),
                     &state);
    g_signal_connect(state.view, "drag-leave",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer user) noexcept {
                         auto* ws = static_cast<WindowState*>(user);
                         ws->dropped_drag = nullptr;
                         if (ws->leave_check) return;
                         ws->leave_check = g_idle_add(
                             +[](gpointer data) noexcept -> gboolean {
                                 auto* ws = static_cast<WindowState*>(data);
                                 ws->leave_check = 0;
                                 if (ws->dropped_drag != ws->offered_drag) ws->offered_drop.clear();
                                 return G_SOURCE_REMOVE;
                             },
                             ws);
                     }),
                     &state);
    g_signal_connect(state.content, "script-message-with-reply-received::orlune-drop",
                     G_CALLBACK(on_drop_message), &state);
    webkit_user_content_manager_register_script_message_handler_with_reply(state.content, kDropHandler, kDropWorld);
}

} // namespace orlune::shell
