// SPDX-License-Identifier: MIT
// What the WebView2 backend decides by itself, apart from any call into the runtime: the local
// origin's answer as the runtime takes it, the bridge's web messages and who sent them, the guard
// around init scripts, and the runtime's own numbers (web errors, permission kinds, process
// failures). Plain C++ with no Windows type, so the same rules are unit-tested on Linux and, as a
// Windows program, under Wine. The rules both backends share are in shell/ (local_origin.h,
// navigation_rules.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/local_origin.h"
#include "shell/permissions.h"
#include "shell/process_failures.h"

namespace orlune::shell::win32 {

/// The headers as one block, "Name: value" lines joined by CRLF, as the runtime takes them.
std::string header_block(const LocalResponse& response);

/// The relay's web message: {"kind": "invoke", "body": "<bridge request>"}.
struct WebMessage {
    std::string kind;
    std::string body;
};

/// Decodes the JSON text of a web message; fails on anything but an object with string
/// "kind" and "body" members.
Result<WebMessage> decode_web_message(std::string_view json);

/// Who sent a web message, as the runtime reports it (never as the message says).
struct MessageSender {
    bool top_level = false;     ///< the view's top document, not a frame inside it
    std::string source;         ///< the sending document's address (the event's Source)
    std::string view_address;   ///< the view's own address at that moment
    bool document_served = false; ///< the local origin answered the view's document with 200
};

/// The origin class a message is served with, or nothing when it must be dropped (a frame's).
std::optional<OriginClass> classify_sender(const MessageSender& sender) noexcept;

/// `source` wrapped so it runs in top-level documents only (init scripts run in every frame
/// here), and with `local_pages_only` on the local origin only. The source is kept verbatim.
std::string guarded_init_script(std::string_view source, bool local_pages_only);

/// The origin ("https://host:port", default ports left out) a credential request is asked for
/// with; empty for an address that has none.
std::string authentication_origin(std::string_view url);

/// The shell's kind for the runtime's permission kind (a COREWEBVIEW2_PERMISSION_KIND value).
PermissionKind permission_kind(int runtime_kind) noexcept;

/// The runtime's permission state (a COREWEBVIEW2_PERMISSION_STATE value) that carries out
/// `answer`: 0 leaves it to the runtime's own question, 1 allows, 2 denies.
int permission_state(PermissionAnswer answer) noexcept;

/// The origin of the document a permission request names (the event's Uri); "null" for none.
std::string permission_origin(std::string_view uri);

/// A failed navigation's web error status (a COREWEBVIEW2_WEB_ERROR_STATUS value) as the
/// window's load-failed handler sees it: a certificate error, an unreachable server, a time-out,
/// a connection aborted, reset, cut or refused, and a name that did not resolve are the
/// network's; anything else (an invalid answer, a cancelled load, a redirect loop, credentials)
/// is not.
LoadFailure load_failure_of_web_error(int status) noexcept;

/// What a ProcessFailed event (its COREWEBVIEW2_PROCESS_FAILED_KIND and, where the runtime gives
/// one, COREWEBVIEW2_PROCESS_FAILED_REASON; -1 without) means for the window: the page's renderer
/// gone or hanging, or the runtime's browser process gone with every view. Nothing for the
/// processes the runtime starts again by itself (GPU, utility, …) and for a sub-frame's renderer,
/// which is the page's own business.
std::optional<WebProcessFailure> process_failure_of(int kind, int reason) noexcept;

/// The engine's data folder under the local application-data folder `local_app_data`.
std::string user_data_folder(std::string_view local_app_data, std::string_view identifier);

/// "#rrggbb" as its red, green and blue bytes; nothing for any other text.
struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};
std::optional<Rgb> parse_background(std::string_view text) noexcept;

/// The controller's DefaultBackgroundColor for the top-level document at `url`, by the shell's
/// canvas rule (shell/canvas.h): `page_background` behind the local screens, the runtime's own
/// default (opaque white, under which the runtime draws a page whose color-scheme is dark on its
/// dark canvas) behind every other document. Always opaque.
struct RuntimeCanvas {
    Rgb colour{255, 255, 255};
    bool runtime_default = true;
    bool operator==(const RuntimeCanvas&) const = default;
};
RuntimeCanvas runtime_canvas(std::string_view url, std::string_view page_background);

/// "#rrggbb", or "default" for the runtime's own.
std::string describe(const RuntimeCanvas& canvas);

} // namespace orlune::shell::win32
