// SPDX-License-Identifier: MIT
// The Windows carrier of the hand-over (named mutex, hidden window, copy-data message) is not
// built yet: every launch runs as an instance of its own, as a launch does on Linux when its
// guard cannot be set up.
#include "services/single_instance/instance_guard.h"

namespace orlune::single_instance {

struct InstanceGuard::Parts {
    std::filesystem::path folder;
};
struct Answer::Connection {};

void Answer::send() const noexcept {}

Result<GuardStart> InstanceGuard::claim(GuardSettings, Receiver) {
    return GuardStart{.role = GuardRole::Independent, .guard = nullptr};
}

InstanceGuard::InstanceGuard(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
InstanceGuard::~InstanceGuard() = default;

const std::filesystem::path& InstanceGuard::folder() const noexcept { return m_parts->folder; }

} // namespace orlune::single_instance
