// SPDX-License-Identifier: MIT
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/url.h"
#include "config/shell_config.h"

namespace orlune::shell {

namespace {

// Tells the shell's own pages from all others and prepares what those pages are served with: their
// address, their MIME type and a security policy extended with script sources. The public
// functions don't call one another and share no changing state, so they need no order of calls.
// Names are compared through the small helpers at the top, which fold ASCII letters only and so
// give the same result in every locale.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has.
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

std::string_view origin_class_name(OriginClass origin) noexcept {
    return origin == OriginClass::Local ? "local" : "remote";
}

OriginClass classify_origin(std::string_view href) noexcept {
    // Local exactly when the address is on the shell's own origin: its scheme, the host
    // "localhost", no port and no user information. Anything unparsable is remote.
    try {
        // Parsing builds new values and may throw. This function is noexcept, so an exception that
        // got past the catch below would end the process.
        auto url = url::Url::parse(href);
        if (!url) return OriginClass::Remote;
        const bool local = url->scheme() == config::kLocalScheme && url->hostname() == "localhost" &&
                           url->port().empty() && url->username().empty() && url->password().empty();
        return local ? OriginClass::Local : OriginClass::Remote;
    } catch (...) {
        return OriginClass::Remote;
    }
}

// One slash is added below, so leading ones are removed first: "splash.html" and "//splash.html"
// give the same address, and an empty page gives the origin with a single "/". The rest of the
// page is appended as it is, without percent-encoding.
std::string local_page_url(std::string_view page) {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    std::string url(config::kLocalOrigin);
    url += '/';
    url += page;
    return url;
}

std::string_view mime_type_for(std::string_view key) noexcept {
    // The array size must match the number of entries. With a larger size the spare pairs would be
    // empty, and an empty extension would then match a key such as "notes.".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"xml", "application/xml"},
    }};
    const auto slash = key.rfind('/');
    // The dot is looked for only after the last slash, so one in a folder name doesn't count:
    // "/v1.2/readme" has no extension.
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot at the start doesn't begin an extension either, so "/.html" is served as
    // "application/octet-stream".
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [ext, type] : kTypes)
        if (equals_ignoring_case(ext, extension)) return type;
    return "application/octet-stream";
}

std::string content_security_policy_with(std::string_view policy,
                                         const std::vector<std::string>& script_sources) {
    // With nothing to add the policy comes back unchanged. Otherwise it is rebuilt from its parts,
    // which drops empty directives and joins the others with "; ".
    if (script_sources.empty()) return std::string(policy);
    std::vector<std::string> directives;
    std::string_view rest = policy;
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        // Without a further semicolon the count is npos, which takes all that is left.
        const std::string_view part = trim(rest.substr(0, semicolon));
        if (!part.empty()) directives.emplace_back(part);
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    auto name_of = [](std::string_view directive) {
        return directive.substr(0, directive.find(' '));
    };
    // Each source brings its own leading space, so the text can be appended directly to a
    // directive.
    std::string extra;
    for (const auto& source : script_sources) {
        extra += ' ';
        extra += source;
    }
    bool added = false;
    for (auto& directive : directives) {
        // Only the first script-src is extended, because browsers ignore a repeated directive.
        if (equals_ignoring_case(name_of(directive), "script-src")) {
            directive += extra;
            added = true;
            break;
        }
    }
    if (!added) {
        // No script-src: scripts fall back to default-src. Copy its sources so that adding the
        // digests allows nothing else; without default-src every script is allowed already.
        for (const auto& directive : directives) {
            if (!equals_ignoring_case(name_of(directive), "default-src")) continue;
            const auto space = directive.find(' ');
            // For example, "default-src 'self'" with the source 'sha256-x' gains the directive
            // "script-src 'self' 'sha256-x'".
            std::string copied = "script-src";
            if (space != std::string::npos) copied += directive.substr(space);
            // Adding to the vector may move its elements and leave the loop's reference dangling,
            // so the loop must end right after this.
            directives.push_back(copied + extra);
            added = true;
            break;
        }
    }
    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive;
    }
    return out;
}

} // namespace orlune::shell
