// SPDX-License-Identifier: MIT
// The system's proxy settings through WinHTTP: the user's settings, with the automatic ones
// (a settings script or its discovery) asked first when they are switched on.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "base/net.h"
#include "base/wide_text.h"

namespace orlune::net {

namespace {

using wide_text::to_wide;

/// Text WinHTTP hands over, as UTF-8 (none: empty).
std::string narrow(const wchar_t* text) { return text ? wide_text::to_utf8(text) : std::string(); }

/// Strings WinHTTP hands over are freed with GlobalFree.
struct GlobalText {
    LPWSTR text = nullptr;
    ~GlobalText() {
        if (text)
            GlobalFree(text);
    }
};

struct Session {
    HINTERNET handle = nullptr;
    ~Session() {
        if (handle)
            WinHttpCloseHandle(handle);
    }
};

} // namespace

Result<std::optional<Proxy>> system_proxy(std::string_view url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return std::optional<Proxy>{}; // no settings at all: direct
        return fail("cannot read the proxy settings: error {}", GetLastError());
    }
    GlobalText auto_config{settings.lpszAutoConfigUrl};
    GlobalText listed{settings.lpszProxy};
    GlobalText listed_bypass{settings.lpszProxyBypass};

    if (settings.fAutoDetect || auto_config.text) {
        Session session{WinHttpOpen(L"orlune", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0)};
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (auto_config.text) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = auto_config.text;
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags =
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO found{};
        const std::wstring target = to_wide(url);
        if (session.handle &&
            WinHttpGetProxyForUrl(session.handle, target.c_str(), &options, &found)) {
            GlobalText proxy{found.lpszProxy};
            GlobalText bypass{found.lpszProxyBypass};
            if (found.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy.text)
                return std::optional<Proxy>{};
            return select_listed_proxy(narrow(proxy.text), narrow(bypass.text), url);
        }
        // No script found or it failed: the listed settings below apply, as elsewhere.
    }
    if (!listed.text)
        return std::optional<Proxy>{};
    return select_listed_proxy(narrow(listed.text), narrow(listed_bypass.text), url);
}

} // namespace orlune::net
