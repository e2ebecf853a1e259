// SPDX-License-Identifier: MIT
// Until the WHATWG parser in base/url lands, libcurl's own URL parser decides: it is the
// parser the request will go through anyway.
#include "services/update/url_check.h"

#include <memory>

#include <curl/curl.h>

namespace orlune::update {

Result<std::string> parse_absolute_url(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle)
        return fail("out of memory");
    const std::string input(text);
    if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), 0);
        code != CURLUE_OK)
        return fail("{}", curl_url_strerror(code));
    char* serialised = nullptr;
    if (CURLUcode code = curl_url_get(handle.get(), CURLUPART_URL, &serialised, 0);
        code != CURLUE_OK)
        return fail("{}", curl_url_strerror(code));
    std::string out(serialised);
    curl_free(serialised);
    return out;
}

} // namespace orlune::update
