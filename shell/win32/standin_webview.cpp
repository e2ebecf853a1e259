// SPDX-License-Identifier: MIT
// The stand-in web view of test builds. It loads nothing from the network and runs no script:
// it records each top-level navigation, asks the navigation hook as the real engine does (top
// level only), fetches local-origin addresses through the shell, and raises page-load started
// and finished. A test drives it by lines on standard input and reads what happened on standard
// output (each line starts with "standin "):
//
//   in:  url LABEL                         -> standin url LABEL ADDRESS
//        navigate LABEL ADDRESS            a top-level navigation the page starts (a link click)
//        script-navigate LABEL ADDRESS     one the page's script starts with no user gesture
//        new-window LABEL user|script ADDRESS   a request for a new window from the top document,
//                                          by a click or by a script with no user gesture
//        invoke LABEL PAGE-ADDRESS BODY    a bridge request as the page at PAGE-ADDRESS sends it
//        permission LABEL KIND ORIGIN      a page of ORIGIN asks for the runtime's permission KIND
//                                          (a COREWEBVIEW2_PERMISSION_KIND value)
//        close LABEL                       the user closes the window
//        key LABEL CHORD                   the user presses a key ("ctrl+plus", "alt+left", "f5")
//        history LABEL ADDRESS             back or forward to ADDRESS (a key, a mouse button)
//        fail LABEL ADDRESS STATUS         a top-level load of ADDRESS fails with the web error
//                                          STATUS (a COREWEBVIEW2_WEB_ERROR_STATUS value)
//        process LABEL KIND [REASON]       ProcessFailed, as the runtime raises it (a
//                                          COREWEBVIEW2_PROCESS_FAILED_KIND and _REASON value;
//                                          kind 0, the browser process, reaches every view)
//   out: standin navigation LABEL allowed|cancelled ADDRESS
//        standin page LABEL started|finished ADDRESS
//        standin failed LABEL handled|error-page ADDRESS   whether the shell showed something
//                                          of its own or the runtime's error page would stay
//        standin process LABEL KIND REASON reported|ignored   whether the shell heard of it
//        standin local LABEL STATUS MIME BYTES ADDRESS
//        standin message LABEL JSON        an answer or an event delivered to the page
//        standin script LABEL COUNT        init scripts the page would run (after each load)
//        standin background LABEL #rrggbb|default   the controller's DefaultBackgroundColor the
//                                          runtime would be given for the page (after each
//                                          load, a failed one too): the local screens' colour,
//                                          or the runtime's own default canvas
//        standin ready LABEL               a window's web view exists
//        standin settings LABEL SETTINGS   what the runtime would be given (webview2_browsing.h)
//        standin data-folder LABEL FOLDER  the data folder the runtime's environment would be
//                                          given (its cookies, storage and cache); "-" for none
//        standin key LABEL CHORD OUTCOME [ACTION]   runtime, shell, swallowed or page
//        standin zoom LABEL PERCENT        the zoom the page shows at (after a load, a key)
//        standin permission LABEL STATE KIND ORIGIN   the runtime's state the answer sets
//                                          (0 its own question, 1 allow, 2 deny) and the kind's name
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <windows.h>

#include "base/log.h"
#include "shell/navigation_rules.h"
#include "shell/win32/text.h"
#include "shell/win32/webview.h"
#include "shell/win32/webview2_browsing.h"
#include "shell/win32/webview2_rules.h"

namespace orlune::shell::win32 {

namespace {

constexpr std::string_view kTarget = "orlune_shell::webview";
constexpr UINT kLoad = WM_APP + 10;
constexpr UINT kCommand = WM_APP + 11;
constexpr wchar_t kControlClass[] = L"orlune.standin";

void say(const std::string& line) {
    const std::string text = "standin " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

class StandinWebView;

/// Every stand-in of the process, by label; main thread only.
std::map<std::string, StandinWebView*>& views() {
    static std::map<std::string, StandinWebView*> all;
    return all;
}

class StandinWebView final : public WebView {
public:
    StandinWebView(HWND parent, std::string label, const WebViewSettings& settings, WebViewEvents events)
        : m_parent(parent), m_label(std::move(label)), m_settings(settings), m_events(std::move(events)) {
        m_zoom = is_valid_zoom(settings.zoom) ? settings.zoom : kDefaultZoom;
        views()[m_label] = this;
    }
    ~StandinWebView() override { views().erase(m_label); }

    Result<void> navigate(std::string_view url) override {
        const bool allowed = !m_events.navigation_starting || m_events.navigation_starting(url);
        say(fmt::format("navigation {} {} {}", m_label, allowed ? "allowed" : "cancelled", url));
        if (!allowed) return {};
        m_pending = std::string(url);
        ++m_generation;
        PostMessageW(control_window(), kLoad, 0, reinterpret_cast<LPARAM>(new std::string(m_label)));
        return {};
    }

    /// A navigation the page starts: decided as the runtime's NavigationStarting is.
    void page_navigation(std::string_view url, bool user) {
        const NavigationStart start{std::string(url), user, false};
        if (!may_reach_address(m_url, url, false, false)) {
            ORLUNE_LOG(Debug, kTarget, "window {}: navigation to {} refused: only the program opens local pages",
                       m_label, url);
            return say(fmt::format("navigation {} cancelled {}", m_label, url));
        }
        const bool proceed =
            start_top_level_navigation(start, m_events.navigation_starting).outcome == NavigationOutcome::Proceed;
        say(fmt::format("navigation {} {} {}", m_label, proceed ? "allowed" : "cancelled", url));
        if (!proceed) return;
        m_pending = std::string(url);
        ++m_generation;
        PostMessageW(control_window(), kLoad, 0, reinterpret_cast<LPARAM>(new std::string(m_label)));
    }

    void add_init_script(std::string source, bool local_pages_only) override {
        m_scripts.push_back({std::move(source), local_pages_only});
    }

    void post_message(std::string json) override { say(fmt::format("message {} {}", m_label, json)); }

    std::uint64_t document() const override { return m_document; }

    void fit(const RECT&) override {}

    /// The queued navigation loads: started, the document, finished.
    void load() {
        if (m_pending.empty()) return;
        const std::string url = std::move(m_pending);
        m_pending.clear();
        const unsigned generation = m_generation;
        m_url = url;
        ++m_document;
        say(fmt::format("page {} started {}", m_label, url));
        if (m_events.page_load) m_events.page_load(PageLoadEvent::Started, url);
        if (url.rfind("orlune-app:", 0) == 0 && m_events.local_request) {
            const LocalResponse response = m_events.local_request(url);
            say(fmt::format("local {} {} {} {} {}", m_label, response.status,
                            response.mime_type.empty() ? "-" : response.mime_type,
                            response.body.size(), url));
        }
        // A navigation started by a handler of Started supersedes this one.
        if (generation != m_generation || views().count(m_label) == 0) return;
        std::size_t scripts = 0;
        for (const auto& script : m_scripts)
            if (!script.local_pages_only || url.rfind("orlune-app:", 0) == 0) ++scripts;
        say(fmt::format("script {} {}", m_label, scripts));
        show_background(url);
        show_zoom();
        if (m_events.page_load) m_events.page_load(PageLoadEvent::Finished, url);
        if (views().count(m_label)) say(fmt::format("page {} finished {}", m_label, url));
    }

    void command(std::string_view verb, std::string_view rest) {
        if (verb == "url") {
            say(fmt::format("url {} {}", m_label, m_url));
        } else if (verb == "navigate" || verb == "script-navigate") {
            page_navigation(rest, verb == "navigate");
        } else if (verb == "new-window") {
            const std::size_t space = rest.find(' ');
            if (space == std::string_view::npos) return say("error new-window needs user|script ADDRESS");
            const bool user = rest.substr(0, space) == "user";
            open_new_window_request(rest.substr(space + 1), {user, user});
        } else if (verb == "invoke") {
            const std::size_t space = rest.find(' ');
            if (space == std::string_view::npos) return say("error invoke needs PAGE-ADDRESS BODY");
            const std::string_view page = rest.substr(0, space);
            if (m_events.bridge_message)
                m_events.bridge_message(rest.substr(space + 1), page, classify_origin(page));
        } else if (verb == "key") {
            press(rest);
        } else if (verb == "history") {
            if (m_settings.browsing_keys && !allowed(BrowsingAction::Back, rest))
                return say(fmt::format("navigation {} cancelled {}", m_label, rest));
            (void)navigate(rest);
        } else if (verb == "permission") {
            const std::size_t space = rest.find(' ');
            if (space == std::string_view::npos) return say("error permission needs KIND ORIGIN");
            const PermissionRequest request{permission_kind(std::atoi(std::string(rest.substr(0, space)).c_str())),
                                            permission_origin(rest.substr(space + 1))};
            const PermissionAnswer answer =
                m_events.permission ? m_events.permission(request) : PermissionAnswer::Deny;
            say(fmt::format("permission {} {} {} {}", m_label, permission_state(answer),
                            permission_kind_name(request.kind), request.origin));
        } else if (verb == "fail") {
            fail(rest);
        } else if (verb == "process") {
            process_failed(rest);
        } else if (verb == "close") {
            PostMessageW(m_parent, WM_CLOSE, 0, 0);
        } else {
            say(fmt::format("error unknown command {}", verb));
        }
    }

    static HWND control_window();

private:
    /// A top-level load that fails as the runtime reports it: started, failed, finished.
    void fail(std::string_view rest) {
        const std::size_t space = rest.rfind(' ');
        if (space == std::string_view::npos) return say("error fail needs ADDRESS STATUS");
        const std::string url(rest.substr(0, space));
        const int status = std::atoi(std::string(rest.substr(space + 1)).c_str());
        m_url = url;
        ++m_document;
        say(fmt::format("page {} started {}", m_label, url));
        if (m_events.page_load) m_events.page_load(PageLoadEvent::Started, url);
        const bool handled = m_events.load_failed && m_events.load_failed(url, load_failure_of_web_error(status));
        say(fmt::format("failed {} {} {}", m_label, handled ? "handled" : "error-page", url));
        show_background(url);
        if (m_events.page_load) m_events.page_load(PageLoadEvent::Finished, url);
    }

    /// ProcessFailed: the browser process's reaches every view, as the runtime's does.
    void process_failed(std::string_view rest) {
        const std::size_t space = rest.find(' ');
        const int kind = std::atoi(std::string(rest.substr(0, space)).c_str());
        const int reason = space == std::string_view::npos ? -1 : std::atoi(std::string(rest.substr(space + 1)).c_str());
        std::vector<StandinWebView*> reached{this};
        if (kind == 0) {
            reached.clear();
            for (auto& [label, view] : views()) reached.push_back(view);
        }
        const auto failure = process_failure_of(kind, reason);
        for (StandinWebView* view : reached) {
            const bool reported = failure && view->m_events.process_failed;
            say(fmt::format("process {} {} {} {}", view->m_label, kind, reason, reported ? "reported" : "ignored"));
            if (reported) view->m_events.process_failed(*failure);
        }
    }

    bool allowed(BrowsingAction action, std::string_view address) const {
        return m_events.browsing && m_events.browsing(action, address);
    }

    /// As the WebView2 backend sets the controller's background for the page at `url`.
    void show_background(std::string_view url) {
        say(fmt::format("background {} {}", m_label, describe(runtime_canvas(url, m_settings.page_background))));
    }

    /// As the WebView2 backend sets the controller's zoom factor: where zooming applies.
    void show_zoom() {
        if (!m_settings.browsing_keys) return;
        const double zoom = allowed(BrowsingAction::ZoomIn, m_url) ? m_zoom : kDefaultZoom;
        say(fmt::format("zoom {} {}", m_label, zoom_percent(zoom)));
    }

    /// A key as AcceleratorKeyPressed reports it, decided as the WebView2 backend decides it.
    void press(std::string_view chord) {
        KeyModifiers modifiers;
        std::string_view key = chord;
        for (std::size_t plus; (plus = key.find('+')) != std::string_view::npos && plus + 1 < key.size();) {
            const std::string_view part = key.substr(0, plus);
            if (part == "ctrl") modifiers.ctrl = true;
            else if (part == "shift") modifiers.shift = true;
            else if (part == "alt") modifiers.alt = true;
            else return say(fmt::format("error unknown modifier {}", part));
            key.remove_prefix(plus + 1);
        }
        static const std::map<std::string_view, unsigned> kKeys{
            {"f5", 0x74}, {"f3", 0x72}, {"r", 'R'}, {"p", 'P'}, {"f", 'F'}, {"g", 'G'}, {"s", 'S'}, {"c", 'C'},
            {"left", 0x25}, {"right", 0x27}, {"plus", 0xBB}, {"minus", 0xBD}, {"0", '0'}, {"numpad-plus", 0x6B}};
        const auto found = kKeys.find(key);
        if (found == kKeys.end()) return say(fmt::format("error unknown key {}", key));
        if (!m_settings.browsing_keys) return say(fmt::format("key {} {} page", m_label, chord));
        const KeyDecision decision = decide_key(found->second, modifiers, m_settings.developer_tools,
                                                [this](BrowsingAction action) { return allowed(action, m_url); });
        static constexpr const char* kOutcomes[] = {"runtime", "shell", "swallowed", "page"};
        say(fmt::format("key {} {} {}{}{}", m_label, chord, kOutcomes[static_cast<int>(decision.outcome)],
                        decision.action ? " " : "", decision.action ? action_name(*decision.action) : ""));
        if (decision.outcome != KeyOutcome::Shell) return;
        double zoom = m_zoom;
        if (decision.action == BrowsingAction::ZoomIn) zoom = zoom_in(m_zoom);
        else if (decision.action == BrowsingAction::ZoomOut) zoom = zoom_out(m_zoom);
        else if (decision.action == BrowsingAction::ZoomReset) zoom = kDefaultZoom;
        else return;
        if (zoom != m_zoom) {
            m_zoom = zoom;
            if (m_events.zoom_changed) m_events.zoom_changed(zoom);
        }
        show_zoom();
    }

    struct Script {
        std::string source;
        bool local_pages_only;
    };

    HWND m_parent;
    std::string m_label;
    WebViewSettings m_settings;
    WebViewEvents m_events;
    double m_zoom = kDefaultZoom;
    std::vector<Script> m_scripts;
    std::string m_url;
    std::string m_pending;
    unsigned m_generation = 0;
    std::uint64_t m_document = 0; ///< WebView::document: one more with each page that loads
};

void run_command_line(const std::string& line) {
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    const std::size_t first = text.find(' ');
    const std::string_view verb = text.substr(0, first);
    std::string_view rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
    const std::size_t second = rest.find(' ');
    const std::string label(rest.substr(0, second));
    rest = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    const auto found = views().find(label);
    if (found == views().end()) return say(fmt::format("error no window {}", label));
    found->second->command(verb, rest);
}

LRESULT CALLBACK control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kLoad || message == kCommand) {
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lparam));
        if (message == kLoad) {
            if (auto found = views().find(*text); found != views().end()) found->second->load();
        } else {
            run_command_line(*text);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

/// Reads command lines from standard input and hands each to the main thread.
void read_commands(HWND target) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
    std::string pending;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        pending.append(buffer, read);
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            auto* line = new std::string(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (!PostMessageW(target, kCommand, 0, reinterpret_cast<LPARAM>(line))) delete line;
        }
    }
}

HWND StandinWebView::control_window() {
    static HWND window = [] {
        WNDCLASSEXW control_class{};
        control_class.cbSize = sizeof control_class;
        control_class.lpfnWndProc = control_proc;
        control_class.hInstance = GetModuleHandleW(nullptr);
        control_class.lpszClassName = kControlClass;
        RegisterClassExW(&control_class);
        HWND created = CreateWindowExW(0, kControlClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
        std::thread(read_commands, created).detach();
        return created;
    }();
    return window;
}

} // namespace

Result<std::unique_ptr<WebView>> make_web_view(HWND parent, std::string_view label, const WebViewSettings& settings,
                                               WebViewEvents events) {
    if (!StandinWebView::control_window()) return fail("cannot create the stand-in's control window");
    auto view = std::make_unique<StandinWebView>(parent, std::string(label), settings, std::move(events));
    say(fmt::format("settings {} {}", label,
                    describe(runtime_settings(settings.developer_tools, settings.browsing_keys))));
    say(fmt::format("data-folder {} {}", label, settings.data_folder.empty() ? "-" : settings.data_folder));
    say(fmt::format("ready {}", label));
    return std::unique_ptr<WebView>(std::move(view));
}

} // namespace orlune::shell::win32
