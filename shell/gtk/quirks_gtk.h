// SPDX-License-Identifier: MIT
// Workarounds for GTK 3, WebKitGTK 2.50 and window-manager behaviour, one named function each,
// with the reason and when it can go. Everything else in shell/gtk uses the APIs as documented.
#pragma once

#include <webkit2/webkit2.h>

namespace orlune::shell::quirks {

/// GTK_WIN_POS_CENTER re-centres a window on every show, so a window hidden and shown again
/// (or placed by the window-state service) jumps back to the centre. After the first map the
/// position belongs to the user. Can go with GTK 4 (no window positions at all).
void keep_position_after_first_map(GtkWindow* window) noexcept;

/// openbox drops _NET_WM_STATE_ABOVE when a window is hidden and shown again; set it again on
/// every map. Harmless elsewhere; can go if openbox keeps the state.
void restore_keep_above_on_map(GtkWindow* window, bool keep_above) noexcept;

/// Ignoring the main resource's response ends the load with "Frame load interrupted" (policy
/// error 102). When the ignore was ours, that is not a failure to show.
bool is_own_policy_interruption(const GError* error) noexcept;

} // namespace orlune::shell::quirks
