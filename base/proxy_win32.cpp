// SPDX-License-Identifier: MIT
// The system's proxy settings through WinHTTP: the user's settings, with the automatic ones
// (a settings script or its discovery) asked first when they are switched on.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "base/net.h"

namespace orlune::net {

namespace {

std::wstring widen(std::string_view text) {
    if (text.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string narrow(const wchar_t* text) {
    if (!text || !*text)
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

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
        const std::wstring target = widen(url);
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
