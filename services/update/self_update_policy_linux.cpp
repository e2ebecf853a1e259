// SPDX-License-Identifier: MIT
// Linux has no machine policy of this program's to read and no per-machine package of this kind:
// the system package's copy is updated by the package manager, a rule the update task applies
// once it knows what is available (self_install_blocker), so that it can still say so.
#include "services/update/self_update_policy.h"

namespace orlune::update {

SelfUpdatePolicyFacts self_update_policy_facts(std::string_view) {
    return {};
}

bool running_from_machine_install(std::string_view) {
    return false;
}

bool start_users_own_copy(std::string_view) {
    return false;
}

} // namespace orlune::update
