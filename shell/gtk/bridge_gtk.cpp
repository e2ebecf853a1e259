// SPDX-License-Identifier: MIT
// The command bridge on WebKitGTK.
//
// Two script worlds take part. The page's own world gets window.__ORLUNE_BRIDGE__ (bridge.js),
// which holds no secret. The isolated world "orlune" gets the relay (relay.js) with the per-run
// key; the native message handler "orlune" exists only in that world, and the relay is injected
// into the top frame only. So neither page scripts nor any frame inside the page can post to the
// handler; the page talks to the relay through DOM events on its own document, which a
// cross-origin frame cannot reach. The relay adds the top document's address itself, and the
// window is known from the content manager the message arrived on (one per window), so a
// request's identity never comes from the request's own text.
#include <utility>

#include <gtk/gtk.h>

#include "base/log.h"
#include "shell/gtk/core.h"
#include "shell/scripts.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::bridge";
constexpr const char* kWorld = "orlune";
/// The drop guard's world: it runs in every frame, and the message handler does not exist there.
constexpr const char* kDropWorld = "orlune-drop";
constexpr const char* kHandler = "orlune";

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

void add_script(WebKitUserContentManager* content, std::string_view source, const char* world,
                const char* const* allow_list,
                WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
    const std::string text(source);
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text.c_str(), frames,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 allow_list, nullptr)
              : webkit_user_script_new(text.c_str(), frames,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

/// Sends the answer of one request back to the relay, on the main thread.
class ScriptReplySink final : public ReplySink {
public:
    ScriptReplySink(std::shared_ptr<AppCore> core, WebKitScriptMessageReply* reply, JSCContext* context)
        : m_core(std::move(core)), m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))) {}

    ~ScriptReplySink() override {
        if (m_reply) {
            webkit_script_message_reply_unref(m_reply);
            g_object_unref(m_context);
        }
    }

    void send(Result<nlohmann::json> answer) noexcept override {
        WebKitScriptMessageReply* reply = std::exchange(m_reply, nullptr);
        JSCContext* context = std::exchange(m_context, nullptr);
        if (!reply) return;
        auto deliver = [reply, context, answer = std::move(answer)]() {
            if (answer) {
                const std::string text = dump(*answer);
                JSCValue* value = jsc_value_new_from_json(context, text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        try {
            if (m_core->on_main_thread()) deliver();
            else (void)m_core->post(std::move(deliver)); // loop gone: the page is gone too
        } catch (...) {
        }
    }

private:
    std::shared_ptr<AppCore> m_core;
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (value && jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
    }
    if (value) g_object_unref(value);
    return text;
}

std::string view_address(const WindowState& state) {
    const char* uri = webkit_web_view_get_uri(state.view);
    return uri ? uri : "";
}

/// Whether the view's document came with status 200: a local address answered with 404 (a
/// missing asset) is not one of the program's pages.
bool view_document_served(const WindowState& state) {
    WebKitWebResource* main = webkit_web_view_get_main_resource(state.view);
    WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
    return response && webkit_uri_response_get_status_code(response) == 200;
}

void reply_null(WebKitScriptMessageReply* reply, JSCValue* request) {
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(request));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    AppCore& core = *state.core;
    try {
        RelayMessage message;
        message.is_object = jsc_value_is_object(value);
        if (message.is_object) {
            message.key = string_property(value, "key");
            message.kind = string_property(value, "kind");
        }
        const auto kind = judge_relay_message(message, gtk_backend(core).bridge_key());
        if (!kind) {
            ORLUNE_LOG(Debug, kTarget, "window {}: bridge message {} refused", state.label,
                       kind.error().message);
            const bool unknown_kind = kind.error().message.starts_with("of unknown kind");
            webkit_script_message_reply_return_error_message(
                reply, unknown_kind ? "unknown message kind" : "request refused");
            return TRUE;
        }
        const std::string href = string_property(value, "href").value_or("");
        std::string body = string_property(value, "body").value_or("");

        if (*kind == RelayMessageKind::NavigationHint) {
            state.hints.record(std::move(body), NavigationHints::Clock::now());
            reply_null(reply, value);
            return TRUE;
        }
        if (*kind == RelayMessageKind::PageError) {
            if (core.admit_page_record(state))
                ORLUNE_LOG(Warn, "webview", "page error in window {} ({}): {}", state.label,
                           bounded_page_text(page_address(href)), bounded_page_text(body));
            reply_null(reply, value);
            return TRUE;
        }
        auto call = parse_request(body);
        if (!call) {
            webkit_script_message_reply_return_error_message(reply, call.error().message.c_str());
            return TRUE;
        }
        call->origin = request_origin(href, view_address(state), view_document_served(state));
        call->window_label = state.label;
        call->page_url = href;
        core.dispatch(std::move(*call),
                      std::make_shared<ScriptReplySink>(core.shared_from_this(), reply, jsc_value_get_context(value)));
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "window {}: bridge request failed: {}", state.label, error.what());
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "window {}: bridge request failed", state.label);
    }
    return TRUE;
}


} // namespace


void add_page_scripts(WindowState& state, const WindowOptions& options) {
    WebKitUserContentManager* content = state.content;
    static const char* const kLocalPages[] = {"orlune-app://*/*", nullptr};

    // The isolated world: the key, then the relay and the error reporter that use it.
    const nlohmann::json run = {{"key", gtk_backend(*state.core).bridge_key()}};
    add_script(content, "globalThis.__orlune_run = " + dump(run) + ";", kWorld, nullptr);
    add_script(content, scripts::kRelay, kWorld, nullptr);
    add_script(content, scripts::kPageErrors, kWorld, nullptr);
    // Every frame: a file dropped on a frame without a taker would otherwise load into the window.
    add_script(content, scripts::kDropGuard, kDropWorld, nullptr, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

    // The page's world: the bridge, the drag attribute, the services' scripts in their order,
    // then the program's own initialization scripts.
    add_script(content, scripts::kBridge, nullptr, nullptr);
    add_script(content, scripts::kDragRegion, nullptr, nullptr);
    for (const Service& service : state.core->services())
        for (const PageScript& script : service.page_scripts)
            add_script(content, script.source, nullptr, script.local_pages_only ? kLocalPages : nullptr);
    for (const auto& script : options.init_scripts) add_script(content, script, nullptr, nullptr);
}

void connect_bridge(WindowState& state) {
    g_signal_connect(state.content, "script-message-with-reply-received::orlune",
                     G_CALLBACK(on_message), &state);
    webkit_user_content_manager_register_script_message_handler_with_reply(state.content, kHandler, kWorld);
}

void WindowState::deliver(std::string_view event, std::uint64_t id, const nlohmann::json& payload) {
    const std::string message = dump({{"event", event}, {"id", id}, {"payload", payload}});
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "message", "s", message.c_str());
    webkit_web_view_call_async_javascript_function(view, "__orlune_deliver(message);", -1,
                                                   g_variant_dict_end(&arguments), kWorld, nullptr, nullptr,
                                                   nullptr, nullptr);
}

} // namespace orlune::shell
