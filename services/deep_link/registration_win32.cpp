// SPDX-License-Identifier: MIT
// The per-user registry entries of the scheme are not written by this Windows build yet: the
// registration reports that, and the program logs it as any failed registration.
#include "services/deep_link/registration.h"

namespace orlune::scheme {

Result<void> register_schemes(const Registration&) {
    return fail("the scheme's registry entries are not written by this Windows build yet");
}

} // namespace orlune::scheme
