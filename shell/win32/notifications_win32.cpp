// SPDX-License-Identifier: MIT
// Desktop notifications on Windows go through the notification-area icon, which this build does
// not have yet: a notification is dropped with a debug line, as on Linux without a service.
#include "shell/notifications.h"

#include "base/log.h"

namespace orlune::shell {

void notify(const AppHandle&, Notification notification) {
    ORLUNE_LOG(Debug, "orlune_shell::notifications", "notification not shown (no notification area icon): {}",
               notification.title);
    if (notification.delivered) notification.delivered();
}

} // namespace orlune::shell
