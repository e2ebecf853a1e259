// SPDX-License-Identifier: MIT
// The bridge's web messages: the relay's messages from the top document, classified by what the
// runtime reports of their sender (never by what they say), reach the window's bridge.
#include "shell/win32/webview2_view.h"

namespace orlune::shell::win32::webview2 {

namespace {

using MessageReceived =
    Callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
             ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;

HRESULT on_web_message(ViewState& state, ICoreWebView2* view, ICoreWebView2WebMessageReceivedEventArgs* args) {
    TaskString source, json, view_source;
    args->get_Source(source.out());
    args->get_WebMessageAsJson(json.out());
    view->get_Source(view_source.out());
    // This event carries the top document's messages only; frames have events of their own,
    // which nothing here listens to.
    const MessageSender sender{true, source.utf8(), view_source.utf8(), state.document_served};
    const auto origin = classify_sender(sender);
    if (!origin) return S_OK;
    auto message = decode_web_message(json.utf8());
    if (!message) {
        ORLUNE_LOG(Debug, kTarget, "window {}: web message dropped: {}", state.label, message.error().message);
        return S_OK;
    }
    if (message->kind != "invoke") return S_OK;
    if (state.events.bridge_message) state.events.bridge_message(message->body, sender.source, *origin);
    return S_OK;
}

} // namespace

void connect_bridge(const std::shared_ptr<ViewState>& shared) {
    ViewState& state = *shared;
    std::weak_ptr<ViewState> weak = shared;
    ICoreWebView2* view = state.view.Get();
    EventRegistrationToken token{};

    auto message = make_callback<MessageReceived>(
        [weak](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            return state ? on_web_message(*state, sender, args) : S_OK;
        });
    if (SUCCEEDED(view->add_WebMessageReceived(message.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_WebMessageReceived(token); });
}

} // namespace orlune::shell::win32::webview2
