// SPDX-License-Identifier: MIT
// The web view as the Windows backend sees it: one per window, filling the window's client
// area. Two implementations stand behind it: the system's web view engine, and a stand-in for
// test builds that loads nothing and lets a test drive it (standin_webview.cpp). A program
// links exactly one of them; `make_web_view` is the choice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "base/result.h"
#include "shell/app.h"
#include "shell/browsing.h"
#include "shell/downloads.h"
#include "shell/win32/webview2_rules.h"

namespace orlune::shell::win32 {

using shell::LocalResponse; ///< shell/local_origin.h

/// What a web view reports to the shell, on the main thread.
struct WebViewEvents {
    /// A top-level navigation is about to start (first load, link, form, script, redirect, or
    /// one the shell asked for); false cancels it. Never called for sub-frames.
    std::function<bool(std::string_view url)> navigation_starting;
    /// The top-level document started loading, or finished (committed and loaded).
    std::function<void(PageLoadEvent event, std::string_view url)> page_load;
    /// A top-level load failed (reported before its Finished); true: the shell shows something
    /// of its own instead of the runtime's error page.
    std::function<bool(std::string_view url, LoadFailure failure)> load_failed;
    /// A bridge request from the top document; `page_url` is the document's address as the
    /// engine reports it and `origin` the class the view gives it (never taken from the message).
    std::function<void(std::string_view body, std::string_view page_url, OriginClass origin)> bridge_message;
    /// A request for an address on the local origin.
    std::function<LocalResponse(std::string_view url)> local_request;
    /// A server asks for credentials: its origin ("https://host:port"); false cancels the request,
    /// true leaves it to the engine. Empty: every request goes to the engine.
    std::function<bool(std::string_view origin)> authentication;
    /// Downloads the window's pages start; without `decide` every one is cancelled.
    DownloadHandler download;
    /// The window's browsing handler (shell/browsing.h); used when the settings turn the
    /// browsing keys on.
    BrowsingHandler browsing;
    /// The user changed the window's zoom (keys, Ctrl+wheel).
    std::function<void(double zoom)> zoom_changed;
    /// A page (the top document or a frame, by its own origin) asks for a permission; empty:
    /// every request is denied.
    PermissionHandler permission;
    /// The page's web process went (crashed, killed, hanging), or the engine with every view
    /// (WebProcessFailure::EngineGone: this view is dead and must be made again).
    std::function<void(WebProcessFailure failure)> process_failed;
};

/// How every web view of the process is set up; fixed when the first one is made.
struct WebViewSettings {
    /// The engine's data folder (cookies, storage, cache): %LOCALAPPDATA%\<identifier>\webview,
    /// outside the install folder, so an update or a reinstall leaves it alone. Empty when the
    /// system gives no local application-data folder.
    std::string data_folder;
    std::string page_background; ///< "#rrggbb" shown until a page paints; empty: the engine's
    bool developer_tools = false; ///< dev tools, status bar and the engine's own menus (test builds)
    bool browsing_keys = false;   ///< the browsing keys (webview2_browsing.h); the main window's
    double zoom = kDefaultZoom;   ///< the zoom of the pages the browsing keys apply to, at first
};

class WebView {
public:
    virtual ~WebView() = default;
    /// Starts a top-level navigation (which passes navigation_starting like any other).
    virtual Result<void> navigate(std::string_view url) = 0;
    /// A script run at the start of every top-level document, before the page's own.
    virtual void add_init_script(std::string source, bool local_pages_only) = 0;
    /// Delivers a JSON message (a bridge answer or an event) to the top document.
    virtual void post_message(std::string json) = 0;
    /// The top-level document shown now, as a number that grows by one with each new document
    /// (counted when its content starts loading, before any of its scripts runs). A bridge
    /// answer goes only to the document that asked: one that asked before is not this one.
    virtual std::uint64_t document() const { return 0; }
    /// Fits the view to the parent window's client area.
    virtual void fit(const RECT& client) = 0;
    /// The parent window got the keyboard focus: the page takes it.
    virtual void focus() {}
    /// The parent window moved (the engine places its pop-ups, such as a select's list, by it).
    virtual void parent_moved() {}
};

/// Builds the web view for a new window. Called on the main thread once the window exists.
Result<std::unique_ptr<WebView>> make_web_view(HWND parent, std::string_view label,
                                               const WebViewSettings& settings, WebViewEvents events);

} // namespace orlune::shell::win32
