// SPDX-License-Identifier: MIT
// The update component's HTTPS client on Windows: WinHTTP, so requests take the system's proxy
// settings and certificates are checked against the system's trust store. Certificate and
// host-name checks are never switched off.
//
// The session is asynchronous: each step of a request (send, response head, data available,
// read) is started and its completion arrives through the status callback on WinHTTP's own
// threads, while the calling thread waits for it in short slices. Between slices it asks the
// cancellation check and keeps the two time limits itself (the connect time-out until the
// request goes out, which is after the TLS handshake, then the low-speed rule of
// transfer_rules.h), since WinHTTP's own time-outs are per operation: a server trickling one
// byte every few seconds never trips them, and its connect time-out ends before the handshake.
// Any of those ends the request by closing its handle, the documented way to abandon an
// asynchronous request. Redirects are followed here too, so that every hop is checked against
// the https rule and counted the same way as on Linux.

#include "services/update/http_client.h"
#include "services/update/http_head.h"
#include "services/update/transfer_rules.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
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
    // With ALLOCATE_BUFFER the function allocates the text and stores its address here, which is
    // why the pointer's own address is passed under a cast. The memory must go back through
    // LocalFree.
    wchar_t* buffer = nullptr;
    DWORD length = 0;
    // WinHTTP's codes have their texts in winhttp.dll, not in the system's message table.
    // IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are supplied for them.
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
        length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"winhttp.dll"), code, 0,
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Serves codes outside WinHTTP's range, and also codes inside it for which the module gave no
    // text.
    if (length == 0)
        length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length ? to_utf8({buffer, length}) : std::string();
    if (buffer)
        LocalFree(buffer);
    // System messages usually end in a full stop and a line break, which would split the sentence
    // built around them. "The operation timed out" with a line break and code 12002 becomes "The
    // operation timed out (error 12002)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? fmt::format("WinHTTP error {}", code)
                           : fmt::format("{} (error {})", message, code);
}

/// A response header as text, if present.
std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
    // The first call passes no buffer and is expected to fail, storing the needed size. Any error
    // other than a too small buffer, such as a missing header, gives no value.
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return std::nullopt;
    // Sizes are in bytes and the first one includes the terminating null, while the second call
    // reports the length without it. For "Not Found" the string is made with 20 / 2 = 10
    // characters and then cut to 18 / 2 = 9.
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

using Clock = std::chrono::steady_clock;

/// How often a waiting request looks at the clock and the cancellation check.
constexpr std::chrono::milliseconds kWaitSlice{250};

/// What WinHTTP reported about one request handle. Shared by the waiting thread and the
/// status callback; each holds a reference and the last to let go frees it. The waiting thread
/// lets go as soon as it has closed the handle: the close is reported once WinHTTP has let go
/// of the request, which under Wine is only when an operation blocked on a silent server ends
/// (by the backstop time-out), and nothing needs to wait for that.
struct RequestState {
    enum class Step { Pending, SendDone, HeadersAvailable, DataAvailable, ReadDone, Failed };

    std::mutex lock;
    std::condition_variable changed;
    Step step = Step::Pending;
    DWORD bytes = 0;       // DataAvailable: bytes ready; ReadDone: bytes read
    DWORD error = 0;       // Failed: the error code
    DWORD secure_failure = 0;
    std::optional<Clock::time_point> connected; // the request went out (TLS handshake done)
    std::atomic<int> references{2}; // the waiting thread and the handle

    void release() {
        if (references.fetch_sub(1) == 1)
            delete this;
    }
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                        DWORD length) noexcept {
    auto* state = reinterpret_cast<RequestState*>(context);
    if (!state)
        return;
    using Step = RequestState::Step;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
            if (!state->connected)
                state->connected = Clock::now();
            break;
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info && length >= sizeof(DWORD))
                state->secure_failure = *static_cast<DWORD*>(info);
            break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            state->step = Step::SendDone;
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            state->step = Step::HeadersAvailable;
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            state->bytes = info ? *static_cast<DWORD*>(info) : 0;
            state->step = Step::DataAvailable;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            state->bytes = length;
            state->step = Step::ReadDone;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            state->error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
            state->step = Step::Failed;
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            break;
        default:
            return;
        }
        state->changed.notify_all();
    }
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING)
        state->release(); // no callback comes for this handle after this one
}

/// The session every request of one client shares, asynchronous. WinHTTP's automatic proxy
/// type follows the system's settings (and its proxy auto-configuration); before Windows 8.1
/// it is unknown, and the default (registry) proxy is the fallback.
Result<InternetHandle> open_session(const std::string& user_agent, const TransferLimits& limits) {
    const std::wstring agent = to_wide(user_agent);
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                    WINHTTP_FLAG_ASYNC);
    if (!session)
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session)
        return fail("cannot open an HTTP session: {}", error_message(GetLastError()));
    InternetHandle owned(session);
    // The limits are kept by the waiting thread; WinHTTP's own time-outs are only a backstop,
    // later than ours, so that a request abandoned while WinHTTP still waits on the network
    // ends there too.
    const auto backstop = limits.connect_timeout + limits.low_speed_time + std::chrono::seconds(5);
    const int backstop_ms = static_cast<int>(std::min<std::int64_t>(backstop.count(), INT32_MAX));
    WinHttpSetTimeouts(session, backstop_ms, backstop_ms, backstop_ms, backstop_ms);
    // TLS 1.2 at least; 1.3 where the system has it (older systems refuse the flag).
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                              sizeof protocols))
            return fail("cannot require TLS 1.2: {}", error_message(GetLastError()));
    }
    // Redirects are followed by get_streamed, hop by hop.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    return owned;
}

/// One request in flight: its handles, the state the callback fills in and the limits.
class Request {
  public:
    using Step = RequestState::Step;

    Request(const std::string& original_url, const TransferLimits& limits)
        : m_url(original_url), m_limits(limits) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() { abandon(); }

    /// Opens the request for `target` on `session`, ready to send.
    Result<void> open(HINTERNET session, const std::string& target) {
        const std::wstring wide_url = to_wide(target);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
            parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
            return last_error();
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty())
            path = L"/";
        m_connection.reset(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
        if (!m_connection)
            return last_error();
        m_handle = WinHttpOpenRequest(m_connection.get(), L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_SECURE);
        if (!m_handle)
            return last_error();
        m_state = new RequestState();
        auto context = reinterpret_cast<DWORD_PTR>(m_state);
        if (WinHttpSetStatusCallback(m_handle, &on_status, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK ||
            !WinHttpSetOption(m_handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
            const DWORD code = GetLastError();
            delete m_state; // no callback can know it yet
            m_state = nullptr;
            return failure(error_message(code));
        }
        m_started = Clock::now();
        return {};
    }

    HINTERNET handle() const noexcept { return m_handle; }
    /// The last failure was WinHTTP's (the network's), not a limit of ours.
    bool network_failed() const noexcept { return m_network_failed; }

    Result<void> send(const std::wstring& headers) {
        if (!WinHttpAddRequestHeaders(m_handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return last_error();
        if (!WinHttpSendRequest(m_handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                0, 0, reinterpret_cast<DWORD_PTR>(m_state)))
            return last_error();
        ORLUNE_TRY_VOID(wait(Step::SendDone));
        if (!WinHttpReceiveResponse(m_handle, nullptr))
            return last_error();
        ORLUNE_TRY_VOID(wait(Step::HeadersAvailable));
        return {};
    }

    /// The next piece of the body into `buffer`; an empty span at its end.
    Result<std::span<const char>> read(std::vector<char>& buffer) {
        if (!WinHttpQueryDataAvailable(m_handle, nullptr))
            return last_error();
        ORLUNE_TRY(const DWORD available, wait(Step::DataAvailable));
        if (available == 0)
            return std::span<const char>();
        buffer.resize(available);
        if (!WinHttpReadData(m_handle, buffer.data(), available, nullptr))
            return last_error();
        ORLUNE_TRY(const DWORD read, wait(Step::ReadDone));
        m_watch->received(read, Clock::now());
        return std::span<const char>(buffer.data(), read);
    }

    /// A failure of this request: "error sending request for url (<the original address>): …".
    Unexpected<Error> failure(std::string_view reason) const {
        return Unexpected{request_failure(m_url, reason)};
    }

    /// Closes the request handle, which cancels whatever of it is still pending.
    void abandon() noexcept {
        if (m_handle) {
            WinHttpCloseHandle(m_handle);
            m_handle = nullptr;
        }
        if (m_state) {
            m_state->release();
            m_state = nullptr;
        }
        m_connection.reset();
    }

  private:
    Unexpected<Error> last_error() const { return failure(error_message(GetLastError())); }

    /// Waits for the step just started; gives its byte count. Ends the request on a time limit
    /// or the cancellation check.
    Result<DWORD> wait(Step expected) {
        std::unique_lock<std::mutex> guard(m_state->lock);
        for (;;) {
            m_state->changed.wait_for(guard, kWaitSlice,
                                      [this] { return m_state->step != Step::Pending; });
            const Step step = std::exchange(m_state->step, Step::Pending);
            if (m_state->connected && !m_watch)
                m_watch.emplace(m_limits, *m_state->connected);
            if (step == expected)
                return m_state->bytes;
            if (step == Step::Failed) {
                const DWORD code = m_state->error;
                const DWORD secure = m_state->secure_failure;
                guard.unlock();
                m_network_failed = code != ERROR_WINHTTP_TIMEOUT;
                return failure(failure_reason(code, secure));
            }
            guard.unlock();
            if (auto reason = limit_reached()) {
                abandon();
                return failure(*reason);
            }
            guard.lock();
        }
    }

    std::optional<std::string> limit_reached() {
        if (m_limits.cancelled && m_limits.cancelled())
            return std::string(kCancelledReason);
        const Clock::time_point now = Clock::now();
        if (!m_watch)
            return now - m_started >= m_limits.connect_timeout
                       ? std::optional<std::string>(connect_timeout_reason(m_limits))
                       : std::nullopt;
        return m_watch->stalled(now) ? std::optional<std::string>(stall_reason(m_limits))
                                     : std::nullopt;
    }

    std::string failure_reason(DWORD code, DWORD secure) const {
        // WinHTTP's own (later) time-outs say the same as ours would have.
        if (code == ERROR_WINHTTP_TIMEOUT)
            return m_watch ? stall_reason(m_limits) : connect_timeout_reason(m_limits);
        if (code == ERROR_WINHTTP_SECURE_FAILURE && secure)
            return fmt::format("{}: {}", error_message(code), secure_failure_text(secure));
        return error_message(code);
    }

    static std::string secure_failure_text(DWORD flags) {
        std::string text;
        auto add = [&](DWORD flag, std::string_view what) {
            if (flags & flag)
                text += text.empty() ? std::string(what) : ", " + std::string(what);
        };
        add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation check failed");
        add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate");
        add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked");
        add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate issued by an untrusted authority");
        add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate name mismatch");
        add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid");
        add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS error");
        return text.empty() ? fmt::format("flags {:#x}", flags) : text;
    }

    const std::string& m_url;
    const TransferLimits& m_limits;
    InternetHandle m_connection;
    HINTERNET m_handle = nullptr;
    RequestState* m_state = nullptr;
    Clock::time_point m_started;
    std::optional<LowSpeedWatch> m_watch;
    bool m_network_failed = false;
};

} // namespace

Result<HttpClient> HttpClient::create(HttpSettings settings) {
    // Windows trusts what the system's certificate store trusts; an extra bundle would need a
    // trust decision of our own, which this client does not make.
    if (!settings.extra_ca_file.empty())
        return fail("an extra CA bundle ({}) is not supported on Windows: add the certificate "
                    "to the user's trusted root store instead",
                    settings.extra_ca_file);
    // The empty bundle text stands for the system store alone. Nothing is opened yet; a session is
    // first made when a request runs.
    return HttpClient(std::move(settings), std::string());
}

Result<Response> HttpClient::get(const std::string& url, std::string_view accept) const {
    Response response;
    // The null head callback becomes an empty std::function, which get_streamed skips. Each piece
    // is copied into the body, because the span points into a buffer that is reused for the next
    // one.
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
    if (!is_https_address(url))
        return Unexpected{request_failure(url, kNotHttpsReason)};
    const TransferLimits& limits = m_settings.limits;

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

    ORLUNE_TRY(InternetHandle session, open_session(m_settings.user_agent, limits));
    std::string target = url;
    for (int redirects = 0;; ++redirects) {
        Request request(url, limits);
        ORLUNE_TRY_VOID(request.open(session.get(), target));
        ORLUNE_TRY_VOID(request.send(headers));

        ResponseHead head;
        DWORD status = 0;
        DWORD status_size = sizeof status;
        if (!WinHttpQueryHeaders(request.handle(),
                                 WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                                 WINHTTP_NO_HEADER_INDEX))
            return request.failure(error_message(GetLastError()));
        head.status = static_cast<long>(status);

        if (is_followed_redirect(head.status)) {
            if (auto location = query_header(request.handle(), WINHTTP_QUERY_LOCATION)) {
                if (redirects == kMaxRedirects)
                    return request.failure(too_many_redirects_reason());
                auto next = redirect_target(target, trim_header_value(to_utf8(*location)));
                if (!next)
                    return request.failure(next.error().message);
                if (!is_https_address(*next))
                    return request.failure(redirect_refused_reason(*next));
                target = std::move(*next);
                continue;
            }
        }

        if (auto reason = query_header(request.handle(), WINHTTP_QUERY_STATUS_TEXT))
            head.reason = std::string(trim_header_value(to_utf8(*reason)));
        if (auto length = query_header(request.handle(), WINHTTP_QUERY_CONTENT_LENGTH))
            head.content_length = parse_content_length(trim_header_value(to_utf8(*length)));
        if (head.content_length && *head.content_length > m_settings.max_body_bytes)
            return fail("the update server announced {} bytes, more than the limit of {} bytes",
                        *head.content_length, m_settings.max_body_bytes);
        if (on_head)
            ORLUNE_TRY_VOID(on_head(head));

        // The body, piece by piece as the network delivers it.
        std::vector<char> buffer;
        std::uint64_t received = 0;
        auto remaining = [&]() -> std::optional<std::uint64_t> {
            if (head.content_length && *head.content_length > received)
                return *head.content_length - received;
            return std::nullopt;
        };
        for (;;) {
            auto piece = request.read(buffer);
            if (!piece) {
                // The connection ended inside an announced body: cut short, as on Linux.
                if (remaining() && request.network_failed())
                    return request.failure(cut_short_reason(remaining()));
                return Unexpected{std::move(piece).error()};
            }
            if (piece->empty())
                break;
            received += piece->size();
            if (received > m_settings.max_body_bytes)
                return fail("the response body is larger than the limit of {} bytes",
                            m_settings.max_body_bytes);
            try {
                ORLUNE_TRY_VOID(on_piece(*piece));
            } catch (const std::exception& error) { // allocation failure while buffering
                return fail("{}", error.what());
            }
        }
        // A connection that ends before the announced length is a failed transfer, not a short
        // body.
        if (remaining())
            return request.failure(cut_short_reason(remaining()));
        return head;
    }
}

} // namespace orlune::update
