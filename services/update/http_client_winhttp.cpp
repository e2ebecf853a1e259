// SPDX-License-Identifier: MIT
// The update component's HTTPS client on Windows: WinHTTP, so requests take the system's proxy
// settings and certificates are checked against the system's trust store. Certificate and
// host-name checks are never switched off; there is no time-out, as with the Linux client.
#include "services/update/http_client.h"
#include "services/update/http_head.h"

#include <memory>
#include <vector>

#include <windows.h>
#include <winhttp.h>

#include "base/wide_text.h"

namespace orlune::update {

namespace {

struct InternetHandleDeleter {
    void operator()(HINTERNET handle) const noexcept { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleDeleter>;
using wide_text::to_utf8;
using wide_text::to_wide;

/// The text of a WinHTTP or system error code.
std::string error_message(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = 0;
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
        length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"winhttp.dll"), code, 0,
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0)
        length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length ? to_utf8({buffer, length}) : std::string();
    if (buffer)
        LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? fmt::format("WinHTTP error {}", code)
                           : fmt::format("{} (error {})", message, code);
}

/// A response header as text, if present.
std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

/// The session every request of one client shares. WinHTTP's automatic proxy type follows the
/// system's settings (and its proxy auto-configuration); before Windows 8.1 it is unknown, and
/// the default (registry) proxy is the fallback.
Result<InternetHandle> open_session(const std::string& user_agent) {
    const std::wstring agent = to_wide(user_agent);
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return fail("cannot open an HTTP session: {}", error_message(GetLastError()));
    InternetHandle owned(session);
    // No time-out of the client's own: a slow download is not cut short.
    WinHttpSetTimeouts(session, 0, 0, 0, 0);
    // Redirects: at most 10, and never from https to http (the library's default policy).
    DWORD redirects = 10;
    WinHttpSetOption(session, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    return owned;
}

} // namespace

Result<HttpClient> HttpClient::create(HttpSettings settings) {
    // Windows trusts what the system's certificate store trusts; an extra bundle would need a
    // trust decision of our own, which this client does not make.
    if (!settings.extra_ca_file.empty())
        return fail("an extra CA bundle ({}) is not supported on Windows: add the certificate "
                    "to the user's trusted root store instead",
                    settings.extra_ca_file);
    return HttpClient(std::move(settings), std::string());
}

Result<Response> HttpClient::get(const std::string& url, std::string_view accept) const {
    Response response;
    auto head = get_streamed(url, accept, nullptr, [&](std::span<const char> piece) {
        response.body.append(piece.data(), piece.size());
        return Result<void>{};
    });
    if (!head)
        return Unexpected{std::move(head).error()};
    response.head = std::move(*head);
    return response;
}

Result<ResponseHead>
HttpClient::get_streamed(const std::string& url, std::string_view accept,
                         const std::function<Result<void>(const ResponseHead&)>& on_head,
                         const std::function<Result<void>(std::span<const char>)>& on_piece) const {
    auto request_error = [&url](std::string_view what) {
        return fail("error sending request for url ({}): {}", url, what);
    };
    auto last_error = [&request_error] { return request_error(error_message(GetLastError())); };

    // Split the address.
    const std::wstring wide_url = to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
        return last_error();
    if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)
        return request_error("only http and https addresses can be fetched");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty())
        path = L"/";

    ORLUNE_TRY(InternetHandle session, open_session(m_settings.user_agent));
    InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection)
        return last_error();
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure));
    if (!request)
        return last_error();

    bool has_accept = false;
    std::wstring headers;
    for (const std::string& header : m_settings.headers) {
        has_accept = has_accept ||
                     equals_ignoring_case(trim_header_value(std::string_view(header).substr(
                                              0, header.find(':'))),
                                          "accept");
        headers += to_wide(header) + L"\r\n";
    }
    if (!has_accept)
        headers += to_wide(fmt::format("Accept: {}", accept)) + L"\r\n";
    if (!WinHttpAddRequestHeaders(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return last_error();

    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                            0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return last_error();

    ResponseHead head;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX))
        return last_error();
    head.status = static_cast<long>(status);
    if (auto reason = query_header(request.get(), WINHTTP_QUERY_STATUS_TEXT))
        head.reason = std::string(trim_header_value(to_utf8(*reason)));
    if (auto length = query_header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH))
        head.content_length = parse_content_length(trim_header_value(to_utf8(*length)));

    if (head.content_length && *head.content_length > m_settings.max_body_bytes)
        return fail("the update server announced {} bytes, more than the limit of {} bytes",
                    *head.content_length, m_settings.max_body_bytes);
    if (on_head)
        ORLUNE_TRY_VOID(on_head(head));

    // The body, piece by piece as the network delivers it.
    std::vector<char> buffer;
    std::uint64_t received = 0;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available))
            return last_error();
        if (available == 0)
            break;
        buffer.resize(available);
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), buffer.data(), available, &read))
            return last_error();
        if (read == 0)
            break;
        received += read;
        if (received > m_settings.max_body_bytes)
            return fail("the response body is larger than the limit of {} bytes",
                        m_settings.max_body_bytes);
        try {
            ORLUNE_TRY_VOID(on_piece({buffer.data(), read}));
        } catch (const std::exception& error) { // allocation failure while buffering
            return fail("{}", error.what());
        }
    }
    // A connection that ends before the announced length is a failed transfer, not a short
    // body.
    if (head.content_length && received < *head.content_length)
        return request_error(fmt::format("the connection closed after {} of {} bytes", received,
                                         *head.content_length));
    return head;
}

} // namespace orlune::update
