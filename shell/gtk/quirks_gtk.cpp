// SPDX-License-Identifier: MIT
#include "shell/gtk/quirks_gtk.h"

namespace orlune::shell::quirks {

void keep_position_after_first_map(GtkWindow* window) noexcept {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
}

void restore_keep_above_on_map(GtkWindow* window, bool keep_above) noexcept {
    // False leaves the window's state untouched; it does not clear it.
    if (keep_above) gtk_window_set_keep_above(window, TRUE);
}

bool is_own_policy_interruption(const GError* error) noexcept {
    // Domain and code must both match, so another domain's error 102 is not taken for ours; a null
    // error gives false.
    return g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

} // namespace orlune::shell::quirks
