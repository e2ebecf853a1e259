// SPDX-License-Identifier: MIT
#include "shell/win32/webview2_rules.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/url.h"
#include "config/shell_config.h"
#include "shell/bridge.h"
#include "shell/canvas.h"

namespace orlune::shell::win32 {

// Translates between the web view runtime's terms and the shell's, in functions that keep no state
// and make no runtime call. A web message takes two independent steps: decode_web_message reads
// its text, while classify_sender picks the origin class from what the runtime reports about the
// sender. The number mappings give values they do not list a catch-all answer or nothing, so an
// unfamiliar one is still handled. runtime_canvas chains the shared page_canvas rule with
// parse_background, and describe turns the result into text.
std::string header_block(const LocalResponse& response) {
    std::string block;
    for (const auto& [name, value] : response.headers) {
        // The break goes in front of each header but the first, so the block has no trailing CRLF
        // and no headers give an empty string.
        if (!block.empty()) block += "\r\n";
        block += name;
        block += ": ";
        block += value;
    }
    return block;
}

Result<WebMessage> decode_web_message(std::string_view json) {
    // With exceptions off, malformed text comes back as a discarded value instead of throwing.
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail("web message is not a JSON object");
    const auto kind = parsed.find("kind");
    const auto body = parsed.find("body");
    // The type test must come before get<std::string>() below, which throws on a member that is
    // not a string.
    if (kind == parsed.end() || !kind->is_string()) return fail("web message has no kind");
    if (body == parsed.end() || !body->is_string()) return fail("web message has no body");
    return WebMessage{kind->get<std::string>(), body->get<std::string>()};
}

std::optional<OriginClass> classify_sender(const MessageSender& sender) noexcept {
    if (!sender.top_level) return std::nullopt;
    return request_origin(sender.source, sender.view_address, sender.document_served);
}

std::string guarded_init_script(std::string_view source, bool local_pages_only) {
    // `window` and `window.top` cannot be redefined by a page, and no page script has run yet.
    std::string script = "if (window === window.top";
    if (local_pages_only) {
        script += " && location.protocol === '";
        script += config::kLocalScheme;
        // location.protocol ends in a colon, which kLocalScheme lacks, so one is added here.
        script += ":' && location.host === 'localhost'";
    }
    script += ") {\n";
    // Inside the braces, the source's top-level let, const and class names stay local to the block
    // and do not become globals.
    script += source;
    // The source may end in a line comment.
    script += "\n}\n";
    return script;
}

std::string authentication_origin(std::string_view url) {
    auto parsed = url::Url::parse(url);
    if (!parsed) return {};
    std::string origin = parsed->origin();
    // "null" is the origin text of an address without a usable origin; it becomes empty here,
    // whereas permission_origin passes it on.
    return origin == "null" ? std::string() : origin;
}

PermissionKind permission_kind(int runtime_kind) noexcept {
    // COREWEBVIEW2_PERMISSION_KIND, in the SDK's order (webview2.cpp checks the values).
    switch (runtime_kind) {
    case 1: return PermissionKind::Microphone;
    case 2: return PermissionKind::Camera;
    case 3: return PermissionKind::Geolocation;
    case 4: return PermissionKind::Notifications;
    case 6: return PermissionKind::ClipboardRead;
    case 13: return PermissionKind::PersistentStorage;
    default: return PermissionKind::Other; // sensors, downloads, files, autoplay, fonts, MIDI, windows
    }
}

int permission_state(PermissionAnswer answer) noexcept {
    switch (answer) {
    case PermissionAnswer::SystemQuestion: return 0;
    case PermissionAnswer::Allow: return 1;
    // Deny shares the final return, so a value outside the enumerators also denies.
    case PermissionAnswer::Deny: break;
    }
    return 2;
}

std::string permission_origin(std::string_view uri) {
    auto parsed = url::Url::parse(uri);
    return parsed ? parsed->origin() : std::string("null");
}

LoadFailure load_failure_of_web_error(int status) noexcept {
    // COREWEBVIEW2_WEB_ERROR_STATUS: 1-5 the certificate errors, 6 SERVER_UNREACHABLE,
    // 7 TIMEOUT, 8 ERROR_HTTP_INVALID_SERVER_RESPONSE, 9 CONNECTION_ABORTED, 10 CONNECTION_RESET,
    // 11 DISCONNECTED, 12 CANNOT_CONNECT, 13 HOST_NAME_NOT_RESOLVED, 14 OPERATION_CANCELED, ...
    const bool network = (status >= 1 && status <= 7) || (status >= 9 && status <= 13);
    // 8 falls between the two ranges, so 7 and 9 are Network but 8 is Other, as are 0 and
    // everything from 14 up.
    return network ? LoadFailure::Network : LoadFailure::Other;
}

std::optional<WebProcessFailure> process_failure_of(int kind, int reason) noexcept {
    // COREWEBVIEW2_PROCESS_FAILED_KIND: 0 BROWSER_PROCESS_EXITED, 1 RENDER_PROCESS_EXITED,
    // 2 RENDER_PROCESS_UNRESPONSIVE, 3 FRAME_RENDER_PROCESS_EXITED, 4 and up the helpers'.
    // COREWEBVIEW2_PROCESS_FAILED_REASON: 1 UNRESPONSIVE, 2 TERMINATED, 5 OUT_OF_MEMORY, ...
    switch (kind) {
    case 0: return WebProcessFailure::EngineGone;
    case 1:
        if (reason == 5) return WebProcessFailure::MemoryLimit;
        if (reason == 2) return WebProcessFailure::Ended;
        if (reason == 1) return WebProcessFailure::Unresponsive;
        // Any other reason counts as a crash, including the -1 that stands for none given.
        return WebProcessFailure::Crashed;
    case 2: return WebProcessFailure::Unresponsive;
    default: return std::nullopt;
    }
}

std::string user_data_folder(std::string_view local_app_data, std::string_view identifier) {
    std::string folder(local_app_data);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    // Trailing separators are gone by now, so "C:\Data\" and "C:\Data" both give
    // "C:\Data\id\webview" for the identifier "id". An empty folder would give "\id\webview";
    // engine_data_folder returns early to avoid that.
    folder += '\\';
    folder += identifier;
    folder += "\\webview";
    return folder;
}

std::optional<Rgb> parse_background(std::string_view text) noexcept {
    // The length test comes first: it keeps text[0] and the later indexes, up to 6, in range.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        const int high = nibble(text[1 + i * 2]);
        const int low = nibble(text[2 + i * 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "1e" gives 1 * 16 + 14 = 30; the largest pair, "ff", gives 255 and still fits the byte.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

RuntimeCanvas runtime_canvas(std::string_view url, std::string_view page_background) {
    const auto colour = page_canvas(url, page_background);
    const auto rgb = colour ? parse_background(*colour) : std::nullopt;
    // Reached without a colour when page_canvas names none for this address or its text is not
    // "#rrggbb"; both give the runtime's default.
    if (!rgb) return {};
    return {*rgb, false};
}

std::string describe(const RuntimeCanvas& canvas) {
    // Tested first because the default also carries white, which would otherwise print as
    // "#ffffff" like a configured white.
    if (canvas.runtime_default) return "default";
    return fmt::format("#{:02x}{:02x}{:02x}", canvas.colour.red, canvas.colour.green, canvas.colour.blue);
}

} // namespace orlune::shell::win32
