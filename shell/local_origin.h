// SPDX-License-Identifier: MIT
// The local origin's answer to a request, as both backends serve it: the engine's scheme
// handler only translates it (status, MIME type, headers, body) into its own response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace orlune::shell {

/// The answer to a request for an address on the shell's local origin.
struct LocalResponse {
    int status = 404;
    std::string reason = "Not Found";
    std::string mime_type;
    std::vector<std::uint8_t> body;
    /// Content-Type included: WebView2 takes the headers alone, and WebKitGTK checks "nosniff"
    /// against its custom-scheme response's header set, not the MIME type given beside it (a
    /// classic script without the header is refused).
    std::vector<std::pair<std::string, std::string>> headers;
};

/// The local origin's answer to `address`: the asset `assets` finds for its path (200, MIME type
/// by the key's extension, nosniff, no-store, and for HTML `policy` with the asset's script
/// digests and `frame-ancestors 'none'`, so that no page can frame it), or a 404 page of one static line that runs nothing (`default-src 'none'; sandbox`)
/// for a missing file, an address off the local origin or a resolver that throws. The bridge
/// grants local rights only to a document answered with 200, so the 404 page has none.
LocalResponse local_response(std::string_view address, const AssetResolver& assets,
                             std::string_view policy);

} // namespace orlune::shell
