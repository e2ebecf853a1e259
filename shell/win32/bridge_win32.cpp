// SPDX-License-Identifier: MIT
// The command bridge and the local origin on Windows. A page's request arrives from the web
// view with the address of the document that sent it; the window label is the web view's own.
// Answers and events go back as one JSON message each:
//   {"id": n, "ok": value} | {"id": n, "error": "message"} | {"event": name, "listener": id, "payload": value}
#include "base/log.h"
#include "base/url.h"
#include "config/shell_config.h"
#include "shell/local_origin.h"
#include "shell/operations.h"
#include "shell/win32/core.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::bridge";

/// Delivers an answer to the window's web view on the main thread, if the window still exists
/// and still shows the document that asked (WebView::document): the web view's messages reach
/// whatever document is shown, and a page loaded since must not read the one before's answers.
class WebViewReply final : public ReplySink {
public:
    WebViewReply(std::shared_ptr<AppCore> core, std::string label, nlohmann::json id, std::uint64_t document)
        : m_core(std::move(core)), m_label(std::move(label)), m_id(std::move(id)), m_document(document) {}

    void send(Result<nlohmann::json> answer) noexcept override {
        try {
            nlohmann::json message{{"id", m_id}};
            if (answer) message["ok"] = std::move(*answer);
            else message["error"] = answer.error().message;
            std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            auto deliver = [core = m_core, label = m_label, document = m_document, text = std::move(text)]() mutable {
                WindowState* state = find_window(*core, label);
                if (!state || !state->view) return;
                if (state->view->document() != document) {
                    ORLUNE_LOG(Debug, kTarget, "window {}: an answer dropped: the page that asked is gone", label);
                    return;
                }
                state->view->post_message(std::move(text));
            };
            if (m_core->on_main_thread()) deliver();
            else (void)m_core->post(std::move(deliver));
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "an answer to window '{}' was lost", m_label);
        }
    }

private:
    std::shared_ptr<AppCore> m_core;
    std::string m_label;
    nlohmann::json m_id;
    std::uint64_t m_document;
};

} // namespace

void handle_bridge_message(AppCore& core, WindowState& state, std::string_view body, std::string_view page_url,
                           OriginClass origin) {
    nlohmann::json id;
    if (auto parsed = nlohmann::json::parse(body, nullptr, false); parsed.is_object())
        id = parsed.value("id", nlohmann::json());
    // The document that asked is the one shown when its message arrives: the web view raises its
    // messages in order with its navigation events.
    auto reply = std::make_shared<WebViewReply>(core.shared_from_this(), state.label, id,
                                                state.view ? state.view->document() : 0);
    auto call = parse_request(body);
    if (!call) {
        reply->send(Unexpected{std::move(call).error()});
        return;
    }
    // Who asked comes from the web view, never from the message.
    call->origin = origin;
    call->window_label = state.label;
    call->page_url = std::string(page_url);
    core.dispatch(std::move(*call), std::move(reply));
}

void WindowState::deliver(std::string_view event, std::uint64_t id, const nlohmann::json& payload) {
    if (!view) return;
    const nlohmann::json message{{"event", event}, {"listener", id}, {"payload", payload}};
    view->post_message(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

LocalResponse serve_local(const AppCore& core, std::string_view address) {
    return local_response(address, core.context().assets, core.context().config.security.content_security_policy);
}

} // namespace orlune::shell
