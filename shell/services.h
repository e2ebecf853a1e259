// SPDX-License-Identifier: MIT
// The services the shell itself offers. A program registers the ones it wants, in its order,
// with AppBuilder::service; pages reach their operations only as the access policy allows.
#pragma once

#include "shell/app.h"

namespace orlune::shell {

/// OS facts for pages: a read-only `window.__ORLUNE_OS_INFO__` published before the page's scripts
/// (line ending, OS type, platform, family, version, architecture, executable extension, locale)
/// and the "os.*" operations that answer the same facts.
Service os_info_service();

/// Hands the system's news to every service that listens for it, on the calling thread (the
/// main thread); what a hook throws is logged and dropped.
void tell_system_event(const std::vector<Service>& services, const AppHandle& app, SystemEvent event);

struct OpenerSettings {
    /// Clicks that would open a new window (target "_blank", Ctrl or Shift) on http:, https:,
    /// mailto: and tel: links go to the system's handler through "opener.open_url". Taken on
    /// the shell's own pages only: in remote pages the web view's new-window path already
    /// hands such clicks to the system.
    bool intercept_links = true;
};

/// The opener: "opener.open_url" opens an address inside the context's opener scope with the
/// system's default handler.
Service opener_service(OpenerSettings settings);

/// Process control: "process.exit" and "process.restart".
Service process_service();

/// Window state: loads ".window-state.json" from the program's configuration folder at start,
/// puts every window back where it was when it is created, follows its moves and resizes,
/// takes its state when it is asked to close and writes the file at exit. Every failure is
/// silent: the worst outcome is default placement at the next start. Positions are neither
/// restored nor recorded where the window system places windows itself.
Service window_state_service();

} // namespace orlune::shell
