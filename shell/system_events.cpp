// SPDX-License-Identifier: MIT
// Handing the system's news to the services: written once for both backends.
#include "base/log.h"
#include "shell/services.h"

namespace orlune::shell {

void tell_system_event(const std::vector<Service>& services, const AppHandle& app, SystemEvent event) {
    for (const Service& service : services) {
        if (!service.system_event) continue;
        try {
            service.system_event(app, event);
        } catch (...) {
            ORLUNE_LOG(Error, "orlune_shell", "service {}: a system event handler threw; ignored", service.name);
        }
    }
}

} // namespace orlune::shell
