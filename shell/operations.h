// SPDX-License-Identifier: MIT
// Every service operation that pages can ask for over the command bridge. Each one goes through
// the program's access policy (by this exact name) before it runs; names outside this list are
// the program's own commands and go to its command handler instead.
#pragma once

#include <array>
#include <string_view>

namespace orlune::shell::ops {

// Events.
inline constexpr std::string_view kEventListen = "event.listen";     ///< {event} -> listener id
inline constexpr std::string_view kEventUnlisten = "event.unlisten"; ///< {event, id} -> null
inline constexpr std::string_view kEventEmit = "event.emit";         ///< {event, payload} -> null
/// {target, event, payload}: to the pages of the window labelled `target` only.
inline constexpr std::string_view kEventEmitTo = "event.emit_to";

// Logging: {level 1..5 (trace..error), message, location?} -> null.
inline constexpr std::string_view kLogWrite = "log.write";

// OS information, each {} -> string.
inline constexpr std::string_view kOsArch = "os.arch";
inline constexpr std::string_view kOsExeExtension = "os.exe_extension";
inline constexpr std::string_view kOsFamily = "os.family";
inline constexpr std::string_view kOsLocale = "os.locale"; ///< string or null
inline constexpr std::string_view kOsType = "os.type";
inline constexpr std::string_view kOsPlatform = "os.platform";
inline constexpr std::string_view kOsVersion = "os.version";

// Opener: {url} -> null; the address must also be inside the opener scope.
inline constexpr std::string_view kOpenerOpenUrl = "opener.open_url";

// The calling page's own window.
inline constexpr std::string_view kWindowToggleMaximize = "window.toggle_maximize";
inline constexpr std::string_view kWindowStartDrag = "window.start_drag";

// Process control: {code?} -> never answers (the process ends) / restarts.
inline constexpr std::string_view kProcessExit = "process.exit";
inline constexpr std::string_view kProcessRestart = "process.restart";

// Window state: save now ({} -> null), restore one window ({label} -> null), the file's name
// ({} -> string). The program's access policy grants none of them.
inline constexpr std::string_view kWindowStateSave = "window_state.save";
inline constexpr std::string_view kWindowStateRestore = "window_state.restore";
inline constexpr std::string_view kWindowStateFilename = "window_state.filename";

inline constexpr std::array<std::string_view, 20> kAll = {
    kEventListen,   kEventUnlisten,  kEventEmit,      kEventEmitTo,         kLogWrite,
    kOsArch,        kOsExeExtension, kOsFamily,       kOsLocale,            kOsType,
    kOsPlatform,    kOsVersion,      kOpenerOpenUrl,  kWindowToggleMaximize, kWindowStartDrag,
    kProcessExit,   kProcessRestart, kWindowStateSave, kWindowStateRestore, kWindowStateFilename};

/// True when `name` is one of the service operations above.
constexpr bool is_service_operation(std::string_view name) noexcept {
    for (std::string_view op : kAll)
        if (op == name) return true;
    return false;
}

} // namespace orlune::shell::ops
