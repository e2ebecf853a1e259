// SPDX-License-Identifier: MIT
// The notification-area icon on Windows is not built yet: the program logs the failure and runs
// on without a tray, as it does on a Linux desktop without a tray host.
#include "shell/tray.h"

namespace orlune::shell {

Result<void> create_tray(const AppHandle&, TrayOptions) {
    return fail("the notification-area icon is not available in this Windows build yet");
}

} // namespace orlune::shell
