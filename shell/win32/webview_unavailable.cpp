// SPDX-License-Identifier: MIT
// A web view for Windows builds without an engine: every window fails to build, with a reason.
#include "shell/win32/webview.h"

namespace orlune::shell::win32 {

Result<std::unique_ptr<WebView>> make_web_view(HWND, std::string_view, const WebViewSettings&, WebViewEvents) {
    return fail("this build has no web view engine on Windows yet");
}

} // namespace orlune::shell::win32
