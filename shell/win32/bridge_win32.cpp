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

/// Delivers an answer to the window's web view on the main thread, if the window still exists.
class WebViewReply final : public ReplySink {
public:
    WebViewReply(std::shared_ptr<AppCore> core, std::string label, nlohmann::json id)
        : m_core(std::move(core)), m_label(std::move(label)), m_id(std::move(id)) {}

    void send(Result<nlohmann::json> answer) noexcept override {
        try {
            nlohmann::json message{{"id", m_id}};
            if (answer) message["ok"] = std::move(*answer);
            else message["error"] = answer.error().message;
            std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            auto deliver = [core = m_core, label = m_label, text = std::move(text)]() mutable {
                if (WindowState* state = core->find(label); state && state->view)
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
};

} // namespace

void AppCore::handle_bridge_message(WindowState& state, std::string_view body, std::string_view page_url,
                                    OriginClass origin) {
    nlohmann::json id;
    if (auto parsed = nlohmann::json::parse(body, nullptr, false); parsed.is_object())
        id = parsed.value("id", nlohmann::json());
    auto call = parse_request(body);
    if (!call) {
        WebViewReply(shared_from_this(), state.label, id).send(Unexpected{std::move(call).error()});
        return;
    }
    // Who asked comes from the web view, never from the message.
    call->origin = origin;
    call->window_label = state.label;
    call->page_url = std::string(page_url);
    const std::string name = call->name;
    Responder responder(name, std::make_shared<WebViewReply>(shared_from_this(), state.label, id));
    const OperationHandler* handler = ops::is_service_operation(name) ? operation(name) : nullptr;
    route_request(handle(), *call, std::move(responder), handler, m_context.access_policy,
                  m_context.policy_listing, m_commands);
}

void AppCore::deliver_event(std::string_view event, const nlohmann::json& payload,
                            std::string_view only_label) {
    for (auto& state : m_windows) {
        if (!only_label.empty() && state->label != only_label) continue;
        if (!state->view) continue;
        for (const auto& [id, name] : state->listeners) {
            if (name != event) continue;
            nlohmann::json message{{"event", name}, {"listener", id}, {"payload", payload}};
            state->view->post_message(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    }
}

LocalResponse AppCore::serve_local(std::string_view address) const {
    return local_response(address, m_context.assets, m_context.config.security.content_security_policy);
}

} // namespace orlune::shell
