// SPDX-License-Identifier: MIT
#include "services/update/http_client.h"
#include "services/update/http_head.h"
#include "services/update/transfer_rules.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <curl/curl.h>

#include "base/net.h"

namespace orlune::update {

namespace {

// Runs one blocking HTTPS GET per call on libcurl and hands the answer over while it arrives.
// Creation prepares libcurl and, if an extra CA file is set, one PEM text of trusted certificates
// that later calls use without copying. Each request then builds its own handle, header list and
// Transfer record. libcurl calls back with header lines, body pieces and progress ticks; these
// share the record, and the first body piece triggers delivery of the head. A callback that ends
// the transfer leaves its reason in the record, which is examined before libcurl's own result
// code.
void initialise_curl_once() {
    // Global initialisation has to finish before handles are created on several threads, because
    // curl_easy_init would otherwise do it implicitly. The once flag makes concurrent first
    // callers wait for the one that runs it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

std::optional<std::string> read_file(const std::string& path) {
    // Binary mode keeps the bytes as stored. A file that cannot be opened gives no value, while an
    // empty file gives an empty string, so callers can tell the two apart.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
    // The pointers are borrowed from get_streamed's arguments, locals and settings. They stay
    // valid because curl_easy_perform returns only after the last callback.
    CURL* handle = nullptr;
    const std::string* url = nullptr;
    const std::function<bool()>* cancelled = nullptr;
    std::uint64_t max_body_bytes = 0;
    const std::function<Result<void>(const ResponseHead&)>* on_head = nullptr;
    const std::function<Result<void>(std::span<const char>)>* on_piece = nullptr;
    ResponseHead head;
    bool head_delivered = false;
    std::uint64_t received = 0;
    std::optional<Error> stopped; // why a callback ended the transfer

    // Reached from the first body piece, and again after the transfer for answers without a body;
    // the flag makes the second call harmless. It is set before the checks, so a rejected head is
    // not offered twice. The status is read here because by now the final response, not a
    // redirect, is the current one. A length equal to the limit passes: with a limit of 1000, 1000
    // is accepted and 1001 fails before on_head runs.
    Result<void> deliver_head() {
        if (head_delivered)
            return {};
        head_delivered = true;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
        if (head.content_length && *head.content_length > max_body_bytes)
            return fail("the update server announced {} bytes, more than the limit of {} bytes",
                        *head.content_length, max_body_bytes);
        return on_head ? (*on_head)(head) : Result<void>{};
    }
};

// libcurl passes one complete header line per call, not null-terminated, hence the view with an
// explicit length. Returning the full byte count tells it to go on; lines of no interest are
// accepted the same way.
extern "C" std::size_t on_header_line(char* data, std::size_t size, std::size_t count,
                                      void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim 1xx): forget the previous head.
        transfer.head = ResponseHead{};
        // The reason is what follows the second space. In "HTTP/1.1 404 Not Found" the spaces are
        // at 8 and 12, so the text starts at 13 with "Not Found". A status line with no second
        // space leaves the reason empty.
        const std::size_t first_space = line.find(' ');
        const std::size_t second_space =
            first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
        if (second_space != std::string_view::npos)
            transfer.head.reason = std::string(trim_header_value(line.substr(second_space + 1)));
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        equals_ignoring_case(trim_header_value(line.substr(0, colon)), "content-length"))
        transfer.head.content_length = parse_content_length(trim_header_value(line.substr(colon + 1)));
    return size * count;
}

// Any return value other than the piece's length makes libcurl abort with a generic write error,
// so the real reason goes into `stopped` first. Exceptions are caught here because they must not
// unwind through libcurl's C frames.
extern "C" std::size_t on_body_piece(char* data, std::size_t size, std::size_t count,
                                     void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
        if (auto delivered = transfer.deliver_head(); !delivered) {
            transfer.stopped = std::move(delivered).error();
            return 0;
        }
        // Counted before the piece is handed on, so the receiver never gets bytes past the limit.
        // This also covers answers that announced no length, which the check in deliver_head
        // cannot judge.
        transfer.received += length;
        if (transfer.received > transfer.max_body_bytes) {
            transfer.stopped = Error{fmt::format(
                "the response body is larger than the limit of {} bytes", transfer.max_body_bytes)};
            return 0;
        }
        if (transfer.on_piece) {
            if (auto taken = (*transfer.on_piece)({data, length}); !taken) {
                transfer.stopped = std::move(taken).error();
                return 0;
            }
        }
    } catch (const std::exception& error) { // allocation failure while buffering
        transfer.stopped = Error{error.what()};
        return 0;
    }
    return length;
}

// Called about once a second even while nothing arrives, so a stalled transfer sees the flag.
extern "C" int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        if (transfer.cancelled && *transfer.cancelled && (*transfer.cancelled)()) {
            transfer.stopped = request_failure(*transfer.url, kCancelledReason);
            return 1;
        }
    } catch (...) {
        return 1;
    }
    return 0;
}

// The reason of a transfer that ended on a time limit: which one it was.
std::string time_limit_reason(CURL* curl, const TransferLimits& limits) {
    curl_off_t tls_done = 0; // microseconds until the TLS handshake ended; 0: it never did
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &tls_done);
    return tls_done == 0 ? connect_timeout_reason(limits) : stall_reason(limits);
}

} // namespace

Result<HttpClient> HttpClient::create(HttpSettings settings) {
    initialise_curl_once();
    std::string bundle;
    if (!settings.extra_ca_file.empty()) {
        // A CA blob replaces the library's default bundle, so the system store is read and
        // put in front of the extra certificates to trust both.
        CurlHandle probe(curl_easy_init());
        // The path returned here belongs to libcurl and must not be freed. It is used while the
        // probe handle is still alive.
        char* system_bundle = nullptr;
        if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
            system_bundle) {
            // The added newline keeps the last line of the system bundle apart from the first line
            // of the extra one; PEM markers joined on one line would not parse.
            if (auto contents = read_file(system_bundle))
                bundle = std::move(*contents) + "\n";
        }
        auto extra = read_file(settings.extra_ca_file);
        if (!extra)
            return fail("cannot read the CA bundle {}", settings.extra_ca_file);
        bundle += *extra;
    }
    return HttpClient(std::move(settings), std::move(bundle));
}

Result<Response> HttpClient::get(const std::string& url, std::string_view accept) const {
    Response response;
    // The null head callback becomes an empty std::function, which get_streamed skips. The body
    // grows in memory piece by piece, bounded by max_body_bytes, and is dropped if the transfer
    // fails.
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
    // Refused here rather than by the library, so the text is the same on every platform.
    if (!is_https_address(url))
        return Unexpected{request_failure(url, kNotHttpsReason)};
    CurlHandle handle(curl_easy_init());
    if (!handle)
        return fail("error sending request for url ({}): cannot create a transfer", url);
    CURL* curl = handle.get();

    HeaderList headers;
    bool has_accept = false;
    for (const std::string& header : m_settings.headers) {
        has_accept =
            has_accept || equals_ignoring_case(trim_header_value(header.substr(0, header.find(':'))), "accept");
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    }
    if (!has_accept) {
        const std::string line = fmt::format("Accept: {}", accept);
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }

    Transfer transfer;
    transfer.handle = curl;
    transfer.url = &url;
    transfer.cancelled = &m_settings.limits.cancelled;
    transfer.max_body_bytes = m_settings.max_body_bytes;
    transfer.on_head = on_head ? &on_head : nullptr;
    transfer.on_piece = &on_piece;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_settings.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The signature stops a tampered package, not an old signed one replayed over plain http.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const TransferLimits& limits = m_settings.limits;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, limits.connect_timeout.count())));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(limits.low_speed_time.count()));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // The proxy the system's settings name for this address, as the web view and the
    // reachability probe use it; "" is a direct connection. Unreadable settings leave the
    // library's own handling (the environment).
    std::string proxy;
    if (auto named = net::system_proxy(url)) {
        proxy = *named ? (*named)->uri : std::string();
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body_piece);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_blob ca_blob{};
    if (!m_ca_bundle.empty()) {
        ca_blob.data = const_cast<char*>(m_ca_bundle.data());
        ca_blob.len = m_ca_bundle.size();
        ca_blob.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca_blob);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.stopped)
        return Unexpected{std::move(*transfer.stopped)};
    if (code == CURLE_OPERATION_TIMEDOUT)
        return Unexpected{request_failure(url, time_limit_reason(curl, limits))};
    if (code == CURLE_TOO_MANY_REDIRECTS)
        return Unexpected{request_failure(url, too_many_redirects_reason())};
    if (code == CURLE_PARTIAL_FILE) {
        std::optional<std::uint64_t> remaining;
        if (transfer.head.content_length && *transfer.head.content_length > transfer.received)
            remaining = *transfer.head.content_length - transfer.received;
        return Unexpected{request_failure(url, cut_short_reason(remaining))};
    }
    // A redirect to another scheme ends the transfer with the library's "not supported"; what
    // happened is that the server sent us away from https.
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        char* target = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &target) == CURLE_OK && target &&
            url != target)
            return Unexpected{request_failure(url, redirect_refused_reason(target))};
    }
    if (code != CURLE_OK)
        return fail("error sending request for url ({}): {}", url,
                    error_text[0] ? error_text : curl_easy_strerror(code));
    // A response without a body never reached the body callback.
    if (auto delivered = transfer.deliver_head(); !delivered)
        return Unexpected{std::move(delivered).error()};
    return transfer.head;
}

} // namespace orlune::update
