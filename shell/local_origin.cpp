// SPDX-License-Identifier: MIT
#include "shell/local_origin.h"

#include <optional>

#include "base/log.h"
#include "base/url.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::assets";

/// A plain 404: one line of static HTML, no script at all (the policy also sandboxes the
/// document into an opaque origin). A failed request would show the engine's error page at the
/// local address instead.
LocalResponse not_found() {
    static constexpr std::string_view kBody =
        "<!doctype html><meta charset=\"utf-8\"><title>Not found</title><p>Not found</p>\n";
    LocalResponse response;
    response.mime_type = "text/html";
    response.body.assign(kBody.begin(), kBody.end());
    response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-store"},
                        {"Content-Security-Policy", "default-src 'none'; sandbox; frame-ancestors 'none'"}};
    return response;
}

} // namespace

LocalResponse local_response(std::string_view address, const AssetResolver& assets,
                             std::string_view policy) {
    // Only the one host of the local origin exists.
    if (!assets || classify_origin(address) != OriginClass::Local) {
        ORLUNE_LOG(Debug, kTarget, "not found: {}", address);
        return not_found();
    }
    std::optional<LocalAsset> asset;
    try {
        auto parsed = url::Url::parse(address);
        if (!parsed) return not_found();
        asset = assets(parsed->pathname());
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "serving {} failed", address);
        return not_found();
    }
    if (!asset) {
        ORLUNE_LOG(Debug, kTarget, "not found: {}", address);
        return not_found();
    }
    LocalResponse response;
    response.status = 200;
    response.reason = "OK";
    response.mime_type = std::string(mime_type_for(asset->key));
    response.headers = {{"Content-Type", response.mime_type},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-store"}};
    if (response.mime_type == "text/html") {
        // No page may frame a local one: only the shell's own navigations show it. The
        // directive works from a header only (a meta policy ignores it).
        std::string csp = content_security_policy_with(policy, asset->csp_script_sources);
        csp += csp.empty() ? "frame-ancestors 'none'" : "; frame-ancestors 'none'";
        response.headers.emplace_back("Content-Security-Policy", std::move(csp));
    }
    response.body = std::move(asset->bytes);
    return response;
}

} // namespace orlune::shell
