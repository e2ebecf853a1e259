// SPDX-License-Identifier: MIT
#include "shell/goodbye.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"

namespace orlune::shell {

namespace {
// Runs the exit hooks in order, with `m_finished` as the shared position, so that a later or
// nested say() resumes instead of starting over.
constexpr std::string_view kTarget = "orlune_shell";
} // namespace

void Goodbye::say(std::span<const Service> services, const AppHandle& app, int exit_code) {
    while (m_finished < services.size()) {
        const std::size_t current = m_finished;
        const Service& service = services[current];
        if (service.exit) {
            // A throwing hook counts as finished, so the services after it still get their turn.
            try {
                service.exit(app, exit_code);
            } catch (...) {
                ORLUNE_LOG(Error, kTarget, "service {}: its exit hook threw; ignored", service.name);
            }
        }
        // A call from inside this hook may have finished it and the ones after it already.
        if (m_finished == current) m_finished = current + 1;
    }
}

void end_without_display(Goodbye& goodbye, std::span<const Service> services, const AppHandle& app,
                         int exit_code) {
    ORLUNE_LOG(Info, kTarget, "the display server went away; quitting");
    goodbye.say(services, app, exit_code);
    // _Exit runs no atexit handlers or static destructors and need not flush stdio, so buffered
    // output is written out first.
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

} // namespace orlune::shell
