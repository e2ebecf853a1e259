// SPDX-License-Identifier: MIT
// The shell's page-side scripts, embedded at build time from shell/scripts/*.js exactly as the
// files are (the page bundle's CSP digests are computed from the same files).
#pragma once

#include <string_view>

namespace orlune::shell::scripts {

extern const std::string_view kBridge;     ///< window.__ORLUNE_BRIDGE__ (page world)
extern const std::string_view kRelay;      ///< the relay (isolated world)
extern const std::string_view kPageErrors; ///< page errors to the log (isolated world)
extern const std::string_view kOsInfo;     ///< window.__ORLUNE_OS_INFO__ (page world)
extern const std::string_view kOpener;     ///< new-window link interception (local pages)
extern const std::string_view kDragRegion; ///< the page-drag attribute (page world)
extern const std::string_view kDropGuard;  ///< dropped files never navigate (every frame, own world)
extern const std::string_view kWebView2Relay; ///< the relay on Windows (shell/win32, top documents)

} // namespace orlune::shell::scripts
