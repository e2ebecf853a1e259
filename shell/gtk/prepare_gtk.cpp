// SPDX-License-Identifier: MIT
// A web view made ahead of its window (AppHandle::prepare_window): its web process starts at
// once, so that the window's first page, when the window comes, needs only its own load.
#include "base/log.h"
#include "base/startup_trace.h"
#include "shell/gtk/core.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::window";

/// The load that starts the web process when no web address is given. WebKit starts a view's
/// process with its first load; this one is refused by the policy below before any request
/// (the .invalid domain never resolves anyway), so nothing is committed and no history entry is
/// left: the window's first page then reuses the process, as it would reuse the process of any
/// view that has shown nothing yet.
constexpr const char* kStartUri = "http://prepared.invalid/";

/// The start load. Not the web application's own address, although the engine's network
/// process would then open the connection to its host ahead of the window's first page: a
/// window that takes the view before the policy was asked lets that start load go on beside
/// its own (in a two-core run four scenarios' first load once got no answer, not reproduced
/// since). The .invalid address starts the web process and nothing else.
std::string start_uri(const std::string&) {
    return kStartUri;
}

gboolean refuse_everything(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType,
                           gpointer) noexcept {
    startup_trace::mark("prepared-load-refused");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

void GtkBackend::prepare_view(const std::string& label, const std::string& address) {
    if (m_prepared.view)
        return;
    m_prepared.label = label;
    m_prepared.content = webkit_user_content_manager_new();
    m_prepared.view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                     "user-content-manager", m_prepared.content, nullptr));
    g_object_ref_sink(m_prepared.view);
    apply_rendering(m_prepared.view, m_rendering.software);
    m_prepared.refusal =
        g_signal_connect(m_prepared.view, "decide-policy", G_CALLBACK(refuse_everything), nullptr);
    webkit_web_view_load_uri(m_prepared.view, start_uri(address).c_str());
    startup_trace::mark("view-prepared", m_prepared.label);
    ORLUNE_LOG(Debug, kTarget, "web view for window {} prepared", m_prepared.label);
}

PreparedView GtkBackend::take_prepared_view(std::string_view label) {
    if (!m_prepared.view || m_prepared.label != label)
        return {};
    g_signal_handler_disconnect(m_prepared.view, m_prepared.refusal);
    return std::exchange(m_prepared, {});
}

void GtkBackend::drop_prepared_view() {
    PreparedView prepared = std::exchange(m_prepared, {});
    if (prepared.view)
        g_object_unref(prepared.view);
    if (prepared.content)
        g_object_unref(prepared.content);
}

} // namespace orlune::shell
